#pragma once

#include "engine/live/AudioDevice.h"
#include "services/OpResult.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace cv::engine {
class Player;
}

namespace cv::services {

class Session;

// A device chosen in the settings: its stored id and name, and whether the device list
// still has it (always for the empty id, the system default).
struct DeviceChoice {
    QString id;
    QString name;
    bool connected = false;
};

// Where a stored choice leads: the id to open (empty: the system default) and whether the
// chosen device is missing, so that the default stands in for it.
struct DeviceResolution {
    QString id;
    bool missing = false;
};

// A stored id that is listed resolves to itself; else a device listed under the stored name
// (one that came back under a new id); else the system default, with the choice missing.
DeviceResolution resolveDevice(const QList<engine::DeviceInfo> &devices, const QString &id, const QString &name);

// The one place where the audio device is chosen, opened, re-opened and watched. Choices
// and buffer settings come from the preferences; a chosen device that is not connected is
// replaced by the system default with a notice (shown once per distinct text); changes of
// the device list or of the audio settings re-open what is open; failures and losses become
// messages through deviceProblem. The device is the player's; neither is owned.
//
// Main thread only. Signals the device or the player emit elsewhere arrive queued.
class DeviceService : public QObject
{
    Q_OBJECT
public:
    DeviceService(Session *session, engine::Player *player, QObject *parent = nullptr);
    ~DeviceService() override;

    OpResult openOutput();
    // Channels are clamped to 1..8.
    OpResult openInput(int channels);
    void closeInput();

    bool isOutputOpen() const;
    bool isInputOpen() const;
    // No output can be opened: the device lists none, or the last open failed or the output
    // was lost, and the device list has not changed since. configurationChanged and
    // devicesChanged announce a change.
    bool isOutputUnavailable() const;
    // No input can be opened: there is no device, the device lists no input, or the system
    // default is chosen and no listed input is the default. A failed open is not one of these:
    // what failed once (a device busy for a moment) may open at the next request, which tries
    // again. configurationChanged and devicesChanged announce a change.
    bool isInputUnavailable() const;
    // Why no input can be opened, in the user's words (naming the inputs the device does
    // list when the default is missing), else why the last open failed while the device list
    // is as it was then; empty while nothing stands in the way.
    QString inputProblem() const;
    QList<engine::DeviceInfo> outputDevices() const;
    QList<engine::DeviceInfo> inputDevices() const;
    DeviceChoice chosenOutput() const;
    DeviceChoice chosenInput() const;

    void setOutputDevice(const QString &id);
    void setInputDevice(const QString &id);
    // Clamped to 1..500.
    void setBufferMs(int ms);
    // Mode 0 lets the device choose its rate, 1 fixes it; a rate outside 8000..192000
    // keeps the stored one.
    void setSampleRateMode(int mode, int rate);

    int outputSampleRate() const;
    // The channels of the open input, 0 while it is closed.
    int inputChannels() const;
    double bufferLengthMs() const;
    double outputLatencyMs() const;
    double totalLatencyMs() const;

    // The block a new configuration asks for at the player's rate: bufferMs rounded half
    // up, and never below 64 frames.
    int blockFrames() const;

signals:
    void devicesChanged();
    void configurationChanged();
    void deviceProblem(const QString &message);

private:
    struct Private;
    std::unique_ptr<Private> d;

    QString lastingInputProblem() const;
    void reopen();
    void onDevicesChanged();
    void onDeviceLost(bool output, const QString &reason);
    void onHardwareSettingsChanged();
};

} // namespace cv::services
