// The window as a user sees it: drawn in a real X window on a virtual display, grabbed from
// the screen into PNG files in the build folder and checked by their pixels.
#include "ShellFixture.h"

#include "services/PeakView.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"

#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <set>

namespace cv::test {

namespace {

QString shotsFolder()
{
    const QByteArray dir = qgetenv("WL_SHELL_SHOTS");
    const QString path = dir.isEmpty() ? QDir::currentPath() + QStringLiteral("/shell-screens") : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

QImage grabWindow(ui::MainWindow *window, const QString &name)
{
    QTest::qWait(200);
    QCoreApplication::processEvents();
    const QImage image =
        window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(image.save(QDir(shotsFolder()).filePath(name + QStringLiteral(".png"))));
    return image;
}

// The part of the screenshot that shows the central view stack.
QRect viewArea(ui::MainWindow *window)
{
    auto *views = window->findChild<QStackedWidget *>(QStringLiteral("shell.views"));
    return QRect(views->mapTo(window, QPoint(0, 0)), views->size());
}

int distinctColours(const QImage &image, const QRect &area)
{
    std::set<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// Rows of the area holding a pixel of the colour (within a small tolerance).
QList<int> rowsWithColour(const QImage &image, const QRect &area, const QColor &colour)
{
    QList<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) <= 6) {
                rows.append(y - area.top());
                break;
            }
        }
    }
    return rows;
}

// Runs only on a real display (its own ctest entry under Xvfb).
class RealWindow : public ShellTest
{
};

} // namespace

TEST_F(RealWindow, ShowsStartPageFileAndSessionTabs)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0, 48000, 2); // a sine at half scale
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *tabs = window->findChild<QTabBar *>(QStringLiteral("shell.itemTabs"));

    const QImage start = grabWindow(window.get(), QStringLiteral("start-page"));
    EXPECT_EQ(start.size(), QSize(1440, 900));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvane Wavelark"));
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_GT(distinctColours(start, viewArea(window.get())), 3); // title, hint, buttons over the background

    // A file: its waveform fills half the view's height, as sox made it at half scale.
    ASSERT_TRUE(window->openFiles({wave}));
    auto *item = window->session()->activeWaveItem();
    ASSERT_TRUE(item && item->peakView());
    for (int i = 0; i < 500 && !item->peakView()->isComplete(); ++i)
        QTest::qWait(10);
    const QImage file = grabWindow(window.get(), QStringLiteral("file-tab"));
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Tone.wav"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tone.wav – Corvane Wavelark"));
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("shell.format"))->text(), QStringLiteral("48,000 Hz • Stereo • 16-bit"));
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("shell.duration"))->text(), QStringLiteral("0:01.000"));
    const QRect area = viewArea(window.get());
    const QList<int> rows = rowsWithColour(file, area, ui::Theme::color(ui::Theme::accent));
    ASSERT_FALSE(rows.isEmpty()) << "no waveform drawn";
    const double scale = area.height() / 2.0 - 4;
    EXPECT_NEAR(rows.last() - rows.first(), scale, 4.0); // from +0.5 to -0.5 of full scale

    // A session with a clip of that file: the multitrack view and a second tab.
    ASSERT_TRUE(window->openFiles({session}));
    ASSERT_TRUE(window->insertFiles({wave}));
    const QImage mix = grabWindow(window.get(), QStringLiteral("session-tab"));
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Mix.cvaudio *"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mix.cvaudio* – Corvane Wavelark"));
    EXPECT_EQ(window->currentViewName(), QStringLiteral("multitrack"));
    EXPECT_FALSE(rowsWithColour(mix, viewArea(window.get()), ui::Theme::color(ui::Theme::accent)).isEmpty());
    EXPECT_NE(mix, file);

    // The unsaved-changes question, seen through its hook while the window shows its item.
    QImage asking;
    window->messageHook = [&](const ui::MessageRequest &request) {
        asked.append(request.id);
        asking = grabWindow(window.get(), QStringLiteral("unsaved-changes"));
        return 2; // Cancel
    };
    ASSERT_TRUE(window->session()->waveEditor()->invert(item).ok);
    EXPECT_FALSE(window->closeAllItems());
    EXPECT_EQ(asked.first(), QStringLiteral("unsavedChanges"));
    EXPECT_EQ(asking.size(), QSize(1440, 900));
    EXPECT_EQ(tabs->count(), 2);
    window->messageHook = [](const ui::MessageRequest &) { return 1; }; // Don't Save
    EXPECT_TRUE(window->closeAllItems());
    EXPECT_EQ(tabs->count(), 0);
    const QImage back = grabWindow(window.get(), QStringLiteral("start-page-again"));
    EXPECT_EQ(window->currentViewName(), QStringLiteral("start"));
    EXPECT_GT(distinctColours(back, viewArea(window.get())), 3);
}

} // namespace cv::test
