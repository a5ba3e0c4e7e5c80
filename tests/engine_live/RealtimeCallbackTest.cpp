// The device callbacks never allocate, free, lock or wait: any of these can block the
// audio thread past its deadline. The watch hooks the allocator and the thread library and
// counts what the test thread does while it delivers device blocks (the fake device runs
// the output and input callbacks on the calling thread). Everything the UI thread does
// between blocks (posting commands, moving a fader, installing an edited session) stays
// outside the watch, as it would on its own thread.

#include "RealtimeBlocks.h"
#include "engine/live/AutomationWriter.h"
#include "engine/live/Recorder.h"
#include "support/RealtimeWatch.h"
#include "support/Signals.h"
#include "support/Waiting.h"

#include <QTemporaryDir>

using namespace livetest;
using namespace cv;

namespace {

// Tracks with an EQ, a compressor and an automated gain, clips with fades, pitch and a
// loop, a bus with a reverb, the metronome, and a track monitoring the live input.
SessionBuilder busySession(MemoryResolver &resolver)
{
    SessionBuilder s;
    const std::vector<float> noise = test::whiteNoise(96000, -20.0, 5);
    resolver.add(10, test::bufferOf({noise, noise}));
    s.media(10, 96000);
    s.data.settings.metronome.enabled = true;
    for (core::Id t = 1; t <= 3; ++t) {
        model::Track &track = s.track(t);
        track.rack.effects = {effect(10 * t, QStringLiteral("parametricEq")), effect(10 * t + 1, QStringLiteral("compressor")),
                              effect(10 * t + 2, kGainFx)};
        track.sends = {model::Send{100 + t, 9, -6.0, 0.2, t == 2, true}};
        track.automationMode = model::AutomationMode::Touch;
        model::Lane volume, param;
        volume.id = 200 + t;
        volume.envelope.keys = {{0, -3.0}, {60000, -6.0}};
        param.id = 240 + t;
        param.target = model::AutomationTarget{model::TargetKind::EffectParam, 0, 10 * t + 2, QStringLiteral("gain")};
        param.envelope.keys = {{0, -12.0}, {90000, 6.0}};
        track.lanes = {volume, param};
        model::Clip &clip = s.clip(300 + t, t, core::Frames(t) * 1000, 80000, 10);
        clip.fadeIn = model::Fade{4000};
        clip.fadeOut = model::Fade{4000};
        if (t == 1)
            clip.pitchSemitones = 3.0;
        if (t == 2) {
            clip.loop = true;
            clip.length = 150000;
        }
    }
    model::Track &live = s.at(3);
    live.recordArm = true;
    live.inputMonitor = true;
    live.input = model::InputSource{0, 2};
    s.track(9, TrackKind::Bus).rack.effects = {effect(90, QStringLiteral("studioReverb"))};
    return s;
}

} // namespace

TEST(RealtimeCallback, PlayingLoopingRecordingAndAutomatingNeverAllocateLockOrWait)
{
    PlayerRig rig;
    ASSERT_TRUE(rig.player.openInput(deviceConfig(2, 512)));
    rig.device.setInputGenerator([](core::Frames frame, int c) { return 0.1f * float(((frame + c) % 100) - 50) / 50.0f; });
    auto media = std::make_shared<HeldResolver>();
    rig.player.setMediaResolver(media);
    SessionBuilder session = busySession(*media);
    rig.install(session);
    // The gate must not keep the plan worker in an open when the player joins it.
    const std::shared_ptr<void> letGoAtEnd(nullptr, [media](void *) { media->gate.letGo(); });

    // One round of everything, first unwatched so that the fake device's capture of the
    // output has grown to its size (it keeps its capacity when the output reopens).
    engine::Recorder recorder(&rig.player);
    engine::AutomationWriter writer(&rig.player);
    QTemporaryDir dir;
    engine::RecordingSpec spec;
    spec.folder = dir.path();
    spec.inputs = {{3, 0, 2}};
    test::RealtimeViolations seen;
    const auto blocks = [&](int count, bool watched) { playBlocks(rig, count, watched, seen); };
    const auto round = [&](bool watched) {
        ASSERT_TRUE(recorder.start(spec));
        rig.player.setLoop(model::FrameRange{20000, 30000}, true);
        rig.player.playFrom(18000);
        blocks(40, watched); // through the loop end twice
        ASSERT_TRUE(writer.touch(1, 201, model::AutomationMode::Touch, {}, -2.0, false));
        for (int step = 0; step < 20; ++step) {
            writer.setValue(201, -2.0 - step * 0.5);
            blocks(1, watched);
        }
        writer.release(201);
        blocks(4, watched);
        writer.finish(0.05);
        session.at(2).volumeDb = -4.0; // an edit: the plan is swapped with a crossfade
        rig.player.setSession(session.build());
        rig.player.waitForPlans();
        blocks(8, watched);
        rig.player.shuttle(-2.0);
        blocks(4, watched);
        rig.player.scrubBegin(40000);
        rig.player.scrubTo(48000);
        blocks(4, watched);
        rig.player.stop();
        blocks(2, watched);
        // An edit whose new medium is still opening (one of its own each round: an open medium
        // is not opened again), then a scrub from stopped: it holds until the plan is in.
        const core::Id medium = watched ? 12 : 11;
        media->add(medium, test::bufferOf({test::whiteNoise(96000, -20.0, 7), test::whiteNoise(96000, -20.0, 8)}));
        session.media(medium, 96000);
        session.clip(400 + medium, 1, 0, 96000, medium);
        media->gate.hold();
        rig.player.setSession(session.build());
        ASSERT_TRUE(test::waitUntil([&] { return media->gate.opening(); }));
        rig.player.scrubBegin(30000);
        rig.player.scrubTo(60000);
        blocks(4, watched);
        EXPECT_TRUE(rig.player.isWaitingForPlan());
        media->gate.letGo();
        rig.player.waitForPlans();
        blocks(4, watched);
        EXPECT_FALSE(rig.player.isWaitingForPlan());
        rig.player.stop();
        blocks(2, watched);
        rig.player.playWithCountIn(1);
        blocks(200, watched); // the clicks, then playing
        rig.player.pause();
        blocks(2, watched);
        EXPECT_FALSE(recorder.stop().isEmpty());
        rig.player.tick();
    };
    round(false);
    ASSERT_TRUE(rig.player.openOutput(deviceConfig(2, 512)));
    round(true);
    EXPECT_FALSE(seen.any()) << seen.describe();
}
