#pragma once

#include "core/AudioBuffer.h"
#include "core/EffectCatalog.h"
#include "dsp/MemorySource.h"
#include "dsp/fx/BuiltinEffects.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace cv::test {

// The catalog entry of a built-in effect; fails the test when it is missing.
inline const core::EffectDescriptor &builtinEffect(const char *id)
{
    dsp::fx::registerBuiltinEffects();
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(QString::fromLatin1(id));
    EXPECT_TRUE(descriptor) << id;
    static const core::EffectDescriptor none;
    return descriptor ? *descriptor : none;
}

inline core::ParamValues numbers(std::initializer_list<std::pair<const char *, double>> pairs)
{
    core::ParamValues values;
    for (const auto &[id, value] : pairs)
        values.numbers.insert(QString::fromLatin1(id), value);
    return values;
}

// A real-time processor of the effect, given its parameters and prepared.
inline std::unique_ptr<core::EffectProcessor> preparedEffect(const char *id, const core::ParamValues &values,
                                                             int sampleRate, int channels,
                                                             core::Frames maxBlock = 4096)
{
    const core::EffectDescriptor &descriptor = builtinEffect(id);
    if (!descriptor.makeProcessor)
        return nullptr;
    std::unique_ptr<core::EffectProcessor> processor = descriptor.makeProcessor();
    processor->setParams(values);
    processor->prepare({sampleRate, channels, maxBlock, false});
    return processor;
}

// Processes the buffer in place in blocks of at most `blockFrames`, from `from` on.
inline void processInBlocks(core::EffectProcessor &processor, core::AudioBuffer &buffer,
                            core::Frames blockFrames = 512, core::Frames from = 0, core::Frames to = -1)
{
    const core::Frames end = to < 0 ? buffer.frames : to;
    std::vector<float *> pointers(static_cast<size_t>(buffer.channels));
    for (core::Frames h = from; h < end; h += blockFrames) {
        for (int c = 0; c < buffer.channels; ++c)
            pointers[static_cast<size_t>(c)] = buffer.channel(c) + h;
        processor.process(core::AudioBlock{pointers.data(), buffer.channels, std::min(blockFrames, end - h)});
    }
}

// Renders the whole buffer through the effect's offline factory.
inline bool renderOffline(const char *id, const core::AudioBuffer &input, int sampleRate,
                          const core::ParamValues &values, core::AudioBuffer *out, QString *error = nullptr,
                          const core::ProgressFn &progress = {})
{
    const core::EffectDescriptor &descriptor = builtinEffect(id);
    if (!descriptor.makeOffline) {
        ADD_FAILURE() << id << " has no offline factory";
        return false;
    }
    dsp::MemorySource source(input, sampleRate);
    return descriptor.makeOffline()->render(source, 0, input.frames, values, out, progress, error);
}

} // namespace cv::test
