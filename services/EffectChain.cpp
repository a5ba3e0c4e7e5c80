/*
 * Builds a chain of audio processors and renders a stretch of a source through it, either block by
 * block or by handing the whole range to one offline effect. addStage() fills the stage list and
 * adds up latency and tails; run() then pulls blocks, passes each through process() and trims the
 * summed latency from the front. The stages share one dry scratch buffer, while each keeps its own
 * delay line and position between blocks. `channels` has to be set before the first addStage(),
 * because processors and delay lines are sized from it.
 */
#include "services/EffectChain.h"

#include "core/AudioBlock.h"
#include "core/DenormalGuard.h"
#include "core/ReadAheadSource.h"
#include "core/EffectCatalog.h"
#include "services/ServiceText.h"

#include <algorithm>

namespace cv::services {

namespace {

void scale(core::AudioBuffer &block, core::Frames frames, float gain) noexcept
{
    for (int c = 0; c < block.channels; ++c) {
        float *x = block.channel(c);
        for (core::Frames i = 0; i < frames; ++i)
            x[i] *= gain;
    }
}

} // namespace

// The early returns come before any member of the chain is changed, so a refused effect leaves the
// stages, latency and tail sums as they were.
bool EffectChain::addStage(const core::EffectDescriptor &effect, const core::ParamValues &values, double wet,
                           int sampleRate, QString *error)
{
    if (!effect.makeProcessor) {
        if (error)
            *error = serviceText("\"%1\" works on a whole range at once and cannot be used in an effects rack.")
                         .arg(effect.name);
        return false;
    }
    std::unique_ptr<core::EffectProcessor> processor = effect.makeProcessor();
    if (!processor) {
        if (error)
            *error = serviceText("\"%1\" could not be started.").arg(effect.name);
        return false;
    }
    // Latency and tail are asked for only after the parameters are set and prepare() has run, so
    // they are read from the processor as configured for this sample rate and block size.
    processor->setParams(core::normalizeParams(effect, values));
    processor->prepare({sampleRate, channels, kBlockFrames, true});

    Stage stage;
    stage.wet = std::clamp(wet, 0.0, 1.0);
    stage.latency = std::max<core::Frames>(0, processor->latencyFrames());
    const core::Frames tail = processor->tailFrames();
    // A negative tail means it has no end; it sets the flag and stays out of tailSum, which would
    // otherwise shrink.
    if (tail < 0)
        unboundedTail = true;
    else
        tailSum += tail;
    latency += stage.latency;
    // The ring starts as silence: 2 channels with a latency of 256 take 512 zeros, so the first
    // 256 dry frames mixed in are silent, in step with the processor's delay.
    if (stage.wet < 1.0 && stage.latency > 0)
        stage.dryDelay.assign(size_t(std::max(0, channels)) * size_t(stage.latency), 0.0f);
    stage.processor = std::move(processor);
    stages.push_back(std::move(stage));
    return true;
}

void EffectChain::ensureDryScratch(core::Frames frames)
{
    if (m_dryChannels == channels && m_dryFrames >= frames)
        return;
    // m_dryFrames is also the stride between channels in m_dry, so the copy in process() and the
    // reads in mixStage() must both use it rather than the current block length.
    m_dryChannels = channels;
    m_dryFrames = std::max(frames, kBlockFrames);
    m_dry.assign(size_t(std::max(0, channels)) * size_t(m_dryFrames), 0.0f);
}

// Expects m_dry to hold the stage's input and the block its processed output, and blends them
// linearly: a wet of 0.25 gives a quarter processed and three quarters dry.
void EffectChain::mixStage(Stage &stage, core::AudioBuffer &block, core::Frames frames) noexcept
{
    const float wet = float(stage.wet);
    const float dryGain = float(1.0 - stage.wet);
    const int mixed = std::min(block.channels, m_dryChannels);
    if (stage.dryDelay.empty()) {
        for (int c = 0; c < mixed; ++c) {
            float *out = block.channel(c);
            const float *dry = m_dry.data() + size_t(c) * size_t(m_dryFrames);
            for (core::Frames i = 0; i < frames; ++i)
                out[i] = dryGain * dry[i] + wet * out[i];
        }
        return;
    }
    const core::Frames length = stage.latency;
    for (int c = 0; c < mixed; ++c) {
        float *out = block.channel(c);
        const float *dry = m_dry.data() + size_t(c) * size_t(m_dryFrames);
        float *ring = stage.dryDelay.data() + size_t(c) * size_t(length);
        core::Frames pos = stage.delayPos;
        for (core::Frames i = 0; i < frames; ++i) {
            // The slot about to be overwritten holds the dry sample from exactly `length` frames
            // ago, so it must be read before the new one is stored.
            const float old = ring[pos];
            ring[pos] = dry[i];
            out[i] = wet * out[i] + dryGain * old;
            if (++pos == length)
                pos = 0;
        }
    }
    // Moved on once, after all channels have started from the same position. The remainder copes
    // with blocks longer than the ring: length 300, position 200 and 4096 frames give 4296 % 300 =
    // 96.
    stage.delayPos = (stage.delayPos + frames) % length;
}

void EffectChain::process(core::AudioBuffer &block, core::Frames frames)
{
    frames = std::min(frames, block.frames);
    // Applied before the stages, so the dry copies taken below carry the input gain too.
    if (inputGain != 1.0f)
        scale(block, frames, inputGain);
    if (m_pointers.size() < size_t(block.channels))
        m_pointers.resize(size_t(block.channels));
    for (int c = 0; c < block.channels; ++c)
        m_pointers[size_t(c)] = block.channel(c);

    // Each stage works on the output of the one before, so its dry signal is that output and not
    // the chain's original input.
    for (Stage &stage : stages) {
        const bool partlyWet = stage.wet < 1.0;
        if (partlyWet) {
            ensureDryScratch(frames);
            // The processor overwrites the block in place, so the dry signal has to be saved
            // first; a fully wet stage skips the copy.
            for (int c = 0; c < std::min(block.channels, m_dryChannels); ++c)
                std::copy_n(block.channel(c), frames, m_dry.data() + size_t(c) * size_t(m_dryFrames));
        }
        stage.processor->process(core::AudioBlock{m_pointers.data(), block.channels, frames});
        if (partlyWet)
            mixStage(stage, block, frames);
    }
    if (outputGain != 1.0f)
        scale(block, frames, outputGain);
}

bool EffectChain::run(core::AudioSource &source, core::Frames start, core::Frames frames, const Sink &sink,
                      const core::ProgressFn &progress, QString *error)
{
    if (source.channelCount() != channels) {
        // A source of another shape would be read past the chain's buffers.
        if (error)
            *error = serviceText("The audio could not be read.");
        return false;
    }
    // The source is read (and decoded) on a second core while the chain runs.
    core::ReadAheadSource ahead(source);
    const core::DenormalGuard denormals;
    core::AudioBuffer block(channels, kBlockFrames);
    core::AudioBuffer output(channels, kBlockFrames);
    std::vector<float *> readPointers(size_t(std::max(0, channels)));
    // Pointers and dry scratch are brought to full size here so that the process() calls in the
    // loop find them large enough.
    m_pointers.resize(size_t(std::max(0, channels)));
    ensureDryScratch(kBlockFrames);

    // With a latency of 1000 and 5000 frames asked for, 6000 are processed: the first block of
    // 4096 drops 1000 and delivers 3096, the second delivers 1904, together 5000.
    const core::Frames total = latency + std::max<core::Frames>(0, frames);
    core::Frames skip = latency;
    for (core::Frames done = 0; done < total;) {
        const core::Frames n = std::min(total - done, kBlockFrames);
        // How much of this block still lies in the requested range. In the example above the
        // second block reads 904 frames and leaves 1000 silent; once the range is used up this is
        // 0 and nothing is read.
        const core::Frames inside = std::clamp(frames - done, core::Frames(0), n);
        // The block still holds the previous output, which would otherwise be processed again
        // wherever the read doesn't fill it.
        std::fill(block.samples.begin(), block.samples.end(), 0.0f);
        if (inside >= 1) {
            for (int c = 0; c < channels; ++c)
                readPointers[size_t(c)] = block.channel(c);
            if (!ahead.read(start + done, inside, readPointers.data())) {
                if (error) {
                    const QString text = ahead.errorString();
                    *error = text.isEmpty() ? serviceText("The audio could not be read.") : text;
                }
                return false;
            }
        }
        process(block, n);
        const core::Frames drop = std::min(skip, n);
        skip -= drop;
        // A block lying wholly within the latency reaches neither branch, so the sink isn't called
        // for it. A partly dropped one is shifted into `output`, because a sink takes its frames
        // from the start of the buffer.
        if (drop == 0) {
            if (!sink(block, n))
                return false;
        } else if (drop < n) {
            for (int c = 0; c < channels; ++c)
                std::copy(block.channel(c) + drop, block.channel(c) + n, output.channel(c));
            if (!sink(output, n - drop))
                return false;
        }
        done += n;
        // A stop by the sink or by progress leaves `error` untouched, unlike a failed read.
        if (progress && !progress(double(done) / double(total)))
            return false;
    }
    return true;
}

bool EffectChain::render(core::AudioSource &source, core::Frames start, core::Frames frames, const Sink &sink,
                         const core::ProgressFn &progress, QString *error)
{
    if (!offline)
        return run(source, start, frames, sink, progress, error);
    std::unique_ptr<core::OfflineEffect> effect = descriptor && descriptor->makeOffline ? descriptor->makeOffline()
                                                                                       : nullptr;
    if (!effect) {
        if (error)
            *error = serviceText("\"%1\" could not be started.").arg(descriptor ? descriptor->name : QString());
        return false;
    }
    // The last fraction the effect reported, asked again between the slices of a large piece.
    double reported = 0.0;
    const core::ProgressFn noted = [&progress, &reported](double fraction) {
        reported = fraction;
        return !progress || progress(fraction);
    };
    // An effect that keeps the length is cut or padded with silence to exactly `frames`.
    core::Frames delivered = 0;
    bool sinkStopped = false;
    core::AudioBuffer slice;
    const core::OfflineSink fitted = [&](const core::AudioBuffer &buffer, core::Frames n) {
        // Once `frames` have been delivered this gives 0, so surplus audio is discarded while the
        // effect is still told to go on.
        if (!changesLength)
            n = std::min(n, frames - delivered);
        // A whole range rendered in memory arrives as one piece; handed on in slices, its
        // writing stops within a slice of a cancel.
        for (core::Frames at = 0; at < n;) {
            // Slices hold up to 65536 frames: a piece of 150000 goes out as 65536, 65536 and
            // 18928. The first is passed without copying, since it already starts at the front of
            // the buffer.
            const core::Frames count = std::min(kBlockFrames * 16, n - at);
            const core::AudioBuffer *piece = &buffer;
            if (at > 0) {
                if (slice.channels != buffer.channels || slice.frames < count)
                    slice.reset(buffer.channels, kBlockFrames * 16);
                for (int c = 0; c < buffer.channels; ++c)
                    std::copy_n(buffer.channel(c) + at, count, slice.channel(c));
                piece = &slice;
            }
            if (!sink(*piece, count)) {
                sinkStopped = true;
                return false;
            }
            delivered += count;
            at += count;
            // Asked only between slices, with the effect's last fraction, so the reported progress
            // never moves on its own here.
            if (at < n && progress && !progress(reported))
                return false;
        }
        return true;
    };
    QString failure;
    if (!effect->renderTo(source, start, frames, params, fitted, noted, &failure)) {
        // When the sink ended the render, whatever text the effect gives for it is replaced by an
        // empty one.
        if (error)
            *error = sinkStopped ? QString() : failure;
        return false;
    }
    notice = effect->notice();
    // An effect that returns 900 of 1000 frames is followed by 100 more, passed straight to the
    // sink in one piece.
    if (!changesLength && delivered < frames) {
        core::AudioBuffer silence(source.channelCount(), frames - delivered);
        return sink(silence, silence.frames);
    }
    return true;
}

} // namespace cv::services
