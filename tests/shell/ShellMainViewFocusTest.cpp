// Where the keys are after what the user works on changes: a new session, a workspace
// switch, a new file after typing in a Selection field, a panel put behind another tab. They
// are with the main view in front (the waveform, the clip area), where Space plays and
// Shift+R records, and no field's text takes the keys meant for those.
#include "ShellFixture.h"

#include "services/Session.h"
#include "services/live/EngineHost.h"
#include "services/live/TransportService.h"
#include "support/WindowManager.h"
#include "ui/shell/Workspaces.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

namespace cv::test {

namespace {

std::string focusName()
{
    QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName().toStdString() : std::string("(none)");
}

class ShellMainViewFocus : public ShellTest
{
protected:
    void showActive()
    {
        makeWindow();
        window->resize(1440, 900);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(waitForActive(window.get()));
    }

    // A key as the user types it: to the widget that has the keys, through the window's
    // shortcuts.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget *to = QApplication::focusWidget();
        ASSERT_NE(to, nullptr) << "no widget has the keys";
        QTest::keyClick(to, key, modifiers);
    }

    QAction *action(const char *id) const { return window->findAction(QLatin1String(id)); }

    // Space starts playing and stops it again.
    void expectSpacePlays()
    {
        QSignalSpy played(action("editor.transport.playStop"), &QAction::triggered);
        press(Qt::Key_Space);
        EXPECT_EQ(played.count(), 1) << "Space did not reach Play";
        EXPECT_TRUE(window->engineHost()->transport()->isPlaying());
        press(Qt::Key_Space);
        EXPECT_FALSE(window->engineHost()->transport()->isPlaying());
    }
};

} // namespace

// Qt gave the keys to the first field of the multitrack view, the Tempo, its text selected:
// Space typed over the tempo and Shift+R typed "R" there.
TEST_F(ShellMainViewFocus, ANewSessionGivesTheKeysToItsClipArea)
{
    showActive();
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(dialogs.join(u','), QStringLiteral("newSessionDialog"));
    ASSERT_NE(window->session()->activeSessionItem(), nullptr);
    auto *tempo = window->findChild<QAbstractSpinBox *>(QStringLiteral("tempoField"));
    ASSERT_TRUE(tempo && tempo->isVisible());
    EXPECT_EQ(focusName(), "multitrack.clipArea");
    const QString text = tempo->text();
    // A new session has nothing to play: Space does nothing.
    press(Qt::Key_Space);
    QSignalSpy recorded(action("editor.transport.record"), &QAction::triggered);
    press(Qt::Key_R, Qt::ShiftModifier);
    EXPECT_EQ(recorded.count(), 1) << "Shift+R did not reach Record";
    EXPECT_EQ(tempo->text().toStdString(), text.toStdString());
}

// The user searched the Files list and goes on to another workspace: the new arrangement
// takes the docks out and back, and Qt handed the keys on to the Tempo field.
TEST_F(ShellMainViewFocus, EveryWorkspaceSwitchGivesTheKeysToTheMainView)
{
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"), {makeWave(QStringLiteral("Tone.wav"), 1.0)});
    showActive();
    ASSERT_TRUE(window->openFiles({session}));
    auto *tempo = window->findChild<QAbstractSpinBox *>(QStringLiteral("tempoField"));
    auto *search = window->findChild<QLineEdit *>(QStringLiteral("filesSearch"));
    ASSERT_TRUE(tempo && search);
    for (const char *name : {"Edit Audio", "Mastering and Analysis", "Radio / Podcast", "Default"}) {
        SCOPED_TRACE(name);
        QTest::mouseClick(search, Qt::LeftButton);
        ASSERT_EQ(focusName(), "filesSearch");
        // From the Window menu, which switches once it has closed.
        auto *entry = window->findChild<QAction *>(QStringLiteral("app.workspace.") + QLatin1String(name));
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->workspaces()->current() == QLatin1String(name); }, 3000));
        QTest::qWait(20);
        EXPECT_EQ(focusName(), "multitrack.clipArea");
        const QString tempoText = tempo->text();
        const QString searched = search->text();
        expectSpacePlays();
        EXPECT_EQ(tempo->text(), tempoText);
        EXPECT_EQ(search->text(), searched);
    }
}

// Typed into the End field and confirmed, the user goes on with Ctrl+Shift+N: the new file's
// waveform has the keys, and Shift+R records instead of typing "R" into the field.
TEST_F(ShellMainViewFocus, ANewFileTakesTheKeysFromTheSelectionField)
{
    showActive();
    ASSERT_TRUE(window->openFiles({makeWave(QStringLiteral("Tone.wav"), 1.0)}));
    auto *end = window->findChild<QLineEdit *>(QStringLiteral("editor.selection.end"));
    ASSERT_TRUE(end && end->isVisible());
    QTest::mouseClick(end, Qt::LeftButton);
    ASSERT_TRUE(end->hasFocus());
    end->selectAll();
    QTest::keyClicks(end, QStringLiteral("0:00.500"));
    QTest::keyClick(end, Qt::Key_Return);

    press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(dialogs.join(u','), QStringLiteral("newAudioFileDialog"));
    ASSERT_EQ(window->session()->items().size(), 2);
    EXPECT_EQ(focusName(), "editor.waveView");
    const QString text = end->text();
    QSignalSpy recorded(action("editor.transport.record"), &QAction::triggered);
    press(Qt::Key_R, Qt::ShiftModifier);
    EXPECT_EQ(recorded.count(), 1) << "Shift+R did not reach Record";
    EXPECT_EQ(end->text().toStdString(), text.toStdString());
}

// Loudness in front of Favorites, its target list with the keys; the Favorites tab clicked
// puts it out of sight, and the list with it: Space plays instead of opening the list unseen.
TEST_F(ShellMainViewFocus, APanelPutBehindATabGivesUpTheKeys)
{
    showActive();
    ASSERT_TRUE(window->openFiles({makeWave(QStringLiteral("Tone.wav"), 1.0)}));
    window->showPanel(QStringLiteral("loudness"));
    window->showPanel(QStringLiteral("favorites"));
    window->showPanel(QStringLiteral("loudness"));
    auto *target = window->findChild<QComboBox *>(QStringLiteral("loudnessTarget"));
    ASSERT_TRUE(target && QTest::qWaitFor([&] { return target->isVisible(); }, 3000));
    target->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(target->hasFocus());
    const int chosen = target->currentIndex();

    QTabBar *tabs = nullptr;
    int favorites = -1;
    for (QTabBar *bar : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly))
        for (int i = 0; i < bar->count(); ++i)
            if (bar->isVisible() && bar->tabText(i) == QLatin1String("Favorites")) {
                tabs = bar;
                favorites = i;
            }
    ASSERT_NE(tabs, nullptr) << "Favorites is no tab beside Loudness";
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(favorites).center());
    ASSERT_FALSE(window->isPanelVisible(QStringLiteral("loudness")));
    EXPECT_EQ(focusName(), "editor.waveView");

    expectSpacePlays();
    press(Qt::Key_Down);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a list opened";
    EXPECT_EQ(target->currentIndex(), chosen);
}

} // namespace cv::test
