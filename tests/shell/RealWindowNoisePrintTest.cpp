// A noise print captured with Shift+P, typed on the real desktop's keyboard (xdotool), and the
// Noise Reduction window opened with Ctrl+Shift+P after Ctrl+A: the window shows the print that
// Apply will use, named as the latest capture, not "No noise print captured".
#include "ShellFixture.h"
#include "support/ScreenGrab.h"

#include "model/WaveSelection.h"
#include "services/EffectApplier.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/panels/effects/NoiseReductionEditor.h"

#include <QApplication>
#include <QDir>
#include <QTest>

namespace cv::test {

namespace {

// Keys typed into whichever window has the focus, through the X server as a keyboard types.
void typeKeys(const char *keys)
{
    int code = -1;
    runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QLatin1String(keys)}, &code);
    EXPECT_EQ(code, 0) << keys;
}

class RealWindowNoisePrint : public RealDesktopTest
{
};

} // namespace

TEST_F(RealWindowNoisePrint, ACaptureByTheCommandIsThePrintTheWindowShows)
{
    // Two seconds of room noise, then a second of tone.
    const QString file = path(QStringLiteral("Take.wav"));
    int code = -1;
    runTool(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("1"),
             QStringLiteral("-b"), QStringLiteral("16"), file, QStringLiteral("synth"), QStringLiteral("3"),
             QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.02")},
            &code);
    ASSERT_EQ(code, 0);
    makeWindow();
    services::WaveItem *item = showAndOpen(file);
    ASSERT_NE(item, nullptr);
    item->selection()->setRange({9600, 76800}); // 0.2 to 1.8 s
    QCoreApplication::processEvents();

    services::EffectApplier *applier = window->session()->effectApplier();
    typeKeys("shift+p");
    ASSERT_TRUE(QTest::qWaitFor([&] { return applier->lastNoisePrintId() != 0; }, 30000)) << "Shift+P captured nothing";
    typeKeys("ctrl+a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return item->selection()->state().range.length == item->document()->data()->length(); }, kDesktopTimeoutMs));
    typeKeys("ctrl+shift+p");

    QWidget *effectWindow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("effectDialog.noiseReduction") && top->isVisible())
                effectWindow = top;
        return effectWindow != nullptr;
    }, kDesktopTimeoutMs)) << "Ctrl+Shift+P opened no Noise Reduction window";
    ASSERT_TRUE(waitForWindowManager(effectWindow)) << describeManaged(effectWindow).toStdString();
    auto *info = effectWindow->findChild<ui::ElidedLabel *>(QStringLiteral("nrInfo"));
    auto *plot = effectWindow->findChild<ui::panels::NoisePrintPlot *>(QStringLiteral("nrPlot"));
    ASSERT_TRUE(info && plot);
    EXPECT_TRUE(QTest::qWaitFor([&] { return info->text() == QLatin1String("Latest capture: 2048-point FFT, 48000 Hz, 1 channel"); }, kDesktopTimeoutMs))
        << info->text().toStdString();
    EXPECT_TRUE(plot->hasLevels()) << "the plot shows no print";
    // Whole, on as many lines as the window's width needs, at the size the window manager gave it.
    ASSERT_TRUE(waitForLayoutSettled(effectWindow));
    EXPECT_GE(info->height(), info->heightForWidth(info->width()));
    grabSettled(effectWindow, QDir(screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens")))
                                  .filePath(QStringLiteral("noise-print-latest-capture.png")));
    effectWindow->close();
}

} // namespace cv::test
