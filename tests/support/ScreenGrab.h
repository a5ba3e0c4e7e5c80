#pragma once

// What tests of real windows share: a window as the screen shows it once it has settled, and
// the folder its pictures go to. Header-only, for the test programs of the desktop program
// (they link Qt's widgets and test library; the support library itself stays free of them).

#include <QDir>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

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

// Grabbed from the screen until three grabs in a row agree and `ready` holds (when given),
// rather than after a guessed pause: each grab comes after the events of 30 ms, so layouts
// and repaints that Qt posts for later are through. A window that keeps changing fails the
// test and gives its last grab.
inline QImage grabSettled(QWidget *window, const std::function<bool()> &ready = {}, int timeoutMs = 3000)
{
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

} // namespace cv::test
