#pragma once

#include <QWidget>

namespace cv::ui::editor {

class Hub;

// The live input level of the transport panel: one row per input channel, filled over
// -60..0 dB and coloured by how close the peak comes to full scale.
//
// Main thread only; it reads the levels the transport publishes, never the audio thread.
class LevelBar : public QWidget
{
    Q_OBJECT
public:
    explicit LevelBar(Hub *hub, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {90, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Hub *m_hub;
};

} // namespace cv::ui::editor
