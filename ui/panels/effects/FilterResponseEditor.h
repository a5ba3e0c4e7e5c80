#pragma once

#include "core/ParamValues.h"
#include "dsp/Biquad.h"
#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/FxSpectrumPlot.h"

#include <QList>
#include <QPointer>
#include <QPolygonF>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace cv::ui {
class ElidedLabel;
}

namespace cv::ui::panels {

// The magnitude response of the notch filter (its notches and their harmonics) or of the
// scientific filter (a Butterworth cascade), with a marker per frequency parameter to drag
// sideways. On the notch filter a double click on a marker switches its notch off and one on
// empty space switches the first free notch on there. Which of the two it draws is fixed at
// construction: the notch filter is known by its notch parameters.
class FilterResponsePlot : public FxSpectrumPlot
{
    Q_OBJECT
public:
    static constexpr double grabRadius = 9.0;

    struct Marker {
        QString id; // the parameter the marker moves
        QString description;
        QString handleLabel;
        double frequency = 0.0;
        double lowest = 10.0;
        double highest = 40000.0;
        int notch = -1;
    };

    FilterResponsePlot(EffectBinding *binding, QWidget *parent);

    // Takes every number of the effect, as `EffectBinding::stateWithDefaults` gives them.
    void setParams(const core::ParamValues &values, int sampleRate);
    void rebuildCurve();
    int markerAt(QPointF pos) const;
    QString markerDescription(const QString &id, double frequency) const;
    void endDrag();

    int notchCount() const { return m_notchCount; }
    const QList<Marker> &markers() const { return m_markers; }
    const std::vector<dsp::BiquadCoefficients> &notchSections() const { return m_sections; }
    const dsp::BiquadCascade &cascade() const { return m_cascade; }
    const QPolygonF &curve() const { return m_curve; }
    double sampleRate() const { return m_sampleRate; }
    // The marker a drag holds, else the one under the mouse; -1 for none.
    int activeMarker() const { return m_dragged >= 0 ? m_dragged : m_hovered; }

    std::function<void()> onReadout;

protected:
    void drawContent(QPainter &painter) override;
    void rebuildCurves() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void readoutChanged() const;

    QPointer<EffectBinding> m_binding;
    QList<Marker> m_markers;
    std::vector<dsp::BiquadCoefficients> m_sections;
    dsp::BiquadCascade m_cascade;
    QPolygonF m_curve;
    QString m_dragId;
    double m_sampleRate = 48000.0;
    double m_grab = 0.0;
    int m_notchCount = 0;
    int m_hovered = -1;
    int m_dragged = -1;
};

// The four ids of notch n (0-based): "notch%1" with n + 1, then "Enabled", "Frequency",
// "Gain" and "Q".
QStringList notchParamIds(int n);

// The editor of "notchFilter" and of the family "filterResponse": the response plot and a
// readout of the marker under the mouse. It covers no parameter.
class FilterResponseEditor : public CustomEditor
{
    Q_OBJECT
public:
    FilterResponseEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    void refresh() override;
    void updateReadout();
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    FilterResponsePlot *m_plot = nullptr;
    ElidedLabel *m_readout = nullptr;
};

} // namespace cv::ui::panels
