// What the player measures of its output for the UI, against the figures of the standards:
// a stereo 1 kHz sine at -20 dBFS reads -20 LUFS (BS.1770), its RMS is 3.01 dB below its peak,
// and identical channels correlate at 1.

#include "PlayerRig.h"
#include "engine/LiveAnalysis.h"
#include "engine/TrackMeter.h"
#include "support/Signals.h"

using namespace livetest;
using namespace cv;

namespace {

SessionBuilder sineSession(MemoryResolver &resolver)
{
    SessionBuilder s;
    const std::vector<float> sine = test::sine(1000.0, 48000, 10 * 48000, -20.0);
    resolver.add(10, test::bufferOf({sine, sine}));
    s.media(10, 10 * 48000);
    s.track(1);
    s.track(2); // silent
    s.clip(20, 1, 0, 10 * 48000, 10);
    return s;
}

} // namespace

TEST(LiveAnalysis, TheOutputIsMeteredAndMeasured)
{
    PlayerRig rig;
    SessionBuilder session = sineSession(*rig.resolver);
    rig.install(session);
    engine::LiveAnalysis &analysis = rig.player.analysis();
    rig.player.play();
    rig.run(4 * 48000);

    EXPECT_NEAR(analysis.momentaryLufs.load(), -20.0, 0.1);
    EXPECT_NEAR(analysis.shortTermLufs.load(), -20.0, 0.1);
    EXPECT_NEAR(analysis.truePeakDb.load(), -20.0, 0.1);
    EXPECT_NEAR(analysis.correlation.load(), 1.0, 1e-3);
    std::array<dsp::ScopePoint, engine::LiveAnalysis::kScopePoints> points{};
    EXPECT_GT(analysis.readScope(points.data()), 0);
    EXPECT_EQ(analysis.dropouts.load(), 0);
    EXPECT_GT(analysis.loadAverage.load(), 0.0f);

    std::shared_ptr<engine::TrackMeter> track, silent, master;
    {
        std::lock_guard guard(analysis.lock);
        track = analysis.trackMeters.value(1);
        silent = analysis.trackMeters.value(2);
        master = analysis.masterMeter;
        EXPECT_EQ(analysis.trackRates.value(1), 48000);
        EXPECT_EQ(analysis.trackMeters.value(kMaster), master);
    }
    ASSERT_TRUE(track && silent && master);
    for (const engine::TrackMeter *meter : {track.get(), master.get()}) {
        ASSERT_EQ(meter->channels, 2);
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(meter->levels[c].peakDb, -20.0, 0.01);
            EXPECT_NEAR(meter->levels[c].rmsDb, -23.01, 0.02);
        }
    }
    EXPECT_EQ(silent->levels[0].peakDb, engine::TrackMeter::kFloorDb);

    // Stopped, the meters fall 24 dB a second from what they held.
    rig.player.stop();
    rig.run(512);
    rig.run(48000);
    EXPECT_NEAR(track->levels[0].peakDb, -44.0, 0.6);
    EXPECT_NEAR(master->levels[1].peakDb, -44.0, 0.6);

    // A track that went takes its meter with it.
    session.data.tracks.removeAt(session.data.trackIndex(2));
    rig.player.setSession(session.build());
    ASSERT_TRUE(rig.player.waitForPlans());
    std::lock_guard guard(analysis.lock);
    EXPECT_FALSE(analysis.trackMeters.contains(2));
    EXPECT_TRUE(analysis.trackMeters.contains(1));
}
