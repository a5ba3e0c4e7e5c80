/*
 * Takes a recording from its start to its commit. startWave and startSession check the request,
 * open the input, start the recorder and only then leave the idle mode; a timer feeds the live
 * peaks from there. A stop request, an interruption, the end of a punch range and a closing item
 * all lead to finishStop, which stops the engine, collects the take files and passes them to
 * commitWave or commitSession, or leaves them on disk if the item is going. The mode says what is
 * running, and the stopping flag keeps signals raised during the stop from starting a second one.
 */
#include "services/live/RecordingService.h"

#include "engine/TrackMeter.h"
#include "engine/live/Player.h"
#include "engine/live/Recorder.h"
#include "model/AudioFragment.h"
#include "model/SessionData.h"
#include "services/AppFolders.h"
#include "services/BlockStoreImpl.h"
#include "services/DocOp.h"
#include "services/EffectApplier.h"
#include "services/MultitrackService.h"
#include "services/NameTemplate.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "services/live/DeviceService.h"
#include "services/live/LiveRecordingPeaks.h"
#include "services/live/TransportService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace cv::services {

namespace {

constexpr int kPollMs = 30;
constexpr float kFloorDb = -144.0f;
// Sample types of the recorder: 16-bit, 24-bit PCM and 32-bit float.
constexpr int kSample16 = 3;
constexpr int kSample24 = 4;
constexpr int kSampleFloat = 6;
constexpr int kConvertQuality = 2;

// Anything but Idle counts as recording. The mode is set after the recorder has started and goes
// back to Idle before the takes are committed.
enum class Mode { Idle, Wave, Session };
enum class SessionStart { Punch, LoopTakes, CountIn, OnTheFly, Plain };

// Whole frames of a roll time, rounded down: 1.5 seconds at 48000 give 72000. Zero, negative and
// NaN times give 0, and the cap is applied before the cast because a double beyond the integer's
// range must not be converted.
core::Frames rollFrames(double seconds, int rate)
{
    const double frames = std::trunc(seconds * double(rate));
    return frames > 0.0 ? core::Frames(std::min(frames, 9.0e15)) : 0;
}

// Take files are named after the session, cleaned as every file name the program makes.
QString takeBaseName(const QString &name)
{
    return safeFileName(name, QStringLiteral("Recording"));
}

// Gathers one input per armed audio track, and in `needed` the channel count the device must offer
// for all of them. Tracks on channels 0-1 and on channel 2 need 3. With nothing armed the list is
// empty and `needed` stays 1.
QList<engine::RecordingInput> armedInputs(const model::SessionData &data, int *needed)
{
    QList<engine::RecordingInput> inputs;
    *needed = 1;
    for (const std::shared_ptr<model::Track> &track : data.tracks) {
        if (!track || track->kind != model::TrackKind::Audio || !track->recordArm)
            continue;
        engine::RecordingInput input;
        input.track = track->id;
        input.firstChannel = std::max(track->input.channel, 0);
        // A track with no input chosen (a negative channel) records from channel 0, as wide as the
        // track itself but at most two channels.
        input.channelCount = track->input.channel >= 0 && track->input.channelCount > 0
                                 ? track->input.channelCount
                                 : std::min(track->channels.channels, 2);
        inputs.append(input);
        *needed = std::max(*needed, input.firstChannel + input.channelCount);
    }
    return inputs;
}

QStringList takeErrors(const QList<engine::RecordedTake> &files)
{
    QStringList errors;
    for (const engine::RecordedTake &file : files) {
        if (!file.error.isEmpty())
            errors.append(file.error);
    }
    return errors;
}

QString fileList(const QStringList &paths)
{
    QStringList shown;
    for (const QString &path : paths)
        shown.append(QDir::toNativeSeparators(path));
    return shown.join(u'\n');
}

} // namespace

// State of the one recording that can run at a time. Which of the two item pointers counts depends
// on the mode; both turn null by themselves if the item is destroyed.
struct RecordingService::Private {
    Session *session = nullptr;
    engine::Player *player = nullptr;
    engine::Recorder *recorder = nullptr;
    DeviceService *devices = nullptr;
    TransportService *transport = nullptr;
    LiveRecordingPeaks *peaks = nullptr;
    QTimer timer;
    Mode mode = Mode::Idle;
    QPointer<WaveItem> waveItem;
    QPointer<SessionItem> sessionItem;
    // The session operation of a recording into a file; 0 when there is none. Session recordings
    // do not begin one.
    int operationId = 0;
    core::Frames startFrame = 0;
    // True when a recording is responsible for closing the input at its end. An input that was
    // already open when the recording began is left open.
    bool inputOpenedHere = false;
    bool monitoring = false;
    bool punch = false;
    // Set for the whole of finishStop, since stopping the player or the recorder can signal back
    // into this class.
    bool stopping = false;

    QString text(const char *source) const { return RecordingService::tr(source); }
    void stopPreviewAndTransport(OpenItem *item) const;
    OpResult commitWave(WaveItem *item, const QList<engine::RecordedTake> &files, QStringList errors) const;
    OpResult commitSession(SessionItem *item, const QList<engine::RecordedTake> &files,
                           const QStringList &errors) const;
    QStringList keepWaveTakes(const QList<engine::RecordedTake> &files) const;
};

// Before a recording that takes over the transport: nothing else plays, and the item to
// record is the active one, with its content in the player.
void RecordingService::Private::stopPreviewAndTransport(OpenItem *item) const
{
    session->effectApplier()->stopPreview();
    transport->stop();
    session->setActiveItem(item);
    transport->refreshContent();
}

RecordingService::RecordingService(Session *session, engine::Player *player, engine::Recorder *recorder,
                                   DeviceService *devices, TransportService *transport, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->session = session;
    d->player = player;
    d->recorder = recorder;
    d->devices = devices;
    d->transport = transport;
    // One object serves all recordings and is reset for each, so a view can keep the pointer that
    // livePeaks gives.
    d->peaks = new LiveRecordingPeaks(this);
    d->timer.setInterval(kPollMs);
    connect(&d->timer, &QTimer::timeout, this, &RecordingService::pollLevels);
    connect(recorder, &engine::Recorder::interrupted, this, &RecordingService::recorderInterrupted);
    connect(player, &engine::Player::finished, this, &RecordingService::playerFinished);
    connect(session, &Session::itemClosing, this, &RecordingService::itemClosing);
    connect(session, &Session::itemAboutToClose, this, &RecordingService::itemAboutToClose);
}

// A running recording is committed here as well, so the session, player, recorder and devices must
// outlive this service.
RecordingService::~RecordingService()
{
    if (isRecording())
        stop();
}

OpResult RecordingService::start(const RecordOptions &options)
{
    if (SessionItem *item = d->session->activeSessionItem())
        return startSession(item, options);
    return startWave(d->session->activeWaveItem());
}

// Reuses an open input that has enough channels and otherwise opens it with the count asked for.
// Only going from closed to open marks the input as the recording's own; widening an input that
// monitoring had opened does not.
OpResult RecordingService::ensureInput(int channels)
{
    if (d->devices->isInputOpen() && d->devices->inputChannels() >= channels)
        return OpResult::success();
    const bool wasOpen = d->devices->isInputOpen();
    const OpResult opened = d->devices->openInput(channels);
    if (opened.ok && !wasOpen)
        d->inputOpenedHere = true;
    return opened;
}

void RecordingService::releaseInput()
{
    // If monitoring was switched on during the recording, the input stays open, and switching
    // monitoring off closes it later. The mark is cleared either way, so it cannot carry over to
    // the next recording.
    if (d->inputOpenedHere && !d->monitoring)
        d->devices->closeInput();
    d->inputOpenedHere = false;
}

OpResult RecordingService::startWave(WaveItem *item)
{
    if (isRecording())
        return OpResult::failure(tr("A recording is already running."));
    if (item && !d->session->waveItems().contains(item))
        return OpResult::failure(tr("The file is not open."));
    if (item && item->isBusy())
        return OpResult::failure(busyText(*item));
    // Said before anything is made or stopped, not by the device's open that would fail.
    if (d->devices->isInputUnavailable())
        return OpResult::failure(d->devices->inputProblem());
    if (!item) {
        const Preferences *prefs = d->session->preferences();
        NewFileSettings settings;
        settings.sampleRate = prefs->defaultSampleRate();
        settings.channels = prefs->defaultChannels();
        settings.bitDepth = prefs->defaultBitDepth();
        OpenItem *made = nullptr;
        const OpResult created = d->session->newFile(settings, &made);
        if (!created.ok)
            return created;
        item = qobject_cast<WaveItem *>(made);
        if (!item)
            return OpResult::failure(tr("Recording could not start."));
    }
    // Comes after the refusals above, so that a refused recording leaves playback alone.
    d->stopPreviewAndTransport(item);
    model::WaveDocument *document = item->document();
    const OpResult input = ensureInput(std::min(document->channelCount(), 2));
    if (!input.ok)
        return input;

    engine::RecordingSpec spec;
    // No wider than the file or the opened input, and within the 8 channels a peak chunk holds. A
    // stereo file on a mono input gives a mono take, which commitWave can paste as it is; a
    // six-channel file gets a stereo take, which is converted.
    const int channels = std::clamp(std::min(document->channelCount(), d->devices->inputChannels()), 1, 8);
    spec.inputs = {engine::RecordingInput{0, 0, channels}};
    spec.folder = d->session->blockStore()->tempFolderPath();
    spec.baseName = QStringLiteral("Recording");
    spec.sampleType = kSampleFloat;
    // The transport does not roll: the take lands where the selection starts.
    spec.followTransport = false;
    spec.startFrame = std::clamp<core::Frames>(item->selection()->state().range.start, 0, document->length());
    QString error;
    // finishStop will not run for a recording that never began, so the input is released here.
    if (!d->recorder->start(spec, &error)) {
        releaseInput();
        return OpResult::failure(error.isEmpty() ? tr("Recording could not start.") : error);
    }
    d->mode = Mode::Wave;
    d->waveItem = item;
    d->startFrame = spec.startFrame;
    d->punch = false;
    // The callback goes through stop, so ending the recording by way of the operation still
    // commits the take. finishStop reports the result back under this id.
    d->operationId = d->session->beginOperation(item, [this] {
        if (isRecording())
            stop();
    });
    d->peaks->reset(spec.startFrame, channels);
    d->timer.start();
    emit started();
    return OpResult::success();
}

OpResult RecordingService::startSession(SessionItem *item, const RecordOptions &options)
{
    if (isRecording())
        return OpResult::failure(tr("A recording is already running."));
    if (!item || !d->session->sessionItems().contains(item))
        return OpResult::failure(tr("No session is open."));
    if (item->isReadOnly())
        return OpResult::failure(tr("This session is read-only."));
    const std::shared_ptr<const model::SessionData> data = item->session()->data();
    int needed = 1;
    const QList<engine::RecordingInput> inputs = armedInputs(*data, &needed);
    if (inputs.isEmpty())
        return OpResult::failure(tr("Arm a track for recording first."));
    if (d->devices->isInputUnavailable())
        return OpResult::failure(d->devices->inputProblem());

    const model::FrameRange selection = item->selection()->timeRange();
    const bool hasSelection = selection.length > 0;
    SessionStart how = SessionStart::Plain;
    // The first match wins. Punch and loop takes need a time selection and are passed over without
    // one: punch and count-in asked for with no selection, and two count-in bars set, gives
    // CountIn.
    if (options.punch && hasSelection)
        how = SessionStart::Punch;
    else if (options.loopTakes && hasSelection)
        how = SessionStart::LoopTakes;
    else if (options.countIn && data->settings.metronome.countInBars > 0)
        how = SessionStart::CountIn;
    else if (!d->session->effectApplier()->isPreviewing() && d->transport->isPlaying()
             && d->session->activeItem() == item)
        how = SessionStart::OnTheFly;
    // Joining running playback must not interrupt it. The other ways begin from a stopped
    // transport with this session as the active item.
    if (how != SessionStart::OnTheFly)
        d->stopPreviewAndTransport(item);

    if (!d->devices->isOutputOpen()) {
        const OpResult output = d->devices->openOutput();
        if (!output.ok)
            return output;
    }
    const OpResult input = ensureInput(needed);
    if (!input.ok)
        return input;

    engine::RecordingSpec spec;
    spec.inputs = inputs;
    spec.folder = item->mediaFolder();
    ensureFolder(spec.folder);
    const QString name = data->settings.name.isEmpty() ? item->displayName() : data->settings.name;
    spec.baseName = takeBaseName(name);
    const int depth = data->settings.bitDepth;
    // Depths 16 and 24 keep their own PCM type; any other depth, such as 32, is recorded as float.
    spec.sampleType = depth == 16 ? kSample16 : depth == 24 ? kSample24 : kSampleFloat;
    spec.followTransport = true;
    if (how == SessionStart::Punch) {
        spec.punchStart = selection.start;
        spec.punchLength = selection.length;
    }
    spec.latencyAdjust = 0;
    // Lets the transport roll on past the end of the existing material while recording. The
    // failure path below and finishStop both set it back.
    d->player->setStopAtEnd(false);
    QString error;
    // The recorder starts before the player is told to roll, so it is ready when the transport
    // begins to move.
    if (!d->recorder->start(spec, &error)) {
        d->player->setStopAtEnd(true);
        releaseInput();
        return OpResult::failure(error.isEmpty() ? tr("Recording could not start.") : error);
    }

    d->mode = Mode::Session;
    d->sessionItem = item;
    d->punch = how == SessionStart::Punch;
    // The frame where the take is drawn from. For a punch it is the start of the selection, not of
    // the pre-roll; on the fly it is the position playback has reached by now.
    if (how == SessionStart::Punch || how == SessionStart::LoopTakes)
        d->startFrame = selection.start;
    else if (how == SessionStart::OnTheFly)
        d->startFrame = d->transport->position();
    else
        d->startFrame = d->transport->cursor();
    d->peaks->reset(d->startFrame, std::min(needed, d->devices->inputChannels()));
    d->timer.start();
    d->player->setReturnToStart(false);
    const int rate = data->settings.sampleRate;
    const Preferences *prefs = d->session->preferences();
    switch (how) {
    case SessionStart::Punch:
        d->player->setPreRollFrames(rollFrames(prefs->preRoll(), rate));
        d->player->setPostRollFrames(rollFrames(prefs->postRoll(), rate));
        d->player->playRange(selection, false);
        break;
    case SessionStart::LoopTakes:
        // Rolls are cleared because passes of a loop follow each other directly.
        d->player->setPreRollFrames(0);
        d->player->setPostRollFrames(0);
        d->player->playRange(selection, true);
        break;
    case SessionStart::CountIn:
        d->player->locate(d->startFrame);
        d->player->playWithCountIn(data->settings.metronome.countInBars);
        break;
    case SessionStart::Plain:
        d->player->playFrom(d->startFrame);
        break;
    case SessionStart::OnTheFly:
        break;
    }
    emit started();
    return OpResult::success();
}

// Adds one chunk to the live picture from the meter's present reading. finishStop also calls it
// directly, once the timer is off.
void RecordingService::pollLevels()
{
    if (!isRecording() || !d->peaks->isActive())
        return;
    LiveRecordingPeaks::Chunk chunk;
    const engine::TrackMeter &meter = d->player->inputMeter();
    for (int c = 0; c < d->peaks->channels(); ++c) {
        const float db = c < meter.channelCount() ? meter.read(c).peakDb : kFloorDb;
        // Converts decibels to a linear peak: 0 dB gives 1, -20 dB gives 0.1, and the floor or
        // below gives exactly 0. A channel the meter lacks counts as silent.
        chunk.peak[size_t(c)] = db <= kFloorDb ? 0.0f : std::pow(10.0f, db / 20.0f);
    }
    chunk.end = d->recorder->capturedFrames();
    // A poll in which no new frames were captured adds nothing. This keeps the chunk ends strictly
    // rising, as the search in peakOver requires.
    if (chunk.end > d->peaks->recordedFrames())
        d->peaks->append(chunk);
}

OpResult RecordingService::stop()
{
    if (!isRecording() || d->stopping)
        return OpResult::failure(tr("Nothing is being recorded."));
    return finishStop(false);
}

// Ends the recording. A closing item gets no commit: its takes stay on disk, and the
// result names them.
OpResult RecordingService::finishStop(bool closing)
{
    // Must come first: the player's finished signal or an interruption raised below would
    // otherwise call stop again.
    d->stopping = true;
    d->timer.stop();
    // Picks up the frames since the last tick. It has to run before the mode and the peaks are
    // made inactive, because pollLevels returns early for either.
    pollLevels();
    const Mode mode = d->mode;
    if (mode == Mode::Session && d->player->state() != engine::TransportState::Stopped)
        d->player->stop();
    const QList<engine::RecordedTake> files = d->recorder->stop();
    // From here isRecording is false and recordingItem is null, although the commit is still
    // ahead; the local copy of the mode chooses the branch.
    d->mode = Mode::Idle;
    d->peaks->setActive(false);
    const QStringList errors = takeErrors(files);

    OpResult result;
    if (mode == Mode::Session) {
        // Undoes the player settings that startSession made, so that later playback stops at the
        // end and has no rolls.
        d->player->setStopAtEnd(true);
        d->player->setPreRollFrames(0);
        d->player->setPostRollFrames(0);
        SessionItem *item = std::exchange(d->sessionItem, nullptr);
        // The pointer alone is not enough: an item can still exist after it has left the session's
        // list, and it must not be edited then.
        if (!closing && item && d->session->sessionItems().contains(item)) {
            result = d->commitSession(item, files, errors);
        } else {
            QStringList paths;
            for (const engine::RecordedTake &file : files) {
                if (!file.path.isEmpty() && QFileInfo::exists(file.path))
                    paths.append(file.path);
            }
            QString message = tr("The session was closed. The recorded files are in its media folder.");
            if (!paths.isEmpty())
                message += u'\n' + fileList(paths);
            result = OpResult::failure(message);
        }
    } else {
        WaveItem *item = std::exchange(d->waveItem, nullptr);
        const int operation = std::exchange(d->operationId, 0);
        if (!closing && item && d->session->waveItems().contains(item)) {
            result = d->commitWave(item, files, errors);
        } else {
            const QStringList kept = d->keepWaveTakes(files);
            QString message = tr("The file was closed.");
            if (!kept.isEmpty())
                message += u' ' + tr("The recording was kept in:") + u'\n' + fileList(kept);
            result = OpResult::failure(message);
        }
        if (operation != 0)
            d->session->finishOperation(operation, result);
        // commitWave has selected the recorded range, so this puts the cursor behind it: a take of
        // 48000 frames at 10000 leaves it at 58000.
        if (result.ok && item) {
            const model::FrameRange range = item->selection()->state().range;
            d->transport->locate(range.start + range.length);
        }
    }
    releaseInput();
    // Cleared only now because commitSession copies the flag into each take.
    d->punch = false;
    d->stopping = false;
    // Emitted last, with all state reset, so a receiver may start the next recording at once.
    emit stopped(result);
    return result;
}

OpResult RecordingService::Private::commitWave(WaveItem *item, const QList<engine::RecordedTake> &files,
                                               QStringList errors) const
{
    model::WaveDocument *document = item->document();
    BlockStoreImpl *store = session->blockStore();
    // Mode 1 inserts and moves later audio back; any other value overwrites.
    const bool insert = session->preferences()->recordingWaveMode() == 1;
    // Clamped again, since the length is read anew here and the start frame dates from the
    // beginning of the recording.
    const core::Frames first = std::clamp<core::Frames>(startFrame, 0, document->length());
    core::Frames insertion = first;
    bool any = false;
    // Several takes (an overrun splits one) undo together.
    document->beginGesture(text("Record"));
    for (const engine::RecordedTake &file : files) {
        if (file.frames <= 0 || file.path.isEmpty())
            continue;
        QString error;
        // An id of 0 means the import failed. The error is noted and the remaining takes are still
        // tried.
        const core::Id block = store->importRecording(file.path, &error);
        if (block == 0) {
            errors.append(error);
            continue;
        }
        model::AudioFragment fragment = model::fragmentOfBlock(store->info(block));
        const int channels = int(fragment.channels.size());
        // A mono take at the file's rate is pasted without conversion, whatever the file's channel
        // count. Another rate or any other mismatch in channels goes through convertFragment.
        if (fragment.sampleRate != document->sampleRate()
            || (channels != document->channelCount() && channels != 1)) {
            const model::AudioFragment converted = convertFragment(fragment, store, document->sampleRate(),
                                                                   document->channelCount(), kConvertQuality, &error);
            store->remove(block);
            if (converted.sampleRate == 0 || converted.channels.isEmpty()) {
                errors.append(error);
                continue;
            }
            fragment = converted;
        }
        const bool pasted =
            insert ? document->paste(insertion, fragment, model::WaveDocument::AllChannels, text("Record"))
                   : document->pasteOverwrite(insertion, fragment, model::WaveDocument::AllChannels, text("Record"));
        // Done whether or not the paste worked, so the blocks of a failed take are given back too.
        for (const core::Id id : fragment.blocks())
            store->remove(id);
        // Takes are laid end to end, and a failed one leaves no gap. From frame 200, takes of 1000
        // and 500 frames land at 200 and 1200, and the selection becomes 200 with length 1500.
        if (pasted) {
            any = true;
            insertion += fragment.channels.front().length();
        } else {
            errors.append(document->lastError());
        }
    }
    document->endGesture();
    // One pasted take is enough for success; errors of the others then travel in the message of
    // the successful result.
    if (!any)
        return OpResult::failure(errors.isEmpty() ? text("Nothing was recorded.") : errors.join(u'\n'));
    item->selection()->setRange(model::FrameRange{first, insertion - first});
    return OpResult::success(errors.join(u'\n'));
}

OpResult RecordingService::Private::commitSession(SessionItem *item, const QList<engine::RecordedTake> &files,
                                                  const QStringList &errors) const
{
    if (files.isEmpty())
        return OpResult::failure(text("Nothing was recorded."));
    // Counts all files of a track, even those without a path, so a track that lost one of two
    // takes still passes on the take number of the other. A track with a single file passes take
    // 0.
    QHash<core::Id, int> filesPerTrack;
    for (const engine::RecordedTake &file : files)
        ++filesPerTrack[file.track];
    QList<RecordedTake> takes;
    for (const engine::RecordedTake &file : files) {
        if (file.path.isEmpty())
            continue;
        takes.append(RecordedTake{file.track, file.path, file.timelineStart,
                                  filesPerTrack.value(file.track) > 1 ? file.take : 0, QString(), punch});
    }
    // Stands when no file has a path: the result is then a failure carrying the recorder's errors.
    OpResult result = OpResult::failure(errors.join(u'\n'));
    if (!takes.isEmpty()) {
        QList<core::Id> clipIds;
        result = session->multitrackService()->commitRecording(item, takes, &clipIds);
        if (result.ok && !clipIds.isEmpty())
            item->selection()->setClips(clipIds);
        if (!errors.isEmpty())
            result.message = (result.message + u'\n' + errors.join(u'\n')).trimmed();
    }
    return result;
}

// Takes of a file that closed unasked would go with the session's temporary folder: they
// move to the data folder's "Recordings", where nothing clears them. Gives where each is now.
QStringList RecordingService::Private::keepWaveTakes(const QList<engine::RecordedTake> &files) const
{
    QStringList kept;
    const QString folder = ensureFolder(QDir(dataFolder()).filePath(QStringLiteral("Recordings")));
    for (const engine::RecordedTake &file : files) {
        if (file.path.isEmpty() || !QFileInfo::exists(file.path))
            continue;
        // A free name is chosen, so a take never replaces one kept earlier under the same file
        // name.
        const QString target = uniqueFilePath(QDir(folder).filePath(QFileInfo(file.path).fileName()));
        // Copying and deleting is the fallback when the rename fails. A take that could not be
        // moved is listed at its old path, so the message still names it.
        const bool moved = QFile::rename(file.path, target)
                           || (QFile::copy(file.path, target) && QFile::remove(file.path));
        kept.append(moved ? target : file.path);
    }
    return kept;
}

OpResult RecordingService::setInputMonitoring(bool on)
{
    if (on == d->monitoring)
        return OpResult::success();
    if (on) {
        // An input that is already open is used with the channels it has.
        if (!d->devices->isInputOpen()) {
            const OpResult opened = d->devices->openInput(2);
            if (!opened.ok)
                return opened;
        }
        d->monitoring = true;
        return OpResult::success();
    }
    d->monitoring = false;
    // Turning monitoring off during a recording must not cut the input. The recording takes over
    // the duty to close it, and releaseInput does so at the end.
    if (isRecording())
        d->inputOpenedHere = true;
    else
        d->devices->closeInput();
    return OpResult::success();
}

bool RecordingService::isRecording() const
{
    return d->mode != Mode::Idle;
}

bool RecordingService::isMonitoring() const
{
    return d->monitoring;
}

LiveRecordingPeaks *RecordingService::livePeaks() const
{
    return d->peaks;
}

core::Frames RecordingService::recordedFrames() const
{
    return isRecording() ? d->recorder->capturedFrames() : 0;
}

OpenItem *RecordingService::recordingItem() const
{
    if (d->mode == Mode::Wave)
        return d->waveItem.data();
    if (d->mode == Mode::Session)
        return d->sessionItem.data();
    return nullptr;
}

double RecordingService::inputLevelDb(int channel) const
{
    const engine::TrackMeter &meter = d->player->inputMeter();
    if (!d->devices->isInputOpen() || channel < 0 || channel >= meter.channelCount())
        return kFloorDb;
    return std::max(double(meter.read(channel).peakDb), double(kFloorDb));
}

// Commits what was captured before telling anyone, so stopped is emitted ahead of interrupted.
void RecordingService::recorderInterrupted(const QString &reason)
{
    if (!isRecording() || d->stopping)
        return;
    const OpResult stopped = stop();
    QString message = reason;
    if (stopped.ok)
        message += u' ' + tr("What was recorded up to that moment was kept.");
    else if (!stopped.message.isEmpty())
        message += u'\n' + stopped.message;
    emit interrupted(message);
}

void RecordingService::playerFinished()
{
    // Only a punch ends with its playback range. Other recordings ignore the player's finished
    // signal and run until they are stopped.
    if (d->mode == Mode::Session && d->punch && !d->stopping)
        stop();
}

void RecordingService::itemClosing(OpenItem *item, bool asking)
{
    // With the unsaved-changes question to come, the take goes in first so that the
    // question covers it; without one, it is kept on disk when the item goes.
    if (asking && item && item == recordingItem() && !d->stopping)
        stop();
}

void RecordingService::itemAboutToClose(OpenItem *item)
{
    // Does nothing if itemClosing has already ended the recording, as recordingItem is null by
    // then. Otherwise the item is past editing and the takes are only kept as files.
    if (item && item == recordingItem() && !d->stopping)
        finishStop(true);
}

} // namespace cv::services
