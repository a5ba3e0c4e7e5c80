// The window as a user sees it: drawn in a real X window on a virtual display, grabbed from
// the screen into PNG files in the build folder and checked by their pixels.
#include "ShellFixture.h"

#include "services/PeakView.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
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

QImage grabScreen(QWidget *window, const QString &name)
{
    QTest::qWait(150);
    QCoreApplication::processEvents();
    const QImage image = window->screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(image.save(QDir(shotsFolder()).filePath(name + QStringLiteral(".png"))));
    return image;
}

// The box around every pixel that differs between the two pictures, outside `ignored`.
QRect changedArea(const QImage &before, const QImage &after, const QRect &ignored)
{
    QRect box;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y) && !ignored.contains(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

QMenu *waitForPopup()
{
    QMenu *menu = nullptr;
    for (int i = 0; i < 200 && !(menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); ++i)
        QTest::qWait(10);
    return menu;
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

TEST_F(RealWindow, MenusOpenFromTheKeyboardAtTheirFullSize)
{
    makeWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QMenuBar *bar = window->menuBar();
    const QRect barArea(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    const QImage closed = grabScreen(window.get(), QStringLiteral("menus-closed"));

    // Each menu opens from its mnemonic, Alt and the underlined letter, and Escape closes it.
    struct Key {
        const char *menu;
        Qt::Key letter;
    };
    const Key keys[] = {{"File", Qt::Key_F}, {"Edit", Qt::Key_E}, {"View", Qt::Key_V}, {"Window", Qt::Key_W},
                        {"Help", Qt::Key_H}};
    for (int i = 0; i < int(std::size(keys)); ++i) {
        const QString name = QLatin1String(keys[i].menu);
        SCOPED_TRACE(keys[i].menu);
        QTest::keyClick(window.get(), keys[i].letter, Qt::AltModifier);
        QMenu *menu = waitForPopup();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QStringLiteral("menu.") + name);
        const QImage open = grabScreen(window.get(), QStringLiteral("menu-") + name);
        // Under the menu's title in the bar, as large as it asks to be, and drawn exactly there.
        const QRect title = bar->actionGeometry(bar->actions().at(i)).translated(barArea.topLeft());
        EXPECT_NEAR(menu->geometry().top(), title.bottom() + 1, 2);
        EXPECT_NEAR(menu->geometry().left(), title.left(), 2);
        EXPECT_EQ(menu->size(), menu->sizeHint());
        int entries = 0;
        for (const QAction *action : menu->actions())
            entries += action->isSeparator() ? 0 : 1;
        EXPECT_GE(menu->height(), entries * menu->fontMetrics().height()); // a line for every entry
        const QRect drawn = changedArea(closed, open, barArea);
        EXPECT_LE(std::abs(drawn.left() - menu->geometry().left()), 2) << drawn.left();
        EXPECT_LE(std::abs(drawn.top() - menu->geometry().top()), 2) << drawn.top();
        EXPECT_LE(std::abs(drawn.right() - menu->geometry().right()), 2) << drawn.right();
        EXPECT_LE(std::abs(drawn.bottom() - menu->geometry().bottom()), 2) << drawn.bottom();
        QTest::keyClick(menu, Qt::Key_Escape);
        for (int wait = 0; wait < 100 && QApplication::activePopupWidget(); ++wait)
            QTest::qWait(10);
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
        QTest::keyClick(window.get(), Qt::Key_Escape); // leaves the menu bar's keyboard mode
        QTest::qWait(50);
    }

    // A command's key typed in the window runs it: Ctrl+O asks which files to open.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(fileRequests.size(), 1);
    EXPECT_EQ(fileRequests.first().id, QStringLiteral("openFiles"));
}

} // namespace cv::test
