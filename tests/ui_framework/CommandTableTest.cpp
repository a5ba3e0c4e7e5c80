/*
 * Checks a table that turns command rows into window actions. Rows go in through add and are found
 * again by id, by dialog or in menu order. Their enabled and checked states come from rules that
 * run against a context when refresh is called, so the tests prepare a context and refresh before
 * they look at an action. The owner widget is declared ahead of its table in these tests, so the
 * table is destroyed first.
 */
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/panels/framework/Command.h"

#include <QAction>
#include <QWidget>
#include <gtest/gtest.h>

using namespace cv::ui;

TEST(CommandTableTest, EachRowMakesOneWindowWideActionWithItsHandler)
{
    QWidget owner;
    CommandTable table(&owner);
    int opened = 0;
    Command open;
    open.id = QStringLiteral("app.open");
    open.text = QStringLiteral("&Open...");
    open.key = QKeySequence(QStringLiteral("Ctrl+O"));
    open.menu = QStringLiteral("File");
    // Holds a reference to the local counter, so the action may be triggered only while this test
    // body runs.
    open.handler = [&opened] { ++opened; };
    open.dialog = QStringLiteral("open");
    QAction *action = table.add(open);
    table.add(Command::separator(QStringLiteral("File")));
    Command view;
    view.id = QStringLiteral("app.viewWaveform");
    view.text = QStringLiteral("&Waveform Editor");
    view.menu = QStringLiteral("View");
    view.checkable = true;
    table.add(view);

    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->parent(), &owner);
    EXPECT_EQ(action->objectName(), QStringLiteral("app.open"));
    EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), QStringLiteral("Ctrl+O"));
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    action->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(table.action(QStringLiteral("app.open")), action);
    EXPECT_TRUE(table.action(QStringLiteral("app.viewWaveform"))->isCheckable());
    EXPECT_TRUE(table.action(QStringLiteral("app.viewWaveform"))->shortcut().isEmpty());
    ASSERT_NE(table.commandForDialog(QStringLiteral("open")), nullptr);
    EXPECT_EQ(table.commandForDialog(QStringLiteral("open"))->id, QStringLiteral("app.open"));
    // The view row names no dialog, so a lookup that merely compared names could return it for an
    // empty one.
    EXPECT_EQ(table.commandForDialog(QString()), nullptr);

    const QList<MenuEntry> entries = table.menuEntries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.at(1).action, nullptr); // the separator keeps its place
    EXPECT_EQ(entries.at(2).menu, QStringLiteral("View"));

    // Actions from elsewhere are found the same way; a known id keeps its action unless replaced.
    QAction other(QStringLiteral("Other"));
    table.record(QStringLiteral("app.open"), &other, false);
    EXPECT_EQ(table.action(QStringLiteral("app.open")), action);
    // The same call with an unused id does register the action: false bars replacing, not adding.
    table.record(QStringLiteral("favorites.run.1"), &other, false);
    EXPECT_EQ(table.action(QStringLiteral("favorites.run.1")), &other);
    // The local action is declared after the table and so destroyed before it; forgetting the id
    // leaves no entry pointing at it.
    table.forget(QStringLiteral("favorites.run.1"));
    EXPECT_EQ(table.action(QStringLiteral("favorites.run.1")), nullptr);
}

TEST(CommandTableTest, StateRulesReadTheActiveItemAndRowsWithoutOneKeepTheirState)
{
    cv::services::Session session;
    QWidget owner;
    CommandTable table(&owner);
    Command exportFile;
    exportFile.id = QStringLiteral("app.exportFile");
    // With no file open wave is null, so the rule gives false whatever idle says.
    exportFile.enabledWhen = [](const CommandContext &c) { return c.wave && c.idle; };
    Command free;
    free.id = QStringLiteral("app.about");
    table.add(exportFile);
    table.add(free);
    // A new QAction starts enabled, so only a row switched off by hand can show that refresh
    // leaves rows without a rule alone.
    table.action(QStringLiteral("app.about"))->setEnabled(false);

    table.refresh(CommandContext::of(&session));
    EXPECT_FALSE(table.action(QStringLiteral("app.exportFile"))->isEnabled());
    EXPECT_FALSE(table.action(QStringLiteral("app.about"))->isEnabled());

    cv::services::NewFileSettings settings;
    ASSERT_TRUE(session.newFile(settings).ok);
    // Built anew after newFile, since the context of the first refresh was made while the session
    // had no item.
    CommandContext context = CommandContext::of(&session);
    ASSERT_NE(context.wave, nullptr);
    EXPECT_EQ(context.item, context.wave);
    EXPECT_EQ(context.multitrack, nullptr);
    EXPECT_TRUE(context.idle);
    table.refresh(context);
    EXPECT_TRUE(table.action(QStringLiteral("app.exportFile"))->isEnabled());

    context.wave->setBusy(true);
    // idle is a plain member of the context, so the busy flag is seen only through one built after
    // the change.
    table.refresh(CommandContext::of(&session));
    EXPECT_FALSE(table.action(QStringLiteral("app.exportFile"))->isEnabled());
    EXPECT_FALSE(table.action(QStringLiteral("app.about"))->isEnabled());
    context.wave->setBusy(false);
}

TEST(CommandTableTest, CheckRulesReadTheModulesFactsAndTooltipsShowTheKey)
{
    // A module's own facts, as a module puts them into the context of its refresh.
    struct Facts {
        int current = 0;
    };
    QWidget owner;
    CommandTable table(&owner);
    for (int n = 1; n <= 2; ++n) {
        Command clipboard;
        clipboard.id = QStringLiteral("editor.clipboard%1").arg(n);
        clipboard.text = QStringLiteral("Clipboard &%1").arg(n);
        clipboard.key = QKeySequence(QStringLiteral("Ctrl+%1").arg(n));
        // n is captured by value because the rule runs at refresh, when the loop variable no
        // longer exists. The type asked for must be the one stored in module.
        clipboard.checkedWhen = [n](const CommandContext &c) { return c.facts<Facts>().current == n; };
        table.add(clipboard);
    }
    Command settings;
    settings.id = QStringLiteral("editor.spectralSettings");
    settings.text = QStringLiteral("Spectral Display Settin&gs...");
    settings.checkable = true;
    table.add(settings);
    Command mixPaste;
    mixPaste.id = QStringLiteral("editor.mixPaste");
    mixPaste.text = QStringLiteral("&Mix && Paste...");
    mixPaste.key = QKeySequence(QStringLiteral("Ctrl+Shift+V"));
    table.add(mixPaste);

    QAction *first = table.action(QStringLiteral("editor.clipboard1"));
    QAction *second = table.action(QStringLiteral("editor.clipboard2"));
    QAction *unruled = table.action(QStringLiteral("editor.spectralSettings"));
    EXPECT_TRUE(first->isCheckable()); // a check rule makes the action checkable
    EXPECT_FALSE(table.action(QStringLiteral("editor.mixPaste"))->isCheckable());
    // The list follows the order of the add calls and includes rows with and without rules.
    EXPECT_EQ(table.rowActions(), (QList<QAction *>{first, second, unruled, table.action(QStringLiteral("editor.mixPaste"))}));

    unruled->setChecked(true);
    CommandContext context;
    // With current at 2 the first rule compares 2 with 1 and unchecks its action, while the second
    // matches and checks its own.
    context.module = Facts{2};
    table.refresh(context);
    EXPECT_FALSE(first->isChecked());
    EXPECT_TRUE(second->isChecked());
    EXPECT_TRUE(unruled->isChecked()); // no rule: the check mark stays
    context.module = Facts{1};
    table.refresh(context);
    EXPECT_TRUE(first->isChecked());
    EXPECT_FALSE(second->isChecked());

    // Tooltips as users read them: no mnemonic, no ellipsis, the key in brackets; an escaped
    // ampersand shows as one.
    EXPECT_EQ(second->toolTip(), QStringLiteral("Clipboard 2 (Ctrl+2)"));
    // The mnemonic mark is dropped even inside a word, and a row without a key gets no brackets.
    EXPECT_EQ(unruled->toolTip(), QStringLiteral("Spectral Display Settings"));
    EXPECT_EQ(table.action(QStringLiteral("editor.mixPaste"))->toolTip(), QStringLiteral("Mix & Paste (Ctrl+Shift+V)"));
    // A key the user gave, a key taken away and a text that names its target show at once.
    second->setShortcut(QKeySequence(QStringLiteral("Alt+F2")));
    // The tooltip follows the action's own shortcut, not the key in the row, and no refresh is
    // needed in between.
    EXPECT_EQ(second->toolTip(), QStringLiteral("Clipboard 2 (Alt+F2)"));
    second->setShortcuts(QList<QKeySequence>());
    EXPECT_EQ(second->toolTip(), QStringLiteral("Clipboard 2"));
    first->setText(QStringLiteral("&Undo Cut"));
    // Only the text was changed, so Ctrl+1 from the row is still shown.
    EXPECT_EQ(first->toolTip(), QStringLiteral("Undo Cut (Ctrl+1)"));
}
