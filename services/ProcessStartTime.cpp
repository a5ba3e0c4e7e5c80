#include "services/ProcessStartTime.h"

#include "media/ProcessLiveness.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace cv::services {

namespace {

// Field 22 of /proc/<pid>/stat: the start in clock ticks after boot. The fields are read
// after the last ')', since the command name before it may hold spaces and parentheses;
// the state letter after it is field 3.
qint64 startTicksAfterBoot(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    constexpr int kStartField = 22 - 3;
    if (fields.size() <= kStartField)
        return -1;
    bool ok = false;
    const qint64 ticks = fields.at(kStartField).toLongLong(&ok);
    return ok && ticks >= 0 ? ticks : -1;
}

// The boot time in seconds since 1970 ("btime" of /proc/stat).
qint64 bootTimeSeconds()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // procfs files report no size, so they are read whole rather than to an end.
    const QList<QByteArray> lines = stat.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("btime ")) {
            bool ok = false;
            const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
            return ok ? seconds : -1;
        }
    }
    return -1;
}

} // namespace

qint64 processStartTime(qint64 pid)
{
    if (pid <= 0 || !media::processIsAlive(pid))
        return 0;
    const qint64 ticks = startTicksAfterBoot(pid);
    const qint64 boot = bootTimeSeconds();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticks < 0 || boot < 0 || ticksPerSecond <= 0)
        return 0;
    return boot * 1000 + ticks * 1000 / ticksPerSecond;
}

} // namespace cv::services
