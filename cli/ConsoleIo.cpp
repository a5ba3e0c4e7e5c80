#include "cli/ConsoleIo.h"

#include "media/NativeFile.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cv::headless {

namespace {

// Through the descriptor, past the stdio buffer: a reader that set the descriptor
// non-blocking (it is that reader's too) gets the line once it makes room, where fwrite would
// give up at a full pipe. 0, or the errno of the failure.
int writeBytes(std::FILE *stream, const QByteArray &bytes)
{
    if (std::fflush(stream) != 0)
        return errno != 0 ? errno : EIO;
    int code = 0;
    return media::writeAll(::fileno(stream), bytes.constData(), bytes.size(), &code) ? 0 : code;
}

bool writeLine(std::FILE *stream, QByteArray bytes)
{
    bytes.append('\n');
    return writeBytes(stream, bytes) == 0;
}

bool writeStandardOutput(const QByteArray &bytes)
{
    const int code = writeBytes(stdout, bytes + '\n');
    if (code == 0)
        return true;
    media::noteStandardOutputFailure(code);
    return false;
}

bool g_outputClosedAtStart = false;

// A descriptor that holds a closed standard stream's number: reads meet an end at once,
// writes fail.
int placeholderDescriptor()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (fd >= 0)
        return fd;
    // Without /dev/null (a bare chroot): the read end of a pipe that has no writer.
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return -1;
    ::close(ends[1]);
    return ends[0];
}

} // namespace

void prepareStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (fd == STDOUT_FILENO)
            g_outputClosedAtStart = true;
        // The lowest free number, which is this one unless a lower one was free as well.
        const int held = placeholderDescriptor();
        if (held > fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

bool standardOutputClosedAtStart()
{
    return g_outputClosedAtStart;
}

void printOut(const QString &text)
{
    writeStandardOutput(text.toUtf8());
}

void printErr(const QString &text)
{
    writeLine(stderr, text.toUtf8());
}

void printErrRaw(const QString &text)
{
    writeBytes(stderr, text.toUtf8());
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
    return writeStandardOutput(bytes);
}

bool writeLineTo(std::FILE *stream, const QByteArray &bytes)
{
    return writeLine(stream, bytes);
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
    writeLine(stderr, message.toLocal8Bit());
}

void prepareBinaryStreams()
{
    // POSIX streams translate no line ends. A client that closes its end of the pipe
    // would otherwise kill the server with SIGPIPE in the middle of a reply.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace cv::headless
