#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cv::test {

// A program reading a named pipe, for tests that write into one. It opens the pipe for
// reading without waiting for a writer, so a writer that comes later finds a reader, and
// collects on a thread of its own what arrives until the last writer has closed its end.
// With a delay it stands for a program that comes late: it opens the pipe only when the
// delay has passed without `cancel`, which releases a writer stuck waiting for a reader
// instead of leaving the test hung.
class PipeReader
{
public:
    explicit PipeReader(const QString &path, int delayMs = 0);
    ~PipeReader(); // stops reading and waits for the thread
    PipeReader(const PipeReader &) = delete;
    PipeReader &operator=(const PipeReader &) = delete;

    // Stops reading; a delayed reader that has not opened the pipe yet never will.
    void cancel();
    // Whether the pipe was opened for reading.
    bool opened();
    // Waits (at most `timeoutMs`) until a writer has come and gone; what it wrote.
    QByteArray take(int timeoutMs = 30000);

private:
    void run(int fd, QString path, int delayMs);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_cancelled = false;
    bool m_opened = false;
    bool m_ended = false;
    QByteArray m_data;
    std::thread m_thread;
};

} // namespace cv::test
