/*
 * Shows one unbounded angle as a needle and two number fields, and lets the user change it by
 * dragging, by keys or through the fields. User input ends in applyDegrees(), which rounds,
 * stores, refreshes the fields and emits; setDegrees() stores the same way without a signal. The
 * field values are derived from m_degrees by syncFields(). m_gesture brackets the changes: the
 * first real change or the start of a field edit opens it, and mouse release, the end of the field
 * edit or a pause after a key closes it.
 */
#include "ui/kit/AngleDial.h"

#include "ui/kit/ScrubValue.h"
#include "ui/kit/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace cv::ui {

namespace {

// Half the 19-pixel side of dialRect(), so the two have to change together.
constexpr double dialRadius = 9.5;

// Takes the difference of two angles in 0..360 to the shorter way round. One correction is enough
// because such a difference lies within -360..360: from 350 to 10 it is -340, which becomes 20.
double wrapHalfTurn(double d)
{
    if (d > 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    return d;
}

// With Shift held, rounds to the nearest multiple of 15, so 52 becomes 45.
double snapped(double degrees, Qt::KeyboardModifiers modifiers)
{
    return modifiers & Qt::ShiftModifier ? std::round(degrees / 15.0) * 15.0 : degrees;
}

} // namespace

AngleDial::AngleDial(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(tr("Angle"));

    m_revolutionsField = new ScrubValue(this);
    m_revolutionsField->setDecimals(0);
    m_revolutionsField->setStep(0.05);
    m_revolutionsField->setSuffix(QStringLiteral("x"));
    m_revolutionsField->setAccessibleName(tr("Revolutions"));
    m_degreesField = new ScrubValue(this);
    m_degreesField->setDecimals(1);
    m_degreesField->setShowPlus(true);
    m_degreesField->setSuffix(QStringLiteral("\u00B0"));
    m_degreesField->setAccessibleName(tr("Degrees"));

    // A field edit shares the dial's gesture, so scrubbing a field is reported as one edit. The
    // flag is set before the gesture opens and cleared before it closes.
    for (ScrubValue *field : {m_revolutionsField, m_degreesField}) {
        connect(field, &HotText::editingStarted, this, [this] {
            m_fieldEditing = true;
            m_gesture.open();
        });
        connect(field, &HotText::editingFinished, this, [this] {
            m_fieldEditing = false;
            m_gesture.close();
        });
    }
    // Replaces the whole turns and keeps the remainder: at 450 degrees, entering 3 gives 450 - 360
    // + 1080 = 1170.
    connect(m_revolutionsField, &ScrubValue::valueChanged, this,
            [this](double v) { applyDegrees(m_degrees - wholeTurns() * 360.0 + std::round(v) * 360.0); });
    // Keeps the turns and replaces the remainder: at 450 degrees, entering 30 gives 390.
    connect(m_degreesField, &ScrubValue::valueChanged, this,
            [this](double v) { applyDegrees(wholeTurns() * 360.0 + v); });

    m_gesture.setHeld([this] { return m_fieldEditing || m_dragging; });
    Theme::updateOnChange(this);
    syncFields();
}

// Truncates towards zero so both fields carry the same sign: -450 is -1 turn and -90 degrees. With
// the revolutions hidden it is 0, and the degrees field shows the whole angle.
double AngleDial::wholeTurns() const
{
    return m_showRevolutions ? std::trunc(m_degrees / 360.0) : 0.0;
}

void AngleDial::setDegrees(double degrees)
{
    if (!std::isfinite(degrees))
        return;
    // The same rounding as in applyDegrees(), whose equality test relies on it.
    m_degrees = std::round(degrees * 10000.0) / 10000.0;
    syncFields();
    update();
}

void AngleDial::setShowRevolutions(bool on)
{
    m_showRevolutions = on;
    m_revolutionsField->setVisible(on);
    // The split depends on the flag: 450 reads as 1 and +90 with revolutions, as +450 without.
    syncFields();
    updateGeometry();
}

// Uses the offsets of layoutFields(): fields start at 26, and 29 is that plus a gap of 3 between
// them.
QSize AngleDial::sizeHint() const
{
    const QSize degrees = m_degreesField->sizeHint();
    const int width = degrees.width() + (m_showRevolutions ? m_revolutionsField->sizeHint().width() + 29 : 26);
    return QSize(width, std::max(degrees.height(), 22));
}

QSize AngleDial::minimumSizeHint() const
{
    return sizeHint();
}

QRectF AngleDial::dialRect() const
{
    return QRectF(0.5, (height() - 20) / 2 + 0.5, 19, 19);
}

double AngleDial::angleAt(const QPointF &p) const
{
    const QPointF c = dialRect().center();
    // Passing x first and the negated y second turns the usual atan2 axes: a point to the right
    // gives 90, one to the left -90, which becomes 270.
    double a = std::atan2(p.x() - c.x(), -(p.y() - c.y())) * 180.0 / std::numbers::pi;
    if (a < 0)
        a += 360.0;
    return a;
}

void AngleDial::applyDegrees(double x)
{
    if (!std::isfinite(x))
        return;
    const double a = std::round(x * 10000.0) / 10000.0;
    // The angle is unchanged, but a field may hold another number for it, such as a fraction of a
    // turn, so the fields are still written back.
    if (a == m_degrees) {
        syncFields();
        return;
    }
    // Opened before the value changes, so editingStarted comes ahead of degreesChanged.
    m_gesture.open();
    m_degrees = a;
    syncFields();
    update();
    emit degreesChanged(m_degrees);
}

void AngleDial::syncFields()
{
    const double turns = wholeTurns();
    m_revolutionsField->setValue(turns);
    m_degreesField->setValue(m_degrees - turns * 360.0);
    layoutFields();
}

void AngleDial::layoutFields()
{
    int x = 26;
    if (m_showRevolutions) {
        const QSize hint = m_revolutionsField->sizeHint();
        m_revolutionsField->setGeometry(26, (height() - hint.height()) / 2, hint.width(), hint.height());
        x = hint.width() + 29;
    }
    const QSize hint = m_degreesField->sizeHint();
    m_degreesField->setGeometry(x, (height() - hint.height()) / 2, hint.width(), hint.height());
    // The fields' width hints can change with their values; the parent layout is told only when
    // the right edge moves. The initial -1 makes the first pass count as a move.
    if (x + hint.width() != m_layoutWidth) {
        m_layoutWidth = x + hint.width();
        updateGeometry();
    }
}

void AngleDial::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutFields();
}

void AngleDial::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !dialRect().adjusted(-2, -2, 2, 2).contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Ends an edit still waiting for its pause after key steps, so the drag becomes one of its
    // own.
    m_gesture.close();
    setFocus(Qt::MouseFocusReason);
    m_dragging = true;
    const double a = angleAt(event->position());
    m_lastAngle = a;
    // std::fmod keeps the sign of its argument, so -30 has to be lifted to 330 before it is
    // compared with the pointer's angle.
    double current = std::fmod(m_degrees, 360.0);
    if (current < 0)
        current += 360.0;
    // The needle takes the shortest way to the pointer, so 350 pressed at 3 o'clock is 450.
    m_dragAngle = m_degrees + wrapHalfTurn(a - current);
    // Only the applied value is snapped; m_dragAngle stays exact, so small moves add up even while
    // Shift is held.
    applyDegrees(snapped(m_dragAngle, event->modifiers()));
    event->accept();
}

void AngleDial::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF offset = event->position() - dialRect().center();
    // Within two pixels of the centre a tiny move swings the angle widely, so it is skipped.
    // m_lastAngle stays, and the next move further out is measured from it.
    if (std::hypot(offset.x(), offset.y()) >= 2.0) {
        const double a = angleAt(event->position());
        // Adding differences carries the angle across the top: from 350 to a pointer at 10 it adds
        // 20 and reaches 370.
        m_dragAngle += wrapHalfTurn(a - m_lastAngle);
        m_lastAngle = a;
        applyDegrees(snapped(m_dragAngle, event->modifiers()));
    }
    event->accept();
}

void AngleDial::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    m_gesture.close();
    event->accept();
}

void AngleDial::keyPressEvent(QKeyEvent *event)
{
    double step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: step = -1; break;
    case Qt::Key_Up:
    case Qt::Key_Right: step = 1; break;
    default: QWidget::keyPressEvent(event); return;
    }
    if (event->modifiers() & Qt::ShiftModifier)
        step *= 10;
    applyDegrees(m_degrees + step);
    // Leaves the edit open for a while, so that a run of key presses forms one edit.
    m_gesture.closeAfterPause();
}

void AngleDial::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_gesture.closeUnlessHeld();
    update();
}

void AngleDial::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dial = dialRect();
    const Theme::Role ring = hasFocus() ? Theme::accent : !isEnabled() ? Theme::textDisabled : Theme::textDim;
    painter.setBrush(Theme::color(Theme::input));
    painter.setPen(QPen(Theme::color(ring), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(dial);
    const QColor ink = Theme::color(isEnabled() ? Theme::text : Theme::textDisabled);
    const double alpha = m_degrees * std::numbers::pi / 180.0;
    const QPointF c = dial.center();
    painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
    // With y growing downwards, (sin, -cos) points up at 0 and right at 90. Both functions repeat
    // every turn, so the unbounded angle needs no reduction.
    painter.drawLine(c, c + 0.82 * dialRadius * QPointF(std::sin(alpha), -std::cos(alpha)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(c, 1.3, 1.3);
}

} // namespace cv::ui
