// Which window has the keys and which lies on top, as the X server tells it (the root window's
// _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST_STACKING, kept by the window manager) after a user
// opens an effect from the Effects menu by the X server's keys and pointer, and what the keys
// typed there and after a value field do. Screenshots go to the build folder.
#include "ShellFixture.h"
#include "engine/live/QtAudioDevice.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"
#include "support/ScreenGrab.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/ToastOverlay.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/shell/AppCommands.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDockWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidget>
#include <QTimer>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QUrl>

namespace cv::test {

namespace {

QString focusShotsFolder()
{
    return screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
}

void saveFocusScreen(const QString &name)
{
    saveSettledScreen(QDir(focusShotsFolder()).filePath(name + QStringLiteral(".png")));
}

bool focusXdotool(const QStringList &args)
{
    int code = -1;
    runTool(QStringLiteral("xdotool"), args, &code);
    return code == 0;
}

// The window ids a property of the root window lists, in its order.
QList<qulonglong> focusRootWindowList(const char *property)
{
    const QString text = QString::fromUtf8(runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QLatin1String(property)}));
    QList<qulonglong> ids;
    const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = id.globalMatch(text.section(QLatin1Char('#'), 1)); it.hasNext();)
        ids.append(it.next().captured(0).mid(2).toULongLong(nullptr, 16));
    return ids;
}

qulonglong focusActiveWindow()
{
    const QList<qulonglong> ids = focusRootWindowList("_NET_ACTIVE_WINDOW");
    return ids.isEmpty() ? 0 : ids.first();
}

// The windows as the window manager stacks them, bottom first, as "main < Time < Amplify"
// with the names given; a window it does not list shows as "?".
QString focusStackingText(const QList<QPair<qulonglong, QString>> &named)
{
    QStringList order;
    for (qulonglong id : focusRootWindowList("_NET_CLIENT_LIST_STACKING"))
        for (const auto &[window, name] : named)
            if (window == id)
                order.append(name);
    return order.join(QStringLiteral(" < "));
}

QString focusActiveName(const QList<QPair<qulonglong, QString>> &named)
{
    const qulonglong active = focusActiveWindow();
    for (const auto &[window, name] : named)
        if (window == active)
            return name;
    return QStringLiteral("another window");
}

// A click of the widget's point through the X server, the pointer seen arriving first.
void focusClickThroughX(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    focusXdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    (void)QTest::qWaitFor([&] { return QCursor::pos() == global; }, kDesktopTimeoutMs);
    focusXdotool({QStringLiteral("click"), QStringLiteral("1")});
}

QAction *focusEntryOf(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

QWidget *focusShownWindow(const QString &objectName)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName && widget->isVisible())
            return widget;
    return nullptr;
}

// Counts the key releases the X server delivers to the program's windows: once a key's
// release has come, its press has been handled, and any command it ran with it.
class FocusKeyReleases : public QObject
{
public:
    FocusKeyReleases() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyRelease && event->spontaneous() && watched->isWindowType())
            ++count;
        return false;
    }
};

class RealWindowFocus : public RealDesktopTest
{
protected:
    void SetUp() override
    {
        RealDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(haveTool("xprop")) << "xprop is part of the real desktop and is missing";
    }

    void activate(QWidget *widget)
    {
        focusXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(widget->winId())});
        (void)QTest::qWaitForWindowActive(widget, 3000);
    }

    // F3 typed to the main window opens Amplitude Statistics, which the window manager then
    // gives the keys; null when it did not come up.
    QWidget *openStatisticsByF3()
    {
        activate(window.get());
        focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("F3")});
        QWidget *statistics = nullptr;
        if (!QTest::qWaitFor([&] { return (statistics = focusShownWindow(QStringLiteral("statisticsWindow"))); },
                             kDesktopTimeoutMs)) {
            ADD_FAILURE() << "no Amplitude Statistics";
            return nullptr;
        }
        activate(statistics);
        if (!waitForActive(statistics)) {
            ADD_FAILURE() << describeManaged(statistics).toStdString();
            return nullptr;
        }
        return statistics;
    }

    // Closed, and gone when it goes on close (an effect window).
    static void closeAndWait(QWidget *tool)
    {
        QPointer<QWidget> closing = tool;
        const bool deletes = tool->testAttribute(Qt::WA_DeleteOnClose);
        tool->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return deletes ? closing.isNull() : !closing->isVisible(); }, kDesktopTimeoutMs));
    }

    // Effects > category > entry, as a user reaches it: Alt+T typed to the window, then the
    // category and the entry clicked. The window it opened, once it is shown.
    QWidget *openFromEffectsMenu(const QString &category, const QString &entry, const QString &objectName)
    {
        activate(window.get());
        focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+t")});
        QMenu *effects = waitForPopupMenu();
        QAction *submenu = effects ? focusEntryOf(effects, category) : nullptr;
        if (!submenu || !submenu->menu()) {
            ADD_FAILURE() << "no " << category.toStdString() << " in the Effects menu";
            return nullptr;
        }
        focusClickThroughX(effects, effects->actionGeometry(submenu).center());
        QMenu *opened = waitForPopupMenu(effects);
        QAction *effect = opened ? focusEntryOf(opened, entry) : nullptr;
        if (!effect) {
            ADD_FAILURE() << "no " << entry.toStdString() << " under " << category.toStdString();
            return nullptr;
        }
        focusClickThroughX(opened, opened->actionGeometry(effect).center());
        QWidget *shown = nullptr;
        if (!QTest::qWaitFor([&] { return (shown = focusShownWindow(objectName)); }, kDesktopTimeoutMs)
            || !QTest::qWaitForWindowExposed(shown)) {
            ADD_FAILURE() << "no " << objectName.toStdString();
            return nullptr;
        }
        return shown;
    }
};

} // namespace

// An effect chosen from the Effects menu comes up in front of every floating panel with the
// keys, with a panel floating that the user worked in and with none: the window manager names
// it the active window and stacks it on top, and the X server's key focus is in it.
TEST_F(RealWindowFocus, AnEffectOpenedFromTheMenuComesUpOnTopWithTheKeys)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    makeWindow();
    window->resize(1440, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->openFiles({wave}));

    struct Case {
        const char *name;
        bool timeFloating;
        const char *entry;
        const char *objectName;
    };
    const Case cases[] = {
        {"Fade Out, no panel floating", false, "Fade Out...", "effectDialog.fadeOut"},
        {"Amplify over the floating Time panel", true, "Amplify...", "effectDialog.amplify"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QPair<qulonglong, QString>> named{{window->winId(), QStringLiteral("main")}};
        QString expected = QStringLiteral("main < effect");
        if (c.timeFloating) {
            window->showPanel(QStringLiteral("time"));
            QDockWidget *time = window->dockOf(QStringLiteral("time"));
            ASSERT_NE(time, nullptr);
            time->setFloating(true);
            time->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(time));
            // The panel where the effect comes up, and used there, as the user left it.
            time->move(window->geometry().center() - QPoint(time->width() / 2, time->height() / 2));
            activate(time);
            named.append({time->winId(), QStringLiteral("Time")});
            expected = QStringLiteral("main < Time < effect");
        }
        QWidget *effect = openFromEffectsMenu(QStringLiteral("Amplitude and Compression"), QLatin1String(c.entry),
                                              QLatin1String(c.objectName));
        ASSERT_NE(effect, nullptr);
        named.append({effect->winId(), QStringLiteral("effect")});
        int alike = 0;
        const bool settled = QTest::qWaitFor([&] {
            QTest::qWait(50);
            const bool holds = focusActiveName(named) == QLatin1String("effect") && focusStackingText(named) == expected;
            alike = holds ? alike + 1 : 0;
            return alike == 3;
        }, kDesktopTimeoutMs);
        EXPECT_TRUE(settled) << "active: " << focusActiveName(named).toStdString()
                             << ", stacking: " << focusStackingText(named).toStdString();
        EXPECT_EQ(QString::fromUtf8(runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")})).trimmed(),
                  QString::number(effect->winId()))
            << "the X server's keys go elsewhere";
        EXPECT_EQ(QApplication::activeWindow(), effect);
        saveFocusScreen(QStringLiteral("focus-%1").arg(QLatin1String(c.objectName)));
        closeAndWait(effect);
    }
}

// Keys a user types into an effect window or into Amplitude Statistics, through the X
// server: the main window's editing, selection and view keys leave the file, its selection,
// its history, the title, the view and the playhead as they were; Space still plays and stops
// from there.
TEST_F(RealWindowFocus, KeysTypedInAnEffectWindowOrStatisticsLeaveTheFileAsItWas)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    makeWindow();
    window->resize(QSize(1440, 900).boundedTo(window->screen()->availableGeometry().size() - QSize(40, 60)));
    ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
    ASSERT_TRUE(window->openFiles({wave}));
    services::WaveItem *item = window->session()->activeWaveItem();
    ASSERT_NE(item, nullptr);
    services::TransportService *transport = window->engineHost()->transport();
    FocusKeyReleases releases;
    // Typed to whichever window has the X server's keys; back once its release has come.
    const auto type = [&releases](const QString &keys) {
        const int before = releases.count;
        focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
        EXPECT_TRUE(QTest::qWaitFor([&] { return releases.count >= before + int(keys.split(QLatin1Char('+')).size()); },
                                    kDesktopTimeoutMs))
            << keys.toStdString() << " never came";
        QCoreApplication::processEvents();
    };
    const auto state = [&] { return fileAndViewState(*window, item); };

    // The whole file selected and copied, as the user does before opening an effect.
    activate(window.get());
    type(QStringLiteral("ctrl+a"));
    type(QStringLiteral("ctrl+c"));
    ASSERT_EQ(item->selection()->state().range, (model::FrameRange{0, item->document()->length()}));
    const std::string before = state();
    saveFocusScreen(QStringLiteral("keys-01-selected"));

    // Each runs a command of the main window there: the whole file deleted, cut or pasted over,
    // the selection taken away, the Multitrack view shown, a marker added, the playhead moved
    // to the end, the file closed.
    const QStringList keys{QStringLiteral("Delete"), QStringLiteral("0"),      QStringLiteral("KP_0"),
                           QStringLiteral("ctrl+a"), QStringLiteral("ctrl+shift+a"), QStringLiteral("ctrl+x"),
                           QStringLiteral("ctrl+v"), QStringLiteral("m"),      QStringLiteral("End"),
                           QStringLiteral("ctrl+w")};
    QWidget *amplify = openFromEffectsMenu(QStringLiteral("Amplitude and Compression"), QStringLiteral("Amplify..."),
                                           QStringLiteral("effectDialog.amplify"));
    ASSERT_NE(amplify, nullptr);
    ASSERT_TRUE(waitForActive(amplify)) << describeManaged(amplify).toStdString();
    ASSERT_TRUE(amplify->isAncestorOf(QApplication::focusWidget()));
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        type(key);
        EXPECT_EQ(state(), before);
    }
    EXPECT_EQ(QApplication::activeWindow(), amplify);
    saveFocusScreen(QStringLiteral("keys-02-amplify"));
    closeAndWait(amplify);

    // F3 in the window opens Amplitude Statistics; the keys go to it with Scan File focused.
    QWidget *statistics = openStatisticsByF3();
    ASSERT_NE(statistics, nullptr);
    auto *scan = statistics->findChild<QWidget *>(QStringLiteral("statisticsScan"));
    ASSERT_NE(scan, nullptr);
    scan->setFocus();
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        type(key);
        EXPECT_EQ(state(), before);
    }
    saveFocusScreen(QStringLiteral("keys-03-statistics"));

    // Space plays and stops from there, so an effect is heard while its window is open.
    type(QStringLiteral("space"));
    EXPECT_TRUE(QTest::qWaitFor([transport] { return transport->isPlaying(); }, kDesktopTimeoutMs));
    type(QStringLiteral("space"));
    EXPECT_TRUE(QTest::qWaitFor([transport] { return !transport->isPlaying(); }, kDesktopTimeoutMs));
}

// Typed into the Selection End field and confirmed, the user goes on by the X server's keys
// to a new file (Ctrl+Shift+N) and then a new session (Ctrl+N), each confirmed in its dialog
// with Return. When the window is active again the keys are with the new item's main view:
// Shift+R records instead of typing "R" into the End field, and Space leaves the session's
// Tempo field as it was.
TEST_F(RealWindowFocus, TheKeysComeBackToTheMainViewAfterANewFileAndANewSession)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    makeWindow();
    window->resize(1440, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    activate(window.get());
    ASSERT_TRUE(window->openFiles({wave}));
    // The dialogs as the user meets them: shown, and confirmed by Return from the X server.
    onDialog = [this](QDialog *dialog) {
        QTimer::singleShot(0, dialog, [this, dialog] {
            activate(dialog);
            focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
        });
        return dialog->exec();
    };
    const auto keysBackIn = [this](const char *view) {
        QWidget *focus = nullptr;
        const bool back = QTest::qWaitFor([&] {
            focus = QApplication::focusWidget();
            return QApplication::activeWindow() == window.get() && focus && focus->objectName() == QLatin1String(view);
        }, kDesktopTimeoutMs);
        EXPECT_TRUE(back) << "the keys are with " << (focus ? focus->objectName().toStdString() : std::string("no widget"));
        return back;
    };
    QAction *record = window->findAction(QStringLiteral("editor.transport.record"));
    ASSERT_NE(record, nullptr);

    auto *end = window->findChild<QLineEdit *>(QStringLiteral("editor.selection.end"));
    ASSERT_TRUE(end && end->isVisible());
    focusClickThroughX(end, end->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return end->hasFocus(); }, kDesktopTimeoutMs));
    focusXdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    focusXdotool({QStringLiteral("type"), QStringLiteral("0:00.500")});
    focusXdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return end->text() == QLatin1String("0:00.500"); }, kDesktopTimeoutMs)) << end->text().toStdString();

    focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+shift+n")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->session()->items().size() == 2; }, kDesktopTimeoutMs))
        << "no new file; dialogs run: " << dialogs.join(u',').toStdString();
    EXPECT_TRUE(keysBackIn("editor.waveView"));
    saveFocusScreen(QStringLiteral("focus-new-file"));
    const QString endText = end->text();
    QSignalSpy recorded(record, &QAction::triggered);
    focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("shift+r")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorded.count() == 1; }, kDesktopTimeoutMs)) << "Shift+R did not record";
    EXPECT_EQ(end->text().toStdString(), endText.toStdString());
    window->findAction(QStringLiteral("editor.transport.stop"))->trigger();

    focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+n")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->session()->activeSessionItem() != nullptr; }, kDesktopTimeoutMs))
        << "no new session; dialogs run: " << dialogs.join(u',').toStdString();
    EXPECT_TRUE(keysBackIn("multitrack.clipArea"));
    saveFocusScreen(QStringLiteral("focus-new-session"));
    auto *tempo = window->findChild<QAbstractSpinBox *>(QStringLiteral("tempoField"));
    ASSERT_TRUE(tempo && tempo->isVisible());
    const QString tempoText = tempo->text();
    // Space first, then Shift+R: once Record has heard its key, the Space before it was handled.
    QSignalSpy recordedInSession(record, &QAction::triggered);
    focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("space")});
    focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("shift+r")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return recordedInSession.count() == 1; }, kDesktopTimeoutMs)) << "Shift+R did not record";
    EXPECT_EQ(tempo->text().toStdString(), tempoText.toStdString());
    EXPECT_FALSE(tempo->hasFocus());
}

namespace {

// The keys after a value field and in tool windows, on the desktop's own screen (run at
// 1920x1080 and at 1280x800): the window as large as a user's on it, the program on the sound
// server, keys typed through the X server and each waited for until its release has come.
class RealWindowKeys : public RealWindowFocus
{
protected:
    void start(const QString &wave)
    {
        makeWindow([] { return std::make_unique<engine::QtAudioDevice>(); });
        window->resize(QSize(1440, 900).boundedTo(window->screen()->availableGeometry().size() - QSize(40, 60)));
        ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
        ASSERT_TRUE(window->openFiles({wave}));
        item = window->session()->activeWaveItem();
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(waitForLayoutSettled(window.get())) << describeManaged(window.get()).toStdString();
        transport = window->engineHost()->transport();
        recording = window->engineHost()->recording();
    }

    void type(const QString &keys)
    {
        const int before = releases.count;
        focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
        EXPECT_TRUE(QTest::qWaitFor([&] { return releases.count >= before + int(keys.split(QLatin1Char('+')).size()); },
                                    kDesktopTimeoutMs))
            << keys.toStdString() << " never came";
    }

    // The field's text replaced by what the user types into it, through the X server.
    void typeInto(QWidget *field, const QString &text)
    {
        focusClickThroughX(field, field->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }, kDesktopTimeoutMs));
        type(QStringLiteral("ctrl+a"));
        const int before = releases.count;
        focusXdotool({QStringLiteral("type"), text});
        EXPECT_TRUE(QTest::qWaitFor([&] { return releases.count >= before + int(text.size()); }, kDesktopTimeoutMs));
    }

    // Shift+R typed in the tool window, with nothing to record from: the reason shows over the
    // window and in the status bar, and nothing records.
    void expectRecordSaysWhy(QWidget *tool, const QString &reason)
    {
        window->statusBar()->clearMessage();
        type(QStringLiteral("shift+r"));
        ui::ToastOverlay *toast = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            toast = tool->findChild<ui::ToastOverlay *>();
            return toast && toast->isVisible() && toast->opacity() > 0.9;
        }, kDesktopTimeoutMs)) << "nothing shown in " << tool->objectName().toStdString();
        if (toast) {
            EXPECT_EQ(toast->message().toStdString(), reason.toStdString());
        }
        EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), reason.toStdString());
        EXPECT_FALSE(recording->isRecording());
    }

    // The keys typed one after another as text, each waited for until its release has come.
    void typeText(const QString &text)
    {
        const int before = releases.count;
        focusXdotool({QStringLiteral("type"), text});
        EXPECT_TRUE(QTest::qWaitFor([&] { return releases.count >= before + int(text.size()); }, kDesktopTimeoutMs))
            << text.toStdString() << " never came";
    }

    // Acts on the message box of that name once the window manager shows it. The box runs a
    // loop of its own, in which the code that brought it up waits: a timer finds it. A box still
    // up after the deadline is closed, and so is another dialog up in its place, so a failure
    // cannot hang the run.
    void whenBoxShows(const QString &id, std::function<void(QMessageBox *)> act)
    {
        auto *poll = new QTimer(window.get());
        poll->setInterval(50);
        const QDeadlineTimer deadline(3 * kDesktopTimeoutMs);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, id, act, deadline] {
            QWidget *modal = QApplication::activeModalWidget();
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box || box->objectName() != id) {
                if (!deadline.hasExpired())
                    return;
                poll->stop();
                poll->deleteLater();
                if (auto *other = qobject_cast<QDialog *>(modal)) {
                    ADD_FAILURE() << "in place of " << id.toStdString() << ": " << other->objectName().toStdString();
                    other->reject();
                }
                return;
            }
            poll->stop();
            poll->deleteLater();
            const QPointer<QMessageBox> shown = box;
            QTimer::singleShot(3 * kDesktopTimeoutMs, box, [shown] {
                if (shown)
                    shown->reject();
            });
            EXPECT_TRUE(waitForWindowManager(box)) << describeManaged(box).toStdString();
            act(box);
        });
        poll->start();
    }

    static QPushButton *boxButton(QMessageBox *box, const QString &text)
    {
        for (QAbstractButton *button : box->buttons())
            if (button->text() == text)
                return qobject_cast<QPushButton *>(button);
        ADD_FAILURE() << "no button " << text.toStdString() << " in " << box->objectName().toStdString();
        return nullptr;
    }

    QString shotName(const char *name) const
    {
        const QSize screen = window->screen()->size();
        return QStringLiteral("keys-%1x%2-%3").arg(screen.width()).arg(screen.height()).arg(QLatin1String(name));
    }

    FocusKeyReleases releases;
    services::WaveItem *item = nullptr;
    services::TransportService *transport = nullptr;
    services::RecordingService *recording = nullptr;
};

} // namespace

// Typed into the Selection/View panel's fields and taken with Return, or dropped with Escape,
// a time leaves the keys to the waveform: Shift+R records from the sound server's input and
// Space plays, instead of typing "R" or a space into the field. The fields show the times
// taken (2 s and 1 s at 48 kHz), with no letter in them.
TEST_F(RealWindowKeys, ReturnOrEscapeInATimeFieldLeavesShiftRAndSpaceToRecordAndPlay)
{
    // A source of the server's own, its default, so that there is something to record from.
    int code = -1;
    const QString module = QString::fromUtf8(runTool(QStringLiteral("pactl"),
                                                     {QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                                      QStringLiteral("source_name=wl_keys_source")},
                                                     &code))
                               .trimmed();
    ASSERT_EQ(code, 0);
    const auto unload = qScopeGuard([&module] { runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}); });
    runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("wl_keys_source")}, &code);
    ASSERT_EQ(code, 0);
    start(makeWave(QStringLiteral("Tone.wav"), 4.0));
    if (HasFatalFailure())
        return;
    QAction *record = window->findAction(QStringLiteral("editor.transport.record"));
    ASSERT_TRUE(QTest::qWaitFor([record] { return record->isEnabled(); }, kDesktopTimeoutMs)) << record->statusTip().toStdString();
    window->showPanel(QStringLiteral("selectionView"));
    auto *start = window->findChild<QLineEdit *>(QStringLiteral("editor.selection.start"));
    auto *end = window->findChild<QLineEdit *>(QStringLiteral("editor.selection.end"));
    ASSERT_TRUE(start && end && QTest::qWaitFor([&] { return start->isVisible() && end->isVisible(); }, kDesktopTimeoutMs));
    const auto stopRecording = [&] {
        type(QStringLiteral("shift+r"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !recording->isRecording(); }, kDesktopTimeoutMs)) << "Shift+R did not stop";
    };

    typeInto(end, QStringLiteral("0:02.000"));
    type(QStringLiteral("Return"));
    EXPECT_EQ(end->text().toStdString(), "0:02.000");
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{0, 96000}));
    type(QStringLiteral("shift+r"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return recording->isRecording() && recording->recordedFrames() > 0; }, kDesktopTimeoutMs))
        << "nothing records; the End field shows \"" << end->text().toStdString() << "\"";
    stopRecording();
    EXPECT_EQ(item->document()->undoText().toStdString(), "Record");
    EXPECT_FALSE(end->text().contains(QLatin1Char('R'))) << end->text().toStdString();
    saveFocusScreen(shotName("01-end-return-shift-r"));

    typeInto(start, QStringLiteral("0:01.000"));
    type(QStringLiteral("Return"));
    EXPECT_EQ(start->text().toStdString(), "0:01.000");
    EXPECT_EQ(item->selection()->state().range.start, 48000);
    type(QStringLiteral("space"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return transport->isPlaying() && transport->position() > 48000; }, kDesktopTimeoutMs))
        << "nothing plays; the Start field shows \"" << start->text().toStdString() << "\"";
    type(QStringLiteral("space"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !transport->isPlaying(); }, kDesktopTimeoutMs)) << "Space did not stop";
    EXPECT_EQ(start->text().toStdString(), "0:01.000");
    saveFocusScreen(shotName("02-start-return-space"));

    // Escape, then a click on the file's tab, as the user did.
    typeInto(start, QStringLiteral("0:00.500"));
    type(QStringLiteral("Escape"));
    EXPECT_EQ(start->text().toStdString(), "0:01.000");
    auto *tabs = window->findChild<QTabBar *>(QStringLiteral("shell.itemTabs"));
    ASSERT_TRUE(tabs && tabs->count() == 1);
    focusClickThroughX(tabs, tabs->tabRect(0).center());
    type(QStringLiteral("shift+r"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return recording->isRecording() && recording->recordedFrames() > 0; }, kDesktopTimeoutMs))
        << "nothing records; the Start field shows \"" << start->text().toStdString() << "\"";
    stopRecording();
    EXPECT_FALSE(start->text().contains(QLatin1Char('R'))) << start->text().toStdString();
    saveFocusScreen(shotName("03-start-escape-tab-shift-r"));

    // The Time panel's entry hides on Escape: Qt passed its keys on to the next field.
    auto *timeDisplay = window->findChild<QWidget *>(QStringLiteral("editor.timeDisplay"));
    auto *timeEdit = window->findChild<QLineEdit *>(QStringLiteral("editor.timeEdit"));
    ASSERT_TRUE(timeDisplay && timeEdit && timeDisplay->isVisible());
    focusClickThroughX(timeDisplay, timeDisplay->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([timeEdit] { return timeEdit->hasFocus(); }, kDesktopTimeoutMs));
    focusXdotool({QStringLiteral("type"), QStringLiteral("0:00.250")});
    type(QStringLiteral("Escape"));
    const QString startText = start->text();
    focusClickThroughX(tabs, tabs->tabRect(0).center());
    type(QStringLiteral("shift+r"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return recording->isRecording() && recording->recordedFrames() > 0; }, kDesktopTimeoutMs))
        << "nothing records; the keys are with " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    stopRecording();
    EXPECT_EQ(start->text(), startText);
    saveFocusScreen(shotName("04-time-escape-tab-shift-r"));
}

// F1 opens the manual and Ctrl+Q quits from an effect window and from Amplitude Statistics,
// typed there through the X server.
TEST_F(RealWindowKeys, HelpAndQuitActFromAnEffectWindowAndFromStatistics)
{
    struct Case {
        const char *name;
        std::function<QWidget *()> open;
    };
    const Case cases[] = {
        {"Amplify", [this] {
             return openFromEffectsMenu(QStringLiteral("Amplitude and Compression"), QStringLiteral("Amplify..."),
                                        QStringLiteral("effectDialog.amplify"));
         }},
        {"statistics", [this] { return openStatisticsByF3(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(makeWave(QStringLiteral("Tone.wav"), 1.0));
        if (HasFatalFailure())
            return;
        QStringList opened;
        window->urlHook = [&opened](const QUrl &url) { opened.append(url.toString()); };
        QWidget *tool = c.open();
        ASSERT_NE(tool, nullptr);
        ASSERT_TRUE(waitForActive(tool)) << describeManaged(tool).toStdString();
        type(QStringLiteral("F1"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, kDesktopTimeoutMs)) << "F1 opened nothing";
        EXPECT_EQ(opened.join(u' ').toStdString(), ui::AppCommands::manualUrl());
        saveFocusScreen(shotName(c.name));
        // No release comes: the program has gone with its windows.
        focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, kDesktopTimeoutMs)) << "the program runs on";
        EXPECT_TRUE(asked.isEmpty()) << "a saved file needs no question";
        window.reset();
    }
}

// On a sound server whose only source is its sink's monitor, Shift+R typed in Amplify or in
// Amplitude Statistics says there why it records nothing, as the main window says it.
TEST_F(RealWindowKeys, ShiftRWithoutAnInputSaysWhyInAnEffectWindowAndInStatistics)
{
    const QString sources = QString::fromUtf8(runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}));
    if (sources.trimmed().split(QLatin1Char('\n')).size() != 1 || !sources.contains(QStringLiteral(".monitor")))
        GTEST_SKIP() << "the sound server has other sources than the sink's monitor: " << sources.toStdString();
    start(makeWave(QStringLiteral("Tone.wav"), 1.0));
    if (HasFatalFailure())
        return;
    const QString reason =
        QStringLiteral("No audio input: the sound server offers no input that this program can record from.");
    QAction *record = window->findAction(QStringLiteral("editor.transport.record"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->statusTip() == reason; }, kDesktopTimeoutMs))
        << record->statusTip().toStdString();
    const std::string before = fileAndViewState(*window, item);

    QWidget *amplify = openFromEffectsMenu(QStringLiteral("Amplitude and Compression"), QStringLiteral("Amplify..."),
                                           QStringLiteral("effectDialog.amplify"));
    ASSERT_NE(amplify, nullptr);
    ASSERT_TRUE(waitForActive(amplify)) << describeManaged(amplify).toStdString();
    expectRecordSaysWhy(amplify, reason);
    saveFocusScreen(shotName("amplify-shift-r"));
    closeAndWait(amplify);

    QWidget *statistics = openStatisticsByF3();
    ASSERT_NE(statistics, nullptr);
    expectRecordSaysWhy(statistics, reason);
    saveFocusScreen(shotName("statistics-shift-r"));
    EXPECT_EQ(fileAndViewState(*window, item), before);
}

// Clicked on its handle, an Essential Basics row takes the value the user types through the X
// server, its first digit too: "90" and Return set DeEss to its most, 10, and put the de-esser
// into the file's rack. The row keeps the keys after Return and Escape, so the next values are
// its own with no new click: "0.5" at no decimals is 1 (its 0 showed the Multitrack view, and
// the row kept 10), "7" dropped with Escape leaves 1, "3" is 3. The view stays the waveform.
// The keys the row does not take run the window's commands: Space plays and stops, Ctrl+A
// selects the whole file (its 48000 frames from 0).
TEST_F(RealWindowKeys, DigitsTypedOnAClickedSliderRowAreItsValue)
{
    start(makeWave(QStringLiteral("Tone.wav"), 1.0));
    if (HasFatalFailure())
        return;
    window->showPanel(QStringLiteral("essentialBasics"));
    auto *row = window->findChild<ui::SliderRow *>(QStringLiteral("essentialDeEss"));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([row] { return row->isVisible() && !row->visibleRegion().isEmpty(); }, kDesktopTimeoutMs));
    const auto deEssers = [this] {
        const QList<model::EffectInstance> &effects = item->rack().effects;
        return std::count_if(effects.begin(), effects.end(),
                             [](const model::EffectInstance &effect) { return effect.effect == QLatin1String("deEsser"); });
    };
    const auto keysWith = [] {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName().toStdString() : std::string("nothing");
    };

    struct Case {
        const char *typed;
        bool click;
        const char *ends;
        double value;
        const char *shot;
    };
    const Case cases[] = {
        {"90", true, "Return", 10, "05-deess-90"},
        {"0.5", false, "Return", 1, "06-deess-0.5-no-click"},
        {"7", false, "Escape", 1, "07-deess-7-escape"},
        {"3", false, "Return", 3, "08-deess-3-no-click"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.click) {
            focusClickThroughX(row, row->handleCenter().toPoint());
            ASSERT_TRUE(QTest::qWaitFor([row] { return row->hasFocus(); }, kDesktopTimeoutMs));
        }
        typeText(QLatin1String(c.typed));
        EXPECT_TRUE(row->editor() && row->editor()->text() == QLatin1String(c.typed))
            << "the row's box holds \"" << (row->editor() ? row->editor()->text().toStdString() : "nothing")
            << "\"; the view is " << window->currentViewName().toStdString() << "; the keys are with " << keysWith();
        saveFocusScreen(shotName(c.shot));
        type(QLatin1String(c.ends));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !row->editor() && row->value() == c.value; }, kDesktopTimeoutMs)) << row->value();
        EXPECT_EQ(window->currentViewName().toStdString(), "editor");
        EXPECT_EQ(deEssers(), 1);
    }
    EXPECT_TRUE(row->hasFocus()) << "the keys are with " << keysWith();

    type(QStringLiteral("space"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return transport->isPlaying(); }, kDesktopTimeoutMs)) << "Space did not play";
    type(QStringLiteral("space"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !transport->isPlaying(); }, kDesktopTimeoutMs)) << "Space did not stop";
    type(QStringLiteral("ctrl+a"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return item->selection()->state().range == model::FrameRange{0, 48000}; },
                                kDesktopTimeoutMs))
        << "Ctrl+A selected " << item->selection()->state().range.start << " +" << item->selection()->state().range.length;
    saveFocusScreen(shotName("09-deess-space-ctrl-a"));
    EXPECT_EQ(row->value(), 3);
    EXPECT_EQ(window->currentViewName().toStdString(), "editor");
}

// F1 typed through the X server on a desktop without a web browser (none on the PATH, none
// named by BROWSER) brings up a box that says the manual could not be opened and gives its
// address; Copy Address, clicked, puts the address on the clipboard.
TEST_F(RealWindowKeys, HelpWithoutAWebBrowserSaysSoAndCopiesTheAddress)
{
    start(makeWave(QStringLiteral("Tone.wav"), 1.0));
    if (HasFatalFailure())
        return;
    const WithoutAWebBrowser desktop;
    ASSERT_TRUE(desktop.ready());
    window->messageHook = {};
    auto &copyHook = ui::panels::dialogHooks().copyText;
    const auto keptHook = copyHook;
    copyHook = nullptr;
    const auto restoreHook = qScopeGuard([&] { copyHook = keptHook; });
    QGuiApplication::clipboard()->clear();

    QString title;
    QString text;
    QString details;
    whenBoxShows(QStringLiteral("manualNotOpened"), [&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        details = box->informativeText();
        saveFocusScreen(shotName("08-help-without-a-browser"));
        if (QPushButton *copy = boxButton(box, QStringLiteral("Copy Address")))
            focusClickThroughX(copy, copy->rect().center());
    });
    // The box's loop has the keys before the release comes: only the box is waited for.
    focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("F1")});
    const QString address = QLatin1String(ui::AppCommands::manualUrl());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == address; }, kDesktopTimeoutMs))
        << "the clipboard holds \"" << QGuiApplication::clipboard()->text().toStdString() << "\"";
    EXPECT_EQ(title.toStdString(), "Wavelark Help");
    EXPECT_EQ(text.toStdString(), "The manual could not be opened in a web browser.");
    EXPECT_EQ(details, QStringLiteral("Its address, to open it elsewhere:\n") + address);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A changed file closed by Ctrl+W, and again by the Files panel's close button, each through
// the X server: both bring up the one box "Unsaved Changes" with the same words and buttons;
// Don't Save, clicked, closes the file and leaves it on disk as it was.
TEST_F(RealWindowKeys, ClosingAChangedFileAsksOneQuestionWhateverClosesIt)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    const auto digest = [&wave] {
        QFile file(wave);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1) : QByteArray();
    };
    const QByteArray onDisk = digest();
    start(wave);
    if (HasFatalFailure())
        return;
    window->messageHook = {};
    window->showPanel(QStringLiteral("files"));

    struct Case {
        const char *name;
        std::function<void()> close;
    };
    const Case cases[] = {
        // The box's loop has the keys before the release comes: only the box is waited for.
        {"09-close-by-ctrl-w", [] { focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+w")}); }},
        {"10-close-by-the-files-panel", [this] {
             auto *list = window->findChild<QTreeWidget *>(QStringLiteral("filesList"));
             auto *close = window->findChild<QToolButton *>(QStringLiteral("filesClose"));
             ASSERT_TRUE(list && close && list->topLevelItemCount() == 1);
             ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible() && !list->visibleRegion().isEmpty(); }, kDesktopTimeoutMs));
             // The row runs on under the columns scrolled out of view: its part in view is clicked.
             const QRect row = list->visualItemRect(list->topLevelItem(0)).intersected(list->viewport()->rect());
             focusClickThroughX(list->viewport(), row.center());
             const bool selected = QTest::qWaitFor([close] { return close->isEnabled(); }, kDesktopTimeoutMs);
             saveFocusScreen(shotName("10-files-row-clicked"));
             ASSERT_TRUE(selected);
             focusClickThroughX(close, close->rect().center());
         }},
    };
    QStringList boxes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!item) {
            ASSERT_TRUE(window->openFiles({wave}));
            item = window->session()->activeWaveItem();
            ASSERT_NE(item, nullptr);
        }
        ASSERT_TRUE(window->session()->waveEditor()->gain(item, -6.0).ok);
        activate(window.get());
        QString seen;
        whenBoxShows(QStringLiteral("unsavedChanges"), [&](QMessageBox *box) {
            QStringList buttons;
            for (QAbstractButton *button : box->buttons())
                buttons.append(button->text());
            buttons.sort(); // the box lists them by role
            seen = box->windowTitle() + QStringLiteral(" / ") + box->text() + QStringLiteral(" / ") + buttons.join(u',');
            saveFocusScreen(shotName(c.name));
            if (QPushButton *discard = boxButton(box, QStringLiteral("Don't Save")))
                focusClickThroughX(discard, discard->rect().center());
        });
        c.close();
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->session()->items().isEmpty(); }, kDesktopTimeoutMs))
            << "the file stays open; the box: " << seen.toStdString();
        boxes.append(seen);
        item = nullptr;
    }
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes.first().toStdString(), "Unsaved Changes / Save the changes to \"Tone.wav\"? / Cancel,Don't Save,Save");
    EXPECT_EQ(boxes.last(), boxes.first());
    EXPECT_EQ(digest(), onDisk);
}

} // namespace cv::test
