// Streamed clip sources: chunk sizes, reads from the cache, which chunks the worker
// loads first, and what a failed load leaves behind.

#include "engine/MediaResolver.h"
#include "engine/StreamSource.h"
#include "engine/StreamWorker.h"

#include "dsp/MemorySource.h"
#include "support/Waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace cv;
using engine::StreamSource;

namespace {

// Sample f of every channel is f + 1 (0 is kept for silence); reads fail when told to.
class CountingSource : public core::AudioSource
{
public:
    CountingSource(core::Frames frames, int rate, bool fail = false)
        : m_frames(frames)
        , m_rate(rate)
        , m_fail(fail)
    {
    }
    int sampleRate() const override { return m_rate; }
    int channelCount() const override { return 2; }
    core::Frames frameCount() const override { return m_frames; }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        for (int c = 0; c < 2; ++c)
            for (core::Frames k = 0; k < frames; ++k)
                channels[c][k] = start + k < m_frames ? float(start + k + 1) : 0.0f;
        return !m_fail;
    }
    QString errorString() const override { return m_fail ? QStringLiteral("broken") : QString(); }

private:
    core::Frames m_frames;
    int m_rate;
    bool m_fail;
};

std::shared_ptr<StreamSource> streamed(core::Frames frames, int rate = 48000, bool loop = false, bool fail = false)
{
    return std::make_shared<StreamSource>(std::make_unique<CountingSource>(frames, rate, fail),
                                          StreamSource::Mode::Streamed, loop);
}

std::set<core::Frames> heldChunks(const StreamSource &s)
{
    std::set<core::Frames> held;
    for (int i = 0; i < StreamSource::kSlotCount; ++i) {
        if (s.slotChunk(i) >= 0)
            held.insert(s.slotChunk(i));
    }
    return held;
}

TEST(StreamSource, ChunkSizeFollowsTheRate)
{
    struct Case {
        int rate;
        int chunk;
    } cases[] = {{8000, 2048}, {16000, 2048}, {22050, 4096}, {44100, 8192}, {48000, 8192}, {96000, 16384}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        const auto s = streamed(100000, c.rate);
        EXPECT_EQ(s->chunkFrames(), c.chunk);
        EXPECT_EQ(s->chunkCount(), (100000 + c.chunk - 1) / c.chunk);
    }
}

TEST(StreamSource, ReadsComeFromTheCacheOnceTheWorkerHasLoadedIt)
{
    const auto s = streamed(10000);
    EXPECT_EQ(s->chunkCount(), 2);
    std::vector<float> l(2000, -1.0f), r(2000, -1.0f);
    float *out[2] = {l.data(), r.data()};
    EXPECT_FALSE(s->isReady(9000, 2000));
    EXPECT_FALSE(s->read(9000, 2000, out)) << "nothing is loaded before the worker's first pass";
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_EQ(s->playPosition(), 9000);
    while (s->fillNext()) {
    }
    EXPECT_EQ(heldChunks(*s), (std::set<core::Frames>{0, 1}));
    EXPECT_TRUE(s->isReady(9000, 2000));
    EXPECT_TRUE(s->read(9000, 2000, out));
    EXPECT_EQ(l[0], 9001.0f);
    EXPECT_EQ(r[999], 10000.0f);
    EXPECT_EQ(l[1000], 0.0f) << "beyond the end is silence";
    EXPECT_TRUE(s->read(20000, 100, out)) << "wholly beyond the end";
    EXPECT_EQ(l[0], 0.0f);
}

TEST(StreamSource, TheWorkerLoadsAroundThePlayPositionInItsDirection)
{
    struct Case {
        const char *name;
        core::Frames frames;
        bool loop;
        core::Frames play, loopStart;
        int direction;
        int fills;
        std::set<core::Frames> held;
    } cases[] = {
        {"forwards: here, then ahead", 100000, false, 50000, LLONG_MIN, 1, 3, {6, 7, 8}},
        {"backwards: here, then behind", 100000, false, 50000, LLONG_MIN, -1, 3, {6, 5, 4}},
        {"a looped source wraps its chunks", 20000, true, 19000, LLONG_MIN, 1, 3, {2, 0, 1}},
        {"the loop start stays loaded near the end", 100000, false, 95000, 1000, 1, 4, {11, 12, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = streamed(c.frames, 48000, c.loop);
        s->setPlayPosition(c.play, c.direction);
        s->setLoopStart(c.loopStart);
        for (int i = 0; i < c.fills; ++i)
            EXPECT_TRUE(s->fillNext());
        EXPECT_EQ(heldChunks(*s), c.held);
    }
}

TEST(StreamSource, AFailedLoadLeavesTheSlotEmpty)
{
    const auto s = streamed(100000, 48000, false, true);
    s->setPlayPosition(0, 1);
    EXPECT_FALSE(s->fillNext());
    EXPECT_TRUE(heldChunks(*s).empty()) << "never served as if loaded";
    std::vector<float> l(64, -1.0f), r(64, -1.0f);
    float *out[2] = {l.data(), r.data()};
    EXPECT_FALSE(s->read(0, 64, out));
    EXPECT_EQ(l[10], 0.0f);
}

TEST(StreamSource, TheWorkerThreadFillsRegisteredSources)
{
    engine::StreamWorker worker;
    auto s = streamed(100000);
    worker.add(s);
    s->setPlayPosition(30000, 1);
    ASSERT_TRUE(test::waitUntil([&] { return s->isReady(30000, 5000); }));
    std::vector<float> l(5000), r(5000);
    float *out[2] = {l.data(), r.data()};
    ASSERT_TRUE(s->read(30000, 5000, out));
    EXPECT_EQ(l[4999], 35000.0f);
    EXPECT_EQ(worker.sourceCount(), 1);
    // The worker may be filling this very source as it is released: it held it only
    // while filling, and never beyond its owner's release.
    s.reset();
    EXPECT_EQ(worker.sourceCount(), 0) << "the worker holds its sources weakly";
    worker.stop();
}

// Released while the worker is inside its read (a slow disk): the count never sees the
// worker's own hold. It did when the worker held every source through a whole pass.
TEST(StreamWorker, ASourceReleasedDuringItsLoadIsNotCounted)
{
    struct SlowSource : CountingSource {
        using CountingSource::CountingSource;
        bool read(core::Frames start, core::Frames frames, float *const *channels) override
        {
            reading = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the disk, not a wait for a thread
            return CountingSource::read(start, frames, channels);
        }
        std::atomic<bool> reading{false};
    };
    engine::StreamWorker worker;
    auto owned = std::make_unique<SlowSource>(400000, 48000);
    SlowSource *slow = owned.get();
    auto s = std::make_shared<StreamSource>(std::move(owned), StreamSource::Mode::Streamed, false);
    worker.add(s);
    s->setPlayPosition(0, 1);
    ASSERT_TRUE(test::waitUntil([&] { return slow->reading.load(); }));
    s.reset();
    EXPECT_EQ(worker.sourceCount(), 0);
}

namespace {

// Voluntary and involuntary context switches of this process's thread of that name.
long waitsOf(const char *name)
{
    for (const QFileInfo &task : QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(task.filePath() + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile status(task.filePath() + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        // Only the thread's own waits count: a busy machine preempts it however idle it is.
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
        return -1;
    }
    return -1;
}

} // namespace

// With its sources loaded around a play position that does not move, the worker sleeps: it
// is woken by a hint or a read that moves the wanted chunks, not by a clock.
TEST(StreamWorker, SleepsWhileNothingMovesAndWakesForAMove)
{
    engine::StreamWorker worker;
    auto s = streamed(200000); // 25 chunks of 8192
    worker.add(s);
    s->setPlayPosition(30000, 1);
    // Chunk 3 and those around it: 2 to 9.
    const std::set<core::Frames> around = {2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(test::waitUntil([&] { return heldChunks(*s) == around; }));
    const long before = waitsOf("cv-stream");
    ASSERT_GE(before, 0) << "the worker's thread is named";
    // Idle for 300 ms: a worker on a 2 ms clock would wake 150 times; the few allowed are the
    // end of the load it may still be finishing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(waitsOf("cv-stream") - before, 4);

    // A read further on moves the wanted chunks: the worker wakes and loads them.
    std::vector<float> l(64), r(64);
    float *out[2] = {l.data(), r.data()};
    EXPECT_FALSE(s->read(120000, 64, out)) << "chunk 14 is not loaded yet";
    ASSERT_TRUE(test::waitUntil([&] { return s->isReady(120000, 64); }));
    ASSERT_TRUE(s->read(120000, 64, out));
    EXPECT_EQ(l[0], 120001.0f);
    worker.stop();
}

TEST(FileMediaResolver, OpensFilesByPathAndHeldMediaThroughItsOpener)
{
    model::MediaRef file;
    file.path = QStringLiteral("/nonexistent/take.wav");
    model::MediaRef held;
    held.kind = model::MediaKind::Block;
    held.blockToken = QStringLiteral("12");
    QString error;
    EXPECT_EQ(engine::FileMediaResolver().resolve(file, 48000, &error), nullptr);
    EXPECT_EQ(error, QStringLiteral("File not found: /nonexistent/take.wav"));
    EXPECT_EQ(engine::FileMediaResolver().resolve(held, 48000, &error), nullptr) << "no opener: silence";
    EXPECT_FALSE(error.isEmpty());

    // What the opener gives at another rate is converted to the session's.
    engine::FileMediaResolver resolver([](const model::MediaRef &media, int, QString *) -> std::unique_ptr<core::AudioSource> {
        return media.blockToken == QStringLiteral("12") ? std::make_unique<CountingSource>(44100, 44100) : nullptr;
    });
    const auto source = resolver.resolve(held, 48000, &error);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->sampleRate(), 48000);
    EXPECT_EQ(source->frameCount(), 48000);
}

} // namespace
