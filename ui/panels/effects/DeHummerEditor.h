#pragma once

#include "core/ParamValues.h"
#include "dsp/Biquad.h"
#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/FxSpectrumPlot.h"

#include <QPointer>
#include <QPolygonF>

#include <array>

class QPushButton;

namespace cv::ui {
class ElidedLabel;
}

namespace cv::ui::panels {

// The comb of hum notches (the base and its harmonics, as the effect designs them) over the
// live spectrum, with the base frequency as a marker to drag; a drag always switches the
// effect to its custom base.
class DeHummerPlot : public FxSpectrumPlot
{
    Q_OBJECT
public:
    static constexpr int maxNotches = 16;
    static constexpr double grabRadius = 9.0;

    DeHummerPlot(EffectBinding *binding, QWidget *parent);

    // Takes every number of the effect, as `EffectBinding::stateWithDefaults` gives them.
    void setParams(const core::ParamValues &state, int sampleRate);
    void rebuildCurve();
    bool hitsBase(QPointF pos) const;
    void endDrag();

    int notchCount() const { return m_notchCount; }
    const dsp::BiquadCoefficients &section(int index) const { return m_sections[size_t(index)]; }
    double baseFrequency() const { return m_base; }
    double sampleRate() const { return m_sampleRate; }
    bool isDragging() const { return m_dragging; }
    const QPolygonF &curve() const { return m_curve; }

protected:
    void drawContent(QPainter &painter) override;
    void rebuildCurves() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QPointer<EffectBinding> m_binding;
    std::array<dsp::BiquadCoefficients, maxNotches> m_sections{};
    int m_notchCount = 0;
    double m_sampleRate = 48000.0;
    double m_base = 50.0;
    double m_grab = 0.0;
    bool m_hovered = false;
    bool m_dragging = false;
    QPolygonF m_curve;
};

// The editor of "deHummer": the comb plot, 50 Hz and 60 Hz buttons and a readout of the base,
// the notches and the hum the running effect has found. It covers no parameter.
class DeHummerEditor : public CustomEditor
{
    Q_OBJECT
public:
    DeHummerEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    void refresh() override;
    void setBase(int base);
    void onTick();
    void updateReadout();
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    DeHummerPlot *m_plot = nullptr;
    QPushButton *m_fifty = nullptr;
    QPushButton *m_sixty = nullptr;
    ElidedLabel *m_readout = nullptr;
    QString m_detectedText;
    double m_detected = 0.0;
};

} // namespace cv::ui::panels
