#pragma once

#include "core/Types.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace cv::engine {
class AudioDevice;
}

namespace cv::services {
class Session;
class SessionRenderer;
}

namespace cv::ui {

// What the window asks of the audio engine it owns: stop what plays or records before it
// closes, and where the transport cursor stands. It owns the device it runs on, and lends
// the services Session the offline session renderer that mixdowns and bounces use.
class ShellEngine : public QObject
{
    Q_OBJECT
public:
    ShellEngine(services::Session *session, std::unique_ptr<engine::AudioDevice> device, QObject *parent = nullptr);
    ~ShellEngine() override;

    engine::AudioDevice *device() const { return m_device.get(); }
    virtual bool isRecording() const { return false; }
    // Finishes a running recording.
    virtual void stopRecording() {}
    // Stops playback or a running preview.
    virtual void stopTransport() {}
    // The frame of the stored transport cursor.
    virtual core::Frames cursor() const { return 0; }

signals:
    // A text for the user when the device fails.
    void deviceProblem(QString message);
    // A recording stopped by itself.
    void recordingInterrupted(QString message);

private:
    QPointer<services::Session> m_session;
    std::unique_ptr<engine::AudioDevice> m_device;
    std::unique_ptr<services::SessionRenderer> m_renderer;
};

} // namespace cv::ui
