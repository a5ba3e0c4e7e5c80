/*
 * Saves waves, sessions, selections and templates, and takes an item back to its saved file. A
 * wave is written in the background and followed by its operation id, while a session's write is
 * over when the call returns, so m_lastOperationId is set to 0 for it. askUnsavedChanges reads
 * that id after a Save As to learn whether it has to wait. The Save As dialogs run event loops,
 * and guarded pointers tell afterwards whether the item is still there.
 */
#include "ui/shell/MainWindow.h"

#include "media/AudioReader.h"
#include "model/LoadResult.h"
#include "model/SessionFile.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/dialogs/ExportSettingsDialog.h"
#include "ui/shell/ExportNameFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>

namespace cv::ui {

using services::OpenItem;
using services::SessionItem;
using services::WaveItem;

namespace {

// Adds the suffix unless the path already ends in it, in upper or lower case. With "abc" as the
// suffix, "mix.ABC" stays as it is, "mix" becomes "mix.abc" and "mix.v2" becomes "mix.v2.abc".
QString withSuffix(const QString &path, const QString &suffix)
{
    if (QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
        return path;
    return path + QLatin1Char('.') + suffix;
}

} // namespace

// Finds out whether a file can be read without making an item of it. problem must not be null; it
// is written only when the result is false.
bool MainWindow::probeReadable(const QString &path, QString *problem)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        *problem = tr("The file \"%1\" does not exist.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    if (services::Session::isSessionFile(path)) {
        QFile file(path);
        model::SessionData data;
        model::LoadResult result;
        if (!file.open(QIODevice::ReadOnly)) {
            *problem = tr("\"%1\" cannot be read: %2").arg(info.fileName(), file.errorString());
            return false;
        }
        // The session is parsed into data that is thrown away, because a damaged file can be
        // opened for reading and still fail at this step.
        if (!model::sessionFromJson(file.readAll(), &data, &result, info.absolutePath())) {
            *problem = tr("\"%1\" cannot be read: %2").arg(info.fileName(), result.error);
            return false;
        }
        return true;
    }
    const media::AudioFileInfo probed = media::probeFile(path);
    if (!probed.valid)
        *problem = tr("\"%1\" cannot be read: %2").arg(info.fileName(), probed.error);
    return probed.valid;
}

// Builds the check that an export dialog applies to a target path. It may be called after the item
// has gone, so it holds a guarded pointer and then answers with an empty string. exporting is
// false for Save As and true for Save Selection As.
std::function<QString(const QString &)> MainWindow::targetRefusalFor(WaveItem *item, bool exporting) const
{
    return [session = m_session, guarded = QPointer<WaveItem>(item), exporting](const QString &target) {
        return guarded ? session->saveTargetRefusal(guarded, target, exporting) : QString();
    };
}

// Writes an item to its own file, or goes over to Save As when that file cannot be used. A null
// item means the active one, and a busy one gives false without a message. For a wave, true means
// that the write has started; for a session, that it is done.
bool MainWindow::save(OpenItem *item)
{
    if (!item)
        item = m_session->activeItem();
    if (!item || item->isBusy())
        return false;
    if (auto *wave = qobject_cast<WaveItem *>(item)) {
        // A wave needs both a file and a format to be written in place. The tests here and in the
        // session branch are repeated in askUnsavedChanges and must stay the same there.
        if (wave->filePath().isEmpty() || wave->saveSpec().format.isEmpty())
            return saveWaveAs(wave);
        return reportStarted(m_session->save(wave), tr("Save"));
    }
    if (auto *session = qobject_cast<SessionItem *>(item)) {
        if (session->filePath().isEmpty() || session->isReadOnly() || !session->damagedSourcePath().isEmpty())
            return saveSessionAs(session);
        // There is no operation to wait for after this, and an id left from an earlier wave would
        // make askUnsavedChanges wait for the wrong one.
        m_lastOperationId = 0;
        return reportResult(m_session->saveSession(session), tr("Save"));
    }
    return false;
}

bool MainWindow::saveAs(OpenItem *item)
{
    if (!item)
        item = m_session->activeItem();
    if (!item || item->isBusy())
        return false;
    if (auto *wave = qobject_cast<WaveItem *>(item))
        return saveWaveAs(wave);
    if (auto *session = qobject_cast<SessionItem *>(item))
        return saveSessionAs(session);
    return false;
}

// Asks for the target and format, then starts the write. True means only that it has started; its
// id is in m_lastOperationId for callers that need the end.
bool MainWindow::saveWaveAs(WaveItem *item)
{
    QPointer<WaveItem> guarded = item;
    ExportDialogOptions options;
    options.kind = ExportDialogKind::SaveAs;
    options.title = tr("Save As");
    QString path = item->filePath();
    if (path.isEmpty())
        path = QDir(dialogFolder(item)).filePath(itemBaseName(item) + QStringLiteral(".wav"));
    media::ExportSpec spec = m_session->exportSpecFor(item, path);
    // An empty format means that the present name gives nothing to write with, so a .wav file in
    // the same folder is proposed. For an item named "song.xyz" in "/a" that is "/a/song.wav".
    if (spec.format.isEmpty()) {
        path = QDir(QFileInfo(path).absolutePath()).filePath(itemBaseName(item) + QStringLiteral(".wav"));
        spec = m_session->exportSpecFor(item, path);
    }
    options.path = path;
    options.spec = spec;
    options.sourceSampleRate = item->document()->sampleRate();
    options.sourceChannels = item->document()->data()->layout.channels;
    options.markerCount = int(item->document()->data()->markers.size());
    options.targetRefusal = targetRefusalFor(item, false);
    ExportSettingsDialog dialog(options, promptHost());
    // The item may have been closed while the dialog was open. item is used again below, so the
    // guarded pointer has to be tested first.
    if (execDialog(&dialog) != QDialog::Accepted || !guarded)
        return false;
    // The name typed may not go with the format picked, so the callback supplies the spec that
    // belongs to a given target. From here on the path and spec in typed count, not those of the
    // dialog.
    const TypedExport typed = exportForTypedName(dialog.targetPath(), dialog.spec(), [&](const QString &target) {
        return m_session->exportSpecFor(item, target);
    });
    if (!typed.problem.isEmpty())
        return showError(QStringLiteral("operationFailed"), tr("Save As"), typed.problem, QString());
    rememberDialogFolder(typed.path);
    return reportStarted(m_session->saveAs(item, typed.path, typed.spec, dialog.markersWanted()), tr("Save As"));
}

// Returns the path to write, with the session suffix, or an empty string when the user leaves the
// chooser or declines to replace a file.
QString MainWindow::chooseSessionFile(const QString &id, const QString &caption, const QString &proposal)
{
    const QString suffix = services::Session::sessionFileSuffix();
    FileRequest request{FileRequest::SaveFile, id, caption, proposal, tr("Wavelark sessions (*.%1)").arg(suffix), suffix};
    const QString chosen = chooseFile(request);
    if (chosen.isEmpty())
        return QString();
    // A path that already has the suffix comes through unchanged, and the chooser's own overwrite
    // question is then enough.
    const QString path = withSuffix(chosen, suffix);
    // The file really written carries the suffix: when the chooser was answered without it,
    // its own overwrite question concerned another file, so replacing this one is asked here.
    if (path != chosen && QFileInfo::exists(path)) {
        const int answer = ask({QStringLiteral("replaceFile"), caption,
                                tr("\"%1\" already exists.").arg(QFileInfo(path).fileName()),
                                tr("Do you want to replace it?"), {tr("Replace"), tr("Cancel")}, 1, -1,
                                QMessageBox::Warning});
        if (answer != 0)
            return QString();
    }
    return path;
}

bool MainWindow::saveSessionAs(SessionItem *item)
{
    QPointer<SessionItem> guarded = item;
    const QString suffix = services::Session::sessionFileSuffix();
    const QString proposal = !item->filePath().isEmpty()
                                 ? item->filePath()
                                 : QDir(dialogFolder(item)).filePath(itemBaseName(item) + QLatin1Char('.') + suffix);
    const QString path = chooseSessionFile(QStringLiteral("saveSessionAs"), tr("Save Session As"), proposal);
    // The chooser and its replace question both run event loops, so the item is tested again
    // before it is used.
    if (path.isEmpty() || !guarded)
        return false;
    rememberDialogFolder(path);
    // saveSessionAs returns its final result, so askUnsavedChanges must find no id to wait for.
    m_lastOperationId = 0;
    return reportResult(m_session->saveSessionAs(item, path), tr("Save Session As"));
}

// Starts the saves that need no question, then opens a Save As dialog for each item that has no
// file yet, one after the other.
bool MainWindow::saveAll()
{
    QList<OpenItem *> withoutFile;
    QStringList failures;
    const QList<int> ids = m_session->saveAll(&withoutFile, &failures);
    // The last id stands for the whole batch until a Save As further down puts its own in place.
    m_lastOperationId = ids.isEmpty() ? 0 : ids.last();
    // Each id is tracked on its own, so each write that ends well with a message can show it.
    for (int id : ids)
        trackOperation(id);
    // A session whose write failed is reported here: nothing else would say so.
    if (!failures.isEmpty())
        showError(QStringLiteral("operationFailed"), tr("Save All"), failures.join(QLatin1Char('\n')), QString());
    QList<QPointer<OpenItem>> untitled;
    for (OpenItem *item : std::as_const(withoutFile))
        untitled.append(item);
    for (const QPointer<OpenItem> &item : std::as_const(untitled)) {
        if (!item)
            continue;
        // Brings the item to the front, so the user sees what the coming dialog is about.
        m_session->setActiveItem(item);
        if (auto *wave = qobject_cast<WaveItem *>(item.data()))
            saveWaveAs(wave);
        else if (auto *session = qobject_cast<SessionItem *>(item.data()))
            saveSessionAs(session);
    }
    return true;
}

// Reverting means closing the item and opening its file again, so the pointer passed in must not
// be used after a success. An item without a file has nothing to go back to and gives false.
bool MainWindow::revertToSaved(OpenItem *item)
{
    if (!item)
        item = m_session->activeItem();
    if (!item || item->filePath().isEmpty() || item->isBusy())
        return false;
    const int answer = ask({QStringLiteral("revertItem"), tr("Revert to Saved"),
                            tr("Revert \"%1\" to the saved file?").arg(item->displayName()),
                            tr("Every change since the last save is lost. This cannot be undone."),
                            {tr("Revert"), tr("Cancel")}, 1, -1, QMessageBox::Warning});
    if (answer != 0)
        return false;
    // Copied now, because the item can no longer be asked for its path once it is closed.
    const QString path = item->filePath();
    // The item is closed only once its file is known to open again: a file gone or damaged
    // since the last save would otherwise leave neither the changes nor the file.
    QString problem;
    if (!probeReadable(path, &problem))
        return showError(QStringLiteral("operationFailed"), tr("Revert to Saved"), problem, QString());
    // No question callback is passed, as the user has just agreed to lose the changes.
    if (!m_session->close(item).ok)
        return false;
    return reportResult(m_session->open(path), tr("Revert to Saved"));
}

bool MainWindow::saveSelectionAs()
{
    WaveItem *item = m_session->activeWaveItem();
    if (!item || item->isBusy())
        return false;
    // The range is copied before the dialog opens, so the export covers what was selected when the
    // command began, even if the selection changes in the meantime.
    const model::FrameRange range = item->selection()->state().range;
    if (range.length <= 0)
        return false;
    QPointer<WaveItem> guarded = item;
    ExportDialogOptions options;
    options.kind = ExportDialogKind::SaveSelection;
    options.title = tr("Save Selection As");
    options.path = QDir(dialogFolder(item)).filePath(itemBaseName(item) + QStringLiteral("_selection.wav"));
    options.spec = m_session->exportSpecFor(item, options.path);
    options.sourceSampleRate = item->document()->sampleRate();
    options.sourceChannels = item->document()->data()->layout.channels;
    const std::shared_ptr<const model::WaveData> state = item->document()->data();
    // Both ends count: for a range that starts at 100 and is 50 long, markers from 100 to 150 are
    // included, so one exactly at the end is too.
    options.markerCount = int(std::count_if(state->markers.begin(), state->markers.end(), [&range](const model::Marker &marker) {
        return marker.start >= range.start && marker.start <= range.start + range.length;
    }));
    options.targetRefusal = targetRefusalFor(item, true);
    ExportSettingsDialog dialog(options, promptHost());
    // The item may have been closed during the dialog, and it is used again for the spec and the
    // export.
    if (execDialog(&dialog) != QDialog::Accepted || !guarded)
        return false;
    const TypedExport typed = exportForTypedName(dialog.targetPath(), dialog.spec(), [&](const QString &target) {
        return m_session->exportSpecFor(item, target);
    });
    if (!typed.problem.isEmpty())
        return showError(QStringLiteral("operationFailed"), tr("Save Selection As"), typed.problem, QString());
    rememberDialogFolder(typed.path);
    // The export runs on after this returns. True means that it was started, and trackOperation
    // sees to its message.
    return reportStarted(m_session->exportRange(item, range, typed.path, typed.spec, dialog.markersWanted()),
                         tr("Save Selection As"));
}

// Asks for a name and stores the active session as a template under it. The session is tested
// after each prompt, because it may be closed while one is open.
bool MainWindow::saveAsTemplate()
{
    QPointer<SessionItem> session = m_session->activeSessionItem();
    if (!session)
        return false;
    const QString typed = askText({QStringLiteral("templateName"), tr("Save Session as Template"), tr("Template name:"),
                                   QFileInfo(session->displayName()).completeBaseName(), {}})
                              .trimmed();
    if (typed.isEmpty() || !session)
        return false;
    // The services store the template under a cleaned file name: that name is the one that
    // may already exist, and the one the user is told about.
    QString name = m_session->templateNameFor(typed);
    // A cleaned name that is empty would leave nothing to compare or to show, so the typed text is
    // used.
    if (name.isEmpty())
        name = typed;
    // Case is ignored, because "Demo" and "demo" are the same file on a file system that does not
    // tell them apart.
    if (m_session->templateNames().contains(name, Qt::CaseInsensitive)) {
        const int answer = ask({QStringLiteral("overwriteTemplate"), tr("Save Session as Template"),
                                tr("A template named \"%1\" exists.").arg(name), tr("Do you want to replace it?"),
                                {tr("Replace"), tr("Cancel")}, 1, -1, QMessageBox::Information});
        if (answer != 0 || !session)
            return false;
    }
    m_lastOperationId = 0;
    // The typed text is passed on and not the cleaned name, as the services do the cleaning
    // themselves; name serves only for the comparison and the messages here.
    if (!reportResult(m_session->saveAsTemplate(session, typed), tr("Save Session as Template")))
        return false;
    showToast(tr("Template \"%1\" saved. It is offered in New Multitrack Session.").arg(name));
    return true;
}

} // namespace cv::ui
