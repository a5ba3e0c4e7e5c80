#pragma once

// What tests of real windows share: a window as the screen shows it once it has settled, and
// the folder its pictures go to. Header-only, for the test programs of the desktop program
// (they link Qt's widgets and test library; the support library itself stays free of them).

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QRect>
#include <QImage>
#include <QScreen>
#include <QStyleHints>
#include <QString>
#include <QTest>
#include <QWidget>

#include "support/WindowManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace cv::test {

// The folder named by the environment variable, else one in the temporary folder (never
// the folder the test was started from); made when missing.
inline QString screenshotFolder(const char *variable, const QString &fallbackName)
{
    const QByteArray dir = qgetenv(variable);
    const QString path = dir.isEmpty() ? QDir::temp().filePath(fallbackName) : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

// Waits, with a deadline, until the window's layout has come to rest: no layout request
// left posted, and the place and size of every widget shown (floating docks and the
// window's own frame among them) the same over three turns of the event loop in a row, each
// after the events of 20 ms, and, for a window the window manager handles, the same place and
// size as the window manager has for it. Docks, splitters and scroll areas are laid out on
// later turns, and on a busy machine those turns come late, as do the window manager's
// answers: this waits for them however long they take, where a fixed pause guesses. False
// when the layout was still moving at the deadline.
inline bool waitForLayoutSettled(QWidget *window, int timeoutMs = kDesktopTimeoutMs)
{
    const auto places = [window] {
        QList<QRect> rects{window->frameGeometry()};
        const QList<QWidget *> children = window->findChildren<QWidget *>();
        for (const QWidget *child : children)
            if (child->isVisible())
                rects.append(QRect(child->mapTo(window, QPoint(0, 0)), child->size()));
        return rects;
    };
    const auto turn = [] {
        QTest::qWait(20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    turn();
    QList<QRect> last = places();
    int alike = 0;
    return QTest::qWaitFor([&] {
        turn();
        QList<QRect> now = places();
        alike = now == last ? alike + 1 : 0;
        last = std::move(now);
        if (alike < 3)
            return false;
        // A window manager that has not yet answered leaves the window where the program put
        // it, at rest but not where it will stand.
        if (isManagedHere(window) && window->isVisible() && !agreesWithWindowManager(window, managedWindow(window->winId())))
            alike = 0;
        return alike == 3;
    }, timeoutMs);
}

// While alive, text carets stand still. A caret blinks every half second: where a grab of a
// large screen takes a good part of that, as on a busy machine, three grabs in a row never
// agree while a caret shows.
class StillCarets
{
public:
    StillCarets() : m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
    {
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }
    ~StillCarets() { QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime); }
    StillCarets(const StillCarets &) = delete;
    StillCarets &operator=(const StillCarets &) = delete;

private:
    int m_flashTime;
};

// Grabbed from the screen until three grabs in a row agree and `ready` holds (when given),
// rather than after a guessed pause: each grab comes after the events of 30 ms, so layouts
// and repaints that Qt posts for later are through. A window that keeps changing fails the
// test and gives its last grab.
inline QImage grabSettled(QWidget *window, const std::function<bool()> &ready = {}, int timeoutMs = kDesktopTimeoutMs)
{
    const StillCarets still;
    const auto grab = [window] {
        QTest::qWait(30);
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    QImage last = grab();
    QImage now;
    int alike = 0;
    const bool settled = QTest::qWaitFor([&] {
        now = grab();
        alike = std::exchange(last, now) == now && (!ready || ready()) ? alike + 1 : 0;
        return alike == 2;
    }, timeoutMs);
    EXPECT_TRUE(settled) << "the window kept changing on screen";
    return now;
}

// The settled picture, also saved as a PNG file.
inline QImage grabSettled(QWidget *window, const QString &pngPath)
{
    const QImage image = grabSettled(window);
    EXPECT_TRUE(image.save(pngPath)) << pngPath.toStdString();
    return image;
}

// The whole screen (other programs' windows, menus and dialogs included) once three grabs in
// a row agree, each after the events of 30 ms, saved as a PNG file.
inline bool saveSettledScreen(const QString &pngPath, int timeoutMs = kDesktopTimeoutMs)
{
    const StillCarets still;
    QScreen *screen = QGuiApplication::primaryScreen();
    const auto grab = [screen] {
        QTest::qWait(30);
        return screen->grabWindow(0).toImage();
    };
    QImage last = grab();
    int alike = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QImage now = grab();
        alike = now == last ? alike + 1 : 0;
        last = std::move(now);
        return alike == 2;
    }, timeoutMs)) << "the screen kept changing";
    const bool saved = last.save(pngPath);
    EXPECT_TRUE(saved) << pngPath.toStdString();
    return saved;
}

} // namespace cv::test
