// Menus and the preferences as a user reaches them on a real desktop: keys and clicks sent to
// the X server (xdotool), what opened checked on the widgets, the screen saved in the build
// folder.
#include "ShellFixture.h"
#include "support/FileHooksRun.h"
#include "support/ScreenGrab.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "ui/kit/TaskProgressWidget.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenuBar>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace cv::test {

namespace {

QString menusShotsFolder()
{
    return screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
}

void saveMenuScreen(const QString &name)
{
    saveSettledScreen(QDir(menusShotsFolder()).filePath(name + QStringLiteral(".png")));
}

void runXdotool(const QStringList &args)
{
    int code = -1;
    runTool(QStringLiteral("xdotool"), args, &code);
    EXPECT_EQ(code, 0) << args.join(QLatin1Char(' ')).toStdString();
}

void typeKeysThroughX(const QString &keys)
{
    runXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// A click of that button at the widget's point (its centre by default), through the X server:
// at the place on the screen where the window manager put the window, once its layout rests.
void clickThroughX(QWidget *widget, QPoint at = QPoint(-1, -1), int button = 1)
{
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    if (isManagedHere(widget->window())) {
        EXPECT_TRUE(waitForLayoutSettled(widget->window())) << describeManaged(widget->window()).toStdString();
    }
    const QPoint global = widget->mapToGlobal(at);
    runXdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    // Qt sees the pointer arrive before the press, as it does under a hand.
    (void)QTest::qWaitFor([&] { return QCursor::pos() == global; }, kDesktopTimeoutMs);
    runXdotool({QStringLiteral("click"), QString::number(button)});
}

// The entry of that text in the menu, or null.
QAction *menuEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The program's keys and clicks reach the window: it is the active one on the X server.
void activateThroughX(QWidget *window)
{
    runXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())});
    EXPECT_TRUE(waitForActive(window)) << "the window manager gave the window no focus";
}

class RealWindowMenus : public RealDesktopTest
{
protected:
    void TearDown() override
    {
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        RealDesktopTest::TearDown();
    }

    void showWindow()
    {
        window->resize(1440, 900);
        ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
        activateThroughX(window.get());
    }
};

} // namespace

// Effects > Amplitude and Compression > Amplify... reached by Alt+T and clicks: the window that
// opens makes Amplify the last effect, and the Effects menu then names it in both last-effect
// entries, which work.
TEST_F(RealWindowMenus, AnEffectOpenedFromTheEffectsMenuBecomesTheLastEffect)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    makeWindow();
    showWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    QAction *applyLast = window->findAction(QStringLiteral("effects.applyLast"));
    QAction *showLast = window->findAction(QStringLiteral("effects.showLast"));
    ASSERT_TRUE(applyLast && showLast);
    EXPECT_FALSE(applyLast->isEnabled());

    activateThroughX(window.get());
    typeKeysThroughX(QStringLiteral("alt+t"));
    QMenu *effects = waitForPopupMenu();
    ASSERT_NE(effects, nullptr) << "Alt+T opened no menu";
    QAction *category = menuEntry(effects, QStringLiteral("Amplitude and Compression"));
    ASSERT_TRUE(category && category->menu());
    clickThroughX(effects, effects->actionGeometry(category).center());
    QMenu *amplitude = waitForPopupMenu(effects);
    ASSERT_EQ(amplitude, category->menu());
    QAction *amplify = menuEntry(amplitude, QStringLiteral("Amplify..."));
    ASSERT_NE(amplify, nullptr);
    saveMenuScreen(QStringLiteral("menus-effects-amplify"));
    clickThroughX(amplitude, amplitude->actionGeometry(amplify).center());
    QWidget *editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("effectDialog.amplify") && widget->isVisible())
                editor = widget;
        return editor != nullptr;
    }, kDesktopTimeoutMs)) << "no Amplify window";
    ASSERT_TRUE(waitForWindowManager(editor)) << describeManaged(editor).toStdString();
    QPointer<QWidget> opened = editor;
    runXdotool({QStringLiteral("key"), QStringLiteral("--window"), QString::number(editor->winId()), QStringLiteral("Escape")});
    if (opened && opened->isVisible())
        opened->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened || !opened->isVisible(); }, kDesktopTimeoutMs));

    activateThroughX(window.get());
    typeKeysThroughX(QStringLiteral("alt+t"));
    effects = waitForPopupMenu();
    ASSERT_NE(effects, nullptr);
    EXPECT_EQ(applyLast->text().toStdString(), "Apply Last Effect (Amplify)");
    EXPECT_EQ(showLast->text().toStdString(), "Show Last Effect (Amplify)...");
    EXPECT_TRUE(applyLast->isEnabled());
    EXPECT_TRUE(showLast->isEnabled());
    EXPECT_TRUE(effects->actions().contains(showLast));
    saveMenuScreen(QStringLiteral("menus-effects-last-effect"));
    // Show Last Effect... clicked brings the window back.
    clickThroughX(effects, effects->actionGeometry(showLast).center());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("effectDialog.amplify") && widget->isVisible())
                return true;
        return false;
    }, kDesktopTimeoutMs)) << "Show Last Effect opened no Amplify window";
}

// A right click on an empty place of a track row: the timeline menu's entries each say what they
// do (Insert Files..., the time selection's mixdown and bounce) whatever the style draws of a
// separator's title.
TEST_F(RealWindowMenus, TheTimelineMenuHoldsItsCommandsInItself)
{
    const QString media = makeWave(QStringLiteral("Clip.wav"), 1.0);
    const QString sessionFile = makeSession(QStringLiteral("Menu.cvaudio"), {media});
    makeWindow();
    showWindow();
    ASSERT_TRUE(window->openFiles({sessionFile}));
    QWidget *area = window->findChild<QWidget *>(QStringLiteral("multitrack.clipArea"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return area && area->isVisible() && area->width() > 200; }, kDesktopTimeoutMs));
    ASSERT_TRUE(waitForLayoutSettled(window.get()));
    services::SessionItem *item = window->session()->activeSessionItem();
    ASSERT_NE(item, nullptr);
    const core::Id firstTrack = item->session()->data()->tracks.first()->id;
    // The first track's row, right of its one-second clip, and a time selection to mix down.
    QWidget *header = window->findChild<QWidget *>(QStringLiteral("trackHeader.%1").arg(firstTrack));
    ASSERT_NE(header, nullptr);
    const int rowY = area->mapFromGlobal(header->mapToGlobal(header->rect().center())).y();
    item->selection()->setTimeRange({0, 24000});

    // The menu runs its own event loop: it is read and answered from within it, by a click on
    // Session Marker at Playhead.
    QStringList entries;
    bool markerEnabled = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        watch.stop();
        QAction *addMarker = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                entries.append(action->text().isEmpty() ? QStringLiteral("-") : QStringLiteral("-- ") + action->text());
            else if (action->menu())
                entries.append(action->text() + QStringLiteral(" >"));
            else
                entries.append(action->text());
            if (action->objectName() == QLatin1String("multitrack.addMarker"))
                addMarker = action;
        }
        saveMenuScreen(QStringLiteral("menus-timeline"));
        if (!addMarker) {
            menu->close();
            return;
        }
        markerEnabled = addMarker->isEnabled();
        clickThroughX(menu, menu->actionGeometry(addMarker).center());
    });
    // Closed as the user would should the click go astray, so a failure cannot hang the run.
    QTimer::singleShot(2 * kDesktopTimeoutMs, window.get(), [] {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    const qsizetype markers = item->session()->data()->markers.size();
    watch.start();
    activateThroughX(window.get());
    clickThroughX(area, QPoint(area->width() - 40, rowY), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !entries.isEmpty() && !QApplication::activePopupWidget(); }, 3 * kDesktopTimeoutMs))
        << "the right click opened no menu";
    const QStringList expected{QStringLiteral("Paste Clips at Playhead"),
                               QStringLiteral("Move Playhead Here"),
                               QStringLiteral("-"),
                               QStringLiteral("Insert Files..."),
                               QStringLiteral("Session Marker at Playhead"),
                               QStringLiteral("Add Track >"),
                               QStringLiteral("-"),
                               QStringLiteral("Ripple Delete >"),
                               QStringLiteral("Mixdown Time Selection to New File"),
                               QStringLiteral("Bounce Time Selection to New Track")};
    EXPECT_EQ(entries.join(QStringLiteral(" | ")).toStdString(), expected.join(QStringLiteral(" | ")).toStdString());
    // The entries are the commands themselves, working: Session Marker at Playhead adds one.
    EXPECT_TRUE(markerEnabled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return item->session()->data()->markers.size() == markers + 1; }, kDesktopTimeoutMs));
}

// Edit > Preferences... by its keys, with a stored default rate of 12000 Hz that the list does
// not hold: the dialog opens at 760 x 480, its "Sample rate:" list holds the seven rates and
// shows the first; OK leaves the stored rate the user did not touch.
TEST_F(RealWindowMenus, ThePreferencesOfferTheSevenRatesAndOpenAtTheirSize)
{
    {
        services::Session session;
        session.preferences()->setDefaultSampleRate(12000);
        session.preferences()->sync();
    }
    makeWindow();
    showWindow();
    std::vector<int> rates;
    int shown = 0;
    QSize opened;
    onDialog = [&](QDialog *dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            EXPECT_TRUE(waitForWindowManager(dialog)) << describeManaged(dialog).toStdString();
            opened = dialog->size();
            auto *rate = dialog->findChild<QComboBox *>(QStringLiteral("pref.defaults/sampleRate"));
            EXPECT_NE(rate, nullptr);
            if (!rate) {
                dialog->reject();
                return;
            }
            for (int i = 0; i < rate->count(); ++i)
                rates.push_back(rate->itemData(i).toInt());
            shown = rate->currentData().toInt();
            clickThroughX(rate);
            (void)QTest::qWaitFor([rate] { return rate->view()->isVisible(); }, kDesktopTimeoutMs);
            saveMenuScreen(QStringLiteral("menus-preferences-rates"));
            typeKeysThroughX(QStringLiteral("Escape"));
            (void)QTest::qWaitFor([rate] { return !rate->view()->isVisible(); }, kDesktopTimeoutMs);
            auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("preferencesButtons"));
            clickThroughX(buttons->button(QDialogButtonBox::Ok));
        });
        // Closed should the clicks go astray, so a failure cannot hang the run.
        QTimer::singleShot(3 * kDesktopTimeoutMs, dialog, [dialog] { dialog->reject(); });
        return dialog->exec();
    };
    activateThroughX(window.get());
    typeKeysThroughX(QStringLiteral("alt+e"));
    QMenu *edit = waitForPopupMenu();
    ASSERT_NE(edit, nullptr) << "Alt+E opened no menu";
    typeKeysThroughX(QStringLiteral("f"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialogs.contains(QStringLiteral("preferencesDialog")); }, 4 * kDesktopTimeoutMs))
        << "Pre&ferences... did not open the dialog";
    EXPECT_EQ(opened.width(), 760);
    EXPECT_EQ(opened.height(), 480);
    EXPECT_EQ(rates, (std::vector<int>{22050, 32000, 44100, 48000, 88200, 96000, 192000}));
    EXPECT_EQ(shown, 22050);
    EXPECT_EQ(window->preferences()->defaultSampleRate(), 12000);
}

// Window > History, reached by Alt+W and a click, on a panel open on the right and in front:
// it hides the panel, and the same entry shows it again, in front and checked.
TEST_F(RealWindowMenus, TheWindowMenuEntryOfAPanelInViewHidesIt)
{
    makeWindow();
    showWindow();
    window->showPanel(QStringLiteral("history"));
    QDockWidget *history = window->dockOf(QStringLiteral("history"));
    ASSERT_TRUE(history && window->isPanelVisible(QStringLiteral("history")));
    ASSERT_EQ(window->dockWidgetArea(history), Qt::RightDockWidgetArea);
    const auto chooseHistory = [&](const QString &shot) {
        activateThroughX(window.get());
        typeKeysThroughX(QStringLiteral("alt+w"));
        QMenu *menu = waitForPopupMenu();
        ASSERT_NE(menu, nullptr) << "Alt+W opened no menu";
        QAction *entry = menuEntry(menu, QStringLiteral("History"));
        ASSERT_NE(entry, nullptr);
        saveMenuScreen(shot);
        clickThroughX(menu, menu->actionGeometry(entry).center());
        ASSERT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, kDesktopTimeoutMs));
    };
    QAction *entry = window->findAction(QStringLiteral("panels.show.history"));
    ASSERT_TRUE(entry && entry->isChecked());

    chooseHistory(QStringLiteral("menus-window-history-shown"));
    EXPECT_TRUE(QTest::qWaitFor([history] { return history->isHidden(); }, kDesktopTimeoutMs)) << "the panel stayed";
    EXPECT_FALSE(entry->isChecked());
    chooseHistory(QStringLiteral("menus-window-history-hidden"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isPanelVisible(QStringLiteral("history")); }, kDesktopTimeoutMs));
    EXPECT_EQ(window->dockWidgetArea(history), Qt::RightDockWidgetArea);
    EXPECT_TRUE(entry->isChecked());
    saveMenuScreen(QStringLiteral("menus-window-history-again"));
}

// Ctrl+O of a session whose two media sit on a slow disk (each first open held, in whatever
// thread, by the preloaded file-call hooks), then a click on the Help menu: the menu opens
// while the media are still held, the opening shown among the tasks; once they are let go,
// the session opens with both. The window froze for as long as the media took to open.
TEST_F(RealWindowMenus, TheWindowAnswersWhileASessionsMediaOpenOnASlowDisk)
{
    const QString marks = fileHooksFolder();
    if (marks.isEmpty()) {
        if (fileHooksLibrary().isEmpty())
            GTEST_SKIP() << "the file-call hooks library was not built";
        // Made here, where nothing holds them: the run under the hooks only opens them.
        const QString session = makeSession(QStringLiteral("Slow.cvaudio"),
                                            {makeWave(QStringLiteral("held-a.wav"), 1.0), makeWave(QStringLiteral("held-b.wav"), 1.0)});
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QFile named(folder.filePath(QStringLiteral("session")));
        ASSERT_TRUE(named.open(QIODevice::WriteOnly));
        named.write(session.toUtf8());
        named.close();
        QStringList rules;
        for (const QString &medium : {QStringLiteral("a"), QStringLiteral("b")})
            rules << QStringLiteral("open|before|any|held-%1.wav|mark=%2,gate=%3")
                         .arg(medium, folder.filePath(medium + QStringLiteral(".held")), folder.filePath(QStringLiteral("go")));
        EXPECT_EQ(runCaseUnderFileHooks(rules.join(QLatin1Char(';')), folder.path(), 240000), 0)
            << "the run under the hooks failed or did not end";
        return;
    }
    QFile named(QDir(marks).filePath(QStringLiteral("session")));
    ASSERT_TRUE(named.open(QIODevice::ReadOnly));
    const QString session = QString::fromUtf8(named.readAll());
    const auto held = [&marks](const char *name) { return QFileInfo::exists(QDir(marks).filePath(QLatin1String(name))); };
    // Whatever fails, the held opens are let go before the window ends.
    const std::shared_ptr<void> letGo(nullptr, [&marks](void *) {
        QFile go(QDir(marks).filePath(QStringLiteral("go")));
        (void)go.open(QIODevice::WriteOnly);
    });
    makeWindow();
    showWindow();
    QMenu *help = nullptr;
    QAction *helpTitle = nullptr;
    for (QAction *action : window->menuBar()->actions()) {
        if (action->menu() && action->text().remove(QLatin1Char('&')) == QStringLiteral("Help")) {
            help = action->menu();
            helpTitle = action;
        }
    }
    ASSERT_TRUE(help && helpTitle);

    // The window turns its events while the opening runs, under the key's handler: what a
    // user does meanwhile is done from a timer, as a user's hand does it, whenever it comes.
    files << session;
    QElapsedTimer clock;
    qint64 menuOpenAt = -1;
    bool clicked = false;
    bool acting = false;
    bool openedBeforeMenu = false;
    bool letGoBeforeMenu = false;
    QStringList shownTasks;
    QTimer hand;
    hand.setInterval(20);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (acting)
            return;
        acting = true;
        if (!clicked && held("a.held")) {
            clicked = true;
            clickThroughX(window->menuBar(), window->menuBar()->actionGeometry(helpTitle).center());
        } else if (clicked && QApplication::activePopupWidget() == help) {
            menuOpenAt = clock.elapsed();
            openedBeforeMenu = window->session()->activeSessionItem() != nullptr;
            letGoBeforeMenu = held("go");
            if (const auto *tasks = window->findChild<ui::TaskProgressWidget *>(QStringLiteral("shell.tasks"))) {
                for (const QString &task : tasks->taskIds())
                    shownTasks << tasks->task(task).text;
            }
            saveMenuScreen(QStringLiteral("menus-help-while-media-open"));
            typeKeysThroughX(QStringLiteral("Escape"));
            QFile go(QDir(marks).filePath(QStringLiteral("go")));
            EXPECT_TRUE(go.open(QIODevice::WriteOnly));
            hand.stop();
        }
        acting = false;
    });
    hand.start();
    clock.start();
    typeKeysThroughX(QStringLiteral("ctrl+o"));
    const bool opened = QTest::qWaitFor([this] { return window->session()->activeSessionItem() != nullptr; },
                                        3 * kDesktopTimeoutMs);
    hand.stop();
    std::printf("Ctrl+O of a session on a slow disk to the Help menu open: %s\n",
                menuOpenAt < 0 ? "never opened" : qPrintable(QStringLiteral("%1 ms").arg(menuOpenAt)));
    EXPECT_TRUE(clicked) << "the medium was never opened";
    EXPECT_GE(menuOpenAt, 0) << "the Help menu did not open";
    EXPECT_FALSE(letGoBeforeMenu);
    EXPECT_FALSE(openedBeforeMenu) << "the menu opened only once the session's media had been read";
    EXPECT_EQ(shownTasks, QStringList{QStringLiteral("Opening \"Slow.cvaudio\"")}) << "the opening is not shown among the tasks";
    ASSERT_TRUE(opened) << "the session never opened";
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kDesktopTimeoutMs));
    services::SessionItem *mix = window->session()->activeSessionItem();
    EXPECT_EQ(mix->filePath(), session);
    ASSERT_EQ(mix->session()->data()->media.size(), 2);
    EXPECT_TRUE(mix->missingMedia().isEmpty());
    EXPECT_TRUE(held("b.held")) << "the second medium was not read";
}

} // namespace cv::test
