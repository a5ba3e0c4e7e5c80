#pragma once

#include "core/Types.h"
#include "model/FrameRange.h"
#include "model/SessionData.h"

#include <QList>
#include <QMetaObject>
#include <QObject>

namespace cv::model {

class Session;
struct SessionChange;

// One selected keyframe: the envelope that holds it and its frame.
struct KeyframeRef {
    EnvelopeRef envelope;
    core::Frames frame = 0;

    bool operator==(const KeyframeRef &other) const
    {
        return envelope.track == other.envelope.track && envelope.lane == other.envelope.lane
            && envelope.clip == other.envelope.clip && envelope.pan == other.envelope.pan && frame == other.frame;
    }
};

// The ids without repeats, first occurrences kept in order.
QList<core::Id> uniqueIds(const QList<core::Id> &ids);

// The selection inside one multitrack session: clips, tracks, the active track, a time
// range and automation keyframes. It never holds an id the session does not have and
// follows the session through edits, undo, redo and resets. Main thread only.
class SessionSelection : public QObject
{
    Q_OBJECT
public:
    explicit SessionSelection(QObject *parent = nullptr);
    ~SessionSelection() override;

    Session *session() const { return m_session; }
    // Binds the selection to a session (or none), starting empty with no active track.
    void setSession(Session *session);

    const QList<core::Id> &clips() const { return m_clips; }
    const QList<core::Id> &tracks() const { return m_tracks; }
    core::Id activeTrack() const { return m_activeTrack; }
    FrameRange timeRange() const { return m_timeRange; }
    const QList<KeyframeRef> &keyframes() const { return m_keyframes; }

    void setClips(const QList<core::Id> &ids);
    void selectClip(core::Id id, bool add);
    void deselectClip(core::Id id);
    // A single selected track becomes the active track.
    void setTracks(const QList<core::Id> &ids);
    void selectTrack(core::Id id, bool add);
    void deselectTrack(core::Id id);
    void setActiveTrack(core::Id id);
    void setTimeRange(FrameRange range);
    void setKeyframes(const QList<KeyframeRef> &refs);
    void selectKeyframe(const KeyframeRef &ref, bool add);
    void deselectKeyframe(const KeyframeRef &ref);
    // Empties clips, tracks, time range and keyframes; the active track stays.
    void clear();

signals:
    void clipsChanged();
    void tracksChanged();
    void activeTrackChanged(cv::core::Id trackId);
    void timeRangeChanged();
    void keyframesChanged();

private:
    void storeTracks(const QList<core::Id> &ids);
    void activateSingleTrack();
    void revalidate(bool keyframes);
    void onSessionChanged(const SessionChange &change);
    void onUndoStateChanged();

    Session *m_session = nullptr;
    QList<QMetaObject::Connection> m_connections;
    QList<core::Id> m_clips;
    QList<core::Id> m_tracks;
    core::Id m_activeTrack = 0;
    FrameRange m_timeRange;
    QList<KeyframeRef> m_keyframes;
};

} // namespace cv::model
