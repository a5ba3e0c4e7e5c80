#pragma once

#include "engine/live/AudioDevice.h"

#include <memory>

namespace cv::engine {

// The audio device over the platform's sound system (Qt Multimedia). Output: a
// render-ahead thread calls the output callback and keeps a small ring of converted,
// interleaved audio ahead of the audio sink's reads. Input: the audio source pushes into
// the device on its I/O thread "cv-audio-io", which converts and calls the input
// callback. The device converts between the engine rate and the stream rate, counts
// underruns, follows the system default when no device is chosen, and reports a lost
// device with a sentence for the user. Its lists follow the system's: `devicesChanged`
// comes when a device comes or goes or a default moves, whether or not the platform
// announces it. Where the system has no sound server or device, the lists are empty and
// opening says so.
//
// Threads: the owner's thread calls every operation and receives the signals; the sink
// and source live on the I/O thread and are created, stopped and deleted only there. The
// output and input callbacks run on different threads and may overlap.
//
// Which thread may wait:
// - The owner's thread may wait: `start`, `stop` and the open and close calls wait for the
//   I/O thread (a blocking queued call) and join the render-ahead thread.
// - The render-ahead thread may wait, between fills only: it rests on a semaphore the
//   sink's pulls release (or 100 ms), never while it renders. It calls the output callback,
//   which never waits, allocates or locks, and converts and fills the ring (OutputStream).
// - The sink's pull (on the sound system's thread) never waits, allocates or locks: it
//   copies from the ring and releases the render-ahead thread's semaphore (no lock).
// - The source's push on the I/O thread "cv-audio-io" never waits, allocates or locks: it
//   joins frames, converts and calls the input callback (InputStream).
// The tests drive OutputStream and InputStream under the real-time watch.
class QtAudioDevice : public AudioDevice
{
    Q_OBJECT
public:
    explicit QtAudioDevice(QObject *parent = nullptr);
    ~QtAudioDevice() override;

    QList<DeviceInfo> outputDevices() const override;
    QList<DeviceInfo> inputDevices() const override;
    bool openOutput(const DeviceConfig &config, BlockCallback callback, QString *error) override;
    bool openInput(const DeviceConfig &config, BlockCallback callback, QString *error) override;
    void closeOutput() override;
    void closeInput() override;
    bool isOutputOpen() const override;
    bool isInputOpen() const override;
    DeviceConfig outputConfig() const override;
    DeviceConfig inputConfig() const override;
    bool start(QString *error) override;
    void stop() override;
    bool isRunning() const override;
    int outputSampleRate() const override;
    int inputSampleRate() const override;
    core::Frames outputLatencyFrames() const override;
    core::Frames inputLatencyFrames() const override;
    core::Frames underrunCount() const override;
    // Of the underruns, the times the sound server ran dry though the ring held audio: the
    // rest are the render-ahead thread's own missed deadlines.
    core::Frames serverUnderrunCount() const;
    core::Frames clockNs() const override;

    struct Impl;

private:
    void onDevicesChanged();
    void reportLost(bool output, const QString &reason);

    std::unique_ptr<Impl> d;
};

} // namespace cv::engine
