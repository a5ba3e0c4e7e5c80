/*
 * Tests the tone, noise and silence generators through two routes: the catalog effects, rendered
 * offline whole or streamed in pieces, and the synthesis functions fillTone and fillNoise called
 * directly. The effect route needs a source, for which FormatSource supplies just a format.
 * Results are held against closed formulas, a reimplemented random sequence, measured band powers,
 * or the other route's samples bit for bit. Progress callbacks steer the long renders: returning
 * true continues and returning false cancels.
 */
#include "dsp/RealFft.h"
#include "dsp/fx/generate/Generators.h"
#include "fx/EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <numbers>

using namespace cv;
using namespace cv::dsp::fx;
using cv::test::numbers;

namespace {

// Only a rate and a channel count: generators read nothing else of their source.
class FormatSource : public core::AudioSource
{
public:
    FormatSource(int rate, int channels) : m_rate(rate), m_channels(channels) {}
    int sampleRate() const override { return m_rate; }
    int channelCount() const override { return m_channels; }
    // With no frames and a failing read, a generator that tried to take its length or audio from
    // the source would show up in the tests.
    core::Frames frameCount() const override { return 0; }
    bool read(core::Frames, core::Frames, float *const *) override { return false; }
    QString errorString() const override { return {}; }

private:
    int m_rate;
    int m_channels;
};

// Renders from frame 0 with a fresh renderer and no progress callback. The values are passed on as
// given, without normalizeParams, so parameters left out rely on the renderer's own handling of
// defaults.
bool generate(const char *id, int rate, int channels, core::Frames range, const core::ParamValues &values,
              core::AudioBuffer *out, QString *error = nullptr)
{
    FormatSource source(rate, channels);
    return test::builtinEffect(id).makeOffline()->render(source, 0, range, values, out, {}, error);
}

// Power of x summed over [low, high) Hz, from Hann-windowed 4096-point spectra averaged
// over the whole signal.
double bandPowerDb(const float *x, core::Frames frames, int rate, double low, double high)
{
    // Bins lie 48000 / 4096 = 11.72 Hz apart at 48 kHz. The sum is not divided by the number of
    // frames or scaled for the window, so just differences between bands of the same signal are
    // meaningful.
    constexpr int n = 4096;
    const auto fft = dsp::RealFft::shared(n);
    // The transform works in place: n real samples become n / 2 + 1 complex bins, which take n + 2
    // floats.
    std::vector<float> frame(n + 2);
    std::vector<float> power(n / 2 + 1);
    double sum = 0.0;
    // Frames overlap by half, and a tail shorter than n is left out. A signal shorter than n gives
    // no frame at all, and the result is then minus infinity.
    for (core::Frames start = 0; start + n <= frames; start += n / 2) {
        for (int i = 0; i < n; ++i)
            frame[size_t(i)] = x[start + i] * float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
        fft->forward(frame.data(), frame.data());
        dsp::powerSpectrum(frame.data(), power.data(), n / 2 + 1);
        for (int k = 0; k <= n / 2; ++k) {
            const double f = double(k) * rate / n;
            // The half-open band keeps a bin on a shared edge from being counted in both
            // neighbours.
            if (f >= low && f < high)
                sum += power[size_t(k)];
        }
    }
    return 10.0 * std::log10(sum);
}

} // namespace

TEST(Generators, DefaultToneIsOneSecondOf440HzAtMinus6)
{
    core::AudioBuffer out;
    ASSERT_TRUE(generate("generateTone", 48000, 2, 0, {}, &out));
    // Neither a range nor a length was given, so the 48000 frames come from the effect's default
    // length.
    ASSERT_EQ(out.frames, 48000);
    ASSERT_EQ(out.channels, 2);
    const double a = std::pow(10.0, -6.0 / 20.0);
    double worst = 0.0;
    for (core::Frames i = 0; i < out.frames; ++i) {
        const double expected = a * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0);
        worst = std::max({worst, std::fabs(out.channel(0)[i] - expected), std::fabs(out.channel(1)[i] - expected)});
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_EQ(out.channel(0)[0], 0.0f);
    EXPECT_NEAR(out.peak(), a, 1e-4);

    // Start phase 90 degrees starts at the peak; 180 degrees per channel inverts channel 1.
    ASSERT_TRUE(generate("generateTone", 48000, 2, 0, numbers({{"phase", 90.0}}), &out));
    EXPECT_NEAR(out.channel(1)[0], a, 1e-6);
    ASSERT_TRUE(generate("generateTone", 48000, 2, 0, numbers({{"channelPhase", 180.0}, {"frequency", 1000.0}}), &out));
    // At 48 samples a period, a stride of 97 is two periods and one sample, so successive checks
    // walk through every phase of the wave.
    for (core::Frames i = 0; i < out.frames; i += 97)
        ASSERT_NEAR(out.channel(1)[i], -out.channel(0)[i], 1e-6) << i;
}

TEST(Generators, BandLimitedShapesAndSweeps)
{
    const double a = std::pow(10.0, -6.0 / 20.0);
    core::AudioBuffer out(1, 4800);
    ToneSettings square;
    square.shape = 1;
    // The third harmonic would lie at 45 kHz, above the 24 kHz Nyquist limit. At 15000 / 48000 =
    // 5/16 of a cycle per sample the samples also land on the sine's crest, so the sampled peak
    // equals the amplitude: 0.6 * 1.273 * 0.501 = 0.383.
    square.frequency = 15000.0;
    fillTone(square, 48000, out);
    // Only the fundamental fits under Nyquist, faded to 0.6.
    EXPECT_NEAR(out.peak(), 0.6 * 4.0 / std::numbers::pi * a, 1e-3);
    square.frequency = 30000.0; // clamped to Nyquist: nothing left
    fillTone(square, 48000, out);
    EXPECT_EQ(out.peak(), 0.0f);

    // A full-band sawtooth stays bounded (no aliasing pile-up, Gibbs overshoot only).
    ToneSettings saw;
    saw.shape = 2;
    saw.frequency = 100.0;
    fillTone(saw, 48000, out);
    EXPECT_GT(out.peak(), 0.9 * a);
    EXPECT_LT(out.peak(), 1.2 * a);

    // A sweep's instantaneous frequency half way: read from the phase step there.
    for (const int type : {0, 1}) {
        SCOPED_TRACE(type);
        ToneSettings sweep;
        sweep.frequency = 20.0;
        sweep.sweep = true;
        sweep.endFrequency = 20000.0;
        sweep.sweepType = type;
        sweep.level = 0.0;
        // The odd count puts a sample exactly in the middle, at 48000, one second into a
        // two-second sweep.
        core::AudioBuffer s(1, 96001);
        fillTone(sweep, 48000, s);
        const float *x = s.channel(0);
        // Zero crossings in a 4800-frame window centred on the middle.
        int crossings = 0;
        // The last step reads x[50400], well inside the buffer.
        for (core::Frames i = 48000 - 2400; i < 48000 + 2400; ++i)
            crossings += (x[i] < 0.0f) != (x[i + 1] < 0.0f);
        // Half way, the linear sweep (type 0) is at the arithmetic mean, (20 + 20000) / 2, and the
        // logarithmic one at the geometric mean, sqrt(20 * 20000) = 632.5 Hz.
        const double expected = type == 0 ? 10010.0 : 20.0 * std::sqrt(1000.0);
        // Two crossings make a cycle and the window lasts 0.1 s, so 10010 Hz gives about 2002
        // crossings. In the slow case one crossing is worth 5 Hz, which the 3% tolerance (19 Hz)
        // has to absorb.
        EXPECT_NEAR(crossings / 2.0 / 0.1, expected, expected * 0.03);
    }
}

TEST(Generators, Lengths)
{
    struct Case {
        int rate;
        core::Frames range;
        double lengthMs;
        core::Frames frames;
    };
    // A length of 0 falls back to the range, even an empty one. A positive length wins over the
    // range (500 ms beats 10 frames) and yields at least one frame: 0.01 ms at 44100 Hz is 0.441
    // frames and gives 1.
    for (const Case c : {Case{48000, 48000, 0.0, 48000}, Case{48000, 0, 0.0, 0}, Case{44100, 0, 0.01, 1},
                         Case{44100, 10, 500.0, 22050}}) {
        SCOPED_TRACE(c.lengthMs);
        FormatSource source(c.rate, 2);
        EXPECT_EQ(generatedFrames(source, c.range, numbers({{"length", c.lengthMs}})), c.frames);
    }
    core::AudioBuffer out;
    ASSERT_TRUE(generate("generateSilence", 44100, 3, 0, numbers({{"length", 500.0}}), &out));
    EXPECT_EQ(out.channels, 3);
    EXPECT_EQ(out.frames, 22050);
    EXPECT_EQ(out.peak(), 0.0f);
}

TEST(Generators, LengthsBeyondMemoryFailWithAMessage)
{
    // An hour at a billion frames a second could never be held.
    for (const char *id : {"generateTone", "generateNoise", "generateSilence"}) {
        SCOPED_TRACE(id);
        core::AudioBuffer out;
        QString error;
        // That is 3.6e12 frames of 8 floats, about 115 terabytes. The render has to refuse with a
        // message and leave the buffer empty; a cancelled render, by contrast, returns false with
        // no message.
        EXPECT_FALSE(generate(id, 1000000000, 8, 0, numbers({{"length", 3600000.0}}), &out, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(out.frames, 0);
    }
}

TEST(Generators, NoiseIsReproduciblePerSeed)
{
    for (const int color : {0, 1, 2}) {
        SCOPED_TRACE(color);
        core::AudioBuffer a;
        core::AudioBuffer b;
        const core::ParamValues values = numbers({{"color", double(color)}, {"seed", 42.0}});
        ASSERT_TRUE(generate("generateNoise", 48000, 2, 0, values, &a));
        ASSERT_TRUE(generate("generateNoise", 48000, 2, 0, values, &b));
        EXPECT_EQ(a.samples, b.samples);
        // No level was passed, so this is the default of -12 dB. It sets the peak of the finished
        // noise, whatever its colour.
        EXPECT_NEAR(a.peak(), std::pow(10.0, -12.0 / 20.0), 1e-6);
        EXPECT_FALSE(std::equal(a.channel(0), a.channel(0) + a.frames, a.channel(1)));

        core::AudioBuffer other;
        ASSERT_TRUE(generate("generateNoise", 48000, 2, 0, numbers({{"color", double(color)}, {"seed", 43.0}}), &other));
        EXPECT_NE(a.samples, other.samples);

        core::AudioBuffer mono;
        ASSERT_TRUE(generate("generateNoise", 48000, 3, 0,
                             numbers({{"color", double(color)}, {"independent", 0.0}}), &mono));
        // With "independent" off, the channels carry the same noise; above, with the default, they
        // differ.
        EXPECT_TRUE(std::equal(mono.channel(0), mono.channel(0) + mono.frames, mono.channel(2)));
    }

    // Seed 0 starts its xorshift state at 1: the first white sample is known.
    core::AudioBuffer zero(1, 1);
    fillNoise(0, 0.0, 0, true, 48000, zero);
    EXPECT_EQ(std::fabs(zero.channel(0)[0]), 1.0f); // one sample peaks at the level
    core::AudioBuffer two(1, 2);
    fillNoise(0, 0.0, 0, true, 48000, two);
    // Repeats the generator's sequence by hand. A xorshift state of 0 would stay 0 for ever, which
    // is why seed 0 needs a substitute. From 1 the first state is 270369 and the second 67634689.
    uint32_t state = 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The state is read as signed and scaled by 2^-31 into -1 .. 1, so 270369 becomes about
        // 0.000126.
        return float(int32_t(state)) * 4.656612873077393e-10f;
    };
    const float w0 = next();
    const float w1 = next();
    const float peak = std::max(std::fabs(w0), std::fabs(w1));
    // The comparison is exact, so the scaling must multiply by the reciprocal as the synthesis
    // does; dividing by the peak could round differently. Here the second sample is the peak, and
    // the first ends up near 0.004.
    EXPECT_EQ(two.channel(0)[0], w0 * (1.0f / peak));
    EXPECT_EQ(two.channel(0)[1], w1 * (1.0f / peak));
}

TEST(Generators, LongRendersReportProgressAndStopWhenCancelled)
{
    // Four seconds: several chunks. The render matches the plain synthesis however the
    // chunks fall, reports fractions between 0 and 1, and a cancel in between stops it.
    struct Case {
        const char *id;
        core::ParamValues values;
    };
    const Case cases[] = {
        {"generateTone", numbers({{"shape", 1.0}, {"frequency", 3000.0}, {"sweep", 1.0}, {"length", 4000.0}})},
        {"generateNoise", numbers({{"color", 1.0}, {"length", 4000.0}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        FormatSource source(48000, 2);
        std::vector<double> fractions;
        core::AudioBuffer out;
        const auto record = [&fractions](double f) {
            fractions.push_back(f);
            return true;
        };
        ASSERT_TRUE(test::builtinEffect(c.id).makeOffline()->render(source, 0, 0, c.values, &out, record, nullptr));
        ASSERT_EQ(out.frames, 192000);
        // Reports must start at exactly 0, end at exactly 1 and not run backwards in between.
        ASSERT_GE(fractions.size(), 4u);
        EXPECT_EQ(fractions.front(), 0.0);
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

        core::AudioBuffer whole(2, 192000);
        if (QByteArray(c.id) == "generateTone") {
            ToneSettings settings;
            settings.shape = 1;
            settings.frequency = 3000.0;
            settings.sweep = true;
            // The parameters left out of the case above must have the same defaults as the
            // ToneSettings fields left alone here, or the samples differ.
            fillTone(settings, 48000, whole);
        } else {
            // Level -12, seed 1 and independent channels repeat the effect's defaults, since the
            // case sets just colour and length.
            fillNoise(1, -12.0, 1, true, 48000, whole);
        }
        EXPECT_EQ(out.samples, whole.samples);

        int calls = 0;
        // Lets two reports pass and refuses the third, unless that one already says the work is
        // complete.
        const auto cancelInBetween = [&calls](double f) { return ++calls < 3 || f >= 1.0; };
        QString error;
        core::AudioBuffer cancelled;
        EXPECT_FALSE(test::builtinEffect(c.id).makeOffline()->render(source, 0, 0, c.values, &cancelled,
                                                                      cancelInBetween, &error));
        // Exactly three calls show that nothing is reported after the refusal, and the empty error
        // marks a cancel as no failure.
        EXPECT_EQ(calls, 3);
        EXPECT_TRUE(error.isEmpty());
    }
}

// A long generate is handed on in pieces as it is made, never held whole: the pieces are
// the very samples of the render of the whole buffer (the noise's peak, found over all of
// it, included), and a cancel between them stops it.
TEST(Generators, StreamedRendersGiveTheSamplesOfTheWholeRenderInPieces)
{
    struct Case {
        const char *id;
        int channels;
        core::ParamValues values;
    };
    // 2.3 s: pieces and the whole render's chunks both end inside the range.
    const Case cases[] = {
        {"generateTone", 2, numbers({{"length", 2300.0}})},
        {"generateTone", 2, numbers({{"shape", 1.0}, {"frequency", 500.0}, {"sweep", 1.0}, {"endFrequency", 9000.0}, {"length", 2300.0}})},
        {"generateTone", 3, numbers({{"shape", 2.0}, {"channelPhase", 120.0}, {"sweep", 1.0}, {"sweepType", 0.0}, {"length", 2300.0}})},
        {"generateNoise", 2, numbers({{"seed", 42.0}, {"level", -3.0}, {"length", 2300.0}})},
        {"generateNoise", 2, numbers({{"color", 1.0}, {"seed", 7.0}, {"length", 2300.0}})},
        {"generateNoise", 3, numbers({{"color", 2.0}, {"independent", 0.0}, {"length", 2300.0}})},
        {"generateSilence", 2, numbers({{"length", 2300.0}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " " << c.values.numbers.size());
        const core::EffectDescriptor &effect = test::builtinEffect(c.id);
        const core::ParamValues values = core::normalizeParams(effect, c.values);
        FormatSource source(48000, c.channels);
        core::AudioBuffer whole;
        ASSERT_TRUE(effect.makeOffline()->render(source, 0, 0, values, &whole, {}, nullptr));
        ASSERT_EQ(whole.frames, 110400);

        std::vector<std::vector<float>> streamed(size_t(c.channels));
        core::Frames largest = 0;
        // The frame count comes separately from the buffer, so n frames are copied and
        // piece.frames is not consulted. Appending in order of arrival means that pieces delivered
        // out of order would fail the comparison below.
        const core::OfflineSink gather = [&](const core::AudioBuffer &piece, core::Frames n) {
            largest = std::max(largest, n);
            for (int ch = 0; ch < c.channels; ++ch)
                streamed[size_t(ch)].insert(streamed[size_t(ch)].end(), piece.channel(ch), piece.channel(ch) + n);
            return true;
        };
        std::vector<double> fractions;
        const auto record = [&fractions](double f) {
            fractions.push_back(f);
            return true;
        };
        ASSERT_TRUE(effect.makeOffline()->renderTo(source, 0, 0, values, gather, record, nullptr));
        // No piece may exceed a quarter of the 110400 frames, that is 27600, so a renderer that
        // built the whole signal and passed it on in one go fails.
        EXPECT_LE(largest, whole.frames / 4);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_EQ(fractions.back(), 1.0);
        for (int ch = 0; ch < c.channels; ++ch) {
            ASSERT_EQ(streamed[size_t(ch)].size(), size_t(whole.frames));
            // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as
            // different.
            EXPECT_EQ(std::memcmp(streamed[size_t(ch)].data(), whole.channel(ch), size_t(whole.frames) * sizeof(float)), 0)
                << "channel " << ch;
        }

        int calls = 0;
        const auto cancelInBetween = [&calls](double f) { return ++calls < 3 || f >= 1.0; };
        QString error;
        // The sink accepts everything, so the stop can come just from the progress callback.
        const core::OfflineSink ignore = [](const core::AudioBuffer &, core::Frames) { return true; };
        EXPECT_FALSE(effect.makeOffline()->renderTo(source, 0, 0, values, ignore, cancelInBetween, &error));
        EXPECT_EQ(calls, 3);
        EXPECT_TRUE(error.isEmpty());
    }
}

TEST(Generators, NoiseColoursHaveTheirSlopes)
{
    // Power per octave: white rises 3 dB an octave, pink is flat, brown falls 3 dB
    // (well above its 5 Hz corner and below the pink filter's top section).
    struct Case {
        int color;
        double perOctaveDb;
    };
    for (const Case c : {Case{0, 3.01}, Case{1, 0.0}, Case{2, -3.01}}) {
        SCOPED_TRACE(c.color);
        // Twenty frame lengths give 39 half-overlapping spectra, enough averaging to steady the
        // random band powers.
        core::AudioBuffer noise(1, 20 * 4096);
        fillNoise(c.color, -6.0, 5, true, 48000, noise);
        const double low = bandPowerDb(noise.channel(0), noise.frames, 48000, 250.0, 500.0);
        const double high = bandPowerDb(noise.channel(0), noise.frames, 48000, 2000.0, 4000.0);
        // The bands lie three octaves apart, so the difference is divided by 3. For white noise
        // they hold 21 and 171 bins, a ratio of 9.1 dB or 3.04 dB an octave.
        EXPECT_NEAR((high - low) / 3.0, c.perOctaveDb, 0.5);
    }
}

TEST(Generators, CatalogEntries)
{
    for (const char *id : {"generateTone", "generateNoise", "generateSilence"}) {
        SCOPED_TRACE(id);
        const core::EffectDescriptor &d = test::builtinEffect(id);
        EXPECT_EQ(d.category, core::CategoryGenerate);
        EXPECT_FALSE(d.realtime);
        // Generators make audio of their own length, so they are offline effects without a
        // processor, and none of their parameters can be automated.
        EXPECT_TRUE(d.changesLength);
        EXPECT_FALSE(d.makeProcessor);
        ASSERT_FALSE(d.parameters.isEmpty());
        EXPECT_EQ(d.parameters.last().id, QStringLiteral("length"));
        for (const core::ParamSpec &spec : d.parameters)
            EXPECT_FALSE(spec.automatable) << spec.id.toStdString();
    }
}
