#include "ui/kit/ToastOverlay.h"

#include "ui/kit/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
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

// The lines of a message in a width: broken between words, and inside a word (a path) wider
// than the line. The last line allowed takes the rest, elided when it is painted.
QStringList wrappedLines(const QString &message, const QFont &font, int width, int maxLines)
{
    QTextLayout layout(message, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() + 1 == maxLines) {
            lines.append(message.mid(line.textStart()).trimmed());
            break;
        }
        lines.append(message.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}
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
    // A message longer than the line is wrapped, not cut (an error's reason comes at its end),
    // into as many lines as the parent holds above the pill's bottom.
    const int maxLines = std::max(1, (parent->height() - bottomDistance) / lineHeight);
    m_lines = advance <= available ? QStringList{m_message} : wrappedLines(m_message, Theme::font(), textWidth - 1, maxLines);
    const int width = textWidth + (hasIcon() ? 50 : 28);
    const int height = int(m_lines.size()) * lineHeight + 14;
    const int x = (parentWidth - width) / 2;
    // Its bottom stays where a one-line pill's is; more lines grow it upwards.
    const int y = std::max(parent->height() - int(m_lines.size()) * lineHeight - bottomDistance, 0);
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
    const qreal radius = std::min(height(), QFontMetrics(Theme::font()).height() + 14) / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    int textStart = sidePadding;
    if (hasIcon()) {
        const QColor tint = Theme::color(m_kind == Warning ? Theme::warning : Theme::error);
        Theme::paintIcon(&painter, QRectF(sidePadding, (height() - iconSize) / 2.0, iconSize, iconSize),
                         QStringLiteral("warning"), tint);
        textStart = iconTextStart;
    }
    const QRect textRect(textStart, 7, std::max(width() - sidePadding - textStart, 0), std::max(height() - 14, 0));
    painter.setFont(Theme::font());
    painter.setPen(Theme::color(Theme::toastText));
    const QFontMetrics metrics(Theme::font());
    int top = textRect.top();
    for (const QString &line : std::as_const(m_lines)) {
        painter.drawText(QRect(textRect.left(), top, textRect.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(line, Qt::ElideRight, textRect.width()));
        top += metrics.height();
    }
}

} // namespace cv::ui
