// How the waveform view paints its lanes, its spectral lanes and what lies over them.
#include "ui/editor/WaveView.h"

#include "core/NumberText.h"
#include "model/WaveDocument.h"
#include "services/WaveItem.h"
#include "services/live/LiveRecordingPeaks.h"
#include "ui/editor/LaneRenderer.h"
#include "ui/editor/WaveformData.h"
#include "ui/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace cv::ui::editor {

namespace {

// Paints the waveform view from its range, amplitude zoom and selection, working from back to
// front. paintEvent first brings the width of m_range up to date, then runs the stages for the
// overview, ruler, markers, waveform lanes, spectral lanes and gutter, and ends with the overlays,
// which must lie on top. Waveform lanes are drawn from images kept in m_laneCache and rendered
// again when their key changes, while live recordings, selection bands and drag feedback are drawn
// afresh. The stages share one painter, so those that change its clip or opacity restore it before
// the next one runs.
bool channelEnabled(const model::WaveSelectionState &selection, int channel)
{
    // The range is tested before the shift because shifting by a negative count or past the width
    // of the mask is undefined. A mask of 5 enables channels 0 and 2.
    return channel >= 0 && channel < 32 && (selection.channelMask >> channel) & 1u;
}

// The height of a fade's gain curve at t (0..1 along the fade), 0 silent .. 1 full.
double fadeShape(bool fadeOut, int curve, double t)
{
    // Each curve runs from 0 at x = 0 to 1 at x = 1. At x = 0.25 the linear default gives 0.25,
    // case 1 gives 0.5, case 2 about 0.146 and case 3 about 0.156.
    const auto fadeIn = [curve](double x) {
        switch (curve) {
        case 1: return std::sqrt(x);
        case 2: return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
        case 3: return (3.0 - 2.0 * x) * x * x;
        default: return x;
        }
    };
    if (!fadeOut)
        return fadeIn(t);
    // The other curves are symmetric about their midpoint, so subtracting from 1 equals running
    // them backwards. The square root is not: at t = 0.25 this gives about 0.87, where the
    // subtraction would give 0.5.
    if (curve == 1)
        return std::sqrt(1.0 - t);
    return 1.0 - fadeIn(t);
}

} // namespace

void WaveView::paintEvent(QPaintEvent *)
{
    // Remembers which generation of the waveform data was painted while its peaks were still
    // incomplete.
    if (!m_waveform->peaksComplete())
        m_lackingGeneration = m_waveform->generation();
    QPainter painter(this);
    if (!m_item) {
        painter.fillRect(rect(), Theme::color(Theme::panel));
        painter.setFont(Theme::font());
        painter.setPen(Theme::color(Theme::textDim));
        painter.drawText(rect(), Qt::AlignCenter, tr("Open or create an audio file to edit its waveform here."));
        return;
    }
    // The waveform and spectral areas are filled whole in an opaque colour before anything
    // is drawn in them: under them the panel's colour, a screenful of pixels, would be lost.
    QRegion bare(rect());
    // paintWaveLanes and paintSpectral begin by filling their areas with the border colour. If
    // that colour is translucent the panel shows through it, so the areas must then stay in the
    // region filled here.
    if (Theme::color(Theme::border).alpha() == 255)
        bare -= QRegion(waveAreaRect()) + QRegion(spectralAreaRect());
    for (const QRect &part : bare)
        painter.fillRect(part, Theme::color(Theme::panel));
    // Must come before the stages, which map frames to pixels through m_range and would otherwise
    // work with the width from before a resize.
    if (m_range.width != contentWidth())
        m_range.setWidth(contentWidth());
    const WavePalette palette = wavePalette();
    paintOverview(painter, palette);
    paintRuler(painter);
    paintMarkers(painter);
    paintWaveLanes(painter, palette);
    paintSpectral(painter, palette);
    paintGutter(painter);
    paintOverlays(painter);
}

void WaveView::paintWaveLanes(QPainter &painter, const WavePalette &palette)
{
    const QRect area = waveAreaRect();
    if (area.height() <= 0)
        return;
    // The lanes are painted over this fill, so whatever they leave uncovered shows as border.
    painter.fillRect(area, Theme::color(Theme::border));
    const double ratio = devicePixelRatioF();
    const int w = contentWidth();
    // The x where the audio stops, capped at the content width. Each lane is first filled with the
    // beyond-end colour and then with the normal background up to this point.
    const double audioEnd = std::min(double(w), xForFrame(double(m_range.length)));
    const model::WaveSelectionState selected = selection();
    const QColor beyondEnd = blendColors(palette.background, Theme::color(Theme::panel), 0.5);
    const int n = laneCount();
    if (m_laneCache.size() != n)
        m_laneCache = QList<LanePixmaps>(n);

    for (int i = 0; i < n; ++i) {
        const QRect lane = laneRect(i);
        if (lane.height() <= 0)
            continue;
        const bool enabled = channelEnabled(selected, i);
        painter.fillRect(lane, beyondEnd);
        if (audioEnd > 0.0)
            painter.fillRect(QRectF(lane.left(), lane.top(), audioEnd, lane.height()), palette.background);

        QRect selectionRect;
        if (selected.range.length > 0 && enabled) {
            // Both ends are rounded down, so a selection from x = 12.7 to 40.2 tints columns 12 to
            // 39. One that falls inside a single column gets no tint, though paintFrameLines still
            // marks its ends.
            const int from = std::max(0, int(std::floor(xForFrame(double(selected.range.start)))));
            const int to = std::min(lane.width(), int(std::floor(xForFrame(double(selected.range.start + selected.range.length)))));
            if (to > from) {
                selectionRect = QRect(lane.left() + from, lane.top(), to - from, lane.height());
                painter.fillRect(selectionRect, palette.selectionBackground);
            }
        }

        LanePixmaps &cache = m_laneCache[i];
        // The selection and the enabled state are left out of the key on purpose: the first only
        // changes a clip and the second only an opacity, so neither needs the wave rendered again.
        // A new input to renderLane that can change between paints belongs in here.
        const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10")
                                .arg(m_waveform->generation())
                                .arg(keyNumber(m_range.startFrame), keyNumber(m_range.framesPerPixel))
                                .arg(lane.width())
                                .arg(lane.height())
                                .arg(keyNumber(m_amplitude.zoom), keyNumber(m_amplitude.center))
                                .arg(palette.wave.rgba())
                                .arg(palette.selectedWave.rgba())
                                .arg(keyShortest(ratio));
        LaneRendering rendering{i, lane.size(), ratio, palette.wave, palette.waveRms, m_range, m_amplitude};
        if (key != cache.key) {
            cache.key = key;
            renderLane(&cache.normal, rendering, palette, *m_waveform);
            // The selected version is now stale too, but it is rendered only once a visible
            // selection needs it.
            cache.selectedKey.clear();
        }
        // A disabled channel keeps its cached image and is merely drawn fainter; the opacity is
        // put back at once for what follows.
        painter.setOpacity(enabled ? 1.0 : 0.3);
        painter.drawImage(lane.topLeft(), cache.normal);
        painter.setOpacity(1.0);

        if (!selectionRect.isEmpty()) {
            // This image covers the whole lane and is clipped to the selection when drawn, so
            // dragging a selection edge does not render it again.
            if (cache.selectedKey != cache.key) {
                cache.selectedKey = cache.key;
                // Only the colours change. The range, size and amplitude stay the same, so the
                // selected wave lines up with the normal one at the clip edges.
                rendering.wave = palette.selectedWave;
                rendering.rms = palette.selectedWaveRms;
                renderLane(&cache.selected, rendering, palette, *m_waveform);
            }
            painter.save();
            painter.setClipRect(selectionRect);
            // Lays the selection background over the unselected wave drawn above, before the
            // selected one goes on top.
            painter.fillRect(selectionRect, palette.selectionBackground);
            painter.drawImage(lane.topLeft(), cache.selected);
            painter.restore();
        }
    }
    paintRecording(painter, palette);
    if (!m_waveform->peaksComplete())
        paintPeakNotice(painter);
}

void WaveView::paintRecording(QPainter &painter, const WavePalette &palette)
{
    const services::LiveRecordingPeaks *live = livePeaks();
    // Without a recording, or before its first frames arrive, there is nothing to lay over the
    // lanes.
    if (!live || live->recordedFrames() <= 0)
        return;
    const int w = contentWidth();
    const qint64 start = live->recordingStart();
    // The start rounds down and the end rounds up, so columns the recording only partly fills are
    // included. Both are clamped to the content, and a recording wholly off screen ends at the
    // check below.
    const int x0 = std::max(0, int(std::floor(xForFrame(double(start)))));
    const int x1 = std::min(w, int(std::ceil(xForFrame(double(start + live->recordedFrames())))));
    if (x0 >= x1)
        return;
    const int channels = live->channels();
    // The buffers hold one entry per column of the whole view, not of the recorded part, so they
    // are indexed by x itself and not by x - x0.
    std::vector<float> mins(static_cast<size_t>(w));
    std::vector<float> maxs(static_cast<size_t>(w));
    // Kept off the heap for any ordinary screen width.
    uchar stackCovered[4096];
    std::unique_ptr<uchar[]> heapCovered;
    uchar *covered = stackCovered;
    if (w > 4096) {
        heapCovered = std::make_unique<uchar[]>(size_t(w));
        covered = heapCovered.get();
    }
    const QColor fill = blendColors(palette.background, Theme::color(Theme::error), 0.22);
    for (int i = 0; i < laneCount(); ++i) {
        const QRect lane = laneRect(i);
        if (lane.height() <= 0)
            continue;
        painter.fillRect(QRect(x0, lane.top(), x1 - x0, lane.height()), fill);
        // A mono recording is shown in every lane, and lanes beyond the recorded channels repeat
        // the last one: two channels over three lanes give 0, 1, 1.
        const int channel = channels < 2 ? 0 : std::min(i, channels - 1);
        // If this yields no peaks, the lane keeps its tint and gets no bars.
        if (!live->columnPeaks(core::Frames(std::floor(m_range.startFrame)), m_range.framesPerPixel, w, channel, mins.data(),
                               maxs.data(), covered))
            continue;
        QList<QRectF> bars;
        bars.reserve(x1 - x0);
        const double top = lane.top();
        const double bottom = lane.bottom() + 1;
        for (int x = x0; x < std::min(x1, w); ++x) {
            // Columns not marked as covered have no usable peaks and stay empty.
            if (!covered[x])
                continue;
            // y grows downwards, so the maximum gives the top of the bar. Both ends are clamped so
            // that loud or zoomed peaks do not spill into the next lane, and the minimum height of
            // one pixel keeps silence visible as a thin line.
            const double y0 = std::clamp(yForValue(i, maxs[size_t(x)]), top, bottom);
            const double y1 = std::clamp(yForValue(i, mins[size_t(x)]), top, bottom);
            bars.append(QRectF(x, y0, 1.0, std::max(1.0, y1 - y0)));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(Theme::error));
        painter.drawRects(bars);
    }
    // The painter is shared with the later stages, which should not inherit the recording's fill.
    painter.setBrush(Qt::NoBrush);
}

void WaveView::paintPeakNotice(QPainter &painter)
{
    const QRect area = waveAreaRect();
    // Rounding down keeps the notice from showing 100 early: a progress of 0.999 reads as 99. The
    // second percent sign has no digit after it, so arg leaves it as text.
    const QString text = tr("Building peaks… %1%").arg(int(std::floor(m_waveform->peakProgress() * 100.0)));
    painter.setFont(Theme::smallFont());
    const QFontMetrics metrics(painter.font());
    const QRect box(area.left() + 6, area.bottom() - metrics.height() - 8, metrics.horizontalAdvance(text) + 12,
                    metrics.height() + 4);
    painter.fillRect(box, roleColor(Theme::toastBackground, 220));
    painter.setPen(Theme::color(Theme::toastText));
    painter.drawText(box, Qt::AlignCenter, text);
}

void WaveView::paintSpectral(QPainter &painter, const WavePalette &palette)
{
    // Set before the early return, so a hidden spectral area counts as complete. Any lane that
    // cannot be fully painted clears it below.
    m_spectralComplete = true;
    const QRect area = spectralAreaRect();
    if (area.height() < 1)
        return;
    painter.fillRect(area, Theme::color(Theme::border));
    // A copy, so that fitting the width to the spectral area does not disturb the range the other
    // stages use.
    ViewRange span = m_range;
    span.width = area.width();
    // The tiles take their height in device pixels, rounded up, so they stay sharp on scaled
    // displays. Lane 0 sets the height for all lanes.
    m_spectralTiles->setHeight(int(std::ceil(spectralLaneRect(0).height() * devicePixelRatioF())));
    const model::WaveSelectionState selected = selection();
    const QColor beyondEnd = blendColors(palette.background, Theme::color(Theme::panel), 0.5);
    const QPen dashed(Theme::color(Theme::textBright), 1.0, Qt::DashLine);

    for (int i = 0; i < laneCount(); ++i) {
        const QRect lane = spectralLaneRect(i);
        if (lane.height() < 1)
            continue;
        painter.fillRect(lane, beyondEnd);
        if (!m_spectralTiles->paint(painter, QRectF(lane), span, i))
            m_spectralComplete = false;
        const bool enabled = channelEnabled(selected, i);
        if (enabled && selected.range.length >= 1) {
            const double from = std::max(0.0, xForFrame(double(selected.range.start)));
            const double to = std::min(double(lane.width()), xForFrame(double(selected.range.start + selected.range.length)));
            if (from < to) {
                painter.save();
                // Needed because free-form points are not clamped to the view, and a very thin
                // band is widened and could cross the lane's lower edge.
                painter.setClipRect(lane);
                if (selected.spectralMode == model::SpectralMode::Band) {
                    const double top = yForFrequency(i, selected.highFrequency);
                    // Higher frequencies lie further up, so the high limit gives the top. A band
                    // narrower than a pixel is still drawn one pixel tall.
                    const double bottom = std::max(top + 1.0, yForFrequency(i, selected.lowFrequency));
                    const QRectF band(from, top, to - from, bottom - top);
                    painter.fillRect(band, roleColor(Theme::textBright, 46));
                    painter.setPen(dashed);
                    painter.setBrush(Qt::NoBrush);
                    // Moving the outline in by half a pixel centres the one-pixel pen on whole
                    // pixels and keeps it inside the band.
                    painter.drawRect(band.adjusted(0.5, 0.5, -0.5, -0.5));
                } else if (selected.spectralMode == model::SpectralMode::FreeForm) {
                    QPolygonF polygon;
                    for (const model::SpectralPoint &point : selected.points)
                        polygon.append(QPointF(xForFrame(double(point.frame)), yForFrequency(i, point.frequency)));
                    painter.setRenderHint(QPainter::Antialiasing, true);
                    painter.setPen(dashed);
                    painter.setBrush(roleColor(Theme::textBright, 46));
                    // With the odd-even rule, areas that a self-crossing outline encloses twice
                    // are left unfilled.
                    painter.drawPolygon(polygon, Qt::OddEvenFill);
                } else {
                    // In the remaining mode the selection has no frequency limits, so it spans the
                    // full lane height.
                    painter.fillRect(QRectF(from, lane.top(), to - from, lane.height()), roleColor(Theme::textBright, 40));
                }
                painter.restore();
            }
        }
        // Laid on last so that it dims the finished spectrogram of a disabled channel.
        if (!enabled)
            painter.fillRect(lane, roleColor(Theme::window, 150));
    }
}

void WaveView::paintOverlays(QPainter &painter)
{
    const QRect split = splitHandleRect();
    if (!split.isEmpty()) {
        painter.fillRect(split, Theme::color(Theme::panelHeader));
        const QPoint centre = split.center();
        painter.setPen(Theme::color(Theme::borderLight));
        painter.drawLine(QPointF(centre.x() - 12, centre.y() + 0.5), QPointF(centre.x() + 12, centre.y() + 0.5));
    }
    painter.save();
    // Keeps the overlays below the overview strip and within the content width, however far a line
    // or handle reaches.
    painter.setClipRect(QRect(0, overviewHeight, contentWidth(), height() - overviewHeight));
    paintFrameLines(painter);
    paintGestureFeedback(painter);

    // Rounding down and adding a half puts the one-pixel line on the centre of a column, so it
    // stays crisp instead of spreading over two.
    const double x = std::floor(xForFrame(double(m_playheadFrame))) + 0.5;
    if (x >= -1.0 && x <= contentWidth() + 1.0) {
        const QColor colour = Theme::color(Theme::currentTime);
        painter.setPen(QPen(colour, 1.0));
        painter.drawLine(QPointF(x, 38.0), QPointF(x, height()));
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath head;
        // A flat-topped marker narrowing to a point at y = 42, which overlaps the line starting at
        // 38 so that no gap shows between them.
        head.moveTo(x - 5.5, 30.5);
        head.lineTo(x + 5.5, 30.5);
        head.lineTo(x + 5.5, 36.0);
        head.lineTo(x, 42.0);
        head.lineTo(x - 5.5, 36.0);
        head.closeSubpath();
        painter.fillPath(head, colour);
    }
    // Set again because the playhead branch, which also sets it, is skipped when the playhead is
    // off screen.
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintHandles(painter);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.restore();
}

void WaveView::paintFrameLines(QPainter &painter)
{
    const QRect waveArea = waveAreaRect();
    const QRect spectralArea = spectralAreaRect();
    // Draws one frame position in the waveform and spectral areas separately, so the space between
    // them stays free and a hidden area is skipped.
    const auto frameLine = [&](qint64 frame) {
        const double x = std::floor(xForFrame(double(frame))) + 0.5;
        if (x < -1.0 || x > contentWidth() + 1.0)
            return;
        for (const QRect &area : {waveArea, spectralArea})
            if (area.height() > 0)
                painter.drawLine(QPointF(x, area.top()), QPointF(x, area.top() + area.height() - 1));
    };
    const model::FrameRange range = selection().range;
    if (range.length > 0) {
        painter.setPen(QPen(roleColor(Theme::textBright, 170), 1.0));
        frameLine(range.start);
        // This is the first frame after the range, so the two lines enclose exactly the selected
        // frames.
        frameLine(range.start + range.length);
    } else {
        // With nothing selected, the start of the range is the cursor, and the dashes set it apart
        // from the edge of a selection.
        painter.setPen(QPen(roleColor(Theme::textBright, 200), 1.0, Qt::DashLine));
        frameLine(range.start);
    }
}

void WaveView::paintGestureFeedback(QPainter &painter)
{
    if (m_dragMode == DragMode::Lasso && m_lassoPoints.size() > 1 && m_dragLane >= 0) {
        QPolygonF line;
        // Lasso points hold a frame in x and a frequency in y, not pixels, so the path stays on
        // the same audio if the view scrolls during the drag.
        for (const QPointF &point : std::as_const(m_lassoPoints))
            line.append(QPointF(xForFrame(point.x()), yForFrequency(m_dragLane, point.y())));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Theme::color(Theme::textBright), 1.0, Qt::DashLine));
        painter.drawPolyline(line);
        painter.restore();
    }
    if (m_dragMode == DragMode::ZoomTool) {
        // Ordering the two positions lets the zoom band be dragged in either direction.
        const double left = std::min(m_pressPos.x(), m_lastPos.x());
        const double right = std::max(m_pressPos.x(), m_lastPos.x());
        const QRectF band(left, contentTop, right - left, height() - contentTop);
        painter.fillRect(band, roleColor(Theme::accent, 50));
        painter.setPen(Theme::color(Theme::accent));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(band.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (m_dragMode == DragMode::SampleDraw && m_drawChannel >= 0 && m_drawnSamples && !m_drawnSamples->empty()) {
        const int c = m_drawChannel;
        QPolygonF line;
        // The drawn samples are ordered by frame, so the first and last entries bound the edited
        // stretch.
        const qint64 first = m_drawnSamples->begin()->first;
        const qint64 last = m_drawnSamples->rbegin()->first;
        // Joins the drawn line to the untouched sample on each side, so the user sees how the edit
        // meets the wave. At the ends of the file, or when the sample is not available, the line
        // simply starts or stops at the drawn points.
        if (first > 0)
            if (const float *before = m_waveform->samples(c, first - 1, 1))
                line.append(QPointF(xForFrame(double(first - 1)), yForValue(c, *before)));
        for (const auto &[frame, value] : *m_drawnSamples)
            line.append(QPointF(xForFrame(double(frame)), yForValue(c, value)));
        if (last + 1 < m_range.length)
            if (const float *after = m_waveform->samples(c, last + 1, 1))
                line.append(QPointF(xForFrame(double(last + 1)), yForValue(c, *after)));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Theme::color(Theme::accent), 1.2));
        painter.drawPolyline(line);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(Theme::accent));
        for (const auto &[frame, value] : *m_drawnSamples)
            painter.drawRect(QRectF(xForFrame(double(frame)) - 3.5, yForValue(c, value) - 3.5, 7.0, 7.0));
        painter.restore();
    }
    const QRect area = waveAreaRect();
    if (m_dragMode == DragMode::FadeDrag && m_fadeLength > 0 && area.height() > 0) {
        // A fade-in covers the first m_fadeLength frames and a fade-out the last: 1000 frames of a
        // 44100-frame file run from 43100 to 44100.
        const double firstFrame = m_fadeOut ? double(m_range.length - m_fadeLength) : 0.0;
        const double lastFrame = m_fadeOut ? double(m_range.length) : double(m_fadeLength);
        const double x0 = xForFrame(firstFrame);
        const double w = xForFrame(lastFrame) - x0;
        painter.fillRect(QRectF(x0, area.top(), w, area.height()), roleColor(Theme::warning, 28));
        QPolygonF curve;
        const double bottom = area.bottom();
        for (int i = 0; i <= 48; ++i) {
            const double t = i / 48.0;
            // Full gain lands one pixel below the top of the area and silence on its bottom row.
            // The 49 points are spaced evenly over the fade, whatever its length.
            curve.append(QPointF(x0 + w * t, bottom - (area.height() - 2) * fadeShape(m_fadeOut, m_fadeCurve, t)));
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Theme::color(Theme::warning), 1.5));
        painter.drawPolyline(curve);
        painter.restore();
    }
}

void WaveView::paintHandles(QPainter &painter)
{
    for (bool fadeOut : {false, true}) {
        const QRectF handle = fadeHandleRect(fadeOut);
        if (handle.isEmpty())
            continue;
        // Both handles share one drag mode, so m_fadeOut decides which of them is highlighted.
        const bool dragged = m_dragMode == DragMode::FadeDrag && m_fadeOut == fadeOut;
        painter.setPen(QPen(Theme::color(Theme::window), 1.0));
        painter.setBrush(Theme::color(dragged ? Theme::warning : Theme::textBright));
        painter.drawRect(handle.adjusted(0.5, 0.5, -0.5, -0.5));
        QPolygonF triangle;
        // The slope of the triangle mirrors the fade, falling to the right for a fade-out and
        // rising to the right for a fade-in.
        if (fadeOut)
            triangle << QPointF(handle.left() + 3, handle.top() + 3) << QPointF(handle.right() - 3, handle.bottom() - 3)
                     << QPointF(handle.left() + 3, handle.bottom() - 3);
        else
            triangle << QPointF(handle.right() - 3, handle.top() + 3) << QPointF(handle.right() - 3, handle.bottom() - 3)
                     << QPointF(handle.left() + 3, handle.bottom() - 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(Theme::window));
        painter.drawPolygon(triangle);
    }

    const QRectF gain = gainHandleRect();
    if (gain.isEmpty())
        return;
    const bool active = m_dragMode == DragMode::GainDrag;
    painter.setPen(QPen(Theme::color(active ? Theme::accent : Theme::borderLight), 1.5));
    painter.setBrush(roleColor(Theme::toastBackground, 225));
    painter.drawEllipse(gain.adjusted(1, 1, -1, -1));

    // Outside a drag the knob rests at zero, whatever m_gainDb still holds.
    const double v = active ? m_gainDb : 0.0;
    // Maps 24 dB either way to 135 degrees, so 12 dB turns the pointer 67.5 degrees. Larger gains
    // hold the pointer at its stop while the text goes on showing the real value.
    const double angle = std::clamp(v, -24.0, 24.0) / 24.0 * 135.0 * std::numbers::pi / 180.0;
    const QPointF centre = gain.center();
    // An angle of zero points straight up and positive gain turns clockwise, because y grows
    // downwards.
    const QPointF direction(std::sin(angle), -std::cos(angle));
    painter.setPen(QPen(Theme::color(Theme::accent), 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre + direction * 11.0, centre + direction * 17.0);

    const QString text = active ? QStringLiteral("%1%2").arg(v >= 0.0 ? QStringLiteral("+") : QString(), core::fixedText(v, 1))
                                : QStringLiteral("+0");
    painter.setFont(Theme::smallFont());
    painter.setPen(Theme::color(Theme::toastText));
    painter.drawText(gain, Qt::AlignCenter, text);
    // The label with its unit appears below the knob only during a drag, and its box is sized to
    // the text with 5 pixels to spare on each side.
    if (active) {
        const QString label = tr("%1 dB").arg(text);
        const QFontMetrics metrics(painter.font());
        const double textWidth = metrics.horizontalAdvance(label);
        const QRectF box(centre.x() - textWidth / 2.0 - 5.0, gain.bottom() + 3.0, textWidth + 10.0, metrics.height() + 2.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(roleColor(Theme::toastBackground, 225));
        painter.drawRoundedRect(box, 3.0, 3.0);
        painter.setPen(Theme::color(Theme::toastText));
        painter.drawText(box, Qt::AlignCenter, label);
    }
}

} // namespace cv::ui::editor
