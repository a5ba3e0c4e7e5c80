// Plan compilation: the plan records a snapshot yields (clamps, routing, solo, delay
// compensation) and what an incremental recompile keeps.

#include "EngineTestSupport.h"
#include "engine/Graph.h"
#include "engine/PlanCompiler.h"
#include "engine/TrackMeter.h"

#include <gtest/gtest.h>

using namespace enginetest;
using engine::GraphConfig;
using engine::PlanCompiler;
using engine::RenderPlan;

namespace {

// Builds small sessions with SessionBuilder, compiles them and checks the plan records, looked up
// by track id. Tests of a single plan go through compile(), whose compiler is gone by the time the
// plan is read. Tests of recompiling keep one PlanCompiler alive and edit the same builder between
// calls, because what is kept or faded depends on the plan compiled before. Compiled owns its
// plan, so what entry() and connection() hand out lasts only as long as it does.
struct Compiled {
    std::unique_ptr<RenderPlan> plan;
    // The id must belong to a track of the plan, since the index is used without a check.
    const engine::TrackEntry &entry(core::Id id) const { return plan->tracks[size_t(plan->indexOf(id))]; }
    // A direct output and a send to the same track are separate records, told apart by whether
    // c.send is set. A record's target is an index into plan->tracks, so it is turned back into an
    // id before comparing. Gives null when no such connection exists.
    const engine::ConnPlan *connection(core::Id from, core::Id to, bool send) const
    {
        for (const auto &c : entry(from).outputs) {
            if (plan->tracks[size_t(c.target)].plan->id == to && (c.send != nullptr) == send)
                return &c;
        }
        return nullptr;
    }
};

Compiled compile(const SessionBuilder &b, const std::shared_ptr<MemoryResolver> &resolver = {})
{
    PlanCompiler compiler(resolver, nullptr, GraphConfig{512, true, false, true});
    return Compiled{compiler.compile(b.build(), true)};
}

class PlanCompilerTest : public ::testing::Test
{
protected:
    // Runs before each test, so registering the same effects again has to be harmless.
    void SetUp() override { registerEffects(); }
};

TEST_F(PlanCompilerTest, EmptySnapshotGivesTheDefaultPlanAndKeysReadAsDecimalLists)
{
    PlanCompiler compiler(nullptr, nullptr, GraphConfig{});
    const auto plan = compiler.compile(nullptr);
    EXPECT_EQ(plan->sampleRate, 48000);
    EXPECT_EQ(plan->masterLayout.channels, 2);
    EXPECT_FALSE(plan->masterLayout.discrete);
    EXPECT_TRUE(plan->tracks.empty());
    EXPECT_EQ(plan->metronomeSound, 0);
    EXPECT_EQ(plan->metronome.sound, QStringLiteral("click"));
    // Each number is followed by a slash, the last one too, so {1, 23} and {12, 3} give different
    // keys: "1/23/" and "12/3/".
    EXPECT_EQ(engine::makeKey({12, 2, 1024, 48000}), QByteArray("12/2/1024/48000/"));
    // Meters keep 300 ms of RMS in 32 slots; a rate that reads 0 counts as 48 kHz.
    EXPECT_EQ(engine::TrackMeter(2, 0.0).rmsSlotFrames(), 450);
    // 300 ms at 44.1 kHz is 13230 frames; over 32 slots that is 413.4, kept as 413 whole frames.
    EXPECT_EQ(engine::TrackMeter(2, 44100.0).rmsSlotFrames(), 413);
    EXPECT_EQ(engine::TrackMeter(12, 48000.0).channelCount(), 8);
}

TEST_F(PlanCompilerTest, ModelValuesAreClampedToWhatTheRendererPlays)
{
    SessionBuilder b;
    b.track(1, TrackKind::Audio, 2);
    b.data.tracks[0]->channels = core::ChannelLayout{12, true};
    b.track(2, TrackKind::Audio, 2).channels = core::ChannelLayout{0, true};
    b.at(1).rack.inputGainDb = -144.0;
    b.at(2).rack.inputGainDb = 0.0;
    b.media(10, 48000);
    // The first three values go into the clip, the other three are what the plan must hold.
    // Stretch stays within 0.5 to 2 and pitch stops at 24 semitones; cents are added to semitones,
    // so 2 and 50 give 2.5. Just the clip with neither stretch nor pitch does without a shifter.
    struct Case {
        double stretch, semitones, cents;
        double playedStretch, playedPitch;
        bool shifter;
    } cases[] = {
        {4.0, 0, 0, 2.0, 0.0, true},  {0.25, 0, 0, 0.5, 0.0, true}, {1.0, 30, 0, 1.0, 24.0, true},
        {1.0, 0, 0, 1.0, 0.0, false}, {1.0, 2, 50, 1.0, 2.5, true},
    };
    core::Id id = 100;
    for (const Case &c : cases) {
        // Clips start 1000 frames apart and last 500, so they never overlap and their order in
        // time is the order of the cases. The checks below pair clip i with case i and rely on
        // that.
        model::Clip &clip = b.clip(id, 1, (id - 100) * 1000, 500, 10);
        clip.stretch = c.stretch;
        clip.pitchSemitones = c.semitones;
        clip.pitchCents = c.cents;
        ++id;
    }
    const Compiled compiled = compile(b);
    // Twelve channels come down to 8, and zero comes up to 1.
    EXPECT_EQ(compiled.entry(1).plan->channels, 8);
    EXPECT_EQ(compiled.entry(2).plan->channels, 1);
    // Exactly zero: -144 dB taken literally would be a gain of about 6e-8, so the bottom of the
    // range has to count as silence.
    EXPECT_EQ(compiled.entry(1).plan->rack.inputGain, 0.0f);
    EXPECT_EQ(compiled.entry(2).plan->rack.inputGain, 1.0f);
    const auto &clips = compiled.entry(1).plan->clips;
    // Stops the test here on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(clips.size(), std::size(cases));
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clips[i].stretch, cases[i].playedStretch);
        EXPECT_EQ(clips[i].pitch, cases[i].playedPitch);
        EXPECT_EQ(clips[i].needsShifter, cases[i].shifter);
        // The flag and the prepared object must agree, or a clip would be marked for a shifter it
        // does not have.
        EXPECT_EQ(clips[i].runtime->shifter != nullptr, cases[i].shifter);
        EXPECT_NE(clips[i].contentKey, 0u);
    }
}

// A: pre-fader rack of 64 frames into bus B1, post-fader send into B2 (rack of 32);
// B2 into B1, B1 into the master.
TEST_F(PlanCompilerTest, DelayCompensationOfTheNinetySixFrameExample)
{
    SessionBuilder b;
    b.track(1).rack.effects = {effect(1, kDelayFx, numbers({{"frames", 64}}))};
    b.track(2, TrackKind::Bus);  // B1
    b.track(3, TrackKind::Bus).rack.effects = {effect(2, kDelayFx, numbers({{"frames", 32}}))}; // B2
    b.at(1).output = 2;
    b.at(1).sends = {model::Send{7, 3, 0.0, 0.0, false, true}};
    b.at(3).output = 2;
    const Compiled c = compile(b);
    // The longest path decides: 64 frames in A and 32 in B2 make 96, against 64 for A straight
    // into B1.
    EXPECT_EQ(c.plan->latency, 96);
    // The track reads its clips early by all the latency still ahead of them, its own rack
    // included.
    EXPECT_EQ(c.entry(1).clipReadAhead, 96);
    // A has one read position but two paths into B1. The direct one arrives after 64 frames, the
    // one through B2 after 96, so the direct one waits the missing 32.
    EXPECT_EQ(c.connection(1, 2, false)->delayFrames, 32);
    EXPECT_EQ(c.connection(1, 3, true)->delayFrames, 0);
    EXPECT_EQ(c.connection(3, 2, false)->delayFrames, 0);
    // What enters B2 still has B2's own 32 frames ahead of it. B1 and the master have no latency
    // after their inputs, so theirs is 0.
    EXPECT_EQ(c.entry(3).inputOffset, 32);
    EXPECT_EQ(c.entry(2).inputOffset, 0);
    EXPECT_EQ(c.entry(kMaster).inputOffset, 0);
    EXPECT_EQ(c.plan->tailFrames, 96); // latency only: no effect here rings on

    // Two tracks straight into the master, one behind 100 frames of latency.
    SessionBuilder two;
    two.track(1).rack.effects = {effect(1, kDelayFx, numbers({{"frames", 100}}))};
    two.track(2);
    const Compiled d = compile(two);
    EXPECT_EQ(d.plan->latency, 100);
    EXPECT_EQ(d.entry(1).clipReadAhead, 100);
    EXPECT_EQ(d.entry(2).clipReadAhead, 0);
    // No delay line is needed here: each track has a single path, so reading the slow track's
    // clips 100 frames early already lines both up.
    EXPECT_EQ(d.connection(1, kMaster, false)->delayFrames, 0);
    EXPECT_EQ(d.connection(2, kMaster, false)->delayFrames, 0);
}

TEST_F(PlanCompilerTest, RoutingThatCannotBeFollowedGoesToTheMaster)
{
    // B1 outputs to B2 and B2 sends to B1: a loop, so everything plays into the master.
    SessionBuilder loop;
    loop.track(1).output = 2;
    loop.track(2, TrackKind::Bus).output = 3;
    loop.track(3, TrackKind::Bus).sends = {model::Send{9, 2, 0.0, 0.0, false, true}};
    const Compiled c = compile(loop);
    EXPECT_TRUE(c.plan->routingFallback);
    for (core::Id id : {1, 2, 3}) {
        SCOPED_TRACE(id);
        // One output each also means that the send which closed the loop is gone.
        ASSERT_EQ(c.entry(id).outputs.size(), 1u);
        EXPECT_EQ(c.entry(id).outputs[0].target, int(c.plan->tracks.size()) - 1);
    }
    EXPECT_EQ(c.plan->tracks.back().plan->id, kMaster);

    // An output naming an audio track plays through the master.
    SessionBuilder odd;
    odd.track(1).output = 2;
    odd.track(2);
    const Compiled o = compile(odd);
    // A bad target reroutes that one track; the fallback for the whole plan is kept for loops.
    EXPECT_FALSE(o.plan->routingFallback);
    EXPECT_NE(o.connection(1, kMaster, false), nullptr);
}

TEST_F(PlanCompilerTest, SoloKeepsWhatFeedsOrIsFedByTheSoloedTrack)
{
    // A1 -> B1 -> master, A2 -> B1, A3 -> master, A4 solo-safe -> master.
    const auto session = [] {
        SessionBuilder b;
        b.track(1).output = 5;
        b.track(2).output = 5;
        b.track(3);
        // Unconnected to any track soloed below, yet expected audible in each case.
        b.track(4).soloSafe = true;
        b.track(5, TrackKind::Bus);
        return b;
    };
    struct Case {
        core::Id soloed;
        std::vector<core::Id> audible;
    } cases[] = {
        {5, {1, 2, 4, 5, kMaster}}, // a soloed bus keeps its feeders
        {1, {1, 4, 5, kMaster}},    // a soloed track keeps the bus it feeds, not the bus's other feeders
        {3, {3, 4, kMaster}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.soloed);
        // A fresh session for each case, so that no solo from the case before is left on.
        SessionBuilder b = session();
        b.at(c.soloed).solo = true;
        const Compiled compiled = compile(b);
        // The master's id is cast because the elements of a braced list in a for loop must share
        // one type.
        for (core::Id id : {1, 2, 3, 4, 5, int(kMaster)}) {
            const bool expected = std::find(c.audible.begin(), c.audible.end(), core::Id(id)) != c.audible.end();
            EXPECT_EQ(compiled.entry(id).audible, expected) << "track " << id;
        }
    }
}

TEST_F(PlanCompilerTest, RecompilesRebuildOnlyWhatChangedAndKeepRuntimes)
{
    auto resolver = std::make_shared<MemoryResolver>();
    resolver->add(10, core::AudioBuffer(2, 1000));
    SessionBuilder b;
    b.media(10, 1000);
    b.track(1).rack.effects = {effect(1, kGainFx, numbers({{"gain", -6}}))};
    b.track(2);
    b.clip(20, 1, 0, 1000, 10);
    b.clip(21, 2, 0, 1000, 10);
    PlanCompiler compiler(resolver, nullptr, GraphConfig{512, true, false, true});
    const auto first = compiler.compile(b.build(), true);
    // There is no earlier plan to fade from.
    EXPECT_TRUE(first->swapList.empty());
    // The two tracks and the master.
    EXPECT_EQ(compiler.rebuiltTracks(), 3);
    // Finds track 1 by id, as its index may differ between plans. The reference points into p,
    // which must outlive it.
    const auto slot = [](const RenderPlan &p) -> const engine::SlotPlan & {
        return p.tracks[size_t(p.indexOf(1))].plan->rack.slotPlans[0];
    };

    // A parameter change with the same latency: same processor, new version.
    b.at(1).rack.effects[0].params = numbers({{"gain", -12}});
    const auto second = compiler.compile(b.build());
    EXPECT_EQ(compiler.rebuiltTracks(), 1);
    EXPECT_EQ(slot(*second).runtime, slot(*first).runtime);
    EXPECT_NE(slot(*second).paramsVersion, slot(*first).paramsVersion);
    // An untouched track shares the very same plan object, not an equal copy.
    EXPECT_EQ(second->tracks[size_t(second->indexOf(2))].plan, first->tracks[size_t(first->indexOf(2))].plan);
    // Track 1 was rebuilt for the new gain, yet its clip goes on reading through the stream it
    // had.
    EXPECT_EQ(second->tracks[size_t(second->indexOf(1))].plan->clips[0].stream,
              first->tracks[size_t(first->indexOf(1))].plan->clips[0].stream);
    EXPECT_EQ(resolver->opened, 1) << "an offline plan reads a medium through one stream, whatever plays it";

    // Moving a clip to the other track lists both with fadeClips; deleting a track lists it with fadeOutput only.
    model::detachClip(b.data.clips[0]).track = 2;
    const auto third = compiler.compile(b.build());
    // The flags are fadeClips, then fadeOutput.
    std::vector<engine::SwapEntry> expected = {{1, true, false}, {2, true, false}};
    EXPECT_EQ(third->swapList, expected);
    b.data.tracks.removeAt(b.data.trackIndex(2));
    // After the move both clips sit on track 2, so they go with it.
    b.data.clips.clear();
    const auto fourth = compiler.compile(b.build());
    ASSERT_FALSE(fourth->swapList.empty());
    EXPECT_EQ(fourth->swapList.back(), (engine::SwapEntry{2, false, true}));

    // A new sample rate rebuilds everything and fades every track's output.
    b.data.settings.sampleRate = 44100;
    const auto fifth = compiler.compile(b.build());
    EXPECT_EQ(compiler.rebuiltTracks(), int(b.data.tracks.size()));
    // The rack is unchanged since the fourth plan, so the new processor is due to the rate alone.
    EXPECT_NE(slot(*fifth).runtime, slot(*fourth).runtime);
    for (const auto &e : fifth->swapList)
        EXPECT_TRUE(e.fadeOutput) << e.trackId;
    // The loop above would pass on an empty list; the count makes sure that each track is in it.
    EXPECT_EQ(fifth->swapList.size(), b.data.tracks.size());
}

TEST_F(PlanCompilerTest, TempoAndMetronomeChangesReachTheNextPlan)
{
    SessionBuilder b;
    PlanCompiler compiler(nullptr, nullptr, GraphConfig{512, true, false, true});
    // The plan is dropped: this call just gives the compiler a predecessor, so the next one is a
    // recompile.
    compiler.compile(b.build(), true);
    b.data.settings.tempo = {model::TempoEvent{0, 90.0, 3, 4}};
    b.data.settings.metronome.enabled = true;
    b.data.settings.metronome.sound = QStringLiteral("Sticks");
    const auto plan = compiler.compile(b.build());
    ASSERT_EQ(plan->tempoMap.size(), 1);
    EXPECT_EQ(plan->tempoMap[0].bpm, 90.0);
    EXPECT_TRUE(plan->metronome.enabled);
    // The name is resolved to an index while compiling; "click" in the default plan gave 0.
    EXPECT_EQ(plan->metronomeSound, 2);
}

// An effect that changes its latency with a parameter: the rendering thread notices,
// and the recompile it asks for prepares a new processor with the new latency.
TEST_F(PlanCompilerTest, ALatencyChangeSeenWhileRenderingRebuildsTheTrack)
{
    SessionBuilder b;
    b.track(1).rack.effects = {effect(1, kDelayFx, numbers({{"frames", 10}}))};
    PlanCompiler compiler(nullptr, nullptr, GraphConfig{512, true, false, true});
    engine::Graph graph;
    graph.installPlan(compiler.compile(b.build(), true));
    b.at(1).rack.effects[0].params = numbers({{"frames", 20}});
    auto changed = compiler.compile(b.build());
    // Taken before the plan is moved into the graph, which leaves `changed` empty.
    const auto runtime = changed->tracks[0].plan->rack.slotPlans[0].runtime;
    EXPECT_EQ(changed->latency, 10); // the processor has not heard the new value yet
    graph.installPlan(std::move(changed));
    std::vector<float> l(64), r(64);
    float *out[2] = {l.data(), r.data()};
    // Rendering hands the new value to the processor, whose latency then goes from 10 to 20. Until
    // a block has run there is nothing to notice.
    graph.renderBlock(engine::RenderArgs{0, 64, out, true});
    EXPECT_TRUE(graph.takeLatencyChanged());
    // The session is the same as at the last compile, so this rebuild comes from what rendering
    // found and not from an edit.
    const auto rebuilt = compiler.compile(b.build());
    EXPECT_EQ(compiler.rebuiltTracks(), 1);
    EXPECT_NE(rebuilt->tracks[0].plan->rack.slotPlans[0].runtime, runtime);
    EXPECT_EQ(rebuilt->latency, 20);
}

// Data parameters (an impulse response) are built into tables when prepared: new data
// gets a processor prepared by the compile, never a rebuild on the rendering thread.
TEST_F(PlanCompilerTest, NewDataParametersGetAFreshlyPreparedProcessor)
{
    SessionBuilder b;
    core::ParamValues params = numbers({{"source", 3}});
    params.data.insert(QStringLiteral("impulse"), QByteArray("first"));
    b.track(1).rack.effects = {effect(1, QStringLiteral("convolutionReverb"), params)};
    PlanCompiler compiler(nullptr, nullptr, GraphConfig{512, true, false, true});
    const auto first = compiler.compile(b.build(), true);
    // The counterpart to the data change below: a plain number reaches the existing processor as a
    // new parameter version, so the runtime stays.
    b.at(1).rack.effects[0].params.numbers.insert(QStringLiteral("mix"), 50.0);
    const auto second = compiler.compile(b.build());
    b.at(1).rack.effects[0].params.data.insert(QStringLiteral("impulse"), QByteArray("second"));
    const auto third = compiler.compile(b.build());
    const auto runtime = [](const RenderPlan &p) { return p.tracks[0].plan->rack.slotPlans[0].runtime; };
    EXPECT_EQ(runtime(*second), runtime(*first));
    EXPECT_NE(runtime(*third), runtime(*second));
    // The new processor already carries the plan's version, so the first block has no parameters
    // left to apply.
    EXPECT_EQ(runtime(*third)->appliedVersion, third->tracks[0].plan->rack.slotPlans[0].paramsVersion);
}

TEST_F(PlanCompilerTest, MissingMediaLeavesTheClipWithoutAStreamAndIsListed)
{
    // Left empty on purpose: the session knows medium 10, but the resolver cannot supply it.
    auto resolver = std::make_shared<MemoryResolver>();
    SessionBuilder b;
    b.media(10, 1000);
    b.track(1);
    b.clip(20, 1, 0, 1000, 10);
    b.clip(21, 1, 2000, 1000, 10);
    const Compiled c = compile(b, resolver);
    EXPECT_EQ(c.entry(1).plan->clips[0].stream, nullptr);
    // Two clips use the medium, but it is listed once.
    ASSERT_EQ(c.plan->missingMedia.size(), 1);
    EXPECT_EQ(c.plan->missingMedia[0].mediaId, 10u);
    EXPECT_EQ(c.plan->missingMedia[0].reason, QStringLiteral("not in memory"));
}

} // namespace
