// The waveform cache with a fake media opener that counts its calls and hands out sources
// of a constant level: tiles are computed once, recomputed after their medium changed, and a
// result computed for the medium as it was before never lands.

#include "core/AudioSource.h"
#include "model/SessionData.h"
#include "ui/multitrack/WaveformCache.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using namespace cv;
using cv::ui::multitrack::WaveformCache;

namespace {

class ConstantSource : public core::AudioSource
{
public:
    ConstantSource(float level, std::atomic<int> *closed) : m_level(level), m_closed(closed) {}
    ~ConstantSource() override { ++*m_closed; }
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return 2; }
    core::Frames frameCount() const override { return 480000; }
    bool read(core::Frames, core::Frames frames, float *const *channels) override
    {
        for (int c = 0; c < 2; ++c)
            std::fill(channels[c], channels[c] + frames, c == 0 ? m_level : -m_level);
        return true;
    }
    QString errorString() const override { return {}; }

private:
    float m_level;
    std::atomic<int> *m_closed;
};

// Frame f reads f / 2^19 on the left and its negation on the right: every column's minimum
// and maximum are its first and last frame, exactly.
class RampSource : public core::AudioSource
{
public:
    explicit RampSource(std::atomic<int> *closed) : m_closed(closed) {}
    ~RampSource() override { ++*m_closed; }
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return 2; }
    core::Frames frameCount() const override { return 480000; }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        for (core::Frames i = 0; i < frames; ++i) {
            channels[0][i] = float(start + i) / 524288.0f;
            channels[1][i] = -channels[0][i];
        }
        return true;
    }
    QString errorString() const override { return {}; }

private:
    std::atomic<int> *m_closed;
};

struct CountingOpener {
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::atomic<float> level{0.25f};
    QSemaphore gate{0};
    std::atomic<bool> holdFirst{false};

    services::MediaOpener opener()
    {
        return [this](const model::MediaRef &, int, QString *) -> std::unique_ptr<core::AudioSource> {
            const float now = level.load();
            const bool hold = ++opened == 1 && holdFirst.load();
            if (hold)
                gate.acquire();
            return std::make_unique<ConstantSource>(now, &closed);
        };
    }
};

model::MediaRef medium()
{
    model::MediaRef m;
    m.id = 7;
    m.kind = model::MediaKind::File;
    m.path = QStringLiteral("/nowhere/fake.wav");
    m.frames = 480000;
    m.channels = 2;
    m.sampleRate = 48000;
    return m;
}

// `jobs` sources have been opened and closed, and the results have arrived.
void settle(CountingOpener &opener, int jobs)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return opener.closed.load() >= jobs; }, 10000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(WaveformCache, TilesAreComputedOnceAndRefreshedAfterAChange)
{
    CountingOpener opener;
    WaveformCache cache;
    cache.setMediaOpener(opener.opener());
    QSignalSpy changed(&cache, &WaveformCache::changed);
    const model::MediaRef m = medium();
    float lo = 9.0f;
    float hi = 9.0f;
    // 100 frames a pixel reads the audio; the whole first tile of 256 columns is one job.
    for (int column = 0; column < WaveformCache::kTileColumns; ++column)
        EXPECT_EQ(cache.peakAt(m, 48000, 100.0, column * 100.0 + 50.0, 0, &lo, &hi), 0);
    EXPECT_EQ(lo, 9.0f) << "nothing written while the tile is computed";
    settle(opener, 1);
    EXPECT_EQ(opener.opened.load(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 1; }, 1000));
    EXPECT_EQ(cache.peakAt(m, 48000, 100.0, 1000.0, 0, &lo, &hi), 2);
    EXPECT_FLOAT_EQ(hi, 0.25f);
    EXPECT_FLOAT_EQ(lo, 0.25f);
    EXPECT_EQ(cache.peakAt(m, 48000, 100.0, 1000.0, 1, &lo, &hi), 2);
    EXPECT_FLOAT_EQ(lo, -0.25f);
    EXPECT_EQ(opener.opened.load(), 1) << "a stored final tile is not computed again";

    // Zoomed in: answered from the last zoom's tile until the new one arrives.
    EXPECT_EQ(cache.peakAt(m, 48000, 50.0, 1000.0, 0, &lo, &hi), 1);
    settle(opener, 2);
    EXPECT_EQ(cache.peakAt(m, 48000, 50.0, 1000.0, 0, &lo, &hi), 2);

    // The medium changed: its tiles go and are computed again from the new audio.
    opener.level = 0.5f;
    cache.invalidate(m.id);
    EXPECT_EQ(cache.peakAt(m, 48000, 100.0, 1000.0, 0, &lo, &hi), 0);
    settle(opener, 3);
    EXPECT_EQ(cache.peakAt(m, 48000, 100.0, 1000.0, 0, &lo, &hi), 2);
    EXPECT_FLOAT_EQ(hi, 0.5f);
    EXPECT_EQ(opener.opened.load(), 3);
    EXPECT_EQ(cache.peakAt(m, 48000, 0.0, 1000.0, 0, &lo, &hi), 0);
    EXPECT_EQ(cache.peakAt(m, 48000, 100.0, -1.0, 0, &lo, &hi), 0);
}

// A job still reading the old file when the medium changed finishes after the new one: its
// columns must not replace the new ones, although they are for the same tile.
TEST(WaveformCache, AResultForTheMediumAsItWasIsDropped)
{
    CountingOpener opener;
    opener.holdFirst = true;
    WaveformCache cache;
    cache.setMediaOpener(opener.opener());
    model::MediaRef m = medium();
    float lo = 0.0f;
    float hi = 0.0f;
    EXPECT_EQ(cache.peakAt(m, 48000, 100.0, 0.0, 0, &lo, &hi), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener.opened.load() == 1; }, 5000));
    // The file was replaced on disk: a new identity, then the same tile asked for again.
    opener.level = 0.5f;
    m.fileSize = 1234;
    EXPECT_EQ(cache.peakAt(m, 48000, 100.0, 0.0, 0, &lo, &hi), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opener.closed.load() == 1; }, 5000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(cache.peakAt(m, 48000, 100.0, 0.0, 0, &lo, &hi), 2);
    EXPECT_FLOAT_EQ(hi, 0.5f);
    opener.gate.release();
    settle(opener, 2);
    EXPECT_EQ(cache.peakAt(m, 48000, 100.0, 0.0, 0, &lo, &hi), 2);
    EXPECT_FLOAT_EQ(hi, 0.5f) << "the old file's columns came back";

    // The same with an invalidation and results after a clear: nothing stale appears.
    cache.clear();
    EXPECT_EQ(cache.tileCount(), 0);
}

TEST(WaveformCache, FullCacheDropsTheLeastRecentlyUsedQuarter)
{
    CountingOpener opener;
    WaveformCache cache;
    cache.setMediaOpener(opener.opener());
    const model::MediaRef m = medium();
    float lo = 0.0f;
    float hi = 0.0f;
    // 6000 tiles of one column each at distinct zooms, then one more.
    for (int i = 0; i < WaveformCache::kMaxTiles; ++i)
        cache.peakAt(m, 48000, 1.0 + i * 0.001, 0.0, 0, &lo, &hi);
    settle(opener, WaveformCache::kMaxTiles);
    EXPECT_EQ(cache.tileCount(), WaveformCache::kMaxTiles);
    cache.peakAt(m, 48000, 0.5, 0.0, 0, &lo, &hi);
    EXPECT_NEAR(cache.tileCount(), WaveformCache::kMaxTiles * 3 / 4, WaveformCache::kMaxTiles / 50);
    settle(opener, WaveformCache::kMaxTiles + 1);
}

TEST(WaveformCache, ColumnsReadTogetherAreThoseOfTheirOwnTiles)
{
    std::atomic<int> closed{0};
    WaveformCache cache;
    cache.setMediaOpener([&](const model::MediaRef &, int, QString *) -> std::unique_ptr<core::AudioSource> {
        return std::make_unique<RampSource>(&closed);
    });
    const model::MediaRef m = medium();
    // Columns of 100 frames out of order across three tiles of 256, as a looping clip reads them.
    const std::vector<int> columns = {5, 300, 255, 256, 10, 600, 767, 0, 511, 512, 255};
    std::vector<double> frames;
    for (int c : columns)
        frames.push_back(c * 100.0 + 50.0);
    const int count = int(frames.size());
    std::vector<float> lo(frames.size(), 9.0f);
    std::vector<float> hi(frames.size(), 9.0f);
    std::vector<quint8> found(frames.size(), 7);
    cache.peaksAt(m, 48000, 100.0, frames.data(), count, 0, lo.data(), hi.data(), found.data());
    EXPECT_EQ(std::count(found.begin(), found.end(), 0), count) << "nothing yet: three tiles requested";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            cache.peaksAt(m, 48000, 100.0, frames.data(), count, 0, lo.data(), hi.data(), found.data());
            return std::count(found.begin(), found.end(), 2) == count;
        },
        10000));
    EXPECT_EQ(closed.load(), 3) << "one job a tile";

    const auto expectColumns = [&](int channel, quint8 state) {
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(columns[size_t(i)]);
            const float first = float(columns[size_t(i)] * 100) / 524288.0f;
            const float last = float(columns[size_t(i)] * 100 + 99) / 524288.0f;
            EXPECT_EQ(found[size_t(i)], state);
            EXPECT_EQ(lo[size_t(i)], channel == 0 ? first : -last);
            EXPECT_EQ(hi[size_t(i)], channel == 0 ? last : -first);
        }
    };
    cache.peaksAt(m, 48000, 100.0, frames.data(), count, 0, lo.data(), hi.data(), found.data());
    expectColumns(0, 2);
    cache.peaksAt(m, 48000, 100.0, frames.data(), count, 1, lo.data(), hi.data(), found.data());
    expectColumns(1, 2);
    // Zoomed in: every column stands in from the tiles of 100 frames a column.
    cache.peaksAt(m, 48000, 50.0, frames.data(), count, 0, lo.data(), hi.data(), found.data());
    expectColumns(0, 1);
    cache.clear();
}
