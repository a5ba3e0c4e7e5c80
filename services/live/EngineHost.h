#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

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

// The hosts the shell made, one for each services Session, where every view finds its
// Session's host: the shell registers a host right after making it and clears it before
// the views go. A host destroyed without being cleared reads as none. Every change emits
// `changed`, on which the views rebind. Made on first use and never deleted; main thread only.
class EngineHosts : public QObject
{
    Q_OBJECT
public:
    static EngineHosts *instance();

    // Registers the host of this Session, replacing an earlier one; a null host clears it.
    void set(const Session *session, EngineHost *host);
    void clear(const Session *session) { set(session, nullptr); }
    // The host registered for this Session, or null.
    EngineHost *hostFor(const Session *session) const;

signals:
    void changed();

private:
    EngineHosts() = default;

    struct Entry {
        const Session *session = nullptr;
        QPointer<EngineHost> host;
    };
    QList<Entry> m_hosts; // in the order registered
};

} // namespace cv::services
