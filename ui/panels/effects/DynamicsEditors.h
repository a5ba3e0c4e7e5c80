#pragma once

#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/MoreHandlePlot.h"

#include <QList>
#include <QPolygonF>
#include <QString>

#include <array>
#include <limits>

namespace cv::ui::panels {

class MoreGrMeter;

// from, from + step, ... up to `to` (with 1e-9 of slack for the last step).
QList<double> makeTicks(double from, double to, double step);

// The static curve of a compressor or an expander / gate, output over input in dB, with T
// (the threshold) and R (the ratio) to drag and a dot at the input level that gives the
// reduction the running effect reports.
class DynamicsCurvePlot : public MoreHandlePlot
{
    Q_OBJECT
public:
    static constexpr double lowestDb = -72.0;

    DynamicsCurvePlot(EffectBinding *binding, bool isGate, QWidget *parent);

    void setCurveParameters(double threshold, double ratio, double knee, double makeup, double range);
    // NaN hides the dot.
    void setInputLevel(double db);
    double curveAt(double inputDb) const;
    // The reduction at an input level, without the make-up: 0 or more.
    double gainReductionAt(double inputDb) const;
    double ratioHandleInput() const;

    bool isGate() const { return m_isGate; }
    double threshold() const { return m_threshold; }
    double ratio() const { return m_ratio; }
    double knee() const { return m_knee; }
    double makeup() const { return m_makeup; }
    double range() const { return m_range; }
    double inputLevel() const { return m_inputLevel; }

    int handleCount() const override { return 2; }
    QPointF handlePosition(int index) const override;
    bool handleEnabled(int index) const override;

protected:
    void drawContent(QPainter &painter) override;
    QString moveUndoText(int index) const override;
    void moveHandle(int index, QPointF pos) override;

private:
    bool m_isGate = false;
    double m_threshold = -18.0;
    double m_ratio = 4.0;
    double m_knee = 0.0;
    double m_makeup = 0.0;
    double m_range = -60.0;
    double m_inputLevel = std::numeric_limits<double>::quiet_NaN();
    QPolygonF m_curve;
};

// The editor of the compressor and the expander / gate (family "dynamics"): the curve and
// the gain-reduction meter, which stand in for the window's meter strip.
class DynamicsCurveEditor : public CustomEditor
{
    Q_OBJECT
public:
    DynamicsCurveEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    QStringList coveredParameters() const override;
    void refresh() override;
    void updateMeters();
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

private:
    DynamicsCurvePlot *m_plot = nullptr;
    MoreGrMeter *m_meter = nullptr;
    bool m_isGate = false;
};

// The limiter's gain reduction over the last ten seconds, one value per editor tick, with the
// ceiling as a line to drag anywhere along its length.
class LimiterHistoryPlot : public MoreHandlePlot
{
    Q_OBJECT
public:
    static constexpr int historySize = 300;
    static constexpr double ticksPerSecond = 30.0;

    LimiterHistoryPlot(EffectBinding *binding, QWidget *parent);

    // Whether the ceiling changed.
    bool setCeiling(double db);
    void push(double gainReductionDb);

    double ceiling() const { return m_ceiling; }
    QString ceilingLabel() const { return m_ceilingLabel; }
    int historyCount() const { return m_historyCount; }
    // Stored value i, 0 the oldest, and where it is drawn.
    double historyValue(int i) const;
    QPointF historyPoint(int i) const;

    int handleCount() const override { return 1; }
    QPointF handlePosition(int index) const override;

protected:
    void drawContent(QPainter &painter) override;
    double handleDistance(int index, QPointF pos) const override;
    QString moveUndoText(int index) const override;
    void moveHandle(int index, QPointF pos) override;

private:
    std::array<float, historySize> m_history{};
    int m_writeIndex = 0;
    int m_historyCount = 0;
    // No ceiling setting is above 0 dB: the first refresh always takes the effect's.
    double m_ceiling = 1.0;
    QString m_ceilingLabel;
    QPolygonF m_fill;
};

// The editor of "limiter": the history plot and the gain-reduction meter.
class LimiterHistoryEditor : public CustomEditor
{
    Q_OBJECT
public:
    LimiterHistoryEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    void refresh() override;
    void updateMeters();
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

private:
    LimiterHistoryPlot *m_plot = nullptr;
    MoreGrMeter *m_meter = nullptr;
};

} // namespace cv::ui::panels
