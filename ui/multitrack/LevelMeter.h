#pragma once

#include <QWidget>

#include <array>
#include <memory>

namespace cv::engine {
class TrackMeter;
}

namespace cv::ui::multitrack {

// The small vertical level meter of a track header or mixer strip: per channel the falling
// peak, the RMS and a hold marker from -60 to +6 dB, and a latching clip light on top. It
// shows the engine's shared meter record of a track, which it holds so that the engine may
// replace its own; its owner binds and polls it on the controller's tick. The record's fields
// are read as atomics (the audio thread writes them); the meter's only write is a reset
// request. Main thread only.
class MeterBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxChannels = 8;

    explicit MeterBar(QWidget *parent = nullptr);
    ~MeterBar() override;

    // Nothing for the record already bound; else binds it and polls.
    void setMeter(std::shared_ptr<engine::TrackMeter> meter);
    const std::shared_ptr<engine::TrackMeter> &meter() const { return m_meter; }
    // Reads the record; repaints only for a visible change.
    void poll();

    int channels() const { return m_channels; }
    float peak(int channel) const { return m_peak[size_t(channel)]; }
    float hold(int channel) const { return m_hold[size_t(channel)]; }
    float rms(int channel) const { return m_rms[size_t(channel)]; }
    bool clipLit() const { return m_clipLit; }

    QSize sizeHint() const override { return {12, 80}; }
    QSize minimumSizeHint() const override { return {6, 16}; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<engine::TrackMeter> m_meter;
    int m_channels = 0;
    std::array<float, kMaxChannels> m_peak;
    std::array<float, kMaxChannels> m_hold;
    std::array<float, kMaxChannels> m_rms;
    bool m_clipLit = false;
};

} // namespace cv::ui::multitrack
