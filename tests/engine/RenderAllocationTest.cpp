// The rendering thread never allocates or frees in steady state: an allocation can wait
// on a lock inside the allocator and miss the device's deadline. The watch hooks the C
// allocator itself, so operator new, Qt's containers and any library reach the count alike.

#include "EngineTestSupport.h"
#include "engine/Graph.h"
#include "engine/PlanCompiler.h"
#include "engine/StreamWorker.h"
#include "support/RealtimeWatch.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

using namespace enginetest;

namespace {

// Allocator calls (allocations and frees) that `work` makes on every thread, or on this one.
long allocationsDuring(bool everyThread, const std::function<void()> &work)
{
    const test::RealtimeViolations seen = test::realtimeViolationsDuring(
        work, everyThread ? test::WatchedThreads::Every : test::WatchedThreads::This);
    return seen.allocations + seen.frees;
}

// Everything a block can meet: racks with automation, sends (pre- and post-fader), a bus
// with a reverb, a mono track, clips with fades, envelopes, pitch, a loop and a clip rack,
// the metronome, and parameter values that are no numbers (a hand-edited file), which the
// plan makes sound before the rendering thread hands them to an effect.
SessionBuilder busySession(MemoryResolver &resolver)
{
    SessionBuilder s;
    const std::vector<float> noise = test::whiteNoise(96000, -20.0, 5);
    resolver.add(10, test::bufferOf({noise, noise}));
    resolver.add(11, test::bufferOf({noise}));
    s.media(10, 96000);
    s.media(11, 96000, 1);
    s.data.settings.metronome.enabled = true;
    for (core::Id t = 1; t <= 3; ++t) {
        model::Track &track = s.track(t, TrackKind::Audio, t == 3 ? 1 : 2);
        track.rack.effects = {effect(10 * t, QStringLiteral("parametricEq")), effect(10 * t + 1, QStringLiteral("compressor")),
                              effect(10 * t + 2, kGainFx)};
        track.rack.effects[2].wetDry = 0.5;
        track.sends = {model::Send{100 + t, 9, -6.0, 0.2, t == 2, true}};
        model::Lane volume, pan, mute, send, param;
        volume.id = 200 + t;
        volume.envelope.keys = {{0, -3.0, model::Interp::Spline}, {30000, 0.0, model::Interp::Spline}, {60000, -6.0}};
        pan.id = 210 + t;
        pan.target.kind = model::TargetKind::Pan;
        pan.envelope.keys = {{0, -0.5}, {90000, 0.5}};
        mute.id = 220 + t;
        mute.target.kind = model::TargetKind::Mute;
        mute.envelope.keys = {{0, 0.0, model::Interp::Hold}, {40000, 1.0, model::Interp::Hold}, {41000, 0.0}};
        send.id = 230 + t;
        send.target = model::AutomationTarget{model::TargetKind::SendLevel, 100 + t, 0, {}};
        send.envelope.keys = {{0, -20.0}, {90000, 0.0}};
        param.id = 240 + t;
        param.target = model::AutomationTarget{model::TargetKind::EffectParam, 0, 10 * t + 2, QStringLiteral("gain")};
        param.envelope.keys = {{0, -12.0}, {45000, std::numeric_limits<double>::quiet_NaN()}, {90000, 6.0}};
        if (t == 1) {
            track.rack.effects[2].params.numbers.insert(QStringLiteral("gain"), std::numeric_limits<double>::quiet_NaN());
            track.rack.effects[2].params.numbers.insert(QStringLiteral("notAParameter"),
                                                        std::numeric_limits<double>::infinity());
        }
        track.lanes = {volume, pan, mute, send, param};
        model::Clip &clip = s.clip(300 + t, t, core::Frames(t) * 1000, 80000, t == 3 ? 11 : 10);
        clip.fadeIn = model::Fade{4000, model::FadeCurve::Cosine, 0.3, true};
        clip.fadeOut = model::Fade{4000};
        clip.volumeEnvelope.keys = {{0, 0.0}, {80000, -6.0}};
        clip.panEnvelope.keys = {{0, 0.3}};
        if (t == 1)
            clip.pitchSemitones = 3.0;
        if (t == 2) {
            clip.loop = true;
            clip.length = 150000;
            clip.rack.effects = {effect(400, kGainFx, numbers({{"gain", -3}}))};
        }
    }
    s.track(9, TrackKind::Bus).rack.effects = {effect(90, QStringLiteral("studioReverb"))};
    return s;
}

void renderBlocks(engine::Graph &graph, core::Frames from, int blocks, int frames)
{
    static std::vector<float> left(8192), right(8192);
    float *out[2] = {left.data(), right.data()};
    for (int b = 0; b < blocks; ++b) {
        engine::RenderArgs args;
        args.position = from + core::Frames(b) * frames;
        args.frames = frames;
        args.outputs = out;
        args.rolling = true;
        graph.renderBlock(args);
    }
}

TEST(RenderAllocation, OfflineBlocksDoNotAllocateOnAnyThread)
{
    // The count sees operator new, Qt's containers and other threads.
    EXPECT_EQ(allocationsDuring(true, [] { ::operator delete(::operator new(16)); }), 2);
    EXPECT_GE(allocationsDuring(true, [] { QList<int>{1, 2, 3}.detach(); }), 1);
    EXPECT_GE(allocationsDuring(true, [] { std::thread([] { ::operator delete(::operator new(8)); }).join(); }), 2);
    registerEffects();
    auto resolver = std::make_shared<MemoryResolver>();
    const SessionBuilder s = busySession(*resolver);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        engine::PlanCompiler compiler(resolver, nullptr, engine::GraphConfig{512, true, true, true});
        engine::Graph graph;
        graph.installPlan(compiler.compile(s.build(), true));
        graph.setRenderThreads(threads);
        graph.reset();
        renderBlocks(graph, 0, 8, 512); // first blocks may size what effects keep for later
        // 300 blocks of 500 frames: holds, fades, mute and automation changes, the loop's wrap.
        EXPECT_EQ(allocationsDuring(true, [&] { renderBlocks(graph, 4000, 300, 500); }), 0);
    }
}

// In real time the rendering thread reads the chunk caches the stream worker fills.
TEST(RenderAllocation, RealTimeBlocksNeitherAllocateNorLockOnTheRenderingThread)
{
    registerEffects();
    auto resolver = std::make_shared<MemoryResolver>();
    const SessionBuilder s = busySession(*resolver);
    engine::StreamWorker worker;
    engine::PlanCompiler compiler(resolver, &worker, engine::GraphConfig{1024, false, false, true});
    engine::Graph graph;
    graph.installPlan(compiler.compile(s.build(), true));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!graph.streamsReady(2000, 256, 0, 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    renderBlocks(graph, 2000, 8, 256);
    // Nor does it lock or wait: the caches are read through sequence counters.
    const test::RealtimeViolations seen = test::realtimeViolationsDuring([&] {
        for (int b = 0; b < 200; ++b) {
            graph.streamsReady(4000 + b * 256, 256, 0, 0);
            renderBlocks(graph, 4000 + b * 256, 1, 256);
        }
    });
    EXPECT_FALSE(seen.any()) << seen.describe();
    worker.stop();
}

} // namespace
