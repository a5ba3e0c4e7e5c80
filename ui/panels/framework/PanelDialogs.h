#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QBoxLayout;
class QDialog;
class QDialogButtonBox;
class QMenu;
class QVBoxLayout;
class QWidget;

namespace cv::ui::panels {

// Every modal step a panel, an editor or an analysis window takes: each one asks the
// matching hook first, so a driver (a test) answers in place of the user. The program
// installs none. Main thread only; the record is not guarded.
struct DialogHooks {
    std::function<int(QDialog *)> execDialog; // the dialog's result code
    // mode "open", "save" or "folder"; the chosen paths, none when cancelled
    std::function<QStringList(const QString &mode, QWidget *parent, const QString &title, const QString &dir,
                              const QString &filter)>
        fileDialog;
    std::function<void(const QString &path)> revealPath;
    std::function<QAction *(QMenu *)> chooseMenuAction; // null: the menu was closed
    std::function<void(const QString &text)> copyText;
};

// The one process-wide record, made on first use.
DialogHooks &dialogHooks();

// Names and titles a dialog and gives it a vertical layout with the panels' margins.
QVBoxLayout *setupDialog(QWidget *dialog, const QString &objectName, const QString &title);
// OK ("dialogOk", with okText when given) and Cancel ("dialogCancel") at the end of the layout.
QDialogButtonBox *addDialogButtons(QWidget *dialog, QBoxLayout *layout, const QString &okText = {});

// The dialog's result: the hook's answer, else its modal run; 0 for no dialog.
int execDialog(QDialog *dialog);
// One line of text ("textInputDialog" with "textInput"): true and the trimmed text in
// *text when accepted; false with *text untouched otherwise.
bool askText(QWidget *parent, const QString &title, const QString &label, QString *text);
// A message with a row of buttons ("messageDialog", "messageButton0".., the first the
// default): the index of the button clicked, -1 when closed without one.
int messageDialog(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons,
                  const QString &details = {});
// The action chosen from the menu. A hook's choice is triggered here, as a click would,
// but only when it is enabled; it is returned either way. Null for no menu.
QAction *execMenu(QMenu *menu, const QPoint &globalPos);

// The hook's answer, else a file dialog: "folder" gives the folder chosen, "save" the file
// to write, any other mode ("open") the files to read; an empty list when cancelled.
QStringList runFileDialog(const QString &mode, QWidget *parent, const QString &title, const QString &dir,
                          const QString &filter);
QString chooseFolder(QWidget *parent, const QString &title, const QString &dir);
QString chooseOpenFile(QWidget *parent, const QString &title, const QString &dir, const QString &filter);
QStringList chooseOpenFiles(QWidget *parent, const QString &title, const QString &dir, const QString &filter);
// `dir` may be a whole proposed file path.
QString chooseSaveFile(QWidget *parent, const QString &title, const QString &dir, const QString &filter);

// Shows a file in its folder, or a folder, in the file manager (the hook's, when set);
// nothing for an empty path. What the file manager does is not reported back.
void revealPath(const QString &path);
// The hook's, else the application clipboard's text.
void copyToClipboard(const QString &text);

} // namespace cv::ui::panels
