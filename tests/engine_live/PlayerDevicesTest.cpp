// The player's devices and formats: clamped blocks, a session's rate reopening the device,
// channel fold-downs, previews, the input meter and a lost device.

#include "PlayerRig.h"
#include "engine/LiveAnalysis.h"
#include "engine/TrackMeter.h"
#include "model/BlockStore.h"
#include "model/WaveData.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

using namespace livetest;
using namespace cv;

TEST(PlayerDevices, OutputBlocksAreClampedAndLargeOnesRecompile)
{
    PlayerRig rig;
    rig.install(dcSession(*rig.resolver));
    EXPECT_EQ(rig.player.graph().currentPlan()->config.maxBlockFrames, 1024);
    ASSERT_TRUE(rig.player.openOutput(deviceConfig(2, 4096)));
    ASSERT_TRUE(rig.player.waitForPlans());
    rig.device.process(4096);
    EXPECT_EQ(rig.player.graph().currentPlan()->config.maxBlockFrames, 4096);

    struct Case {
        int asked;
        int opened;
    } cases[] = {{4, 16}, {20000, 8192}, {512, 512}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_TRUE(rig.player.openOutput(deviceConfig(2, c.asked)));
        EXPECT_EQ(rig.device.outputConfig().blockFrames, c.opened);
        EXPECT_TRUE(rig.device.isRunning());
    }
}

TEST(PlayerDevices, SessionsInstallOnceAndAnEmptyOnePlaysTheMasterAlone)
{
    PlayerRig rig;
    const std::shared_ptr<const model::SessionData> session = dcSession(*rig.resolver).build();
    rig.player.setSession(session);
    ASSERT_TRUE(rig.player.waitForPlans());
    rig.device.process(512);
    const engine::RenderPlan *plan = rig.player.graph().currentPlan();
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->tracks.size(), 2u);
    rig.player.setSession(session);
    ASSERT_TRUE(rig.player.waitForPlans());
    rig.device.process(512);
    EXPECT_EQ(rig.player.graph().currentPlan(), plan);
    rig.player.setSession(nullptr);
    ASSERT_TRUE(rig.player.waitForPlans());
    rig.device.process(512);
    ASSERT_EQ(rig.player.graph().currentPlan()->tracks.size(), 1u);
    EXPECT_EQ(rig.player.graph().currentPlan()->tracks.front().plan->kind, TrackKind::Master);
}

TEST(PlayerDevices, ANewSampleRateReopensTheDeviceAndStops)
{
    PlayerRig rig;
    ASSERT_TRUE(rig.player.openInput(deviceConfig(2, 256)));
    rig.install(dcSession(*rig.resolver));
    rig.player.play();
    rig.run(2048);
    ASSERT_EQ(rig.player.state(), TransportState::Playing);
    SessionBuilder s = dcSession(*rig.resolver);
    s.data.settings.sampleRate = 44100;
    rig.player.setSession(s.build());
    EXPECT_EQ(rig.player.state(), TransportState::Stopped);
    EXPECT_EQ(rig.player.sampleRate(), 44100);
    EXPECT_EQ(rig.device.outputConfig().sampleRate, 44100);
    EXPECT_EQ(rig.device.inputConfig().sampleRate, 44100);
    EXPECT_TRUE(rig.device.isRunning());
}

TEST(PlayerDevices, MasterLayoutsFoldOntoTheDevice)
{
    // Each master channel k carries its own constant; the device's samples follow the
    // fold-down rules from the master's output, which the offline render gives.
    const float h = 0.70710677f;
    struct Case {
        int master;
        int device;
        std::function<std::vector<float>(const std::vector<float> &)> fold;
    } cases[] = {
        {6, 2, [h](const std::vector<float> &m) {
             return std::vector<float>{m[0] + h * m[2] + h * m[4], m[1] + h * m[2] + h * m[5]};
         }},
        {6, 1, [h](const std::vector<float> &m) {
             return std::vector<float>{0.5f * (m[0] + m[1] + 1.4142135f * m[2] + h * (m[4] + m[5]))};
         }},
        {8, 2, [](const std::vector<float> &m) { return std::vector<float>{m[0], m[1]}; }},
        {1, 2, [](const std::vector<float> &m) { return std::vector<float>{m[0], m[0]}; }},
        {1, 4, [](const std::vector<float> &m) { return std::vector<float>{m[0], m[0], 0.0f, 0.0f}; }},
        {2, 1, [](const std::vector<float> &m) { return std::vector<float>{0.5f * (m[0] + m[1])}; }},
        {2, 3, [](const std::vector<float> &m) { return std::vector<float>{m[0], m[1], 0.0f}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.master << " on " << c.device);
        PlayerRig rig(512, c.device);
        SessionBuilder s(48000, c.master);
        rig.resolver->add(10, makeBuffer(c.master, 48000, [](int ch, core::Frames) { return 0.1 * (ch + 1); }));
        s.media(10, 48000, c.master);
        s.track(1, TrackKind::Audio, c.master);
        s.clip(20, 1, 0, 48000, 10);
        const Mixdown offline = mixdown(requestFor(s.build(), rig.resolver));
        ASSERT_EQ(offline.audio.channels, c.master);
        std::vector<float> master;
        for (int ch = 0; ch < c.master; ++ch)
            master.push_back(offline.audio.channel(ch)[10000]);
        rig.install(s);
        rig.player.play();
        rig.run(20 * 512);
        const std::vector<float> expected = c.fold(master);
        const core::Frames at = rig.device.capturedFrames() - 100;
        ASSERT_EQ(rig.device.capturedChannels(), c.device);
        for (int ch = 0; ch < c.device; ++ch)
            EXPECT_NEAR(rig.out(ch, at), expected[size_t(ch)], 1e-6) << ch;
    }
}

namespace {

// Blocks of a constant, with every use counted.
class CountingStore : public model::BlockStore
{
public:
    model::BlockInfo info(core::Id block) const override
    {
        return model::BlockInfo{block, 1, 4800, 2, 48000, QString()};
    }
    std::unique_ptr<core::AudioSource> open(core::Id) const override
    {
        return std::make_unique<SharedBufferSource>(m_audio, 48000);
    }
    void retain(core::Id block) override
    {
        std::lock_guard guard(m_mutex);
        ++m_uses[block];
    }
    void release(core::Id block) override
    {
        std::lock_guard guard(m_mutex);
        --m_uses[block];
    }
    int uses(core::Id block)
    {
        std::lock_guard guard(m_mutex);
        return m_uses.value(block);
    }

private:
    std::shared_ptr<const core::AudioBuffer> m_audio = std::make_shared<core::AudioBuffer>(livetest::dc(2, 4800, 0.25f));
    std::mutex m_mutex;
    QHash<core::Id, int> m_uses;
};

engine::PreviewSpec constantPreview(float value, qint64 version)
{
    engine::PreviewSpec spec;
    spec.sampleRate = 48000;
    spec.channels = 2;
    spec.frames = 480000;
    spec.version = version;
    auto audio = std::make_shared<const core::AudioBuffer>(livetest::dc(2, 480000, value));
    spec.source = [audio] { return std::make_unique<SharedBufferSource>(audio, 48000); };
    return spec;
}

} // namespace

TEST(PlayerDevices, ADocumentPreviewKeepsItsBlocksUntilTheLastReaderGoes)
{
    CountingStore store;
    auto state = std::make_shared<model::WaveData>(model::waveDataOfBlock(store.info(7), 24, false));
    std::unique_ptr<core::AudioSource> reader;
    {
        const engine::PreviewSpec spec = engine::PreviewSpec::forDocument(state, &store, model::EffectRack{});
        EXPECT_EQ(spec.frames, 4800);
        EXPECT_EQ(spec.channels, 2);
        EXPECT_EQ(store.uses(7), 1);
        reader = spec.source();
    }
    EXPECT_GE(store.uses(7), 1);
    std::vector<float> left(10), right(10);
    float *channels[2] = {left.data(), right.data()};
    ASSERT_TRUE(reader->read(100, 10, channels));
    EXPECT_EQ(left[3], 0.25f);
    reader.reset();
    EXPECT_EQ(store.uses(7), 0);
}

TEST(PlayerDevices, ASecondPreviewPlaysWithoutReopeningTheDevice)
{
    PlayerRig rig;
    engine::PreviewSpec first = constantPreview(0.25f, 1);
    first.rack.effects = {effect(0, kGainFx), effect(0, kGainFx)};
    rig.player.setPreview(first);
    ASSERT_TRUE(rig.player.waitForPlans());
    rig.player.setStopAtEnd(false);
    rig.player.play();
    rig.run(8 * 512);
    EXPECT_TRUE(rig.player.isPreviewMode());
    const engine::RenderPlan *plan = rig.player.graph().currentPlan();
    ASSERT_EQ(plan->tracks.front().plan->rack.slotPlans.size(), 2u);
    EXPECT_EQ(plan->tracks.front().plan->rack.slotPlans[0].instanceId, 1000u);
    EXPECT_EQ(plan->tracks.front().plan->rack.slotPlans[1].instanceId, 1001u);
    EXPECT_EQ(rig.out(0, rig.device.capturedFrames() - 1), 0.25f);

    const core::Frames before = rig.device.capturedFrames();
    rig.player.setPreview(constantPreview(0.75f, 2));
    ASSERT_TRUE(rig.player.waitForPlans());
    rig.run(16 * 512);
    EXPECT_EQ(rig.device.capturedFrames(), before + 16 * 512); // the capture went on: no reopen
    EXPECT_EQ(rig.player.state(), TransportState::Playing);
    EXPECT_EQ(rig.out(1, rig.device.capturedFrames() - 1), 0.75f);
}

TEST(PlayerDevices, InputMeterFollowsTheInput)
{
    PlayerRig rig(480, 2, false);
    bool silent = false;
    // A full-scale 1 kHz sine: every 48th sample from the 12th is +1, from the 36th -1.
    rig.device.setInputGenerator([&silent](core::Frames frame, int) {
        return silent ? 0.0f : float(std::sin(2.0 * M_PI * 1000.0 * double(frame) / 48000.0));
    });
    ASSERT_TRUE(rig.player.openInput(deviceConfig(1, 480)));
    rig.device.process(48000);
    const engine::TrackMeter &meter = rig.player.inputMeter();
    ASSERT_EQ(meter.channelCount(), 1);
    EXPECT_FLOAT_EQ(meter.read(0).peakDb, 0.0f);
    EXPECT_NEAR(meter.read(0).rmsDb, -3.0103, 0.01); // a sine's RMS is 1/sqrt(2)
    EXPECT_EQ(meter.read(0).overs, 2000);
    silent = true;
    rig.device.process(24000);
    EXPECT_NEAR(meter.read(0).peakDb, -12.0, 1e-3); // 24 dB a second
    EXPECT_FLOAT_EQ(meter.read(0).holdDb, 0.0f);
    EXPECT_EQ(meter.read(0).rmsDb, engine::TrackMeter::kFloorDb);
    rig.device.process(48000);
    EXPECT_NEAR(meter.read(0).peakDb, -36.0, 1e-3);
    EXPECT_NEAR(meter.read(0).holdDb, -36.0, 0.25); // the hold fell to the peak after 1.5 s
    EXPECT_FLOAT_EQ(meter.read(0).maxDb, 0.0f);
}

TEST(PlayerDevices, ALostOutputStopsTheTransportAndIsReported)
{
    PlayerRig rig;
    rig.player.setStopAtEnd(false);
    rig.player.play();
    rig.device.process(512);
    rig.player.tick();
    QSignalSpy lost(&rig.player, &engine::Player::deviceLost);
    QSignalSpy states(&rig.player, &engine::Player::stateChanged);
    rig.device.stop();
    emit rig.device.deviceLost(true, QStringLiteral("The audio output device was removed."));
    ASSERT_EQ(lost.count(), 1);
    EXPECT_EQ(lost.front().at(1).toString(), QStringLiteral("The audio output device was removed."));
    ASSERT_EQ(states.count(), 1);
    EXPECT_EQ(rig.player.state(), TransportState::Stopped);
}

// A device that holds output ahead of what is heard (here 100 ms) rests once a stopped play
// has been heard out, so nothing wakes to play silence, and starts again for the next play.
// A start while the stopped play's tail is still held begins on a new stream: nothing of
// the old play, not even its fade, comes before the new one.
TEST(PlayerDevices, TheDeviceRestsOnceAStopIsHeardOutAndAQuickRestartLeavesTheTailBehind)
{
    PlayerRig rig;
    rig.device.setOutputLatency(4800);
    // Each frame's value says where it lies: frame f holds f / 2^20 (exact in a float).
    const core::Frames length = 4 * 48000;
    rig.resolver->add(10, makeBuffer(2, length, [](int, core::Frames f) { return float(f) / 1048576.0f; }));
    SessionBuilder session;
    session.media(10, length);
    session.track(1);
    session.clip(20, 1, 0, length, 10);
    rig.install(session);
    engine::Player &p = rig.player;
    const auto firstSoundFrom = [&rig](core::Frames from) {
        core::Frames f = from;
        while (f < rig.device.capturedFrames() && rig.out(0, f) == 0.0f)
            ++f;
        return f;
    };

    p.locate(48000);
    p.play();
    rig.run(4 * 512);
    ASSERT_EQ(p.state(), TransportState::Playing);
    p.stop();
    p.locate(96000);
    p.play();
    EXPECT_EQ(p.state(), TransportState::Playing);
    core::Frames before = rig.device.capturedFrames();
    rig.run(8 * 512);
    core::Frames heard = firstSoundFrom(before);
    ASSERT_LT(heard, rig.device.capturedFrames()) << "the new play was not heard";
    // Past the graph's short ramp-in of a start, the frames are those of the new place.
    EXPECT_EQ(rig.out(0, heard + 128), 96128.0f / 1048576.0f)
        << "what came first is the frame " << rig.out(0, heard + 128) * 1048576.0f - 128.0f;
    EXPECT_FALSE(p.isResting());

    p.stop();
    rig.device.process(512);
    ASSERT_EQ(p.state(), TransportState::Stopped);
    // Ten seconds of silence let every reading fall; then nothing holds the device.
    rig.run(10 * 48000);
    ASSERT_TRUE(QTest::qWaitFor([&rig] { return !rig.device.isRunning(); }, 3000)) << "the device kept running";
    EXPECT_TRUE(p.isResting());
    EXPECT_TRUE(QTest::qWaitFor([&p] { return !p.isTicking(); }, 3000));

    p.locate(24000);
    p.play();
    EXPECT_TRUE(rig.device.isRunning());
    EXPECT_FALSE(p.isResting());
    before = rig.device.capturedFrames();
    rig.run(8 * 512);
    heard = firstSoundFrom(before);
    ASSERT_LT(heard, rig.device.capturedFrames()) << "the play after the rest was not heard";
    EXPECT_EQ(rig.out(0, heard + 128), 24128.0f / 1048576.0f);

    // An open input is listened to: the device keeps running after a stop.
    ASSERT_TRUE(p.openInput(deviceConfig(2, 512)));
    p.stop();
    rig.device.process(512);
    QTest::qWait(500);
    EXPECT_TRUE(rig.device.isRunning());
    EXPECT_FALSE(p.isResting());
}

// After a stop the device goes on rendering silence until every live reading has fallen as
// a meter falls (24 dB a second, the hold after 1.5 s, the RMS window of 300 ms) and the
// loudness and the correlation have reached their floors; only then does it rest, and then
// nothing ticks. The device runs ten times faster than the wall clock, on which the player
// decides when to rest, so a fall of seconds takes a fraction of one.
TEST(PlayerDevices, EveryReadingFallsAfterAStopBeforeTheDeviceRests)
{
    PlayerRig rig(512, 2, false);
    const auto begun = std::chrono::steady_clock::now();
    rig.device.setPaced(true);
    rig.device.setPacingClock([begun] {
        return qint64(10 * std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begun)
                               .count());
    });
    ASSERT_TRUE(rig.player.openOutput(deviceConfig(2, 512)));
    rig.player.setSession(dcSession(*rig.resolver).build());
    ASSERT_TRUE(rig.player.waitForPlans());
    engine::Player &p = rig.player;
    engine::LiveAnalysis &analysis = p.analysis();
    const auto master = [&analysis] {
        std::lock_guard guard(analysis.lock);
        return analysis.masterMeter;
    };
    const double playedDb = 20.0 * std::log10(0.5);

    p.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return master() && master()->read(0).peakDb > playedDb - 0.01; }, 5000))
        << "the constant 0.5 never reached the master meter";
    p.stop();
    // Silence begins at the device frame of the stop's stamp, after the faded piece.
    engine::TimelineStamp stopped;
    ASSERT_TRUE(QTest::qWaitFor(
        [&p, &stopped] {
            const engine::TimelineHistory stamps = p.timelineStamps();
            stopped = stamps.stamps[size_t(std::max(stamps.count - 1, 0))];
            return stamps.count > 0 && !stopped.rolling;
        },
        5000));
    EXPECT_TRUE(p.readingsFalling());

    // Two seconds into the fall: the peak stands 48 dB lower, to a block (0.26 dB).
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.device.frameClock() >= stopped.deviceFrame + 2 * 48000; }, 5000))
        << "the device stopped rendering " << (rig.device.frameClock() - stopped.deviceFrame) / 48.0
        << " ms after the stop";
    core::Frames at = 0;
    engine::TrackMeter::Level level;
    do {
        at = rig.device.frameClock();
        level = master()->read(0);
    } while (rig.device.frameClock() != at);
    EXPECT_NEAR(level.peakDb, playedDb - 24.0 * double(at - stopped.deviceFrame) / 48000.0, 0.3);

    ASSERT_TRUE(QTest::qWaitFor([&rig] { return !rig.device.isRunning(); }, 10000)) << "the device never rested";
    EXPECT_TRUE(p.isResting());
    EXPECT_FALSE(p.readingsFalling());
    // From -6 dB at 24 dB a second the peak needs 5.75 s to reach the floor.
    EXPECT_GE(rig.device.frameClock() - stopped.deviceFrame, core::Frames((144.0 + playedDb) / 24.0 * 48000));
    std::vector<std::shared_ptr<engine::TrackMeter>> meters;
    {
        std::lock_guard guard(analysis.lock);
        meters.assign(analysis.trackMeters.cbegin(), analysis.trackMeters.cend());
        meters.push_back(analysis.masterMeter);
    }
    for (const std::shared_ptr<engine::TrackMeter> &meter : meters) {
        ASSERT_TRUE(meter);
        for (int c = 0; c < meter->channelCount(); ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(meter->read(c).peakDb, engine::TrackMeter::kFloorDb);
            EXPECT_EQ(meter->read(c).holdDb, engine::TrackMeter::kFloorDb);
            EXPECT_EQ(meter->read(c).rmsDb, engine::TrackMeter::kFloorDb);
            EXPECT_NEAR(meter->read(c).maxDb, playedDb, 0.01) << "the maximum stays until a reset";
        }
    }
    EXPECT_EQ(analysis.momentaryLufs.load(), -200.0f);
    EXPECT_EQ(analysis.shortTermLufs.load(), -200.0f);
    EXPECT_EQ(analysis.correlation.load(), 0.0f);
    EXPECT_TRUE(QTest::qWaitFor([&p] { return !p.isTicking(); }, 3000)) << "the player still ticks at rest";
}
