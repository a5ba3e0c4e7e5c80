#pragma once

#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/framework/PlotWidget.h"

#include <QList>
#include <QPolygonF>

class QLabel;

namespace cv::ui::panels {

// A waveform at full scale over a time axis in milliseconds. Draws only.
class GeneratePreviewPlot : public PlotWidget
{
    Q_OBJECT
public:
    explicit GeneratePreviewPlot(QWidget *parent);

    void setSamples(const QList<float> &samples, double durationMs);
    const QList<float> &samples() const { return m_samples; }
    double span() const { return m_span; }

protected:
    void drawContent(QPainter &painter) override;

private:
    QList<float> m_samples;
    QPolygonF m_points;
    double m_span = 0.0;
};

// The editor of "generateTone" and "generateNoise": three periods of the tone (the first 512
// samples of the noise) and a line that names the settings. Changes nothing.
class GeneratePreviewEditor : public CustomEditor
{
    Q_OBJECT
public:
    static constexpr int noiseFrames = 512;
    static constexpr int samplesPerPeriod = 128;

    GeneratePreviewEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    void refresh() override;
    QSize sizeHint() const override { return {460, 200}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

private:
    GeneratePreviewPlot *m_plot = nullptr;
    QLabel *m_caption = nullptr;
    bool m_isNoise = false;
};

} // namespace cv::ui::panels
