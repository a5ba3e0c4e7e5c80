#include "ui/multitrack/ColumnLines.h"

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <vector>

namespace cv::ui::multitrack {

namespace {

// QPainter's line rasteriser reads coordinates as 26.6 fixed point, truncated.
int fixed26Dot6(double v)
{
    return int(v * 64.0);
}

QImage *paintedImage(const QPainter &painter)
{
    QPaintDevice *device = painter.device();
    return device && device->devType() == QInternal::Image ? static_cast<QImage *>(device) : nullptr;
}

// x * a / 255 for each byte of x, rounded as QPainter's blending rounds it.
QRgb byteMul(QRgb x, uint a)
{
    QRgb out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint t = ((x >> shift) & 0xff) * a;
        out |= (((t + (t >> 8) + 0x80) >> 8) & 0xff) << shift;
    }
    return out;
}

} // namespace

bool ColumnLines::canStoreDirectly(const QPainter &painter, const QColor &colour)
{
    return colour.isValid() && colour.rgba64().isOpaque() && paintsImageDirectly(painter);
}

bool ColumnLines::paintsImageDirectly(const QPainter &painter)
{
    const QImage *image = paintedImage(painter);
    if (!image || !painter.isActive())
        return false;
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QPaintEngine *engine = painter.paintEngine();
    return image->devicePixelRatio() == 1.0 && painter.combinedTransform().type() == QTransform::TxNone
        && !painter.hasClipping() && (!engine || engine->systemClip().isEmpty())
        && painter.compositionMode() == QPainter::CompositionMode_SourceOver && painter.opacity() == 1.0
        && !painter.testRenderHint(QPainter::Antialiasing);
}

void ColumnLines::draw(QPainter &painter, const QColor &colour) const
{
    if (m_lines.empty())
        return;
    if (!canStoreDirectly(painter, colour)) {
        QVector<QLineF> lines;
        lines.reserve(qsizetype(m_lines.size()));
        for (const Line &line : m_lines)
            lines.append(QLineF(line.column + 0.5, line.y1, line.column + 0.5, line.y2));
        painter.setPen(QPen(colour, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLines(lines);
        return;
    }
    // QPainter began on this image and so holds its only copy of the pixels: reading the rows
    // without detaching writes where the painter writes, in the order the calls come.
    QImage &image = *paintedImage(painter);
    const int width = image.width();
    const int height = image.height();
    const double limit = height + 1.0;
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    auto *pixels = reinterpret_cast<QRgb *>(const_cast<uchar *>(image.constBits()));
    const QRgb value = colour.rgba64().toArgb32();
    for (const Line &line : m_lines) {
        int column = line.column;
        int top = 0;
        int bottom = -1;
        if (line.y1 == line.y2) {
            // A line of no length is one point, at the rounded position.
            column = qRound(column + 0.5);
            top = bottom = qRound(line.y1);
        } else {
            // Clipped to a pixel beyond the image first, as QPainter does, which keeps far ends
            // within the fixed-point range.
            const int a = fixed26Dot6(std::clamp(std::min(line.y1, line.y2), -1.0, limit));
            const int b = fixed26Dot6(std::clamp(std::max(line.y1, line.y2), -1.0, limit));
            if (a == b)
                continue;
            top = a >> 6;
            bottom = b >> 6;
        }
        if (column < 0 || column >= width)
            continue;
        top = std::max(top, 0);
        bottom = std::min(bottom, height - 1);
        QRgb *at = pixels + qsizetype(top) * stride + column;
        for (int y = top; y <= bottom; ++y, at += stride)
            *at = value;
    }
}

void drawOutline(QPainter &painter, const QRectF &rect, const QColor &colour)
{
    const QImage *image = paintedImage(painter);
    // Only the shape checked against QPainter: half-pixel top and bottom, at least a pixel wide
    // and high, a pixel clear of every edge (near an edge QPainter's corners differ).
    const bool band = rect.top() - 0.5 == std::floor(rect.top()) && rect.height() == std::floor(rect.height());
    if (!image || !band || rect.width() < 1.0 || rect.height() < 1.0 || rect.left() < 0.5 || rect.top() < 1.5
        || rect.right() > image->width() - 1.5 || rect.bottom() > image->height() - 1.5
        || !ColumnLines::canStoreDirectly(painter, colour)) {
        painter.setPen(QPen(colour, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
        return;
    }
    const int left = fixed26Dot6(rect.left()) >> 6;
    const int right = fixed26Dot6(rect.right()) >> 6;
    const int top = int(std::floor(rect.top()));
    const int bottom = int(std::floor(rect.bottom()));
    const qsizetype stride = image->bytesPerLine() / qsizetype(sizeof(QRgb));
    auto *pixels = reinterpret_cast<QRgb *>(const_cast<uchar *>(image->constBits()));
    const QRgb value = colour.rgba64().toArgb32();
    std::fill(pixels + top * stride + left, pixels + top * stride + right + 1, value);
    std::fill(pixels + bottom * stride + left, pixels + bottom * stride + right + 1, value);
    for (int y = top + 1; y < bottom; ++y) {
        pixels[y * stride + left] = value;
        pixels[y * stride + right] = value;
    }
}

void drawDottedRow(QPainter &painter, double x1, double x2, double y, const QColor &colour)
{
    const QImage *image = paintedImage(painter);
    const bool centred = y - 0.5 == std::floor(y);
    if (!image || !centred || !(x2 - x1 >= 1.0) || !colour.isValid() || !ColumnLines::paintsImageDirectly(painter)) {
        painter.setPen(QPen(colour, 1.0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(x1, y), QPointF(x2, y));
        return;
    }
    const int row = int(std::floor(y));
    const double limit = image->width() + 1.0;
    if (row < 0 || row >= image->height() || x2 <= -1.0 || x1 >= limit)
        return;
    const int first = fixed26Dot6(std::max(x1, -1.0)) >> 6;
    const int last = fixed26Dot6(std::min(x2, limit)) >> 6;
    const QRgb value = colour.rgba64().premultiplied().toArgb32();
    const uint keep = 255 - qAlpha(value);
    auto *line = reinterpret_cast<QRgb *>(const_cast<uchar *>(image->constScanLine(row)));
    for (int x = first; x <= last; x += 3) {
        if (x < 0 || x >= image->width())
            continue;
        line[x] = keep == 0 ? value : value + byteMul(line[x], keep);
    }
}

namespace {

// QPainter fills a batch of spans on its own thread only while the batch holds fewer than
// 96 (it cuts bigger ones into pieces of 64 for its pool).
constexpr int kSpansOnThisThread = 95;

// An upper bound of the spans QPainter's rasteriser gives each row from `first` on: an edge
// touches at most one cell a pixel it crosses in a row, plus one, and each cell gives a span
// of its own and one for the run after it.
std::vector<int> spansPerRow(const QPolygonF &polygon, int first, int rows)
{
    std::vector<int> cells(size_t(rows), 0);
    const auto add = [&](int row, int count) {
        if (row >= first && row < first + rows)
            cells[size_t(row - first)] += count;
    };
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        const QPointF &p = polygon.at(i);
        const QPointF &q = polygon.at((i + 1) % polygon.size());
        const double top = std::min(p.y(), q.y());
        const double bottom = std::max(p.y(), q.y());
        const double dx = std::abs(q.x() - p.x());
        if (bottom == top) {
            add(int(std::floor(top)), int(std::ceil(dx)) + 2);
            continue;
        }
        const double slope = dx / (bottom - top);
        const int from = std::max(first, int(std::floor(top)));
        const int to = std::min(first + rows - 1, int(std::floor(bottom)));
        for (int row = from; row <= to; ++row) {
            const double along = std::min(bottom, row + 1.0) - std::max(top, double(row));
            add(row, int(std::ceil(std::max(0.0, along) * slope)) + 2);
        }
    }
    for (int &count : cells)
        count *= 2;
    return cells;
}

} // namespace

int fillPolygonInBands(QPainter &painter, const QPolygonF &polygon, const QColor &colour)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QImage *image = paintedImage(painter);
    const QPaintEngine *engine = painter.paintEngine();
    const bool direct = image && painter.isActive() && painter.combinedTransform().type() == QTransform::TxNone
                        && !painter.hasClipping() && (!engine || engine->systemClip().isEmpty());
    const QRectF bounds = polygon.boundingRect();
    const int first = std::max(0, int(std::floor(bounds.top())) - 1);
    const int last = image ? std::min(image->height() - 1, int(std::ceil(bounds.bottom())) + 1) : -1;
    if (!direct || polygon.size() < 3 || last < first) {
        painter.drawPolygon(polygon);
        painter.setBrush(Qt::NoBrush);
        return 1;
    }
    const std::vector<int> spans = spansPerRow(polygon, first, last - first + 1);
    int total = 0;
    for (int count : spans)
        total += count;
    if (total <= kSpansOnThisThread) {
        painter.drawPolygon(polygon);
        painter.setBrush(Qt::NoBrush);
        return 1;
    }
    int fills = 0;
    int row = first;
    while (row <= last) {
        int end = row;
        int count = spans[size_t(row - first)];
        while (end < last && count + spans[size_t(end + 1 - first)] <= kSpansOnThisThread)
            count += spans[size_t(++end - first)];
        painter.setClipRect(QRect(0, row, image->width(), end - row + 1));
        painter.drawPolygon(polygon);
        ++fills;
        row = end + 1;
    }
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    return fills;
}

} // namespace cv::ui::multitrack
