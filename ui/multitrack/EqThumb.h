#pragma once

#include "core/ParamValues.h"
#include "core/Types.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace cv::ui::multitrack {

class Controller;

// The small response curve of a track's first Parametric Equalizer (±18 dB from 20 Hz to
// 20 kHz), following its parameters and, when the track reads automation, their lanes at the
// playhead. A click opens the equalizer's editor (adding one when the track has none), the
// dot at its left switches it between active and bypassed. Main thread only.
class EqThumb : public QWidget
{
    Q_OBJECT
public:
    struct State {
        bool found = false;
        bool bypassed = false;
        core::ParamValues values;
    };

    EqThumb(Controller *controller, core::Id trackId, QWidget *parent = nullptr);

    // Recomputes the curve when the EQ, the width or the rate changed; repaints only when it
    // or the flags changed.
    void refresh();
    // The first "parametricEq" of the track's own rack; 0 when none.
    core::Id findEq() const;
    State eqState() const;
    void toggleEq();

    const QList<float> &responseDb() const { return m_responseDb; }
    bool eqFound() const { return m_eqFound; }
    bool eqBypassed() const { return m_eqBypassed; }
    QRect plotRect() const;

    QSize sizeHint() const override { return {80, 24}; }
    QSize minimumSizeHint() const override { return {40, 16}; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<Controller> m_controller;
    core::Id m_trackId;
    QList<float> m_responseDb;
    bool m_eqFound = false;
    bool m_eqBypassed = false;
    bool m_drawn = false; // m_responseDb holds the curve of m_drawnValues at m_drawnRate
    core::ParamValues m_drawnValues;
    double m_drawnRate = 0.0;
    bool m_pressedOnDot = false;
    bool m_pressed = false;
};

} // namespace cv::ui::multitrack
