#include "core/ReadAheadSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace cv::core;

namespace {

// Frame f of channel c reads as c * 1e6 + f + 1 (exact in float below 2^24), zeros outside;
// reads reaching `failAt` fail. Counts the threads inside read() at once, and can be slow.
class ProbeSource : public AudioSource
{
public:
    ProbeSource(int channels, Frames frames, Frames failAt = -1, int delayMicros = 0)
        : m_channels(channels), m_frames(frames), m_failAt(failAt), m_delay(delayMicros) {}
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return m_channels; }
    Frames frameCount() const override { return m_frames; }
    bool read(Frames start, Frames frames, float *const *channels) override
    {
        if (++m_inside > 1)
            overlapped = true;
        if (m_delay > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(m_delay));
        const bool fails = m_failAt >= 0 && start < m_failAt + 1 && start + frames > m_failAt;
        for (int c = 0; c < m_channels; ++c)
            for (Frames i = 0; i < frames; ++i) {
                const Frames f = start + i;
                channels[c][i] = fails || f < 0 || f >= m_frames ? 0.0f : float(c * 1000000 + f + 1);
            }
        --m_inside;
        return !fails;
    }
    QString errorString() const override { return QStringLiteral("The disk went away."); }

    std::atomic<bool> overlapped{false};

private:
    int m_channels;
    Frames m_frames;
    Frames m_failAt;
    int m_delay;
    std::atomic<int> m_inside{0};
};

float expected(int c, Frames f, Frames total)
{
    return f < 0 || f >= total ? 0.0f : float(c * 1000000 + f + 1);
}

} // namespace

// Whatever the pattern of reads (following on in blocks smaller, equal to and larger than
// a chunk, jumping back and forth, reaching past either end), every frame reads as the
// inner source has it, and the inner source never sees two threads at once.
TEST(ReadAheadSource, GivesTheInnerSamplesForEveryReadPattern)
{
    struct Read {
        Frames start;
        Frames frames;
    };
    struct Case {
        const char *name;
        std::vector<Read> reads;
    };
    const Frames total = 10000;
    std::vector<Read> steps100, steps1000, steps777;
    for (Frames at = 0; at < total; at += 100)
        steps100.push_back({at, 100});
    for (Frames at = 0; at < total; at += 1000)
        steps1000.push_back({at, 1000});
    for (Frames at = 0; at < total; at += 777)
        steps777.push_back({at, std::min<Frames>(777, total - at)});
    const Case cases[] = {
        {"blocks of a tenth of a chunk", steps100},
        {"blocks of a chunk", steps1000},
        {"blocks across chunk ends", steps777},
        {"one read of everything", {{0, total}}},
        {"jumps back and forth", {{5000, 300}, {5300, 300}, {100, 50}, {5600, 2000}, {5600, 10}, {9990, 10}}},
        {"past either end", {{-50, 100}, {9950, 100}, {20000, 10}, {0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSource inner(2, total, -1, 20);
        ReadAheadSource ahead(inner, 1000);
        EXPECT_EQ(ahead.frameCount(), total);
        EXPECT_EQ(ahead.channelCount(), 2);
        EXPECT_EQ(ahead.sampleRate(), 48000);
        for (const Read &r : c.reads) {
            std::vector<float> left(size_t(r.frames) + 1, -1.0f), right(size_t(r.frames) + 1, -1.0f);
            float *out[] = {left.data(), right.data()};
            ASSERT_TRUE(ahead.read(r.start, r.frames, out));
            for (Frames i = 0; i < r.frames; ++i) {
                ASSERT_EQ(left[size_t(i)], expected(0, r.start + i, total)) << r.start << "+" << i;
                ASSERT_EQ(right[size_t(i)], expected(1, r.start + i, total)) << r.start << "+" << i;
            }
            EXPECT_EQ(left[size_t(r.frames)], -1.0f) << "written past the request";
        }
        EXPECT_FALSE(inner.overlapped);
    }
}

// A chunk the inner source fails to read fails the read that reaches it, with the inner
// source's text and zeros for what was not read; what comes before reads normally.
TEST(ReadAheadSource, FailsTheReadThatReachesAFailedChunk)
{
    ProbeSource inner(1, 10000, 4500);
    ReadAheadSource ahead(inner, 1000);
    std::vector<float> block(1000, -1.0f);
    float *out[] = {block.data()};
    for (Frames at = 0; at < 4000; at += 1000) {
        ASSERT_TRUE(ahead.read(at, 1000, out)) << at;
        EXPECT_EQ(block[999], expected(0, at + 999, 10000));
    }
    std::fill(block.begin(), block.end(), -1.0f);
    EXPECT_FALSE(ahead.read(4000, 1000, out));
    EXPECT_EQ(ahead.errorString(), "The disk went away.");
    for (float v : block)
        ASSERT_EQ(v, 0.0f);
}

// Destroyed while a slow chunk is being read ahead: it waits for that read and ends cleanly.
TEST(ReadAheadSource, EndsWhileAChunkIsReadAhead)
{
    ProbeSource inner(2, 100000, -1, 20000);
    {
        ReadAheadSource ahead(inner, 4096);
        std::vector<float> left(4096), right(4096);
        float *out[] = {left.data(), right.data()};
        ASSERT_TRUE(ahead.read(0, 4096, out));
    }
    EXPECT_FALSE(inner.overlapped);
}
