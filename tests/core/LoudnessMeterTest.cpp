/*
 * Checks loudness, loudness range and peak figures against signals whose readings can be worked
 * out. Most tests build a buffer and pass it to measure, which handles it in one call; others
 * drive a LoudnessMeter by hand with configure, then process, then finish, or read from an
 * AudioSource. A reading of -200 stands for silence or for too little audio, and is distinct from
 * valid being false, which marks a refused or abandoned measurement.
 */
#include "dsp/LoudnessMeter.h"

#include "dsp/MemorySource.h"
#include "dsp/TruePeakDetector.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace cv;
using cv::dsp::LoudnessMeterOptions;
using cv::dsp::LoudnessResult;

namespace {

struct Segment {
    double levelDb; // sine peak level, dBFS
    double seconds;
};

// A continuous 1 kHz sine at 48 kHz whose level steps through the segments, in both channels.
core::AudioBuffer steppedSine(const std::vector<Segment> &segments)
{
    const int rate = 48000;
    const std::vector<float> period = test::sine(1000, rate, 48); // exactly one cycle
    // Each segment is rounded by itself, here and in the fill loop, so the ends add up to exactly
    // the allocated frames.
    int64_t frames = 0;
    for (const auto &s : segments)
        frames += std::llround(s.seconds * rate);
    core::AudioBuffer buffer(2, frames);
    int64_t i = 0;
    for (const auto &s : segments) {
        const auto gain = float(test::dbToGain(s.levelDb));
        const int64_t end = i + std::llround(s.seconds * rate);
        // Resetting i at a boundary could break the phase and add a click to the level step.
        for (; i < end; ++i)
            buffer.channel(0)[i] = buffer.channel(1)[i] = gain * period[size_t(i % 48)];
    }
    return buffer;
}

const LoudnessMeterOptions kNoTruePeak{false, false, 0};

LoudnessResult measure(const core::AudioBuffer &buffer, int rate = 48000, LoudnessMeterOptions options = {})
{
    return dsp::measureBufferLoudness(buffer, rate, options);
}

// Reports 100000 frames so that a request for 1000 lies within its length and the failure comes
// from read.
class FailingLoudnessSource : public core::AudioSource
{
public:
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return 2; }
    core::Frames frameCount() const override { return 100000; }
    bool read(core::Frames, core::Frames, float *const *) override { return false; }
    QString errorString() const override { return QStringLiteral("broken"); }
};

} // namespace

TEST(LoudnessMeter, EbuIntegratedLoudnessCases)
{
    struct Case {
        const char *name;
        std::vector<Segment> segments;
        bool checkMomentary;
    };
    // Ungated, 20 s at -36 around 60 s at -23 would average about -24.2; 10 LU under that is
    // -34.2, so the -36 parts are excluded and -23 remains. The -72 parts already fall below the
    // absolute gate at -70. In the step row nothing is gated: 40 s at half the power of -23 and
    // 20.1 s at twice that power average out to about -23.
    const Case cases[] = {
        {"-23 dBFS", {{-23, 20}}, true},
        {"-33 dBFS", {{-33, 20}}, true},
        {"relative gate", {{-36, 10}, {-23, 60}, {-36, 10}}, false},
        {"absolute gate", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, false},
        {"step", {{-26, 20}, {-20, 20.1}, {-26, 20}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LoudnessResult r = measure(steppedSine(c.segments), 48000, kNoTruePeak);
        ASSERT_TRUE(r.valid);
        // One channel at 0 dBFS reads about -3.01 LUFS, and the second channel doubles the power,
        // so this stereo tone's peak level in dBFS is also its loudness in LUFS.
        const double expected = c.checkMomentary ? c.segments[0].levelDb : -23.0;
        EXPECT_NEAR(r.integratedLufs, expected, 0.1);
        if (c.checkMomentary) {
            EXPECT_NEAR(r.momentaryLufs, expected, 0.1);
            EXPECT_NEAR(r.shortTermLufs, expected, 0.1);
            EXPECT_NEAR(r.maxMomentaryLufs, expected, 0.1);
            EXPECT_NEAR(r.maxShortTermLufs, expected, 0.1);
        }
    }
}

TEST(LoudnessMeter, EbuLoudnessRangeCases)
{
    struct Case {
        std::vector<Segment> segments;
        double range;
    };
    // The range spans the quiet and loud ends of the short-term values after gating. In the last
    // row the power mean is about -26.7, and 20 LU under that is -46.7: the -50 parts drop out,
    // and -35 to -20 leaves 15, not 30. In the third row the mean is near -23, so -40 stays and
    // the range is 20.
    const Case cases[] = {
        {{{-20, 20}, {-30, 20}}, 10.0},
        {{{-20, 20}, {-15, 20}}, 5.0},
        {{{-40, 20}, {-20, 20}}, 20.0},
        {{{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        const LoudnessResult r = measure(steppedSine(c.segments), 48000, kNoTruePeak);
        EXPECT_NEAR(r.rangeLu, c.range, 1.0);
        EXPECT_NEAR(r.rangeHighLufs - r.rangeLowLufs, r.rangeLu, 1e-9);
    }
}

// Float audio is not bounded by full scale: whatever its level, every figure moves with a
// gain dB for dB. Each programme is measured where the standard's cases sit and again
// raised by the gain; the raised figures are the first ones plus the gain.
TEST(LoudnessMeter, FiguresMoveWithGainAtAnyFiniteLevel)
{
    // Takes the buffer by value, so the shared programme is unchanged for the next row.
    const auto raised = [](core::AudioBuffer buffer, double db) {
        const auto gain = float(test::dbToGain(db));
        for (float &x : buffer.samples)
            x *= gain;
        return buffer;
    };
    // A -12 LUFS tone at 997 Hz with one sample of 1e4, taken 40 dB down: the sample's blocks
    // carry the loudness, and they and the tone stay inside the absolute gate.
    const std::vector<float> tone = test::sine(997, 48000, 10 * 48000, -52.0);
    std::vector<float> spiked = tone;
    // The row for this programme adds 40 dB, which turns 100 into 1e4 and the -52 dBFS tone into
    // one at -12.
    spiked[5 * 48000] = 100.0f;
    const core::AudioBuffer spike = test::bufferOf({spiked, tone});
    const core::AudioBuffer gated = steppedSine({{-36, 10}, {-23, 60}, {-36, 10}});
    const core::AudioBuffer ranged = steppedSine({{-20, 20}, {-30, 20}});
    struct Case {
        const char *name;
        const core::AudioBuffer *programme;
        double gainDb;
    };
    // The gated programme reads -23, so 48 dB brings it to +25 and 723 dB to +700. At the top the
    // samples are near 1e35: still finite as floats, but their squares would not be, so energy
    // needs the range of a double.
    const Case cases[] = {
        {"gated to +15 LUFS", &gated, 38.0},  {"gated to +25 LUFS", &gated, 48.0},
        {"gated to +40 LUFS", &gated, 63.0},  {"gated to +80 LUFS", &gated, 103.0},
        {"gated to +700 LUFS", &gated, 723.0}, {"range 10 LU at +25 LUFS", &ranged, 50.0},
        {"range 10 LU at +80 LUFS", &ranged, 105.0}, {"one sample of 1e4 in a -12 LUFS tone", &spike, 40.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LoudnessResult reference = measure(*c.programme);
        const LoudnessResult hot = measure(raised(*c.programme, c.gainDb));
        ASSERT_GT(reference.integratedLufs, -70.0);
        EXPECT_NEAR(hot.integratedLufs, reference.integratedLufs + c.gainDb, 0.01);
        EXPECT_NEAR(hot.rangeLu, reference.rangeLu, 0.02);
        EXPECT_NEAR(hot.rangeHighLufs, reference.rangeHighLufs + c.gainDb, 0.02);
        EXPECT_NEAR(hot.maxMomentaryLufs, reference.maxMomentaryLufs + c.gainDb, 0.01);
        EXPECT_NEAR(hot.truePeakDb, reference.truePeakDb + c.gainDb, 0.01);
    }
    // The standard's own figures where they are known.
    EXPECT_NEAR(measure(raised(gated, 48.0)).integratedLufs, 25.0, 0.1);
    // The rows compare two runs and would miss an error common to both, so a known range is
    // checked as well.
    EXPECT_NEAR(measure(raised(ranged, 105.0)).rangeLu, 10.0, 1.0);
}

TEST(LoudnessMeter, EbuTruePeakCases)
{
    // 2 s of stereo float with 10 ms fades; level figures from the true-peak test signals.
    struct Case {
        int rate;
        double frequency;
        double phaseDegrees;
        double amplitude;
        double truePeakDb;
    };
    // At a quarter of the rate with 45 degrees of phase each sample lands at 0.707 of the crest:
    // an amplitude of 0.5 gives samples at about -9 dBFS but a true peak of -6. An amplitude of
    // 1.41 gives +3, above full scale.
    const Case cases[] = {
        {48000, 12000, 0, 0.5, -6.0},
        {48000, 12000, 45, 0.5, -6.0},
        {48000, 8000, 60, 0.5, -6.0},
        {48000, 6000, 67.5, 0.5, -6.0},
        {48000, 12000, 45, 1.41, 3.0},
        {44100, 11025, 45, 0.5, -6.0},
        {44100, 11025, 45, 1.41, 3.0},
        {69313, 69313 / 4.0, 45, 0.5, -6.0},
        {69313, 69313 / 6.0, 90, 0.5, -6.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frequency << " Hz at " << c.phaseDegrees);
        const auto frames = int64_t(2 * c.rate);
        const auto fade = int64_t(std::llround(0.01 * c.rate));
        std::vector<float> x(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) {
            // Rises over the first 10 ms and falls over the last, 480 frames each at 48 kHz. A
            // hard start or end would ring in the interpolation and could read above the sine's
            // own crest.
            const double env = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
            x[size_t(i)] = float(env * c.amplitude *
                                 std::sin(2 * std::numbers::pi * c.frequency * double(i) / c.rate +
                                          c.phaseDegrees * std::numbers::pi / 180.0));
        }
        const LoudnessResult r = measure(test::bufferOf({x, x}), c.rate);
        EXPECT_LE(r.truePeakDb, c.truePeakDb + 0.2);
        EXPECT_GE(r.truePeakDb, c.truePeakDb - 0.4);
        ASSERT_EQ(r.channelTruePeakDb.size(), 2);
        EXPECT_DOUBLE_EQ(r.channelTruePeakDb[0], r.truePeakDb);
        EXPECT_LE(r.samplePeakDb, r.truePeakDb);
    }
}

TEST(LoudnessMeter, TruePeakAboveSamplePeakOnlyWhenOversampling)
{
    // A quarter-rate sine at 45 degrees never samples its crest: 3 dB between sample and true peak.
    for (int rate : {44100, 192000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> x = test::sine(rate / 4.0, rate, rate, -6.0, std::numbers::pi / 4);
        const LoudnessResult r = measure(test::bufferOf({x}), rate);
        // At 192 kHz the true peak equals the sample peak exactly; at 44.1 kHz it has to recover
        // most of the 3 dB.
        if (rate == 192000)
            EXPECT_DOUBLE_EQ(r.truePeakDb, r.samplePeakDb);
        else
            EXPECT_GT(r.truePeakDb, r.samplePeakDb + 2.5);
    }
}

TEST(LoudnessMeter, CalibrationAndChannelWeights)
{
    // 0 dBFS 997 Hz in one channel of a stereo file reads -3.01 LUFS.
    const int rate = 48000;
    const std::vector<float> tone = test::sine(997, rate, 10 * rate);
    const std::vector<float> zero(tone.size(), 0.0f);
    EXPECT_NEAR(measure(test::bufferOf({tone, zero})).integratedLufs, -3.01, 0.02);

    // 5.1: LFE is not counted, surrounds weigh 1.41 (+1.49 dB); discrete channels weigh 1.
    const LoudnessResult lfe = measure(test::bufferOf({zero, zero, zero, tone, zero, zero}));
    // The tone sits at index 3, the LFE. It adds nothing to loudness, yet the true peak still
    // covers that channel.
    EXPECT_EQ(lfe.integratedLufs, -200.0);
    EXPECT_NEAR(lfe.truePeakDb, 0.0, 0.1);
    const double left = measure(test::bufferOf({tone, zero, zero, zero, zero, zero})).integratedLufs;
    const double surround = measure(test::bufferOf({zero, zero, zero, zero, tone, zero})).integratedLufs;
    EXPECT_NEAR(surround - left, 10 * std::log10(1.41), 0.01);
    const double discrete = measure(test::bufferOf({zero, zero, tone})).integratedLufs;
    EXPECT_NEAR(discrete, left, 0.01);
}

TEST(LoudnessMeter, SilenceAndShortInput)
{
    const int rate = 48000;
    const LoudnessResult silent = measure(core::AudioBuffer(2, 5 * rate));
    EXPECT_TRUE(silent.valid);
    EXPECT_EQ(silent.integratedLufs, -200.0);
    EXPECT_EQ(silent.rangeLu, 0.0);
    EXPECT_EQ(silent.rangeLowLufs, -200.0);
    EXPECT_EQ(silent.rangeHighLufs, -200.0);
    EXPECT_EQ(silent.maxMomentaryLufs, -200.0);
    EXPECT_EQ(silent.maxShortTermLufs, -200.0);
    EXPECT_EQ(silent.truePeakDb, -200.0);
    EXPECT_EQ(silent.samplePeakDb, -200.0);
    EXPECT_EQ(silent.channelTruePeakDb, QList<double>({-200.0, -200.0}));

    // 0.3 s is shorter than one 400 ms momentary block, so no loudness can form, while peak and
    // duration need no full block.
    const std::vector<float> tone = test::sine(1000, rate, rate * 3 / 10, -10.0);
    const LoudnessResult tooShort = measure(test::bufferOf({tone}));
    EXPECT_EQ(tooShort.momentaryLufs, -200.0);
    EXPECT_EQ(tooShort.integratedLufs, -200.0);
    EXPECT_NEAR(tooShort.samplePeakDb, -10.0, 0.01);
    EXPECT_NEAR(tooShort.durationSeconds, 0.3, 1e-12);

    // Long enough for the 400 ms block but not for the 3 s short-term window.
    const std::vector<float> second = test::sine(1000, rate, rate, -10.0);
    const LoudnessResult oneSecond = measure(test::bufferOf({second}));
    EXPECT_GT(oneSecond.momentaryLufs, -200.0);
    EXPECT_EQ(oneSecond.shortTermLufs, -200.0);
}

TEST(LoudnessMeter, BlockSizeDoesNotChangeFigures)
{
    const int rate = 44100;
    const std::vector<float> x = test::whiteNoise(rate * 4, -20.0, 3);
    // One meter gets all 176400 frames in one call, the other one frame at a time, so filter state
    // and partly filled blocks must carry over between calls. 4 s of noise is enough to fill the 3
    // s short-term window.
    dsp::LoudnessMeter whole;
    dsp::LoudnessMeter single;
    whole.configure(rate, core::fromChannelCount(1), {});
    single.configure(rate, core::fromChannelCount(1), {});
    const float *ptr = x.data();
    whole.process(&ptr, int64_t(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        const float *p = x.data() + i;
        single.process(&p, 1);
    }
    LoudnessResult a, b;
    whole.finish(a);
    single.finish(b);
    EXPECT_NEAR(a.integratedLufs, b.integratedLufs, 1e-9);
    EXPECT_NEAR(a.maxShortTermLufs, b.maxShortTermLufs, 1e-9);
    EXPECT_EQ(a.truePeakDb, b.truePeakDb);
}

TEST(LoudnessMeter, HistoryIsTrimmedByAQuarter)
{
    dsp::LoudnessMeter meter;
    meter.configure(48000, core::fromChannelCount(1), {false, true, 60});
    const std::vector<float> x = test::sine(1000, 48000, 48000, -20.0);
    const float *p = x.data();
    for (int s = 0; s < 60; ++s)
        meter.process(&p, 48000);
    LoudnessResult r;
    meter.finish(r);
    ASSERT_EQ(r.history.size(), 600);
    EXPECT_EQ(r.history.first().first, -200.0f); // the first 100 ms have no momentary value
    meter.process(&p, 4800);
    meter.finish(r);
    // The limit of 60 s holds 600 entries of 100 ms. Entry 601 goes over it, a quarter of 600 is
    // dropped, and 601 - 150 = 451 remain.
    EXPECT_EQ(r.history.size(), 451);
}

TEST(LoudnessMeter, EveryRateReadsAsAt48kHz)
{
    // The weighting is the standard's 48 kHz curve within whatever band the rate carries: a
    // tone anywhere up to 0.45 of the rate reads within 0.05 LU of the same tone at 48 kHz,
    // also where the shelf lies beyond Nyquist (3364 Hz and below).
    const auto reading = [](double frequency, int rate) {
        const std::vector<float> x = test::sine(frequency, rate, int64_t(5) * rate, -12.0);
        return measure(test::bufferOf({x}), rate);
    };
    for (int rate : {1000, 2000, 3000, 3360, 4000, 8000, 11025, 15999, 16000, 96000, 768000}) {
        // The caps keep the tones below 24 kHz, the highest the 48 kHz reference can hold. At 1000
        // Hz the tones are 100, 250 and 450 Hz; at 768 kHz they are 100 Hz, 12 kHz and 21 kHz.
        for (double frequency : {100.0, std::min(0.25 * rate, 12000.0), std::min(0.45 * rate, 21000.0)}) {
            SCOPED_TRACE(testing::Message() << frequency << " Hz at " << rate << " Hz");
            const LoudnessResult low = reading(frequency, rate);
            const LoudnessResult reference = reading(frequency, 48000);
            EXPECT_NEAR(low.integratedLufs, reference.integratedLufs, 0.05);
            EXPECT_NEAR(low.maxMomentaryLufs, reference.maxMomentaryLufs, 0.05);
            EXPECT_NEAR(low.maxShortTermLufs, reference.maxShortTermLufs, 0.05);
        }
    }
}

TEST(LoudnessMeter, HostileInput)
{
    // Rates too low for a 10 ms sub-block give the silent figures, never NaN or a hang.
    const std::vector<float> tone = test::sine(5, 40, 400, -6.0);
    // At 40 Hz a 10 ms sub-block would be 0.4 of a frame, and a length rounded to 0 could keep a
    // block loop from advancing.
    const LoudnessResult low = measure(test::bufferOf({tone}), 40);
    EXPECT_TRUE(low.valid);
    EXPECT_EQ(low.integratedLufs, -200.0);
    EXPECT_EQ(low.maxMomentaryLufs, -200.0);

    // A NaN or infinite sample counts as silence and does not poison the rest.
    std::vector<float> x = test::sine(1000, 48000, 10 * 48000, -23.0);
    // A recursive weighting filter would carry a NaN into all later output, so the bad sample has
    // to be replaced before it gets there. The two positions lie about a second apart.
    x[1000] = std::nanf("");
    x[50000] = INFINITY;
    const LoudnessResult r = measure(test::bufferOf({x, x}));
    EXPECT_NEAR(r.integratedLufs, -23.0, 0.1);
    EXPECT_TRUE(std::isfinite(r.truePeakDb));

    LoudnessMeterOptions options;
    core::AudioBuffer nine(9, 1000);
    EXPECT_FALSE(measure(nine).valid);
    const core::AudioBuffer buffer(2, 1000);
    dsp::MemorySource source(buffer, 48000);
    // A negative frame count is refused, whereas a count of zero is a valid measurement with no
    // duration.
    EXPECT_FALSE(dsp::measureLoudness(source, 0, -1, options).valid);
    const LoudnessResult empty = dsp::measureLoudness(source, 0, 0, options);
    EXPECT_TRUE(empty.valid);
    EXPECT_EQ(empty.durationSeconds, 0.0);
    FailingLoudnessSource failing;
    EXPECT_FALSE(dsp::measureLoudness(failing, 0, 1000, options).valid);
    // The callback returning false stops the run, and the result is marked invalid.
    EXPECT_FALSE(dsp::measureLoudness(source, 0, 1000, options, [](double) { return false; }).valid);
}

TEST(LoudnessMeter, GainToTarget)
{
    LoudnessResult r;
    EXPECT_EQ(r.gainToTarget(-16, -1), 0.0);
    r.valid = true;
    EXPECT_EQ(r.gainToTarget(-16, -1), 0.0); // no integrated loudness
    r.integratedLufs = -20.0;
    r.truePeakDb = -2.0;
    // Reaching -16 from -20 takes 4 dB, but a peak of -2 may rise only 1 dB to the ceiling of -1;
    // the smaller gain wins. With the peak at -6 there is room for 5 dB, so the full 4 apply.
    EXPECT_DOUBLE_EQ(r.gainToTarget(-16, -1), 1.0);
    r.truePeakDb = -6.0;
    EXPECT_DOUBLE_EQ(r.gainToTarget(-16, -1), 4.0);
}
