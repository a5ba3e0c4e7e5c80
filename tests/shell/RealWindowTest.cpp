// The window as a user sees it: drawn in a real X window on a virtual display, grabbed from
// the screen into PNG files in the build folder and checked by their pixels.
#include "ShellFixture.h"
#include "TestPanels.h"
#include "support/ScreenGrab.h"

#include "model/Session.h"
#include "services/PeakView.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/editor/WavePalette.h"
#include "ui/editor/WaveView.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/TrackView.h"
#include "ui/shell/DockTitleBar.h"
#include "ui/shell/Workspaces.h"

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QToolButton>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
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
    return screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
}

QImage grabWindow(ui::MainWindow *window, const QString &name)
{
    return grabSettled(window, QDir(shotsFolder()).filePath(name + QStringLiteral(".png")));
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

// The window of a first start: 1440 x 900, or less on a screen that cannot hold that with
// room for the frame the window manager puts around it.
QSize firstWindowSize(const QWidget *window)
{
    return QSize(1440, 900).boundedTo(window->screen()->availableGeometry().size() - QSize(16, 48));
}

QImage grabScreen(QWidget *window, const QString &name)
{
    EXPECT_TRUE(waitForLayoutSettled(window)) << "the layout kept moving";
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
    (void)QTest::qWaitFor([&menu] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }, kDesktopTimeoutMs);
    return menu;
}

// Runs only on a real display (its own ctest entry under Xvfb), in the program's theme.
class RealWindow : public ShellTest
{
protected:
    AppThemeGuard theme;
};

} // namespace

TEST_F(RealWindow, ShowsStartPageFileAndSessionTabs)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0, 48000, 2); // a sine at half scale
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    makeWindow();
    window->show();
    ASSERT_TRUE(waitForWindowManager(window.get())) << describeManaged(window.get()).toStdString();
    auto *tabs = window->findChild<QTabBar *>(QStringLiteral("shell.itemTabs"));

    const QImage start = grabWindow(window.get(), QStringLiteral("start-page"));
    EXPECT_EQ(start.size(), firstWindowSize(window.get()));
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
    ASSERT_TRUE(QTest::qWaitFor([item] { return item->peakView()->isComplete(); }, kDesktopTimeoutMs));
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
    // The editor's view shows it: in its first lane the sine reaches from a quarter of the
    // lane's height to three quarters (columns clear of the handles and the playhead).
    auto *view = window->findChild<ui::editor::WaveView *>(QStringLiteral("editor.waveView"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->item(), item);
    EXPECT_TRUE(viewArea(window.get()).contains(QRect(view->mapTo(window.get(), QPoint(0, 0)), view->size())));
    const QRect lane = view->laneRect(0).translated(view->mapTo(window.get(), QPoint(0, 0)));
    ASSERT_GT(lane.height(), 100);
    const QColor background = ui::editor::makeWavePalette(window->preferences()).background;
    int top = lane.bottom();
    int bottom = lane.top();
    for (int x = lane.left() + 24; x < lane.right() - 24; x += 5) {
        if (std::abs(x - lane.center().x()) < 26)
            continue; // the gain handle
        for (int y = lane.top(); y <= lane.bottom(); ++y) {
            const QColor c = file.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue()) > 12) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_NEAR(top, lane.top() + lane.height() / 4.0, 2.0);
    EXPECT_NEAR(bottom + 1, lane.top() + lane.height() * 3 / 4.0, 2.0);

    // A session with a clip of that file: the multitrack view and a second tab.
    ASSERT_TRUE(window->openFiles({session}));
    ASSERT_TRUE(window->insertFiles({wave}));
    const QImage mix = grabWindow(window.get(), QStringLiteral("session-tab"));
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Mix.cvaudio *"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mix.cvaudio* – Corvane Wavelark"));
    EXPECT_EQ(window->currentViewName(), QStringLiteral("multitrack"));
    // The clip's block: on its track's row, in its track's hue, from its start to its end at
    // the page's zoom. The block is its track's colour laid over the row's grey, so it keeps
    // the colour's hue where the row, its grid lines and the playhead (on column 0) have
    // another or none.
    {
        const auto data = window->session()->activeSessionItem()->session()->data();
        ASSERT_EQ(data->clips.size(), 1);
        const model::Clip &clip = *data->clips.front();
        auto *page = window->findChild<ui::multitrack::TrackView *>(QStringLiteral("multitrack.view"));
        ASSERT_TRUE(page && page->isVisible());
        const ui::multitrack::Controller &controller = *page->controller();
        QWidget *area = page->findChild<QWidget *>(QStringLiteral("multitrack.clipArea"));
        ASSERT_NE(area, nullptr);
        const QRect view(area->mapTo(window.get(), QPoint(0, 0)), area->size());
        EXPECT_EQ(controller.viewWidth(), view.width());
        EXPECT_EQ(controller.viewState().scrollX, 0.0);
        const double framesPerPixel = controller.viewState().framesPerPixel;
        const int row = data->trackIndex(clip.track);
        int top = 0;
        for (int i = 0; i < row; ++i)
            top += data->tracks.at(i)->height;
        const int y = view.top() + top + data->tracks.at(row)->height / 2;
        const int hue = ui::multitrack::trackColor(*data->tracks.at(row), row).hsvHue();
        const auto inTrackHue = [hue](const QColor &c) {
            const int apart = std::abs(c.hsvHue() - hue) % 360;
            return c.hsvSaturation() >= 40 && std::min(apart, 360 - apart) <= 8;
        };
        EXPECT_EQ(mix.pixelColor(view.right() - 2, y).hsvSaturation(), 0) << "the empty row is grey";
        QList<int> columns;
        for (int x = view.left(); x <= view.right(); ++x) {
            if (inTrackHue(mix.pixelColor(x, y)))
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
    EXPECT_EQ(asking.size(), firstWindowSize(window.get()));
    EXPECT_EQ(tabs->count(), 2);
    window->messageHook = [](const ui::MessageRequest &) { return 1; }; // Don't Save
    EXPECT_TRUE(window->closeAllItems());
    EXPECT_EQ(tabs->count(), 0);
    const QImage back = grabWindow(window.get(), QStringLiteral("start-page-again"));
    EXPECT_EQ(window->currentViewName(), QStringLiteral("start"));
    for (const QPoint &edge : startButtonEdges(window.get()))
        EXPECT_EQ(back.pixel(edge), start.pixel(edge)) << "the start page as it first showed";
}

TEST_F(RealWindow, MenusOpenFromTheKeyboardAtTheirFullSize)
{
    makeWindow();
    ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
    // The menus open where the window manager put the window: the bar is read there.
    ASSERT_TRUE(waitForLayoutSettled(window.get()));
    QMenuBar *bar = window->menuBar();
    const QRect barArea(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    const QImage closed = grabScreen(window.get(), QStringLiteral("menus-closed"));

    // Each menu opens from its mnemonic, Alt and the underlined letter, and Escape closes it.
    struct Key {
        const char *menu;
        Qt::Key letter;
    };
    const Key keys[] = {{"File", Qt::Key_F},   {"Edit", Qt::Key_E},   {"Favorites", Qt::Key_O},
                        {"View", Qt::Key_V},   {"Window", Qt::Key_W}, {"Help", Qt::Key_H}};
    for (int i = 0; i < int(std::size(keys)); ++i) {
        const QString name = QLatin1String(keys[i].menu);
        SCOPED_TRACE(keys[i].menu);
        QTest::keyClick(window.get(), keys[i].letter, Qt::AltModifier);
        QMenu *menu = waitForPopup();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QStringLiteral("menu.") + name);
        const QImage open = grabScreen(window.get(), QStringLiteral("menu-") + name);
        // Under the menu's title in the bar, as large as it asks to be, and drawn exactly there.
        const QRect title = bar->actionGeometry(menu->menuAction()).translated(barArea.topLeft());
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
        (void)QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, kDesktopTimeoutMs);
        ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
        QTest::keyClick(window.get(), Qt::Key_Escape); // leaves the menu bar's keyboard mode
        QTest::qWait(50);
    }

    // A command's key typed in the window runs it: Ctrl+O asks which files to open.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(fileRequests.size(), 1);
    EXPECT_EQ(fileRequests.first().id, QStringLiteral("openFiles"));
}

// A file cut short, opened with Ctrl+O typed in the shown window: it opens with what it holds
// and the window's notice says where it ends and what its header promised. 1 s of 48 kHz
// 16-bit stereo cut to half of its 192000 data bytes: 24000 frames of the 48000 promised.
TEST_F(RealWindow, ACutFileOpenedFromTheKeyboardSaysWhereItEnds)
{
    const QString cut = makeCutWave(QStringLiteral("cut.wav"));

    makeWindow();
    window->show();
    ASSERT_TRUE(waitForWindowManager(window.get())) << describeManaged(window.get()).toStdString();
    files = {cut};
    answers[QStringLiteral("openNotice")] = 0;
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !requests.isEmpty(); }, kDesktopTimeoutMs));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().id, QStringLiteral("openNotice"));
    EXPECT_EQ(requests.first().text, QStringLiteral("cut.wav ends early: its header promises 1.000 s (48000 frames), the "
                                                    "audio stops at 0.500 s (24000 frames)."));
    ASSERT_NE(window->session()->activeWaveItem(), nullptr);
    EXPECT_EQ(window->session()->activeWaveItem()->document()->length(), 24000);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("cut.wav – Corvane Wavelark"));
    grabWindow(window.get(), QStringLiteral("cut-file-opened"));
}

// The colour a test panel fills itself with, at the centre of its dock's content.
QColor panelColourAt(const QImage &shot, ui::MainWindow *window, const QString &id)
{
    QDockWidget *dock = window->dockOf(id);
    QWidget *content = window->hasPanel(id)->widget();
    const QPoint centre = content->mapTo(window, QPoint(content->width() / 2, content->height() / 4));
    EXPECT_TRUE(dock->geometry().contains(dock->parentWidget()->mapFrom(window, centre)));
    return shot.pixelColor(centre);
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 6;
}

QColor expectedPanelColour(const QString &id)
{
    return QColor::fromHsv(int(qHash(id) % 360), 90, 120);
}

TEST_F(RealWindow, DocksOfEachWorkspaceAndAPanelClosedAndBroughtBackByHand)
{
    panelSources = testPanelSources();
    makeWindow();
    ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();

    // Each built-in workspace as shown: its front panels where the preset puts them, the
    // side columns a fifth of the window's width, at least 260 pixels.
    struct Shot {
        const char *workspace;
        const char *file;
        QStringList front; // panels in view
    };
    const Shot shots[] = {
        {"Default", "workspace-default", {"files", "effectsRack", "levels", "time"}},
        {"Edit Audio", "workspace-edit-audio", {"files", "effectsRack", "markers", "levels"}},
        {"Mastering and Analysis", "workspace-mastering", {"files", "frequencyAnalysis", "loudness"}},
        {"Radio / Podcast", "workspace-radio", {"files", "markers", "essentialBasics", "mixer"}},
    };
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.workspace);
        window->workspaces()->switchWorkspace(QLatin1String(shot.workspace));
        ASSERT_TRUE(waitForLayoutSettled(window.get()));
        const QImage image = grabWindow(window.get(), QLatin1String(shot.file));
        EXPECT_EQ(window->dockOf(QStringLiteral("files"))->width(), ui::Workspaces::sideWidth(window->width()));
        for (const QString &id : shot.front) {
            const QColor shown = panelColourAt(image, window.get(), id);
            if (qobject_cast<TestPanel *>(window->hasPanel(id)->object())) {
                EXPECT_TRUE(near(shown, expectedPanelColour(id))) << id.toStdString();
                continue;
            }
            // A module's own panel paints itself: in front means its content is what lies there.
            QWidget *content = window->hasPanel(id)->widget();
            const QPoint centre = content->mapTo(window.get(), QPoint(content->width() / 2, content->height() / 4));
            QWidget *there = window->childAt(centre);
            EXPECT_TRUE(there == content || content->isAncestorOf(there)) << id.toStdString();
        }
    }

    // By hand: the close button of the time strip's bar, then Window > Time brings it back.
    window->workspaces()->switchWorkspace(QStringLiteral("Default"));
    ASSERT_TRUE(waitForLayoutSettled(window.get()));
    QDockWidget *time = window->dockOf(QStringLiteral("time"));
    auto *bar = qobject_cast<ui::DockTitleBar *>(time->titleBarWidget());
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->isCollapsed());
    const QImage before = grabWindow(window.get(), QStringLiteral("docks-before-close"));
    const QRect placeBefore = time->geometry();
    // The bar is drawn in the header colour, its title left of the button.
    const QPoint barCorner = bar->mapTo(window.get(), QPoint(2, bar->height() / 2));
    EXPECT_TRUE(near(before.pixelColor(barCorner), ui::Theme::color(ui::Theme::panelHeader)));
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([time] { return time->isHidden(); }, kDesktopTimeoutMs));
    EXPECT_TRUE(waitForLayoutSettled(window.get()));
    EXPECT_FALSE(window->findAction(QStringLiteral("app.panel.time"))->isChecked());
    grabWindow(window.get(), QStringLiteral("docks-time-closed"));

    QTest::keyClick(window.get(), Qt::Key_W, Qt::AltModifier);
    QMenu *menu = waitForPopup();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->objectName(), QStringLiteral("menu.Window"));
    QAction *entry = window->findAction(QStringLiteral("app.panel.time"));
    const QRect place = menu->actionGeometry(entry);
    ASSERT_TRUE(place.isValid());
    grabScreen(window.get(), QStringLiteral("docks-window-menu"));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, place.center());
    EXPECT_TRUE(QTest::qWaitFor([time] { return !time->isHidden(); }, kDesktopTimeoutMs));
    EXPECT_TRUE(waitForLayoutSettled(window.get()));
    EXPECT_TRUE(entry->isChecked());
    const QImage after = grabWindow(window.get(), QStringLiteral("docks-time-back"));
    // The Time panel is the editor's own: back where it stood and drawn as it was, its display
    // showing the transport's time in its text colour on the panel's background.
    EXPECT_EQ(time->geometry(), placeBefore);
    QWidget *content = window->hasPanel(QStringLiteral("time"))->widget();
    const QRect area(content->mapTo(window.get(), QPoint(0, 0)), content->size());
    EXPECT_EQ(after.copy(area), before.copy(area)) << "drawn as before it closed";
    auto *display = content->findChild<QLabel *>(QStringLiteral("editor.timeDisplay"));
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->text(), QStringLiteral("0:00.000"));
    const QRect shown(display->mapTo(window.get(), QPoint(0, 0)), display->size());
    EXPECT_TRUE(near(after.pixelColor(shown.topLeft() + QPoint(1, 1)), content->palette().color(QPalette::Window)));
    const QColor ink = display->palette().color(QPalette::WindowText);
    int inked = 0;
    for (int x = shown.left(); x <= shown.right(); ++x)
        inked += near(after.pixelColor(x, shown.center().y()), ink) ? 1 : 0;
    EXPECT_GT(inked, 0) << "no digits drawn";
}

} // namespace cv::test

