// The metronome: sound names, click lengths and formulas, count-in accents and the
// clicks the graph adds to a rolling block.

#include "EngineTestSupport.h"
#include "engine/Graph.h"
#include "engine/Metronome.h"
#include "engine/PlanCompiler.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace enginetest;
using engine::clickSample;

namespace {

// The click sound worked out by hand, frame `n` at 48 kHz: an 880 Hz (accented 1760 Hz)
// sine decaying with an 8 ms time constant.
double handClick(core::Frames n, bool accent)
{
    const double t = double(n) / 48000.0;
    return std::sin(2 * std::numbers::pi * (accent ? 1760.0 : 880.0) * t) * std::exp(-t / 0.008);
}

TEST(Metronome, SoundNamesAndLengths)
{
    struct Case {
        QString name;
        int sound;
        core::Frames length;
    } cases[] = {
        {"click", 0, 1920}, {"", 0, 1920}, {"woodblock", 0, 1920}, {"BeEp", 1, 2880}, {"sticks", 2, 2400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(engine::clickSoundIndex(c.name), c.sound);
        EXPECT_EQ(engine::clickLength(c.sound, 48000), c.length);
        EXPECT_EQ(clickSample(c.sound, c.length, 48000, false), 0.0f);
        EXPECT_EQ(clickSample(c.sound, -1, 48000, false), 0.0f);
    }
}

TEST(Metronome, ClickFormulas)
{
    const double pi = std::numbers::pi;
    const double t = 100.0 / 48000.0;
    // Click: an 880 Hz (accented 1760 Hz) sine decaying with an 8 ms time constant.
    EXPECT_NEAR(clickSample(0, 100, 48000, false), std::sin(2 * pi * 880 * t) * std::exp(-t / 0.008), 1e-6);
    EXPECT_NEAR(clickSample(0, 100, 48000, true), std::sin(2 * pi * 1760 * t) * std::exp(-t / 0.008), 1e-6);
    // Beep: 1 kHz at 0.7 with 5 ms raised-cosine edges.
    const double attack = 0.5 - 0.5 * std::cos(pi * t / 0.005);
    EXPECT_NEAR(clickSample(1, 100, 48000, false), std::sin(2 * pi * 1000 * t) * attack * 0.7, 1e-6);
    const double tEnd = 2870.0 / 48000.0; // 10 frames before the end
    const double release = 0.5 - 0.5 * std::cos(pi * (10.0 / 48000.0) / 0.005);
    EXPECT_NEAR(clickSample(1, 2870, 48000, true), std::sin(2 * pi * 1500 * tEnd) * 0.7 * release, 1e-6);
    // Sticks fade linearly to nothing at their end.
    EXPECT_LT(std::abs(clickSample(2, 2399, 48000, true)), 1e-3f);
}

TEST(Metronome, CountInAccentsTheFirstBeatOfEachBar)
{
    std::vector<float> out(5 * 24000, 0.0f);
    float *channels[1] = {out.data()};
    engine::renderCountIn(channels, 1, int(out.size()), 48000, -12000, 24000.0, 4, 1.0f, true, 0);
    // The block starts half a beat before frame 0: no click for negative frames.
    EXPECT_EQ(out[11999], 0.0f);
    for (int beat = 0; beat < 5; ++beat) {
        SCOPED_TRACE(beat);
        const size_t at = size_t(12000 + beat * 24000 + 10);
        EXPECT_NEAR(out[at], handClick(10, beat % 4 == 0), 1e-6);
    }
}

TEST(Metronome, TheGraphAddsTheClicksThatFallIntoABlock)
{
    registerEffects();
    SessionBuilder s;
    s.data.settings.metronome.enabled = true;
    s.data.settings.metronome.levelDb = -6.0;
    engine::PlanCompiler compiler(nullptr, nullptr, engine::GraphConfig{1024, true, false, true});
    engine::Graph graph;
    graph.installPlan(compiler.compile(s.build(), true));
    const float gain = float(std::pow(10.0, -6.0 / 20.0));
    std::vector<float> l(256), r(256);
    float *out[2] = {l.data(), r.data()};

    // 120 bpm at 48 kHz: beats every 24000 frames; this block starts 100 frames into the second.
    graph.renderBlock(engine::RenderArgs{24100, 256, out, true});
    EXPECT_NEAR(l[0], handClick(100, false) * gain, 1e-6);
    EXPECT_NEAR(r[255], handClick(355, false) * gain, 1e-6);

    // Frames before 0 get no clicks; frame 0 is the accented downbeat.
    graph.renderBlock(engine::RenderArgs{-128, 256, out, true});
    EXPECT_EQ(l[127], 0.0f);
    EXPECT_NEAR(l[128 + 7], handClick(7, true) * gain, 1e-6);

    // At -144 dB the metronome adds nothing.
    s.data.settings.metronome.levelDb = -144.0;
    graph.installPlan(compiler.compile(s.build()));
    graph.renderBlock(engine::RenderArgs{24100, 256, out, true});
    EXPECT_EQ(l[0], 0.0f);
}

} // namespace
