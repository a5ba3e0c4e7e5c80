#include "ui/shell/MainWindow.h"

#include "media/SampleType.h"
#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/shell/ExportSpecJson.h"
#include "ui/shell/ShellDialogs.h"

#include <QDir>
#include <QFileInfo>

namespace cv::ui {

using services::SessionItem;
using services::WaveItem;

namespace {

const QString exportFolderKey = QStringLiteral("export/dialogFolder");
const QString exportSpecKey = QStringLiteral("shell/export/lastSpec");
const QString mixdownSpecKey = QStringLiteral("shell/mixdown/lastSpec");
const QString includeMarkersKey = QStringLiteral("shell/export/includeMarkers");
const QString includeMetadataKey = QStringLiteral("shell/export/includeMetadata");
const QString bestQualityKey = QStringLiteral("shell/mixdown/bestQuality");

// What an audio file's export dialogs start from: the spec the services propose for the
// target with the last chosen settings laid over it, and the file's own format.
ExportDialogSetup waveExportSetup(const services::Session *session, WaveItem *item, const QString &specTarget,
                                  const QString &storedSpec)
{
    ExportDialogSetup setup;
    setup.spec = session->exportSpecFor(item, specTarget);
    applyStoredExportSpec(setup.spec, storedSpec);
    setup.sampleRate = item->document()->sampleRate();
    setup.channels = item->document()->data()->layout.channels;
    return setup;
}

} // namespace

bool MainWindow::exportFile()
{
    QPointer<WaveItem> item = m_session->activeWaveItem();
    if (!item || item->isBusy())
        return false;
    services::Preferences *prefs = preferences();
    const QString folder = prefs->value(exportFolderKey, dialogFolder(item)).toString();
    const QString target = QDir(folder).filePath(itemBaseName(item) + QStringLiteral(".wav"));
    ExportDialogSetup setup = waveExportSetup(m_session, item, target, prefs->value(exportSpecKey).toString());
    setup.kind = ExportDialogSetup::ExportFile;
    setup.title = tr("Export File");
    setup.targetPath = target;
    setup.includeMarkers = prefs->value(includeMarkersKey, true).toBool();
    setup.includeMetadata = prefs->value(includeMetadataKey, true).toBool();
    ExportSettingsDialog dialog(setup, this);
    if (execDialog(&dialog) != QDialog::Accepted || !item)
        return false;
    const media::ExportSpec spec = dialog.spec();
    prefs->setValue(exportSpecKey, storedExportSpec(spec));
    prefs->setValue(includeMarkersKey, dialog.includeMarkers());
    prefs->setValue(includeMetadataKey, dialog.includeMetadata());
    prefs->setValue(exportFolderKey, QFileInfo(dialog.targetPath()).absolutePath());
    return reportStarted(m_session->exportAs(item, dialog.targetPath(), spec), tr("Export File"));
}

bool MainWindow::exportMarkers()
{
    QPointer<WaveItem> item = m_session->activeWaveItem();
    if (!item || item->isBusy())
        return false;
    services::Preferences *prefs = preferences();
    const QString folder = prefs->value(exportFolderKey, dialogFolder(item)).toString();
    ExportDialogSetup setup = waveExportSetup(m_session, item, QDir(folder).filePath(QStringLiteral("x.wav")),
                                              prefs->value(exportSpecKey).toString());
    setup.kind = ExportDialogSetup::RangeMarkers;
    setup.title = tr("Export Audio Within Range Markers");
    setup.targetPath = folder;
    setup.spec.markers = {};
    setup.includeMarkers = false;
    ExportSettingsDialog dialog(setup, this);
    if (execDialog(&dialog) != QDialog::Accepted || !item)
        return false;
    services::MarkerExportSpec markerSpec;
    markerSpec.folder = dialog.targetPath();
    markerSpec.nameTemplate = dialog.nameTemplate();
    markerSpec.format = dialog.spec();
    markerSpec.overwrite = false;
    prefs->setValue(exportFolderKey, dialog.targetPath());
    return reportStarted(m_session->exportMarkers(item, markerSpec), tr("Export Audio Within Range Markers"));
}

bool MainWindow::exportMixdown(int scope)
{
    QPointer<SessionItem> session = m_session->activeSessionItem();
    if (!session || session->isBusy())
        return false;
    services::Preferences *prefs = preferences();
    const std::shared_ptr<const model::SessionData> data = session->session()->data();
    const QString folder = prefs->value(exportFolderKey, dialogFolder(session)).toString();
    ExportDialogSetup setup;
    setup.kind = ExportDialogSetup::Mixdown;
    setup.title = tr("Export Multitrack Mixdown");
    setup.targetPath = QDir(folder).filePath(itemBaseName(session) + QStringLiteral("_mixdown.wav"));
    setup.spec = media::ExportSpec();
    setup.spec.format = QStringLiteral("wav");
    const int bits = data->settings.bitDepth;
    setup.spec.sampleFormat = bits < 32 ? media::sampleTypeForBits(bits) : media::SampleF32;
    applyStoredExportSpec(setup.spec, prefs->value(mixdownSpecKey).toString());
    setup.sampleRate = data->settings.sampleRate;
    setup.channels = data->settings.masterChannels.channels;
    setup.hasTimeSelection = session->selection()->timeRange().length > 0;
    setup.hasSelectedClips = !session->selection()->clips().isEmpty();
    setup.includeMarkers = false;
    setup.bestQuality = prefs->value(bestQualityKey, false).toBool();
    setup.scope = 0;
    if (scope == 1 && setup.hasTimeSelection)
        setup.scope = 1;
    else if (scope == 2 && setup.hasSelectedClips)
        setup.scope = 2;
    ExportSettingsDialog dialog(setup, this);
    if (execDialog(&dialog) != QDialog::Accepted || !session)
        return false;
    const media::ExportSpec spec = dialog.spec();
    services::MixdownScope mixdownScope;
    mixdownScope.tail = true;
    mixdownScope.quality = dialog.bestQuality() ? services::RenderQuality::Best : services::RenderQuality::AsPlayed;
    prefs->setValue(bestQualityKey, dialog.bestQuality());
    if (dialog.scope() == 1) {
        mixdownScope.range = session->selection()->timeRange();
        mixdownScope.tail = false;
    } else if (dialog.scope() == 2) {
        mixdownScope.clipIds = session->selection()->clips();
    }
    prefs->setValue(mixdownSpecKey, storedExportSpec(spec));
    prefs->setValue(exportFolderKey, QFileInfo(dialog.targetPath()).absolutePath());
    return reportStarted(m_session->multitrackService()->mixdown(session, mixdownScope, dialog.targetPath(), spec),
                         tr("Export Multitrack Mixdown"));
}

bool MainWindow::collectSession()
{
    QPointer<SessionItem> session = m_session->activeSessionItem();
    if (!session || session->isBusy())
        return false;
    const QString proposal = QDir(dialogFolder(session))
                                 .filePath(itemBaseName(session) + QStringLiteral(" Collected.")
                                           + services::Session::sessionFileSuffix());
    const QString path =
        chooseSessionFile(QStringLiteral("collectSession"), tr("Save Session with Copies of Media"), proposal);
    if (path.isEmpty() || !session)
        return false;
    rememberDialogFolder(path);
    return reportStarted(m_session->collectSession(session, path), tr("Save Session with Copies of Media"));
}

} // namespace cv::ui
