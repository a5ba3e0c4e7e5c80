// What each kind of drag does at every pointer movement. Every step starts again from the
// state recorded at the press and the current snapshot, so a refused step never leaves an
// error that the next one builds on.
#include "ui/multitrack/ClipArea.h"

#include "core/NumberText.h"
#include "model/Session.h"
#include "model/SessionSelection.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::ui::multitrack {

namespace {

// Widget pixels: Shift locks a move to one axis once the larger of its two travels since the press
// reaches this.
constexpr double kAxisThreshold = 6.0;
constexpr double kKeyframeAxisThreshold = 4.0;
// Vertical travel up to this many pixels leaves a fade's curve alone, so a purely horizontal drag
// of the handle does not bend it by accident.
constexpr double kFadeDeadZone = 4.0;
// Vertical pixels that change a fade's amount by 1.0. Going from one extreme, -1, to the other, 1,
// therefore takes 160 pixels.
constexpr double kShapePixels = 80.0;

// Bends a fade by `delta`; a linear fade that gets a shape becomes exponential.
model::Fade shaped(model::Fade fade, double amount)
{
    fade.amount = std::clamp(amount, -1.0, 1.0);
    if (fade.curve == model::FadeCurve::Linear && fade.amount != 0.0)
        fade.curve = model::FadeCurve::Logarithmic;
    return fade;
}

} // namespace

// Runs the step of the current gesture for one pointer position. The clip is looked up again by id
// each time, so a kind that works on a single clip does nothing once the snapshot no longer holds
// it, while crossfade, keyframe and selection drags rely on what the drag itself recorded.
void ClipArea::dragStep(const QPointF &point, Qt::KeyboardModifiers modifiers)
{
    m_drag.currentPos = point;
    const auto data = m_controller->snapshot();
    // Stops when the drag's session is gone or another one has been bound since the press. The
    // steps below dereference m_drag.session without a check of their own and count on this one.
    if (!data || !m_drag.session || m_drag.session != m_controller->session())
        return;
    const double dx = point.x() - m_drag.pressPos.x();
    const double dy = point.y() - m_drag.pressPos.y();
    const model::Clip *clip = data->clip(m_drag.hit.clip);
    switch (m_drag.kind) {
    case DragKind::Move:
        if (clip)
            stepMove(*data, *clip, dx, dy, point.y(), modifiers);
        break;
    case DragKind::TrimStart:
    case DragKind::TrimEnd:
        if (clip)
            stepTrim(*data, *clip, point.x());
        break;
    case DragKind::StretchStart:
    case DragKind::StretchEnd:
        if (clip)
            stepStretch(*clip, point.x());
        break;
    case DragKind::FadeIn:
    case DragKind::FadeOut:
        if (clip)
            stepFade(*clip, dx, dy);
        break;
    case DragKind::Crossfade:
        stepCrossfade(point.x(), dy, modifiers);
        break;
    case DragKind::Gain:
        if (clip)
            stepGain(dy, modifiers);
        break;
    case DragKind::Slip:
        if (clip)
            stepSlip(*data, *clip, dx);
        break;
    case DragKind::Keyframes:
        stepKeyframes(point, dx, dy, modifiers);
        break;
    case DragKind::TimeSelection:
        stepTimeSelection(*data, point);
        break;
    case DragKind::Marquee:
        stepMarquee(*data, point);
        break;
    case DragKind::Hand:
        // Dragging right goes back in time: at 100 frames per pixel, 30 pixels to the right put
        // the scroll 3000 frames before its value at the press. Counting from the press keeps
        // rounding from adding up over many movements.
        m_controller->setScrollX(m_drag.pressScrollX - m_controller->viewState().framesPerPixel * dx);
        m_controller->setScrollY(m_drag.pressScrollY - int(dy));
        break;
    case DragKind::None:
        break;
    }
    invalidate();
}

// Moves all clips in m_drag.moving by the difference between where the grabbed clip should be and
// where the current snapshot has it. Since the difference is taken from the present position, a
// repeated movement with the same target sends nothing.
void ClipArea::stepMove(const model::SessionData &data, const model::Clip &clip, double dx, double dy, double y,
                        Qt::KeyboardModifiers modifiers)
{
    bool timeFollows = true;
    bool trackFollows = true;
    if (!(modifiers & Qt::ShiftModifier)) {
        // Letting go of Shift forgets the lock, so pressing it again chooses an axis anew from the
        // whole travel since the press.
        m_drag.axisLock = 0;
    } else {
        // A tie goes to the horizontal. With dx 5 and dy -7 the lock becomes 2, vertical; with 5
        // and 4 it stays undecided, and then neither time nor track follows the pointer.
        if (m_drag.axisLock == 0 && std::max(std::abs(dx), std::abs(dy)) >= kAxisThreshold)
            m_drag.axisLock = std::abs(dy) > std::abs(dx) ? 2 : 1;
        timeFollows = m_drag.axisLock == 1;
        trackFollows = m_drag.axisLock == 2;
    }
    core::Frames start = clip.start;
    if (!timeFollows) {
        // Held where it was at the press (a vertical lock), or where it is (undecided).
        start = m_drag.axisLock == 2 ? m_drag.atPress.start : clip.start;
        m_controller->setSnapIndicator(-1);
    } else {
        const core::Frames s = std::max<core::Frames>(0, frameAt(m_drag.currentPos.x()) - m_drag.grabOffset);
        bool snapped = false;
        const core::Frames snappedStart = m_controller->snapRange(s, clip.length, m_drag.moving, &snapped);
        if (snapped) {
            start = snappedStart;
            bool startSnapped = false;
            // snapRange may have caught either end of the clip, so the start is snapped alone to
            // find out which. For a clip of 1000 frames moved from 4990 to 5000, the indicator
            // stands at 5000 if the start alone also snaps there, otherwise at the end, 6000.
            const bool byStart = m_controller->snap(s, m_drag.moving, &startSnapped) == snappedStart && startSnapped;
            m_controller->setSnapIndicator(byStart ? snappedStart : snappedStart + clip.length);
        } else {
            start = s;
            m_controller->setSnapIndicator(-1);
        }
    }
    const QList<core::Id> audio = audioTrackIds();
    int trackDelta = 0;
    // A horizontal lock aims at the track of the press, which takes back any track change made
    // before Shift went down. This mirrors the vertical lock, which restores the start of the
    // press.
    if (trackFollows || m_drag.axisLock == 1) {
        const int target = trackFollows ? audioTrackIndexAt(y) : m_drag.pressTrackIndex;
        const int current = int(audio.indexOf(clip.track));
        // Stays on the present track when the pointer is over no audio track or the clip's own
        // track is not in the list.
        trackDelta = target < 0 || current < 0 ? 0 : target - current;
    }
    if (start != clip.start || trackDelta != 0) {
        model::Session *session = m_drag.session.data();
        const core::Frames delta = start - clip.start;
        // When the combined move is refused, the time part is tried alone, so the clips still
        // follow horizontally while the pointer is over a track they cannot go to.
        if (!session->moveClips(m_drag.moving, delta, trackDelta) && trackDelta != 0 && delta != 0)
            session->moveClips(m_drag.moving, delta, 0);
    }
    // Reads a new snapshot because the one passed in predates the move; the status then shows
    // where the clip really landed.
    const auto now = m_controller->snapshot();
    const model::Clip *moved = now ? now->clip(clip.id) : nullptr;
    m_drag.statusText = m_controller->formatTime(moved ? moved->start : clip.start);
    Q_UNUSED(data);
}

void ClipArea::stepTrim(const model::SessionData &data, const model::Clip &clip, double x)
{
    bool snapped = false;
    const core::Frames c = m_controller->snap(frameAt(x) - m_drag.grabOffset, {clip.id}, &snapped);
    model::Session *session = m_drag.session.data();
    if (m_drag.kind == DragKind::TrimStart) {
        core::Frames lower = 0;
        if (!clip.loop) {
            // The source offset counts source frames, the timeline counts stretched ones. An
            // offset of 1000 at stretch 1.5 is 1500 timeline frames, so a clip starting at 5000
            // can be extended back to 3500. A looped clip has no such limit and may reach 0.
            const core::Frames offset = clip.stretch == 1.0
                                            ? clip.sourceOffset
                                            : core::Frames(std::llround(double(clip.sourceOffset) * clip.stretch));
            lower = std::max<core::Frames>(0, clip.start - offset);
        }
        const core::Frames upper = clip.start + clip.length - 1;
        // At least one frame of the clip remains. The inner min keeps the lower bound from
        // exceeding the upper one, for which std::clamp is undefined.
        const core::Frames start = std::clamp(c, std::min(lower, upper), upper);
        m_controller->setSnapIndicator(snapped ? start : -1);
        if (start != clip.start)
            session->trimClipStart(clip.id, start);
        m_drag.statusText = m_controller->formatTime(start);
        return;
    }
    const core::Frames maxLength = data.maxClipLength(clip);
    // Tested by subtraction because clip.start + maxLength could overflow when the maximum length
    // is huge; such a length counts as no limit.
    const bool bounded = maxLength < std::numeric_limits<core::Frames>::max() - clip.start;
    core::Frames end = bounded ? std::min(c, clip.start + maxLength) : c;
    // Applied after the upper limit, so one frame remains even where the source would allow none.
    end = std::max(end, clip.start + 1);
    m_controller->setSnapIndicator(snapped ? end : -1);
    if (end != clip.start + clip.length)
        session->trimClipEnd(clip.id, end);
    m_drag.statusText = m_controller->formatTime(end);
}

// Works out the ratio from the clip as it was at the press, so rounded lengths of earlier steps do
// not build up.
void ClipArea::stepStretch(const model::Clip &clip, double x)
{
    const model::Clip &press = m_drag.atPress;
    // The length at the press is the divisor of the ratio below.
    if (press.length < 1)
        return;
    const core::Frames v = m_controller->snap(frameAt(x) - m_drag.grabOffset, {clip.id});
    const core::Frames length =
        m_drag.kind == DragKind::StretchEnd ? v - press.start : press.start + press.length - v;
    // A clip pressed at 60000 frames and stretch 1.25, dragged to 72000, gets 72000 * 1.25 / 60000
    // = 1.5. Dragging one edge past the other gives a negative length, which ends at the lower
    // bound of 0.5.
    const double ratio = std::clamp(double(length) * press.stretch / double(press.length), 0.5, 2.0);
    model::Session *session = m_drag.session.data();
    if (std::abs(ratio - clip.stretch) > 1e-9)
        session->setClipStretch(clip.id, ratio, true);
    // Dragging the start must leave the end where it was at the press, so the clip is moved after
    // the stretch by whatever its end is off. For a press range of 10000 to 20000, an end now at
    // 22000 gives a move of -2000. The length is read from a new snapshot, as the session decides
    // the final one.
    if (m_drag.kind == DragKind::StretchStart) {
        const auto now = m_controller->snapshot();
        const model::Clip *after = now ? now->clip(clip.id) : nullptr;
        const core::Frames pressEnd = press.start + press.length;
        if (after && after->start + after->length != pressEnd)
            session->moveClips({clip.id}, pressEnd - (after->start + after->length), 0);
    }
    m_drag.statusText = QStringLiteral("%1%").arg(core::fixedText(ratio * 100.0, 1));
}

// Sets the fade's length from the horizontal travel and its bend from the vertical, both counted
// from the fade at the press.
void ClipArea::stepFade(const model::Clip &clip, double dx, double dy)
{
    const model::Clip &press = m_drag.atPress;
    const bool in = m_drag.kind == DragKind::FadeIn;
    const model::Fade f0 = in ? press.fadeIn : press.fadeOut;
    const core::Frames k = core::Frames(std::llround(dx * m_controller->viewState().framesPerPixel));
    core::Frames length = 0;
    core::Frames limit = 0;
    if (in) {
        length = press.fadeIn.length + press.start + k - clip.start;
        limit = clip.length - clip.fadeOut.length;
    } else {
        // The fade's inner end moves by k while its outer end is the clip's present end. With a
        // clip end of 10000, a fade of 2000 and k of -500, the inner end is 7500 and the fade
        // becomes 2500 long.
        length = (clip.start + clip.length) - (press.start + press.length - press.fadeOut.length + k);
        limit = clip.length - clip.fadeIn.length;
    }
    // The limit is what the opposite fade leaves free, so the two cannot overlap. It is kept at 0
    // or more to remain a valid upper bound for the clamp.
    limit = std::max<core::Frames>(limit, 0);
    model::Fade fade = f0;
    fade.length = std::clamp<core::Frames>(length, 0, limit);
    if (std::abs(dy) > kFadeDeadZone) {
        // The dead zone is taken off the travel so that the bend starts from zero without a jump:
        // 24 pixels down add (24 - 4) / 80 = 0.25. Back inside the zone, the fade has the curve
        // and amount of the press again.
        const double amount = f0.amount + (dy > 0 ? dy - kFadeDeadZone : dy + kFadeDeadZone) / kShapePixels;
        const model::Fade bent = shaped(f0, amount);
        fade.curve = bent.curve;
        fade.amount = bent.amount;
    }
    model::Session *session = m_drag.session.data();
    if (in)
        session->setClipFadeIn(clip.id, fade);
    else
        session->setClipFadeOut(clip.id, fade);
    m_drag.statusText = QStringLiteral("%1   %2").arg(m_controller->formatDuration(fade.length),
                                                      fadeCurveName(int(fade.curve)));
}

// Bends the outgoing clip's fade-out and the incoming clip's fade-in by the same amount, without a
// dead zone: 40 pixels down add 0.5 to each.
void ClipArea::stepCrossfade(double x, double dy, Qt::KeyboardModifiers modifiers)
{
    const double v = std::clamp(dy / kShapePixels, -1.0, 1.0);
    const double hx = crossfadeHandle(m_drag.hit.crossfade).x();
    const bool alt = modifiers & Qt::AltModifier;
    // With Alt only the side of the handle the pointer is on changes, the outgoing fade to the
    // left and the incoming to the right. The other is still sent with its shape of the press,
    // which undoes a bend made before the pointer crossed over.
    const bool outChanges = !alt || x < hx;
    const bool inChanges = !alt || x >= hx;
    const model::Fade out = outChanges ? shaped(m_drag.atPress.fadeOut, m_drag.atPress.fadeOut.amount + v)
                                       : m_drag.atPress.fadeOut;
    const model::Fade in = inChanges ? shaped(m_drag.partnerAtPress.fadeIn, m_drag.partnerAtPress.fadeIn.amount + v)
                                     : m_drag.partnerAtPress.fadeIn;
    model::Session *session = m_drag.session.data();
    session->setClipFadeOut(m_drag.hit.crossfade.outgoing, out);
    session->setClipFadeIn(m_drag.hit.crossfade.incoming, in);
    m_drag.statusText = alt ? tr("Asymmetric crossfade") : tr("Symmetric crossfade");
}

void ClipArea::stepGain(double dy, Qt::KeyboardModifiers modifiers)
{
    const double step = (modifiers & Qt::ShiftModifier) ? 0.02 : 0.15;
    // Dragging up raises the gain, in steps of 0.1 dB: from 0 dB, 20 pixels up give 3.0, or 0.4
    // with Shift. A clip pressed below -96 starts from -96, so the drag has an effect at once.
    double g = std::round((std::max(m_drag.atPress.gainDb, -96.0) - dy * step) * 10.0) / 10.0;
    if (!std::isfinite(g))
        g = 0.0;
    const double shown = std::clamp(g, -144.0, 40.0);
    // Anything at or below -96 is sent as -144, while the status text is made from the value
    // before this replacement.
    const double sent = shown <= -96.0 ? -144.0 : shown;
    m_drag.session->setClipGain({m_drag.hit.clip}, sent);
    m_drag.statusText = QStringLiteral("%1 dB").arg(dbText(shown, 1));
}

void ClipArea::stepSlip(const model::SessionData &data, const model::Clip &clip, double dx)
{
    const double ratio = clip.stretch > 0.0 ? clip.stretch : 1.0;
    const double fpp = m_controller->viewState().framesPerPixel;
    // Dragging right shows earlier source material, hence the minus. Dividing by the stretch turns
    // timeline frames into source frames: 30 pixels at 100 frames each and stretch 1.5 lower the
    // offset by 2000.
    core::Frames offset = m_drag.atPress.sourceOffset + core::Frames(std::llround(-dx * fpp / ratio));
    const core::Frames media = data.mediaLength(clip.media);
    // Keeps the part of the source the clip plays inside its media. A looped clip, or media with
    // no known length, is not limited.
    if (!clip.loop && media >= 1)
        offset = std::clamp<core::Frames>(offset, 0, std::max<core::Frames>(0, media - clip.sourceLength()));
    if (offset != clip.sourceOffset)
        m_drag.session->slipClip(clip.id, offset - clip.sourceOffset);
    const auto now = m_controller->snapshot();
    const model::Clip *after = now ? now->clip(clip.id) : nullptr;
    m_drag.statusText = m_controller->formatDuration(after ? after->sourceOffset : clip.sourceOffset);
}

// Moves the recorded keyframes as one rigid group. Unlike a clip move, it works from where the
// last accepted step left them: keyframeFrames, keyframeFrame and keyframeValue are rewritten
// after each one, and an axis that does not follow the pointer stays there.
void ClipArea::stepKeyframes(const QPointF &point, double dx, double dy, Qt::KeyboardModifiers modifiers)
{
    const model::EnvelopeRef ref = m_drag.hit.envelope;
    const EnvelopeGeometry g = envelopeGeometry(ref);
    if (!g.exists || g.rect.height() <= 0 || m_drag.keyframeFrames.isEmpty())
        return;
    bool frameFollows = true;
    bool valueFollows = true;
    if (!(modifiers & Qt::ShiftModifier)) {
        m_drag.axisLock = 0;
    } else {
        if (m_drag.axisLock == 0 && std::max(std::abs(dx), std::abs(dy)) >= kKeyframeAxisThreshold)
            m_drag.axisLock = std::abs(dy) <= std::abs(dx) ? 1 : 2;
        frameFollows = m_drag.axisLock == 1;
        valueFollows = m_drag.axisLock == 2;
    }
    core::Frames targetFrame = m_drag.keyframeFrame;
    if (frameFollows) {
        core::Frames f = frameAt(point.x());
        // Only lane keyframes snap; those of a clip's envelope follow the pointer freely.
        if (!ref.clip)
            f = m_controller->snap(f);
        targetFrame = f - g.origin;
    }
    double targetValue = m_drag.keyframeValue;
    if (valueFollows) {
        // A switch has just two values: the upper half of the rectangle means 1, the lower half 0.
        if (g.scale.kind == ValueScale::Kind::Switch)
            targetValue = point.y() < g.rect.center().y() ? 1.0 : 0.0;
        else
            targetValue = g.scale.fromPosition((g.rect.bottom() - point.y()) / g.rect.height());
    }
    core::Frames d = targetFrame - m_drag.keyframeFrame;
    // Limits the shift so that no keyframe passes the envelope's origin or its maximum length.
    // With keyframes at 100 and 500, a shift of -300 becomes -100 for both, which keeps their
    // spacing.
    for (core::Frames k : m_drag.keyframeFrames) {
        d = std::max(d, -k);
        if (g.maxLength >= 0)
            d = std::min(d, g.maxLength - k);
    }
    const double valueDelta = targetValue - m_drag.keyframeValue;
    if (d == 0 && valueDelta == 0.0)
        return;
    // After a refusal the recorded frames must stay as they are, since they still name the
    // keyframes' true positions.
    if (!m_drag.session->moveKeyframes(ref, m_drag.keyframeFrames, d, valueDelta))
        return;
    QList<model::KeyframeRef> keys;
    // Keyframes are identified by their frame, so both the drag's list and the selection need the
    // new frames; otherwise the next step would ask for keyframes that are no longer there.
    for (core::Frames &k : m_drag.keyframeFrames) {
        k += d;
        keys.append(model::KeyframeRef{ref, k});
    }
    m_drag.keyframeFrame += d;
    const auto now = m_controller->snapshot();
    const model::Envelope *envelope = now ? now->envelope(ref) : nullptr;
    // Taken from the envelope rather than the pointer, so the next value difference starts from
    // what the session actually stored.
    m_drag.keyframeValue = envelope ? envelope->valueAt(m_drag.keyframeFrame, g.fallback) : targetValue;
    if (model::SessionSelection *selection = m_controller->selection())
        selection->setKeyframes(keys);
    model::AutomationTarget target;
    // The status text needs the target to word the value: a clip envelope is either pan or volume,
    // a lane has its target looked up by id.
    if (ref.clip) {
        target.kind = ref.pan ? model::TargetKind::Pan : model::TargetKind::Volume;
    } else if (const model::Track *track = now ? now->track(ref.track) : nullptr) {
        for (const model::Lane &lane : track->lanes) {
            if (lane.id == ref.lane)
                target = lane.target;
        }
    }
    m_drag.statusText = QStringLiteral("%1   %2").arg(laneValueText(g.scale, target, m_drag.keyframeValue),
                                                      m_controller->formatTime(g.origin + m_drag.keyframeFrame));
}

// Selects the time between the press and the pointer on every track between the two rows. A press
// that hit no row selects time with no tracks.
void ClipArea::stepTimeSelection(const model::SessionData &data, const QPointF &point)
{
    model::SessionSelection *selection = m_controller->selection();
    if (!selection)
        return;
    // The range being drawn must not snap to its own edges, which the controller offers as
    // targets: it is emptied before its ends are snapped.
    selection->setTimeRange(model::FrameRange{});
    const core::Frames a = m_controller->snap(m_drag.pressFrame);
    const core::Frames b = m_controller->snap(frameAt(point.x()));
    const int scrollY = m_controller->viewState().scrollY;
    const TrackLayout &layout = m_controller->layout();
    const TrackLayout::Row *first = layout.rowAt(int(std::floor(m_drag.pressPos.y() + scrollY)));
    QList<core::Id> tracks;
    if (first) {
        // A pointer above the content counts as the first row, and one below the last row reaches
        // to the last track.
        const TrackLayout::Row *second = layout.rowAt(int(std::floor(std::max(0.0, point.y() + scrollY))));
        const int i = first->trackIndex;
        const int j = second ? second->trackIndex : int(data.tracks.size()) - 1;
        for (int k = std::min(i, j); k <= std::max(i, j) && k < data.tracks.size(); ++k)
            tracks.append(data.tracks.at(k)->id);
    }
    selection->setClips({});
    selection->setTracks(tracks);
    // Works in both directions: a press at 5000 dragged back to 2000 gives a start of 2000 and a
    // length of 3000.
    selection->setTimeRange(model::FrameRange{std::min(a, b), std::abs(b - a)});
    m_drag.statusText = m_controller->formatDuration(std::abs(b - a));
}

void ClipArea::stepMarquee(const model::SessionData &data, const QPointF &point)
{
    m_rubberBand = QRectF(m_drag.pressPos, point).normalized();
    // Starts from the clips recorded at the press instead of the current selection, so a clip the
    // shrinking band no longer touches drops out again.
    QList<core::Id> ids = m_drag.pressClips;
    for (const auto &clip : data.clips) {
        const QRectF r = clipRect(*clip);
        if (!r.isNull() && r.intersects(m_rubberBand) && !ids.contains(clip->id))
            ids.append(clip->id);
    }
    if (model::SessionSelection *selection = m_controller->selection())
        selection->setClips(data.withGroups(ids));
}

} // namespace cv::ui::multitrack
