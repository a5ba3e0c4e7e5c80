/*
 * Edits one number through a groove with a handle, a draggable value text, keys, the wheel and a
 * typed-in editor. User input ends in applyValue, which rounds, clamps, opens the gesture and
 * emits valueChanged, while setValue and setRange change the value silently. The mouse works in
 * positions from 0 to 1 along the groove: toPosition and fromPosition translate between these and
 * values, so a logarithmic or custom scale concerns just those two. A press sets m_dragMode, moves
 * act on it and the release clears it. Typed text arrives through eventFilter and closeEditor.
 */
#include "ui/kit/SliderRow.h"

#include "core/NumberText.h"
#include "ui/kit/FieldEditor.h"
#include "ui/kit/Theme.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {
// Horizontal pixels the pointer must travel on the value text before a press counts as a drag and
// no longer as a click.
constexpr int dragThreshold = 3;
constexpr int rowHeight = 22;
constexpr int minimumEditorWidth = 60;
} // namespace

SliderRow::SliderRow(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
{
    // Strong focus comes by Tab or click but not by the wheel, which wheelEvent relies on.
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves would arrive only with a button held, and the hover light and cursor
    // in mouseMoveEvent would not follow the pointer.
    setAttribute(Qt::WA_MouseTracking);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label);
    Theme::updateOnChange(this);
}

// Clamping comes last so that a bound finer than the shown decimals still holds: with one decimal
// and a maximum of 0.25, 0.25 rounds to 0.3 and is clamped back to 0.25.
double SliderRow::roundAndClamp(double v) const
{
    const double scale = std::pow(10.0, m_decimals);
    return std::clamp(std::round(v * scale) / scale, m_minimum, m_maximum);
}

void SliderRow::setValue(double value)
{
    if (!std::isfinite(value))
        return;
    const double v = roundAndClamp(value);
    if (v != m_value)
        m_value = v;
    update();
}

// Takes the bounds in either order. The default and the value are pulled into the new range
// without a signal, so a caller that needs the adjusted value must read it back.
void SliderRow::setRange(double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return;
    m_minimum = std::min(a, b);
    m_maximum = std::max(a, b);
    m_defaultValue = std::clamp(m_defaultValue, m_minimum, m_maximum);
    m_value = roundAndClamp(m_value);
    update();
}

void SliderRow::setDefaultValue(double value)
{
    if (!std::isfinite(value))
        return;
    m_defaultValue = std::clamp(value, m_minimum, m_maximum);
    update();
}

// A zero, negative or non-finite step falls back to 1.
void SliderRow::setStep(double step)
{
    m_step = step > 0 && std::isfinite(step) ? step : 1.0;
    update();
}

// The stored value is rounded too, not just its text: 1.25 at one decimal becomes 1.3 and stays
// 1.3 when the decimals go up again.
void SliderRow::setDecimals(int decimals)
{
    m_decimals = std::clamp(decimals, 0, 6);
    m_value = roundAndClamp(m_value);
    update();
}

void SliderRow::setSuffix(const QString &suffix)
{
    m_suffix = suffix;
    update();
}

void SliderRow::setShowPlus(bool on)
{
    m_showPlus = on;
    update();
}

void SliderRow::setLogarithmic(bool on)
{
    // The custom mapping has precedence in toPosition and fromPosition, so it must go for this
    // switch to count, whether it is turned on or off.
    m_customToPosition = nullptr;
    m_customFromPosition = nullptr;
    m_logarithmic = on;
    update();
}

// The two functions should be inverses of each other, or the handle will not stay under the
// pointer. An empty one leaves its direction to the logarithmic or linear scale.
void SliderRow::setCustomMapping(std::function<double(double)> toPosition, std::function<double(double)> fromPosition)
{
    m_customToPosition = std::move(toPosition);
    m_customFromPosition = std::move(fromPosition);
    update();
}

void SliderRow::setGradientStops(const QGradientStops &stops)
{
    m_gradientStops = stops;
    update();
}

void SliderRow::setLabelWidth(int width)
{
    m_labelWidth = std::max(width, 0);
    updateGeometry();
    update();
}

void SliderRow::setValueWidth(int width)
{
    m_valueWidth = std::max(width, 16);
    updateGeometry();
    update();
}

QSize SliderRow::sizeHint() const
{
    return QSize(m_labelWidth + m_valueWidth + 120, rowHeight);
}

QSize SliderRow::minimumSizeHint() const
{
    return QSize(m_labelWidth + m_valueWidth + 56, rowHeight);
}

double SliderRow::toPosition(double v) const
{
    // An empty range would divide by zero below; its handle rests at the left end.
    if (m_minimum >= m_maximum)
        return 0.0;
    double t;
    // On the logarithmic scale equal ratios take equal lengths: in a range of 20 to 20000, 200
    // lies at log(10) / log(1000), a third of the way. A minimum of 0 or less has no such ratio,
    // so the linear scale serves instead.
    if (m_customToPosition)
        t = m_customToPosition(v);
    else if (m_logarithmic && m_minimum > 0)
        t = std::log(std::max(v, m_minimum) / m_minimum) / std::log(m_maximum / m_minimum);
    else
        t = (v - m_minimum) / (m_maximum - m_minimum);
    return std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
}

double SliderRow::fromPosition(double position) const
{
    const double t = std::clamp(position, 0.0, 1.0);
    double v;
    if (m_customFromPosition)
        v = m_customFromPosition(t);
    else if (m_logarithmic && m_minimum > 0)
        v = m_minimum * std::pow(m_maximum / m_minimum, t);
    else
        v = m_minimum + (m_maximum - m_minimum) * t;
    // When a mapping yields no finite number the current value is returned, so a drag through that
    // position changes nothing.
    return std::isfinite(v) ? std::clamp(v, m_minimum, m_maximum) : m_value;
}

// With the default label of 84 and value of 48, a row 252 wide has its groove from 99 and 90 long.
// The width never falls below 1, because positionOfX divides by it.
QRect SliderRow::grooveRect() const
{
    const int left = m_labelWidth > 0 ? m_labelWidth + 15 : 7;
    return QRect(left, 0, std::max(1, width() - m_valueWidth - left - 15), height());
}

QRect SliderRow::valueRect() const
{
    return QRect(width() - m_valueWidth, 0, m_valueWidth, height());
}

QPointF SliderRow::handleCenter() const
{
    const QRect groove = grooveRect();
    return QPointF(groove.left() + toPosition(m_value) * groove.width(), height() / 2.0);
}

// A square of 16 pixels around the handle, larger than the drawn circle of radius 5.5, so it is
// easier to grab.
QRect SliderRow::handleHitArea() const
{
    const QPointF c = handleCenter();
    const int x = int(std::lround(c.x()));
    const int y = int(std::lround(c.y()));
    return QRect(x - 8, y - 8, 16, 16);
}

double SliderRow::positionOfX(double x) const
{
    const QRect groove = grooveRect();
    return std::clamp((x - groove.left()) / groove.width(), 0.0, 1.0);
}

QString SliderRow::valueText() const
{
    QString text = core::fixedText(m_value, m_decimals);
    // A small negative value can round to minus zero. Its text is parsed back so that zero is
    // shown with neither a minus nor a plus, whatever the number of decimals.
    const bool zero = text.toDouble() == 0.0;
    if (zero && text.startsWith(QLatin1Char('-')))
        text.remove(0, 1);
    if (m_showPlus && m_value > 0 && !zero)
        text.prepend(QLatin1Char('+'));
    return text + m_suffix;
}

// The one place that emits valueChanged. The comparison follows the rounding, so drag moves that
// stay within one shown digit neither signal nor open a gesture; the gesture opens before the
// value changes, so its start comes ahead of the first signal.
void SliderRow::applyValue(double v)
{
    if (!std::isfinite(v))
        return;
    v = roundAndClamp(v);
    if (v == m_value)
        return;
    m_gesture.open();
    m_value = v;
    update();
    emit valueChanged(m_value);
}

// Shift makes a step ten times larger and Alt ten times smaller; both together cancel out. With a
// step of 1 and no decimals, Alt gives 0.1, which is raised to 1, and copysign keeps a downward
// step downward.
void SliderRow::stepBy(int steps, Qt::KeyboardModifiers modifiers)
{
    double d = steps * m_step;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    if (shift && !alt)
        d *= 10.0;
    else if (alt && !shift)
        d *= 0.1;
    // The smallest step is one unit of the last shown digit, or a key would do nothing.
    const double unit = std::pow(10.0, -m_decimals);
    if (std::abs(d) < unit)
        d = std::copysign(unit, d);
    applyValue(m_value + d);
    // Keys and wheel notches have no release to end the edit, so a pause does it.
    m_gesture.closeAfterPause();
}

// Keys that step or open come first; a character that can start a number then opens the editor
// with it. Other keys go to QWidget, which passes them on to the parent.
void SliderRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        beginEdit(QString());
        return;
    case Qt::Key_Home:
        applyValue(m_minimum);
        m_gesture.closeAfterPause();
        return;
    case Qt::Key_End:
        applyValue(m_maximum);
        m_gesture.closeAfterPause();
        return;
    case Qt::Key_Left:
    case Qt::Key_Down:
        stepBy(-1, event->modifiers());
        return;
    case Qt::Key_Up:
    case Qt::Key_Right:
        stepBy(1, event->modifiers());
        return;
    case Qt::Key_PageUp:
        stepBy(10, event->modifiers());
        return;
    case Qt::Key_PageDown:
        stepBy(-10, event->modifiers());
        return;
    default:
        break;
    }
    if (beginsValue(*event)) {
        beginEdit(event->text());
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SliderRow::beginsValue(const QKeyEvent &key)
{
    const QString text = key.text();
    // Shift is not counted as a chord, as some keyboard layouts need it to type a plus sign.
    const bool chord = key.modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    return text.size() == 1 && !chord && (text.at(0).isDigit() || QStringLiteral("-+.,").contains(text.at(0)));
}

// The list must match the cases in keyPressEvent, since event() claims keys by it.
bool SliderRow::stepsOrOpens(const QKeyEvent &key)
{
    static const QList<int> keys{Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2,     Qt::Key_Home,
                                 Qt::Key_End,    Qt::Key_Left,  Qt::Key_Down,   Qt::Key_Up,
                                 Qt::Key_Right,  Qt::Key_PageUp, Qt::Key_PageDown};
    return keys.contains(key.key());
}

bool SliderRow::event(QEvent *event)
{
    // Claims just the keys keyPressEvent has a use for. A disabled row claims none, nor does one
    // with an open editor, where the same keys belong to the text.
    const auto own = [](const QKeyEvent &key) { return beginsValue(key) || stepsOrOpens(key); };
    if (isEnabled() && !m_editor && takeOwnKey(event, own))
        return true;
    return QWidget::event(event);
}

void SliderRow::wheelEvent(QWheelEvent *event)
{
    // Ignoring the event lets a surrounding scroll area have it, so scrolling a panel does not
    // change the values that pass under the pointer.
    if (!hasFocus() || !isEnabled()) {
        event->ignore();
        return;
    }
    const int delta = event->angleDelta().y();
    // One step per event, whatever the size of the delta; a purely horizontal turn changes
    // nothing.
    if (delta != 0)
        stepBy(delta > 0 ? 1 : -1, event->modifiers());
    event->accept();
}

// Shared by a single press and by the second press of a double click. An edit still waiting for
// its pause is closed first, so the press begins one of its own. A press on the label leaves the
// mode at None.
void SliderRow::pressAt(const QPointF &position)
{
    m_gesture.close();
    m_pressPos = position;
    const QRect groove = grooveRect();
    if (valueRect().contains(position.toPoint())) {
        m_dragMode = DragMode::ValuePending;
        m_pressFraction = toPosition(m_value);
    } else if (handleHitArea().contains(position.toPoint())) {
        m_dragMode = DragMode::Handle;
        // Remembers where the handle was gripped so it does not jump: with its centre at 100 and a
        // press at 103 the offset is -3, and a move to 113 puts it at 110.
        m_grabOffset = handleCenter().x() - position.x();
        // A press on the groove, or within 8 pixels of its ends, brings the handle to the pointer
        // at once and goes on as a drag.
        update();
    } else if (position.x() >= groove.left() - 8 && position.x() <= groove.left() + groove.width() + 8) {
        m_dragMode = DragMode::Handle;
        m_grabOffset = 0.0;
        applyValue(fromPosition(positionOfX(position.x())));
        update();
    }
}

void SliderRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressAt(event->position());
    event->accept();
}

void SliderRow::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    switch (m_dragMode) {
    case DragMode::Handle:
        applyValue(fromPosition(positionOfX(pos.x() + m_grabOffset)));
        break;
    case DragMode::None: {
        const bool hovered = handleHitArea().contains(pos.toPoint());
        if (hovered != m_handleHovered) {
            m_handleHovered = hovered;
            update();
        }
        setCursor(valueRect().contains(pos.toPoint()) ? Qt::SizeHorCursor : Qt::ArrowCursor);
        break;
    }
    case DragMode::ValuePending:
        if (std::abs(pos.x() - m_pressPos.x()) < dragThreshold)
            break;
        m_dragMode = DragMode::ValueDrag;
        // The move that crosses the threshold already changes the value.
        [[fallthrough]];
    case DragMode::ValueDrag: {
        // Distance is measured from the press and added to the position held then, so rounding
        // does not build up from move to move. The divisor is at least 120: on a groove 90 long,
        // 60 pixels move the position by 0.5, and a linear 0 to 100 goes from 20 to 70.
        double moved = pos.x() - m_pressPos.x();
        if (event->modifiers() & Qt::ShiftModifier)
            moved *= 0.1;
        applyValue(fromPosition(m_pressFraction + moved / std::max(grooveRect().width(), 120)));
        break;
    }
    }
    event->accept();
}

void SliderRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const DragMode mode = m_dragMode;
    m_dragMode = DragMode::None;
    // Still pending means the pointer never left the threshold: it was a click, which opens the
    // editor.
    if (mode == DragMode::ValuePending)
        beginEdit(QString());
    else
        m_gesture.close();
    update();
    event->accept();
}

void SliderRow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const bool onLabel = m_labelWidth > 0 && QRect(0, 0, m_labelWidth, height()).contains(pos);
    // Qt delivers the second press of a quick pair as a double click. Away from the label and
    // handle it must act as a normal press, or a fast second drag would be lost.
    if (!onLabel && !handleHitArea().contains(pos)) {
        pressAt(event->position());
        event->accept();
        return;
    }
    m_dragMode = DragMode::None;
    m_gesture.close();
    // Sent even when the value already is the default, in which case applyValue emits nothing.
    emit resetRequested();
    applyValue(m_defaultValue);
    m_gesture.close();
    event->accept();
}

void SliderRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_gesture.close();
    update();
}

void SliderRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void SliderRow::beginEdit(const QString &initialText)
{
    if (m_editor || !isEnabled())
        return;
    // Ends any edit in progress, so the typed value becomes an edit of its own.
    m_gesture.close();
    auto *editor = new QLineEdit(this);
    editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    editor->setFrame(true);
    // A narrow value column still gets an editor 60 wide; it keeps to the right edge and grows to
    // the left.
    const int editorWidth = std::max(m_valueWidth, minimumEditorWidth);
    editor->setGeometry(width() - editorWidth, 1, editorWidth, height() - 2);
    // Set before the editor is shown, because eventFilter recognises the editor by this pointer.
    m_editor = editor;
    showFieldEditor(editor, initialText, valueText(), this);
    update();
}

void SliderRow::closeEditor(bool commit)
{
    if (!m_editor)
        return;
    const auto [typed, hadFocus] = closeFieldEditor(m_editor, this);
    if (commit) {
        QString text = typed.trimmed();
        const QString unit = m_suffix.trimmed();
        // The unit may be typed or left out, in either case: with the suffix dB, "-6 db" becomes
        // "-6".
        if (!unit.isEmpty() && text.endsWith(unit, Qt::CaseInsensitive)) {
            text.chop(unit.size());
            text = text.trimmed();
        }
        // A comma without a point is a decimal comma, so "1,5" reads as 1.5. Beside a point it
        // stays, and the C locale takes it as a thousands separator: "1,234.5" is 1234.5.
        if (!text.contains(QLatin1Char('.')))
            text.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double number = QLocale::c().toDouble(text, &ok);
        // "inf" and "nan" convert, but are no value a parameter can take.
        if (ok && std::isfinite(number)) {
            applyValue(number);
            m_gesture.close();
        }
    }
    // Focus returns to the row only if the editor still had it; after a click elsewhere, taking it
    // back would steal it from the widget the user chose.
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    update();
}

bool SliderRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_editor)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape) {
            closeEditor(false);
            // Escape and Return are consumed, while a loss of focus commits and then still reaches
            // the line edit.
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            closeEditor(true);
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        closeEditor(true);
    }
    return false;
}

void SliderRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    if (m_labelWidth > 0) {
        painter.setFont(font());
        painter.setPen(Theme::color(!enabled ? Theme::textDisabled : hasFocus() ? Theme::text : Theme::textDim));
        const QString elided = fontMetrics().elidedText(m_label, Qt::ElideRight, m_labelWidth);
        painter.drawText(QRect(0, 0, m_labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, elided);
    }

    const QRect groove = grooveRect();
    const double cy = height() / 2.0;
    const QPointF handle(handleCenter().x(), cy);
    painter.setPen(Qt::NoPen);
    if (m_gradientStops.isEmpty()) {
        painter.setBrush(Theme::color(Theme::sliderGroove));
        painter.drawRoundedRect(QRectF(groove.left() - 2, cy - 1.5, groove.width() + 4, 3), 1.5, 1.5);
        // The accent bar runs from the default to the handle, not from the left end: with a
        // default of 0 in -10 to 10 it starts in the middle. Under half a pixel it is left out.
        const double from = groove.left() + toPosition(m_defaultValue) * groove.width();
        if (enabled && std::abs(handle.x() - from) > 0.5) {
            painter.setBrush(Theme::color(Theme::accent));
            painter.drawRoundedRect(QRectF(std::min(from, handle.x()), cy - 1.5, std::abs(handle.x() - from), 3), 1.5,
                                    1.5);
        }
    } else {
        QLinearGradient gradient(groove.left(), 0, groove.left() + groove.width(), 0);
        gradient.setStops(m_gradientStops);
        // The saved state keeps the reduced opacity of a disabled row from reaching the handle and
        // the value text.
        painter.save();
        if (!enabled)
            painter.setOpacity(0.4);
        painter.setBrush(gradient);
        painter.setPen(QPen(Theme::color(Theme::border), 1));
        painter.drawRoundedRect(QRectF(groove.left() - 2, cy - 2.5, groove.width() + 4, 5), 2.5, 2.5);
        painter.restore();
    }

    if (hasFocus() && enabled) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::color(Theme::accent), 1.5));
        painter.drawEllipse(handle, 7.5, 7.5);
    }
    const bool lit = m_handleHovered || m_dragMode == DragMode::Handle;
    painter.setPen(QPen(Theme::color(Theme::border), 1));
    painter.setBrush(Theme::color(!enabled ? Theme::textDisabled : lit ? Theme::textBright : Theme::sliderHandle));
    painter.drawEllipse(handle, 5.5, 5.5);

    // The open editor shows the value itself, and text painted here could show around it.
    if (!m_editor) {
        painter.setPen(Theme::color(enabled ? Theme::text : Theme::textDisabled));
        painter.drawText(valueRect().adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, valueText());
    }
}

} // namespace cv::ui
