// The waveform view in a real window on a virtual display: files of one, two and six
// channels shown whole, with the spectral display and zoomed in to single samples, grabbed
// from the screen into PNG files in the build folder and checked by their pixels; the
// spectral settings chosen by hand with the keyboard and the mouse.
//
// Runs only on a real display (its own ctest entry under Xvfb).

#include "ViewFixture.h"

#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"

#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/editor/SpectralSettingsPopup.h"
#include "ui/editor/WavePalette.h"
#include "ui/kit/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <utility>

using namespace cv;
namespace Theme = cv::ui::Theme;

namespace {

QString shotsFolder()
{
    const QByteArray dir = qgetenv("WL_EDITOR_SHOTS");
    // Never the folder the test was started from.
    const QString path = dir.isEmpty() ? QDir::temp().filePath(QStringLiteral("wavelark-editor-screens"))
                                       : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

// A view of its own in a real window.
struct ShownView : test::ViewFixture {
    explicit ShownView(const QSize &size = QSize(1400, 800))
    {
        view = std::make_unique<test::ProbeView>(&hub);
        view->setWindowTitle(QStringLiteral("Waveform"));
        view->resize(size);
        view->show();
        EXPECT_TRUE(test::waitForWindowManager(view.get())) << test::describeManaged(view.get()).toStdString();
    }

    // The window as the screen shows it once the display data is in and it has settled,
    // saved under the name.
    QImage shot(const QString &name)
    {
        const QImage image = test::grabSettled(view.get(), [this] { return !view->displayPending(); });
        EXPECT_TRUE(image.save(QDir(shotsFolder()).filePath(name + QStringLiteral(".png"))));
        return image;
    }

    // The whole screen once it has come to rest, for popups that are windows of their own.
    QImage screenShot(const QString &name)
    {
        const QString file = QDir(shotsFolder()).filePath(name + QStringLiteral(".png"));
        test::saveSettledScreen(file);
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }
};

// The first and last rows of the lane that differ from the background, over the lane's
// columns clear of the fade handles at its ends and the gain handle in its middle.
std::pair<int, int> drawnSpan(const QImage &image, const QRect &lane, const QColor &background)
{
    int top = lane.bottom() + 1;
    int bottom = lane.top() - 1;
    for (int x = lane.left() + 24; x < lane.right() - 24; ++x) {
        if (std::abs(x - lane.center().x()) < 26)
            continue;
        for (int y = lane.top(); y <= lane.bottom(); ++y)
            if (!test::near(image.pixelColor(x, y), background, 12)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    return {top, bottom};
}

using EditorWindow = test::ThemedTest;

} // namespace

TEST_F(EditorWindow, ShowsFilesOfOneTwoAndSixChannelsWholeWithTheSpectrumAndToSingleSamples)
{
    ShownView f;
    const ui::editor::WavePalette palette = ui::editor::makeWavePalette(f.session->preferences());
    // Half-scale sines, a different pitch on each channel.
    const struct {
        int channels;
        QStringList synth;
    } files[] = {
        {1, {"1", "sine", "440", "vol", "0.5"}},
        {2, {"1", "sine", "440", "sine", "660", "vol", "0.5"}},
        {6, {"1", "sine", "300", "sine", "450", "sine", "600", "sine", "900", "sine", "1200", "sine", "1800", "vol", "0.5"}},
    };
    for (const auto &file : files) {
        const QString name = QStringLiteral("%1ch").arg(file.channels);
        SCOPED_TRACE(name.toStdString());
        services::WaveItem *item = f.openSox(name + QStringLiteral(".wav"), file.channels, file.synth);
        ASSERT_TRUE(item);
        ASSERT_EQ(f.view->item(), item);
        ASSERT_EQ(f.view->laneCount(), file.channels);

        f.hub.setSpectralVisible(false);
        const QImage whole = f.shot(name + QStringLiteral("-whole"));
        // Every lane: the sine from a quarter of its height to three quarters (a column holds
        // a third of a cycle or more, so its peaks show in some columns, not all).
        for (int lane = 0; lane < file.channels; ++lane) {
            const QRect r = f.view->laneRect(lane);
            const auto [top, bottom] = drawnSpan(whole, r, palette.background);
            EXPECT_NEAR(top, r.top() + r.height() / 4.0, 1.5) << lane;
            EXPECT_NEAR(bottom + 1, r.top() + r.height() * 3 / 4.0, 1.5) << lane;
        }

        f.hub.setSpectralVisible(true);
        const QImage spectral = f.shot(name + QStringLiteral("-spectral"));
        // Each channel's tone lights its spectral lane at its own pitch, brighter than far above.
        const double pitches[] = {440, 660, 300, 450, 600, 900, 1200, 1800};
        for (int lane = 0; lane < file.channels; ++lane) {
            const double hz = file.channels == 6 ? pitches[2 + lane] : pitches[lane];
            const int row = int(f.view->yForFrequency(lane, hz));
            const int far = int(f.view->yForFrequency(lane, 16000.0));
            EXPECT_GT(qGray(spectral.pixel(600, row)), qGray(spectral.pixel(600, far)) + 60) << lane;
        }

        // In to single samples: 40 frames over the 1334 columns from frame 24000, a square on
        // every sample (those chosen clear of the gain handle in the middle).
        f.view->zoomToRange(24000, 24040);
        const QImage close = f.shot(name + QStringLiteral("-samples"));
        ASSERT_LE(f.view->range().framesPerPixel, 1.0 / 6.0);
        for (qint64 frame : {24005, 24010, 24030, 24036}) {
            const QPointF point = f.view->samplePoint(0, frame);
            ASSERT_FALSE(point.isNull()) << frame;
            EXPECT_TRUE(test::near(close.pixelColor(point.toPoint()), palette.waveRms)) << frame;
        }
        f.view->zoomFull();
    }
}

TEST_F(EditorWindow, SpectralSettingsChosenByHandRecolourTheSpectrum)
{
    ShownView f;
    f.hub.setSpectralVisible(true);
    ASSERT_TRUE(f.openSox(QStringLiteral("tone.wav"), 2, {"1", "sine", "1000", "vol", "0.5"}));
    f.shot(QStringLiteral("settings-before"));

    ui::editor::SpectralSettingsPopup popup(f.view.get(), f.view.get());
    popup.sync();
    popup.adjustSize();
    popup.move(f.view->mapToGlobal(QPoint(300, 300)));
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    f.screenShot(QStringLiteral("settings-popup"));

    // The colour list opened with a click and Grayscale taken with the keyboard.
    auto *colors = popup.findChild<QComboBox *>(QStringLiteral("colorMap"));
    ASSERT_NE(colors, nullptr);
    QTest::mouseClick(colors, Qt::LeftButton, Qt::NoModifier, colors->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, test::kDesktopTimeoutMs));
    auto *list = QApplication::activePopupWidget()->findChild<QAbstractItemView *>();
    ASSERT_NE(list, nullptr);
    f.screenShot(QStringLiteral("settings-color-list"));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    // The list closes, the settings stay open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &popup; }, test::kDesktopTimeoutMs));
    EXPECT_EQ(colors->currentText(), QStringLiteral("Grayscale"));
    EXPECT_EQ(f.session->preferences()->spectrogramColorMap(), 1);
    EXPECT_EQ(f.view->spectralTiles()->settings().colorMap, 1);

    // The range typed into its field.
    auto *range = popup.findChild<QDoubleSpinBox *>(QStringLiteral("range"));
    ASSERT_NE(range, nullptr);
    QTest::mouseDClick(range, Qt::LeftButton, Qt::NoModifier, QPoint(10, range->height() / 2));
    QTest::keyClick(range, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(range, QStringLiteral("60"));
    QTest::keyClick(range, Qt::Key_Return);
    EXPECT_EQ(f.view->spectralTiles()->settings().rangeDb, 60.0);
    EXPECT_EQ(f.session->preferences()->spectrogramRangeDb(), 60.0);
    f.screenShot(QStringLiteral("settings-chosen"));

    // Escape closes the popup; the tone on screen is now a light grey line (the Spectral map
    // draws it in warm colours).
    QTest::keyClick(&popup, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }, test::kDesktopTimeoutMs));
    const QImage after = f.shot(QStringLiteral("settings-after"));
    for (int lane = 0; lane < 2; ++lane) {
        const int toneRow = int(f.view->yForFrequency(lane, 1000.0));
        for (int x : {150, 600, 1100}) {
            QColor brightest;
            for (int y = toneRow - 2; y <= toneRow + 2; ++y)
                if (after.pixelColor(x, y).lightness() > brightest.lightness())
                    brightest = after.pixelColor(x, y);
            EXPECT_GT(brightest.lightness(), 150) << lane << " " << x;
            EXPECT_EQ(brightest.red(), brightest.green()) << lane << " " << x;
            EXPECT_EQ(brightest.green(), brightest.blue()) << lane << " " << x;
        }
    }
}

// By hand on the shown window, through the window system's input path: a range of a file made
// by sox is dragged out, raised 6 dB with the gain handle and saved; sox reads the gain inside
// the range and the old samples outside it. Undone and saved again, sox reads the old file.
TEST_F(EditorWindow, DragSelectRaiseWithTheGainHandleUndoAndSave)
{
    ShownView f;
    const QString file = f.soxFile(QStringLiteral("tone.wav"), 48000, 1, {"1", "sine", "440", "vol", "0.25"});
    const std::vector<float> original = f.soxSamples(file, 1)[0];
    services::WaveItem *item = f.open(file);
    ASSERT_TRUE(item);
    test::ProbeView *view = f.view.get();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->item() == item; }, test::kDesktopTimeoutMs));
    f.shot(QStringLiteral("gesture-before"));
    QWindow *window = view->windowHandle();
    ASSERT_TRUE(window);
    const auto at = [&](QPointF p) { return view->mapTo(view->window(), p.toPoint()); };

    QTest::mousePress(window, Qt::LeftButton, {}, at({200, 300}));
    QTest::mouseMove(window, at({400, 300}));
    QTest::mouseMove(window, at({600, 300}));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at({600, 300}));
    const model::FrameRange range = item->selection()->state().range;
    EXPECT_EQ(range.start, view->range().frameAtX(200));
    EXPECT_EQ(range.start + range.length, view->range().frameAtX(600));
    ASSERT_GT(range.length, 0);

    const QPointF handle = view->gainHandleRect().center();
    QTest::mousePress(window, Qt::LeftButton, {}, at(handle));
    QTest::mouseMove(window, at(handle + QPointF(30, 0)));
    QTest::mouseMove(window, at(handle + QPointF(60, 0)));
    f.shot(QStringLiteral("gesture-gain-drag"));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(handle + QPointF(60, 0)));
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Gain"));
    f.shot(QStringLiteral("gesture-gain-applied"));

    const auto saveAndRead = [&] {
        EXPECT_NE(f.session->save(item), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return item->document()->isClean(); }, 20000));
        return f.soxSamples(file, 1)[0];
    };
    const double factor = std::pow(10.0, 6.0 / 20.0);
    const double lsb = 2.0 / 32768.0; // the 16-bit steps of both files
    const std::vector<float> raised = saveAndRead();
    ASSERT_EQ(raised.size(), original.size());
    int wrong = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        const bool inside = qint64(i) >= range.start && qint64(i) < range.start + range.length;
        const double expected = inside ? original[i] * factor : original[i];
        wrong += std::abs(raised[i] - expected) > lsb;
    }
    EXPECT_EQ(wrong, 0);

    // Saving leaves a step of its own; the gain is the step before it.
    while (item->document()->undoText() != QStringLiteral("Gain"))
        ASSERT_TRUE(item->document()->undo());
    ASSERT_TRUE(item->document()->undo());
    const std::vector<float> restored = saveAndRead();
    ASSERT_EQ(restored.size(), original.size());
    wrong = 0;
    for (size_t i = 0; i < original.size(); ++i)
        wrong += std::abs(restored[i] - original[i]) > lsb;
    EXPECT_EQ(wrong, 0);
}
