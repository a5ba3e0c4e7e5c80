/*
 * Takes the modal and desktop steps of the panels: dialogs, popup menus, file choosers, the file
 * manager and the clipboard. Each step looks in the shared record of hooks at the moment it runs
 * and goes on to Qt or the file manager when its hook is empty, so a hook set later counts from
 * the next call. askText and messageDialog build their dialog on the stack and hand it to
 * execDialog; the four choose functions go through runFileDialog, which tells them apart by the
 * mode text.
 */
#include "ui/panels/framework/PanelDialogs.h"

#include "ui/panels/framework/FileReveal.h"
#include "ui/kit/ModalRun.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace cv::ui::panels {

// Handed out by reference so that a driver assigns the fields in place; a field left unset tests
// false and leaves the step to the real dialog or service.
DialogHooks &dialogHooks()
{
    static DialogHooks hooks;
    return hooks;
}

// The layout is constructed on the dialog and so becomes its top-level layout. Call this once, on
// a widget that has no layout yet, since Qt refuses a second one.
QVBoxLayout *setupDialog(QWidget *dialog, const QString &objectName, const QString &title)
{
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(14, 14, 14, 12);
    layout->setSpacing(8);
    return layout;
}

QDialogButtonBox *addDialogButtons(QWidget *dialog, QBoxLayout *layout, const QString &okText)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("dialogOk"));
    if (!okText.isEmpty())
        ok->setText(okText);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("dialogCancel"));
    // Only a QDialog has accept and reject to connect to. On a plain widget the buttons are added
    // but close nothing, and the caller connects the returned box itself.
    if (auto *modal = qobject_cast<QDialog *>(dialog)) {
        QObject::connect(buttons, &QDialogButtonBox::accepted, modal, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, modal, &QDialog::reject);
    }
    layout->addWidget(buttons);
    return buttons;
}

int execDialog(QDialog *dialog)
{
    if (!dialog)
        return 0;
    // Created before the hook is asked and alive until the return, so it spans a hook's answer as
    // well as a real run.
    const ModalRun run;
    if (dialogHooks().execDialog)
        return dialogHooks().execDialog(dialog);
    return dialog->exec();
}

// A null `text` is allowed: the field starts empty and the answer is dropped. Accepting a blank
// field still returns true, with an empty string, so a caller that needs a name must check for
// that.
bool askText(QWidget *parent, const QString &title, const QString &label, QString *text)
{
    QDialog dialog(parent);
    QVBoxLayout *layout = setupDialog(&dialog, QStringLiteral("textInputDialog"), title);
    layout->addWidget(new QLabel(label, &dialog));
    auto *input = new QLineEdit(text ? *text : QString(), &dialog);
    input->setObjectName(QStringLiteral("textInput"));
    input->setMinimumWidth(280);
    input->selectAll();
    layout->addWidget(input);
    addDialogButtons(&dialog, layout);
    if (execDialog(&dialog) != QDialog::Accepted)
        return false;
    if (text)
        *text = input->text().trimmed();
    return true;
}

int messageDialog(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons,
                  const QString &details)
{
    QDialog dialog(parent);
    QVBoxLayout *layout = setupDialog(&dialog, QStringLiteral("messageDialog"), title);
    auto *message = new QLabel(text, &dialog);
    message->setObjectName(QStringLiteral("messageText"));
    message->setWordWrap(true);
    message->setMinimumWidth(320);
    layout->addWidget(message);
    if (!details.isEmpty()) {
        auto *more = new QLabel(details, &dialog);
        more->setObjectName(QStringLiteral("messageDetails"));
        more->setWordWrap(true);
        more->setEnabled(false);
        layout->addWidget(more);
    }
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    for (int i = 0; i < buttons.size(); ++i) {
        auto *button = new QPushButton(buttons.at(i), &dialog);
        button->setObjectName(QStringLiteral("messageButton%1").arg(i));
        button->setDefault(i == 0);
        // Result 0 is a rejected dialog, so button i ends it with i + 1.
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, i] { dialog.done(i + 1); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    // Undoes the + 1 of the buttons: clicking the second button (i = 1) ends the dialog with 2 and
    // returns 1, while a rejected dialog ends with 0 and returns -1. An execDialog hook must
    // answer in the same way, with the index plus one.
    return execDialog(&dialog) - 1;
}

QAction *execMenu(QMenu *menu, const QPoint &globalPos)
{
    if (!menu)
        return nullptr;
    const ModalRun run;
    if (dialogHooks().chooseMenuAction) {
        QAction *chosen = dialogHooks().chooseMenuAction(menu);
        if (chosen && chosen->isEnabled())
            chosen->trigger();
        return chosen;
    }
    // QMenu::exec triggers the chosen action itself, so triggering it here too would run its
    // handler twice.
    return menu->exec(globalPos);
}

QStringList runFileDialog(const QString &mode, QWidget *parent, const QString &title, const QString &dir,
                          const QString &filter)
{
    if (dialogHooks().fileDialog)
        return dialogHooks().fileDialog(mode, parent, title, dir, filter);
    if (mode == QLatin1String("folder")) {
        const QString folder = QFileDialog::getExistingDirectory(parent, title, dir, QFileDialog::ShowDirsOnly);
        // A cancelled dialog gives an empty path; passed on as it is, it would make a list of one
        // empty string, which a caller testing for an empty list would take for a choice.
        return folder.isEmpty() ? QStringList() : QStringList{folder};
    }
    if (mode == QLatin1String("save")) {
        const QString path = QFileDialog::getSaveFileName(parent, title, dir, filter);
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

QString chooseFolder(QWidget *parent, const QString &title, const QString &dir)
{
    // value(0) of an empty list is an empty string, so cancelling needs no branch here, where
    // at(0) would be out of range.
    return runFileDialog(QStringLiteral("folder"), parent, title, dir, {}).value(0);
}

QString chooseOpenFile(QWidget *parent, const QString &title, const QString &dir, const QString &filter)
{
    return runFileDialog(QStringLiteral("open"), parent, title, dir, filter).value(0);
}

QStringList chooseOpenFiles(QWidget *parent, const QString &title, const QString &dir, const QString &filter)
{
    return runFileDialog(QStringLiteral("open"), parent, title, dir, filter);
}

QString chooseSaveFile(QWidget *parent, const QString &title, const QString &dir, const QString &filter)
{
    return runFileDialog(QStringLiteral("save"), parent, title, dir, filter).value(0);
}

void revealPath(const QString &path)
{
    // Tested before the hook, so a hook is not called with an empty path either.
    if (path.isEmpty())
        return;
    if (dialogHooks().revealPath) {
        dialogHooks().revealPath(path);
        return;
    }
    revealInFileManager(path);
}

void copyToClipboard(const QString &text)
{
    if (dialogHooks().copyText) {
        dialogHooks().copyText(text);
        return;
    }
    QApplication::clipboard()->setText(text);
}

} // namespace cv::ui::panels
