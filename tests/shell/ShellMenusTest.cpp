// The menu bar as data: which menus and submenus, in which order, with which default keys.
#include "ShellFixture.h"

#include "ui/panels/framework/MenuText.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/shell/ShellMenus.h"
#include "ui/shell/ShortcutRegistry.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

namespace cv::test {

namespace {

// A menu's entries by object name: "-" for a separator, a submenu by its menu's name.
QStringList entries(const QMenu *menu)
{
    // The separator test comes first, so a separator gives "-" and not its own object name. For a
    // submenu the name is read from the QMenu, because the action that opens it is a separate
    // object with a name of its own.
    QStringList names;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            names.append(QStringLiteral("-"));
        else if (const QMenu *sub = action->menu())
            names.append(sub->objectName());
        else
            names.append(action->objectName());
    }
    return names;
}

// findChild searches the whole object tree below the menu bar, so a nested name such as
// "menu.File.Export.Multitrack Mixdown" is found directly. The result is null when no menu has
// that name, so callers assert on it before use.
QMenu *menuNamed(ui::MainWindow *window, const QString &name)
{
    return window->menuBar()->findChild<QMenu *>(name);
}

} // namespace

// Checks the bar first, then the rows of chosen menus, then a few titles and states. The lists are
// compared whole, so a command that is added, moved or removed in one of these menus needs the
// same change in the table here.
TEST_F(ShellTest, MenuBarHoldsTheShellMenusInOrder)
{
    makeWindow();
    QStringList bar;
    // Each action on the bar must open a menu, because the result of menu() is used here without a
    // null check.
    for (const QAction *action : window->menuBar()->actions())
        bar.append(action->menu()->objectName());
    EXPECT_EQ(bar, (QStringList{"menu.File", "menu.Edit", "menu.Multitrack", "menu.Clip", "menu.Effects", "menu.Favorites",
                             "menu.View", "menu.Window", "menu.Help"}));

    // One menu to look up by its object name, and the exact rows that entries() must return for
    // it.
    struct Case {
        const char *menu;
        QStringList entries;
    };
    const Case cases[] = {
        {"menu.File",
         {"menu.File.New", "app.open", "menu.File.Open Recent", "app.openAppend", "-", "app.close", "app.closeAll", "-",
          "app.save", "app.saveAs", "app.saveSelectionAs", "app.saveAll", "app.collectSession", "app.saveTemplate", "-",
          "menu.File.Export", "menu.File.Import", "-", "app.relinkMedia", "app.revert", "-", "app.exit"}},
        {"menu.File.New", {"app.newAudioFile", "app.newSession"}},
        {"menu.File.Export", {"app.exportFile", "menu.File.Export.Multitrack Mixdown", "app.exportMarkers"}},
        {"menu.File.Export.Multitrack Mixdown",
         {"app.exportMixdown.session", "app.exportMixdown.timeSelection", "app.exportMixdown.selectedClips"}},
        {"menu.File.Import", {"app.importFile", "app.importRaw"}},
        // The waveform editor's commands go between the shell's early and late rows.
        {"menu.Edit",
         {"app.undo", "app.redo", "-", "editor.cut", "editor.copy", "editor.copyToNew", "editor.paste",
          "editor.pasteToNew", "editor.mixPaste", "editor.delete", "editor.crop", "-",
          "menu.Edit.Set Current Clipboard", "-", "editor.selectAll", "editor.deselect", "editor.selectVisible",
          "menu.Edit.Zero Crossings", "-", "editor.silence", "editor.insertSilence", "editor.reverse", "editor.invert",
          "editor.autoHeal", "editor.captureNoisePrint", "editor.noiseReduction", "editor.convertSampleType", "-",
          "menu.Edit.Marker", "menu.Edit.Tools", "menu.Edit.Transport", "-", "app.shortcuts", "app.preferences"}},
        {"menu.View",
         {"app.viewWaveform", "app.viewMultitrack", "-", "editor.zoomInTime", "editor.zoomOutTime", "editor.zoomFull",
          "editor.zoomSelection", "editor.zoomInPoint", "editor.zoomOutPoint", "editor.zoomInAmplitude",
          "editor.zoomOutAmplitude", "editor.zoomResetAmplitude", "-", "editor.spectral", "editor.spectralSettings", "-",
          "menu.View.Time Display", "menu.View.Amplitude Ruler", "menu.View.Snapping"}},
        {"menu.Favorites", {"panels.favorites.record", "panels.favorites.stop", "-", "favoritesRunMenu"}},
        // The panels' show actions follow the workspaces.
        {"menu.Window",
         {"menu.Window.Workspace", "app.panel.tools", "app.panel.transport", "app.panel.time", "app.panel.zoom",
          "app.panel.selectionView", "-", "multitrack.showMixer", "panels.show.files", "panels.show.mediaBrowser",
          "panels.show.markers", "panels.show.properties", "panels.show.history", "panels.show.effectsRack",
          "panels.show.essentialBasics", "panels.show.favorites", "panels.show.diagnostics", "panels.statistics.show",
          "panels.show.batchProcess", "panels.show.levels", "panels.show.loudness", "panels.show.frequencyAnalysis",
          "panels.show.phaseMeter"}},
        {"menu.Window.Workspace",
         {"app.workspace.Default", "app.workspace.Edit Audio", "app.workspace.Mastering and Analysis",
          "app.workspace.Radio / Podcast", "-", "app.saveWorkspace", "app.resetWorkspace", "app.deleteWorkspace"}},
        {"menu.Help", {"app.help", "-", "app.checkUpdates", "-", "app.about"}},
    };
    // The trace names the menu in any failure inside the loop. A wrong list lets the loop go on to
    // the next menu, while a menu that isn't found ends the whole test, since entries() would read
    // through the null pointer.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.menu);
        QMenu *menu = menuNamed(window.get(), QLatin1String(c.menu));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(entries(menu), c.entries);
    }
    // The title carries the mnemonic mark, "&Export", while the object name has plain "Export".
    // Lookups by name therefore don't depend on which letter is the mnemonic.
    EXPECT_EQ(menuNamed(window.get(), QStringLiteral("menu.File.Export"))->title(), QStringLiteral("&Export"));
    // In a new window Default is the current workspace: its name stands in the reset command's
    // text, its entry is checked, and the delete command is disabled.
    EXPECT_EQ(window->findAction(QStringLiteral("app.resetWorkspace"))->text(), QStringLiteral("&Reset Default"));
    EXPECT_FALSE(window->findAction(QStringLiteral("app.deleteWorkspace"))->isEnabled());
    QAction *current = window->menuBar()->findChild<QAction *>(QStringLiteral("app.workspace.Default"));
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->isChecked());
}

// Two parts: a table of fixed keys, then a walk through the menus that checks how each command
// found there is registered. The table covers chosen commands; the walk needs no list, so a new
// menu command is checked without a change here.
TEST_F(ShellTest, AppCommandsHaveTheirDefaultKeysAndWorkAnywhereInTheWindow)
{
    makeWindow();
    struct Case {
        const char *id;
        const char *key; // portable text; empty = none
    };
    const Case cases[] = {
        {"app.newAudioFile", "Ctrl+Shift+N"}, {"app.newSession", "Ctrl+N"}, {"app.open", "Ctrl+O"},
        {"app.openAppend", ""}, {"app.close", "Ctrl+W"}, {"app.closeAll", "Ctrl+Shift+W"}, {"app.save", "Ctrl+S"},
        {"app.saveAs", "Ctrl+Shift+S"}, {"app.saveSelectionAs", "Ctrl+Alt+S"}, {"app.saveAll", ""},
        {"app.exportFile", "Ctrl+Shift+E"}, {"app.importFile", "Ctrl+I"}, {"app.exit", "Ctrl+Q"},
        {"app.undo", "Ctrl+Z"}, {"app.redo", "Ctrl+Shift+Z"}, {"app.shortcuts", ""}, {"app.preferences", ""},
        {"app.viewWaveform", "9"}, {"app.viewMultitrack", "0"}, {"app.help", "F1"}, {"app.about", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        QAction *action = window->findAction(QLatin1String(c.id));
        ASSERT_NE(action, nullptr);
        // PortableText gives the same spelling on every platform and in every language. An action
        // without a key has an empty sequence, which turns into an empty string and so equals the
        // "" in the table, as for app.saveAll.
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), QLatin1String(c.key));
        // The action's present key and the registry's default are read separately. In a new window
        // both must match the table.
        EXPECT_EQ(window->shortcutRegistry()->defaultShortcut(QLatin1String(c.id)).toString(QKeySequence::PortableText),
                  QLatin1String(c.key));
    }
    // Every command met in a menu can be given a key and keeps working anywhere in the
    // window: the registry knows it and the window holds it. The lists the program fills at
    // run time (recent files, open items, workspaces) are entries, not commands.
    const QStringList runTimeLists{"app.recent.", "app.clearRecent", "app.item.", "app.workspace."};
    QStringList commands;
    // Queue of menus still to be read. Submenus are added at the back and taken from the front, so
    // the bar's menus are read first, then their submenus, level by level, until none is left.
    QList<const QMenu *> pending;
    for (const QAction *action : window->menuBar()->actions())
        pending.append(action->menu());
    while (!pending.isEmpty()) {
        const QMenu *menu = pending.takeFirst();
        for (QAction *action : menu->actions()) {
            const QString id = action->objectName();
            // Submenus with another kind of name are not entered: "favoritesRunMenu" in Favorites
            // doesn't start with "menu.", so its rows are skipped. The action that opens a submenu
            // still goes on to the checks below if it has a name of its own.
            if (action->menu() && action->menu()->objectName().startsWith(QLatin1String("menu.")))
                pending.append(action->menu());
            // The lists are matched by prefix, and the final dot matters: "app.workspace." drops
            // app.workspace.Default but keeps app.saveWorkspace, app.resetWorkspace and
            // app.deleteWorkspace as commands. Actions without a name are passed over, as there is
            // no id to look up.
            if (action->isSeparator() || id.isEmpty()
                || std::any_of(runTimeLists.begin(), runTimeLists.end(), [&id](const QString &p) { return id.startsWith(p); }))
                continue;
            commands.append(id);
            SCOPED_TRACE(id.toStdString());
            // With WindowShortcut the key works while the window is active, whichever child has
            // the focus. The next check makes sure the window itself holds the action, so the key
            // doesn't hang on a menu alone.
            EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
            EXPECT_TRUE(window->actions().contains(action));
            EXPECT_NE(window->shortcutRegistry()->find(id), nullptr);
        }
    }
    // Guards against a walk that finds too little, since the checks inside the loop would pass if
    // it never ran. The samples come from different id families, and app.open, editor.cut and
    // effects.open.amplify sit in different menus.
    for (const char *id : {"app.open", "editor.cut", "multitrack.showMixer", "effects.open.amplify", "panels.favorites.run"})
        EXPECT_TRUE(commands.contains(QLatin1String(id))) << id;
    const ui::ShortcutRegistry::Entry *exportMixdown = window->shortcutRegistry()->find(QStringLiteral("app.exportMixdown.session"));
    ASSERT_NE(exportMixdown, nullptr);
    // The description is the path of menu titles down to the command, without mnemonic marks: the
    // menu titled "&Export" appears as "Export". The dots at the end of the command's text stay.
    EXPECT_EQ(exportMixdown->description, QStringLiteral("File > Export > Multitrack Mixdown > Entire Session..."));
    EXPECT_EQ(exportMixdown->group, QStringLiteral("wl_ui"));
}

TEST_F(ShellTest, WindowMenuChecksEveryPanelThatIsShown)
{
    makeWindow();
    window->show();
    // Runs the event loop for a moment so that the docks and the marks of their entries can settle
    // before they are read. The later waits after each change do the same.
    QTest::qWait(30);
    QMenu *menu = menuNamed(window.get(), QStringLiteral("menu.Window"));
    ASSERT_NE(menu, nullptr);
    // The panels of the Default workspace: its left groups, its bottom group and the strips.
    const QStringList shown{"tools",       "transport",  "time",    "zoom",   "selectionView", "files",
                            "mediaBrowser", "effectsRack", "markers", "properties", "levels",      "mixer"};
    // Turns an entry's object name into its panel id: "app.panel.tools" gives "tools" and
    // "panels.show.files" gives "files". The mixer's entry follows neither pattern and is mapped
    // by hand. Any other name, such as "panels.statistics.show", gives an empty string, which
    // checkAll skips.
    const auto panelOf = [this](const QAction *action) {
        const QString name = action->objectName();
        for (const QString &prefix : {QStringLiteral("app.panel."), QStringLiteral("panels.show.")})
            if (name.startsWith(prefix))
                return name.mid(prefix.size());
        return name == QLatin1String("multitrack.showMixer") ? QStringLiteral("mixer") : QString();
    };
    // Compares each entry's mark with the state of its dock, then the set of checked panels with
    // the expected one. The first alone would pass if a wrong panel were open, as long as its mark
    // agreed.
    const auto checkAll = [&](const QStringList &expected) {
        QStringList checked;
        int entries = 0;
        for (QAction *action : menu->actions()) {
            const QString id = panelOf(action);
            if (id.isEmpty() || !window->dockOf(id))
                continue;
            ++entries;
            SCOPED_TRACE(action->objectName().toStdString());
            EXPECT_TRUE(action->isCheckable());
            // isHidden() is false for a dock that is open behind another tab, so the mark means
            // open, not in front.
            EXPECT_EQ(action->isChecked(), !window->dockOf(id)->isHidden());
            if (action->isChecked())
                checked.append(id);
        }
        // The count keeps the skips above from hiding a missing entry. From the menu's rows it is
        // 5 "app.panel." entries, 14 "panels.show." entries and the mixer: 5 + 14 + 1 = 20. A new
        // docked panel changes this number.
        EXPECT_EQ(entries, 20); // every docked panel has its entry
        // Both lists are sorted because the menu's order differs from the order in which the
        // expected panels are written.
        checked.sort();
        QStringList sorted = expected;
        sorted.sort();
        EXPECT_EQ(checked, sorted);
    };
    checkAll(shown);

    // A panel shown from its entry is checked; the entry of one shown behind another tab keeps
    // its mark.
    window->findAction(QStringLiteral("panels.show.history"))->trigger();
    QTest::qWait(30);
    // Properties is already open here, behind the Effects Rack, so its entry brings it forward
    // instead of hiding it. The set of open panels grows by History alone, from 12 to 13.
    window->findAction(QStringLiteral("panels.show.properties"))->trigger();
    QTest::qWait(30);
    checkAll(shown + QStringList{"history"});
    // These two are hidden by a direct call, not through their entries, so the marks must follow
    // changes made elsewhere too. That leaves 13 - 2 = 11 checked panels, and the mixer's entry
    // then brings it back to 12.
    window->setPanelVisible(QStringLiteral("mixer"), false);
    window->setPanelVisible(QStringLiteral("markers"), false);
    QTest::qWait(30);
    QStringList fewer = shown + QStringList{"history"};
    fewer.removeAll(QStringLiteral("mixer"));
    fewer.removeAll(QStringLiteral("markers"));
    checkAll(fewer);
    window->findAction(QStringLiteral("multitrack.showMixer"))->trigger();
    QTest::qWait(30);
    checkAll(fewer + QStringList{"mixer"});
}

// Each Window menu entry of a docked panel, the modules' own and the window's alike: a panel
// open and in front is hidden (History alone on the right stayed), any other is shown and
// brought to the front, with the entry's mark following.
TEST_F(ShellTest, TheWindowMenuEntryOfAPanelInFrontHidesItAndShowsAnyOther)
{
    makeWindow();
    window->show();
    QTest::qWait(30);
    QMenu *menu = menuNamed(window.get(), QStringLiteral("menu.Window"));
    ASSERT_NE(menu, nullptr);
    // Looks among the menu's own rows, so the steps trigger the very action that the Window menu
    // shows. It returns null for an unknown name, which the loop asserts on.
    const auto entry = [menu](const char *name) -> QAction * {
        for (QAction *action : menu->actions())
            if (action->objectName() == QLatin1String(name))
                return action;
        return nullptr;
    };
    struct Step {
        const char *entry;
        const char *panel;
        bool shown; // afterwards, and then in front too
        const char *what;
    };
    // The steps build on each other: each starts from the state the one before it left. History,
    // for example, is hidden by the second step only because the first opened it in front. Adding,
    // removing or moving a step changes what the later ones should expect.
    const Step steps[] = {
        {"panels.show.history", "history", true, "left out of Default: opens on the right"},
        {"panels.show.history", "history", false, "alone on the right and in front: hidden"},
        {"panels.show.history", "history", true, "hidden: shown again"},
        {"panels.show.diagnostics", "diagnostics", true, "a tab over History"},
        {"panels.show.history", "history", true, "behind Diagnostics: to the front"},
        {"panels.show.history", "history", false, "in front of Diagnostics: hidden"},
        {"panels.show.files", "files", false, "in front on the left: hidden"},
        {"panels.show.properties", "properties", true, "behind the Effects Rack: to the front"},
        {"multitrack.showMixer", "mixer", true, "behind Levels: to the front"},
        {"multitrack.showMixer", "mixer", false, "in front: hidden"},
        {"panels.show.levels", "levels", false, "in front below the view: hidden"},
        {"app.panel.time", "time", false, "the window's own entry, in front: hidden"},
        {"app.panel.time", "time", true, "the window's own entry, hidden: shown"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        QAction *action = entry(step.entry);
        ASSERT_NE(action, nullptr) << step.entry;
        // trigger() flips a checkable action's mark before its handlers run. For a panel open
        // behind another tab the mark thus goes off first, and must be on again once the panel has
        // come to the front; the check of isChecked() below covers this.
        action->trigger();
        QTest::qWait(30);
        const QString panel = QLatin1String(step.panel);
        // Both queries must agree with the step, because a panel that is open but behind another
        // tab doesn't count as shown here.
        EXPECT_EQ(window->isPanelShown(panel), step.shown);
        EXPECT_EQ(window->isPanelVisible(panel), step.shown);
        EXPECT_EQ(action->isChecked(), step.shown);
    }
    // History was last hidden by the sixth step, yet its dock still belongs to the right area.
    // Diagnostics shared that place and must still be open, so hiding one tab doesn't close its
    // neighbour.
    EXPECT_EQ(window->dockWidgetArea(window->dockOf(QStringLiteral("history"))), Qt::RightDockWidgetArea);
    EXPECT_TRUE(window->isPanelShown(QStringLiteral("diagnostics")));
}

// The slash belongs to the category's name and must not split it into two menu levels. This is
// checked in the menu titles, in the menu that holds one of its effects, and in the registry's
// description.
TEST_F(ShellTest, AnEffectCategoryWithASlashIsOneSubmenuOfTheEffectsMenu)
{
    makeWindow();
    const QString title = QStringLiteral("Noise Reduction / Restoration");
    QMenu *effects = menuNamed(window.get(), QStringLiteral("menu.Effects"));
    ASSERT_NE(effects, nullptr);
    QStringList titles;
    for (const QAction *action : effects->actions())
        if (const QMenu *sub = action->menu())
            titles.append(sub->title());
    EXPECT_TRUE(titles.contains(title)) << titles.join(QLatin1Char('|')).toStdString();
    // contains() on a string list compares whole items, so the full title doesn't match here. A
    // submenu titled just "Noise Reduction" would mean that the name had been split at the slash.
    EXPECT_FALSE(titles.contains(QStringLiteral("Noise Reduction")));

    QAction *deHummer = window->findAction(QStringLiteral("effects.open.deHummer"));
    ASSERT_NE(deHummer, nullptr);
    // An action can be held by several objects, the window among them, so the first one that is a
    // QMenu is picked out. It must be found before the iterator is read.
    const QList<QObject *> holders = deHummer->associatedObjects();
    const auto holder = std::find_if(holders.begin(), holders.end(),
                                     [](QObject *o) { return qobject_cast<QMenu *>(o) != nullptr; });
    ASSERT_NE(holder, holders.end());
    EXPECT_EQ(qobject_cast<QMenu *>(*holder)->title(), title);
    // The parent check shows that the submenu hangs directly under Effects, with no level in
    // between.
    EXPECT_EQ(qobject_cast<QMenu *>(*holder)->parent(), effects);
    const ui::ShortcutRegistry::Entry *entry = window->shortcutRegistry()->find(QStringLiteral("effects.open.deHummer"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->description, QStringLiteral("Effects > Noise Reduction / Restoration > ") + deHummer->text());
}

} // namespace cv::test

namespace cv::test {

// Effects > Generate holds each generator once: the editor's own commands, which run its
// Generate dialogs; the catalogue's generators are not offered again as effect windows.
TEST_F(ShellTest, EffectsGenerateOffersEachGeneratorOnce)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    makeWindow();
    // The file is opened before the commands are triggered, because trigger() does nothing on a
    // disabled action.
    ASSERT_TRUE(window->openFiles({wave}));
    QMenu *generate = menuNamed(window.get(), QStringLiteral("menu.Effects.Generate"));
    ASSERT_NE(generate, nullptr);
    QStringList texts;
    for (const QAction *action : generate->actions())
        texts.append(ui::stripMnemonic(action->text()));
    EXPECT_EQ(texts.join(QStringLiteral(", ")).toStdString(), "Silence..., Tones..., Noise...");
    EXPECT_EQ(entries(generate), (QStringList{"editor.generate.silence", "editor.generate.tones", "editor.generate.noise"}));
    QStringList opened;
    // dialogHooks() gives access to shared state that outlives this test, so the old hooks are
    // copied first and put back after the triggers. No assertion that returns early may stand in
    // between, or the replacement would stay, with its reference to the local list "opened".
    const ui::panels::DialogHooks saved = ui::panels::dialogHooks();
    // Stands in for running the dialog: it notes the dialog's name and answers at once as if the
    // user had cancelled, so the test doesn't wait for input.
    ui::panels::dialogHooks().execDialog = [&opened](QDialog *dialog) {
        opened.append(dialog->objectName());
        return int(QDialog::Rejected);
    };
    for (QAction *action : generate->actions())
        action->trigger();
    ui::panels::dialogHooks() = saved;
    // The names come in the order of the menu, one for each command, so this also shows that no
    // command opened a second dialog or none.
    EXPECT_EQ(opened, (QStringList{"editor.dialog.generateSilence", "editor.dialog.generateTones", "editor.dialog.generateNoise"}));
    // "Silence..." under Amplitude and Compression stays where its category puts it.
    EXPECT_NE(window->findAction(QStringLiteral("effects.open.silence")), nullptr);
}

} // namespace cv::test
