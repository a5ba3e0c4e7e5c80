/*
 * Paints a checkable button as a switch: the base class keeps the state and handles clicks, and
 * paintEvent reads the state to place and colour the knob.
 */
#include "ui/kit/SwitchButton.h"

#include "ui/kit/Theme.h"

#include <QPainter>

namespace cv::ui {

SwitchButton::SwitchButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setChecked(true);
    // Reached by Tab, but a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    Theme::updateOnChange(this);
}

void SwitchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1.5, 2.5, -1.5, -2.5);
    const double h = track.height();
    const Theme::Role fill = !isEnabled() ? Theme::borderLight : isChecked() ? Theme::accent : Theme::sliderGroove;
    painter.setPen(QPen(Theme::color(hasFocus() ? Theme::textBright : Theme::borderLight), 1));
    painter.setBrush(Theme::color(fill));
    painter.drawRoundedRect(track, h / 2, h / 2);
    const double knob = h - 3;
    // At the hinted 26 by 16 the knob is 8 wide, starting at 15 when on and 3 when off.
    const double left = isChecked() ? track.right() - knob - 1.5 : track.left() + 1.5;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(isChecked() ? Theme::accentText : Theme::textDim));
    painter.drawEllipse(QRectF(left, track.top() + 1.5, knob, knob));
}

} // namespace cv::ui
