#pragma once

#include <QPointer>
#include <QWidget>

namespace cv::ui::multitrack {

class Controller;

// The mixer page. It holds no state of its own: it shows a column per track of the bound
// session in its colour, with the name, the volume and the pan the controls show (automation
// and a drag in progress included). The channel strips with their controls take these places
// as they come.
class MixerView : public QWidget
{
    Q_OBJECT
public:
    explicit MixerView(Controller *controller, QWidget *parent = nullptr);

    Controller *controller() const { return m_controller.data(); }
    QSize sizeHint() const override { return {200, 120}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<Controller> m_controller;
};

} // namespace cv::ui::multitrack
