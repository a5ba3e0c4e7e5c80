#pragma once

#include <QAbstractButton>

namespace cv::ui {

// An on/off switch drawn as a rounded track with a round knob; checkable and on at first. It
// reports through QAbstractButton's toggled and clicked. Main thread only.
class SwitchButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SwitchButton(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(26, 16); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace cv::ui
