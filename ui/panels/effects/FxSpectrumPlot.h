#pragma once

#include "dsp/BandMap.h"
#include "dsp/Biquad.h"
#include "ui/panels/framework/PlotWidget.h"

#include <QPolygonF>
#include <QRectF>

#include <functional>
#include <vector>

namespace cv::ui::panels {

// The plot of the spectral editors (equalizers, filters, de-hum, noise reduction): the
// engine's live spectrum under the editor's response curve, one point per pixel column.
// While shown it keeps the meter feed polling; the editor calls refreshSpectrum on its tick,
// which rebuilds the points only for a new spectrum or a changed plot area. Subclasses
// recompute their curves in rebuildCurves after every resize. Main thread only.
class FxSpectrumPlot : public PlotWidget
{
    Q_OBJECT
public:
    explicit FxSpectrumPlot(QWidget *parent = nullptr);

    void refreshSpectrum();
    // The spectrum's own level range instead of the plot's y range.
    void setSpectrumRange(double min, double max);
    // Points of a response curve: the plot area's width + 1, 16..4096.
    int curvePointCount() const;
    // The top of a spectral editor's frequency axis: 0.49 x the rate (48000 for none), at
    // most 20000 and at least 100 Hz.
    static double maxPlotFrequency(int sampleRate);
    // A level for a notch filter's plot: what is not finite or lies below -200 dB counts as
    // -200 dB, so that a notch's zero draws as a deep dip rather than falling out of the sum.
    static double flooredDb(double db);
    // The sections' magnitudes in dB at the frequency, each floored and the sum too.
    static double flooredResponseDb(const dsp::BiquadCoefficients *sections, int count, double sampleRate,
                                    double frequency);

    bool hasSpectrum() const { return m_hasSpectrum; }
    const QPolygonF &spectrumPoints() const { return m_spectrumPoints; }

protected:
    // For drawContent: the live spectrum, filled, when there is one.
    void drawSpectrum(QPainter &painter) const;
    // A response curve over the plot area, one point per curve point's frequency; a level
    // beyond the y range is held one plot height past its edge.
    QPolygonF buildResponseCurve(const std::function<double(double frequency)> &levelDb) const;
    virtual void rebuildCurves();

    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void clearSpectrum();

    dsp::BandMap m_bandMap;
    std::vector<float> m_columnLevels;
    QPolygonF m_spectrumPoints;
    QRectF m_lastRect;
    qint64 m_lastStamp = 0;
    int m_mapBinCount = 0;
    double m_mapBinHz = 0.0;
    double m_mapXMin = 0.0;
    double m_mapXMax = 0.0;
    double m_spectrumMin = 0.0;
    double m_spectrumMax = 0.0;
    bool m_ownSpectrumRange = false;
    bool m_hasSpectrum = false;
};

// x rounded to `digits` significant digits; unchanged for 0 or digits below 1.
double roundToSignificant(double x, int digits);
// "+3.0 dB", "-12.5 dB", "0.0 dB": what rounds to zero shows no sign.
QString signedDbText(double db, int decimals);

} // namespace cv::ui::panels
