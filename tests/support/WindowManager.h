#pragma once

// What the window manager of the real desktop (tests/desktop/real-desktop.sh) has made of a
// window, read from outside the program as the X server and the window manager record it
// (xwininfo, xprop), and waits for its answers. The window manager answers a show, a move, a
// resize, a maximize or a focus request in its own time: on a busy machine it may take
// seconds, and until the answer has come back the program's own idea of where its window
// stands is the old one. Header-only, for the test programs of the desktop program.

#include "support/ExternalTools.h"

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace cv::test {

// How long a real-window test waits for the window manager's answer, or for a program
// started beside it: what a machine loaded with several test runs and builds on two cores
// meets, where an idle one answers within a second.
inline constexpr int kDesktopTimeoutMs = 30000;

// A top-level window as the X server places it and the window manager frames it.
struct ManagedWindow {
    bool viewable = false; // mapped, and its parents too
    bool framed = false;   // the window manager set its frame extents: it manages the window
    QRect client;          // the window's own area on the screen
    QMargins extents;      // the frame the window manager put around it
    QStringList states;    // _NET_WM_STATE, without the prefix ("MAXIMIZED_VERT", "FOCUSED", ...)

    QRect frame() const { return client.marginsAdded(extents); }
    bool maximized() const
    {
        return states.contains(QLatin1String("MAXIMIZED_VERT")) && states.contains(QLatin1String("MAXIMIZED_HORZ"));
    }
    bool operator==(const ManagedWindow &) const = default;
};

inline ManagedWindow managedWindow(qulonglong id)
{
    ManagedWindow window;
    const QString number = QString::number(id);
    const QString info = QString::fromUtf8(runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), number}));
    const auto field = [&info](const char *label) {
        const QRegularExpressionMatch match =
            QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)")).match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    window.viewable = info.contains(QLatin1String("Map State: IsViewable"));
    window.client = QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
    const QString props = QString::fromUtf8(runTool(
        QStringLiteral("xprop"), {QStringLiteral("-id"), number, QStringLiteral("_NET_FRAME_EXTENTS"), QStringLiteral("_NET_WM_STATE")}));
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const QRegularExpressionMatch extents = QRegularExpression(
        QStringLiteral("_NET_FRAME_EXTENTS\\(CARDINAL\\) = (\\d+), (\\d+), (\\d+), (\\d+)")).match(props);
    if (extents.hasMatch()) {
        window.framed = true;
        window.extents = QMargins(extents.captured(1).toInt(), extents.captured(3).toInt(), extents.captured(2).toInt(),
                                  extents.captured(4).toInt());
    }
    const QRegularExpressionMatch states = QRegularExpression(QStringLiteral("_NET_WM_STATE\\(ATOM\\) = ([^\\n]*)")).match(props);
    if (states.hasMatch())
        for (const QString &state : states.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            window.states.append(state.trimmed().remove(QStringLiteral("_NET_WM_STATE_")));
    return window;
}

// The window the window manager has given the focus (_NET_ACTIVE_WINDOW); 0 when none.
inline qulonglong activeWindow()
{
    const QString text = QString::fromUtf8(runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}));
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("window id # (0x[0-9a-fA-F]+)")).match(text);
    return match.hasMatch() ? match.captured(1).mid(2).toULongLong(nullptr, 16) : 0;
}

// Whether the window goes through the window manager on this desktop: a top-level of the
// real desktop's X server that is no popup (menus and tool tips place themselves).
inline bool isManagedHere(const QWidget *window)
{
    if (!window || !window->isWindow() || qEnvironmentVariableIsEmpty("WL_REAL_DESKTOP")
        || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    const Qt::WindowType type = window->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen
           && !window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

// Whether the program has taken in what the window manager did with the window: it manages
// the window, and the window's size is the one the X server has, its place too where the
// window manager framed it. The program's idea of the frame is not compared: Qt reads the
// frame's extents once, and a frame put round a window that keeps its place (a dialog) never
// reaches it; read the frame from the window manager (managedFrame). Nor is the place of an
// undecorated window (a floating panel): openbox places one without telling the program where.
inline bool agreesWithWindowManager(const QWidget *window, const ManagedWindow &managed)
{
    return managed.viewable && managed.framed && window->size() == managed.client.size()
           && (managed.extents.isNull() || window->geometry().topLeft() == managed.client.topLeft());
}

// The window's frame as the window manager drew it round the window; the program's idea of it
// where no window manager handles the window.
inline QRect managedFrame(const QWidget *window)
{
    return isManagedHere(window) ? managedWindow(window->winId()).frame() : window->frameGeometry();
}

// The window as the program and as the window manager have it, for a failure's message.
inline QString describeManaged(const QWidget *window)
{
    const auto rect = [](const QRect &r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
    if (!isManagedHere(window))
        return QStringLiteral("at ") + rect(window->frameGeometry()) + QStringLiteral(", no window manager's");
    const ManagedWindow managed = managedWindow(window->winId());
    return QStringLiteral("the program has it at %1 in a frame at %2; the window manager %3%4 at %5 in a frame at %6 (%7)")
        .arg(rect(window->geometry()), rect(window->frameGeometry()),
             managed.viewable ? QStringLiteral("shows it") : QStringLiteral("does not show it"),
             managed.framed ? QString() : QStringLiteral(", unframed,"), rect(managed.client), rect(managed.frame()),
             managed.states.join(QLatin1Char(' ')));
}

// Waits until the window manager has answered for the shown window and the program has taken
// the answer in (see agreesWithWindowManager), `goal` holds of what the window manager says,
// and all of it stays the same over three reads in a row, each after the events of 30 ms: a
// window manager that places a window and then frames it, or maximizes it in steps, is seen
// at its last step. True at once for a window no window manager handles (offscreen runs,
// popups). False at the deadline.
inline bool waitForWindowManager(QWidget *window, const std::function<bool(const ManagedWindow &)> &goal = {},
                                 int timeoutMs = kDesktopTimeoutMs)
{
    if (!isManagedHere(window))
        return true;
    ManagedWindow last;
    int alike = 0;
    return QTest::qWaitFor([&] {
        QTest::qWait(30);
        const ManagedWindow now = managedWindow(window->winId());
        const bool holds = window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed()
                           && agreesWithWindowManager(window, now) && (!goal || goal(now));
        alike = holds && now == last ? alike + 1 : 0;
        last = now;
        return alike == 2;
    }, timeoutMs);
}

// Until the window manager has the window maximized (or not), its frame then filling the
// screen's free area, and the program has taken that in.
inline bool waitForMaximized(QWidget *window, bool maximized = true, int timeoutMs = kDesktopTimeoutMs)
{
    const QRect area = window->screen()->availableGeometry();
    return waitForWindowManager(window, [&](const ManagedWindow &managed) {
        if (!maximized)
            return !managed.maximized();
        const QRect frame = managed.frame();
        return managed.maximized() && area.contains(frame) && frame.width() >= area.width() - 2
               && frame.height() >= area.height() - 2;
    }, timeoutMs);
}

// Until the window has the focus, as the window manager and the program both see it, and
// stands where the window manager put it (see waitForWindowManager).
inline bool waitForActive(QWidget *window, int timeoutMs = kDesktopTimeoutMs)
{
    if (!QTest::qWaitForWindowActive(window, timeoutMs))
        return false;
    if (!isManagedHere(window))
        return true;
    return waitForWindowManager(window, {}, timeoutMs)
           && QTest::qWaitFor([window] { return activeWindow() == window->winId() && window->isActiveWindow(); }, timeoutMs);
}

// Shows the window and waits, as a user waits before working in it, until the window manager
// has placed and framed it and given it the focus, and the program has taken both in.
inline bool showOnDesktop(QWidget *window, int timeoutMs = kDesktopTimeoutMs)
{
    window->show();
    window->activateWindow();
    return waitForActive(window, timeoutMs);
}

} // namespace cv::test
