/*
 * Opens and closes a field's in-place line editor, and claims the field's keys ahead of shortcuts;
 * closing needs the same filter that opening installed.
 */
#include "ui/kit/FieldEditor.h"

namespace cv::ui {

void showFieldEditor(QLineEdit *editor, const QString &typed, const QString &current, QObject *filter)
{
    if (!typed.isEmpty()) {
        editor->setText(typed); // the cursor after what was typed
    } else {
        editor->setText(current);
        editor->selectAll();
    }
    editor->installEventFilter(filter);
    editor->show();
    editor->raise();
    editor->setFocus(Qt::OtherFocusReason);
}

bool takeOwnKey(QEvent *event, const std::function<bool(const QKeyEvent &)> &own)
{
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Shift and Alt do not rule a key out here; own sees them in the event and decides.
    if ((key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) || !own(*key))
        return false;
    key->accept();
    return true;
}

ClosedFieldEditor closeFieldEditor(QPointer<QLineEdit> &slot, QObject *filter)
{
    QLineEdit *editor = slot;
    // Read before hide(), which takes the focus away and would leave hadFocus false.
    const ClosedFieldEditor closed{editor->text(), editor->hasFocus()};
    slot = nullptr;
    editor->removeEventFilter(filter);
    editor->hide();
    // Deletion waits for the event loop, so a handler of the editor that led here can still
    // return.
    editor->deleteLater();
    return closed;
}

} // namespace cv::ui
