#pragma once

// Pictures of shown windows for the tests that run on a virtual X display.

#include <QDir>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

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

// The window as the screen shows it once the window system has drawn it, saved as a PNG
// file: grabbed until three grabs in a row agree (at most three seconds), rather than after
// a guessed pause. Each grab comes after the events of 30 ms, so layouts and repaints that
// Qt posts for later are through.
inline QImage grabSettled(QWidget *window, const QString &pngPath)
{
    const auto grab = [window] {
        QTest::qWait(30);
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    QImage last = grab();
    QImage image;
    int alike = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        image = grab();
        alike = std::exchange(last, image) == image ? alike + 1 : 0;
        return alike == 2;
    }, 3000)) << "the window kept changing on screen";
    EXPECT_TRUE(image.save(pngPath));
    return image;
}

} // namespace cv::test
