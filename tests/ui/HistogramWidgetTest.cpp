/*
 * Drives a histogram widget from the outside and checks its bin smoothing, its geometry, its input
 * handling and its painted pixels. Smoothing is a static function tested on hand-made bins, while
 * the other tests build a widget of 208 x 120, which gives a plot of 200 x 96 at (4, 4). The
 * expected zone edges, clipping boxes and drag amounts all follow from that size. Mouse and key
 * events go in through QTest and come out as signals recorded by spies. The pixel checks call
 * grab() first, so that the cache is read after a paint.
 */
#include "ui/kit/HistogramWidget.h"
#include "ui/kit/Theme.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using cv::ui::HistogramWidget;
namespace Theme = cv::ui::Theme;

namespace {

// Gives every bin the same count. Smoothing must return such bins unchanged, and tests set single
// bins on top of them.
HistogramWidget::Bins flat(uint32_t value)
{
    HistogramWidget::Bins bins;
    bins.fill(value);
    return bins;
}

} // namespace

TEST(HistogramWidgetTest, SmoothingMatchesTheBinomialKernel)
{
    // Three passes of [1 2 1] / 4 are [1 6 15 20 15 6 1] / 64.
    HistogramWidget::Bins impulse = flat(0);
    // 64 is the kernel's divisor, so the smoothed counts are whole numbers. Bin 128 is far enough
    // from both ends for the edge rules to play no part.
    impulse[128] = 64;
    const std::array<double, 256> spread = HistogramWidget::smoothBins(impulse);
    const double expected[7] = {1, 6, 15, 20, 15, 6, 1};
    // Each pass spreads a count by one bin to either side, so three passes reach bins 125 to 131.
    for (int k = 0; k < 7; ++k)
        EXPECT_DOUBLE_EQ(spread[125 + k], expected[k]) << "bin " << 125 + k;
    // Bins 124 and 132 are four away from the impulse, one more than three passes can reach.
    EXPECT_EQ(spread[124], 0.0);
    EXPECT_EQ(spread[132], 0.0);

    // The end bins hold clipped pixels: they take their neighbours' counts first.
    HistogramWidget::Bins clipped = flat(10);
    // If either end count entered a pass, the bins beside it would rise far above 10, so the
    // replacement has to come before the first pass.
    clipped[0] = 5000;
    clipped[255] = 7000;
    for (double v : HistogramWidget::smoothBins(clipped))
        EXPECT_DOUBLE_EQ(v, 10.0);

    // At the edge the outside neighbour is the end bin itself, so no count is lost:
    // [64 64 0 ...] by hand, pass by pass: [64 48 16], [60 44 20 4], [56 42 22 7 1].
    HistogramWidget::Bins edge = flat(0);
    // Bin 0 is empty here but takes the 64 of bin 1 before the passes, which gives the starting
    // row 64, 64, 0. The result still sums to 128: 56 + 42 + 22 + 7 + 1.
    edge[1] = 64;
    const std::array<double, 256> atEdge = HistogramWidget::smoothBins(edge);
    const double byHand[6] = {56, 42, 22, 7, 1, 0};
    for (int k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(atEdge[k], byHand[k]) << "bin " << k;
}

TEST(HistogramWidgetTest, PlotAndZonesFollowTheSize)
{
    // The plot is 208 - 2 * 4 = 200 wide. Its height is 120 less 4 pixels above and 20 below, 16
    // of which belong to the text line.
    HistogramWidget histogram;
    histogram.resize(208, 120);
    EXPECT_EQ(histogram.plotRect(), QRect(4, 4, 200, 96));
    // The zones take 10, 20, 40, 20 and 10 percent of the plot width and join without gaps: 4 + 20
    // = 24, 24 + 40 = 64 and so on.
    const QRect zones[5] = {QRect(4, 4, 20, 96), QRect(24, 4, 40, 96), QRect(64, 4, 80, 96), QRect(144, 4, 40, 96),
                            QRect(184, 4, 20, 96)};
    for (int z = 0; z < 5; ++z)
        EXPECT_EQ(histogram.zoneRect(z), zones[z]) << z;
    // An index past the last zone gives a null rectangle.
    EXPECT_EQ(histogram.zoneRect(5), QRect());
    // Both sides of each border are probed: x = 3 is just outside the plot, 23 is the last column
    // of Blacks and 24 the first of Shadows. (203, 99) is the plot's last pixel, as 4 + 200 - 1 =
    // 203 and 4 + 96 - 1 = 99.
    EXPECT_EQ(histogram.zoneAt(QPointF(3, 50)), HistogramWidget::NoZone);
    EXPECT_EQ(histogram.zoneAt(QPointF(23, 50)), HistogramWidget::Blacks);
    EXPECT_EQ(histogram.zoneAt(QPointF(24, 50)), HistogramWidget::Shadows);
    EXPECT_EQ(histogram.zoneAt(QPointF(203, 99)), HistogramWidget::Whites);
    // The 13-pixel boxes sit 2 pixels inside the plot's upper corners: 4 + 2 = 6 on the left, 204
    // - 2 - 13 = 189 on the right.
    EXPECT_EQ(histogram.shadowClipBox(), QRect(6, 6, 13, 13));
    EXPECT_EQ(histogram.highlightClipBox(), QRect(189, 6, 13, 13));

    // Without the readout and the information line the plot reaches 4 pixels from the bottom.
    histogram.setShowReadout(false);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1.
    EXPECT_EQ(histogram.plotRect().bottom() + 1, 120 - 4);
    EXPECT_EQ(histogram.sizeHint(), QSize(280, 104));
    // An information text brings the line back even with the readout hidden: the plot shrinks to
    // 96 again and the preferred height grows by 16, from 104 to 120.
    histogram.setInfoText(QStringLiteral("1920 x 1080"));
    EXPECT_EQ(histogram.plotRect().height(), 96);
    EXPECT_EQ(histogram.sizeHint(), QSize(280, 120));
    EXPECT_EQ(histogram.minimumSizeHint(), QSize(120, 72));
}

TEST(HistogramWidgetTest, ZoneDragsPassATwoPixelThreshold)
{
    HistogramWidget histogram;
    histogram.resize(208, 120);
    histogram.setZonesEnabled(true);
    QSignalSpy started(&histogram, &HistogramWidget::zoneDragStarted);
    QSignalSpy dragged(&histogram, &HistogramWidget::zoneDragged);
    QSignalSpy finished(&histogram, &HistogramWidget::zoneDragFinished);

    // A 1-pixel wobble is no drag, and its release says nothing.
    QTest::mousePress(&histogram, Qt::LeftButton, {}, QPoint(100, 50));
    QTest::mouseMove(&histogram, QPoint(101, 50));
    QTest::mouseRelease(&histogram, Qt::LeftButton, {}, QPoint(101, 50));
    EXPECT_EQ(started.count() + dragged.count() + finished.count(), 0);
    EXPECT_EQ(histogram.selectedZone(), HistogramWidget::Exposure);

    // x = 40 lies in Shadows, which covers 24 to 63. The press itself selects the zone, before any
    // movement.
    QTest::mousePress(&histogram, Qt::LeftButton, {}, QPoint(40, 50));
    EXPECT_EQ(histogram.selectedZone(), HistogramWidget::Shadows);
    // Two pixels from the press are enough: this move both starts the drag and reports its first
    // amount, 2 / 200 = 0.01.
    QTest::mouseMove(&histogram, QPoint(42, 50));
    // 30 - 40 = -10 pixels, and -10 / 200 = -0.05. Counted from the previous move it would be
    // -0.06.
    QTest::mouseMove(&histogram, QPoint(30, 50));
    QTest::mouseRelease(&histogram, Qt::LeftButton, {}, QPoint(30, 50));
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).value<HistogramWidget::Zone>(), HistogramWidget::Shadows);
    ASSERT_EQ(dragged.count(), 2);
    EXPECT_DOUBLE_EQ(dragged.at(0).at(1).toDouble(), 0.01);
    EXPECT_DOUBLE_EQ(dragged.at(1).at(1).toDouble(), -0.05); // measured from the press
    EXPECT_EQ(finished.count(), 1);
}

TEST(HistogramWidgetTest, KeysStepTheSelectedZoneAndToggleTheOverlays)
{
    HistogramWidget histogram;
    histogram.resize(208, 120);
    QSignalSpy dragged(&histogram, &HistogramWidget::zoneDragged);
    QSignalSpy toggled(&histogram, &HistogramWidget::clippingOverlayToggled);

    // Zone keys need the zones on; J works always.
    QTest::keyClick(&histogram, Qt::Key_Up);
    EXPECT_EQ(dragged.count(), 0);
    histogram.setZonesEnabled(true);
    // Five zones are at most four steps apart, so four presses reach Blacks from any starting zone
    // as long as the selection stops at the end.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&histogram, Qt::Key_Left);
    EXPECT_EQ(histogram.selectedZone(), HistogramWidget::Blacks);
    // Up adds 0.02. Minus with Shift steps the other way and five times as far, -0.1.
    QTest::keyClick(&histogram, Qt::Key_Up);
    QTest::keyClick(&histogram, Qt::Key_Minus, Qt::ShiftModifier);
    ASSERT_EQ(dragged.count(), 2);
    EXPECT_EQ(dragged.at(0).at(0).value<HistogramWidget::Zone>(), HistogramWidget::Blacks);
    EXPECT_DOUBLE_EQ(dragged.at(0).at(1).toDouble(), 0.02);
    EXPECT_DOUBLE_EQ(dragged.at(1).at(1).toDouble(), -0.1);

    // A press up to 3 pixels outside a clipping box toggles it, zones or not.
    histogram.setZonesEnabled(false);
    // The box ends at (18, 18), so the first click lands on (21, 21) and toggles, while the second
    // lands on (22, 22) and must leave the count at 1.
    const QRect shadow = histogram.shadowClipBox();
    QTest::mouseClick(&histogram, Qt::LeftButton, {}, shadow.bottomRight() + QPoint(3, 3));
    EXPECT_TRUE(histogram.shadowOverlay());
    EXPECT_FALSE(histogram.highlightOverlay());
    QTest::mouseClick(&histogram, Qt::LeftButton, {}, shadow.bottomRight() + QPoint(4, 4));
    EXPECT_EQ(toggled.count(), 1);
    // J with one on turns both off; with both off, both on.
    QTest::keyClick(&histogram, Qt::Key_J);
    EXPECT_FALSE(histogram.shadowOverlay() || histogram.highlightOverlay());
    QTest::keyClick(&histogram, Qt::Key_J, Qt::ControlModifier);
    EXPECT_TRUE(histogram.shadowOverlay() && histogram.highlightOverlay());
    // One click and two J presses make three signals: a J press that switches both overlays still
    // signals once, with both new states.
    ASSERT_EQ(toggled.count(), 3);
    EXPECT_EQ(toggled.at(2), (QList<QVariant>{true, true}));
}

TEST(HistogramWidgetTest, CacheShowsOnlyTheBackgroundWithoutColourCounts)
{
    const QRgb background = Theme::color(Theme::histogramBackground).rgba();
    const auto onlyBackground = [background](const QImage &image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background)
                    return false;
        return true;
    };
    HistogramWidget histogram;
    histogram.resize(208, 120);
    // grab() makes the widget paint itself without being shown on screen.
    histogram.grab();
    EXPECT_TRUE(onlyBackground(histogram.cache()));
    // Luminance alone is no colour peak to scale by.
    histogram.setBins({flat(0), flat(0), flat(0), flat(50), flat(0)}, 1000);
    histogram.grab();
    EXPECT_TRUE(onlyBackground(histogram.cache()));

    // Luminance above the colour peak is drawn 2 pixels below the top, never above it.
    histogram.setBins({flat(10), flat(0), flat(0), flat(1000), flat(0)}, 1000);
    histogram.grab();
    const QImage cache = histogram.cache();
    // The cache covers the plot and not the whole widget, so the pixel coordinates below count
    // from the plot's corner.
    ASSERT_EQ(cache.size(), QSize(200, 96));
    const int middle = cache.width() / 2;
    EXPECT_EQ(cache.pixel(middle, 0), background);
    EXPECT_NE(cache.pixel(middle, 2), background);
    // The red area lies under it.
    EXPECT_GT(qRed(cache.pixel(middle, 50)), qRed(background));
}
