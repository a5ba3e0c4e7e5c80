/*
 * Carries out the window's commands for opening, appending, creating and closing items, and keeps
 * the tab bar in step with them. m_session does the work; the methods here ask the user for what
 * is missing, hand the request on and turn the returned OpResult into a notice, an error box or,
 * when its message is empty, silence. Background work is known by an id, which goes into
 * m_pendingOperations when the work starts and is taken out by onOperationFinished. Prompts and
 * background opening run event loops, so an item may be gone when they return; QPointer tells
 * whether it is.
 */
#include "ui/shell/MainWindow.h"

#include "services/Clipboards.h"
#include "services/NameTemplate.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/MenuText.h"
#include "ui/dialogs/NewAudioFileDialog.h"
#include "ui/dialogs/NewSessionDialog.h"

#include <QDir>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabBar>

namespace cv::ui {

using services::CloseAnswer;
using services::OpenItem;
using services::OpResult;
using services::SessionItem;
using services::WaveItem;

// Returns result.ok, so a command can end with this call. A failure with an empty message has
// nothing to tell, as after a cancel, and gives false without a box.
bool MainWindow::reportResult(const OpResult &result, const QString &title)
{
    if (result.ok) {
        if (!result.message.isEmpty())
            showOpenNotice(result, title);
        return true;
    }
    if (result.message.isEmpty())
        return false;
    return showError(QStringLiteral("operationFailed"), title, result.message, QString());
}

// Id 0 means that the operation was refused at its start. The reason is then read from
// lastResult(), so no other session call may come between the start and this one. True says only
// that the work has begun, not that it will succeed.
bool MainWindow::reportStarted(int operationId, const QString &title)
{
    // Stored even when it is 0, so that askUnsavedChanges does not wait for the id of an earlier
    // operation.
    m_lastOperationId = operationId;
    if (operationId != 0) {
        trackOperation(operationId);
        return true;
    }
    const OpResult refused = m_session->lastResult();
    if (!refused.message.isEmpty())
        showError(QStringLiteral("operationFailed"), title, refused.message, QString());
    return false;
}

void MainWindow::trackOperation(int operationId)
{
    if (operationId == 0)
        return;
    m_pendingOperations.insert(operationId);
    // The operation may have ended before its id was inserted, and onOperationFinished ignores ids
    // it does not know. A result that is already good is therefore reported from here.
    const OpResult result = m_session->resultOf(operationId);
    if (result.ok)
        onOperationFinished(operationId, result);
}

void MainWindow::onOperationFinished(int operationId, const OpResult &result)
{
    // Taking the id out makes the report happen once, even if both trackOperation and a later
    // finish notice come here with it.
    if (!m_pendingOperations.remove(operationId))
        return;
    // Only a success with a message is shown, first as a toast and then for 10 seconds in the
    // status bar for a user who missed the toast.
    if (!m_closing && result.ok && !result.message.isEmpty()) {
        showToast(result.message);
        statusBar()->showMessage(result.message, 10000);
    }
}

void MainWindow::showOpenNotice(const OpResult &result, const QString &title, const QString &details)
{
    if (!result.message.isEmpty())
        ask({QStringLiteral("openNotice"), title, result.message, details, {tr("OK")}, 0, -1, QMessageBox::Information});
}

QString MainWindow::itemBaseName(const OpenItem *item) const
{
    // An untitled item's name is the user's or a script's, and becomes a file name here.
    const QString name = item ? services::safeFileName(item->displayName(), QStringLiteral("untitled")) : QString();
    const QString base = QFileInfo(name).completeBaseName();
    // "take.1.wav" gives "take.1", as only the last suffix is cut. A name such as ".wav" has
    // nothing before its only dot, so the name itself is returned. A null item gives an empty
    // string.
    return base.isEmpty() ? name : base;
}

// An empty list makes the method ask for files, and leaving that dialog without a choice returns
// false with no message. After a failure the result can still be true, when the user goes on to
// import the single file as raw data.
bool MainWindow::openFiles(const QStringList &given)
{
    QStringList paths = given;
    if (paths.isEmpty())
        paths = chooseFiles({FileRequest::OpenFile, QStringLiteral("openFiles"), tr("Open"),
                             dialogFolder(m_session->activeItem()), openFileFilter(), QString()});
    if (paths.isEmpty())
        return false;
    rememberDialogFolder(paths.first());
    QList<OpenItem *> opened;
    // The callback puts openAnswering in charge of opening a path, so the window goes on painting
    // and answering while a long session is read.
    const OpResult result = m_session->openFiles(
        paths, &opened, [this](const QString &path, OpenItem **item) { return openAnswering(path, item); });
    if (result.ok) {
        // Each question about missing media runs an event loop in which a session further down the
        // list may be closed, so the list holds guarded pointers.
        QList<QPointer<SessionItem>> missing;
        for (OpenItem *item : std::as_const(opened))
            if (auto *session = qobject_cast<SessionItem *>(item); session && !session->missingMedia().isEmpty())
                missing.append(session);
        // With media missing, the general notice is left out and showMissingMedia speaks for each
        // of those sessions instead.
        if (missing.isEmpty())
            showOpenNotice(result, tr("Open"));
        for (const QPointer<SessionItem> &session : std::as_const(missing))
            if (session)
                showMissingMedia(session);
        return true;
    }
    // Cancelled, or the window closed meanwhile: nothing to say.
    if (result.message.isEmpty() || m_closing)
        return false;
    // Raw import takes a single path, so it is offered only when one existing file was asked for.
    // A session file is left out, as its content is not samples.
    const bool offerRaw = paths.size() == 1 && QFileInfo(paths.first()).isFile()
                          && !services::Session::isSessionFile(paths.first());
    MessageRequest request{QStringLiteral("openFailed"), tr("Open"), tr("The file could not be opened."), result.message,
                           {tr("OK")}, 0, -1, QMessageBox::Warning};
    if (offerRaw) {
        request.buttons = {tr("Import as Raw Data..."), tr("OK")};
        // OK stays the default, so pressing Enter does not start an import.
        request.defaultIndex = 1;
    }
    // With the extra button, index 0 is the import and 1 is OK. Without it index 0 is OK, so the
    // answer alone does not tell them apart and offerRaw is tested too.
    if (ask(request) == 0 && offerRaw)
        return importRawData(paths.first());
    return false;
}

namespace {
// How long input waits for a session's media before the window takes it regardless.
constexpr int kTypeAheadMs = 500;
} // namespace

// Opens one path and returns only when that is done or given up. Other files, and sessions that
// are already open, go straight to m_session->open. A new session is read in the background while
// this method waits in two stages: up to kTypeAheadMs with input held back, then in a nested event
// loop.
OpResult MainWindow::openAnswering(const QString &path, OpenItem **item)
{
    if (!services::Session::isSessionFile(path) || m_session->itemForPath(path))
        return m_session->open(path, item);
    const int id = m_session->openInBackground(path);
    if (id == 0)
        return m_session->lastResult();
    // Media on a common disk are read in a moment: keys typed after Ctrl+O (Space to play
    // what opens) wait for the session that long, as they did when it opened at once. Only
    // the job's own news is taken meanwhile; the input stays with the window system.
    QDeadlineTimer typeAhead(kTypeAheadMs);
    while (m_session->isRunning(id) && !typeAhead.hasExpired()) {
        // Delivers what has been posted to this thread but reads nothing from the window system,
        // so keys pressed now stay queued until the session is there. The short sleep keeps the
        // loop from using a whole processor core.
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    // Then the window goes on answering (painting, menus, the task's Cancel) until the job's
    // end comes back as an event; a quit meanwhile ends this loop too, and the opening with it.
    QEventLoop loop;
    // The loop is the context object, so the connection ends with this method. Other operations
    // may finish in the meantime, and only this id may end the wait.
    connect(m_session, &services::Session::operationFinished, &loop, [&loop, id](int finished) {
        if (finished == id)
            loop.quit();
    });
    m_openings.insert(id);
    // A job that ended during the first stage has already sent its signal, and exec would then
    // wait for a quit that does not come.
    if (m_session->isRunning(id))
        loop.exec();
    m_openings.remove(id);
    // A job still running here means that something else ended the loop, such as a quit. It is
    // cancelled, and *item stays as the caller set it.
    if (m_session->isRunning(id)) {
        m_session->cancelOperation(id);
        return OpResult();
    }
    if (item)
        *item = m_session->openedBy(id);
    return m_session->resultOf(id);
}

// Opens files but leaves the user where they were: if another item became active, the earlier one
// is made active again. If none was active before, the session's own choice stands.
bool MainWindow::importFiles(const QStringList &paths)
{
    QPointer<OpenItem> previous = m_session->activeItem();
    const bool opened = openFiles(paths);
    if (opened && previous && previous != m_session->activeItem())
        m_session->setActiveItem(previous);
    return opened;
}

// Adds the audio of the files to the end of the active wave item, in list order. Without such an
// item this is a plain open, and a busy target gives false without a message. The result is true
// if at least one file was added.
bool MainWindow::openAppend(const QStringList &given)
{
    QPointer<WaveItem> target = m_session->activeWaveItem();
    if (!target)
        return openFiles(given);
    if (target->isBusy())
        return false;
    QStringList paths = given;
    if (paths.isEmpty())
        paths = chooseFiles({FileRequest::OpenFile, QStringLiteral("openAppend"), tr("Open Append"), dialogFolder(target),
                             openFileFilter(), QString()});
    bool appended = false;
    for (const QString &path : std::as_const(paths)) {
        if (!target)
            break;
        // Only wave items can be appended, so a session file is passed over and does not stop the
        // files after it.
        if (services::Session::isSessionFile(path))
            continue;
        // Noted before the open: a file that the user already had open must stay open, while one
        // opened only for the append is closed again below.
        OpenItem *wasOpen = m_session->itemForPath(path);
        OpenItem *item = nullptr;
        const OpResult result = m_session->open(path, &item);
        if (!result.ok) {
            showError(QStringLiteral("openFailed"), tr("Open Append"), tr("The file could not be opened."), result.message);
            continue;
        }
        showOpenNotice(result, tr("Open Append"));
        auto *source = qobject_cast<WaveItem *>(item);
        // The item may be of another kind or the target itself, and the notice above runs an event
        // loop in which the target may have been closed.
        if (!source || source == target || !target)
            continue;
        // appendItem stands first so that it runs for every file; the other way round, || would
        // skip it after the first success.
        appended = appendItem(target, source) || appended;
        if (!wasOpen)
            m_session->close(source);
    }
    if (target)
        m_session->setActiveItem(target);
    return appended;
}

// Appends the whole of source at the end of target: directly when rate and channels agree,
// else through the clipboard, whose conversion the paste brings, leaving its content as it was.
bool MainWindow::appendItem(WaveItem *target, WaveItem *source)
{
    model::WaveDocument *from = source->document();
    model::WaveDocument *to = target->document();
    const core::Frames sourceFrames = from->length();
    const core::Frames targetFrames = to->length();
    if (sourceFrames <= 0)
        return false;
    const auto sourceData = from->data();
    const auto targetData = to->data();
    if (sourceData->sampleRate == targetData->sampleRate && sourceData->layout.channels == targetData->layout.channels) {
        // With 1000 frames in the target and 400 in the source, the paste goes in at frame 1000
        // and the target ends up 1400 frames long.
        const model::AudioFragment fragment = from->copy({0, sourceFrames}, 0xffffffffu);
        return to->paste(targetFrames, fragment, 0xffffffffu, tr("Open Append"));
    }
    services::Clipboards *clipboards = m_session->clipboards();
    // The clipboard is shared with the user's own copying, so its content is kept here and put
    // back below whether or not the copy and the paste worked.
    const model::AudioFragment kept = clipboards->fragment();
    bool pasted = false;
    // A selection left in the source must not limit the copy to a part of it.
    source->selection()->setRange({0, 0});
    if (m_session->waveEditor()->copy(source).ok) {
        // A range of length 0 at the end is an insertion point: it selects nothing that the paste
        // could replace.
        target->selection()->setRange({targetFrames, 0});
        pasted = m_session->waveEditor()->paste(target).ok;
    }
    clipboards->set(kept);
    return pasted;
}

bool MainWindow::newAudioFile()
{
    services::Preferences *prefs = preferences();
    services::NewFileSettings settings;
    settings.sampleRate = prefs->defaultSampleRate();
    settings.channels = prefs->defaultChannels();
    settings.bitDepth = prefs->defaultBitDepth();
    NewAudioFileDialog dialog(settings, this);
    if (execDialog(&dialog) != QDialog::Accepted)
        return false;
    settings = dialog.settings();
    // The choices are stored before the file is made, so the next dialog starts from them even if
    // newFile fails.
    prefs->setDefaultSampleRate(settings.sampleRate);
    prefs->setDefaultChannels(settings.channels);
    // A float choice leaves the stored bit depth alone, so the next dialog still starts from the
    // earlier one.
    if (!settings.floatSamples)
        prefs->setDefaultBitDepth(settings.bitDepth);
    return reportResult(m_session->newFile(settings), tr("New Audio File"));
}

bool MainWindow::newSession()
{
    services::Preferences *prefs = preferences();
    services::NewSessionSettings settings;
    settings.sampleRate = prefs->defaultSessionSampleRate();
    settings.bitDepth = prefs->defaultSessionBitDepth();
    settings.masterLayout = core::fromChannelCount(2);
    settings.trackCount = prefs->defaultSessionTracks();
    NewSessionDialog dialog(settings, m_session->templateNames(), this);
    // The dialog deletes templates through this callback, so the user is asked by deleteTemplate
    // before one goes.
    dialog.deleteTemplate = [this](const QString &name) { return deleteTemplate(name); };
    if (execDialog(&dialog) != QDialog::Accepted)
        return false;
    settings = dialog.settings();
    prefs->setDefaultSessionSampleRate(settings.sampleRate);
    prefs->setDefaultSessionBitDepth(settings.bitDepth);
    prefs->setDefaultSessionTracks(settings.trackCount);
    return reportResult(m_session->newSession(settings), tr("New Multitrack Session"));
}

bool MainWindow::deleteTemplate(const QString &name)
{
    // Cancel is button 1 and the default, and the escape index of -1 stands for the last button.
    // Enter, Escape and closing the box therefore all keep the template.
    const int answer = ask({QStringLiteral("deleteTemplate"), tr("Delete Template"),
                            tr("Delete the template \"%1\"?").arg(name), tr("Sessions made from it are not affected."),
                            {tr("Delete"), tr("Cancel")}, 1, -1, QMessageBox::Information});
    return answer == 0 && m_session->removeTemplate(name);
}

// Gives the session's close methods a way to ask about unsaved changes. The callback holds this
// window, so it must not be kept longer than the window lives.
services::CloseQuestion MainWindow::closeQuestion()
{
    return [this](OpenItem *item, bool canSave) { return askUnsavedChanges(item, canSave); };
}

bool MainWindow::closeItem(OpenItem *item)
{
    if (!item)
        item = m_session->activeItem();
    if (!item)
        return false;
    const OpResult result = m_session->close(item, closeQuestion());
    // A close that the user cancelled comes back without a message and needs no box.
    if (!result.ok && !result.message.isEmpty())
        showError(QStringLiteral("closeFailed"), tr("Close"), result.message, QString());
    return result.ok;
}

bool MainWindow::closeAllItems()
{
    if (m_session->items().isEmpty())
        return true;
    const OpResult result = m_session->closeAll(closeQuestion());
    if (!result.ok && !result.message.isEmpty()) {
        showError(QStringLiteral("closeFailed"), tr("Close All"), result.message, QString());
        return false;
    }
    // Without a message the list itself decides: after a cancel some items are still open, and the
    // answer is false.
    return m_session->items().isEmpty();
}

// Tells the session how to go on with an item that is about to close. Save leaves the writing to
// the session. Discard means that nothing more is to be written, either by the user's choice or
// because a Save As has just finished here. Cancel stops the close, and a failed write or a
// vanished item also ends there, so that changes are not dropped.
CloseAnswer MainWindow::askUnsavedChanges(OpenItem *item, bool canSave)
{
    QPointer<OpenItem> guarded = item;
    m_session->setActiveItem(item);
    const QString text = tr("Save the changes to \"%1\"?").arg(item->displayName());
    if (!canSave) {
        const int answer = ask({QStringLiteral("unsavedChanges"), tr("Unsaved Changes"), text,
                                tr("Saving is not available right now, so the changes can only be discarded."),
                                {tr("Discard Changes"), tr("Cancel")}, 1, -1, QMessageBox::Warning});
        return answer == 0 ? CloseAnswer::Discard : CloseAnswer::Cancel;
    }
    const int answer = ask({QStringLiteral("unsavedChanges"), tr("Unsaved Changes"), text, QString(),
                            {tr("Save"), tr("Don't Save"), tr("Cancel")}, 0, -1, QMessageBox::Warning});
    if (answer == 1)
        return CloseAnswer::Discard;
    if (answer != 0 || !guarded)
        return CloseAnswer::Cancel;

    auto *wave = qobject_cast<WaveItem *>(item);
    auto *session = qobject_cast<SessionItem *>(item);
    // These are the tests by which save() goes over to Save As, and the two must stay in step: no
    // file yet, no format to write a wave in, or a session that is read-only or has a damaged
    // source path.
    const bool needsSaveAs = item->filePath().isEmpty() || (wave && wave->saveSpec().format.isEmpty())
                             || (session && (session->isReadOnly() || !session->damagedSourcePath().isEmpty()));
    if (!needsSaveAs)
        return CloseAnswer::Save;
    if (item->isBusy())
        return CloseAnswer::Cancel;
    const bool started = wave ? saveWaveAs(wave) : session ? saveSessionAs(session) : false;
    if (!started || !guarded)
        return CloseAnswer::Cancel;
    // saveWaveAs only starts the write, so its end is awaited here. saveSessionAs has finished by
    // now and has set the id to 0.
    if (m_lastOperationId != 0 && !m_session->waitFor(m_lastOperationId, -1).ok)
        return CloseAnswer::Cancel;
    // An unmodified item shows that the save went through, so it can close without being written
    // again. Changes made in the meantime leave it modified and stop the close.
    return guarded && !guarded->isModified() ? CloseAnswer::Discard : CloseAnswer::Cancel;
}

void MainWindow::addItemTab(OpenItem *item)
{
    if (!m_itemTabs || !item || tabIndexOf(item) >= 0)
        return;
    // The first tab added to an empty bar becomes current and makes the bar emit currentChanged;
    // the flag marks this as the window's own change and not a click.
    m_tabSyncing = true;
    const int index = m_itemTabs->addTab(QString());
    // tabIndexOf searches this data, so updateItemTab finds the tab only once it is set.
    m_itemTabs->setTabData(index, QVariant::fromValue(item));
    m_itemTabs->setTabIcon(index, Theme::icon(item->kind() == OpenItem::Kind::Session ? QStringLiteral("file-session")
                                                                                        : QStringLiteral("file-audio")));
    m_tabSyncing = false;
    updateItemTab(item);
    connect(item, &OpenItem::modifiedChanged, this, [this, item] { updateItemTab(item); });
    connect(item, &OpenItem::filePathChanged, this, [this, item] { updateItemTab(item); });
}

void MainWindow::updateItemTab(OpenItem *item)
{
    const int index = tabIndexOf(item);
    if (m_closing || index < 0)
        return;
    // QTabBar reads "&" in a text as the mark of a shortcut key, hence the escaping. An edited
    // "Mix.wav" shows as "Mix.wav *".
    m_itemTabs->setTabText(index, escapeMnemonic(item->displayName()) + (item->isModified() ? QStringLiteral(" *") : QString()));
    m_itemTabs->setTabToolTip(index, item->filePath().isEmpty() ? tr("Not saved yet")
                                                                : QDir::toNativeSeparators(item->filePath()));
}

void MainWindow::removeItemTab(OpenItem *item)
{
    const int index = tabIndexOf(item);
    if (index < 0)
        return;
    // Cuts every connection from the item to this window, not just the two made in addItemTab. A
    // connection added elsewhere between them ends here as well.
    disconnect(item, nullptr, this, nullptr);
    m_tabSyncing = true;
    m_itemTabs->removeTab(index);
    m_tabSyncing = false;
}

// Indexes shift when a tab is removed, so none is stored and the tab is looked up by its item each
// time. -1 means that the item has no tab.
int MainWindow::tabIndexOf(const OpenItem *item) const
{
    if (!item || !m_itemTabs)
        return -1;
    for (int i = 0; i < m_itemTabs->count(); ++i)
        if (m_itemTabs->tabData(i).value<OpenItem *>() == item)
            return i;
    return -1;
}

OpenItem *MainWindow::itemAtTab(int index) const
{
    if (!m_itemTabs || index < 0 || index >= m_itemTabs->count())
        return nullptr;
    OpenItem *item = m_itemTabs->tabData(index).value<OpenItem *>();
    // The pointer is compared with the session's list and not followed, so a tab whose item is no
    // longer listed gives nullptr.
    return m_session->items().contains(item) ? item : nullptr;
}

} // namespace cv::ui
