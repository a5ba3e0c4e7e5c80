/*
 * Looks up catalog effects by id, runs them in real time or offline, and supplies the input signal
 * and parameter sets the effect tests share. Lookup goes through one function, which registers the
 * built-in effects and reports an unknown id as a test failure; the helpers that take an id build
 * on it. In the real-time path a processor gets its parameters, is prepared, and then overwrites a
 * buffer block by block. The offline path wraps the input in a memory source and makes one render
 * call over its full length.
 */
#pragma once

#include "core/AudioBuffer.h"
#include "core/EffectCatalog.h"
#include "dsp/MemorySource.h"
#include "dsp/fx/BuiltinEffects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cv::test {

// The catalog entry of a built-in effect; fails the test when it is missing.
inline const core::EffectDescriptor &builtinEffect(const char *id)
{
    // Registration happens on every lookup, so a test needs no setup of its own.
    dsp::fx::registerBuiltinEffects();
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(QString::fromLatin1(id));
    // A non-fatal check, so the function still has to return a reference; the static empty
    // descriptor outlives the call.
    EXPECT_TRUE(descriptor) << id;
    static const core::EffectDescriptor none;
    return descriptor ? *descriptor : none;
}

// Ids are not checked against a descriptor here, so a misspelt one goes into the values unnoticed.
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
    // Callers must test for null: an effect with only an offline factory ends here.
    if (!descriptor.makeProcessor)
        return nullptr;
    std::unique_ptr<core::EffectProcessor> processor = descriptor.makeProcessor();
    // Values go in before prepare, so the processor starts from them instead of changing to them
    // while audio runs.
    processor->setParams(values);
    processor->prepare({sampleRate, channels, maxBlock, false});
    return processor;
}

// Processes the buffer in place in blocks of at most `blockFrames`, from `from` on.
inline void processInBlocks(core::EffectProcessor &processor, core::AudioBuffer &buffer,
                            core::Frames blockFrames = 512, core::Frames from = 0, core::Frames to = -1)
{
    // A negative `to` means the end of the buffer; any other value is used unchecked and must not
    // exceed the buffer's frames.
    const core::Frames end = to < 0 ? buffer.frames : to;
    std::vector<float *> pointers(static_cast<size_t>(buffer.channels));
    // `blockFrames` must be positive or the loop cannot advance. 1200 frames in blocks of 512 run
    // as 512, 512 and 176.
    for (core::Frames h = from; h < end; h += blockFrames) {
        for (int c = 0; c < buffer.channels; ++c)
            pointers[static_cast<size_t>(c)] = buffer.channel(c) + h;
        processor.process(core::AudioBlock{pointers.data(), buffer.channels, std::min(blockFrames, end - h)});
    }
}

// Loud noise with full-scale impulses, the same for every run.
inline core::AudioBuffer hotNoise(int channels, core::Frames frames)
{
    core::AudioBuffer buffer(channels, frames);
    // The fixed seed makes runs repeatable. The state carries on from one channel to the next, so
    // the channels get different noise.
    uint32_t state = 12345u;
    for (int c = 0; c < channels; ++c) {
        float *x = buffer.channel(c);
        for (core::Frames i = 0; i < frames; ++i) {
            state = state * 1664525u + 1013904223u;
            x[i] = float(int32_t(state)) / 2147483648.0f;
            // Impulses fall on the same frames in every channel and alternate in sign: frame 0 is
            // -1, frame 97 is +1, frame 194 is -1.
            if (i % 97 == 0)
                x[i] = (i / 97) % 2 ? 1.0f : -1.0f;
        }
    }
    return buffer;
}

struct Variant {
    std::string name;
    core::ParamValues values;
};

// Defaults, every parameter at its minimum, every one at its maximum, then (with `each`)
// each parameter alone at each end and at each of its choices. Curves and data keep their
// defaults.
inline std::vector<Variant> extremeVariants(const core::EffectDescriptor &descriptor, bool each)
{
    std::vector<Variant> variants;
    core::ParamValues lows, highs;
    for (const core::ParamSpec &spec : descriptor.parameters) {
        if (spec.kind == core::ParamKind::Curve || spec.kind == core::ParamKind::Data)
            continue;
        lows.numbers.insert(spec.id, spec.minimum);
        highs.numbers.insert(spec.id, spec.maximum);
    }
    // The order is relied on: tests pick these three by index and treat everything from index 3 on
    // as single-parameter variants.
    variants.push_back({"defaults", core::normalizeParams(descriptor, {})});
    variants.push_back({"all minimum", core::normalizeParams(descriptor, lows)});
    variants.push_back({"all maximum", core::normalizeParams(descriptor, highs)});
    if (!each)
        return variants;
    for (const core::ParamSpec &spec : descriptor.parameters) {
        if (spec.kind == core::ParamKind::Curve || spec.kind == core::ParamKind::Data)
            continue;
        std::vector<double> values{spec.minimum, spec.maximum};
        // The first and last choices are left to the minimum and maximum above, so four choices
        // add 1 and 2; an empty list adds nothing.
        for (qsizetype i = 1; i + 1 < spec.choices.size(); ++i)
            values.push_back(double(i));
        for (double value : values) {
            core::ParamValues one;
            one.numbers.insert(spec.id, value);
            // The name labels failures in test traces; to_string writes six decimals, so 0.5 shows
            // as 0.500000.
            variants.push_back({spec.id.toStdString() + "=" + std::to_string(value),
                                core::normalizeParams(descriptor, one)});
        }
    }
    return variants;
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
    // The temporary renderer lives until the full expression ends, which covers the whole render
    // call.
    return descriptor.makeOffline()->render(source, 0, input.frames, values, out, progress, error);
}

} // namespace cv::test
