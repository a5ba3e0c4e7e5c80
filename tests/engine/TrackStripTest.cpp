// Track strips, racks and routing, heard through mixdowns of constant and ramp signals
// whose every expected sample is a hand calculation.

#include "EngineTestSupport.h"
#include "engine/Graph.h"
#include "engine/PlanCompiler.h"
#include "engine/StripMixing.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace enginetest;
using engine::PanGains;
using engine::PanLaw;

namespace {

class TrackStripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerEffects();
        resolver = std::make_shared<MemoryResolver>();
        // 10: a stereo ramp, left f / 10000 and right -f / 10000; 11: 0.5 on both channels.
        resolver->add(10, makeBuffer(2, 4000, [](int c, core::Frames f) { return (c == 0 ? 1.0 : -1.0) * double(f) / 10000.0; }));
        resolver->add(11, makeBuffer(2, 4000, [](int, core::Frames) { return 0.5; }));
        session.media(10, 4000);
        session.media(11, 4000);
    }

    Mixdown render(core::Id bounce = 0)
    {
        engine::OfflineRenderRequest r = requestFor(session.build(), resolver);
        r.tail = false;
        r.bounceTrack = bounce;
        Mixdown m = mixdown(r);
        EXPECT_TRUE(m.result.ok);
        return m;
    }

    std::shared_ptr<MemoryResolver> resolver;
    SessionBuilder session;
};

TEST(StripMixing, PanLawsRampsAndGains)
{
    struct Case {
        double pan;
        PanLaw law;
        float left, right;
    } cases[] = {
        {0.0, PanLaw::Balance, 1.0f, 1.0f},
        {0.5, PanLaw::Balance, 0.5f, 1.0f},
        {-0.25, PanLaw::Balance, 1.0f, 0.75f},
        {-1.0, PanLaw::ConstantPower, 1.0f, 0.0f},
        {1.0, PanLaw::ConstantPower, 0.0f, 1.0f},
        {0.0, PanLaw::ConstantPower, float(std::cos(std::numbers::pi / 4)), float(std::sin(std::numbers::pi / 4))},
        {0.5, PanLaw::ConstantPower, float(std::cos(1.5 * std::numbers::pi / 4)), float(std::sin(1.5 * std::numbers::pi / 4))},
        {7.0, PanLaw::Balance, 0.0f, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pan);
        const PanGains g = engine::panGains(c.pan, c.law);
        EXPECT_FLOAT_EQ(g.left, c.left);
        EXPECT_FLOAT_EQ(g.right, c.right);
    }
    float ramp[4];
    engine::fillRamp(ramp, 4, 0.0f, 1.0f);
    EXPECT_EQ(std::vector<float>(ramp, ramp + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    float db[3] = {-144.0f, 0.0f, -6.0f};
    engine::dbToGainBuffer(db, 3);
    EXPECT_EQ(db[0], 0.0f);
    EXPECT_FLOAT_EQ(db[1], 1.0f);
    EXPECT_NEAR(db[2], 0.501187, 1e-6);

    // Sampled envelopes equal the model's own evaluation, frame by frame, across segments.
    const QList<model::Keyframe> keys = {{10, 0.0, model::Interp::Spline}, {30, 1.0, model::Interp::Hold},
                                         {50, -1.0, model::Interp::Linear}, {60, 2.0}};
    float out[80];
    engine::renderEnvelope(keys.constData(), int(keys.size()), -5, 80, 9.0, out);
    for (int k = 0; k < 80; ++k)
        ASSERT_FLOAT_EQ(out[k], float(model::envelopeValueAt(keys.constData(), int(keys.size()), k - 5, 9.0))) << k;
}

TEST(StripMixing, FoldDownsAndChannelRules)
{
    const float s[6][1] = {{1.0f}, {2.0f}, {4.0f}, {100.0f}, {8.0f}, {16.0f}}; // L R C LFE Ls Rs
    const float *six[6] = {s[0], s[1], s[2], s[3], s[4], s[5]};
    const float unity[1] = {1.0f};
    const engine::MixRamp plain{unity};
    const float h = 0.70710677f;
    struct Case {
        const char *name;
        int sources, destinations;
        std::vector<float> expected;
    } cases[] = {
        {"5.1 to stereo drops the LFE and folds centre and surrounds", 6, 2, {1 + h * 4 + h * 8, 2 + h * 4 + h * 16}},
        {"5.1 to mono", 6, 1, {(1 + 2 + 1.4142135f * 4 + h * (8 + 16)) * 0.5f}},
        {"stereo to mono is the average", 2, 1, {1.5f}},
        {"mono to stereo fills the first two", 1, 2, {1, 1}},
        {"stereo into 5.1 goes channel by channel", 2, 6, {1, 2, 0, 0, 0, 0}},
        {"5.1 into 5.1", 6, 6, {1, 2, 4, 100, 8, 16}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> d(size_t(c.destinations), 0.0f);
        std::vector<float *> dp;
        for (float &x : d)
            dp.push_back(&x);
        engine::mixInto(dp.data(), c.destinations, six, c.sources, 1, plain);
        for (size_t i = 0; i < d.size(); ++i)
            EXPECT_FLOAT_EQ(d[i], c.expected[i]) << i;
    }
}

TEST_F(TrackStripTest, MuteAutomationRampsToSilenceOverOneChunk)
{
    model::Lane mute;
    mute.id = 5;
    mute.target.kind = model::TargetKind::Mute;
    mute.envelope.keys = {model::Keyframe{0, 0.0, model::Interp::Hold}, model::Keyframe{150, 0.5, model::Interp::Hold}};
    session.track(1).lanes = {mute};
    session.clip(20, 1, 0, 4000, 11);
    const Mixdown m = render();
    // Evaluated at chunk starts: 128 still hears 0, 192 hears 0.5 (muted) and ramps over 192..255.
    EXPECT_FLOAT_EQ(m.audio.channel(0)[191], 0.5f);
    EXPECT_FLOAT_EQ(m.audio.channel(0)[192], 0.5f * (1.0f - 1.0f / 64.0f));
    EXPECT_FLOAT_EQ(m.audio.channel(0)[223], 0.5f * (1.0f - 32.0f / 64.0f));
    EXPECT_EQ(m.audio.channel(0)[255], 0.0f);
    EXPECT_EQ(m.audio.channel(1)[3000], 0.0f);
}

TEST_F(TrackStripTest, SendsTapsAndPans)
{
    // Track 1: volume -20 dB, panned hard left, pre-fader send into bus 3; track 2 mono,
    // panned hard left into bus 4, whose output is all that track 4's bounce shows.
    model::Track &t1 = session.track(1);
    t1.volumeDb = -20.0;
    t1.pan = -1.0;
    t1.sends = {model::Send{7, 3, 0.0, 0.0, true, true}};
    model::Track &t2 = session.track(2, TrackKind::Audio, 1);
    t2.pan = -1.0;
    t2.output = 4;
    session.track(3, TrackKind::Bus);
    session.track(4, TrackKind::Bus);
    session.clip(20, 1, 0, 4000, 11);
    session.clip(21, 2, 0, 4000, 11); // stereo into the mono track: the average, 0.5

    const Mixdown bus3 = render(3);
    EXPECT_FLOAT_EQ(bus3.audio.channel(0)[1000], 0.5f) << "a pre-fader send ignores the fader and pan";
    EXPECT_FLOAT_EQ(bus3.audio.channel(1)[1000], 0.5f);
    const Mixdown bus4 = render(4);
    EXPECT_FLOAT_EQ(bus4.audio.channel(0)[1000], 0.5f) << "a mono track hard left feeds the left only";
    EXPECT_EQ(bus4.audio.channel(1)[1000], 0.0f);
    const Mixdown master = render();
    // Track 1 hard left keeps its left at unity and silences the right.
    EXPECT_NEAR(master.audio.channel(0)[1000], 1.05, 1e-6);
    EXPECT_FLOAT_EQ(master.audio.channel(1)[1000], 0.5f);

    struct Case {
        const char *name;
        bool trackMute, sendEnabled;
        double sendDb;
        float bus;
    } cases[] = {
        {"muted track: its pre-fader send is silent", true, true, 0.0, 0.0f},
        {"send at -144 dB mixes nothing", false, true, -144.0, 0.0f},
        {"disabled send mixes nothing", false, false, 0.0, 0.0f},
        {"send at -6 dB", false, true, -6.0, 0.5f * 0.5011872f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session.at(1).mute = c.trackMute;
        session.at(1).sends[0].enabled = c.sendEnabled;
        session.at(1).sends[0].levelDb = c.sendDb;
        EXPECT_NEAR(render(3).audio.channel(0)[1000], c.bus, 1e-6);
    }
}

TEST_F(TrackStripTest, VolumeLanesReplaceTheStaticVolume)
{
    model::Lane volume;
    volume.id = 5;
    volume.target.kind = model::TargetKind::Volume;
    volume.envelope.keys = {model::Keyframe{0, 0.0}, model::Keyframe{1000, -6.0}};
    model::Track &t = session.track(1);
    t.volumeDb = -40.0;
    t.lanes = {volume};
    t.phaseInvert = true;
    session.clip(20, 1, 0, 4000, 11);
    const Mixdown m = render();
    for (core::Frames f : {0, 500, 999, 2000}) {
        SCOPED_TRACE(f);
        const double db = f >= 1000 ? -6.0 : -6.0 * double(f) / 1000.0;
        EXPECT_NEAR(m.audio.channel(0)[f], -0.5 * std::pow(10.0, db / 20.0), 1e-6);
    }
}

// A slot's dry path is delayed by its latency: wet/dry mixes and bypasses stay aligned,
// so after the graph's compensation the output is the clip itself, not an echo of it.
TEST_F(TrackStripTest, WetDryAndBypassKeepTheSlotsTiming)
{
    struct Case {
        const char *name;
        double wet;
        bool bypass, rackBypass;
    } cases[] = {
        {"half wet", 0.5, false, false},
        {"bypassed slot", 1.0, true, false},
        {"bypassed rack", 1.0, false, true},
        {"dry", 0.0, false, false},
    };
    session.track(1);
    session.clip(20, 1, 0, 4000, 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model::EffectInstance delay = effect(1, kDelayFx, numbers({{"frames", 64}}));
        delay.wetDry = c.wet;
        delay.bypass = c.bypass;
        session.at(1).rack.effects = {delay};
        session.at(1).rack.bypass = c.rackBypass;
        const Mixdown m = render();
        EXPECT_EQ(m.result.latency, 64);
        for (core::Frames f : {0, 63, 64, 1000, 3999})
            EXPECT_NEAR(m.audio.channel(0)[f], double(f) / 10000.0, 1e-6) << f;
    }
}

TEST_F(TrackStripTest, AutomatedEffectParametersChangeAtChunkStarts)
{
    model::Lane gain;
    gain.id = 9;
    gain.target = model::AutomationTarget{model::TargetKind::EffectParam, 0, 1, QStringLiteral("gain")};
    gain.envelope.keys = {model::Keyframe{0, 0.0, model::Interp::Hold}, model::Keyframe{100, -6.0, model::Interp::Hold},
                          model::Keyframe{300, 99.0, model::Interp::Hold}};
    model::Track &t = session.track(1);
    t.rack.effects = {effect(1, kGainFx, numbers({{"gain", -40}}))};
    t.lanes = {gain};
    session.clip(20, 1, 0, 4000, 11);
    const Mixdown m = render();
    const double minus6 = 0.5 * std::pow(10.0, -6.0 / 20.0);
    const double plus20 = 0.5 * 10.0; // 99 dB clamped to the parameter's 20 dB
    struct Case {
        core::Frames frame;
        double value;
    } cases[] = {{0, 0.5}, {127, 0.5}, {128, minus6}, {319, minus6}, {320, plus20}};
    for (const Case &c : cases)
        EXPECT_NEAR(m.audio.channel(0)[c.frame], c.value, 1e-5) << c.frame;
}

// A mono track whose pan lane sweeps from hard left to hard right over two seconds follows
// the constant-power law chunk by chunk wherever its output goes, in a mixdown and in the
// player's blocks alike: the left gain at frame f is cos((p + 1) pi / 4) of the lane's pan
// p = -1 + 2 f / 96000, to within the one frame by which each chunk's ramp leads. The first
// chunk starts at its target, the law at frame 64, as every ramp of a fresh render does.
TEST_F(TrackStripTest, MonoPanAutomationFollowsTheConstantPowerLawChunkByChunk)
{
    constexpr core::Frames kSweep = 96000;
    resolver->add(12, makeBuffer(1, kSweep, [](int, core::Frames) { return 0.5; }));
    session.media(12, kSweep, 1);
    model::Lane pan;
    pan.id = 5;
    pan.target.kind = model::TargetKind::Pan;
    pan.envelope.keys = {model::Keyframe{0, -1.0}, model::Keyframe{kSweep, 1.0}};
    model::Track &mono = session.track(1, TrackKind::Audio, 1);
    mono.lanes = {pan};
    session.track(3, TrackKind::Bus);
    session.clip(20, 1, 0, kSweep, 12);

    // The player's blocks: a live plan monitoring a device input that holds 0.5.
    const auto play = [&] {
        session.at(1).recordArm = true;
        session.at(1).inputMonitor = true;
        session.at(1).input = model::InputSource{0, 1};
        engine::PlanCompiler compiler(resolver, nullptr, engine::GraphConfig{512, false, false, true});
        engine::Graph graph;
        graph.installPlan(compiler.compile(session.build()));
        core::AudioBuffer out(2, kSweep);
        const std::vector<float> half(512, 0.5f);
        const float *inputs[1] = {half.data()};
        const engine::InputBlock input{inputs, 1};
        for (core::Frames at = 0; at < kSweep; at += 512) {
            float *outputs[2] = {out.channel(0) + at, out.channel(1) + at};
            engine::RenderArgs args;
            args.position = at;
            args.frames = int(std::min<core::Frames>(512, kSweep - at));
            args.outputs = outputs;
            args.input = &input;
            graph.renderBlock(args);
        }
        session.at(1).recordArm = false;
        return out;
    };
    struct Case {
        const char *name;
        core::Id output; // 0: the master
        bool live;
    } cases[] = {
        {"mixdown, straight into the master", 0, false},
        {"mixdown, through a stereo bus", 3, false},
        {"player blocks, straight into the master", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session.at(1).output = c.output;
        const core::AudioBuffer out = c.live ? play() : render().audio;
        ASSERT_GE(out.frames, kSweep);
        double worst = 0.0;
        core::Frames worstFrame = 0;
        for (core::Frames f = 0; f < kSweep; ++f) {
            const core::Frames at = std::max<core::Frames>(f, 64);
            const double angle = (-1.0 + 2.0 * double(at) / double(kSweep) + 1.0) * std::numbers::pi / 4.0;
            const double error = std::max(std::abs(out.channel(0)[f] / 0.5 - std::cos(angle)),
                                          std::abs(out.channel(1)[f] / 0.5 - std::sin(angle)));
            if (error > worst) {
                worst = error;
                worstFrame = f;
            }
        }
        // One frame of the sweep moves a gain by at most pi / 4 x 2 / 96000, 1.64e-5.
        EXPECT_LT(worst, 2e-5) << "largest gain error at frame " << worstFrame;
    }
}

} // namespace
