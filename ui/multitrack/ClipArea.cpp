// The clip area's construction, its coordinates, the geometry of what can be grabbed and the
// hit test.
#include "ui/multitrack/ClipArea.h"

#include "model/Session.h"
#include "model/SessionSelection.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/ViewCoordinates.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::ui::multitrack {

namespace {

constexpr double kNameStrip = 15.0;
constexpr double kHandleRadius = 6.5;
constexpr double kKnobRadius = 8.5;
// Width in pixels of the grab zone inside each end of a clip.
constexpr double kEdgeWidth = 5.0;

bool contains(const QList<core::Id> &ids, core::Id id)
{
    return ids.contains(id);
}

// Clips of a track in hit-test order: highest stacking first, equal values in start order.
QList<const model::Clip *> byStackingDown(QList<const model::Clip *> clips)
{
    // The sort must be stable: clips with z 1, 3, 3 come out as the two 3s in their incoming
    // order, then the 1.
    std::stable_sort(clips.begin(), clips.end(), [](const model::Clip *a, const model::Clip *b) { return a->z > b->z; });
    return clips;
}

// Volume envelopes depend on the view switch alone. A pan envelope without keys also needs its
// clip to be selected, so that a first key can be placed without showing an empty line on every
// clip.
bool envelopeShown(const Controller &controller, const model::Clip &clip, bool pan, bool selected)
{
    const ViewState &view = controller.viewState();
    if (!pan)
        return view.showVolumeEnvelopes;
    return view.showPanEnvelopes && (!clip.panEnvelope.keys.isEmpty() || selected);
}

} // namespace

ClipArea::ClipArea(Controller *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_shownPlayhead(controller->playheadFrame())
{
    setObjectName(QStringLiteral("multitrack.clipArea"));
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
    // Qt no longer clears the background before a paint, so painting has to cover every exposed
    // pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(controller, &Controller::sessionBound, this, &ClipArea::onSessionBound);
    connect(controller, &Controller::modelChanged, this, &ClipArea::invalidate);
    connect(controller, &Controller::layoutChanged, this, &ClipArea::invalidate);
    connect(controller, &Controller::viewChanged, this, &ClipArea::onViewChanged);
    connect(controller, &Controller::selectionChanged, this, &ClipArea::invalidate);
    connect(controller, &Controller::uiStateChanged, this, &ClipArea::invalidate);
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ClipArea::invalidate);
    connect(controller, &Controller::tick, this, &ClipArea::onTick);
}

// A gesture still open when the widget goes away is closed without commit, so the session is not
// left inside it.
ClipArea::~ClipArea()
{
    closeGesture(m_drag, false);
}

// Drops the whole cached picture. The list of dirty parts is emptied too, since a full repaint
// covers them.
void ClipArea::invalidate()
{
    m_cacheValid = false;
    m_cacheDirty.clear();
    update();
}

// A view change first tries to reuse the cached picture through scrollCache; only if that reports
// failure, or there is no controller, is everything painted again.
void ClipArea::onViewChanged()
{
    if (!m_controller || !scrollCache(m_cacheView, m_controller->viewState()))
        invalidate();
}

void ClipArea::onSessionBound()
{
    // The gesture belongs to the session bound so far: rolled back there, it leaves that
    // session able to undo and clean, and nothing reaches the session bound now.
    closeGesture(m_drag, false);
    // Reset only after closeGesture, which needs the session pointer and the open flag held in
    // m_drag.
    m_drag = DragState();
    m_rubberBand = QRectF();
    if (m_controller) {
        m_controller->setSnapIndicator(-1);
        // The whole picture is painted anew: the playhead can start from where it now stands.
        m_shownPlayhead = m_controller->playheadFrame();
    }
    invalidate();
}

// Closes a gesture at most once, so callers need not check whether one is open.
void ClipArea::closeGesture(DragState &drag, bool commit)
{
    if (!drag.gestureOpen)
        return;
    // Lowered before the session is called, so a nested call for the same drag returns at the
    // check above.
    drag.gestureOpen = false;
    closeSessionGesture(drag.session.data(), commit);
}

// ---- coordinates

core::Frames ClipArea::frameAt(double x) const
{
    const ViewState &view = m_controller->viewState();
    return frameAtX(view.framesPerPixel, view.scrollX, x);
}

double ClipArea::xOf(double frame) const
{
    const ViewState &view = m_controller->viewState();
    return xOfFrame(view.framesPerPixel, view.scrollX, frame);
}

// Turns a clip into widget pixels, leaving one pixel free at the top and bottom of its row. The
// result is a null rectangle when the track has no row. Width is at least one pixel: 100 frames at
// 512 frames per pixel would be about 0.2 wide and become 1.
QRectF ClipArea::clipRect(const model::Clip &clip) const
{
    const TrackLayout::Row *row = m_controller->layout().findTrackRow(clip.track);
    if (!row)
        return {};
    const ViewState &view = m_controller->viewState();
    return QRectF(xOf(double(clip.start)), row->y - view.scrollY + 1,
                  std::max(double(clip.length) / view.framesPerPixel, 1.0), row->height - 2);
}

// The part of a clip below its name strip. The strip appears from a height of 44, so the body
// shrinks there: a clip 43 high has a body of 41, one 44 high has a body of 28.
QRectF ClipArea::bodyRect(const QRectF &r)
{
    return r.adjusted(0, r.height() >= 44.0 ? kNameStrip : 1.0, 0, -1.0);
}

// Passes on the null rectangle of a clip without a row instead of insetting it into a negative
// height.
QRectF ClipArea::envelopeRect(const model::Clip &clip) const
{
    const QRectF r = clipRect(clip);
    return r.isNull() ? QRectF() : bodyRect(r).adjusted(0, 3, 0, -3);
}

// Sits 4 pixels inside the end of the fade and 4 below the top of the body, so with a fade length
// of zero it is still within reach, just right of the clip's start.
QPointF ClipArea::fadeInHandle(const model::Clip &clip) const
{
    const QRectF body = bodyRect(clipRect(clip));
    return {xOf(double(clip.start + clip.fadeIn.length)) + 4, body.top() + 4};
}

QPointF ClipArea::fadeOutHandle(const model::Clip &clip) const
{
    const QRectF body = bodyRect(clipRect(clip));
    return {xOf(double(clip.start + clip.length - clip.fadeOut.length)) - 4, body.top() + 4};
}

QPointF ClipArea::gainKnob(const model::Clip &clip) const
{
    const QRectF body = bodyRect(clipRect(clip));
    // Held at the left border of the widget while the clip starts further left: a clip at x -200
    // has its knob at x 11.
    return {std::max(0.0, body.left()) + 11, body.bottom() - 10};
}

// Gain moves the line around 72% of the body height, clamped to 24 dB either way. In a body 100
// high, 0 dB lies 72 below the top, +24 dB 50 and -24 dB 94.
double ClipArea::gainLineY(const model::Clip &clip) const
{
    const QRectF b = bodyRect(clipRect(clip));
    const double g = std::clamp(clip.gainDb, -24.0, 24.0);
    return b.top() + 0.72 * b.height() - b.height() * (g / 24.0) * 0.22;
}

// Centred on the middle of the crossfade. There is no single clip to measure, so a strip one pixel
// wide with the height of a clip in that row goes through bodyRect, which puts the handle level
// with the fade handles.
QPointF ClipArea::crossfadeHandle(const model::Crossfade &crossfade) const
{
    const TrackLayout::Row *row = m_controller->layout().findTrackRow(crossfade.track);
    const double top = row ? row->y - m_controller->viewState().scrollY + 1 : 0.0;
    const double height = row ? row->height - 2 : 0.0;
    const QRectF body = bodyRect(QRectF(0, top, 1, height));
    return {xOf(double(crossfade.start) + double(crossfade.length) * 0.5), body.top() + 4};
}

// Spans the full widget width; the 5 pixel inset keeps the extremes of the scale off the row's
// borders.
QRectF ClipArea::laneRect(const TrackLayout::Row &row) const
{
    return QRectF(0, row.y - m_controller->viewState().scrollY, width(), row.height).adjusted(0, 5, 0, -5);
}

ValueScale ClipArea::clipEnvelopeScale(bool pan)
{
    ValueScale scale;
    if (pan) {
        scale.kind = ValueScale::Kind::Linear;
        scale.min = -1.0;
        scale.max = 1.0;
    } else {
        scale.kind = ValueScale::Kind::VolumeTaper;
        scale.min = -144.0;
        scale.max = 15.0;
    }
    return scale;
}

// Scale positions count upwards from the bottom edge: position 0 is rect.bottom(), and 0.25 in a
// rectangle 80 high lies 20 above it.
double ClipArea::envelopeY(const QRectF &rect, const ValueScale &scale, double value)
{
    return rect.bottom() - scale.toPosition(value) * rect.height();
}

// The frame is relative to the clip's start, as clip envelope keys are stored, so keys move with
// their clip.
QPointF ClipArea::clipKeyframePoint(const model::Clip &clip, bool pan, core::Frames frame, double value) const
{
    return {xOf(double(clip.start + frame)), envelopeY(envelopeRect(clip), clipEnvelopeScale(pan), value)};
}

EnvelopeGeometry ClipArea::envelopeGeometry(const model::EnvelopeRef &ref) const
{
    // exists is set only once the envelope and its place on screen have been looked up; the early
    // returns hand back a geometry that callers must not draw or edit with.
    EnvelopeGeometry g;
    g.scale.kind = ValueScale::Kind::VolumeTaper;
    const auto data = m_controller->snapshot();
    if (!data)
        return g;
    // A nonzero clip id selects a clip envelope, whose frames count from the clip's start. Lane
    // envelopes use session frames, so that branch leaves origin and maxLength alone.
    if (ref.clip) {
        const model::Clip *clip = data->clip(ref.clip);
        if (!clip)
            return g;
        g.scale = clipEnvelopeScale(ref.pan);
        g.rect = envelopeRect(*clip);
        g.origin = clip->start;
        g.maxLength = clip->length;
        g.exists = true;
        return g;
    }
    const model::Track *track = data->track(ref.track);
    const TrackLayout::Row *row = m_controller->layout().findLaneRow(ref.track, ref.lane);
    if (!track || !row)
        return g;
    for (const model::Lane &lane : track->lanes) {
        if (lane.id != ref.lane)
            continue;
        const LaneParam param = laneParam(*track, lane);
        g.scale = param.scale;
        g.fallback = param.value;
        g.rect = laneRect(*row);
        g.exists = true;
    }
    return g;
}

QList<core::Id> ClipArea::audioTrackIds() const
{
    QList<core::Id> ids;
    if (const auto data = m_controller->snapshot()) {
        for (const auto &track : data->tracks) {
            if (track->kind == model::TrackKind::Audio)
                ids.append(track->id);
        }
    }
    return ids;
}

// Maps a height in the widget to a position in audioTrackIds(), not in the session's track list.
// Above the content it gives the first audio track, below the last row the last one, and -1 if
// there is no session or no audio track.
int ClipArea::audioTrackIndexAt(double y) const
{
    const QList<core::Id> audio = audioTrackIds();
    const auto data = m_controller->snapshot();
    if (audio.isEmpty() || !data)
        return -1;
    const double content = y + m_controller->viewState().scrollY;
    if (content < 0)
        return 0;
    const TrackLayout::Row *row = m_controller->layout().rowAt(int(std::floor(content)));
    if (!row)
        return int(audio.size()) - 1;
    const int own = int(audio.indexOf(row->track));
    if (own >= 0)
        return own;
    // A bus or the master: the last audio track above it.
    int index = 0;
    // With the tracks audio, audio, bus, audio, a point on the bus gives index 1. A bus above all
    // audio tracks gives 0. The second bound keeps the walk inside the snapshot's track list.
    for (int i = 0; i < row->trackIndex && i < data->tracks.size(); ++i) {
        const int at = int(audio.indexOf(data->tracks.at(i)->id));
        if (at >= 0)
            index = at;
    }
    return index;
}

// ---- hit test

HitResult ClipArea::hitTest(const QPointF &point) const
{
    // Filled from coarse to fine, so each early return leaves the best answer so far. On an audio
    // track the order is crossfade handle, clip, fade handle, keyframe, edge, envelope line, gain
    // knob, gain line; the first match wins, so moving a test changes what can be grabbed where
    // zones overlap.
    HitResult hit;
    const auto data = m_controller ? m_controller->snapshot() : nullptr;
    if (!data)
        return hit;
    const double x = point.x();
    const double y = point.y();
    // Rounds down rather than towards zero, so -0.5 becomes -1 and does not count as the first
    // content pixel.
    const TrackLayout::Row *row =
        m_controller->layout().rowAt(int(std::floor(y + m_controller->viewState().scrollY)));
    if (!row)
        return hit;
    hit.track = row->track;
    hit.zone = HitZone::TrackRow;
    const model::Track *track = data->track(row->track);
    if (!track)
        return hit;

    if (row->kind == TrackLayout::RowKind::Lane) {
        for (const model::Lane &lane : track->lanes) {
            if (lane.id != row->lane)
                continue;
            hit.lane = lane.id;
            hit.envelope = model::EnvelopeRef{track->id, lane.id, 0, false};
            hit.zone = HitZone::LaneRow;
            const QRectF r = laneRect(*row);
            const LaneParam param = laneParam(*track, lane);
            // Starts at the grab radius and shrinks with each match, so the nearest key wins: with
            // keys 5 and 3 pixels away the second replaces the first. At equal distance the later
            // key is taken.
            double best = kHandleRadius;
            bool found = false;
            for (const model::Keyframe &key : lane.envelope.keys) {
                const double d = std::hypot(x - xOf(double(key.frame)), y - envelopeY(r, param.scale, key.value));
                if (d <= best) {
                    best = d;
                    found = true;
                    hit.keyframeFrame = key.frame;
                }
            }
            // Keys go before the line, because the line runs through them and would otherwise hide
            // them.
            if (found) {
                hit.zone = HitZone::LaneKeyframe;
            } else {
                const double curve = envelopeY(r, param.scale, lane.envelope.valueAt(frameAt(x), param.value));
                if (std::abs(y - curve) <= 5.0)
                    hit.zone = HitZone::LaneLine;
            }
        }
        return hit;
    }
    if (track->kind != model::TrackKind::Audio)
        return hit;

    const double fpp = m_controller->viewState().framesPerPixel;
    for (const model::Crossfade &crossfade : data->crossfadesOnTrack(track->id)) {
        // A crossfade under 3 pixels wide has no handle: at 512 frames per pixel, 1000 frames are
        // skipped and 1536 are tested.
        if (double(crossfade.length) / fpp < 3.0)
            continue;
        const QPointF h = crossfadeHandle(crossfade);
        if (std::hypot(x - h.x(), y - h.y()) <= kHandleRadius) {
            hit.zone = HitZone::CrossfadeHandle;
            hit.crossfade = crossfade;
            hit.clip = crossfade.incoming;
            return hit;
        }
    }

    const model::SessionSelection *selection = m_controller->selection();
    const QList<core::Id> selected = selection ? selection->clips() : QList<core::Id>();
    const QList<const model::Clip *> clips = byStackingDown(data->clipsOnTrack(track->id));
    const model::Clip *found = nullptr;
    // The first pass looks only at selected clips, the second at the others, so a selected clip
    // can be grabbed even where an unselected one is stacked above it.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (const model::Clip *clip : clips) {
            if (contains(selected, clip->id) != (pass == 0))
                continue;
            if (clipRect(*clip).contains(point)) {
                found = clip;
                break;
            }
        }
    }
    if (!found)
        return hit;

    const model::Clip &clip = *found;
    const bool isSelected = contains(selected, clip.id);
    const QRectF r = clipRect(clip);
    const QRectF b = bodyRect(r);
    hit.clip = clip.id;
    hit.zone = HitZone::ClipBody;
    // Small clips skip the handles, envelopes, knob and gain line, leaving just the edges and the
    // body.
    const bool roomy = isTall(r) && r.width() >= 24.0;
    if (roomy) {
        const model::EffectiveFades fades = data->effectiveFades(clip);
        // A side whose fade comes from a crossfade gets an infinite distance, which can never fall
        // within the radius, so its fade handle cannot be grabbed.
        const auto handleDistance = [&](const QPointF &p, bool fromCrossfade) {
            return fromCrossfade ? std::numeric_limits<double>::infinity()
                                 : std::hypot(x - (p.x() - 0.5), y - (p.y() - 0.5));
        };
        const double in = handleDistance(fadeInHandle(clip), fades.inCrossfade);
        const double out = handleDistance(fadeOutHandle(clip), fades.outCrossfade);
        if (std::min(in, out) <= kHandleRadius) {
            // On a tie the fade-in handle wins.
            hit.zone = in <= out ? HitZone::FadeInHandle : HitZone::FadeOutHandle;
            return hit;
        }
        // Volume is searched before pan, so a volume key within reach wins even if a pan key is
        // closer.
        for (const bool pan : {false, true}) {
            if (!envelopeShown(*m_controller, clip, pan, isSelected))
                continue;
            const model::Envelope &envelope = pan ? clip.panEnvelope : clip.volumeEnvelope;
            double best = kHandleRadius;
            bool near = false;
            for (const model::Keyframe &key : envelope.keys) {
                const QPointF p = clipKeyframePoint(clip, pan, key.frame, key.value);
                const double d = std::hypot(x - p.x(), y - p.y());
                if (d <= best) {
                    best = d;
                    near = true;
                    hit.keyframeFrame = key.frame;
                }
            }
            if (near) {
                hit.zone = HitZone::ClipKeyframe;
                hit.envelope = model::EnvelopeRef{0, 0, clip.id, pan};
                return hit;
            }
        }
    }
    // Tested after the keys, so a key at the very start or end of a clip stays reachable. From a
    // width of 14 the two 5 pixel zones leave at least 4 pixels of body between them. Locked clips
    // offer no edges here.
    if (!clip.locked && r.width() >= 14.0) {
        if (x <= r.left() + kEdgeWidth) {
            hit.zone = HitZone::ClipLeftEdge;
            return hit;
        }
        if (x >= r.right() - kEdgeWidth) {
            hit.zone = HitZone::ClipRightEdge;
            return hit;
        }
    }
    // Outside the body lies the name strip, where a hit stays ClipBody.
    if (!roomy || !b.contains(point))
        return hit;
    // Clip envelopes are evaluated in frames from the clip's start, so the session frame under the
    // pointer is shifted first.
    const core::Frames f = frameAt(x) - clip.start;
    const QRectF er = envelopeRect(clip);
    for (const bool pan : {false, true}) {
        if (!envelopeShown(*m_controller, clip, pan, isSelected))
            continue;
        const model::Envelope &envelope = pan ? clip.panEnvelope : clip.volumeEnvelope;
        if (std::abs(y - envelopeY(er, clipEnvelopeScale(pan), envelope.valueAt(f, 0.0))) <= 4.0) {
            hit.zone = HitZone::ClipEnvelopeLine;
            hit.envelope = model::EnvelopeRef{0, 0, clip.id, pan};
            return hit;
        }
    }
    // The knob exists only on a selected clip with enough room. It is tested before the gain line,
    // which can run beneath it.
    if (isSelected && r.width() >= 70.0 && b.height() >= 36.0) {
        const QPointF k = gainKnob(clip);
        if (std::hypot(x - k.x(), y - k.y()) <= kKnobRadius) {
            hit.zone = HitZone::GainKnob;
            return hit;
        }
    }
    // Last and with the narrowest reach, 3 pixels, so the gain line yields to whatever crosses it.
    if (std::abs(y - gainLineY(clip)) <= 3.0)
        hit.zone = HitZone::GainLine;
    return hit;
}

} // namespace cv::ui::multitrack
