#pragma once

#include <vector>

class QColor;
class QPainter;
class QPolygonF;
class QRectF;

namespace cv::ui::multitrack {

// Vertical lines through the centres of pixel columns, drawn exactly as QPainter draws them
// with a 1-px solid pen of square caps and antialiasing off: a line from y1 to y2 covers the
// rows floor(y1) to floor(y2), both ends taken to 1/64 px (toward zero), and a line whose
// ends meet there covers nothing; ends that are equal make one point, rounded. A waveform is
// tens of thousands of such lines a frame, and QPainter blends them a pixel at a time; on a
// 32-bit image painted untransformed and unclipped, in an opaque colour, `draw` stores the
// same pixels straight into the image's rows instead, else it hands the lines to QPainter.
// Main thread only, as any painting.
class ColumnLines
{
public:
    void reserve(int count) { m_lines.reserve(size_t(count)); }
    void clear() { m_lines.clear(); }
    bool isEmpty() const { return m_lines.empty(); }
    // A line at the centre of `column` from `y1` to `y2`, in either order.
    void append(int column, double y1, double y2) { m_lines.push_back(Line{y1, y2, column}); }
    void draw(QPainter &painter, const QColor &colour) const;

    // Whether `draw` writes into the painter's image itself rather than through QPainter.
    static bool canStoreDirectly(const QPainter &painter, const QColor &colour);
    // Whether the painter paints an image untransformed and unclipped, so that pixels stored
    // into it land where QPainter would put them.
    static bool paintsImageDirectly(const QPainter &painter);

private:
    struct Line {
        double y1;
        double y2;
        int column;
    };
    std::vector<Line> m_lines;
};

// What QPainter::drawRect(`rect`) draws with no brush and a 1-px solid pen of square caps,
// antialiasing off. A clip's outline is a row's whole-pixel band inset by half a pixel: when
// it lies a pixel or more inside the image and ColumnLines could store directly, its four
// sides are stored as QPainter would draw them (the columns floor(left) to floor(right), to
// 1/64 px, the rows floor(top) to floor(bottom)); else QPainter draws it. Leaves the pen and
// brush as they were only when it stores.
void drawOutline(QPainter &painter, const QRectF &rect, const QColor &colour);

// What QPainter::drawLine from (`x1`, `y`) to (`x2`, `y`) draws with a 1-px dotted pen of
// square caps, antialiasing off, `y` on a pixel centre and `x1` left of `x2`: a dot on the
// first column, floor(x1) to 1/64 px once the line is cut a pixel outside the image, and on
// every third column after it up to floor(x2), each blended over the image as QPainter blends
// a solid colour. Stored directly when ColumnLines could (in any colour), else drawn by
// QPainter; QPainter hands a long dotted line's pixels to a thread pool and waits for it.
void drawDottedRow(QPainter &painter, double x1, double x2, double y, const QColor &colour);

// What QPainter::drawPolygon(`polygon`) fills with no pen and a solid `colour` brush, in the
// painter's antialiasing: QPainter hands the spans of one fill to a thread pool and waits for
// it once they pass about a hundred, a round trip that costs more than a fade's whole shade.
// On an image painted untransformed and unclipped the polygon is filled a band of rows at a
// time under a clip, each band short enough to stay on this thread; a clip only drops spans,
// so every pixel is the one a single fill gives. Leaves the pen and brush empty; returns the
// number of fills made.
int fillPolygonInBands(QPainter &painter, const QPolygonF &polygon, const QColor &colour);

} // namespace cv::ui::multitrack
