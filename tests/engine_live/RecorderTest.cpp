// Recording into take files: where takes land on the timeline (through a loopback with
// latency), how they are named and split, and the refusals in their own words.

#include "PlayerRig.h"
#include "engine/live/Recorder.h"
#include "media/AudioReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace livetest;
using namespace cv;
using engine::RecordedTake;
using engine::RecordingSpec;

namespace {

// Reads a whole take back through the media reader. It uses EXPECT and a plain return because
// ASSERT only works in functions returning void. A take that cannot be opened gives an empty
// buffer, so callers check the frame or channel count before they index samples.
core::AudioBuffer readTake(const RecordedTake &take)
{
    QString error;
    auto reader = media::openSource(take.path, media::RateRequest{}, &error);
    EXPECT_TRUE(reader) << error.toStdString();
    core::AudioBuffer audio;
    if (!reader)
        return audio;
    audio.reset(reader->channelCount(), reader->frameCount());
    // One pointer per channel, taken after the reset above because that is what gives the buffer
    // its storage.
    std::vector<float *> channels;
    for (int c = 0; c < audio.channels; ++c)
        channels.push_back(audio.channel(c));
    EXPECT_TRUE(reader->read(0, audio.frames, channels.data()));
    return audio;
}

// Only the folder and the inputs are set. Each input reads as track, first device channel and
// channel count, so {5, 0, 2} records channels 0 and 1 for track 5. Tests that leave the rest
// alone record only while the transport rolls.
RecordingSpec specFor(const QString &folder, QList<engine::RecordingInput> inputs)
{
    RecordingSpec spec;
    spec.folder = folder;
    spec.inputs = std::move(inputs);
    return spec;
}

// A player rig with its input already open, a recorder on its player and a temporary folder for
// the takes.
struct RecorderRig : PlayerRig {
    // Built after the base's player and destroyed before it, so the pointer stays valid for the
    // recorder's whole life.
    engine::Recorder recorder{&player};
    QTemporaryDir dir;

    explicit RecorderRig(int inputChannels = 2)
    {
        EXPECT_TRUE(player.openInput(deviceConfig(inputChannels, 512)));
    }
};

} // namespace

// An impulse at timeline frame 1000 is played and recorded through the loopback. It reaches the
// input 200 frames late, yet must sit at frame 1000 of a take that starts at 0, so the recorder
// has to take both latencies off.
TEST(Recorder, ATakeLandsWhereItsSoundWasPlayedDespiteTheLatency)
{
    RecorderRig rig;
    // The output comes back to the input 100 + 100 frames later.
    rig.device.stop();
    rig.device.setLoopback(true);
    rig.device.setOutputLatency(100);
    rig.device.setInputLatency(100);
    ASSERT_TRUE(rig.device.start(nullptr));
    SessionBuilder s;
    rig.resolver->add(10, makeBuffer(2, 96000, [](int, core::Frames f) { return f == 1000 ? 1.0 : 0.0; }));
    s.media(10, 96000);
    s.track(5);
    s.clip(20, 5, 0, 96000, 10);
    rig.install(s);

    QString error;
    ASSERT_TRUE(rig.recorder.start(specFor(rig.dir.path(), {{5, 0, 2}}), &error)) << error.toStdString();
    rig.run(4 * 512); // stopped: nothing is recorded
    rig.player.play();
    rig.run(48000);
    rig.player.stop();
    // These 2048 frames outlast the 200 of the round trip, so the end of what was played can still
    // arrive before the recorder stops.
    rig.run(4 * 512);
    const QList<RecordedTake> takes = rig.recorder.stop();
    ASSERT_EQ(takes.size(), 1);
    EXPECT_EQ(takes[0].timelineStart, 0);
    EXPECT_TRUE(takes[0].error.isEmpty()) << takes[0].error.toStdString();
    const core::AudioBuffer audio = readTake(takes[0]);
    ASSERT_EQ(audio.frames, takes[0].frames);
    ASSERT_GT(audio.frames, 48000);
    for (int c = 0; c < 2; ++c) {
        // Exact compares on both neighbours: an error of a single frame in the latency would put
        // the 1.0 at 999 or 1001.
        EXPECT_EQ(audio.channel(c)[999], 0.0f);
        EXPECT_EQ(audio.channel(c)[1000], 1.0f);
        EXPECT_EQ(audio.channel(c)[1001], 0.0f);
    }
}

// Two inputs share one start frame and take number but differ in channels. The generator gives
// device channel c the level 0.1 * (c + 1), so the levels in a file tell which channels went into
// it.
TEST(Recorder, EachArmedInputGetsItsOwnFileNamedByTrackAndTake)
{
    RecorderRig rig(3);
    rig.device.setInputGenerator([](core::Frames, int c) { return 0.1f * float(c + 1); });
    RecordingSpec spec = specFor(rig.dir.path(), {{5, 0, 2}, {6, 2, 1}});
    spec.followTransport = false;
    // With the transport not followed, this frame becomes the timeline start of both takes, and
    // recording runs although nothing plays.
    spec.startFrame = 48000;
    spec.firstTake = 3;
    spec.sampleType = 6;
    // A file of the first name is there already.
    QFile existing(rig.dir.filePath(QStringLiteral("Recording_T5_take3.wav")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    ASSERT_TRUE(rig.recorder.start(spec));
    rig.run(10 * 512);
    const QList<RecordedTake> takes = rig.recorder.stop();
    ASSERT_EQ(takes.size(), 2);
    // The taken name gets a suffix instead of being overwritten; the other track's name is free
    // and stays plain.
    EXPECT_EQ(QFileInfo(takes[0].path).fileName(), QStringLiteral("Recording_T5_take3_2.wav"));
    EXPECT_EQ(QFileInfo(takes[1].path).fileName(), QStringLiteral("Recording_T6_take3.wav"));
    // Track 6 records device channel 2 alone, hence 0.3. The last 0.0 only fills the row, as the
    // loop below stops at the take's channel count.
    const float expected[2][2] = {{0.1f, 0.2f}, {0.3f, 0.0f}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(takes[i].timelineStart, 48000);
        EXPECT_EQ(takes[i].frames, 10 * 512);
        EXPECT_EQ(takes[i].take, 3);
        EXPECT_EQ(takes[i].channels, 2 - i);
        const core::AudioBuffer audio = readTake(takes[i]);
        ASSERT_EQ(audio.channels, 2 - i);
        for (int c = 0; c < audio.channels; ++c)
            EXPECT_EQ(audio.channel(c)[4000], expected[i][c]);
    }
}

// The base name tries to climb out of the folder with both kinds of slash. In the expected name
// each slash and each pair of dots has become one underscore: "../" gives two, and the slash, dots
// and backslash before the x give three.
TEST(Recorder, TakeNamesStayInTheirFolder)
{
    RecorderRig rig;
    rig.device.setInputGenerator([](core::Frames, int) { return 0.5f; });
    RecordingSpec spec = specFor(rig.dir.path(), {{5, 0, 1}});
    spec.followTransport = false;
    spec.baseName = QStringLiteral("../up/..\\x");
    ASSERT_TRUE(rig.recorder.start(spec));
    rig.run(1024);
    const QList<RecordedTake> takes = rig.recorder.stop();
    ASSERT_EQ(takes.size(), 1);
    EXPECT_EQ(QFileInfo(takes[0].path).absolutePath(), QDir(rig.dir.path()).absolutePath());
    EXPECT_EQ(QFileInfo(takes[0].path).fileName(), QStringLiteral("__up___x_T5_take1.wav"));
}

// A pass of 9600 frames is 18.75 blocks of 512, so the loop wraps inside a block and the takes
// must be split there, not at the block's edge. Take numbers count up from firstTake: 3, 4, 5, 6.
TEST(Recorder, EveryLoopPassIsATakeOfItsOwn)
{
    RecorderRig rig;
    rig.device.setInputGenerator([](core::Frames, int) { return 0.25f; });
    RecordingSpec spec = specFor(rig.dir.path(), {{5, 0, 2}});
    spec.firstTake = 3;
    ASSERT_TRUE(rig.recorder.start(spec));
    rig.player.setStopAtEnd(false);
    rig.player.playRange(model::FrameRange{0, 9600}, true);
    rig.run(4 * 9600); // 75 blocks: four passes, the last ending with the last block
    rig.player.stop();
    rig.run(1024);
    const QList<RecordedTake> takes = rig.recorder.stop();
    // More than four is allowed, since blocks delivered around the stop may begin another pass;
    // the length of such a take is left open below.
    ASSERT_GE(takes.size(), 4);
    for (int i = 0; i < takes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(takes[i].take, 3 + i);
        EXPECT_EQ(takes[i].timelineStart, 0);
        if (i < 4) {
            EXPECT_EQ(takes[i].frames, 9600);
        }
    }
}

// The range is 2000 up to but not including 3000. Counted from 0 in blocks of 512, both ends fall
// inside a block (1536 to 2047 and 2560 to 3071), so the take has to be cut to the frame.
TEST(Recorder, APunchRangeKeepsOnlyItsFrames)
{
    RecorderRig rig;
    rig.device.setInputGenerator([](core::Frames, int) { return 0.25f; });
    RecordingSpec spec = specFor(rig.dir.path(), {{5, 0, 2}});
    spec.punchStart = 2000;
    spec.punchLength = 1000;
    ASSERT_TRUE(rig.recorder.start(spec));
    rig.player.setStopAtEnd(false);
    rig.player.play();
    rig.run(8192);
    const QList<RecordedTake> takes = rig.recorder.stop();
    ASSERT_EQ(takes.size(), 1);
    EXPECT_EQ(takes[0].timelineStart, 2000);
    EXPECT_EQ(takes[0].frames, 1000);
}

// Starting succeeds and stopping gives an empty list, not a take of zero frames. The folder is
// checked too, so no empty file may stay behind.
TEST(Recorder, NothingRecordedLeavesNoFile)
{
    RecorderRig rig;
    ASSERT_TRUE(rig.recorder.start(specFor(rig.dir.path(), {{5, 0, 2}})));
    rig.run(8192); // the transport never rolls
    EXPECT_TRUE(rig.recorder.stop().isEmpty());
    EXPECT_TRUE(QDir(rig.dir.path()).entryList(QDir::Files).isEmpty());
}

// The recording ends by itself at the loss, but its take is still handed out by stop(), which has
// to be called afterwards to get it.
TEST(Recorder, ALostDeviceEndsTheRecordingAndKeepsWhatItHad)
{
    RecorderRig rig;
    rig.device.setInputGenerator([](core::Frames, int) { return 0.25f; });
    RecordingSpec spec = specFor(rig.dir.path(), {{5, 0, 2}});
    spec.followTransport = false;
    QSignalSpy interrupted(&rig.recorder, &engine::Recorder::interrupted);
    ASSERT_TRUE(rig.recorder.start(spec));
    rig.run(4096);
    // The loss is only signalled here and the rig goes on running, so a take of 4096 frames, not
    // 8192, shows that later input is dropped.
    emit rig.device.deviceLost(false, QStringLiteral("The audio input device was removed."));
    rig.run(4096); // no longer recorded
    // An ASSERT, because front() below needs at least one recorded signal.
    ASSERT_EQ(interrupted.count(), 1);
    EXPECT_EQ(interrupted.front().front().toString(),
              QStringLiteral("The audio device was lost. The recording up to that moment was kept."));
    EXPECT_TRUE(rig.recorder.wasInterrupted());
    EXPECT_FALSE(rig.recorder.isRecording());
    const QList<RecordedTake> takes = rig.recorder.stop();
    ASSERT_EQ(takes.size(), 1);
    EXPECT_EQ(takes[0].frames, 4096);
}

// Starting still succeeds with the impossible name; the failure comes out later through the
// interrupted signal, and the take carries its own error text.
TEST(Recorder, AFileThatCannotBeWrittenEndsTheRecording)
{
    RecorderRig rig;
    rig.device.setInputGenerator([](core::Frames, int) { return 0.25f; });
    RecordingSpec spec = specFor(rig.dir.path(), {{5, 0, 2}});
    spec.followTransport = false;
    spec.baseName = QString(300, u'n'); // longer than a file name may be
    QSignalSpy interrupted(&rig.recorder, &engine::Recorder::interrupted);
    ASSERT_TRUE(rig.recorder.start(spec));
    // The failure does not come at a known block, so each turn delivers one, waits a little and
    // ticks the player. The 500 turns, at least a second in all, keep a missing signal from
    // hanging the test.
    for (int i = 0; i < 500 && interrupted.isEmpty(); ++i) {
        rig.run(512);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rig.player.tick();
    }
    ASSERT_EQ(interrupted.count(), 1);
    EXPECT_EQ(interrupted.front().front().toString(), QStringLiteral("The recording could not be written to disk."));
    const QList<RecordedTake> takes = rig.recorder.stop();
    ASSERT_EQ(takes.size(), 1);
    EXPECT_TRUE(takes[0].error.startsWith(QStringLiteral("Cannot write "))) << takes[0].error.toStdString();
}

// Uses a bare device and player, because RecorderRig opens an input in its constructor and the
// first refusal needs none open.
TEST(Recorder, StartRefusals)
{
    engine::FakeAudioDevice device;
    engine::Player player(&device);
    engine::Recorder recorder(&player);
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(recorder.start(specFor(dir.path(), {{5, 0, 1}}), &error));
    EXPECT_EQ(error, QStringLiteral("No audio input is open."));

    ASSERT_TRUE(player.openInput(deviceConfig(1, 512)));
    // A plain file where the last case wants a parent folder, so "plain/takes" cannot be created.
    QFile file(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString channelMessage = QStringLiteral("An armed track uses an input channel the device does not have.");
    struct Case {
        RecordingSpec spec;
        QString message;
    } cases[] = {
        {specFor(dir.path(), {}), QStringLiteral("Nothing is armed for recording.")},
        {specFor(dir.path(), {{5, 1, 2}}), channelMessage}, // channels 1-2 of a mono device
        {specFor(dir.path(), {{5, 0, 0}}), channelMessage},
        {specFor(dir.path(), {{5, -1, 1}}), channelMessage},
        {specFor(dir.filePath(QStringLiteral("plain/takes")), {{5, 0, 1}}),
         QStringLiteral("The recording folder could not be created.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Three cases in a row expect the same message, so a text left from the one before would
        // hide a refusal that sets none.
        error.clear();
        EXPECT_FALSE(recorder.start(c.spec, &error));
        EXPECT_EQ(error, c.message);
    }
    // The same recorder starts after all the refusals, so a refused start must not leave it marked
    // as running.
    ASSERT_TRUE(recorder.start(specFor(dir.path(), {{5, 0, 1}}), &error));
    EXPECT_FALSE(recorder.start(specFor(dir.path(), {{5, 0, 1}}), &error));
    EXPECT_EQ(error, QStringLiteral("Recording is already running."));
    recorder.stop();
}
