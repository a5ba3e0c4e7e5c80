/*
 * Pins down small rules of the core types that other code can lean on: channel names and roles by
 * layout, the sample order and moved-from state of audio buffers, the fallback for missing
 * parameters, and the nesting of denormal guards. The tests are independent of each other and
 * share no fixture.
 */
#include "core/AudioBuffer.h"
#include "core/ChannelLayout.h"
#include "core/DenormalGuard.h"
#include "core/ParamValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv::core;

TEST(ChannelLayout, NamesAndRoles)
{
    struct Case {
        int channels;
        int index;
        const char *name;
        ChannelRole role;
    };
    // The same index can mean different things: 4 is Ls with six channels but Lb with eight, where
    // Ls moves to 6. Indexes outside the layout, and layouts without named speakers, get the index
    // plus one as their name and no role, so 8 gives "9" and -1 gives "0".
    const Case cases[] = {
        {1, 0, "Mono", RoleMono},
        {2, 0, "L", RoleLeft},        {2, 1, "R", RoleRight},
        {6, 3, "LFE", RoleLfe},       {6, 4, "Ls", RoleSurroundLeft}, {6, 5, "Rs", RoleSurroundRight},
        {8, 4, "Lb", RoleBackLeft},   {8, 5, "Rb", RoleBackRight},
        {8, 6, "Ls", RoleSurroundLeft}, {8, 7, "Rs", RoleSurroundRight},
        {8, 8, "9", RoleNone},        {2, -1, "0", RoleNone},
        {4, 0, "1", RoleNone},        {4, 3, "4", RoleNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, index " << c.index);
        const ChannelLayout layout = fromChannelCount(c.channels);
        EXPECT_EQ(channelName(layout, c.index), QString::fromLatin1(c.name));
        EXPECT_EQ(channelRole(layout, c.index), c.role);
    }
}

TEST(ChannelLayout, LayoutNames)
{
    EXPECT_EQ(layoutName(fromChannelCount(1)), "Mono");
    EXPECT_EQ(layoutName(fromChannelCount(2)), "Stereo");
    EXPECT_EQ(layoutName(fromChannelCount(6)), "5.1");
    EXPECT_EQ(layoutName(fromChannelCount(8)), "7.1");
    EXPECT_TRUE(fromChannelCount(3).discrete);
    EXPECT_EQ(layoutName(fromChannelCount(3)), "3 channels");
    EXPECT_TRUE(fromChannelCount(0).discrete);
}

TEST(AudioBuffer, PeakAndLayout)
{
    AudioBuffer buffer(3, 4);
    ASSERT_EQ(buffer.samples.size(), 12u);
    buffer.channel(0)[1] = 0.25f;
    buffer.channel(2)[3] = -0.75f;
    EXPECT_FLOAT_EQ(buffer.peak(-1), 0.75f);
    EXPECT_FLOAT_EQ(buffer.peak(0), 0.25f);
    // Samples are stored channel after channel: channel 2, frame 3 of 4 is element 11.
    EXPECT_EQ(&buffer.samples[2 * 4 + 3], &buffer.channel(2)[3]);
    EXPECT_FLOAT_EQ(AudioBuffer(2, 0).peak(-1), 0.0f);

    AudioBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.channels, 3);
    // A defaulted move would copy the plain channel count and leave 3 beside an empty vector, so
    // the count has to be reset explicitly.
    EXPECT_EQ(buffer.channels, 0);
    EXPECT_TRUE(buffer.samples.empty());
}

TEST(ParamValues, NumberFallbackKeepsNaN)
{
    ParamValues values;
    values.numbers.insert("gain", 3.0);
    values.numbers.insert("bad", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(values.number("gain", 1.0), 3.0);
    // Keys are case sensitive, and the fallback is for missing keys only; a stored NaN comes back
    // as it is.
    EXPECT_EQ(values.number("Gain", 1.0), 1.0);
    EXPECT_TRUE(std::isnan(values.number("bad", 1.0)));
}

TEST(DenormalGuard, SetsAndRestoresNested)
{
    const uint32_t before = DenormalGuard::controlWord();
    {
        DenormalGuard outer;
        EXPECT_EQ(DenormalGuard::controlWord() & 0x8040u, 0x8040u);
        {
            DenormalGuard inner;
        }
        // The inner guard must put back what it found, not clear the bits, or the rest of the
        // outer scope would run without them.
        EXPECT_EQ(DenormalGuard::controlWord() & 0x8040u, 0x8040u);
    }
    EXPECT_EQ(DenormalGuard::controlWord(), before);
}
