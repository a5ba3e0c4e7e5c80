#pragma once

// A services Session with an engine host on an unpaced fake device: the test delivers the
// device's blocks itself and turns what the audio thread published into signals, so every
// transport, preview and recording step can be followed block by block.

#include "engine/Graph.h"
#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "engine/live/Recorder.h"
#include "services/live/DeviceService.h"
#include "services/live/EngineHost.h"
#include "services/live/TransportService.h"

#include "../services/SessionFixture.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <thread>

namespace cv::test {

struct LiveFixture {
    SessionFixture f;
    engine::FakeAudioDevice device;
    std::unique_ptr<services::EngineHost> host;

    LiveFixture() { host = std::make_unique<services::EngineHost>(f.session.get(), &device); }
    ~LiveFixture() { host.reset(); }

    services::Session &session() const { return *f.session; }
    engine::Player &player() const { return *host->player(); }
    services::TransportService &transport() const { return *host->transport(); }
    services::DeviceService &devices() const { return *host->devices(); }
    int block() const { return device.outputConfig().blockFrames; }

    // Lets the queued signals and the done functions of finished jobs run.
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Until the streams hold what the next block plays (the stream worker fills them on its
    // own thread, which a test delivering blocks at full speed would outrun).
    void waitForStreams() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (player().state() != engine::TransportState::Stopped
               && !player().graph().streamsReady(player().position(), block(), 0, 0)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Delivers blocks of audio, each once its streams are ready, then publishes the
    // player's state as signals.
    void run(core::Frames frames)
    {
        const int n = std::max(1, block());
        EXPECT_TRUE(player().waitForPlans());
        for (core::Frames done = 0; done < frames; done += n) {
            waitForStreams();
            device.process(n);
            player().tick();
        }
        settle();
    }

    // Where `count` samples of `expected`, times `scale`, are heard on a channel in what the
    // device played from frame `from` on (to within float rounding); -1 when nowhere.
    core::Frames heardAt(core::Frames from, const float *expected, core::Frames count, int channel,
                         float scale = 1.0f) const
    {
        const float *out = device.captured(channel);
        for (core::Frames d = from; d + count <= device.capturedFrames(); ++d) {
            core::Frames j = 0;
            while (j < count && std::fabs(out[d + j] - scale * expected[j]) <= 1e-6f)
                ++j;
            if (j == count)
                return d;
        }
        return -1;
    }

    // Channel c of what the device played, from frame `from` for `frames` frames.
    std::vector<float> played(int c, core::Frames from, core::Frames frames) const
    {
        const float *data = device.captured(c);
        std::vector<float> out;
        for (core::Frames i = from; i < from + frames && i < device.capturedFrames(); ++i)
            out.push_back(data[i]);
        return out;
    }
};

} // namespace cv::test
