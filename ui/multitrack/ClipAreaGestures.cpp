// The clip area's left-button gestures: what a press starts, when a drag starts, its commit
// at the release, its roll-back on cancel, the double click and the hover feedback.
#include "ui/multitrack/ClipArea.h"

#include "model/Session.h"
#include "model/SessionSelection.h"
#include "ui/kit/SharedNames.h"
#include "ui/multitrack/Controller.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace cv::ui::multitrack {

namespace {

// How far, in widget pixels, the pointer must travel from the press before it counts as a drag;
// anything shorter stays a click for finishClick. A move of (2, 2) is about 2.83 and still a
// click, while (3, 0) is exactly 3.0 and starts the drag.
constexpr double kStartRadius = 3.0;

bool isKeyframeZone(HitZone zone)
{
    return zone == HitZone::ClipKeyframe || zone == HitZone::LaneKeyframe;
}

// All four fields must agree: two envelopes of the same clip that differ just in pan count as
// different ones, so their keyframes are not dragged together.
bool sameEnvelope(const model::EnvelopeRef &a, const model::EnvelopeRef &b)
{
    return a.track == b.track && a.lane == b.lane && a.clip == b.clip && a.pan == b.pan;
}

// Undo names for the kinds that startDrag handles in its default branch. Move is absent because
// its name depends on copyMode, and a key made by addKeyframe opens its undo step under its own
// name before startDrag could be reached.
QString undoTextOf(DragKind kind)
{
    switch (kind) {
    case DragKind::TrimStart:
    case DragKind::TrimEnd:
        return ClipArea::tr("Trim Clip");
    case DragKind::StretchStart:
    case DragKind::StretchEnd:
        return ClipArea::tr("Stretch Clip");
    case DragKind::FadeIn:
        return ClipArea::tr("Fade In");
    case DragKind::FadeOut:
        return ClipArea::tr("Fade Out");
    case DragKind::Crossfade:
        return ClipArea::tr("Crossfade");
    case DragKind::Gain:
        return ClipArea::tr("Clip Gain");
    case DragKind::Slip:
        return ClipArea::tr("Slip Clip");
    case DragKind::Keyframes:
        return ClipArea::tr("Move Keyframes");
    default:
        return {};
    }
}

// Selects the clip alone unless it is selected already.
void selectAloneUnlessSelected(model::SessionSelection *selection, core::Id clip)
{
    if (selection && !selection->clips().contains(clip))
        selection->setClips({clip});
}

} // namespace

// Arms a drag without touching the model: started stays false and no undo step is open until the
// pointer has moved far enough. The whole state is reset here, so callers must fill in what
// belongs to their kind (grabOffset, copyMode, keyframeFrames) after this call, not before it.
void ClipArea::beginDrag(DragKind kind, const HitResult &hit, const QMouseEvent *event)
{
    m_drag = DragState();
    m_drag.kind = kind;
    m_drag.hit = hit;
    m_drag.pressPos = m_drag.currentPos = event->position();
    m_drag.pressFrame = frameAt(event->position().x());
    m_drag.pressScrollX = m_controller->viewState().scrollX;
    m_drag.pressScrollY = m_controller->viewState().scrollY;
    // Remembered so that later steps can tell whether the controller has switched to another
    // session in the middle of the drag; openUndo, the release and the cancel all compare against
    // it.
    m_drag.session = m_controller->session();
    // The press handlers change the selection before they come here, so a cancel goes back to the
    // selection as the press left it, not to the one before the press.
    if (const model::SessionSelection *selection = m_controller->selection()) {
        m_drag.pressClips = selection->clips();
        m_drag.pressTracks = selection->tracks();
        m_drag.pressTimeRange = selection->timeRange();
    }
    // Without a snapshot the drag is still armed, but atPress and partnerAtPress keep their
    // defaults.
    const auto data = m_controller->snapshot();
    if (!data)
        return;
    // A crossfade belongs to two clips, so both are recorded: the outgoing one in atPress, the
    // incoming one in partnerAtPress. The other kinds record just the clip under the pointer, if
    // there is one.
    if (kind == DragKind::Crossfade) {
        if (const model::Clip *out = data->clip(hit.crossfade.outgoing))
            m_drag.atPress = *out;
        if (const model::Clip *in = data->clip(hit.crossfade.incoming))
            m_drag.partnerAtPress = *in;
    } else if (const model::Clip *clip = data->clip(hit.clip)) {
        m_drag.atPress = *clip;
    }
}

// Opens the drag's undo step at most once. It quietly does nothing when the session is gone or is
// no longer the controller's, so callers that go on to edit must check the session themselves, as
// addKeyframe and startDrag do.
void ClipArea::openUndo(const QString &text)
{
    if (m_drag.gestureOpen || !m_drag.session || m_drag.session != m_controller->session())
        return;
    m_drag.session->beginGesture(text);
    m_drag.gestureOpen = true;
}

// Decides by precedence what a press starts: the hand and zoom tools ignore what lies under the
// pointer, then keyframes and envelope lines win over the remaining tools, and pressOnClipZones
// gets the rest. updateHover repeats this order for cursor and hint, so a change here has to be
// made there too.
void ClipArea::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controller || !m_controller->item()) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A drag whose release never arrived is rolled back first. This has to come before the hit
    // test, because the roll-back can move clips or the scroll position and so change what lies
    // under the pointer.
    if (m_drag.kind != DragKind::None)
        cancelDrag();
    const QPointF point = event->position();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const HitResult hit = hitTest(point);
    const QString tool = m_controller->activeTool();
    const bool editable = m_controller->isEditable();
    model::SessionSelection *selection = m_controller->selection();
    if (hit.track && selection)
        selection->setActiveTrack(hit.track);

    if (tool == handTool) {
        beginDrag(DragKind::Hand, hit, event);
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (tool == zoomTool) {
        // Fewer frames per pixel means a closer view: from 100, a click goes to 50 and an
        // Alt-click to 200. It takes effect at the press, and no drag is armed.
        const double fpp = m_controller->viewState().framesPerPixel;
        m_controller->setZoom(fpp * (mods & Qt::AltModifier ? 2.0 : 0.5), point.x());
        return;
    }
    if (isKeyframeZone(hit.zone)) {
        const model::KeyframeRef key{hit.envelope, hit.keyframeFrame};
        // Ctrl toggles the key and Shift adds it to the selection. A plain press on a key that is
        // already selected changes nothing, so a group of selected keys can be dragged by any one
        // of them.
        if (selection) {
            if (mods & Qt::ControlModifier) {
                if (selection->keyframes().contains(key))
                    selection->deselectKeyframe(key);
                else
                    selection->selectKeyframe(key, true);
            } else if (!selection->keyframes().contains(key)) {
                selection->selectKeyframe(key, bool(mods & Qt::ShiftModifier));
            }
        }
        // The selection is asked again because a Ctrl press may just have removed this key, in
        // which case nothing is dragged.
        if (editable && selection && selection->keyframes().contains(key)) {
            beginDrag(DragKind::Keyframes, hit, event);
            // Selected keys may lie in several envelopes, but the drag takes along just those in
            // the envelope that was pressed.
            for (const model::KeyframeRef &ref : selection->keyframes()) {
                if (sameEnvelope(ref.envelope, hit.envelope))
                    m_drag.keyframeFrames.append(ref.frame);
            }
            m_drag.keyframeFrame = hit.keyframeFrame;
            const auto data = m_controller->snapshot();
            const model::Envelope *envelope = data ? data->envelope(hit.envelope) : nullptr;
            // The index is checked before keys.at, which must not be called with -1; if the
            // envelope or the key cannot be found, the value starts at 0.0.
            const int at = envelope ? envelope->indexOf(hit.keyframeFrame) : -1;
            m_drag.keyframeValue = at >= 0 ? envelope->keys.at(at).value : 0.0;
        }
        return;
    }
    if (hit.zone == HitZone::ClipEnvelopeLine || hit.zone == HitZone::LaneLine || hit.zone == HitZone::LaneRow) {
        if (!editable)
            return;
        // The drag is armed first because addKeyframe reads the envelope and zone from m_drag.hit.
        // If no key could be added, the state is cleared again, and further moves with the button
        // held do nothing.
        beginDrag(DragKind::Keyframes, hit, event);
        if (!addKeyframe(point))
            m_drag = DragState();
        return;
    }
    pressOnClipZones(hit, event, editable, tool);
}

// Handles a press that hit no keyframe or envelope line. The razor and slip tools are served
// before the zone is looked at, so with them a press on an edge or fade handle splits or slips
// instead of trimming or fading. Selecting also works in a session that is not editable; the edits
// themselves check editable.
void ClipArea::pressOnClipZones(const HitResult &hit, const QMouseEvent *event, bool editable, const QString &tool)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    model::SessionSelection *selection = m_controller->selection();
    const auto data = m_controller->snapshot();
    // A crossfade handle lies on two clips at once, so it is not treated as a press on either, and
    // clip stays null for it.
    const bool onClip = hit.clip && hit.zone != HitZone::CrossfadeHandle;
    const model::Clip *clip = onClip && data ? data->clip(hit.clip) : nullptr;
    // The razor cuts at the press, at the snapped frame, and arms no drag. A press beside the
    // clips ends here as well and leaves the selection alone.
    if (tool == razorTool) {
        if (clip && editable)
            m_controller->splitClipAt(clip->id, m_controller->snap(frameAt(event->position().x())),
                                      bool(mods & Qt::ShiftModifier));
        return;
    }
    if (tool == slipTool) {
        if (!clip)
            return;
        selectAloneUnlessSelected(selection, clip->id);
        if (editable)
            beginDrag(DragKind::Slip, hit, event);
        return;
    }
    switch (hit.zone) {
    case HitZone::ClipBody: {
        if (!clip || !selection)
            return;
        // Must be read before the selection changes: it tells a Ctrl press that has just added the
        // clip from one that may remove it at the release.
        const bool wasSelected = selection->clips().contains(clip->id);
        if (!wasSelected) {
            // Shift or Ctrl extends the selection, a plain press replaces it, and either way the
            // clip's group comes along without duplicates. With clip 1 selected and clips 2 and 3
            // grouped, a Ctrl press on 2 gives 1, 2, 3 and a plain press gives 2, 3.
            QList<core::Id> ids =
                (mods & (Qt::ShiftModifier | Qt::ControlModifier)) ? selection->clips() : QList<core::Id>();
            // data needs no check here, because clip could not have been found without it.
            for (core::Id id : data->groupOf(clip->id)) {
                if (!ids.contains(id))
                    ids.append(id);
            }
            selection->setClips(ids);
        }
        if (tool == timeSelectionTool) {
            beginDrag(DragKind::TimeSelection, hit, event);
            return;
        }
        // Armed even when the session is not editable, so that a click can still narrow or toggle
        // the selection; startDrag drops the move once the pointer really travels.
        beginDrag(DragKind::Move, hit, event);
        m_drag.copyMode = bool(mods & (Qt::ControlModifier | Qt::AltModifier));
        // Ctrl on a selected clip can mean removing it or copying the selection. The choice waits
        // for the release: without a drag finishClick deselects the clip, with one the whole
        // selection is copied.
        m_drag.toggleOnClick = wasSelected && (mods & Qt::ControlModifier);
        // How far into the clip the pointer took hold: a press at frame 1500 on a clip that starts
        // at 1000 gives 500.
        m_drag.grabOffset = m_drag.pressFrame - clip->start;
        // Becomes -1 if the clip's track is not among the audio tracks.
        m_drag.pressTrackIndex = int(audioTrackIds().indexOf(clip->track));
        return;
    }
    case HitZone::ClipLeftEdge:
    case HitZone::ClipRightEdge: {
        if (!clip)
            return;
        selectAloneUnlessSelected(selection, clip->id);
        if (!editable)
            return;
        const bool left = hit.zone == HitZone::ClipLeftEdge;
        // Stretching needs both the controller's stretch mode and Alt; with just one of them the
        // edge is trimmed.
        const bool stretch = m_controller->stretchMode() && (mods & Qt::AltModifier);
        beginDrag(stretch ? (left ? DragKind::StretchStart : DragKind::StretchEnd)
                          : (left ? DragKind::TrimStart : DragKind::TrimEnd),
                  hit, event);
        // Measured from the edge that was grabbed, so it can be negative: on a clip from 1000 to
        // 5000, pressing the right edge at 4990 gives -10.
        m_drag.grabOffset = m_drag.pressFrame - (left ? clip->start : clip->start + clip->length);
        return;
    }
    case HitZone::CrossfadeHandle:
        if (editable)
            beginDrag(DragKind::Crossfade, hit, event);
        return;
    case HitZone::GainKnob:
    case HitZone::GainLine:
        if (!clip)
            return;
        selectAloneUnlessSelected(selection, clip->id);
        if (editable)
            beginDrag(DragKind::Gain, hit, event);
        return;
    case HitZone::FadeInHandle:
    case HitZone::FadeOutHandle:
        if (!clip)
            return;
        selectAloneUnlessSelected(selection, clip->id);
        if (editable)
            beginDrag(hit.zone == HitZone::FadeInHandle ? DragKind::FadeIn : DragKind::FadeOut, hit, event);
        return;
    case HitZone::None:
    case HitZone::TrackRow:
        if (!selection)
            return;
        if (tool == timeSelectionTool) {
            if (!(mods & Qt::ShiftModifier))
                selection->setClips({});
            beginDrag(DragKind::TimeSelection, hit, event);
            return;
        }
        // The clearing comes before beginDrag so that pressClips holds what the marquee starts
        // from: nothing after a plain press, the earlier clips when Shift or Ctrl is held.
        if (!(mods & (Qt::ShiftModifier | Qt::ControlModifier))) {
            selection->setClips({});
            selection->setKeyframes({});
        }
        beginDrag(DragKind::Marquee, hit, event);
        m_drag.pressClips = selection->clips();
        return;
    default:
        return;
    }
}

// Adds a key at the pointer and turns the armed drag into a running one on that key, so the same
// press can go on to move it and the release commits both as one undo step. Returns false when
// nothing was added; the caller then clears m_drag.
bool ClipArea::addKeyframe(const QPointF &point)
{
    const EnvelopeGeometry g = envelopeGeometry(m_drag.hit.envelope);
    const auto data = m_controller->snapshot();
    const model::Envelope *envelope = data ? data->envelope(m_drag.hit.envelope) : nullptr;
    if (!g.exists || !envelope || g.rect.height() <= 0)
        return false;
    core::Frames f = frameAt(point.x());
    // Keys on a track lane snap like other timeline positions, while keys inside a clip stay at
    // the exact frame under the pointer.
    if (!m_drag.hit.envelope.clip)
        f = m_controller->snap(f);
    // Key frames count from the envelope's origin. With the origin at 48000, a pointer at 47900
    // gives -100 and is held at 0; a negative maxLength means there is no upper limit.
    core::Frames rel = f - g.origin;
    if (rel < 1)
        rel = 0;
    if (g.maxLength >= 0)
        rel = std::min(rel, g.maxLength);
    model::Keyframe key;
    key.frame = rel;
    // A switch knows just two values, so the upper half of the row means 1 and the lower half 0,
    // held until the next key instead of ramped.
    if (g.scale.kind == ValueScale::Kind::Switch) {
        key.value = point.y() < g.rect.center().y() ? 1.0 : 0.0;
        key.interp = model::Interp::Hold;
    } else {
        key.interp = model::Interp::Linear;
        // In the free part of a lane the height sets the value: with the bottom at 100 and a
        // height of 50, y = 60 is position 0.8. On a line the key takes the value the envelope
        // already has there, so a click alone does not bend the curve.
        key.value = m_drag.hit.zone == HitZone::LaneRow
                        ? g.scale.fromPosition((g.rect.bottom() - point.y()) / g.rect.height())
                        : envelope->valueAt(rel, g.fallback);
    }
    // Opened before the edit so that the new key falls inside the undo step. If the session
    // refuses the key, the step is closed without a commit.
    openUndo(tr("Add Keyframe"));
    model::Session *session = m_drag.session.data();
    if (!session || !m_controller->reportIfRefused(session->setKeyframe(m_drag.hit.envelope, key))) {
        closeGesture(m_drag, false);
        return false;
    }
    if (model::SessionSelection *selection = m_controller->selection())
        selection->setKeyframes({model::KeyframeRef{m_drag.hit.envelope, rel}});
    // From here on the drag looks as if the press had landed on an existing key.
    m_drag.hit.zone = m_drag.hit.envelope.clip ? HitZone::ClipKeyframe : HitZone::LaneKeyframe;
    m_drag.hit.keyframeFrame = rel;
    // Marking it started skips both the start radius and startDrag, so no second undo step is
    // asked for, and the release does not treat it as a click.
    m_drag.started = true;
    m_drag.keyframeFrames = {rel};
    m_drag.keyframeFrame = rel;
    // The value is read back from a fresh snapshot, as the earlier one predates the edit; the
    // requested value serves if the envelope cannot be found.
    const auto after = m_controller->snapshot();
    const model::Envelope *now = after ? after->envelope(m_drag.hit.envelope) : nullptr;
    m_drag.keyframeValue = now ? now->valueAt(rel, g.fallback) : key.value;
    return true;
}

// Runs once per drag, when the pointer leaves the start radius, and opens the undo step that the
// following edits fall into. It may end the drag itself, when the session is not editable or a
// copy fails; m_drag.kind is then None, which the caller must check before stepping on.
void ClipArea::startDrag()
{
    m_drag.started = true;
    switch (m_drag.kind) {
    case DragKind::Move: {
        // The clip under the pointer is added if the list lacks it, so moving is not empty below
        // this point.
        m_drag.moving = m_controller->selectedClipIds();
        if (!m_drag.moving.contains(m_drag.hit.clip))
            m_drag.moving.append(m_drag.hit.clip);
        if (!m_controller->isEditable()) {
            m_drag = DragState();
            return;
        }
        // The undo step opens before the copies are made; otherwise a cancel would leave them
        // behind in the session.
        openUndo(m_drag.copyMode ? tr("Copy Clips") : tr("Move Clips"));
        if (!m_drag.copyMode)
            return;
        model::Session *session = m_drag.session.data();
        // A missing session yields an empty list, which the size check below turns into a failure,
        // since moving holds at least one clip.
        const QList<core::Id> copies = session ? session->duplicateClips(m_drag.moving, 0) : QList<core::Id>();
        if (copies.size() != m_drag.moving.size()) {
            // A copy that could not be made must not turn into a move of the originals.
            if (session && !session->lastError().isEmpty())
                m_controller->reportIfRefused(false);
            else
                m_controller->showError(tr("Not every clip could be copied."));
            // Rolls back the copies that did succeed and restores the selection from the press.
            cancelDrag();
            return;
        }
        // Copies are matched to originals by position: moving 4 and 7 with copies 12 and 13, a
        // grab on 7 continues on 13. Without this switch the drag would still refer to the
        // original.
        const int at = int(m_drag.moving.indexOf(m_drag.hit.clip));
        m_drag.hit.clip = copies.at(std::max(at, 0));
        m_drag.moving = copies;
        if (model::SessionSelection *selection = m_controller->selection())
            selection->setClips(copies);
        return;
    }
    // These kinds change just the selection or the view, so they open no undo step.
    case DragKind::TimeSelection:
    case DragKind::Marquee:
    case DragKind::Hand:
    case DragKind::None:
        return;
    default:
        openUndo(undoTextOf(m_drag.kind));
        return;
    }
}

// Runs a drag while the left button is down and the hover feedback otherwise. The first move
// beyond the start radius both starts the drag and makes its first step.
void ClipArea::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    if (m_drag.kind != DragKind::None && (event->buttons() & Qt::LeftButton)) {
        if (!m_drag.started && std::hypot(point.x() - m_drag.pressPos.x(), point.y() - m_drag.pressPos.y()) < kStartRadius)
            return;
        if (!m_drag.started) {
            startDrag();
            // startDrag may have dropped or cancelled the drag.
            if (m_drag.kind == DragKind::None)
                return;
        }
        m_controller->setHoverFrame(std::max<core::Frames>(0, frameAt(point.x())));
        dragStep(point, event->modifiers());
        return;
    }
    // The button is held but no drag is active, as after a razor cut or Escape; the hover feedback
    // waits for the release.
    if (event->buttons() & Qt::LeftButton)
        return;
    updateHover(point, event->modifiers());
}

void ClipArea::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_drag.kind == DragKind::None) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The state is taken over and cleared before the gesture is closed, so whatever the commit
    // sets off finds no drag in progress. From here on just the local copy is valid.
    DragState drag = m_drag;
    m_drag = DragState();
    m_rubberBand = QRectF();
    closeGesture(drag, true);
    m_controller->setSnapIndicator(-1);
    // If the session was replaced during the drag, the ids in it mean nothing to the new
    // selection, so the click is not carried out.
    const bool sameSession = drag.session && drag.session == m_controller->session();
    if (sameSession)
        finishClick(drag, event->position(), event->modifiers());
    if (drag.kind == DragKind::Hand)
        setCursor(Qt::OpenHandCursor);
    invalidate();
    updateHover(event->position(), event->modifiers());
}

// Carries out what had to wait for the release, because at the press it was not yet known whether
// a click or a drag would follow. Expects the gesture to be closed and m_drag cleared.
void ClipArea::finishClick(const DragState &drag, const QPointF &point, Qt::KeyboardModifiers modifiers)
{
    model::SessionSelection *selection = m_controller->selection();
    const auto data = m_controller->snapshot();
    if (!selection || !data)
        return;
    if (!drag.started) {
        const core::Frames f = m_controller->snap(frameAt(point.x()));
        const bool shiftOrCtrl = modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
        switch (drag.kind) {
        // A plain click on one of several selected clips narrows the selection to that clip's
        // group. The press could not do this, as it would have broken dragging all of them.
        case DragKind::Move:
            if (drag.toggleOnClick)
                selection->deselectClip(drag.hit.clip);
            else if (!shiftOrCtrl && selection->clips().size() >= 2)
                selection->setClips(data->groupOf(drag.hit.clip));
            break;
        // A click sets an empty range at the snapped frame and moves the playhead there. On a clip
        // the track selection is kept; elsewhere it becomes the track under the pointer, or none.
        case DragKind::TimeSelection:
            selection->setTimeRange(model::FrameRange{f, 0});
            if (!drag.hit.clip)
                selection->setTracks(drag.hit.track ? QList<core::Id>{drag.hit.track} : QList<core::Id>());
            m_controller->locate(f);
            break;
        case DragKind::Marquee:
            if (drag.hit.zone == HitZone::TrackRow && !shiftOrCtrl)
                selection->setTracks({drag.hit.track});
            break;
        default:
            break;
        }
        return;
    }
    // After a real drag the playhead goes to the start of the range; a range dragged back to zero
    // length leaves it where it was.
    if (drag.kind == DragKind::TimeSelection && selection->timeRange().length >= 1)
        m_controller->locate(selection->timeRange().start);
}

// Ends the drag without a commit and puts back what lies outside the undo step: selection and
// scroll position. As at the release, m_drag is cleared before the gesture closes. It can be
// called without a controller, in which case just the drag itself is dropped.
void ClipArea::cancelDrag()
{
    DragState drag = m_drag;
    m_drag = DragState();
    m_rubberBand = QRectF();
    closeGesture(drag, false);
    if (m_controller) {
        m_controller->setSnapIndicator(-1);
        model::SessionSelection *selection = m_controller->selection();
        const bool sameSession = drag.session && drag.session == m_controller->session();
        if (selection && sameSession) {
            switch (drag.kind) {
            // The selected keys may be gone after the roll-back, for example one that addKeyframe
            // had just made, so the key selection is emptied instead of restored.
            case DragKind::Keyframes:
                selection->setKeyframes({});
                break;
            case DragKind::TimeSelection:
                selection->setTracks(drag.pressTracks);
                selection->setTimeRange(drag.pressTimeRange);
                selection->setClips(drag.pressClips);
                break;
            // A copying move has selected the copies, which the roll-back removes; the clips from
            // the press are selected again.
            case DragKind::Move:
            case DragKind::Marquee:
                selection->setClips(drag.pressClips);
                break;
            case DragKind::Hand:
                m_controller->setScrollX(drag.pressScrollX);
                m_controller->setScrollY(drag.pressScrollY);
                break;
            default:
                break;
            }
        }
    }
    invalidate();
}

// Qt delivers the second press of a double click here and not to mousePressEvent, so it starts no
// drag of its own.
void ClipArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controller || !m_controller->item()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    if (m_drag.kind != DragKind::None)
        cancelDrag();
    const QString tool = m_controller->activeTool();
    // With the other tools a quick second click must not open the clip's source.
    if (tool != moveTool && tool != timeSelectionTool)
        return;
    const HitResult hit = hitTest(event->position());
    if (hit.clip && (hit.zone == HitZone::ClipBody || hit.zone == HitZone::GainLine))
        m_controller->editClipSource(hit.clip);
}

// Shows in advance what a press at this point would start. The branches follow the order of
// mousePressEvent and pressOnClipZones: tools that ignore the zone, keyframes and envelope lines,
// razor and slip, then the handles.
void ClipArea::updateHover(const QPointF &point, Qt::KeyboardModifiers modifiers)
{
    if (!m_controller)
        return;
    const HitResult hit = hitTest(point);
    const core::Frames hoverFrame = std::max<core::Frames>(0, frameAt(point.x()));
    m_controller->setHoverFrame(hoverFrame);
    const QString tool = m_controller->activeTool();
    const bool onClip = hit.clip && hit.zone != HitZone::CrossfadeHandle;
    const bool edge = hit.zone == HitZone::ClipLeftEdge || hit.zone == HitZone::ClipRightEdge;
    Qt::CursorShape shape = Qt::ArrowCursor;
    QString hint;
    bool razor = false;
    if (tool == handTool) {
        shape = Qt::OpenHandCursor;
        hint = tr("Drag to scroll.");
    } else if (tool == zoomTool) {
        shape = Qt::CrossCursor;
        hint = tr("Click to zoom in; Alt-click to zoom out.");
    } else if (isKeyframeZone(hit.zone)) {
        shape = Qt::CrossCursor;
        hint = tr("Drag to move the keyframe (Shift constrains); right-click for options.");
    } else if (hit.zone == HitZone::ClipEnvelopeLine || hit.zone == HitZone::LaneLine
               || hit.zone == HitZone::LaneRow) {
        shape = Qt::PointingHandCursor;
        hint = tr("Click to add a keyframe.");
    } else if (tool == razorTool && onClip) {
        shape = Qt::SplitHCursor;
        hint = tr("Click to split the clip; Shift-click splits all tracks.");
        razor = true;
    } else if (tool == slipTool && onClip) {
        shape = Qt::SizeHorCursor;
        hint = tr("Drag to slip the audio inside the clip.");
    } else if (hit.zone == HitZone::FadeInHandle || hit.zone == HitZone::FadeOutHandle) {
        shape = Qt::PointingHandCursor;
        hint = tr("Drag sideways for the fade length, up or down for its shape.");
    } else if (hit.zone == HitZone::CrossfadeHandle) {
        shape = Qt::SizeVerCursor;
        hint = tr("Drag up or down to shape the crossfade; Alt shapes one side only.");
    } else if (edge) {
        shape = Qt::SizeHorCursor;
        if (!m_controller->stretchMode())
            hint = tr("Drag to trim.");
        else if (modifiers & Qt::AltModifier)
            hint = tr("Drag to stretch the clip.");
        else
            hint = tr("Drag to trim; Alt-drag to stretch.");
    } else if (hit.zone == HitZone::GainKnob || hit.zone == HitZone::GainLine) {
        shape = Qt::SizeVerCursor;
        hint = tr("Drag up or down to change the clip gain (Shift for fine steps).");
    } else if (tool == timeSelectionTool) {
        shape = Qt::IBeamCursor;
        hint = tr("Drag to select time; click a clip to select it.");
    } else if (hit.zone == HitZone::ClipBody) {
        hint = tr("Drag to move; Ctrl-drag to copy; Shift constrains; double-click to edit the source file.");
    }
    if (cursor().shape() != shape)
        setCursor(shape);
    m_controller->setStatusHint(hint);
    // The razor line sits at the snapped frame where the cut would fall; -1 stands for no line.
    // The area is repainted just when that frame changes, not at each mouse move.
    const core::Frames razorFrame = razor ? m_controller->snap(hoverFrame) : -1;
    if (razorFrame != m_razorFrame) {
        m_razorFrame = razorFrame;
        update();
    }
}

// Withdraws what updateHover set: the hover frame, the hint and the razor line, with -1 meaning
// none. Without this they would stay visible after the pointer has gone.
void ClipArea::leaveEvent(QEvent *event)
{
    if (m_controller) {
        m_controller->setHoverFrame(-1);
        m_controller->setStatusHint(QString());
    }
    if (m_razorFrame >= 0) {
        m_razorFrame = -1;
        update();
    }
    QWidget::leaveEvent(event);
}

} // namespace cv::ui::multitrack
