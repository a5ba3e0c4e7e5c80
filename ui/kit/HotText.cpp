/*
 * Shows a value as underlined text that can be scrubbed sideways, stepped with the arrow keys or
 * typed into a line edit laid over it. A press becomes a scrub past a small threshold, otherwise
 * its release is a click that may open the editor. beginEdit creates the editor, eventFilter
 * watches its keys and focus, and finishEdit closes it and commits or discards the text. Scrubs,
 * steps and commits are bracketed by m_gesture, which a new press, an edit or a loss of focus
 * closes.
 */
#include "ui/kit/HotText.h"

#include "ui/kit/FieldEditor.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/Theme.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {
constexpr int hotTextDragThreshold = 3;
// Least width of the editor, so that a field showing a single digit still gives room to type.
constexpr int hotTextEditorWidth = 56;
const QString typingStarters = QStringLiteral("+-*/.,:;");
} // namespace

HotText::HotText(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setProperty(valueFieldProperty, true);
    setCursor(Qt::SizeHorCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    Theme::updateOnChange(this);
}

HotText::~HotText()
{
    // The editor is normally a child of the field's parent and would outlive the field. The filter
    // comes off first, so that events sent during deletion do not reach a half-destroyed object.
    if (m_editor) {
        m_editor->removeEventFilter(this);
        delete m_editor;
    }
}

void HotText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void HotText::setReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    // An editor still open is closed and its text dropped, since a read-only field must not
    // commit.
    if (readOnly)
        finishEdit(false);
    setCursor(readOnly ? Qt::ArrowCursor : Qt::SizeHorCursor);
    update();
}

void HotText::beginGesture()
{
    m_gesture.open();
}

void HotText::endGesture()
{
    m_gesture.close();
}

QFont HotText::displayFont() const
{
    // Attributes set on the theme font win; the widget's own font fills in the rest.
    return Theme::font().resolve(font());
}

void HotText::refreshText()
{
    // Layout is asked for again only when the text changes width, which spares the surrounding row
    // a new layout on each step of a scrub.
    const int width = QFontMetrics(displayFont()).horizontalAdvance(displayText());
    if (width != m_textWidth) {
        m_textWidth = width;
        updateGeometry();
    }
    update();
}

QSize HotText::sizeHint() const
{
    const QFontMetrics metrics(displayFont());
    // paintEvent leaves 2 pixels free on each side of the text, so 5 extra give it its full width
    // with one to spare.
    return QSize(metrics.horizontalAdvance(displayText()) + 5, std::max(metrics.height() + 4, 18));
}

QSize HotText::minimumSizeHint() const
{
    return sizeHint();
}

void HotText::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_readOnly) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Arrow steps may have left a gesture waiting for its pause; closing it keeps them apart from
    // the drag that may follow.
    endGesture();
    m_pressed = true;
    m_dragging = false;
    m_pressPos = event->position();
    m_lastX = m_pressPos.x();
    event->accept();
}

void HotText::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double x = event->position().x();
    if (!m_dragging) {
        if (std::abs(x - m_pressPos.x()) < hotTextDragThreshold) {
            event->accept();
            return;
        }
        // Restarts from the press point so that the distance spent on the threshold is not lost:
        // pressed at 100 and moved to 101, then 104, the first scrub gets 4. After that each call
        // gets just the distance since the last one.
        m_lastX = m_pressPos.x();
        m_dragging = true;
        beginScrub();
    }
    const double delta = x - m_lastX;
    m_lastX = x;
    if (delta != 0.0)
        scrubBy(delta, event->modifiers());
    event->accept();
}

void HotText::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A drag only closes its gesture. A click counts if released inside the field, and handleClick
    // may claim it by returning true; otherwise the editor opens.
    const bool dragged = m_dragging;
    m_pressed = false;
    m_dragging = false;
    if (dragged)
        endGesture();
    else if (rect().contains(event->position().toPoint()) && !handleClick(event->modifiers()))
        beginEdit(QString());
    update();
    event->accept();
}

void HotText::keyPressEvent(QKeyEvent *event)
{
    if (m_readOnly) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        beginEdit(QString());
        return;
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Right: {
        const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_Right;
        stepBy(up ? 1 : -1, event->modifiers());
        // Not closed at once, so repeated presses can share one gesture.
        m_gesture.closeAfterPause();
        return;
    }
    default:
        break;
    }
    if (beginsValue(*event)) {
        // The typed character goes along as the initial text, so the keystroke that opens the
        // editor is not lost.
        beginEdit(event->text());
        return;
    }
    QWidget::keyPressEvent(event);
}

// True for a single digit or one of typingStarters without Ctrl, Alt or Meta: 5 and - qualify, a
// letter or Ctrl+5 does not. Shift is allowed, as some layouts need it for these characters.
bool HotText::beginsValue(const QKeyEvent &key)
{
    const QString text = key.text();
    const bool chord = key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return text.size() == 1 && !chord && (text.at(0).isDigit() || typingStarters.contains(text.at(0)));
}

// Offers the keys that keyPressEvent handles to takeOwnKey before normal dispatch. With an editor
// open or in read-only state they are not claimed.
bool HotText::event(QEvent *event)
{
    const auto own = [](const QKeyEvent &key) { return beginsValue(key) || stepsOrOpens(key); };
    if (!m_readOnly && !m_editor && takeOwnKey(event, own))
        return true;
    return QWidget::event(event);
}

// Must list the same keys as the switch in keyPressEvent; a key added only there would not be
// claimed in event.
bool HotText::stepsOrOpens(const QKeyEvent &key)
{
    static const QList<int> keys{Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2,   Qt::Key_Left,
                                 Qt::Key_Down,   Qt::Key_Up,    Qt::Key_Right};
    return keys.contains(key.key());
}

void HotText::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void HotText::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    endGesture();
    update();
}

void HotText::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void HotText::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void HotText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Disabling the field, or a parent of it, discards an open edit.
        if (!isEnabled())
            finishEdit(false);
        update();
    }
}

QRect HotText::editorGeometry(QWidget *host, QLineEdit *editor) const
{
    // Both forms are in the host's coordinates: rect() when the field hosts the editor itself,
    // geometry() when its parent does.
    const QRect field = host == this ? rect() : geometry();
    const int width = std::max(field.width() + 8, hotTextEditorWidth);
    // A right-aligned field keeps its right edge and grows to the left: at x 100 and 40 wide, the
    // editor is 56 wide and starts at 84. Other alignments grow to the right.
    int left = (m_alignment & Qt::AlignRight) ? field.right() + 1 - width : field.left();
    // Pushes the editor back inside the host's right edge; one wider than the host starts at 0.
    if (left + width - 1 >= host->width())
        left = width >= host->width() ? 0 : host->width() - width;
    left = std::max(left, 0);
    const int height = std::max(field.height(), editor->sizeHint().height());
    const int top = field.top() + (field.height() - height) / 2;
    return QRect(left, top, width, height);
}

void HotText::beginEdit(const QString &initialText)
{
    if (m_editor || !isEnabled() || m_readOnly)
        return;
    endGesture();
    m_pressed = false;
    m_dragging = false;
    // The field is only as wide as its text, so the editor goes into the parent, where it may
    // extend beyond it.
    QWidget *host = parentWidget() ? parentWidget() : this;
    auto *editor = new QLineEdit(host);
    editor->setFont(Theme::font());
    editor->setFrame(true);
    editor->setGeometry(editorGeometry(host, editor));
    // Set before the editor is shown, because eventFilter recognises the editor by this pointer.
    m_editor = editor;
    showFieldEditor(editor, initialText, editText(), this);
    update();
}

void HotText::finishEdit(bool commit)
{
    if (!m_editor || m_finishing)
        return;
    // Closing the editor can take its focus, and the FocusOut would come back through eventFilter
    // as a commit. The flag stops that, so Escape does not end up committing.
    m_finishing = true;
    const auto [typed, hadFocus] = closeFieldEditor(m_editor, this);
    // Text left as it was is not committed, so opening and leaving a field does not touch the
    // value.
    if (commit && typed.trimmed() != editText().trimmed()) {
        commitText(typed);
        endGesture();
    }
    // Focus returns to the field only if the editor still held it; after a click elsewhere it
    // stays where the user put it.
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    m_finishing = false;
    refreshText();
}

void HotText::moveToNeighbour(bool forward)
{
    // Looked up before the commit, which may change the layout or the state of other fields. The
    // QPointer goes null if the commit deletes the target.
    const QPointer<HotText> target = findNeighbour(forward);
    finishEdit(true);
    if (target)
        target->beginEdit(QString());
}

bool HotText::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_editor)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
            finishEdit(false);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            finishEdit(true);
            return true;
        case Qt::Key_Tab:
            moveToNeighbour(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        case Qt::Key_Backtab:
            moveToNeighbour(false);
            return true;
        default:
            return false;
        }
    }
    // Accepting the override makes Qt deliver the key to the editor as a key press, where a
    // shortcut on Escape or Return would otherwise take it.
    case QEvent::ShortcutOverride: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            key->accept();
            return true;
        }
        return false;
    }
    case QEvent::FocusOut:
        finishEdit(true);
        // The line edit still has to process its own loss of focus, so the event is passed on.
        return false;
    default:
        return false;
    }
}

// Returns the next or previous editable field in reading order, wrapping at the ends, or null if
// there is no other. The search covers the nearest ancestor marked hotTextRow, or else the parent.
HotText *HotText::findNeighbour(bool forward) const
{
    QWidget *row = parentWidget();
    while (row && !row->property("hotTextRow").toBool())
        row = row->parentWidget();

    QWidget *root = row ? row : parentWidget();
    QList<HotText *> found;
    if (root)
        found = root->findChildren<HotText *>();
    // A parent holding just this one field is probably a wrapper, so the search widens by one
    // level, once.
    if (!row && found.size() < 2 && root && root->parentWidget()) {
        root = root->parentWidget();
        found = root->findChildren<HotText *>();
    }
    QList<HotText *> candidates;
    for (HotText *field : found) {
        // The field itself is let in unconditionally, so that indexOf below finds it.
        if (field == this || (field->isVisibleTo(root) && field->isEnabled() && !field->isReadOnly()))
            candidates << field;
    }
    if (candidates.size() < 2)
        return nullptr;

    QWidget *reference = row ? row : candidates.first()->window();
    const auto topLeft = [reference](const HotText *field) { return field->mapTo(reference, QPoint(0, 0)); };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const HotText *a, const HotText *b) {
        const QPoint pa = topLeft(a);
        const QPoint pb = topLeft(b);
        // Fields count as one row when their tops differ by at most half the greater height. With
        // a height of 18, tops at 100 and 106 are ordered by x, tops at 100 and 112 by y.
        if (std::abs(pa.y() - pb.y()) > std::max(a->height(), b->height()) / 2.0)
            return pa.y() < pb.y();
        return pa.x() < pb.x();
    });
    const int index = int(candidates.indexOf(const_cast<HotText *>(this)));
    const int count = int(candidates.size());
    // Going back adds count - 1 rather than subtracting 1, which keeps the index from turning
    // negative: from 0 of 3 it gives 2.
    return candidates.at((index + (forward ? 1 : count - 1)) % count);
}

QColor HotText::textColor() const
{
    if (!isEnabled())
        return Theme::color(Theme::textDisabled);
    if (m_readOnly)
        return Theme::color(Theme::text);
    const QColor accent = Theme::color(Theme::accent);
    if (m_hovered || m_dragging)
        return Theme::isLight() ? accent.darker(125) : accent.lighter(130);
    return accent;
}

void HotText::paintEvent(QPaintEvent *)
{
    // A field without a parent hosts its own editor, which takes its place, so no text is painted
    // beneath it.
    if (m_editor && m_editor->parentWidget() == this)
        return;
    QPainter painter(this);
    const QFont font = displayFont();
    const QFontMetrics metrics(font);
    const QString text = displayText();
    // Limited to the room inside the insets. In a field narrower than 4 pixels this is negative,
    // hence the max with 0 for the rectangle.
    const int textWidth = std::min(width() - 4, metrics.horizontalAdvance(text));
    int x = 2;
    if (m_alignment & Qt::AlignRight)
        x = width() - textWidth - 2;
    else if (m_alignment & Qt::AlignHCenter)
        x = (width() - textWidth) / 2;
    const int y = (height() - metrics.height()) / 2;
    const QColor ink = textColor();
    painter.setFont(font);
    painter.setPen(ink);
    const QRect textRect(x, y, std::max(textWidth, 0), metrics.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if (!m_readOnly) {
        QColor underline = ink;
        underline.setAlpha(isEnabled() ? 150 : 90);
        // The underline sits just below the baseline and is held to the last pixel row, so a low
        // field does not lose it.
        const int lineY = std::min(height() - 1, textRect.top() + metrics.ascent() + 2);
        painter.fillRect(QRect(textRect.left(), lineY, textRect.width(), 1), underline);
    }
    if (hasFocus() && !m_editor) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        QColor mark = Theme::color(Theme::accent);
        mark.setAlpha(170);
        painter.setPen(QPen(mark, 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace cv::ui
