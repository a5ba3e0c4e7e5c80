#pragma once

#include "core/Types.h"
#include "model/Track.h"
#include "services/OpResult.h"

#include <QObject>

#include <memory>

namespace cv::engine {
class AutomationWriter;
class Player;
enum class TransportState : int;
}

namespace cv::services {

class OpenItem;
class Session;
class SessionItem;

// The track's own setting of the target: volume in dB, pan, mute as 1 or 0, the send's
// level, the effect parameter's number (the catalog's default when the instance stores
// none); 0 for a send or effect that is missing.
double targetValue(const model::Track &track, const model::AutomationTarget &target);
// The value a lane gives at a frame: its envelope's where it has keys, else targetValue.
double laneValueAt(const model::Track &track, const model::Lane &lane, core::Frames frame);

// Writes track automation while a session plays: the controls of a track whose mode allows
// writing are touched, moved and released through it; the engine's writer makes the values
// heard at once and records them; when playback stops, what was written goes into the
// session's lanes as one undo step "Write Automation", together with the lanes the pass had
// to create. Lanes of tracks in write mode are armed when playback starts.
//
// Main thread only; the writer reaches the audio thread through the player's override slots.
class AutomationService : public QObject
{
    Q_OBJECT
public:
    AutomationService(Session *session, engine::Player *player, engine::AutomationWriter *writer,
                      QObject *parent = nullptr);
    ~AutomationService() override;

    // Starts writing the target's lane (made when the track has none) with the control's
    // value; the lane's id, or 0 when refused: no open, writable session, another session
    // being written, a stopped transport, a missing track or one in off or read mode.
    quint64 touch(SessionItem *item, quint64 trackId, const model::AutomationTarget &target, double value);
    void setValue(quint64 laneId, double value);
    void release(quint64 laneId);
    // Stores what was written; succeeds with nothing to do when nothing is being written.
    OpResult finish();
    bool isWriting() const;

signals:
    void writingChanged();
    void committed(const cv::services::OpResult &result);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void armWriteLanes(engine::TransportState state);
    void itemAboutToClose(OpenItem *item);
};

} // namespace cv::services
