/*
 * Checks the editing commands on an open audio file: which range and channels they act on, what
 * they refuse and with which message, and what they leave in the document, selection, clipboard
 * and undo history. Files are filled from a formula, so a sample can be traced to the frame it
 * came from after cuts, pastes and reversals. Short edits return their result at once. Long ones
 * return an operation number that the fixture finishes, or 0 when refused, with the reason kept as
 * the session's last result. Within a test the steps build on each other, so lengths and positions
 * carry over.
 */
#include "services/WaveEditor.h"

#include "services/Clipboards.h"

#include "SessionFixture.h"
#include "support/Signals.h"

#include <cmath>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;

namespace {

constexpr quint32 kEditorAll = model::WaveDocument::AllChannels;

// An item over a block of known values: channel c, frame f holds (c + 1) * 0.01 * (f % 50 + 1).
WaveItem *valuesItem(SessionFixture &f, int channels, core::Frames frames)
{
    // The pattern repeats every 50 frames: channel 0 runs from 0.01 to 0.50 and channel 1 from
    // 0.02 to 1.00.
    const core::AudioBuffer buffer =
        test::bufferOf(channels, frames, [](int c, int64_t i) { return float(c + 1) * 0.01f * float(i % 50 + 1); });
    const core::Id block = f.session->blockStore()->writeBufferBlock(buffer, 48000);
    // Failures here use EXPECT, since ASSERT needs a function returning void. If no file was made
    // the pointer stays null, and so does the result.
    OpenItem *item = nullptr;
    EXPECT_TRUE(f.session->newFileFromFragment(model::fragmentOfBlock(f.session->blockStore()->info(block)),
                                               QStringLiteral("values"), &item)
                    .ok);
    // The block only served to build the fragment. The tests read the file's samples after this,
    // so the file must not need this entry to stay.
    f.session->blockStore()->remove(block);
    return qobject_cast<WaveItem *>(item);
}

// Uses the same float expression as valuesItem, in the same order, so that untouched samples can
// be compared with EXPECT_EQ. Change the two together.
float value(int c, core::Frames frame)
{
    return float(c + 1) * 0.01f * float(frame % 50 + 1);
}

// A range is a start and a length, and a length of 0 is a caret. Bit c of the mask stands for
// channel c, so 0b10 selects channel 1 alone.
void select(WaveItem *item, model::FrameRange range, quint32 mask = kEditorAll)
{
    item->selection()->setRange(range);
    item->selection()->setChannelMask(mask);
}

} // namespace

TEST(WaveEditor, ACaretMeansTheWholeFileWhereThatMakesSense)
{
    SessionFixture f;
    WaveEditor &editor = *f.session->waveEditor();
    WaveItem *item = valuesItem(f, 2, 1000);
    select(item, {300, 0});

    // Pointers to members let one loop run the three commands that need a real range and must not
    // take a caret for the whole file.
    struct Refusal {
        OpResult (WaveEditor::*command)(WaveItem *);
        const char *message;
    };
    for (const Refusal &r : {Refusal{&WaveEditor::crop, "Select the audio to keep first."},
                             Refusal{&WaveEditor::deleteSelection, "Select the audio to delete first."},
                             Refusal{&WaveEditor::silence, "Select the audio to silence first."}}) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ((editor.*r.command)(item).message, QString::fromLatin1(r.message));
    }
    // The one entry was there from the start: a refused command adds no undo step.
    EXPECT_EQ(item->document()->historyTexts().size(), 1);

    ASSERT_TRUE(editor.gain(item, -6.0).ok);
    ASSERT_TRUE(editor.invert(item).ok);
    ASSERT_TRUE(editor.reverse(item).ok);
    const core::AudioBuffer out = f.samples(item);
    const float factor = float(std::pow(10.0, -6.0 / 20.0));
    // Reversing 1000 frames brings frame 999 to the front. It held 1.0 in channel 1, so after the
    // gain factor of about 0.501 and the inversion it reads about -0.501.
    EXPECT_FLOAT_EQ(out.channel(1)[0], -value(1, 999) * factor);
    EXPECT_FLOAT_EQ(out.channel(0)[999], -value(0, 0) * factor);
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Reverse"));
    ASSERT_TRUE(editor.copy(item).ok);
    EXPECT_EQ(f.session->clipboards()->fragment().channels.front().length(), 1000);
    // Cutting at a caret takes the whole file and leaves it empty, which is what makes the next
    // copy and cut fail.
    ASSERT_TRUE(editor.cut(item).ok);
    EXPECT_EQ(item->document()->length(), 0);
    EXPECT_EQ(editor.copy(item).message, QStringLiteral("There is no audio to copy."));
    EXPECT_EQ(editor.cut(item).message, QStringLiteral("There is no audio to cut."));

    // -144 dB and below silence.
    item->document()->undo();
    // A plain factor for -200 dB would be 1e-10, small but not zero; the peak must be exactly 0.
    ASSERT_TRUE(editor.gain(item, -200.0).ok);
    EXPECT_EQ(f.samples(item).peak(), 0.0f);
}

TEST(WaveEditor, SomeChannelsAreSilencedNotShortened)
{
    SessionFixture f;
    WaveEditor &editor = *f.session->waveEditor();
    WaveItem *item = valuesItem(f, 2, 1000);
    select(item, {100, 200}, 0b10);
    // Channels of one file share a length, so cutting just channel 1 puts zeros there and keeps
    // the 1000 frames and the selection. The clipboard receives that one channel.
    ASSERT_TRUE(editor.cut(item).ok);
    EXPECT_EQ(item->document()->length(), 1000);
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{100, 200}));
    const core::AudioBuffer out = f.samples(item);
    EXPECT_EQ(out.channel(1)[150], 0.0f);
    EXPECT_EQ(out.channel(0)[150], value(0, 150));
    EXPECT_EQ(f.session->clipboards()->fragment().channels.size(), 1);
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Cut"));

    select(item, {100, 200}, kEditorAll);
    // With both channels selected the frames really go: 1000 - 200 = 800, and the selection
    // shrinks to a caret at 100.
    ASSERT_TRUE(editor.deleteSelection(item).ok);
    EXPECT_EQ(item->document()->length(), 800);
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{100, 0}));
    EXPECT_EQ(editor.gain(nullptr, 1.0).message, QStringLiteral("No audio file is open."));
    // While an operation is open on the file, an otherwise valid edit is refused. Finishing it
    // below releases the file again.
    const int busy = f.session->beginOperation(item, {});
    select(item, {0, 10});
    EXPECT_EQ(editor.gain(item, 1.0).message, QStringLiteral("Another operation is still running on \"values\"."));
    f.session->finishOperation(busy, OpResult::success());
}

TEST(WaveEditor, PasteInsertsReplacesOrOverwrites)
{
    SessionFixture f;
    WaveEditor &editor = *f.session->waveEditor();
    WaveItem *item = valuesItem(f, 2, 1000);
    EXPECT_EQ(editor.paste(item).message, QStringLiteral("The clipboard is empty."));
    select(item, {0, 100});
    ASSERT_TRUE(editor.copy(item).ok);

    // A caret inserts: 1000 + 100 = 1100 frames, and the pasted part becomes the selection.
    select(item, {500, 0});
    ASSERT_TRUE(editor.paste(item).ok);
    EXPECT_EQ(item->document()->length(), 1100);
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{500, 100}));
    EXPECT_EQ(f.samples(item).channel(1)[510], value(1, 10));

    // A range across both channels is replaced: 1100 - 300 + 100 = 900.
    select(item, {0, 300});
    ASSERT_TRUE(editor.paste(item).ok);
    EXPECT_EQ(item->document()->length(), 900);

    // One channel can't grow alone, so the file keeps its 900 frames. Frame 860, checked below,
    // lies beyond the 50 selected frames but within the 100 pasted ones.
    select(item, {800, 50}, 0b01);
    ASSERT_TRUE(editor.paste(item).ok); // overwrites 100 frames from 800 in channel 0
    EXPECT_EQ(item->document()->length(), 900);
    const core::AudioBuffer out = f.samples(item);
    EXPECT_EQ(out.channel(0)[860], value(0, 60));
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Paste"));

    // A stereo clipboard into four channels: as it is for two selected, converted for three.
    WaveItem *four = valuesItem(f, 4, 1000);
    // Clipboard channels 0 and 1 go to file channels 1 and 2, so channel 2 reads 0.22 at frame 10
    // instead of its own 0.33.
    select(four, {0, 0}, 0b0110);
    ASSERT_TRUE(editor.paste(four).ok);
    EXPECT_EQ(f.samples(four).channel(2)[10], value(1, 10));
    // At a caret both pastes lengthen the file although some channels are left out of the mask:
    // 1000 + 100 + 100 = 1200.
    select(four, {0, 0}, 0b0111);
    ASSERT_TRUE(editor.paste(four).ok);
    EXPECT_EQ(four->document()->length(), 1200);

    OpenItem *made = nullptr;
    ASSERT_TRUE(editor.pasteToNew(&made).ok);
    EXPECT_EQ(qobject_cast<WaveItem *>(made)->document()->length(), 100);
}

TEST(WaveEditor, InsertedSilenceAndEditedSamples)
{
    SessionFixture f;
    WaveEditor &editor = *f.session->waveEditor();
    WaveItem *item = valuesItem(f, 2, 1000);
    select(item, {200, 0});
    EXPECT_EQ(editor.insertSilence(item, 0).message, QStringLiteral("The length must be greater than zero."));
    ASSERT_TRUE(editor.insertSilence(item, 50).ok);
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{200, 50}));
    EXPECT_EQ(item->document()->length(), 1050);

    const int steps = int(item->document()->historyTexts().size());
    // An empty list of samples is a success that changes nothing, so the history keeps its size.
    EXPECT_TRUE(editor.editSamples(item, 0, 10, {}).ok);
    EXPECT_EQ(item->document()->historyTexts().size(), steps);
    struct Refusal {
        int channel;
        core::Frames start;
        QList<float> samples;
        const char *message;
    };
    // The file now has 1050 frames and channels 0 and 1. Two samples from 1049 would end at 1051,
    // one too far; the accepted edit below starts at 1048 and ends exactly at 1050.
    for (const Refusal &r : {Refusal{2, 0, {0.1f}, "The file has no such channel."},
                             Refusal{-1, 0, {0.1f}, "The file has no such channel."},
                             Refusal{0, 1049, {0.1f, 0.2f}, "The samples are outside the file."},
                             Refusal{0, -1, {0.1f}, "The samples are outside the file."}}) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(editor.editSamples(item, r.channel, r.start, r.samples).message, QString::fromLatin1(r.message));
    }
    ASSERT_TRUE(editor.editSamples(item, 1, 1048, {0.75f, -0.5f}).ok);
    const core::AudioBuffer out = f.samples(item);
    EXPECT_EQ(out.channel(1)[1048], 0.75f);
    EXPECT_EQ(out.channel(1)[1049], -0.5f);
    // Channel 0 was not edited. The 50 frames of silence put in at 200 moved its old frame 999 to
    // 1049.
    EXPECT_EQ(out.channel(0)[1049], value(0, 999));
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Edit Samples"));
}

TEST(WaveEditor, LongEditsAreCheckedBeforeTheyStart)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveEditor &editor = *s.waveEditor();
    WaveItem *item = valuesItem(f, 2, 48000);
    select(item, {1000, 0}, 0b01);
    core::ParamValues tone;
    // The length is in milliseconds: 100 ms at 48000 Hz is the 4800 frames added below.
    tone.numbers.insert(QStringLiteral("length"), 100.0);
    // A caret in one channel still generates into every channel.
    const OpResult generated = f.finish(editor.generate(item, QStringLiteral("generateTone"), tone));
    ASSERT_TRUE(generated.ok) << generated.message.toStdString();
    EXPECT_EQ(item->document()->length(), 48000 + 4800);
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Generate Tones"));

    struct Refusal {
        std::function<int()> call;
        const char *message;
    };
    core::ParamValues overAnHour;
    // A thousandth of a millisecond over the hour, to test the limit itself.
    overAnHour.numbers.insert(QStringLiteral("length"), 3600000.001);
    // The lambdas capture by reference and run in the loop below, in this order, so a selection
    // made in one still holds for those after it.
    const Refusal refusals[] = {
        // The generators' "length" reaches to an hour: more would be cut to it.
        {[&] { return editor.generate(item, QStringLiteral("generateSilence"), overAnHour); },
         "A generator makes at most 1:00:00.000 of audio at a time."},
        {[&] { return editor.generate(item, QStringLiteral("amplify"), {}); }, "\"amplify\" does not generate audio."},
        {[&] { return editor.generate(item, QStringLiteral("nothing"), {}); }, "\"nothing\" does not generate audio."},
        {[&] {
             // A real range in one channel is refused, whereas the caret in one channel was
             // accepted above.
             select(item, {0, 100}, 0b01);
             return editor.generate(item, QStringLiteral("generateTone"), tone);
         },
         "Generating audio needs all channels selected."},
        {[&] { return editor.fade(item, false, {10, 0}, 0); }, "The fade has no length."},
        {[&] { return editor.mixPaste(item, MixPasteOptions{}); }, "The clipboard is empty."},
        {[&] { return editor.autoHeal(nullptr); }, "No audio file is open."},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(r.call(), 0);
        EXPECT_EQ(s.lastResult().message, QString::fromLatin1(r.message));
    }
    // The fade starts at frame 0, which must become exactly silent.
    select(item, {0, 4800}, kEditorAll);
    ASSERT_TRUE(f.finish(editor.fade(item, false, {0, 4800}, 0)).ok);
    EXPECT_EQ(f.samples(item).channel(0)[0], 0.0f);
    ConvertSpec spec;
    spec.sampleRate = 24000;
    ASSERT_TRUE(f.finish(editor.convertSampleType(item, spec)).ok);
    EXPECT_EQ(item->document()->sampleRate(), 24000);
}

TEST(WaveEditor, ZeroCrossings)
{
    SessionFixture f;
    WaveEditor &editor = *f.session->waveEditor();
    // Channel 0: + + + - - - + + + + (crossings at 3 and 6); channel 1 silent.
    core::AudioBuffer buffer(2, 10);
    // A crossing is the first frame with the new sign: 0.1 at frame 2 and -0.1 at frame 3 give 3.
    const float signal[10] = {0.3f, 0.2f, 0.1f, -0.1f, -0.2f, -0.3f, 0.1f, 0.2f, 0.3f, 0.4f};
    std::copy(std::begin(signal), std::end(signal), buffer.channel(0));
    const core::Id block = f.session->blockStore()->writeBufferBlock(buffer, 48000);
    OpenItem *made = nullptr;
    ASSERT_TRUE(f.session->newFileFromFragment(model::fragmentOfBlock(f.session->blockStore()->info(block)), {}, &made).ok);
    auto *item = qobject_cast<WaveItem *>(made);
    // Direction 0 takes the nearest crossing on either side, 1 looks forwards and -1 backwards.
    // The window limits how far to look, with 0 for no limit: from frame 1 with a window of 1, the
    // crossing at 3 is out of reach. An empty mask returns the frame itself.
    struct Case {
        core::Frames frame;
        int direction;
        quint32 mask;
        core::Frames window;
        core::Frames expected;
    };
    const Case cases[] = {
        {4, 0, 0b01, 0, 3},   // 3 is one back, 6 two ahead
        {5, 0, 0b11, 0, 6},   // 6 one ahead
        {4, 1, 0b01, 0, 6},   // forwards only
        {5, -1, 0b01, 0, 3},  // backwards only
        {1, 1, 0b01, 1, 1},   // nothing within one frame: the frame itself
        {99, 0, 0b01, 0, 6},  // clamped to the end, then the last crossing before it
        {4, 0, 0b10, 0, 4},   // a silent channel is zero everywhere
        {4, 0, 0, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        SCOPED_TRACE(c.direction);
        EXPECT_EQ(editor.findZeroCrossing(item, c.frame, c.direction, c.mask, c.window), c.expected);
    }
    // Crossings at 2 and 6 are equally far from 4: the backward one wins.
    const float tie[10] = {0.3f, 0.2f, -0.1f, -0.2f, -0.3f, -0.2f, 0.1f, 0.2f, 0.3f, 0.4f};
    // The buffer is reused with a new signal in channel 0; channel 1 stays silent.
    std::copy(std::begin(tie), std::end(tie), buffer.channel(0));
    const core::Id tieBlock = f.session->blockStore()->writeBufferBlock(buffer, 48000);
    ASSERT_TRUE(f.session->newFileFromFragment(model::fragmentOfBlock(f.session->blockStore()->info(tieBlock)), {}, &made).ok);
    EXPECT_EQ(editor.findZeroCrossing(qobject_cast<WaveItem *>(made), 4, 0, 0b01, 0), 2);
    // Without a file the frame comes back as it was given.
    EXPECT_EQ(editor.findZeroCrossing(nullptr, 7, 0, 0b01, 0), 7);
}
