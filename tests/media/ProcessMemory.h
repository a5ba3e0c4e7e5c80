#pragma once

// Memory measured from outside the code under test: the kernel's own figures for a process.

#include <QFile>

#include <cstdint>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace cv::test {

// A "Vm..." figure of /proc/self/status in bytes, or -1.
inline int64_t ownVmFigure(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// The most address space `work` added to a process, whether it touched the memory or not:
// the work runs in a forked child, whose peak size (VmPeak) starts at its size when forked.
// -1 when it could not be measured.
inline int64_t addressSpaceGrowthOf(const std::function<void()> &work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::close(fds[0]);
        const int64_t before = ownVmFigure("VmSize");
        work();
        const int64_t peak = ownVmFigure("VmPeak");
        const int64_t growth = before < 0 || peak < 0 ? -1 : peak - before;
        const bool sent = ::write(fds[1], &growth, sizeof growth) == sizeof growth;
        _exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    int64_t growth = -1;
    if (::read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

} // namespace cv::test
