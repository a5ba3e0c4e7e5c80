#include "media/ProcessLiveness.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <limits>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace cv::media {

namespace {

// The state letter of /proc/<pid>/stat, or 0 when procfs cannot tell. The command
// name in parentheses may itself hold spaces and parentheses, so the state is read
// after the last closing parenthesis.
char procState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size())
        return 0;
    return text.at(close + 2);
}

} // namespace

bool processIsAlive(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 checks existence only; EPERM means it exists under another user.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    const char state = procState(pid);
    return state != 'Z' && state != 'X';
}

qint64 currentProcessId()
{
    return qint64(::getpid());
}

} // namespace cv::media
