/*
 * Turns a prepared effect chain into audio by three routes: a temporary block for a document edit,
 * a buffer in memory, or a source that is read while a thread renders. On the stored route each
 * rendered buffer passes through a sink that follows the tail and mixes it if asked; the block is
 * then finished, and only after that are the edit's range and frame count settled. On the streamed
 * route a producer and a reader share a bounded queue of pieces under one mutex. Requests are
 * checked and prepared before any rendering, so a refusal costs no disk space.
 */
#include "services/EffectRender.h"

#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/DocumentLimits.h"
#include "services/EffectChain.h"
#include "services/SelectionSource.h"
#include "services/ServiceText.h"
#include "services/SpectralRender.h"
#include "services/TempBlockWriter.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace cv::services {

namespace {

// Quieter than this a tail of open length counts as having rung out.
constexpr float kAudibleLevel = 1e-5f;

RenderedEdit refused(const QString &reason)
{
    RenderedEdit edit;
    edit.error = reason;
    return edit;
}

// Drops the bits above the channel count: two channels and a mask of 0xffffffff give 0x3. A count
// of zero or less gives an empty mask.
unsigned limitedMask(unsigned mask, int channels)
{
    // Shifting a 32-bit value by 32 or more is undefined, so from 32 channels up the mask passes
    // unchanged.
    return channels < 32 ? mask & ((1u << std::max(0, channels)) - 1u) : mask;
}

// Receives the rendered audio in order and writes it into the block: it notes where the tail
// last makes a sound and, for a mixed tail, adds the tail to the unprocessed audio it overlaps.
class TailSink
{
public:
    // The writer and the following source are held by reference and must outlive the sink. The
    // range length marks where the tail begins in the rendered stream, and the start turns stream
    // positions into document positions.
    TailSink(TempBlockWriter &writer, core::AudioSource &following, core::Frames start, core::Frames rangeFrames,
             core::Frames tail, int tailMode)
        : m_writer(writer), m_following(following), m_start(start), m_range(rangeFrames), m_tail(tail),
          m_mix(tailMode == TailMix)
    {
    }

    // Buffers must arrive in order and without gaps, since the position of each is taken from the
    // frames written so far. On false, writeFailed or readError tells renderEffectAt which side
    // failed.
    bool operator()(const core::AudioBuffer &buffer, core::Frames frames)
    {
        const core::AudioBuffer *out = &buffer;
        if (m_tail > 0) {
            // With a range of 1000 frames, 768 already written and a buffer of 512, inRange is
            // 232, so frames 232 to 511 belong to the tail. Once the range is passed it is 0 and
            // the whole buffer is tail.
            const core::Frames inRange = std::max<core::Frames>(0, m_range - written);
            if (inRange < frames) {
                // The level is measured on the effect's own output, before mixing; otherwise the
                // document's audio would count as a tail that still sounds.
                noteAudible(buffer, inRange, frames);
                if (m_mix) {
                    if (!mixWithFollowing(buffer, inRange, frames))
                        return false;
                    out = &m_mixed;
                }
            }
        }
        if (!m_writer.write(*out, 0, frames)) {
            writeFailed = true;
            return false;
        }
        // Advanced last, because the tail steps above use it as the stream position of the
        // buffer's first frame.
        written += frames;
        return true;
    }

    core::Frames written = 0;
    // Counted from the start of the render, not of the document. At -1 no tail frame was audible,
    // and placeTail falls back to the length of the range.
    core::Frames lastAudible = -1;
    bool writeFailed = false;
    QString readError; // set when the audio under a mixed tail could not be read

private:
    void noteAudible(const core::AudioBuffer &buffer, core::Frames inRange, core::Frames frames)
    {
        for (int c = 0; c < buffer.channels; ++c) {
            const float *x = buffer.channel(c);
            // Searching backwards, the first sample above the level is the channel's last audible
            // one, so the rest need not be looked at. The maximum then keeps the latest frame over
            // channels and buffers.
            for (core::Frames i = frames - 1; i >= inRange; --i) {
                if (std::fabs(x[i]) > kAudibleLevel) {
                    lastAudible = std::max(lastAudible, written + i);
                    break;
                }
            }
        }
    }

    bool mixWithFollowing(const core::AudioBuffer &buffer, core::Frames inRange, core::Frames frames)
    {
        // The scratch buffer is kept between calls and replaced only when the channel count
        // differs or it is too short.
        if (m_mixed.channels != buffer.channels || m_mixed.frames < frames)
            m_mixed.reset(buffer.channels, std::max(frames, buffer.frames));
        std::vector<float *> pointers(size_t(buffer.channels));
        for (int c = 0; c < buffer.channels; ++c)
            pointers[size_t(c)] = m_mixed.channel(c) + inRange;
        // For a range starting at 5000 with 1000 frames, 768 written and inRange 232, this reads
        // from 6000, the first frame after the range. The pointers are offset by inRange, so the
        // samples land under the tail part of the buffer.
        if (!m_following.read(m_start + written + inRange, frames - inRange, pointers.data())) {
            const QString text = m_following.errorString();
            readError = text.isEmpty() ? serviceText("The audio could not be read.") : text;
            return false;
        }
        for (int c = 0; c < buffer.channels; ++c) {
            const float *x = buffer.channel(c);
            float *y = m_mixed.channel(c);
            // Frames still inside the range replace the document's audio, so they are copied and
            // not added.
            std::copy_n(x, inRange, y);
            for (core::Frames i = inRange; i < frames; ++i)
                y[i] += x[i];
        }
        return true;
    }

    TempBlockWriter &m_writer;
    core::AudioSource &m_following;
    core::Frames m_start;
    core::Frames m_range;
    core::Frames m_tail;
    bool m_mix;
    core::AudioBuffer m_mixed;
};

// Where the rendered frames go in the document, once they are all written.
void placeTail(RenderedEdit &edit, const EffectChain &chain, const TailSink &sink, int tailMode, core::Frames tail,
               core::Frames documentLength)
{
    const core::Frames start = edit.range.start;
    const core::Frames len = edit.range.length;
    edit.frames = sink.written;
    // Without a tail the range set by the caller stands, and every written frame counts.
    if (tail <= 0)
        return;
    // The replaced range keeps its length here, so the frames beyond it are what the file grows
    // by. For an open tail after a range of 1000 frames, a last audible frame of 1499 gives 1500
    // frames, and a silent tail gives 1000.
    if (tailMode == TailExtend) {
        if (chain.unboundedTail)
            edit.frames = std::max(len, sink.lastAudible + 1);
    } else if (tailMode == TailMix) {
        // The replaced range grows over the audio that was mixed in, but not past the document's
        // end: start 5000, 2000 frames written and a document of 6500 give a range of 1500. An
        // open tail is trimmed no shorter than that, or mixed audio would be lost.
        edit.range.length = std::min(sink.written, documentLength - start);
        if (chain.unboundedTail)
            edit.frames = std::max(edit.range.length, sink.lastAudible + 1);
    }
}


// The producer runs the chain into a short queue; the reader keeps what it was handed in a
// window, so a reader that looks back a little (a resampler's filter) is served the same
// samples again.
class StreamedEffect final : public core::AudioSource
{
public:
    // How far the render may run ahead of the reader, and how far back the reader may look.
    static constexpr core::Frames kAheadFrames = 4 * 65536;
    // The header states this distance to callers, so the two have to change together.
    static constexpr core::Frames kKeptFrames = 65536;

    StreamedEffect(std::shared_ptr<core::AudioSource> input, std::unique_ptr<EffectChain> chain)
        : m_input(std::move(input)), m_chain(std::move(chain)), m_rate(m_input->sampleRate()),
          m_channels(m_input->channelCount()), m_frames(m_input->frameCount())
    {
    }

    // The render's notice, for a reader that has read every frame: the render is then at its
    // end, which this waits for (a few milliseconds at most; bounded all the same).
    QString notice() const
    {
        // If the wait times out the result is empty, because produce sets the notice in the same
        // locked step as m_finished.
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_finished || m_stop; });
        return m_notice;
    }

    ~StreamedEffect() override
    {
        {
            // Set under the mutex, so that a sink which has just tested its condition and is about
            // to sleep cannot miss the wake-up.
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        // A render still measuring (a normalisation's first pass) hands nothing to the sink
        // for a long time: its progress checks are where it learns that nobody reads.
        m_stopping.store(true, std::memory_order_relaxed);
        // Wakes a sink that is waiting for room in the queue. The join that follows keeps the
        // input and the chain alive until the thread has left them; there is nothing to join when
        // no frame was ever read.
        m_changed.notify_all();
        if (m_producer.joinable())
            m_producer.join();
    }

    int sampleRate() const override { return m_rate; }
    int channelCount() const override { return m_channels; }
    core::Frames frameCount() const override { return m_frames; }
    QString errorString() const override { return m_error; }

    // Called from one reader thread at a time, as the window fields have no lock. It blocks until
    // the render has reached the last frame asked for, and a jump ahead still renders everything
    // in between.
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        // Silence comes first, so frames outside the source and channels a piece lacks read as
        // zero. With 1000 frames in all, a read of 300 from 900 gives 100 rendered frames and 200
        // silent ones.
        for (int c = 0; c < m_channels; ++c)
            std::fill_n(channels[c], std::max<core::Frames>(frames, 0), 0.0f);
        const core::Frames from = std::max<core::Frames>(start, 0);
        const core::Frames to = std::min(m_frames, start + std::max<core::Frames>(frames, 0));
        if (to <= from)
            return true;
        // The thread starts at the first read that needs samples. It stays joinable until the
        // destructor, even after the render has ended, so it is started only once.
        if (!m_producer.joinable())
            m_producer = std::thread([this] { produce(); });
        // Pieces before the window are gone and the render cannot go back, so the read fails
        // instead of returning other samples.
        if (from < m_windowStart)
            return fail(serviceText("The audio could not be read."));
        while (m_windowEnd < to) {
            if (!takePiece())
                return false;
        }
        core::Frames at = m_windowStart;
        for (const core::AudioBuffer &piece : m_kept) {
            // For a read of 5000 to 6000 and a piece of 4096 frames starting at 4096, first is
            // 5000: the copy begins at frame 904 of the piece and at frame 0 of the caller's
            // buffer.
            const core::Frames first = std::max(from, at);
            const core::Frames last = std::min(to, at + piece.frames);
            for (int c = 0; c < std::min(m_channels, piece.channels) && first < last; ++c)
                std::copy(piece.channel(c) + (first - at), piece.channel(c) + (last - at), channels[c] + (first - start));
            at += piece.frames;
            if (at >= to)
                break;
        }
        // Whole pieces go once the reader is past them by more than it may look back: a
        // piece can be the whole result (an offline effect that does not stream), which
        // must not be copied again and again as the reader moves through it.
        while (!m_kept.empty() && m_windowStart + m_kept.front().frames <= to - kKeptFrames) {
            // After a read ending at 200000, pieces that end at 134464 or earlier are dropped; one
            // that straddles that frame stays whole.
            m_windowStart += m_kept.front().frames;
            m_kept.pop_front();
        }
        return true;
    }

private:
    // Reached only from read and takePiece, both on the reader's thread, so m_error needs no lock.
    bool fail(const QString &text)
    {
        m_error = text;
        return false;
    }

    // The body of the producer thread. The whole input goes through the chain here, and the
    // outcome is published once, at the end.
    void produce()
    {
        const auto sink = [this](const core::AudioBuffer &buffer, core::Frames n) {
            // The buffer belongs to the chain and is const, so its samples are copied. This
            // happens before the lock is taken, so the reader does not wait for the copy.
            core::AudioBuffer piece(buffer.channels, n);
            for (int c = 0; c < buffer.channels; ++c)
                std::copy_n(buffer.channel(c), n, piece.channel(c));
            std::unique_lock lock(m_mutex);
            // The new piece is not counted in the test: with 262143 frames queued, another 4096
            // still go in. Were it counted, a piece longer than the limit could never enter and
            // both threads would wait for ever.
            m_changed.wait(lock, [this] { return m_stop || m_queued < kAheadFrames; });
            if (m_stop)
                return false;
            m_queued += n;
            m_pieces.push_back(std::move(piece));
            m_changed.notify_all();
            return true;
        };
        QString error;
        const auto reading = [this](double) { return !m_stopping.load(std::memory_order_relaxed); };
        const bool ok = m_chain->render(*m_input, 0, m_frames, sink, reading, &error);
        // Outcome, error text and notice are set under one lock, so whoever sees m_finished also
        // sees the values that belong to it.
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        m_failed = !ok;
        m_failure = error;
        m_notice = ok ? m_chain->notice : QString();
        m_changed.notify_all();
    }

    // The next piece into the window; false when the render ended before the reader's frames.
    bool takePiece()
    {
        core::AudioBuffer piece;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_pieces.empty() || m_finished; });
            // The queue is looked at before the outcome, so pieces rendered ahead of a failure are
            // still served and the error appears only where the audio stops.
            if (m_pieces.empty()) {
                if (m_failed && !m_failure.isEmpty())
                    return fail(m_failure);
                return fail(serviceText("The effect produced no audio."));
            }
            piece = std::move(m_pieces.front());
            m_pieces.pop_front();
            m_queued -= piece.frames;
        }
        // Taking the piece made room, which the producer may be waiting for.
        m_changed.notify_all();
        m_windowEnd += piece.frames;
        m_kept.push_back(std::move(piece));
        return true;
    }

    // Must stay declared before the rate, channel and frame fields: members are initialised in
    // declaration order, and those are read through this pointer after the constructor's argument
    // has been moved from.
    std::shared_ptr<core::AudioSource> m_input;
    std::unique_ptr<EffectChain> m_chain;
    const int m_rate;
    const int m_channels;
    const core::Frames m_frames;
    QString m_error;
    QString m_notice; // guarded by m_mutex

    // The reader's side.
    std::deque<core::AudioBuffer> m_kept;
    // The pieces in m_kept cover the frames from m_windowStart up to, but not including,
    // m_windowEnd, without gaps.
    core::Frames m_windowStart = 0;
    core::Frames m_windowEnd = 0;

    // Shared with the producer under the mutex.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<core::AudioBuffer> m_pieces;
    // The sum of the frames in m_pieces, not the number of pieces.
    core::Frames m_queued = 0;
    bool m_stop = false;
    // Read by the progress callback without the mutex. Relaxed order is enough because no other
    // data depends on it.
    std::atomic<bool> m_stopping{false};
    bool m_finished = false;
    bool m_failed = false;
    QString m_failure;
    std::thread m_producer;
};

} // namespace

// Applies the same conditions as streamEffect by preparing a throwaway chain, so the answer
// includes whatever preparing the stages can refuse.
bool streamsEffect(const EffectRequest &request, int sampleRate, int channels, core::Frames length)
{
    if (request.tailMode != TailCut || channels < 1 || length < 1 || !request.check(false, true).isEmpty())
        return false;
    EffectChain chain;
    QString error;
    return request.prepare(sampleRate, channels, length, false, &chain, &error) && !chain.changesLength;
}

std::unique_ptr<core::AudioSource> streamEffect(std::shared_ptr<core::AudioSource> input,
                                                const EffectRequest &request, QString *error)
{
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return nullptr;
    };
    if (!input || input->channelCount() < 1)
        return refuse(serviceText("There is no audio."));
    if (request.tailMode != TailCut)
        return refuse(serviceText("The effect's tail needs a stored render."));
    if (const QString refusal = request.check(false, true); !refusal.isEmpty())
        return refuse(refusal);
    auto chain = std::make_unique<EffectChain>();
    QString failure;
    if (!request.prepare(input->sampleRate(), input->channelCount(), input->frameCount(), false, chain.get(),
                         &failure))
        return refuse(failure);
    // The streamed source reports the input's frame count as its own before anything is rendered,
    // so the length has to stay the same.
    if (chain->changesLength)
        return refuse(serviceText("The effect changes the length."));
    if (input->frameCount() < 1)
        return refuse(serviceText("There is no audio to process."));
    return std::make_unique<StreamedEffect>(std::move(input), std::move(chain));
}

QString streamedEffectNotice(const core::AudioSource &source)
{
    const auto *streamed = dynamic_cast<const StreamedEffect *>(&source);
    return streamed ? streamed->notice() : QString();
}

core::Frames effectResultFrames(const EffectRequest &request, int sampleRate, int channels, model::FrameRange range,
                                core::Frames documentLength)
{
    const core::Frames start = std::clamp<core::Frames>(range.start, 0, documentLength);
    // A range of 300 frames from 900 in a document of 1000 is cut to 100 frames, and one that
    // starts past the end becomes empty.
    const core::Frames len = std::max<core::Frames>(0, std::min(documentLength - start, range.length));
    EffectChain chain;
    if (!request.prepare(sampleRate, channels, len, request.tailMode != TailCut, &chain, nullptr))
        return -1;
    if (chain.changesLength) {
        const std::unique_ptr<core::OfflineEffect> effect =
            chain.descriptor && chain.descriptor->makeOffline ? chain.descriptor->makeOffline() : nullptr;
        const core::Frames made = effect ? effect->outputFrames(len, chain.params, sampleRate) : len;
        // The effect's output replaces the range: 10000 frames with 4000 of them turned into 6000
        // give 12000.
        return documentLength - len + made;
    }
    const core::Frames tail = request.tailMode != TailCut ? chain.tailFrames : 0;
    if (request.tailMode == TailExtend)
        return documentLength + tail;
    // A mixed tail lengthens the document only where it runs over the end. In 10000 frames, a
    // range of 1000 from 8000 with a tail of 3000 gives 12000; with a tail of 500 it stays at
    // 10000.
    if (request.tailMode == TailMix)
        return std::max(documentLength, start + len + tail);
    return documentLength;
}

// Runs in a fixed order: checks, preparation, length refusal, render into the writer, finishing
// the block, and last the placing of the tail. The edit becomes ok only once the block has an id.
RenderedEdit renderEffectAt(const std::shared_ptr<const model::WaveData> &snapshot, BlockStoreImpl *store,
                            const EffectRequest &request, model::FrameRange range, unsigned channelMask,
                            const core::ProgressFn &progress)
{
    if (!snapshot)
        return refused(serviceText("There is no audio."));
    const int channels = int(snapshot->lanes.size());
    const core::Frames length = snapshot->length();
    const unsigned mask = limitedMask(channelMask, channels);
    const QList<int> list = channelList(mask, channels);
    if (list.isEmpty())
        return refused(serviceText("No channel is selected."));
    const bool all = list.size() == channels;
    if (const QString refusal = request.check(false, all); !refusal.isEmpty())
        return refused(refusal);

    const core::Frames start = std::clamp<core::Frames>(range.start, 0, length);
    const core::Frames len = std::max<core::Frames>(0, std::min(length - start, range.length));
    EffectChain chain;
    QString error;
    if (!request.prepare(snapshot->sampleRate, int(list.size()), len, request.tailMode != TailCut, &chain, &error))
        return refused(error);
    // An empty range passes only for an effect that changes the length, since its output need not
    // be as long as its input.
    if (len < 1 && !chain.changesLength)
        return refused(serviceText("There is no audio to process."));
    core::Frames tail = request.tailMode != TailCut && !chain.changesLength ? chain.tailFrames : 0;
    // With only some channels selected, a tail past the end would make them longer than the
    // others, so it is cut there: a range of 1500 from 8000 in 10000 frames leaves room for 500.
    if (request.tailMode == TailMix && !all)
        tail = std::min(tail, length - len - start);
    // Refused before anything is rendered: a render past the longest document would only
    // fill the disk with audio that cannot be kept.
    if (all) {
        // Needed only when all channels are selected. Otherwise the length cannot grow: the check
        // refuses length changes and extending tails, and a mixed tail was cut above.
        const core::Frames result = effectResultFrames(request, snapshot->sampleRate, channels, range, length);
        if (const QString tooLong = result >= 0 ? lengthRefusal(result, length, snapshot->sampleRate) : QString();
            !tooLong.isEmpty())
            return refused(tooLong);
    }

    // The sink reads the audio under the tail while the chain may still be reading its input, so
    // each gets a source of its own.
    model::DocumentSource document(snapshot, store);
    model::DocumentSource after(snapshot, store);
    SelectionSource input(&document, list, start, len);
    SelectionSource following(&after, list);
    TempBlockWriter writer(store, int(list.size()), snapshot->sampleRate);
    TailSink sink(writer, following, start, len, tail, request.tailMode);
    const bool rendered = chain.render(
        input, start, len + tail, [&sink](const core::AudioBuffer &b, core::Frames n) { return sink(b, n); },
        core::partOfProgress(progress, 0.0, 0.95), &error);

    RenderedEdit edit;
    if (!rendered) {
        // A sink that returns false only stops the chain, so the cause is looked up in the sink
        // first. When none of the three places has a text, the render was stopped on request and
        // counts as cancelled.
        if (sink.writeFailed)
            edit.error = writer.errorString();
        else if (!sink.readError.isEmpty())
            edit.error = sink.readError;
        else
            edit.error = error;
        edit.cancelled = edit.error.isEmpty();
        return edit;
    }
    if (sink.written < 1)
        return refused(serviceText("The effect produced no audio."));
    edit.blockId = writer.finish(&edit.peaks, &error, core::partOfProgress(progress, 0.95, 1.0));
    // An id of 0 means there is no block; as with the render, an empty error then stands for a
    // cancelled run.
    if (edit.blockId == 0) {
        edit.error = error;
        edit.cancelled = error.isEmpty();
        return edit;
    }
    edit.ok = true;
    edit.notice = chain.notice;
    edit.title = request.title();
    edit.identity = snapshot->revision;
    edit.channelMask = all ? 0xffffffffu : mask;
    edit.range = {start, len};
    // Comes after the range is set, because placeTail reads it and may lengthen it.
    placeTail(edit, chain, sink, request.tailMode, tail, length);
    if (progress)
        progress(1.0);
    return edit;
}

// The output buffer is touched only after a successful render, so on failure the caller's audio is
// as it was.
bool renderEffectToBuffer(core::AudioSource &source, core::Frames start, core::Frames length,
                          const EffectRequest &request, core::AudioBuffer *out, const core::ProgressFn &progress,
                          QString *error)
{
    EffectChain chain;
    if (!request.prepare(source.sampleRate(), source.channelCount(), length, false, &chain, error))
        return false;
    // Pieces are gathered first because the total is known only at the end; the output is then
    // sized once and filled in order.
    std::vector<core::AudioBuffer> pieces;
    core::Frames total = 0;
    const auto collect = [&](const core::AudioBuffer &buffer, core::Frames frames) {
        core::AudioBuffer piece(buffer.channels, frames);
        for (int c = 0; c < buffer.channels; ++c)
            std::copy_n(buffer.channel(c), frames, piece.channel(c));
        pieces.push_back(std::move(piece));
        total += frames;
        return true;
    };
    QString failure;
    if (!chain.render(source, start, length, collect, progress, &failure)) {
        if (error)
            *error = failure;
        return false;
    }
    out->reset(source.channelCount(), total);
    core::Frames at = 0;
    for (const core::AudioBuffer &piece : pieces) {
        for (int c = 0; c < std::min(piece.channels, out->channels); ++c)
            std::copy_n(piece.channel(c), piece.frames, out->channel(c) + at);
        at += piece.frames;
    }
    return true;
}

RenderedEdit renderEffect(const std::shared_ptr<const model::WaveData> &snapshot, BlockStoreImpl *store,
                          const EffectRequest &request, const model::WaveSelectionState &selection,
                          const core::ProgressFn &progress)
{
    if (!snapshot)
        return refused(serviceText("There is no audio."));
    const int channels = int(snapshot->lanes.size());
    if (const QString refusal = request.checkFor(selection, channels); !refusal.isEmpty())
        return refused(refusal);
    const model::FrameRange range = resolveRange(selection.range, snapshot->length());
    const unsigned mask = limitedMask(selection.channelMask, channels);
    // Without a spectral part the plain render does the work, including its own test for an empty
    // range; the spectral route needs that test here.
    if (selection.spectralMode == model::SpectralMode::None)
        return renderEffectAt(snapshot, store, request, range, mask, progress);
    if (range.length <= 0)
        return refused(serviceText("There is no audio to process."));
    const QList<int> list = channelList(mask, channels);
    return renderSpectral(snapshot, store, request, selection, range, list,
                          list.size() == channels ? 0xffffffffu : mask, progress);
}

} // namespace cv::services
