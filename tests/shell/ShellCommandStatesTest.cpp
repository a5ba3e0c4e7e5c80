// The command states, the undo and redo texts and the recent files, as the active item changes.
#include "ShellFixture.h"

#include "model/SessionSelection.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace cv::test {

namespace {

// Sixteen command ids, in the order in which enabled() reports them. The tests compare whole lists
// with ==, so an expected list has to follow this order too. An id left out of an expected list is
// thereby checked to be disabled: app.relinkMedia stands in none of them, so it must stay off at
// each full comparison.
const QStringList watched = {
    "app.close",          "app.closeAll",      "app.save",        "app.saveAs",
    "app.saveSelectionAs", "app.saveAll",      "app.exportFile",  "app.openAppend",
    "app.exportMarkers",  "app.exportMixdown.session", "app.exportMixdown.timeSelection",
    "app.exportMixdown.selectedClips", "app.revert", "app.collectSession", "app.saveTemplate", "app.relinkMedia"};

// The watched commands that are enabled.
QStringList enabled(ui::MainWindow *window)
{
    // The action is looked up afresh for each id and used without a null check, so each id in the
    // list must name an action that the window has.
    QStringList on;
    for (const QString &id : watched)
        if (window->findAction(id)->isEnabled())
            on.append(id);
    return on;
}

} // namespace

TEST_F(ShellTest, CommandStatesFollowTheActiveItem)
{
    // One window goes through the states in turn and nothing is closed on the way, so each
    // expected list builds on the items and edits before it.
    const QString wave = makeWave(QStringLiteral("tone.wav"), 1.0);
    const QString mix = makeSession(QStringLiteral("mix.cvaudio"));
    makeWindow();
    EXPECT_EQ(enabled(window.get()), QStringList());

    // An untitled, unchanged, idle file: saving is offered (it has no file yet), reverting not.
    ASSERT_TRUE(window->session()->newFile({}).ok);
    EXPECT_EQ(enabled(window.get()), (QStringList{"app.close", "app.closeAll", "app.save", "app.saveAs",
                                                  "app.openAppend"}));

    ASSERT_TRUE(window->openFiles({wave}));
    // The file opened last is the active one. It has a path and no changes, so app.save goes,
    // while app.exportFile comes on, which the untitled file did not offer.
    services::WaveItem *file = window->session()->activeWaveItem();
    EXPECT_EQ(enabled(window.get()), (QStringList{"app.close", "app.closeAll", "app.saveAs", "app.exportFile",
                                                  "app.openAppend"}));
    // The selection and the marker are set before the next comparison, so it sees both at once:
    // five commands become ten, among them saving the selection, exporting the markers and
    // reverting. addMarker() returning 0 counts as a failure.
    file->selection()->setRange({100, 4800});
    model::Marker range;
    range.start = 0;
    range.length = 480;
    range.name = QStringLiteral("Intro");
    ASSERT_TRUE(file->document()->addMarker(range) != 0);
    // Kept in a variable because the same ten commands are expected again once the job has ended.
    QStringList withChanges{"app.close", "app.closeAll", "app.save", "app.saveAs", "app.saveSelectionAs",
                            "app.saveAll", "app.exportFile", "app.openAppend", "app.exportMarkers", "app.revert"};
    EXPECT_EQ(enabled(window.get()), withChanges);

    // While a job runs on it, nothing that writes or reads it is offered; Save All stays.
    file->setBusy(true);
    EXPECT_EQ(enabled(window.get()), (QStringList{"app.close", "app.closeAll", "app.saveAll"}));
    file->setBusy(false);
    // Ending the job brings all ten back with no further edit: being busy masks the states and
    // loses neither the selection nor the unsaved change.
    EXPECT_EQ(enabled(window.get()), withChanges);

    // A session with a clip but no time range and no selected clip: only the whole mixdown.
    ASSERT_TRUE(window->openFiles({mix}));
    // The clip goes into the session just opened and changes it, hence Save and Revert. tone.wav
    // is still open with its unsaved marker and its selection, yet the marker, append and
    // selection commands are off, because they follow the active item. Save All would be on for
    // tone.wav alone.
    ASSERT_TRUE(window->insertFiles({wave}));
    services::SessionItem *session = window->session()->activeSessionItem();
    EXPECT_EQ(enabled(window.get()), (QStringList{"app.close", "app.closeAll", "app.save", "app.saveAs", "app.saveAll",
                                                  "app.exportMixdown.session", "app.revert", "app.collectSession",
                                                  "app.saveTemplate"}));
    session->selection()->setTimeRange({0, 4800});
    // clips.first() relies on the clip inserted above; on an empty list it would be invalid.
    session->selection()->setClips(QList<core::Id>{session->session()->data()->clips.first()->id});
    EXPECT_TRUE(window->findAction(QStringLiteral("app.exportMixdown.timeSelection"))->isEnabled());
    EXPECT_TRUE(window->findAction(QStringLiteral("app.exportMixdown.selectedClips"))->isEnabled());
}

TEST_F(ShellTest, UndoAndRedoNameTheStepAndWaitForTheItem)
{
    const QString wave = makeWave(QStringLiteral("tone.wav"), 1.0);
    makeWindow();
    // The two actions are fetched once and asked again after each step: their text and state
    // change in place.
    QAction *undo = window->findAction(QStringLiteral("app.undo"));
    QAction *redo = window->findAction(QStringLiteral("app.redo"));
    EXPECT_EQ(undo->text(), QStringLiteral("&Undo"));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    ASSERT_TRUE(window->openFiles({wave}));
    services::WaveItem *file = window->session()->activeWaveItem();
    // The last argument names the step, and the menu text is built from it: "&Undo" becomes "&Undo
    // Gain".
    ASSERT_TRUE(file->document()->amplify({0, 48000}, 0.5, 0x3, QStringLiteral("Gain")));
    EXPECT_EQ(undo->text(), QStringLiteral("&Undo Gain"));
    EXPECT_TRUE(undo->isEnabled());
    file->setBusy(true);
    // A busy item keeps the name of its step and loses only the right to take it back. The busy
    // state has to end before trigger() below, since a disabled QAction ignores it.
    EXPECT_EQ(undo->text(), QStringLiteral("&Undo Gain"));
    EXPECT_FALSE(undo->isEnabled());
    file->setBusy(false);

    undo->trigger();
    // The gain was the single step, so one undo empties the undo side, and its name moves over to
    // Redo.
    EXPECT_FALSE(file->document()->canUndo());
    EXPECT_EQ(undo->text(), QStringLiteral("&Undo"));
    EXPECT_EQ(redo->text(), QStringLiteral("&Redo Gain"));
    EXPECT_TRUE(redo->isEnabled());
    redo->trigger();
    EXPECT_EQ(file->document()->undoText(), QStringLiteral("Gain"));
}

TEST_F(ShellTest, OpenRecentListsNativePathsLiterallyAndClears)
{
    // Both names hold characters with a meaning elsewhere: Qt menus read & as the mark of a
    // shortcut letter, and QString::arg reads %2 as a place to fill in.
    const QString first = makeWave(QStringLiteral("Drums & Bass.wav"));
    const QString second = makeWave(QStringLiteral("Take %2.wav"));
    makeWindow();
    QMenu *recent = window->menuBar()->findChild<QMenu *>(QStringLiteral("menu.File.Open Recent"));
    ASSERT_NE(recent, nullptr);
    // Emitting the signal by hand fills the menu as opening it would, without a popup on the
    // screen.
    emit recent->aboutToShow();
    ASSERT_EQ(recent->actions().size(), 1);
    EXPECT_EQ(recent->actions().first()->text(), QStringLiteral("No recent files"));
    EXPECT_FALSE(recent->actions().first()->isEnabled());

    ASSERT_TRUE(window->openFiles({first}));
    ASSERT_TRUE(window->openFiles({second}));
    emit recent->aboutToShow();
    QStringList texts;
    for (const QAction *action : recent->actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->objectName() + QLatin1Char('=') + action->text());
    // The newest file comes first. In the text "Drums & Bass.wav" turns into "Drums && Bass.wav",
    // which Qt draws with one &, while "Take %2.wav" stays as it is.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("app.recent.0=") + QDir::toNativeSeparators(second),
                                  QStringLiteral("app.recent.1=") + QDir::toNativeSeparators(first).replace(
                                                                        QLatin1Char('&'), QStringLiteral("&&")),
                                  QStringLiteral("-"), QStringLiteral("app.clearRecent=&Clear Recent Files")}));

    // An entry opens its own file.
    ASSERT_TRUE(window->closeAllItems());
    recent->findChild<QAction *>(QStringLiteral("app.recent.1"), Qt::FindDirectChildrenOnly);
    // With all items closed, the active item can come only from this entry. Entry 1 is the older
    // file, so an entry that opened the newest one instead would be noticed.
    for (QAction *action : recent->actions())
        if (action->objectName() == QLatin1String("app.recent.1"))
            action->trigger();
    ASSERT_NE(window->session()->activeItem(), nullptr);
    EXPECT_EQ(window->session()->activeItem()->filePath(), first);

    for (QAction *action : recent->actions())
        if (action->objectName() == QLatin1String("app.clearRecent"))
            action->trigger();
    EXPECT_TRUE(window->session()->recentFiles().isEmpty());
    // No aboutToShow is emitted this time: clearing has to bring the placeholder back by itself.
    ASSERT_EQ(recent->actions().size(), 1);
    EXPECT_EQ(recent->actions().first()->text(), QStringLiteral("No recent files"));
}

TEST_F(ShellTest, WindowMenuListsOpenItemsLiterallyAndSwitches)
{
    const QString a = makeWave(QStringLiteral("A & B.wav"));
    const QString b = makeWave(QStringLiteral("Take %2.wav"));
    makeWindow();
    ASSERT_TRUE(window->openFiles({a, b}));
    QMenu *windowMenu = window->menuBar()->findChild<QMenu *>(QStringLiteral("menu.Window"));
    emit windowMenu->aboutToShow();
    QStringList items;
    for (const QAction *action : windowMenu->actions())
        if (action->objectName().startsWith(QLatin1String("app.item.")))
            items.append(action->objectName() + QLatin1Char('=') + action->text()
                         + (action->isChecked() ? QStringLiteral(" [x]") : QString()));
    // The separator's name has the same prefix, so it is collected too, with an empty text. The
    // file opened last, b, carries the check mark.
    EXPECT_EQ(items, (QStringList{QStringLiteral("app.item.separator="), QStringLiteral("app.item.0=A && B.wav"),
                                  QStringLiteral("app.item.1=Take %2.wav [x]")}));
    for (QAction *action : windowMenu->actions())
        if (action->objectName() == QLatin1String("app.item.0"))
            action->trigger();
    EXPECT_EQ(window->session()->activeItem()->filePath(), a);

    ASSERT_TRUE(window->closeAllItems());
    emit windowMenu->aboutToShow();
    QCoreApplication::processEvents(); // the old entries go later
    // last() needs a menu that is not empty, so other entries must remain when the items are gone.
    // The separator shares the prefix and would be caught here as well.
    EXPECT_FALSE(windowMenu->actions().last()->objectName().startsWith(QLatin1String("app.item.")));
}

} // namespace cv::test
