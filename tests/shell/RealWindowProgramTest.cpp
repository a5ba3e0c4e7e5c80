// The desktop program as a user starts it on a desktop with a window manager, started again
// on the settings it left: its window found, maximized, closed and judged from outside by the
// window manager's own records (xdotool, wmctrl, xprop, xwininfo), and a second start handing
// over a file while a menu of the running window is open. Pictures of the screen go to the
// build folder.
#include "ShellFixture.h"
#include "support/FileHooksRun.h"
#include "support/ScreenGrab.h"
#include "support/WindowManager.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "ui/dialogs/RecoveryDialog.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/Startup.h"

#include <QApplication>
#include <QDataStream>
#include <QDockWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace cv::test {

namespace {

QString programShotsFolder()
{
    return screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
}

// The screen as the window manager shows it once it has come to rest, saved under a name that
// tells the screen size.
void saveScreen(const QString &name)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    saveSettledScreen(QDir(programShotsFolder())
                          .filePath(QStringLiteral("%1-%2x%3.png").arg(name).arg(screen.width()).arg(screen.height())));
}

QString desktopTool(const QString &program, const QStringList &args, int *code = nullptr)
{
    int exitCode = -1;
    const QByteArray out = runTool(program, args, &exitCode);
    if (code)
        *code = exitCode;
    return QString::fromUtf8(out).trimmed();
}

// A window's client area and its frame, in screen coordinates.
struct WindowBox {
    QRect client;
    QRect frame;
};

QRect xwininfoRect(const QStringList &args)
{
    const QString text = desktopTool(QStringLiteral("xwininfo"), args);
    const auto number = [&text](const char *label) {
        const QRegularExpression re(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)"));
        const QRegularExpressionMatch match = re.match(text);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

// A window id as xwininfo and xprop print it ("0x600003") or xdotool does (decimal).
qulonglong windowNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.startsWith(QLatin1String("0x")) ? trimmed.mid(2).toULongLong(nullptr, 16) : trimmed.toULongLong();
}

// The frame from the client and the extents the window manager reports for its decorations.
WindowBox windowBox(const QString &id)
{
    const ManagedWindow managed = managedWindow(windowNumber(id));
    return {managed.client, managed.frame()};
}

bool isMaximized(const QString &id)
{
    return managedWindow(windowNumber(id)).maximized();
}

// Until the window manager has another window's place, frame and states the same for three
// looks in a row, `goal` holding: a program's window seen from outside, where the program's
// own idea of it is not at hand.
bool settlesAs(const QString &id, const std::function<bool(const ManagedWindow &)> &goal, int timeoutMs = kDesktopTimeoutMs)
{
    ManagedWindow last;
    int alike = 0;
    return QTest::qWaitFor([&] {
        QTest::qWait(30);
        const ManagedWindow now = managedWindow(windowNumber(id));
        const bool same = now == std::exchange(last, now);
        alike = now.viewable && now.framed && goal(now) && same ? alike + 1 : 0;
        return alike == 2;
    }, timeoutMs);
}

// Until the window manager has the window maximized, its frame on the whole free area.
bool settlesMaximized(const QString &id)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return settlesAs(id, [&area](const ManagedWindow &managed) {
        const QRect frame = managed.frame();
        return managed.maximized() && area.contains(frame) && frame.width() >= area.width() - 2
               && frame.height() >= area.height() - 2;
    });
}

// The window's child of the root: the frame the window manager put it in, or the window.
qulonglong topLevelOf(qulonglong window)
{
    qulonglong current = window;
    for (int depth = 0; depth < 8; ++depth) {
        const QString tree = desktopTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(current), QStringLiteral("-tree")});
        const QRegularExpressionMatch root = QRegularExpression(QStringLiteral("Root window id: (0x[0-9a-f]+)")).match(tree);
        const QRegularExpressionMatch parent = QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)")).match(tree);
        if (!root.hasMatch() || !parent.hasMatch() || parent.captured(1) == root.captured(1))
            return current;
        current = windowNumber(parent.captured(1));
    }
    return current;
}

// Whether the X server shows `upper` above `lower`: the order of their frames among the
// root's children, which xwininfo lists from the top down. False when either is not there.
bool stackedAbove(qulonglong upper, qulonglong lower)
{
    QList<qulonglong> order;
    const QString children = desktopTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    const QRegularExpression line(QStringLiteral("^\\s+(0x[0-9a-f]+) "), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(children); it.hasNext();)
        order.append(windowNumber(it.next().captured(1)));
    const qsizetype up = order.indexOf(topLevelOf(upper));
    const qsizetype low = order.indexOf(topLevelOf(lower));
    return up >= 0 && low >= 0 && up < low;
}

// Whether the stacking settles with `upper` above `lower`: the order the X server shows for
// three looks in a row, so a restack the window manager is still carrying out is waited for.
bool settlesAbove(const QList<QPair<qulonglong, qulonglong>> &pairs, int timeoutMs = kDesktopTimeoutMs)
{
    int alike = 0;
    return QTest::qWaitFor([&] {
        QTest::qWait(50);
        const bool holds = std::all_of(pairs.cbegin(), pairs.cend(), [](const QPair<qulonglong, qulonglong> &pair) {
            return stackedAbove(pair.first, pair.second);
        });
        alike = holds ? alike + 1 : 0;
        return alike == 3;
    }, timeoutMs);
}

// A click on the middle of the window's title bar, which the window manager answers by
// focusing and raising the window, as a user brings it to the front.
void clickTitleBar(const QString &id)
{
    const WindowBox box = windowBox(id);
    const QPoint title(box.frame.center().x(), box.frame.top() + (box.client.top() - box.frame.top()) / 2);
    desktopTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(title.x()), QString::number(title.y()),
                                            QStringLiteral("click"), QStringLiteral("1")});
}

// A title-bar double click, which the window manager answers by maximizing or restoring the
// window; the window has the focus before and after, as when the user clicks its button.
void toggleMaximizeByTitle(const QString &id)
{
    const bool before = isMaximized(id);
    const WindowBox box = windowBox(id);
    const QPoint title(box.frame.center().x(), box.frame.top() + (box.client.top() - box.frame.top()) / 2);
    desktopTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(title.x()), QString::number(title.y()),
                                            QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                            QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    EXPECT_TRUE(settlesAs(id, [before](const ManagedWindow &managed) { return managed.maximized() != before; }))
        << "the double click did not toggle";
}

// Runs the dialog modally on the screen, as the program does, and answers it once the window
// manager has mapped it.
int runOnScreen(QDialog *dialog, const std::function<void(QDialog *)> &answer)
{
    QTimer::singleShot(0, dialog, [dialog, answer] {
        EXPECT_TRUE(waitForWindowManager(dialog)) << dialog->objectName().toStdString() << ": " << describeManaged(dialog).toStdString();
        answer(dialog);
    });
    return dialog->exec();
}

// The shown top-level window of that object name, or null.
QWidget *shownWindow(const QString &objectName)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName && widget->isVisible())
            return widget;
    return nullptr;
}

// The program's window closed as the window manager's close button does.
void closeByWindowManager(QWidget *window)
{
    desktopTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), QString::number(window->winId())});
}

// The program, started as the user starts it, on the test's settings folder.
class Program
{
public:
    explicit Program(const QStringList &arguments = {}, const QProcessEnvironment &environment = {})
    {
        m_process.setProgram(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("CorvaneWavelark")));
        m_process.setArguments(arguments);
        if (!environment.isEmpty())
            m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        m_process.start();
        m_process.waitForStarted(10000);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }

    // The window the window manager manages for it (framed, mapped and titled), once it has
    // one; empty when the program ended first or none came within the time.
    QString waitForWindow(int timeoutMs = kDesktopTimeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && m_process.state() == QProcess::Running) {
            const QString ids = desktopTool(QStringLiteral("xdotool"),
                                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                             QString::number(m_process.processId()), QStringLiteral("--name"),
                                             QStringLiteral("Corvane Wavelark")});
            const QString id = ids.section(QLatin1Char('\n'), 0, 0);
            // The window manager's placement: framed, and the frame where it stays for three
            // looks in a row.
            if (!id.isEmpty() && settlesAs(id, [](const ManagedWindow &) { return true; }, int(timeoutMs - clock.elapsed())))
                return id;
            QTest::qWait(100);
        }
        return {};
    }

    // Ctrl+Q typed into the window, and the exit code; -1 for an end by a signal or no end in
    // time, which ending() tells apart.
    int quitWithKeys(const QString &id, int timeoutMs = kDesktopTimeoutMs)
    {
        desktopTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        desktopTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")});
        QElapsedTimer sinceKeys;
        sinceKeys.start();
        const int code = waitForExit(timeoutMs);
        std::printf("Ctrl+Q: the program %s after %lld ms\n", qPrintable(ending()), sinceKeys.elapsed());
        return code;
    }

    int waitForExit(int timeoutMs = kDesktopTimeoutMs)
    {
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // How the program ended, for a failure's message: its exit code, the signal that ended
    // it (the status Qt keeps for a crash is the signal's number), or that it still runs.
    QString ending() const
    {
        if (m_process.state() != QProcess::NotRunning)
            return QStringLiteral("still runs");
        if (m_process.exitStatus() == QProcess::NormalExit)
            return QStringLiteral("exited with code %1").arg(m_process.exitCode());
        const int signal = m_process.exitCode();
        return QStringLiteral("was ended by signal %1 (%2)").arg(signal).arg(QString::fromLocal8Bit(strsignal(signal)));
    }

private:
    QProcess m_process;
};

class RealWindowProgram : public ShellTest
{
protected:
    AppThemeGuard theme;

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("WL_REAL_DESKTOP"))
            GTEST_SKIP() << "needs the real desktop of tests/desktop/real-desktop.sh (WL_REAL_DESKTOP unset)";
        for (const char *tool : {"xdotool", "xprop", "xwininfo", "wmctrl"})
            ASSERT_TRUE(haveTool(tool)) << tool << " is part of the real desktop and is missing";
        ShellTest::SetUp();
    }

    static QRect availableArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // The window's Time panel shown floating over it; null when it could not be.
    QDockWidget *floatTimePanel()
    {
        window->showPanel(QStringLiteral("time"));
        QDockWidget *time = window->dockOf(QStringLiteral("time"));
        if (!time)
            return nullptr;
        time->setFloating(true);
        time->show();
        return waitForWindowManager(time) ? time : nullptr;
    }

    // The Time panel floated over the maximized window, then the window closed: the next start
    // on these settings restores the panel floating before its window is shown.
    void closeMaximizedWithTheTimePanelFloating()
    {
        makeWindow();
        window->showMaximized();
        ASSERT_TRUE(waitForMaximized(window.get())) << describeManaged(window.get()).toStdString();
        ASSERT_NE(floatTimePanel(), nullptr);
        ASSERT_TRUE(window->close());
        window.reset();
    }
};

} // namespace

TEST_F(RealWindowProgram, QuitMaximizedComesBackMaximizedOnEveryLaterStart)
{
    {
        Program first;
        const QString id = first.waitForWindow();
        ASSERT_FALSE(id.isEmpty()) << "the first start showed no window";
        const WindowBox box = windowBox(id);
        EXPECT_TRUE(availableArea().contains(box.frame))
            << "the first window's frame " << box.frame.x() << "," << box.frame.y() << " " << box.frame.width() << "x"
            << box.frame.height() << " is off the screen";
        saveScreen(QStringLiteral("program-first-start"));
        // A double click on the title bar maximizes, as the user does it.
        const QPoint title(box.frame.center().x(), box.frame.top() + (box.client.top() - box.frame.top()) / 2);
        desktopTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(title.x()),
                                                QString::number(title.y()), QStringLiteral("click"),
                                                QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                                                QStringLiteral("80"), QStringLiteral("1")});
        ASSERT_TRUE(settlesMaximized(id)) << "the title bar's double click did not maximize";
        saveScreen(QStringLiteral("program-maximized"));
        ASSERT_EQ(first.quitWithKeys(id), 0) << "the program " << first.ending().toStdString();
    }
    {
        QSettings settings;
        ASSERT_FALSE(settings.value(QStringLiteral("window/geometry")).toByteArray().isEmpty());
        ASSERT_FALSE(settings.value(QStringLiteral("window/state")).toByteArray().isEmpty());
    }
    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        Program again;
        const QString id = again.waitForWindow();
        ASSERT_FALSE(id.isEmpty()) << "no window: the start ended with " << again.process().exitCode() << " ("
                                   << (again.process().exitStatus() == QProcess::CrashExit ? "crashed" : "exited") << ")";
        EXPECT_TRUE(settlesMaximized(id)) << "the window did not come back maximized";
        const WindowBox box = windowBox(id);
        EXPECT_EQ(box.frame.width(), availableArea().width());
        EXPECT_GE(box.client.bottom(), availableArea().bottom() - 8);
        saveScreen(QStringLiteral("program-start-%1").arg(start));
        EXPECT_EQ(again.quitWithKeys(id), 0) << "the program " << again.ending().toStdString();
    }
}

TEST_F(RealWindowProgram, AWindowStoredOnALargerScreenIsFittedToThisOne)
{
    // What a start on a 2560x1440 screen leaves: a normal window of 2400x1300 at 80,60, in
    // the layout QWidget::saveGeometry writes (magic, version 3.0, frame and normal
    // geometry, screen, maximized, full screen, the screen's width, the client geometry).
    QByteArray geometry;
    {
        QDataStream out(&geometry, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_0);
        const QRect client(80, 90, 2400, 1300);
        out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << client.adjusted(0, -30, 0, 0) << client << qint32(0)
            << quint8(0) << quint8(0) << qint32(2560) << client;
    }
    {
        QSettings settings;
        settings.setValue(QStringLiteral("window/geometry"), geometry);
    }
    Program program;
    const QString id = program.waitForWindow();
    ASSERT_FALSE(id.isEmpty()) << "no window";
    const WindowBox box = windowBox(id);
    EXPECT_TRUE(availableArea().contains(box.frame))
        << "the frame " << box.frame.x() << "," << box.frame.y() << " " << box.frame.width() << "x" << box.frame.height()
        << " is off the screen";
    saveScreen(QStringLiteral("program-fitted"));
    EXPECT_EQ(program.quitWithKeys(id), 0) << "the program " << program.ending().toStdString();
}

// The program started on a session whose media sit on a slow disk (each first open held by
// the preloaded file-call hooks for up to a minute): Ctrl+Q while the first is held ends the
// program, which waited for the disk before it took the key and then for the opening's end.
TEST_F(RealWindowProgram, QuitWhileASessionsMediaOpenOnASlowDiskEndsTheProgram)
{
    if (fileHooksLibrary().isEmpty())
        GTEST_SKIP() << "the file-call hooks library was not built";
    const QString session = makeSession(QStringLiteral("Slow.cvaudio"), {makeWave(QStringLiteral("held-a.wav"), 1.0),
                                                                          makeWave(QStringLiteral("held-b.wav"), 1.0)});
    QTemporaryDir marks;
    ASSERT_TRUE(marks.isValid());
    QStringList rules;
    for (const QString &medium : {QStringLiteral("a"), QStringLiteral("b")})
        rules << QStringLiteral("open|before|any|held-%1.wav|mark=%2,gate=%3")
                     .arg(medium, marks.filePath(medium + QStringLiteral(".held")), marks.filePath(QStringLiteral("go")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), fileHooksLibrary());
    environment.insert(QStringLiteral("WAVELARK_TEST_FILE_HOOKS"), rules.join(QLatin1Char(';')));
    Program program({session}, environment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marks.filePath(QStringLiteral("a.held"))); },
                                kDesktopTimeoutMs))
        << "the program never opened the medium: it " << program.ending().toStdString();
    const QString id = program.waitForWindow();
    ASSERT_FALSE(id.isEmpty()) << "no window while the medium was held: the program " << program.ending().toStdString();
    // Well within the minute the disk holds the open.
    EXPECT_EQ(program.quitWithKeys(id, 20000), 0) << "the program " << program.ending().toStdString();
    EXPECT_FALSE(QFileInfo::exists(marks.filePath(QStringLiteral("b.held")))) << "the opening went on after the quit";
    QFile go(marks.filePath(QStringLiteral("go")));
    EXPECT_TRUE(go.open(QIODevice::WriteOnly));
}

// A menu of the multitrack view is open (opened by a real click) when a second start hands
// over a file: the file opens, the menu of the view that went closes, nothing crashes.
TEST_F(RealWindowProgram, AMenuOpenWhileASecondStartHandsOverAFile)
{
    const QString media = makeWave(QStringLiteral("Clip.wav"), 2.0);
    const QString sessionFile = makeSession(QStringLiteral("Mix.cvaudio"), {media});
    const QString other = makeWave(QStringLiteral("Other.wav"), 1.0);
    makeWindow();
    window->show();
    ASSERT_TRUE(waitForWindowManager(window.get())) << describeManaged(window.get()).toStdString();
    ui::SingleInstance instance(ui::singleInstanceName());
    ASSERT_FALSE(instance.forwardOrListen({QStringLiteral("CorvaneWavelark")}));
    ASSERT_TRUE(instance.isListening());
    QObject::connect(&instance, &ui::SingleInstance::messageReceived, window.get(), &ui::MainWindow::handleInstanceMessage);

    struct Case {
        const char *name;
        // Where the user clicks, and with which button (1 left, 3 right).
        std::function<QWidget *(ui::MainWindow *, core::Id)> target;
        const char *button;
    };
    const Case cases[] = {
        {"header track menu",
         [](ui::MainWindow *w, core::Id track) {
             return w->findChild<QWidget *>(QStringLiteral("trackHeader.%1").arg(track));
         },
         "3"},
        {"header input button",
         [](ui::MainWindow *w, core::Id track) -> QWidget * {
             QWidget *header = w->findChild<QWidget *>(QStringLiteral("trackHeader.%1").arg(track));
             return header ? header->findChild<QWidget *>(QStringLiteral("input")) : nullptr;
         },
         "1"},
        // The rack's menu where the strip has the height for its rack; on a laptop's screen the
        // strip leaves the rack out and the fader's press opens the strip's track menu.
        {"mixer strip rack or fader",
         [](ui::MainWindow *w, core::Id track) -> QWidget * {
             w->showPanel(QStringLiteral("mixer"));
             QWidget *strip = w->findChild<QWidget *>(QStringLiteral("mixerStrip.%1").arg(track));
             QWidget *rack = strip ? strip->findChild<QWidget *>(QStringLiteral("rack")) : nullptr;
             if (rack && rack->isHidden())
                 return strip->findChild<QWidget *>(QStringLiteral("fader"));
             return rack;
         },
         "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The session in front again, its first track tall enough to show every control.
        ASSERT_TRUE(window->openFiles({sessionFile}));
        services::SessionItem *item = window->session()->activeSessionItem();
        ASSERT_NE(item, nullptr);
        const core::Id track = item->session()->data()->tracks.first()->id;
        ASSERT_TRUE(item->session()->setTrackHeight(track, 120));
        QWidget *target = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            target = c.target(window.get(), track);
            return target && target->isVisible() && !target->visibleRegion().isEmpty();
        }, kDesktopTimeoutMs)) << "nothing to click";
        // Where the X server has the target: the layout at rest, the window where the window
        // manager put it.
        ASSERT_TRUE(waitForLayoutSettled(window.get())) << describeManaged(window.get()).toStdString();
        const QPoint at = target->mapToGlobal(QPoint(target->width() / 2, std::min(target->height() / 2, 12)));

        // Runs inside the menu's own event loop: once the menu shows, the second start.
        std::unique_ptr<Program> second;
        bool menuShown = false;
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (second || !qobject_cast<QMenu *>(QApplication::activePopupWidget()))
                return;
            menuShown = true;
            saveScreen(QStringLiteral("program-menu-%1").arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
            second = std::make_unique<Program>(QStringList{other});
        });
        watch.start();
        // A menu still open after the handover is closed as the user would, so a failure
        // cannot hang the run.
        QTimer::singleShot(2 * kDesktopTimeoutMs, window.get(), [] {
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
        });
        desktopTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                                QStringLiteral("click"), QString::fromLatin1(c.button)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return second && second->process().state() == QProcess::NotRunning; }, 2 * kDesktopTimeoutMs))
            << (menuShown ? "the second start did not end" : "no menu opened");
        watch.stop();
        EXPECT_EQ(second->waitForExit(), 0) << "the second start hands over and ends; it " << second->ending().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowTitle().startsWith(QLatin1String("Other.wav")); }, kDesktopTimeoutMs))
            << window->windowTitle().toStdString();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu of the view that went stays open";
        saveScreen(QStringLiteral("program-handed-over-%1").arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }
}

// Every window of the program the X server knows, shown or not, for a failure's message.
static QString windowsOf(Program &program)
{
    QStringList out;
    const QStringList ids = desktopTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"),
                                                                    QString::number(program.process().processId())})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &window : ids) {
        QStringList facts;
        for (const QString &line : desktopTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).split(QLatin1Char('\n'))) {
            // "xwininfo: Window id: 0x1e00007 "Time"", "Map State: IsViewable", "-geometry 300x90+10+10"
            const QString fact = line.trimmed();
            if (fact.startsWith(QLatin1String("xwininfo:")))
                facts.append(fact.section(QLatin1Char(':'), 2).trimmed());
            else if (fact.startsWith(QLatin1String("Map State:")))
                facts.append(fact.section(QLatin1Char(':'), 1).trimmed());
            else if (fact.startsWith(QLatin1String("-geometry")))
                facts.append(fact);
        }
        out.append(facts.join(QLatin1String(", ")));
    }
    return out.join(QLatin1String("; "));
}

// Quit maximized with the Time panel floating over the window: the next start shows the panel
// above the window again, and it stays there when the user brings the window to the front.
TEST_F(RealWindowProgram, AFloatingPanelComesBackAboveTheMaximizedWindow)
{
    ASSERT_NO_FATAL_FAILURE(closeMaximizedWithTheTimePanelFloating());
    Program again;
    ASSERT_FALSE(again.waitForWindow().isEmpty()) << "no window";
    // Its two windows by their size: the maximized one, and the panel.
    qulonglong main = 0;
    qulonglong floating = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QStringList ids = desktopTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                                        QString::number(again.process().processId())})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (ids.size() < 2)
            return false;
        QList<QPair<int, qulonglong>> bySize;
        for (const QString &window : ids) {
            const QRect box = xwininfoRect({QStringLiteral("-id"), window});
            bySize.append({box.width() * box.height(), window.toULongLong()});
        }
        std::sort(bySize.begin(), bySize.end());
        floating = bySize.first().second;
        main = bySize.last().second;
        return true;
    }, kDesktopTimeoutMs)) << "the floating Time panel was not mapped; the program's windows: " << windowsOf(again).toStdString();
    const QString id = QString::number(main);
    EXPECT_TRUE(settlesMaximized(id)) << "the window did not come back maximized";
    EXPECT_TRUE(settlesAbove({{floating, main}})) << "the floating panel is stacked under the window at the start";
    saveScreen(QStringLiteral("program-floating-panel-start"));
    // The panel used, then the window brought back to the front by its title bar: once the
    // window manager has given the window the focus, the stacking it ends with.
    desktopTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(floating)});
    clickTitleBar(id);
    EXPECT_TRUE(QTest::qWaitFor([main] { return activeWindow() == main; }, kDesktopTimeoutMs))
        << "the click did not bring the window to the front";
    EXPECT_TRUE(settlesAbove({{floating, main}})) << "the floating panel went under the window brought to the front";
    EXPECT_EQ(again.quitWithKeys(id), 0) << "the program " << again.ending().toStdString();
}

// A window manager that keeps no window above the one it is transient for, as the test's
// own does once the panel no longer says whose it is: the window brought to the front by a
// click on its title bar, the program raises its floating panels over it.
TEST_F(RealWindowProgram, FloatingPanelsRiseWithTheWindowWhereTheWindowManagerLeavesThemUnder)
{
    makeWindow();
    window->showMaximized();
    ASSERT_TRUE(waitForMaximized(window.get())) << describeManaged(window.get()).toStdString();
    QDockWidget *time = floatTimePanel();
    ASSERT_NE(time, nullptr);
    const qulonglong main = window->winId();
    const qulonglong floating = time->winId();
    const QString panelId = QString::number(floating);
    desktopTool(QStringLiteral("xprop"), {QStringLiteral("-id"), panelId, QStringLiteral("-remove"), QStringLiteral("WM_TRANSIENT_FOR")});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !desktopTool(QStringLiteral("xprop"), {QStringLiteral("-id"), panelId, QStringLiteral("WM_TRANSIENT_FOR")})
                    .contains(QLatin1String("window id"));
    }, kDesktopTimeoutMs));
    // The panel in front first, as a click on it leaves it; then the window's title bar.
    desktopTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), panelId});
    ASSERT_TRUE(settlesAbove({{floating, main}}));
    clickTitleBar(QString::number(main));
    EXPECT_TRUE(waitForActive(window.get())) << "the click did not bring the window to the front";
    EXPECT_TRUE(settlesAbove({{floating, main}})) << "the floating panel stays under the window";
    saveScreen(QStringLiteral("program-floating-panel-raised"));
}

} // namespace cv::test

namespace cv::test {

// A day that begins with the Time panel floating over the maximized window as the last run left
// it, and with the recovery dialog: through maximize and restore clicks on the focused window,
// an effect window, Amplitude Statistics, a Save As from FLAC to WAV and the preferences, each
// opened and closed, the X server stacks the panel above the window after every step.
TEST_F(RealWindowProgram, AFloatingPanelStaysAboveTheWindowThroughTheDaysChanges)
{
    const QString flac = makeWave(QStringLiteral("Day.flac"), 2.0);
    ASSERT_NO_FATAL_FAILURE(closeMaximizedWithTheTimePanelFloating());
    ASSERT_TRUE(killEditingRun(flac));

    // Started as the program starts: built, shown, then the recovery offer.
    makeWindow();
    window->show();
    ASSERT_TRUE(waitForMaximized(window.get())) << describeManaged(window.get()).toStdString();
    QDockWidget *time = window->dockOf(QStringLiteral("time"));
    ASSERT_NE(time, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([time] { return time->isFloating() && time->isVisible(); }, kDesktopTimeoutMs))
        << "the Time panel did not come back floating";
    const QString id = QString::number(window->winId());
    const qulonglong main = window->winId();
    const qulonglong panel = time->winId();
    const auto panelAbove = [&](const char *after) {
        SCOPED_TRACE(after);
        EXPECT_TRUE(settlesAbove({{panel, main}})) << "the floating panel is stacked under the window after " << after;
    };
    const auto maximizeClicks = [&](const char *after) {
        SCOPED_TRACE(after);
        for (int click = 1; click <= 2; ++click) {
            toggleMaximizeByTitle(id);
            panelAbove(isMaximized(id) ? "a maximize click" : "a restore click");
        }
    };
    onDialog = [](QDialog *dialog) {
        return runOnScreen(dialog, [](QDialog *shown) { shown->done(ui::RecoveryDialog::NotNow); });
    };
    window->offerRecovery();
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("recoveryDialog")});
    panelAbove("the recovery dialog");
    maximizeClicks("the start");
    ASSERT_TRUE(window->openFiles({flac}));

    window->openDialog(QStringLiteral("effect:compressor"));
    QWidget *compressor = shownWindow(QStringLiteral("effectDialog.compressor"));
    ASSERT_NE(compressor, nullptr);
    ASSERT_TRUE(waitForWindowManager(compressor)) << describeManaged(compressor).toStdString();
    QPointer<QWidget> closing = compressor;
    closeByWindowManager(compressor);
    ASSERT_TRUE(QTest::qWaitFor([&closing] { return !closing || !closing->isVisible(); }, kDesktopTimeoutMs));
    panelAbove("closing the Compressor");
    maximizeClicks("the Compressor");

    desktopTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    desktopTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("F3")});
    QWidget *statistics = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (statistics = shownWindow(QStringLiteral("statisticsWindow"))); }, kDesktopTimeoutMs))
        << "F3 showed no Amplitude Statistics";
    ASSERT_TRUE(waitForWindowManager(statistics)) << describeManaged(statistics).toStdString();
    closeByWindowManager(statistics);
    ASSERT_TRUE(QTest::qWaitFor([statistics] { return !statistics->isVisible(); }, kDesktopTimeoutMs));
    panelAbove("closing Amplitude Statistics");
    maximizeClicks("Amplitude Statistics");

    const QString wav = path(QStringLiteral("Day.wav"));
    onDialog = [&wav](QDialog *dialog) {
        return runOnScreen(dialog, [&wav](QDialog *shown) { acceptExport(shown, wav); });
    };
    desktopTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    desktopTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+s")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.contains(QStringLiteral("saveAsDialog")); }, kDesktopTimeoutMs));
    waitIdle();
    EXPECT_TRUE(QTest::qWaitFor([&wav] { return QFileInfo::exists(wav); }, kDesktopTimeoutMs));
    panelAbove("Save As");
    maximizeClicks("Save As");

    onDialog = [](QDialog *dialog) { return runOnScreen(dialog, [](QDialog *shown) { shown->reject(); }); };
    window->openDialog(QStringLiteral("preferences"));
    EXPECT_TRUE(dialogs.contains(QStringLiteral("preferencesDialog")));
    panelAbove("the preferences");
    maximizeClicks("the preferences");
    saveScreen(QStringLiteral("program-floating-panel-after-the-day"));
}

// A floating panel and effect windows opened after it: the window the user opened last stays
// above the panel when the user clicks the window under both or maximizes it, so the panel does
// not cover the effect's preview button.
TEST_F(RealWindowProgram, AnEffectWindowOpenedLastStaysAboveTheFloatingPanels)
{
    const QString flac = makeWave(QStringLiteral("Effects.flac"), 2.0);
    makeWindow();
    window->show();
    ASSERT_TRUE(waitForWindowManager(window.get())) << describeManaged(window.get()).toStdString();
    ASSERT_TRUE(window->openFiles({flac}));
    QDockWidget *time = floatTimePanel();
    ASSERT_NE(time, nullptr);
    const QString id = QString::number(window->winId());
    const qulonglong main = window->winId();
    const qulonglong panel = time->winId();
    ASSERT_TRUE(settlesAbove({{panel, main}}));

    for (const char *effect : {"compressor", "noiseReduction", "multibandCompressor", "notchFilter"}) {
        SCOPED_TRACE(effect);
        window->openDialog(QStringLiteral("effect:") + QLatin1String(effect));
        QWidget *editor = shownWindow(QStringLiteral("effectDialog.") + QLatin1String(effect));
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(waitForWindowManager(editor)) << describeManaged(editor).toStdString();
        auto *preview = editor->findChild<QWidget *>(QStringLiteral("effectPreviewPlay"));
        ASSERT_NE(preview, nullptr);
        // The panel over the preview button, as the user found it: where the window manager
        // has moved it.
        const QPoint over = preview->mapToGlobal(QPoint(0, 0)) - QPoint(20, 10);
        const QRect before = managedFrame(time);
        time->move(over);
        ASSERT_TRUE(waitForWindowManager(time, [&](const ManagedWindow &managed) {
            return managed.frame().topLeft() == over || managed.frame() != before;
        })) << describeManaged(time).toStdString();
        const qulonglong opened = editor->winId();
        // The user works in it: a click on its title bar gives it the focus.
        clickTitleBar(QString::number(opened));
        ASSERT_TRUE(waitForActive(editor)) << "the click did not give the effect window the focus";
        EXPECT_TRUE(settlesAbove({{opened, panel}})) << "opened under the panel";

        // A click on the window's status bar, clear of both, where the window stands after the
        // last round's restore.
        ASSERT_TRUE(waitForLayoutSettled(window.get())) << describeManaged(window.get()).toStdString();
        QWidget *status = window->statusBar();
        const QPoint at = status->mapToGlobal(QPoint(8, status->height() / 2));
        desktopTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                                QStringLiteral("click"), QStringLiteral("1")});
        EXPECT_TRUE(waitForActive(window.get())) << "the click did not give the window the focus";
        EXPECT_TRUE(settlesAbove({{opened, panel}, {panel, main}}))
            << "after a click on the window the panel is not between the window and the effect";
        toggleMaximizeByTitle(id);
        EXPECT_TRUE(settlesAbove({{opened, panel}, {panel, main}}))
            << "after a maximize click the panel is not between the window and the effect";
        saveScreen(QStringLiteral("program-effect-above-panel-%1").arg(QLatin1String(effect)));
        toggleMaximizeByTitle(id);
        QPointer<QWidget> closing = editor;
        closeByWindowManager(editor);
        ASSERT_TRUE(QTest::qWaitFor([&closing] { return !closing || !closing->isVisible(); }, kDesktopTimeoutMs));
    }
}

} // namespace cv::test
