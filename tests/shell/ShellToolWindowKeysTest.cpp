// Keys typed in a window of its own over the main window (an effect's editor, Amplitude
// Statistics) go to that window's controls and run none of the main window's commands that
// change the file, its selection, the view or the playhead; the keys that start and stop
// playback still act there, and say there why when they cannot; Quit and Help act there as
// everywhere, and a floating panel keeps every key of the window.
#include "ShellFixture.h"

#include "engine/live/FakeAudioDevice.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/ToastOverlay.h"
#include "ui/shell/AppCommands.h"
#include "ui/kit/UiState.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QUrl>

namespace cv::test {

namespace {

// A key of a main-window command that edits the file, changes its selection, the view or the
// playhead, with the command that holds it by default.
struct CommandKey {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char *command;
};

const CommandKey kCommandKeys[] = {
    {"Delete", Qt::Key_Delete, Qt::NoModifier, "editor.delete"},
    {"0", Qt::Key_0, Qt::NoModifier, "app.viewMultitrack"},
    {"0 on the keypad", Qt::Key_0, Qt::KeypadModifier, "app.viewMultitrack"},
    {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, "editor.selectAll"},
    {"Ctrl+Shift+A", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "editor.deselect"},
    {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, "editor.cut"},
    {"Ctrl+V", Qt::Key_V, Qt::ControlModifier, "editor.paste"},
    {"Ctrl+T", Qt::Key_T, Qt::ControlModifier, "editor.crop"},
    {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, "app.undo"},
    {"M", Qt::Key_M, Qt::NoModifier, "editor.marker.addCue"},
    {"Home", Qt::Key_Home, Qt::NoModifier, "editor.transport.goToStart"},
    {"End", Qt::Key_End, Qt::NoModifier, "editor.transport.goToEnd"},
    {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, "app.close"},
};

// A sound server that offers nothing to record from.
class NoInputDevice : public engine::FakeAudioDevice
{
public:
    QList<engine::DeviceInfo> inputDevices() const override { return {}; }
};

class ShellToolWindowKeys : public ShellTest
{
protected:
    // A 0.5 s file with an undo step behind it (marked clean, so the title has no "*"),
    // 0.1 s to 0.3 s selected, the clipboard holding that range and the playhead in the middle
    // of it: every key of kCommandKeys has something to change.
    void SetUp() override
    {
        ShellTest::SetUp();
        start();
    }

    void start(ui::DeviceFactory deviceFactory = {})
    {
        makeWindow(std::move(deviceFactory));
        item = showAndOpen(makeWave(QStringLiteral("Tone.wav"), 0.5));
        ASSERT_NE(item, nullptr);
        model::WaveDocument *document = item->document();
        ASSERT_TRUE(document->amplify({0, 4800}, 0.5, model::WaveDocument::AllChannels, QStringLiteral("Amplify")));
        document->markClean();
        item->selection()->setRange({4800, 9600});
        window->findAction(QStringLiteral("editor.copy"))->trigger();
        transport = window->engineHost()->transport();
        transport->locate(9600);
        QCoreApplication::processEvents();
        window->refreshCommandStates();
    }

    std::string state() const { return fileAndViewState(*window, item); }

    // Each key in kCommandKeys typed to the control, which has the keys in its active window.
    void expectCommandKeysStay(QWidget *control)
    {
        const std::string before = state();
        for (const CommandKey &c : kCommandKeys) {
            SCOPED_TRACE(c.name);
            // The key would run its command in the main window.
            QAction *command = window->findAction(QLatin1String(c.command));
            ASSERT_NE(command, nullptr);
            ASSERT_EQ(command->shortcut(), QKeySequence(QKeyCombination(c.modifiers & ~Qt::KeypadModifier, c.key)));
            ASSERT_TRUE(command->isEnabled());
            QSignalSpy ran(command, &QAction::triggered);
            control->setFocus();
            ASSERT_TRUE(control->hasFocus());
            QTest::keyClick(control->window()->windowHandle(), c.key, c.modifiers);
            QCoreApplication::processEvents();
            EXPECT_EQ(ran.count(), 0);
            EXPECT_EQ(state(), before);
        }
    }

    QWidget *openWindow(const char *command, const char *objectName)
    {
        window->findAction(QLatin1String(command))->trigger();
        QWidget *opened = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String(objectName) && top->isVisible())
                opened = top;
        if (!opened) {
            ADD_FAILURE() << "no " << objectName;
            return nullptr;
        }
        opened->activateWindow();
        // A tool window counts as active while its parent is: only the application says which
        // window has the keys.
        if (!QTest::qWaitFor([opened] { return QApplication::activeWindow() == opened; }, 3000)) {
            ADD_FAILURE() << objectName << " never became the active window";
            return nullptr;
        }
        return opened;
    }

    // Closed, and gone when it goes on close: an effect window found again before its deletion
    // would be shown once more and then deleted under the test.
    static void close(QWidget *opened)
    {
        QPointer<QWidget> closing = opened;
        const bool deletes = opened->testAttribute(Qt::WA_DeleteOnClose);
        opened->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return deletes ? closing.isNull() : !closing->isVisible(); }, 3000));
    }

    services::WaveItem *item = nullptr;
    services::TransportService *transport = nullptr;
};

} // namespace

TEST_F(ShellToolWindowKeys, TheWindowsCommandKeysStayInAnEffectWindowAndInStatistics)
{
    struct Case {
        const char *window;
        const char *opens;
        const char *objectName;
        const char *focused;
    };
    const Case cases[] = {
        {"Amplify, its power button focused", "effects.open.amplify", "effectDialog.amplify", "effectPower"},
        {"Amplify, its gain focused", "effects.open.amplify", "effectDialog.amplify", "param.gain"},
        {"Amplitude Statistics, Scan File focused", "panels.statistics.show", "statisticsWindow", "statisticsScan"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window);
        QWidget *opened = openWindow(c.opens, c.objectName);
        ASSERT_NE(opened, nullptr);
        auto *control = opened->findChild<QWidget *>(QLatin1String(c.focused));
        ASSERT_NE(control, nullptr);
        expectCommandKeysStay(control);
        close(opened);
    }
}

// The keys reach the control instead: the gain's row takes a typed digit as the start of a
// value and Home as its least value.
TEST_F(ShellToolWindowKeys, AnEffectWindowsControlsGetTheKeys)
{
    QWidget *amplify = openWindow("effects.open.amplify", "effectDialog.amplify");
    ASSERT_NE(amplify, nullptr);
    auto *gain = amplify->findChild<ui::SliderRow *>(QStringLiteral("param.gain"));
    ASSERT_NE(gain, nullptr);
    const std::string before = state();

    gain->setFocus();
    QTest::keyClick(amplify->windowHandle(), Qt::Key_0);
    ASSERT_NE(gain->editor(), nullptr);
    EXPECT_EQ(gain->editor()->text(), QStringLiteral("0"));
    QTest::keyClick(amplify->windowHandle(), Qt::Key_Escape);

    gain->setFocus();
    QTest::keyClick(amplify->windowHandle(), Qt::Key_Home);
    EXPECT_EQ(gain->value(), gain->minimum());
    EXPECT_EQ(state(), before);
}

// Space plays and stops from an effect window and from Statistics, so the user hears the
// effect while its window is open; in a floating panel, part of the window's workspace, "0"
// still shows the Multitrack view.
TEST_F(ShellToolWindowKeys, TransportKeysActInToolWindowsAndEveryKeyInAFloatingPanel)
{
    QAction *playStop = window->findAction(QStringLiteral("editor.transport.playStop"));
    ASSERT_NE(playStop, nullptr);
    for (const auto &[opens, objectName] : {std::pair{"effects.open.amplify", "effectDialog.amplify"},
                                            std::pair{"panels.statistics.show", "statisticsWindow"}}) {
        SCOPED_TRACE(objectName);
        QWidget *opened = openWindow(opens, objectName);
        ASSERT_NE(opened, nullptr);
        QSignalSpy ran(playStop, &QAction::triggered);
        QTest::keyClick(opened->windowHandle(), Qt::Key_Space);
        EXPECT_EQ(ran.count(), 1);
        EXPECT_TRUE(QTest::qWaitFor([this] { return transport->isPlaying(); }, 3000));
        QTest::keyClick(opened->windowHandle(), Qt::Key_Space);
        EXPECT_EQ(ran.count(), 2);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !transport->isPlaying(); }, 3000));
        close(opened);
    }

    window->showPanel(QStringLiteral("time"));
    QDockWidget *time = window->dockOf(QStringLiteral("time"));
    ASSERT_NE(time, nullptr);
    time->setFloating(true);
    time->show();
    time->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([time] { return QApplication::activeWindow() == time; }, 3000));
    QTest::keyClick(time->windowHandle(), Qt::Key_0);
    EXPECT_EQ(window->uiState()->activeView(), ui::UiState::Multitrack);
}

// Quit and Help are the program's, not the file's: F1 opens the manual and Ctrl+Q closes the
// program from an effect window and from Statistics, as from any window of a desktop program.
TEST_F(ShellToolWindowKeys, QuitAndHelpActFromAnEffectWindowAndFromStatistics)
{
    for (const auto &[opens, objectName] : {std::pair{"effects.open.amplify", "effectDialog.amplify"},
                                            std::pair{"panels.statistics.show", "statisticsWindow"}}) {
        SCOPED_TRACE(objectName);
        if (!window)
            start();
        QStringList opened;
        window->urlHook = [&opened](const QUrl &url) { opened.append(url.toString()); };
        QWidget *tool = openWindow(opens, objectName);
        ASSERT_NE(tool, nullptr);
        QTest::keyClick(tool->windowHandle(), Qt::Key_F1);
        EXPECT_EQ(opened.join(u' ').toStdString(), ui::AppCommands::manualUrl()) << "F1 opened no manual";

        QTest::keyClick(tool->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 3000)) << "the program runs on";
        EXPECT_TRUE(asked.isEmpty()) << "a saved file needs no question";
        window.reset();
    }
}

// Without an input to record from, Shift+R typed in an effect window or in Statistics says why
// in that window, which may hide the main window's status bar and views, and in the status
// bar; nothing is recorded and nothing else changes.
TEST_F(ShellToolWindowKeys, ARefusedTransportKeyInAToolWindowSaysWhyThere)
{
    start([] { return std::make_unique<NoInputDevice>(); });
    ASSERT_NE(item, nullptr);
    const QString reason =
        QStringLiteral("No audio input: the sound server offers no input that this program can record from.");
    QAction *record = window->findAction(QStringLiteral("editor.transport.record"));
    ASSERT_NE(record, nullptr);
    ASSERT_FALSE(record->isEnabled());
    ASSERT_EQ(record->statusTip(), reason);
    const std::string before = state();
    for (const auto &[opens, objectName] : {std::pair{"effects.open.amplify", "effectDialog.amplify"},
                                            std::pair{"panels.statistics.show", "statisticsWindow"}}) {
        SCOPED_TRACE(objectName);
        window->statusBar()->clearMessage();
        QWidget *tool = openWindow(opens, objectName);
        ASSERT_NE(tool, nullptr);
        QTest::keyClick(tool->windowHandle(), Qt::Key_R, Qt::ShiftModifier);
        auto *toast = tool->findChild<ui::ToastOverlay *>();
        ASSERT_NE(toast, nullptr) << "nothing shown in the window";
        EXPECT_EQ(toast->message(), reason);
        EXPECT_TRUE(toast->isVisible());
        EXPECT_EQ(window->statusBar()->currentMessage(), reason);
        EXPECT_FALSE(window->engineHost()->recording()->isRecording());
        EXPECT_EQ(state(), before);
        close(tool);
    }
}

} // namespace cv::test
