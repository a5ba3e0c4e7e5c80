/*
 * Draws a lane in one of two ways, chosen in renderLane(): a line through the single samples when
 * zoomed in far enough, or a peak and RMS column per pixel. Both use LaneGeometry to turn frames
 * and values into logical pixels, and drawPixelRow() for the zero line. The column path first
 * works out row spans, lets fillSpans() write every pixel, and then paints the hatch and the zero
 * line on top, so it needs no cleared picture. The line path covers few pixels and does need one.
 */
#include "ui/editor/LaneRenderer.h"

#include "ui/editor/WavePalette.h"
#include "ui/editor/WaveformData.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace cv::ui::editor {

namespace {

struct LaneGeometry {
    double width;
    double height;
    ViewRange range;
    AmplitudeZoom amplitude;

    // With height 100, center 0 and zoom 1, the value 1 lands at y 0, 0 at 50 and -1 at 100. At
    // zoom 2 the value 0.5 already reaches y 0.
    double y(double value) const { return height / 2.0 - (value - amplitude.center) * amplitude.zoom * height / 2.0; }
    double x(double frame) const { return (frame - range.startFrame) / range.framesPerPixel; }
};

// False when the samples are not loaded yet: the caller draws peaks meanwhile.
bool drawExact(QPainter &painter, const LaneRendering &lane, const LaneGeometry &g, const WavePalette &palette,
               WaveformData &data)
{
    const ViewRange &r = g.range;
    // One frame more is taken on either side, within the file, so that the line runs on past the
    // lane's edges. A view from frame 10.4, 100 px wide at 0.1 frames a pixel, reads frames 9 to
    // 22.
    const qint64 a = std::max<qint64>(qint64(std::floor(r.startFrame)) - 1, 0);
    const qint64 b = std::min<qint64>(qint64(std::ceil(g.width * r.framesPerPixel + r.startFrame)) + 1, r.length - 1);
    // Happens when the view starts well past the last frame.
    if (b < a)
        return false;
    // The first sample returned is frame a, hence the index k - a below.
    const float *samples = data.samples(lane.channel, a, b - a + 1);
    if (!samples)
        return false;

    QColor zero = palette.faintWave;
    zero.setAlpha(120);
    // Moves the line to a pixel centre, as drawPixelRow() needs: y 50.0 becomes 50.5. It is drawn
    // before antialiasing goes on, which would rule out the direct fill.
    const double zeroY = std::floor(g.y(0.0)) + 0.5;
    drawPixelRow(painter, 0.0, g.width, zeroY, zero);

    QPolygonF line;
    line.reserve(b - a + 1);
    for (qint64 k = a; k <= b; ++k)
        line.append(QPointF(g.x(double(k)), g.y(samples[k - a])));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(lane.wave, 1.3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPolyline(line);
    // From here samples lie at least 6 px apart, so the 5 px squares stay separate.
    if (r.framesPerPixel <= 1.0 / 6.0) {
        QList<QRectF> squares;
        squares.reserve(line.size());
        for (const QPointF &point : std::as_const(line))
            squares.append(QRectF(point.x() - 2.5, point.y() - 2.5, 5.0, 5.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(lane.rms);
        painter.drawRects(squares);
    }
    return true;
}

// Rows [top, bottom) of one device column; empty when bottom <= top.
struct Span {
    int top = 0;
    int bottom = 0;
};

// Every pixel of the picture, row by row: the RMS colour inside a column's RMS span, the wave
// colour inside its peak span, transparent elsewhere. Written directly, a screen-wide lane
// costs about what clearing it costs, where a painter filling each column's rectangle in
// turn takes several times that.
void fillSpans(QImage &image, const std::vector<Span> &peaks, const std::vector<Span> &rms, QRgb wave, QRgb rmsColour)
{
    // The RMS spans are indexed without a check, so they must be at least as many as the peak
    // spans.
    const int width = std::min(image.width(), int(peaks.size()));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const Span &p = peaks[size_t(x)];
            const Span &r = rms[size_t(x)];
            // The RMS test comes first, which puts the bar over the peak. A default Span is empty
            // and matches no row, so a column that was not set comes out transparent.
            line[x] = y >= r.top && y < r.bottom ? rmsColour : y >= p.top && y < p.bottom ? wave : 0;
        }
        std::fill(line + width, line + image.width(), QRgb(0));
    }
}

void drawPeaks(QImage &image, const LaneRendering &lane, const LaneGeometry &g, const WavePalette &palette,
               WaveformData &data)
{
    const int w = lane.size.width();
    const double h = g.height;
    const double ratio = lane.devicePixelRatio;
    LaneColumns columns;
    // With no columns at all the loop below is skipped, and the picture is still cleared and given
    // its zero line.
    if (!data.columns(g.range, lane.channel, &columns))
        columns.reset(0);
    const int n = std::min(w, columns.size());

    // Device rows as the painter would round a logical rectangle without antialiasing.
    const auto device = [ratio](double logical) { return int(std::lround(logical * ratio)); };
    std::vector<Span> peakSpans(size_t(image.width()));
    std::vector<Span> rmsSpans(size_t(image.width()));
    QList<QRectF> pending;
    const auto clampY = [h](double y) { return std::clamp(y, 0.0, h); };
    const auto setColumn = [&](std::vector<Span> &spans, int column, double top, double bottom) {
        // A column ends at the rounded edge where the next begins, so fractional ratios leave no
        // gap or overlap. At 1.5, columns 0, 1 and 2 fill device columns 0-1, 2 and 3-4.
        for (int x = device(column); x < std::min(device(column + 1), image.width()); ++x)
            spans[size_t(x)] = Span{device(top), device(bottom)};
    };
    for (int i = 0; i < n; ++i) {
        const ColumnState state = columns.stateAt(i);
        if (state == ColumnState::Pending) {
            // A run of pending columns becomes one rectangle: columns 3 to 5 give x 3, width 3.
            // Then i is set to 5, and the loop's own increment moves on to 6.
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
        // At height 100, silence has top and bottom at 50 and becomes 49.5 to 50.5, which is row
        // 50 at ratio 1. The clamp keeps the line inside the lane, so a wave lying wholly outside
        // the shown amplitudes appears on the edge row.
        if (bottom - top < 1.0) {
            // Silence still shows as a line.
            const double middle = std::clamp((top + bottom) / 2.0, 0.5, std::max(0.5, h - 0.5));
            setColumn(peakSpans, i, middle - 0.5, middle + 0.5);
        } else {
            setColumn(peakSpans, i, top, bottom);
        }
        const double rms = columns.rms.at(i);
        if (rms > 0.0 && g.range.framesPerPixel >= 4.0) {
            // The bar reaches from -rms to rms but is cut to the peaks: with rms 0.3, lo 0 and hi
            // 0.5 it covers 0 to 0.3.
            const double rmsTop = clampY(g.y(std::min(rms, hi)));
            const double rmsBottom = clampY(g.y(std::max(-rms, lo)));
            if (rmsBottom - rmsTop >= 1.0)
                setColumn(rmsSpans, i, rmsTop, rmsBottom);
        }
    }
    // The colours are premultiplied because fillSpans() stores raw pixels in a premultiplied
    // image.
    fillSpans(image, peakSpans, rmsSpans, qPremultiply(lane.wave.rgba()), qPremultiply(lane.rms.rgba()));

    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    if (!pending.isEmpty()) {
        painter.setBrush(QBrush(palette.pendingColor, Qt::BDiagPattern));
        painter.drawRects(pending);
    }
    const double zeroY = std::floor(g.y(0.0)) + 0.5;
    if (zeroY > 0.0 && zeroY < h)
        drawPixelRow(painter, 0.0, std::min(g.x(double(g.range.length)), double(w)), zeroY, palette.faintWave);
}

} // namespace

void drawPixelRow(QPainter &painter, double x1, double x2, double y, const QColor &colour)
{
    const QPaintDevice *device = painter.device();
    const QPaintEngine *engine = painter.paintEngine();
    // The conditions keep the direct fill to cases where logical and device pixels coincide and no
    // clip applies. At a device pixel ratio other than 1 the painter's transform scales, so the
    // line is drawn by QPainter.
    const bool direct = device && device->devType() == QInternal::Image && painter.isActive()
                        && painter.combinedTransform().type() == QTransform::TxNone && !painter.hasClipping()
                        && (!engine || engine->systemClip().isEmpty()) && !painter.testRenderHint(QPainter::Antialiasing)
                        && y - 0.5 == std::floor(y) && x1 < x2;
    if (!direct) {
        painter.setPen(QPen(colour, 1.0));
        painter.drawLine(QPointF(x1, y), QPointF(x2, y));
        return;
    }
    // The line rasteriser reads 26.6 fixed point, truncated, after cutting the line a pixel
    // outside the image.
    const double limit = device->width() + 1.0;
    if (x2 <= -1.0 || x1 >= limit)
        return;
    // In 64ths of a pixel, 10.99 becomes 703, and the shift gives column 10. An end at -0.5
    // becomes -32 and gives column -1, which fillRect() cuts off.
    const int a = int(std::max(x1, -1.0) * 64.0);
    const int b = int(std::min(x2, limit) * 64.0);
    // Ends that truncate to the same 64th, such as 3.001 and 3.01, draw nothing.
    if (a == b)
        return;
    const int first = a >> 6;
    const int last = b >> 6;
    painter.fillRect(QRect(first, int(std::floor(y)), last - first + 1, 1), colour);
}

void renderLane(QImage *out, const LaneRendering &lane, const WavePalette &palette, WaveformData &data)
{
    LaneRendering fitted = lane;
    fitted.devicePixelRatio = lane.devicePixelRatio > 0.0 ? lane.devicePixelRatio : 1.0;
    const double ratio = fitted.devicePixelRatio;
    // At least one pixel each way, since an empty QImage is null and cannot be painted on.
    const QSize pixels = QSize(int(std::lround(lane.size.width() * ratio)), int(std::lround(lane.size.height() * ratio)))
                             .expandedTo(QSize(1, 1));
    // A picture of the same size is drawn over again: allocating (and first touching) a
    // screen-sized picture on every scroll step costs more than drawing it.
    if (out->size() != pixels || out->format() != QImage::Format_ARGB32_Premultiplied)
        *out = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // Set on every call, because a reused picture may carry another ratio: 200x100 at ratio 2 and
    // 400x200 at ratio 1 have the same pixel size.
    out->setDevicePixelRatio(ratio);

    LaneGeometry geometry{double(lane.size.width()), double(lane.size.height()), lane.range, lane.amplitude};
    geometry.range.width = lane.size.width();
    if (lane.size.width() >= 1 && lane.size.height() >= 1 && geometry.range.framesPerPixel <= 0.5
        && geometry.range.length > 0) {
        out->fill(Qt::transparent);
        QPainter painter(out);
        // On false, the painter ends with this block, before drawPeaks() writes to the image and
        // opens its own painter on it.
        if (drawExact(painter, fitted, geometry, palette, data))
            return;
    }
    if (lane.size.width() < 1 || lane.size.height() < 1) {
        out->fill(Qt::transparent);
        return;
    }
    drawPeaks(*out, fitted, geometry, palette, data);
}

} // namespace cv::ui::editor
