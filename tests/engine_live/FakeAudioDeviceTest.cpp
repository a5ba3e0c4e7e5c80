// The fake device against figures worked out by hand: how many blocks a second holds, what
// a loopback delays, what a drop leaves, what a rate conversion yields.

#include "engine/live/FakeAudioDevice.h"

#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace cv;
using engine::DeviceConfig;
using engine::FakeAudioDevice;

namespace {

// Drives a simulated audio device through its public calls and compares callback counts, clocks
// and captured samples with exact figures. Time moves in one of two ways: process() advances an
// unpaced device by a given number of frames and has run the callbacks when it returns, while a
// paced device delivers on its own thread as a clock supplied by the test moves on. Tests open a
// direction, start, advance and then read the results. The config helper defaults to 48 kHz stereo
// in 512-frame blocks, and a device rate of 0 leaves the stream at the callback rate.
DeviceConfig config(int rate = 48000, int channels = 2, int block = 512, int deviceRate = 0)
{
    DeviceConfig c;
    c.sampleRate = rate;
    c.channels = channels;
    c.blockFrames = block;
    c.deviceSampleRate = deviceRate;
    return c;
}

// Waits until the frame clock reaches `frames`, then until the pacing thread has read its
// clock twice more: the blocks due at that time have then all been delivered, so none
// beyond them can come. `reads` counts the pacing clock's reads.
void settle(const FakeAudioDevice &device, core::Frames frames, const std::atomic<int> &reads)
{
    // A failed ASSERT_TRUE returns from this helper alone, so it must return void, and the calling
    // test goes on to its own checks.
    ASSERT_TRUE(test::waitUntil([&] { return device.frameClock() >= frames; }, std::chrono::seconds(5)));
    // One further read would prove only that the round in progress had ended; the second proves
    // that the round begun after this point has delivered its blocks too.
    const int seen = reads.load();
    ASSERT_TRUE(test::waitUntil([&] { return reads.load() >= seen + 2; }, std::chrono::seconds(5)));
}

} // namespace

TEST(FakeAudioDevice, PacedDeviceDeliversTheWholeBlocksThatFellDue)
{
    // A clock under the test's control: one second passes at once, as after a stall.
    std::atomic<qint64> now{5'000'000'000};
    // Atomic, like the clock and the block count, because the pacing thread and the test thread
    // both use it.
    std::atomic<int> reads{0};
    FakeAudioDevice device;
    device.setPaced(true);
    device.setPacingClock([&] {
        ++reads;
        return now.load();
    });
    std::atomic<int> blocks{0};
    ASSERT_TRUE(device.openOutput(config(), [&](const core::AudioBlock &, core::Frames) { ++blocks; }, nullptr));
    ASSERT_TRUE(device.start(nullptr));
    settle(device, 0, reads);
    // The clock already stands at five seconds when the device starts, so a count of zero shows
    // that blocks fall due from the start, not from the clock's zero.
    EXPECT_EQ(blocks.load(), 0);
    now += 1'000'000'000;
    settle(device, 93 * 512, reads);
    // 93 x 512 = 47616 <= 48000 < 94 x 512.
    EXPECT_EQ(blocks.load(), 93);
    EXPECT_EQ(device.frameClock(), 93 * 512);
    // The 384 frames left over from the first second must carry on: 384 + 24000 holds 47 more
    // blocks, whereas 24000 alone holds 46 and would end at 139.
    now += 500'000'000; // 72000 frames due: 140 blocks
    settle(device, 140 * 512, reads);
    // The callback writes to blocks by reference, and blocks is destroyed before the device
    // because it is declared after it, so the device is stopped while the counter still exists.
    device.stop();
    EXPECT_EQ(blocks.load(), 140);
}

TEST(FakeAudioDevice, UnpacedDeviceRunsWithoutCallingBack)
{
    FakeAudioDevice device;
    int calls = 0;
    ASSERT_TRUE(device.openOutput(config(), [&](const core::AudioBlock &, core::Frames) { ++calls; }, nullptr));
    ASSERT_TRUE(device.start(nullptr));
    EXPECT_TRUE(device.isRunning());
    // Leaves time for a stray callback to show itself; without pacing only process() may move the
    // device.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(device.clockNs(), 0);
    device.process(1024);
    EXPECT_EQ(calls, 2);
    // Multiplying first in 64 bits keeps the fraction of a second: 1024 frames give 21333333 ns,
    // rounded down.
    EXPECT_EQ(device.clockNs(), 1024LL * 1'000'000'000 / 48000);
}

TEST(FakeAudioDevice, DroppedBlocksAreSilenceAndCountAsUnderruns)
{
    FakeAudioDevice device;
    std::vector<core::Frames> clocks;
    ASSERT_TRUE(device.openOutput(config(48000, 1, 100),
                                  [&](const core::AudioBlock &b, core::Frames clock) {
                                      clocks.push_back(clock);
                                      std::fill_n(b.channels[0], b.frames, 1.0f);
                                  },
                                  nullptr));
    ASSERT_TRUE(device.start(nullptr));
    device.process(100);
    // The next three blocks, at frames 100, 200 and 300, skip the callback but still advance the
    // clock, so the callback sees 0 and then 400.
    device.setDropBlocks(3);
    device.process(500);
    EXPECT_EQ(device.underrunCount(), 3);
    EXPECT_EQ(device.frameClock(), 600);
    EXPECT_EQ(clocks, (std::vector<core::Frames>{0, 400, 500}));
    ASSERT_EQ(device.capturedFrames(), 600);
    const float *out = device.captured(0);
    // The frames checked sit on both sides of each edge: 99 and 400 are played, 100 and 399 are
    // dropped.
    for (core::Frames f : {0, 99, 400, 599})
        EXPECT_EQ(out[f], 1.0f) << f;
    for (core::Frames f : {100, 250, 399})
        EXPECT_EQ(out[f], 0.0f) << f;
}

TEST(FakeAudioDevice, LoopbackDelaysTheOutputByBothLatencies)
{
    FakeAudioDevice device;
    device.setLoopback(true);
    device.setOutputLatency(100);
    device.setInputLatency(100);
    // With the generator at zero, a nonzero input sample can come only from the loopback.
    device.setInputGenerator([](core::Frames, int) { return 0.0f; });
    // Output frame f of channel 0 is f, of channel 1 is -f.
    ASSERT_TRUE(device.openOutput(config(48000, 2, 64),
                                  [](const core::AudioBlock &b, core::Frames clock) {
                                      for (int j = 0; j < b.frames; ++j) {
                                          b.channels[0][j] = float(clock + j);
                                          b.channels[1][j] = -float(clock + j);
                                      }
                                  },
                                  nullptr));
    std::vector<std::vector<float>> input(3);
    ASSERT_TRUE(device.openInput(config(48000, 3, 64),
                                 [&](const core::AudioBlock &b, core::Frames clock) {
                                     // Each block's clock must equal the frames gathered so far,
                                     // so the input has no gap or overlap.
                                     EXPECT_EQ(clock, core::Frames(input[0].size()));
                                     for (int c = 0; c < 3; ++c)
                                         input[size_t(c)].insert(input[size_t(c)].end(), b.channels[c],
                                                                 b.channels[c] + b.frames);
                                 },
                                 nullptr));
    EXPECT_EQ(device.outputLatencyFrames(), 100);
    ASSERT_TRUE(device.start(nullptr));
    device.process(1024);
    ASSERT_EQ(input[0].size(), 1024u);
    for (size_t f : {0u, 199u})
        EXPECT_EQ(input[0][f], 0.0f) << f;
    // Output frame 0 is itself 0, so frame 200 alone would not rule out a longer delay; frame 201
    // reading 1 does.
    for (size_t f : {200u, 201u, 777u, 1023u}) {
        EXPECT_EQ(input[0][f], float(f - 200)) << f;
        EXPECT_EQ(input[1][f], -float(f - 200)) << f;
        EXPECT_EQ(input[2][f], -float(f - 200)) << f; // beyond the output's channels: its last
    }
}

TEST(FakeAudioDevice, FormatsAndRefusals)
{
    FakeAudioDevice device;
    QString error;
    EXPECT_FALSE(device.start(&error));
    EXPECT_EQ(error, QStringLiteral("No device is open."));
    const auto none = [](const core::AudioBlock &, core::Frames) {};
    struct Case {
        DeviceConfig config;
        bool output;
        bool ok;
    } cases[] = {
        {config(1000), true, false},        {config(1000), false, true}, // any input rate
        {config(48000, 0), true, false},    {config(48000, 9), false, false},
        {config(48000, 2, 0), true, false}, {config(192000, 8, 1), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config.sampleRate);
        // Cleared so that a message left by an earlier case cannot satisfy this one.
        error.clear();
        const bool ok = c.output ? device.openOutput(c.config, none, &error) : device.openInput(c.config, none, &error);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.output ? QStringLiteral("Unsupported output format.")
                                      : QStringLiteral("Unsupported input format."));
        }
    }
    EXPECT_EQ(device.outputDevices().size(), 1);
    EXPECT_EQ(device.outputDevices().front().id, QStringLiteral("fake-out"));
    EXPECT_EQ(device.inputDevices().front().name, QStringLiteral("Fake Input"));
}

TEST(FakeAudioDevice, SampleRatesAndClockFollowTheOpenDirections)
{
    FakeAudioDevice device;
    const auto none = [](const core::AudioBlock &, core::Frames) {};
    ASSERT_TRUE(device.openOutput(config(48000, 2, 480, 96000), none, nullptr));
    ASSERT_TRUE(device.openInput(config(32000, 1, 480), none, nullptr));
    EXPECT_EQ(device.outputSampleRate(), 96000);
    EXPECT_EQ(device.inputSampleRate(), 32000);
    ASSERT_TRUE(device.start(nullptr));
    device.process(48000);
    // The clock counts frames at the callback rate, not the stream's: 48000 frames at 48 kHz are
    // one second, where 96 kHz would give half.
    EXPECT_EQ(device.clockNs(), 1'000'000'000);
    // The callbacks ran at 48 kHz; the stream holds the same second at 96 kHz, less the
    // converter's delay.
    EXPECT_NEAR(double(device.capturedFrames()), 96000.0, 200.0);
    device.stop();
    device.closeOutput();
    EXPECT_EQ(device.outputSampleRate(), 0);
    EXPECT_EQ(device.clockNs(), 1'500'000'000); // now counted at the input's 32 kHz
    device.closeInput();
    // With both directions closed the frame count is kept and read at 48 kHz, which gives one
    // second again.
    EXPECT_EQ(device.clockNs(), 1'000'000'000);
}
