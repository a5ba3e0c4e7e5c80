// Recording from the fake device's input: into a file (overwriting or inserting at the
// selection, into a new file), into armed tracks (plain, punch, loop takes, count-in), the
// live peaks, and a recording never lost when its item closes.

#include "services/live/LiveRecordingPeaks.h"
#include "services/live/RecordingService.h"
#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"

#include "LiveFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace cv;
using namespace cv::services;
using cv::test::LiveFixture;

namespace {

// Every input channel holds its own constant, so a take shows which inputs it recorded.
constexpr float kInput[] = {0.25f, -0.5f, 0.125f, 0.75f, 0.0625f, -0.125f, 0.375f, -0.25f};

// The rig sets up two things the tests lean on: the fake device feeds the constants above as
// input, and stopping leaves the cursor where the recording ended. A test that checks the cursor
// after stop() depends on the second.
struct RecordingRig : LiveFixture {
    RecordingRig()
    {
        // The frame number is ignored, so the input looks the same whenever a recording starts.
        // The mask wraps the channel into the eight constants: channel 9 reads kInput[1] and
        // cannot run past the array.
        device.setInputGenerator([](core::Frames, int channel) { return kInput[channel & 7]; });
        session().preferences()->setReturnOnStop(false);
    }

    RecordingService &recording() const { return *host->recording(); }

    // The item comes back through the out parameter and stays null if the session could not be
    // made. The check is an EXPECT because a fatal gtest assertion returns without a value, which
    // does not compile in a function that returns one.
    SessionItem *newSession(int tracks = 1)
    {
        SessionItem *item = nullptr;
        const OpResult made = session().newSession(
            NewSessionSettings{QString(), 48000, 32, core::fromChannelCount(2), tracks, {}}, &item);
        EXPECT_TRUE(made.ok) << made.message.toStdString();
        return item;
    }

    core::Id trackOf(SessionItem *item, int index) const { return item->session()->data()->tracks[index]->id; }

    // Inputs count from 0, so arm(item, b, 2, 2) takes the third and fourth input. With a negative
    // firstInput the track is armed and its input assignment is left as it was.
    void arm(SessionItem *item, core::Id track, int firstInput = -1, int inputs = 0) const
    {
        EXPECT_TRUE(item->session()->setTrackRecordArm(track, true));
        if (firstInput >= 0) {
            EXPECT_TRUE(item->session()->setTrackInput(track, model::InputSource{firstInput, inputs}));
        }
    }

    // The list shares ownership of the clips, so they can still be read after a later edit has
    // replaced the session's data.
    QList<std::shared_ptr<const model::Clip>> clips(SessionItem *item) const
    {
        QList<std::shared_ptr<const model::Clip>> out;
        for (const auto &clip : item->session()->data()->clips)
            out.append(clip);
        return out;
    }
};

// The range is half open: frame `to` is not read. An empty range passes without comparing
// anything, so a caller that needs proof of a recording has to check its length as well. The
// comparison is exact, which works because the constants are binary fractions that a float holds
// without rounding. The ASSERT leaves this helper at the first wrong frame but does not end the
// calling test.
void expectConstant(const core::AudioBuffer &audio, int channel, core::Frames from, core::Frames to, float value)
{
    for (core::Frames i = from; i < to; ++i)
        ASSERT_EQ(audio.channel(channel)[i], value) << "channel " << channel << " frame " << i;
}

} // namespace

// Mode 0 overwrites from the selection's start and mode 1 pushes the rest of the file back. Both
// run the same steps on a fresh rig and differ in the expected length and in what follows the
// take.
TEST(RecordingService, RecordsIntoAFileOverwritingOrInsertingAtTheSelection)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        RecordingRig rig;
        rig.session().preferences()->setRecordingWaveMode(mode);
        WaveItem *item = rig.f.openWave(rig.f.wav(QStringLiteral("a.wav"), 2, 48000, 48000));
        const core::AudioBuffer before = rig.f.samples(item);
        model::WaveSelectionState selection;
        // A length of 0 makes this a bare position. The take is therefore not bounded by the
        // selection, and in overwrite mode it runs past the old end of the file and lengthens it.
        selection.range = {10000, 0};
        item->selection()->setState(selection);

        QSignalSpy stopped(&rig.recording(), &RecordingService::stopped);
        const OpResult started = rig.recording().startWave(item);
        ASSERT_TRUE(started.ok) << started.message.toStdString();
        // A second start is refused with a message and must leave the running take alone, which
        // the checks after it go on to measure.
        EXPECT_EQ(rig.recording().startWave(item).message, QStringLiteral("A recording is already running."));
        EXPECT_TRUE(item->isBusy());
        rig.run(48000);
        // Read before stop() and compared exactly with the file below, so stopping may neither add
        // nor drop frames. Later checks use this count and not 48000, because the recording may
        // differ from the frames run by up to two blocks.
        const core::Frames recorded = rig.recording().recordedFrames();
        EXPECT_NEAR(double(recorded), 48000.0, 2.0 * rig.block());
        const OpResult result = rig.recording().stop();
        ASSERT_TRUE(result.ok) << result.message.toStdString();
        EXPECT_EQ(stopped.count(), 1);
        EXPECT_FALSE(item->isBusy());
        EXPECT_FALSE(rig.devices().isInputOpen()) << "the input it opened is closed again";

        const core::AudioBuffer after = rig.f.samples(item);
        // With exactly 48000 frames recorded, overwriting gives 10000 + 48000 = 58000 frames and
        // inserting gives 48000 + 48000 = 96000.
        EXPECT_EQ(after.frames, mode == 0 ? 10000 + recorded : 48000 + recorded);
        for (int c = 0; c < 2; ++c) {
            expectConstant(after, c, 10000, 10000 + recorded, kInput[c]);
            for (core::Frames i = 0; i < 10000; ++i)
                ASSERT_EQ(after.channel(c)[i], before.channel(c)[i]) << i;
        }
        // After an insert the old tail follows the take unchanged: the frame that was at 10000 now
        // stands at 10000 + recorded, and the last one, 47999, at 47999 + recorded.
        if (mode == 1) {
            for (core::Frames i = 10000; i < 48000; ++i)
                ASSERT_EQ(after.channel(0)[10000 + recorded + i - 10000], before.channel(0)[i]) << i;
        }
        // The take becomes the selection, given as start and length, and the cursor goes to its
        // end.
        EXPECT_EQ(item->selection()->state().range, (model::FrameRange{10000, recorded}));
        EXPECT_EQ(rig.transport().cursor(), 10000 + recorded);
        // One undo takes the whole take away.
        ASSERT_TRUE(item->document()->undo());
        EXPECT_EQ(rig.f.samples(item).frames, 48000);
    }
}

// Nothing is opened first, so start() has to make a file itself, taking the channel count and the
// sample rate from the preferences set here.
TEST(RecordingService, RecordsANewFileWithTheDefaultFormat)
{
    RecordingRig rig;
    rig.session().preferences()->setDefaultChannels(1);
    rig.session().preferences()->setDefaultSampleRate(48000);
    ASSERT_TRUE(rig.recording().start().ok);
    auto *item = qobject_cast<WaveItem *>(rig.recording().recordingItem());
    ASSERT_TRUE(item);
    EXPECT_EQ(rig.session().activeItem(), item);
    // Ten rounds give 14400 frames, or 0.3 s of input. The real waiting time between them lets the
    // service poll several times, which the check for at least two peak chunks needs; one long run
    // followed by one wait would not ensure that.
    for (int tick = 0; tick < 10; ++tick) {
        rig.run(1440); // 30 ms of input, then the service's poll
        QTest::qWait(35);
    }
    // A constant 0.25 peaks at 20 log10(0.25) dB; a channel the input lacks is silent.
    EXPECT_NEAR(rig.recording().inputLevelDb(0), 20.0 * std::log10(0.25), 1e-3);
    // The generator would give -0.125 on channel 5, about -18 dB. The floor of -144 therefore
    // shows that the level comes from the channels being recorded.
    EXPECT_EQ(rig.recording().inputLevelDb(5), -144.0);
    ASSERT_TRUE(rig.recording().stop().ok);
    const core::AudioBuffer audio = rig.f.samples(item);
    ASSERT_EQ(audio.channels, 1);
    // Without this check an empty file would pass the comparison below, which would have no frames
    // to look at.
    EXPECT_GT(audio.frames, 0);
    expectConstant(audio, 0, 0, audio.frames, kInput[0]);
    // The live picture followed the input's level, not its samples.
    const LiveRecordingPeaks *peaks = rig.recording().livePeaks();
    // Stopping ends the active state but keeps the chunks, so the picture can still be read here
    // and agrees with the file's length.
    EXPECT_FALSE(peaks->isActive());
    ASSERT_EQ(peaks->channels(), 1);
    EXPECT_EQ(peaks->recordedFrames(), audio.frames);
    // This must be an ASSERT, since last() on an empty list is not allowed.
    ASSERT_GE(peaks->chunks().size(), 2);
    EXPECT_NEAR(peaks->chunks().last().peak[0], 0.25f, 1e-4);
}

TEST(RecordingService, RecordsArmedTracksFromTheirInputs)
{
    RecordingRig rig;
    SessionItem *item = rig.newSession(3);
    const core::Id a = rig.trackOf(item, 0);
    const core::Id b = rig.trackOf(item, 1);
    rig.arm(item, a, 0, 2);
    rig.arm(item, b, 2, 2);
    // Comparing the message with an empty string, instead of testing ok, makes a failure print the
    // reason for the refusal.
    EXPECT_EQ(rig.recording().start().message, QString()) << "two armed tracks on inputs 1-2 and 3-4";
    // The device is opened wide enough for the highest input in use: track b starts at input 2 and
    // takes two, so four channels are needed.
    EXPECT_EQ(rig.devices().inputChannels(), 4);
    EXPECT_TRUE(rig.transport().isPlaying());
    rig.run(48000);
    const OpResult result = rig.recording().stop();
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    const auto clips = rig.clips(item);
    ASSERT_EQ(clips.size(), 2);
    for (const auto &clip : clips) {
        SCOPED_TRACE(clip->track);
        EXPECT_EQ(clip->start, 0);
        // The clips are matched to their inputs by track and not by position in the list, so their
        // order does not matter. Track a expects 0.25 and -0.5, track b expects 0.125 and 0.75.
        const int first = clip->track == a ? 0 : 2;
        const QString file = item->session()->data()->mediaRef(clip->media)->path;
        EXPECT_TRUE(file.startsWith(item->mediaFolder())) << file.toStdString();
        const core::AudioBuffer take = test::readFile(file);
        ASSERT_EQ(take.channels, 2);
        expectConstant(take, 0, 0, take.frames, kInput[first]);
        expectConstant(take, 1, 0, take.frames, kInput[first + 1]);
    }
    // The whole recording is one undo step.
    ASSERT_TRUE(item->session()->undo());
    EXPECT_TRUE(rig.clips(item).isEmpty());
}

// The session's name becomes the start of the take's file name, followed by the track's suffix.
// Take "../..": the leading dots go and leave "/..", the slash becomes an underscore, the trailing
// dots go, and "_" with "_T1" gives "__T1". A name of which nothing is left falls back to
// "Recording".
TEST(RecordingService, TakesAreNamedAfterTheSessionWithoutCharactersFilesCannotHold)
{
    const struct {
        const char *name;
        const char *base;
    } cases[] = {
        {"Take: one/two", "Take_ one_two_T1"},
        {"../..", "__T1"}, // leading dots go: no hidden take
        {"Song", "Song_T1"},
        {"Mix\tA.  . ", "Mix_A_T1"},
        {"Live \x01Set\x7f. . ", "Live _Set__T1"}, // C0 and DEL controls, trailing dots and spaces
        {" . ", "Recording_T1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRig rig;
        SessionItem *item = rig.newSession(1);
        ASSERT_TRUE(item->session()->setName(QString::fromUtf8(c.name)));
        rig.arm(item, rig.trackOf(item, 0), 0, 1);
        ASSERT_TRUE(rig.recording().start().ok);
        rig.run(9600);
        ASSERT_TRUE(rig.recording().stop().ok);
        const auto clips = rig.clips(item);
        ASSERT_EQ(clips.size(), 1);
        const QString file = QFileInfo(item->session()->data()->mediaRef(clips[0]->media)->path).fileName();
        // The base is compared as a prefix because the file name goes on after it. The next check
        // covers the whole name, including that remainder.
        EXPECT_TRUE(file.startsWith(QString::fromUtf8(c.base))) << file.toStdString();
        EXPECT_FALSE(file.contains(u':') || file.contains(u'/'));
    }
}

TEST(RecordingService, ALostDeviceEndsTheRecordingAndKeepsWhatWasRecorded)
{
    RecordingRig rig;
    // The file is shorter than the take, so it grows whether the recording overwrites or inserts:
    // 24000 recorded frames against 4800.
    WaveItem *item = rig.f.openWave(rig.f.wav(QStringLiteral("a.wav"), 2, 48000, 4800));
    QSignalSpy interrupted(&rig.recording(), &RecordingService::interrupted);
    ASSERT_TRUE(rig.recording().startWave(item).ok);
    rig.run(24000);
    // The test never calls stop(): the device's signal alone has to end the recording and put the
    // take into the file.
    emit rig.device.deviceLost(false, QStringLiteral("unplugged"));
    LiveFixture::settle();
    ASSERT_EQ(interrupted.count(), 1);
    // The fixed ending is compared and the text before it is left open; a failure prints the whole
    // message.
    EXPECT_TRUE(interrupted.at(0).at(0).toString().endsWith(
        QStringLiteral(". What was recorded up to that moment was kept.")))
        << interrupted.at(0).at(0).toString().toStdString();
    EXPECT_FALSE(rig.recording().isRecording());
    EXPECT_GT(item->document()->length(), 4800) << "the take went into the file";
}

TEST(RecordingService, RefusesWhatCannotBeRecorded)
{
    RecordingRig rig;
    SessionItem *item = rig.newSession(1);
    // A session with no armed track and a null session are both refused with a message, before the
    // input is opened, as the last check shows.
    EXPECT_EQ(rig.recording().startSession(item, {}).message, QStringLiteral("Arm a track for recording first."));
    EXPECT_EQ(rig.recording().startSession(nullptr, {}).message, QStringLiteral("No session is open."));
    EXPECT_FALSE(rig.recording().isRecording());
    EXPECT_FALSE(rig.devices().isInputOpen());
}

// An input busy for a moment fails one Record: the reason stays shown, but the next Record
// tries the input again and records, though the device list never changed.
TEST(RecordingService, EachRecordTriesTheInputAgainAfterAFailedOpen)
{
    RecordingRig rig;
    WaveItem *item = rig.f.openWave(rig.f.wav(QStringLiteral("a.wav"), 2, 48000, 48000));
    QSignalSpy problems(&rig.devices(), &DeviceService::deviceProblem);
    // One open fails and the next succeeds, so the second startWave() below differs from the first
    // in nothing but the device's answer.
    rig.device.failInputOpens(1);
    const QString reason = QStringLiteral("The audio input could not be opened: The audio input device is busy.");

    const OpResult refused = rig.recording().startWave(item);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, reason);
    ASSERT_EQ(problems.count(), 1);
    EXPECT_EQ(problems.last().at(0).toString(), reason);
    EXPECT_FALSE(rig.recording().isRecording());
    // The refused start must not have touched the file.
    EXPECT_EQ(rig.f.samples(item).frames, 48000);
    EXPECT_EQ(rig.devices().inputProblem(), reason) << "the reason stays shown";
    EXPECT_FALSE(rig.devices().isInputUnavailable()) << "a failed open does not keep Record off";

    const OpResult started = rig.recording().startWave(item);
    ASSERT_TRUE(started.ok) << started.message.toStdString();
    rig.run(4800);
    const core::Frames recorded = rig.recording().recordedFrames();
    // Guards the comparison below, which would pass on an empty range.
    ASSERT_GT(recorded, 0);
    ASSERT_TRUE(rig.recording().stop().ok);
    expectConstant(rig.f.samples(item), 0, 0, recorded, kInput[0]);
    // A successful open clears the reason that the failed one left behind.
    EXPECT_TRUE(rig.devices().inputProblem().isEmpty());
}

// The punch range is 96000 to 144000. Half a second of roll is 24000 frames, so playing runs from
// 72000 to 168000 while the take covers just the selection.
TEST(RecordingService, APunchRecordsOnlyTheSelectionAndStopsAfterThePostRoll)
{
    RecordingRig rig;
    rig.session().preferences()->setPreRoll(0.5);
    rig.session().preferences()->setPostRoll(0.5);
    SessionItem *item = rig.newSession(1);
    const core::Id track = rig.trackOf(item, 0);
    rig.arm(item, track, 0, 1);
    // An earlier take from 1 s to 4 s, which the punch replaces where it records.
    core::Id old = 0;
    ASSERT_TRUE(rig.session().multitrackService()->insertFile(item, track, rig.f.wav(QStringLiteral("old.wav"), 1, 48000, 144000), 48000, &old).ok);
    item->selection()->setTimeRange({96000, 48000});
    QSignalSpy stopped(&rig.recording(), &RecordingService::stopped);
    RecordOptions options;
    options.punch = true;
    ASSERT_TRUE(rig.recording().start(options).ok);
    // The selection takes 48000 frames and the two rolls 24000 each; the last 24000 are slack, so
    // that the recording has to end by itself before the run does.
    rig.run(48000 + 24000 + 24000 + 24000);
    ASSERT_EQ(stopped.count(), 1) << "the end of the post-roll ends the recording";
    EXPECT_TRUE(stopped.at(0).at(0).value<OpResult>().ok);
    const auto data = item->session()->data();
    const auto clips = data->clipsOnTrack(track);
    ASSERT_EQ(clips.size(), 3);
    // The old clip covers 48000 to 192000 and is cut around the take. Its left part keeps source
    // offset 0. Its right part starts at 144000, which is 144000 - 48000 = 96000 frames into its
    // source, and has 192000 - 144000 = 48000 frames left. The take's own offset of 0 means its
    // file begins at the punch, without the pre-roll.
    const struct {
        bool take;
        core::Frames start, length, sourceOffset;
    } expected[] = {{false, 48000, 48000, 0}, {true, 96000, 48000, 0}, {false, 144000, 48000, 96000}};
    for (qsizetype i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        // A piece counts as the take when its media differs from the old clip's. The old id must
        // still resolve after the cut.
        EXPECT_EQ(clips[i]->media != data->clip(old)->media, expected[i].take);
        EXPECT_EQ(clips[i]->start, expected[i].start);
        EXPECT_EQ(clips[i]->length, expected[i].length);
        EXPECT_EQ(clips[i]->sourceOffset, expected[i].sourceOffset);
    }
    // One undo has to remove the take and also join the two parts into the clip of 144000 frames
    // again.
    ASSERT_TRUE(item->session()->undo());
    ASSERT_EQ(item->session()->data()->clipsOnTrack(track).size(), 1);
    EXPECT_EQ(item->session()->data()->clip(old)->length, 144000);
}

TEST(RecordingService, LoopTakesRecordATakePerPass)
{
    RecordingRig rig;
    SessionItem *item = rig.newSession(1);
    rig.arm(item, rig.trackOf(item, 0), 0, 1);
    item->selection()->setTimeRange({48000, 24000});
    RecordOptions options;
    options.loopTakes = true;
    ASSERT_TRUE(rig.recording().start(options).ok);
    // Three full passes over the loop from 48000 to 72000, then 4800 frames of a fourth. The check
    // below asks for at least three clips, so it holds whether or not the unfinished pass is kept.
    rig.run(3 * 24000 + 4800);
    ASSERT_TRUE(rig.recording().stop().ok);
    const auto clips = rig.clips(item);
    ASSERT_GE(clips.size(), 3);
    QSet<int> takes;
    for (const auto &clip : clips) {
        // The takes lie on top of one another at the loop's start, told apart by their take
        // number. The set drops duplicates, so equal sizes mean that no number was used twice.
        EXPECT_EQ(clip->start, 48000);
        takes.insert(clip->take);
    }
    EXPECT_EQ(takes.size(), clips.size()) << "every pass is a take of its own";
}

TEST(RecordingService, ACountInPlaysBeforeTheTakeBegins)
{
    RecordingRig rig;
    SessionItem *item = rig.newSession(2);
    model::Metronome metronome = item->session()->data()->settings.metronome;
    metronome.countInBars = 1;
    ASSERT_TRUE(item->session()->setMetronome(metronome));
    ASSERT_TRUE(item->session()->setTempo(120.0, 4, 4));
    // Something to play on the other track, so that the cursor can stand at 1 s.
    ASSERT_TRUE(rig.session()
                    .multitrackService()
                    ->insertFile(item, rig.trackOf(item, 1), rig.f.wav(QStringLiteral("bed.wav"), 2, 48000, 480000), 0)
                    .ok);
    const core::Id armed = rig.trackOf(item, 0);
    rig.arm(item, armed, 0, 1);
    rig.transport().locate(48000);
    RecordOptions options;
    options.countIn = true;
    ASSERT_TRUE(rig.recording().start(options).ok);
    // One bar of 4/4 at 120 beats a minute is 2 s: 96000 frames before the take.
    rig.run(96000 - 4800);
    // 4800 frames before the bar is over the player must still be counting and nothing may have
    // been recorded. The next run spends its first 4800 frames on the rest of the bar and 48000 on
    // the take.
    EXPECT_EQ(rig.player().state(), engine::TransportState::CountIn);
    EXPECT_EQ(rig.recording().recordedFrames(), 0);
    rig.run(4800 + 48000);
    ASSERT_TRUE(rig.recording().stop().ok);
    QList<std::shared_ptr<const model::Clip>> takes;
    // The session also holds the bed clip, so the takes are picked out by the armed track.
    for (const auto &clip : rig.clips(item)) {
        if (clip->track == armed)
            takes.append(clip);
    }
    ASSERT_EQ(takes.size(), 1);
    // The count-in does not shift the take: it starts at the cursor, not two seconds later.
    EXPECT_EQ(takes[0]->start, 48000);
    EXPECT_NEAR(double(takes[0]->length), 48000.0, 2.0 * rig.block());
}

TEST(RecordingService, ClosingTheFileCommitsTheTakeBeforeTheQuestion)
{
    RecordingRig rig;
    WaveItem *item = rig.f.openWave(rig.f.wav(QStringLiteral("a.wav"), 2, 48000, 4800));
    ASSERT_TRUE(rig.recording().startWave(item).ok);
    rig.run(48000);
    bool asked = false;
    core::Frames lengthWhenAsked = 0;
    // The length is noted inside the callback, which shows that the take was already in the file
    // when the question came. Looking after close() could not tell the order.
    const OpResult closed = rig.session().close(item, [&](OpenItem *asking, bool) {
        asked = true;
        lengthWhenAsked = qobject_cast<WaveItem *>(asking)->document()->length();
        return CloseAnswer::Cancel;
    });
    EXPECT_FALSE(rig.recording().isRecording());
    EXPECT_TRUE(asked) << "the take made the file modified";
    EXPECT_GT(lengthWhenAsked, 4800);
    EXPECT_FALSE(closed.ok);
    EXPECT_TRUE(rig.session().waveItems().contains(item)) << "cancelled: the file with its take stays open";
}

TEST(RecordingService, ClosingWithoutTheQuestionKeepsTheTakeFilesAndNamesThem)
{
    RecordingRig rig;
    WaveItem *item = rig.f.openWave(rig.f.wav(QStringLiteral("a.wav"), 2, 48000, 4800));
    QSignalSpy stopped(&rig.recording(), &RecordingService::stopped);
    ASSERT_TRUE(rig.recording().startWave(item).ok);
    rig.run(24000);
    // No callback is passed, so nobody can be asked. The close itself succeeds, while the
    // recording reports through stopped() that its take did not end up in the file.
    ASSERT_TRUE(rig.session().close(item).ok);
    ASSERT_EQ(stopped.count(), 1);
    const OpResult result = stopped.at(0).at(0).value<OpResult>();
    EXPECT_FALSE(result.ok);
    ASSERT_TRUE(result.message.startsWith(QStringLiteral("The file was closed. The recording was kept in:\n")))
        << result.message.toStdString();
    // Section 1 is the second line of the message, the first path after the heading.
    const QString kept = result.message.section(u'\n', 1, 1);
    ASSERT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    const core::AudioBuffer take = test::readFile(kept);
    EXPECT_NEAR(double(take.frames), 24000.0, 2.0 * rig.block());
    expectConstant(take, 1, 0, take.frames, kInput[1]);
}

TEST(LiveRecordingPeaks, ColumnsBeforeTheRecordingAreNotCovered)
{
    LiveRecordingPeaks peaks;
    // The recording starts at frame 1000 with two channels. A chunk's end counts from that start,
    // so the two chunks cover frames 1000 to 1100 and 1100 to 1200.
    peaks.reset(1000, 2);
    LiveRecordingPeaks::Chunk chunk;
    chunk.end = 100;
    chunk.peak = {0.5f, 0.25f};
    peaks.append(chunk);
    chunk.end = 200;
    chunk.peak = {0.125f, 1.0f};
    peaks.append(chunk);

    float mins[4];
    float maxs[4];
    uchar covered[4];
    // Columns of 100 frames from 900: before the start, the two chunks, past the end.
    ASSERT_TRUE(peaks.columnPeaks(900, 100.0, 4, -1, mins, maxs, covered));
    EXPECT_EQ(covered[0], 0);
    EXPECT_EQ(maxs[0], 0.0f);
    EXPECT_EQ(covered[1], 1);
    EXPECT_EQ(maxs[1], 0.5f) << "all channels: the loudest";
    // A chunk holds one peak per channel without a sign, so the minimum is the maximum mirrored.
    EXPECT_EQ(mins[1], -0.5f);
    EXPECT_EQ(maxs[2], 1.0f);
    EXPECT_EQ(covered[3], 0);
    ASSERT_TRUE(peaks.columnPeaks(900, 100.0, 4, 1, mins, maxs, covered));
    EXPECT_EQ(maxs[1], 0.25f);
    // Channels 0 and 1 exist, so 2 is refused; so is a column width of zero frames.
    EXPECT_FALSE(peaks.columnPeaks(900, 100.0, 4, 2, mins, maxs, covered));
    EXPECT_FALSE(peaks.columnPeaks(900, 0.0, 4, 0, mins, maxs, covered));
}
