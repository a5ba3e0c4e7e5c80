/*
 * Checks the healing of short damage in a tone, both through the autoHeal effect and through the
 * two pieces locateDamage and predictPartials. Each healing test builds a clean signal, adds a
 * disturbance to it and compares the result with the clean one, so the error left behind can be
 * measured directly. Outside the region the output must equal the input sample for sample. Refused
 * regions give a message, while a cancelled render fails with an empty one.
 */
#include "dsp/MemorySource.h"
#include "dsp/StftKernel.h"
#include "dsp/fx/restoration/DamageLocator.h"
#include "dsp/fx/restoration/PartialPrediction.h"
#include "fx/EffectHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace cv;
using cv::test::bufferOf;
using cv::test::numbers;

namespace {

constexpr int kHealRate = 48000;
constexpr double kPi = std::numbers::pi;

// A 300 Hz tone with a smooth 3 kHz beep from 0.50 s to 0.55 s.
struct BeepInTone {
    // signal is initialised as a copy of tone, so tone must stay declared before it: members are
    // initialised in the order of their declaration.
    std::vector<float> tone = test::sine(300.0, kHealRate, kHealRate, -12.0);
    std::vector<float> signal = tone;
    static constexpr int64_t beepStart = 24000;
    static constexpr int64_t beepLength = 2400;

    BeepInTone()
    {
        // The fade is 0 at the start, 1 at frame 1200 and back near 0 at the end. A beep that
        // started abruptly would spread clicks far beyond 3 kHz, out of the band that the tests
        // heal.
        for (int64_t i = 0; i < beepLength; ++i) {
            const double fade = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(beepLength));
            signal[size_t(beepStart + i)] += float(0.1 * fade * std::sin(2.0 * kPi * 3000.0 * double(i) / kHealRate));
        }
    }
};

// Gives the RMS of the difference between a and b; with zeros for b it is the plain RMS of a. The
// count must be above 0, as it is the divisor.
double rms(const float *a, const float *b, int64_t count)
{
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return std::sqrt(sum / double(count));
}

} // namespace

TEST(AutoHeal, HealsABeepAndLeavesEverythingElse)
{
    const BeepInTone fixture;
    core::AudioBuffer input = bufferOf({fixture.signal});
    // Both settings of locate must meet the same limits, as the region is wide enough either way:
    // it starts 2400 frames before the beep and ends 2400 after it.
    for (const double locate : {1.0, 0.0}) {
        SCOPED_TRACE(locate);
        core::AudioBuffer out;
        QString error;
        ASSERT_TRUE(test::renderOffline("autoHeal", input, kHealRate,
                                        numbers({{"regionStart", 450.0},
                                                 {"regionLength", 150.0},
                                                 {"lowFrequency", 2000.0},
                                                 {"highFrequency", 4000.0},
                                                 {"locate", locate}}),
                                        &out, &error))
            << error.toStdString();
        ASSERT_EQ(out.frames, input.frames);
        const int64_t rs = 21600, re = 28800; // 450 ms and 600 ms
        for (int64_t i = 0; i < input.frames; ++i) {
            if (i >= rs && i < re)
                continue;
            // Exact equality, so audio outside the region may not even pass through a transform
            // and back, which would leave rounding errors.
            ASSERT_EQ(out.channel(0)[i], input.channel(0)[i]) << i;
        }
        // The beep (0.035 RMS) is gone to within 30 dB, the tone under it is kept.
        const float *healed = out.channel(0) + BeepInTone::beepStart;
        const float *tone = fixture.tone.data() + BeepInTone::beepStart;
        const double before = rms(fixture.signal.data() + BeepInTone::beepStart, tone, BeepInTone::beepLength);
        const double after = rms(healed, tone, BeepInTone::beepLength);
        // 0.0316 is 10^(-30 / 20), the factor for 30 dB. The comparison is with the tone and not
        // with silence, so cutting the tone away along with the beep would fail too.
        EXPECT_LT(after, before * 0.0316) << before << " " << after;
    }
}

TEST(AutoHeal, RefusesARegionThatHealsNothing)
{
    const BeepInTone fixture;
    core::AudioBuffer input = bufferOf({fixture.signal});
    const QString outside = QStringLiteral("The region to heal lies outside the selection or is too short.");
    const QString band = QStringLiteral(
        "The low frequency of the region must be below its high frequency and below half the sample rate.");
    struct Case {
        const char *name;
        core::ParamValues values;
        QString message;
    };
    // The input is one second long. A start of 1000 ms is frame 48000, just past its end; 999.95
    // ms is frame 47997.6, which leaves about 2.4 of the 48 frames asked for. The last case puts
    // the whole band above 24000 Hz, half the sample rate.
    const Case cases[] = {
        {"region after the selection", numbers({{"regionStart", 1000.0}}), outside},
        {"region of 3 frames at the end", numbers({{"regionStart", 999.95}, {"regionLength", 1.0}}), outside},
        {"equal frequencies", numbers({{"lowFrequency", 3000.0}, {"highFrequency", 3000.0}}), band},
        {"low above high", numbers({{"lowFrequency", 5000.0}, {"highFrequency", 2000.0}}), band},
        {"band above half the rate", numbers({{"lowFrequency", 30000.0}, {"highFrequency", 40000.0}}), band},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::AudioBuffer out;
        QString error;
        EXPECT_FALSE(test::renderOffline("autoHeal", input, kHealRate, c.values, &out, &error));
        EXPECT_EQ(error, c.message);
    }
}

TEST(AutoHeal, CancelsDuringTheRefinement)
{
    const BeepInTone fixture;
    core::AudioBuffer input = bufferOf({fixture.signal});
    core::AudioBuffer out;
    QString error;
    double last = 0.0;
    // The callback asks to stop at the first report of 0.5 or more. last keeps the latest report,
    // so a render that went on to the end regardless would leave it at 1 and fail below.
    EXPECT_FALSE(test::renderOffline("autoHeal", input, kHealRate,
                                     numbers({{"regionStart", 450.0}, {"regionLength", 150.0}, {"locate", 0.0}}),
                                     &out, &error, [&](double p) {
                                         last = p;
                                         return p < 0.5;
                                     }));
    // An empty message is what tells a cancelled render from one that was refused.
    EXPECT_TRUE(error.isEmpty());
    EXPECT_GE(last, 0.5);
    EXPECT_LT(last, 1.0);
}

TEST(DamageLocator, FindsTheBeepAndSeesItTouchAnEdge)
{
    const BeepInTone fixture;
    core::AudioBuffer input = bufferOf({fixture.signal});
    dsp::MemorySource source(input, kHealRate);
    // The region has 2400 frames free on both sides of the beep, so the damage can be bounded at
    // both ends and neither edge is touched.
    const dsp::fx::DamageSpan inside = dsp::fx::locateDamage(source, 21600, 28800, 2000.0, 4000.0);
    EXPECT_TRUE(inside.found);
    EXPECT_FALSE(inside.touchesStart);
    EXPECT_FALSE(inside.touchesEnd);
    // The loud core of the beep (its middle half) lies inside the span, padded by 512.
    EXPECT_LE(inside.start, BeepInTone::beepStart + 600);
    EXPECT_GE(inside.end, BeepInTone::beepStart + 1800);
    EXPECT_GE(inside.start, 21600);
    EXPECT_LE(inside.end, 28800);

    // This region starts 800 frames into the beep, where its fade is already at 0.75. The damage
    // has no visible beginning, so it counts as touching the start and not as found.
    const dsp::fx::DamageSpan edge = dsp::fx::locateDamage(source, 24800, 30000, 2000.0, 4000.0);
    EXPECT_FALSE(edge.found);
    EXPECT_TRUE(edge.touchesStart);
    EXPECT_FALSE(edge.touchesEnd);

    // Nothing stands out in a band the beep does not reach.
    EXPECT_FALSE(dsp::fx::locateDamage(source, 21600, 28800, 8000.0, 12000.0).found);
}

TEST(PartialPrediction, HarmonicToneAcrossAGap)
{
    using dsp::fx::SpectralPeak;
    // Every peak gets the same amplitude, so only the spacing of the frequencies can decide.
    const auto peaksAt = [](std::initializer_list<double> frequencies) {
        std::vector<SpectralPeak> peaks;
        for (const double f : frequencies)
            peaks.push_back(SpectralPeak{f, 1.0, 0.0, 0});
        return peaks;
    };
    EXPECT_TRUE(dsp::fx::isHarmonic(peaksAt({0.1, 0.2, 0.3, 0.4})));
    // The third multiple of 0.1 is absent: a missing partial does not make a tone inharmonic. A
    // single peak does not suffice, as it has no other to relate to.
    EXPECT_TRUE(dsp::fx::isHarmonic(peaksAt({0.1, 0.2, 0.4, 0.5})));
    EXPECT_FALSE(dsp::fx::isHarmonic(peaksAt({0.1, 0.17, 0.33, 0.45})));
    EXPECT_FALSE(dsp::fx::isHarmonic(peaksAt({0.1})));

    // 200 Hz with four harmonics, steady: the partials rebuild it across 20 hops.
    const int n = 2048, hop = 256, gap = 20, bS = 12;
    std::vector<float> x(static_cast<size_t>(kHealRate), 0.0f);
    for (int k = 1; k <= 4; ++k)
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += float(0.2 / k * std::sin(2.0 * kPi * 200.0 * k * double(i) / kHealRate + k));
    dsp::StftSettings settings;
    settings.fftSize = n;
    settings.hop = hop;
    const dsp::StftKernel kernel(settings);
    // Frame k is centred on sample k x hop. For k = 12 it starts at 3072 - 1024 = 2048; below k =
    // 4 the start would be negative and wrap round in size_t.
    const auto frameStart = [&](int k) { return size_t(k * hop - n / 2); };
    std::vector<std::vector<float>> spectra(4, std::vector<float>(static_cast<size_t>(n + 2)));
    kernel.analyze(x.data() + frameStart(bS), spectra[0].data());
    kernel.analyze(x.data() + frameStart(bS - 1), spectra[1].data());
    kernel.analyze(x.data() + frameStart(bS + gap), spectra[2].data());
    kernel.analyze(x.data() + frameStart(bS + gap + 1), spectra[3].data());
    // Both lists run outwards from the gap: first the frame next to it, then the one a hop further
    // away. Swapping the two would reverse the direction in which the partials move.
    const float *before[] = {spectra[0].data(), spectra[1].data()};
    const float *after[] = {spectra[2].data(), spectra[3].data()};
    // 20 x 256 + 2048 = 7168 samples, from the start of the last frame before the gap (2048) to
    // the end of the first one after it (9216).
    const int length = gap * hop + n;
    std::vector<float> predicted(static_cast<size_t>(length));
    ASSERT_TRUE(dsp::fx::predictPartials(before, after, n / 2 + 1, hop, n, gap, 1, n / 2, kernel.analysisWindow(),
                                         length, predicted.data()));
    const double error = rms(predicted.data(), x.data() + frameStart(bS), length);
    EXPECT_LT(error, 0.01) << error; // the signal's RMS is about 0.16

    // White noise on one side is not harmonic: no prediction.
    const std::vector<float> noise = test::whiteNoise(n * 2, -20.0, 3);
    // Overwrites the spectra that after points to, while before keeps the harmonic tone, so one
    // unsuitable side must be enough to refuse.
    kernel.analyze(noise.data(), spectra[2].data());
    kernel.analyze(noise.data() + hop, spectra[3].data());
    EXPECT_FALSE(dsp::fx::predictPartials(before, after, n / 2 + 1, hop, n, gap, 1, n / 2, kernel.analysisWindow(),
                                          length, predicted.data()));
}

TEST(AutoHeal, RebuildsAGlidingHarmonicToneUnderANoiseBurst)
{
    // A 500 Hz voice-like tone with four harmonics whose pitch rises 4 % over the second,
    // and a burst of noise over 1 - 4 kHz from 0.50 to 0.56 s.
    std::vector<float> clean(static_cast<size_t>(kHealRate));
    double phase = 0.0;
    for (size_t i = 0; i < clean.size(); ++i) {
        const double f0 = 500.0 * (1.0 + 0.04 * double(i) / kHealRate);
        // The phase is summed up step by step because the pitch changes. Multiplying the current
        // f0 by the time would make the tone rise faster than intended. The harmonics use
        // multiples of the same phase and so stay locked to it.
        phase += 2.0 * kPi * f0 / kHealRate;
        double v = 0.0;
        for (int k = 1; k <= 4; ++k)
            v += 0.1 / k * std::sin(k * phase);
        clean[i] = float(v);
    }
    std::vector<float> damaged = clean;
    const std::vector<float> noise = test::whiteNoise(2880, -20.0, 11);
    for (size_t i = 0; i < noise.size(); ++i)
        damaged[24000 + i] += noise[i];
    core::AudioBuffer input = bufferOf({damaged});
    core::AudioBuffer out;
    QString error;
    // The region runs from frame 23520 to 27360, 480 frames beyond the burst on both sides. White
    // noise reaches all frequencies, so the band goes up to 24000 Hz, half the sample rate, and
    // the tone's own partials have to be rebuilt with it.
    ASSERT_TRUE(test::renderOffline("autoHeal", input, kHealRate,
                                    numbers({{"regionStart", 490.0},
                                             {"regionLength", 80.0},
                                             {"lowFrequency", 10.0},
                                             {"highFrequency", 24000.0},
                                             {"locate", 0.0}}),
                                    &out, &error))
        << error.toStdString();
    // Comparing with zeros gives the RMS of the tone itself. The limit of 0.05 times that is 26
    // dB, as 20 log10(0.05) = -26.
    const double signal = rms(clean.data() + 24000, std::vector<float>(2880, 0.0f).data(), 2880);
    const double before = rms(damaged.data() + 24000, clean.data() + 24000, 2880);
    const double after = rms(out.channel(0) + 24000, clean.data() + 24000, 2880);
    // The burst is above the tone; what is left of it, and of the rebuilding's error, is
    // more than 26 dB below the tone.
    EXPECT_LT(after, signal * 0.05) << signal << " " << before << " " << after;
}
