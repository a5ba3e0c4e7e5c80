#pragma once

#include "core/Types.h"
#include "model/FrameRange.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace cv::model {

struct SessionData;

// What changed on one track. An added or removed entry carries only its flag.
struct TrackChange {
    core::Id id = 0;
    bool added = false;
    bool removed = false;
    bool mixChanged = false;        // volume, pan, mute, solo, solo safe, phase, channels, kind
    bool routingChanged = false;    // output or sends
    bool rackChanged = false;
    bool automationChanged = false; // mode, or a lane's target, keys or enabled flag
    bool inputChanged = false;      // record arm, monitoring, input channels
    bool displayChanged = false;    // name, colour, height, lane visibility or order
    QList<core::Id> lanes;          // lanes added, removed or changed
};

// What changed on one clip. An added or removed entry carries only its flag, its
// ids and its span.
struct ClipChange {
    core::Id id = 0;
    core::Id track = 0;         // now (for a removed clip: its last track)
    core::Id previousTrack = 0; // before (0 for an added clip)
    bool added = false;
    bool removed = false;
    bool moved = false;         // track, start or length
    bool audioChanged = false;  // anything heard; always set with moved
    bool displayChanged = false;
    FrameRange range;           // the timeline span to refresh
};

// The notice a session sends with every change of its current snapshot.
struct SessionChange {
    enum Kind : qint32 { Edit = 0, Undo = 1, Redo = 2, Reset = 3, GestureCancelled = 4 };

    qint32 kind = Edit;
    QString undoText;
    quint64 revision = 0;
    bool settingsChanged = false; // sample rate, bit depth or master layout
    bool tempoChanged = false;
    bool metronomeChanged = false;
    bool infoChanged = false;     // name or notes
    bool markersChanged = false;
    QList<core::Id> mediaChanged; // ascending
    bool trackOrderChanged = false;
    QList<TrackChange> tracks;
    QList<ClipChange> clips;      // ascending clip id

    // Whether what playback renders may have changed. Tempo and metronome changes
    // count: the click and every musical-time position follow them.
    bool affectsPlayback() const;
    // The tracks whose rendered output may have changed, each once.
    QList<core::Id> tracksAffectingPlayback() const;
};

// The difference between two snapshots, with kind 0, no text and revision 0. Shared
// tracks and clips are recognised by pointer without comparing their fields.
SessionChange diffSessions(const SessionData &previous, const SessionData &next);

} // namespace cv::model

Q_DECLARE_METATYPE(cv::model::SessionChange)
