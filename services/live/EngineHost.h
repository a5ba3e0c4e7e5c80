#pragma once

#include <QObject>

#include <memory>

namespace cv::engine {
class AudioDevice;
class AutomationWriter;
class Player;
class Recorder;
}

namespace cv::services {

class AutomationService;
class DeviceService;
class RecordingService;
class Session;
class TransportService;

// The desktop program's composition root of everything that needs the audio engine: the
// engine's player, recorder and automation writer on the device it is given, the preview
// player and the session renderer it lends to the services Session, and the device,
// transport, recording and automation services. One host is made after the services
// Session and destroyed before it (it copes with the Session going first). The device is
// not owned and must outlive the host. Building the host opens no device: the device
// service opens the output on the first play or preview.
//
// Main thread only, like every service it makes. Construction may wait up to ten seconds
// for the player's plan worker.
class EngineHost : public QObject
{
    Q_OBJECT
public:
    EngineHost(Session *session, engine::AudioDevice *device, QObject *parent = nullptr);
    ~EngineHost() override;

    engine::Player *player() const;
    engine::Recorder *recorder() const;
    engine::AutomationWriter *automationWriter() const;
    DeviceService *devices() const;
    TransportService *transport() const;
    RecordingService *recording() const;
    AutomationService *automation() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::services
