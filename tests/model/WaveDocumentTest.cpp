/*
 * Checks an editable audio document: its edits, undo history, signals, gestures, checkpoints and
 * the uses it holds on blocks in a store. Each edit replaces the current snapshot with a new one,
 * adds a history step and announces a change record; undo and redo move between the snapshots. The
 * tests open a document over an in-memory store, attach a recorder and compare records, history
 * and use counts. A block stays in the store while something holds a use on it, be it the
 * document, a reader or a lease. Several tests therefore destroy the document in an inner scope
 * and then expect the store to count zero uses.
 */
#include "MemoryBlockStore.h"
#include "model/DocumentSource.h"
#include "model/WaveDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

using namespace cv;
using model::FrameRange;
using model::WaveChange;
using model::WaveData;
using model::WaveDocument;

namespace {

// Bit n of a mask selects channel n, and this value selects all of them. Change records use it as
// well, for example when an insertion shifts the whole document, whereas an edit that keeps the
// length names the channels it touched, such as 3 for both of a stereo file.
constexpr quint32 kAll = WaveDocument::AllChannels;
constexpr core::Frames kEmpty = std::numeric_limits<core::Frames>::max();

// Records every signal of a document in order.
struct DocumentRecorder {
    // The lambdas keep a pointer to this object, so it must not be moved or copied while
    // connected, and the document must not emit after it is gone. Attach it after the setup steps,
    // whose signals would otherwise be in the list.
    explicit DocumentRecorder(WaveDocument &doc)
    {
        QObject::connect(&doc, &WaveDocument::changed, [this](const WaveChange &c) {
            changes.push_back(c);
            events.push_back("changed");
        });
        QObject::connect(&doc, &WaveDocument::documentReset, [this] { events.push_back("reset"); });
        QObject::connect(&doc, &WaveDocument::undoStateChanged, [this] { events.push_back("undo"); });
        QObject::connect(&doc, &WaveDocument::cleanChanged, [this](bool clean) {
            events.push_back(clean ? "clean" : "dirty");
        });
    }
    void clear()
    {
        changes.clear();
        events.clear();
    }
    // Holds the full records, while events holds one word for each signal; an entry here has a
    // matching "changed" there, which gives its place among the other signals.
    std::vector<WaveChange> changes;
    std::vector<std::string> events;
};

// Sample i is base + i, so a value read back tells which frame it came from. The numbers used here
// are small enough for a float to hold them exactly.
std::vector<float> ramp(core::Frames frames, float base)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = base + float(i);
    return v;
}

// A stereo document of `frames` frames over one block of the store.
void openBlock(WaveDocument &doc, test::MemoryBlockStore &store, core::Frames frames, core::Id *block = nullptr)
{
    // The left channel starts at 1 and the right at 10001, so for the lengths used here the two
    // ranges do not overlap and a sample identifies its channel.
    const core::Id id = store.add({ramp(frames, 1.0f), ramp(frames, 10001.0f)});
    // The store has to be set before the reset, because the reset takes the document's use on the
    // block there.
    doc.setBlockStore(&store);
    // With an empty text the first history entry is called "Open".
    doc.reset(model::waveDataOfBlock(store.info(id), 24, false), {});
    if (block)
        *block = id;
}

// Adds a new block and returns a fragment covering all of it, with channel c starting at 500 * (c
// + 1). Adding takes no use on the block: the first one comes from the document that receives the
// fragment, which is why the tests below expect a count of exactly 1 after a paste.
model::AudioFragment newAudio(test::MemoryBlockStore &store, int channels, core::Frames frames, int rate = 48000)
{
    std::vector<std::vector<float>> samples;
    for (int c = 0; c < channels; ++c)
        samples.push_back(ramp(frames, 500.0f * float(c + 1)));
    return model::fragmentOfBlock(store.info(store.add(samples, rate)));
}

// Compares the ranges, lengths, text and mask. The flags for markers, metadata, format and noise
// print are left to the caller, as is the revision.
void expectChange(const WaveChange &c, int kind, const QString &text, bool audio, FrameRange oldRange,
                  FrameRange newRange, core::Frames oldLength, core::Frames newLength, quint32 mask)
{
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.undoText, text);
    EXPECT_EQ(c.audioChanged, audio);
    EXPECT_EQ(c.oldRange, oldRange);
    EXPECT_EQ(c.newRange, newRange);
    EXPECT_EQ(c.oldLength, oldLength);
    EXPECT_EQ(c.newLength, newLength);
    EXPECT_EQ(c.channelMask, mask);
}

} // namespace

TEST(WaveDocument, NewDocument)
{
    WaveDocument doc;
    // A fresh document already has one history entry, its starting state, so index 0 is valid and
    // there is nothing to undo.
    EXPECT_EQ(doc.historyTexts(), QStringList{"New"});
    EXPECT_EQ(doc.historyIndex(), 0);
    EXPECT_EQ(doc.channelCount(), 2);
    EXPECT_EQ(doc.length(), 0);
    EXPECT_EQ(doc.sampleRate(), 48000);
    EXPECT_EQ(doc.data()->bitDepth, 24);
    EXPECT_FALSE(doc.data()->layout.discrete);
    EXPECT_EQ(doc.revision(), 1u);
    EXPECT_TRUE(doc.isClean());
    EXPECT_FALSE(doc.canUndo());
    EXPECT_FALSE(doc.canRedo());
}

TEST(WaveDocument, ResetNormalizesAndAnnounces)
{
    struct Case {
        const char *name;
        int rate, depth, layoutChannels, lanes;
        int expectRate, expectDepth, expectChannels;
    };
    // A rate outside 8000 to 192000 is replaced by 48000 and not moved to the nearest limit; 7999
    // and 192001 lie just outside. An unsupported bit depth becomes 24. Lanes beyond eight are
    // dropped, and a document without lanes gets one.
    const Case cases[] = {
        {"rate below range", 7999, 16, 2, 2, 48000, 16, 2},
        {"rate above range", 192001, 16, 2, 2, 48000, 16, 2},
        {"odd bit depth", 44100, 20, 2, 2, 44100, 24, 2},
        {"nine lanes", 44100, 8, 9, 9, 44100, 8, 8},
        {"no lanes, no channels", 44100, 32, 0, 0, 44100, 32, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WaveDocument doc;
        WaveData data;
        data.sampleRate = c.rate;
        data.bitDepth = c.depth;
        data.layout = core::fromChannelCount(c.layoutChannels);
        for (int i = 0; i < c.lanes; ++i)
            data.lanes.append(model::PieceList());
        doc.reset(data);
        EXPECT_EQ(doc.sampleRate(), c.expectRate);
        EXPECT_EQ(doc.data()->bitDepth, c.expectDepth);
        EXPECT_EQ(doc.channelCount(), c.expectChannels);
        EXPECT_EQ(doc.data()->layout.channels, c.expectChannels);
    }

    WaveDocument doc;
    DocumentRecorder rec(doc);
    WaveData data;
    data.lanes = {model::PieceList::silence(100), model::PieceList::silence(60)};
    model::Marker a, b, c;
    // The other two markers keep the id 0, which means not yet numbered.
    a.id = 7;
    a.start = 10;
    b.start = 500; // beyond the end: clamped to 100
    c.start = 5;
    // The list is sorted by start before the numbers are given out: c at 5 gets 8, a at 10 keeps
    // 7, and b, clamped to 100, gets 9.
    data.markers = {c, a, b};
    doc.reset(data, "Open File");
    // The 60-frame lane is padded, since lanes of one document share one length.
    EXPECT_EQ(doc.data()->lanes[1].length(), 100);
    ASSERT_EQ(doc.data()->markers.size(), 3);
    EXPECT_EQ(doc.data()->markers[0].id, 8u); // numbered above the largest id, in list order
    EXPECT_EQ(doc.data()->markers[2].id, 9u);
    EXPECT_EQ(doc.data()->markers[2].start, 100);
    // The numbering goes on after the ids given by the reset, so a new marker cannot collide with
    // a loaded one.
    EXPECT_EQ(doc.addMarker(model::Marker()), 10u);
    // A reset is announced before its change record, then the undo and clean states follow. The
    // last three entries come from adding the marker.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"reset", "changed", "undo", "clean", "changed", "undo", "dirty"}));
    const WaveChange &r = rec.changes.front();
    // The old range is empty because the document had no audio before the reset.
    expectChange(r, WaveChange::Reset, "Open File", true, {0, 0}, {0, 100}, 0, 100, kAll);
    EXPECT_TRUE(r.markersChanged && r.metadataChanged && r.formatChanged && r.noisePrintChanged);
    EXPECT_EQ(doc.historyTexts(), (QStringList{"Open File", "Add Marker"}));
}

// Every edit is one step with its own text and exact ranges; undo and redo announce
// the same record in the other direction and restore the snapshots themselves.
TEST(WaveDocument, EachEditIsOneStepWithExactRanges)
{
    // The four flags at the end default to false, so a row names them just when its edit touches
    // something besides the audio.
    struct Case {
        const char *name;
        std::function<bool(WaveDocument &, test::MemoryBlockStore &)> edit;
        QString text;
        bool audio;
        FrameRange oldRange, newRange;
        core::Frames newLength;
        quint32 mask;
        bool markers = false, metadata = false, format = false, noisePrint = false;
    };
    // Ranges are clipped to the document first: {-50, 100} becomes frames 0 to 49. Cropping to the
    // middle removes audio on both sides, which one range cannot describe, so the record replaces
    // all 1000 frames with 100. A paste at 5000 goes to the end at 1000. Pasting into one channel
    // still reports all channels, because the others grow by the same number of frames.
    // Overwriting 20 frames at 990 replaces 10 and adds 10, giving 1010.
    const Case cases[] = {
        {"amplify", [](auto &d, auto &) { return d.amplify({100, 100}, 0.5, 1u, {}); }, "Amplify", true, {100, 100},
         {100, 100}, 1000, 1u},
        {"invert", [](auto &d, auto &) { return d.amplify({-50, 100}, -1.0, kAll, "Invert"); }, "Invert", true, {0, 50},
         {0, 50}, 1000, 3u},
        {"crop head", [](auto &d, auto &) { return d.crop({0, 100}); }, "Crop", true, {100, 900}, {100, 0}, 100, kAll},
        {"crop tail", [](auto &d, auto &) { return d.crop({900, 100}); }, "Crop", true, {0, 900}, {0, 0}, 100, kAll},
        {"crop middle", [](auto &d, auto &) { return d.crop({100, 100}); }, "Crop", true, {0, 1000}, {0, 100}, 100,
         kAll},
        {"delete", [](auto &d, auto &) { return d.deleteAudio({100, 50}); }, "Delete Audio", true, {100, 50}, {100, 0},
         950, kAll},
        {"paste", [](auto &d, auto &s) { return d.paste(500, newAudio(s, 2, 10), kAll, {}); }, "Paste", true, {500, 0},
         {500, 10}, 1010, kAll},
        {"paste past the end", [](auto &d, auto &s) { return d.paste(5000, newAudio(s, 1, 10), 2u, {}); }, "Paste",
         true, {1000, 0}, {1000, 10}, 1010, kAll},
        {"insert silence", [](auto &d, auto &) { return d.insertSilence(0, 20); }, "Insert Silence", true, {0, 0},
         {0, 20}, 1020, kAll},
        {"overwrite inside", [](auto &d, auto &s) { return d.pasteOverwrite(10, newAudio(s, 1, 20), 2u, {}); },
         "Paste (Overwrite)", true, {10, 20}, {10, 20}, 1000, 2u},
        {"overwrite past the end", [](auto &d, auto &s) { return d.pasteOverwrite(990, newAudio(s, 2, 20), kAll, {}); },
         "Paste (Overwrite)", true, {990, 10}, {990, 20}, 1010, kAll},
        {"replace shorter", [](auto &d, auto &s) { return d.replace({100, 100}, newAudio(s, 2, 50), kAll, {}); },
         "Apply Effect", true, {100, 100}, {100, 50}, 950, 3u},
        {"replace with block",
         [](auto &d, auto &s) {
             // The block has one channel and exactly the 30 frames it replaces, which is what a
             // change limited to some channels requires.
             return d.replaceWithBlock({100, 30}, s.info(s.add({ramp(30, 3.0f)})), 1u, "Normalize");
         },
         "Normalize", true, {100, 30}, {100, 30}, 1000, 1u},
        {"reverse", [](auto &d, auto &) { return d.reverse({0, 500}, 2u); }, "Reverse", true, {0, 500}, {0, 500}, 1000,
         2u},
        {"silence", [](auto &d, auto &) { return d.silence({0, 10}, kAll); }, "Silence", true, {0, 10}, {0, 10}, 1000,
         3u},
        {"swap channels", [](auto &d, auto &) { return d.convertChannels({1, 0}, core::fromChannelCount(2)); },
         "Convert Channels", true, {0, 1000}, {0, 1000}, 1000, kAll, false, false, true},
        {"sample type", [](auto &d, auto &) { return d.convertSampleType(192000, 32, true); }, "Convert Sample Type",
         false, {}, {}, 1000, 0u, false, false, true},
        {"metadata",
         [](auto &d, auto &) {
             model::Metadata m;
             m.title = "Take 2";
             return d.setMetadata(m);
         },
         "Edit Metadata", false, {}, {}, 1000, 0u, false, true},
        {"noise print", [](auto &d, auto &) { return d.setNoisePrint(77); }, "Capture Noise Print", false, {}, {}, 1000,
         0u, false, false, false, true},
        {"add marker", [](auto &d, auto &) { return d.addMarker(model::Marker()) == 1; }, "Add Marker", false, {}, {},
         1000, 0u, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryBlockStore store;
        {
            // The document lives in an inner scope, so that the store's count after the brace
            // shows what its destructor gave back.
            WaveDocument doc;
            openBlock(doc, store, 1000);
            // Keeps the snapshot itself, so that the comparison after undo can demand the same
            // object and not just equal content.
            const auto before = doc.data();
            DocumentRecorder rec(doc);
            ASSERT_TRUE(c.edit(doc, store)) << doc.lastError().toStdString();
            EXPECT_TRUE(doc.lastError().isEmpty());
            EXPECT_EQ(doc.historyIndex(), 1);
            EXPECT_EQ(doc.undoText(), c.text);
            EXPECT_EQ(doc.length(), c.newLength);
            ASSERT_EQ(rec.changes.size(), 1u);
            // One edit gives one change record, followed by the new undo state and the loss of the
            // clean state.
            EXPECT_EQ(rec.events, (std::vector<std::string>{"changed", "undo", "dirty"}));
            const WaveChange edit = rec.changes[0];
            expectChange(edit, WaveChange::Edit, c.text, c.audio, c.oldRange, c.newRange, 1000, c.newLength, c.mask);
            EXPECT_EQ(edit.markersChanged, c.markers);
            EXPECT_EQ(edit.metadataChanged, c.metadata);
            EXPECT_EQ(edit.formatChanged, c.format);
            EXPECT_EQ(edit.noisePrintChanged, c.noisePrint);
            EXPECT_EQ(edit.revision, doc.revision());
            const auto after = doc.data();

            ASSERT_TRUE(doc.undo());
            EXPECT_EQ(doc.data(), before);
            EXPECT_EQ(doc.redoText(), c.text);
            // Undo swaps old and new: a deletion recorded as {100, 50} to {100, 0} is announced as
            // {100, 0} to {100, 50}. A listener can thus handle all three kinds of change with the
            // same code.
            expectChange(rec.changes[1], WaveChange::Undo, c.text, c.audio, c.newRange, c.oldRange, c.newLength, 1000,
                         c.mask);
            ASSERT_TRUE(doc.redo());
            EXPECT_EQ(doc.data(), after);
            expectChange(rec.changes[2], WaveChange::Redo, c.text, c.audio, c.oldRange, c.newRange, 1000, c.newLength,
                         c.mask);
        }
        // Covers both the original block and those brought in by the edit, including uses held by
        // snapshots in the history.
        EXPECT_EQ(store.totalUses(), 0);
        EXPECT_EQ(store.overReleases(), 0);
    }
}

TEST(WaveDocument, EditsThatChangeNothingRecordNothing)
{
    struct Case {
        const char *name;
        std::function<bool(WaveDocument &, test::MemoryBlockStore &)> edit;
    };
    // Each row asks for a result equal to the present state. A gain of 1 + 1e-12 is 1 once stored
    // as a float, frames from 1000 on are silent and stay so when amplified or reversed, and the
    // deletion at 2000 lies past the end at 1200.
    const Case cases[] = {
        {"amplify by 1", [](auto &d, auto &) { return d.amplify({0, 100}, 1.0, kAll, {}); }},
        {"amplify by almost 1", [](auto &d, auto &) { return d.amplify({0, 100}, 1.0 + 1e-12, kAll, {}); }},
        {"amplify silence", [](auto &d, auto &) { return d.amplify({1000, 100}, 2.0, kAll, {}); }},
        {"amplify empty range", [](auto &d, auto &) { return d.amplify({10, 0}, 2.0, kAll, {}); }},
        {"crop whole", [](auto &d, auto &) { return d.crop({-10, 5000}); }},
        {"delete nothing", [](auto &d, auto &) { return d.deleteAudio({2000, 10}); }},
        {"paste empty", [](auto &d, auto &) { return d.paste(0, model::silentFragment(48000, 2, 0), kAll, {}); }},
        {"insert no silence", [](auto &d, auto &) { return d.insertSilence(5, 0); }},
        {"overwrite with same",
         [](auto &d, auto &) { return d.pasteOverwrite(100, d.copy({100, 50}, kAll), kAll, {}); }},
        {"replace with same", [](auto &d, auto &) { return d.replace({100, 50}, d.copy({100, 50}, 1u), 1u, {}); }},
        {"reverse silence", [](auto &d, auto &) { return d.reverse({1000, 100}, kAll); }},
        {"silence silence", [](auto &d, auto &) { return d.silence({1000, 100}, kAll); }},
        {"same channels", [](auto &d, auto &) { return d.convertChannels({0, 1}, core::fromChannelCount(2)); }},
        {"same sample type", [](auto &d, auto &) { return d.convertSampleType(48000, 24, false); }},
        {"same metadata", [](auto &d, auto &) { return d.setMetadata(model::Metadata()); }},
        {"same noise print", [](auto &d, auto &) { return d.setNoisePrint(0); }},
        {"delete unknown markers", [](auto &d, auto &) { return d.deleteMarkers({42}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryBlockStore store;
        WaveDocument doc;
        openBlock(doc, store, 1000);
        // Appends 200 silent frames, which the rows about silence use, and puts the history at
        // index 1 before the check.
        ASSERT_TRUE(doc.insertSilence(1000, 200));
        const auto before = doc.data();
        DocumentRecorder rec(doc);
        // Success, not refusal: a caller can treat true as "the document is now as asked". The
        // unchanged snapshot and the missing signals show that no step was made.
        EXPECT_TRUE(c.edit(doc, store));
        EXPECT_TRUE(doc.lastError().isEmpty());
        EXPECT_EQ(doc.data(), before);
        EXPECT_EQ(doc.historyIndex(), 1);
        EXPECT_TRUE(rec.events.empty());
    }
}

TEST(WaveDocument, RefusalsChangeNothing)
{
    struct Case {
        const char *name;
        std::function<bool(WaveDocument &, test::MemoryBlockStore &)> edit;
        QString message;
        // Optional setup that runs before the snapshot and the recorder, so its own steps do not
        // count as changes of the refused edit.
        std::function<void(WaveDocument &)> prepare = nullptr;
    };
    // A gain of 1e39 exceeds the largest float, about 3.4e38. In the next row 1e30 fits by itself,
    // but the first ten frames already carry that gain and the product of 1e60 does not; the whole
    // edit is refused, although the other ten frames could take it. Where both rate and bit depth
    // are wrong, the rate is reported. Mask 4 names a third channel that a stereo file lacks, so
    // nothing is selected.
    const Case cases[] = {
        {"NaN gain", [](auto &d, auto &) { return d.amplify({0, 10}, std::nan(""), kAll, {}); },
         "The gain is not a number."},
        {"infinite gain",
         [](auto &d, auto &) { return d.amplify({0, 10}, std::numeric_limits<double>::infinity(), kAll, {}); },
         "The gain is not a number."},
        {"gain beyond float", [](auto &d, auto &) { return d.amplify({0, 10}, 1e39, kAll, {}); },
         "The gain is too large."},
        {"gain that overflows a piece",
         [](auto &d, auto &) { return d.amplify({0, 20}, 1e30, 2u, {}); }, "The gain is too large.",
         [](WaveDocument &d) { ASSERT_TRUE(d.amplify({0, 10}, 1e30, kAll, {})); }},
        {"crop nothing", [](auto &d, auto &) { return d.crop({5000, 10}); }, "There is nothing selected to crop to."},
        {"rate", [](auto &d, auto &s) { return d.paste(0, newAudio(s, 2, 10, 44100), kAll, {}); },
         "The audio has a different sample rate (44100 Hz) than the file (48000 Hz)."},
        {"ragged fragment",
         [](auto &d, auto &s) {
             model::AudioFragment f = newAudio(s, 2, 10);
             f.channels[1] = f.channels[1].slice(0, 5);
             return d.paste(0, f, kAll, {});
         },
         "The audio's channels have different lengths."},
        {"no channel", [](auto &d, auto &s) { return d.pasteOverwrite(0, newAudio(s, 2, 10), 4u, {}); },
         "No channel is selected."},
        {"channel count", [](auto &d, auto &s) { return d.replace({0, 10}, newAudio(s, 3, 10), kAll, {}); },
         "The audio has 3 channels; the file has 2 (2 selected)."},
        {"no channels in fragment", [](auto &d, auto &) { return d.paste(0, model::AudioFragment{48000, {}}, kAll, {}); },
         "The audio has 0 channels; the file has 2 (2 selected)."},
        {"other length in some channels",
         [](auto &d, auto &s) { return d.replace({0, 10}, newAudio(s, 1, 20), 1u, {}); },
         "Audio of another length can only replace the selection in all channels."},
        {"nine sources",
         [](auto &d, auto &) { return d.convertChannels({0, 0, 0, 0, 0, 0, 0, 0, 0}, core::fromChannelCount(9)); },
         "A file has 1 to 8 channels."},
        {"layout mismatch", [](auto &d, auto &) { return d.convertChannels({0}, core::fromChannelCount(2)); },
         "A file has 1 to 8 channels."},
        {"missing source", [](auto &d, auto &) { return d.convertChannels({2}, core::fromChannelCount(1)); },
         "The file has no channel 3."},
        {"rate of sample type", [](auto &d, auto &) { return d.convertSampleType(7999, 12, false); },
         "The sample rate must be between 8000 and 192000 Hz."},
        {"bit depth", [](auto &d, auto &) { return d.convertSampleType(48000, 12, false); },
         "The bit depth must be 8, 16, 24 or 32."},
        {"edit missing marker",
         [](auto &d, auto &) {
             model::Marker m;
             m.id = 99;
             return d.editMarker(m);
         },
         "The marker does not exist."},
        {"merge one marker", [](auto &d, auto &) { return d.mergeMarkers({1, 42}) != 0; },
         "Select two or more markers to merge.", [](WaveDocument &d) { d.addMarker(model::Marker()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryBlockStore store;
        WaveDocument doc;
        openBlock(doc, store, 1000);
        if (c.prepare)
            c.prepare(doc);
        // Taken after the setup, so the comparison below concerns the refused edit alone.
        const auto before = doc.data();
        const int index = doc.historyIndex();
        DocumentRecorder rec(doc);
        EXPECT_FALSE(c.edit(doc, store));
        EXPECT_EQ(doc.lastError(), c.message);
        EXPECT_EQ(doc.data(), before);
        EXPECT_EQ(doc.historyIndex(), index);
        EXPECT_TRUE(rec.events.empty());
        // The next edit that succeeds clears the message; otherwise a caller could take an old
        // error for a new one.
        ASSERT_TRUE(doc.insertSilence(0, 1));
        EXPECT_TRUE(doc.lastError().isEmpty());
    }
}

TEST(WaveDocument, PasteMapsChannels)
{
    test::MemoryBlockStore store;
    WaveDocument doc;
    doc.setBlockStore(&store);
    WaveData quad(48000, core::fromChannelCount(4), 24, false);
    for (auto &lane : quad.lanes)
        lane = model::PieceList::silence(100);
    doc.reset(quad);
    const model::AudioFragment stereo = newAudio(store, 2, 10);
    // The fragment's channels go to the selected ones in rising order: the first to channel 1, the
    // second to channel 3.
    ASSERT_TRUE(doc.paste(50, stereo, 0b1010u, {}));
    const auto &lanes = doc.data()->lanes;
    EXPECT_TRUE(lanes[1].slice(50, 10) == stereo.channels[0]);
    EXPECT_TRUE(lanes[3].slice(50, 10) == stereo.channels[1]);
    EXPECT_TRUE(lanes[0].isSilent());
    EXPECT_TRUE(lanes[2].isSilent());
    // Channels that are not selected receive ten frames of silence at the same place, so that the
    // lanes stay equally long.
    EXPECT_EQ(lanes[0].length(), 110);
    // Only the channels with audio in the range change, and only they are named.
    DocumentRecorder rec(doc);
    // Frames 40 to 69 hold audio at 50 to 59 in channels 1 and 3 alone. The other two stay silent
    // under any gain and are left out of the mask, while the range is reported as it was asked
    // for.
    ASSERT_TRUE(doc.amplify({40, 30}, 2.0, kAll, {}));
    ASSERT_EQ(rec.changes.size(), 1u);
    expectChange(rec.changes[0], WaveChange::Edit, "Amplify", true, {40, 30}, {40, 30}, 110, 110, 0b1010u);

    const model::AudioFragment mono = newAudio(store, 1, 10);
    // A fragment with one channel is copied to each selected channel.
    ASSERT_TRUE(doc.paste(0, mono, kAll, {}));
    for (const auto &lane : doc.data()->lanes)
        EXPECT_TRUE(lane.slice(0, 10) == mono.channels[0]);
    // Two channels fit neither three selected ones nor the rule for a single channel, so the paste
    // is refused.
    EXPECT_FALSE(doc.paste(0, stereo, 0b0111u, {}));
    EXPECT_EQ(doc.lastError(), "The audio has 2 channels; the file has 4 (3 selected).");
}

TEST(WaveDocument, ReplaceOfAnotherLengthMovesMarkers)
{
    test::MemoryBlockStore store;
    WaveDocument doc;
    openBlock(doc, store, 3000);
    model::Marker m;
    m.start = 2500;
    const core::Id id = doc.addMarker(m);
    ASSERT_TRUE(doc.replace({1000, 1000}, newAudio(store, 2, 500), kAll, {}));
    EXPECT_EQ(doc.length(), 2500);
    // Replacing 1000 frames with 500 moves what follows 500 frames earlier, so the marker goes
    // from 2500 to 2000 and stays on the same sound.
    EXPECT_EQ(model::markerById(doc.data()->markers, id)->start, 2000);
}

TEST(WaveDocument, ConvertChannels)
{
    test::MemoryBlockStore store;
    WaveDocument doc;
    openBlock(doc, store, 100);
    // A copy of the opened lanes, against which the first conversion is checked.
    const auto lanes = doc.data()->lanes;
    // Entry n of the list names the source of new channel n. A source may be repeated, and -1
    // stands for a silent channel of the document's length.
    ASSERT_TRUE(doc.convertChannels({0, 0}, core::fromChannelCount(2)));
    EXPECT_TRUE(doc.data()->lanes[1] == lanes[0]);
    ASSERT_TRUE(doc.convertChannels({0, -1}, core::fromChannelCount(2)));
    EXPECT_TRUE(doc.data()->lanes[1].isSilent());
    EXPECT_EQ(doc.data()->lanes[1].length(), 100);
    // The list and the layout must agree in their number of channels, here one.
    ASSERT_TRUE(doc.convertChannels({0}, core::fromChannelCount(1)));
    EXPECT_EQ(doc.channelCount(), 1);
    EXPECT_EQ(doc.data()->layout.channels, 1);
}

TEST(WaveDocument, MarkerCommands)
{
    test::MemoryBlockStore store;
    WaveDocument doc;
    openBlock(doc, store, 1000);
    model::Marker m;
    m.id = 55;
    m.start = 1200;
    m.length = 50;
    // The id 55 is ignored, since the document numbers new markers itself. The start of 1200 is
    // clamped to the end at 1000, which leaves a length of 0.
    EXPECT_EQ(doc.addMarker(m), 1u);
    m.start = -5;
    m.length = 2000;
    EXPECT_EQ(doc.addMarker(m), 2u);
    const auto &markers = doc.data()->markers;
    ASSERT_EQ(markers.size(), 2);
    // The list is ordered by start, so the second marker, clamped from -5 to 0, now comes first.
    // Its length of 2000 is cut to the 1000 frames there are.
    EXPECT_EQ(markers[0].start, 0);
    EXPECT_EQ(markers[0].length, 1000);
    EXPECT_EQ(markers[1].start, 1000);
    EXPECT_EQ(markers[1].length, 0);
    ASSERT_TRUE(doc.undo());
    // The number 2 is not given out again after its marker was undone; a redo or a remembered id
    // could otherwise refer to the wrong marker.
    EXPECT_EQ(doc.addMarker(model::Marker()), 3u);

    model::Marker edit = *model::markerById(doc.data()->markers, 1);
    DocumentRecorder rec(doc);
    // Writing back the same values succeeds without adding a step.
    EXPECT_TRUE(doc.editMarker(edit));
    EXPECT_TRUE(rec.events.empty());
    edit.start = -10;
    EXPECT_TRUE(doc.editMarker(edit, "Move Marker"));
    EXPECT_EQ(doc.undoText(), "Move Marker");
    EXPECT_EQ(doc.data()->markers.front().id, 1u);
    ASSERT_EQ(rec.changes.size(), 1u);
    EXPECT_TRUE(rec.changes[0].markersChanged);
    EXPECT_FALSE(rec.changes[0].audioChanged);

    // The id 42 is unknown and is skipped. Two known markers remain, so the merge goes ahead and
    // returns the id of the one that survives.
    EXPECT_EQ(doc.mergeMarkers({1, 3, 42}), 1u);
    EXPECT_EQ(doc.undoText(), "Merge Markers");
    EXPECT_EQ(doc.data()->markers.size(), 1);
    EXPECT_TRUE(doc.deleteMarkers({1}));
    EXPECT_EQ(doc.undoText(), "Delete Markers");
    EXPECT_TRUE(doc.data()->markers.isEmpty());
}

TEST(WaveDocument, GesturesGroupEdits)
{
    test::MemoryBlockStore store;
    WaveDocument doc;
    openBlock(doc, store, 1000);
    DocumentRecorder rec(doc);
    doc.beginGesture("Drag");
    // Gestures nest, and the outermost one gives the step its name: both edits are recorded under
    // "Drag" and "Inner" does not appear.
    doc.beginGesture("Inner");
    ASSERT_TRUE(doc.amplify({0, 10}, 0.5, kAll, {}));
    ASSERT_TRUE(doc.deleteAudio({100, 10}));
    // While a gesture is open there is nothing to undo, because its edits do not form a step yet.
    EXPECT_FALSE(doc.canUndo());
    EXPECT_FALSE(doc.undo());
    EXPECT_TRUE(doc.undoText().isEmpty());
    // The inner end just lowers the nesting and reports that no step was made.
    EXPECT_FALSE(doc.endGesture());
    EXPECT_TRUE(doc.inGesture());
    // Edits are announced as they happen so that views can follow, while the undo and clean
    // signals wait until the gesture ends.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"changed", "changed"}));
    EXPECT_EQ(rec.changes[1].undoText, "Drag");
    EXPECT_TRUE(doc.endGesture());
    EXPECT_EQ(rec.events, (std::vector<std::string>{"changed", "changed", "undo", "dirty"}));
    EXPECT_EQ(doc.historyTexts(), (QStringList{"Open", "Drag"}));
    rec.clear();
    ASSERT_TRUE(doc.undo());
    // One merged record: from frame 0 to the end of the deletion.
    expectChange(rec.changes[0], WaveChange::Undo, "Drag", true, {0, 100}, {0, 110}, 990, 1000, kAll);
    // With no gesture open, ending one does nothing and returns false.
    EXPECT_FALSE(doc.endGesture());

    // Edits that cancel out record no step and bring back the start snapshot and its uses.
    doc.markClean();
    const auto start = doc.data();
    const int uses = store.totalUses();
    doc.beginGesture("Paste Around");
    // Five frames go in at 10 and the next edit removes the same five, which leaves the content as
    // it was at the start.
    ASSERT_TRUE(doc.paste(10, newAudio(store, 2, 5), kAll, {}));
    EXPECT_GT(store.totalUses(), uses);
    ASSERT_TRUE(doc.deleteAudio({10, 5}));
    rec.clear();
    EXPECT_FALSE(doc.endGesture());
    // The start snapshot itself is put back, and the use taken for the pasted block is given up
    // with the gesture's other snapshots.
    EXPECT_EQ(doc.data(), start);
    EXPECT_EQ(store.totalUses(), uses);
    EXPECT_TRUE(doc.isClean());
    EXPECT_TRUE(rec.events.empty()); // the clean flag is not touched while a gesture runs

    doc.beginGesture("Cancelled");
    doc.beginGesture("Nested");
    ASSERT_TRUE(doc.paste(10, newAudio(store, 2, 5), kAll, {}));
    rec.clear();
    // One call closes both levels, in contrast to endGesture, and takes back what was done since
    // the outer one began.
    doc.cancelGesture();
    EXPECT_FALSE(doc.inGesture());
    EXPECT_EQ(doc.data(), start);
    EXPECT_EQ(store.totalUses(), uses);
    ASSERT_EQ(rec.changes.size(), 1u);
    // The record covers the whole gesture in reverse: the five pasted frames vanish and the length
    // returns from 1005 to 1000.
    expectChange(rec.changes[0], WaveChange::GestureCancelled, "Cancelled", true, {10, 5}, {10, 0}, 1005, 1000, kAll);
}

TEST(WaveDocument, CleanStateAndHistoryJumps)
{
    test::MemoryBlockStore store;
    WaveDocument doc;
    openBlock(doc, store, 1000);
    // Inserts 10, 20, 30 and 40 frames, so each step has its own length and the total is 1100.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(doc.insertSilence(0, 10 * (i + 1)));
    doc.markClean();
    DocumentRecorder rec(doc);
    ASSERT_TRUE(doc.undo());
    ASSERT_TRUE(doc.redo());
    // The clean mark belongs to a history position: leaving index 4 makes the document dirty, and
    // returning there makes it clean again without a save.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"changed", "undo", "dirty", "changed", "undo", "clean"}));
    rec.clear();
    // 4 is the current position, 5 lies past the last step and -1 before the first, so none of the
    // three is a jump.
    EXPECT_FALSE(doc.setHistoryIndex(4));
    EXPECT_FALSE(doc.setHistoryIndex(5));
    EXPECT_FALSE(doc.setHistoryIndex(-1));
    // Undoes the steps of 20, 30 and 40 frames and announces them as one change of 90.
    ASSERT_TRUE(doc.setHistoryIndex(1));
    // Three steps undone at once: the text of the step undone first.
    expectChange(rec.changes[0], WaveChange::Undo, "Insert Silence", true, {0, 90}, {0, 0}, 1100, 1010, kAll);
    EXPECT_EQ(doc.length(), 1010);
    // Three redos lead back to index 4 and the fourth has nothing to redo, so the chain ends in
    // false.
    EXPECT_FALSE(doc.redo() && doc.redo() && doc.redo() && doc.redo());
    EXPECT_EQ(doc.historyIndex(), 4);
    EXPECT_TRUE(doc.isClean());
}

// The document holds exactly one use of each block a reachable step brought in.
TEST(WaveDocument, BlockUsesBalance)
{
    test::MemoryBlockStore store;
    core::Id opened = 0;
    std::vector<core::Id> pasted;
    {
        WaveDocument doc;
        openBlock(doc, store, 1000, &opened);
        EXPECT_EQ(store.uses(opened), 1);
        for (int i = 0; i < 3; ++i) {
            const model::AudioFragment f = newAudio(store, 2, 10);
            pasted.push_back(f.blocks().front());
            ASSERT_TRUE(doc.paste(0, f, kAll, {}));
            EXPECT_EQ(store.uses(pasted.back()), 1);
        }
        ASSERT_TRUE(doc.undo());
        ASSERT_TRUE(doc.undo());
        EXPECT_EQ(store.uses(pasted[2]), 1); // undo keeps the blocks of undone steps
        // A new edit discards the two undone pastes. Their blocks lose their last use and leave
        // the store, while the first paste is still part of the document.
        ASSERT_TRUE(doc.amplify({0, 5}, 2.0, kAll, {}));
        EXPECT_FALSE(store.holds(pasted[1]));
        EXPECT_FALSE(store.holds(pasted[2]));
        EXPECT_EQ(store.uses(pasted[0]), 1);
        EXPECT_EQ(store.uses(opened), 1);

        // clearHistory keeps the uses up to the current step and drops the redo steps'.
        const model::AudioFragment f = newAudio(store, 2, 10);
        ASSERT_TRUE(doc.paste(0, f, kAll, {}));
        // Leaves the paste as a redo step, the kind that clearing the history has to drop.
        ASSERT_TRUE(doc.undo());
        doc.clearHistory();
        // The current step becomes the sole entry and keeps its name, although earlier blocks
        // remain in use by its audio.
        EXPECT_EQ(doc.historyTexts(), QStringList{"Amplify"});
        EXPECT_FALSE(store.holds(f.blocks().front()));
        EXPECT_EQ(store.uses(pasted[0]), 1);
        EXPECT_EQ(store.uses(opened), 1);

        // A reset to a state that shares a block never lets that block go.
        WaveData again = *doc.data();
        // The uses for the new state have to be taken before those of the old one are given back.
        // In the other order the count would touch zero and the store would drop the block that
        // the new state needs.
        doc.reset(again, {});
        EXPECT_EQ(store.uses(opened), 1);
        EXPECT_EQ(store.uses(pasted[0]), 1);
    }
    EXPECT_EQ(store.totalUses(), 0);
    // Equal totals show that uses were neither leaked nor returned twice, which a count of zero
    // alone would not prove.
    EXPECT_EQ(store.retains(), store.releases());
    EXPECT_EQ(store.overReleases(), 0);
}

// A reader holds the blocks of its snapshot: dropping the steps that brought them
// in, a reset or clearing the history never frees a block it is about to read.
TEST(WaveDocument, ReadersKeepTheirBlocksAlive)
{
    struct Case {
        const char *name;
        // Makes the document lose the pasted block's step in one particular way, after the reader
        // has been built.
        std::function<void(WaveDocument &, test::MemoryBlockStore &)> drop;
    };
    // The last row does nothing here, since leaving the inner scope destroys the document anyway.
    const Case cases[] = {
        {"new edit drops redo",
         [](auto &d, auto &) {
             ASSERT_TRUE(d.undo());
             ASSERT_TRUE(d.deleteAudio({0, 1}));
         }},
        {"reset", [](auto &d, auto &) { d.reset(WaveData()); }},
        {"undo then clear history",
         [](auto &d, auto &) {
             ASSERT_TRUE(d.undo());
             d.clearHistory();
         }},
        {"document destroyed", [](auto &, auto &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryBlockStore store;
        std::unique_ptr<model::DocumentSource> source;
        core::Id block = 0;
        {
            WaveDocument doc;
            openBlock(doc, store, 100);
            const model::AudioFragment f = newAudio(store, 1, 10);
            block = f.blocks().front();
            ASSERT_TRUE(doc.paste(0, f, kAll, {}));
            // The reader takes its own uses when it is built, so it has to exist before the step
            // is dropped.
            source = std::make_unique<model::DocumentSource>(doc.data(), &store);
            c.drop(doc, store);
            EXPECT_TRUE(store.holds(block));
        }
        std::vector<float> left(10), right(10);
        float *out[] = {left.data(), right.data()};
        // At this point the document is gone in each case, and the reader's snapshot and uses are
        // what makes the read possible.
        ASSERT_TRUE(source->read(0, 10, out)) << source->errorString().toStdString();
        // The fragment starts at 500 and was pasted at frame 0, so frame 3 holds 503.
        EXPECT_EQ(left[3], 503.0f);
        // The reader was the last holder, so the block leaves the store with it.
        source.reset();
        EXPECT_FALSE(store.holds(block));
        EXPECT_EQ(store.totalUses(), 0);
        EXPECT_EQ(store.overReleases(), 0);
    }
}

// A job that takes its snapshot now and builds its reader later holds a lease in between.
TEST(WaveDocument, LeaseKeepsBlocksUntilTheReaderIsBuilt)
{
    test::MemoryBlockStore store;
    WaveDocument doc;
    openBlock(doc, store, 100);
    const model::AudioFragment f = newAudio(store, 2, 10);
    ASSERT_TRUE(doc.paste(0, f, kAll, {}));
    const auto snapshot = doc.data();
    // Takes a use on each block of the snapshot. From here to the construction of the reader, the
    // lease alone protects the pasted block.
    auto lease = std::make_unique<model::BlockLease>(&store, model::blocksOf(snapshot->lanes));
    ASSERT_TRUE(doc.undo());
    ASSERT_TRUE(doc.silence({0, 5}, kAll)); // drops the paste and its block's use
    // The paste was undone and then displaced by the new edit, so the document has given up its
    // use and the lease is the one that remains.
    EXPECT_TRUE(store.holds(f.blocks().front()));

    std::vector<float> left(110), right(110);
    bool ok = false;
    std::thread worker([&] {
        // The order matters: the source is built first and the lease released after it. The other
        // way round, the count would drop to zero and the block would be gone before the read.
        model::DocumentSource source(snapshot, &store);
        lease.reset(); // the source holds its own uses now
        float *out[] = {left.data(), right.data()};
        ok = source.read(0, 110, out);
    });
    // Runs at the same time as the worker, so uses are taken and given back from two threads. The
    // worker owns the lease during that time and the main thread must not touch it.
    doc.reset(WaveData()); // the main thread moves on meanwhile
    // The results and the flag are plain variables; joining is what makes them valid to read here.
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(left[0], 500.0f);
    // The paste moved the opened audio by ten frames, so its first right sample, 10001, now lies
    // at frame 10.
    EXPECT_EQ(right[10], 10001.0f);
    // The source was local to the worker and released its uses when the worker ended.
    EXPECT_FALSE(store.holds(f.blocks().front()));
    EXPECT_EQ(store.overReleases(), 0);
}

// Work of several steps that a cancel must leave all or nothing: kept, each edit is an undo
// step of its own and the redo steps go as after any edit; taken back, the document, its
// history (the redo steps too), its clean state and its block uses are as they were.
TEST(WaveDocument, CheckpointKeepsOrTakesBackSeveralSteps)
{
    struct Case {
        const char *name;
        int edits;        // pastes after the checkpoint, "E1", "E2" ...
        bool openGesture; // one more paste in a gesture "G" still open at the end
        bool keep;
        QStringList history;
        QString redo;
    };
    // The state at the checkpoint: "A" is done and "R" is undone but can be redone.
    const QStringList before{"Open", "A", "R"};
    // An empty redo text also tells the checks below that the redo steps are expected to be gone.
    // With no edits made, keeping and taking back must give the same history, including "R".
    const Case cases[] = {
        {"two steps kept", 2, false, true, {"Open", "A", "E1", "E2"}, ""},
        {"two steps taken back", 2, false, false, before, "R"},
        {"nothing done, kept", 0, false, true, before, "R"},
        {"nothing done, taken back", 0, false, false, before, "R"},
        {"a step and an open gesture taken back", 1, true, false, before, "R"},
        {"a step and an open gesture kept, the gesture ended after", 1, true, true, {"Open", "A", "E1", "G"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryBlockStore store;
        {
            WaveDocument doc;
            openBlock(doc, store, 1000);
            ASSERT_TRUE(doc.paste(0, newAudio(store, 2, 10), kAll, "A"));
            // Remembered to tell whether the redo step still exists: its block stays in the store
            // just as long as the step does.
            const model::AudioFragment redone = newAudio(store, 2, 10);
            ASSERT_TRUE(doc.paste(0, redone, kAll, "R"));
            ASSERT_TRUE(doc.undo());
            // The clean state lies at the checkpoint, with a length of 1010, so both outcomes can
            // be read from the clean flag.
            doc.markClean();
            const auto start = doc.data();
            const int uses = store.totalUses();

            ASSERT_TRUE(doc.setCheckpoint());
            QList<core::Id> added;
            for (int i = 1; i <= c.edits; ++i) {
                const model::AudioFragment f = newAudio(store, 2, 10);
                added.append(f.blocks().front());
                ASSERT_TRUE(doc.paste(0, f, kAll, QStringLiteral("E%1").arg(i)));
            }
            if (c.openGesture) {
                doc.beginGesture("G");
                const model::AudioFragment f = newAudio(store, 2, 10);
                added.append(f.blocks().front());
                ASSERT_TRUE(doc.paste(0, f, kAll, {}));
            }
            DocumentRecorder rec(doc);
            // Keeping leaves an open gesture running, which the caller then ends, while taking
            // back cancels it along with the steps before it.
            c.keep ? doc.releaseCheckpoint() : doc.rollBackToCheckpoint();
            if (c.keep && c.openGesture) {
                ASSERT_TRUE(doc.endGesture());
            }
            EXPECT_FALSE(doc.hasCheckpoint());
            EXPECT_EQ(doc.historyTexts(), c.history);
            // When the redo step survives, the current position is "A" at index 1; otherwise it is
            // the last entry.
            EXPECT_EQ(doc.historyIndex(), c.redo.isEmpty() ? int(c.history.size()) - 1 : 1);
            EXPECT_EQ(doc.redoText(), c.redo);
            EXPECT_EQ(doc.undoText(), c.history.at(doc.historyIndex()));
            const bool changed = c.keep && (c.edits > 0 || c.openGesture);
            EXPECT_EQ(doc.isClean(), !changed);
            // Each paste adds ten frames, an open gesture counting as one more: two kept steps
            // give 1030, and a rollback gives 1010.
            EXPECT_EQ(doc.length(), 1010 + 10 * (changed ? c.edits + (c.openGesture ? 1 : 0) : 0));
            // A kept edit discards the redo step and its block, as any new edit does. Without such
            // an edit, or after a rollback, both are still there.
            EXPECT_EQ(store.holds(redone.blocks().front()), !changed);
            for (const core::Id block : std::as_const(added))
                EXPECT_EQ(store.holds(block), c.keep);
            if (!c.keep) {
                EXPECT_EQ(doc.data(), start);
                EXPECT_EQ(store.totalUses(), uses);
                // Announced as one undo of every step taken back (after the open gesture's cancel).
                if (c.edits + (c.openGesture ? 1 : 0) == 0) {
                    EXPECT_TRUE(rec.changes.empty());
                } else {
                    ASSERT_FALSE(rec.changes.empty());
                    const WaveChange &last = rec.changes.back();
                    EXPECT_EQ(last.kind, WaveChange::Undo);
                    // The last record ends at the length the document had when the checkpoint was
                    // set.
                    EXPECT_EQ(last.newLength, 1010);
                    EXPECT_TRUE(last.audioChanged);
                }
                // Undo goes on where it was: back to the opened file, then forward again.
                ASSERT_TRUE(doc.undo());
                ASSERT_TRUE(doc.redo());
                ASSERT_TRUE(doc.redo());
                // The undo goes from 1010 to 1000, the first redo restores "A" and the second "R",
                // each with ten frames.
                EXPECT_EQ(doc.length(), 1020);
            }
        }
        EXPECT_EQ(store.totalUses(), 0);
        EXPECT_EQ(store.overReleases(), 0);
    }
}

// While a checkpoint is set the history stays where it is: undo, redo, jumps and clearing wait.
// A checkpoint never opens inside a gesture or another checkpoint, and a reset ends it.
TEST(WaveDocument, CheckpointHoldsTheHistoryStill)
{
    test::MemoryBlockStore store;
    {
        WaveDocument doc;
        openBlock(doc, store, 1000);
        ASSERT_TRUE(doc.insertSilence(0, 10));
        ASSERT_TRUE(doc.insertSilence(0, 10));
        // Leaves one step to undo and one to redo, so without a checkpoint both directions would
        // be open.
        ASSERT_TRUE(doc.undo());
        doc.beginGesture("G");
        // Refused, since a checkpoint marks a place between steps and a gesture is a step still
        // being made.
        EXPECT_FALSE(doc.setCheckpoint());
        doc.cancelGesture();

        ASSERT_TRUE(doc.setCheckpoint());
        // There is one checkpoint at a time; a second request is refused and leaves the first in
        // place.
        EXPECT_FALSE(doc.setCheckpoint());
        EXPECT_FALSE(doc.canUndo());
        EXPECT_FALSE(doc.canRedo());
        EXPECT_FALSE(doc.undo());
        EXPECT_FALSE(doc.redo());
        EXPECT_FALSE(doc.setHistoryIndex(0));
        // Has no return value to tell of the refusal, so the unchanged list below has to show it:
        // a cleared history would have lost "Open".
        doc.clearHistory();
        // The undone second insertion is not listed at this point.
        EXPECT_EQ(doc.historyTexts(), (QStringList{"Open", "Insert Silence"}));
        EXPECT_EQ(doc.length(), 1010);

        ASSERT_TRUE(doc.paste(0, newAudio(store, 2, 10), kAll, {}));
        // Resets to the content with the paste, so the length of 1020 below tells a kept paste
        // from one taken back, which would give 1010.
        doc.reset(*doc.data(), {});
        EXPECT_FALSE(doc.hasCheckpoint());
        // Without a checkpoint the call must leave the document alone; going back to the old mark
        // would bring up a history that the reset has discarded.
        doc.rollBackToCheckpoint(); // nothing to take back any more
        EXPECT_EQ(doc.length(), 1020);
        EXPECT_EQ(doc.historyTexts(), QStringList{"Open"});
    }
    EXPECT_EQ(store.totalUses(), 0);
    EXPECT_EQ(store.overReleases(), 0);
}
