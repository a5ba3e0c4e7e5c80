// The transport of an audio file and of a session on the fake device: what is heard from
// where, pause, stop with and without return, loops, the pre- and post-roll of a selection,
// shuttle and scrub, cursors kept per item, and stepping aside for an effect preview.

#include "services/EffectApplier.h"
#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "services/PreviewEngine.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "dsp/fx/BuiltinEffects.h"

#include "LiveFixture.h"

#include <QSignalSpy>

using namespace cv;
using namespace cv::services;
using cv::test::LiveFixture;

namespace {

// Opens one stereo file and keeps a copy of its samples, so that a test can find out which frame
// of the file the device played at a given moment.
struct FileTransport : LiveFixture {
    WaveItem *item = nullptr;
    core::AudioBuffer audio;

    explicit FileTransport(int rate = 48000, core::Frames frames = 96000)
    {
        session().preferences()->setReturnOnStop(false);
        item = f.openWave(f.wav(QStringLiteral("a.wav"), 2, rate, frames));
        // A constructor cannot use a fatal gtest assertion, so a failed open is reported here
        // without ending the test.
        EXPECT_TRUE(item);
        audio = f.samples(item);
    }

    // Where frame `frame` of the file is heard, in what was played from device frame `from`
    // on: the first place where 4800 frames of it match sample for sample; -1 when none.
    core::Frames heardAt(core::Frames from, core::Frames frame, int channel = 0) const
    {
        // Near the end of the file fewer frames are left to compare: from frame 93600 of 96000 it
        // is 2400. The base class is named because this overload hides the one it calls.
        return LiveFixture::heardAt(from, audio.channel(channel) + frame,
                                    std::min<core::Frames>(4800, audio.frames - frame), channel);
    }
};

} // namespace

TEST(TransportService, PlaysTheFileFromTheCursorAndPausesAndStopsThere)
{
    FileTransport live;
    TransportService &t = live.transport();
    EXPECT_EQ(t.contentLength(), 96000);
    t.locate(24000);
    // The device's frame count just before play() is the zero point for measuring how soon the
    // file is heard.
    const core::Frames start = live.device.capturedFrames();
    ASSERT_TRUE(t.play());
    EXPECT_EQ(live.device.outputConfig().blockFrames, 960) << "20 ms at 48 kHz";
    live.run(9600);
    EXPECT_TRUE(t.isPlaying());
    // The file from frame 24000 on, sample for sample, as soon as the next block.
    const core::Frames heard = live.heardAt(start, 24000 + 2400);
    // The search looks for frame 26400, so the place found less 2400 is where frame 24000 would
    // have been heard. That has to lie within two blocks of pressing play.
    ASSERT_GE(heard, 0);
    EXPECT_LE(heard - 2400 - start, 2 * 960);

    t.pause();
    EXPECT_TRUE(t.isPaused());
    const core::Frames pausedAt = t.cursor();
    // 24000 + 9600 = 33600, give or take 1920 frames. The position must then stay put while the
    // device keeps running.
    EXPECT_NEAR(double(pausedAt), 24000.0 + 9600.0, 2.0 * 960.0);
    live.run(4800);
    EXPECT_EQ(t.position(), pausedAt);

    // Stop while paused: the cursor is worked out again and reported although nothing ran.
    QSignalSpy cursor(&t, &TransportService::cursorChanged);
    t.stop();
    EXPECT_FALSE(t.isPaused());
    EXPECT_EQ(cursor.count(), 1);
    EXPECT_EQ(t.cursor(), pausedAt);

    // Put elsewhere after the end, it plays from there.
    t.locate(12000);
    const core::Frames from = live.device.capturedFrames();
    ASSERT_TRUE(t.play());
    live.run(9600);
    // This time the match must begin with the very frame the cursor was put on.
    const core::Frames heardAgain = live.heardAt(from, 12000);
    ASSERT_GE(heardAgain, 0);
    EXPECT_LE(heardAgain - from, 2 * 960);
}

// A play that runs out by itself (at the file's end, at the selection's end) leaves the
// cursor where it ended, or where it began for a user who returns on stop; Play then plays
// again, from the file's start or the selection's, and never nothing.
TEST(TransportService, PlayThatRunsOutLeavesTheCursorAsTheReturnSettingSays)
{
    // Without return, a play from 30000 ends at 96000, and the next one, having nothing left
    // ahead, starts at 0. With return the cursor goes back to 30000 and the next play starts
    // there. With a selection both plays start at 24000, wherever the cursor was left.
    const struct {
        bool returning;
        bool selection; // 24000..48000 selected, played by Play alone
        core::Frames endedAt;
        core::Frames nextFrom;
    } cases[] = {
        {false, false, 96000, 0},
        {true, false, 30000, 30000},
        {false, true, 48000, 24000},
        {true, true, 24000, 24000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "return on stop " << c.returning << ", selection " << c.selection);
        FileTransport live;
        TransportService &t = live.transport();
        live.session().preferences()->setReturnOnStop(c.returning);
        if (c.selection) {
            model::WaveSelectionState selection;
            selection.range = {24000, 24000};
            live.item->selection()->setState(selection);
        } else {
            t.locate(30000);
        }
        QSignalSpy finished(&t, &TransportService::finished);
        // The first round checks where the cursor ends up; the second, with nothing moved in
        // between, checks where Play goes from there.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            const core::Frames played = live.device.capturedFrames();
            const core::Frames from = round == 1 ? (c.selection ? 24000 : 30000) : c.nextFrom;
            ASSERT_TRUE(t.play());
            // Long enough for the longest play, the whole file from frame 0, with 9600 frames to
            // spare.
            live.run(96000 + 9600);
            ASSERT_EQ(finished.count(), round);
            EXPECT_FALSE(t.isPlaying());
            EXPECT_EQ(t.cursor(), c.endedAt);
            const core::Frames heardFrom = live.heardAt(played, from);
            ASSERT_GE(heardFrom, 0) << "nothing was heard of frame " << from;
            EXPECT_LE(heardFrom - played, 2 * 960);
            const core::Frames end = c.selection ? 48000 : 96000;
            // Where the last 4800 frames must begin if nothing was skipped or repeated. For a play
            // from 30000 to 96000 that is 96000 - 4800 - 30000 = 61200 frames after the first. The
            // search starts at that place and has to match right there.
            const core::Frames lastStretch = heardFrom + end - 4800 - from;
            EXPECT_EQ(live.heardAt(lastStretch, end - 4800), lastStretch) << "to the end, nothing left out";
        }
    }
}

TEST(TransportService, StopReturnsToWherePlayingBeganOnlyWhenSetTo)
{
    for (bool returning : {false, true}) {
        SCOPED_TRACE(returning);
        FileTransport live;
        live.session().preferences()->setReturnOnStop(returning);
        // Playing starts at 1000 and covers 19200 frames, so stop leaves the cursor near 20200, or
        // puts it back to exactly 1000.
        ASSERT_TRUE(live.transport().playFrom(1000));
        live.run(19200);
        live.transport().stop();
        if (returning)
            EXPECT_EQ(live.transport().cursor(), 1000);
        else
            EXPECT_NEAR(double(live.transport().cursor()), 1000.0 + 19200.0, 2.0 * 960.0);
    }
}

TEST(TransportService, LocateClampsToTheContent)
{
    FileTransport live;
    // The end of the content is itself a valid place, so 96000 stays as it is, while 200000 is
    // pulled back to it and -5 becomes 0.
    const struct {
        qint64 frame;
        core::Frames cursor;
    } cases[] = {{-5, 0}, {5000, 5000}, {96000, 96000}, {200000, 96000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        live.transport().locate(c.frame);
        EXPECT_EQ(live.transport().cursor(), c.cursor);
    }
}

TEST(TransportService, ASelectionPlaysWithTwoSecondsOfRollAroundIt)
{
    // 2 s of pre-roll and post-roll at 44.1 kHz are 88200 frames each.
    FileTransport live(44100, 441000);
    model::WaveSelectionState selection;
    // The selection runs from 100000 to 144100. Playing therefore starts at 11800 and ends at
    // 232300, both inside the file of 441000 frames, so neither roll is cut short.
    selection.range = {100000, 44100};
    live.item->selection()->setState(selection);
    QSignalSpy finished(&live.transport(), &TransportService::finished);
    ASSERT_TRUE(live.transport().playSelection());
    live.run(live.block());
    EXPECT_NEAR(double(live.player().position()), 100000.0 - 88200.0, 2.0 * live.block());
    // The rolls and the selection come to 220500 frames, about half of this run, so the play has
    // to stop by itself.
    live.run(441000);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(live.transport().cursor(), 100000 + 44100 + 88200) << "where the post-roll ended";
}

TEST(TransportService, LoopingRepeatsTheSelection)
{
    FileTransport live;
    model::WaveSelectionState selection;
    selection.range = {48000, 9600};
    live.item->selection()->setState(selection);
    QSignalSpy state(&live.transport(), &TransportService::stateChanged);
    live.transport().setLoop(true);
    live.transport().setLoop(true);
    EXPECT_EQ(state.count(), 1) << "the same value again changes nothing";
    ASSERT_TRUE(live.transport().play());
    EXPECT_EQ(live.transport().cursor(), 48000);
    // Five lengths of the loop: a play that did not wrap would be far beyond 57600 by now.
    live.run(5 * 9600);
    EXPECT_TRUE(live.transport().isPlaying());
    const core::Frames position = live.player().position();
    EXPECT_GE(position, 48000);
    EXPECT_LT(position, 48000 + 9600);
    // A pass later the output repeats itself exactly.
    const core::Frames end = live.device.capturedFrames();
    for (core::Frames i = end - 4800; i < end; ++i)
        ASSERT_FLOAT_EQ(live.device.captured(0)[i], live.device.captured(0)[i - 9600]) << i;
}

TEST(TransportService, ShuttleAndScrubMoveThroughTheFile)
{
    FileTransport live(48000, 480000);
    TransportService &t = live.transport();
    t.locate(48000);
    // Shuttle starts moving by itself; play() is not called. In 48000 device frames at double
    // speed the position goes from 48000 to about 144000. The tolerance is four blocks because a
    // device block now covers two blocks of the file.
    t.shuttle(2.0);
    EXPECT_DOUBLE_EQ(t.shuttleSpeed(), 2.0);
    live.run(48000);
    EXPECT_NEAR(double(t.position()), 48000.0 + 2.0 * 48000.0, 4.0 * 960.0);
    // The speed is limited to 8 in this direction, and stop() sets it back to 0.
    t.shuttle(-20.0);
    EXPECT_DOUBLE_EQ(t.shuttleSpeed(), -8.0);
    t.stop();
    EXPECT_DOUBLE_EQ(t.shuttleSpeed(), 0.0);

    t.scrubBegin(100000);
    EXPECT_EQ(t.cursor(), 100000);
    // The cursor jumps to the new place at once, while the player gets there as the device runs;
    // hence the run before its position is checked.
    t.scrubTo(120000);
    EXPECT_EQ(t.cursor(), 120000);
    live.run(48000);
    EXPECT_NEAR(double(live.player().position()), 120000.0, 960.0);
    t.scrubEnd();
    t.stop();
    EXPECT_NEAR(double(t.cursor()), 120000.0, 960.0);
}

TEST(TransportService, EachItemKeepsItsCursorAndClosingStopsPlayback)
{
    FileTransport live;
    WaveItem *second = live.f.openWave(live.f.wav(QStringLiteral("b.wav"), 1, 48000, 48000, 3));
    ASSERT_TRUE(second);
    // The test activates the items explicitly, so the cursor set next surely belongs to the first
    // file. The second then starts at its own 0, and coming back finds 7000 again.
    live.session().setActiveItem(live.item);
    live.transport().locate(7000);
    live.session().setActiveItem(second);
    EXPECT_EQ(live.transport().cursor(), 0);
    EXPECT_EQ(live.transport().contentLength(), 48000);
    live.transport().locate(3000);
    live.session().setActiveItem(live.item);
    EXPECT_EQ(live.transport().cursor(), 7000);

    ASSERT_TRUE(live.transport().play());
    live.run(4800);
    ASSERT_TRUE(live.session().close(live.item, {}).ok);
    live.run(4800);
    // The player stops while the device goes on running. After one more run the last captured
    // frame must be exact silence.
    EXPECT_EQ(live.player().state(), engine::TransportState::Stopped);
    live.run(4800);
    EXPECT_EQ(live.device.captured(0)[live.device.capturedFrames() - 1], 0.0f);
}

TEST(TransportService, AnEffectPreviewTakesTheOutputAndStopEndsIt)
{
    // The effects have to be registered before the preview can find "amplify" by its id.
    dsp::fx::registerBuiltinEffects();
    FileTransport live;
    live.transport().locate(1000);
    core::ParamValues params;
    params.numbers.insert(QStringLiteral("gain"), -6.0);
    EffectApplier *applier = live.session().effectApplier();
    ASSERT_TRUE(applier->preview(live.item, EffectRequest::forEffect(QStringLiteral("amplify"), params), true).ok);
    live.run(4800);
    // A preview does not count as the transport playing, yet stop() below still has to end it and
    // must leave the cursor at 2000.
    EXPECT_FALSE(live.transport().isPlaying());
    live.transport().locate(2000);
    EXPECT_EQ(live.transport().cursor(), 2000);
    EXPECT_TRUE(applier->isPreviewing()) << "locate only moves the cursor";

    live.transport().stop();
    EXPECT_FALSE(applier->isPreviewing());
    EXPECT_EQ(live.transport().cursor(), 2000);
    // The file plays unprocessed again.
    const core::Frames start = live.device.capturedFrames();
    ASSERT_TRUE(live.transport().play());
    live.run(9600);
    // With a gain of -6 the preview differs from the file, so a sample for sample match means that
    // the file itself is heard. The second channel is compared here.
    const core::Frames heard = live.heardAt(start, 2000 + 2400, 1);
    ASSERT_GE(heard, 0);
    EXPECT_LE(heard - 2400 - start, 2 * 960);
}

TEST(TransportService, PlaysTheFileAgainAfterAPreviewOfOtherAudio)
{
    FileTransport live;
    auto other = std::make_shared<core::AudioBuffer>();
    other->reset(2, 48000);
    // Both channels hold a constant, so what is left of this buffer cannot pass for the file's
    // samples.
    std::fill(other->channel(0), other->channel(0) + 48000, 0.3f);
    std::fill(other->channel(1), other->channel(1) + 48000, 0.3f);
    BufferPreview request;
    request.audio = other;
    ASSERT_TRUE(live.session().engineLinks().preview->playBuffer(request, nullptr));
    live.run(9600);
    live.session().engineLinks().preview->stop();
    live.run(960);

    // Taken after the preview has stopped and one more run has gone by, so the search below covers
    // just what the transport plays.
    const core::Frames start = live.device.capturedFrames();
    ASSERT_TRUE(live.transport().playFrom(0));
    live.run(9600);
    EXPECT_GE(live.heardAt(start, 2400), 0) << "the file, not the preview's audio";
}

TEST(TransportService, PlaysASessionThroughTheRenderGraph)
{
    LiveFixture live;
    SessionItem *item = nullptr;
    ASSERT_TRUE(live.session()
                    .newSession(NewSessionSettings{QString(), 48000, 32, core::fromChannelCount(2), 1, {}}, &item)
                    .ok);
    const core::Id track = item->session()->data()->tracks[0]->id;
    const QString file = live.f.wav(QStringLiteral("clip.wav"), 2, 48000, 48000);
    const core::AudioBuffer audio = test::readFile(file);
    ASSERT_TRUE(live.session().multitrackService()->insertFile(item, track, file, 24000).ok);
    // The clip is 48000 frames long and starts at 24000, so the session ends at 72000.
    EXPECT_EQ(live.transport().contentLength(), 72000);

    const core::Frames start = live.device.capturedFrames();
    ASSERT_TRUE(live.transport().playFrom(0));
    live.run(96000);
    EXPECT_FALSE(live.transport().isPlaying()) << "stopped at the session's end";
    EXPECT_EQ(live.transport().cursor(), 72000) << "and left at its end";
    // The clip is heard 24000 frames after playing began.
    const float *out = live.device.captured(0);
    // Frame i of the clip must lie exactly 24000 + i frames after the start, with no allowance for
    // a late block. The values may differ by 1e-6, since they come through the graph and not
    // straight from the file.
    for (core::Frames i = 1000; i < 2000; ++i)
        ASSERT_NEAR(out[start + 24000 + i], audio.channel(0)[i], 1e-6) << i;

    // Pause and go on from the same place.
    TransportService &t = live.transport();
    ASSERT_TRUE(t.playFrom(30000));
    live.run(9600);
    t.pause();
    const core::Frames paused = t.cursor();
    EXPECT_NEAR(double(paused), 30000.0 + 9600.0, 2.0 * 960.0);
    // A second pause() resumes the play.
    t.pause();
    EXPECT_FALSE(t.isPaused());
    const core::Frames resumed = live.device.capturedFrames();
    live.run(9600);
    // The clip starts at 24000, so a session frame less 24000 is the clip's frame. Paused at
    // 39600, the search looks for clip frame 15600 + 2400 = 18000.
    EXPECT_GE(live.heardAt(resumed, audio.channel(0) + (paused - 24000) + 2400, 2400, 0), 0);

    // A loop over the time selection.
    t.stop();
    item->selection()->setTimeRange({30000, 9600});
    t.setLoop(true);
    ASSERT_TRUE(t.play());
    live.run(4 * 9600);
    EXPECT_TRUE(t.isPlaying());
    EXPECT_GE(live.player().position(), 30000);
    EXPECT_LT(live.player().position(), 30000 + 9600);
    // The loop and the time range are cleared so that they cannot affect the shuttle and the scrub
    // that follow.
    t.setLoop(false);
    t.stop();
    item->selection()->setTimeRange({});

    // Shuttle at half speed, then scrub to a place.
    t.locate(24000);
    t.shuttle(0.5);
    live.run(48000);
    // Half speed turns 48000 device frames into 24000 of the session, from 24000 to 48000.
    EXPECT_NEAR(double(t.position()), 48000.0, 4.0 * 960.0);
    t.stop();
    t.scrubBegin(50000);
    t.scrubTo(60000);
    live.run(48000);
    EXPECT_NEAR(double(live.player().position()), 60000.0, 960.0);
    t.scrubEnd();
    t.stop();
    EXPECT_NEAR(double(t.cursor()), 60000.0, 960.0);
}
