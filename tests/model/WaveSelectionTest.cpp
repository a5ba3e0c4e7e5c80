/*
 * Checks how a selection of frames, channels and frequencies is brought into a valid form, and how
 * it reacts when its document changes. The tests attach a silent document to a selection, call
 * setters and read back state(). Length, channel count and sample rate of that document set the
 * limits, so the expected numbers follow from them.
 */
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cv;
using model::FrameRange;
using model::SpectralMode;
using model::WaveDocument;
using model::WaveSelection;

namespace {

// Stands for every channel whatever the count: with both stereo channels selected the mask reads
// back as this, not as 3.
constexpr quint32 kSelectAll = 0xffffffffu;

// A silent document of that many frames and channels at that rate.
void makeSilent(WaveDocument &doc, core::Frames frames, int channels = 2, int rate = 44100)
{
    model::WaveData data(rate, core::fromChannelCount(channels), 24, false);
    for (auto &lane : data.lanes)
        lane = model::PieceList::silence(frames);
    doc.reset(data);
}

} // namespace

TEST(WaveSelection, RangesAreClampedAndTurned)
{
    WaveDocument doc;
    makeSilent(doc, 1000);
    WaveSelection sel;
    sel.setDocument(&doc);
    struct Case {
        FrameRange given, expected;
    };
    // A negative length reaches back from its start, so 900 and -300 cover 600 to 900. Both ends
    // are then cut to 0..1000. In the last two rows, negating the minimum or adding 100 to the
    // maximum would overflow a signed integer.
    const Case cases[] = {
        {{900, -300}, {600, 300}},
        {{-50, 100}, {0, 50}},
        {{950, 200}, {950, 50}},
        {{2000, 10}, {1000, 0}},
        {{10, 20}, {10, 20}},
        {{100, std::numeric_limits<core::Frames>::min()}, {0, 100}},
        {{100, std::numeric_limits<core::Frames>::max()}, {100, 900}},
    };
    for (const Case &c : cases) {
        sel.setRange(c.given);
        EXPECT_EQ(sel.state().range, c.expected) << c.given.start << "+" << c.given.length;
    }
    sel.setRange({0, 0});
    EXPECT_EQ(sel.effectiveRange(), (FrameRange{0, 1000}));
    sel.selectAll();
    EXPECT_EQ(sel.state().range, (FrameRange{0, 1000}));

    // With no document there is no length to clamp to, yet a negative length is still turned.
    WaveSelection loose;
    loose.setRange({900, -300});
    EXPECT_EQ(loose.state().range, (FrameRange{600, 300}));
    loose.setRange({0, 0});
    EXPECT_EQ(loose.effectiveRange(), (FrameRange{0, 0}));
}

TEST(WaveSelection, ChannelsNeverEndUpEmpty)
{
    WaveDocument doc;
    makeSilent(doc, 100);
    WaveSelection sel;
    sel.setDocument(&doc);
    sel.setChannelMask(1u);
    EXPECT_EQ(sel.state().channelMask, 1u);
    sel.setChannelSelected(0, false);
    EXPECT_EQ(sel.state().channelMask, kSelectAll);
    sel.setChannelMask(1u);
    sel.setChannelSelected(1, true);
    EXPECT_EQ(sel.state().channelMask, kSelectAll);
    sel.setChannelMask(4u); // no channel of a stereo file
    EXPECT_EQ(sel.state().channelMask, kSelectAll);
    // A 32-bit mask has no bit 40, and shifting that far is undefined, so the state must stay as
    // it was.
    sel.setChannelSelected(40, false);
    EXPECT_EQ(sel.state().channelMask, kSelectAll);
}

TEST(WaveSelection, SpectralRegions)
{
    WaveDocument doc;
    makeSilent(doc, 1000);
    WaveSelection sel;
    sel.setDocument(&doc);
    // Reversed limits are swapped, and 30000 is cut to half of 44100.
    sel.setSpectralBand({0, 100}, 30000, 100);
    EXPECT_EQ(sel.state().spectralMode, SpectralMode::Band);
    EXPECT_EQ(sel.state().lowFrequency, 100.0);
    EXPECT_EQ(sel.state().highFrequency, 22050.0);
    sel.setSpectralBand({0, 100}, 23000, 30000);
    EXPECT_EQ(sel.state().spectralMode, SpectralMode::None);
    EXPECT_EQ(sel.state().highFrequency, 0.0);
    sel.setSpectralBand({0, 0}, 100, 200);
    EXPECT_EQ(sel.state().spectralMode, SpectralMode::None);

    sel.setRange({5, 10});
    // Two points enclose no area, so the call is refused and the earlier range survives.
    sel.setFreeForm({{10, 100.0}, {50, 900.0}});
    EXPECT_EQ(sel.state().spectralMode, SpectralMode::None);
    EXPECT_EQ(sel.state().range, (FrameRange{5, 10}));
    // The range and frequencies are the bounds of the points: frames 10 to 50 give length 40.
    sel.setFreeForm({{10, 100.0}, {50, 900.0}, {30, 2000.0}});
    EXPECT_EQ(sel.state().spectralMode, SpectralMode::FreeForm);
    EXPECT_EQ(sel.state().range, (FrameRange{10, 40}));
    EXPECT_EQ(sel.state().lowFrequency, 100.0);
    EXPECT_EQ(sel.state().highFrequency, 2000.0);
    EXPECT_EQ(sel.state().points.size(), 3);
    sel.setRange({0, 5}); // a new range drops a free-form region
    EXPECT_EQ(sel.state().spectralMode, SpectralMode::None);
    EXPECT_TRUE(sel.state().points.isEmpty());
}

TEST(WaveSelection, FollowsTheDocument)
{
    WaveDocument doc;
    makeSilent(doc, 1000);
    WaveSelection sel;
    int notices = 0;
    QObject::connect(&sel, &WaveSelection::changed, [&] { ++notices; });
    sel.setDocument(&doc);
    EXPECT_EQ(notices, 0); // already the default state
    sel.setRange({900, 100});
    sel.setRange({900, 100});
    EXPECT_EQ(notices, 1);

    // Of 950 remaining frames the selection keeps start 900 and loses its tail; it does not move
    // left with the audio.
    ASSERT_TRUE(doc.deleteAudio({0, 50}));
    EXPECT_EQ(sel.state().range, (FrameRange{900, 50}));

    sel.setChannelMask(2u);
    ASSERT_TRUE(doc.convertChannels({0}, core::fromChannelCount(1)));
    EXPECT_EQ(sel.state().channelMask, kSelectAll);

    // 900+50 would fit into 2000 frames, so the empty range comes from the reset, not from
    // clamping.
    makeSilent(doc, 2000);
    EXPECT_EQ(sel.state().range, (FrameRange{0, 0}));

    {
        // The document dies with this block while still attached. The selection must let go of it,
        // after which 5+3000 is no longer clamped.
        auto gone = std::make_unique<WaveDocument>();
        sel.setDocument(gone.get());
    }
    EXPECT_EQ(sel.document(), nullptr);
    sel.setRange({5, 3000});
    EXPECT_EQ(sel.state().range, (FrameRange{5, 3000}));
}
