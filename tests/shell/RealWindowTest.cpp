// The window as a user sees it: drawn in a real X window on a virtual display, grabbed from
// the screen into PNG files in the build folder and checked by their pixels.
#include "ShellFixture.h"

#include "model/Session.h"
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

#include <algorithm>
#include <utility>

namespace cv::test {

namespace {

QString shotsFolder()
{
    const QByteArray dir = qgetenv("WL_SHELL_SHOTS");
    // Never the folder the test was started from.
    const QString path = dir.isEmpty() ? QDir::temp().filePath(QStringLiteral("wavelark-shell-screens")) : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

// The window as the screen shows it once the window system has drawn it: grabbed until three
// grabs in a row agree (at most three seconds), rather than after a guessed pause.
QImage grabWindow(ui::MainWindow *window, const QString &name)
{
    // Each grab comes after the events of 30 ms: layouts and repaints that Qt posts for later
    // are then through, and three grabs alike in a row mean the window has settled.
    const auto grab = [window] {
        QTest::qWait(30);
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    QImage last = grab();
    QImage image;
    int alike = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        image = grab();
        alike = std::exchange(last, image) == image ? alike + 1 : 0;
        return alike == 2;
    }, 3000)) << "the window kept changing on screen";
    EXPECT_TRUE(image.save(QDir(shotsFolder()).filePath(name + QStringLiteral(".png"))));
    return image;
}

// The part of the screenshot that shows the central view stack.
QRect viewArea(ui::MainWindow *window)
{
    auto *views = window->findChild<QStackedWidget *>(QStringLiteral("shell.views"));
    return QRect(views->mapTo(window, QPoint(0, 0)), views->size());
}

// Where the start page's buttons stand in the picture: each button's left edge, two pixels
// in, half way down, must differ from the page's background at the view's top-left corner,
// and the picture must be the same at those places whenever the page shows.
QList<QPoint> startButtonEdges(ui::MainWindow *window)
{
    QList<QPoint> edges;
    for (const char *name : {"startPage.newAudioFile", "startPage.newSession", "startPage.open"}) {
        auto *button = window->findChild<QWidget *>(QString::fromLatin1(name));
        if (button)
            edges.append(button->mapTo(window, QPoint(2, button->height() / 2)));
    }
    return edges;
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
    // The three buttons of the start page, in a column at the view's horizontal centre.
    const QList<QPoint> buttons = startButtonEdges(window.get());
    ASSERT_EQ(buttons.size(), 3);
    const QRgb pageBackground = start.pixel(viewArea(window.get()).topLeft() + QPoint(2, 2));
    for (const QPoint &edge : buttons) {
        EXPECT_NE(start.pixel(edge), pageBackground) << "no button edge at " << edge.x() << "," << edge.y();
        EXPECT_EQ(edge.x(), buttons.first().x());
    }
    EXPECT_NEAR(buttons.first().x() + 128, viewArea(window.get()).center().x(), 4) << "260 wide and centred";

    // A file: its waveform fills half the view's height, as sox made it at half scale.
    ASSERT_TRUE(window->openFiles({wave}));
    auto *item = window->session()->activeWaveItem();
    ASSERT_TRUE(item && item->peakView());
    ASSERT_TRUE(QTest::qWaitFor([item] { return item->peakView()->isComplete(); }, 5000));
    const QImage file = grabWindow(window.get(), QStringLiteral("file-tab"));
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Tone.wav"));
    // The tab strip stands right above the views, its first tab inside it.
    const QRect strip(tabs->mapTo(window.get(), QPoint(0, 0)), tabs->size());
    EXPECT_LE(strip.bottom(), viewArea(window.get()).top());
    EXPECT_GE(strip.bottom(), viewArea(window.get()).top() - 4);
    EXPECT_TRUE(strip.contains(tabs->tabRect(0).translated(strip.topLeft())));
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
    // The clip's block: on its track's row, from its start to its end at the view's scale
    // (the whole session over the view's width, rows of at most 60 pixels).
    {
        const auto data = window->session()->activeSessionItem()->session()->data();
        ASSERT_EQ(data->clips.size(), 1);
        const model::Clip &clip = *data->clips.front();
        const QRect view = viewArea(window.get());
        const int row = data->trackIndex(clip.track);
        const double rowHeight = std::min(60.0, double(view.height()) / double(data->tracks.size()));
        const double framesPerPixel = std::max<double>(1.0, double(std::max<core::Frames>(data->length(), 1)) / view.width());
        const int y = view.top() + int(row * rowHeight + rowHeight / 2);
        QList<int> columns;
        for (int x = view.left(); x <= view.right(); ++x) {
            const QColor c = mix.pixelColor(x, y);
            const QColor accent = ui::Theme::color(ui::Theme::accent);
            if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue()) <= 6)
                columns.append(x - view.left());
        }
        ASSERT_FALSE(columns.isEmpty()) << "no clip drawn on row " << row;
        EXPECT_NEAR(columns.first(), clip.start / framesPerPixel, 1.0);
        EXPECT_NEAR(columns.last() + 1, (clip.start + clip.length) / framesPerPixel, 1.0);
        EXPECT_EQ(columns.size(), columns.last() - columns.first() + 1) << "one block";
    }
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
    for (const QPoint &edge : startButtonEdges(window.get()))
        EXPECT_EQ(back.pixel(edge), start.pixel(edge)) << "the start page as it first showed";
}

} // namespace cv::test
