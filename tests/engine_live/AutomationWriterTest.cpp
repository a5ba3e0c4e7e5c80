// Writing automation: the keyframes a gesture leaves in its lane, worked out by hand. The
// play position is set by locating while the device is stopped, so each step is exact.

#include "PlayerRig.h"
#include "engine/live/AutomationWriter.h"

using namespace livetest;
using namespace cv;
using engine::AutomationWriter;
using model::AutomationMode;
using model::Interp;
using model::Keyframe;

namespace {

// The old lane: a ramp from 0 at frame 0 to 1 at 4 s.
const QList<Keyframe> kRamp = {{0, 0.0, Interp::Linear}, {192000, 1.0, Interp::Linear}};

struct WriterRig : PlayerRig {
    AutomationWriter writer{&player};
    WriterRig()
        : PlayerRig(512, 2, false)
    {
    }
    void at(core::Frames frame) { player.locate(frame); }
};

} // namespace

TEST(AutomationWriter, TouchReplacesTheGestureAndReturnsToTheOldCurve)
{
    WriterRig rig;
    rig.at(48000);
    ASSERT_TRUE(rig.writer.touch(1, 7, AutomationMode::Touch, kRamp, 0.8, false));
    rig.at(72000); // held still for 0.5 s, then moved
    rig.writer.setValue(7, 0.3);
    rig.at(96000);
    rig.writer.release(7);
    const QList<engine::CapturedLane> lanes = rig.writer.finish(0.05);
    ASSERT_EQ(lanes.size(), 1);
    EXPECT_EQ(lanes[0].trackId, 1u);
    EXPECT_EQ(lanes[0].laneId, 7u);
    const QList<Keyframe> expected = {
        {0, 0.0, Interp::Linear},
        {47999, 47999.0 / 192000.0, Interp::Linear}, // joins the old curve one frame before
        {48000, 0.8, Interp::Linear},
        {71999, 0.8, Interp::Linear}, // flat until the change, not a ramp to it
        {72000, 0.3, Interp::Linear},
        {96000, 0.3, Interp::Linear},
        {96001, 96001.0 / 192000.0, Interp::Linear}, // and back on it one frame after
        {192000, 1.0, Interp::Linear},
    };
    EXPECT_EQ(lanes[0].keys, expected);
    EXPECT_EQ(lanes[0].written, (model::FrameRange{48000, 48001}));
}

TEST(AutomationWriter, LatchKeepsTheLastValueUntilFinish)
{
    WriterRig rig;
    rig.at(48000);
    ASSERT_TRUE(rig.writer.touch(1, 7, AutomationMode::Latch, kRamp, 0.8, false));
    rig.at(72000);
    rig.writer.release(7);
    rig.at(144000);
    const QList<engine::CapturedLane> lanes = rig.writer.finish(0.05);
    ASSERT_EQ(lanes.size(), 1);
    const QList<Keyframe> expected = {
        {0, 0.0, Interp::Linear},
        {47999, 47999.0 / 192000.0, Interp::Linear},
        {48000, 0.8, Interp::Linear},
        {144000, 0.8, Interp::Linear},
        {144001, 144001.0 / 192000.0, Interp::Linear}, // the old curve still goes on after
        {192000, 1.0, Interp::Linear},
    };
    EXPECT_EQ(lanes[0].keys, expected);
}

TEST(AutomationWriter, WritePassesMergeAndMuteLanesStep)
{
    WriterRig rig;
    rig.at(1000);
    ASSERT_TRUE(rig.writer.touch(2, 9, AutomationMode::Write, {}, 1.0, true));
    rig.at(5000);
    rig.writer.setValue(9, 0.0);
    rig.writer.release(9); // write goes on until finish
    rig.at(8000);
    const QList<engine::CapturedLane> lanes = rig.writer.finish(0.05);
    ASSERT_EQ(lanes.size(), 1);
    const QList<Keyframe> expected = {
        {1000, 1.0, Interp::Hold},
        {4999, 1.0, Interp::Hold},
        {5000, 0.0, Interp::Hold},
        {8000, 0.0, Interp::Hold},
    };
    EXPECT_EQ(lanes[0].keys, expected);
    EXPECT_EQ(lanes[0].written, (model::FrameRange{1000, 7001}));
}

TEST(AutomationWriter, RefusalsAndOverrideSlots)
{
    WriterRig rig;
    EXPECT_FALSE(rig.writer.touch(1, 7, AutomationMode::Read, kRamp, 0.5, false));
    EXPECT_FALSE(rig.writer.touch(1, 7, AutomationMode::Off, kRamp, 0.5, false));
    EXPECT_FALSE(rig.writer.touch(1, 0, AutomationMode::Touch, kRamp, 0.5, false));
    rig.writer.setValue(7, 0.1); // no capture: nothing happens
    rig.writer.release(7);
    EXPECT_TRUE(rig.writer.finish(0.05).isEmpty());

    for (core::Id lane = 1; lane <= 16; ++lane)
        ASSERT_TRUE(rig.writer.touch(1, lane, AutomationMode::Write, {}, 0.5, false)) << lane;
    EXPECT_FALSE(rig.writer.touch(1, 17, AutomationMode::Write, {}, 0.5, false));
    EXPECT_EQ(rig.writer.finish(0.05).size(), 16);
    // Every slot is free again.
    for (core::Id lane = 21; lane <= 36; ++lane)
        ASSERT_TRUE(rig.player.graph().setOverride(lane, 0.0)) << lane;
}
