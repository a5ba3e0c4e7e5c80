/*
 * Turns moves of a control during playback into keyframes, lane by lane. `touch` opens a pass, and
 * it and `setValue` send each value to the graph's override and append it at the play position.
 * `endPass` replaces that stretch of the lane's envelope with the captured points and frees the
 * override. Releasing in touch mode ends the pass at once, while the other writing modes run on
 * until `finish` hands over the merged lanes.
 */
#include "engine/live/AutomationWriter.h"

#include "engine/Graph.h"
#include "engine/live/Player.h"

#include <algorithm>

namespace cv::engine {

AutomationWriter::AutomationWriter(Player *player)
    : m_player(player)
{
}

// Freeing the overrides goes through the player, so the player must outlive this object.
AutomationWriter::~AutomationWriter()
{
    clear();
}

core::Frames AutomationWriter::playPosition() const
{
    return m_player->position();
}

bool AutomationWriter::touch(core::Id trackId, core::Id laneId, model::AutomationMode mode,
                             const QList<model::Keyframe> &laneKeys, double value, bool step)
{
    // The override is asked for last, so a refused mode or lane 0 never claims one.
    if (mode == model::AutomationMode::Off || mode == model::AutomationMode::Read || laneId == 0
        || !m_player->graph().setOverride(laneId, value))
        return false;
    auto it = m_captures.find(laneId);
    // The caller's keys count only at the first touch; later passes build on the envelope that
    // already holds the earlier ones.
    if (it == m_captures.end()) {
        it = m_captures.insert(laneId, LaneCapture{});
        it->envelope.keys = laneKeys;
    }
    LaneCapture &capture = *it;
    capture.trackId = trackId;
    capture.mode = mode;
    capture.interp = step ? model::Interp::Hold : model::Interp::Linear;
    capture.touched = true;
    const core::Frames p = playPosition();
    // Grabbing the control again while a pass still runs continues that pass.
    if (!capture.writing) {
        capture.writing = true;
        capture.passStart = p;
        capture.captured.keys.clear();
    }
    appendPoint(capture, p, value);
    return true;
}

void AutomationWriter::setValue(core::Id laneId, double value)
{
    // Values outside a running pass are ignored: they neither sound nor get recorded.
    const auto it = m_captures.find(laneId);
    if (it == m_captures.end() || !it->writing)
        return;
    m_player->graph().setOverride(laneId, value);
    appendPoint(*it, playPosition(), value);
}

void AutomationWriter::release(core::Id laneId)
{
    const auto it = m_captures.find(laneId);
    if (it == m_captures.end() || !it->touched)
        return;
    it->touched = false;
    // Write and latch go on until the end; touch gives the lane back to its old course.
    if (it->mode == model::AutomationMode::Touch)
        endPass(laneId, *it, playPosition());
}

bool AutomationWriter::isTouched(core::Id laneId) const
{
    const auto it = m_captures.constFind(laneId);
    return it != m_captures.cend() && (it->touched || it->writing);
}

// At 48000 Hz, a gap above 2400 frames counts as held: 0.5 at frame 1000, then 0.8 at frame 5000,
// adds a key of 0.5 at 4999.
void AutomationWriter::appendPoint(LaneCapture &capture, core::Frames frame, double value) const
{
    QList<model::Keyframe> &keys = capture.captured.keys;
    if (!keys.isEmpty()) {
        const core::Frames last = keys.last().frame;
        if (frame <= last) {
            // Time never runs backwards within a pass (a loop jumping back, say).
            frame = last;
        } else if (frame - last > m_player->sampleRate() / 20 && value != capture.lastValue) {
            // A value held still stays flat until the new one instead of ramping to it.
            capture.captured.setKey(model::Keyframe{frame - 1, capture.lastValue, capture.interp});
        }
    }
    capture.captured.setKey(model::Keyframe{frame, value, capture.interp});
    capture.lastValue = value;
}

void AutomationWriter::endPass(core::Id laneId, LaneCapture &capture, core::Frames position)
{
    if (!capture.writing)
        return;
    // A reference, so it also shows the closing point and the thinning below.
    const QList<model::Keyframe> &captured = capture.captured.keys;
    // After a jump back the position may lie before the last point; the pass then ends at that
    // point.
    const core::Frames end = std::max(position, captured.isEmpty() ? capture.passStart : captured.last().frame);
    appendPoint(capture, end, capture.lastValue);
    if (m_tolerance > 0.0)
        capture.captured.thin(m_tolerance);
    const core::Frames start = captured.first().frame;

    // The copy keeps the old curve readable for the joins after the range is cleared.
    const model::Envelope old = capture.envelope;
    capture.envelope.clearRange(model::FrameRange{start, end - start + 1});
    if (!old.keys.isEmpty()) {
        // The written stretch joins the old curve on both sides.
        if (start > 0)
            capture.envelope.setKey(model::Keyframe{start - 1, old.valueAt(start - 1, 0.0), model::Interp::Linear});
        // A write or latch pass that reaches the old last key or beyond gets no join, so nothing
        // pulls the curve back to its old value.
        if (capture.mode == model::AutomationMode::Touch || end < old.keys.last().frame)
            capture.envelope.setKey(model::Keyframe{end + 1, old.valueAt(end + 1, 0.0), model::Interp::Linear});
    }
    for (const model::Keyframe &key : captured)
        capture.envelope.setKey(key);

    if (capture.written.length <= 0) {
        capture.written = model::FrameRange{start, end - start + 1};
    } else {
        // One range spans all passes, gaps included: 100 to 199 and 500 to 599 become start 100,
        // length 500.
        const core::Frames first = std::min(capture.written.start, start);
        const core::Frames last = std::max(capture.written.start + capture.written.length - 1, end);
        capture.written = model::FrameRange{first, last - first + 1};
    }
    capture.captured.keys.clear();
    capture.writing = false;
    capture.touched = false;
    m_player->graph().clearOverride(laneId);
}

QList<CapturedLane> AutomationWriter::finish(double tolerance)
{
    // Passes already ended by a release were thinned with the earlier tolerance; this one applies
    // from here on.
    m_tolerance = tolerance;
    // Read once, so that lanes still writing share one end position.
    const core::Frames p = playPosition();
    QList<CapturedLane> lanes;
    for (auto it = m_captures.begin(); it != m_captures.end(); ++it) {
        endPass(it.key(), *it, p);
        m_player->graph().clearOverride(it.key());
        if (it->written.length > 0)
            lanes.append(CapturedLane{it->trackId, it.key(), it->envelope.keys, it->written});
    }
    m_captures.clear();
    // The hash gives no dependable order, so sorting by lane makes the result repeatable.
    std::sort(lanes.begin(), lanes.end(), [](const CapturedLane &a, const CapturedLane &b) { return a.laneId < b.laneId; });
    return lanes;
}

void AutomationWriter::clear()
{
    for (auto it = m_captures.cbegin(); it != m_captures.cend(); ++it)
        m_player->graph().clearOverride(it.key());
    m_captures.clear();
}

} // namespace cv::engine
