#include "fx/EffectHarness.h"

#include "dsp/LoudnessMeter.h"
#include "dsp/MemorySource.h"
#include "dsp/fx/LookaheadLimiter.h"
#include "dsp/fx/ProcessorOffline.h"
#include "support/ExternalTools.h"
#include "support/Signals.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace cv;
using cv::test::numbers;
using cv::test::renderOffline;

namespace {

core::AudioBuffer stereoNoise(core::Frames frames, double leftDb, double rightDb)
{
    return test::bufferOf({test::whiteNoise(frames, leftDb, 1), test::whiteNoise(frames, rightDb, 2)});
}

dsp::LoudnessResult measure(const core::AudioBuffer &buffer)
{
    dsp::LoudnessMeterOptions options;
    options.truePeak = true;
    return dsp::measureBufferLoudness(buffer, 48000, options);
}

struct Ebur128 {
    QString error; // empty when the figures were read
    double integrated = 0.0;
    double truePeak = 0.0;
};

// Integrated loudness and true peak of the buffer as ffmpeg's ebur128 filter reports them.
Ebur128 ffmpegEbur128(const core::AudioBuffer &buffer)
{
    Ebur128 result;
    QTemporaryDir dir;
    const QString path = dir.filePath("normalized.f32");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = "cannot write " + path;
        return result;
    }
    std::vector<float> interleaved(buffer.samples.size());
    for (core::Frames i = 0; i < buffer.frames; ++i)
        for (int c = 0; c < buffer.channels; ++c)
            interleaved[size_t(i) * size_t(buffer.channels) + size_t(c)] = buffer.channel(c)[i];
    file.write(reinterpret_cast<const char *>(interleaved.data()), qint64(interleaved.size() * sizeof(float)));
    file.close();

    int code = 0;
    QByteArray err;
    test::runTool("ffmpeg",
                  {"-nostdin", "-hide_banner", "-nostats", "-f", "f32le", "-ar", "48000", "-ac",
                   QString::number(buffer.channels), "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"},
                  &code, &err);
    const QString log = QString::fromUtf8(err);
    if (code != 0) {
        result.error = "ffmpeg failed: " + log;
        return result;
    }
    const QString summary = log.mid(log.lastIndexOf("Summary:"));
    const QRegularExpressionMatch integrated = QRegularExpression(R"(I:\s+(-?[\d.]+) LUFS)").match(summary);
    const QRegularExpressionMatch peak = QRegularExpression(R"(True peak:\s+Peak:\s+(-?[\d.]+) dBFS)").match(summary);
    if (!integrated.hasMatch() || !peak.hasMatch()) {
        result.error = "no loudness summary in ffmpeg's report: " + summary;
        return result;
    }
    result.integrated = integrated.captured(1).toDouble();
    result.truePeak = peak.captured(1).toDouble();
    return result;
}

// A source far longer than any memory: ten hours of 8 channels at 192 kHz (221 GB of
// samples). Reading it is a test failure: the render must stop before.
class HugeSource : public core::AudioSource
{
public:
    int sampleRate() const override { return 192000; }
    int channelCount() const override { return 8; }
    core::Frames frameCount() const override { return core::Frames(192000) * 36000; }
    bool read(core::Frames, core::Frames, float *const *) override
    {
        ADD_FAILURE() << "read a range that cannot fit in memory";
        return false;
    }
    QString errorString() const override { return {}; }
};

} // namespace

TEST(Normalize, PeakMode)
{
    const double minus3 = test::dbToGain(-3.0);
    struct Case {
        const char *name;
        core::ParamValues values;
        float leftScale; // the input: noise scaled per channel
        float rightScale;
        double leftPeak; // the expected peak of each channel after
        double rightPeak;
    };
    const Case cases[] = {
        {"linked to -3 dB", numbers({{"peakLevel", -3}}), 0.2f, 0.1f, minus3, -1.0},
        {"each channel to -3 dB", numbers({{"peakLevel", -3}, {"linked", 0}}), 0.2f, 0.1f, minus3, minus3},
        {"silence stays silent", {}, 0.0f, 0.0f, 0.0, 0.0},
        {"a silent channel stays silent", numbers({{"linked", 0}}), 0.3f, 0.0f, test::dbToGain(-0.1), 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::AudioBuffer input = stereoNoise(10000, -12.0, -12.0);
        for (core::Frames i = 0; i < input.frames; ++i) {
            input.channel(0)[i] *= c.leftScale;
            input.channel(1)[i] *= c.rightScale;
        }
        core::AudioBuffer out;
        ASSERT_TRUE(renderOffline("normalize", input, 48000, c.values, &out));
        EXPECT_NEAR(out.peak(0), c.leftPeak, 1e-6);
        if (c.rightPeak >= 0.0)
            EXPECT_NEAR(out.peak(1), c.rightPeak, 1e-6);
        else // linked: the quieter channel keeps its distance
            EXPECT_NEAR(out.peak(1) / out.peak(0), input.peak(1) / input.peak(0), 1e-5);
    }

    // The mean goes before the peak is measured: 0.5 + a +-0.1 square wave peaks at 0.1.
    core::AudioBuffer offset(1, 1000);
    for (core::Frames i = 0; i < 1000; ++i)
        offset.channel(0)[i] = 0.5f + (i % 2 ? 0.1f : -0.1f);
    core::AudioBuffer out;
    ASSERT_TRUE(renderOffline("normalize", offset, 48000, numbers({{"removeDc", 1}, {"peakLevel", 0}}), &out));
    EXPECT_NEAR(out.channel(0)[0], -1.0, 1e-6);
    EXPECT_NEAR(out.channel(0)[1], 1.0, 1e-6);
}

TEST(Normalize, LoudnessUnderTheCeilingWithoutLimiting)
{
    // Noise at -30 dB RMS has room: exactly T - I0 is applied.
    const core::AudioBuffer quiet = stereoNoise(5 * 48000, -30.0, -33.0);
    const dsp::LoudnessResult before = measure(quiet);
    ASSERT_TRUE(before.valid);
    core::AudioBuffer out;
    std::vector<double> fractions;
    ASSERT_TRUE(renderOffline("normalize", quiet, 48000, numbers({{"mode", 1}, {"loudness", -23}}), &out, nullptr,
                              [&](double f) { fractions.push_back(f); return true; }));
    EXPECT_NEAR(measure(out).integratedLufs, -23.0, 0.01);
    const double gain = out.channel(0)[100] / quiet.channel(0)[100];
    EXPECT_NEAR(20.0 * std::log10(gain), -23.0 - before.integratedLufs, 1e-4);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_EQ(fractions.size(), 2u * 8u + 1u); // a measuring and a writing pass of 8 blocks: no search

    // Without limiting, a target past the ceiling stops at the ceiling: C - TP0.
    const core::AudioBuffer loud = stereoNoise(5 * 48000, -20.0, -20.0);
    ASSERT_TRUE(renderOffline("normalize", loud, 48000,
                              numbers({{"mode", 1}, {"loudness", -8}, {"truePeak", -1}, {"limit", 0}}), &out));
    const dsp::LoudnessResult after = measure(out);
    EXPECT_NEAR(after.truePeakDb, -1.0, 0.02);
    EXPECT_LT(after.integratedLufs, -8.5);

    // Silence, and audio shorter than one 400 ms gating block, have no loudness to bring to
    // the target: refused, whether rendered in memory or streamed.
    const std::pair<const char *, core::AudioBuffer> unmeasurable[] = {
        {"silence", core::AudioBuffer(2, 48000)}, {"390 ms of noise", stereoNoise(48000 * 39 / 100, -16.0, -19.0)}};
    for (const auto &[name, input] : unmeasurable) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(renderOffline("normalize", input, 48000, numbers({{"mode", 1}}), &out, &error));
        EXPECT_EQ(error.toStdString(), "The audio is silent or too short to measure its loudness.");
        dsp::MemorySource source(input, 48000);
        bool wrote = false;
        error.clear();
        EXPECT_FALSE(test::builtinEffect("normalize").makeOffline()->renderTo(
            source, 0, input.frames, numbers({{"mode", 1}, {"removeDc", 1}}),
            [&wrote](const core::AudioBuffer &, core::Frames) { return wrote = true; }, {}, &error));
        EXPECT_FALSE(wrote);
        EXPECT_EQ(error.toStdString(), "The audio is silent or too short to measure its loudness.");
    }
}

TEST(Normalize, LimitsToReachTheTargetUnderTheCeiling)
{
    // Noise has a crest of ~12 dB: -8 LUFS is beyond a -1 dBTP ceiling unless the peaks
    // are limited. Low-passed at 4 kHz like programme material, because true-peak meters
    // disagree on energy close to the Nyquist frequency.
    core::AudioBuffer input = stereoNoise(6 * 48000, -16.0, -18.0);
    const double pole = std::exp(-2.0 * std::numbers::pi * 4000.0 / 48000.0);
    for (int c = 0; c < 2; ++c) {
        double s1 = 0.0;
        double s2 = 0.0;
        for (core::Frames i = 0; i < input.frames; ++i) {
            s1 = (1.0 - pole) * input.channel(c)[i] + pole * s1;
            s2 = (1.0 - pole) * s1 + pole * s2;
            input.channel(c)[i] = float(s2);
        }
    }
    core::AudioBuffer out;
    std::vector<double> fractions;
    QString error;
    ASSERT_TRUE(renderOffline("normalize", input, 48000, numbers({{"mode", 1}, {"loudness", -8}, {"truePeak", -1}}),
                              &out, &error, [&](double f) { fractions.push_back(f); return true; }))
        << qPrintable(error);
    const dsp::LoudnessResult ours = measure(out);
    EXPECT_NEAR(ours.integratedLufs, -8.0, 0.05);
    EXPECT_LE(ours.truePeakDb, -1.0 + 0.05);
    // Passes of 9 blocks: measuring, at least one gain tried, writing; then the end.
    EXPECT_GE(fractions.size(), 3u * 9u + 1u);
    EXPECT_EQ((fractions.size() - 1) % 9, 0u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    // A second opinion: ffmpeg's ebur128 filter on the same samples (one decimal).
    if (!test::haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const Ebur128 theirs = ffmpegEbur128(out);
    ASSERT_TRUE(theirs.error.isEmpty()) << theirs.error.toStdString();
    EXPECT_NEAR(theirs.integrated, -8.0, 0.1);
    EXPECT_LE(theirs.truePeak, -1.0 + 0.1);
}

TEST(Normalize, FailuresAndCancels)
{
    // -5 LUFS under -9 dBTP needs a loudness above the peak: no gain reaches it.
    const core::AudioBuffer input = stereoNoise(3 * 48000, -20.0, -20.0);
    core::AudioBuffer out;
    QString error;
    EXPECT_FALSE(renderOffline("normalize", input, 48000, numbers({{"mode", 1}, {"loudness", -5}, {"truePeak", -9}}),
                               &out, &error));
    EXPECT_EQ(error, "The target loudness of -5.0 LUFS cannot be reached under a true-peak ceiling of -9.0 dB with "
                     "this audio. Lower the target or raise the ceiling.");

    // A cancel at the first measurement: false, no text.
    error.clear();
    EXPECT_FALSE(renderOffline("normalize", input, 48000, numbers({{"mode", 1}, {"loudness", -10}}), &out, &error,
                               [](double f) { return f < 0.55; }));
    EXPECT_TRUE(error.isEmpty());
}

namespace {

// Normalize over a buffer held whole in memory, as it was rendered before it streamed: the
// reference the streamed render must match to the sample.
bool normalizeInMemory(core::AudioBuffer &buffer, int rate, const core::ParamValues &params)
{
    if (params.number("removeDc", 0.0) >= 0.5) {
        for (int c = 0; c < buffer.channels; ++c) {
            float *x = buffer.channel(c);
            double sum = 0.0;
            for (core::Frames i = 0; i < buffer.frames; ++i)
                sum += x[i];
            const float mean = float(sum / double(buffer.frames));
            for (core::Frames i = 0; i < buffer.frames; ++i)
                x[i] -= mean;
        }
    }
    const auto scale = [&buffer](float factor) {
        for (float &x : buffer.samples)
            x *= factor;
    };
    if (params.number("mode", 0.0) < 0.5) {
        const double target = std::pow(10.0, params.number("peakLevel", -0.1) / 20.0);
        const bool linked = params.number("linked", 1.0) >= 0.5;
        const float overall = buffer.peak();
        for (int c = 0; c < buffer.channels; ++c) {
            const float peak = linked ? overall : buffer.peak(c);
            if (peak == 0.0f)
                continue;
            const float factor = float(target / double(peak));
            for (core::Frames i = 0; i < buffer.frames; ++i)
                buffer.channel(c)[i] *= factor;
        }
        return true;
    }
    const double target = params.number("loudness", -16.0);
    const double ceiling = params.number("truePeak", -1.0);
    const dsp::LoudnessResult first = measure(buffer);
    if (!first.valid || first.integratedLufs <= -199.0)
        return false;
    const double wanted = target - first.integratedLufs;
    if (ceiling >= first.truePeakDb + wanted || params.number("limit", 1.0) < 0.5) {
        scale(float(std::pow(10.0, first.gainToTarget(target, ceiling) / 20.0)));
        return true;
    }
    const core::AudioBuffer original = buffer;
    const float ceilingFactor = float(std::pow(10.0, (ceiling - 0.02) / 20.0));
    double gain = wanted;
    for (int attempt = 0; attempt < 12 && gain - wanted <= 24.0; ++attempt) {
        buffer.samples = original.samples;
        scale(float(std::pow(10.0, gain / 20.0)));
        dsp::fx::LookaheadLimiter::limitBuffer(&buffer, rate, ceilingFactor);
        const dsp::LoudnessResult result = measure(buffer);
        const double miss = target - result.integratedLufs;
        if (std::fabs(miss) <= 0.05 && ceiling + 0.05 >= result.truePeakDb)
            return true;
        gain += 1.5 * miss;
    }
    return false;
}

} // namespace

// The streamed render gives the samples of the render in memory, in pieces of at most one
// block, for every mode, over lengths that end inside a block and inside the limiter's
// look-ahead.
TEST(Normalize, StreamedRenderMatchesTheRenderInMemoryToTheSample)
{
    struct Case {
        const char *name;
        core::Frames frames;
        core::ParamValues values;
    };
    const Case cases[] = {
        {"peak, linked", 100000, numbers({{"peakLevel", -3}})},
        {"peak per channel, DC removed", 70001, numbers({{"peakLevel", -1}, {"linked", 0}, {"removeDc", 1}})},
        {"loudness with room", 150000, numbers({{"mode", 1}, {"loudness", -23}})},
        {"loudness limited", 6 * 48000 + 77, numbers({{"mode", 1}, {"loudness", -8}, {"truePeak", -1}})},
        {"loudness limited, DC removed", 4 * 48000, numbers({{"mode", 1}, {"loudness", -9}, {"removeDc", 1}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::AudioBuffer input = stereoNoise(c.frames, -16.0, -19.0);
        for (core::Frames i = 0; i < input.frames; ++i)
            input.channel(1)[i] += 0.01f; // a DC offset to remove
        core::AudioBuffer expected = input;
        const bool reachable = normalizeInMemory(expected, 48000, c.values);

        dsp::MemorySource source(input, 48000);
        std::vector<float> streamed[2];
        core::Frames largestPiece = 0;
        QString error;
        const bool done = test::builtinEffect("normalize").makeOffline()->renderTo(
            source, 0, input.frames, c.values,
            [&](const core::AudioBuffer &piece, core::Frames n) {
                largestPiece = std::max(largestPiece, n);
                for (int ch = 0; ch < 2; ++ch)
                    streamed[ch].insert(streamed[ch].end(), piece.channel(ch), piece.channel(ch) + n);
                return true;
            },
            {}, &error);
        ASSERT_TRUE(reachable) << "every case reaches its target in memory";
        ASSERT_TRUE(done) << qPrintable(error);
        EXPECT_LE(largestPiece, 32768);
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(core::Frames(streamed[ch].size()), expected.frames);
            EXPECT_TRUE(std::equal(streamed[ch].begin(), streamed[ch].end(), expected.channel(ch)))
                << "channel " << ch << " differs";
        }
    }
}

TEST(OfflineEffects, RangeTooLongForMemoryFailsWithAMessage)
{
    HugeSource huge;
    for (const char *id : {"normalize", "fadeIn", "gainEnvelope", "dcOffset", "reverse"}) {
        SCOPED_TRACE(id);
        const std::unique_ptr<core::OfflineEffect> effect = test::builtinEffect(id).makeOffline();
        core::AudioBuffer out;
        QString error;
        EXPECT_FALSE(effect->render(huge, 0, huge.frameCount(), {}, &out, {}, &error));
        EXPECT_TRUE(error.startsWith("The range is too long to process in memory: 8 channels of 6912000000 frames "
                                     "need 221184 MB"))
            << qPrintable(error);
        EXPECT_EQ(out.frames, 0);
    }

    // Through the adapter of any real-time effect, and with a length past the address space.
    core::EffectDescriptor amplify = test::builtinEffect("amplify");
    dsp::fx::addOffline(amplify);
    QString error;
    core::AudioBuffer out;
    EXPECT_FALSE(amplify.makeOffline()->render(huge, 0, core::Frames(1) << 61, {}, &out, {}, &error));
    EXPECT_TRUE(error.contains("more memory than can be addressed")) << qPrintable(error);
}
