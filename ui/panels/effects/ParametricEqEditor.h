#pragma once

#include "dsp/Biquad.h"
#include "dsp/fx/filter/ParametricEq.h"
#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/FxSpectrumPlot.h"

#include <QPointer>
#include <QPolygonF>

#include <array>
#include <functional>

class QComboBox;

namespace cv::ui {
class ElidedLabel;
}

namespace cv::ui::panels {

class EffectBinding;

// The summed response of the equalizer's bands over the live spectrum, with a handle per
// band: drag moves frequency and gain, the wheel changes Q, a double click switches the band
// on or off and a right click offers its type. Every edit is one gesture on the binding.
class ParametricEqPlot : public FxSpectrumPlot
{
    Q_OBJECT
public:
    static constexpr double grabRadius = 12.0;

    ParametricEqPlot(EffectBinding *binding, QWidget *parent);

    // Takes every number of the effect, as `EffectBinding::stateWithDefaults` gives them.
    void setParams(const core::ParamValues &values, int sampleRate);
    void rebuildCurve();
    void selectBand(int band);
    int bandAt(QPointF pos) const;
    QPointF handlePosition(int band) const;
    void showBandMenu(int band, QPoint globalPos);
    void endDrag();

    int bandCount() const { return m_bandCount; }
    const dsp::fx::EqBand &band(int index) const { return m_bands[size_t(index)]; }
    int selectedBand() const { return m_selected; }
    int hoveredBand() const { return m_hovered; }
    int draggedBand() const { return m_dragged; }
    double sampleRate() const { return m_sampleRate; }
    const QPolygonF &curve() const { return m_curve; }
    void setRange(double range);
    double range() const { return m_range; }

    std::function<void(int)> onBandSelected;

protected:
    void drawContent(QPainter &painter) override;
    void rebuildCurves() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    static bool carriesGain(int type) { return type >= dsp::fx::EqPeak && type <= dsp::fx::EqHighShelf; }
    void drawBand(QPainter &painter, int band) const;

    QPointer<EffectBinding> m_binding;
    std::array<dsp::fx::EqBand, dsp::fx::kEqBandCount> m_bands{};
    std::array<dsp::BiquadCoefficients, dsp::fx::kEqBandCount> m_sections{};
    QPolygonF m_curve;
    QPointF m_grab;
    double m_outputGain = 0.0;
    double m_sampleRate = 48000.0;
    double m_range = 24.0;
    int m_bandCount = 0;
    int m_selected = -1;
    int m_hovered = -1;
    int m_dragged = -1;
};

// The editor of "parametricEq": the band plot, a readout of the selected band and the
// vertical range. It covers no parameter: the rows below still show every band.
class ParametricEqEditor : public CustomEditor
{
    Q_OBJECT
public:
    ParametricEqEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    void refresh() override;
    void updateReadout();
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

signals:
    void bandSelected(int band);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    ParametricEqPlot *m_plot = nullptr;
    ElidedLabel *m_readout = nullptr;
    QComboBox *m_range = nullptr;
};

} // namespace cv::ui::panels
