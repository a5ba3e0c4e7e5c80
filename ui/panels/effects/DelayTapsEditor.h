#pragma once

#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/MoreHandlePlot.h"

#include "core/ParamValues.h"

namespace cv::ui::panels {

// The repeats of a delay over time, as stems whose height is their level in dB, one colour per
// channel, with the dry level at the left edge. The handle of a channel sits on its first
// repeat; dragging it sideways sets that channel's delay time. Synced to a tempo, the times
// follow note values and the handles are hidden.
class DelayTapsPlot : public MoreHandlePlot
{
    Q_OBJECT
public:
    static constexpr double floorDb = -48.0;

    DelayTapsPlot(EffectBinding *binding, QWidget *parent);

    // Reads the effect's values, every number of it (`EffectBinding::stateWithDefaults`); the
    // time axis follows unless a handle is being dragged.
    void setState(const core::ParamValues &state, int channels);

    // Level in dB of repeat n (from 1).
    double repeatLevel(int n) const;
    // The leading repeats above -48 dB: at most 24 with feedback, else 1; 0 without mix.
    int repeatCount() const;
    void updateTimeAxis();

    double timeLeft() const { return m_timeLeft; }
    double timeRight() const { return m_timeRight; }
    bool isSynced() const { return m_synced; }
    double axisSpan() const { return m_axisSpan; }

    int handleCount() const override { return m_channels; }
    QPointF handlePosition(int index) const override;

protected:
    void drawContent(QPainter &painter) override;
    bool handleEnabled(int index) const override;
    QString moveUndoText(int index) const override;
    void moveHandle(int index, QPointF pos) override;
    void dragFinished() override;

private:
    bool m_hasFeedback = false;
    double m_timeLeft = 250.0;
    double m_timeRight = 250.0;
    bool m_synced = false;
    double m_feedbackRatio = 0.0;
    double m_mix = 0.5;
    int m_channels = 2;
    double m_axisSpan = 0.0;
    QString m_leftName;
    QString m_rightName;
};

// The editor of "delay" and "echo": the taps plot alone; every parameter keeps its row.
class DelayTapsEditor : public CustomEditor
{
    Q_OBJECT
public:
    DelayTapsEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    void refresh() override;
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

private:
    DelayTapsPlot *m_plot = nullptr;
};

} // namespace cv::ui::panels
