#include "dsp/fx/ProcessorOffline.h"

#include "core/ReadToBuffer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace cv::dsp::fx {

namespace {
constexpr core::Frames kBlockFrames = 4096;
}

ProcessorOffline::ProcessorOffline(core::ProcessorFactory factory)
    : m_factory(std::move(factory))
{
}

bool ProcessorOffline::render(core::AudioSource &source, core::Frames start, core::Frames length,
                              const core::ParamValues &params, core::AudioBuffer *out,
                              const core::ProgressFn &progress, QString *error)
{
    if (!out)
        return false;
    if (!core::readToBuffer(source, start, length, out, progress, 0.0, 0.5, error))
        return false;

    std::unique_ptr<core::EffectProcessor> processor = m_factory ? m_factory() : nullptr;
    if (!processor) {
        if (error)
            *error = QCoreApplication::translate("cv::dsp::fx::ProcessorOffline",
                                                 "The effect could not be created.");
        return false;
    }
    processor->setParams(params);
    core::ProcessSpec spec;
    spec.sampleRate = source.sampleRate();
    spec.channels = source.channelCount();
    spec.maxBlockFrames = kBlockFrames;
    spec.offline = true;
    processor->prepare(spec);
    // A long range (an hour of audio through a costly effect takes minutes) can be
    // stopped while it is processed, not only while it is read.
    if (!runProcessor(*processor, out, kBlockFrames, progress, 0.5, 1.0))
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
    const core::Frames latency = std::max<core::Frames>(0, processor.latencyFrames());

    core::AudioBuffer scratch(channels, block);
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[static_cast<size_t>(c)] = scratch.channel(c);

    const core::Frames total = latency + frames;
    core::Frames nextReport = kProgressFrames;
    for (core::Frames h = 0; h < total; h += block) {
        if (progress && h >= nextReport) {
            nextReport += kProgressFrames;
            if (!progress(from + (to - from) * double(h) / double(total)))
                return false;
        }
        const core::Frames n = std::min(block, total - h);
        std::fill(scratch.samples.begin(), scratch.samples.end(), 0.0f);
        if (h < frames) {
            const core::Frames copy = std::min(frames - h, n);
            for (int c = 0; c < channels; ++c)
                std::memcpy(scratch.channel(c), buffer->channel(c) + h, size_t(copy) * sizeof(float));
        }
        processor.process(core::AudioBlock{pointers.data(), channels, n});
        // The first `latency` frames of the stream belong to no input frame.
        const core::Frames skip = std::max<core::Frames>(0, latency - h);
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

void addOffline(core::EffectDescriptor &descriptor)
{
    const core::ProcessorFactory factory = descriptor.makeProcessor;
    descriptor.makeOffline = [factory] { return std::unique_ptr<core::OfflineEffect>(std::make_unique<ProcessorOffline>(factory)); };
}

} // namespace cv::dsp::fx
