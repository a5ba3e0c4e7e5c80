// The platform device's audio-thread paths without a sound system: the render-ahead
// thread's rendering and rate conversion, the sink's pulls and the source's pushes, each
// run under the real-time watch, and what comes out measured against the tone that went in.

#include "engine/live/DeviceStreams.h"

#include "support/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using namespace cv;

namespace {

// The frequency of a sine from its upward zero crossings, skipping the converter's start.
double frequencyOf(const std::vector<float> &x, int rate, size_t skip)
{
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t i = skip + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : double(crossings - 1) * rate / double(last - first);
}

} // namespace

TEST(RealtimeDeviceStreams, RenderingConvertingAndPullingNeverAllocateLockOrWait)
{
    // The engine runs at 48 kHz, the stream at 44.1 kHz: the render path converts.
    const int engineRate = 48000, streamRate = 44100, channels = 2;
    double phase = 0.0;
    core::Frames expectedClock = 0;
    bool clockInOrder = true;
    engine::OutputStream output;
    output.setup(channels, 256, engineRate, streamRate, [&](const core::AudioBlock &block, core::Frames clock) {
        clockInOrder = clockInOrder && clock == expectedClock;
        expectedClock += block.frames;
        for (core::Frames f = 0; f < block.frames; ++f) {
            const float v = float(0.5 * std::sin(phase));
            phase += 2.0 * std::numbers::pi * 1000.0 / engineRate;
            block.channels[0][f] = v;
            block.channels[1][f] = -v;
        }
    });
    output.clear();

    // The sink asks for odd byte counts, as sound systems do, each within what the render-ahead
    // keeps (two blocks: some 500 frames here), so none runs short.
    const int requests[] = {1000, 3000, 13, 2048, 777};
    std::vector<char> request(4096);
    std::vector<float> left(size_t(streamRate) * 2), right(size_t(streamRate) * 2);
    size_t pulled = 0;
    std::vector<char> partial;
    const test::RealtimeViolations seen = test::realtimeViolationsDuring([&] {
        for (int round = 0; pulled + 4096 < left.size(); ++round) {
            while (output.needsRender())
                output.renderBlock();
            const qint64 bytes = requests[round % 5];
            const qint64 filled = output.pull(request.data(), bytes, true);
            for (qint64 at = 0; at + 8 <= filled; at += 8) {
                std::memcpy(&left[pulled], request.data() + at, 4);
                std::memcpy(&right[pulled], request.data() + at + 4, 4);
                ++pulled;
            }
        }
    });
    EXPECT_EQ(seen.describe(), "none");
    EXPECT_TRUE(clockInOrder);
    EXPECT_EQ(output.frameClock(), expectedClock);
    EXPECT_EQ(output.underruns(), 0);
    left.resize(pulled);
    right.resize(pulled);
    EXPECT_NEAR(frequencyOf(left, streamRate, 2000), 1000.0, 1.0) << "the tone at the stream's rate";
    for (size_t i = 2000; i < pulled; i += 997)
        ASSERT_EQ(right[i], -left[i]) << "the channels stay in place, frame " << i;
    EXPECT_NEAR(*std::max_element(left.begin() + 2000, left.end()), 0.5f, 0.01f);
}

TEST(RealtimeDeviceStreams, PushingJoiningAndConvertingInputNeverAllocateLockOrWait)
{
    // A mono device at 44.1 kHz feeds a stereo engine at 48 kHz in blocks of 128.
    const int engineRate = 48000, streamRate = 44100;
    std::vector<float> received[2] = {std::vector<float>(size_t(engineRate) * 2), std::vector<float>(size_t(engineRate) * 2)};
    size_t count = 0;
    core::Frames nextClock = -1;
    bool inOrder = true;
    int largestBlock = 0;
    engine::InputStream input;
    input.setup(2, 128, 1, streamRate, engineRate, [&](const core::AudioBlock &block, core::Frames clock) {
        inOrder = inOrder && (nextClock < 0 || clock == nextClock);
        nextClock = clock + block.frames;
        largestBlock = std::max(largestBlock, int(block.frames));
        for (core::Frames f = 0; f < block.frames && count < received[0].size(); ++f, ++count) {
            received[0][count] = block.channels[0][f];
            received[1][count] = block.channels[1][f];
        }
    });

    std::vector<float> tone(static_cast<size_t>(streamRate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / streamRate));
    const char *bytes = reinterpret_cast<const char *>(tone.data());
    const qint64 total = qint64(tone.size() * sizeof(float));
    // Writes that split frames, and one larger than a conversion chunk.
    const qint64 writes[] = {1001, 7, 3, 20000, 64, 4095};
    const test::RealtimeViolations seen = test::realtimeViolationsDuring([&] {
        for (qint64 at = 0, w = 0; at < total; ++w) {
            const qint64 n = std::min(writes[w % 6], total - at);
            input.push(bytes + at, n, 9600);
            at += n;
        }
    });
    EXPECT_EQ(seen.describe(), "none");
    EXPECT_TRUE(inOrder);
    EXPECT_LE(largestBlock, 128);
    received[0].resize(count);
    received[1].resize(count);
    EXPECT_NEAR(double(count), double(engineRate), 200.0) << "one second at the engine's rate";
    EXPECT_NEAR(frequencyOf(received[0], engineRate, 2000), 1000.0, 1.0);
    EXPECT_EQ(received[1], received[0]) << "the engine's second channel repeats the device's only one";
}
