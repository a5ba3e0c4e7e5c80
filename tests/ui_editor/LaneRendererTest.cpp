// One lane's waveform picture: exact samples as a line with a square on each sample when
// zoomed in far enough, min/max columns otherwise, and a picture of twice the pixels on a
// display of twice the density. The samples are written here, so their places are known.

#include "EditorFixture.h"

#include "ui/editor/LaneRenderer.h"
#include "ui/editor/WavePalette.h"
#include "ui/editor/WaveformData.h"
#include "ui/editor/Workers.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <random>

using namespace cv;
using namespace cv::ui::editor;

namespace {

// 480 frames alternating +0.5 and -0.5 (even frames up), bound to display data.
struct Alternating : test::EditorFixture {
    Workers workers;
    WaveformData data{&workers};
    services::WaveItem *item = nullptr;
    WavePalette palette = makeWavePalette(nullptr);

    Alternating()
    {
        std::vector<float> samples(480);
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = k % 2 == 0 ? 0.5f : -0.5f;
        item = open(floatFile(QStringLiteral("alternating.wav"), {samples}, 48000));
        EXPECT_TRUE(item);
        data.setDocument(item->document(), item->peakView(), store());
        EXPECT_TRUE(test::waitUntil([&] { return data.peaksComplete(); }));
    }

    // 400 x 200 logical pixels from frame 100, rendered again once the exact samples of the
    // view have arrived.
    QImage render(double framesPerPixel, double ratio = 1.0)
    {
        const LaneRendering lane{0, QSize(400, 200), ratio, palette.wave, palette.waveRms,
                                 ViewRange{100.0, framesPerPixel, 400, 480}, AmplitudeZoom()};
        QImage picture;
        renderLane(&picture, lane, palette, data);
        EXPECT_TRUE(test::waitUntil([&] { return data.samples(0, 99, 100) != nullptr; }));
        renderLane(&picture, lane, palette, data);
        EXPECT_DOUBLE_EQ(picture.devicePixelRatio(), ratio);
        return picture;
    }
};

bool isColour(const QImage &image, int x, int y, const QColor &colour)
{
    const QColor c = image.pixelColor(x, y);
    return c.alpha() == 255 && std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                                       + std::abs(c.blue() - colour.blue()) <= 6;
}

// Pixels of a row that are drawn at all.
int drawnInRow(const QImage &image, int y)
{
    int drawn = 0;
    for (int x = 0; x < image.width(); ++x)
        drawn += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    return drawn;
}

} // namespace

TEST(LaneRenderer, ExactSamplesAreALineWithASquareOnEverySampleFromSixPixelsASample)
{
    Alternating f;
    // 8 pixels a sample: sample k at x = (k - 100) x 8, y = 100 -+ 50 (up for even k).
    const QImage close = f.render(1.0 / 8.0);
    ASSERT_EQ(close.size(), QSize(400, 200));
    for (int k : {101, 102, 120, 149}) {
        SCOPED_TRACE(k);
        const int x = (k - 100) * 8;
        const int y = k % 2 == 0 ? 50 : 150;
        EXPECT_TRUE(isColour(close, x, y, f.palette.waveRms)) << "the sample's square";
        EXPECT_TRUE(isColour(close, x + 1, y + 1, f.palette.waveRms)); // 5 x 5, its edges antialiased
        EXPECT_FALSE(isColour(close, x + 4, y, f.palette.waveRms));
    }
    // The line between samples crosses the middle rows.
    EXPECT_GT(drawnInRow(close, 80), 40);
}

TEST(LaneRenderer, HalfASampleAPixelIsStillExactAndJustBeyondItColumnsTakeOver)
{
    Alternating f;
    // At 0.5 frames a pixel the line runs from +0.5 to -0.5 every two pixels: it crosses row
    // 80 (+0.2) in every pair of columns. No squares this far out.
    const QImage exact = f.render(0.5);
    EXPECT_GT(drawnInRow(exact, 80), 150);
    int squares = 0;
    for (int x = 0; x < 400; ++x)
        squares += isColour(exact, x, 50, f.palette.waveRms) ? 1 : 0;
    EXPECT_EQ(squares, 0);
    // At 0.51 each column holds at most one sample: a 1-pixel bar at +-0.5, nothing between.
    const QImage columns = f.render(0.51);
    EXPECT_EQ(drawnInRow(columns, 80), 0);
    EXPECT_GT(drawnInRow(columns, 50) + drawnInRow(columns, 49) + drawnInRow(columns, 150) + drawnInRow(columns, 149), 150);
}

TEST(LaneRenderer, TwiceTheDensityGivesTwiceThePixelsInTheSamePlaces)
{
    Alternating f;
    const QImage image = f.render(1.0 / 8.0, 2.0);
    ASSERT_EQ(image.size(), QSize(800, 400));
    // Sample 102 at logical (16, 50): device (32, 100), its square now 10 device pixels wide.
    EXPECT_TRUE(isColour(image, 32, 100, f.palette.waveRms));
    EXPECT_TRUE(isColour(image, 35, 103, f.palette.waveRms));
    EXPECT_TRUE(isColour(image, 18, 300, f.palette.waveRms)); // sample 101 at logical (8, 150)
}

TEST(LaneRenderer, ColumnsWithoutPeaksYetAreHatched)
{
    // Peaks of a long file are built in the background; right after opening, columns whose
    // peaks are missing come back pending and are hatched in the pending colour.
    test::EditorFixture f;
    const QString file = f.soxFile(QStringLiteral("long.wav"), 48000, 2, {"600", "sine", "440", "vol", "0.5"});
    services::WaveItem *item = f.open(file);
    ASSERT_TRUE(item);
    Workers workers;
    WaveformData data(&workers);
    data.setDocument(item->document(), item->peakView(), f.store());
    const WavePalette palette = makeWavePalette(nullptr);
    const LaneRendering lane{0, QSize(400, 200), 1.0, palette.wave, palette.waveRms,
                             ViewRange{0.0, 600.0 * 48000 / 400, 400, 600 * 48000}, AmplitudeZoom()};
    LaneColumns columns;
    ASSERT_TRUE(data.columns(lane.range, 0, &columns));
    int pending = -1;
    for (int x = 0; x < columns.size() && pending < 0; ++x)
        if (columns.stateAt(x) == ColumnState::Pending)
            pending = x;
    if (pending < 0)
        GTEST_SKIP() << "the peaks were complete before the first look";
    QImage image;
    renderLane(&image, lane, palette, data);
    // The hatch: some pixels of the pending column's run in the pending colour, some clear.
    int hatched = 0, clear = 0;
    for (int y = 0; y < 200; ++y) {
        const QColor c = image.pixelColor(pending, y);
        hatched += c.alpha() > 0 ? 1 : 0;
        clear += c.alpha() == 0 ? 1 : 0;
    }
    EXPECT_GT(hatched, 10);
    EXPECT_GT(clear, 10);
}

TEST(LaneRenderer, PixelRowsMatchTheLineQPainterDraws)
{
    // The zero line: on a pixel centre, from any left to any right, through the image's
    // edges, in translucent and opaque colours over a background of every shade.
    constexpr int kWidth = 64;
    constexpr int kHeight = 24;
    QImage background(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < kHeight; ++i) {
        for (int j = 0; j < kWidth; ++j)
            background.setPixel(j, i, qRgba(j * 2, i * 5, (i * j) % 128, 128 + j));
    }
    std::mt19937 random(8);
    std::uniform_real_distribution<double> x(-6.0, kWidth + 6.0);
    std::uniform_int_distribution<int> row(-1, kHeight);
    std::uniform_int_distribution<int> channel(0, 255);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        double a = x(random);
        double b = x(random);
        if (a > b)
            std::swap(a, b);
        if (round % 4 == 1) {
            a = std::round(a);
            b = std::round(b);
        } else if (round % 4 == 2) {
            b = a + (round % 3) / 128.0;
        }
        const double y = row(random) + 0.5;
        const QColor colour(channel(random), channel(random), channel(random), round % 5 ? channel(random) : 255);
        QImage filled = background;
        {
            QPainter painter(&filled);
            drawPixelRow(painter, a, b, y, colour);
        }
        QImage drawn = background;
        {
            QPainter painter(&drawn);
            painter.setPen(QPen(colour, 1.0));
            painter.drawLine(QPointF(a, y), QPointF(b, y));
        }
        ASSERT_EQ(filled, drawn) << a << " " << b << " " << y;
    }
}
