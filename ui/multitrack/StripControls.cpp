/*
 * Turns pointer and wheel input into values and paints each control from its value, its size and
 * the theme. A drag works on a position from 0 to 1 along the control: the press takes it from the
 * value, each move shifts it, and the result is mapped back and handed to change(), which stores,
 * repaints and emits only when the value differs. Setters skip the signal, so an owner can write a
 * value back without starting a loop. gestureBegan goes out before the first valueChanged of a
 * drag, wheel step or double-click, and gestureEnded after the last.
 */
#include "ui/multitrack/StripControls.h"

#include "ui/kit/Theme.h"
#include "ui/multitrack/DisplayHelpers.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cv::ui::multitrack {

namespace {

// clampDb and DbField share these limits, so dragging, the wheel and the number field all end at
// the same levels.
constexpr double kMinDb = -144.0;
constexpr double kMaxDb = 15.0;
// Wheel steps start here from anything quieter, so a silent fader comes up in audible steps.
constexpr double kWheelFloorDb = -96.0;
// Pixels for the knob's whole scale, whatever its size on screen: 15 pixels move the position by
// 0.1, or by 0.01 with Shift.
constexpr double kKnobTravel = 150.0;
// A fraction of the scale for each wheel event, however large its delta, so 50 events cross the
// scale from end to end.
constexpr double kKnobWheelStep = 0.02;
constexpr double kFineFactor = 0.1;

// Read afresh at every event, so Shift can go down or up in mid-drag: it scales only the next
// increment and the control does not jump.
double fineFactor(Qt::KeyboardModifiers modifiers)
{
    return modifiers.testFlag(Qt::ShiftModifier) ? kFineFactor : 1.0;
}

QColor role(int r)
{
    return Theme::color(r);
}

} // namespace

double clampDb(double db)
{
    // std::clamp would hand a NaN back unchanged, since comparisons with it are false. Minus
    // infinity is caught here too and becomes 0 dB, not -144.
    if (!std::isfinite(db))
        return 0.0;
    return std::clamp(db, kMinDb, kMaxDb);
}

// ---- Fader

Fader::Fader(QWidget *parent) : QWidget(parent)
{
    // A click leaves the keyboard focus where it is, for instance in a name being typed.
    setFocusPolicy(Qt::NoFocus);
    Theme::updateOnChange(this);
}

// m_dragPos stays as it is, so a level set in mid-drag gives way to the dragged one at the next
// move.
void Fader::setValue(double db)
{
    if (db == m_value)
        return;
    m_value = db;
    update();
}

void Fader::setScaleVisible(bool visible)
{
    if (visible == m_scaleVisible)
        return;
    m_scaleVisible = visible;
    // The width hint is 44 pixels with the scale and 22 without, so the layout has to ask for it
    // again.
    updateGeometry();
    update();
}

QSize Fader::sizeHint() const
{
    return {m_scaleVisible ? 44 : 22, 160};
}

// A height of 120 + 17 = 137 gives a groove of 121 pixels, and travel() is one less than that:
// 120.
QSize Fader::minimumSizeHint() const
{
    // The groove stands 8 pixels in from either end.
    return {18, kMinimumTravel + 17};
}

// x0 is the left edge of an 18-pixel column for the handle: at the right when the scale needs the
// room, else centred. At a width of 44 it is 25 and the groove covers 32 to 35. The floor of 10
// pixels keeps the groove's height minus one, which a press divides by, above zero.
QRect Fader::grooveRect() const
{
    const int x0 = m_scaleVisible ? width() - 19 : (width() - 18) / 2;
    return {x0 + 7, 8, 4, std::max(height() - 16, 10)};
}

// y grows downwards, so the position is taken off the bottom row. In a widget 137 pixels high,
// position 0 lies at y = 128 and position 1 at y = 8. A press on the groove runs the same sum
// backwards.
double Fader::yForDb(double db) const
{
    const QRect groove = grooveRect();
    const double bottom = groove.top() + groove.height() - 1;
    return bottom - (groove.height() - 1) * volumeToPosition(db);
}

// The 11 rows are the level's own row with five above and five below it; paintEvent finds that row
// again as top + 5.
QRect Fader::handleRect() const
{
    const QRect groove = grooveRect();
    const int centre = groove.left() + groove.width() / 2;
    return {centre - 8, int(std::lround(yForDb(m_value))) - 5, 18, 11};
}

// The value is stored before the signal, so a slot that reads value() sees the new level and one
// that sets the same level back does nothing.
bool Fader::change(double db)
{
    if (db == m_value)
        return false;
    m_value = db;
    update();
    emit valueChanged(db);
    return true;
}

void Fader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        // An ignored press goes on to the parent widget, which can use it, say, for a context menu
        // or a selection.
        event->ignore();
        return;
    }
    m_dragging = true;
    m_lastY = event->position().y();
    // Sent before any jump to the pointer, so that the jump belongs to the same gesture as the
    // drag that follows.
    emit gestureBegan();
    // The handle is easier to catch with a margin of 2 by 3 pixels. A press inside it leaves the
    // level alone; one outside it moves the level to the pointer.
    const QRect grab = handleRect().adjusted(-2, -3, 2, 3);
    if (!grab.contains(event->position().toPoint())) {
        const QRect groove = grooveRect();
        const double bottom = groove.top() + groove.height() - 1;
        // In a groove with its bottom at 128 and 120 pixels of travel, a press at y = 68 gives
        // (128 - 68) / 120 = 0.5. A press in the margin gives a position just past 0 or 1, and
        // clampDb bounds the level that comes of it.
        change(clampDb(positionToVolume((bottom - event->position().y()) / (groove.height() - 1))));
    }
    // Taken after the jump, so the drag goes on from the level now shown.
    m_dragPos = volumeToPosition(m_value);
}

void Fader::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const double y = event->position().y();
    const double dy = m_lastY - y;
    m_lastY = y;
    const double span = std::max(grooveRect().height() - 1, 1);
    // The sum is kept as a position, so small fine moves add up without passing through the level.
    // Clamping it at each move means that travel past an end is forgotten: the handle follows at
    // once when the pointer turns back.
    m_dragPos = std::clamp(m_dragPos + dy / span * fineFactor(event->modifiers()), 0.0, 1.0);
    change(clampDb(positionToVolume(m_dragPos)));
}

void Fader::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    // Cleared before the signal, so an owner that refreshes in answer to it no longer finds the
    // fader dragging.
    m_dragging = false;
    emit gestureEnded();
}

// Qt sends press, release, double-click, release. m_dragging stays false here, so the whole
// gesture is closed at once and the last release sends no second gestureEnded.
void Fader::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    emit gestureBegan();
    change(0.0);
    emit gestureEnded();
}

void Fader::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (!isEnabled() || delta == 0) {
        event->ignore();
        return;
    }
    // Taken even if the level cannot move, so at the end of the range the wheel does not start
    // scrolling the view around the fader.
    event->accept();
    const double step = (delta > 0 ? 0.5 : -0.5) * (event->modifiers().testFlag(Qt::ShiftModifier) ? 0.2 : 1.0);
    // Turning down never turns a silent track on: from -96 dB or below a step down does nothing.
    if (step < 0.0 && m_value <= kWheelFloorDb)
        return;
    // From -144 one step up gives -96 + 0.5 = -95.5 dB. With Shift a step is 0.1 dB.
    const double db = clampDb(std::max(kWheelFloorDb, m_value) + step);
    // At +15 dB a step up is clamped back to the same level, and no empty gesture goes out.
    if (db == m_value)
        return;
    emit gestureBegan();
    change(db);
    emit gestureEnded();
}

void Fader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect groove = grooveRect();
    if (m_scaleVisible) {
        painter.setFont(Theme::smallFont());
        constexpr int marks[] = {15, 6, 0, -6, -12, -20, -40, -60};
        // Labels closer than 10 pixels would run into each other: the 0 dB label, where a mix
        // is set, always stands, and the others from the top where they keep clear of every
        // label kept (on a short fader "0" gave way to the "+6" above it).
        QList<int> keptRows{int(std::lround(yForDb(0)))};
        QList<int> labelled{0};
        for (const int mark : marks) {
            const int y = int(std::lround(yForDb(mark)));
            if (mark != 0 && std::all_of(keptRows.cbegin(), keptRows.cend(), [y](int kept) { return std::abs(y - kept) > 10; })) {
                keptRows.append(y);
                labelled.append(mark);
            }
        }
        // A second pass, because the labels were chosen with 0 dB first. Each mark gets its tick,
        // with or without a label.
        for (const int mark : marks) {
            const int y = int(std::lround(yForDb(mark)));
            painter.setPen(role(mark == 0 ? Theme::text : Theme::textDim));
            painter.drawLine(groove.left() - 9, y, groove.left() - 5, y);
            if (labelled.contains(mark)) {
                const QString label = mark > 0 ? QStringLiteral("+%1").arg(mark) : QString::number(mark);
                painter.drawText(QRect(0, y - 7, groove.left() - 11, 14), Qt::AlignRight | Qt::AlignVCenter, label);
            }
        }
    }
    painter.fillRect(groove, role(Theme::sliderGroove));
    const QRect handle = handleRect();
    const int centreY = handle.top() + handle.height() / 2;
    const int grooveBottom = groove.top() + groove.height();
    if (centreY < grooveBottom) {
        const QColor fill = isEnabled() ? mixColor(role(Theme::sliderGroove), role(Theme::accent), 0.6)
                                        : role(Theme::sliderGroove);
        // Filled from the handle's centre down to the end of the groove, and never from above its
        // top. A disabled fader's fill has the groove's own colour and so does not show.
        painter.fillRect(QRect(groove.left(), std::max(centreY, groove.top()), groove.width(),
                               grooveBottom - std::max(centreY, groove.top())),
                         fill);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, a line one pixel wide lies on pixel centres and stays sharp under
    // antialiasing.
    const QRectF body = QRectF(handle).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(role(Theme::border), 1));
    painter.setBrush(role(isEnabled() ? Theme::sliderHandle : Theme::textDisabled));
    painter.drawRoundedRect(body, 2, 2);
    painter.setPen(QPen(role(Theme::window), 1));
    const double mid = handle.top() + handle.height() / 2.0;
    painter.drawLine(QPointF(handle.left() + 3, mid), QPointF(handle.left() + handle.width() - 3, mid));
}

// ---- Knob

Knob::Knob(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    Theme::updateOnChange(this);
}

// The value is neither converted nor clamped to the new scale, so the owner sets it again where
// the old number no longer fits.
void Knob::setScale(const ValueScale &scale, double defaultValue)
{
    m_scale = scale;
    m_defaultValue = defaultValue;
    update();
}

void Knob::setValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void Knob::setBipolar(bool on)
{
    m_bipolar = on;
    update();
}

bool Knob::change(double value)
{
    if (value == m_value)
        return false;
    m_value = value;
    update();
    emit valueChanged(value);
    return true;
}

void Knob::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    m_dragging = true;
    // Unlike the fader, a press alone never changes the value, wherever it lands; it only notes
    // where the drag starts.
    m_dragPos = m_scale.toPosition(m_value);
    m_lastY = event->position().y();
    emit gestureBegan();
}

void Knob::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const double y = event->position().y();
    m_dragPos = std::clamp(m_dragPos + (m_lastY - y) / kKnobTravel * fineFactor(event->modifiers()), 0.0, 1.0);
    m_lastY = y;
    change(m_scale.fromPosition(m_dragPos));
}

void Knob::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    emit gestureEnded();
}

void Knob::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    emit gestureBegan();
    change(m_defaultValue);
    emit gestureEnded();
}

void Knob::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (!isEnabled() || delta == 0) {
        event->ignore();
        return;
    }
    event->accept();
    const double step = (delta > 0 ? kKnobWheelStep : -kKnobWheelStep) * fineFactor(event->modifiers());
    // The step is made in position, so it is even along the dial on any taper. On the default
    // linear scale of -1 to 1, value 0 is position 0.5, and a step up gives 0.52, or 0.04.
    const double value = m_scale.fromPosition(std::clamp(m_scale.toPosition(m_value) + step, 0.0, 1.0));
    if (value == m_value)
        return;
    emit gestureBegan();
    change(value);
    emit gestureEnded();
}

void Knob::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height()) - 2;
    const QRectF square((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    const QRectF arc = square.adjusted(1.5, 1.5, -1.5, -1.5);
    const double p = m_scale.toPosition(m_value);

    QPen groove(role(Theme::sliderGroove), 2);
    groove.setCapStyle(Qt::FlatCap);
    painter.setPen(groove);
    // QPainter counts sixteenths of a degree, anticlockwise from three o'clock. The track starts
    // at the lower left, 225 degrees, and runs 270 degrees clockwise, which leaves a gap at the
    // bottom.
    painter.drawArc(arc, 225 * 16, -270 * 16);

    QPen valuePen(role(isEnabled() ? Theme::accent : Theme::textDisabled), 2);
    valuePen.setCapStyle(Qt::FlatCap);
    painter.setPen(valuePen);
    const int start = m_bipolar ? 90 * 16 : 225 * 16;
    // A bipolar knob sweeps from the top: position 0.5 gives no arc, 1 gives 135 degrees clockwise
    // and 0 gives 135 the other way. Otherwise 0.5 sweeps 135 degrees from the lower left and ends
    // at the top.
    const int sweep = m_bipolar ? int((135.0 - 270.0 * p) * 16.0) : int(-270.0 * p * 16.0);
    if (sweep != 0)
        painter.drawArc(arc, start, sweep);

    const QPointF centre = square.center();
    const double r = side / 2.0 - 4.0;
    QPen rim(role(Theme::borderLight), 1);
    rim.setCapStyle(Qt::SquareCap);
    painter.setPen(rim);
    painter.setBrush(role(Theme::input));
    painter.drawEllipse(centre, r, r);

    const double theta = (225.0 - 270.0 * p) * std::numbers::pi / 180.0;
    // The sine is negated because y grows downwards: at position 0.5 the angle is 90 degrees and
    // the pointer goes straight up.
    const QPointF direction(std::cos(theta), -std::sin(theta));
    QPen pointer(role(isEnabled() ? Theme::textBright : Theme::textDisabled), 1.5);
    pointer.setCapStyle(Qt::RoundCap);
    painter.setPen(pointer);
    painter.drawLine(centre + 0.3 * r * direction, centre + (r - 1.0) * direction);
}

// ---- fields

DbField::DbField(QWidget *parent) : ScrubValue(parent)
{
    setRange(kMinDb, kMaxDb);
    setDecimals(1);
    setStep(0.1);
    setAlignment(Qt::AlignCenter);
}

QString DbField::displayText() const
{
    return dbText(value(), 1);
}

PanField::PanField(QWidget *parent) : ScrubValue(parent)
{
    setRange(-100.0, 100.0);
    setDecimals(0);
    setStep(1.0);
    setAlignment(Qt::AlignCenter);
}

QString PanField::displayText() const
{
    // The field counts in percent and panText in fractions: -50 goes in as -0.5.
    return panText(value() / 100.0);
}

// ---- buttons

FlatButton::FlatButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    Theme::updateOnChange(this);
}

void FlatButton::setIconName(const QString &name)
{
    m_iconName = name;
    update();
}

QSize FlatButton::sizeHint() const
{
    if (text().isEmpty())
        return {18, 18};
    const int textWidth = QFontMetrics(Theme::smallFont()).horizontalAdvance(text());
    // Text 30 pixels wide with an icon asks for 56. paintEvent then puts the icon at 40 and leaves
    // the text 4 to 39, so nothing is elided at this width.
    return {textWidth + (m_iconName.isEmpty() ? 0 : 14) + 12, 18};
}

void FlatButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FlatButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool checked = isCheckable() && isChecked();
    // The first match wins: a checked button looks the same while it is held down or hovered. An
    // icon-only button at rest matches none, and the colour stays invalid, so no background is
    // drawn.
    QColor background;
    if (isDown() && !checked)
        background = role(Theme::pressed);
    else if (checked)
        background = mixColor(role(Theme::input), role(Theme::accent), 0.35);
    else if (m_hovered && isEnabled())
        background = role(Theme::hover);
    else if (!text().isEmpty())
        background = role(Theme::input);
    if (background.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(r, 2, 2);
    }
    const QColor foreground = role(!isEnabled() ? Theme::textDisabled : checked ? Theme::textBright : Theme::text);
    QRect textRect = rect().adjusted(4, 0, -4, 0);
    if (!m_iconName.isEmpty()) {
        const int s = std::min(14, height() - 2);
        const int x = text().isEmpty() ? (width() - s) / 2 : width() - s - 2;
        Theme::paintIcon(&painter, QRectF(x, (height() - s) / 2, s, s), m_iconName, foreground);
        if (!text().isEmpty())
            textRect.setRight(x - 1);
    }
    if (!text().isEmpty()) {
        painter.setFont(Theme::smallFont());
        painter.setPen(foreground);
        const QString shown = QFontMetrics(Theme::smallFont()).elidedText(text(), Qt::ElideRight, textRect.width());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
}

LetterButton::LetterButton(const QString &text, int onRole, QWidget *parent)
    : QAbstractButton(parent), m_onRole(onRole)
{
    setText(text);
    // A click toggles the button before clicked goes out, so slots read the new state from
    // isChecked(). setChecked() does not emit clicked, which lets an owner refresh the button
    // freely.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    Theme::updateOnChange(this);
}

void LetterButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LetterButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void LetterButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The role is kept, not the colour, so a repaint after a theme change picks up the new one.
    const QColor on = role(m_onRole);
    QColor fill = isChecked() ? on : role(m_hovered && isEnabled() ? Theme::hover : Theme::input);
    if (!isEnabled())
        fill = mixColor(fill, role(Theme::panel), 0.6);
    QPen outline(isChecked() ? on.darker(130) : role(Theme::borderLight), 1);
    outline.setCapStyle(Qt::SquareCap);
    painter.setPen(outline);
    painter.setBrush(fill);
    painter.drawRoundedRect(r, 3, 3);
    QFont font = Theme::smallFont();
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(!isEnabled() ? role(Theme::textDisabled) : isChecked() ? contrastTextColor(on) : role(Theme::text));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace cv::ui::multitrack
