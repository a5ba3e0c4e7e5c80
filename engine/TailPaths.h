#pragma once

// How long an offline render goes on after its range, worked out for the frames it plays:
// only a path that audio reaches there adds its tail, and an automated effect counts the
// longest tail the values of its lanes there can give it.
//
// Built on the render's own thread from its compiled plan, which must outlive it. It learns
// an automated effect's tails from a processor of that effect of its own, handing it each mix
// of the values the lanes give.

#include "core/EffectProcessor.h"
#include "core/Types.h"
#include "engine/RenderPlan.h"
#include "model/Track.h"

#include <memory>
#include <vector>

namespace cv::engine {

// Whether the graph reads the clip while it renders the positions [from, to): a track reads
// its clips ahead by its delay compensation, and by the latency of their own racks.
bool clipReadWithin(const TrackEntry &entry, const ClipPlan &clip, core::Frames from, core::Frames to);

class TailPaths
{
public:
    // A render of the entry `output` from the graph position `first` (its pre-roll included)
    // to `end`, where its range ends; an endless tail is rendered for at least `endlessFrames`.
    TailPaths(const RenderPlan &plan, int output, core::Frames first, core::Frames end, core::Frames endlessFrames);

    // The most the render goes on after its range: every rack's tail summed as the plan sums
    // them, an automated effect's longest where it is longer than the one compiled.
    core::Frames limit() const { return m_limit; }
    // The longest tail of a path that audio takes to the output: the render goes on at least
    // this long before quiet ends it.
    core::Frames heard() const { return m_heard; }
    // Whether a clip whose audio reaches the output plays while the graph renders [from, to).
    bool clipsPlayWithin(core::Frames from, core::Frames to) const;

private:
    struct RackTail {
        core::Frames tail = 0;  // the finite tails summed
        core::Frames heard = 0; // of those, the effects that are heard
        bool endless = false;
    };

    // `owner`: the track whose lanes the rack's effects follow; null for a clip's rack.
    RackTail rackTail(const RackPlan &rack, const model::Track *owner, int channels) const;
    core::Frames longestTail(const SlotPlan &slot, const model::Track *owner, int channels) const;
    std::unique_ptr<core::EffectProcessor> probeFor(const SlotPlan &slot, const model::Track &owner,
                                                    int channels) const;
    void sumRacks(core::Frames endlessFrames);
    bool carries(const TrackEntry &entry, const ConnPlan &conn) const;
    void followAudio();
    void findOutputPaths();

    const RenderPlan &m_plan;
    int m_output = 0;
    core::Frames m_first = 0; // the graph positions that play clips
    core::Frames m_end = 0;
    core::Frames m_laneFrom = 0; // the lane frames read while they play
    core::Frames m_laneTo = 0;
    core::Frames m_limit = 0;
    core::Frames m_heard = 0;
    std::vector<core::Frames> m_rackHeard; // per entry, its own rack's
    std::vector<bool> m_reachesOutput;     // per entry: its audio reaches the output
};

} // namespace cv::engine
