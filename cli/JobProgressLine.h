#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

namespace cv::services {
class JobQueue;
}

namespace cv::headless {

// Shows the progress of the services' jobs on one line of a terminal while a one-shot
// command waits for them: "Measure Loudness  42%", rewritten in place with a carriage
// return and wiped when the job ends, so nothing of it is left between the results.
// A job that ends within the delay shows nothing. Main thread only.
class JobProgressLine : public QObject
{
    Q_OBJECT
public:
    // `write` puts text on the terminal as it is, without a line feed.
    JobProgressLine(services::JobQueue *queue, std::function<void(const QString &)> write, int delayMs = 400,
                    QObject *parent = nullptr);
    ~JobProgressLine() override;

private:
    void onStarted(int id);
    void onProgress(int id, double fraction, const QString &text);
    void onFinished(int id);
    void clear();

    services::JobQueue *m_queue;
    std::function<void(const QString &)> m_write;
    int m_delayMs;
    int m_job = 0;         // the job shown (the first one running)
    QElapsedTimer m_since; // since it started
    int m_shownPercent = -1;
    qsizetype m_width = 0; // characters on the line now
};

} // namespace cv::headless
