// The transport: commands through the ring, the state machine, loops, stops, ends of play,
// count-in and varispeed, checked block by block against positions worked out by hand.

#include "PlayerRig.h"
#include "support/Waiting.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <unistd.h>

using namespace livetest;
using namespace cv;

TEST(PlayerTransport, CommandsWhileTheDeviceIsStoppedTakeEffectAtOnce)
{
    PlayerRig rig(512, 2, false);
    engine::Player &p = rig.player;
    p.locate(-5);
    EXPECT_EQ(p.position(), 0);
    p.locate(4800);
    EXPECT_EQ(p.position(), 4800);
    p.play();
    EXPECT_EQ(p.state(), TransportState::Playing);
    p.playWithCountIn(2); // ignored while playing
    EXPECT_EQ(p.state(), TransportState::Playing);
    p.scrubTo(-5);
    p.scrubBegin(100);
    EXPECT_EQ(p.state(), TransportState::Scrubbing);
    p.shuttle(0);
    EXPECT_EQ(p.state(), TransportState::Shuttling);
    p.scrubEnd(); // does nothing while shuttling
    EXPECT_EQ(p.state(), TransportState::Shuttling);
    p.stop();
    EXPECT_EQ(p.state(), TransportState::Stopped);
    p.playWithCountIn(0);
    EXPECT_EQ(p.state(), TransportState::Playing);
}

TEST(PlayerTransport, TheTickRestsWhileNothingCanPublishAndWakesForWhatCan)
{
    PlayerRig rig(512, 2, false);
    engine::Player &p = rig.player;
    const auto rests = [&p] { return QTest::qWaitFor([&p] { return !p.isTicking(); }, 5000); };
    ASSERT_TRUE(rests()) << "a player with nothing to publish keeps polling";

    // A session to compile: the worker's plan may change the latency the tick hands on.
    p.setSession(dcSession(*rig.resolver).build());
    EXPECT_TRUE(p.isTicking());
    ASSERT_TRUE(rests());

    // A command: its state change still arrives as a signal, and playing keeps the tick.
    QSignalSpy states(&p, &engine::Player::stateChanged);
    p.play();
    EXPECT_TRUE(p.isTicking());
    ASSERT_TRUE(states.wait(2000));
    EXPECT_EQ(states.last().at(0).value<TransportState>(), TransportState::Playing);
    QTest::qWait(600);
    EXPECT_TRUE(p.isTicking()) << "the tick rested while the transport played";
    p.stop();
    ASSERT_TRUE(states.wait(2000));
    EXPECT_EQ(states.last().at(0).value<TransportState>(), TransportState::Stopped);
    ASSERT_TRUE(rests());
}

TEST(PlayerTransport, AFullRingDropsTheNewCommand)
{
    PlayerRig rig;
    engine::Player &p = rig.player;
    for (int i = 1; i <= 64; ++i)
        p.locate(i);
    p.play(); // the 65th: lost
    EXPECT_EQ(p.state(), TransportState::Stopped);
    rig.device.process(512);
    EXPECT_EQ(p.state(), TransportState::Stopped);
    EXPECT_EQ(p.position(), 64);
}

TEST(PlayerTransport, AFullRingNeverDropsAStop)
{
    PlayerRig rig;
    engine::Player &p = rig.player;
    p.setStopAtEnd(false);
    p.play();
    rig.device.process(512);
    for (int i = 0; i < 64; ++i)
        p.locate(1000 + i);
    p.stop(); // the ring is full: it waits beside it, after the locates
    EXPECT_EQ(p.state(), TransportState::Stopped);
    rig.device.process(512);
    EXPECT_EQ(p.state(), TransportState::Stopped);
    EXPECT_EQ(p.position(), 1063);
    p.play(); // the ring has room again, and nothing is held back
    rig.device.process(512);
    EXPECT_EQ(p.state(), TransportState::Playing);
}

TEST(PlayerTransport, PostedCommandsArePredictedUntilTheAudioThreadPublishes)
{
    PlayerRig rig;
    engine::Player &p = rig.player;
    p.setStopAtEnd(false);
    p.play();
    EXPECT_EQ(p.state(), TransportState::Playing);
    rig.device.process(512);
    p.playWithCountIn(1); // ignored while playing, but predicted until the next block
    EXPECT_EQ(p.state(), TransportState::CountIn);
    rig.device.process(512);
    EXPECT_EQ(p.state(), TransportState::Playing);

    // Stopped at the end of what played, then started elsewhere: until the audio thread has
    // taken the start, the position is where it was sent, not the stale stamp at the stop.
    rig.run(9600);
    p.stop();
    rig.device.process(512);
    ASSERT_EQ(p.state(), TransportState::Stopped);
    const core::Frames stopped = p.position();
    ASSERT_GT(stopped, 9000);
    for (const core::Frames to : {core::Frames(100), core::Frames(50000)}) {
        SCOPED_TRACE(to);
        p.playFrom(to);
        EXPECT_EQ(p.position(), to);
        p.stop();
        EXPECT_EQ(p.position(), to) << "the stop alone moves nothing";
        rig.device.process(512);
    }
    p.playRange({3000, 2000}, false);
    EXPECT_EQ(p.position(), 3000);
}

TEST(PlayerTransport, LoopWrapsWithinABlockAndStampsTheWrap)
{
    PlayerRig rig;
    engine::Player &p = rig.player;
    p.setStopAtEnd(false);
    p.setLoop(model::FrameRange{1000, 1000}, true);
    p.playFrom(1800);
    const core::Frames c = rig.device.frameClock();
    rig.device.process(512);
    // 200 frames up to the loop end, then 312 from its start; the position heard wraps too.
    EXPECT_EQ(p.position(), 1312);
    const engine::TimelineHistory h = p.timelineStamps();
    ASSERT_GE(h.count, 2);
    const engine::TimelineStamp &start = h.stamps[size_t(h.count - 2)];
    const engine::TimelineStamp &wrap = h.stamps[size_t(h.count - 1)];
    EXPECT_EQ(start.deviceFrame, c);
    EXPECT_EQ(start.position, 1800);
    EXPECT_TRUE(start.rolling);
    EXPECT_EQ(wrap.deviceFrame, c + 200);
    EXPECT_EQ(wrap.position, 1000);
    EXPECT_TRUE(wrap.rolling);
}

TEST(PlayerTransport, StopFadesTheNextBlockToExactlyZeroThenAppliesWhatFollowed)
{
    PlayerRig rig;
    rig.install(dcSession(*rig.resolver));
    engine::Player &p = rig.player;
    p.play();
    rig.run(4 * 512);
    ASSERT_EQ(p.state(), TransportState::Playing);
    const core::Frames before = rig.device.capturedFrames();
    ASSERT_EQ(rig.out(0, before - 1), 0.5f);
    p.stop();
    p.locate(5000); // arrives during the fade: applied after the stop
    rig.device.process(512);
    EXPECT_FLOAT_EQ(rig.out(0, before), 0.5f * (1.0f - 1.0f / 512.0f));
    EXPECT_FLOAT_EQ(rig.out(1, before + 255), 0.5f * (1.0f - 256.0f / 512.0f));
    EXPECT_EQ(rig.out(0, before + 511), 0.0f);
    EXPECT_EQ(rig.out(1, before + 511), 0.0f);
    EXPECT_EQ(p.state(), TransportState::Stopped);
    EXPECT_EQ(p.position(), 5000);
}

TEST(PlayerTransport, StopBeforeAnythingWasHeardIsImmediate)
{
    PlayerRig rig;
    rig.install(dcSession(*rig.resolver));
    engine::Player &p = rig.player;
    p.play();
    p.stop();
    const core::Frames before = rig.device.capturedFrames();
    rig.device.process(512);
    EXPECT_EQ(p.state(), TransportState::Stopped);
    for (core::Frames f = before; f < before + 512; ++f)
        ASSERT_EQ(rig.out(0, f), 0.0f) << f;
}

TEST(PlayerTransport, ReturnToStartAfterStopButNotAfterPause)
{
    PlayerRig rig;
    engine::Player &p = rig.player;
    p.setStopAtEnd(false);
    p.setReturnToStart(true);
    p.playFrom(1000);
    rig.device.process(2048);
    p.play(); // already playing: where playback began stays
    rig.device.process(2048);
    p.stop();
    rig.device.process(512);
    EXPECT_EQ(p.position(), 1000);
    p.play();
    rig.device.process(2048);
    p.pause();
    rig.device.process(512);
    EXPECT_EQ(p.position(), 1000 + 2048 + 512);
}

namespace {

// Media in memory that takes a while to open, as a file on a busy disk does: the plan of a
// session holding it is posted some time after the session is installed.
class SlowMemoryResolver : public MemoryResolver
{
public:
    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &media, int sampleRate, QString *error) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return MemoryResolver::resolve(media, sampleRate, error);
    }
};

} // namespace

// A session closed (the player left with the empty session) and another opened, Play at
// once, as a user's Ctrl+W, Ctrl+O and Space: the start plays the new session, on a running
// device and on one at rest, instead of ending at once at the empty plan's end.
TEST(PlayerTransport, AStartRightAfterASessionIsInstalledPlaysThatSession)
{
    for (const bool resting : {false, true}) {
        SCOPED_TRACE(resting ? "the device at rest" : "the device running");
        PlayerRig rig;
        engine::Player &p = rig.player;
        auto slow = std::make_shared<SlowMemoryResolver>();
        p.setMediaResolver(slow);
        p.setSession(nullptr);
        ASSERT_TRUE(p.waitForPlans());
        rig.device.process(512);
        ASSERT_NE(p.graph().currentPlan(), nullptr);
        if (resting) {
            rig.run(48000);
            ASSERT_TRUE(QTest::qWaitFor([&p] { return p.isResting(); }, 5000)) << "the device never rested";
        }
        QSignalSpy finished(&p, &engine::Player::finished);

        p.setSession(dcSession(*slow).build());
        p.play();
        const core::Frames captured0 = rig.device.capturedFrames();
        // Blocks the device asks for while the session's medium still opens: they wait.
        rig.device.process(512);
        rig.device.process(512);
        ASSERT_TRUE(p.waitForPlans());
        rig.run(8 * 512);
        p.tick();
        EXPECT_EQ(p.state(), TransportState::Playing);
        EXPECT_EQ(finished.count(), 0);
        // The clip's constant 0.5, once the start has primed the streams.
        ASSERT_GT(rig.device.capturedFrames(), captured0);
        EXPECT_EQ(rig.out(0, rig.device.capturedFrames() - 1), 0.5f);
        EXPECT_EQ(rig.out(1, rig.device.capturedFrames() - 1), 0.5f);
    }
}

namespace {

QString threadStatusPath(pid_t thread)
{
    return QStringLiteral("/proc/self/task/%1/status").arg(thread);
}

// While a thread sleeps, how many times it has gone to sleep, this sleep counted, as the
// kernel tells it; -1 while it runs.
qint64 sleepCount(pid_t thread)
{
    QFile status(threadStatusPath(thread));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    bool sleeping = false;
    qint64 count = -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("State:"))
            sleeping = line.contains("(sleeping)");
        else if (line.startsWith("voluntary_ctxt_switches:"))
            count = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return sleeping ? count : -1;
}

// Runs `command` on this thread while another thread watches it. Should this one fall into a
// sleep inside and still be in that sleep at the watcher's next look (a wait: the command
// takes no lock that is held for long, and reads no file), the watcher lets the held open go,
// which ends a wait for its plan at once rather than after the player's patience has run
// out. Whether it slept so. A sleep that ends before the next look is a lock the sanitizers'
// runtime or the watcher's start held for a moment.
bool sleepsDuring(test::OpeningGate &gate, const std::function<void()> &command)
{
    const pid_t self = gettid();
    std::atomic<bool> inside{true};
    std::atomic<bool> slept{false};
    std::thread watcher([&] {
        qint64 seen = -1;
        while (inside.load()) {
            const qint64 now = sleepCount(self);
            if (now >= 0 && now == seen) {
                slept = true;
                gate.letGo();
                return;
            }
            seen = now;
            std::this_thread::yield();
        }
    });
    command();
    inside = false;
    watcher.join();
    return slept;
}

// The first captured frame from `from` on that is not silent; the count captured when none is.
core::Frames firstSoundAfter(const PlayerRig &rig, core::Frames from)
{
    core::Frames f = from;
    while (f < rig.device.capturedFrames() && rig.out(0, f) == 0.0f && rig.out(1, f) == 0.0f)
        ++f;
    return f;
}

} // namespace

// An edit brings a medium that is slow to open, and a command comes before the edit's plan is
// compiled: no command waits for it, which froze the window for as long as the medium took to
// open. While the transport rolls it goes on with the plan it had, which is what was just
// heard, until the new one comes and it fades over to it. A start from stopped is taken at
// once and holds, silent and saying so, until the plan of the edit is in, then sounds it from
// its first frame, nothing of the plan before it; a stop meanwhile ends it unheard.
TEST(PlayerTransport, NoCommandWaitsForAPlanAndAStartFromStoppedHoldsUntilItsPlanIsIn)
{
    if (!QFile::exists(threadStatusPath(gettid())))
        GTEST_SKIP() << "the kernel does not tell whether a thread sleeps (" << threadStatusPath(gettid()).toStdString()
                     << " is missing)";
    constexpr core::Frames kLength = 480000;
    constexpr core::Frames kFrom = 24000;
    // The edit's medium tells each of its frames by its value, all of them below the 0.5 of
    // the medium before it.
    const auto edited = [](core::Frames frame) { return float(0.25 * double(frame + 1) / double(kLength)); };
    const struct Case {
        const char *name;
        bool rolling;
        std::function<void(engine::Player &)> command;
        TransportState state;
        // From stopped, what is heard first: the edit's frame kFrom + offset, then every step-th
        // one (at 1x the interpolation passes the frames through, 8x takes every 8th).
        core::Frames offset = 0;
        core::Frames step = 1;
    } cases[] = {
        {"shuttle while playing", true, [](engine::Player &p) { p.shuttle(2.0); }, TransportState::Shuttling},
        {"scrub while playing", true,
         [](engine::Player &p) {
             p.scrubBegin(kFrom);
             p.scrubTo(400000);
         },
         TransportState::Scrubbing},
        {"range while playing", true, [](engine::Player &p) { p.playRange({48000, 96000}, false); },
         TransportState::Playing},
        {"play from stopped", false, [](engine::Player &p) { p.play(); }, TransportState::Playing},
        {"shuttle from stopped", false, [](engine::Player &p) { p.shuttle(1.0); }, TransportState::Shuttling},
        // At 376000 frames from the target the scrub runs at its fastest, 8x.
        {"scrub from stopped", false,
         [](engine::Player &p) {
             p.scrubBegin(kFrom);
             p.scrubTo(400000);
         },
         TransportState::Scrubbing, 5, 8},
    };
    for (const Case &c : cases) {
        for (const bool stopped : {false, true}) {
            if (c.rolling && stopped)
                continue;
            SCOPED_TRACE(std::string(c.name) + (stopped ? ", stopped while it waits" : ""));
            PlayerRig rig;
            engine::Player &p = rig.player;
            auto medium = std::make_shared<HeldResolver>();
            medium->add(10, dc(2, kLength, 0.5f));
            medium->add(11, makeBuffer(2, kLength, [&](int, core::Frames f) { return edited(f); }));
            // A check that fails with the medium held must not leave the plan worker waiting
            // when the player joins it.
            const std::shared_ptr<void> letGoAtEnd(nullptr, [medium](void *) { medium->gate.letGo(); });
            p.setMediaResolver(medium);
            SessionBuilder s;
            s.media(10, kLength);
            s.media(11, kLength);
            s.track(1);
            s.clip(20, 1, 0, kLength, 10);
            rig.install(s);
            const auto last = [&rig] { return rig.out(0, rig.device.capturedFrames() - 1); };
            if (c.rolling) {
                p.play();
                rig.run(8 * 512);
                ASSERT_EQ(last(), 0.5f);
            } else {
                p.locate(kFrom);
                rig.run(512);
            }

            // The edit: the clip plays another medium, which takes its time to open.
            medium->gate.hold();
            auto clip = std::make_shared<model::Clip>(*s.data.clips.first());
            clip->media = 11;
            s.data.clips.first() = clip;
            p.setSession(s.build());
            ASSERT_TRUE(test::waitUntil([&medium] { return medium->gate.opening(); }))
                << "the plan worker never opened the medium";
            QSignalSpy waiting(&p, &engine::Player::waitingChanged);
            const core::Frames before = rig.device.capturedFrames();
            EXPECT_FALSE(sleepsDuring(medium->gate, [&] { c.command(p); })) << "the command waited for the plan";
            EXPECT_TRUE(medium->gate.opening()) << "the command returned only once the plan was compiled";
            EXPECT_EQ(p.state(), c.state);
            EXPECT_EQ(p.isWaitingForPlan(), !c.rolling) << "the wait is not told as the command returns";
            // Blocks as the device asks for them, whether the streams are ready or not.
            for (int b = 0; b < 4; ++b)
                rig.device.process(512);
            p.tick();
            if (c.rolling) {
                EXPECT_NEAR(last(), 0.5f, 1e-6f) << "the plan that played goes on until the new one comes";
                EXPECT_FALSE(p.isWaitingForPlan());
            } else {
                EXPECT_EQ(p.state(), c.state) << "the start was not taken";
                EXPECT_TRUE(p.isWaitingForPlan());
                EXPECT_TRUE(!waiting.isEmpty() && waiting.last().at(0).toBool()) << "the wait was not told";
                EXPECT_EQ(p.position(), kFrom);
                EXPECT_EQ(firstSoundAfter(rig, before), rig.device.capturedFrames()) << "heard while the start waited";
            }
            if (stopped) {
                p.stop();
                EXPECT_EQ(p.state(), TransportState::Stopped);
                EXPECT_FALSE(p.isWaitingForPlan());
            }
            medium->gate.letGo();
            ASSERT_TRUE(p.waitForPlans());
            rig.run(16 * 512);
            p.tick();
            EXPECT_FALSE(p.isWaitingForPlan());
            if (!waiting.isEmpty()) {
                EXPECT_FALSE(waiting.last().at(0).toBool());
            }
            if (stopped) {
                EXPECT_EQ(p.state(), TransportState::Stopped);
                EXPECT_EQ(p.position(), kFrom);
                EXPECT_EQ(firstSoundAfter(rig, before), rig.device.capturedFrames())
                    << "a start stopped while it waited was heard";
                continue;
            }
            EXPECT_EQ(p.state(), c.state);
            if (c.rolling) {
                EXPECT_GT(last(), 0.0f);
                EXPECT_LE(last(), 0.25f) << "the plan of the edit";
                continue;
            }
            // Enough to tell the frames apart while the streams keep ahead of blocks delivered
            // at full speed.
            constexpr core::Frames kHeard = 400;
            const core::Frames first = firstSoundAfter(rig, before);
            if (rig.device.capturedFrames() - first < kHeard) {
                ADD_FAILURE() << "the start was not heard for " << kHeard << " frames";
                continue;
            }
            core::Frames differing = 0;
            core::Frames firstDiffering = -1;
            for (core::Frames k = 0; k < kHeard; ++k) {
                const core::Frames frame = kFrom + c.offset + k * c.step;
                for (int ch = 0; ch < 2; ++ch) {
                    if (rig.out(ch, first + k) != edited(frame)) {
                        differing += 1;
                        if (firstDiffering < 0)
                            firstDiffering = k;
                    }
                }
            }
            EXPECT_EQ(differing, 0) << "the first heard is not the edit's frame " << kFrom + c.offset
                                    << " and on; the first differing after " << firstDiffering << " heard, "
                                    << rig.out(0, first + std::max<core::Frames>(firstDiffering, 0)) << " where "
                                    << edited(kFrom + c.offset + std::max<core::Frames>(firstDiffering, 0) * c.step)
                                    << " is the edit's";
        }
    }
}

// While the plan worker sits in a slow medium's open, what the window asks of the player
// beyond the transport does not wait for it either: a preview in place of the session, the
// session in place of a preview (a tab of each, switched), another resolver, another sample
// rate, a longer device block. Each waited up to the player's patience of 10 s and then on
// the compiler's lock, held by the open, without bound. Once the open is let go, the player
// plays what was asked last.
TEST(PlayerTransport, NothingTheWindowAsksWaitsForAPlanInASlowOpen)
{
    if (!QFile::exists(threadStatusPath(gettid())))
        GTEST_SKIP() << "the kernel does not tell whether a thread sleeps (" << threadStatusPath(gettid()).toStdString()
                     << " is missing)";
    constexpr core::Frames kLength = 96000;
    const auto heldPreview = [](const std::shared_ptr<HeldResolver> &medium, float value) {
        engine::PreviewSpec spec;
        auto audio = std::make_shared<const core::AudioBuffer>(dc(2, kLength, value));
        spec.source = [medium, audio]() -> std::unique_ptr<core::AudioSource> {
            medium->gate.pass();
            return std::make_unique<SharedBufferSource>(audio, 48000);
        };
        spec.frames = kLength;
        spec.version = qint64(value * 1000);
        return spec;
    };
    const struct Case {
        const char *name;
        // What is compiling, held, when the window asks: a preview instead of the session.
        bool previewHeld;
        std::function<void(PlayerRig &, const std::shared_ptr<HeldResolver> &, SessionBuilder &)> ask;
        float heard; // what plays once the open is let go
    } cases[] = {
        {"a preview in place of the session", false,
         [&](PlayerRig &rig, const std::shared_ptr<HeldResolver> &, SessionBuilder &) {
             auto audio = std::make_shared<const core::AudioBuffer>(dc(2, kLength, 0.125f));
             engine::PreviewSpec spec;
             spec.source = [audio] { return std::make_unique<SharedBufferSource>(audio, 48000); };
             spec.frames = kLength;
             spec.version = 1;
             rig.player.setPreview(spec);
         },
         0.125f},
        {"the session in place of a preview", true,
         [](PlayerRig &rig, const std::shared_ptr<HeldResolver> &, SessionBuilder &s) { rig.player.setSession(s.build()); },
         0.25f},
        {"another resolver", false,
         [](PlayerRig &rig, const std::shared_ptr<HeldResolver> &, SessionBuilder &) {
             auto other = std::make_shared<MemoryResolver>();
             other->add(10, dc(2, kLength, 0.75f));
             other->add(11, dc(2, kLength, 0.75f));
             rig.player.setMediaResolver(other);
         },
         0.75f},
        {"another sample rate", false,
         [](PlayerRig &rig, const std::shared_ptr<HeldResolver> &, SessionBuilder &s) {
             SessionBuilder at44 = s;
             at44.data.settings.sampleRate = 44100;
             rig.player.setSession(at44.build());
         },
         0.25f},
        {"a longer device block", false,
         [](PlayerRig &rig, const std::shared_ptr<HeldResolver> &, SessionBuilder &) {
             QString error;
             EXPECT_TRUE(rig.player.openOutput(deviceConfig(2, 4096), &error)) << error.toStdString();
             rig.block = 4096;
         },
         0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRig rig;
        engine::Player &p = rig.player;
        auto medium = std::make_shared<HeldResolver>();
        medium->add(10, dc(2, kLength, 0.5f));
        medium->add(11, dc(2, kLength, 0.25f));
        const std::shared_ptr<void> letGoAtEnd(nullptr, [medium](void *) { medium->gate.letGo(); });
        p.setMediaResolver(medium);
        SessionBuilder s;
        s.media(10, kLength);
        s.media(11, kLength);
        s.track(1);
        s.clip(20, 1, 0, kLength, 10);
        rig.install(s);
        // The edit: the clip plays the other medium, which is slow to open.
        auto clip = std::make_shared<model::Clip>(*s.data.clips.first());
        clip->media = 11;
        s.data.clips.first() = clip;

        medium->gate.hold();
        if (c.previewHeld)
            p.setPreview(heldPreview(medium, 0.875f));
        else
            p.setSession(s.build());
        ASSERT_TRUE(test::waitUntil([&medium] { return medium->gate.opening(); })) << "the plan worker never opened";
        EXPECT_FALSE(sleepsDuring(medium->gate, [&] { c.ask(rig, medium, s); })) << "the window waited for the plan";
        EXPECT_TRUE(medium->gate.opening()) << "the window went on only once the plan was compiled";
        medium->gate.letGo();
        ASSERT_TRUE(p.waitForPlans());
        p.locate(0);
        p.play();
        rig.run(16 * rig.block);
        p.tick();
        EXPECT_EQ(p.state(), TransportState::Playing);
        EXPECT_EQ(rig.out(0, rig.device.capturedFrames() - 1), c.heard);
        EXPECT_EQ(rig.out(1, rig.device.capturedFrames() - 1), c.heard);
    }
}

namespace {

// The media of the waiting starts below: medium 12's open waits in its own gate, every other
// in the first, so an edit's plan can be held while the one before it comes in.
class TwoGateResolver : public MemoryResolver
{
public:
    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &media, int sampleRate, QString *error) override
    {
        (media.id == 12 ? second : first).pass();
        return MemoryResolver::resolve(media, sampleRate, error);
    }
    test::OpeningGate first;
    test::OpeningGate second;
};

} // namespace

// A play waits, silent, for the plan of an edit whose medium is slow to open; then another
// start takes its place before anything is heard. Whatever it is, it is a start as the first
// was: it waits for the plan of the last change before it, and for its streams, and sounds its
// own first frame first. A shuttle or a scrub that replaced the waiting play rendered at once
// once the plan came, streams empty, and began off its frame; a play after a second edit
// began on the first edit's plan and faded over to the second's.
TEST(PlayerTransport, AStartThatReplacesAWaitingStartBeginsOnTheNewestPlanAtItsFrame)
{
    constexpr core::Frames kLength = 480000;
    constexpr core::Frames kFrom = 24000;
    // Each edit's medium tells its frames by their values: the first's rise to 0.25, the
    // second's fall to -0.25, both apart from the 0.5 of the medium before them.
    const auto firstEdit = [](core::Frames frame) { return float(0.25 * double(frame + 1) / double(kLength)); };
    const auto secondEdit = [&](core::Frames frame) { return -firstEdit(frame); };
    const struct Case {
        const char *name;
        // After the waiting play: the second edit (the clip on medium 12, held) when set.
        bool secondEdit;
        std::function<void(engine::Player &)> command;
        TransportState state;
        // What is heard first: the newest edit's frame kFrom + offset, then every step-th one
        // (at 8x the scrub takes every 8th).
        core::Frames offset = 0;
        core::Frames step = 1;
    } cases[] = {
        {"shuttle replacing the waiting play", false, [](engine::Player &p) { p.shuttle(1.0); },
         TransportState::Shuttling},
        {"scrub replacing the waiting play", false,
         [](engine::Player &p) {
             p.scrubBegin(kFrom);
             p.scrubTo(400000);
         },
         TransportState::Scrubbing, 5, 8},
        {"play after a second edit", true, [](engine::Player &p) { p.play(); }, TransportState::Playing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRig rig;
        engine::Player &p = rig.player;
        auto media = std::make_shared<TwoGateResolver>();
        media->add(10, dc(2, kLength, 0.5f));
        media->add(11, makeBuffer(2, kLength, [&](int, core::Frames f) { return firstEdit(f); }));
        media->add(12, makeBuffer(2, kLength, [&](int, core::Frames f) { return secondEdit(f); }));
        const std::shared_ptr<void> letGoAtEnd(nullptr, [media](void *) {
            media->first.letGo();
            media->second.letGo();
        });
        p.setMediaResolver(media);
        SessionBuilder s;
        s.media(10, kLength);
        s.media(11, kLength);
        s.media(12, kLength);
        s.track(1);
        s.clip(20, 1, 0, kLength, 10);
        rig.install(s);
        p.locate(kFrom);
        rig.run(512);
        const auto editTo = [&](core::Id medium) {
            auto clip = std::make_shared<model::Clip>(*s.data.clips.first());
            clip->media = medium;
            s.data.clips.first() = clip;
            p.setSession(s.build());
        };

        media->first.hold();
        editTo(11);
        ASSERT_TRUE(test::waitUntil([&] { return media->first.opening(); })) << "the plan worker never opened";
        p.play();
        const core::Frames before = rig.device.capturedFrames();
        rig.device.process(512);
        rig.device.process(512);
        ASSERT_TRUE(p.isWaitingForPlan());
        if (c.secondEdit) {
            media->second.hold();
            editTo(12);
        }
        c.command(p);
        EXPECT_EQ(p.state(), c.state);
        EXPECT_TRUE(p.isWaitingForPlan()) << "the start that replaced the waiting one is not told as waiting";
        media->first.letGo();
        if (c.secondEdit) {
            // The first edit's plan is in, the second's held: the start still waits, unheard.
            ASSERT_TRUE(test::waitUntil([&] { return media->second.opening(); })) << "the second edit never opened";
            rig.run(8 * 512);
            p.tick();
            EXPECT_TRUE(p.isWaitingForPlan()) << "the start took the plan of the edit before the last";
            EXPECT_EQ(firstSoundAfter(rig, before), rig.device.capturedFrames())
                << "heard before the last edit's plan was in: " << rig.out(0, firstSoundAfter(rig, before));
            media->second.letGo();
        }
        ASSERT_TRUE(p.waitForPlans());
        // Blocks at once, as the device asks for them, before the streams can have been filled.
        for (int b = 0; b < 4; ++b)
            rig.device.process(512);
        rig.run(16 * 512);
        p.tick();
        EXPECT_FALSE(p.isWaitingForPlan());
        EXPECT_EQ(p.state(), c.state);
        const auto expected = [&](core::Frames frame) { return c.secondEdit ? secondEdit(frame) : firstEdit(frame); };
        constexpr core::Frames kHeard = 400;
        const core::Frames first = firstSoundAfter(rig, before);
        ASSERT_GE(rig.device.capturedFrames() - first, kHeard) << "the start was not heard for " << kHeard << " frames";
        core::Frames differing = 0;
        core::Frames firstDiffering = -1;
        for (core::Frames k = 0; k < kHeard; ++k) {
            for (int ch = 0; ch < 2; ++ch) {
                if (rig.out(ch, first + k) != expected(kFrom + c.offset + k * c.step)) {
                    differing += 1;
                    if (firstDiffering < 0)
                        firstDiffering = k;
                }
            }
        }
        const core::Frames shown = std::max<core::Frames>(firstDiffering, 0);
        EXPECT_EQ(differing, 0) << "the first heard is not the newest edit's frame " << kFrom + c.offset
                                << " and on; the first differing after " << firstDiffering << " heard, "
                                << rig.out(0, first + shown) << " where " << expected(kFrom + c.offset + shown * c.step)
                                << " is the newest edit's";
    }
}

TEST(PlayerTransport, RangeWithPreAndPostRollEndsWithFinished)
{
    PlayerRig rig;
    rig.install(dcSession(*rig.resolver));
    engine::Player &p = rig.player;
    QSignalSpy finished(&p, &engine::Player::finished);
    QSignalSpy states(&p, &engine::Player::stateChanged);
    p.setPreRollFrames(48000);
    p.setPostRollFrames(1000);
    p.playRange(model::FrameRange{1000, 500}, false);
    EXPECT_EQ(p.position(), 0); // not -47000
    rig.run(512);
    p.tick();
    rig.run(4096);
    EXPECT_EQ(p.state(), TransportState::Stopped);
    EXPECT_EQ(p.position(), 2500);
    p.tick();
    EXPECT_EQ(finished.count(), 1);
    ASSERT_EQ(states.count(), 2);
    EXPECT_EQ(states[0].front().value<TransportState>(), TransportState::Playing);
    EXPECT_EQ(states[1].front().value<TransportState>(), TransportState::Stopped);
}

namespace {

// A pass-through effect reporting the tail its parameter gives (-1: endless).
class TailEffect : public dsp::fx::Processor
{
public:
    core::Frames tailFrames() const override { return m_tail; }

protected:
    void readParams(const core::ParamValues &values) override { m_tail = core::Frames(values.number(QStringLiteral("tail"))); }
    void processBlock(const core::AudioBlock &) noexcept override {}

private:
    core::Frames m_tail = 0;
};

void registerTailEffect()
{
    auto &catalog = core::EffectCatalog::instance();
    if (catalog.find(QStringLiteral("testTail")))
        return;
    core::EffectDescriptor tail(QStringLiteral("testTail"), QStringLiteral("Test tail"), core::CategorySpecial, QString());
    tail.parameters = {core::ParamSpec::integer(QStringLiteral("tail"), QStringLiteral("Tail"), -1, 10000000, 0)};
    tail.makeProcessor = dsp::fx::maker<TailEffect>();
    catalog.add(tail);
}

} // namespace

TEST(PlayerTransport, PlayEndsAfterTheContentAndItsTail)
{
    registerTailEffect();
    struct Case {
        double tail;
        bool stopAtEnd;
        core::Frames end; // -1: still playing after 12 s
    } cases[] = {
        {96000, true, 48000 + 96000}, // a 2 s tail
        {-1, true, 48000 + 480000},   // an endless tail counts 10 s
        {0, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        PlayerRig rig;
        SessionBuilder s = dcSession(*rig.resolver, 48000);
        s.at(1).rack.effects = {effect(30, QStringLiteral("testTail"), numbers({{"tail", c.tail}}))};
        rig.install(s);
        rig.player.setStopAtEnd(c.stopAtEnd);
        rig.player.play();
        rig.run(12 * 48000);
        if (c.end < 0) {
            EXPECT_EQ(rig.player.state(), TransportState::Playing);
        } else {
            EXPECT_EQ(rig.player.state(), TransportState::Stopped);
            EXPECT_EQ(rig.player.position(), c.end);
        }
    }
}

TEST(PlayerTransport, CountInClicksItsBarsThenRolls)
{
    PlayerRig rig; // no session: 120 BPM in 4/4, one bar is 4 x 24000 frames
    engine::Player &p = rig.player;
    p.setStopAtEnd(false);
    const core::Frames c0 = rig.device.frameClock();
    const core::Frames captured0 = rig.device.capturedFrames();
    p.playWithCountIn(1);
    EXPECT_EQ(p.state(), TransportState::CountIn);
    rig.device.process(187 * 512);
    EXPECT_EQ(p.state(), TransportState::CountIn);
    // Block 188 holds the last 256 frames of the bar and the first 256 played.
    rig.device.process(512);
    EXPECT_EQ(p.state(), TransportState::Playing);
    const engine::TimelineHistory h = p.timelineStamps();
    EXPECT_EQ(h.stamps[size_t(h.count - 1)].deviceFrame, c0 + 96000);
    EXPECT_TRUE(h.stamps[size_t(h.count - 1)].rolling);
    // A click starts on every beat; the frames before each are silent.
    for (core::Frames beat : {0, 24000, 48000, 72000}) {
        SCOPED_TRACE(beat);
        if (beat > 0) {
            EXPECT_EQ(rig.out(0, captured0 + beat - 1), 0.0f);
        }
        float peak = 0.0f;
        for (core::Frames f = beat; f < beat + 480; ++f)
            peak = std::max(peak, std::fabs(rig.out(0, captured0 + f)));
        EXPECT_GT(peak, 0.1f);
    }
    rig.device.process(512);
    EXPECT_EQ(p.position(), 256 + 512);
}

TEST(PlayerTransport, ShuttleAndScrubSpeeds)
{
    struct Case {
        const char *name;
        std::function<void(engine::Player &)> start;
        core::Frames expected; // after one block of 512
        TransportState state;
    } cases[] = {
        {"shuttle 20 runs at 8", [](engine::Player &p) { p.shuttle(20); }, 10000 + 8 * 512, TransportState::Shuttling},
        {"shuttle 0.1 runs at 0.25", [](engine::Player &p) { p.shuttle(0.1); }, 10000 + 128, TransportState::Shuttling},
        {"shuttle -0.1 runs at -0.25", [](engine::Player &p) { p.shuttle(-0.1); }, 10000 - 128, TransportState::Shuttling},
        {"shuttle 0 stands", [](engine::Player &p) { p.shuttle(0); }, 10000, TransportState::Shuttling},
        {"scrub 20 frames away stands",
         [](engine::Player &p) {
             p.scrubBegin(10000);
             p.scrubTo(10020);
         },
         10000, TransportState::Scrubbing},
        {"scrub 48000 frames away runs at 8",
         [](engine::Player &p) {
             p.scrubBegin(10000);
             p.scrubTo(58000);
         },
         10000 + 8 * 512, TransportState::Scrubbing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRig rig;
        rig.player.locate(10000);
        rig.device.process(512);
        c.start(rig.player);
        rig.device.process(512);
        EXPECT_EQ(rig.player.state(), c.state);
        EXPECT_EQ(rig.player.position(), c.expected);
    }
}

TEST(PlayerTransport, ReverseShuttleHoldsAtFrameZeroInSilence)
{
    PlayerRig rig;
    rig.install(dcSession(*rig.resolver));
    engine::Player &p = rig.player;
    p.locate(1000);
    p.shuttle(-8);
    rig.run(3 * 512);
    EXPECT_EQ(p.position(), 0);
    EXPECT_EQ(p.state(), TransportState::Shuttling);
    const core::Frames end = rig.device.capturedFrames();
    for (core::Frames f = end - 512; f < end; ++f)
        ASSERT_EQ(rig.out(0, f), 0.0f) << f;
}

namespace {

// Media whose reads wait until the test opens the gate: the streams stay empty.
class GatedResolver : public engine::MediaResolver
{
public:
    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &, int, QString *) override
    {
        return std::make_unique<Gated>(*this);
    }
    void open()
    {
        std::lock_guard guard(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }

private:
    class Gated : public core::AudioSource
    {
    public:
        explicit Gated(GatedResolver &owner)
            : m_owner(owner)
        {
        }
        int sampleRate() const override { return 48000; }
        int channelCount() const override { return 2; }
        core::Frames frameCount() const override { return 480000; }
        bool read(core::Frames, core::Frames frames, float *const *channels) override
        {
            std::unique_lock lock(m_owner.m_mutex);
            m_owner.m_opened.wait(lock, [this] { return m_owner.m_open; });
            for (int c = 0; c < 2; ++c)
                std::fill_n(channels[c], frames, 0.5f);
            return true;
        }
        QString errorString() const override { return {}; }

    private:
        GatedResolver &m_owner;
    };

    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

} // namespace

TEST(PlayerTransport, RollingStartsAfterHalfASecondWhenTheStreamsStayEmpty)
{
    auto gated = std::make_shared<GatedResolver>();
    PlayerRig rig;
    // The stream worker is joined when the player goes: its read must be let through first.
    const std::shared_ptr<void> openAtEnd(nullptr, [gated](void *) { gated->open(); });
    rig.player.setMediaResolver(gated);
    SessionBuilder s;
    s.media(10, 480000);
    s.track(1);
    s.clip(20, 1, 0, 480000, 10);
    rig.player.setSession(s.build());
    ASSERT_TRUE(rig.player.waitForPlans());
    rig.device.process(512);
    engine::Player &p = rig.player;
    const core::Frames c0 = rig.device.frameClock();
    const core::Frames captured0 = rig.device.capturedFrames();
    p.play();
    // 47 blocks of 512 wait 24064 frames, the first count at or past 48000 / 2.
    rig.device.process(47 * 512);
    EXPECT_EQ(p.state(), TransportState::Playing);
    EXPECT_EQ(p.position(), 0);
    rig.device.process(512);
    EXPECT_EQ(p.position(), 512);
    const engine::TimelineHistory h = p.timelineStamps();
    ASSERT_GE(h.count, 1);
    EXPECT_EQ(h.stamps[size_t(h.count - 1)].deviceFrame, c0 + 47 * 512);
    EXPECT_EQ(h.stamps[size_t(h.count - 1)].position, 0);
    // What the streams did not hold plays as silence.
    for (core::Frames f = captured0; f < rig.device.capturedFrames(); ++f)
        ASSERT_EQ(rig.out(0, f), 0.0f) << f;
}
