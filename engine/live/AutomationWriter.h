#pragma once

#include "core/Types.h"
#include "model/Envelope.h"
#include "model/FrameRange.h"
#include "model/Track.h"

#include <QHash>
#include <QList>

namespace cv::engine {

class Player;

// What writing automation produced for one lane: its new keyframes and the range written.
struct CapturedLane {
    core::Id trackId = 0;
    core::Id laneId = 0;
    QList<model::Keyframe> keys;
    model::FrameRange written;
};

// Records the gestures on a track's controls while the transport plays as keyframes of
// the control's automation lane, and makes the new value sound at once through the
// graph's live override slots while the plan still holds the old lane. Finishing merges
// every pass into the lanes and hands the new envelopes back for one session edit.
//
// Threads: UI thread only. It shares nothing with the rendering thread but the graph's
// override slots.
class AutomationWriter
{
public:
    explicit AutomationWriter(Player *player);
    ~AutomationWriter();
    AutomationWriter(const AutomationWriter &) = delete;
    AutomationWriter &operator=(const AutomationWriter &) = delete;

    // A control of the lane was grabbed (or set once); `step` records held values (mute
    // lanes). False, recording nothing, in off and read modes, for lane 0, or when all
    // override slots are taken.
    bool touch(core::Id trackId, core::Id laneId, model::AutomationMode mode, const QList<model::Keyframe> &laneKeys,
               double value, bool step);
    void setValue(core::Id laneId, double value);
    void release(core::Id laneId);
    // The lane is held, or goes on writing after its release (write and latch modes).
    bool isTouched(core::Id laneId) const;
    // Ends all writing and returns the lanes written; every override slot is free again.
    QList<CapturedLane> finish(double tolerance);
    // Drops every capture and frees its override slot.
    void clear();

private:
    struct LaneCapture {
        core::Id trackId = 0;
        model::AutomationMode mode = model::AutomationMode::Read;
        model::Interp interp = model::Interp::Linear;
        model::Envelope envelope; // the lane as first touched, with the passes merged in
        model::Envelope captured; // the running pass
        core::Frames passStart = 0;
        double lastValue = 0.0;
        bool writing = false;
        bool touched = false;
        model::FrameRange written;
    };

    void appendPoint(LaneCapture &capture, core::Frames frame, double value) const;
    void endPass(core::Id laneId, LaneCapture &capture, core::Frames position);
    core::Frames playPosition() const;

    Player *m_player = nullptr;
    QHash<core::Id, LaneCapture> m_captures;
    double m_tolerance = 0.05;
};

} // namespace cv::engine
