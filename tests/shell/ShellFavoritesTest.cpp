/*
 * Runs favorites through a real main window, from adding them to triggering and removing their
 * commands. The id that adding a favorite returns is the thread: it names the action in the menu
 * and in the window's command set, and it is what removal takes. Triggering one edits the
 * session's active item, so a wave file has to be open and active first. A last part ties the
 * statistics window's lifetime to the main window's.
 */
#include "ShellFixture.h"

#include "model/WaveDocument.h"
#include "services/FavoriteStep.h"
#include "services/Favorites.h"
#include "services/Session.h"
#include "services/WaveItem.h"

#include <QAction>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QWidget>

using namespace cv;
using cv::test::ShellTest;

namespace {

// The run menu the Favorites panel places in the shell's Favorites menu.
QMenu *runMenu(ui::MainWindow *window)
{
    auto *favorites = window->menuBar()->findChild<QMenu *>(QStringLiteral("menu.Favorites"));
    if (!favorites)
        return nullptr;
    for (QAction *action : favorites->actions())
        if (action->menu() && action->menu()->objectName() == QLatin1String("favoritesRunMenu"))
            return action->menu();
    return nullptr;
}

// The names keep the menu's order, so comparing the lists checks sequence as well as presence; an
// unnamed separator would show up as an empty string.
QStringList names(const QList<QAction *> &actions)
{
    QStringList result;
    for (const QAction *action : actions)
        result.append(action->objectName());
    return result;
}

} // namespace

TEST_F(ShellTest, EachFavoriteIsARunCommandOfTheFavoritesMenu)
{
    makeWindow();
    services::Favorites *favorites = window->session()->favorites();
    const QString quieter = favorites->add(QStringLiteral("Quieter"), {services::editStep("gain", QJsonObject{{"gainDb", -6.0}})});
    const QString flip = favorites->add(QStringLiteral("Flip"), {services::editStep("reverse")});
    QMenu *menu = runMenu(window.get());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(names(menu->actions()), QStringList({"favorites.run." + quieter, "favorites.run." + flip}));
    // The command set knows them by id, so shortcuts and named commands reach them.
    QAction *run = window->findAction("favorites.run." + quieter);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->text(), QStringLiteral("Quieter"));

    services::OpenItem *opened = nullptr;
    ASSERT_TRUE(window->session()->open(makeWave(QStringLiteral("tone.wav")), &opened).ok);
    window->session()->setActiveItem(opened);
    auto *item = qobject_cast<services::WaveItem *>(opened);
    ASSERT_TRUE(run->isEnabled());
    run->trigger();
    // Not being busy also holds before the work has begun, so the wait asks for an undo step too.
    ASSERT_TRUE(QTest::qWaitFor([item] { return !item->isBusy() && item->document()->canUndo(); }, 30000));
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Gain"));

    ASSERT_TRUE(favorites->remove(flip));
    EXPECT_EQ(window->findAction("favorites.run." + flip), nullptr);
    EXPECT_EQ(names(menu->actions()), QStringList({"favorites.run." + quieter}));

    // F3 of the Diagnostics panel opens the statistics window, which closes with the main window.
    QAction *statistics = window->findChild<QAction *>(QStringLiteral("panels.statistics.show"));
    // findChild sees just the window's own object tree; an action owned elsewhere is still found
    // through the menus that list it.
    if (!statistics)
        for (QMenu *m : window->menuBar()->findChildren<QMenu *>())
            for (QAction *action : m->actions())
                if (action->objectName() == QLatin1String("panels.statistics.show"))
                    statistics = action;
    ASSERT_NE(statistics, nullptr);
    EXPECT_EQ(statistics->shortcut(), QKeySequence(Qt::Key_F3));
    statistics->trigger();
    QPointer<QWidget> shown = window->findChild<QWidget *>(QStringLiteral("statisticsWindow"));
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shown->isVisible());
    // Destroying the window deletes its children, and the QPointer turns null instead of dangling.
    window.reset();
    EXPECT_TRUE(shown.isNull());
}
