/*
 * Runs peak builds against a slow source of constant level and checks the signals, peaks, error
 * text and callbacks that a job leaves behind. Where signals matter the order is fixed: create the
 * job with a factory that blocks on a Gate, connect a Recorder, open the gate, then poll an atomic
 * counter. The build thread writes the atomics and the test thread reads them. Further cases cover
 * a job destroyed while it runs, a job given finished data, and one given data with a single
 * missing span.
 */
#include "media/PeakBuildJob.h"

#include "dsp/MemorySource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using cv::core::AudioSource;
using cv::core::Frames;
using cv::media::PeakBuildJob;
using cv::media::PeakData;

namespace {

// Silence of any length that reads slowly, so a build can be caught in the middle.
class SlowSource : public AudioSource
{
public:
    // A non-null counter is raised from the build thread, so it must outlive the source and be
    // atomic.
    explicit SlowSource(Frames frames, std::atomic<int> *reads = nullptr) : m_frames(frames), m_reads(reads) {}
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return 1; }
    Frames frameCount() const override { return m_frames; }
    // The start position is ignored because the signal is the same everywhere. The cost is 2 ms
    // per call, not per frame, so the number of chunks sets how long a build lasts.
    bool read(Frames, Frames frames, float *const *channels) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::fill(channels[0], channels[0] + frames, 0.25f);
        // Counted on failing reads too, since the result is decided afterwards.
        if (m_reads)
            ++*m_reads;
        return !m_fail;
    }
    QString errorString() const override { return {}; }
    bool m_fail = false;

private:
    Frames m_frames;
    std::atomic<int> *m_reads;
};

// What a job emitted; the signals come from the build thread, so they are taken directly.
struct Recorder {
    explicit Recorder(PeakBuildJob &job)
    {
        // Direct connections run the lambda in the emitting thread. waitFor() sleeps without
        // running an event loop, so a queued call would not arrive while it waits.
        QObject::connect(&job, &PeakBuildJob::dataAvailable, &job, [this] { ++available; }, Qt::DirectConnection);
        QObject::connect(&job, &PeakBuildJob::progressChanged, &job, [this](double f) {
            ++progressSignals;
            lastProgress = f;
        }, Qt::DirectConnection);
        QObject::connect(&job, &PeakBuildJob::finished, &job, [this](bool ok) {
            // The result is stored before the counter is raised; a waiter that sees finished
            // become 1 then also sees the matching result.
            finishedOk = ok;
            ++finished;
        }, Qt::DirectConnection);
    }
    std::atomic<int> available{0}, progressSignals{0}, finished{0};
    std::atomic<double> lastProgress{0.0};
    std::atomic<bool> finishedOk{false};
};

// Returns silently after 5000 sleeps, at least five seconds, so a job that hangs shows up in the
// expectations after the call instead of blocking the run.
void waitFor(const std::atomic<int> &counter)
{
    for (int i = 0; i < 5000 && counter.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The connections above are made after the thread started, so each job's factory waits
// for this gate; it keeps the first signal from racing the connections.
struct Gate {
    std::atomic<bool> open{false};
    void wait() const
    {
        while (!open.load())
            std::this_thread::yield();
    }
};

} // namespace

TEST(PeakBuildJob, BuildsReportsProgressAndCompletes)
{
    Gate gate;
    std::atomic<int> completions{0};
    // The completion callback adds 1 for complete data and 100 for incomplete data. A total of
    // exactly 1 thus rules out a missing call, a repeated call and a call with unfinished peaks.
    auto job = std::make_unique<PeakBuildJob>(
        [&](QString *) -> std::unique_ptr<AudioSource> {
            gate.wait();
            return std::make_unique<SlowSource>(100 * 65536 + 10);
        },
        nullptr, [&](const PeakData &data) { completions += data.isComplete() ? 1 : 100; });
    Recorder rec(*job);
    gate.open = true;
    waitFor(rec.finished);
    EXPECT_EQ(rec.available.load(), 1);
    EXPECT_EQ(rec.finished.load(), 1);
    EXPECT_TRUE(rec.finishedOk.load());
    // Read right after the finished signal was seen, so the callback has to run before that signal
    // is emitted.
    EXPECT_EQ(completions.load(), 1);
    // 101 chunks, throttled to steps of one percent, ending at 1.
    EXPECT_LE(rec.progressSignals.load(), 101);
    EXPECT_GE(rec.progressSignals.load(), 50);
    EXPECT_EQ(rec.lastProgress.load(), 1.0);
    EXPECT_TRUE(job->isOk());
    EXPECT_TRUE(job->errorString().isEmpty());
    ASSERT_TRUE(job->peaks());
    // Bucket 100 of level 2 is the partial last one with 10 frames. Dividing its sum by 65536
    // instead of 10 would give nearly 0 rather than 0.25.
    EXPECT_FLOAT_EQ(job->peaks()->rmsAt(2, 0, 100), 0.25f);
}

TEST(PeakBuildJob, FailuresAndCancellation)
{
    {
        Gate gate;
        // A factory reports failure by returning null and filling in the text. The job then
        // finishes with false, never announces data and has no peaks object.
        auto job = std::make_unique<PeakBuildJob>([&](QString *error) -> std::unique_ptr<AudioSource> {
            gate.wait();
            *error = QStringLiteral("File not found: /no/such.wav");
            return nullptr;
        });
        Recorder rec(*job);
        gate.open = true;
        waitFor(rec.finished);
        EXPECT_EQ(rec.available.load(), 0);
        EXPECT_EQ(rec.finished.load(), 1);
        EXPECT_FALSE(rec.finishedOk.load());
        EXPECT_EQ(job->errorString(), QStringLiteral("File not found: /no/such.wav"));
        EXPECT_FALSE(job->peaks());
    }
    {
        Gate gate;
        auto job = std::make_unique<PeakBuildJob>([&](QString *) -> std::unique_ptr<AudioSource> {
            gate.wait();
            auto source = std::make_unique<SlowSource>(1000);
            source->m_fail = true;
            return source;
        });
        Recorder rec(*job);
        gate.open = true;
        waitFor(rec.finished);
        EXPECT_FALSE(rec.finishedOk.load());
        EXPECT_EQ(job->errorString(), QStringLiteral("The audio could not be read."));
        // Unlike a failed factory, a failed read leaves a peaks object behind, but one that still
        // has missing spans.
        ASSERT_TRUE(job->peaks());
        EXPECT_FALSE(job->peaks()->isComplete());
    }
    {
        // Destroying a running job cancels it after at most one chunk.
        Gate gate;
        std::atomic<int> reads{0};
        auto job = std::make_unique<PeakBuildJob>([&](QString *) -> std::unique_ptr<AudioSource> {
            gate.wait();
            // 10000 chunks at 2 ms or more each need at least 20 seconds, so fewer than 1000 reads
            // shows that the build was cut short.
            return std::make_unique<SlowSource>(Frames(10000) * 65536, &reads);
        });
        auto rec = std::make_unique<Recorder>(*job);
        gate.open = true;
        waitFor(rec->available);
        // Destruction itself emits finished with false, so the recorder has to be alive here; it
        // is read only after the job is gone.
        job.reset();
        EXPECT_EQ(rec->finished.load(), 1);
        EXPECT_FALSE(rec->finishedOk.load());
        EXPECT_LT(reads.load(), 1000);
    }
    // A job over finished data is finished from the start.
    auto data = std::make_shared<PeakData>(1, 0, 8000);
    PeakBuildJob done(data);
    EXPECT_TRUE(done.isFinished());
    EXPECT_TRUE(done.isOk());
    EXPECT_EQ(done.progress(), 1.0);
    EXPECT_EQ(done.peaks(), data);
}

TEST(PeakBuildJob, PartialDataIsCompletedFromItsMissingSpans)
{
    auto data = std::make_shared<PeakData>(1, 10 * 65536, 48000);
    data->setMissingRanges({{3 * 65536, 4 * 65536}});
    std::atomic<int> reads{0};
    auto job = std::make_unique<PeakBuildJob>(
        [&](QString *) -> std::unique_ptr<AudioSource> { return std::make_unique<SlowSource>(10 * 65536, &reads); },
        data);
    // There is no gate here, so the build may end before a recorder could be connected; the job's
    // own state is polled instead.
    for (int i = 0; i < 5000 && !job->isFinished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(job->isOk());
    EXPECT_EQ(job->peaks(), data);
    EXPECT_TRUE(data->isComplete());
    // The missing span is exactly one 65536-frame chunk, so a second read would mean that finished
    // frames were read again.
    EXPECT_EQ(reads.load(), 1);
    // Level-0 bucket 3 * 256 = 768 starts at frame 768 * 256 = 3 * 65536, the first frame of the
    // span that was missing.
    EXPECT_FLOAT_EQ(data->maxAt(0, 0, 3 * 256), 0.25f);
    EXPECT_FLOAT_EQ(data->maxAt(2, 0, 3), 0.25f);
}
