#include "dsp/TruePeakDetector.h"

#include "dsp/Oversampler.h"
#include "dsp/RealFft.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace cv;

namespace {

// Ideal band-limited interpolation by `factor` of a periodic signal (power-of-two length) by
// zero-padding its spectrum; the Nyquist bin is split between the two halves so the result stays real.
double idealPeak(const std::vector<float> &x, int factor = 4)
{
    const int n = int(x.size());
    const auto fwd = dsp::RealFft::shared(n);
    const auto inv = dsp::RealFft::shared(factor * n);
    std::vector<float> spec(size_t(n) + 2);
    fwd->forward(x.data(), spec.data());
    std::vector<float> wide(size_t(factor * n) + 2, 0.0f);
    for (int k = 0; k <= n / 2; ++k) {
        const float scale = k == n / 2 ? 0.5f : 1.0f;
        wide[size_t(2 * k)] = float(factor) * scale * spec[size_t(2 * k)];
        wide[size_t(2 * k + 1)] = float(factor) * scale * spec[size_t(2 * k + 1)];
    }
    std::vector<float> y(size_t(factor * n) + 2);
    inv->inverse(wide.data(), y.data());
    double peak = 0.0;
    for (int i = 0; i < factor * n; ++i)
        peak = std::max(peak, std::abs(double(y[size_t(i)])));
    return peak;
}

// The 48-tap, four-phase interpolator printed with the true-peak meter of the loudness standard.
double itu4x(const std::vector<float> &x)
{
    static const double h[4][12] = {
        {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
         0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500},
        {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
         0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375},
        {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
         0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875},
        {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
         0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750}};
    const int n = int(x.size());
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
        for (int p = 0; p < 4; ++p) {
            double y = 0.0;
            for (int t = 0; t < 12; ++t)
                y += h[p][t] * x[size_t((i - t + n) % n)];
            peak = std::max(peak, std::abs(y));
        }
    return peak;
}

// The detector's figure for a periodic signal: one faded-in period settles the filter so that
// no start-up step is measured, then two whole periods.
double detectorPeak(const std::vector<float> &x)
{
    std::vector<float> fadeIn(x);
    for (size_t i = 0; i < fadeIn.size(); ++i)
        fadeIn[i] *= float(i) / float(fadeIn.size());
    dsp::TruePeakDetector d;
    d.configure(48000);
    d.process(fadeIn.data(), int(fadeIn.size()));
    for (int r = 0; r < 2; ++r)
        d.process(x.data(), int(x.size()));
    return d.truePeak();
}

// Every output of the detector's interpolation filter evaluated in double precision, no shortcut,
// on a stream that starts from silence.
double everyOutputPeak(const std::vector<float> &x, int factor)
{
    const auto proto = dsp::Oversampler::prototype(factor, dsp::TruePeakDetector::kTapsPerPhase, 90.0);
    const int taps = dsp::TruePeakDetector::kTapsPerPhase;
    double peak = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        for (int p = 0; p < factor; ++p) {
            double y = 0.0;
            for (int t = 0; t < taps && size_t(t) <= i; ++t)
                y += proto[size_t(t * factor + p)] * x[i - size_t(t)];
            peak = std::max(peak, std::abs(y));
        }
    return peak;
}

std::vector<float> scaledNoise(int n, float amplitude, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(static_cast<size_t>(n));
    for (auto &v : x)
        v = u(gen);
    return x;
}

double db(double v)
{
    return 20.0 * std::log10(v);
}

} // namespace

TEST(TruePeakDetector, QuietStretchesSkipNoInterSamplePeak)
{
    // Streams where many groups can be skipped: a loud start, then quieter stretches whose
    // inter-sample peaks come close to the peak found so far. Fed in uneven pieces so groups and
    // chunks straddle the calls.
    struct Case {
        const char *name;
        std::vector<float> x;
        int rate;
    };
    auto steps = [](std::initializer_list<float> levels) {
        std::vector<float> x;
        uint32_t seed = 7;
        for (float level : levels) {
            const std::vector<float> part = scaledNoise(3000, level, seed++);
            x.insert(x.end(), part.begin(), part.end());
        }
        return x;
    };
    std::vector<float> sparse(20000, 0.0f);
    for (size_t i = 100; i < sparse.size(); i += 977)
        sparse[i] = (i / 977) % 2 ? 0.9f : -0.7f;
    // The input that drives the half-sample phase to its bound (the signs of its taps), at a level
    // where that output only just beats an earlier, louder sample. The outer phases' smaller
    // bounds rule them out there: only the middle phase is worked out, and it must be the right one.
    const int taps = dsp::TruePeakDetector::kTapsPerPhase;
    const auto proto = dsp::Oversampler::prototype(4, taps, 90.0);
    double gain = 0.0;
    for (int t = 0; t < taps; ++t)
        gain += std::abs(proto[size_t(t * 4 + 2)]);
    std::vector<float> atBound(5000, 0.0f);
    atBound[10] = 1.0f;
    for (int t = 0; t < taps; ++t)
        atBound[size_t(3000 - t)] = float((proto[size_t(t * 4 + 2)] < 0 ? -1.02 : 1.02) / gain);
    const Case cases[] = {
        {"sign pattern at the bound", atBound, 48000},
        {"uniform noise", scaledNoise(20000, 0.5f, 1), 48000},
        {"gaussian noise", test::whiteNoise(20000, -12.0, 2), 44100},
        {"falling steps", steps({0.5f, 0.45f, 0.4f, 0.47f, 0.3f, 0.49f}), 48000},
        {"sparse impulses", sparse, 48000},
        {"near-Nyquist sine", test::sine(21000, 48000, 20000, -6.0, 0.3), 48000},
        {"noise, factor 2", scaledNoise(20000, 0.5f, 3), 96000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dsp::TruePeakDetector d;
        d.configure(c.rate);
        const int pieces[] = {1, 7, 513, 64, 1000, 3};
        int done = 0;
        for (int i = 0; done < int(c.x.size()); ++i) {
            const int n = std::min(pieces[i % 6], int(c.x.size()) - done);
            d.process(c.x.data() + done, n);
            done += n;
        }
        EXPECT_NEAR(d.truePeak(), everyOutputPeak(c.x, d.factor()), 2e-6);
    }
}

TEST(TruePeakDetector, UnderReadsIdealInterpolationLessThanTheStandardsFilter)
{
    // Ideal band-limited 4x interpolation (zero-padded spectrum) against ours and the standard's
    // 48-tap interpolator. Full-band noise loses most of its inter-sample peaks near Nyquist,
    // where every short filter rolls off; ours must lose no more than the standard's filter.
    // The standard's filter has ripple and reads some signalCount high, so the two are compared over
    // many signalCount: the mean and the worst under-read.
    const int n = 1 << 14;
    const int signalCount = 24;
    double oursMean = 0.0, ituMean = 0.0, oursWorst = 0.0, ituWorst = 0.0;
    for (uint32_t seed = 1; seed <= uint32_t(signalCount); ++seed) {
        const std::vector<float> x = seed % 2 ? scaledNoise(n, 0.5f, seed) : test::whiteNoise(n, -12.0, seed);
        const double ideal = db(idealPeak(x));
        const double ours = db(detectorPeak(x)) - ideal;
        const double itu = db(itu4x(x)) - ideal;
        // Content just below Nyquist leaks images through any short filter's transition band,
        // so a little over-reading of the continuous peak (16x is close to it) is expected.
        EXPECT_LE(db(detectorPeak(x)), db(idealPeak(x, 16)) + 0.3) << seed;
        oursMean += ours / signalCount;
        ituMean += itu / signalCount;
        oursWorst = std::min(oursWorst, ours);
        ituWorst = std::min(ituWorst, itu);
    }
    EXPECT_GE(oursMean, ituMean - 0.05);
    EXPECT_GE(oursWorst, ituWorst - 0.05);
    // Steady sines (whole cycles in the period) at the crest phases of the loudness test signalCount:
    // within 0.02 dB of the ideal.
    struct Tone {
        double frequency;
        double phaseDegrees;
    };
    const Tone tones[] = {{12000, 0}, {12000, 45}, {12000, 60}, {8000, 60}, {6000, 67.5}, {18000, 60}, {20000, 90}};
    for (const auto &t : tones) {
        SCOPED_TRACE(testing::Message() << t.frequency << " Hz at " << t.phaseDegrees);
        const double cycles = std::round(t.frequency * n / 48000.0);
        std::vector<float> x(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            x[size_t(k)] = float(0.5 * std::sin(2.0 * std::numbers::pi * cycles * k / n + t.phaseDegrees * std::numbers::pi / 180.0));
        EXPECT_NEAR(db(detectorPeak(x)), db(idealPeak(x)), 0.02);
    }
}
