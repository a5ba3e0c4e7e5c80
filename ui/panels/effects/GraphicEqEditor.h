#pragma once

#include "dsp/Biquad.h"
#include "dsp/fx/filter/GraphicEq.h"
#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/FxSpectrumPlot.h"

#include <QList>
#include <QPointer>
#include <QPolygonF>
#include <QStringList>

#include <array>
#include <functional>

class QPushButton;

namespace cv::ui {
class ElidedLabel;
}

namespace cv::ui::panels {

// The sliders of a graphic equalizer as bars at their band centres, with the summed response
// the effect applies drawn over them. A left stroke across the bars draws a curve (bands the
// mouse skipped between two moves are filled in on a straight line), a double click resets a
// band. The band list and the axes are fixed at construction.
class GraphicEqBank : public FxSpectrumPlot
{
    Q_OBJECT
public:
    GraphicEqBank(EffectBinding *binding, QWidget *parent);

    // The band whose centre is nearest on the log axis to pixel column x; -1 with no bands.
    int bandAt(double x) const;
    void dragTo(QPointF pos);
    void endDrag();
    void rebuildCurve();
    void setSampleRate(double rate) { m_sampleRate = rate; }
    void setGain(int band, double db) { m_gains[band] = db; }

    const QStringList &bandIds() const { return m_ids; }
    const QList<double> &centres() const { return m_centres; }
    const QList<double> &gains() const { return m_gains; }
    double ratio() const { return m_ratio; }
    double sampleRate() const { return m_sampleRate; }
    int activeBand() const { return m_dragging ? m_lastBand : m_hovered; }
    bool isDragging() const { return m_dragging; }
    const QPolygonF &curve() const { return m_curve; }

    std::function<void(int)> onBand;

protected:
    void drawContent(QPainter &painter) override;
    void rebuildCurves() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void showBand(int band) const;

    QPointer<EffectBinding> m_binding;
    QStringList m_ids;
    QList<double> m_centres;
    QList<double> m_gains;
    std::array<dsp::BiquadCoefficients, dsp::fx::kGraphicMaxBands> m_sections{};
    QPolygonF m_curve;
    double m_ratio = 2.0;
    double m_sampleRate = 48000.0;
    double m_lastGain = 0.0;
    int m_lastBand = -1;
    int m_hovered = -1;
    bool m_dragging = false;
};

// The editor of the graphic equalizers (family "graphicEq"): the bank, a readout of the band
// under the mouse and Flat. It covers the band sliders; the rows below keep the output gain.
class GraphicEqEditor : public CustomEditor
{
    Q_OBJECT
public:
    GraphicEqEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    QStringList coveredParameters() const override;
    void refresh() override;
    void flatten();
    void showBand(int band);
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    GraphicEqBank *m_bank = nullptr;
    ElidedLabel *m_readout = nullptr;
    QPushButton *m_flat = nullptr;
};

} // namespace cv::ui::panels
