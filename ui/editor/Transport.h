#pragma once

#include "model/FrameRange.h"
#include "model/Marker.h"
#include "ui/editor/ViewCommands.h"
#include "ui/panels/framework/EditorServices.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

namespace cv::services {
class EngineHost;
class OpenItem;
class Session;
}

namespace cv::ui::editor {

// The waveform editor's controller of playback, shuttle, scrubbing and recording: it turns
// the editor's transport commands into calls on the transport and recording services of the
// session's engine host, follows the session's active item, and announces every change of
// play state (changed), play position (positionChanged) and active item (itemChanged).
// It never owns the engine: it finds the host in the services' `EngineHosts` and rebinds
// whenever that changes. Without a host it keeps a position of its own, so locating, the time
// display and the marker navigation still work.
//
// Main thread only; it never touches the audio thread (the transport service hands the
// commands on to the player).
class Transport : public QObject
{
    Q_OBJECT
public:
    explicit Transport(services::Session *session, QObject *parent = nullptr);
    ~Transport() override;

    // The host's hooks; only showMessage is used, for refusals of the recording service.
    void setServices(const panels::EditorServices &services);

    services::Session *session() const { return m_session; }
    services::EngineHost *engineHost() const;
    bool hasEngine() const { return !m_engineHost.isNull(); }
    // An engine whose output device is open or can be opened.
    bool hasOutput() const;

    // The active item's length and rate (48000 without an item).
    qint64 length() const;
    int sampleRate() const;
    // Clamped to 0 .. length.
    qint64 clampToLength(qint64 frame) const;
    model::FrameRange selectionRange() const;
    model::MarkerList markers() const;
    // Where stop, locate and scrub leave the position.
    qint64 cursor() const;
    // The play position to show: the recording's end while a file records, the player's
    // position while it plays, else the cursor.
    qint64 position() const;
    bool isPlaying() const;
    // Playing, but silent until the audio of the last edit is ready.
    bool isWaiting() const;
    bool isPaused() const;
    bool isLooping() const;
    bool isRecording() const;
    bool isActive() const { return isPlaying() || isRecording(); }
    bool isMonitoring() const;
    bool isScrubbing() const { return m_scrubbing; }
    bool playSelectionOnly() const { return m_playSelectionOnly; }
    double shuttleSpeed() const;
    int inputChannelCount() const;
    // dB; -144 for a closed input or a channel it does not have.
    double inputLevel(int channel) const;
    bool canPlay() const;
    bool canRecord() const;
    // Why Record is off for want of an input, in the user's words; empty when it is not.
    QString recordProblem() const;

public slots:
    void locate(qint64 frame);
    void play();
    void stop();
    void pause();
    void togglePlay();
    void playFromSelectionStart();
    void setLoop(bool on);
    void setPlaySelectionOnly(bool on);
    void shuttleReverse();
    void shuttleStop();
    void shuttleForward();
    void holdShuttle(double speed);
    void releaseShuttle();
    void goToStart();
    void goToEnd();
    void previousMarker();
    void nextMarker();
    void stepBy(double seconds);
    void scrubBegin(qint64 frame);
    void scrubTo(qint64 frame);
    void scrubEnd();
    void toggleRecord();
    void setInputMonitoring(bool on);
    void rebindEngine();

signals:
    void changed();
    void positionChanged();
    void itemChanged();

private:
    void followActiveItem();
    void activeItemChanged();
    void documentChanged();
    void showMessage(const QString &text) const;
    // Stops the transport and leaves its cursor at the position it had reached.
    qint64 stopWhereItIs();

    services::Session *m_session;
    panels::EditorServices m_services;
    QPointer<services::EngineHost> m_engineHost;
    QPointer<services::OpenItem> m_item;
    QList<QMetaObject::Connection> m_itemConnections;
    QList<QMetaObject::Connection> m_engineConnections;
    qint64 m_storedPosition = 0;
    bool m_playSelectionOnly = true;
    bool m_scrubbing = false;
    bool m_holdingShuttle = false;
    bool m_resumeAfterHold = false;
    qint64 m_recordStart = 0;
};

} // namespace cv::ui::editor
