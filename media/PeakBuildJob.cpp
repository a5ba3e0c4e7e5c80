/*
 * Runs computePeaks on a thread that the first constructor starts, or wraps peaks that already
 * exist. run opens the source through the factory, publishes the PeakData under the mutex, fills
 * it and then stores the outcome. The atomics let another thread poll progress and result without
 * the mutex, which covers only the data pointer and the error text.
 */
#include "media/PeakBuildJob.h"

namespace cv::media {

PeakBuildJob::PeakBuildJob(SourceFactory factory, std::shared_ptr<PeakData> data, Completion completion,
                           QObject *parent)
    : QObject(parent)
    , m_data(std::move(data))
{
    m_thread = std::thread([this, factory = std::move(factory), completion = std::move(completion)] {
        run(factory, completion);
    });
}

PeakBuildJob::PeakBuildJob(std::shared_ptr<PeakData> finished)
    : m_data(std::move(finished))
{
    m_ok = m_data != nullptr;
    m_finished = true;
    m_progress = 1.0;
}

PeakBuildJob::~PeakBuildJob()
{
    // The flag has to be set before the join: computePeaks looks at it between chunks, and without
    // it the join would last for the whole build.
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<PeakData> PeakBuildJob::peaks() const
{
    std::lock_guard lock(m_mutex);
    return m_data;
}

QString PeakBuildJob::errorString() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void PeakBuildJob::run(const SourceFactory &factory, const Completion &completion)
{
    QString error;
    std::unique_ptr<core::AudioSource> source = factory ? factory(&error) : nullptr;
    bool ok = false;
    if (source) {
        std::shared_ptr<PeakData> data;
        {
            std::lock_guard lock(m_mutex);
            if (!m_data)
                m_data = std::make_shared<PeakData>(source->channelCount(), source->frameCount(),
                                                    source->sampleRate());
            data = m_data;
        }
        emit dataAvailable();
        double lastEmitted = 0.0;
        const auto progress = [&](double fraction) {
            m_progress = fraction;
            // Views repaint on each signal; steps of one percent are enough for them.
            if (fraction >= lastEmitted + 0.01 || fraction >= 1.0) {
                lastEmitted = fraction;
                emit progressChanged(fraction);
            }
        };
        ok = computePeaks(*source, *data, &m_cancel, progress);
        if (ok) {
            if (completion)
                completion(*data);
        } else if (!m_cancel.load()) {
            // A cancelled build leaves the text empty; only a failed one gets a text.
            error = source->errorString();
            if (error.isEmpty())
                error = QStringLiteral("The audio could not be read.");
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_error = error;
    }
    // m_ok is stored before m_finished, so whoever sees isFinished() return true also reads the
    // final isOk().
    m_ok = ok;
    m_finished = true;
    emit finished(ok);
    source.reset();
}

} // namespace cv::media
