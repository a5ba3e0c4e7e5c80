// Where the keys are after what the user works on changes: a new session, a workspace
// switch, a new file after typing in a Selection field, a panel put behind another tab, a
// value typed into a field and taken with Return or dropped with Escape. They are with the
// main view in front (the waveform, the clip area), where Space plays and Shift+R records,
// and no field's text takes the keys meant for those.
#include "ShellFixture.h"

#include "model/Session.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "services/live/TransportService.h"
#include "support/WindowManager.h"
#include "ui/kit/ScrubValue.h"
#include "ui/kit/SliderRow.h"
#include "ui/shell/Workspaces.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QSpinBox>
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

    // Once a key has been handled: the keys are back in the main view when the program is
    // back in its event loop, as for a user's next key.
    static bool keysWith(const char *name)
    {
        return QTest::qWaitFor([name] { return focusName() == name; }, 3000);
    }

    // The field's text replaced by the typing, as a user does after selecting it all.
    static void typeInto(QWidget *field, const QString &text)
    {
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }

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

// A value typed into a time or number field of a panel and taken with Return, or dropped with
// Escape, leaves the field: the waveform has the keys again, and Space plays instead of typing
// a space into the field. Return took the value and Escape put the old one back, in the file
// and in the field. The times are worked out at the file's 48 kHz.
TEST_F(ShellMainViewFocus, ReturnAndEscapeInAValueFieldGiveTheKeysBackToTheWaveform)
{
    showActive();
    ASSERT_TRUE(window->openFiles({makeWave(QStringLiteral("Tone.wav"), 1.0)}));
    services::WaveItem *item = window->session()->activeWaveItem();
    ASSERT_NE(item, nullptr);
    for (const char *panel : {"time", "selectionView", "diagnostics"})
        window->showPanel(QLatin1String(panel));
    const auto selection = [item] { return item->selection()->state().range; };
    const auto position = [this] { return window->engineHost()->transport()->position(); };
    auto *start = window->findChild<QLineEdit *>(QStringLiteral("editor.selection.start"));
    auto *end = window->findChild<QLineEdit *>(QStringLiteral("editor.selection.end"));
    auto *timeDisplay = window->findChild<QWidget *>(QStringLiteral("editor.timeDisplay"));
    auto *minRun = window->findChild<QSpinBox *>(QStringLiteral("diagClipMinRun"));
    ASSERT_TRUE(start && end && timeDisplay && minRun);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isVisible() && minRun->isVisible(); }, 3000));

    struct Case {
        const char *what;
        // Gives the field the keys with the text typed; the widget that has them.
        std::function<QWidget *()> typeIn;
        Qt::Key key;
        // What the file and the field show afterwards.
        std::function<void()> expect;
    };
    const Case cases[] = {
        {"Selection End, Return", [&] {
             QTest::mouseClick(end, Qt::LeftButton);
             typeInto(end, QStringLiteral("0:00.500"));
             return end;
         }, Qt::Key_Return, [&] {
             EXPECT_EQ(selection(), (model::FrameRange{0, 24000}));
             EXPECT_EQ(end->text().toStdString(), "0:00.500");
         }},
        {"Selection Start, Escape", [&] {
             QTest::mouseClick(start, Qt::LeftButton);
             typeInto(start, QStringLiteral("0:00.250"));
             return start;
         }, Qt::Key_Escape, [&] {
             EXPECT_EQ(selection(), (model::FrameRange{0, 24000}));
             EXPECT_EQ(start->text().toStdString(), "0:00.000");
         }},
        {"the time display, Return", [&] {
             QTest::mouseClick(timeDisplay, Qt::LeftButton);
             QWidget *edit = QApplication::focusWidget();
             if (edit)
                 typeInto(edit, QStringLiteral("0:00.750"));
             return edit;
         }, Qt::Key_Return, [&] { EXPECT_EQ(position(), 36000); }},
        {"the time display, Escape", [&] {
             QTest::mouseClick(timeDisplay, Qt::LeftButton);
             QWidget *edit = QApplication::focusWidget();
             if (edit)
                 typeInto(edit, QStringLiteral("0:00.100"));
             return edit;
         }, Qt::Key_Escape, [&] { EXPECT_EQ(position(), 36000); }},
        {"Diagnostics' flat-top run, Return", [&] {
             QTest::mouseClick(minRun, Qt::LeftButton);
             typeInto(minRun, QStringLiteral("7"));
             return minRun;
         }, Qt::Key_Return, [&] { EXPECT_EQ(minRun->value(), 7); }},
        {"Diagnostics' flat-top run, Escape", [&] {
             QTest::mouseClick(minRun, Qt::LeftButton);
             typeInto(minRun, QStringLiteral("12"));
             return minRun;
         }, Qt::Key_Escape, [&] {
             EXPECT_EQ(minRun->value(), 7);
             EXPECT_EQ(minRun->text().toStdString(), "7 samples");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget *field = c.typeIn();
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(QApplication::focusWidget(), field) << "the keys are with " << focusName();
        QTest::keyClick(field, c.key);
        EXPECT_TRUE(keysWith("editor.waveView")) << "the keys are with " << focusName();
        c.expect();
        expectSpacePlays();
        c.expect();
    }
}

// A slider row or a hot-text field whose typed value is taken with Return or dropped with
// Escape keeps the keys: the next value typed, with no new click, is its value too, its first
// digit included, where 0 showed the Multitrack view and 9 the waveform. The keys it does not
// take run the window's commands: Space plays. DeEss goes from 0 to 10 in whole steps; a
// track's volume from -inf to +15 dB in tenths.
TEST_F(ShellMainViewFocus, ARowOrHotTextKeepsTheKeysAfterItsValueForTheNextOne)
{
    showActive();
    ASSERT_TRUE(window->openFiles({makeSession(QStringLiteral("Mix.cvaudio"), {makeWave(QStringLiteral("Tone.wav"), 1.0)})}));
    services::OpenItem *session = window->session()->activeItem();
    ASSERT_TRUE(window->openFiles({makeWave(QStringLiteral("Voice.wav"), 1.0)}));
    services::OpenItem *file = window->session()->activeItem();
    ASSERT_TRUE(session && file && session != file);
    window->showPanel(QStringLiteral("essentialBasics"));

    // The field the user clicks to type into, in the item in front.
    const auto deEss = [this]() -> QWidget * {
        auto *row = window->findChild<ui::SliderRow *>(QStringLiteral("essentialDeEss"));
        if (row && QTest::qWaitFor([row] { return row->isVisible(); }, 3000))
            QTest::mouseClick(row, Qt::LeftButton, {}, row->handleCenter().toPoint());
        return row;
    };
    const auto volume = [this]() -> QWidget * {
        // The first track's, in its header.
        ui::ScrubValue *field = nullptr;
        (void)QTest::qWaitFor([&] {
            for (auto *shown : window->findChildren<ui::ScrubValue *>(QStringLiteral("volumeField")))
                if (shown->isVisible() && (!field || shown->mapTo(window.get(), QPoint()).y() < field->mapTo(window.get(), QPoint()).y()))
                    field = shown;
            return field != nullptr;
        }, 3000);
        if (field)
            QTest::mouseClick(field, Qt::LeftButton);
        return field;
    };
    const auto valueOf = [](QWidget *field) {
        if (auto *row = qobject_cast<ui::SliderRow *>(field))
            return row->value();
        return static_cast<ui::ScrubValue *>(field)->value();
    };
    const auto editorOf = [](QWidget *field) -> QLineEdit * {
        if (auto *row = qobject_cast<ui::SliderRow *>(field))
            return row->editor();
        return static_cast<ui::ScrubValue *>(field)->editor();
    };

    struct Case {
        const char *what;
        services::OpenItem *item;
        std::function<QWidget *()> click;
        Qt::Key ends;
        const char *first;
        double taken; // the first value, when Return takes it
        const char *next;
        double afterNext;
        const char *view;
    };
    const Case cases[] = {
        {"DeEss, Return", file, deEss, Qt::Key_Return, "6", 6, "0", 0, "editor"},
        {"DeEss, Escape", file, deEss, Qt::Key_Escape, "3", 3, "9", 9, "editor"},
        {"track volume, Return", session, volume, Qt::Key_Return, "-6", -6, "9", 9, "multitrack"},
        {"track volume, Escape", session, volume, Qt::Key_Escape, "-20", -20, "0", 0, "multitrack"},
    };
    QWindow *keys = window->windowHandle();
    // Typed as the window system hands keys in: each to the widget that has the keys by then.
    const auto typeIn = [keys](const char *text) {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(keys, *c);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        window->session()->setActiveItem(c.item);
        ASSERT_EQ(window->currentViewName().toStdString(), c.view);
        const QPointer<QWidget> field = c.click();
        ASSERT_NE(field, nullptr);
        const double before = valueOf(field);
        typeIn(c.first);
        ASSERT_NE(editorOf(field), nullptr) << "the keys are with " << focusName();
        QTest::keyClick(keys, c.ends);
        EXPECT_EQ(valueOf(field), c.ends == Qt::Key_Return ? c.taken : before);
        EXPECT_EQ(QApplication::focusWidget(), field) << "the keys are with " << focusName();

        typeIn(c.next);
        ASSERT_NE(field, nullptr) << "the field went";
        QLineEdit *editor = editorOf(field);
        EXPECT_TRUE(editor && editor->text() == QLatin1String(c.next))
            << "the keys are with " << focusName() << "; the view is " << window->currentViewName().toStdString();
        QTest::keyClick(keys, Qt::Key_Return);
        EXPECT_EQ(valueOf(field), c.afterNext);
        EXPECT_EQ(window->currentViewName().toStdString(), c.view);
        EXPECT_EQ(QApplication::focusWidget(), field) << "the keys are with " << focusName();
        expectSpacePlays();
        EXPECT_EQ(valueOf(field), c.afterNext);
    }
}

// The session's Tempo field, in the bar over the clip area: Return sets the tempo as one step
// of the session's history, Escape leaves it as it was, and either way Shift+R records
// instead of typing "R" into the field.
TEST_F(ShellMainViewFocus, ReturnAndEscapeInTheTempoFieldGiveTheKeysBackToTheClipArea)
{
    showActive();
    press(Qt::Key_N, Qt::ControlModifier);
    services::SessionItem *session = window->session()->activeSessionItem();
    ASSERT_NE(session, nullptr);
    auto *tempo = window->findChild<QDoubleSpinBox *>(QStringLiteral("tempoField"));
    ASSERT_TRUE(tempo && tempo->isVisible());
    const auto bpm = [session] { return session->session()->data()->settings.tempo.first().bpm; };
    ASSERT_EQ(bpm(), 120.0);
    for (const auto &[typed, key, expected] : {std::tuple{"140", Qt::Key_Return, 140.0},
                                              std::tuple{"90", Qt::Key_Escape, 140.0}}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        QTest::mouseClick(tempo, Qt::LeftButton);
        ASSERT_TRUE(tempo->hasFocus());
        typeInto(tempo, QLatin1String(typed));
        const QString undo = session->session()->undoText();
        QTest::keyClick(tempo, key);
        EXPECT_TRUE(keysWith("multitrack.clipArea")) << "the keys are with " << focusName();
        EXPECT_EQ(bpm(), expected);
        EXPECT_EQ(tempo->value(), expected);
        if (key == Qt::Key_Escape) {
            EXPECT_EQ(session->session()->undoText(), undo) << "Escape made a step";
        }
        const QString text = tempo->text();
        QSignalSpy recorded(action("editor.transport.record"), &QAction::triggered);
        press(Qt::Key_R, Qt::ShiftModifier);
        EXPECT_EQ(recorded.count(), 1) << "Shift+R did not reach Record";
        EXPECT_EQ(tempo->text(), text);
        window->findAction(QStringLiteral("editor.transport.stop"))->trigger();
    }
}

// A field for text keeps the keys after Return, and Tab still goes from field to field.
TEST_F(ShellMainViewFocus, ATextFieldKeepsTheKeysAndTabGoesOnToTheNextField)
{
    showActive();
    ASSERT_TRUE(window->openFiles({makeWave(QStringLiteral("Tone.wav"), 1.0)}));
    auto *search = window->findChild<QLineEdit *>(QStringLiteral("filesSearch"));
    auto *start = window->findChild<QLineEdit *>(QStringLiteral("editor.selection.start"));
    ASSERT_TRUE(search && search->isVisible() && start && start->isVisible());
    QTest::mouseClick(search, Qt::LeftButton);
    QTest::keyClicks(search, QStringLiteral("Tone"));
    QTest::keyClick(search, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(focusName(), "filesSearch");

    QTest::mouseClick(start, Qt::LeftButton);
    QTest::keyClick(start, Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(focusName(), "editor.selection.end");
}

// A key that comes before the program is back in its event loop is the main view's too: the
// Time panel's entry, left with Escape, had passed the keys on to the Selection Start field,
// which takes a letter as text.
TEST_F(ShellMainViewFocus, AKeyRightAfterEscapeRunsItsCommand)
{
    showActive();
    ASSERT_TRUE(window->openFiles({makeWave(QStringLiteral("Tone.wav"), 1.0)}));
    window->showPanel(QStringLiteral("time"));
    window->showPanel(QStringLiteral("selectionView"));
    auto *timeDisplay = window->findChild<QWidget *>(QStringLiteral("editor.timeDisplay"));
    auto *start = window->findChild<QLineEdit *>(QStringLiteral("editor.selection.start"));
    ASSERT_TRUE(timeDisplay && start && QTest::qWaitFor([&] { return timeDisplay->isVisible(); }, 3000));
    QTest::mouseClick(timeDisplay, Qt::LeftButton);
    ASSERT_EQ(focusName(), "editor.timeEdit");
    const QString text = start->text();
    QSignalSpy marked(action("editor.marker.addCue"), &QAction::triggered);
    // Escape and M pressed as the window system hands in keys that came together: each to the
    // widget that has the keys when it comes, with no turn of the event loop between.
    QWindow *keys = window->windowHandle();
    qt_handleKeyEvent(keys, QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    qt_handleKeyEvent(keys, QEvent::KeyPress, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"));
    EXPECT_EQ(marked.count(), 1) << "M added no marker";
    qt_handleKeyEvent(keys, QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    qt_handleKeyEvent(keys, QEvent::KeyRelease, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"));
    QCoreApplication::processEvents();
    EXPECT_EQ(start->text().toStdString(), text.toStdString());
    EXPECT_EQ(focusName(), "editor.waveView");
}

// In a floating panel, which has every key of the main window, Return lets the field go: Space
// plays instead of typing into it.
TEST_F(ShellMainViewFocus, ReturnInAFloatingPanelsFieldLetsTheKeysGo)
{
    showActive();
    ASSERT_TRUE(window->openFiles({makeWave(QStringLiteral("Tone.wav"), 1.0)}));
    window->showPanel(QStringLiteral("selectionView"));
    QDockWidget *dock = window->dockOf(QStringLiteral("selectionView"));
    ASSERT_NE(dock, nullptr);
    dock->setFloating(true);
    dock->show();
    dock->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([dock] { return QApplication::activeWindow() == dock; }, 3000));
    auto *end = dock->findChild<QLineEdit *>(QStringLiteral("editor.selection.end"));
    ASSERT_NE(end, nullptr);
    QTest::mouseClick(end, Qt::LeftButton);
    ASSERT_TRUE(end->hasFocus());
    typeInto(end, QStringLiteral("0:00.500"));
    QTest::keyClick(end, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([end] { return !end->hasFocus(); }, 3000)) << "the keys are with " << focusName();
    QSignalSpy played(action("editor.transport.playStop"), &QAction::triggered);
    QTest::keyClick(dock->windowHandle(), Qt::Key_Space);
    EXPECT_EQ(played.count(), 1) << "Space did not reach Play";
    EXPECT_EQ(end->text().toStdString(), "0:00.500");
    EXPECT_EQ(window->session()->activeWaveItem()->selection()->state().range, (model::FrameRange{0, 24000}));
}

} // namespace cv::test
