// The editors of the mixer, delays, generators, pitch, stretch and reverbs in real X windows
// on a virtual display: each in its effect window, grabbed from the screen into PNG files in
// the build folder and checked at the pixels of their handles; a delay time dragged and a
// pitch typed on the shown windows.
#include "EditorTestKit.h"
#include "RealWindowKit.h"

#include "ui/kit/ScrubValue.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/DelayTapsEditor.h"
#include "ui/panels/effects/ReverbEditors.h"

#include <QLineEdit>

using namespace cv;
using namespace cv::ui::panels;
namespace Theme = cv::ui::Theme;
using test::inWindow;
using test::nearColor;

namespace {

struct RealWindowFieldEditors : ::testing::Test, test::EffectsFixture {
    EffectEditorWindow *open(services::WaveItem *wave, const char *id)
    {
        auto *window = static_cast<EffectEditorWindow *>(openEffectWindow(services(), wave, QString::fromLatin1(id)));
        EXPECT_TRUE(window) << id;
        if (window) {
            window->activateWindow();
            EXPECT_TRUE(test::waitForWindowManager(window));
        }
        return window;
    }
};

} // namespace

TEST_F(RealWindowFieldEditors, EachEditorInItsWindow)
{
    services::WaveItem *wave = openTone();
    ASSERT_TRUE(wave);
    for (const char *id : {"channelMixer", "delay", "echo", "generateTone", "generateNoise", "pitchShift", "stretch",
                           "convolutionReverb", "studioReverb"}) {
        SCOPED_TRACE(id);
        EffectEditorWindow *window = open(wave, id);
        ASSERT_TRUE(window);
        auto *editor = window->findChild<CustomEditor *>(QStringLiteral("customEditor"));
        ASSERT_TRUE(editor && editor->isVisible());
        QTest::mouseMove(window, QPoint(2, 2));
        const QImage image = test::grabEditorWindow(window, QStringLiteral("editor-%1").arg(QString::fromLatin1(id)));

        // The handles of the first delay channel and of the reverb tail's end are accent discs
        // (looked at 2 pixels right of their centre, inside the disc but off the stem); those
        // of the impulse's trim lines are in the text colour.
        const QColor accent = Theme::color(Theme::accent);
        if (auto *plot = editor->findChild<DelayTapsPlot *>(QStringLiteral("delayPlot"))) {
            const QPoint at = inWindow(plot, plot->handlePosition(0) + QPointF(2, 0));
            EXPECT_TRUE(nearColor(image.pixelColor(at), accent)) << image.pixelColor(at).name().toStdString();
        }
        if (auto *plot = editor->findChild<ReverbSketchPlot *>(QStringLiteral("reverbPlot"))) {
            const QPoint at = inWindow(plot, plot->handlePosition(1) + QPointF(2, 0));
            EXPECT_TRUE(nearColor(image.pixelColor(at), accent)) << image.pixelColor(at).name().toStdString();
        }
        if (auto *plot = editor->findChild<ConvolutionImpulsePlot *>(QStringLiteral("irPlot"))) {
            ASSERT_TRUE(plot->hasImpulse());
            const QPoint at = inWindow(plot, plot->handlePosition(0) + QPointF(2, 0));
            EXPECT_TRUE(nearColor(image.pixelColor(at), Theme::color(Theme::text)))
                << image.pixelColor(at).name().toStdString();
        }
        window->close();
    }
}

// The left delay handle dragged with the mouse on the shown window sets the time of the spot
// where it was put down; the screen shows it there. Then a pitch typed into its field.
TEST_F(RealWindowFieldEditors, ADelayTimeDraggedAndAPitchTypedOnTheScreen)
{
    services::WaveItem *wave = openTone();
    ASSERT_TRUE(wave);
    EffectEditorWindow *window = open(wave, "delay");
    ASSERT_TRUE(window);
    auto *plot = window->findChild<DelayTapsPlot *>(QStringLiteral("delayPlot"));
    ASSERT_TRUE(plot);
    const QRectF area = plot->plotRect();
    const QPoint from = plot->handlePosition(0).toPoint();
    const QPoint to(int(area.left() + 0.3 * area.width()), from.y());
    QTest::mousePress(plot, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 8; ++step)
        QTest::mouseMove(plot, from + (to - from) * step / 8);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, to);
    // The axis of two 250 ms times ends at 287.5 ms.
    const double ms = 287.5 * (to.x() - area.left()) / area.width();
    EXPECT_NEAR(window->binding()->value(QStringLiteral("timeLeft")), ms, 1e-9);
    QTest::mouseMove(window, QPoint(2, 2));
    const QImage image = test::grabEditorWindow(window, QStringLiteral("editor-delay-dragged"));
    const QPointF drawn = plot->handlePosition(0);
    EXPECT_NEAR(drawn.x(), to.x(), 1.0);
    EXPECT_TRUE(nearColor(image.pixelColor(inWindow(plot, drawn + QPointF(2, 0))), Theme::color(Theme::accent)));
    window->close();

    window = open(wave, "pitchShift");
    ASSERT_TRUE(window);
    auto *ratio = window->findChild<ui::ScrubValue *>(QStringLiteral("pitchRatio"));
    ASSERT_TRUE(ratio);
    QTest::mouseClick(ratio, Qt::LeftButton, {}, ratio->rect().center());
    ASSERT_TRUE(ratio->editor());
    QTest::keyClick(ratio->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(ratio->editor(), QStringLiteral("1.5"));
    QTest::keyClick(ratio->editor(), Qt::Key_Return);
    // 12 log2 1.5 = 7.0196: +7 semitones and +1.955 cents.
    EXPECT_EQ(window->binding()->value(QStringLiteral("semitones")), 7.0);
    EXPECT_NEAR(window->binding()->value(QStringLiteral("cents")), 1.955001, 1e-6);
    test::grabEditorWindow(window, QStringLiteral("editor-pitchShift-typed"));
    window->close();
}
