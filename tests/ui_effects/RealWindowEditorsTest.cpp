// The drawn editors in real X windows on a virtual display: each over a live spectrum,
// grabbed from the screen into PNG files in the build folder and checked at the pixels of
// their handles; an equalizer band dragged with the mouse on the shown window.
#include "EditorTestKit.h"
#include "RealWindowKit.h"

#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EnvelopeEditors.h"
#include "ui/panels/effects/FftFilterEditor.h"
#include "ui/panels/effects/NoiseReductionEditor.h"
#include "ui/panels/effects/ParametricEqEditor.h"

#include <QScreen>
#include <QTest>

#include <cmath>

using namespace cv;
using namespace cv::ui::panels;
using namespace cv::test;
namespace Theme = cv::ui::Theme;

namespace {

struct RealWindowEditors : ::testing::Test, test::EffectsFixture {
};

} // namespace

// Each editor in its effect window over the spectrum: the points and handles are drawn in
// the accent colour where their values put them.
TEST_F(RealWindowEditors, EachEditorOverTheLiveSpectrum)
{
    handNoiseSpectrum();
    services::WaveItem *wave = openTone();
    for (const char *id : {"fadeIn", "fadeOut", "gainEnvelope", "parametricEq", "fftFilter", "noiseReduction"}) {
        SCOPED_TRACE(id);
        auto *window = static_cast<EffectEditorWindow *>(openEffectWindow(services(), wave, QString::fromLatin1(id)));
        ASSERT_TRUE(window);
        EffectBinding *binding = window->binding();
        if (QLatin1String(id) == QLatin1String("gainEnvelope"))
            binding->setPoints(QStringLiteral("envelope"), {QPointF(0.2, -12.0), QPointF(0.7, 6.0)});
        if (QLatin1String(id) == QLatin1String("fftFilter"))
            binding->setPoints(QStringLiteral("response"),
                               {QPointF(100.0, -12.0), QPointF(1000.0, 6.0), QPointF(8000.0, -6.0)});
        window->activateWindow();
        ASSERT_TRUE(test::waitForWindowManager(window));
        auto *editor = window->findChild<CustomEditor *>(QStringLiteral("customEditor"));
        ASSERT_TRUE(editor && editor->isVisible());
        if (auto *spectral = test::plotOf<FxSpectrumPlot>(editor)) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return spectral->hasSpectrum(); }, 2000));
        }
        QTest::mouseMove(window, QPoint(2, 2));
        const QImage image = test::grabEditorWindow(window, QStringLiteral("editor-%1").arg(QString::fromLatin1(id)));

        const QColor accent = Theme::color(Theme::accent);
        if (auto *plot = test::plotOf<GainEnvelopePlot>(editor)) {
            for (int i = 0; i < plot->pointCount(); ++i)
                EXPECT_TRUE(test::nearColor(image.pixelColor(inWindow(plot, plot->handlePosition(i))), accent)) << i;
        }
        if (auto *plot = test::plotOf<ParametricEqPlot>(editor)) {
            // Band 3 is on: its handle is an accent disc; band 1 is off: drawn on the dark face.
            const QPointF on = plot->handlePosition(2) + QPointF(0, 6);
            EXPECT_TRUE(test::nearColor(image.pixelColor(inWindow(plot, on)), accent))
                << image.pixelColor(inWindow(plot, on)).name().toStdString();
            const QPointF off = plot->handlePosition(0) + QPointF(0, 6);
            EXPECT_FALSE(test::nearColor(image.pixelColor(inWindow(plot, off)), accent));
        }
        if (auto *plot = test::plotOf<FftFilterPlot>(editor)) {
            for (int i = 0; i < plot->points().size(); ++i)
                EXPECT_TRUE(test::nearColor(image.pixelColor(inWindow(plot, plot->handlePosition(i))), accent)) << i;
        }
        window->close();
    }
}

// Band 4 of the equalizer dragged with the mouse on the shown window: its frequency and gain
// are those of the spot where the handle's centre was put down, and the screen shows the
// handle there.
TEST_F(RealWindowEditors, AnEqBandDraggedOnTheScreen)
{
    handNoiseSpectrum();
    services::WaveItem *wave = openTone();
    auto *window = static_cast<EffectEditorWindow *>(openEffectWindow(services(), wave, QStringLiteral("parametricEq")));
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(test::waitForWindowManager(window));
    auto *plot = window->findChild<ParametricEqPlot *>(QStringLiteral("eqPlot"));
    ASSERT_TRUE(plot);
    const QRectF area = plot->plotRect();
    const QPointF centre = plot->handlePosition(3); // a peak at 600 Hz, 0 dB
    const QPoint from = centre.toPoint();
    // To about 3 kHz and +9 dB.
    const QPoint to(int(area.left() + area.width() * std::log(3000.0 / 20.0) / std::log(1000.0)),
                    int(area.bottom() - area.height() * (9.0 + 24.0) / 48.0));
    QTest::mousePress(plot, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 8; ++step)
        QTest::mouseMove(plot, from + (to - from) * step / 8);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, to);

    const QPointF landed = QPointF(to) - (QPointF(from) - centre);
    const double hz = 20.0 * std::pow(1000.0, (landed.x() - area.left()) / area.width());
    const double dB = -24.0 + 48.0 * (area.bottom() - landed.y()) / area.height();
    EffectBinding *binding = window->binding();
    EXPECT_EQ(binding->value(QStringLiteral("band4Frequency")), std::round(hz / 10.0) * 10.0);
    EXPECT_EQ(binding->value(QStringLiteral("band4Gain")), std::round(dB * 10.0) / 10.0);
    EXPECT_NEAR(binding->value(QStringLiteral("band4Frequency")), 3000.0, 60.0);
    EXPECT_NEAR(binding->value(QStringLiteral("band4Gain")), 9.0, 0.6);

    QTest::mouseMove(window, QPoint(2, 2));
    const QImage image = test::grabEditorWindow(window, QStringLiteral("editor-parametricEq-dragged"));
    const QPointF drawn = plot->handlePosition(3);
    EXPECT_NEAR(drawn.x(), landed.x(), 1.0);
    EXPECT_TRUE(test::nearColor(image.pixelColor(inWindow(plot, drawn + QPointF(0, 6))), Theme::color(Theme::accent)))
        << image.pixelColor(inWindow(plot, drawn + QPointF(0, 6))).name().toStdString();
    window->close();
}

// The equalizer's hint is the only place its plot's gestures are told: on a screen as small
// as 1280 x 800 its window shows every word of it, wrapped inside the window rather than cut
// off into a tool tip, and each of its lines is drawn on the screen.
TEST_F(RealWindowEditors, TheEqHintShowsWholeInsideItsWindow)
{
    services::WaveItem *wave = openTone();
    auto *window = static_cast<EffectEditorWindow *>(openEffectWindow(services(), wave, QStringLiteral("parametricEq")));
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(test::waitForWindowManager(window));
    auto *hint = window->findChild<ui::ElidedLabel *>(QStringLiteral("eqReadout"));
    ASSERT_TRUE(hint);
    const QString text = hint->text();
    ASSERT_TRUE(text.startsWith(QStringLiteral("Drag a band."))) << text.toStdString();
    QTest::mouseMove(window, QPoint(2, 2));
    const QSize screen = window->screen()->size();
    const QImage image = test::grabEditorWindow(
        window, QStringLiteral("editor-parametricEq-hint-%1x%2").arg(screen.width()).arg(screen.height()));

    const QRect placed(hint->mapTo(window, QPoint(0, 0)), hint->size());
    EXPECT_TRUE(window->rect().contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                                 << placed.height() << " in " << window->width() << "x"
                                                 << window->height();
    const QFontMetrics metrics = hint->fontMetrics();
    const QRect needed = metrics.boundingRect(QRect(0, 0, hint->width(), 1 << 20), Qt::TextWordWrap, text);
    EXPECT_LE(needed.width(), hint->width());
    EXPECT_LE(needed.height(), hint->height());
    EXPECT_TRUE(hint->toolTip().isEmpty()) << "elided to " << hint->width() << " px";

    // Text drawn in every line's band of the label: the vertically centred block of lines.
    const int lines = std::max(1, int(std::lround(double(needed.height()) / metrics.lineSpacing())));
    const int top = placed.top() + (hint->height() - needed.height()) / 2;
    const QColor dim = Theme::color(Theme::textDim);
    for (int line = 0; line < lines; ++line) {
        bool inked = false;
        for (int y = top + line * metrics.lineSpacing(); y < top + (line + 1) * metrics.lineSpacing() && !inked; ++y) {
            for (int x = placed.left(); x <= placed.right() && !inked; ++x)
                inked = test::nearColor(image.pixelColor(x, y), dim, 40);
        }
        EXPECT_TRUE(inked) << "line " << line << " of " << lines;
    }
    window->close();
}
