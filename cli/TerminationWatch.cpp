#include "cli/TerminationWatch.h"

#include "headless/HeadlessSession.h"
#include "media/AtomicWrite.h"
#include "media/TempFolder.h"
#include "services/AppFolders.h"
#include "services/RecoveryLocks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace cv::headless {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// How long the end's words may wait for standard error to take them.
constexpr int kWordsWaitMs = 200;

// The write end of the watch's pipe. A signal handler can reach nothing but globals, and
// writing one byte is all it may safely do.
std::atomic<int> wakeFd{-1};

void noteSignal(int signal)
{
    const int saved = errno;
    const int fd = wakeFd.load();
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (fd >= 0)
        (void)!::write(fd, &byte, 1);
    errno = saved;
}

// Straight into the descriptor, past the stream's lock, which the main thread may hold in
// a write that waits: the deadline must end the program all the same. A reader that takes
// nothing for a moment loses the words.
void writeWithin(const QByteArray &bytes)
{
    const char *at = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        pollfd ready{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&ready, 1, kWordsWaitMs) <= 0)
            return;
        const ssize_t written = ::write(STDERR_FILENO, at, left);
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return;
        at += written;
        left -= size_t(written);
    }
}

} // namespace

struct TerminationWatch::Private {
    int pipe[2] = {-1, -1};
    struct sigaction previous[std::size(kSignals)] = {};
    std::thread thread;
    // Lives on the main thread: a stop posted to it is dropped once it is gone.
    QObject context;
    std::function<void()> stop;
    std::atomic<int> signal{0};
    std::atomic<bool> done{false};
    std::atomic<bool> speaks{false};
    std::atomic<bool> cancelSaid{false};
    std::atomic<bool> endSaid{false};

    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;

    void watch();
    void sayEnd();
};

void TerminationWatch::Private::watch()
{
    unsigned char byte = 0;
    for (;;) {
        const ssize_t got = ::read(pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 0)
            return;
        break;
    }
    signal.store(byte);
    QMetaObject::invokeMethod(
        &context, [this] {
            if (stop)
                stop();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [this] { return ending; }))
        return;
    // The writers still running never finish: their side files, wherever they are, go first,
    // while the records that name them are still in the run folder.
    media::endSideFiles();
    // Then what the run's end would have taken: the locks of its open items, the run folder
    // and, once they are empty, the folders the run made. The session's own end may be
    // taking them at this moment: each waits for that, and it leaves them alone after.
    services::dropOwnLocks();
    media::endTempFolders();
    services::endNewFolderSweeps();
    if (!done.load())
        sayEnd();
    ::_exit(done.load() ? 0 : 128 + byte);
}

void TerminationWatch::Private::sayEnd()
{
    if (!speaks.load() || endSaid.exchange(true))
        return;
    QStringList lines;
    if (!cancelSaid.exchange(true))
        lines << headless::HeadlessSession::cancelledText();
    for (const QString &path : media::placedTargets())
        lines << QStringLiteral("%1 was written in full before the signal ended the program.").arg(path);
    if (!lines.isEmpty())
        writeWithin((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

TerminationWatch::TerminationWatch() : d(std::make_unique<Private>())
{
    if (::pipe2(d->pipe, O_CLOEXEC) != 0)
        return;
    wakeFd.store(d->pipe[1]);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        // One ignored when the program started stays ignored, as Unix tools keep it: whoever
        // started it so (nohup, a script's background job) wants the work to outlive that signal.
        if (::sigaction(kSignals[i], nullptr, &d->previous[i]) != 0 || d->previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        // Reads and waits elsewhere go on after the handler instead of failing.
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, nullptr);
    }
    d->thread = std::thread([this] { d->watch(); });
}

TerminationWatch::~TerminationWatch()
{
    if (d->pipe[0] < 0)
        return;
    {
        const std::lock_guard lock(d->mutex);
        d->ending = true;
    }
    d->changed.notify_all();
    const unsigned char end = 0;
    (void)!::write(d->pipe[1], &end, 1);
    if (d->thread.joinable())
        d->thread.join();
    // A command whose result is whole and in place is only leaving now: the default action of a
    // signal coming in the last moments would turn its success into a kill, so it is ignored.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool succeeded = d->done.load();
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], succeeded ? &ignore : &d->previous[i], nullptr);
    wakeFd.store(-1);
    ::close(d->pipe[0]);
    ::close(d->pipe[1]);
}

void TerminationWatch::setStopHandler(std::function<void()> stop)
{
    d->stop = std::move(stop);
}

int TerminationWatch::signalNumber() const
{
    return d->signal.load();
}

void TerminationWatch::setCommandEnded(int code)
{
    d->done.store(code == 0);
}

void TerminationWatch::speakAtEnd()
{
    d->speaks.store(true);
}

bool TerminationWatch::claimCancelSentence()
{
    return !d->cancelSaid.exchange(true);
}

void TerminationWatch::sayEnd()
{
    d->sayEnd();
}

int TerminationWatch::exitCode(int commandCode) const
{
    const int signal = d->signal.load();
    return signal != 0 && !(commandCode == 0 && d->done.load()) ? 128 + signal : commandCode;
}

} // namespace cv::headless
