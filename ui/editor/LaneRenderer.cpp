#include "ui/editor/LaneRenderer.h"

#include "ui/editor/WavePalette.h"
#include "ui/editor/WaveformData.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace cv::ui::editor {

namespace {

struct LaneGeometry {
    double width;
    double height;
    ViewRange range;
    AmplitudeZoom amplitude;

    double y(double value) const { return height / 2.0 - (value - amplitude.center) * amplitude.zoom * height / 2.0; }
    double x(double frame) const { return (frame - range.startFrame) / range.framesPerPixel; }
};

// False when the samples are not loaded yet: the caller draws peaks meanwhile.
bool drawExact(QPainter &painter, const LaneRendering &lane, const LaneGeometry &g, const WavePalette &palette,
               WaveformData &data)
{
    const ViewRange &r = g.range;
    const qint64 a = std::max<qint64>(qint64(std::floor(r.startFrame)) - 1, 0);
    const qint64 b = std::min<qint64>(qint64(std::ceil(g.width * r.framesPerPixel + r.startFrame)) + 1, r.length - 1);
    if (b < a)
        return false;
    const float *samples = data.samples(lane.channel, a, b - a + 1);
    if (!samples)
        return false;

    QColor zero = palette.faintWave;
    zero.setAlpha(120);
    const double zeroY = std::floor(g.y(0.0)) + 0.5;
    painter.setPen(QPen(zero, 1.0));
    painter.drawLine(QPointF(0.0, zeroY), QPointF(g.width, zeroY));

    QPolygonF line;
    line.reserve(b - a + 1);
    for (qint64 k = a; k <= b; ++k)
        line.append(QPointF(g.x(double(k)), g.y(samples[k - a])));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(lane.wave, 1.3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPolyline(line);
    if (r.framesPerPixel <= 1.0 / 6.0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(lane.rms);
        for (const QPointF &point : std::as_const(line))
            painter.drawRect(QRectF(point.x() - 2.5, point.y() - 2.5, 5.0, 5.0));
    }
    return true;
}

void drawPeaks(QPainter &painter, const LaneRendering &lane, const LaneGeometry &g, const WavePalette &palette,
               WaveformData &data)
{
    const int w = lane.size.width();
    const double h = g.height;
    LaneColumns columns;
    if (!data.columns(g.range, lane.channel, &columns))
        columns.reset(0);
    const int n = std::min(w, columns.size());

    QList<QRectF> pending;
    QList<QRectF> peaks;
    QList<QRectF> rmsBars;
    peaks.reserve(n);
    if (g.range.framesPerPixel >= 4.0)
        rmsBars.reserve(n);
    const auto clampY = [h](double y) { return std::clamp(y, 0.0, h); };
    for (int i = 0; i < n; ++i) {
        const ColumnState state = columns.stateAt(i);
        if (state == ColumnState::Pending) {
            int end = i + 1;
            while (end < n && columns.stateAt(end) == ColumnState::Pending)
                ++end;
            pending.append(QRectF(i, 0.0, end - i, h));
            i = end - 1;
            continue;
        }
        if (state != ColumnState::Value)
            continue;
        const double lo = columns.min.at(i);
        const double hi = columns.max.at(i);
        const double top = clampY(g.y(hi));
        const double bottom = clampY(g.y(lo));
        if (bottom - top < 1.0) {
            // Silence still shows as a line.
            const double middle = std::clamp((top + bottom) / 2.0, 0.5, std::max(0.5, h - 0.5));
            peaks.append(QRectF(i, middle - 0.5, 1.0, 1.0));
        } else {
            peaks.append(QRectF(i, top, 1.0, bottom - top));
        }
        const double rms = columns.rms.at(i);
        if (rms > 0.0 && g.range.framesPerPixel >= 4.0) {
            const double rmsTop = clampY(g.y(std::min(rms, hi)));
            const double rmsBottom = clampY(g.y(std::max(-rms, lo)));
            if (rmsBottom - rmsTop >= 1.0)
                rmsBars.append(QRectF(i, rmsTop, 1.0, rmsBottom - rmsTop));
        }
    }

    painter.setPen(Qt::NoPen);
    if (!pending.isEmpty()) {
        painter.setBrush(QBrush(palette.pendingColor, Qt::BDiagPattern));
        painter.drawRects(pending);
    }
    painter.setBrush(lane.wave);
    painter.drawRects(peaks);
    painter.setBrush(lane.rms);
    painter.drawRects(rmsBars);

    const double zeroY = std::floor(g.y(0.0)) + 0.5;
    if (zeroY > 0.0 && zeroY < h) {
        painter.setPen(QPen(palette.faintWave, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(0.0, zeroY), QPointF(std::min(g.x(double(g.range.length)), double(w)), zeroY));
    }
}

} // namespace

void renderLane(QPixmap *out, const LaneRendering &lane, const WavePalette &palette, WaveformData &data)
{
    const double ratio = lane.devicePixelRatio > 0.0 ? lane.devicePixelRatio : 1.0;
    const QSize pixels(int(std::lround(lane.size.width() * ratio)), int(std::lround(lane.size.height() * ratio)));
    *out = QPixmap(pixels.expandedTo(QSize(1, 1)));
    out->setDevicePixelRatio(ratio);
    out->fill(Qt::transparent);
    if (lane.size.width() < 1 || lane.size.height() < 1)
        return;

    LaneGeometry geometry{double(lane.size.width()), double(lane.size.height()), lane.range, lane.amplitude};
    geometry.range.width = lane.size.width();
    QPainter painter(out);
    if (geometry.range.framesPerPixel <= 0.5 && geometry.range.length > 0
        && drawExact(painter, lane, geometry, palette, data))
        return;
    painter.setRenderHint(QPainter::Antialiasing, false);
    drawPeaks(painter, lane, geometry, palette, data);
}

} // namespace cv::ui::editor
