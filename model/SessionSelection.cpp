/*
 * Keeps the selected ids in step with one session. The list setters drop repeats and entries the
 * session lacks, compare the outcome with the stored list and emit only on a difference. That lets
 * revalidate prune the selection after an edit by feeding the stored lists back through the same
 * setters. The session's signals trigger this, while the time range names nothing in the session
 * and is only brought into range.
 */
#include "model/SessionSelection.h"

#include "model/Session.h"
#include "model/SessionChange.h"

#include <algorithm>

namespace cv::model {

namespace {

// List equality that never hands memcmp the null storage of an empty list.
template<typename T>
bool sameList(const QList<T> &a, const QList<T> &b)
{
    return a.size() == b.size() && (a.isEmpty() || a == b);
}

} // namespace

QList<core::Id> uniqueIds(const QList<core::Id> &ids)
{
    QList<core::Id> result;
    result.reserve(ids.size());
    for (core::Id id : ids) {
        if (!result.contains(id))
            result.append(id);
    }
    return result;
}

SessionSelection::SessionSelection(QObject *parent)
    : QObject(parent)
{
}

SessionSelection::~SessionSelection() = default;

void SessionSelection::setSession(Session *session)
{
    if (session == m_session)
        return;
    // Left connected, the old session would run the lambda below when destroyed and null m_session
    // while it points at the new one.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_session = session;
    if (session) {
        m_connections.append(connect(session, &Session::changed, this, &SessionSelection::onSessionChanged));
        m_connections.append(connect(session, &Session::undoStateChanged, this, &SessionSelection::onUndoStateChanged));
        // Without its session the selection keeps its lists but stops validating them.
        m_connections.append(connect(session, &QObject::destroyed, this, [this] { m_session = nullptr; }));
    }
    // Emptied, not revalidated: ids are plain numbers, so one from the old session could match an
    // unrelated clip or track in the new one.
    clear();
    if (m_activeTrack != 0) {
        m_activeTrack = 0;
        emit activeTrackChanged(0);
    }
}

void SessionSelection::setClips(const QList<core::Id> &ids)
{
    QList<core::Id> valid = uniqueIds(ids);
    if (m_session) {
        const auto d = m_session->data();
        valid.removeIf([&d](core::Id id) { return !d->clip(id); });
    }
    if (sameList(valid, m_clips))
        return;
    m_clips = valid;
    emit clipsChanged();
}

void SessionSelection::selectClip(core::Id id, bool add)
{
    // Adding an id that is already selected appends a repeat, which setClips drops again, so
    // neither order nor signal changes.
    setClips(add ? m_clips + QList<core::Id>{id} : QList<core::Id>{id});
}

void SessionSelection::deselectClip(core::Id id)
{
    QList<core::Id> ids = m_clips;
    ids.removeAll(id);
    setClips(ids);
}

// Kept apart from setTracks so that clear and revalidate can change the list without moving the
// active track.
void SessionSelection::storeTracks(const QList<core::Id> &ids)
{
    QList<core::Id> valid = uniqueIds(ids);
    if (m_session) {
        const auto d = m_session->data();
        valid.removeIf([&d](core::Id id) { return !d->track(id); });
    }
    if (sameList(valid, m_tracks))
        return;
    m_tracks = valid;
    emit tracksChanged();
}

void SessionSelection::activateSingleTrack()
{
    // No track or several leave the active track as it was. This also runs when storeTracks found
    // no change, so selecting the sole selected track again makes it active.
    if (m_tracks.size() == 1)
        setActiveTrack(m_tracks.first());
}

void SessionSelection::setTracks(const QList<core::Id> &ids)
{
    storeTracks(ids);
    activateSingleTrack();
}

void SessionSelection::selectTrack(core::Id id, bool add)
{
    storeTracks(add ? m_tracks + QList<core::Id>{id} : QList<core::Id>{id});
    activateSingleTrack();
}

void SessionSelection::deselectTrack(core::Id id)
{
    QList<core::Id> ids = m_tracks;
    ids.removeAll(id);
    storeTracks(ids);
    activateSingleTrack();
}

void SessionSelection::setActiveTrack(core::Id id)
{
    // An id the session lacks turns into 0, which is how revalidate drops a deleted active track.
    if (m_session && id != 0 && !m_session->data()->track(id))
        id = 0;
    if (id == m_activeTrack)
        return;
    m_activeTrack = id;
    emit activeTrackChanged(id);
}

void SessionSelection::setTimeRange(FrameRange range)
{
    // Far beyond any timeline, and safe to negate and add.
    constexpr core::Frames limit = core::Frames(1) << 62;
    range.start = std::clamp(range.start, -limit, limit);
    range.length = std::clamp(range.length, -limit, limit);
    // A range given backwards is turned round: start 100, length -30 becomes start 70, length 30.
    if (range.length < 0) {
        range.start += range.length;
        range.length = -range.length;
    }
    // The part before zero is cut off: start -20, length 50 becomes 0 and 30, while start -80,
    // length 50 ends as an empty range at 0.
    if (range.start < 0) {
        range.length = std::max<core::Frames>(range.length + range.start, 0);
        range.start = 0;
    }
    if (range == m_timeRange)
        return;
    m_timeRange = range;
    emit timeRangeChanged();
}

void SessionSelection::setKeyframes(const QList<KeyframeRef> &refs)
{
    QList<KeyframeRef> valid;
    for (const KeyframeRef &r : refs) {
        if (!valid.contains(r))
            valid.append(r);
    }
    if (m_session) {
        const auto d = m_session->data();
        valid.removeIf([&d](const KeyframeRef &r) {
            const Envelope *e = d->envelope(r.envelope);
            return !e || e->indexOf(r.frame) < 0;
        });
    }
    if (sameList(valid, m_keyframes))
        return;
    m_keyframes = valid;
    emit keyframesChanged();
}

void SessionSelection::selectKeyframe(const KeyframeRef &ref, bool add)
{
    setKeyframes(add ? m_keyframes + QList<KeyframeRef>{ref} : QList<KeyframeRef>{ref});
}

void SessionSelection::deselectKeyframe(const KeyframeRef &ref)
{
    QList<KeyframeRef> refs = m_keyframes;
    refs.removeAll(ref);
    setKeyframes(refs);
}

void SessionSelection::clear()
{
    setClips({});
    storeTracks({});
    setTimeRange({});
    setKeyframes({});
}

void SessionSelection::revalidate(bool keyframes)
{
    // The setters build a new list before they assign, so passing the member itself by reference
    // does no harm.
    setClips(m_clips);
    storeTracks(m_tracks);
    if (keyframes)
        setKeyframes(m_keyframes);
    setActiveTrack(m_activeTrack);
}

void SessionSelection::onSessionChanged(const SessionChange &change)
{
    // clear leaves the active track alone, so a reset has to drop it separately.
    if (change.kind == SessionChange::Reset) {
        clear();
        setActiveTrack(0);
        return;
    }
    // A reference names its keyframe by frame, so checking while a gesture moves that keyframe
    // would deselect it halfway. onUndoStateChanged makes up for the skipped check once no gesture
    // is open.
    revalidate(m_session && !m_session->inGesture());
}

void SessionSelection::onUndoStateChanged()
{
    if (m_session && !m_session->inGesture())
        revalidate(true);
}

} // namespace cv::model
