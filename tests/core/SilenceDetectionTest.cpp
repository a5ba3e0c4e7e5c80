/*
 * Checks that silence detection splits a range into silent and audible findings with exact frame
 * positions. Signals are built from timed parts of noise or digital silence, run through the
 * detector from memory, and reduced to (start, length) pairs for comparison. The shared detect
 * helper also requires each run to succeed and its two lists to cover the buffer without gap or
 * overlap, so the tests that use it check that as well. The last test calls the detector directly,
 * because an empty range and a cancelled run need other arguments and outcomes.
 */
#include "dsp/SilenceDetection.h"

#include "dsp/MemorySource.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace cv;
using cv::dsp::Finding;
using cv::dsp::FindingKind;

namespace {

// 48 frames per millisecond, which converts the parts' durations to the expected positions: 90 ms
// is 4320 frames.
constexpr int kSilenceRate = 48000;

struct Part {
    double ms;
    double levelDb; // noise RMS; below -200 means digital silence
};

// Joins the parts end to end. Each noise part takes a new seed, so neighbouring parts do not
// repeat the same samples.
std::vector<float> sequence(const std::vector<Part> &parts)
{
    std::vector<float> out;
    uint32_t seed = 1;
    for (const Part &p : parts) {
        const auto n = int64_t(std::llround(p.ms * kSilenceRate / 1000.0));
        if (p.levelDb < -200)
            out.insert(out.end(), size_t(n), 0.0f);
        else {
            const std::vector<float> noise = test::whiteNoise(n, p.levelDb, seed++);
            out.insert(out.end(), noise.begin(), noise.end());
        }
    }
    return out;
}

using Spans = std::vector<std::pair<qint64, qint64>>; // (start, length) in frames

// Keeps only the positions; level, kind and channel need checks of their own.
Spans spans(const QList<Finding> &findings)
{
    Spans out;
    for (const Finding &f : findings)
        out.emplace_back(f.start, f.length);
    return out;
}

QPair<QList<Finding>, QList<Finding>> detect(const std::vector<std::vector<float>> &channels,
                                            dsp::SilenceSettings settings = {})
{
    const core::AudioBuffer buffer = test::bufferOf(channels);
    dsp::MemorySource source(buffer, kSilenceRate);
    // Starts as true so that the check below also catches a detector that never writes the flag.
    bool failed = true;
    auto result = dsp::detectSilence(source, 0, buffer.frames, settings, {}, &failed);
    EXPECT_FALSE(failed);
    // The two lists tile the range in order.
    QList<Finding> all = result.first + result.second;
    // Silences and audio come in separate lists, so they are put in order of start before the walk
    // that checks the tiling.
    std::sort(all.begin(), all.end(), [](const Finding &a, const Finding &b) { return a.start < b.start; });
    // Each finding must start where the one before ended: with the merged pauses below, 0 + 4800 =
    // 4800, 4800 + 20640 = 25440, and 25440 + 4800 = 30240, the buffer's length.
    qint64 at = 0;
    for (const Finding &f : all) {
        EXPECT_EQ(f.start, at);
        at = f.start + f.length;
    }
    EXPECT_EQ(at, buffer.frames);
    return result;
}

} // namespace

TEST(SilenceDetection, PausesMergeAndStayApart)
{
    const double off = -300;
    struct Case {
        const char *name;
        std::vector<Part> parts;
        Spans silences;
        Spans audio;
    };
    // These run with the default settings. A merged silence includes the short audio between its
    // pauses: 200 + 30 + 200 ms is 430 ms, or 20640 frames, starting after the first 100 ms at
    // 4800.
    const Case cases[] = {
        {"all silent", {{500, off}}, {{0, 24000}}, {}},
        {"too short to be silence", {{90, off}}, {}, {{0, 4320}}},
        {"a 90 ms pause is ignored", {{100, -20}, {90, off}, {100, -20}}, {}, {{0, 13920}}},
        {"pauses 30 ms apart merge",
         {{100, -20}, {200, off}, {30, -20}, {200, -80}, {100, -20}},
         {{4800, 20640}},
         {{0, 4800}, {25440, 4800}}},
        {"pauses 60 ms apart stay two",
         {{100, -20}, {200, off}, {60, -20}, {200, off}, {100, -20}},
         {{4800, 9600}, {17280, 9600}},
         {{0, 4800}, {14400, 2880}, {26880, 4800}}},
        {"silence at both ends", {{150, off}, {100, -20}, {150, off}}, {{0, 7200}, {12000, 7200}}, {{7200, 4800}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = detect({sequence(c.parts)});
        EXPECT_EQ(spans(result.first), c.silences);
        EXPECT_EQ(spans(result.second), c.audio);
        for (const Finding &f : result.first) {
            EXPECT_EQ(f.kind, FindingKind::Silence);
            EXPECT_EQ(f.channel, -1);
        }
        for (const Finding &f : result.second)
            EXPECT_EQ(f.kind, FindingKind::Audio);
    }
}

TEST(SilenceDetection, LevelsAndThreshold)
{
    // The merged silence takes the louder pause's level: noise at -80 dB RMS peaks well above -144.
    const auto merged = detect({sequence({{100, -20}, {200, -300}, {30, -20}, {200, -80}, {100, -20}})});
    // An assertion rather than an expectation, because the lines below index the first element.
    ASSERT_EQ(merged.first.size(), 1);
    EXPECT_GT(merged.first[0].value, -80.0);
    EXPECT_LT(merged.first[0].value, -60.0);

    // A frame exactly at the threshold is audio; silence in one channel alone is not silence.
    std::vector<float> x(24000, 0.0f);
    x[12000] = 0.001f;
    dsp::SilenceSettings settings;
    // Derived from the float actually stored, since 0.001f is not exactly 0.001 and a threshold of
    // -60 dB would not sit exactly on the sample.
    settings.thresholdDb = 20 * std::log10(double(0.001f));
    // Without this the single loud frame would be too short to count as audio, and the silences on
    // either side would merge over it.
    settings.minAudioMs = 0;
    EXPECT_EQ(spans(detect({x}, settings).first), Spans({{0, 12000}, {12001, 11999}}));
    // Both channels last 500 ms, 24000 frames at this rate, so the noise covers the silent channel
    // from start to end.
    EXPECT_TRUE(detect({std::vector<float>(24000, 0.0f), sequence({{500, -20}})}).first.isEmpty());

    // With no minimum audio length nothing merges.
    settings = {};
    settings.minAudioMs = 0;
    // The 1 ms of noise is only 48 frames, far less than the 30 ms that merges under the default
    // settings, yet it keeps the pauses apart.
    EXPECT_EQ(detect({sequence({{100, -20}, {200, -300}, {1, -20}, {200, -300}})}, settings).first.size(), 2);
}

TEST(SilenceDetection, EmptyAndCancelled)
{
    const core::AudioBuffer samples = test::bufferOf({std::vector<float>(1000)}); // outlives the source
    dsp::MemorySource source(samples, kSilenceRate);
    bool failed = true;
    auto r = dsp::detectSilence(source, 0, 0, {}, {}, &failed);
    EXPECT_TRUE(r.first.isEmpty() && r.second.isEmpty());
    EXPECT_FALSE(failed);
    // Returning false from the callback cancels the run, which must report failure and return no
    // partial findings. The flag was false after the empty range, so the detector itself has to
    // set it here.
    r = dsp::detectSilence(source, 0, 1000, {}, [](double) { return false; }, &failed);
    EXPECT_TRUE(r.first.isEmpty() && r.second.isEmpty());
    EXPECT_TRUE(failed);
}
