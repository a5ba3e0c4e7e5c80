#include "cli/ConsoleIo.h"

#include <QFile>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cv::headless {

namespace {

bool writeLine(std::FILE *stream, QByteArray bytes, bool flush)
{
    bytes.append('\n');
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    return (!flush || std::fflush(stream) == 0) && written;
}

} // namespace

void printOut(const QString &text)
{
    writeLine(stdout, text.toUtf8(), true);
}

void printErr(const QString &text)
{
    writeLine(stderr, text.toUtf8(), true);
}

void printErrRaw(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool standardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool isStandardOutput(const QString &path)
{
    struct stat out {}, target {};
    return !path.isEmpty() && ::fstat(STDOUT_FILENO, &out) == 0
        && ::stat(QFile::encodeName(path).constData(), &target) == 0 && out.st_dev == target.st_dev
        && out.st_ino == target.st_ino;
}

bool writeOutputLine(const QByteArray &bytes)
{
    return writeLine(stdout, bytes, true);
}

bool writeLineTo(std::FILE *stream, const QByteArray &bytes)
{
    return writeLine(stream, bytes, true);
}

std::FILE *takeStandardOutput()
{
    std::fflush(stdout);
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0)
        return nullptr;
    std::FILE *stream = ::fdopen(kept, "w");
    int dead[2] = {-1, -1};
    if (!stream || ::pipe2(dead, O_CLOEXEC) != 0 || ::dup2(dead[1], STDOUT_FILENO) < 0) {
        if (stream)
            std::fclose(stream);
        else
            ::close(kept);
        for (const int fd : dead)
            if (fd >= 0)
                ::close(fd);
        return nullptr;
    }
    // No reader ever: a write into descriptor 1 fails with EPIPE (SIGPIPE is ignored).
    ::close(dead[0]);
    ::close(dead[1]);
    return stream;
}

void consoleMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    writeLine(stderr, message.toLocal8Bit(), false);
}

void prepareBinaryStreams()
{
    // POSIX streams translate no line ends. A client that closes its end of the pipe
    // would otherwise kill the server with SIGPIPE in the middle of a reply.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace cv::headless
