// What the player measures of its output for the UI, against the figures of the standards:
// a stereo 1 kHz sine at -20 dBFS reads -20 LUFS (BS.1770), its RMS is 3.01 dB below its peak,
// and identical channels correlate at 1.

#include "PlayerRig.h"
#include "engine/LiveAnalysis.h"
#include "engine/TrackMeter.h"
#include "support/ExternalTools.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

using namespace livetest;
using namespace cv;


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
    EXPECT_GT(analysis.readPhaseBlock().count, 0);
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
        ASSERT_EQ(meter->channelCount(), 2);
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(meter->read(c).peakDb, -20.0, 0.01);
            EXPECT_NEAR(meter->read(c).rmsDb, -23.01, 0.02);
        }
    }
    EXPECT_EQ(silent->read(0).peakDb, engine::TrackMeter::kFloorDb);

    // Stopped, the meters fall 24 dB a second from what they held.
    rig.player.stop();
    rig.run(512);
    rig.run(48000);
    EXPECT_NEAR(track->read(0).peakDb, -44.0, 0.6);
    EXPECT_NEAR(master->read(1).peakDb, -44.0, 0.6);

    // A track that went takes its meter with it.
    session.data.tracks.removeAt(session.data.trackIndex(2));
    rig.player.setSession(session.build());
    ASSERT_TRUE(rig.player.waitForPlans());
    std::lock_guard guard(analysis.lock);
    EXPECT_FALSE(analysis.trackMeters.contains(2));
    EXPECT_TRUE(analysis.trackMeters.contains(1));
}


// A file played to its end, then the silence the player renders so that the readings fall:
// the integrated loudness, the range and the true peak stay those of the file alone, as
// ffmpeg's ebur128 measures it (a -6 dBFS tone: -9.0 LUFS and 0.0 LU; with three seconds of
// silence after it, -9.2 LUFS and 8.8 LU), while the momentary and short-term loudness fall.
TEST(LiveAnalysis, TheSilenceAfterAStopMovesOnlyTheMomentaryAndShortTermLoudness)
{
    if (!cv::test::haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    constexpr int kRate = 48000;
    constexpr core::Frames kFrames = 10 * kRate;
    // A logarithmic sweep from 100 Hz to 10 kHz: its K-weighted loudness rises along it.
    auto sweep = std::vector<float>(size_t(kFrames));
    const double rise = std::log(100.0);
    for (core::Frames i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate, length = double(kFrames) / kRate;
        const double phase = 2.0 * std::numbers::pi * 100.0 * length / rise * (std::exp(t / length * rise) - 1.0);
        sweep[size_t(i)] = float(0.5 * std::sin(phase));
    }
    const struct {
        const char *what;
        std::vector<float> samples;
    } cases[] = {
        {"tone", cv::test::sine(1000.0, kRate, kFrames, -6.0)},
        {"sweep", sweep},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = folder.filePath(QString::fromLatin1(c.what) + QStringLiteral(".wav"));
        ASSERT_TRUE(cv::test::writeFloatWav(file, {c.samples}, kRate));
        const cv::test::ReferenceLoudness reference = cv::test::ffmpegLoudness(file);
        ASSERT_TRUE(reference.ok);

        PlayerRig rig;
        SessionBuilder session(kRate, 1);
        rig.resolver->add(10, cv::test::bufferOf({c.samples}));
        session.media(10, kFrames, 1);
        session.track(1, TrackKind::Audio, 1);
        session.clip(20, 1, 0, kFrames, 10);
        rig.install(session);
        engine::LiveAnalysis &analysis = rig.player.analysis();
        rig.player.play();
        rig.run(kFrames + 4 * rig.block);
        ASSERT_EQ(rig.player.state(), TransportState::Stopped) << "the play did not end with the file";
        const float playedShortTerm = analysis.shortTermLufs.load();
        EXPECT_GT(playedShortTerm, -30.0f);

        rig.run(4 * kRate);
        EXPECT_EQ(analysis.momentaryLufs.load(), -200.0f) << "the momentary loudness did not fall";
        EXPECT_EQ(analysis.shortTermLufs.load(), -200.0f) << "the short-term loudness did not fall";
        EXPECT_NEAR(analysis.integratedLufs.load(), reference.integratedLufs, 0.1);
        EXPECT_NEAR(analysis.rangeLu.load(), reference.rangeLu, 0.1);
        EXPECT_NEAR(analysis.truePeakDb.load(), reference.truePeakDb, 0.1);
    }
}

// Settings changed from the UI thread while the device's own thread plays: with the UI
// polling as the meter feed does, ThreadSanitizer finds no race.
TEST(LiveAnalysis, SettingsChangeWhileTheDeviceThreadPlays)
{
    PlayerRig rig(512, 2, false);
    rig.device.setPaced(true);
    QString error;
    ASSERT_TRUE(rig.player.openOutput(deviceConfig(2, 512), &error)) << error.toStdString();
    SessionBuilder session = sineSession(*rig.resolver);
    rig.player.setSession(session.build());
    ASSERT_TRUE(rig.player.waitForPlans());
    engine::LiveAnalysis &analysis = rig.player.analysis();
    rig.player.play();

    const int sizes[] = {1024, 8192, 2048, 4096, 512, 16384};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int step = 0;
    float seen = 0.0f;
    while (std::chrono::steady_clock::now() < until) {
        if (step % 4 == 0)
            analysis.setSpectrumSettings(fftSettings(sizes[(step / 4) % 6]));
        if (step % 9 == 0)
            analysis.loudnessResetRequests.fetch_add(1);
        analysis.retireSpectrumAnalyser();
        if (dsp::SpectrumAnalyzer *current = analysis.currentSpectrumAnalyser()) {
            const dsp::SpectrumFrame &frame = current->latest();
            if (frame.sequence > 0)
                seen += frame.levels[1];
        }
        const engine::PhaseBlock &block = analysis.readPhaseBlock();
        for (int i = 0; i < block.count; ++i)
            seen += block.points[size_t(i)].y;
        seen += analysis.momentaryLufs.load() + analysis.correlation.load();
        std::shared_ptr<engine::TrackMeter> master;
        {
            std::lock_guard guard(analysis.lock);
            master = analysis.masterMeter;
        }
        if (master) {
            seen += master->read(0).peakDb;
            if (step % 13 == 0)
                master->requestReset(0);
        }
        ++step;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    analysis.setSpectrumSettings(fftSettings(2048));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!analysis.currentSpectrumAnalyser() || analysis.currentSpectrumAnalyser()->settings().fftSize != 2048
            || analysis.spectrumSlot().pending)
           && std::chrono::steady_clock::now() < deadline) {
        analysis.retireSpectrumAnalyser();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rig.device.stop();
    EXPECT_EQ(analysis.currentSpectrumAnalyser()->settings().fftSize, 2048);
    EXPECT_TRUE(std::isfinite(seen));
}
