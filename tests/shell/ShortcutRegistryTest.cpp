// The keys of the commands: defaults, stored overrides, the one-key-one-command rule, and
// what is written back to settings.ini.
#include "ShellFixture.h"

#include "services/AppFolders.h"
#include "ui/shell/ShortcutRegistry.h"

#include <QAction>
#include <QSettings>
#include <QSignalSpy>
#include <QWidget>

namespace cv::test {

namespace {

class ShortcutRegistryTest : public ShellTest
{
protected:
    QAction *command(const char *id, const char *key)
    {
        auto *action = new QAction(QString::fromLatin1(id), &owner);
        action->setObjectName(QLatin1String(id));
        if (*key)
            action->setShortcut(QKeySequence(QLatin1String(key)));
        registry.registerAction(action, QStringLiteral("wl_ui"), QStringLiteral("File > ") + QLatin1String(id));
        return action;
    }
    // The stored group as key=value pairs, read back from the file.
    QStringList stored()
    {
        const std::unique_ptr<QSettings> settings = services::appSettings();
        settings->beginGroup(QStringLiteral("shortcuts"));
        QStringList pairs;
        for (const QString &key : settings->childKeys())
            pairs.append(key + QLatin1Char('=') + settings->value(key).toString());
        pairs.sort();
        return pairs;
    }
    void store(const QString &id, const QString &value)
    {
        const std::unique_ptr<QSettings> settings = services::appSettings();
        settings->setValue(QStringLiteral("shortcuts/") + id, value);
    }
    static QString key(const QAction *action) { return action->shortcut().toString(QKeySequence::PortableText); }

    QWidget owner;
    ui::ShortcutRegistry registry;
};

} // namespace

TEST_F(ShortcutRegistryTest, StoredOverridesApplyUnderTheOneKeyRule)
{
    QAction *save = command("app.save", "Ctrl+S");
    QAction *saveAs = command("app.saveAs", "Ctrl+Shift+S");
    QAction *open = command("app.open", "Ctrl+O");
    QAction *close = command("app.close", "Ctrl+W");
    QAction *exportFile = command("app.exportFile", "Ctrl+Shift+E");
    store(QStringLiteral("app.saveAs"), QStringLiteral("Ctrl+S"));       // collides with an unchanged default
    store(QStringLiteral("app.open"), QStringLiteral("Ctrl+W"));         // a swap of two defaults
    store(QStringLiteral("app.close"), QStringLiteral("Ctrl+O"));
    store(QStringLiteral("app.exportFile"), QString());                  // no key at all
    store(QStringLiteral("app.gone"), QStringLiteral("F5"));             // a command that no longer exists
    registry.applyStoredShortcuts();

    EXPECT_EQ(key(save), QStringLiteral("Ctrl+S"));
    EXPECT_EQ(key(saveAs), QString()); // left without a key rather than with its default
    EXPECT_EQ(key(open), QStringLiteral("Ctrl+W"));
    EXPECT_EQ(key(close), QStringLiteral("Ctrl+O"));
    EXPECT_EQ(key(exportFile), QString());
    EXPECT_EQ(registry.defaultShortcut(QStringLiteral("app.open")).toString(), QStringLiteral("Ctrl+O"));

    // Only what differs from the defaults is written; the vanished command's key goes.
    registry.save();
    EXPECT_EQ(stored(), (QStringList{"app.close=Ctrl+O", "app.exportFile=", "app.open=Ctrl+W", "app.saveAs="}));
}

TEST_F(ShortcutRegistryTest, SetShortcutRefusesATakenKeyUnlessReassigned)
{
    QAction *save = command("app.save", "Ctrl+S");
    save->setShortcuts({QKeySequence(QStringLiteral("Ctrl+S")), QKeySequence(QStringLiteral("F2"))});
    QAction *open = command("app.open", "Ctrl+O");
    registry.registerAction(save, QStringLiteral("wl_ui"), QStringLiteral("again")); // already registered: ignored
    EXPECT_EQ(registry.entries().size(), 2);
    EXPECT_EQ(registry.find(QStringLiteral("app.save"))->description, QStringLiteral("File > app.save"));

    EXPECT_EQ(registry.conflictingCommand(QStringLiteral("app.open"), QKeySequence(QStringLiteral("F2"))),
              QStringLiteral("app.save"));
    EXPECT_FALSE(registry.setShortcut(QStringLiteral("app.open"), QKeySequence(QStringLiteral("Ctrl+S")), false));
    EXPECT_EQ(key(open), QStringLiteral("Ctrl+O"));
    EXPECT_TRUE(registry.setShortcut(QStringLiteral("app.open"), QKeySequence(QStringLiteral("Ctrl+S")), true));
    EXPECT_EQ(key(open), QStringLiteral("Ctrl+S"));
    ASSERT_EQ(save->shortcuts().size(), 1); // it keeps its other key
    EXPECT_EQ(key(save), QStringLiteral("F2"));
    EXPECT_FALSE(registry.setShortcut(QStringLiteral("app.unknown"), QKeySequence(QStringLiteral("F3")), true));

    // Back to every default: nothing is left to store.
    EXPECT_TRUE(registry.setShortcut(QStringLiteral("app.open"), QKeySequence(QStringLiteral("Ctrl+O")), true));
    save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    registry.save();
    EXPECT_EQ(stored(), QStringList());
}

TEST_F(ShortcutRegistryTest, RunTimeCommandsBindRePointAndKeepTheirStoredKeys)
{
    command("app.save", "Ctrl+S");
    registry.addDynamicPrefix(QStringLiteral("favorites.run."));
    store(QStringLiteral("favorites.run.7"), QStringLiteral("F7"));
    store(QStringLiteral("favorites.run.9"), QStringLiteral("F9")); // a favorite not loaded now

    auto *favorite = new QAction(QStringLiteral("Gain"), &owner);
    favorite->setObjectName(QStringLiteral("favorites.run.7"));
    QSignalSpy changed(&registry, &ui::ShortcutRegistry::changed);
    EXPECT_TRUE(registry.bindAction(favorite, QStringLiteral("wl_ui_panels"), QStringLiteral("Favorites > Gain")));
    EXPECT_EQ(key(favorite), QStringLiteral("F7"));
    EXPECT_EQ(favorite->shortcutContext(), Qt::WindowShortcut);
    EXPECT_FALSE(registry.bindAction(favorite, QStringLiteral("wl_ui_panels"), QStringLiteral("Favorites > Gain")));
    EXPECT_EQ(changed.count(), 1);

    // The favorite made again: the entry follows the new action, which gets the stored key.
    delete favorite;
    auto *again = new QAction(QStringLiteral("More Gain"), &owner);
    again->setObjectName(QStringLiteral("favorites.run.7"));
    EXPECT_FALSE(registry.bindAction(again, QStringLiteral("wl_ui_panels"), QStringLiteral("Favorites > More Gain")));
    EXPECT_EQ(key(again), QStringLiteral("F7"));
    EXPECT_EQ(registry.find(QStringLiteral("favorites.run.7"))->description, QStringLiteral("Favorites > More Gain"));

    // A run-time command whose own key is taken gets no default.
    auto *clash = new QAction(QStringLiteral("Clash"), &owner);
    clash->setObjectName(QStringLiteral("favorites.run.8"));
    clash->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_TRUE(registry.bindAction(clash, QStringLiteral("wl_ui_panels"), QStringLiteral("Favorites > Clash")));
    EXPECT_TRUE(registry.defaultShortcut(QStringLiteral("favorites.run.8")).isEmpty());
    EXPECT_TRUE(clash->shortcut().isEmpty());

    // The unloaded favorite keeps its key through a save; a dead entry goes once asked.
    registry.save();
    EXPECT_EQ(stored(), (QStringList{"favorites.run.7=F7", "favorites.run.9=F9"}));
    EXPECT_EQ(registry.removeDeadActions(), 0);
    delete clash;
    EXPECT_NE(registry.find(QStringLiteral("favorites.run.8")), nullptr);
    EXPECT_EQ(registry.removeDeadActions(), 1);
    EXPECT_EQ(registry.find(QStringLiteral("favorites.run.8")), nullptr);
}

TEST_F(ShellTest, WindowAppliesStoredKeysAtStart)
{
    {
        const std::unique_ptr<QSettings> settings = services::appSettings();
        settings->setValue(QStringLiteral("shortcuts/app.open"), QStringLiteral("Ctrl+W"));
        settings->setValue(QStringLiteral("shortcuts/app.close"), QStringLiteral("Ctrl+O"));
        settings->setValue(QStringLiteral("shortcuts/app.saveAs"), QStringLiteral("Ctrl+S"));
    }
    makeWindow();
    const auto keyOf = [this](const char *id) {
        return window->findAction(QLatin1String(id))->shortcut().toString(QKeySequence::PortableText);
    };
    EXPECT_EQ(keyOf("app.open"), QStringLiteral("Ctrl+W"));
    EXPECT_EQ(keyOf("app.close"), QStringLiteral("Ctrl+O"));
    EXPECT_EQ(keyOf("app.save"), QStringLiteral("Ctrl+S"));
    EXPECT_EQ(keyOf("app.saveAs"), QString());
}

} // namespace cv::test
