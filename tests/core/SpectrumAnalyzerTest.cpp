#include "dsp/AverageSpectrum.h"
#include "dsp/MemorySource.h"
#include "dsp/SpectrumAnalyzer.h"
#include "dsp/SpectrumPeak.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

using namespace cv;
using namespace cv::dsp;

namespace {

constexpr int kSpectrumRate = 48000;
constexpr double kBinHz = double(kSpectrumRate) / 4096; // 11.71875

void pushInBlocks(SpectrumAnalyzer &analyzer, const std::vector<float> &mono, int block)
{
    for (size_t i = 0; i < mono.size(); i += size_t(block)) {
        const float *p = mono.data() + i;
        analyzer.push(&p, 1, int(std::min<size_t>(size_t(block), mono.size() - i)));
    }
}

class FailingSource : public core::AudioSource
{
public:
    int sampleRate() const override { return kSpectrumRate; }
    int channelCount() const override { return 1; }
    core::Frames frameCount() const override { return 1 << 20; }
    bool read(core::Frames, core::Frames, float *const *) override { return false; }
    QString errorString() const override { return QStringLiteral("Read failed."); }
};

} // namespace

TEST(SpectrumSettings, HopSize)
{
    struct Case {
        int fftSize;
        double overlap;
        int hop;
    };
    const Case cases[] = {{4096, 0.5, 2048}, {4096, 0.99, 205}, {4096, -1.0, 4096},
                          {8, 0.95, 1},      {1024, 0.75, 256}, {4096, std::nan(""), 4096}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fftSize << " overlap " << c.overlap);
        EXPECT_EQ((SpectrumSettings{c.fftSize, WindowHann, c.overlap, 8.6}.hopSize()), c.hop);
    }
}

TEST(SpectrumAnalyzer, SineReadsItsLevelAtItsBin)
{
    // A sine centred on bin 100 at -6 dBFS must read -6 dB there through every window:
    // the analyser divides out each window's coherent gain.
    for (int window : {WindowRectangular, WindowHann, WindowBlackmanHarris, WindowKaiser, WindowFlatTop}) {
        SCOPED_TRACE(windowName(window).toStdString());
        SpectrumAnalyzer analyzer;
        analyzer.configure(kSpectrumRate, SpectrumSettings{4096, window, 0.5, 8.6});
        const std::vector<float> tone = test::sine(100 * kBinHz, kSpectrumRate, 2048, -6.0);
        pushInBlocks(analyzer, tone, 512);
        const SpectrumAnalyzer::Slot &first = analyzer.latest();
        ASSERT_EQ(first.sequence, 1);
        // Half of the first frame is still the zeros of a fresh analyser.
        EXPECT_NEAR(first.levels[100], -12.0, 0.3);

        pushInBlocks(analyzer, test::sine(100 * kBinHz, kSpectrumRate, 4096, -6.0, 2 * std::numbers::pi * 100 * 2048 / 4096.0), 333);
        const SpectrumAnalyzer::Slot &slot = analyzer.latest();
        EXPECT_EQ(slot.sequence, 3);
        EXPECT_NEAR(slot.levels[100], -6.0, 0.01);
        EXPECT_NEAR(slot.peaks[100], -6.0, 0.01);
        if (window == WindowBlackmanHarris) {
            EXPECT_LT(slot.levels[300], -100.0);
        }
    }
}

TEST(SpectrumAnalyzer, OffBinSinePeakRefinesFrequencyAndLevel)
{
    SpectrumAnalyzer analyzer;
    analyzer.configure(kSpectrumRate, SpectrumSettings{});
    pushInBlocks(analyzer, test::sine(1000.0, kSpectrumRate, 4 * 4096, -20.0), 480);
    const SpectrumAnalyzer::Slot &slot = analyzer.latest();
    const SpectrumPeak peak = findPeak(slot.levels.data(), analyzer.binCount(), kBinHz, 20, 20000);
    ASSERT_TRUE(peak.found);
    EXPECT_EQ(peak.bin, 85); // 1000 / 11.71875 = 85.33
    EXPECT_NEAR(peak.frequency, 1000.0, 0.5);
    EXPECT_NEAR(peak.level, -20.0, 0.3);
}

TEST(SpectrumAnalyzer, ChannelsAreAnalysedAsTheirMean)
{
    SpectrumAnalyzer analyzer;
    analyzer.configure(kSpectrumRate, SpectrumSettings{1024, WindowHann, 0.5, 8.6});
    const std::vector<float> left = test::sine(64 * kSpectrumRate / 1024.0, kSpectrumRate, 8192, 0.0);
    std::vector<float> inverted = left;
    for (float &v : inverted)
        v = -v;
    const float *opposite[2] = {left.data(), inverted.data()};
    analyzer.push(opposite, 2, 8192);
    EXPECT_EQ(analyzer.latest().levels[64], -144.0f);

    const std::vector<float> silence(8192, 0.0f);
    const float *oneSided[2] = {left.data(), silence.data()};
    analyzer.push(oneSided, 2, 8192);
    EXPECT_NEAR(analyzer.latest().levels[64], -6.02, 0.05);
}

TEST(SpectrumAnalyzer, AveragingAndPeakHold)
{
    // With a 1 s time constant at hop 2048, each frame keeps c = exp(-2048 / 48000) of the
    // previous power. The first frame reads a quarter of the power (half of it is zeros) and
    // starts the average; the second gives (1 - c) P + c P / 4.
    const double c = std::exp(-2048.0 / 48000.0);
    SpectrumAnalyzer analyzer;
    analyzer.configure(kSpectrumRate, SpectrumSettings{});
    analyzer.setAveragingSeconds(1.0f);
    const std::vector<float> tone = test::sine(200 * kBinHz, kSpectrumRate, 4096, 0.0);
    pushInBlocks(analyzer, tone, 4096);
    EXPECT_NEAR(analyzer.latest().levels[200], 10 * std::log10(1 - 0.75 * c), 0.05);

    // reset forgets the history: the next frames start over without averaging.
    analyzer.reset();
    pushInBlocks(analyzer, tone, 1000);
    EXPECT_NEAR(analyzer.latest().levels[200], 10 * std::log10(1 - 0.75 * c), 0.05);
    EXPECT_EQ(analyzer.frameSequence(), 4);

    // The peak hold keeps the loudest level while the trace falls.
    analyzer.setAveragingSeconds(0.0f);
    pushInBlocks(analyzer, test::sine(200 * kBinHz, kSpectrumRate, 8192, -40.0), 1000);
    const SpectrumAnalyzer::Slot &slot = analyzer.latest();
    EXPECT_NEAR(slot.levels[200], -40.0, 0.01);
    EXPECT_NEAR(slot.peaks[200], 10 * std::log10(1 - 0.75 * c), 0.05);

    // configure restarts the peak hold and the count.
    analyzer.configure(kSpectrumRate, SpectrumSettings{});
    EXPECT_EQ(analyzer.frameSequence(), 0);
    pushInBlocks(analyzer, test::sine(200 * kBinHz, kSpectrumRate, 8192, -40.0), 1000);
    EXPECT_NEAR(analyzer.latest().peaks[200], -40.0, 0.01);
}

TEST(SpectrumAnalyzer, NonFiniteInputDoesNotStayInTheAverage)
{
    // One NaN or infinite sample from a faulty effect spoils the frames that hold it, but the
    // average recovers once they have passed, and reset() clears it at once.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        SpectrumAnalyzer analyzer;
        analyzer.configure(kSpectrumRate, SpectrumSettings{});
        analyzer.setAveragingSeconds(0.1f);
        std::vector<float> tone = test::sine(200 * kBinHz, kSpectrumRate, 48000, -20.0);
        tone[1000] = bad;
        pushInBlocks(analyzer, tone, 512);
        const SpectrumAnalyzer::Slot &slot = analyzer.latest();
        EXPECT_NEAR(slot.levels[200], -20.0, 0.05);
        EXPECT_TRUE(std::isfinite(slot.levels[100]));

        analyzer.setAveragingSeconds(100.0f);
        const std::vector<float> broken(4096, bad);
        pushInBlocks(analyzer, broken, 512);
        // The first frame after the reset is half zeros: a quarter of the power, and finite.
        analyzer.reset();
        pushInBlocks(analyzer, test::sine(200 * kBinHz, kSpectrumRate, 2048, -20.0), 512);
        EXPECT_NEAR(analyzer.latest().levels[200], -20.0 + 10 * std::log10(0.25), 0.05);
    }
}

TEST(SpectrumAnalyzer, UnconfiguredOrInvalidSettings)
{
    SpectrumAnalyzer idle;
    const std::vector<float> tone = test::sine(1000, kSpectrumRate, 8192);
    pushInBlocks(idle, tone, 512);
    EXPECT_EQ(idle.latest().sequence, 0);
    EXPECT_EQ(idle.frameSequence(), 0);

    SpectrumAnalyzer analyzer;
    analyzer.configure(0, SpectrumSettings{1000, WindowHann, 0.5, 8.6});
    EXPECT_EQ(analyzer.sampleRate(), 48000);
    EXPECT_EQ(analyzer.settings().fftSize, 4096);
    EXPECT_EQ(analyzer.hop(), 2048);
    const float *p = tone.data();
    analyzer.push(&p, 0, 8192);
    EXPECT_EQ(analyzer.frameSequence(), 0);
}

TEST(SpectrumAnalyzer, ReaderAlwaysSeesWholeFrames)
{
    // Each frame's levels come from one tone whose level steps with the frame, so a slot
    // mixing two frames would show peaks below levels or a sequence going back.
    SpectrumAnalyzer analyzer;
    analyzer.configure(kSpectrumRate, SpectrumSettings{256, WindowHann, 0.0, 8.6});
    constexpr int kFrames = 4000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<float> block(256);
        for (int f = 0; f < kFrames; ++f) {
            const double amp = 0.01 + 0.9 * ((f * 7919) % 101) / 100.0;
            for (int i = 0; i < 256; ++i)
                block[size_t(i)] = float(amp * std::sin(2 * std::numbers::pi * 16 * i / 256.0));
            const float *p = block.data();
            analyzer.push(&p, 1, 256);
        }
        done = true;
    });
    qint64 last = 0;
    int taken = 0;
    bool finished = false;
    while (!finished) {
        finished = done.load();
        const SpectrumAnalyzer::Slot &slot = analyzer.latest();
        ASSERT_GE(slot.sequence, last);
        if (slot.sequence != last) {
            ++taken;
            for (size_t k = 0; k < slot.levels.size(); ++k)
                ASSERT_GE(slot.peaks[k], slot.levels[k]);
        }
        last = slot.sequence;
    }
    writer.join();
    EXPECT_EQ(last, kFrames);
    EXPECT_GT(taken, 0);
}

TEST(AverageSpectrum, SineLevelAndFrameCounts)
{
    const std::vector<float> tone = test::sine(300 * kBinHz, kSpectrumRate, 10000, -12.0);
    const AverageSpectrum r = averageSpectrumOfBuffer(tone.data(), 10000, kSpectrumRate, SpectrumSettings{});
    EXPECT_EQ(r.sampleRate, kSpectrumRate);
    EXPECT_EQ(r.fftSize, 4096);
    EXPECT_EQ(r.frameCount, 3); // (10000 - 4096) / 2048 + 1
    ASSERT_EQ(r.levels.size(), 2049u);
    EXPECT_NEAR(r.levels[300], -12.0, 0.01);

    // A stretch shorter than the FFT gets one frame with everything after it zeroed: the sine
    // then only meets the first 1000 window samples, whose share of the window's sum sets
    // its level.
    const AverageSpectrum shortOne = averageSpectrumOfBuffer(tone.data(), 1000, kSpectrumRate, SpectrumSettings{});
    EXPECT_EQ(shortOne.frameCount, 1);
    const std::vector<double> w = windowValues(WindowBlackmanHarris, 4096);
    double head = 0, all = 0;
    for (size_t j = 0; j < w.size(); ++j) {
        all += w[j];
        head += j < 1000 ? w[j] : 0.0;
    }
    EXPECT_NEAR(shortOne.levels[300], -12.0 + 20 * std::log10(head / all), 0.5);
}

TEST(AverageSpectrum, NoiseReadsItsPowerPerBin)
{
    // White noise of variance s^2 gives E|X_k|^2 = s^2 x sum(w^2), so each bin reads
    // 4 s^2 sum(w^2) / S^2 on average, S = sum(w).
    const int k = 1024;
    const std::vector<float> noise = test::whiteNoise(kSpectrumRate * 4, -20.0, 7);
    const SpectrumSettings settings{k, WindowHann, 0.5, 8.6};
    const AverageSpectrum r = averageSpectrumOfBuffer(noise.data(), qint64(noise.size()), kSpectrumRate, settings);
    const std::vector<double> w = windowValues(WindowHann, k);
    double sum = 0, sumSq = 0;
    for (double v : w) {
        sum += v;
        sumSq += v * v;
    }
    const double expected = 10 * std::log10(4 * 0.01 * sumSq / (sum * sum));
    double mean = 0;
    for (int b = 1; b < k / 2; ++b)
        mean += std::pow(10.0, r.levels[size_t(b)] / 10.0);
    mean /= (k / 2 - 1);
    EXPECT_NEAR(10 * std::log10(mean), expected, 0.1);
}

TEST(AverageSpectrum, ChannelsRangeAndFailures)
{
    const std::vector<float> loud = test::sine(100 * kBinHz, kSpectrumRate, 20000, 0.0);
    const std::vector<float> silent(20000, 0.0f);
    const core::AudioBuffer buffer = test::bufferOf({loud, silent});
    MemorySource source(buffer, kSpectrumRate);
    const SpectrumSettings s;
    // All channels average the power: half the power of the loud one.
    EXPECT_NEAR(averageSpectrum(source, -1, 0, 20000, s, {}).levels[100], -3.01, 0.02);
    EXPECT_NEAR(averageSpectrum(source, 0, 0, 20000, s, {}).levels[100], 0.0, 0.01);
    EXPECT_EQ(averageSpectrum(source, 1, 0, 20000, s, {}).levels[100], -144.0f);

    int calls = 0;
    double lastFraction = 0;
    const auto counting = [&](double f) {
        ++calls;
        lastFraction = f;
        return true;
    };
    // 20000 frames at hop 128 of 1024: 149 frames, progress after 32, 64, 96, 128 and at the end.
    EXPECT_EQ(averageSpectrum(source, 0, 0, 20000, SpectrumSettings{1024, WindowHann, 0.875, 8.6}, counting).frameCount,
              149);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(lastFraction, 1.0);

    FailingSource failing;
    struct Case {
        const char *what;
        core::AudioSource *source;
        int channel;
        qint64 length;
        int fftSize;
        core::ProgressFn progress;
    };
    const Case cases[] = {
        {"channel outside the source", &source, 2, 20000, 4096, {}},
        {"empty stretch", &source, 0, 0, 4096, {}},
        {"invalid FFT size", &source, 0, 20000, 1000, {}},
        {"failed read", &failing, 0, 20000, 4096, {}},
        {"cancelled", &source, 0, 20000, 256, [](double) { return false; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpectrumSettings settings;
        settings.fftSize = c.fftSize;
        const AverageSpectrum r = averageSpectrum(*c.source, c.channel, 0, c.length, settings, c.progress);
        EXPECT_TRUE(r.levels.empty());
        EXPECT_EQ(r.frameCount, 0);
    }
}
