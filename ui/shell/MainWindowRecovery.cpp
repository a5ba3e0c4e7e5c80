/*
 * Brings material in by ways other than a plain open: raw samples, files placed on a session
 * track, work kept by the automatic save, and media that a session can no longer find. In each
 * case a dialog or chooser gathers what is needed, and m_session or one of its services carries it
 * out. Opening files leads here too, as openFiles can go on to importRawData and sends sessions
 * with missing media to showMissingMedia. The raw format is carried from one import to the next in
 * the preferences.
 */
#include "ui/shell/MainWindow.h"

#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "services/RecoveryLocks.h"
#include "services/SessionItem.h"
#include "services/live/EngineHost.h"
#include "services/live/TransportService.h"
#include "ui/dialogs/RawImportDialog.h"
#include "ui/dialogs/RecoveryDialog.h"
#include "ui/dialogs/RelinkMediaDialog.h"

#include <QMessageBox>

namespace cv::ui {

using services::OpResult;
using services::SessionItem;

namespace {

// These keys carry the last accepted raw format from one import to the next. A renamed key no
// longer finds its stored value, and the default in importRawData is used again.
const QString rawRateKey = QStringLiteral("shell/raw/sampleRate");
const QString rawChannelsKey = QStringLiteral("shell/raw/channels");
const QString rawFormatKey = QStringLiteral("shell/raw/format");
const QString rawBigEndianKey = QStringLiteral("shell/raw/bigEndian");

} // namespace

// Returns true only if the data was imported. Leaving the chooser or the format dialog gives false
// without a message.
bool MainWindow::importRawData(const QString &given)
{
    QString path = given;
    if (path.isEmpty())
        path = chooseFile({FileRequest::OpenFile, QStringLiteral("importRaw"), tr("Import Raw Data"),
                           dialogFolder(m_session->activeItem()), tr("All files (*.*)"), QString()});
    if (path.isEmpty())
        return false;
    rememberDialogFolder(path);
    services::Preferences *prefs = preferences();
    media::RawPcmFormat format;
    format.sampleRate = prefs->value(rawRateKey, 44100).toInt();
    format.channels = prefs->value(rawChannelsKey, 2).toInt();
    format.sampleType = prefs->value(rawFormatKey, int(media::SampleS16)).toInt();
    format.bigEndian = prefs->value(rawBigEndianKey, false).toBool();
    // The header length belongs to one file and not to the user's habits, so it is not stored and
    // starts from 0 each time.
    format.headerBytes = 0;
    RawImportDialog dialog(path, format, this);
    if (execDialog(&dialog) != QDialog::Accepted)
        return false;
    format = dialog.format();
    // Stored before the import is tried, so after a failure the next attempt starts from the
    // format just entered.
    prefs->setValue(rawRateKey, format.sampleRate);
    prefs->setValue(rawChannelsKey, format.channels);
    prefs->setValue(rawFormatKey, int(format.sampleType));
    prefs->setValue(rawBigEndianKey, format.bigEndian);
    const OpResult result = m_session->importRawData(path, format);
    if (result.ok) {
        showOpenNotice(result, tr("Import Raw Data"));
        return true;
    }
    return showError(QStringLiteral("openFailed"), tr("Import Raw Data"), tr("The file could not be imported."),
                     result.message);
}

bool MainWindow::insertFiles(const QStringList &given)
{
    QPointer<SessionItem> session = m_session->activeSessionItem();
    if (!session)
        return false;
    QStringList paths = given;
    if (paths.isEmpty())
        paths = chooseFiles({FileRequest::OpenFile, QStringLiteral("insertFiles"), tr("Insert Files"),
                             dialogFolder(session), openFileFilter(), QString()});
    // The chooser runs an event loop, so the session may have been closed while it was open.
    if (!session || paths.isEmpty())
        return false;
    rememberDialogFolder(paths.first());
    // Holding the shared pointer keeps this state of the session alive while its tracks are
    // searched.
    const std::shared_ptr<const model::SessionData> data = session->session()->data();
    // Id 0 stands for no track found yet. The active track is used if it holds audio, otherwise
    // the first audio track in session order. With a track of another kind active and audio tracks
    // 5 and 7 after it, the files go on 5.
    core::Id trackId = 0;
    if (const model::Track *active = data->track(session->selection()->activeTrack());
        active && active->kind == model::TrackKind::Audio)
        trackId = active->id;
    for (int i = 0; i < data->tracks.size() && trackId == 0; ++i)
        if (data->tracks.at(i)->kind == model::TrackKind::Audio)
            trackId = data->tracks.at(i)->id;
    if (trackId == 0)
        return showError(QStringLiteral("insertFilesFailed"), tr("Insert Files"),
                         tr("The session has no audio track to put the files on."), QString());
    // Without an engine host there is no cursor to read, and the files go to the start. A cursor
    // below 1 is brought to 0, so the position is never negative.
    const core::Frames cursor = m_engineHost ? m_engineHost->transport()->cursor() : 0;
    const core::Frames position = cursor >= 1 ? cursor : 0;
    return reportResult(m_session->multitrackService()->insertFiles(session, trackId, paths, position), tr("Insert Files"));
}

// Returns true only if at least one item came back. False covers an empty scan, a closed dialog,
// discarded entries and a selection of which nothing could be opened.
bool MainWindow::offerRecovery()
{
    const QList<services::RecoveryEntry> entries = services::scanRecovery();
    if (entries.isEmpty())
        return false;
    RecoveryDialog dialog(entries, this);
    const int result = execDialog(&dialog);
    if (result == RecoveryDialog::DiscardAll) {
        for (const services::RecoveryEntry &entry : entries)
            m_session->discardRecovery(entry);
        return false;
    }
    // Leaving the dialog in another way discards nothing, so the entries are still there to be
    // offered again.
    if (result != RecoveryDialog::Open)
        return false;
    // Every chosen row comes back now: items lost together are wanted back together, and a
    // row left out stays for the next start.
    QStringList names;
    for (const services::RecoveryEntry &entry : dialog.selectedEntries()) {
        // Without a snapshot path there is nothing to open, so the entry is passed over.
        if (entry.snapshotPath.isEmpty())
            continue;
        services::OpenItem *item = nullptr;
        const OpResult recovered = m_session->recover(entry, &item);
        // One snapshot that cannot be opened must not keep the others from coming back, so its
        // error is shown and the loop goes on.
        if (!recovered.ok) {
            showError(QStringLiteral("recoverFailed"), tr("Recover Unsaved Work"),
                      tr("The automatic save could not be opened."), recovered.message);
            continue;
        }
        // Several items may come back at once: the notice says which one it is about.
        showOpenNotice(recovered, tr("Recover Unsaved Work"),
                       tr("Recovered item: \"%1\".").arg(item ? item->displayName() : entry.name));
        // Only items that came back are counted: with three chosen and one failed, the toast below
        // speaks of 2.
        names.append(entry.name);
    }
    if (names.isEmpty())
        return false;
    if (names.size() == 1)
        showToast(tr("Recovered \"%1\". Save it to keep it.").arg(names.first()));
    else
        showToast(tr("Recovered %1 items. Save them to keep them.").arg(names.size()));
    return true;
}

// Tells the user about a session's missing files and leads on to the relink dialog if they want
// it. Nothing is shown when no file is missing.
void MainWindow::showMissingMedia(SessionItem *session)
{
    const int missing = int(session->missingMedia().size());
    if (missing == 0)
        return;
    QPointer<SessionItem> guarded = session;
    // Both values go in one pass, so a "%1" inside the name is never read as a placeholder.
    const QString text = missing == 1
                             ? tr("\"%1\" uses 1 file that cannot be found.").arg(session->displayName())
                             : tr("\"%2\" uses %1 files that cannot be found.")
                                   .arg(QString::number(missing), session->displayName());
    const int answer = ask({QStringLiteral("missingMedia"), tr("Missing Media"), text,
                            tr("Their clips stay in place and play silence until the files are relinked (File > "
                               "Relink Missing Media)."),
                            {tr("Relink..."), tr("Later")}, 0, -1, QMessageBox::Warning});
    if (answer != 0)
        return;
    // If the session was closed while the question was open, the one that is active now takes its
    // place. With none active there is nothing to relink.
    SessionItem *target = guarded ? guarded.data() : m_session->activeSessionItem();
    if (!target)
        return;
    // Files may have come back during the question, for example with a drive that was plugged in
    // again. The list is refreshed so that the dialog does not open with nothing to relink.
    m_session->refreshMediaStatus(target);
    if (target->missingMedia().isEmpty())
        return;
    RelinkMediaDialog dialog(m_session, target, promptHost(), dialogFolder(target), openFileFilter());
    execDialog(&dialog);
    refreshCommandStates();
}

// Goes straight to the dialog, without the question that showMissingMedia asks. A null session
// means the active one. True means that the dialog was shown, not that a file was relinked.
bool MainWindow::relinkMedia(SessionItem *session)
{
    if (!session)
        session = m_session->activeSessionItem();
    if (!session)
        return false;
    m_session->refreshMediaStatus(session);
    if (session->missingMedia().isEmpty())
        return false;
    RelinkMediaDialog dialog(m_session, session, promptHost(), dialogFolder(session), openFileFilter());
    execDialog(&dialog);
    refreshCommandStates();
    return true;
}

} // namespace cv::ui
