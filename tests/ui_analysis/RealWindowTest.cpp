// The Favorites and Diagnostics panels docked around a window on a real X display (a virtual
// one), and the Amplitude Statistics window beside it, grabbed from the screen into PNGs in
// the build folder and driven by mouse and key events on the shown windows.

#include "AnalysisRig.h"

#include "dsp/AmplitudeStatistics.h"
#include "services/WaveEditor.h"
#include "ui/kit/Theme.h"
#include "ui/panels/analysis/DiagnosticsPanel.h"
#include "ui/panels/analysis/FavoritesPanel.h"
#include "ui/panels/analysis/StatisticsHistogramPlot.h"
#include "ui/panels/analysis/StatisticsWindow.h"
#include "ui/panels/framework/PanelDialogs.h"

#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"
#include "support/WavFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace cv;

namespace {

QString shotsDir()
{
    const QByteArray dir = qgetenv("WL_ANALYSIS_SHOTS");
    const QString path =
        dir.isEmpty() ? QDir::currentPath() + QStringLiteral("/analysis-screens") : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

// Once its layout has come to rest; live meters may move on, so one grab.
QImage grabWindow(QWidget *window)
{
    EXPECT_TRUE(test::waitForLayoutSettled(window)) << "the layout kept moving";
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void save(const QImage &shot, const char *name)
{
    EXPECT_TRUE(shot.save(shotsDir() + QLatin1Char('/') + QLatin1String(name)));
}

void click(QWidget *widget)
{
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Half a second of a 440 Hz sine at half scale, a quarter second of digital silence, and the
// sine again, at 48 kHz: one silence to find.
std::vector<float> sineWithAGap()
{
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i >= 24000 && i < 36000 ? 0.0f : float(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0));
    return samples;
}

using RealWindow = test::ThemedTest;

} // namespace

TEST_F(RealWindow, PanelsAndTheStatisticsWindowAnswerRealInput)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real X display";
    test::AnswerHooks hooks;
    test::AnalysisRig rig;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Wavelark analysis panels"));
    auto *centre = new QLabel(QStringLiteral("Waveform editor"));
    centre->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(centre);
    rig.services.window = &window;
    ui::panels::FavoritesPanel favorites(nullptr);
    ui::panels::DiagnosticsPanel diagnostics(nullptr);
    for (ui::panels::PanelBase *panel : {static_cast<ui::panels::PanelBase *>(&favorites),
                                         static_cast<ui::panels::PanelBase *>(&diagnostics)}) {
        panel->attach(rig.services);
        auto *dock = new QDockWidget(panel->title(), &window);
        dock->setObjectName(panel->id());
        dock->setWidget(panel->widget());
        window.addDockWidget(Qt::DockWidgetArea(panel->dockArea()), dock);
    }
    // The shell places the panel's F3 action in its menus; here the window holds it.
    window.addAction(diagnostics.statisticsAction());
    window.resize(1200, 760);
    window.show();
    ASSERT_TRUE(test::waitForWindowManager(&window));

    const QString path = rig.path(QStringLiteral("gap.wav"));
    ASSERT_TRUE(test::writeFloatWav(path, {sineWithAGap(), sineWithAGap()}, 48000));
    services::WaveItem *item = rig.openWave(path);

    // Diagnostics: choose Delete Silence with the keyboard, scan, delete what was found.
    auto *effect = window.findChild<QComboBox *>(QStringLiteral("diagnosticsEffect"));
    effect->setFocus();
    QTest::keyClick(effect, Qt::Key_Down);
    QTest::keyClick(effect, Qt::Key_Down);
    ASSERT_EQ(effect->currentIndex(), ui::panels::DiagnosticsPanel::DeleteSilence);
    click(window.findChild<QPushButton *>(QStringLiteral("diagnosticsScan")));
    ASSERT_TRUE(test::waitFor([&] { return diagnostics.hasResults(); }));
    auto *results = window.findChild<QTreeWidget *>(QStringLiteral("diagnosticsResults"));
    ASSERT_EQ(results->topLevelItemCount(), 1);
    EXPECT_EQ(results->topLevelItem(0)->text(0), QStringLiteral("Silence"));
    QTest::mouseClick(results->viewport(), Qt::LeftButton, Qt::NoModifier,
                      results->visualItemRect(results->topLevelItem(0)).center());
    EXPECT_EQ(item->selection()->state().range.start, diagnostics.findings().first().start);
    save(grabWindow(&window), "diagnostics-results.png");
    const qint64 removed = diagnostics.findings().first().length;
    click(window.findChild<QPushButton *>(QStringLiteral("diagnosticsRepair")));
    EXPECT_EQ(item->document()->length(), 48000 - removed);
    EXPECT_EQ(test::AnalysisRig::undoTexts(item), QStringList({"Delete Silence"}));

    // Favorites: record a gain, save it under a name typed into the question.
    auto *record = window.findChild<QToolButton *>(QStringLiteral("favoritesRecord"));
    click(record);
    ASSERT_TRUE(rig.session->favorites()->isRecording());
    ASSERT_TRUE(rig.session->waveEditor()->gain(item, -3.0).ok);
    ui::panels::dialogHooks().execDialog = [](QDialog *dialog) {
        auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("textInput"));
        input->selectAll();
        QTest::keyClicks(input, QStringLiteral("Trim 3 dB"));
        return test::pressButton(dialog, QStringLiteral("dialogOk"));
    };
    save(grabWindow(&window), "favorites-recording.png");
    click(record);
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("favoritesList"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Trim 3 dB"));
    save(grabWindow(&window), "favorites-and-diagnostics.png");

    // F3 opens the statistics window; its scan measures the whole file and draws the histogram.
    item->selection()->setRange({0, 0});
    window.activateWindow();
    EXPECT_TRUE(test::waitForActive(&window));
    // Through the window system, so the window's shortcuts see the key.
    QTest::keyClick(window.windowHandle(), Qt::Key_F3);
    auto *statistics = window.findChild<ui::panels::StatisticsWindow *>(QStringLiteral("statisticsWindow"));
    ASSERT_NE(statistics, nullptr);
    ASSERT_TRUE(test::waitForWindowManager(statistics));
    click(statistics->findChild<QPushButton *>(QStringLiteral("statisticsScan")));
    ASSERT_TRUE(test::waitFor([&] { return statistics->statistics().valid && statistics->pendingJob() == 0; }));
    save(grabWindow(statistics), "statistics-general.png");

    auto *tabs = statistics->findChild<QTabWidget *>(QStringLiteral("statisticsTabs"));
    QTabBar *bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
    ASSERT_EQ(tabs->currentIndex(), 1);
    auto *plot = statistics->findChild<ui::panels::StatisticsHistogramPlot *>(QStringLiteral("statisticsHistogram"));
    const QImage shot = grabWindow(statistics);
    save(shot, "statistics-histogram.png");

    // The fullest bin of the left channel reaches the top of the plot at its centre.
    const QList<qint64> &histogram = statistics->statistics().channels.at(0).histogram;
    const qsizetype fullest = std::max_element(histogram.cbegin(), histogram.cend()) - histogram.cbegin();
    ASSERT_DOUBLE_EQ(plot->series().at(0).at(fullest), 1.0);
    const double x = plot->xToPixel((double(fullest) + 0.5) * 2.0 / double(histogram.size()) - 1.0);
    const QPoint onScreen = plot->mapTo(statistics, QPoint(int(std::lround(x)), int(std::lround(plot->yToPixel(1.0))) + 1));
    const QColor drawn = shot.pixelColor(onScreen);
    const QColor background = ui::Theme::color(ui::Theme::histogramBackground);
    EXPECT_GT(std::abs(drawn.red() - background.red()) + std::abs(drawn.green() - background.green())
                  + std::abs(drawn.blue() - background.blue()),
              60)
        << drawn.name().toStdString();
    ui::panels::closeStatisticsWindow();
}
