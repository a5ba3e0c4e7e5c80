#pragma once

// The engine as the live panels see it in tests: either a hand-made measurement record whose
// figures the test writes itself, or a player on the fake device playing what sox made,
// installed into the engine meter feed for the test's length. Ticks come from the feed's
// own timer while a view is shown; `tick` waits for the next one.

#include "engine/LiveAnalysis.h"
#include "engine/TrackMeter.h"
#include "engine/live/Player.h"
#include "services/live/EnginePreviewPlayer.h" // what the playback helper plays through
#include "support/ui/LivePlayback.h"
#include "ui/panels/framework/EngineFeed.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace cv::test {

struct HandMadeEngine {
    engine::LiveAnalysis record;
    std::shared_ptr<engine::TrackMeter> input;
    bool running = false;

    HandMadeEngine()
    {
        record.masterMeter = std::make_shared<engine::TrackMeter>(2, 48000.0);
        ui::panels::EngineFeed::Hooks hooks;
        hooks.liveAnalysis = &record;
        hooks.inputMeter = [this] { return input; };
        hooks.isRunning = [this] { return running; };
        ui::panels::EngineFeed::install(hooks);
    }
    ~HandMadeEngine() { ui::panels::EngineFeed::install({}); }

    // One block of `frames` frames of `value` on every channel of the meter.
    static void meter(engine::TrackMeter &meter, float value, int frames = 4800)
    {
        const std::vector<float> block(size_t(frames), value);
        std::vector<const float *> channels(size_t(std::max(meter.channelCount(), 1)), block.data());
        meter.update(channels.data(), frames);
    }
};

struct PlayedEngine {
    LivePlayback playback;

    PlayedEngine()
    {
        engine::Player &player = playback.player;
        ui::panels::EngineFeed::Hooks hooks;
        hooks.liveAnalysis = &player.analysis();
        hooks.isRunning = [&player] { return player.state() != engine::TransportState::Stopped; };
        hooks.playPosition = [&player] { return qint64(player.position()); };
        ui::panels::EngineFeed::install(hooks);
    }
    ~PlayedEngine() { ui::panels::EngineFeed::install({}); }

    // `seconds` of audio (whole blocks of 512), a feed tick after about every 100 ms of it
    // (the views must be shown).
    void play(double seconds)
    {
        QSignalSpy ticks(ui::panels::EngineFeed::instance(), &ui::panels::EngineFeed::tick);
        const qint64 total = qint64(seconds * 48000.0 + 0.5);
        for (qint64 done = 0; done < total;) {
            const qint64 step = std::min<qint64>(9 * 512, total - done);
            playback.run(step);
            done += (step + 511) / 512 * 512;
            const int before = int(ticks.count());
            EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() > before; }, 2000));
        }
    }
};

// Waits for the next tick of the feed.
inline bool tick()
{
    QSignalSpy ticks(ui::panels::EngineFeed::instance(), &ui::panels::EngineFeed::tick);
    return ticks.wait(2000);
}

} // namespace cv::test
