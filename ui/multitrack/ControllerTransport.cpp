// Transport and recording from the multitrack view, through the engine host's services of
// the controller's services Session; without a host nothing plays or records.
#include "ui/multitrack/Controller.h"

#include "engine/LiveAnalysis.h"
#include "engine/TrackMeter.h"
#include "engine/live/Player.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/live/EngineHost.h"
#include "services/live/LiveRecordingPeaks.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>

namespace cv::ui::multitrack {

namespace {

QString controllerText(const char *source)
{
    // A free function has no tr() of the class, so the context is named here. It must match the
    // full class name for the translation to be found alongside the class's own texts.
    return QCoreApplication::translate("cv::ui::multitrack::Controller", source);
}

} // namespace

services::EngineHost *Controller::engineHost() const
{
    // Looked up on every call and not stored, so callers must be ready for null and should not
    // keep the pointer.
    return services::EngineHosts::instance()->hostFor(m_servicesSession.data());
}

services::TransportService *Controller::boundTransport() const
{
    // The const queries use this variant because it only looks the transport up; transport() also
    // connects its signals.
    const services::EngineHost *host = engineHost();
    return host ? host->transport() : nullptr;
}

services::TransportService *Controller::transport()
{
    services::EngineHost *host = engineHost();
    services::TransportService *current = host ? host->transport() : nullptr;
    // Connections are made only when the transport differs from the last one. Without this test
    // each call would add another set, and onTick would run several times per signal.
    if (current && current != m_transportService.data()) {
        if (m_transportService)
            disconnect(m_transportService, nullptr, this, nullptr);
        m_transportService = current;
        // The cursor is stored before onTick so that the tick already sees the new frame.
        connect(current, &services::TransportService::cursorChanged, this, [this](qint64 frame) {
            m_cursorFrame = frame;
            onTick();
        });
        connect(current, &services::TransportService::stateChanged, this, &Controller::onTick);
        connect(host->recording()->livePeaks(), &services::LiveRecordingPeaks::changed, this, &Controller::onTick);
    }
    return current;
}

qint64 Controller::playheadFrame() const
{
    // The transport's position counts only while an item is attached; otherwise the stored cursor
    // is the playhead.
    if (services::TransportService *running = boundTransport(); running && m_item)
        return std::max<qint64>(0, running->position());
    return m_cursorFrame;
}

bool Controller::isPlaying() const
{
    const services::TransportService *running = boundTransport();
    return running && m_item && running->isPlaying();
}

void Controller::locate(qint64 frame)
{
    frame = std::max<qint64>(0, frame);
    // Stored before the transport is asked, so the cursor moves even when there is no host.
    m_cursorFrame = frame;
    if (services::TransportService *running = transport(); running && m_item)
        running->locate(frame);
    // Taken from playheadFrame() after the move, so the next tick compares against the new
    // position.
    m_lastTickFrame = playheadFrame();
    wakeTick();
    updateActions();
    emit tick();
}

void Controller::scrubBegin(qint64 frame)
{
    wakeTick();
    if (services::TransportService *running = transport())
        running->scrubBegin(frame);
}

void Controller::scrubTo(qint64 frame)
{
    wakeTick();
    if (services::TransportService *running = transport())
        running->scrubTo(frame);
}

void Controller::scrubEnd()
{
    wakeTick();
    if (services::TransportService *running = transport())
        running->scrubEnd();
}

void Controller::setLoopRange(const model::FrameRange &range)
{
    // An unchanged range returns early and causes no signal or transport call.
    if (range == m_loopRange)
        return;
    m_loopRange = range;
    // The transport receives only whether looping is on: a range with zero length switches it off.
    if (services::TransportService *running = transport(); running && m_item)
        running->setLoop(range.length > 0);
    updateActions();
    emit viewChanged();
}

services::LiveRecordingPeaks *Controller::livePeaks() const
{
    const services::EngineHost *host = engineHost();
    return host ? host->recording()->livePeaks() : nullptr;
}

std::shared_ptr<engine::TrackMeter> Controller::trackMeters(core::Id trackId) const
{
    const services::EngineHost *host = engineHost();
    engine::Player *player = host ? host->player() : nullptr;
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    if (!player || !data)
        return nullptr;
    engine::LiveAnalysis &analysis = player->analysis();
    // The lock covers both the master meter and the map of track meters. The returned shared
    // pointer is copied while it is held, so the meter stays alive for the caller after release.
    const std::lock_guard<std::mutex> lock(analysis.lock);
    const model::Track *track = data->track(trackId);
    // Without a separate master meter the master is looked up by id like other tracks. An id
    // missing from the map gives a null pointer.
    if (track && track->kind == model::TrackKind::Master && analysis.masterMeter)
        return analysis.masterMeter;
    return analysis.trackMeters.value(trackId);
}

// ---- recording

void Controller::toggleRecord()
{
    if (m_recording)
        stopRecording();
    else
        startRecording();
}

bool Controller::startRecording()
{
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    if (m_recording || !isEditable() || !data)
        return false;
    services::EngineHost *host = engineHost();
    if (!host) {
        showError(controllerText("Recording needs an audio input device."));
        return false;
    }

    const model::FrameRange range = selection()->timeRange();
    services::RecordOptions options;
    // Punch takes precedence over loop takes, and both need a time range. With both switched on
    // and a range set, punch is true and loopTakes is false.
    options.punch = m_punch && range.length > 0;
    options.loopTakes = !options.punch && m_loopRecord && range.length > 0;
    options.countIn = true;
    services::RecordingService *recorder = host->recording();
    // Connected before recording starts, so an early stop is noticed, and only once per recorder.
    if (recorder != m_recordingService.data()) {
        if (m_recordingService)
            disconnect(m_recordingService, nullptr, this, nullptr);
        m_recordingService = recorder;
        connect(recorder, &services::RecordingService::stopped, this, &Controller::onRecordingStopped);
    }
    // Punch and loop takes begin at the range, anything else at the playhead. It is read before
    // startSession, which may move the transport.
    const qint64 start = options.punch || options.loopTakes ? range.start : playheadFrame();
    const services::OpResult result = recorder->startSession(m_item.data(), options);
    if (!result.ok) {
        showError(result.message);
        return false;
    }
    m_recording = true;
    m_recordStartFrame = start;
    m_recordingLanes.clear();
    // Each armed audio track gets a lane of zero length, which updateRecordingLanes() extends as
    // frames arrive.
    for (const std::shared_ptr<model::Track> &track : data->tracks) {
        if (track->kind == model::TrackKind::Audio && track->recordArm)
            m_recordingLanes.append(RecordingLane{track->id, start, start});
    }
    updateActions();
    emit tick();
    return true;
}

void Controller::stopRecording()
{
    if (!m_recording)
        return;
    // The service's stopped signal has usually ended it already; a host that went meanwhile
    // took its recording with it.
    services::EngineHost *host = engineHost();
    onRecordingStopped(host ? host->recording()->stop() : services::OpResult::success());
}

void Controller::onRecordingStopped(const services::OpResult &result)
{
    // One stop can arrive here twice, through the signal and from stopRecording(). The first call
    // clears m_recording, so an error is shown only once.
    if (!m_recording)
        return;
    m_recording = false;
    m_recordingLanes.clear();
    if (!result.ok)
        showError(result.message);
    updateActions();
    emit tick();
}

void Controller::updateRecordingLanes()
{
    const services::LiveRecordingPeaks *peaks = livePeaks();
    if (!peaks || peaks->chunks().isEmpty())
        return;
    // The recorder's own start replaces the provisional one. All lanes share the same extent: a
    // start of 48000 with 24000 recorded frames ends at 72000.
    const qint64 start = peaks->recordingStart();
    for (RecordingLane &lane : m_recordingLanes) {
        lane.start = start;
        lane.end = start + peaks->recordedFrames();
    }
}

} // namespace cv::ui::multitrack
