/*
 * Exercises the base class of the panels through a test panel that logs its hooks and can print
 * its context as one line of text. A shell object owns a real session, a UI state and a window,
 * and hands them out as a services record whose callbacks append to lists. Most tests attach a
 * panel to that record, change the session, a model or the bus, and then look at which hooks ran,
 * whether commands are enabled and what was asked of the shell. The last tests need no shell: they
 * cover content widgets, menu entries, scrolling and the flyout menu.
 */
#include "support/ui/HookGuard.h"
#include "QtPrinters.h"
#include "TestPanels.h"

#include "model/Session.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/JobQueue.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace cv;
using namespace cv::ui::panels;
using test::TestPanel;

namespace {

// Dereferences the lookup at once, so the id has to be a registered one; for an unknown id the
// lookup gives null.
const PanelRegistration &row(const char *id)
{
    return *findPanelRegistration(QString::fromLatin1(id));
}

// The services a main window would give, with every request to the shell recorded.
struct ShellStandIn {
    services::Session session;
    ui::UiState state;
    QWidget window;
    QStringList messages;
    QStringList dialogs;
    QStringList shownPanels;

    // Each call builds a new record, but its pointers and callbacks refer to this object, which
    // must therefore outlive the panels attached to it. The tests declare the shell first, so it
    // is destroyed last.
    EditorServices services()
    {
        EditorServices s;
        s.session = &session;
        s.uiState = &state;
        s.window = &window;
        s.showMessage = [this](const QString &text) { messages.append(text); };
        s.openDialog = [this](const QString &id) { dialogs.append(id); };
        s.showPanel = [this](const QString &id) { shownPanels.append(id); };
        return s;
    }
    // The new file becomes the session's active item, and tests with an attached panel count on
    // that. The result is null if the opened item is no wave item.
    services::WaveItem *newWave(const QString &name, int rate)
    {
        services::OpenItem *item = nullptr;
        EXPECT_TRUE(session.newFile(services::NewFileSettings{name, rate, 1, 24, false}, &item).ok);
        return qobject_cast<services::WaveItem *>(item);
    }
    services::SessionItem *newMultitrack(const QString &name)
    {
        services::SessionItem *item = nullptr;
        services::NewSessionSettings settings;
        settings.name = name;
        settings.trackCount = 2;
        EXPECT_TRUE(session.newSession(settings, &item).ok);
        return item;
    }
};

} // namespace

TEST(PanelBase, AnUnattachedPanelHasNothingAndTheDefaults)
{
    // Declared before the panel, which is its child and also lives on the stack. The panel is
    // destroyed first and leaves the parent's list of children; the other way round the parent
    // would delete an object on the stack.
    QObject parent;
    TestPanel panel(row("markers"), &parent);
    EXPECT_EQ(panel.preferences(), nullptr);
    EXPECT_EQ(panel.waveItem(), nullptr);
    EXPECT_EQ(panel.sessionItem(), nullptr);
    EXPECT_EQ(panel.document(), nullptr);
    EXPECT_EQ(panel.waveSelection(), nullptr);
    EXPECT_EQ(panel.sessionModel(), nullptr);
    EXPECT_EQ(panel.sessionSelection(), nullptr);
    EXPECT_FALSE(panel.isItemBusy());
    EXPECT_EQ(panel.dialogParent(), panel.widget());
    EXPECT_EQ(panel.sampleRate(), 48000);
    EXPECT_EQ(panel.tempo().bpm, 120.0);
    EXPECT_EQ(panel.tempo().beatsPerBar, 4);
    EXPECT_EQ(panel.tempo().beatUnit, 4);
    EXPECT_EQ(panel.timeFormat(), 0);

    // A record with nothing in it attaches, and every request quietly does nothing.
    panel.attach(EditorServices{});
    // The last field is the position 48000 in the current time format: at the default rate of
    // 48000 Hz that is one second.
    EXPECT_EQ(panel.shown(), QStringLiteral("none | 48000 | 0:01.000"));
    panel.showMessage(QStringLiteral("hello"));
    panel.showAction()->trigger();
    // With a session behind it a panel answers the id 0 at once from the session's last result.
    // Here there is no session, so the callback must not run at all.
    panel.watchOperation(0, [](const services::OpResult &) { FAIL() << "no services: nothing to watch"; });
}

TEST(PanelBase, PanelsFollowTheActiveItemTheBusAndThePreferences)
{
    ShellStandIn shell;
    QObject parent;
    TestPanel files(row("files"), &parent);
    TestPanel markers(row("markers"), &parent);
    files.attach(shell.services());
    markers.attach(shell.services());

    // Kept outside the table because the steps capture them by reference: an item made in one step
    // is activated, edited or closed in a later one.
    services::WaveItem *wave = nullptr;
    services::SessionItem *mix = nullptr;
    // 48000 frames at each step's rate, format and tempo, worked out by hand: 48000 frames
    // at 44100 Hz are 1.088 s; at 120 bpm in 4/4 a beat is 24000 frames at 48 kHz (so two
    // beats: bar 1, beat 3) and 22050 at 44.1 kHz (2.1769 beats: beat 3 and 84 of its 480
    // ticks); at 90 bpm in 3/4 a beat is 32000 frames (1.5 beats: beat 2 and 240 ticks).
    struct Step {
        const char *name;
        std::function<void()> act;
        const char *shown;
    };
    // The rows are one running story, not separate cases: each starts from the item, bus format,
    // tempo and preferences the row before it left. Moving or dropping a row changes what the
    // later ones should show.
    const Step steps[] = {
        {"nothing open", [] {}, "none | 48000 | 0:01.000"},
        {"a new audio file", [&] { wave = shell.newWave(QStringLiteral("Take"), 44100); },
         "wave Take | 44100 | 0:01.088"},
        {"a new session", [&] { mix = shell.newMultitrack(QStringLiteral("Mix")); }, "session Mix | 48000 | 0:01.000"},
        {"bars and beats on the bus", [&] { ui::bus::timeFormat.set(&shell.state, 6); },
         "session Mix | 48000 | 1:3.000"},
        {"the session's tempo", [&] { ASSERT_TRUE(mix->session()->setTempo(90.0, 3, 4)); },
         "session Mix | 48000 | 1:2.240"},
        {"back to the file", [&] { shell.session.setActiveItem(wave); }, "wave Take | 44100 | 1:3.084"},
        {"the bus cleared: the preferences' format", [&] { ui::bus::timeFormat.clear(&shell.state); },
         "wave Take | 44100 | 0:01.088"},
        {"samples in the preferences", [&] { shell.session.preferences()->setTimeFormat(1); },
         "wave Take | 44100 | 48000"},
        {"the file closed: the session is left", [&] { ASSERT_TRUE(shell.session.close(wave).ok); },
         "session Mix | 48000 | 48000"},
        {"everything closed", [&] { ASSERT_TRUE(shell.session.close(mix).ok); }, "none | 48000 | 48000"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // A fatal assertion inside a step leaves that lambda, not the test, so the two comparisons
        // below still run and later steps still follow.
        step.act();
        EXPECT_EQ(files.shown(), QLatin1String(step.shown));
        EXPECT_EQ(markers.shown(), QLatin1String(step.shown));
    }
    // A panel attached late starts from what is active then.
    shell.newWave(QStringLiteral("Late"), 96000);
    TestPanel history(row("history"), &parent);
    history.attach(shell.services());
    // Reads as plain samples because the bus format was cleared above and the preferences still
    // hold format 1.
    EXPECT_EQ(history.shown(), QStringLiteral("wave Late | 96000 | 48000"));
}

TEST(PanelBase, ChangesOfTheActiveItemReachTheirOwnHooks)
{
    ShellStandIn shell;
    QObject parent;
    TestPanel panel(row("properties"), &parent);
    // Made before the panel is attached, so the panel connects to it during the attach and the log
    // holds a single entry.
    services::WaveItem *wave = shell.newWave(QStringLiteral("Take"), 48000);
    panel.attach(shell.services());
    EXPECT_EQ(panel.hookLog, QStringList{"connect"});
    EXPECT_EQ(panel.document(), wave->document());
    EXPECT_EQ(panel.waveSelection(), wave->selection());

    panel.hookLog.clear();
    ASSERT_TRUE(wave->document()->insertSilence(0, 4800));
    wave->selection()->setRange({100, 200});
    // Going busy, becoming idle and getting another path are one state change each. With the one
    // caused by the first edit that makes the four "state" entries expected below.
    wave->setBusy(true);
    EXPECT_TRUE(panel.isItemBusy());
    wave->setBusy(false);
    wave->setFilePath(QStringLiteral("/tmp/elsewhere/Take.wav"));
    // The first edit also makes the file modified, a change of its state.
    EXPECT_EQ(panel.hookLog, (QStringList{"document", "state", "selection", "state", "state", "state"}));

    services::SessionItem *mix = shell.newMultitrack(QStringLiteral("Mix"));
    EXPECT_EQ(panel.sessionModel(), mix->session());
    EXPECT_EQ(panel.sessionSelection(), mix->selection());
    EXPECT_EQ(panel.document(), nullptr);
    // Cleared after the switch to the session, so entries written by the switch itself cannot be
    // taken for the effect of the edits that follow.
    panel.hookLog.clear();
    ASSERT_TRUE(wave->document()->insertSilence(0, 10)); // no longer the active item's
    ASSERT_TRUE(mix->session()->setTempo(100.0, 4, 4));
    mix->selection()->setTimeRange({0, 480});
    // If the edit of the wave still reached the panel, "document" would stand first, as that edit
    // was made first. The other two expectations look for membership, so they do not depend on how
    // many entries one session change writes.
    EXPECT_EQ(panel.hookLog.first(), QStringLiteral("session"));
    EXPECT_TRUE(panel.hookLog.contains(QStringLiteral("selection")));
    EXPECT_FALSE(panel.hookLog.contains(QStringLiteral("document")));
}

TEST(PanelBase, CommandRulesAreAppliedAfterEveryHookTheBaseRuns)
{
    ShellStandIn shell;
    QObject parent;
    TestPanel panel(row("markers"), &parent);
    ui::Command trim;
    trim.id = QStringLiteral("trim");
    trim.text = QStringLiteral("Trim");
    // The order of the conditions matters: the selection is null without an active audio file, and
    // testing the context's wave first keeps the rule from dereferencing it then.
    trim.enabledWhen = [&panel](const ui::CommandContext &context) {
        return context.wave && context.idle && panel.waveSelection()->state().range.length > 0;
    };
    QAction *action = panel.makeAction(trim);
    panel.attach(shell.services());
    EXPECT_FALSE(action->isEnabled()); // no item

    services::WaveItem *wave = shell.newWave(QStringLiteral("Take"), 48000);
    // A new file gets frames first, so that the range set below lies inside it.
    ASSERT_TRUE(wave->document()->insertSilence(0, 4800));
    EXPECT_FALSE(action->isEnabled()); // nothing selected
    wave->selection()->setRange({100, 200});
    EXPECT_TRUE(action->isEnabled());
    wave->setBusy(true);
    EXPECT_FALSE(action->isEnabled());
    wave->setBusy(false);
    EXPECT_TRUE(action->isEnabled());
    shell.newMultitrack(QStringLiteral("Mix"));
    EXPECT_FALSE(action->isEnabled()); // a session is no audio file
}

TEST(PanelBase, RulesRestOnceThePanelsWidgetIsGone)
{
    // A closing window deletes the docks, and the panels' widgets in them, before the panels;
    // a bus change then (a view losing its hover) must not run rules that read those controls.
    ShellStandIn shell;
    QObject parent;
    TestPanel panel(row("favorites"), &parent);
    int checks = 0;
    ui::Command run;
    run.id = QStringLiteral("run");
    run.text = QStringLiteral("Run");
    // True from its first run on; the point is the counter, which shows whether the rules were run
    // at all.
    run.enabledWhen = [&checks](const ui::CommandContext &) { return ++checks > 0; };
    panel.makeAction(run);
    panel.attach(shell.services());
    shell.state.setProperty("cv.snap", true);
    // Taken after a bus change with the widget still alive. The same property changes again once
    // the widget is gone, and the count must then stay where it is.
    const int whileShown = checks;
    EXPECT_GT(whileShown, 1);

    delete panel.widget();
    // Set to the opposite value because Qt sends no change event when a dynamic property is given
    // the value it already has, and the test would then prove nothing.
    shell.state.setProperty("cv.snap", false);
    EXPECT_EQ(checks, whileShown);
}

TEST(PanelBase, OnlyCvPropertiesOfTheUiStateReachThePanel)
{
    ShellStandIn shell;
    QObject parent;
    TestPanel panel(row("properties"), &parent);
    panel.attach(shell.services());
    const int refreshes = panel.refreshes();
    QObject other;

    shell.state.setProperty("cv.snap", true);
    // Neither this property, which has another prefix, nor the one on an unrelated object may show
    // up in the list of keys below.
    shell.state.setProperty("wl.snap", true);
    other.setProperty("cv.timeFormat", 1);
    EXPECT_EQ(panel.refreshes(), refreshes); // only the time format refreshes by default
    ui::bus::timeFormat.set(&shell.state, 1);
    EXPECT_EQ(panel.refreshes(), refreshes + 1);
    shell.state.setTool(QStringLiteral("razor"));
    shell.state.setTimeFormat(ui::UiState::Samples);
    // Changes made through the state's own setters arrive as well, under names without the prefix.
    // Together those two calls add one refresh to the one from the bus format.
    EXPECT_EQ(panel.uiKeys, (QByteArrayList{"cv.snap", "cv.timeFormat", "tool", "timeFormat"}));
    EXPECT_EQ(panel.refreshes(), refreshes + 2);
}

TEST(PanelBase, RequestsToTheShellGoThroughItsHooks)
{
    ShellStandIn shell;
    QObject parent;
    TestPanel panel(row("markers"), &parent);
    panel.attach(shell.services());
    EXPECT_EQ(panel.dialogParent(), &shell.window);
    EXPECT_EQ(panel.preferences(), shell.session.preferences());

    panel.showMessage(QString());
    panel.showMessage(QStringLiteral("Saved."));
    struct Case {
        const char *name;
        services::OpResult result;
        const char *shown; // null: nothing
    };
    // What decides is the text, not the success flag: a message is shown for a success and a
    // failure alike, and an empty one is not. A cancelled job is a failed result without a
    // message, so it stays silent.
    const Case cases[] = {
        {"a success with a notice", services::OpResult::success(QStringLiteral("Done.")), "Done."},
        {"a success without", services::OpResult::success(), nullptr},
        {"a failure", services::OpResult::failure(QStringLiteral("The file is busy.")), "The file is busy."},
        {"a cancelled job", services::OpResult{false, QString()}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shell.messages.clear();
        panel.reportResult(c.result);
        EXPECT_EQ(shell.messages, c.shown ? QStringList{QLatin1String(c.shown)} : QStringList());
    }

    // The action and the button both ask the shell for the panel by its id, which is why the list
    // holds the same id twice.
    panel.showAction()->trigger();
    QTest::mouseClick(panel.button(), Qt::LeftButton);
    EXPECT_EQ(shell.shownPanels, (QStringList{"markers", "markers"}));
}

TEST(PanelBase, AWatchedOperationReportsItsEndOnce)
{
    ShellStandIn shell;
    QObject parent;
    // On the heap because the test deletes it halfway through; if an assertion ends the test
    // before that, the parent deletes it.
    auto *panel = new TestPanel(row("markers"), &parent);
    panel->attach(shell.services());

    QList<services::OpResult> results;
    auto collect = [&results](const services::OpResult &result) { results.append(result); };
    // An id of 0 stands for a call the session refused. The watcher then gets the session's last
    // result, which is set by hand here.
    shell.session.setLastResult(services::OpResult::failure(QStringLiteral("There is nothing to export.")));
    panel->watchOperation(0, collect); // refused: answered at once
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.first().message, QStringLiteral("There is nothing to export."));

    const int job = shell.session.startJob(
        QStringLiteral("Count"), [](services::JobContext &) { return services::JobResult::success(); },
        [](const services::JobResult &) { return services::OpResult::success(QStringLiteral("Counted.")); },
        services::JobMode::Serial, nullptr);
    ASSERT_GT(job, 0);
    // Watching begins after the job was started. That works as long as the end is delivered by the
    // event loop, which does not run again before the wait below.
    panel->watchOperation(job, collect);
    emit shell.session.operationFinished(job + 100, services::OpResult::failure(QStringLiteral("another")));
    EXPECT_EQ(results.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&results] { return results.size() == 2; }, 10000));
    EXPECT_EQ(results.last().message, QStringLiteral("Counted."));
    // The watch ended with the first matching result, so a repeated ending for the same id must
    // add nothing.
    emit shell.session.operationFinished(job, services::OpResult::success(QStringLiteral("again")));
    EXPECT_EQ(results.size(), 2);

    // A watch still open when the panel is deleted. The callback writes to a list of this test, so
    // a call after the deletion would show as a third result.
    panel->watchOperation(-7, collect);
    delete panel;
    emit shell.session.operationFinished(-7, services::OpResult::success());
    EXPECT_EQ(results.size(), 2); // never after the panel is gone
}

TEST(PanelBase, ContentWidgetMenusAndActionsCarryThePanelsNames)
{
    test::HookGuard hooks;
    QObject parent;
    TestPanel panel(row("markers"), &parent);
    // From here on this name hides the function that looks up registrations, so the panel has to
    // be made before it.
    ui::Command row;
    row.id = QStringLiteral("addCue");
    row.text = QStringLiteral("Add Cue");
    row.key = QKeySequence(Qt::Key_M);
    row.menu = QStringLiteral("Edit");
    row.submenu = QStringLiteral("Marker");
    QAction *addCue = panel.makeAction(row);
    EXPECT_EQ(addCue->objectName(), QStringLiteral("panels.markers.addCue"));
    EXPECT_EQ(addCue->shortcut(), QKeySequence(Qt::Key_M));
    EXPECT_EQ(addCue->parent(), &panel);
    panel.addMenuSeparator(QStringLiteral("Edit"), QStringLiteral("Marker"));
    // A row in no menu is a command of the panel all the same, not a menu entry.
    EXPECT_EQ(panel.commands()->rowActions(), (QList<QAction *>{panel.probe(), addCue}));
    // The show action comes first, followed by the row and the separator in the order they were
    // added. A separator is an entry without an action.
    const QList<ui::PanelMenuEntry> entries = panel.menuEntries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.at(0).action, panel.showAction());
    EXPECT_EQ(entries.at(1).menu, QStringLiteral("Edit"));
    EXPECT_EQ(entries.at(1).submenu, QStringLiteral("Marker"));
    EXPECT_EQ(entries.at(1).action, addCue);
    EXPECT_EQ(entries.at(2).action, nullptr);

    struct Width {
        int given;
        int kept;
    };
    // A minimum width under 120 is raised to 120 and a larger one is kept: 80 becomes 120, 200
    // stays 200. The loop deletes the content itself, so the panel has to cope with a content
    // widget that is gone when the next is set.
    for (const Width w : {Width{80, 120}, Width{200, 200}}) {
        auto *content = new QWidget();
        content->setMinimumWidth(w.given);
        panel.setContentWidget(content);
        EXPECT_EQ(content->minimumWidth(), w.kept);
        EXPECT_EQ(content->objectName(), QStringLiteral("panelWidget.markers"));
        delete content;
    }
    auto *content = new QWidget();
    panel.setContentWidget(content);
    panel.wrapContentInScrollArea();
    // The second call must change nothing. Wrapping again would put a scroll area inside a scroll
    // area, and the area's widget would no longer be the content. Wrapping also moves the panel's
    // widget name to the area and gives the content a name of its own.
    panel.wrapContentInScrollArea();
    auto *area = qobject_cast<QScrollArea *>(panel.widget());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->objectName(), QStringLiteral("panelWidget.markers"));
    EXPECT_EQ(area->widget(), content);
    EXPECT_EQ(panel.contentWidget(), content);
    EXPECT_EQ(content->objectName(), QStringLiteral("panelContent.markers"));
    EXPECT_EQ(area->minimumSize(), QSize(120, 48));
}

// A row of buttons wider than the column the panel stands in: the panel's scroll area scrolls
// to them, each as wide as its text asks, rather than squeezing the row into the column; a
// button added later widens the content again.
TEST(PanelBase, AContentWiderThanItsColumnScrollsWithItsRowsWhole)
{
    QObject parent;
    TestPanel panel(row("frequencyAnalysis"), &parent);
    auto *content = new QWidget();
    auto *buttons = new QHBoxLayout(content);
    const QStringList texts{QStringLiteral("Scan Selection"), QStringLiteral("Live Update"), QStringLiteral("Clear Holds")};
    for (const QString &text : texts)
        buttons->addWidget(new QPushButton(text, content));
    panel.setContentWidget(content);
    panel.wrapContentInScrollArea();
    auto *area = qobject_cast<QScrollArea *>(panel.widget());
    ASSERT_NE(area, nullptr);
    area->resize(160, 120);
    // The layout gives its widgets their final sizes once the area is shown and the pending events
    // have run, so nothing is measured before that.
    area->show();
    QCoreApplication::processEvents();
    // Makes sure the row really is wider than the 160 pixels of the area; otherwise there would be
    // nothing to scroll and the expectations below would say little.
    ASSERT_GT(content->minimumSizeHint().width(), 160);
    EXPECT_GE(content->width(), content->minimumSizeHint().width());
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
    for (QPushButton *button : content->findChildren<QPushButton *>())
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << button->text().toStdString();

    buttons->addWidget(new QPushButton(QStringLiteral("Copy as Text"), content));
    // The content lays itself out, then the scroll area follows: a turn each.
    EXPECT_TRUE(QTest::qWaitFor([&] { return content->width() >= content->minimumSizeHint().width(); }, 2000))
        << content->width() << " for " << content->minimumSizeHint().width();
    for (QPushButton *button : content->findChildren<QPushButton *>())
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << button->text().toStdString();
    // The area owns the content, so the row and its buttons go with it.
    delete area;
}

TEST(PanelBase, TheFlyoutButtonTriggersTheChosenActionOnlyWhenEnabled)
{
    test::HookGuard hooks;
    QObject parent;
    TestPanel panel(row("history"), &parent);
    auto *flyout = panel.widget()->findChild<QToolButton *>(QStringLiteral("flyoutButton.history"));
    ASSERT_NE(flyout, nullptr);
    EXPECT_EQ(flyout->toolTip(), QStringLiteral("Panel menu"));
    QMenu *offered = nullptr;
    // Answers in place of an open menu, which would block the test: it notes the menu that was
    // offered and picks the probe action.
    dialogHooks().chooseMenuAction = [&](QMenu *menu) {
        offered = menu;
        return panel.probe();
    };
    QTest::mouseClick(flyout, Qt::LeftButton);
    EXPECT_EQ(offered, panel.flyoutMenu());
    EXPECT_EQ(panel.probeTriggers(), 1);
    panel.probe()->setEnabled(false);
    // The hook picks the probe again, but the action is disabled now, so the count stays at 1.
    QTest::mouseClick(flyout, Qt::LeftButton);
    EXPECT_EQ(panel.probeTriggers(), 1);
}
