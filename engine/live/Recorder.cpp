/*
 * Turns live input blocks into takes on disk in two stages joined by rings. On the input thread,
 * `onInput` works out which frames of a block belong on the timeline, copies them interleaved into
 * the sample ring and queues Open and Close events stamped with a captured-frame index. The writer
 * thread consumes samples up to each event's index, then opens or finishes one file per input
 * there. Ending follows a fixed order: detach from the player, close the take from the calling
 * thread, join the writer, then collect the results.
 */
#include "engine/live/Recorder.h"

#include "engine/live/Player.h"
#include "media/RecordingWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace cv::engine {

namespace {

constexpr int kEventSlots = 256;
constexpr int kWriteFrames = 4096;
constexpr int kRingSeconds = 4;
// The input thread does not wake the writer, so the writer polls. The pause has to stay far below
// the seconds the ring holds.
constexpr int kWriterSleepMs = 10;

// Rounds up to a power of two so that a running counter can be wrapped with a mask instead of a
// division. Two channels at 48000 for four seconds need 384000 samples and get 524288.
qint64 ringCapacity(qint64 samples)
{
    qint64 p = 2;
    while (p < samples)
        p *= 2;
    return p;
}

// The base name with nothing that could lead out of the recording folder: separators and
// control characters become "_", and so does every "..".
QString cleanBaseName(const QString &name)
{
    QString cleaned;
    cleaned.reserve(name.size());
    for (QChar ch : name)
        cleaned.append(ch == u'/' || ch == u'\\' || ch.unicode() < 0x20 ? u'_' : ch);
    while (cleaned.contains(QStringLiteral("..")))
        cleaned.replace(QStringLiteral(".."), QStringLiteral("_"));
    return cleaned.trimmed().isEmpty() ? QStringLiteral("Recording") : cleaned;
}

} // namespace

struct Recorder::Private {
    struct TakeEvent {
        enum Kind : int { Open = 0, Close = 1 };
        int kind = Open;
        core::Frames boundary = 0; // the captured-frame index at which it takes effect
        core::Frames timelineStart = 0;
    };

    struct TakeFile {
        std::unique_ptr<media::RecordingWriter> writer;
        RecordedTake record;
    };

    // Fixed once recording begins, apart from the base name cleaned in the constructor. Both
    // threads read the input order from here, and it defines the channel order inside a ring
    // frame.
    RecordingSpec spec;
    int sampleRate = 48000;
    int totalChannels = 0;
    int inputChannelsUsed = 0; // a block narrower than this is not recorded
    core::Frames latencyFrames = 0;

    // Captured frames, interleaved, all inputs in spec order; counters in samples.
    std::vector<float> ring;
    qint64 ringMask = 0;
    // Both counters only grow and are masked when indexing, so their difference is the number of
    // queued samples. The writer stores `ringRead`, the input thread stores `ringWrite`.
    std::atomic<qint64> ringRead{0};
    std::atomic<qint64> ringWrite{0};

    std::array<TakeEvent, kEventSlots> events{};
    std::atomic<qint64> eventRead{0};
    std::atomic<qint64> eventWrite{0};

    // The input thread's side. `stamps` is the last whole copy of the player's timeline
    // history: when the output thread is writing it, the input thread keeps this one
    // rather than spin (a stamp is only ever added, and a new one is seen a block later).
    bool takeOpen = false;
    TimelineHistory stamps;
    // The timeline position that would continue the open take without a gap; any other position
    // starts a new take.
    core::Frames nextPosition = 0;
    // Counts frames put into the ring since the start. Event boundaries are taken from it, and
    // `framesWritten` counts the same frames on the writer's side.
    core::Frames captured = 0;

    // The writer thread's side.
    std::thread writer;
    std::atomic<bool> writerStop{false};
    // An event taken from its queue is held here until the writer has consumed the audio in front
    // of its boundary.
    bool hasPending = false;
    TakeEvent pending;
    core::Frames framesWritten = 0;
    int takeCounter = 0;
    std::vector<TakeFile> files;
    std::vector<float> readBuffer;
    // Eight matches the largest channel count `start` accepts for one input.
    std::array<std::vector<float>, 8> channelBuffers;

    std::mutex resultsMutex;
    QList<RecordedTake> results;
    std::atomic<bool> failed{false};

    explicit Private(const RecordingSpec &s, int rate, core::Frames latency);
    bool queueEvent(const TakeEvent &event) noexcept;
    void runWriter();
    bool writePass();
    int writeUpTo(core::Frames limit);
    void handleEvent(const TakeEvent &event);
    void openTake(core::Frames timelineStart);
    void finishTake();
    QString takePath(core::Id track, int take) const;
};

Recorder::Private::Private(const RecordingSpec &s, int rate, core::Frames latency)
    : spec(s)
    , sampleRate(rate)
    , latencyFrames(latency)
{
    spec.baseName = cleanBaseName(spec.baseName);
    for (const RecordingInput &input : spec.inputs) {
        totalChannels += input.channelCount;
        // One past the highest device channel in use: inputs on channels 0-1 and on channel 4 give
        // 5, though only three channels are stored.
        inputChannelsUsed = std::max(inputChannelsUsed, input.firstChannel + input.channelCount);
    }
    ring.assign(size_t(ringCapacity(qint64(totalChannels) * rate * kRingSeconds)), 0.0f);
    ringMask = qint64(ring.size()) - 1;
    // `openTake` increments before it uses the number, so the first take gets exactly `firstTake`.
    takeCounter = spec.firstTake - 1;
    readBuffer.assign(size_t(totalChannels) * kWriteFrames, 0.0f);
    for (auto &buffer : channelBuffers)
        buffer.assign(kWriteFrames, 0.0f);
}

bool Recorder::Private::queueEvent(const TakeEvent &event) noexcept
{
    const qint64 write = eventWrite.load(std::memory_order_relaxed);
    // When all slots are taken the event is dropped, and the caller decides what that means for
    // the take.
    if (write - eventRead.load(std::memory_order_acquire) >= kEventSlots)
        return false;
    events[size_t(write % kEventSlots)] = event;
    // The release store comes after the slot is filled, so a writer that sees the new count also
    // sees the whole event.
    eventWrite.store(write + 1, std::memory_order_release);
    return true;
}

void Recorder::Private::runWriter()
{
    for (;;) {
        // The flag is read before draining. Whatever was queued before the stop request is then
        // still written by the passes below; reading it afterwards could leave the last events
        // behind.
        const bool stopping = writerStop.load(std::memory_order_acquire);
        while (writePass()) {
        }
        if (stopping)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWriterSleepMs));
    }
}

// One step of the writer; false when it has to wait for more input.
bool Recorder::Private::writePass()
{
    if (!hasPending) {
        const qint64 read = eventRead.load(std::memory_order_relaxed);
        if (read < eventWrite.load(std::memory_order_acquire)) {
            pending = events[size_t(read % kEventSlots)];
            eventRead.store(read + 1, std::memory_order_release);
            hasPending = true;
        }
    }
    const qint64 queued = ringWrite.load(std::memory_order_acquire) - ringRead.load(std::memory_order_relaxed);
    const core::Frames available = framesWritten + queued / std::max(totalChannels, 1);
    // A pending event splits the queued audio. With 1000 frames available and a boundary at 600,
    // this pass stops at 600, handles the event, and the other 400 go to whatever is open then.
    const core::Frames limit = hasPending ? std::min(available, pending.boundary) : available;
    if (framesWritten < limit && writeUpTo(limit) == 0)
        return false;
    // Also true when no new audio is queued, which lets a Close at the very end of the recording
    // take effect.
    if (hasPending && framesWritten >= pending.boundary) {
        handleEvent(pending);
        hasPending = false;
        return true;
    }
    if (hasPending)
        return false;
    return framesWritten < available;
}

// Moves frames from the ring to the open files in chunks of at most `kWriteFrames`, the size of
// the preallocated buffers, splitting the interleaved samples into one buffer per channel.
int Recorder::Private::writeUpTo(core::Frames limit)
{
    int total = 0;
    while (framesWritten < limit) {
        const int k = int(std::min<core::Frames>(kWriteFrames, limit - framesWritten));
        qint64 read = ringRead.load(std::memory_order_relaxed);
        const qint64 samples = qint64(k) * totalChannels;
        for (qint64 i = 0; i < samples; ++i)
            readBuffer[size_t(i)] = ring[size_t((read + i) & ringMask)];
        // Hands the room back to the input thread, so it must follow the copy; earlier, the
        // samples could be overwritten while being read.
        ringRead.store(read + samples, std::memory_order_release);

        int first = 0;
        for (TakeFile &file : files) {
            const int channels = file.record.channels;
            if (file.writer) {
                std::array<const float *, 8> pointers{};
                for (int c = 0; c < channels; ++c) {
                    float *out = channelBuffers[size_t(c)].data();
                    for (int j = 0; j < k; ++j)
                        out[j] = readBuffer[size_t(j) * size_t(totalChannels) + size_t(first + c)];
                    pointers[size_t(c)] = out;
                }
                // The first error text is kept and the writer stays in place, so `finishTake` can
                // still finish the file. The flag is picked up by `checkWriter`.
                if (!file.writer->append(pointers.data(), k)) {
                    if (file.record.error.isEmpty())
                        file.record.error = tr("Writing the recording failed (disk full?).");
                    failed.store(true, std::memory_order_release);
                }
            }
            // Advances for a file without a writer too. If a stereo input failed to open, the mono
            // input after it must still read channel 2 of the frame.
            first += channels;
        }
        // Frames are counted even when no file is open, which keeps this index in step with the
        // event boundaries.
        framesWritten += k;
        total += k;
    }
    return total;
}

void Recorder::Private::handleEvent(const TakeEvent &event)
{
    if (event.kind == TakeEvent::Close)
        finishTake();
    else
        openTake(event.timelineStart);
}

QString Recorder::Private::takePath(core::Id track, int take) const
{
    const QDir folder(spec.folder);
    // The multi-argument `arg` substitutes in one pass, so a "%1" inside the base name is not
    // taken for a placeholder.
    const QString name = QStringLiteral("%1_T%2_take%3").arg(spec.baseName, QString::number(track), QString::number(take));
    QString path = folder.filePath(name + QStringLiteral(".wav"));
    // An existing file is not reused: if "Recording_T3_take1.wav" is there, the next candidate is
    // "Recording_T3_take1_2.wav".
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(QStringLiteral("%1_%2.wav").arg(name, QString::number(n)));
    return path;
}

void Recorder::Private::openTake(core::Frames timelineStart)
{
    // Ends a previous take whose Close event never got into a full queue.
    finishTake();
    ++takeCounter;
    for (const RecordingInput &input : spec.inputs) {
        TakeFile file;
        file.record.track = input.track;
        file.record.path = takePath(input.track, takeCounter);
        file.record.timelineStart = timelineStart;
        file.record.channels = input.channelCount;
        file.record.sampleRate = sampleRate;
        file.record.take = takeCounter;
        file.writer = std::make_unique<media::RecordingWriter>();
        media::RecordingFormat format;
        format.sampleRate = sampleRate;
        format.channels = input.channelCount;
        format.sampleType = spec.sampleType;
        format.flushIntervalMs = 1000;
        QString message;
        if (!file.writer->start(file.record.path, format, &message)) {
            file.record.error = message.isEmpty() ? tr("The recording file could not be created.") : message;
            file.writer.reset();
            failed.store(true, std::memory_order_release);
        }
        // An input whose file failed to open is still added. Its entry carries the error to the
        // results and holds its channels' place for `writeUpTo`.
        files.push_back(std::move(file));
    }
}

// Runs on the writer thread, and once more from `stopWriter` after the join. It empties `files`,
// so a repeated call does nothing.
void Recorder::Private::finishTake()
{
    for (TakeFile &file : files) {
        if (file.writer) {
            const media::RecordingResult result = file.writer->finish();
            file.record.frames = result.frames;
            if (!result.ok && file.record.error.isEmpty())
                file.record.error = result.error;
            file.writer.reset();
        }
        // A take with neither audio nor an error is not reported, and its file is deleted.
        if (file.record.frames > 0 || !file.record.error.isEmpty()) {
            std::lock_guard guard(resultsMutex);
            results.append(file.record);
        } else {
            QFile::remove(file.record.path);
        }
    }
    files.clear();
}

// ---- the recorder

Recorder::Recorder(Player *player, QObject *parent)
    : QObject(parent)
    , m_player(player)
{
}

Recorder::~Recorder()
{
    stop();
}

bool Recorder::start(const RecordingSpec &spec, QString *error)
{
    const auto refuse = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (isRecording())
        return refuse(tr("Recording is already running."));
    AudioDevice *device = m_player ? m_player->device() : nullptr;
    if (!device || !device->isInputOpen())
        return refuse(tr("No audio input is open."));
    if (spec.inputs.isEmpty())
        return refuse(tr("Nothing is armed for recording."));
    const int deviceChannels = device->inputConfig().channels;
    for (const RecordingInput &input : spec.inputs) {
        // The upper limit protects the eight-entry channel arrays of the writer; the others keep
        // `writeFrames` inside the device's channels.
        if (input.channelCount < 1 || input.channelCount > 8 || input.firstChannel < 0
            || input.firstChannel + input.channelCount > deviceChannels)
            return refuse(tr("An armed track uses an input channel the device does not have."));
    }
    if (spec.folder.isEmpty() || !QDir().mkpath(spec.folder))
        return refuse(tr("The recording folder could not be created."));

    // Nothing is recording here, but an interrupted recording may still hold takes. They are
    // discarded now, so the owner must fetch them with `stop` before starting again.
    stop();
    const core::Frames latency =
        device->outputLatencyFrames() + device->inputLatencyFrames() + spec.latencyAdjust;
    d = std::make_unique<Private>(spec, m_player->sampleRate(), latency);
    // Gives the input thread a whole history to fall back on if its first read meets a write.
    d->stamps = m_player->timelineStamps();
    m_capturedFrames.store(0, std::memory_order_relaxed);
    m_overruns.store(0, std::memory_order_relaxed);
    m_interrupted = false;
    Private *p = d.get();
    d->writer = std::thread([p] { p->runWriter(); });
    // Set only after the state and the writer thread exist, because `onInput` uses them as soon as
    // it sees the flag.
    m_recording.store(true, std::memory_order_release);
    m_player->setRecorder(this);
    return true;
}

QList<RecordedTake> Recorder::stop()
{
    if (isRecording() && d) {
        AudioDevice *device = m_player->device();
        if (d->spec.followTransport && d->latencyFrames > 0 && device && device->isRunning()) {
            // What was played until now reaches the input one latency later.
            const core::Frames from = capturedFrames();
            // The captured count stands still while the transport is stopped, so the wait needs a
            // time limit: 960 frames at 48000 give 20 ms plus 20 ms of margin.
            const auto deadline = std::chrono::steady_clock::now()
                                  + std::chrono::milliseconds(d->latencyFrames * 1000 / std::max(d->sampleRate, 1) + 20);
            while (capturedFrames() - from < d->latencyFrames && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        endRecording();
    }
    stopWriter();
    QList<RecordedTake> takes;
    if (d) {
        std::lock_guard guard(d->resultsMutex);
        takes.swap(d->results);
    }
    return takes;
}

void Recorder::endRecording()
{
    // Must run before `stopWriter`, which touches fields that otherwise belong to the input
    // thread.
    m_recording.store(false, std::memory_order_release);
    m_player->detachRecorder(this);
}

void Recorder::stopWriter()
{
    if (!d || !d->writer.joinable())
        return;
    // The input thread is detached: its side of the take can be closed from here.
    closeTake();
    // Raised after the Close event is queued, so the writer's last drain includes it.
    d->writerStop.store(true, std::memory_order_release);
    d->writer.join();
    // Usually finds nothing. If the Close event did not fit in the queue, the take is still open
    // and is finished here, now that the writer has ended.
    d->finishTake();
}

void Recorder::checkWriter()
{
    // The exchange clears the flag, so one failure is reported once. A failure in one file ends
    // the recording for all inputs.
    if (!isRecording() || !d || !d->failed.exchange(false, std::memory_order_acq_rel))
        return;
    endRecording();
    stopWriter();
    emit interrupted(tr("The recording could not be written to disk."));
}

void Recorder::onDeviceLost()
{
    if (!isRecording())
        return;
    endRecording();
    stopWriter();
    m_interrupted = true;
    emit interrupted(tr("The audio device was lost. The recording up to that moment was kept."));
}

// ---- the input thread

void Recorder::closeTake() noexcept
{
    if (!d->takeOpen)
        return;
    // The boundary is the captured count, so the take ends right after the last frame placed in
    // the ring.
    d->queueEvent(Private::TakeEvent{Private::TakeEvent::Close, d->captured, 0});
    d->takeOpen = false;
}

void Recorder::onInput(const core::AudioBlock &block, core::Frames clock) noexcept
{
    // A narrower block lacks channels that `writeFrames` would index, so it is skipped whole.
    if (!isRecording() || !d || block.channelCount < d->inputChannelsUsed)
        return;
    if (d->spec.followTransport)
        followTransport(block, clock);
    else
        writeFrames(block, 0, int(block.frames), d->takeOpen ? d->nextPosition : d->spec.startFrame);
}

// Cuts the block into stretches governed by a single timeline stamp and records or skips each one.
// A loop wrap inside a block therefore becomes two stretches, the second with a position that
// opens a new take.
void Recorder::followTransport(const core::AudioBlock &block, core::Frames clock) noexcept
{
    m_player->readTimelineStamps(d->stamps);
    const TimelineHistory &history = d->stamps;
    const core::Frames frames = block.frames;
    const core::Frames punchEnd = d->spec.punchStart + d->spec.punchLength;
    const bool punch = d->spec.punchLength >= 1;
    for (core::Frames s = 0; s < frames;) {
        // The device frame at which the sound now arriving was played out.
        const core::Frames t = clock + s - d->latencyFrames;
        int current = -1;
        core::Frames f = frames - s;
        // Relies on stamps being ordered by device frame. The last one at or before `t` governs,
        // and the next one limits the stretch: with `t` 9040 and a later stamp at 9100, `f` is at
        // most 60. Before the first stamp nothing is recorded.
        for (int i = 0; i < history.count; ++i) {
            const TimelineStamp &stamp = history.stamps[size_t(i)];
            if (stamp.deviceFrame <= t) {
                current = i;
            } else {
                f = std::min(f, stamp.deviceFrame - t);
                break;
            }
        }
        if (current >= 0 && history.stamps[size_t(current)].rolling) {
            const TimelineStamp &stamp = history.stamps[size_t(current)];
            // The stamp ties a device frame to a position: with frame 9000 at position 48000, `t`
            // 9040 gives 48040.
            const core::Frames pos = t + (stamp.position - stamp.deviceFrame);
            const core::Frames end = pos + f;
            core::Frames lo = punch ? std::max(pos, d->spec.punchStart) : pos;
            const core::Frames hi = punch ? std::min(end, punchEnd) : end;
            lo = std::max<core::Frames>(lo, 0);
            const bool written = lo < hi;
            // For `pos` 1000, `f` 512 and a punch of 200 frames from 1200, `lo` is 1200 and `hi`
            // 1400: 200 frames are written starting 200 into the stretch. `hi` lies before `end`
            // 1512, so the take closes.
            if (written)
                writeFrames(block, int(s + lo - pos), int(hi - lo), lo);
            if (hi < end || !written)
                closeTake();
        } else {
            closeTake();
        }
        // `f` is at least 1, since a limiting stamp lies strictly after `t`, so the loop always
        // advances.
        s += f;
    }
}

void Recorder::writeFrames(const core::AudioBlock &block, int offset, int count, core::Frames position) noexcept
{
    Private &p = *d;
    if (!p.takeOpen || position != p.nextPosition) {
        closeTake();
        // With the event queue full, nothing enters the ring and `takeOpen` stays false, so the
        // next call tries to open again.
        if (!p.queueEvent(Private::TakeEvent{Private::TakeEvent::Open, p.captured, position}))
            return;
        p.takeOpen = true;
    }
    const qint64 capacity = p.ringMask + 1;
    qint64 write = p.ringWrite.load(std::memory_order_relaxed);
    for (int j = 0; j < count; ++j) {
        // Checks room for a whole frame, so the ring never holds part of one. If it fills at `j`
        // 500 of 512, the 500 frames are kept, 12 count as overruns and the take closes.
        if (capacity - (write - p.ringRead.load(std::memory_order_acquire)) < p.totalChannels) {
            // Published before `closeTake`, so the Close boundary does not lie beyond the frames
            // the writer can reach.
            p.ringWrite.store(write, std::memory_order_release);
            m_overruns.fetch_add(count - j, std::memory_order_relaxed);
            m_capturedFrames.store(p.captured, std::memory_order_relaxed);
            closeTake();
            return;
        }
        // This order must match the order in which `openTake` adds files, as `writeUpTo` finds
        // each file's channels by counting.
        for (const RecordingInput &input : p.spec.inputs) {
            for (int c = 0; c < input.channelCount; ++c)
                p.ring[size_t(write++ & p.ringMask)] = block.channels[input.firstChannel + c][offset + j];
        }
        ++p.captured;
    }
    p.ringWrite.store(write, std::memory_order_release);
    p.nextPosition = position + count;
    m_capturedFrames.store(p.captured, std::memory_order_relaxed);
}

} // namespace cv::engine
