/*
 * Helpers for the shell benchmarks: a polling wait that keeps Qt's event loop turning on the
 * calling thread, a sox run, and a memory reading from Linux's /proc.
 */
#include "ShellBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace cv::bench {

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // The 5 ms only caps a pass; with no events pending it returns at once and the loop spins.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void runEventsFor(int ms)
{
    waitFor([] { return false; }, ms);
}

bool makeTone(const QString &path, int seconds)
{
    // Blocks until sox exits; a failed start (-2) or a crash (-1) also gives false.
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                              QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                              QString::number(seconds), QStringLiteral("sine"), QStringLiteral("220"),
                              QStringLiteral("sine"), QStringLiteral("330"), QStringLiteral("tremolo"),
                              QStringLiteral("0.1"), QStringLiteral("60"), QStringLiteral("vol"), QStringLiteral("0.5")})
           == 0;
}

double residentMiB(const QString &process)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1.0;
    // "VmRSS: 204800 kB" loses its label and unit, and 204800 / 1024 gives 200 MiB.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1.0;
}

} // namespace cv::bench
