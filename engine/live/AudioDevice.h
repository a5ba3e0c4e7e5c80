#pragma once

#include "core/AudioBlock.h"
#include "core/Types.h"

#include <QList>
#include <QObject>
#include <QString>

namespace cv::engine {

// What the engine asks of a device for one direction.
struct DeviceConfig {
    QString deviceId;          // a DeviceInfo id; empty: the system default
    int sampleRate = 48000;    // the rate the callbacks run at
    int channels = 2;
    int blockFrames = 512;
    int deviceSampleRate = 0;  // the rate asked of the hardware; 0 or below: sampleRate
};

// One entry of a device list.
struct DeviceInfo {
    QString id; // platform devices: the lower-case hexadecimal form of the platform's id bytes
    QString name;
    bool isDefault = false;
    int maxChannels = 2; // 1..8
    int preferredSampleRate = 48000;
};

// The one object every sound of the desktop program passes through. The owner's thread
// (the UI thread) calls every operation; the block callbacks run on threads of the
// device, never on the owner's, and must not block. A callback is held by the device from
// a successful open until that direction is closed or opened again. Output and input
// blocks carry positions on one frame clock, counted at the output's engine rate, so
// input can be placed against what was played.
//
// Directions are opened and closed while the device is stopped; `stop` returns only when
// no callback runs any more.
class AudioDevice : public QObject
{
    Q_OBJECT
public:
    using BlockCallback = core::BlockCallback;

    explicit AudioDevice(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    ~AudioDevice() override = default;

    virtual QList<DeviceInfo> outputDevices() const = 0;
    virtual QList<DeviceInfo> inputDevices() const = 0;
    virtual bool openOutput(const DeviceConfig &config, BlockCallback callback, QString *error) = 0;
    virtual bool openInput(const DeviceConfig &config, BlockCallback callback, QString *error) = 0;
    virtual void closeOutput() = 0;
    virtual void closeInput() = 0;
    virtual bool isOutputOpen() const = 0;
    virtual bool isInputOpen() const = 0;
    // The configuration in effect, which may differ from the one asked for.
    virtual DeviceConfig outputConfig() const = 0;
    virtual DeviceConfig inputConfig() const = 0;
    virtual bool start(QString *error) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The stream rate at the hardware, 0 while that direction is closed.
    virtual int outputSampleRate() const = 0;
    virtual int inputSampleRate() const = 0;
    // In frames at the engine rate.
    virtual core::Frames outputLatencyFrames() const = 0;
    virtual core::Frames inputLatencyFrames() const = 0;
    // Output blocks that missed their time since the output was opened: a rest and a new
    // start of the device keep the count.
    virtual core::Frames underrunCount() const = 0;
    // A nanosecond clock against which positions are stamped; any thread.
    virtual core::Frames clockNs() const = 0;

signals:
    // Emitted on the owner's thread after the device stopped itself.
    void deviceLost(bool output, const QString &reason);
    void devicesChanged();
};

} // namespace cv::engine
