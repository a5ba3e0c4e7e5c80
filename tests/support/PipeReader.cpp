#include "support/PipeReader.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace cv::test {

namespace {

// However long a test waits, the thread gives up after this: it never outlives a test run.
constexpr auto kLongestRead = std::chrono::seconds(120);

int openForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

PipeReader::PipeReader(const QString &path, int delayMs)
{
    // Without a delay the pipe is open before the constructor returns: a writer started
    // next finds a reader.
    const int fd = delayMs > 0 ? -1 : openForReading(path);
    m_opened = fd >= 0;
    m_thread = std::thread(&PipeReader::run, this, fd, path, delayMs);
}

PipeReader::~PipeReader()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void PipeReader::cancel()
{
    const std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

bool PipeReader::opened()
{
    const std::lock_guard lock(m_mutex);
    return m_opened;
}

QByteArray PipeReader::take(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_ended; });
    return m_data;
}

void PipeReader::run(int fd, QString path, int delayMs)
{
    if (delayMs > 0) {
        {
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return m_cancelled; })) {
                m_ended = true;
                m_changed.notify_all();
                return;
            }
        }
        fd = openForReading(path);
        const std::lock_guard lock(m_mutex);
        m_opened = fd >= 0;
    }
    // Until a writer has come, a read finds nothing and poll reports no hang-up; once the
    // last writer has closed its end, poll reports one and the rest is read.
    const auto deadline = std::chrono::steady_clock::now() + kLongestRead;
    char buffer[65536];
    while (fd >= 0 && std::chrono::steady_clock::now() < deadline) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_cancelled)
                break;
        }
        struct pollfd ready {fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            const std::lock_guard lock(m_mutex);
            m_data.append(buffer, got);
            continue;
        }
        if (got == 0 && (ready.revents & POLLHUP))
            break;
    }
    if (fd >= 0)
        ::close(fd);
    const std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

} // namespace cv::test
