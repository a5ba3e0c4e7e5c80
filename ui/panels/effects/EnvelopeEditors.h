#pragma once

#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/MoreHandlePlot.h"

#include <QList>
#include <QPointF>
#include <QPolygonF>

class QPushButton;
class QLabel;

namespace cv::ui {
class SegmentedControl;
}

namespace cv::ui::panels {

// The gain over a fade, for the curve shape the editor shows. Draws only.
class FadeCurvePlot : public PlotWidget
{
    Q_OBJECT
public:
    explicit FadeCurvePlot(QWidget *parent);

    void setCurve(int curve, bool fadeOut);
    int curve() const { return m_curve; }
    bool isFadeOut() const { return m_fadeOut; }

protected:
    void drawContent(QPainter &painter) override;

private:
    int m_curve = 0;
    bool m_fadeOut = false;
    QPolygonF m_line;
};

// The editor of "fadeIn" and "fadeOut": the curve shape as a row of segments over a plot of
// the gain it gives.
class FadeCurveEditor : public CustomEditor
{
    Q_OBJECT
public:
    FadeCurveEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    QStringList coveredParameters() const override;
    void refresh() override;
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 130}; }

private:
    SegmentedControl *m_curve = nullptr;
    FadeCurvePlot *m_plot = nullptr;
    bool m_fadeOut = false;
};

// The gain in dB over the processed range (x 0..1), as points the user adds, drags and
// deletes; -96 dB stands for silence and is drawn on the bottom line at -60.
class GainEnvelopePlot : public MoreHandlePlot
{
    Q_OBJECT
public:
    static constexpr int maxPoints = 256;
    static constexpr double silenceDb = -96.0;

    GainEnvelopePlot(EffectBinding *binding, QWidget *parent);

    // Stable-sorted by x.
    void setPoints(const QList<QPointF> &points);
    const QList<QPointF> &points() const { return m_points; }
    int pointCount() const { return int(m_points.size()); }

    int handleCount() const override { return pointCount(); }
    QPointF handlePosition(int index) const override;

protected:
    void drawContent(QPainter &painter) override;
    QString moveUndoText(int index) const override;
    QString addUndoText() const override;
    int addHandleAt(QPointF pos) override;
    void moveHandle(int index, QPointF pos) override;
    void removeHandle(int index) override;

private:
    double storedGain(double py) const;
    void write(const QList<QPointF> &points);

    QList<QPointF> m_points;
    QPolygonF m_line;
};

// The editor of "gainEnvelope": the envelope plot, the number of points and Reset.
class GainEnvelopeEditor : public CustomEditor
{
    Q_OBJECT
public:
    GainEnvelopeEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    QStringList coveredParameters() const override;
    void refresh() override;
    QSize sizeHint() const override { return {460, 230}; }
    QSize minimumSizeHint() const override { return {260, 130}; }

public slots:
    void resetCurve();

private:
    GainEnvelopePlot *m_plot = nullptr;
    QLabel *m_info = nullptr;
    QPushButton *m_reset = nullptr;
};

} // namespace cv::ui::panels
