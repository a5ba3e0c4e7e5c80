#pragma once

#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

namespace cv::ui {

class MainViewFocus;
class MainWindow;

// Where the keys go when the user is done with a value field of the main window's workspace
// (a panel, docked or floating, a bar, the central view's own fields): a time or a number
// field (valueFieldProperty, the number spin boxes), not a field for text. Return takes the
// value and Escape puts it back, each as the field does it, and then the main view has the
// keys again, so that Space plays and Shift+R records instead of typing into the field. Tab
// still moves from field to field. A slider row or a hot-text field, whose inline editor is no
// value field, keeps the keys once that editor closes: the next value typed is its own, and it
// leaves every other key to the window's commands. Fields in dialogs and in windows of their
// own (an effect's editor, Amplitude Statistics) keep their own ways: Return there may be the
// dialog's button.
//
// The keys go back once the field has handled its key, before the next key is handled: a key
// that comes before the program is back in its event loop is meant for the main view as well.
//
// Main thread only; does nothing once the window is closing.
class ValueFieldKeys : public QObject
{
    Q_OBJECT
public:
    ValueFieldKeys(MainWindow &window, MainViewFocus &focus);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether the widget, which has the keys, is a value field of the window's workspace.
    bool isWorkspaceValueField(const QWidget *widget) const;
    bool isWorkspaceWindow(const QWidget *window) const;
    // The field is done with its Return or Escape: the keys go to the main view unless the
    // field gave them on to something of its own (an inline editor it opened, a dialog).
    void settle();

    MainWindow &m_window;
    MainViewFocus &m_focus;
    bool m_pending = false;     // a field's Return or Escape is being handled
    QPointer<QWidget> m_field;  // that field; null once it is deleted (an inline editor)
    QPointer<QWidget> m_fieldWindow;
};

} // namespace cv::ui
