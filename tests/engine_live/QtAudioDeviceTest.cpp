// The platform device where the machine may have no sound system at all: its refusals are
// its own sentences, and its frame ring and input joiner keep the channels in place
// whatever sizes the sound system reads and writes.

#include "engine/live/AudioFrameRing.h"
#include "engine/live/QtAudioDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace cv;
using engine::AudioFrameRing;
using engine::DeviceConfig;
using engine::FrameJoiner;

TEST(QtAudioDevice, RefusesWhatItCannotOpenInItsOwnWords)
{
    engine::QtAudioDevice device;
    const auto none = [](const core::AudioBlock &, core::Frames) {};
    QString error;
    EXPECT_FALSE(device.start(&error));
    EXPECT_EQ(error, QStringLiteral("No audio device is open."));

    DeviceConfig config;
    config.deviceId = QStringLiteral("00ff00ff"); // no platform device has this id
    config.blockFrames = 8;
    EXPECT_FALSE(device.openOutput(config, none, &error));
    EXPECT_EQ(error, QStringLiteral("The audio output device was not found."));
    EXPECT_FALSE(device.isOutputOpen());
    EXPECT_EQ(device.outputConfig().blockFrames, 16); // the configuration tried, clamped
    config.blockFrames = 10000;
    EXPECT_FALSE(device.openInput(config, none, &error));
    EXPECT_EQ(error, QStringLiteral("The audio input device was not found."));
    EXPECT_EQ(device.inputConfig().blockFrames, 8192);
    EXPECT_FALSE(device.isRunning());
    EXPECT_EQ(device.outputSampleRate(), 0);
    EXPECT_EQ(device.outputLatencyFrames(), 0);

    // Without any output device, the default one cannot be found either.
    if (device.outputDevices().isEmpty()) {
        config.deviceId.clear();
        EXPECT_FALSE(device.openOutput(config, none, &error));
        EXPECT_EQ(error, QStringLiteral("The audio output device was not found."));
    }
    for (const engine::DeviceInfo &info : device.outputDevices() + device.inputDevices()) {
        EXPECT_FALSE(info.id.isEmpty());
        EXPECT_GE(info.maxChannels, 1);
        EXPECT_LE(info.maxChannels, 8);
    }
}

TEST(AudioFrameRing, ServesWholeFramesWhateverTheRequest)
{
    AudioFrameRing ring;
    ring.setup(2, 64);
    std::vector<float> frames;
    for (int f = 0; f < 20; ++f) {
        frames.push_back(float(f + 1));
        frames.push_back(-float(f + 1));
    }
    // A full ring takes whole frames only: 64 samples hold 32 frames.
    EXPECT_EQ(ring.write(frames.data(), 20), 20);
    EXPECT_EQ(ring.write(frames.data(), 20), 12);
    EXPECT_EQ(ring.heldSamples(), 64);

    // Requests of odd byte counts, and one larger than the ring holds.
    std::vector<float> out;
    for (qint64 bytes : {13, 4, 8, 30, 300}) {
        SCOPED_TRACE(bytes);
        std::vector<char> buffer(size_t(bytes), char(0x55));
        bool shortfall = false;
        const qint64 filled = ring.pull(buffer.data(), bytes, &shortfall);
        EXPECT_EQ(filled, bytes / 8 * 8);
        EXPECT_EQ(shortfall, bytes == 300);
        const size_t count = size_t(filled) / sizeof(float);
        const size_t start = out.size();
        out.resize(start + count);
        std::memcpy(out.data() + start, buffer.data(), size_t(filled));
    }
    // Every frame came out as it went in: left positive, right its negative.
    size_t f = 0;
    for (; f + 1 < out.size() && out[f] != 0.0f; f += 2)
        EXPECT_EQ(out[f + 1], -out[f]) << f;
    EXPECT_EQ(f / 2, 32u);
    for (; f < out.size(); ++f)
        EXPECT_EQ(out[f], 0.0f);
}

TEST(FrameJoiner, KeepsAFrameSplitBetweenWrites)
{
    FrameJoiner joiner;
    joiner.setChannels(3);
    std::vector<float> stream;
    for (int f = 0; f < 50; ++f)
        for (int c = 0; c < 3; ++c)
            stream.push_back(float(f * 10 + c));
    const char *bytes = reinterpret_cast<const char *>(stream.data());
    const qint64 total = qint64(stream.size() * sizeof(float));
    std::vector<float> joined;
    qint64 at = 0;
    for (qint64 size : {5, 7, 12, 1, 100, 3, 472}) {
        const qint64 n = std::min(size, total - at);
        joiner.feed(bytes + at, n, [&](const float *frames, qint64 count) {
            joined.insert(joined.end(), frames, frames + count * 3);
        });
        at += n;
    }
    ASSERT_EQ(at, total);
    EXPECT_EQ(joined, stream);
}
