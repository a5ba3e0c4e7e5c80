// The waveform's column lines and the clips' outlines, stored straight into the background
// image, against what QPainter itself draws for the same lines and rectangles: every pixel
// the same, at ends anywhere between and on pixel boundaries, and QPainter drawing them
// wherever the shortcut does not hold.

#include "ui/multitrack/ColumnLines.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <random>

using namespace cv::ui::multitrack;

namespace {

// Random coordinates in the tests run a few pixels past this width and the height below, so lines
// and shapes that are partly or wholly outside the image are compared too.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
const QRgb kBackground = qRgb(20, 24, 30);

QImage blank()
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    // A new QImage leaves its pixels uninitialised, so the fill is what lets two separately made
    // images be compared whole.
    image.fill(kBackground);
    return image;
}

// The reference pen. Its square cap lengthens a line by half a pixel at each end, and that decides
// which rows a line covers.
QPen plainPen(const QColor &colour)
{
    return QPen(colour, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// A colour with 16-bit components, as mixing theme colours gives.
QColor mixedColour(std::mt19937 &random)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    return QColor::fromRgbF(unit(random), unit(random), unit(random));
}

} // namespace

// Each round gives the same 40 lines to ColumnLines and, as QLineF, to QPainter, draws them into
// two blank images and compares these whole. Lines that fall on the same column are thereby
// compared as well.
TEST(ColumnLines, StoresThePixelsQPainterDraws)
{
    // The fixed seed repeats the same sequence on each run, so the round named in a failure can be
    // reached again.
    std::mt19937 random(55);
    std::uniform_real_distribution<double> y(-4.0, kHeight + 4.0);
    std::uniform_int_distribution<int> column(-2, kWidth + 1);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const QColor colour = mixedColour(random);
        QVector<QLineF> reference;
        ColumnLines lines;
        for (int i = 0; i < 40; ++i) {
            double a = y(random);
            double b = y(random);
            switch (i % 5) {
            case 1: // ends on pixel centres and edges
                a = std::round(a * 2.0) / 2.0;
                b = std::round(b * 2.0) / 2.0;
                break;
            case 2: // both ends within one 1/64 px step, or just either side of one
                // Case 2 meets i = 2, 7, 12 and so on, even and odd in turn, so the end lies just
                // below a 1/64 step for i = 2 and just above it for i = 7.
                a = std::round(a * 64.0) / 64.0 + (i % 2 ? 1e-9 : -1e-9);
                // Over the rounds the length is 0, 1/128 or 2/128 px: nothing, half a step or one
                // whole step.
                b = a + (round % 3) / 128.0;
                break;
            case 3: // no length at all
                b = a;
                break;
            // The remaining cases, 0 and 4, keep both random ends, in either order.
            default:
                break;
            }
            const int x = column(random);
            lines.append(x, a, b);
            // ColumnLines takes the column's index, QPainter its centre: column 5 is the line at x
            // = 5.5.
            reference.append(QLineF(x + 0.5, a, x + 0.5, b));
        }
        QImage stored = blank();
        {
            // The inner scope ends the painter before the image is compared.
            QPainter painter(&stored);
            // Without this check a fall back to QPainter would make both images alike and the
            // stored pixels would go untested.
            ASSERT_TRUE(ColumnLines::canStoreDirectly(painter, colour));
            lines.draw(painter, colour);
        }
        QImage drawn = blank();
        {
            QPainter painter(&drawn);
            painter.setPen(plainPen(colour));
            painter.drawLines(reference);
        }
        ASSERT_EQ(stored, drawn);
    }
}

TEST(ColumnLines, CoversTheRowsOfItsEnds)
{
    // 10.2 to 20.7 covers the rows whose centres lie within 9.7 to 21.2: 10 to 20.
    const QColor colour(200, 180, 60);
    QImage image = blank();
    {
        QPainter painter(&image);
        ColumnLines lines;
        // The lower end comes first, so the order of the ends must not matter.
        lines.append(5, 20.7, 10.2);
        lines.draw(painter, colour);
    }
    // Row 9 has its centre at 9.5, outside 9.7 to 21.2, and so has row 21 with 21.5. Both keep the
    // background.
    EXPECT_EQ(image.pixel(5, 9), kBackground);
    EXPECT_EQ(image.pixel(5, 10), colour.rgb());
    EXPECT_EQ(image.pixel(5, 20), colour.rgb());
    EXPECT_EQ(image.pixel(5, 21), kBackground);
    // One pixel of width around x = 5.5 reaches from 5 to 6, so the neighbouring columns stay
    // untouched.
    EXPECT_EQ(image.pixel(4, 15), kBackground);
    EXPECT_EQ(image.pixel(6, 15), kBackground);
}

// Each case breaks one condition for storing directly. The shortcut must then be refused, and draw
// and drawOutline must still give what QPainter gives under the same settings.
TEST(ColumnLines, LeavesToQPainterWhatItCannotStore)
{
    struct Case {
        const char *name;
        QColor colour;
        // Run on both painters before they draw, so that the two images differ only in who draws
        // the shapes.
        std::function<void(QPainter &)> setUp;
    };
    const QColor opaque(90, 140, 210);
    const std::vector<Case> cases = {
        {"translucent colour", QColor(90, 140, 210, 102), [](QPainter &) {}},
        {"clipped", opaque, [](QPainter &p) { p.setClipRect(QRect(0, 0, 30, 30)); }},
        {"scaled", opaque, [](QPainter &p) { p.scale(2.0, 2.0); }},
        {"moved", opaque, [](QPainter &p) { p.translate(3.0, 0.0); }},
        {"antialiased", opaque, [](QPainter &p) { p.setRenderHint(QPainter::Antialiasing); }},
        {"half opacity", opaque, [](QPainter &p) { p.setOpacity(0.5); }},
        {"other composition", opaque, [](QPainter &p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage stored = blank();
        {
            QPainter painter(&stored);
            // Must come before canStoreDirectly, which judges the painter's present state.
            c.setUp(painter);
            EXPECT_FALSE(ColumnLines::canStoreDirectly(painter, c.colour));
            ColumnLines lines;
            lines.append(7, 3.3, 40.6);
            lines.append(20, 11.0, 11.5);
            lines.draw(painter, c.colour);
            // The line in column 7 crosses the outline's top and bottom, so a translucent colour
            // is blended twice at the crossings, here as in the reference.
            drawOutline(painter, QRectF(2.7, 4.5, 30.2, 20.0), c.colour);
        }
        QImage drawn = blank();
        {
            QPainter painter(&drawn);
            c.setUp(painter);
            painter.setPen(plainPen(c.colour));
            painter.drawLines(QVector<QLineF>{QLineF(7.5, 3.3, 7.5, 40.6), QLineF(20.5, 11.0, 20.5, 11.5)});
            painter.drawRect(QRectF(2.7, 4.5, 30.2, 20.0));
        }
        EXPECT_EQ(stored, drawn);
    }
    // A 2x image is painted through a scale: QPainter draws.
    QImage sharp(kWidth * 2, kHeight * 2, QImage::Format_RGB32);
    sharp.setDevicePixelRatio(2.0);
    QPainter painter(&sharp);
    EXPECT_FALSE(ColumnLines::canStoreDirectly(painter, opaque));
}

TEST(ColumnLines, OutlinesMatchQPainterInsideAndAtTheEdges)
{
    // A clip's band: whole-pixel top and height, any left and width, inset by half a pixel.
    std::mt19937 random(10);
    std::uniform_real_distribution<double> left(-8.0, kWidth + 2.0);
    std::uniform_real_distribution<double> width(0.3, 50.0);
    std::uniform_int_distribution<int> top(-3, kHeight - 4);
    std::uniform_int_distribution<int> height(1, kHeight);
    int stored = 0;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        double l = left(random);
        double w = width(random);
        // One round in four puts the left and the width on half pixels, where the inset edges fall
        // exactly on pixel centres or boundaries.
        if (round % 4 == 1) {
            l = std::round(l * 2.0) / 2.0;
            w = std::round(w * 2.0) / 2.0;
        }
        // A left of 2 and a width of 10 become an outline from 2.5 to 11.5. Widths below 1 turn
        // negative, 0.3 into -0.7, so outlines without a proper extent are compared too.
        const QRectF band = QRectF(l, top(random), w, height(random)).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor colour = mixedColour(random);
        QImage direct = blank();
        {
            QPainter painter(&direct);
            drawOutline(painter, band, colour);
        }
        QImage drawn = blank();
        {
            QPainter painter(&drawn);
            painter.setPen(plainPen(colour));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(band);
        }
        ASSERT_EQ(direct, drawn) << band.left() << " " << band.top() << " " << band.width() << " " << band.height();
        // The count goes by the band's position and size alone; it does not ask drawOutline which
        // way it took.
        if (band.left() >= 0.5 && band.right() <= kWidth - 1.5 && band.top() >= 1.5 && band.bottom() <= kHeight - 1.5
            && band.width() >= 1.0 && band.height() >= 1.0)
            ++stored;
    }
    EXPECT_GT(stored, 300) << "the outlines stored directly were compared too";
}

TEST(ColumnLines, DottedRowsMatchQPainter)
{
    // A clip's gain line: on a pixel centre, from any left to any right, through the image's
    // edges, in translucent and opaque colours over a background of every shade.
    std::mt19937 random(21);
    std::uniform_real_distribution<double> x(-12.0, kWidth + 12.0);
    std::uniform_int_distribution<int> row(-1, kHeight);
    std::uniform_int_distribution<int> alpha(0, 255);
    int stored = 0;
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        double a = x(random);
        double b = x(random);
        if (a > b)
            std::swap(a, b);
        if (round % 5 == 1) {
            a = std::round(a * 2.0) / 2.0;
            b = std::round(b * 2.0) / 2.0;
        }
        // Row -1 gives y = -0.5 and row 48 gives 48.5, so rows just outside the image are drawn
        // too.
        const double y = row(random) + 0.5;
        QColor colour = mixedColour(random);
        colour.setAlphaF(round % 4 == 0 ? 1.0f : float(alpha(random)) / 255.0f);
        QImage background(kWidth, kHeight, QImage::Format_RGB32);
        for (int i = 0; i < kHeight; ++i) {
            // The products stay within a byte, at most 63 * 4 = 252 and 47 * 5 = 235, so the
            // shades run on without wrapping.
            for (int j = 0; j < kWidth; ++j)
                background.setPixel(j, i, qRgb(j * 4, i * 5, (i * j) % 256));
        }
        QImage direct = background;
        {
            QPainter painter(&direct);
            // Counted before drawing: rounds in which the painter allows direct access and the row
            // is at least one pixel long.
            stored += ColumnLines::paintsImageDirectly(painter) && b - a >= 1.0 ? 1 : 0;
            drawDottedRow(painter, a, b, y, colour);
        }
        QImage drawn = background;
        {
            QPainter painter(&drawn);
            // The dots are counted from the line's start, so for a start left of the image the
            // part outside still decides where the visible dots fall.
            painter.setPen(QPen(colour, 1.0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
            painter.drawLine(QPointF(a, y), QPointF(b, y));
        }
        ASSERT_EQ(direct, drawn) << a << " " << b << " " << y << " " << colour.name(QColor::HexArgb).toStdString();
    }
    EXPECT_GT(stored, 1500);
}

TEST(ColumnLines, BandedFillsMatchOneQPainterFill)
{
    // A clip's fade shade: the region between a fade curve and the body's top, antialiased,
    // in a translucent colour over a background of every shade; also wild polygons through
    // the image's edges, and the same without antialiasing.
    std::mt19937 random(33);
    std::uniform_real_distribution<double> x(-20.0, kWidth + 20.0);
    std::uniform_real_distribution<double> y(-10.0, kHeight + 10.0);
    std::uniform_int_distribution<int> alpha(1, 255);
    QImage background(kWidth, kHeight, QImage::Format_RGB32);
    for (int i = 0; i < kHeight; ++i) {
        for (int j = 0; j < kWidth; ++j)
            background.setPixel(j, i, qRgb(j * 4, i * 5, (i * j) % 256));
    }
    int banded = 0;
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        QPolygonF polygon;
        if (round % 3 != 2) {
            double a = x(random);
            double b = x(random);
            if (a > b)
                std::swap(a, b);
            const double top = round % 2 ? std::floor(y(random)) : y(random);
            // The bottom lies at least 2 px below the top, so the shape never collapses to a line.
            const double bottom = top + std::abs(y(random) - top) + 2.0;
            // About one point for every 3 px, within limits: a fade 60 px wide gets 20 steps, one
            // of 6 px gets 4.
            const int n = std::clamp(int((b - a) / 3.0), 4, 80);
            for (int i = 0; i <= n; ++i) {
                const double t = double(i) / n;
                // The curve runs from (a, bottom) at t = 0 to (b, top) at t = 1. The two points
                // appended after it lead back along the top, and the polygon closes down its left
                // side.
                polygon.append(QPointF(a + (b - a) * t, bottom - (bottom - top) * std::sqrt(t)));
            }
            polygon.append(QPointF(b, top));
            polygon.append(QPointF(a, top));
        } else {
            // Only rounds with a remainder of 2 by three come here, so round % 9 is 2, 5 or 8 and
            // the polygon has 5, 8 or 11 corners, often with crossing sides.
            for (int i = 0; i < 3 + round % 9; ++i)
                polygon.append(QPointF(x(random), y(random)));
        }
        QColor colour = mixedColour(random);
        colour.setAlphaF(round % 5 == 0 ? 1.0f : float(alpha(random)) / 255.0f);
        const bool smooth = round % 7 != 3;
        QImage filled = background;
        {
            QPainter painter(&filled);
            painter.setRenderHint(QPainter::Antialiasing, smooth);
            // A result above one counts as a fill made in bands.
            banded += fillPolygonInBands(painter, polygon, colour) > 1 ? 1 : 0;
            // No clip may be left on the painter, or the caller's later drawing would be cut off.
            EXPECT_FALSE(painter.hasClipping());
        }
        QImage drawn = background;
        {
            QPainter painter(&drawn);
            painter.setRenderHint(QPainter::Antialiasing, smooth);
            // A new painter has a black pen, which would add an outline to the reference.
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            // Without a fill rule given, drawPolygon fills by the odd-even rule, which decides the
            // areas where the sides cross.
            painter.drawPolygon(polygon);
        }
        ASSERT_EQ(filled, drawn) << colour.name(QColor::HexArgb).toStdString();
    }
    EXPECT_GT(banded, 500) << "fills made in bands were compared too";
}
