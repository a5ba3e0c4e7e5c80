/*
 * Runs the export commands for the active audio file or session: a whole file, the audio within
 * its range markers, a multitrack mixdown, and a session saved with copies of its media. Each
 * method refuses a missing or busy item, builds a proposal, asks the user, and hands the answer to
 * a service whose operation id goes to reportStarted. The three exports lay remembered settings
 * over their proposal and store the accepted folder for next time; the file and mixdown exports
 * store the accepted settings too. Items are held in a QPointer because they can be destroyed
 * while a dialog is open.
 */
#include "ui/shell/MainWindow.h"

#include "media/SampleType.h"
#include "services/ExportSettings.h"
#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/dialogs/ExportSettingsDialog.h"
#include "ui/kit/SharedNames.h"
#include "ui/panels/framework/ExportSpecJson.h"
#include "ui/shell/ExportNameFormat.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace cv::ui {

using services::SessionItem;
using services::WaveItem;

namespace {

// Shared by the file, marker and mixdown exports, so a folder accepted in one is proposed by the
// others. Until one is stored, dialogFolder supplies the fallback.
const QString exportFolderKey = QStringLiteral("export/dialogFolder");
const QString bestQualityKey = QStringLiteral("shell/mixdown/bestQuality");

// The settings a user chooses in the dialog replace those of the proposal; the rest of the
// export settings (markers, metadata, broadcast information) belongs to what is exported. Nothing
// remembered changes nothing.
void applyStoredExportSpec(media::ExportSpec &spec, const QString &json)
{
    if (json.isEmpty())
        return;
    const media::ExportSpec stored = panels::exportSpecFromJson(json);
    // Stored text that yields no format is ignored as a whole, so the proposal never ends up with,
    // say, a remembered bit rate beside a format it was not chosen for.
    if (stored.format.isEmpty())
        return;
    spec.format = stored.format;
    spec.codec = stored.codec;
    spec.sampleRate = stored.sampleRate;
    spec.channels = stored.channels;
    spec.sampleFormat = stored.sampleFormat;
    spec.bitRate = stored.bitRate;
    spec.dither = stored.dither;
}

// What an audio file's export dialogs start from: the export settings the services propose for the
// target with the last chosen settings laid over it, and the file's own format.
ExportDialogOptions waveExportOptions(const services::Session *session, WaveItem *item, const QString &specTarget,
                                      const QString &storedSpec)
{
    ExportDialogOptions options;
    // The proposal has to come first, since the overlay replaces only some of its fields. For a
    // 44100 Hz file with 48000 remembered, spec.sampleRate becomes 48000 while sourceSampleRate
    // below stays 44100, so the dialog receives both the target and the source rate.
    options.spec = session->exportSpecFor(item, specTarget);
    applyStoredExportSpec(options.spec, storedSpec);
    options.sourceSampleRate = item->document()->sampleRate();
    options.sourceChannels = item->document()->data()->layout.channels;
    return options;
}

} // namespace

bool MainWindow::exportFile()
{
    // The pointer turns null if the item is destroyed while the dialog runs its event loop, which
    // is why it is tested again after execDialog.
    QPointer<WaveItem> item = m_session->activeWaveItem();
    if (!item || item->isBusy())
        return false;
    services::Preferences *prefs = preferences();
    const QString folder = prefs->value(exportFolderKey, dialogFolder(item)).toString();
    const QString stored = prefs->value(exportLastSpecKey).toString();
    // The proposed name carries the remembered format, and is never the open file itself,
    // which an export may not write: the next free name beside it.
    const QString target = services::uniqueFilePath(QDir(folder).filePath(
        itemBaseName(item) + QLatin1Char('.') + formatSuffix(panels::exportSpecFromJson(stored).format)));
    ExportDialogOptions options = waveExportOptions(m_session, item, target, stored);
    options.kind = ExportDialogKind::ExportFile;
    options.title = tr("Export File");
    options.path = target;
    options.includeMarkers = prefs->value(exportIncludeMarkersKey, true).toBool();
    options.includeMetadata = prefs->value(exportIncludeMetadataKey, true).toBool();
    options.markerCount = int(item->document()->data()->markers.size());
    options.targetRefusal = targetRefusalFor(item, true);
    ExportSettingsDialog dialog(options, promptHost());
    if (execDialog(&dialog) != QDialog::Accepted || !item)
        return false;
    // The name typed in the dialog may call for another format than the one set there. The
    // callback supplies the services' proposal for such a path, and from here on typed.path and
    // typed.spec count, not the dialog's own values.
    const TypedExport typed = exportForTypedName(dialog.targetPath(), dialog.spec(), [&](const QString &path) {
        return m_session->exportSpecFor(item, path);
    });
    if (!typed.problem.isEmpty())
        return showError(QStringLiteral("operationFailed"), tr("Export File"), typed.problem, QString());
    // What is remembered is what is written. A format without markers had no say in them: the
    // choice made for the formats that keep them stays.
    prefs->setValue(exportLastSpecKey, panels::exportSpecToJson(typed.spec));
    if (services::formatStoresMarkers(typed.spec.format))
        prefs->setValue(exportIncludeMarkersKey, dialog.markersWanted());
    prefs->setValue(exportIncludeMetadataKey, dialog.includeMetadata());
    // The target is a file, so its parent is remembered: for "/audio/take.wav" that is "/audio".
    // Nothing is stored when the dialog is cancelled or the name has a problem.
    prefs->setValue(exportFolderKey, QFileInfo(typed.path).absolutePath());
    return reportStarted(m_session->exportAs(item, typed.path, typed.spec, dialog.markersWanted()), tr("Export File"));
}

bool MainWindow::exportMarkers()
{
    QPointer<WaveItem> item = m_session->activeWaveItem();
    if (!item || item->isBusy())
        return false;
    services::Preferences *prefs = preferences();
    const QString folder = prefs->value(exportFolderKey, dialogFolder(item)).toString();
    const QString stored = prefs->value(exportLastSpecKey).toString();
    const QString format = panels::exportSpecFromJson(stored).format;
    // The file name "x" is never written. It only gives exportSpecFor a path with the remembered
    // format's suffix, as this export asks for a folder and has no single target file.
    ExportDialogOptions options =
        waveExportOptions(m_session, item, QDir(folder).filePath(QStringLiteral("x.") + formatSuffix(format)), stored);
    options.kind = ExportDialogKind::ExportMarkers;
    options.title = tr("Export Audio Within Range Markers");
    options.path = folder;
    // The proposal is made for the whole file and can carry its markers, so they are cleared
    // before the spec reaches the dialog and, through it, each exported range.
    options.spec.markers = {};
    options.includeMarkers = false;
    ExportSettingsDialog dialog(options, promptHost());
    if (execDialog(&dialog) != QDialog::Accepted || !item)
        return false;
    services::MarkerExportSpec markerSpec;
    markerSpec.folder = dialog.targetPath();
    markerSpec.nameTemplate = dialog.nameTemplate();
    markerSpec.format = dialog.spec();
    markerSpec.overwrite = false;
    // The target is itself a folder here, so it is stored as it is and not reduced to its parent.
    // The chosen format is not stored, which leaves the last settings of the file export
    // untouched.
    prefs->setValue(exportFolderKey, dialog.targetPath());
    return reportStarted(m_session->exportMarkers(item, markerSpec), tr("Export Audio Within Range Markers"));
}

bool MainWindow::exportMixdown(MixdownExtent extent)
{
    QPointer<SessionItem> session = m_session->activeSessionItem();
    if (!session || session->isBusy())
        return false;
    services::Preferences *prefs = preferences();
    // The shared pointer keeps this state of the session alive across the dialog. The settings
    // read after it are therefore the same ones the proposal was built from.
    const std::shared_ptr<const model::SessionData> data = session->session()->data();
    const QString folder = prefs->value(exportFolderKey, dialogFolder(session)).toString();
    ExportDialogOptions options;
    options.kind = ExportDialogKind::ExportMixdown;
    options.title = tr("Export Multitrack Mixdown");
    options.spec.format = QStringLiteral("wav");
    const int bits = data->settings.bitDepth;
    // A session of 32 bits or more proposes float samples; a 16-bit one proposes the sample type
    // for 16 bits. Remembered settings are laid over this next, and the path is built only after
    // that, so its suffix matches the final format.
    options.spec.sampleFormat = bits < 32 ? media::sampleTypeForBits(bits) : media::SampleF32;
    applyStoredExportSpec(options.spec, prefs->value(mixdownLastSpecKey).toString());
    // The proposed name carries the format proposed with it.
    options.path = QDir(folder).filePath(itemBaseName(session) + QStringLiteral("_mixdown.")
                                         + formatSuffix(options.spec.format));
    options.sourceSampleRate = data->settings.sampleRate;
    options.sourceChannels = data->settings.masterChannels.channels;
    options.hasTimeSelection = session->selection()->timeRange().length > 0;
    options.hasSelectedClips = !session->selection()->clips().isEmpty();
    options.includeMarkers = false;
    options.bestQuality = prefs->value(bestQualityKey, false).toBool();
    // The requested extent is preselected only when the session has such a selection; otherwise
    // the scope keeps its default. The user can still change it, so the code after the dialog
    // reads dialog.scope() and not extent.
    if (extent == MixdownExtent::TimeSelection && options.hasTimeSelection)
        options.scope = extent;
    else if (extent == MixdownExtent::SelectedClips && options.hasSelectedClips)
        options.scope = extent;
    ExportSettingsDialog dialog(options, promptHost());
    if (execDialog(&dialog) != QDialog::Accepted || !session)
        return false;
    // A mix has no source file: the proposal for another format starts from the session's depth.
    model::WaveData mixState;
    // Depth and float flag are separate fields: a 32-bit session becomes 24 with floatSamples set,
    // a 16-bit one stays 16 without it.
    mixState.bitDepth = std::min(data->settings.bitDepth, 24);
    mixState.floatSamples = data->settings.bitDepth >= 32;
    const TypedExport typed = exportForTypedName(dialog.targetPath(), dialog.spec(), [&](const QString &path) {
        return services::specForPath(mixState, media::AudioFileInfo(), path, prefs->defaultDither());
    });
    if (!typed.problem.isEmpty())
        return showError(QStringLiteral("operationFailed"), tr("Export Multitrack Mixdown"), typed.problem, QString());
    const media::ExportSpec &spec = typed.spec;
    services::MixdownScope mixdownScope;
    // The tail is asked for by default and so also applies to selected clips. A time selection
    // turns it off below, leaving the chosen range as the only extent given.
    mixdownScope.tail = true;
    mixdownScope.quality = dialog.bestQuality() ? services::RenderQuality::Best : services::RenderQuality::AsPlayed;
    prefs->setValue(bestQualityKey, dialog.bestQuality());
    if (dialog.scope() == MixdownExtent::TimeSelection) {
        // The range is read from the session now, after the dialog has closed, and not kept from
        // when the options were filled.
        mixdownScope.range = session->selection()->timeRange();
        mixdownScope.tail = false;
    } else if (dialog.scope() == MixdownExtent::SelectedClips) {
        mixdownScope.clipIds = session->selection()->clips();
    }
    // Mixdowns remember their settings under a key of their own, so they do not change what the
    // file export proposes; only the folder is shared.
    prefs->setValue(mixdownLastSpecKey, panels::exportSpecToJson(spec));
    prefs->setValue(exportFolderKey, QFileInfo(typed.path).absolutePath());
    return reportStarted(m_session->multitrackService()->mixdown(session, mixdownScope, typed.path, spec),
                         tr("Export Multitrack Mixdown"));
}

bool MainWindow::collectSession()
{
    QPointer<SessionItem> session = m_session->activeSessionItem();
    if (!session || session->isBusy())
        return false;
    // A session named "Demo" gives "Demo Collected." plus the session suffix, so the proposed name
    // differs from that of the open session.
    const QString proposal = QDir(dialogFolder(session))
                                 .filePath(itemBaseName(session) + QStringLiteral(" Collected.")
                                           + services::Session::sessionFileSuffix());
    const QString path =
        chooseSessionFile(QStringLiteral("collectSession"), tr("Save Session with Copies of Media"), proposal);
    // An empty path means no file was chosen. The session is tested again because it may have gone
    // while the question was open.
    if (path.isEmpty() || !session)
        return false;
    // This goes to the general dialog folder and not to the export folder, matching where the
    // proposal above came from.
    rememberDialogFolder(path);
    return reportStarted(m_session->collectSession(session, path), tr("Save Session with Copies of Media"));
}

} // namespace cv::ui
