/*
 * Checks an edit field that keeps a position in frames and shows it as text in a chosen time
 * format. The tests set the rate, format and tempo, then enter text by key presses, so reading and
 * rewriting happen on Return as they do for a user. A signal spy separates the outcomes: a typed
 * text that moves the position is announced, while unreadable text, the same position written
 * differently and a change made by setFrames() are not.
 */
#include "QtPrinters.h"

#include "ui/panels/framework/TimeEdit.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>

using namespace cv;
using cv::ui::panels::TimeEdit;

namespace {

// Types the text into the field as a user would and presses Return.
void type(TimeEdit &edit, const QString &text)
{
    edit.setFocus();
    // Emptying the field first makes the text replace what is shown; an empty text then leaves the
    // field blank when Return is pressed.
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClicks(&edit, text);
    QTest::keyClick(&edit, Qt::Key_Return);
}

} // namespace

TEST(TimeEdit, ReadsAndShowsEveryTimeFormat)
{
    // Positions worked out by hand at 48 kHz, 120 bpm in 4/4 (a beat is 24000 frames, a
    // tick 1/480 of it): SMPTE frames of 2000 (24 fps), 1920 (25 fps), 1601.6 (29.97 fps)
    // and 1600 (30 fps) samples; drop-frame 00:01:00;02 is the 1800th frame, as the labels
    // ;00 and ;01 of that minute do not exist.
    struct Case {
        int format;
        const char *typed;
        core::Frames frames;
        const char *shown;
    };
    // For example, 00:00:01:12 is 36 frames of 2000 samples in format 2, or 72000, but 37 frames
    // of 1920 in format 3, or 71040. In format 6, 1:3.240 is two and a half beats of 24000, or
    // 60000.
    const Case cases[] = {
        {0, "1.5", 72000, "0:01.500"},
        {0, "1:02.25", 2988000, "1:02.250"},
        {0, "1:00:00", 172800000, "1:00:00.000"},
        {1, "72000", 72000, "72000"},
        {2, "00:00:01:12", 72000, "00:00:01:12"},
        {3, "00:00:01:12", 71040, "00:00:01:12"},
        {4, "00:01:00;02", 2882880, "00:01:00;02"},
        {5, "00:00:02:15", 120000, "00:00:02:15"},
        {6, "2:1.000", 96000, "2:1.000"},
        {6, "1:3.240", 60000, "1:3.240"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        TimeEdit edit;
        edit.setTimeBase(48000, c.format, core::Tempo{});
        QSignalSpy edited(&edit, &TimeEdit::framesEdited);
        type(edit, QLatin1String(c.typed));
        EXPECT_EQ(edit.frames(), c.frames);
        EXPECT_EQ(edit.text(), QLatin1String(c.shown));
        // Stops the test here if there was no signal, because the next check reads the first one.
        ASSERT_EQ(edited.size(), 1);
        EXPECT_EQ(edited.at(0).at(0).value<core::Frames>(), c.frames);
        EXPECT_FALSE(edit.isModified());
    }
}

TEST(TimeEdit, TextThatDoesNotReadBringsThePositionBack)
{
    struct Case {
        int format;
        const char *typed;
    };
    // Bars and beats count from one, so bar 0 and the fifth beat of a 4/4 bar do not exist. Empty
    // text is refused as well.
    const Case cases[] = {
        {0, "soon"}, {0, "1:2:3:4"}, {1, "12.5x"}, {2, "00:00:01:xx"}, {6, "0:1.000"}, {6, "1:5.000"}, {0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        TimeEdit edit;
        edit.setTimeBase(48000, c.format, core::Tempo{});
        // A position other than zero shows that the old value comes back rather than a reset to 0.
        edit.setFrames(48000);
        const QString before = edit.text();
        QSignalSpy edited(&edit, &TimeEdit::framesEdited);
        type(edit, QLatin1String(c.typed));
        EXPECT_EQ(edit.frames(), 48000);
        EXPECT_EQ(edit.text(), before);
        EXPECT_EQ(edited.size(), 0);
    }
}

TEST(TimeEdit, TheSamePositionWrittenOtherwiseIsRewrittenWithoutASignal)
{
    TimeEdit edit;
    edit.setFrames(72000);
    QSignalSpy edited(&edit, &TimeEdit::framesEdited);
    // This reads as 1.5 s, which at 48 kHz is the 72000 already set, so only the text changes.
    type(edit, QStringLiteral("00:01.5000"));
    EXPECT_EQ(edit.text(), QStringLiteral("0:01.500"));
    EXPECT_EQ(edited.size(), 0);
    // Leaving the field without typing only rewrites it.
    edit.setFocus();
    edit.clearFocus();
    EXPECT_EQ(edited.size(), 0);
}

TEST(TimeEdit, PositionsAreHeldToTheRange)
{
    TimeEdit edit;
    EXPECT_EQ(edit.maximum(), std::numeric_limits<core::Frames>::max());
    edit.setTimeBase(48000, 1, core::Tempo{});
    // A maximum below the minimum is raised to it, giving 100 to 100, and the position is moved
    // into that range.
    edit.setRange(100, 50);
    EXPECT_EQ(edit.minimum(), 100);
    EXPECT_EQ(edit.maximum(), 100);
    EXPECT_EQ(edit.frames(), 100);
    EXPECT_EQ(edit.text(), QStringLiteral("100"));

    edit.setRange(0, 48000);
    QSignalSpy edited(&edit, &TimeEdit::framesEdited);
    type(edit, QStringLiteral("96000"));
    // 96000 reads correctly but lies above the maximum, so it is held at 48000; that still differs
    // from 100, hence the one signal.
    EXPECT_EQ(edit.frames(), 48000);
    EXPECT_EQ(edit.text(), QStringLiteral("48000"));
    ASSERT_EQ(edited.size(), 1);
    edit.setFrames(-5);
    EXPECT_EQ(edit.frames(), 0);
    EXPECT_EQ(edited.size(), 1); // only the user's edits are announced

    edit.setTimeBase(0, 0, core::Tempo{});
    // A rate of 0 is not taken up, so 24000 frames still show as half a second.
    EXPECT_EQ(edit.sampleRate(), 48000);
    edit.setFrames(24000);
    EXPECT_EQ(edit.text(), QStringLiteral("0:00.500"));
}
