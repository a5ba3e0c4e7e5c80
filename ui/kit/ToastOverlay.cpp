#include "ui/kit/ToastOverlay.h"

#include "ui/kit/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {
const QString overlayName = QStringLiteral("cvToastOverlay");
constexpr int fadeMs = 160;
constexpr int iconSize = 16;
constexpr int sidePadding = 14;     // from each end of the pill to its content
constexpr int iconTextStart = 36;   // where the text starts beside an icon
constexpr int bottomDistance = 38;  // from the parent's bottom edge to the pill's, plus its line
} // namespace

ToastOverlay::ToastOverlay(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(overlayName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    if (parent)
        parent->installEventFilter(this);

    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &ToastOverlay::onHideTimer);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(fadeMs);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
    connect(m_fade, &QVariantAnimation::finished, this, &ToastOverlay::onFadeFinished);
    Theme::updateOnChange(this);
}

ToastOverlay *ToastOverlay::show(QWidget *parent, const QString &message, int durationMs, int kind)
{
    if (!parent)
        return nullptr;
    ToastOverlay *overlay = nullptr;
    for (QObject *child : parent->children()) {
        overlay = qobject_cast<ToastOverlay *>(child);
        if (overlay && overlay->objectName() == overlayName)
            break;
        overlay = nullptr;
    }
    if (!overlay)
        overlay = new ToastOverlay(parent);

    overlay->m_message = message;
    overlay->m_kind = kind;
    overlay->m_showing = true;
    overlay->layOut();
    overlay->QWidget::show();
    overlay->raise();
    overlay->fadeTo(1.0);
    if (durationMs >= 1)
        overlay->m_hideTimer.start(durationMs);
    else
        overlay->m_hideTimer.stop();
    return overlay;
}

void ToastOverlay::fadeTo(double target)
{
    m_fade->stop();
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(target);
    m_fade->start();
}

void ToastOverlay::onHideTimer()
{
    m_hideTimer.stop();
    if (m_showing)
        fadeTo(0.0);
}

void ToastOverlay::onFadeFinished()
{
    if (m_opacity > 0.01 || !m_showing)
        return;
    m_showing = false;
    hide();
    emit finished();
}

void ToastOverlay::layOut()
{
    const QWidget *parent = parentWidget();
    if (!parent)
        return;
    const QFontMetrics metrics(Theme::font());
    const int lineHeight = metrics.height();
    const int parentWidth = parent->width();
    const int available = std::max(parentWidth - (hasIcon() ? 82 : 60), 40);
    // The rounded advance can fall short of the drawn text by a fraction of a pixel, which
    // would elide a message that fits; round up instead.
    const int advance = int(std::ceil(QFontMetricsF(Theme::font()).horizontalAdvance(m_message)));
    const int textWidth = std::min(advance, available);
    const int width = textWidth + (hasIcon() ? 50 : 28);
    const int height = lineHeight + 14;
    const int x = (parentWidth - width) / 2;
    const int y = std::max(parent->height() - lineHeight - bottomDistance, 0);
    setGeometry(x, y, width, height);
}

bool ToastOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_showing)
        layOut();
    return QWidget::eventFilter(watched, event);
}

void ToastOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(Theme::toastBackground));
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    int textStart = sidePadding;
    if (hasIcon()) {
        const QColor tint = Theme::color(m_kind == Warning ? Theme::warning : Theme::error);
        Theme::paintIcon(&painter, QRectF(sidePadding, (height() - iconSize) / 2.0, iconSize, iconSize),
                         QStringLiteral("warning"), tint);
        textStart = iconTextStart;
    }
    const QRect textRect(textStart, 0, std::max(width() - sidePadding - textStart, 0), height());
    painter.setFont(Theme::font());
    painter.setPen(Theme::color(Theme::toastText));
    const QString shown = QFontMetrics(Theme::font()).elidedText(m_message, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace cv::ui
