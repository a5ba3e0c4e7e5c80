// The panels of the modules in their docks: names, title bars, tabs and showing and hiding.
#include "ShellFixture.h"
#include "TestPanels.h"

#include "dsp/Window.h"
#include "engine/LiveAnalysis.h"
#include "model/WaveDocument.h"
#include "services/MediaBrowserService.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/EngineFeed.h"
#include "ui/shell/DockTitleBar.h"
#include "ui/shell/PanelDocks.h"
#include "ui/shell/Workspaces.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>

#include <cstdio>

namespace cv::test {

namespace {

class ShellDocks : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        panelSources = testPanelSources();
        makeWindow();
        window->show();
        settle();
    }

    // Qt re-arranges docks and the window refreshes their decorations on later turns.
    static void settle() { QTest::qWait(30); }

    ui::DockTitleBar *titleBar(const QString &id) const
    {
        return qobject_cast<ui::DockTitleBar *>(window->dockOf(id)->titleBarWidget());
    }
};

} // namespace

TEST_F(ShellDocks, EveryPanelButTheCentralViewsHasADockNamedByItsId)
{
    int docks = 0;
    for (const ui::MainWindow::PanelEntry &entry : window->panels()) {
        const QString id = entry.panel->id();
        SCOPED_TRACE(id.toStdString());
        if (id == QLatin1String("editor") || id == QLatin1String("multitrack")) {
            EXPECT_EQ(entry.dock, nullptr);
            EXPECT_TRUE(window->isPanelShown(id));
            continue;
        }
        ++docks;
        ASSERT_NE(entry.dock, nullptr);
        EXPECT_EQ(entry.dock->objectName(), id);
        EXPECT_EQ(window->findChild<QDockWidget *>(id), entry.dock);
        if (id == QLatin1String("tools")) {
            // A strip: no title bar of ours, nothing to close, float or move.
            EXPECT_EQ(entry.dock->titleBarWidget()->size(), QSize(0, 0));
            EXPECT_EQ(entry.dock->findChild<QWidget *>(QStringLiteral("dockTitleBar")), nullptr);
            EXPECT_EQ(entry.dock->features(), QDockWidget::NoDockWidgetFeatures);
            EXPECT_EQ(entry.dock->allowedAreas(), Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
            EXPECT_EQ(entry.dock->height(), 44); // the tool strip's hint, held within 26..44
            EXPECT_EQ(window->dockWidgetArea(entry.dock), Qt::TopDockWidgetArea);
            continue;
        }
        auto *bar = entry.dock->findChild<QWidget *>(QStringLiteral("dockTitleBar"));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(entry.dock->titleBarWidget(), bar);
        auto *close = bar->findChild<QToolButton *>(QStringLiteral("dockClose"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->toolTip(), QStringLiteral("Close panel"));
        EXPECT_EQ(close->size(), QSize(16, 16));
        // One behind another tab (the mixer) gets its widget once it is shown.
        if (!entry.panel->isWidgetBuilt()) {
            EXPECT_EQ(entry.dock->widget(), nullptr);
            window->showPanel(id);
        }
        EXPECT_TRUE(entry.dock->findChild<QScrollArea *>(QStringLiteral("shell.panelScroll.") + id));
        EXPECT_EQ(entry.dock->features(),
                  QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    }
    EXPECT_EQ(docks, 19);
    EXPECT_FALSE(window->isPanelShown(QStringLiteral("nothing")));
    EXPECT_FALSE(window->isPanelVisible(QStringLiteral("nothing")));

    // A title's ampersand shows once on the bar and in the menu; the dock keeps it doubled.
    QDockWidget *properties = window->dockOf(QStringLiteral("properties"));
    EXPECT_EQ(properties->windowTitle(), QStringLiteral("Properties && Tags"));
    // The title ends before the close button, however long it is.
    window->dockOf(QStringLiteral("time"))->setWindowTitle(QString(200, QLatin1Char('W')));
    ui::DockTitleBar *timeBar = titleBar(QStringLiteral("time"));
    EXPECT_LT(timeBar->textRect().right(), timeBar->closeButton()->x());
    EXPECT_GT(timeBar->textRect().width(), 0);
    // Only the editor's and multitrack's panels get a command, and not the mixer.
    QStringList commands;
    for (const QAction *action : window->menuBar()->findChild<QMenu *>(QStringLiteral("menu.Window"))->actions())
        if (action->objectName().startsWith(QLatin1String("app.panel.")))
            commands.append(action->objectName());
    EXPECT_EQ(commands, (QStringList{"app.panel.tools", "app.panel.transport", "app.panel.time", "app.panel.zoom",
                                     "app.panel.selectionView", "app.panel.levels"}));
}

TEST_F(ShellDocks, TabbedDocksFoldTheirTitleBarsAndGetTabCloseButtons)
{
    // Default: levels in front of the mixer at the bottom; the strip of time, transport, zoom
    // and selection beside each other under it.
    ASSERT_EQ(window->workspaces()->current(), QStringLiteral("Default"));
    EXPECT_TRUE(titleBar(QStringLiteral("levels"))->isCollapsed());
    EXPECT_EQ(titleBar(QStringLiteral("levels"))->height(), 0);
    EXPECT_TRUE(titleBar(QStringLiteral("mixer"))->isCollapsed());
    EXPECT_FALSE(titleBar(QStringLiteral("time"))->isCollapsed());
    EXPECT_EQ(titleBar(QStringLiteral("time"))->height(), ui::DockTitleBar::barHeight);
    // A panel starts under its bar, not beneath it; a folded bar takes no room.
    const auto contentTop = [this](const char *id) {
        return window->hasPanel(QLatin1String(id))->widget()->mapTo(window->dockOf(QLatin1String(id)), QPoint(0, 0)).y();
    };
    EXPECT_EQ(contentTop("time"), ui::DockTitleBar::barHeight);
    EXPECT_EQ(contentTop("levels"), 0);
    EXPECT_TRUE(window->isPanelVisible(QStringLiteral("levels")));
    EXPECT_TRUE(window->isPanelShown(QStringLiteral("mixer")));
    EXPECT_FALSE(window->isPanelVisible(QStringLiteral("mixer")));
    int closeButtons = 0;
    for (QTabBar *bar : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly))
        if (!bar->isHidden())
            closeButtons += int(bar->findChildren<QToolButton *>(QStringLiteral("dockTabClose")).size());
    EXPECT_EQ(closeButtons, 7); // files + media browser, rack + markers + properties, levels + mixer

    // The panel command's rule: a shown panel behind another comes to the front.
    window->setPanelVisible(QStringLiteral("mixer"),
                            !(window->isPanelShown(QStringLiteral("mixer")) && window->isPanelVisible(QStringLiteral("mixer"))));
    settle();
    EXPECT_TRUE(window->isPanelVisible(QStringLiteral("mixer")));
    EXPECT_FALSE(window->isPanelVisible(QStringLiteral("levels")));

    // Hiding one of two tabs gives the other its title bar back.
    window->setPanelVisible(QStringLiteral("mixer"), false);
    settle();
    EXPECT_FALSE(window->isPanelShown(QStringLiteral("mixer")));
    EXPECT_FALSE(titleBar(QStringLiteral("levels"))->isCollapsed());
    EXPECT_TRUE(titleBar(QStringLiteral("levels"))->closeButton()->isVisible());
}

// Six tabs in a column too narrow for their titles cut them at the end, but only as far as
// their first three letters, which tell the program's panels apart: cut further, Frequency
// Analysis and Favorites both read "F...". Further than that the bar scrolls, the tab brought to
// the front in view; each tab's tool tip holds its whole title.
TEST_F(ShellDocks, TabsTooNarrowForTheirTitlesKeepEnoughToTellThemApart)
{
    // The program's own theme, whose tabs are padded as the user sees them.
    const AppThemeGuard appTheme;
    QDockWidget *rack = window->dockOf(QStringLiteral("effectsRack"));
    for (const char *id : {"favorites", "history", "frequencyAnalysis"}) {
        QDockWidget *dock = window->dockOf(QLatin1String(id));
        window->tabifyDockWidget(rack, dock);
        dock->show();
    }
    settle();
    QTabBar *bar = nullptr;
    for (QTabBar *candidate : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly))
        if (!candidate->isHidden() && candidate->count() == 6)
            bar = candidate;
    ASSERT_NE(bar, nullptr) << "no column of six tabs";
    bar->setCurrentIndex(bar->count() - 1);
    settle();
    int whole = 0;
    int taken = 0;
    QSet<QString> shown;
    for (int i = 0; i < bar->count(); ++i) {
        const QString title = bar->tabToolTip(i);
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(title, QString(bar->tabText(i)).replace(QStringLiteral("&&"), QStringLiteral("&")));
        whole += bar->fontMetrics().horizontalAdvance(title);
        taken += bar->tabRect(i).width();
        // As drawn: the whole title, or at least its first three letters before the ellipsis.
        const QString text = shownTabText(bar, i);
        EXPECT_TRUE(text == bar->tabText(i) || text.startsWith(bar->tabText(i).left(3))) << text.toStdString();
        shown.insert(text);
    }
    EXPECT_EQ(shown.size(), bar->count()) << "two tabs read alike";
    ASSERT_GT(whole, bar->width()) << "the titles fit: nothing to cut";
    EXPECT_TRUE(bar->rect().contains(bar->tabRect(bar->currentIndex()))) << "the tab in front is scrolled out";
    int arrows = 0;
    for (QToolButton *button : bar->findChildren<QToolButton *>())
        arrows += int(button->objectName() != QLatin1String("dockTabClose") && button->isVisible());
    EXPECT_EQ(arrows, taken > bar->width() ? 2 : 0);
    std::printf("six tabs in %d pixels take %d\n", bar->width(), taken);
}

TEST_F(ShellDocks, ClosingAndShowingPanelsKeepsTheirCommandsInStep)
{
    QAction *levels = window->findAction(QStringLiteral("app.panel.levels"));
    ASSERT_NE(levels, nullptr);
    EXPECT_TRUE(levels->isChecked());
    window->setPanelVisible(QStringLiteral("mixer"), false);
    settle();
    titleBar(QStringLiteral("levels"))->closeButton()->click();
    settle();
    EXPECT_FALSE(window->isPanelShown(QStringLiteral("levels")));
    EXPECT_FALSE(levels->isChecked());
    levels->trigger();
    settle();
    EXPECT_TRUE(window->isPanelVisible(QStringLiteral("levels")));
    EXPECT_TRUE(levels->isChecked());
    // A panel shown by its own hook comes back the same way.
    window->editorServices().showPanel(QStringLiteral("history"));
    settle();
    EXPECT_TRUE(window->isPanelVisible(QStringLiteral("history")));
    window->editorServices().showPanel(QStringLiteral("multitrack"));
    EXPECT_EQ(window->uiState()->activeView(), ui::UiState::Multitrack);
}

TEST_F(ShellDocks, APanelLeftOutOfAWorkspaceJoinsTheRightSide)
{
    // Default leaves the right area empty: a panel shown there opens it.
    QDockWidget *diagnostics = window->dockOf(QStringLiteral("diagnostics"));
    EXPECT_TRUE(diagnostics->isHidden());
    EXPECT_EQ(window->dockWidgetArea(diagnostics), Qt::NoDockWidgetArea);
    window->showPanel(QStringLiteral("diagnostics"));
    settle();
    EXPECT_EQ(window->dockWidgetArea(diagnostics), Qt::RightDockWidgetArea);
    EXPECT_TRUE(window->isPanelVisible(QStringLiteral("diagnostics")));

    // Edit Audio has no mixer: shown, it becomes a tab of the last shown right-side panel.
    window->workspaces()->switchWorkspace(QStringLiteral("Edit Audio"));
    settle();
    QDockWidget *mixer = window->dockOf(QStringLiteral("mixer"));
    EXPECT_TRUE(mixer->isHidden());
    window->showPanel(QStringLiteral("mixer"));
    settle();
    EXPECT_EQ(window->dockWidgetArea(mixer), Qt::RightDockWidgetArea);
    EXPECT_TRUE(window->tabifiedDockWidgets(window->dockOf(QStringLiteral("markers"))).contains(mixer));
    EXPECT_TRUE(window->isPanelVisible(QStringLiteral("mixer")));
    EXPECT_TRUE(titleBar(QStringLiteral("mixer"))->isCollapsed());
}

TEST_F(ShellDocks, TheFocusedPanelsTitleBarIsActive)
{
    window->activateWindow();
    QWidget *files = window->hasPanel(QStringLiteral("files"))->widget();
    ui::PanelDocks *docks = window->docks();
    docks->updateActiveDock(files);
    EXPECT_TRUE(titleBar(QStringLiteral("files"))->isActive());
    EXPECT_FALSE(titleBar(QStringLiteral("markers"))->isActive());
    docks->updateActiveDock(nullptr);
    EXPECT_FALSE(titleBar(QStringLiteral("files"))->isActive());
}

// The program's own panels: one behind another tab at start builds its controls only when
// it first comes to the front, and they show the open file at once. Its commands follow
// their rules all along, and running one builds the panel first.
TEST_F(ShellTest, APanelBehindAnotherTabBuildsItsControlsWhenItComesToTheFront)
{
    makeWindow();
    // sox: 1.5 s of mono at 44100 Hz is 66150 samples.
    services::WaveItem *item = showAndOpen(makeWave(QStringLiteral("tone.wav"), 1.5, 44100, 1));
    ASSERT_NE(item, nullptr);
    const QString id = QStringLiteral("properties");
    QDockWidget *dock = window->dockOf(id);
    ASSERT_NE(dock, nullptr);
    ASSERT_TRUE(window->isPanelShown(id));
    ASSERT_FALSE(window->isPanelVisible(id)) << "the default workspace puts it behind the Effects Rack";
    EXPECT_FALSE(window->hasPanel(id)->isWidgetBuilt());
    EXPECT_EQ(dock->widget(), nullptr);
    EXPECT_EQ(window->findChild<QWidget *>(QStringLiteral("panelWidget.properties")), nullptr);
    QAction *show = window->findAction(QStringLiteral("panels.show.properties"));
    ASSERT_NE(show, nullptr);
    EXPECT_TRUE(show->isCheckable() && show->isChecked());

    // Its tab clicked, as the user brings it to the front.
    QTabBar *bar = nullptr;
    int tab = -1;
    for (QTabBar *candidate : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly))
        for (int i = 0; !candidate->isHidden() && i < candidate->count(); ++i)
            if (candidate->tabText(i) == dock->windowTitle()) {
                bar = candidate;
                tab = i;
            }
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    ASSERT_TRUE(window->isPanelVisible(id));
    QWidget *content = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return (content = window->findChild<QWidget *>(QStringLiteral("panelWidget.properties"))) != nullptr;
    }, 2000));
    EXPECT_TRUE(dock->isAncestorOf(content));
    EXPECT_TRUE(window->hasPanel(id)->isWidgetBuilt());
    const auto shown = [content](const char *name) {
        auto *label = content->findChild<ui::ElidedLabel *>(QLatin1String(name));
        return label && label->isVisibleTo(content) ? label->text() : QStringLiteral("(none)");
    };
    EXPECT_EQ(shown("propFileName"), QStringLiteral("tone.wav"));
    EXPECT_EQ(shown("propSampleRate"), QStringLiteral("44100 Hz"));
    EXPECT_EQ(shown("propChannels"), QStringLiteral("Mono"));
    EXPECT_EQ(shown("propSamples"), QStringLiteral("66,150"));

    ui::IPanel *markers = window->hasPanel(QStringLiteral("markers"));
    ASSERT_FALSE(markers->isWidgetBuilt());
    QAction *addCue = window->findAction(QStringLiteral("panels.markers.addCue"));
    QAction *exportCsv = window->findAction(QStringLiteral("panels.markers.exportCsv"));
    ASSERT_TRUE(addCue && exportCsv);
    EXPECT_TRUE(addCue->isEnabled());
    EXPECT_FALSE(exportCsv->isEnabled()) << "no markers to export yet";
    addCue->trigger();
    ASSERT_EQ(item->document()->data()->markers.size(), 1);
    EXPECT_TRUE(exportCsv->isEnabled());
    ASSERT_TRUE(markers->isWidgetBuilt());
    auto *table = markers->widget()->findChild<QTableWidget *>(QStringLiteral("markersTable"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 1);
}

// Panels the first window keeps out of view hand what they stored over at start, not when
// first shown: the engine's live spectrum (which the effect editors show too) runs at the
// Frequency Analysis panel's FFT size and window, the media browser's service lists the
// folder left last time, and the batch's export settings are on the bus for the Export
// Settings dialog.
TEST_F(ShellTest, PanelsOutOfViewHandOverTheirStoredSettingsAtStart)
{
    const QString folder = path(QStringLiteral("music"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString exportSpec = QStringLiteral(R"({"format":"flac","sampleRate":44100})");
    {
        QSettings seed(QDir(settingsFolder()).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        seed.setValue(QStringLiteral("panels/frequency/fftSize"), 1024);
        seed.setValue(QStringLiteral("panels/frequency/window"), int(dsp::WindowHann));
        seed.setValue(QStringLiteral("panels/mediaBrowser/folder"), folder);
        seed.setValue(QStringLiteral("panels/batch/exportSpec"), exportSpec);
    }
    makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const char *id : {"frequencyAnalysis", "mediaBrowser", "batchProcess"}) {
        SCOPED_TRACE(id);
        ui::IPanel *panel = window->hasPanel(QLatin1String(id));
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(panel->isWidgetBuilt()) << "the default workspace keeps it out of view";
    }

    engine::LiveAnalysis *live = ui::panels::EngineFeed::liveAnalysis();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->spectrumSettings().fftSize, 1024);
    EXPECT_EQ(live->spectrumSettings().window, int(dsp::WindowHann));
    EXPECT_EQ(window->session()->mediaBrowser()->folder(), folder);
    EXPECT_EQ(ui::bus::batchExportSpec.value(window->uiState(), QString()), exportSpec);
    EXPECT_FALSE(window->hasPanel(QStringLiteral("frequencyAnalysis"))->isWidgetBuilt());
}

} // namespace cv::test
