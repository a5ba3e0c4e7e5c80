// The platform device where the machine may have no sound system at all: its refusals are
// its own sentences, and its frame ring and input joiner keep the channels in place
// whatever sizes the sound system reads and writes. On the real desktop's sound server it
// plays what it is given, sample for sample.

#include "engine/live/AudioFrameRing.h"
#include "engine/live/DeviceStreams.h"
#include "engine/live/QtAudioDevice.h"
#include "support/SinkRecording.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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

// A sound server's sink takes its 20 ms periods back to back once its buffer has room for
// several (after the pull timer ran late): the render-ahead holds a whole sink buffer, so
// such a burst is served from the ring and none of it turns into silence.
TEST(OutputStream, ServesABurstOfPullsAsLargeAsTheSinkBuffer)
{
    const int sinkFrames = 4800, periodFrames = 960;
    core::Frames next = 0;
    engine::OutputStream output;
    output.setup(2, 512, 48000, 48000, [&](const core::AudioBlock &block, core::Frames clock) {
        EXPECT_EQ(clock, next);
        for (core::Frames f = 0; f < block.frames; ++f) {
            block.channels[0][f] = float(clock + f + 1);
            block.channels[1][f] = -float(clock + f + 1);
        }
        next = clock + block.frames;
    }, sinkFrames);
    output.clear();
    std::vector<float> period(size_t(2 * periodFrames));
    float expected = 1.0f;
    for (int round = 0; round < 3; ++round) {
        while (output.needsRender())
            output.renderBlock();
        for (int pull = 0; pull < sinkFrames / periodFrames; ++pull) {
            output.pull(reinterpret_cast<char *>(period.data()), qint64(period.size() * sizeof(float)), true);
            for (int f = 0; f < periodFrames; ++f, expected += 1.0f) {
                ASSERT_EQ(period[size_t(2 * f)], expected) << "round " << round << ", pull " << pull << ", frame " << f;
                ASSERT_EQ(period[size_t(2 * f + 1)], -expected);
            }
        }
    }
    EXPECT_EQ(output.underruns(), 0);
}

// On the real desktop's sound server (a null sink at 48 kHz, stereo float): what the output
// callback renders is what the server plays, every sample in order with nothing lost or
// added, and the render-ahead thread keeps pace with the server for seconds on end.
TEST(SoundServer, PlatformDevicePlaysEverySampleItIsGiven)
{
    if (test::testSinkName().isEmpty())
        GTEST_SKIP() << "needs the real desktop's sound server (tests/desktop/real-desktop.sh sets WL_TEST_SINK)";
    // A signal that never repeats, so its place in the recording is unambiguous: noise of
    // about -12 dBFS from a fixed seed, the right channel another stretch of it.
    const core::Frames total = 3 * 48000;
    std::vector<float> signal(size_t(2 * total + 48000));
    uint32_t state = 12345;
    for (float &v : signal) {
        state = state * 1664525u + 1013904223u;
        v = 0.25f * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    std::atomic<core::Frames> rendered{0};
    const auto render = [&](const core::AudioBlock &block, core::Frames clock) {
        for (core::Frames f = 0; f < block.frames; ++f) {
            const core::Frames at = clock + f;
            const bool inside = at < total;
            block.channels[0][f] = inside ? signal[size_t(at)] : 0.0f;
            block.channels[1][f] = inside ? signal[size_t(total + at)] : 0.0f;
        }
        rendered.store(clock + block.frames, std::memory_order_release);
    };

    QTemporaryDir folder;
    test::SinkRecording recording(folder.filePath(QStringLiteral("monitor.raw")));
    QString error;
    ASSERT_TRUE(recording.start(&error)) << error.toStdString();
    engine::QtAudioDevice device;
    DeviceConfig config; // the system default: the test sink
    config.blockFrames = 512;
    ASSERT_TRUE(device.openOutput(config, render, &error)) << error.toStdString();
    ASSERT_EQ(device.outputSampleRate(), 48000);
    ASSERT_TRUE(device.start(&error)) << error.toStdString();
    // Until the signal and half a second after it went out, then what the server still held.
    for (int i = 0; i < 200 && rendered.load(std::memory_order_acquire) < total + 24000; ++i)
        QThread::msleep(50);
    QThread::msleep(500);
    device.stop();
    const std::vector<std::vector<float>> heard = recording.stop();
    EXPECT_GE(rendered.load(), total + 24000) << "the device did not keep pace";
    EXPECT_EQ(device.underrunCount(), 0);

    // Where the signal lies in the recording, found from 0.1 s into it: a stream that joins a
    // running sink may lose its very start on the monitor (the server mixes it into audio the
    // monitor has already passed on), never anything later.
    const int64_t lead = 4800;
    const int64_t found = test::findStretch(heard[0], signal.data() + lead, 4800);
    ASSERT_GE(found, lead) << "the signal never reached the sound server (" << heard[0].size()
                           << " frames recorded, the first sound at " << test::firstSound(heard[0]) << ")";
    const int64_t at = found - lead;
    const int64_t first = test::firstSound(heard[0]);
    EXPECT_GE(first, at) << "sound before the signal";
    EXPECT_LE(first, found) << "the signal's start came late";
    ASSERT_GE(int64_t(heard[0].size()), at + total) << "the recording ended before the signal did";
    int64_t wrong = 0, firstWrong = -1;
    for (int64_t f = first - at; f < total; ++f) {
        const bool same = heard[0][size_t(at + f)] == signal[size_t(f)]
                          && heard[1][size_t(at + f)] == signal[size_t(total + f)];
        if (!same && wrong++ == 0)
            firstWrong = f;
    }
    EXPECT_EQ(wrong, 0) << "samples that differ from the signal, the first at frame " << firstWrong;
    EXPECT_EQ(test::firstSound(heard[0], at + total), int64_t(heard[0].size())) << "silence after the signal";
}
