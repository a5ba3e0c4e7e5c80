/*
 * Turns the live spectrum and a subclass's response function into pixel polygons on one shared
 * frequency axis. refreshSpectrum fetches the newest spectrum, reduces its bins to one level per
 * pixel column through a cached band map, and stores points that drawSpectrum later paints. The
 * map is rebuilt when the bins, the frequency range or the column count change, and the points are
 * left alone while stamp and plot area stay the same. A last stamp of 0 means the points must be
 * recomputed. Showing and hiding the widget subscribes it to the spectrum feed and removes it
 * again.
 */
#include "ui/panels/effects/FxSpectrumPlot.h"

#include "core/NumberText.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectEngine.h"
#include "ui/panels/framework/MeterFeed.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

constexpr double kFloorDb = -200.0;

bool fuzzyEqual(const QRectF &a, const QRectF &b)
{
    // qFuzzyCompare is relative and fails near zero, so 1 is added to both sides; a left edge of 0
    // then matches one of 1e-14.
    return qFuzzyCompare(a.x() + 1.0, b.x() + 1.0) && qFuzzyCompare(a.y() + 1.0, b.y() + 1.0)
           && qFuzzyCompare(a.width() + 1.0, b.width() + 1.0) && qFuzzyCompare(a.height() + 1.0, b.height() + 1.0);
}

} // namespace

FxSpectrumPlot::FxSpectrumPlot(QWidget *parent)
    : PlotWidget(parent)
{
}

int FxSpectrumPlot::curvePointCount() const
{
    // The lower bound also keeps the n - 1 divisor in buildResponseCurve above zero while the
    // widget has no real width yet.
    return std::clamp(int(plotRect().width()) + 1, 16, 4096);
}

double FxSpectrumPlot::maxPlotFrequency(int sampleRate)
{
    const double rate = sampleRate > 0 ? sampleRate : 48000.0;
    return std::max(std::min(0.49 * rate, 20000.0), 100.0);
}

double FxSpectrumPlot::flooredDb(double db)
{
    return std::isfinite(db) && db >= kFloorDb ? db : kFloorDb;
}

double FxSpectrumPlot::flooredResponseDb(const dsp::BiquadCoefficients *sections, int count, double sampleRate,
                                         double frequency)
{
    // Flooring each section keeps infinities and NaN out of the sum: a section at minus infinity
    // and one at +6 dB give -200 + 6 = -194 dB. No sections give 0 dB.
    double level = 0.0;
    for (int s = 0; s < count; ++s)
        level += flooredDb(sections[s].magnitudeDb(frequency, sampleRate));
    return std::max(level, kFloorDb);
}

QPolygonF FxSpectrumPlot::buildResponseCurve(const std::function<double(double frequency)> &levelDb) const
{
    const int n = curvePointCount();
    const QRectF plot = plotRect();
    QPolygonF curve(n);
    for (int i = 0; i < n; ++i) {
        // t is 0 at the bottom edge and 1 at the top. On an axis from -72 to 12 dB, a level of
        // -200 gives -128 / 84 = -1.52 and is held at -1, so steep slopes still leave the plot
        // without extreme coordinates.
        const double t = std::clamp((levelDb(xAtIndex(i, n)) - yMin()) / (yMax() - yMin()), -1.0, 2.0);
        curve[i] = QPointF(plot.left() + plot.width() * i / (n - 1), plot.bottom() - plot.height() * t);
    }
    return curve;
}

void FxSpectrumPlot::setSpectrumRange(double min, double max)
{
    m_ownSpectrumRange = true;
    m_spectrumMin = min;
    // An empty or reversed range becomes 1 wide, since refreshSpectrum divides by its width.
    m_spectrumMax = max > min ? max : min + 1.0;
    // Makes the next refreshSpectrum recompute the points even if the spectrum is the same.
    m_lastStamp = 0;
}

void FxSpectrumPlot::clearSpectrum()
{
    if (!m_hasSpectrum)
        return;
    m_hasSpectrum = false;
    m_lastStamp = 0;
    update();
}

void FxSpectrumPlot::refreshSpectrum()
{
    const LiveSpectrum spectrum = liveSpectrum();
    if (spectrum.stamp == 0 || spectrum.levels.empty() || spectrum.fftSize <= 0) {
        clearSpectrum();
        return;
    }
    const QRectF plot = plotRect();
    const int count = std::clamp(int(plot.width()), 2, 4096);
    const int bins = int(spectrum.levels.size());
    const double binHz = double(spectrum.sampleRate) / spectrum.fftSize;
    // These are the inputs the band map was built from. The level and point arrays are sized in
    // the same step, so they match the map's column count whenever it is applied.
    const bool remap = count != int(m_bandMap.firstBin.size()) || bins != m_mapBinCount || binHz != m_mapBinHz
                       || xMin() != m_mapXMin || xMax() != m_mapXMax;
    if (remap) {
        const int scale = xScale() == AxisScale::Logarithmic ? dsp::FrequencyLogarithmic : dsp::FrequencyLinear;
        m_bandMap = dsp::BandMap::build(bins, binHz, scale, xMin(), xMax(), count);
        m_columnLevels.assign(size_t(count), 0.0f);
        m_spectrumPoints.resize(count);
        m_mapBinCount = bins;
        m_mapBinHz = binHz;
        m_mapXMin = xMin();
        m_mapXMax = xMax();
    } else if (m_hasSpectrum && spectrum.stamp == m_lastStamp && fuzzyEqual(plot, m_lastRect)) {
        // Same spectrum, same map and same plot area: the stored points still hold, and no repaint
        // is requested.
        return;
    }
    m_bandMap.apply(spectrum.levels.data(), m_columnLevels.data());
    const double low = m_ownSpectrumRange ? m_spectrumMin : yMin();
    const double high = m_ownSpectrumRange ? m_spectrumMax : yMax();
    for (int i = 0; i < count; ++i) {
        const double t = std::clamp((m_columnLevels[size_t(i)] - low) / (high - low), 0.0, 1.0);
        // Each level is placed at the centre of its column, hence i + 0.5, unlike the response
        // curve, whose points run from edge to edge.
        m_spectrumPoints[i] = {plot.left() + plot.width() * (i + 0.5) / count, plot.bottom() - plot.height() * t};
    }
    m_lastRect = plot;
    m_lastStamp = spectrum.stamp;
    m_hasSpectrum = true;
    update();
}

void FxSpectrumPlot::drawSpectrum(QPainter &painter) const
{
    if (m_hasSpectrum)
        drawCurve(painter, m_spectrumPoints, Theme::color(Theme::textDim), 1.0, true);
}

// Empty by default, for plots that show no curve of their own.
void FxSpectrumPlot::rebuildCurves()
{
}

void FxSpectrumPlot::resizeEvent(QResizeEvent *event)
{
    PlotWidget::resizeEvent(event);
    // Runs after the base class has handled the resize, since curves are computed from plotRect.
    rebuildCurves();
    if (m_hasSpectrum) {
        m_lastStamp = 0;
        refreshSpectrum();
    }
}

void FxSpectrumPlot::showEvent(QShowEvent *event)
{
    PlotWidget::showEvent(event);
    // Paired with the unsubscribe in hideEvent, so a hidden plot does not keep the feed busy.
    spectrumFeed()->subscribe(this);
}

void FxSpectrumPlot::hideEvent(QHideEvent *event)
{
    spectrumFeed()->unsubscribe(this);
    PlotWidget::hideEvent(event);
}

double roundToSignificant(double x, int digits)
{
    if (x == 0.0 || digits <= 0)
        return x;
    // The exponent moves the last wanted digit to the units place. For 1234.6 and 3 digits the
    // factor is 10^(3 - 1 - 3) = 0.1, so 123.46 rounds to 123 and gives 1230. Zero returns earlier
    // because it has no logarithm.
    const double factor = std::pow(10.0, digits - 1 - std::floor(std::log10(std::fabs(x))));
    return std::round(x * factor) / factor;
}

QString signedDbText(double db, int decimals)
{
    // Half a unit of the last decimal, 0.05 for one decimal. Smaller values become 0, so -0.04
    // reads "0.0 dB" and not "-0.0 dB".
    const double half = 0.5 * std::pow(10.0, -decimals);
    const double v = std::fabs(db) < half ? 0.0 : db;
    return (v > 0.0 ? QStringLiteral("+") : QString()) + core::fixedText(v, decimals) + QStringLiteral(" dB");
}

} // namespace cv::ui::panels
