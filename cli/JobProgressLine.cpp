/*
 * Turns the signals of a job queue into one terminal line. A started job is taken up only when
 * none is held; its progress is drawn once the delay has passed and the percent has changed, and
 * its end wipes the line and frees the place for a job started later.
 */
#include "cli/JobProgressLine.h"

#include "services/JobQueue.h"

#include <cmath>

namespace cv::headless {

JobProgressLine::JobProgressLine(services::JobQueue *queue, std::function<void(const QString &)> write, int delayMs,
                                 QObject *parent)
    : QObject(parent), m_queue(queue), m_write(std::move(write)), m_delayMs(delayMs)
{
    connect(queue, &services::JobQueue::jobStarted, this, &JobProgressLine::onStarted);
    connect(queue, &services::JobQueue::jobProgress, this, &JobProgressLine::onProgress);
    connect(queue, &services::JobQueue::jobFinished, this, [this](int id) { onFinished(id); });
}

JobProgressLine::~JobProgressLine()
{
    clear();
}

void JobProgressLine::onStarted(int id)
{
    if (m_job != 0)
        return;
    m_job = id;
    m_shownPercent = -1;
    m_since.start();
}

void JobProgressLine::onProgress(int id, double fraction, const QString &text)
{
    if (id != m_job || m_since.elapsed() < m_delayMs)
        return;
    // Rounded down, so 0.999 shows 99 and only a finished fraction shows 100.
    const int percent = int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
    if (percent == m_shownPercent)
        return;
    m_shownPercent = percent;
    QString line = QStringLiteral("%1 %2%").arg(m_queue->job(id).title, QString::number(percent).rightJustified(3));
    if (!text.isEmpty())
        line += QStringLiteral("  ") + text;
    // Padded over what the line held before, so a shorter text leaves nothing behind.
    const qsizetype width = line.size();
    // After 20 characters, a line of 15 gets 5 blanks, and the width kept is 15, since the rest is
    // already blank.
    if (line.size() < m_width)
        line += QString(m_width - line.size(), QLatin1Char(' '));
    m_write(QLatin1Char('\r') + line);
    m_width = width;
}

void JobProgressLine::onFinished(int id)
{
    if (id != m_job)
        return;
    clear();
    m_job = 0;
}

void JobProgressLine::clear()
{
    if (m_width == 0)
        return;
    m_write(QLatin1Char('\r') + QString(m_width, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_width = 0;
}

} // namespace cv::headless
