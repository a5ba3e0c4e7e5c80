/*
 * Lets the user set hue and saturation on a round disc and luminance on a slider beneath it. Disc
 * drags, arrow keys and resets all go through applyWheel, which normalizes the values, stores them
 * and announces the change, while slider edits write the luminance straight into the same stored
 * wheel. One shared gesture object brackets each run of changes; it stays open while a drag or
 * slider edit holds it, so the flags for those must be cleared before asking it to close. Painting
 * draws a cached image of the disc and places a marker from the stored values.
 */
#include "ui/kit/ColorWheelWidget.h"

#include "ui/kit/SliderRow.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cv::ui {

namespace {

double toDegrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

double roundTenth(double x)
{
    return std::round(x * 10.0) / 10.0;
}

// 0 to the right, growing counter-clockwise, in 0..360.
double angleOf(double dx, double dy)
{
    // Screen y grows downwards, so dy is negated: a point straight above the centre gives 90.
    // atan2 returns -180 to 180, so a point straight below comes out as -90 and is wrapped to 270.
    double hue = toDegrees(std::atan2(-dy, dx));
    if (hue < 0)
        hue += 360.0;
    return hue;
}

} // namespace

ColorWheelWidget::ColorWheelWidget(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("Color wheel"));

    m_slider = new SliderRow(tr("Luminance"), this);
    m_slider->setLabelWidth(0);
    m_slider->setValueWidth(30);
    m_slider->setRange(-100, 100);
    m_slider->setShowPlus(true);
    m_slider->setToolTip(tr("Luminance"));
    connect(m_slider, &SliderRow::editingStarted, this, [this] {
        m_sliderEditing = true;
        m_gesture.open();
    });
    connect(m_slider, &SliderRow::valueChanged, this, [this](double v) {
        m_wheel.luminance = v;
        emit wheelChanged(m_wheel);
    });
    connect(m_slider, &SliderRow::editingFinished, this, [this] {
        // Cleared before the close, because the held check reads this flag and would otherwise
        // keep the gesture open.
        m_sliderEditing = false;
        m_gesture.closeUnlessHeld();
    });

    // A gesture of the slider or of a drag stays open until that gesture ends.
    m_gesture.setHeld([this] { return m_sliderEditing || m_dragging; });
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        // A null image has width 0, which never matches the size paintEvent wants, so the next
        // paint rebuilds the disc.
        m_wheelImage = QImage();
        update();
    });
    layoutSlider();
}

void ColorWheelWidget::setWheel(const ColorWheel &wheel)
{
    // A NaN would pass through the clamps below, so non-finite input leaves the current wheel
    // untouched.
    if (!std::isfinite(wheel.hue) || !std::isfinite(wheel.saturation) || !std::isfinite(wheel.luminance))
        return;
    double hue = std::fmod(wheel.hue, 360.0);
    if (hue < 0)
        hue += 360.0;
    hue = roundTenth(hue);
    // Rounding can bring a wrapped hue back up to the limit: 359.97 becomes 360.0, which is stored
    // as 0 to keep the range half open.
    m_wheel.hue = hue >= 360.0 ? 0.0 : hue;
    m_wheel.saturation = roundTenth(std::clamp(wheel.saturation, 0.0, 100.0));
    m_wheel.luminance = std::clamp(wheel.luminance, -100.0, 100.0);
    m_slider->setValue(m_wheel.luminance);
    update();
}

void ColorWheelWidget::setTitle(const QString &title)
{
    m_title = title;
    setAccessibleName(title.isEmpty() ? tr("Color wheel") : title);
    updateGeometry();
    update();
}

int ColorWheelWidget::sliderHeight() const
{
    // isHidden is true only after an explicit hide, so the slider already counts in the layout
    // before the window is first shown.
    return m_slider->isHidden() ? 0 : m_slider->sizeHint().height();
}

QSize ColorWheelWidget::sizeHint() const
{
    const int extra = m_title.isEmpty() ? 0 : 16;
    // Matches the margins in wheelRect: at the hinted size the disc is 96 across with or without
    // the slider, since 108 includes the 4 pixel gap above it.
    return QSize(104, (m_slider->isHidden() ? 104 : 108 + sliderHeight()) + extra);
}

QSize ColorWheelWidget::minimumSizeHint() const
{
    const int extra = m_title.isEmpty() ? 0 : 16;
    return QSize(64, (m_slider->isHidden() ? 64 : 68 + sliderHeight()) + extra);
}

QRectF ColorWheelWidget::wheelRect() const
{
    const int sliderSpace = m_slider->isHidden() ? 0 : sliderHeight() + 4;
    const int top = m_title.isEmpty() ? 4 : 20;
    const double availW = width() - 8;
    const double availH = height() - top - sliderSpace - 4;
    // The largest square that fits, but at least 16, so the radius that pickAt divides by is never
    // zero.
    const double d = std::max(std::min(availW, availH), 16.0);
    return QRectF((availW - d) / 2 + 4, std::max((availH - d) / 2, 0.0) + top, d, d);
}

void ColorWheelWidget::layoutSlider()
{
    if (m_slider->isHidden())
        return;
    const int h = sliderHeight();
    m_slider->setGeometry(4, height() - h - 4, std::max(width() - 8, 40), h);
}

void ColorWheelWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSlider();
}

void ColorWheelWidget::applyWheel(double hue, double saturation, double luminance)
{
    if (!std::isfinite(hue) || !std::isfinite(saturation) || !std::isfinite(luminance))
        return;
    hue = std::fmod(hue, 360.0);
    if (hue < 0)
        hue += 360.0;
    hue = roundTenth(hue);
    if (hue >= 360.0)
        hue = 0.0;
    saturation = roundTenth(std::clamp(saturation, 0.0, 100.0));
    luminance = std::clamp(luminance, -100.0, 100.0);
    const ColorWheel next{hue, saturation, luminance};
    // Compared after rounding, so a pointer move too small to alter the stored tenths opens no
    // gesture and emits nothing.
    if (next == m_wheel)
        return;
    m_gesture.open();
    m_wheel = next;
    m_slider->setValue(luminance);
    update();
    emit wheelChanged(m_wheel);
}

// Works in units of the radius: with a radius of 48, a point 24 pixels right of the centre gives
// hue 0 and saturation 50. Beyond the rim saturation stays at 100 while the hue still follows the
// pointer. Shift keeps the hue, Ctrl keeps the saturation, and Shift wins when both are down.
void ColorWheelWidget::pickAt(const QPointF &p, Qt::KeyboardModifiers modifiers)
{
    const QRectF r = wheelRect();
    const double radius = r.width() / 2.0;
    const double x = (p.x() - r.center().x()) / radius;
    const double y = (p.y() - r.center().y()) / radius;
    const double dist = std::hypot(x, y);
    double hue = dist == 0.0 ? 0.0 : angleOf(x, y);
    double saturation = std::min(dist, 1.0) * 100.0;
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (modifiers & Qt::ShiftModifier)
        hue = m_wheel.hue;
    else if (ctrl)
        saturation = m_wheel.saturation;
    // The centre has no direction, so the old hue is kept rather than jumping to 0. With Ctrl the
    // hue still follows the pointer even when the kept saturation is 0.
    if (saturation == 0.0 && !ctrl)
        hue = m_wheel.hue;
    applyWheel(hue, saturation, m_wheel.luminance);
}

void ColorWheelWidget::reset()
{
    // Ending the drag first lets the running gesture close, so the reset becomes a gesture of its
    // own unless the slider holds it open.
    m_dragging = false;
    m_gesture.closeUnlessHeld();
    applyWheel(0, 0, 0);
    m_gesture.closeUnlessHeld();
}

void ColorWheelWidget::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QRectF r = wheelRect();
    const QPointF offset = event->position() - r.center();
    // The 4 pixels of slack equal the marker's radius, so a marker sitting on the rim can be
    // grabbed by its outer half.
    if (std::hypot(offset.x(), offset.y()) > r.width() / 2.0 + 4)
        return;
    // Ends a gesture still pending from the arrow keys. This has to come before m_dragging is set,
    // which would hold it open and merge it with the drag.
    m_gesture.closeUnlessHeld();
    m_dragging = true;
    pickAt(event->position(), event->modifiers());
}

void ColorWheelWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        pickAt(event->position(), event->modifiers());
    event->accept();
}

void ColorWheelWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        m_gesture.closeUnlessHeld();
    }
    event->accept();
}

void ColorWheelWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && wheelRect().contains(event->position()))
        reset();
    event->accept();
}

void ColorWheelWidget::keyPressEvent(QKeyEvent *event)
{
    const double step = event->modifiers() & Qt::ShiftModifier ? 10.0 : 1.0;
    double hue = m_wheel.hue;
    double saturation = m_wheel.saturation;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        reset();
        return;
    case Qt::Key_Left: hue += step; break;
    case Qt::Key_Right: hue -= step; break;
    case Qt::Key_Up: saturation += step; break;
    case Qt::Key_Down: saturation -= step; break;
    default: QWidget::keyPressEvent(event); return;
    }
    applyWheel(hue, saturation, m_wheel.luminance);
    // Repeated key presses share one gesture, which ends once the keys have been quiet for a
    // while.
    m_gesture.closeAfterPause();
}

void ColorWheelWidget::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Ends a pending key gesture at once instead of waiting for the pause to run out.
    m_gesture.closeUnlessHeld();
    update();
}

void ColorWheelWidget::rebuildImage(int n)
{
    m_wheelImage = QImage(n, n, QImage::Format_ARGB32_Premultiplied);
    m_wheelImage.fill(Qt::transparent);
    const double a = n / 2.0;
    for (int row = 0; row < n; ++row) {
        auto *line = reinterpret_cast<QRgb *>(m_wheelImage.scanLine(row));
        const double dy = row + 0.5 - a;
        for (int column = 0; column < n; ++column) {
            const double dx = column + 0.5 - a;
            const double dist = std::hypot(dx, dy);
            // Softens the rim over one pixel: for n = 96 a pixel centre 47.5 from the middle is
            // opaque, 48 gives half coverage and 48.5 gives none.
            const double coverage = std::clamp(a - dist + 0.5, 0.0, 1.0);
            if (coverage <= 0)
                continue;
            const double hue = dist == 0.0 ? 0.0 : angleOf(dx, dy);
            QColor c = QColor::fromHsvF(std::min(hue / 360.0, 1.0), std::min(dist / a, 1.0) * 0.85, 0.82);
            c.setAlpha(int(std::lround(coverage * 255)));
            // Pixels are written raw into a premultiplied format, so the colour must be multiplied
            // by its alpha here.
            line[column] = qPremultiply(c.rgba());
        }
    }
}

void ColorWheelWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF r = wheelRect();
    // The image is sized in device pixels to stay sharp on scaled displays, and is rebuilt only
    // when that size changes.
    const int n = std::max(1, int(std::lround(r.width() * devicePixelRatioF())));
    if (m_wheelImage.width() != n || m_wheelImage.height() != n)
        rebuildImage(n);

    if (!m_title.isEmpty()) {
        painter.setFont(Theme::smallFont());
        painter.setPen(Theme::color(isEnabled() ? Theme::textDim : Theme::textDisabled));
        const QString elided = QFontMetrics(Theme::smallFont()).elidedText(m_title, Qt::ElideRight, width());
        painter.drawText(QRect(0, 4, width(), 16), Qt::AlignHCenter | Qt::AlignTop, elided);
    }
    // Confines the disabled opacity to the disc image, leaving the outline and marker at full
    // strength.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled())
        painter.setOpacity(0.35);
    painter.drawImage(r, m_wheelImage);
    painter.restore();

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    if (hasFocus())
        painter.setPen(QPen(Theme::color(Theme::accent), 1.5));
    else
        painter.setPen(QPen(Theme::color(Theme::border), 1));
    painter.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));

    const double radius = r.width() / 2.0;
    const double t = std::clamp(m_wheel.saturation / 100.0, 0.0, 1.0);
    const double hue = m_wheel.hue * std::numbers::pi / 180.0;
    const QPointF c = r.center();
    // The inverse of pickAt: hue 90 at saturation 50 with radius 48 puts the marker 24 pixels
    // above the centre.
    const QPointF marker = c + QPointF(std::cos(hue) * t * radius, -std::sin(hue) * t * radius);
    QColor guide = Theme::color(Theme::border);
    guide.setAlpha(170);
    painter.setPen(QPen(guide, 1));
    painter.drawLine(c - QPointF(3, 0), c + QPointF(3, 0));
    painter.drawLine(c - QPointF(0, 3), c + QPointF(0, 3));
    if (m_wheel.saturation > 0)
        painter.drawLine(c, marker);
    painter.setPen(QPen(Theme::color(Theme::border), 1));
    painter.setBrush(Theme::color(isEnabled() ? Theme::accentText : Theme::textDisabled));
    painter.drawEllipse(marker, 4, 4);
}

} // namespace cv::ui
