// The workspaces: the four presets on two window sizes, saving, switching, resetting and
// deleting, and what is stored in the settings.
#include "ShellFixture.h"

#include "services/Preferences.h"
#include "ui/shell/ShellMenus.h"
#include "ui/shell/Workspaces.h"

#include <QAction>
#include <QDataStream>
#include <QDockWidget>
#include <QHeaderView>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabBar>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>

namespace cv::test {

namespace {

// On the program's own panels, as the presets place them.
class ShellWorkspaces : public ShellTest
{
protected:
    void open(QSize size = QSize(1440, 900))
    {
        makeWindow();
        window->resize(size);
        window->show();
        settle();
    }

    static void settle() { QTest::qWait(40); }

    QDockWidget *dock(const char *id) const { return window->dockOf(QLatin1String(id)); }
    bool shown(const char *id) const { return window->isPanelShown(QLatin1String(id)); }

    // The settings file the services write, read on its own.
    QVariant stored(const QString &key) const
    {
        window->preferences()->sync();
        return QSettings(QDir(settingsFolder()).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat).value(key);
    }
};

} // namespace

TEST_F(ShellWorkspaces, BuiltInPresetsPlaceTheirPanelsAndSizeTheirColumns)
{
    struct Preset {
        const char *name;
        QStringList left;  // the first panel of each group: the front tabs, top to bottom
        QStringList right;
        const char *bottom;
        QStringList hidden; // registered panels the preset leaves out
    };
    const Preset presets[] = {
        {"Default", {"files", "effectsRack"}, {}, "levels", {"favorites", "history", "loudness", "essentialBasics"}},
        {"Edit Audio", {"files", "effectsRack"}, {"markers"}, "levels", {"mixer", "mediaBrowser", "loudness"}},
        {"Mastering and Analysis", {"files", "effectsRack"}, {"frequencyAnalysis", "loudness"}, "levels",
         {"markers", "mixer", "history"}},
        {"Radio / Podcast", {"files", "markers"}, {"essentialBasics"}, "mixer", {"effectsRack", "history"}},
    };
    // The side columns: a fifth of the width, at least 260 pixels; the bottom group a sixth
    // of the height, at least 110.
    struct Size {
        QSize window;
        int side;
    };
    for (const Size size : {Size{QSize(1000, 700), 260}, Size{QSize(2000, 1200), 400}}) {
        SCOPED_TRACE(size.window.width());
        open(size.window);
        for (const Preset &preset : presets) {
            SCOPED_TRACE(preset.name);
            window->workspaces()->switchWorkspace(QLatin1String(preset.name));
            window->workspaces()->resetWorkspace();
            settle();
            ASSERT_EQ(window->workspaces()->current(), QLatin1String(preset.name));
            for (const QString &id : preset.left) {
                EXPECT_EQ(window->dockWidgetArea(window->dockOf(id)), Qt::LeftDockWidgetArea) << id.toStdString();
                EXPECT_TRUE(window->isPanelVisible(id)) << id.toStdString();
            }
            for (const QString &id : preset.right) {
                EXPECT_EQ(window->dockWidgetArea(window->dockOf(id)), Qt::RightDockWidgetArea) << id.toStdString();
                EXPECT_TRUE(window->isPanelVisible(id)) << id.toStdString();
            }
            for (const QString &id : preset.hidden)
                EXPECT_FALSE(window->isPanelShown(id)) << id.toStdString();
            // The columns are sized once the window has laid the docks out, which a loaded
            // machine may take longer than the settling pause to do.
            QDockWidget *left = window->dockOf(preset.left.first());
            QDockWidget *right = preset.right.isEmpty() ? nullptr : window->dockOf(preset.right.first());
            (void)QTest::qWaitFor([&] { return left->width() == size.side && (!right || right->width() == size.side); }, 3000);
            EXPECT_EQ(left->width(), size.side);
            if (right) {
                EXPECT_EQ(right->width(), size.side);
            }
            EXPECT_EQ(window->dockWidgetArea(dock("tools")), Qt::TopDockWidgetArea);
            EXPECT_EQ(window->dockWidgetArea(dock(preset.bottom)), Qt::BottomDockWidgetArea);
            EXPECT_TRUE(window->isPanelVisible(QLatin1String(preset.bottom)));
            // The strip under the bottom group, left to right.
            const int stripTop = dock("time")->y();
            EXPECT_GT(stripTop, dock(preset.bottom)->y());
            EXPECT_LT(dock("time")->x(), dock("transport")->x());
            EXPECT_LT(dock("transport")->x(), dock("zoom")->x());
            EXPECT_LT(dock("zoom")->x(), dock("selectionView")->x());
            EXPECT_EQ(dock("selectionView")->y(), stripTop);
        }
    }
}

// The left column a fifth of the window, at least 260 pixels, at the widths of a small
// window, the default one and a desktop's screen. The Files list keeps its names in a column of
// 150 pixels, even in the narrowest column, and the columns after it scroll into view.
TEST_F(ShellWorkspaces, TheLeftColumnIsAFifthOfTheWindowAndTheFileNamesKeepTheirColumn)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    struct Case {
        int windowWidth;
        int column; // max(260, 0.2 x width)
    };
    for (const Case c : {Case{1000, 260}, Case{1440, 288}, Case{1920, 384}}) {
        SCOPED_TRACE(c.windowWidth);
        open(QSize(c.windowWidth, 900));
        ASSERT_EQ(window->width(), c.windowWidth);
        ASSERT_TRUE(window->openFiles({wave}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dock("files")->width() == c.column; }, 3000)) << dock("files")->width();
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("filesList"));
        ASSERT_TRUE(tree && tree->isVisible());
        const QHeaderView *header = tree->header();
        // The list fits its columns on the turn after it was resized: less than 150 pixels
        // are left beside the other six, and the names keep 150 of their own.
        EXPECT_TRUE(QTest::qWaitFor([&] { return header->sectionSize(0) == 150; }, 3000)) << header->sectionSize(0);
        EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Interactive);
        EXPECT_LE(header->sectionSize(0), tree->viewport()->width());
        EXPECT_GT(header->length(), tree->viewport()->width());
        EXPECT_TRUE(tree->horizontalScrollBar()->isVisible());
        EXPECT_LE(header->length(), tree->viewport()->width() + tree->horizontalScrollBar()->maximum())
            << "the last columns cannot be scrolled to";
    }
}

// The strip under the view and the bottom group, as a window is made smaller from another
// size: each of Time, Transport, Zoom and Selection/View holds its rows without a scroll bar
// (at 900 by 700 after 1000 by 800 the selection's 283 pixels of times got 250, under a
// scroll bar), and the bottom group is a sixth of the new height, at least 110 pixels (after
// Reset Default at 2000 by 1200 it kept its 200 pixels in a window of 900).
TEST_F(ShellWorkspaces, TheStripAndTheBottomGroupFollowTheWindowFromSizeToSize)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 14.573);
    open(QSize(1000, 800));
    ASSERT_TRUE(window->openFiles({wave}));
    const auto group = [&] {
        int height = dock("levels")->height();
        for (QTabBar *bar : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly))
            for (int i = 0; bar->isVisible() && i < bar->count(); ++i)
                if (bar->tabText(i) == dock("levels")->windowTitle())
                    height += bar->height();
        return height;
    };
    const auto stripWhole = [&] {
        for (const char *id : {"time", "transport", "zoom", "selectionView"}) {
            auto *scroll = qobject_cast<QScrollArea *>(dock(id)->widget());
            if (!scroll || !scroll->widget() || scroll->horizontalScrollBar()->isVisible() || scroll->verticalScrollBar()->isVisible()
                || scroll->viewport()->width() < scroll->widget()->minimumSizeHint().width()
                || scroll->viewport()->height() < scroll->widget()->minimumSizeHint().height())
                return false;
        }
        return true;
    };
    const struct {
        QSize from;
        QSize to;
        bool reset;
    } steps[] = {
        {QSize(1000, 800), QSize(900, 700), false},
        {QSize(2000, 1200), QSize(1440, 900), true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.to.width());
        window->resize(step.from);
        settle();
        if (step.reset) {
            window->workspaces()->resetWorkspace();
            settle();
        }
        window->resize(step.to);
        const int share = std::max(110, step.to.height() / 6);
        EXPECT_TRUE(QTest::qWaitFor([&] { return stripWhole() && std::abs(group() - share) <= 2; }, 3000))
            << "the Levels group " << group() << " high for " << share << "; the strip whole: " << stripWhole();
        for (const char *id : {"time", "transport", "zoom", "selectionView"}) {
            auto *scroll = qobject_cast<QScrollArea *>(dock(id)->widget());
            ASSERT_TRUE(scroll && scroll->widget());
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible() || scroll->verticalScrollBar()->isVisible())
                << id << " scrolls in " << scroll->viewport()->width() << "x" << scroll->viewport()->height() << " for "
                << scroll->widget()->minimumSizeHint().width() << "x" << scroll->widget()->minimumSizeHint().height();
        }
    }
}

// Every built-in workspace visited, then each again as the user switches back: the window
// keeps its size through each switch, never growing for a moment. The arrangement a workspace
// keeps names the panels other workspaces placed; restored, they were shown at their old
// places, one under another, until the workspace took them out again, and the window took
// their heights as its least and grew to it: from 781 pixels, the client of a window maximized
// on a screen of 1280 by 800, to 845, where the window manager left it past the screen's bottom.
TEST_F(ShellWorkspaces, SwitchingWorkspacesNeverMakesTheWindowTaller)
{
    // Maximized on a laptop's screen, and the two sizes a window is given by hand.
    for (const QSize size : {QSize(1280, 781), QSize(1000, 800), QSize(900, 700)}) {
        SCOPED_TRACE(size.width());
        open(size);
        ASSERT_EQ(window->size(), size);
        ASSERT_NE(window->windowHandle(), nullptr);
        // The heights the window had during a switch, not only once it is over.
        int tallest = 0;
        const QMetaObject::Connection heights = QObject::connect(window->windowHandle(), &QWindow::heightChanged,
                                                                 [&](int height) { tallest = std::max(tallest, height); });
        QStringList visits = ui::Workspaces::builtInWorkspaces();
        visits += visits;
        for (const QString &name : std::as_const(visits)) {
            SCOPED_TRACE(name.toStdString());
            tallest = 0;
            window->workspaces()->switchWorkspace(name);
            settle();
            ASSERT_EQ(window->workspaces()->current(), name);
            EXPECT_LE(tallest, size.height()) << "the window grew";
            EXPECT_LE(window->minimumHeight(), size.height());
            EXPECT_EQ(window->size(), size);
        }
        QObject::disconnect(heights);
    }
}

TEST_F(ShellWorkspaces, NewWorkspaceStoresItsLayoutUnderTheHexOfItsName)
{
    open();
    window->setPanelVisible(QStringLiteral("mixer"), false);
    texts << QStringLiteral("  Voice & Co  ");
    window->findAction(QStringLiteral("app.saveWorkspace"))->trigger();
    ASSERT_EQ(textRequests.size(), 1);
    EXPECT_EQ(textRequests.first().id, QStringLiteral("workspaceName"));
    EXPECT_EQ(textRequests.first().title, QStringLiteral("New Workspace"));
    EXPECT_EQ(textRequests.first().label, QStringLiteral("Name:"));
    EXPECT_EQ(window->workspaces()->current(), QStringLiteral("Voice & Co"));
    EXPECT_EQ(window->workspaces()->userWorkspaces(), QStringList{QStringLiteral("Voice & Co")});

    // "Voice & Co" in UTF-8, as hexadecimal: 56 6f 69 63 65 20 26 20 43 6f.
    const QByteArray blob = QByteArray::fromBase64(stored(QStringLiteral("workspaces/566f696365202620436f")).toByteArray());
    ASSERT_GE(blob.size(), 12);
    EXPECT_EQ(blob.left(8), QByteArray("WLLY\0\0\0\1", 8));
    QDataStream in(blob);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    qint32 version = 0;
    QStringList shownIds;
    QByteArray state;
    in >> magic >> version >> shownIds >> state;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(shownIds.contains(QStringLiteral("levels")));
    EXPECT_FALSE(shownIds.contains(QStringLiteral("mixer")));
    EXPECT_FALSE(state.isEmpty());
    EXPECT_EQ(stored(QStringLiteral("workspace/current")).toString(), QStringLiteral("Voice & Co"));

    // In the menu, its ampersand shown once; Delete is possible now.
    QMenu *menu = window->menus()->workspaceMenu();
    QCoreApplication::processEvents();
    QAction *entry = menu->findChild<QAction *>(QStringLiteral("app.workspace.Voice & Co"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QStringLiteral("Voice && Co"));
    EXPECT_TRUE(entry->isChecked());
    EXPECT_TRUE(window->findAction(QStringLiteral("app.deleteWorkspace"))->isEnabled());
    EXPECT_EQ(window->findAction(QStringLiteral("app.resetWorkspace"))->text(), QStringLiteral("&Reset Voice && Co"));

    // Built-in names are refused in any case, with a notice, and nothing is stored.
    answers[QStringLiteral("workspaceNameTaken")] = 0;
    for (const char *name : {"default", " EDIT AUDIO ", "Radio / Podcast"}) {
        SCOPED_TRACE(name);
        texts << QLatin1String(name);
        window->findAction(QStringLiteral("app.saveWorkspace"))->trigger();
        EXPECT_EQ(asked.last(), QStringLiteral("workspaceNameTaken"));
        EXPECT_EQ(requests.last().text,
                  QStringLiteral("\"%1\" is the name of a built-in workspace.").arg(QLatin1String(name).trimmed()));
    }
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(window->workspaces()->userWorkspaces(), QStringList{QStringLiteral("Voice & Co")});
    EXPECT_EQ(window->workspaces()->current(), QStringLiteral("Voice & Co"));
    // Cancelled: nothing at all.
    window->findAction(QStringLiteral("app.saveWorkspace"))->trigger();
    EXPECT_EQ(asked.size(), 3);
}

TEST_F(ShellWorkspaces, SwitchingBackReturnsAWorkspaceAsItWasLeft)
{
    open();
    ui::Workspaces *workspaces = window->workspaces();
    window->setPanelVisible(QStringLiteral("files"), false);
    window->showPanel(QStringLiteral("history"));
    settle();
    workspaces->switchWorkspace(QStringLiteral("Edit Audio"));
    settle();
    EXPECT_TRUE(shown("files"));
    EXPECT_FALSE(shown("mixer"));
    EXPECT_EQ(stored(QStringLiteral("workspace/current")).toString(), QStringLiteral("Edit Audio"));
    // Kept under the hex of "Default": 44 65 66 61 75 6c 74.
    EXPECT_FALSE(stored(QStringLiteral("workspaceModified/44656661756c74")).toByteArray().isEmpty());

    workspaces->switchWorkspace(QStringLiteral("Default"));
    settle();
    EXPECT_FALSE(shown("files"));
    EXPECT_TRUE(shown("history"));
    EXPECT_TRUE(shown("mixer"));
    EXPECT_EQ(window->dockWidgetArea(dock("history")), Qt::RightDockWidgetArea);
    // Unknown names change nothing.
    workspaces->switchWorkspace(QStringLiteral("default"));
    EXPECT_EQ(workspaces->current(), QStringLiteral("Default"));

    // The next start comes back the same, from "window/state" and "workspace/current".
    window->close();
    open();
    EXPECT_EQ(window->workspaces()->current(), QStringLiteral("Default"));
    EXPECT_FALSE(shown("files"));
    EXPECT_TRUE(shown("history"));

    // Reset: the preset again, and the kept state is gone.
    window->findAction(QStringLiteral("app.resetWorkspace"))->trigger();
    settle();
    EXPECT_TRUE(shown("files"));
    EXPECT_FALSE(shown("history"));
    EXPECT_FALSE(stored(QStringLiteral("workspaceModified/44656661756c74")).isValid());
}

// The Time panel left floating: at the next start its window is shown once, after the main
// window, never while the layout is restored into the hidden window, when the window manager
// would see it mapped, unmapped and mapped again in a moment.
TEST_F(ShellWorkspaces, AFloatingPanelComesBackShownOnceAfterTheWindow)
{
    open();
    window->showPanel(QStringLiteral("time"));
    dock("time")->setFloating(true);
    dock("time")->show();
    settle();
    ASSERT_TRUE(dock("time")->isFloating() && dock("time")->isVisible());
    window->close();

    // Every window the platform is asked to show, in turn, from the start on.
    struct Shows : QObject {
        QList<QObject *> windows;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show && watched->isWindowType())
                windows.append(watched);
            return false;
        }
    } shows;
    qApp->installEventFilter(&shows);
    makeWindow();
    const qsizetype beforeShow = shows.windows.size();
    window->resize(1440, 900);
    window->show();
    settle();
    qApp->removeEventFilter(&shows);
    QDockWidget *time = dock("time");
    ASSERT_TRUE(time->isFloating() && time->isVisible());
    EXPECT_FALSE(shows.windows.mid(0, beforeShow).contains(time->windowHandle())) << "shown before the window";
    EXPECT_EQ(shows.windows.count(time->windowHandle()), 1);
    EXPECT_LT(shows.windows.indexOf(window->windowHandle()), shows.windows.indexOf(time->windowHandle()));
}

TEST_F(ShellWorkspaces, AUserWorkspaceResetsToItsSavedLayoutAndCanBeDeleted)
{
    open();
    ui::Workspaces *workspaces = window->workspaces();
    window->setPanelVisible(QStringLiteral("mixer"), false);
    ASSERT_TRUE(workspaces->saveWorkspaceAs(QStringLiteral("Voice")));
    window->showPanel(QStringLiteral("mixer"));
    settle();
    workspaces->resetWorkspace();
    settle();
    EXPECT_FALSE(shown("mixer"));
    EXPECT_TRUE(shown("levels"));

    // Default as last left comes back when the current user workspace is deleted.
    workspaces->switchWorkspace(QStringLiteral("Default"));
    settle();
    window->setPanelVisible(QStringLiteral("markers"), false);
    workspaces->switchWorkspace(QStringLiteral("Voice"));
    settle();
    EXPECT_TRUE(shown("markers"));
    texts << QStringLiteral("Voice");
    window->findAction(QStringLiteral("app.deleteWorkspace"))->trigger();
    ASSERT_FALSE(textRequests.isEmpty());
    EXPECT_EQ(textRequests.last().id, QStringLiteral("deleteWorkspace"));
    EXPECT_EQ(textRequests.last().items, QStringList{QStringLiteral("Voice")});
    settle();
    EXPECT_EQ(workspaces->current(), QStringLiteral("Default"));
    EXPECT_FALSE(shown("markers"));
    EXPECT_TRUE(workspaces->userWorkspaces().isEmpty());
    EXPECT_FALSE(stored(QStringLiteral("workspaces/566f696365")).isValid());
    EXPECT_EQ(stored(QStringLiteral("workspace/current")).toString(), QStringLiteral("Default"));
    EXPECT_FALSE(workspaces->deleteWorkspace(QStringLiteral("Default")));
    EXPECT_FALSE(window->findAction(QStringLiteral("app.deleteWorkspace"))->isEnabled());
}

// "Radio Production" was once a built-in name; a user's own workspace of that name stays the
// user's through a quit and a start: current, checked in the menu and the one Reset acts on.
TEST_F(ShellWorkspaces, AUserWorkspaceUnderTheOldBuiltInNameSurvivesARestart)
{
    const QString name = QStringLiteral("Radio Production");
    open();
    window->setPanelVisible(QStringLiteral("mixer"), false);
    texts << name;
    window->findAction(QStringLiteral("app.saveWorkspace"))->trigger();
    ASSERT_EQ(window->workspaces()->current(), name);
    window->close();

    open();
    EXPECT_EQ(window->workspaces()->current(), name);
    EXPECT_EQ(stored(QStringLiteral("workspace/current")).toString(), name);
    EXPECT_EQ(window->workspaces()->userWorkspaces(), QStringList{name});
    QMenu *menu = window->menus()->workspaceMenu();
    QCoreApplication::processEvents();
    QAction *entry = menu->findChild<QAction *>(QStringLiteral("app.workspace.") + name);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isChecked());
    const QList<QAction *> builtIn = menu->findChildren<QAction *>(QStringLiteral("app.workspace.Radio / Podcast"));
    ASSERT_FALSE(builtIn.isEmpty());
    for (const QAction *other : builtIn)
        EXPECT_FALSE(other->isChecked());
    EXPECT_EQ(window->findAction(QStringLiteral("app.resetWorkspace"))->text(), QStringLiteral("&Reset ") + name);

    // Reset brings back the user's saved layout, not the built-in preset.
    window->showPanel(QStringLiteral("mixer"));
    settle();
    window->findAction(QStringLiteral("app.resetWorkspace"))->trigger();
    settle();
    EXPECT_FALSE(shown("mixer"));
    EXPECT_EQ(window->workspaces()->current(), name);
}

TEST_F(ShellWorkspaces, DamagedLayoutsFallBackToThePreset)
{
    open();
    ui::Workspaces *workspaces = window->workspaces();
    const QByteArray good = workspaces->saveLayout();
    QByteArray otherMagic = good;
    otherMagic[0] = 'X';
    QByteArray otherVersion = good;
    otherVersion[7] = 2;
    for (const QByteArray &bad : {QByteArray(), good.left(10), otherMagic, otherVersion, QByteArray("WLLY")}) {
        EXPECT_FALSE(workspaces->restoreLayout(bad));
    }
    EXPECT_TRUE(workspaces->restoreLayout(good));

    // A stored user workspace that cannot be read gives the Default preset.
    window->preferences()->setWorkspaceState(QStringLiteral("Broken"), QByteArray("junk"));
    window->setPanelVisible(QStringLiteral("files"), false);
    workspaces->switchWorkspace(QStringLiteral("Broken"));
    settle();
    EXPECT_EQ(workspaces->current(), QStringLiteral("Broken"));
    EXPECT_TRUE(shown("files"));
}

} // namespace cv::test
