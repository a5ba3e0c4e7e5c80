#pragma once

// Qt's own warnings about a broken wiring (a connection to a slot or signal that does not
// exist, an object used from the wrong thread, a parent in another thread, a timer that
// cannot start) fail the test that caused them: they mean a command reached nothing.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

namespace cv::test {

class WarningWatch
{
public:
    WarningWatch()
    {
        seen().clear();
        m_previous = qInstallMessageHandler(&WarningWatch::handle);
    }
    ~WarningWatch() { qInstallMessageHandler(m_previous); }
    WarningWatch(const WarningWatch &) = delete;
    WarningWatch &operator=(const WarningWatch &) = delete;

    // The broken-wiring warnings since the watch began, and forgets them.
    static QStringList take() { return std::exchange(seen(), {}); }

    static bool isWiringFault(const QString &message)
    {
        static const char *const marks[] = {"QObject::", "No such slot", "No such signal", "Cannot ",
                                            "QWidget::", "QLayout::", "QMetaObject::", "QAction::",
                                            "QTimer can only", "QSocketNotifier", "destroyed while"};
        for (const char *mark : marks)
            if (message.contains(QLatin1String(mark)))
                return true;
        return false;
    }

private:
    static QStringList &seen()
    {
        static QStringList list;
        return list;
    }

    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg && isWiringFault(message)) {
            seen().append(message);
            ADD_FAILURE() << "Qt warned: " << message.toStdString();
        }
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    }

    QtMessageHandler m_previous = nullptr;
};

} // namespace cv::test
