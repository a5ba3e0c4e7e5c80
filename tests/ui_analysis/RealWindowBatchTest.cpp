// The Batch Process panel as a user meets it: in a real X window on a virtual display,
// filled and run by mouse and keyboard, pictured mid-run and at the end into PNG files in
// the build folder, and checked where its progress bar stands.
#include "BatchFixture.h"
#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

namespace cv::test {

namespace {

QString shotsFolder()
{
    return screenshotFolder("WL_ANALYSIS_SHOTS", QStringLiteral("wavelark-analysis-screens"));
}

QImage grabShown(QWidget *window, const QString &name)
{
    return grabSettled(window, QDir(shotsFolder()).filePath(name + QStringLiteral(".png")));
}

// A point inside the bar at a fraction of its width, in window coordinates.
QPoint alongBar(QWidget *window, QProgressBar *bar, double fraction)
{
    return bar->mapTo(window, QPoint(int(fraction * (bar->width() - 1)), bar->height() / 2));
}

class RealWindowBatch : public BatchFixture
{
protected:
    AppThemeGuard theme;
};

} // namespace

TEST_F(RealWindowBatch, RunByMouseAndKeyboard)
{
    if (QApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real X display";
    QStringList sources;
    for (int i = 1; i <= 4; ++i)
        sources.append(makeSine(QStringLiteral("src/take%1.wav").arg(i), 30.0));
    attach();
    QWidget window;
    window.setObjectName(QStringLiteral("batchWindow"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel->widget());
    // The panel outlives the window: its widget goes back to it before the window ends.
    const auto giveBack = qScopeGuard([&] { panel->widget()->setParent(nullptr); });
    window.resize(560, 820);
    window.show();
    ASSERT_TRUE(test::waitForWindowManager(&window));
    window.activateWindow();
    ASSERT_TRUE(test::waitForActive(&window));

    // Files by "Add Files...", the destination typed.
    chosen = {sources.join(QLatin1Char('\n'))};
    auto *add = find<QPushButton>("batchAddFiles");
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
    auto *destination = find<QLineEdit>("batchDestination");
    QTest::mouseClick(destination, Qt::LeftButton, {}, destination->rect().center());
    QTest::keyClicks(destination, path(QStringLiteral("out")));
    grabShown(&window, QStringLiteral("batch-ready"));

    // Run: the picture taken at once shows the run under way, Stop on and the bar empty.
    auto *run = find<QPushButton>("batchRun");
    QTest::mouseClick(run, Qt::LeftButton, {}, run->rect().center());
    ASSERT_TRUE(find<QPushButton>("batchStop")->isEnabled());
    const QImage running = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(running.save(QDir(shotsFolder()).filePath(QStringLiteral("batch-running.png"))));
    EXPECT_EQ(column("batchFiles", 1), QStringList(4, QStringLiteral("Waiting")));
    ASSERT_TRUE(waitForEnd("batchStop"));
    EXPECT_EQ(messages.last(), QStringLiteral("Batch finished: 4 files written."));
    const QImage done = grabShown(&window, QStringLiteral("batch-done"));
    auto *bar = find<QProgressBar>("batchProgress");
    const qreal ratio = window.devicePixelRatio();
    const auto at = [&](const QImage &image, double fraction) {
        return image.pixel(alongBar(&window, bar, fraction) * ratio);
    };
    // Empty mid-run, full at the end: the far end of the bar changed, its groove mid-run
    // being the same as at its start.
    EXPECT_EQ(at(running, 0.95), at(running, 0.5));
    EXPECT_NE(at(running, 0.95), at(done, 0.95));
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out/take%1.wav").arg(i)))) << i;

    // The second tab by a click on its title, matched there, pictured.
    auto *tabs = find<QTabWidget>("batchTabs");
    QTabBar *tabBar = tabs->tabBar();
    QTest::mouseClick(tabBar, Qt::LeftButton, {}, tabBar->tabRect(1).center());
    ASSERT_EQ(tabs->currentIndex(), 1);
    chosen = {sources.mid(0, 2).join(QLatin1Char('\n'))};
    auto *matchAdd = find<QPushButton>("matchAddFiles");
    QTest::mouseClick(matchAdd, Qt::LeftButton, {}, matchAdd->rect().center());
    auto *matchRun = find<QPushButton>("matchRun");
    QTest::mouseClick(matchRun, Qt::LeftButton, {}, matchRun->rect().center());
    const QImage matching = window.grab().toImage();
    EXPECT_TRUE(matching.save(QDir(shotsFolder()).filePath(QStringLiteral("match-running.png"))));
    ASSERT_TRUE(waitForEnd("matchStop"));
    EXPECT_EQ(messages.last(), QStringLiteral("2 files matched."));
    grabShown(&window, QStringLiteral("match-done"));
}

} // namespace cv::test
