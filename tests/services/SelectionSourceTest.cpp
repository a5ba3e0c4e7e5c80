/*
 * Checks reading audio through a selection of channels and frames, copying a long source into one
 * buffer, and turning a requested range or channel mask into usable values. The sources hold a
 * ramp whose samples encode channel and frame, so a wrong offset or channel order shows as a wrong
 * number. A subclass of the memory source logs the size of each read and can fail one on demand.
 */
#include "services/SelectionSource.h"

#include "dsp/MemorySource.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace cv;

namespace {

// Frame f of channel c holds c * 100000 + f, so every sample names where it came from.
core::AudioBuffer selectionRampBuffer(int channels, core::Frames frames)
{
    // The largest value used here is 299999, well under 2^24, so float holds each one exactly and
    // the tests can compare for equality.
    return test::bufferOf(channels, frames, [](int c, int64_t f) { return float(c * 100000 + f); });
}

class CountingSource : public dsp::MemorySource
{
public:
    using dsp::MemorySource::MemorySource;
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        reads.push_back(frames);
        // The base read runs before failAt is compared, so a piece made to fail is still logged
        // and still read; only the returned result turns false.
        return dsp::MemorySource::read(start, frames, channels) && start != failAt;
    }
    std::vector<core::Frames> reads;
    core::Frames failAt = -1;
};

} // namespace

TEST(SelectionSourceTest, LimitedReadsSilenceOutsideItsRangeInListOrder)
{
    const core::AudioBuffer ramp = selectionRampBuffer(3, 3000);
    dsp::MemorySource document(ramp, 48000);
    services::SelectionSource selection(&document, {2, 0}, 1000, 1000);
    EXPECT_EQ(selection.channelCount(), 2);
    EXPECT_EQ(selection.frameCount(), 3000);

    // Filled with -1 so that silence has to be written by the read and cannot be a leftover.
    std::vector<float> a(200, -1.0f), b(200, -1.0f);
    float *out[] = {a.data(), b.data()};
    ASSERT_TRUE(selection.read(900, 200, out));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(a[size_t(i)], 0.0f);
        ASSERT_EQ(b[size_t(i)], 0.0f);
        ASSERT_EQ(a[size_t(100 + i)], float(200000 + 1000 + i));
        ASSERT_EQ(b[size_t(100 + i)], float(1000 + i));
    }
    ASSERT_TRUE(selection.read(1950, 100, out)); // runs out of the range at 2000
    // Index 49 is frame 1950 + 49 = 1999, the last one inside the range.
    EXPECT_EQ(a[49], float(200000 + 1999));
    EXPECT_EQ(a[50], 0.0f);
}

TEST(SelectionSourceTest, ReadIntoBufferReadsInPiecesAndReportsAnyFailure)
{
    const core::AudioBuffer ramp = selectionRampBuffer(2, 200000);
    CountingSource source(ramp, 48000);
    core::AudioBuffer out;
    ASSERT_TRUE(services::readIntoBuffer(source, 0, 200000, &out));
    // Three pieces of 65536 make 196608 frames, which leaves 3392 for the last.
    EXPECT_EQ(source.reads, (std::vector<core::Frames>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.channel(1)[199999], float(100000 + 199999));

    source.reads.clear();
    source.failAt = 65536; // the second piece fails; the others are still read
    EXPECT_FALSE(services::readIntoBuffer(source, 0, 200000, &out));
    EXPECT_EQ(source.reads.size(), 4u);
    EXPECT_EQ(out.channel(0)[199999], float(199999));
}

TEST(SelectionSourceTest, RangesAndChannelLists)
{
    struct RangeCase {
        model::FrameRange range;
        core::Frames length;
        model::FrameRange expected;
    };
    const RangeCase ranges[] = {
        {{0, 0}, 500, {0, 500}},      // empty: the whole length
        {{100, -5}, 500, {0, 500}},
        {{100, 50}, 500, {100, 50}},
        {{450, 100}, 500, {450, 50}},  // cut at the end
        {{-20, 100}, 500, {0, 100}},   // start clamped, length kept
        {{900, 100}, 500, {500, 0}},   // beyond the end: nothing
    };
    for (const RangeCase &c : ranges) {
        SCOPED_TRACE(std::to_string(c.range.start) + "+" + std::to_string(c.range.length));
        EXPECT_EQ(services::resolveRange(c.range, c.length), c.expected);
    }
    // Bits 0, 1 and 3 are set, but with 3 channels bit 3 names none and is dropped.
    EXPECT_EQ(services::channelList(0b1011, 3), (QList<int>{0, 1}));
    EXPECT_EQ(services::channelList(0xffffffffu, 2), (QList<int>{0, 1}));
    EXPECT_EQ(services::channelList(0, 2), QList<int>{});
    EXPECT_EQ(services::channelList(0x80000000u, 40), QList<int>{31});
}
