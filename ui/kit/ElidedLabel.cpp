#include "ui/kit/ElidedLabel.h"

#include "ui/kit/Theme.h"

#include <QPainter>

#include <algorithm>

namespace cv::ui {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Theme::updateOnChange(this);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : ElidedLabel(parent)
{
    setText(text);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateToolTip();
    updateGeometry();
    update();
}

void ElidedLabel::setDim(bool dim)
{
    m_dim = dim;
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    updateToolTip();
    update();
}

int ElidedLabel::lineHeight() const
{
    // Even an empty label keeps the height of a line of small controls.
    return std::max(fontMetrics().height() + 2, 16);
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_text) + 1, lineHeight());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("...")) + 4, lineHeight());
}

void ElidedLabel::updateToolTip()
{
    const QString elided = fontMetrics().elidedText(m_text, m_elideMode, std::max(width(), 0));
    setToolTip(elided == m_text ? QString() : m_text);
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Theme::color(!isEnabled() ? Theme::textDisabled : m_dim ? Theme::textDim : Theme::text));
    const QString elided = fontMetrics().elidedText(m_text, m_elideMode, std::max(width(), 0));
    painter.drawText(rect(), int(m_alignment) | Qt::TextSingleLine, elided);
}

} // namespace cv::ui
