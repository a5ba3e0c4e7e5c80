// The engine meter feed over a player on the fake device: what the audio thread measured of
// a tone sox made reaches the UI side at the tone's known figures (its level from sox, its
// loudness from ffmpeg's EBU R128 filter, its frequency), and without an engine the ticks
// deliver the empty state.

#include "engine/LiveAnalysis.h"
#include "engine/TrackMeter.h"
#include "engine/live/Player.h"
#include "services/live/EnginePreviewPlayer.h" // what the playback helper plays through
#include "support/ExternalTools.h"
#include "support/ui/LivePlayback.h"
#include "ui/panels/framework/EngineFeed.h"

#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using cv::ui::panels::EngineFeed;
using namespace cv;

namespace {

// Installs the player into the feed for the test's length, and the empty record after.
struct InstalledPlayer {
    explicit InstalledPlayer(engine::Player &player)
    {
        EngineFeed::Hooks hooks;
        hooks.liveAnalysis = &player.analysis();
        hooks.isRunning = [&player] { return player.state() != engine::TransportState::Stopped; };
        hooks.playPosition = [&player] { return qint64(player.position()); };
        EngineFeed::install(hooks);
    }
    ~InstalledPlayer() { EngineFeed::install({}); }
};

} // namespace

TEST(EngineFeed, WithoutAnEngineTicksDeliverTheEmptyState)
{
    EngineFeed::install({});
    EngineFeed *feed = EngineFeed::instance();
    QObject view;
    feed->subscribe(&view);
    feed->subscribe(&view);
    QSignalSpy ticks(feed, &EngineFeed::tick);
    ASSERT_TRUE(ticks.wait(1000));
    EXPECT_EQ(feed->spectrumFrame(), nullptr);
    EXPECT_EQ(feed->phaseBlock(), nullptr);
    EXPECT_EQ(feed->correlation(), 0.0f);
    EXPECT_EQ(feed->spectrumFftSize(), 0);
    EXPECT_EQ(feed->spectrumSampleRate(), 48000);
    EXPECT_FALSE(feed->isRunning());
    EXPECT_EQ(EngineFeed::trackMeter(0), nullptr);
    feed->unsubscribe(&view);
    EXPECT_FALSE(feed->isPolling());
}

TEST(EngineFeed, LiveFiguresOfASoxToneReachTheUiSide)
{
    if (!test::haveTool("sox") || !test::haveTool("ffmpeg"))
        GTEST_SKIP() << "sox and ffmpeg are needed";
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    int exitCode = -1;
    test::runTool(QStringLiteral("sox"),
                  {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                   QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("24"), tone,
                   QStringLiteral("synth"), QStringLiteral("10"), QStringLiteral("sine"), QStringLiteral("1000"),
                   QStringLiteral("vol"), QStringLiteral("-20dB")},
                  &exitCode);
    ASSERT_EQ(exitCode, 0);
    const double soxPeak = test::soxStats(tone)[QStringLiteral("Pk lev dB")].value(0);
    const double soxRms = test::soxStats(tone)[QStringLiteral("RMS lev dB")].value(0);
    const test::ReferenceLoudness reference = test::ffmpegLoudness(tone);
    ASSERT_TRUE(reference.ok);

    test::LivePlayback playback;
    ASSERT_TRUE(playback.isOpen());
    InstalledPlayer installed(playback.player);
    EngineFeed *feed = EngineFeed::instance();
    QSignalSpy changed(feed, &EngineFeed::engineChanged);
    EXPECT_EQ(feed->spectrumFrame(), nullptr);

    QObject view;
    feed->subscribe(&view);
    QSignalSpy ticks(feed, &EngineFeed::tick);
    ASSERT_TRUE(ticks.wait(1000));
    // An engine that has played nothing yet: no frame, an empty phase block.
    EXPECT_EQ(feed->spectrumFrame(), nullptr);
    ASSERT_NE(feed->phaseBlock(), nullptr);
    EXPECT_EQ(feed->phaseBlock()->count, 0);
    EXPECT_FALSE(feed->isRunning());

    ASSERT_TRUE(playback.play(tone, 48000, 2));
    EXPECT_TRUE(feed->isRunning());
    for (int step = 0; step < 50; ++step) { // 5 s of audio, a tick after every 100 ms
        playback.run(4800);
        ASSERT_TRUE(ticks.wait(1000));
    }

    EXPECT_EQ(feed->spectrumFftSize(), 4096);
    EXPECT_EQ(feed->spectrumSampleRate(), 48000);
    const dsp::SpectrumFrame *frame = feed->spectrumFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->levels.size(), 2049u);
    const auto peak = std::max_element(frame->levels.begin() + 1, frame->levels.end());
    EXPECT_EQ(peak - frame->levels.begin(), 85); // 1000 Hz / (48000 / 4096 Hz) = 85.3
    EXPECT_NEAR(*peak, soxPeak, 1.0);            // a sine's level in dB is its peak level

    const std::shared_ptr<engine::TrackMeter> master = EngineFeed::trackMeter(0);
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(master->channelCount(), 2);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(master->read(c).peakDb, soxPeak, 0.05);
        EXPECT_NEAR(master->read(c).rmsDb, soxRms, 0.05);
    }
    engine::LiveAnalysis *analysis = EngineFeed::liveAnalysis();
    EXPECT_NEAR(analysis->momentaryLufs.load(), reference.integratedLufs, 0.1);
    EXPECT_NEAR(analysis->shortTermLufs.load(), reference.integratedLufs, 0.1);
    EXPECT_NEAR(analysis->integratedLufs.load(), reference.integratedLufs, 0.1);
    EXPECT_NEAR(analysis->truePeakDb.load(), reference.truePeakDb, 0.2);
    EXPECT_GE(analysis->loudnessBlocks.load(), 40);
    EXPECT_NEAR(feed->correlation(), 1.0f, 1e-3);
    // Identical channels turned by 45 degrees: every point on the vertical axis.
    const engine::PhaseBlock *block = feed->phaseBlock();
    ASSERT_NE(block, nullptr);
    ASSERT_GT(block->count, 0);
    for (int i = 0; i < block->count; ++i) {
        EXPECT_NEAR(block->points[size_t(i)].x, 0.0f, 1e-6f);
        EXPECT_LE(std::abs(block->points[size_t(i)].y), 0.1f * 1.4143f);
    }

    // The empty record: the next tick delivers nothing.
    EngineFeed::install({});
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(ticks.wait(1000));
    EXPECT_EQ(feed->spectrumFrame(), nullptr);
    EXPECT_EQ(feed->phaseBlock(), nullptr);
    EXPECT_EQ(feed->correlation(), 0.0f);
    feed->unsubscribe(&view);
}
