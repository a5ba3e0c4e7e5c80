#include "dsp/MemorySource.h"
#include "dsp/NoisePrint.h"
#include "dsp/fx/timepitch/Stretch.h"
#include "dsp/fx/timepitch/StretchInput.h"
#include "fx/EffectHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cv;

namespace {

constexpr int kStreamedRate = 48000;

// Four seconds of stereo noise with a few clipped stretches: long enough for several
// pieces of every streamed render, clipped so that de-clip has work to do.
core::AudioBuffer streamedFixture()
{
    core::AudioBuffer buffer = test::bufferOf({test::whiteNoise(4 * kStreamedRate, -12.0, 7), test::whiteNoise(4 * kStreamedRate, -9.0, 8)});
    for (int c = 0; c < buffer.channels; ++c) {
        float *x = buffer.channel(c);
        for (core::Frames i = 60000; i < 60400; ++i)
            x[i] = std::clamp(x[i] * 8.0f, -0.5f, 0.5f);
    }
    return buffer;
}

// What a streamed render handed on, gathered; `pieces` counts the sink's calls.
struct GatheredRender {
    core::AudioBuffer audio;
    int pieces = 0;
};

core::OfflineSink gatherRenderInto(GatheredRender *gathered, int channels)
{
    gathered->audio.reset(channels, 0);
    return [gathered](const core::AudioBuffer &piece, core::Frames n) {
        core::AudioBuffer &out = gathered->audio;
        core::AudioBuffer grown(out.channels, out.frames + n);
        for (int c = 0; c < out.channels; ++c) {
            std::copy_n(out.channel(c), out.frames, grown.channel(c));
            std::copy_n(piece.channel(c), n, grown.channel(c) + out.frames);
        }
        out = std::move(grown);
        ++gathered->pieces;
        return true;
    };
}

bool sameRenderBits(const core::AudioBuffer &a, const core::AudioBuffer &b)
{
    if (a.channels != b.channels || a.frames != b.frames)
        return false;
    for (int c = 0; c < a.channels; ++c) {
        if (std::memcmp(a.channel(c), b.channel(c), size_t(a.frames) * sizeof(float)) != 0)
            return false;
    }
    return true;
}

} // namespace

// Every effect whose offline render streams gives, piece by piece, the very samples of its
// render of the whole range in memory: a long range takes the streamed path, a short one
// the whole, and the two must not differ.
TEST(StreamedRender, EveryStreamingOfflineEffectGivesTheSamplesOfItsWholeRender)
{
    dsp::fx::registerBuiltinEffects();
    const core::AudioBuffer input = streamedFixture();
    core::AudioBuffer noise = test::bufferOf({test::whiteNoise(kStreamedRate, -30.0, 9), test::whiteNoise(kStreamedRate, -30.0, 10)});
    dsp::MemorySource noiseSource(noise, kStreamedRate);
    const QByteArray print = dsp::captureNoisePrint(noiseSource, 0, noise.frames, {}, {}).toBytes();

    int checked = 0;
    for (const core::EffectDescriptor *effect : core::EffectCatalog::instance().all()) {
        if (!effect->offlineStreams || !effect->makeOffline)
            continue;
        SCOPED_TRACE(effect->id.toStdString());
        core::ParamValues values = core::normalizeParams(*effect, {});
        values.data.insert(QStringLiteral("noisePrint"), print);
        dsp::MemorySource source(input, kStreamedRate);
        core::AudioBuffer whole;
        QString error;
        ASSERT_TRUE(effect->makeOffline()->render(source, 0, input.frames, values, &whole, {}, &error))
            << error.toStdString();
        GatheredRender streamed;
        ASSERT_TRUE(effect->makeOffline()->renderTo(source, 0, input.frames, values,
                                                    gatherRenderInto(&streamed, input.channels), {}, &error))
            << error.toStdString();
        EXPECT_TRUE(sameRenderBits(whole, streamed.audio));
        ++checked;
    }
    // The processor-backed restoration effects, the per-frame amplitude ones, de-clip,
    // convolution, normalize, stretch and pitch shift.
    EXPECT_GE(checked, 14);
}

// The pitch shift of a long range streams through the stretch and a resampler that keeps
// only a window: the same samples as the shift of the whole buffer, for shifts up and down
// and none.
TEST(StreamedRender, PitchShiftStreamsToTheSamplesOfTheWholeBuffer)
{
    const core::AudioBuffer input = streamedFixture();
    for (const double semitones : {-5.0, 0.0, 7.0}) {
        SCOPED_TRACE(semitones);
        core::AudioBuffer whole;
        ASSERT_TRUE(dsp::timepitch::pitchShift(input, kStreamedRate, semitones, dsp::timepitch::Music, &whole, {}));
        dsp::MemorySource source(input, kStreamedRate);
        dsp::timepitch::StretchInput window(source, 0, input.frames);
        GatheredRender streamed;
        ASSERT_TRUE(dsp::timepitch::pitchShiftStreaming(window, kStreamedRate, semitones, dsp::timepitch::Music,
                                                        gatherRenderInto(&streamed, input.channels), {}));
        EXPECT_GT(streamed.pieces, 2);
        EXPECT_TRUE(sameRenderBits(whole, streamed.audio));
    }
}
