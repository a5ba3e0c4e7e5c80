#pragma once

// The small line editor a value field opens in place for a typed value.

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <functional>

namespace cv::ui {

// Fills EDITOR, made and placed by the field, with TYPED (the text the user began with) or
// else with CURRENT all selected, lets FILTER see its events, and shows and focuses it.
// The editor is no value field of its own (valueFieldProperty): once Return or Escape has
// closed it, the field that opened it keeps the keys, so that the next value typed is the
// field's too, its first digit included; the keys the field does not take still go on to the
// window's commands.
void showFieldEditor(QLineEdit *editor, const QString &typed, const QString &current, QObject *filter);

// The window's commands answer plain keys too ("0" shows the Multitrack view, "-" zooms out,
// End moves the playhead), and Qt offers a key to them before the focused widget. For a
// shortcut override of a key that OWN says the field acts on, and that neither Ctrl nor Meta
// makes a command's, this accepts the override, so the key comes to the field, and returns
// true; else false. Without it a typed value would lose its first character to a command.
bool takeOwnKey(QEvent *event, const std::function<bool(const QKeyEvent &)> &own);

// What a closed field editor held.
struct ClosedFieldEditor {
    QString typed;
    bool hadFocus = false;
};

// Empties SLOT first, so that the field no longer treats the editor as open while it goes,
// then unhooks FILTER from the editor, hides it and deletes it later.
ClosedFieldEditor closeFieldEditor(QPointer<QLineEdit> &slot, QObject *filter);

} // namespace cv::ui
