// Transport and recording from the multitrack view: through the engine host's services when
// the controller's services Session has one, else on the engine objects directly.
#include "ui/multitrack/Controller.h"

#include "engine/LiveAnalysis.h"
#include "engine/TrackMeter.h"
#include "engine/live/Player.h"
#include "engine/live/Recorder.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "services/MultitrackService.h"
#include "services/NameTemplate.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/live/EngineHost.h"
#include "services/live/LiveRecordingPeaks.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cv::ui::multitrack {

namespace {

constexpr int kLevelBlockFrames = 1024;
constexpr int kSample16 = 3;
constexpr int kSample24 = 4;
constexpr int kSampleFloat = 6;

QString controllerText(const char *source)
{
    return QCoreApplication::translate("cv::ui::multitrack::Controller", source);
}

core::Frames rollFrames(double seconds, int rate)
{
    return std::max<core::Frames>(0, core::Frames(std::floor(seconds * double(rate))));
}

double linearLevel(float db)
{
    return db <= engine::TrackMeter::kFloorDb ? 0.0 : std::pow(10.0, double(db) / 20.0);
}

} // namespace

services::EngineHost *Controller::engineHost() const
{
    return services::EngineHosts::instance()->hostFor(m_servicesSession.data());
}

EngineObjects Controller::engineObjects() const
{
    EngineObjects objects;
    services::EngineHost *host = engineHost();
    if (!host)
        host = services::EngineHosts::instance()->latest();
    if (host) {
        objects.player = host->player();
        objects.recorder = host->recorder();
        objects.automationWriter = host->automationWriter();
        objects.noEngine = false;
    }
    return objects;
}

services::TransportService *Controller::boundTransport() const
{
    const services::EngineHost *host = engineHost();
    return host ? host->transport() : nullptr;
}

services::TransportService *Controller::transport()
{
    services::EngineHost *host = engineHost();
    services::TransportService *current = host ? host->transport() : nullptr;
    if (current && current != m_transportService.data()) {
        if (m_transportService)
            disconnect(m_transportService, nullptr, this, nullptr);
        m_transportService = current;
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
    if (services::TransportService *running = boundTransport(); running && m_item)
        return std::max<qint64>(0, running->position());
    const engine::Player *player = engineObjects().player;
    if (!player || !m_item)
        return m_cursorFrame;
    const qint64 position = std::max<qint64>(0, player->position());
    if (m_locatePending && position == m_locateFromFrame && m_cursorFrame != m_locateFromFrame)
        return m_cursorFrame;
    m_locatePending = false;
    return position;
}

bool Controller::isPlaying() const
{
    if (services::TransportService *running = boundTransport(); running && m_item)
        return running->isPlaying();
    const engine::Player *player = engineObjects().player;
    return player && m_item && player->state() != engine::TransportState::Stopped;
}

void Controller::locate(qint64 frame)
{
    frame = std::max<qint64>(0, frame);
    m_cursorFrame = frame;
    if (services::TransportService *running = transport(); running && m_item) {
        running->locate(frame);
    } else if (engine::Player *player = engineObjects().player; player && m_item) {
        m_locateFromFrame = std::max<qint64>(0, player->position());
        m_locatePending = true;
        player->locate(frame);
    }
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
    else if (engine::Player *player = engineObjects().player)
        player->scrubBegin(frame);
}

void Controller::scrubTo(qint64 frame)
{
    wakeTick();
    if (services::TransportService *running = transport())
        running->scrubTo(frame);
    else if (engine::Player *player = engineObjects().player)
        player->scrubTo(frame);
}

void Controller::scrubEnd()
{
    wakeTick();
    if (services::TransportService *running = transport())
        running->scrubEnd();
    else if (engine::Player *player = engineObjects().player)
        player->scrubEnd();
}

void Controller::setLoopRange(const model::FrameRange &range)
{
    if (range == m_loopRange)
        return;
    m_loopRange = range;
    if (services::TransportService *running = transport(); running && m_item)
        running->setLoop(range.length > 0);
    else if (engine::Player *player = engineObjects().player; player && m_item)
        player->setLoop(range, range.length > 0);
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
    engine::Player *player = engineObjects().player;
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    if (!player || !data)
        return nullptr;
    engine::LiveAnalysis &analysis = player->analysis();
    const std::lock_guard<std::mutex> lock(analysis.lock);
    const model::Track *track = data->track(trackId);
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
    if (!host)
        return startRecordingOnEngine(*data);

    const model::FrameRange range = selection()->timeRange();
    services::RecordOptions options;
    options.punch = m_punch && range.length > 0;
    options.loopTakes = !options.punch && m_loopRecord && range.length > 0;
    options.countIn = true;
    services::RecordingService *recorder = host->recording();
    if (recorder != m_recordingService.data()) {
        if (m_recordingService)
            disconnect(m_recordingService, nullptr, this, nullptr);
        m_recordingService = recorder;
        connect(recorder, &services::RecordingService::stopped, this, &Controller::onRecordingStopped);
    }
    const qint64 start = options.punch || options.loopTakes ? range.start : playheadFrame();
    const services::OpResult result = recorder->startSession(m_item.data(), options);
    if (!result.ok) {
        showError(result.message);
        return false;
    }
    m_recording = true;
    m_recordStartFrame = start;
    m_recordingLanes.clear();
    for (const std::shared_ptr<model::Track> &track : data->tracks) {
        if (track->kind == model::TrackKind::Audio && track->recordArm)
            m_recordingLanes.append(RecordingLane{track->id, start, start, {}});
    }
    updateActions();
    emit tick();
    return true;
}

QString Controller::recordingBaseName(const model::SessionData &data) const
{
    const QString name = data.settings.name.isEmpty() && m_item ? m_item->displayName() : data.settings.name;
    return services::safeFileName(name, QStringLiteral("Recording"));
}

bool Controller::startRecordingOnEngine(const model::SessionData &data)
{
    const EngineObjects engine = engineObjects();
    if (!engine.recorder || !engine.player) {
        showError(controllerText("Recording needs an audio input device."));
        return false;
    }
    engine::RecordingSpec spec;
    for (const std::shared_ptr<model::Track> &track : data.tracks) {
        if (track->kind != model::TrackKind::Audio || !track->recordArm)
            continue;
        engine::RecordingInput input;
        input.track = track->id;
        input.firstChannel = std::max(track->input.channel, 0);
        input.channelCount = track->input.channel < 0 || track->input.channelCount < 1
                                 ? std::min(track->channels.channels, 2)
                                 : track->input.channelCount;
        spec.inputs.append(input);
    }
    if (spec.inputs.isEmpty()) {
        showError(controllerText("Arm a track for recording first."));
        return false;
    }
    spec.folder = m_item->mediaFolder();
    QDir().mkpath(spec.folder);
    spec.baseName = recordingBaseName(data);
    spec.sampleType = data.settings.bitDepth == 16 ? kSample16 : data.settings.bitDepth == 24 ? kSample24 : kSampleFloat;
    const model::FrameRange range = selection()->timeRange();
    const bool punching = m_punch && range.length > 0;
    const bool looping = !punching && m_loopRecord && range.length > 0;
    if (punching) {
        spec.punchStart = range.start;
        spec.punchLength = range.length;
    }
    engine.player->setStopAtEnd(false);
    QString error;
    if (!engine.recorder->start(spec, &error)) {
        engine.player->setStopAtEnd(true);
        showError(error.isEmpty() ? controllerText("Recording could not start.") : error);
        return false;
    }
    m_recording = true;
    m_recordStartFrame = punching || looping ? range.start : playheadFrame();
    m_recordingLanes.clear();
    for (const engine::RecordingInput &input : std::as_const(spec.inputs))
        m_recordingLanes.append(RecordingLane{input.track, m_recordStartFrame, m_recordStartFrame, {}});
    if (punching) {
        const services::Preferences *prefs = m_servicesSession ? m_servicesSession->preferences() : nullptr;
        const int rate = data.settings.sampleRate;
        engine.player->setPreRollFrames(prefs ? rollFrames(prefs->preRoll(), rate) : 0);
        engine.player->setPostRollFrames(prefs ? rollFrames(prefs->postRoll(), rate) : 0);
        engine.player->playRange(range, false);
    } else if (looping) {
        engine.player->playRange(range, true);
    } else if (data.settings.metronome.countInBars < 1) {
        engine.player->play();
    } else {
        engine.player->playWithCountIn(data.settings.metronome.countInBars);
    }
    m_wasPlaying = true;
    armAutomation();
    wakeTick();
    updateActions();
    emit tick();
    return true;
}

void Controller::stopRecording()
{
    if (!m_recording)
        return;
    if (services::EngineHost *host = engineHost()) {
        // The service's stopped signal has usually ended it already.
        onRecordingStopped(host->recording()->stop());
        return;
    }
    stopRecordingOnEngine();
    updateActions();
    emit tick();
}

void Controller::stopRecordingOnEngine()
{
    m_recording = false;
    const EngineObjects engine = engineObjects();
    QList<engine::RecordedTake> takes;
    if (engine.player && engine.player->state() != engine::TransportState::Stopped)
        engine.player->stop();
    if (engine.recorder)
        takes = engine.recorder->stop();
    if (engine.player) {
        engine.player->setStopAtEnd(true);
        engine.player->setPreRollFrames(0);
        engine.player->setPostRollFrames(0);
    }
    m_recordingLanes.clear();
    m_wasPlaying = false;
    finishAutomation();

    QHash<core::Id, int> takesPerTrack;
    for (const engine::RecordedTake &take : std::as_const(takes))
        ++takesPerTrack[take.track];
    QStringList messages;
    QList<services::RecordedTake> entries;
    for (const engine::RecordedTake &take : std::as_const(takes)) {
        if (!take.error.isEmpty())
            messages.append(take.error);
        services::RecordedTake entry;
        entry.track = take.track;
        entry.path = take.path;
        entry.start = take.timelineStart;
        entry.take = takesPerTrack.value(take.track) > 1 ? take.take : 0;
        entries.append(entry);
    }
    if (m_item && m_servicesSession && !entries.isEmpty()) {
        QList<core::Id> clips;
        const services::OpResult added =
            m_servicesSession->multitrackService()->commitRecording(m_item.data(), entries, &clips);
        if (added.ok && m_item->selection())
            m_item->selection()->setClips(clips);
        if (!added.message.isEmpty())
            messages.append(added.message);
    }
    showError(messages.join(QLatin1Char('\n')));
}

void Controller::onRecordingStopped(const services::OpResult &result)
{
    if (!m_recording)
        return;
    m_recording = false;
    m_recordingLanes.clear();
    if (!result.ok)
        showError(result.message);
    updateActions();
    emit tick();
}

void Controller::updateRecordingLanes(qint64 frame)
{
    if (const services::LiveRecordingPeaks *peaks = livePeaks()) {
        if (peaks->chunks().isEmpty())
            return;
        const qint64 start = peaks->recordingStart();
        for (RecordingLane &lane : m_recordingLanes) {
            lane.start = start;
            lane.end = start + peaks->recordedFrames();
        }
        return;
    }
    engine::Player *player = engineObjects().player;
    if (!player)
        return;
    const engine::TrackMeter &meter = player->inputMeter();
    double level = 0.0;
    for (int c = 0; c < meter.channelCount(); ++c)
        level = std::max(level, linearLevel(meter.read(c).peakDb));
    for (RecordingLane &lane : m_recordingLanes) {
        if (frame < lane.end) { // the loop wrapped: a new take begins
            lane.end = lane.start;
            lane.levels.clear();
        }
        lane.end = std::max(lane.start, frame);
        while (lane.levels.size() < (lane.end - lane.start) / kLevelBlockFrames)
            lane.levels.append(float(std::min(level, 1.0)));
    }
}

} // namespace cv::ui::multitrack
