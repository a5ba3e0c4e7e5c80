/*
 * Puts the window's questions and messages on the screen: message boxes, file choosers, text
 * prompts, toasts and status texts. Each prompt looks for a hook first, and a hook that is set
 * answers in place of the dialog, so a command runs the same way with nothing shown. A real dialog
 * blocks its caller while events go on, so callers must expect items to disappear in the meantime.
 * File dialogs start from a folder that is shared through one settings key.
 */
#include "ui/shell/MainWindow.h"

#include "services/OpenItem.h"
#include "ui/kit/ModalRun.h"
#include "ui/kit/ToastOverlay.h"
#include "ui/panels/framework/OpenableFiles.h"
#include "ui/shell/Startup.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>

namespace cv::ui {

// Returns the index in request.buttons of the button pressed. Escape or the box's close button
// gives the escape index, where a negative value stands for the last button: with Save, Don't Save
// and Cancel that is 2.
int MainWindow::ask(const MessageRequest &request)
{
    // Created before the hook is tested, so it spans a hooked answer as well as a real box.
    const ModalRun run;
    if (messageHook)
        return messageHook(request);
    QMessageBox box(QMessageBox::Icon(request.icon), request.title, request.text, QMessageBox::NoButton, this,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setObjectName(request.id);
    // Texts of messages come from files, services and feeds: never read as markup or links.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(request.details);
    // Qt creates this label only when an informative text is set, so the search has to come after
    // setInformativeText and may find nothing.
    if (auto *details = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        details->setTextFormat(Qt::PlainText);
    const int escape = request.escapeIndex < 0 ? int(request.buttons.size()) - 1 : request.escapeIndex;
    QList<QPushButton *> buttons;
    for (int i = 0; i < request.buttons.size(); ++i) {
        // A lone OK is also the escape button but keeps the action role, as there is nothing for
        // it to reject.
        const bool reject = i == escape && request.buttons.size() > 1;
        QPushButton *button = box.addButton(request.buttons.at(i), reject ? QMessageBox::RejectRole : QMessageBox::ActionRole);
        buttons.append(button);
        if (i == request.defaultIndex)
            box.setDefaultButton(button);
        if (i == escape)
            box.setEscapeButton(button);
    }
    box.exec();
    const int clicked = int(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
    return clicked >= 0 ? clicked : escape;
}

QString MainWindow::chooseFile(const FileRequest &request)
{
    const ModalRun run;
    if (fileHook)
        return fileHook(request);
    switch (request.kind) {
    case FileRequest::OpenFile:
        return QFileDialog::getOpenFileName(this, request.caption, request.directory, request.filter);
    case FileRequest::SaveFile: {
        // The static save function takes no default suffix, so the dialog is built by hand. With
        // "wav" as the suffix, a typed "mix" comes back as "mix.wav".
        QFileDialog dialog(this, request.caption, request.directory, request.filter);
        dialog.setObjectName(request.id);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                        : QString();
    }
    case FileRequest::Folder:
        return QFileDialog::getExistingDirectory(this, request.caption, request.directory, QFileDialog::ShowDirsOnly);
    default:
        return QString();
    }
}

QStringList MainWindow::chooseFiles(const FileRequest &request)
{
    const ModalRun run;
    // The hook returns one string, so several paths come one to a line. An empty answer gives an
    // empty list, the same as a cancelled dialog.
    if (fileHook)
        return fileHook(request).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return QFileDialog::getOpenFileNames(this, request.caption, request.directory, request.filter);
}

// A cancelled prompt and an empty text both come back as an empty string, so callers treat them
// alike. When items are given the user picks from that fixed list, and request.text plays no part
// in the dialog.
QString MainWindow::askText(const TextRequest &request)
{
    const ModalRun run;
    if (textHook)
        return textHook(request);
    QInputDialog dialog(this);
    dialog.setObjectName(request.id);
    dialog.setWindowTitle(request.title);
    dialog.setLabelText(request.label);
    if (request.items.isEmpty()) {
        dialog.setTextValue(request.text);
    } else {
        dialog.setComboBoxItems(request.items);
        dialog.setComboBoxEditable(false);
    }
    // A window manager shortens a title that does not fit beside its buttons ("New W…space"):
    // the dialog is as wide as the title in a bold face and, with room around each, a title
    // bar's icon and three buttons.
    QFont bold = dialog.font();
    bold.setBold(true);
    const int bar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
    // Its own layout keeps the minimum at the fields' need: the width is given as its size.
    const QSize hint = dialog.sizeHint();
    // With a title bar 30 pixels high and a bold title 200 wide, the dialog is 200 + 8 * 30 = 440
    // wide, or as wide as its hint if that is more.
    dialog.resize(std::max(hint.width(), QFontMetrics(bold).horizontalAdvance(request.title) + 8 * bar), hint.height());
    if (execDialog(&dialog) != QDialog::Accepted)
        return QString();
    return dialog.textValue();
}

int MainWindow::execDialog(QDialog *dialog)
{
    const ModalRun run;
    if (dialogHook)
        return dialogHook(dialog);
    return dialog->exec();
}

// Lets dialogs that ask questions of their own use the same methods, hooks included. The callbacks
// hold this window, so the host must not outlive it.
PromptHost MainWindow::promptHost()
{
    return {this, [this](const MessageRequest &request) { return ask(request); },
            [this](const FileRequest &request) { return chooseFile(request); }};
}

// The result is always false, so a failing command can show its message and return in one
// statement.
bool MainWindow::showError(const QString &id, const QString &title, const QString &text, const QString &details)
{
    ask({id, title, text, details, {tr("OK")}, 0, -1, QMessageBox::Warning});
    return false;
}

bool MainWindow::openUrl(const QUrl &url)
{
    if (!urlHook)
        return QDesktopServices::openUrl(url);
    urlHook(url);
    return true;
}

// The item's own folder comes first, then the remembered one, then the documents folder. A
// remembered folder that no longer exists is passed over.
QString MainWindow::dialogFolder(const services::OpenItem *item) const
{
    if (item && !item->folder().isEmpty())
        return item->folder();
    const QString remembered = QSettings().value(QStringLiteral("session/dialogFolder")).toString();
    if (remembered.isEmpty() || !QFileInfo(remembered).isDir())
        return documentsFolder();
    return remembered;
}

void MainWindow::rememberDialogFolder(const QString &path)
{
    // Takes the path of a file and stores the folder around it: "/music/a.wav" leaves "/music".
    if (!path.isEmpty())
        QSettings().setValue(QStringLiteral("session/dialogFolder"), QFileInfo(path).absolutePath());
}

QString MainWindow::openFileFilter()
{
    const QString sessionPattern = QStringLiteral("*.") + services::Session::sessionFileSuffix();
    // A single arg call fills %1 and both places of %2, so the session pattern stands in the mixed
    // filter and in one of its own.
    return tr("Audio, video and session files (%1 %2);;Multitrack sessions (%2);;All files (*)")
        .arg(panels::audioFilePatterns(), sessionPattern);
}

void MainWindow::showToast(const QString &text)
{
    if (m_closing || text.isEmpty())
        return;
    m_lastToast = text;
    QWidget *over = m_views && m_views->isVisible() ? static_cast<QWidget *>(m_views) : this;
    ToastOverlay::show(over, text, 2600, ToastOverlay::Info);
}

void MainWindow::tellRefusal(const QString &reason, QWidget *typedIn)
{
    if (m_closing || reason.isEmpty())
        return;
    statusBar()->showMessage(reason, 10000);
    // A tool window over the main window may hide both the status bar and the views.
    if (typedIn && typedIn != this) {
        m_lastToast = reason;
        ToastOverlay::show(typedIn, reason, 2600, ToastOverlay::Info);
    } else {
        showToast(reason);
    }
}

} // namespace cv::ui
