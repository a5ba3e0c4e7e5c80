#pragma once

#include "core/AudioSource.h"
#include "media/PeakData.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace cv::media {

// Builds a PeakData on a thread of its own. The data becomes available (and readable
// through its missing list) while it is being built; signals come from the build thread.
// Destroying a running job cancels it and waits for the thread, which stops at the next
// chunk boundary.
class PeakBuildJob : public QObject
{
    Q_OBJECT

public:
    // Opens the source; returns null and sets the text (when given) on failure.
    using SourceFactory = std::function<std::unique_ptr<core::AudioSource>(QString *error)>;
    // Called on the build thread with the complete data, before finished() is emitted.
    using Completion = std::function<void(const PeakData &)>;

    PeakBuildJob(SourceFactory factory, std::shared_ptr<PeakData> data = nullptr, Completion completion = {},
                 QObject *parent = nullptr);
    // A job over finished data: no thread, finished from the start, emits nothing.
    explicit PeakBuildJob(std::shared_ptr<PeakData> finished);
    ~PeakBuildJob() override;

    std::shared_ptr<PeakData> peaks() const;
    QString errorString() const;
    bool isFinished() const { return m_finished.load(); }
    bool isOk() const { return m_ok.load(); }
    double progress() const { return m_progress.load(); }

signals:
    void dataAvailable();
    void progressChanged(double fraction);
    void finished(bool ok);

private:
    void run(const SourceFactory &factory, const Completion &completion);

    mutable std::mutex m_mutex; // guards m_data and m_error
    std::shared_ptr<PeakData> m_data;
    QString m_error;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_ok{false};
    std::atomic<double> m_progress{0.0};
    std::thread m_thread;
};

} // namespace cv::media
