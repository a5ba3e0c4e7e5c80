// The graph's block entry: look-ahead and held frames, 64-frame chunks, plan hand-over
// with its crossfade, live overrides and the limits of a render call.

#include "EngineTestSupport.h"
#include "engine/Graph.h"
#include "engine/PlanCompiler.h"
#include "engine/StreamSource.h"

#include <gtest/gtest.h>

using namespace enginetest;
using engine::Graph;
using engine::RenderArgs;

namespace {

// Two output channels of up to 10000 frames, filled with a sentinel between calls.
struct Outputs {
    std::vector<float> left = std::vector<float>(10000, -7.0f);
    std::vector<float> right = std::vector<float>(10000, -7.0f);
    float *channels[2] = {left.data(), right.data()};
};

// A graph playing a session whose track 1 holds a ramp (sample f = f / 100000) from frame 0.
class GraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerEffects();
        m_resolver = std::make_shared<MemoryResolver>();
        m_resolver->add(10, makeBuffer(2, 100000, [](int, core::Frames f) { return double(f) / 100000.0; }));
        m_session.media(10, 100000);
        m_session.track(1);
        m_session.clip(20, 1, 0, 100000, 10);
    }

    std::unique_ptr<engine::RenderPlan> compile(bool offline = true)
    {
        if (!m_compiler)
            m_compiler = std::make_unique<engine::PlanCompiler>(m_resolver, nullptr,
                                                                engine::GraphConfig{1024, offline, false, true});
        return m_compiler->compile(m_session.build());
    }

    // The track's one clip at a constant 0.5 from frame 0, so a fade shows as its own curve.
    void halfLevelClip()
    {
        m_resolver->add(11, makeBuffer(2, 100000, [](int, core::Frames) { return 0.5; }));
        m_session.media(11, 100000);
        m_session.data.clips.clear();
        m_session.clip(20, 1, 0, 100000, 11);
    }

    static RenderArgs rolling(core::Frames position, int frames, Outputs &out)
    {
        RenderArgs args;
        args.position = position;
        args.frames = frames;
        args.outputs = out.channels;
        args.rolling = true;
        return args;
    }

    std::shared_ptr<MemoryResolver> m_resolver;
    SessionBuilder m_session;
    std::unique_ptr<engine::PlanCompiler> m_compiler;
};

TEST_F(GraphTest, LookAheadHoldsWhatLiesBeyondTheBlockUntilTheNextOne)
{
    Graph graph;
    graph.installPlan(compile());
    Outputs a;
    graph.renderBlock(rolling(0, 100, a));
    EXPECT_EQ(graph.heldFrames(), 28);
    Outputs b;
    graph.renderBlock(rolling(100, 100, b));
    EXPECT_EQ(graph.heldFrames(), 56);
    for (int k = 0; k < 100; ++k) {
        ASSERT_FLOAT_EQ(a.left[size_t(k)], float(k) / 100000.0f) << k;
        ASSERT_FLOAT_EQ(b.left[size_t(k)], float(100 + k) / 100000.0f) << k;
    }
    EXPECT_EQ(a.left[100], -7.0f) << "nothing is written beyond the block";

    // A locate drops what is held; monitoring input renders exactly the block.
    graph.renderBlock(rolling(5000, 100, b));
    EXPECT_FLOAT_EQ(b.left[0], 5000.0f / 100000.0f);
    EXPECT_EQ(graph.heldFrames(), 20); // up to 5120, the next multiple of 64
    engine::InputBlock input;
    RenderArgs monitored = rolling(5100, 100, b);
    monitored.input = &input;
    graph.renderBlock(monitored);
    EXPECT_EQ(graph.heldFrames(), 0);

    // A loop ending at 1000: a block ending at 990 renders up to 1000 and no further.
    RenderArgs looped = rolling(890, 100, b);
    looped.loopStart = 0;
    looped.loopEnd = 1000;
    graph.renderBlock(looped);
    EXPECT_EQ(graph.heldFrames(), 10);
}

TEST_F(GraphTest, ACallIsSplitIntoChunksOnTheAbsoluteSixtyFourFrameGrid)
{
    m_session.at(1).rack.effects = {effect(1, kProbeFx)};
    Graph graph;
    graph.installPlan(compile());
    Outputs out;
    TestProbe::blocks().clear();
    RenderArgs args = rolling(130, 200, out);
    args.rolling = false; // no look-ahead: exactly [130, 330)
    graph.renderBlock(args);
    EXPECT_EQ(TestProbe::blocks(), (std::vector<core::Frames>{62, 64, 64, 10}));
}

TEST_F(GraphTest, EmptyAndOversizedCalls)
{
    Graph graph;
    Outputs out;
    graph.renderBlock(rolling(0, 300, out));
    EXPECT_EQ(out.left[299], 0.0f);
    EXPECT_EQ(out.right[0], 0.0f);
    EXPECT_EQ(out.left[300], -7.0f);

    graph.installPlan(compile());
    graph.renderBlock(rolling(0, 10000, out));
    EXPECT_FLOAT_EQ(out.left[8191], 8191.0f / 100000.0f);
    EXPECT_EQ(out.left[8192], -7.0f) << "a call renders 8192 frames at most";
}

TEST_F(GraphTest, PostedPlansCrossfadeTheTracksTheirSwapListNames)
{
    halfLevelClip();
    Graph graph;
    graph.installPlan(compile());
    Outputs out;
    graph.renderBlock(rolling(0, 512, out));

    // A plan whose swap list is empty replaces the running one between two blocks.
    auto quiet = compile();
    ASSERT_TRUE(quiet->swapList.empty());
    const engine::RenderPlan *posted = quiet.get();
    graph.postPlan(std::move(quiet));
    graph.renderBlock(rolling(512, 512, out));
    EXPECT_EQ(graph.currentPlan(), posted);
    EXPECT_EQ(graph.swapState(), 0);
    EXPECT_FLOAT_EQ(out.left[0], 0.5f);

    // Moving the clip: the old clips fade out over 480 frames (48000 / 100), the new ones in.
    model::detachClip(m_session.data.clips[0]).start = 100;
    auto moved = compile();
    ASSERT_EQ(moved->swapList.size(), 1u);
    graph.postPlan(std::move(moved));
    graph.renderBlock(rolling(1024, 512, out));
    EXPECT_EQ(graph.swapState(), 1);
    for (int k : {0, 239, 479, 500})
        EXPECT_NEAR(out.left[size_t(k)], 0.5 * std::max(0.0, 1.0 - (k + 1) / 480.0), 1e-6) << k;
    graph.renderBlock(rolling(1536, 512, out));
    EXPECT_EQ(graph.swapState(), 2);
    for (int k : {0, 239, 479, 500})
        EXPECT_NEAR(out.left[size_t(k)], 0.5 * std::min(1.0, (k + 1) / 480.0), 1e-6) << k;
    graph.renderBlock(rolling(2048, 64, out));
    EXPECT_EQ(graph.swapState(), 0);
    EXPECT_FLOAT_EQ(out.left[0], 0.5f);
    graph.freeRetiredPlans();
}

// Stopped, the player finishes swaps rather than rendering them: a plan posted then is the
// one heard from the first frame of the next start, with no fade of the plan before it.
TEST_F(GraphTest, APlanPostedWhileNothingIsHeardTakesOverAtOnce)
{
    halfLevelClip();
    Graph graph;
    graph.installPlan(compile());
    model::detachClip(m_session.data.clips[0]).start = 100;
    auto moved = compile();
    ASSERT_EQ(moved->swapList.size(), 1u);
    const engine::RenderPlan *posted = moved.get();
    graph.postPlan(std::move(moved));
    graph.finishPlanSwap();
    EXPECT_EQ(graph.currentPlan(), posted);
    EXPECT_EQ(graph.swapState(), 0);
    Outputs out;
    graph.renderBlock(rolling(0, 512, out));
    EXPECT_EQ(out.left[0], 0.0f) << "the clip's old place is silent";
    EXPECT_EQ(out.left[99], 0.0f);
    EXPECT_FLOAT_EQ(out.left[100], 0.5f) << "and its new place sounds at once";
    graph.freeRetiredPlans();
}

TEST_F(GraphTest, PlansPostedBeforeTheFirstIsTakenCarryBothSwapLists)
{
    Graph graph;
    graph.installPlan(compile());
    auto first = compile();
    first->swapList = {{1, true, false}, {5, false, true}};
    auto second = compile();
    second->swapList = {{1, false, true}, {3, true, false}};
    const engine::RenderPlan *kept = second.get();
    graph.postPlan(std::move(first));
    graph.postPlan(std::move(second));
    Outputs out;
    graph.renderBlock(rolling(0, 64, out));
    EXPECT_EQ(graph.swapState(), 1);
    graph.finishPlanSwap();
    ASSERT_EQ(graph.currentPlan(), kept);
    EXPECT_EQ(kept->swapList, (std::vector<engine::SwapEntry>{{1, true, true}, {3, true, false}, {5, false, true}}));
    graph.freeRetiredPlans();
}

// Live plans read their clips through stream caches that a worker fills; here the test
// plays the worker, so what is loaded when is certain.
TEST_F(GraphTest, LivePlansWaitForTheirStreamsAndKeepUpcomingAndMutedClipsWarm)
{
    m_session.track(2);
    m_session.clip(21, 2, 0, 100000, 10).mute = true;
    m_session.track(3);
    m_session.clip(22, 3, 3000, 1000, 10, 500); // starts 3000 frames after the block below
    Graph graph;
    graph.installPlan(compile(false));
    const engine::RenderPlan &plan = *graph.currentPlan();
    const auto stream = [&](core::Id track) { return plan.tracks[size_t(plan.indexOf(track))].plan->clips[0].stream; };

    EXPECT_FALSE(graph.streamsReady(0, 256, 0, 0)) << "nothing is loaded before the worker's first pass";
    Outputs out;
    graph.renderBlock(rolling(0, 256, out));
    EXPECT_GT(graph.takeDropouts(), 0);
    EXPECT_EQ(out.left[100], 0.0f);
    EXPECT_EQ(stream(2)->playPosition(), 192) << "a muted clip still follows the play position (its last chunk)";
    EXPECT_EQ(stream(3)->playPosition(), 500) << "a clip starting within half a second is announced";

    for (core::Id track : {1, 2, 3})
        while (stream(track)->fillNext()) {
        }
    EXPECT_TRUE(graph.streamsReady(256, 256, 0, 0));
    graph.renderBlock(rolling(256, 256, out));
    EXPECT_EQ(graph.takeDropouts(), 0);
    // The first good chunk after the gap fades in; then the audio is whole again.
    EXPECT_FLOAT_EQ(out.left[0], 256.0f / 100000.0f / 64.0f);
    EXPECT_FLOAT_EQ(out.left[200], 456.0f / 100000.0f);
}

TEST_F(GraphTest, ArmedTracksMonitorTheirInputWithoutLookAhead)
{
    model::Track &t = m_session.track(2, TrackKind::Audio, 2);
    t.recordArm = true;
    t.inputMonitor = true;
    t.input = model::InputSource{1, 1}; // device channel 1 into both track channels
    t.volumeDb = -6.0;
    Graph graph;
    graph.installPlan(compile(false));
    EXPECT_TRUE(graph.currentPlan()->monitorsInput);
    std::vector<float> in0(100, 0.0f), in1(100, 0.25f);
    const float *inputs[2] = {in0.data(), in1.data()};
    engine::InputBlock input{inputs, 2};
    Outputs out;
    RenderArgs args;
    args.position = 0;
    args.frames = 100;
    args.outputs = out.channels;
    args.input = &input;
    graph.renderBlock(args); // stopped: clips silent, input heard
    const float gain = float(std::pow(10.0, -6.0 / 20.0));
    EXPECT_FLOAT_EQ(out.left[99], 0.25f * gain);
    EXPECT_FLOAT_EQ(out.right[0], 0.25f * gain);
    EXPECT_EQ(graph.heldFrames(), 0);
}

TEST_F(GraphTest, OverridesWinOverLanesAndAreLimitedToSixteenKeys)
{
    model::Lane volume;
    volume.id = 77;
    volume.target.kind = model::TargetKind::Volume;
    volume.envelope.keys = {model::Keyframe{0, 0.0}};
    m_session.at(1).lanes = {volume};
    Graph graph;
    graph.installPlan(compile());
    for (quint64 key = 1; key <= 15; ++key)
        EXPECT_TRUE(graph.setOverride(1000 + key, 0.0));
    EXPECT_TRUE(graph.setOverride(77, -6.0));
    EXPECT_FALSE(graph.setOverride(78, 0.0)) << "a 17th key";
    EXPECT_TRUE(graph.setOverride(77, -20.0)) << "a key already held takes the new value";
    Outputs out;
    RenderArgs args = rolling(64, 64, out);
    graph.renderBlock(args);
    // Unprimed, the volume starts at its target: -20 dB over the lane's 0 dB.
    EXPECT_NEAR(out.left[10], (64 + 10) / 100000.0 * std::pow(10.0, -20.0 / 20.0), 1e-7);
    graph.clearOverride(77);
    EXPECT_TRUE(graph.setOverride(78, 0.0));
}

} // namespace
