#pragma once

#include "core/Types.h"
#include "services/OpResult.h"

#include <QObject>
#include <QString>

#include <memory>

namespace cv::engine {
class Player;
class Recorder;
}

namespace cv::services {

class DeviceService;
class LiveRecordingPeaks;
class OpenItem;
class Session;
class SessionItem;
class TransportService;
class WaveItem;

// How a recording into a session runs.
struct RecordOptions {
    bool punch = false;     // only inside the session's time selection, with pre- and post-roll
    bool loopTakes = false; // loops over the time selection, a take per pass
    bool countIn = false;   // the metronome's count-in first
};

// Records from the audio input into an audio file (the active one, or a new one) or into
// the armed audio tracks of the active session. The engine's recorder writes the takes on
// its own thread; when the recording ends they are committed as one undoable edit "Record":
// pasted into the file at the insertion point, or added as clips through the multitrack
// service. While it runs, a live picture of the input's peaks is kept for the views.
//
// A recording is never dropped unseen: closing the item being recorded with the
// unsaved-changes question ends and commits the recording first, so the question covers
// the take; an item closed without that question leaves its take files kept, and the
// stopped result names them.
//
// Main thread only. The recorder's frame counter and the input meter are read from a 30 ms
// timer; both are published by the engine for reading without locks.
class RecordingService : public QObject
{
    Q_OBJECT
public:
    RecordingService(Session *session, engine::Player *player, engine::Recorder *recorder, DeviceService *devices,
                     TransportService *transport, QObject *parent = nullptr);
    ~RecordingService() override;

    // Into the active session when that is a session, else into the active audio file (or a
    // new one when none is active).
    OpResult start(const RecordOptions &options = {});
    // Null records into a new file.
    OpResult startWave(WaveItem *item);
    OpResult startSession(SessionItem *item, const RecordOptions &options);
    // Ends the recording and commits what it wrote.
    OpResult stop();
    OpResult setInputMonitoring(bool on);

    bool isRecording() const;
    bool isMonitoring() const;
    LiveRecordingPeaks *livePeaks() const;
    core::Frames recordedFrames() const;
    OpenItem *recordingItem() const;
    // The live input level of a channel in dB; -144 when the input is closed or has no
    // such channel.
    double inputLevelDb(int channel) const;

signals:
    void started();
    void stopped(const cv::services::OpResult &result);
    void interrupted(const QString &message);

private:
    struct Private;
    std::unique_ptr<Private> d;

    OpResult ensureInput(int channels);
    void releaseInput();
    void pollLevels();
    OpResult finishStop(bool closing);
    void recorderInterrupted(const QString &reason);
    void playerFinished();
    void itemClosing(OpenItem *item, bool asking);
    void itemAboutToClose(OpenItem *item);
};

} // namespace cv::services
