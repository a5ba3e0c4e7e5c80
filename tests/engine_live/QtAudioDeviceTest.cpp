// The platform device where the machine may have no sound system at all: its refusals are
// its own sentences, and its frame ring and input joiner keep the channels in place
// whatever sizes the sound system reads and writes. On the real desktop's sound server it
// plays what it is given, sample for sample.

#include "engine/live/AudioFrameRing.h"
#include "engine/live/DeviceStreams.h"
#include "engine/live/QtAudioDevice.h"
#include "support/ExternalTools.h"
#include "support/KeptUp.h"
#include "support/SinkRecording.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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

// A ring that runs short is the render-ahead thread's own missed deadline, the server's word
// that it ran dry is the server's: both are underruns, told apart by the second count. Silence
// stands in for what the ring lacked; a shortfall before the sink was first served whole (the
// start) counts as neither.
TEST(OutputStream, TellsTheRingsShortfallsFromTheServerRunningDry)
{
    engine::OutputStream output;
    output.setup(2, 512, 48000, 48000, [](const core::AudioBlock &block, core::Frames) {
        for (int c = 0; c < block.channelCount; ++c)
            std::fill_n(block.channels[c], block.frames, 0.5f);
    });
    output.clear();
    std::vector<float> request(2 * 960, 1.0f);
    const auto pull = [&] {
        return output.pull(reinterpret_cast<char *>(request.data()), qint64(request.size() * sizeof(float)), true);
    };
    pull();
    EXPECT_EQ(output.underruns(), 0) << "the start's shortfall counted";
    while (output.needsRender())
        output.renderBlock();
    // Two blocks of 512 frames ahead: 960 are pulled whole, then 64 are left for the next 960.
    pull();
    ASSERT_EQ(request.back(), 0.5f);
    pull();
    EXPECT_EQ(request[2 * 63], 0.5f);
    EXPECT_EQ(request[2 * 64], 0.0f) << "silence where the ring ran short";
    EXPECT_EQ(output.underruns(), 1);
    EXPECT_EQ(output.serverUnderruns(), 0);
    output.noteServerUnderrun();
    EXPECT_EQ(output.underruns(), 2);
    EXPECT_EQ(output.serverUnderruns(), 1);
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

// A new stream begins with the lead of silence it was given, then every rendered frame in
// order: the lead delays what is played, it never replaces any of it.
TEST(OutputStream, ANewStreamPlaysItsLeadOfSilenceThenEveryFrame)
{
    const qint64 leadFrames = 3840; // 80 ms at 48 kHz
    engine::OutputStream output;
    output.setup(2, 512, 48000, 48000, [](const core::AudioBlock &block, core::Frames clock) {
        for (core::Frames f = 0; f < block.frames; ++f) {
            block.channels[0][f] = float(clock + f + 1);
            block.channels[1][f] = -float(clock + f + 1);
        }
    }, 4800);
    output.clear();
    output.lead(leadFrames);
    std::vector<float> heard;
    std::vector<float> period(2 * 960);
    for (int pull = 0; pull < 10; ++pull) {
        while (output.needsRender())
            output.renderBlock();
        output.pull(reinterpret_cast<char *>(period.data()), qint64(period.size() * sizeof(float)), true);
        heard.insert(heard.end(), period.begin(), period.end());
    }
    for (size_t f = 0; f < heard.size() / 2; ++f) {
        const float expected = f < size_t(leadFrames) ? 0.0f : float(f - size_t(leadFrames) + 1);
        ASSERT_EQ(heard[2 * f], expected) << "frame " << f;
        ASSERT_EQ(heard[2 * f + 1], -expected) << "frame " << f;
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

    // The server itself may run dry on a busy machine (its gap is heard, but is none of the
    // program's doing): such a play is played again. The program's own shortfalls fail.
    int64_t serverDry = 0;
    test::untilKeptUp("the signal", [&] { return serverDry; }, [&] {
        rendered.store(0, std::memory_order_release);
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
        serverDry += device.serverUnderrunCount();
        EXPECT_EQ(device.underrunCount() - device.serverUnderrunCount(), 0)
            << "the render-ahead thread left the ring short";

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
    }, [] {});
}

// A play started a moment after the last one stopped is heard as soon as its lead of silence
// has passed, as on a user's sound server. The recording asks the server for no latency, so
// the sink is left as an idle server has it: the silence between two plays is the pause
// between them and the start's lead, within the device's output latency. (A null sink left to
// itself held every new stream back for up to two seconds.)
TEST(SoundServer, APlayStartedAMomentAfterAStopIsHeardAtOnce)
{
    if (test::testSinkName().isEmpty())
        GTEST_SKIP() << "needs the real desktop's sound server (tests/desktop/real-desktop.sh sets WL_TEST_SINK)";
    constexpr int plays = 3;
    constexpr core::Frames stretch = 2 * 48000;
    constexpr double leadMs = 80.0; // the silence a device's start begins with
    // A stream held back by the sink, as a null sink left to itself did, was heard up to two
    // seconds late.
    constexpr double kHeldBackMs = 1000.0;
    // Noise of about -12 dBFS, a stretch of its own for each play, the right channel its negative.
    std::vector<float> noise(size_t(plays * stretch));
    uint32_t state = 777;
    for (float &v : noise) {
        state = state * 1664525u + 1013904223u;
        v = 0.25f * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    std::atomic<int> play{0};
    std::atomic<core::Frames> firstClock{-1};
    std::atomic<core::Frames> rendered{0};
    const auto render = [&](const core::AudioBlock &block, core::Frames clock) {
        if (firstClock.load(std::memory_order_acquire) < 0)
            firstClock.store(clock, std::memory_order_release);
        const core::Frames from = clock - firstClock.load(std::memory_order_acquire);
        const float *source = noise.data() + size_t(play.load(std::memory_order_acquire)) * size_t(stretch);
        for (core::Frames f = 0; f < block.frames; ++f) {
            const float v = from + f < stretch ? source[size_t(from + f)] : 0.0f;
            block.channels[0][f] = v;
            block.channels[1][f] = -v;
        }
        rendered.store(from + block.frames, std::memory_order_release);
    };

    QTemporaryDir folder;
    test::SinkRecording recording(folder.filePath(QStringLiteral("monitor.raw")), 0);
    QString error;
    ASSERT_TRUE(recording.start(&error)) << error.toStdString();
    engine::QtAudioDevice device;
    DeviceConfig config;
    config.blockFrames = 512;
    ASSERT_TRUE(device.openOutput(config, render, &error)) << error.toStdString();
    ASSERT_EQ(device.outputSampleRate(), 48000);
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> startedNs(plays), stoppedNs(plays);
    for (int k = 0; k < plays; ++k) {
        if (k > 0)
            QThread::msleep(250); // the user's pause, in which the server has nothing to play
        play.store(k, std::memory_order_release);
        firstClock.store(-1, std::memory_order_release);
        rendered.store(0, std::memory_order_release);
        ASSERT_TRUE(device.start(&error)) << error.toStdString();
        startedNs[size_t(k)] = clock.nsecsElapsed();
        // Until the server has taken a third of a second of it, beyond what is rendered ahead.
        for (int i = 0; i < 100 && rendered.load(std::memory_order_acquire) < 24000; ++i)
            QThread::msleep(50);
        stoppedNs[size_t(k)] = clock.nsecsElapsed();
        device.stop();
        ASSERT_GE(rendered.load(), 24000) << "the server did not take play " << k;
    }
    const auto startOf = [&](const std::vector<std::vector<float>> &heard, int k) {
        return test::findStretch(heard[0], noise.data() + size_t(k) * size_t(stretch), 4800);
    };
    std::vector<std::vector<float>> heard = recording.soFar();
    for (int i = 0; i < 100 && startOf(heard, plays - 1) < 0; ++i) {
        QThread::msleep(50);
        heard = recording.soFar();
    }
    heard = recording.stop();

    const double latencyMs = double(device.outputLatencyFrames()) * 1000.0 / 48000.0;
    for (int k = 1; k < plays; ++k) {
        SCOPED_TRACE(k);
        const int64_t before = startOf(heard, k - 1);
        const int64_t at = startOf(heard, k);
        ASSERT_GE(before, 0) << "play " << k - 1 << " never reached the server";
        ASSERT_GT(at, before) << "play " << k << " never reached the server after the one before";
        int64_t last = at - 1;
        while (last > before && heard[0][size_t(last)] == 0.0f && heard[1][size_t(last)] == 0.0f)
            --last;
        const double silenceMs = double(at - 1 - last) * 1000.0 / 48000.0;
        const double pauseMs = double(startedNs[size_t(k)] - stoppedNs[size_t(k - 1)]) / 1e6;
        std::printf("play %d: %.0f ms of silence after a pause of %.0f ms (lead %.0f ms, the device's latency %.0f ms)\n",
                    k, silenceMs, pauseMs, leadMs, latencyMs);
        // A busy machine may deliver the start's first block late; the fault held a new stream
        // back by seconds.
        EXPECT_LE(silenceMs, pauseMs + leadMs + latencyMs + kHeldBackMs)
            << "the play was held back: " << pauseMs << " ms between the stop and the start, the device's latency "
            << latencyMs << " ms";
    }
}

namespace {

void holdUpThisThread(int)
{
    timespec rest{0, 800'000'000};
    nanosleep(&rest, nullptr);
}

// A thread of this process by its name; 0 when none has it.
pid_t threadNamed(const QByteArray &name)
{
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &entry : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QLatin1Char('/') + entry + QStringLiteral("/comm"));
        if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == name)
            return pid_t(entry.toInt());
    }
    return 0;
}

} // namespace

// The thread that feeds the server held up longer than the server's buffer lasts (as a busy
// machine holds it up): the server plays a gap of silence, and the device counts it as an
// underrun, as it does a ring that ran short, rather than report an uninterrupted play.
TEST(SoundServer, AGapTheServerPlaysIsCountedAsAnUnderrun)
{
    if (test::testSinkName().isEmpty())
        GTEST_SKIP() << "needs the real desktop's sound server (tests/desktop/real-desktop.sh sets WL_TEST_SINK)";
    engine::QtAudioDevice device;
    DeviceConfig config;
    config.blockFrames = 512;
    QString error;
    ASSERT_TRUE(device.openOutput(config, [](const core::AudioBlock &block, core::Frames) {
        for (int c = 0; c < block.channelCount; ++c)
            std::fill_n(block.channels[c], block.frames, 0.1f);
    }, &error)) << error.toStdString();
    ASSERT_TRUE(device.start(&error)) << error.toStdString();
    const pid_t io = threadNamed("cv-audio-io");
    ASSERT_GT(io, 0);
    QThread::msleep(500);
    const core::Frames before = device.underrunCount();
    const core::Frames serverBefore = device.serverUnderrunCount();
    struct sigaction hold{};
    struct sigaction previous{};
    hold.sa_handler = holdUpThisThread;
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &previous), 0);
    // The server's word of the gap reaches the device once the thread goes on. A hold that
    // happened to fall where the server had more in hand is tried again.
    for (int hold = 0; hold < 3 && device.underrunCount() == before; ++hold) {
        ASSERT_EQ(syscall(SYS_tgkill, getpid(), io, SIGUSR1), 0);
        for (int i = 0; i < 40 && device.underrunCount() == before; ++i)
            QThread::msleep(50);
    }
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(device.underrunCount(), before);
    EXPECT_EQ(device.serverUnderrunCount() - serverBefore, device.underrunCount() - before)
        << "the ring held audio all along: every gap was the server's";
    device.stop();
}

// The client library's thread that carries what the sink writes to the server runs at the
// I/O thread's scheduling once the output plays: at the UI thread's, a busy machine held it
// up until the server ran dry.
TEST(SoundServer, TheThreadThatFeedsTheServerRunsAtTheDevicesPriority)
{
    if (test::testSinkName().isEmpty())
        GTEST_SKIP() << "needs the real desktop's sound server (tests/desktop/real-desktop.sh sets WL_TEST_SINK)";
    engine::QtAudioDevice device;
    DeviceConfig config;
    QString error;
    ASSERT_TRUE(device.openOutput(config, [](const core::AudioBlock &block, core::Frames) {
        for (int c = 0; c < block.channelCount; ++c)
            std::fill_n(block.channels[c], block.frames, 0.0f);
    }, &error)) << error.toStdString();
    ASSERT_TRUE(device.start(&error)) << error.toStdString();
    const auto policyOf = [](pid_t thread) { return sched_getscheduler(thread); };
    const pid_t io = threadNamed("cv-audio-io");
    ASSERT_GT(io, 0);
    if (policyOf(io) == SCHED_OTHER)
        GTEST_SKIP() << "this machine grants no real-time scheduling";
    int feeders = 0;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (!name.open(QIODevice::ReadOnly) || name.readAll().trimmed() != "threaded-ml")
            continue;
        ++feeders;
        EXPECT_EQ(policyOf(pid_t(task.toInt())), policyOf(io)) << "thread " << task.toStdString();
    }
    EXPECT_GE(feeders, 1);
    device.stop();
}

// A source the sound server gains while the device exists joins its input list, announced by
// `devicesChanged` without anyone asking; one it loses leaves the list the same way.
TEST(SoundServer, TheInputListFollowsTheServersSources)
{
    if (test::testSinkName().isEmpty())
        GTEST_SKIP() << "needs the real desktop's sound server (tests/desktop/real-desktop.sh sets WL_TEST_SINK)";
    engine::QtAudioDevice device;
    QSignalSpy changed(&device, &engine::AudioDevice::devicesChanged);
    const QString name = QStringLiteral("Wavelark-test-source");
    const auto listed = [&device, &name] {
        const QList<engine::DeviceInfo> inputs = device.inputDevices();
        return std::any_of(inputs.cbegin(), inputs.cend(), [&name](const engine::DeviceInfo &i) { return i.name == name; });
    };
    ASSERT_FALSE(listed());
    int code = -1;
    const QString module = QString::fromUtf8(test::runTool(QStringLiteral("pactl"),
                                                           {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                                            QStringLiteral("source_name=wl_test_sine"),
                                                            QStringLiteral("source_properties=device.description=") + name},
                                                           &code))
                               .trimmed();
    ASSERT_EQ(code, 0);
    auto unload = qScopeGuard([&module] { test::runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 5000)) << "the new source was never announced";
    EXPECT_TRUE(listed());

    changed.clear();
    unload.dismiss();
    test::runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}, &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 5000)) << "the source's going was never announced";
    EXPECT_FALSE(listed());
}
