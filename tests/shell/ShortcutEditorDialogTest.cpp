// The Keyboard Shortcuts dialog over the window's registry, driven through its controls.
#include "ShellFixture.h"

#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/AppFolders.h"
#include "services/WaveItem.h"
#include "ui/kit/SearchField.h"
#include "ui/shell/ShortcutEditorDialog.h"
#include "ui/shell/ShortcutRegistry.h"

#include <QAction>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>

namespace cv::test {

namespace {

// The lookup needs both the type and the object name to match. It reports with EXPECT_NE because
// gtest's ASSERT macros return void and can't be used in a function that returns a value, so
// execution goes on after a failure.
template<typename T>
T *part(QDialog *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Makes the command's row current, which is what the key field and the buttons then act on. The
// static_cast is unchecked, so this may only be called with the shortcut editor.
void select(QDialog *dialog, const QString &id)
{
    auto *editor = static_cast<ui::ShortcutEditorDialog *>(dialog);
    part<QTreeWidget>(dialog, "shortcuts.tree")->setCurrentItem(editor->row(id));
}

QString message(QDialog *dialog)
{
    return part<QLabel>(dialog, "shortcuts.message")->text();
}

// Reads the live action in the window, not the dialog's pending keys, so it shows a change only
// once the dialog has been accepted. PortableText keeps strings such as "Ctrl+O" the same on every
// platform and in every language; no shortcut gives an empty string.
QString keyOf(ui::MainWindow *window, const char *id)
{
    return window->findAction(QLatin1String(id))->shortcut().toString(QKeySequence::PortableText);
}

} // namespace

TEST_F(ShellTest, ShortcutDialogExplainsAConflictAndReassigns)
{
    makeWindow();
    // Set before showShortcutEditor(), which leads to this callback with the open dialog. Checks
    // in here are EXPECT, not ASSERT, because the lambda returns the dialog's result.
    onDialog = [](QDialog *dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Keyboard Shortcuts"));
        auto *tree = part<QTreeWidget>(dialog, "shortcuts.tree");
        // Groups by the description's first section, bold and not selectable.
        QStringList groups;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            groups.append(tree->topLevelItem(i)->text(0));
        // The panels' commands outside the menus follow, under their panel's title.
        EXPECT_EQ(groups, (QStringList{"File", "Edit", "Multitrack", "Clip", "Effects", "Favorites", "View", "Window", "Help",
                                       "Markers"}));
        EXPECT_FALSE(tree->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
        // setCurrentItem() can make a group header current although its flags forbid selecting it,
        // so the editing controls must be off for that case as well.
        tree->setCurrentItem(tree->topLevelItem(0));
        EXPECT_FALSE(part<QKeySequenceEdit>(dialog, "shortcuts.edit")->isEnabled());
        EXPECT_FALSE(part<QPushButton>(dialog, "shortcuts.assign")->isEnabled());

        select(dialog, QStringLiteral("app.saveAll"));
        auto *editor = part<QKeySequenceEdit>(dialog, "shortcuts.edit");
        editor->setKeySequence(QKeySequence(QStringLiteral("Ctrl+O")));
        // Ctrl+O still belongs to app.open, so Assign only explains the conflict and offers
        // Reassign; the key moves at the second click, on Reassign.
        part<QPushButton>(dialog, "shortcuts.assign")->click();
        EXPECT_EQ(message(dialog),
                  QStringLiteral("Ctrl+O is already the shortcut of \"File > Open...\". Every command works in the whole "
                                 "window, so a key can run only one. Choose Reassign to move it here, or pick another key."));
        auto *reassign = part<QPushButton>(dialog, "shortcuts.reassign");
        EXPECT_TRUE(reassign->isEnabled());
        reassign->click();
        EXPECT_EQ(message(dialog), QStringLiteral("Ctrl+O now runs \"File > Save All\"."));
        // The conflict is settled, so Reassign goes off again and can't repeat the move.
        EXPECT_FALSE(reassign->isEnabled());
        auto *dialogOf = static_cast<ui::ShortcutEditorDialog *>(dialog);
        QTreeWidgetItem *openRow = dialogOf->row(QStringLiteral("app.open"));
        // Column 1 holds the pending key and column 2 the default. Losing Ctrl+O to Save All
        // leaves the first empty while the second still shows Ctrl+O, hence the italic.
        EXPECT_EQ(openRow->text(1), QString());
        EXPECT_TRUE(openRow->font(1).italic()); // differs from its default
        EXPECT_EQ(openRow->text(2), QStringLiteral("Ctrl+O"));

        // Remove: no key now, said so.
        select(dialog, QStringLiteral("app.exit"));
        part<QPushButton>(dialog, "shortcuts.clear")->click();
        EXPECT_EQ(message(dialog), QStringLiteral("\"File > Exit\" has no shortcut now."));

        // A search for a key typed in lower case finds its row; a group name shows its commands.
        dialogOf->applyFilter(QStringLiteral("ctrl+shift+s"));
        // The filter "ctrl+shift+s" matches Save As by its key, while Open, which has no key by
        // now, is hidden.
        EXPECT_FALSE(dialogOf->row(QStringLiteral("app.saveAs"))->isHidden());
        EXPECT_TRUE(dialogOf->row(QStringLiteral("app.open"))->isHidden());
        EXPECT_TRUE(tree->topLevelItem(4)->isHidden()); // Help holds no such key
        dialogOf->applyFilter(QStringLiteral("help"));
        EXPECT_FALSE(dialogOf->row(QStringLiteral("app.about"))->isHidden());
        // Accepting commits all the pending edits together: the reassigned Ctrl+O and the removed
        // Exit key.
        dialog->accept();
        return dialog->result();
    };
    window->showShortcutEditor();
    // Exactly one dialog was recorded, so the conflict was handled inside the editor without a
    // second message box.
    ASSERT_EQ(dialogs, QStringList{QStringLiteral("shortcutEditorDialog")});
    EXPECT_EQ(keyOf(window.get(), "app.saveAll"), QStringLiteral("Ctrl+O"));
    EXPECT_EQ(keyOf(window.get(), "app.open"), QString());
    EXPECT_EQ(keyOf(window.get(), "app.exit"), QString());

    const std::unique_ptr<QSettings> settings = services::appSettings();
    EXPECT_EQ(settings->value(QStringLiteral("shortcuts/app.saveAll")).toString(), QStringLiteral("Ctrl+O"));
    // The fallback "unset" tells a stored empty value from a missing entry. A removed key has to
    // be stored as empty, or the next start would give app.open its default Ctrl+O again.
    EXPECT_EQ(settings->value(QStringLiteral("shortcuts/app.open"), QStringLiteral("unset")).toString(), QString());
}

TEST_F(ShellTest, ShortcutDialogSwapsKeysOnOkAndChangesNothingOnCancel)
{
    makeWindow();
    onDialog = [](QDialog *dialog) {
        auto *editor = static_cast<ui::ShortcutEditorDialog *>(dialog);
        // With true as the last argument the key is taken from the command that holds it. Open
        // takes Ctrl+W from Close, which frees Ctrl+O, and the second call then gives that to
        // Close.
        EXPECT_TRUE(editor->setPendingShortcut(QStringLiteral("app.open"), QKeySequence(QStringLiteral("Ctrl+W")), true));
        EXPECT_TRUE(editor->setPendingShortcut(QStringLiteral("app.close"), QKeySequence(QStringLiteral("Ctrl+O")), true));
        dialog->accept();
        return dialog->result();
    };
    window->showShortcutEditor();
    EXPECT_EQ(keyOf(window.get(), "app.open"), QStringLiteral("Ctrl+W"));
    EXPECT_EQ(keyOf(window.get(), "app.close"), QStringLiteral("Ctrl+O"));

    // Every default back, then Cancel: the registry and the settings keep the swap.
    onDialog = [](QDialog *dialog) {
        auto *editor = static_cast<ui::ShortcutEditorDialog *>(dialog);
        editor->resetAllToDefaults();
        EXPECT_EQ(message(dialog), QStringLiteral("All shortcuts are back to their defaults."));
        // pendingShortcut() reads the dialog's own working state, so the default shows here
        // although the window's action still has Ctrl+W.
        EXPECT_EQ(editor->pendingShortcut(QStringLiteral("app.open")), QKeySequence(QStringLiteral("Ctrl+O")));
        dialog->reject();
        return dialog->result();
    };
    window->showShortcutEditor();
    EXPECT_EQ(keyOf(window.get(), "app.open"), QStringLiteral("Ctrl+W"));
    const std::unique_ptr<QSettings> settings = services::appSettings();
    EXPECT_EQ(settings->value(QStringLiteral("shortcuts/app.close")).toString(), QStringLiteral("Ctrl+O"));

    // A fresh window reads the swap back.
    makeWindow();
    // This window was built after the swap was saved, so its keys can only have come from the
    // settings.
    EXPECT_EQ(keyOf(window.get(), "app.open"), QStringLiteral("Ctrl+W"));
    EXPECT_EQ(keyOf(window.get(), "app.close"), QStringLiteral("Ctrl+O"));
}

TEST_F(ShellTest, APanelCommandGetsAKeyInTheDialogThatWorksWhileItsRuleAllows)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    makeWindow();
    services::WaveItem *item = showAndOpen(wave);
    ASSERT_NE(item, nullptr);
    const QString id = QStringLiteral("panels.markers.addRange");

    // The Markers panel's commands sit in no menu; the dialog lists them under the panel.
    onDialog = [&id](QDialog *dialog) {
        auto *editor = static_cast<ui::ShortcutEditorDialog *>(dialog);
        QTreeWidgetItem *row = editor->row(id);
        EXPECT_NE(row, nullptr);
        // EXPECT_NE doesn't stop the callback, so this exit guards the dereferences below. The
        // cast to int is needed because both returns of the lambda must deduce the same type as
        // dialog->result().
        if (!row)
            return int(QDialog::Rejected);
        EXPECT_EQ(row->parent()->text(0), QStringLiteral("Markers"));
        EXPECT_EQ(row->text(0), QStringLiteral("Add Range Marker"));
        select(dialog, id);
        part<QKeySequenceEdit>(dialog, "shortcuts.edit")->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+K")));
        part<QPushButton>(dialog, "shortcuts.assign")->click();
        EXPECT_EQ(message(dialog), QStringLiteral("Ctrl+Alt+K now runs \"Markers > Add Range Marker\"."));
        dialog->accept();
        return dialog->result();
    };
    window->showShortcutEditor();
    EXPECT_EQ(services::appSettings()->value(QStringLiteral("shortcuts/") + id).toString(), QStringLiteral("Ctrl+Alt+K"));
    auto *view = window->findChild<QWidget *>(QStringLiteral("editor.waveView"));
    ASSERT_NE(view, nullptr);
    // Fetches the document's markers anew at each call and returns a copy, so every check sees the
    // state after the latest key press.
    const auto markers = [item] { return item->document()->data()->markers; };

    // Nothing selected: the command is off and its key adds nothing.
    item->selection()->setRange({12000, 0});
    // A range of length 0 at 12000 is only a position. The action is disabled, and Qt doesn't
    // trigger a disabled action by its shortcut.
    EXPECT_FALSE(window->findAction(id)->isEnabled());
    QTest::keyClick(view, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(markers().isEmpty());

    item->selection()->setRange({12000, 24000});
    // The action follows the selection with no further call from the test; the same key press now
    // works.
    EXPECT_TRUE(window->findAction(id)->isEnabled());
    QTest::keyClick(view, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(markers().size(), 1);
    EXPECT_EQ(markers().first().start, 12000);
    // The second number of a range is its length, not its end: {12000, 24000} covers 12000 up to
    // 36000, and the marker must take both values unchanged.
    EXPECT_EQ(markers().first().length, 24000);
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Add Marker"));
}

// The name contains %1 and %2 on purpose. Text put into a message with QString::arg() could have
// such markers replaced by a later arg() call, so the description and the conflict message must
// both show them untouched.
TEST_F(ShellTest, RunTimeCommandsGetKeysAndNamesShowLiterally)
{
    makeWindow();
    // A favorite's run command appearing on a panel object: the sync gives it a key and a name.
    auto *favorite = new QAction(QStringLiteral("Gain %1 to %2"), window->panelOwner());
    // The object name serves as the command id, so it has to be set before syncDynamicCommands()
    // looks for commands.
    favorite->setObjectName(QStringLiteral("favorites.run.5"));
    favorite->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F9")));
    auto *bare = new QAction(QStringLiteral("Nothing"), window->panelOwner());
    bare->setObjectName(QStringLiteral("favorites.run.")); // only the prefix: not a command
    window->syncDynamicCommands();
    EXPECT_EQ(window->findAction(QStringLiteral("favorites.run.5")), favorite);
    EXPECT_EQ(window->findAction(QStringLiteral("favorites.run.")), nullptr);
    // Being among the window's own actions is what lets the shortcut fire from the window, since
    // the panel object that owns the action is not where the user types.
    EXPECT_TRUE(window->actions().contains(favorite));
    const ui::ShortcutRegistry::Entry *entry = window->shortcutRegistry()->find(QStringLiteral("favorites.run.5"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->description, QStringLiteral("Favorites > Gain %1 to %2"));

    onDialog = [](QDialog *dialog) {
        auto *editor = static_cast<ui::ShortcutEditorDialog *>(dialog);
        // With false as the last argument a conflict is refused: the call returns false and leaves
        // the explanation in the message label.
        EXPECT_FALSE(editor->setPendingShortcut(QStringLiteral("app.open"), QKeySequence(QStringLiteral("Ctrl+Shift+F9")),
                                                false));
        EXPECT_TRUE(message(dialog).startsWith(QStringLiteral("Ctrl+Shift+F9 is already the shortcut of \"Favorites > Gain "
                                                              "%1 to %2\".")))
            << message(dialog).toStdString();
        return int(QDialog::Rejected);
    };
    window->showShortcutEditor();

    // The favorite deleted: gone from the commands at the next sync.
    delete favorite;
    // Deleting a QAction takes it off its widgets, but the command list and the registry drop it
    // at this sync. The entry pointer fetched earlier must not be used after it.
    window->syncDynamicCommands();
    EXPECT_EQ(window->findAction(QStringLiteral("favorites.run.5")), nullptr);
    EXPECT_EQ(window->shortcutRegistry()->find(QStringLiteral("favorites.run.5")), nullptr);
}

} // namespace cv::test
