/*
 * Draws frequency spectra and derives the peak, cursor and CSV texts from whichever trace is
 * current, scan or live. Data arrives by setScanResult() or by pollLive(), which copies engine
 * frames and decides which trace is current. Both mark traces dirty instead of computing geometry;
 * buildCurve() does that lazily while painting, first mapping FFT bins to pixel columns and then
 * levels to points. Each trace caches its own map and points, so a change of axes or size has to
 * dirty all of them. The readout updaters compare with the last text and signal only a real
 * change.
 */
#include "ui/panels/analysis/FrequencyPlot.h"

#include "core/NumberText.h"
#include "dsp/SpectrumPeak.h"
#include "services/AnalysisService.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/EngineFeed.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::ui::panels {

namespace {

QString emDash()
{
    return QString(QChar(0x2014));
}

// Leaves the old band map and points in place. They aren't drawn, because drawContent() skips a
// trace whose holdsSpectrum() is false, and the dirty flags force a rebuild once levels return.
void emptyTrace(SpectrumTrace &trace)
{
    trace.levels.clear();
    trace.sampleRate = 0;
    trace.fftSize = 0;
    trace.mapDirty = true;
    trace.levelsDirty = true;
}

} // namespace

FrequencyPlot::FrequencyPlot(QWidget *parent)
    : PlotWidget(parent)
{
    setObjectName(QStringLiteral("frequencyPlot"));
    // Without tracking, Qt sends move events only while a button is held, and the cursor readout
    // would not follow a plain hover.
    setMouseTracking(true);
    setMinimumHeight(80);
    m_peakText = tr("Peak: %1").arg(emDash());
    m_cursorText = tr("Cursor: %1").arg(emDash());
    m_placeholder = tr("Play, or scan a selection, to see its spectrum");
    updateAxes();
    EngineFeed *feed = EngineFeed::instance();
    connect(feed, &EngineFeed::tick, this, &FrequencyPlot::pollLive);
    connect(feed, &EngineFeed::engineChanged, this, &FrequencyPlot::pollLive);
    subscribeWhileShown(this, feed);
}

void FrequencyPlot::setLogScale(bool on)
{
    if (on == m_logScale)
        return;
    m_logScale = on;
    updateAxes();
}

void FrequencyPlot::setRangeDb(int db)
{
    if (db == m_rangeDb)
        return;
    m_rangeDb = db;
    updateAxes();
}

// The holds are listed by hand, so a change of kHolds must be matched here.
void FrequencyPlot::markAllMapsDirty()
{
    for (SpectrumTrace *trace : {&m_scanTrace, &m_liveTrace, &m_holds[0], &m_holds[1], &m_holds[2], &m_holds[3]})
        trace->mapDirty = true;
}

// The axis ends at half the current trace's sample rate, for example 22050 Hz at 44100, or at
// 24000 Hz with no spectrum. The logarithmic scale starts at 20 Hz because it can't include zero.
// Cached points depend on both axes, so even a change of dB range alone must dirty the maps.
void FrequencyPlot::updateAxes()
{
    const SpectrumTrace &trace = currentTrace();
    m_axisMaxHz = trace.holdsSpectrum() ? trace.sampleRate / 2.0 : 24000.0;
    setFrequencyAxis(m_logScale ? 20.0 : 0.0, m_axisMaxHz, m_logScale);
    setDbAxis(-m_rangeDb, 0.0, m_rangeDb > 60 ? 20.0 : 10.0);
    markAllMapsDirty();
    update();
}

void FrequencyPlot::setScanResult(const services::SpectrumScan &scan)
{
    const dsp::AverageSpectrum &average = scan.average;
    if (average.sampleRate > 0 && average.fftSize > 0 && !average.levels.empty()) {
        m_scanTrace.levels = average.levels;
        m_scanTrace.sampleRate = average.sampleRate;
        m_scanTrace.fftSize = average.fftSize;
    } else {
        emptyTrace(m_scanTrace);
    }
    m_scanTrace.mapDirty = true;
    m_scanTrace.levelsDirty = true;
    // During live display the result is only stored. When live display ends, the switch in
    // pollLive() brings axis and readouts in line with it.
    if (m_live)
        return;
    if (m_scanTrace.holdsSpectrum() && m_scanTrace.sampleRate / 2.0 != m_axisMaxHz)
        updateAxes();
    updatePeakReadout(true);
    updateCursorReadout();
    update();
}

// Polls at once so the displayed trace changes without waiting for a tick. With the engine
// stopped, that same poll clears the flag again, so suppression can't be set ahead of a run.
void FrequencyPlot::setSuppressLive(bool on)
{
    if (on == m_suppressLive)
        return;
    m_suppressLive = on;
    pollLive();
}

void FrequencyPlot::setExternalHover(double hz)
{
    if (hz == m_externalHoverHz)
        return;
    m_externalHoverHz = hz;
    updateCursorReadout();
    update();
}

// Runs on feed ticks, on engine changes and from setSuppressLive(). Suppression lasts until the
// engine is seen stopped, so the next run shows live again.
void FrequencyPlot::pollLive()
{
    const EngineFeed *feed = EngineFeed::instance();
    const bool running = feed->isRunning();
    if (!running)
        m_suppressLive = false;
    const dsp::SpectrumFrame *frame = feed->spectrumFrame();
    const int fftSize = feed->spectrumFftSize();
    const bool candidate = frame && running && !m_suppressLive && !frame->levels.empty() && fftSize > 0;
    if (candidate) {
        const int rate = feed->spectrumSampleRate();
        if (rate != m_liveTrace.sampleRate || fftSize != m_liveTrace.fftSize
            || frame->levels.size() != m_liveTrace.levels.size()) {
            // A new rate, FFT size or bin count changes which frequencies the bins stand for, so
            // the map must be rebuilt. Resetting the sequence lets a frame with a nonzero number
            // be copied below even if that number was seen before.
            m_liveTrace.sampleRate = rate;
            m_liveTrace.fftSize = fftSize;
            m_liveTrace.mapDirty = true;
            m_lastLiveSequence = 0;
        }
        if (frame->sequence != m_lastLiveSequence) {
            m_lastLiveSequence = frame->sequence;
            m_liveTrace.levels.assign(frame->levels.begin(), frame->levels.end());
            m_liveTrace.levelsDirty = true;
            update();
        }
    }
    const bool switched = candidate != m_live;
    if (switched) {
        // m_live must change first, since currentTrace() selects by it. The axis then follows the
        // newly chosen trace, and the readouts come last, so a slot directly connected to
        // liveChanged still reads the earlier peak and cursor texts.
        m_live = candidate;
        const SpectrumTrace &now = currentTrace();
        if (now.holdsSpectrum() && now.sampleRate / 2.0 != m_axisMaxHz)
            updateAxes();
        update();
        emit liveChanged(m_live);
        m_tickCount = 0;
        updatePeakReadout(true);
        updateCursorReadout();
    } else if (m_live && ++m_tickCount >= 6) {
        // While live, the curve follows each new frame, but the readouts are refreshed only on
        // every sixth poll, which keeps the numbers legible.
        m_tickCount = 0;
        updatePeakReadout(false);
        updateCursorReadout();
    }
}

// Works in two stages: mapDirty, or a changed column or bin count, rebuilds the band map, while
// levelsDirty alone only recomputes band levels and points. With neither set, the cached curve is
// reused.
void FrequencyPlot::buildCurve(SpectrumTrace &trace, const QRectF &area)
{
    const int n = std::max(int(area.width()), 2);
    const int bins = int(trace.levels.size());
    bool rebuilt = false;
    if (trace.mapDirty || int(trace.bandMap.firstBin.size()) != n || trace.bandMap.binCount != bins) {
        const double binHz = trace.fftSize >= 1 ? double(trace.sampleRate) / trace.fftSize : 0.0;
        trace.bandMap = dsp::BandMap::build(bins, binHz, m_logScale ? dsp::FrequencyLogarithmic : dsp::FrequencyLinear,
                                            xMin(), xMax(), n);
        trace.bandLevels.resize(size_t(n), 0.0f);
        trace.curve.resize(n);
        trace.mapDirty = false;
        trace.levelsDirty = true;
        rebuilt = true;
    }
    if (!rebuilt && !trace.levelsDirty)
        return;
    trace.bandMap.apply(trace.levels.data(), trace.bandLevels.data());
    const double low = yMin();
    const double high = yMax();
    for (int i = 0; i < n; ++i) {
        // Levels above the top are held at the upper edge, while those below the range may sink 5%
        // under the plot, where clipping hides the line. With a range of 120 dB, -60 gives 0.5,
        // and -130 gives -0.083, which becomes -0.05. Each point sits in the middle of its column.
        const double f = std::clamp((trace.bandLevels[size_t(i)] - low) / (high - low), -0.05, 1.0);
        trace.curve[i] = QPointF(area.left() + area.width() / n * (i + 0.5), area.bottom() - area.height() * f);
    }
    trace.levelsDirty = false;
}

void FrequencyPlot::drawContent(QPainter &painter)
{
    const bool anyHold = std::any_of(m_holds.begin(), m_holds.end(), [](const SpectrumTrace &t) {
        return t.holdsSpectrum();
    });
    SpectrumTrace &trace = current();
    if (!trace.holdsSpectrum() && !anyHold) {
        drawMessage(painter, m_placeholder);
        return;
    }
    const QRectF area = plotRect();
    clipToPlot(painter);
    // Holds are painted before the current trace, so that one stays on top. They share its axes
    // but use their own sample rate and FFT size for the map.
    for (int n = 1; n <= kHolds; ++n) {
        SpectrumTrace &hold = m_holds[size_t(n - 1)];
        if (!hold.holdsSpectrum())
            continue;
        buildCurve(hold, area);
        drawCurve(painter, hold.curve, seriesColor(n), 1.0, false);
    }
    if (trace.holdsSpectrum()) {
        buildCurve(trace, area);
        drawCurve(painter, trace.curve, seriesColor(0), 1.5, !m_live);
        if (m_peakFound && m_peakFrequency >= xMin() && m_peakFrequency <= xMax()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::color(Theme::textBright));
            const double level = std::clamp(m_peakLevel, yMin(), yMax());
            painter.drawEllipse(QPointF(xToPixel(m_peakFrequency), yToPixel(level)), 2.5, 2.5);
        }
    }
    // The plot's own pointer takes precedence over a frequency set from outside, matching the
    // choice in updateCursorReadout().
    if (m_hoverHz >= 0.0)
        drawVerticalMarker(painter, m_hoverHz, Theme::color(Theme::textDim), QString());
    else if (m_externalHoverHz >= 0.0 && hasSpectrum())
        drawVerticalMarker(painter, m_externalHoverHz, Theme::color(Theme::marker), m_markerLabel);
}

void FrequencyPlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // A value of -1 means no hover, and it also applies in the margins around the plot and when
    // there is no spectrum to read.
    const double hz = plotRect().contains(pos) && hasSpectrum() ? xFromPixel(pos.x()) : -1.0;
    if (hz != m_hoverHz) {
        m_hoverHz = hz;
        updateCursorReadout();
        update();
    }
    PlotWidget::mouseMoveEvent(event);
}

void FrequencyPlot::leaveEvent(QEvent *event)
{
    if (m_hoverHz >= 0.0) {
        m_hoverHz = -1.0;
        updateCursorReadout();
        update();
    }
    PlotWidget::leaveEvent(event);
}

// The cached points are pixel positions. buildCurve() notices a new column count by itself, but
// not a change of height alone, so the maps are dirtied here.
void FrequencyPlot::resizeEvent(QResizeEvent *event)
{
    PlotWidget::resizeEvent(event);
    markAllMapsDirty();
    update();
}

void FrequencyPlot::updateCursorReadout()
{
    const bool external = m_externalHoverHz >= 0.0 && m_hoverHz < 0.0 && hasSpectrum();
    QString text = tr("Cursor: %1").arg(emDash());
    QString value;
    const double f = external ? m_externalHoverHz : m_hoverHz;
    if (f >= 0.0 && hasSpectrum()) {
        const SpectrumTrace &trace = currentTrace();
        const std::vector<float> &levels = trace.levels;
        const int bins = int(levels.size());
        // Fractional bin position for linear interpolation. At 48000 Hz and 4096 points a bin is
        // 11.72 Hz wide, so 1000 Hz gives 85.33: a third of the way from bin 85 to bin 86. Past
        // the last bin the level stays at minus infinity; with a single bin both indices clamp to
        // 0.
        const double w = f / (double(trace.sampleRate) / trace.fftSize);
        double level = -std::numeric_limits<double>::infinity();
        if (w <= bins - 1) {
            const int i = std::clamp(int(w), 0, std::max(bins - 2, 0));
            const int j = std::min(i + 1, bins - 1);
            level = levels[size_t(i)] + (w - i) * (levels[size_t(j)] - levels[size_t(i)]);
        }
        value = level <= -144.0 ? tr("%1, -inf dB").arg(frequencyText(f))
                                : tr("%1, %2 dB").arg(frequencyText(f), core::fixedText(level, 1));
        text = tr("Cursor: %1").arg(value);
    }
    // Only an external hover labels its marker. The label is set before the text comparison, so it
    // is also right when the readout text stays the same.
    m_markerLabel = external ? value : QString();
    if (text != m_cursorText) {
        m_cursorText = text;
        emit readoutsChanged();
    }
}

void FrequencyPlot::updatePeakReadout(bool forced)
{
    dsp::SpectrumPeak peak;
    if (hasSpectrum()) {
        const SpectrumTrace &trace = currentTrace();
        peak = dsp::findPeak(trace.levels.data(), int(trace.levels.size()), double(trace.sampleRate) / trace.fftSize,
                             0.0, 1e12);
        if (peak.found && peak.level <= -143.0)
            peak.found = false;
    }
    // The keys hold tenths, the precision shown, so 1000.02 and 1000.04 Hz both give 10000 and the
    // text isn't rebuilt. The exact values are stored regardless, because the peak dot is drawn
    // from them.
    const qint64 keyFrequency = peak.found ? std::llround(peak.frequency * 10.0) : -1;
    const qint64 keyLevel = peak.found ? std::llround(peak.level * 10.0) : -1;
    const int keyFound = peak.found ? 1 : -1;
    m_peakFound = peak.found;
    m_peakBin = peak.bin;
    m_peakFrequency = peak.frequency;
    m_peakLevel = peak.level;
    if (forced || keyFrequency != m_keyFrequency || keyLevel != m_keyLevel || keyFound != m_keyFound) {
        m_keyFrequency = keyFrequency;
        m_keyLevel = keyLevel;
        m_keyFound = keyFound;
        QString text;
        if (peak.found) {
            const dsp::NoteInfo note = dsp::noteForFrequency(peak.frequency, 440.0);
            if (note.valid) {
                // Negative numbers bring their own sign, so only a plus is added. The sign is
                // chosen after rounding: -0.4 cents shows as +0.
                const long cents = std::lround(note.cents);
                text = tr("Peak: %1 Hz (%2 %3 ct), %4 dB")
                           .arg(core::fixedText(peak.frequency, 1), note.name,
                                (cents >= 0 ? QStringLiteral("+") : QString()) + QString::number(cents),
                                core::fixedText(peak.level, 1));
            } else {
                text = tr("Peak: %1 Hz, %2 dB").arg(core::fixedText(peak.frequency, 1),
                                                    core::fixedText(peak.level, 1));
            }
        } else {
            text = tr("Peak: %1").arg(emDash());
        }
        if (text != m_peakText) {
            m_peakText = text;
            emit readoutsChanged();
        }
    }
    update();
}

// Holds are numbered from 1, and other numbers are ignored. A filled hold is emptied, so replacing
// it takes two calls. An empty one copies the current levels, rate and FFT size, which keeps it
// independent of later scans and frames; with no spectrum it stays empty.
void FrequencyPlot::toggleHold(int n)
{
    if (n < 1 || n > kHolds)
        return;
    SpectrumTrace &hold = m_holds[size_t(n - 1)];
    if (hold.holdsSpectrum()) {
        emptyTrace(hold);
    } else if (hasSpectrum()) {
        const SpectrumTrace &trace = currentTrace();
        hold.levels = trace.levels;
        hold.sampleRate = trace.sampleRate;
        hold.fftSize = trace.fftSize;
    } else {
        update();
        return;
    }
    hold.mapDirty = true;
    hold.levelsDirty = true;
    update();
}

void FrequencyPlot::clearHolds()
{
    for (SpectrumTrace &hold : m_holds)
        emptyTrace(hold);
    update();
}

bool FrequencyPlot::holdFilled(int n) const
{
    return n >= 1 && n <= kHolds && m_holds[size_t(n - 1)].holdsSpectrum();
}

// Writes one row per FFT bin, not per pixel column, so scale, range and widget size don't affect
// it. Bin i lies at i times rate / FFT size: at 48000 Hz and 4096 points, row 1 reads 11.72.
// Without a spectrum the text is empty, with no header either.
QString FrequencyPlot::csvText() const
{
    const SpectrumTrace &trace = currentTrace();
    if (!trace.holdsSpectrum())
        return {};
    const double binHz = double(trace.sampleRate) / trace.fftSize;
    QString text;
    text.reserve(qsizetype(trace.levels.size()) * 20 + 32);
    text += QStringLiteral("Frequency (Hz),Level (dB)\n");
    for (size_t i = 0; i < trace.levels.size(); ++i) {
        text += core::fixedText(double(i) * binHz, 2);
        text += QLatin1Char(',');
        text += core::fixedText(trace.levels[i], 2);
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace cv::ui::panels
