/*
 * Tests a set of numbered clipboards whose contents are pieces of blocks in a block store. Setting
 * a clipboard takes one hold on each block its fragment uses, and replacing, emptying or
 * destroying it gives those holds back, so a block's temporary file lives as long as some
 * clipboard or document needs it. Index -1 and indexes out of range lead to the current clipboard.
 * The last test sends audio from one document through a clipboard into another and follows the
 * block until nothing holds it.
 */
#include "services/Clipboards.h"

#include "BlockStoreTestSupport.h"
#include "model/DocumentSource.h"
#include "model/WaveDocument.h"
#include "support/Signals.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace cv;
using namespace cv::services;
using cv::test::StoreFixture;

namespace {

// A temporary block whose channel c holds (c + 1) * (frame + 1) / 1000 for frames 0..frames-1.
core::Id countingBlock(BlockStoreImpl &store, int channels, core::Frames frames)
{
    // Counting from frame + 1 keeps frame 0 from being silent, so the value of a sample tells
    // which frame and channel it came from.
    return store.writeBufferBlock(
        test::bufferOf(channels, frames, [](int c, int64_t f) { return float((c + 1) * (f + 1)) / 1000.0f; }), 48000);
}

// Lays the blocks one after another. The first block brings all its channels, but later ones are
// appended to channel 0 alone, so more than one block may be passed only if they are mono. No
// blocks give an empty fragment.
model::AudioFragment fragmentOf(const BlockStoreImpl &store, std::initializer_list<core::Id> blocks)
{
    model::AudioFragment fragment;
    for (const core::Id id : blocks) {
        const model::AudioFragment part = model::fragmentOfBlock(store.info(id));
        fragment.sampleRate = part.sampleRate;
        if (fragment.channels.isEmpty())
            fragment.channels = part.channels;
        else
            fragment.channels[0] = fragment.channels[0].insert(fragment.channels[0].length(), part.channels[0]);
    }
    return fragment;
}

} // namespace

TEST(Clipboards, ContentHoldsItsBlocksOnceAndSharedBlocksSurviveAReplace)
{
    StoreFixture f;
    const core::Id a = countingBlock(*f.store, 1, 100);
    const core::Id shared = countingBlock(*f.store, 1, 100);
    const core::Id c = countingBlock(*f.store, 1, 100);
    const QString fileOfA = f.store->info(a).path;
    std::vector<core::Id> dropped;
    f.store->setRemovalCallback([&](core::Id id) { dropped.push_back(id); });

    // Declared after the fixture, so it is destroyed first and can still release its blocks in a
    // living store.
    Clipboards clipboards(f.store.get());
    QSignalSpy changed(&clipboards, &Clipboards::changed);
    EXPECT_TRUE(clipboards.isEmpty(0));
    clipboards.set(fragmentOf(*f.store, {a, shared}), 0);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(clipboards.isEmpty(0));
    // The same content again: nothing happens, and no second use is taken.
    clipboards.set(fragmentOf(*f.store, {a, shared}), 0);
    EXPECT_EQ(changed.size(), 1);

    // The new blocks have to be retained before the old ones are released. In the other order the
    // shared block would have no holder for a moment and its file would be deleted.
    clipboards.set(fragmentOf(*f.store, {shared, c}), 0);
    EXPECT_EQ(changed.size(), 2);
    // A second hold taken by the repeated set above would have kept this block alive here.
    EXPECT_EQ(dropped, std::vector<core::Id>{a});
    EXPECT_FALSE(QFileInfo::exists(fileOfA));
    EXPECT_TRUE(f.store->contains(shared));

    // Emptying drops what only the clipboard held: one use each, not more.
    clipboards.set(model::AudioFragment(), 0);
    EXPECT_TRUE(clipboards.isEmpty(0));
    EXPECT_EQ(dropped, (std::vector<core::Id>{a, shared, c}));
}

TEST(Clipboards, MinusOneAndOutOfRangeMeanTheCurrentClipboard)
{
    StoreFixture f;
    Clipboards clipboards(f.store.get());
    QSignalSpy current(&clipboards, &Clipboards::currentChanged);
    QSignalSpy changed(&clipboards, &Clipboards::changed);
    // Clipboard 0 is current at the start, and 5, -1 and 99 all resolve to it, so none of these
    // calls is a change and no signal is sent.
    for (const int index : {5, -1, 0, 99})
        clipboards.setCurrent(index);
    EXPECT_EQ(current.size(), 0);
    clipboards.setCurrent(3);
    ASSERT_EQ(current.size(), 1);
    EXPECT_EQ(current[0][0].toInt(), 3);
    EXPECT_EQ(clipboards.current(), 3);

    const core::Id block = countingBlock(*f.store, 2, 10);
    clipboards.set(fragmentOf(*f.store, {block}), -1);
    ASSERT_EQ(changed.size(), 1);
    // The signal carries the resolved index 3 and not the -1 that was passed, so a receiver need
    // not know which clipboard is current.
    EXPECT_EQ(changed[0][0].toInt(), 3);
    EXPECT_FALSE(clipboards.isEmpty(-1));
    EXPECT_FALSE(clipboards.isEmpty(3));
    EXPECT_TRUE(clipboards.isEmpty(0));
    EXPECT_EQ(clipboards.fragment(-1).channels.size(), 2);
    EXPECT_EQ(clipboards.fragment(7).channels, clipboards.fragment(3).channels);
    // A fragment of channels shorter than a frame counts as empty.
    model::AudioFragment hollow;
    hollow.sampleRate = 48000;
    // There is one channel, but its list has no pieces, so counting channels is not enough to tell
    // whether a clipboard is empty.
    hollow.channels = {model::PieceList()};
    clipboards.set(hollow, 1);
    EXPECT_TRUE(clipboards.isEmpty(1));
}

// Holders drop away one at a time: first the document the audio was cut from, then the one it was
// pasted into, and at last the clipboards, after which the file goes.
TEST(Clipboards, CutAudioOutlivesItsDocumentAndTheClipboardsEnd)
{
    StoreFixture f;
    const core::Id block = countingBlock(*f.store, 2, 1000);
    const QString file = f.store->info(block).path;
    auto clipboards = std::make_unique<Clipboards>(f.store.get());
    {
        model::WaveDocument document;
        document.setBlockStore(f.store.get());
        document.reset(model::waveDataOfBlock(f.store->info(block), 24, false));
        // Copies frames 100 to 149. The fragment refers to the block and holds no samples, so the
        // block must outlive the document.
        clipboards->set(document.copy(model::FrameRange{100, 50}, model::WaveDocument::AllChannels), 0);
        ASSERT_TRUE(document.deleteAudio(model::FrameRange{0, 1000}));
    } // the file is closed: its document drops every use it held

    ASSERT_TRUE(f.store->contains(block));
    model::WaveDocument other;
    other.setBlockStore(f.store.get());
    other.reset(model::WaveData(48000, core::fromChannelCount(2), 24, false));
    ASSERT_TRUE(other.paste(0, clipboards->fragment(0), model::WaveDocument::AllChannels));
    ASSERT_EQ(other.length(), 50);
    {
        model::DocumentSource source(other.data(), f.store.get());
        std::vector<float> left(50), right(50);
        float *channels[] = {left.data(), right.data()};
        ASSERT_TRUE(source.read(0, 50, channels));
        // Frame 100 of the block holds (c + 1) * 101 / 1000.
        EXPECT_FLOAT_EQ(left[0], 0.101f);
        // The last pasted frame is frame 149 of the block, so its second channel holds 2 * 150 /
        // 1000 = 0.3.
        EXPECT_FLOAT_EQ(right[49], 2 * 150 / 1000.0f);
    }

    // Replacing the data and clearing the history leaves this document with no use of the block,
    // so the clipboards are the last holder when they are destroyed.
    other.reset(model::WaveData(48000, core::fromChannelCount(2), 24, false));
    other.clearHistory();
    clipboards.reset();
    EXPECT_FALSE(f.store->contains(block));
    EXPECT_FALSE(QFileInfo::exists(file));
}
