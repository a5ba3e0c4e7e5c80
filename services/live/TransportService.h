#pragma once

#include "core/Types.h"
#include "model/FrameRange.h"

#include <QObject>

#include <memory>

namespace cv::engine {
class Player;
}

namespace cv::services {

class DeviceService;
class OpenItem;
class Session;

// Play, stop, pause, locate, loop, shuttle and scrub for the active item of the services
// Session: an audio file plays through its effect rack as a document preview of the engine,
// a multitrack session through the engine's render graph. It keeps the cursor (where stop,
// locate and scrub leave the position; play that ends by itself returns it to where it began)
// of the active item and remembers that of every other
// open item, re-installs the item's content in the player when it is edited, and steps aside
// while an effect preview owns the output. Frames it stores are clamped to the content.
//
// Main thread only: commands reach the audio thread through the player's command ring and
// positions come from the player's published stamps.
class TransportService : public QObject
{
    Q_OBJECT
public:
    TransportService(Session *session, engine::Player *player, DeviceService *devices, QObject *parent = nullptr);
    ~TransportService() override;

    core::Frames cursor() const;
    // The player's position while it runs (not during an effect preview), else the cursor.
    core::Frames position() const;
    bool isPlaying() const;
    // Whether a start waits, silent, for the audio of the last edit (a medium still opening):
    // it plays from where it started once that is ready.
    bool isWaiting() const;
    bool isPaused() const;
    bool isLooping() const;
    double shuttleSpeed() const;
    // The active file's length or the active session's end; 0 without an item.
    core::Frames contentLength() const;
    // The active item's time selection when it is longer than 0, else {0, 0}.
    model::FrameRange selectionRange() const;

    // Whatever played in the player was replaced by other audio (a browser preview): the
    // item's content is installed again before the next start.
    void contentTaken();

public slots:
    // False when nothing could start: no item, or an output that did not open.
    bool play();
    bool playFrom(qint64 frame);
    // The selection with the pre-roll and post-roll of the settings around it.
    bool playSelection();
    void stop();
    void pause();
    void togglePlay();
    void locate(qint64 frame);
    void setLoop(bool on);
    void shuttle(double speed);
    void scrubBegin(qint64 frame);
    void scrubTo(qint64 frame);
    void scrubEnd();
    void refreshContent();

signals:
    void stateChanged();
    void cursorChanged(qint64 frame);
    void itemChanged();
    void finished();

private:
    struct Private;
    std::unique_ptr<Private> d;

    bool prepareToPlay();
    void stopRunning();
    void takeItem(OpenItem *item);
    void itemClosing(OpenItem *item);
    void previewChanged(bool active);
    void playerStateChanged();
    void playerFinished();
};

} // namespace cv::services
