// The keys of the commands as the user meets them: stored keys decide what a pressed key
// does under the one-key-one-command rule, a favorite's key outlives it, and only what
// differs from the defaults is written back to settings.ini.
#include "ShellFixture.h"

#include "model/WaveDocument.h"
#include "services/AppFolders.h"
#include "services/FavoriteStep.h"
#include "services/Favorites.h"
#include "services/WaveItem.h"
#include "ui/shell/ShortcutEditorDialog.h"

#include <QAction>
#include <QJsonObject>
#include <QSettings>
#include <QTest>
#include <QWidget>

namespace cv::test {

namespace {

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

} // namespace

TEST_F(ShellTest, StoredKeysDecideWhatAKeyDoesUnderTheOneKeyRule)
{
    store(QStringLiteral("app.open"), QStringLiteral("Ctrl+W")); // a swap of two defaults
    store(QStringLiteral("app.close"), QStringLiteral("Ctrl+O"));
    store(QStringLiteral("app.saveAs"), QStringLiteral("Ctrl+S")); // meets Save's unchanged default
    store(QStringLiteral("app.exportFile"), QString());           // no key at all
    store(QStringLiteral("app.gone"), QStringLiteral("F5"));      // a command that no longer exists
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 0.5);
    makeWindow();
    services::WaveItem *item = showAndOpen(wave);
    ASSERT_NE(item, nullptr);
    QWidget *view = window->findChild<QWidget *>(QStringLiteral("editor.waveView"));
    ASSERT_NE(view, nullptr);
    const auto press = [view](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(view, key, modifiers);
        QCoreApplication::processEvents();
    };

    press(Qt::Key_W, Qt::ControlModifier); // Open asks for files; the file stays open
    ASSERT_EQ(fileRequests.size(), 1);
    EXPECT_EQ(fileRequests.first().id, QStringLiteral("openFiles"));
    EXPECT_EQ(window->session()->items().size(), 1);

    press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier); // Export has no key now
    EXPECT_TRUE(dialogs.isEmpty());

    // Save kept its key and Save As, left without one rather than with its default, asks nothing.
    ASSERT_TRUE(item->document()->insertSilence(0, 480));
    ASSERT_TRUE(item->isModified());
    press(Qt::Key_S, Qt::ControlModifier);
    waitIdle();
    EXPECT_FALSE(item->isModified());
    EXPECT_EQ(fileRequests.size(), 1);
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fileRequests.size(), 1);

    press(Qt::Key_O, Qt::ControlModifier); // Close
    EXPECT_TRUE(window->session()->items().isEmpty());

    // OK in the dialog writes only what differs from the defaults; the vanished command's key goes.
    onDialog = [](QDialog *dialog) {
        dialog->accept();
        return dialog->result();
    };
    window->showShortcutEditor();
    EXPECT_EQ(stored(), (QStringList{"app.close=Ctrl+O", "app.exportFile=", "app.open=Ctrl+W", "app.saveAs="}));
}

TEST_F(ShellTest, AFavoriteRunsByItsKeyAtTheNextStartAndKeepsTheKeyWhileItIsGone)
{
    makeWindow();
    const QString quieter = window->session()->favorites()->add(
        QStringLiteral("Quieter"), {services::editStep("gain", QJsonObject{{"gainDb", -6.0}})});
    const QString id = QStringLiteral("favorites.run.") + quieter;
    const auto acceptAll = [](QDialog *dialog) {
        dialog->accept();
        return dialog->result();
    };
    onDialog = [&id](QDialog *dialog) {
        auto *editor = static_cast<ui::ShortcutEditorDialog *>(dialog);
        EXPECT_TRUE(editor->setPendingShortcut(id, QKeySequence(Qt::Key_F7), false));
        dialog->accept();
        return dialog->result();
    };
    window->showShortcutEditor();

    const QString wave = makeWave(QStringLiteral("Tone.wav"), 0.5);
    makeWindow();
    services::WaveItem *item = showAndOpen(wave);
    ASSERT_NE(item, nullptr);
    QTest::keyClick(window->findChild<QWidget *>(QStringLiteral("editor.waveView")), Qt::Key_F7);
    ASSERT_TRUE(QTest::qWaitFor([item] { return !item->isBusy() && item->document()->canUndo(); }, 30000));
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Gain"));

    // Removed, its command goes, yet the keys written at the next OK keep its key.
    ASSERT_TRUE(window->session()->favorites()->remove(quieter));
    EXPECT_EQ(window->findAction(id), nullptr);
    onDialog = acceptAll;
    window->showShortcutEditor();
    EXPECT_EQ(stored(), QStringList{id + QStringLiteral("=F7")});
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
