// What the editor's commands do: thin handlers that find the target (the active audio file,
// its selection, the view, the transport, or the multitrack view's commands while a session
// is active), ask a dialog where they need input, call one service or view operation and
// report a refusal through the host's message hook.

#include "ui/editor/Actions.h"

#include "core/ParamValues.h"
#include "model/Session.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/NewMarker.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/editor/ConvertSampleTypeDialog.h"
#include "ui/editor/DurationDialog.h"
#include "ui/editor/GenerateDialog.h"
#include "ui/editor/Hub.h"
#include "ui/editor/MixPasteDialog.h"
#include "ui/editor/SpectralSettingsPopup.h"
#include "ui/editor/Transport.h"
#include "ui/editor/WaveView.h"
#include "ui/kit/SharedNames.h"

#include <QCursor>
#include <QDialog>

namespace cv::ui::editor {

namespace {

// A marker written while an operation runs would make that operation drop its result.
bool refusedWhileBusy(const services::WaveItem *wave, Hub *hub)
{
    if (!wave->isBusy())
        return false;
    // Callers test this last in their conditions, so the message appears only when the command
    // would otherwise have gone ahead.
    hub->showMessage(services::busyText(*wave));
    return true;
}

} // namespace

// Looked up afresh on each call, and null when no audio file is active. Handlers that open a
// dialog keep the result in a QPointer instead of a plain pointer.
services::WaveItem *Actions::item() const
{
    return m_hub->services().session->activeWaveItem();
}

services::WaveEditor *Actions::waveEditor() const
{
    return m_hub->services().session->waveEditor();
}

// For edits that finish within the call. A failure without text stays silent, but the refresh runs
// either way, so the command states follow whatever the edit changed.
void Actions::reportResult(const services::OpResult &result)
{
    if (!result.ok && !result.message.isEmpty())
        m_hub->showMessage(result.message);
    refresh();
}

// For operations that are started and identified by an id. Zero means nothing started, and the
// reason is then read from the session's last result; a non-zero id says only that the operation
// began, not that it succeeded.
void Actions::reportStart(int id)
{
    if (id == 0) {
        const services::OpResult result = m_hub->services().session->lastResult();
        if (!result.ok && !result.message.isEmpty())
            m_hub->showMessage(result.message);
    }
    refresh();
}

// True means the command was handed over, not that it changed anything: the view's commands return
// nothing. Callers take true as the signal to skip their waveform fallback.
bool Actions::runOnMultitrack(void (ViewCommands::*command)())
{
    ViewCommands *view = multitrackView();
    if (!view)
        return false;
    (view->*command)();
    return true;
}

void Actions::cut()
{
    if (!runOnMultitrack(&ViewCommands::cut))
        reportResult(waveEditor()->cut(item()));
}

void Actions::copy()
{
    if (!runOnMultitrack(&ViewCommands::copy))
        reportResult(waveEditor()->copy(item()));
}

void Actions::paste()
{
    if (!runOnMultitrack(&ViewCommands::paste))
        reportResult(waveEditor()->paste(item()));
}

void Actions::selectAll()
{
    if (runOnMultitrack(&ViewCommands::selectAll))
        return;
    if (services::WaveItem *wave = item()) {
        // deleteSelection goes by the spectral mode first, so a spectral selection left in place
        // would take precedence over the full range set here.
        wave->selection()->clearSpectral();
        wave->selection()->selectAll();
    }
}

void Actions::deselectAll()
{
    if (runOnMultitrack(&ViewCommands::deselectAll))
        return;
    if (services::WaveItem *wave = item()) {
        model::WaveSelection *selection = wave->selection();
        selection->clearSpectral();
        // Collapses the range to its start instead of resetting it to zero: a start of 1000 with
        // length 500 becomes 1000 with length 0.
        selection->setRange({selection->state().range.start, 0});
    }
}

// Tries three targets in turn: the multitrack view, the active audio file, then the clips selected
// in the active session. The last is reached only when no multitrack view took the command and no
// audio file is active.
void Actions::deleteSelection()
{
    if (runOnMultitrack(&ViewCommands::deleteSelection))
        return;
    if (services::WaveItem *wave = item()) {
        // The two deletions report differently: the spectral one returns an operation id, the
        // plain range one an immediate result.
        if (wave->selection()->state().spectralMode != model::SpectralMode::None)
            reportStart(waveEditor()->deleteSpectralSelection(wave));
        else
            reportResult(waveEditor()->deleteSelection(wave));
        return;
    }
    services::SessionItem *sessionItem = m_hub->services().session->activeSessionItem();
    if (!sessionItem || sessionItem->selection()->clips().isEmpty())
        return;
    // A list of its own, so changes to the selection while the clips are being deleted do not
    // alter what was asked for.
    const QList<core::Id> clips = sessionItem->selection()->clips();
    if (!sessionItem->session()->deleteClips(clips))
        m_hub->showMessage(sessionItem->session()->lastError());
}

void Actions::addMarker(bool range)
{
    model::Marker marker;
    marker.start = m_hub->transport()->position();
    if (services::WaveItem *wave = item()) {
        if (range) {
            const model::FrameRange selection = wave->selection()->state().range;
            // An empty selection on an idle file ends quietly. On a busy file the call goes on to
            // the service, so that its result is reported instead of nothing happening.
            if (selection.length < 1 && !wave->isBusy())
                return;
            marker.start = selection.start;
            marker.length = selection.length;
        }
        core::Id id = 0;
        // The id stays 0 unless the service fills it in, and only a non-zero id moves the view's
        // selection. That happens before reportResult, whose refresh then sees the new marker as
        // the selected one.
        const services::OpResult result = services::addMarker(wave, marker, services::MarkerNaming::Numbered, &id);
        if (WaveView *view = m_hub->view(); view && id != 0)
            view->setSelectedMarker(id);
        reportResult(result);
        return;
    }
    services::SessionItem *sessionItem = m_hub->services().session->activeSessionItem();
    // The order of the tests matters: a range request stops before the multitrack view is called,
    // and the service adds the marker only when no such view took the command. Otherwise just the
    // refresh below remains.
    if (sessionItem && !range && !runOnMultitrack(&ViewCommands::addMarker)) {
        reportResult(services::addMarker(sessionItem, marker, services::MarkerNaming::Numbered));
        return;
    }
    refresh();
}

// Only opens the rename in the view. Without an audio file the busy test is skipped, so the view
// and its selected marker alone decide.
void Actions::renameMarker()
{
    WaveView *view = m_hub->view();
    services::WaveItem *wave = item();
    if (!view || view->selectedMarker() == 0 || (wave && refusedWhileBusy(wave, m_hub)))
        return;
    view->beginMarkerRename(view->selectedMarker());
}

void Actions::deleteMarker()
{
    services::WaveItem *wave = item();
    WaveView *view = m_hub->view();
    if (!wave || !view || view->selectedMarker() == 0 || refusedWhileBusy(wave, m_hub))
        return;
    if (!wave->document()->deleteMarkers({view->selectedMarker()}))
        m_hub->showMessage(wave->document()->lastError());
    refresh();
}

void Actions::insertSilence()
{
    QPointer<services::WaveItem> wave = item();
    if (!wave)
        return;
    DurationDialog dialog(m_hub, tr("Insert Silence"), QStringLiteral("editor.dialog.insertSilence"),
                          m_hub->services().window);
    // The file may close while the dialog is open.
    if (m_hub->runDialog(&dialog) != QDialog::Accepted || !wave)
        return;
    reportResult(waveEditor()->insertSilence(wave, dialog.duration()));
}

void Actions::mixPaste()
{
    QPointer<services::WaveItem> wave = item();
    if (!wave)
        return;
    MixPasteDialog dialog(m_hub->services().window);
    // The pointer test must stay to the right of the dialog call: evaluated left to right, it sees
    // whether the file still exists after the dialog has closed.
    if (m_hub->runDialog(&dialog) != QDialog::Accepted || !wave)
        return;
    reportStart(waveEditor()->mixPaste(wave, dialog.options()));
}

void Actions::convertSampleType()
{
    QPointer<services::WaveItem> wave = item();
    if (!wave)
        return;
    // Shared ownership keeps this data alive for the dialog's initial values.
    const std::shared_ptr<const model::WaveData> data = wave->document()->data();
    services::Preferences *prefs = m_hub->services().session->preferences();
    ConvertSampleTypeDialog dialog(data->sampleRate, data->layout.channels, data->bitDepth, data->floatSamples,
                                   prefs->defaultDither(), m_hub->services().window);
    if (m_hub->runDialog(&dialog) != QDialog::Accepted || !wave)
        return;
    // Remembered only once the dialog is accepted, but before the start, so the choice is kept
    // even if the conversion is refused.
    prefs->setDefaultDither(dialog.dither());
    reportStart(waveEditor()->convertSampleType(wave, dialog.spec()));
}

void Actions::generate(Generated what)
{
    QPointer<services::WaveItem> wave = item();
    if (!wave)
        return;
    QString effectId;
    core::ParamValues params;
    if (what == Generated::Silence) {
        DurationDialog dialog(m_hub, tr("Generate Silence"), QStringLiteral("editor.dialog.generateSilence"),
                              m_hub->services().window);
        if (m_hub->runDialog(&dialog) != QDialog::Accepted || !wave)
            return;
        effectId = generateSilenceEffect;
        // The duration is in frames and the effect takes milliseconds: 22050 frames at 44100 Hz
        // give 0.5 * 1000 = 500. Dividing as doubles keeps the fraction.
        params.numbers.insert(QStringLiteral("length"),
                              double(dialog.duration()) / double(wave->document()->data()->sampleRate) * 1000.0);
    } else {
        GenerateDialog dialog(m_hub, what == Generated::Noise ? GenerateDialog::Noise : GenerateDialog::Tones,
                              m_hub->services().window);
        if (m_hub->runDialog(&dialog) != QDialog::Accepted || !wave)
            return;
        effectId = dialog.effectId();
        params = dialog.parameters();
    }
    reportStart(waveEditor()->generate(wave, effectId, params));
}

void Actions::showSpectralSettings()
{
    WaveView *view = m_hub->view();
    if (!view)
        return;
    // The popup is reused between calls; once it has been destroyed the QPointer reads null and a
    // new one is built for the current view.
    if (!m_spectralPopup)
        m_spectralPopup = new SpectralSettingsPopup(view, view);
    SpectralSettingsPopup *popup = m_spectralPopup;
    // Sync and resize come before placing, because the fallback position uses the popup's width: a
    // 300 pixel popup in a 1000 pixel view lands at x = 688.
    popup->sync();
    popup->adjustSize();
    QPoint at = QCursor::pos();
    // Beside the pointer when the command came from the view, else under its top-right corner.
    if (!view->rect().contains(view->mapFromGlobal(at)))
        at = view->mapToGlobal(QPoint(view->width() - popup->width() - 12, 74));
    popup->move(at);
    popup->show();
}

// Call after the transport has moved, since the playhead is read back from it here. A move to a
// marker leaves the waveform selection as it was.
void Actions::locateFollowUp(LocatedTo where)
{
    Transport *transport = m_hub->transport();
    if (ViewCommands *multitrack = multitrackView())
        multitrack->locate(transport->cursor());
    WaveView *view = m_hub->view();
    if (!view)
        return;
    const qint64 end = transport->length();
    if (services::WaveItem *wave = item()) {
        if (where == LocatedTo::Start)
            wave->selection()->setRange({0, 0});
        else if (where == LocatedTo::End)
            wave->selection()->setRange({end, 0});
    }
    view->ensureVisible(where == LocatedTo::Start ? 0 : where == LocatedTo::End ? end : transport->cursor());
}

// The default stands in for a setting with no stored value, so with a default of true the first
// toggle stores false.
void Actions::toggleBoolSetting(const char *key, bool byDefault)
{
    m_hub->setBoolSetting(key, !m_hub->boolSetting(key, byDefault));
    refresh();
}

} // namespace cv::ui::editor
