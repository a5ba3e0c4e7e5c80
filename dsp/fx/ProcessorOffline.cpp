/*
 * Runs real-time processors over a range of audio outside playback, either in place in a buffer or
 * block by block from a source to a sink. ProcessorOffline builds a fresh processor for a render
 * and passes it to runProcessor or streamProcessor; both walk the same block grid, feed silence
 * after the input and drop the latency from the front. forEachChunk is the simpler loop for
 * effects that work on plain chunks without a processor. In these loops a false from a callback
 * ends the run at once and travels back to the caller as false.
 */
#include "dsp/fx/ProcessorOffline.h"

#include "core/ReadAheadSource.h"
#include "core/ReadToBuffer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace cv::dsp::fx {

namespace {

// Used both as the prepared maximum and as the block length of both render paths, so a processor
// never meets a block longer than it was prepared for.
constexpr core::Frames kBlockFrames = 4096;

// A failed read always has a text: an empty one would read as a cancel.
QString readFailure(const core::AudioSource &source)
{
    const QString text = source.errorString();
    return text.isEmpty() ? QCoreApplication::translate("cv::dsp::fx::ProcessorOffline", "The audio could not be read.")
                          : text;
}

} // namespace

ProcessorOffline::ProcessorOffline(core::ProcessorFactory factory)
    : m_factory(std::move(factory))
{
}

std::unique_ptr<core::EffectProcessor> ProcessorOffline::makeProcessor(const core::ParamValues &params,
                                                                       int sampleRate, int channels,
                                                                       QString *error) const
{
    std::unique_ptr<core::EffectProcessor> processor = m_factory ? m_factory() : nullptr;
    if (!processor) {
        if (error)
            *error = QCoreApplication::translate("cv::dsp::fx::ProcessorOffline",
                                                 "The effect could not be created.");
        return nullptr;
    }
    // Parameters go in before prepare: an unprepared Processor only stores them, and prepare then
    // derives its coefficients at the real rate and snaps its ramps. The first rendered frame
    // therefore already has the final values instead of gliding to them.
    processor->setParams(params);
    core::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.channels = channels;
    spec.maxBlockFrames = kBlockFrames;
    spec.offline = true;
    processor->prepare(spec);
    return processor;
}

bool ProcessorOffline::render(core::AudioSource &source, core::Frames start, core::Frames length,
                              const core::ParamValues &params, core::AudioBuffer *out,
                              const core::ProgressFn &progress, QString *error)
{
    if (!out)
        return false;
    // Reading takes the first half of the progress and processing the second. The samples land in
    // the caller's buffer, which runProcessor then overwrites.
    if (!core::readToBuffer(source, start, length, out, progress, 0.0, 0.5, error))
        return false;
    const std::unique_ptr<core::EffectProcessor> processor =
        makeProcessor(params, source.sampleRate(), source.channelCount(), error);
    if (!processor)
        return false;
    // A long range (an hour of audio through a costly effect takes minutes) can be
    // stopped while it is processed, not only while it is read.
    if (!runProcessor(*processor, out, kBlockFrames, progress, 0.5, 1.0))
        return false;
    // The closing report can still cancel: its answer is the result of the render.
    return progress ? progress(1.0) : true;
}

bool ProcessorOffline::renderTo(core::AudioSource &source, core::Frames start, core::Frames length,
                                const core::ParamValues &params, const core::OfflineSink &sink,
                                const core::ProgressFn &progress, QString *error)
{
    const std::unique_ptr<core::EffectProcessor> processor =
        makeProcessor(params, source.sampleRate(), source.channelCount(), error);
    if (!processor)
        return false;
    if (!streamProcessor(*processor, source, start, length, kBlockFrames, sink, progress, 0.0, 1.0, error))
        return false;
    return progress ? progress(1.0) : true;
}

bool runProcessor(core::EffectProcessor &processor, core::AudioBuffer *buffer, core::Frames blockFrames,
                  const core::ProgressFn &progress, double from, double to)
{
    if (!buffer || buffer->channels <= 0 || buffer->frames <= 0)
        return true;
    const int channels = buffer->channels;
    const core::Frames frames = buffer->frames;
    const core::Frames block = std::max<core::Frames>(1, blockFrames);
    // Asked of a processor that is already prepared, because a latency may depend on the sample
    // rate; SpeechLeveler, for one, reports 0 until then.
    const core::Frames latency = std::max<core::Frames>(0, processor.latencyFrames());

    core::AudioBuffer scratch(channels, block);
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[static_cast<size_t>(c)] = scratch.channel(c);

    // With 10000 frames, a latency of 480 and blocks of 4096 the total is 10480. The blocks start
    // at 0, 4096 and 8192 and write back 3616, 4096 and 2288 frames, together the 10000 that came
    // in.
    const core::Frames total = latency + frames;
    core::Frames nextReport = kProgressFrames;
    for (core::Frames h = 0; h < total; h += block) {
        if (progress && h >= nextReport) {
            nextReport += kProgressFrames;
            if (!progress(from + (to - from) * double(h) / double(total)))
                return false;
        }
        const core::Frames n = std::min(block, total - h);
        // The processor worked in place, so the scratch still holds its last output. Without the
        // clearing, that output would be fed back in as input once the range runs out.
        std::fill(scratch.samples.begin(), scratch.samples.end(), 0.0f);
        if (h < frames) {
            const core::Frames copy = std::min(frames - h, n);
            for (int c = 0; c < channels; ++c)
                std::memcpy(scratch.channel(c), buffer->channel(c) + h, size_t(copy) * sizeof(float));
        }
        processor.process(core::AudioBlock{pointers.data(), channels, n});
        // The first `latency` frames of the stream belong to no input frame.
        const core::Frames skip = std::max<core::Frames>(0, latency - h);
        // The whole block lies inside the latency; the processor had to see it, but nothing of it
        // is kept.
        if (skip >= n)
            continue;
        // Written back in place: the output of this block ends at frame h + n - latency,
        // never past the input already read (h + n), so no unread input is overwritten and
        // a long range needs no second buffer.
        const core::Frames at = std::max<core::Frames>(0, h - latency);
        for (int c = 0; c < channels; ++c)
            std::memcpy(buffer->channel(c) + at, scratch.channel(c) + skip, size_t(n - skip) * sizeof(float));
    }
    return true;
}

bool streamProcessor(core::EffectProcessor &processor, core::AudioSource &source, core::Frames start,
                     core::Frames length, core::Frames blockFrames, const core::OfflineSink &sink,
                     const core::ProgressFn &progress, double from, double to, QString *error)
{
    const int channels = source.channelCount();
    const core::Frames frames = std::max<core::Frames>(0, length);
    // An empty range counts as success, and the sink is never called.
    if (channels <= 0 || frames <= 0)
        return true;
    const core::Frames block = std::max<core::Frames>(1, blockFrames);
    const core::Frames latency = std::max<core::Frames>(0, processor.latencyFrames());
    // The source is read (and decoded) on a second core while the processor runs.
    core::ReadAheadSource ahead(source);
    core::AudioBuffer scratch(channels, block);
    core::AudioBuffer output(channels, block);
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[static_cast<size_t>(c)] = scratch.channel(c);

    // The blocks, their zeros past the end and the frames dropped for the latency are
    // runProcessor's, so the processor meets the same input and gives the same output.
    const core::Frames total = latency + frames;
    for (core::Frames h = 0; h < total; h += block) {
        if (progress && !progress(from + (to - from) * double(h) / double(total)))
            return false;
        const core::Frames n = std::min(block, total - h);
        std::fill(scratch.samples.begin(), scratch.samples.end(), 0.0f);
        // Only the frames that exist are asked of the source. The rest of the block keeps its
        // zeros, and blocks wholly past the end are not read at all.
        if (h < frames && !ahead.read(start + h, std::min(frames - h, n), pointers.data())) {
            if (error)
                *error = readFailure(ahead);
            return false;
        }
        processor.process(core::AudioBlock{pointers.data(), channels, n});
        const core::Frames skip = std::max<core::Frames>(0, latency - h);
        if (skip >= n)
            continue;
        // Once the latency has passed, the scratch goes to the sink as it is, without a copy.
        if (skip == 0) {
            if (!sink(scratch, n))
                return false;
            continue;
        }
        // The latency ends inside this block. A sink reads from the first frame of its buffer, so
        // the kept frames are moved to the front of a second one.
        for (int c = 0; c < channels; ++c)
            std::memcpy(output.channel(c), scratch.channel(c) + skip, size_t(n - skip) * sizeof(float));
        if (!sink(output, n - skip))
            return false;
    }
    return true;
}

bool forEachChunk(core::AudioSource &source, core::Frames start, core::Frames length, const ChunkUse &use,
                  const core::ProgressFn &progress, double from, double to, QString *error)
{
    const int channels = source.channelCount();
    if (channels <= 0 || length <= 0)
        return true;
    core::ReadAheadSource ahead(source, kStreamChunkFrames);
    // A range shorter than a chunk gets a buffer of just its own length.
    core::AudioBuffer chunk(channels, std::min(kStreamChunkFrames, length));
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[static_cast<size_t>(c)] = chunk.channel(c);
    for (core::Frames done = 0; done < length;) {
        const core::Frames n = std::min(kStreamChunkFrames, length - done);
        if (!ahead.read(start + done, n, pointers.data())) {
            if (error)
                *error = readFailure(ahead);
            return false;
        }
        // The chunk is handed over before progress is asked, so on a cancel the chunk just
        // reported has already been used.
        if (!use(chunk, done, n))
            return false;
        done += n;
        if (progress && !progress(from + (to - from) * double(done) / double(length)))
            return false;
    }
    return true;
}

void addOffline(core::EffectDescriptor &descriptor)
{
    descriptor.offlineStreams = true;
    // The factory is captured by value, so the offline maker does not depend on the descriptor's
    // lifetime. makeProcessor must be set before this call, as a later change to it is not seen
    // here.
    const core::ProcessorFactory factory = descriptor.makeProcessor;
    descriptor.makeOffline = [factory] { return std::unique_ptr<core::OfflineEffect>(std::make_unique<ProcessorOffline>(factory)); };
}

} // namespace cv::dsp::fx
