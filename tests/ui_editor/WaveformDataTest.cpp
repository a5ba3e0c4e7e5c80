// The waveform data of a view: columns from the peaks of a sox-made file and exact windows
// for close zoom, checked against minima and maxima worked out here from the samples sox
// decodes; short-file overviews; results that went stale by an edit or another document.

#include "EditorFixture.h"

#include "services/PeakView.h"
#include "ui/editor/WaveformData.h"
#include "ui/editor/Workers.h"

#include <QSignalSpy>

#include <algorithm>
#include <cmath>

using namespace cv;
using cv::ui::editor::ColumnState;
using cv::ui::editor::LaneColumns;
using cv::ui::editor::ViewRange;
using cv::ui::editor::WaveformData;
using cv::ui::editor::Workers;

namespace {

constexpr int kRate = 48000;

using ChannelSamples = std::vector<std::vector<float>>;

struct Expected {
    float min = 0.0f;
    float max = 0.0f;
    double rms = 0.0;
};

// Over frames [from, to) of the channels taken (all when channel < 0).
Expected levels(const ChannelSamples &samples, int channel, qint64 from, qint64 to)
{
    Expected e{1e30f, -1e30f, 0.0};
    double squares = 0.0;
    int taken = 0;
    for (int c = 0; c < int(samples.size()); ++c) {
        if (channel >= 0 && c != channel)
            continue;
        ++taken;
        for (qint64 f = from; f < to; ++f) {
            const float v = samples[size_t(c)][size_t(f)];
            e.min = std::min(e.min, v);
            e.max = std::max(e.max, v);
            squares += double(v) * v;
        }
    }
    e.rms = std::sqrt(squares / double((to - from) * taken));
    return e;
}

// What a peak column over frames [from, to) holds: the peak buckets of `grid` frames it
// touches, so the frames widened to the grid (and cut at the end).
Expected bucketLevels(const ChannelSamples &samples, int channel, qint64 from, qint64 to, qint64 grid)
{
    const qint64 length = qint64(samples.front().size());
    return levels(samples, channel, from / grid * grid, std::min((to + grid - 1) / grid * grid, length));
}

struct Bound : test::EditorFixture {
    Workers workers;
    WaveformData data{&workers};
    services::WaveItem *item = nullptr;
    ChannelSamples samples;

    // A stereo file of a tone and pink noise, made by sox, and its samples as sox decodes them.
    explicit Bound(double seconds = 4.0)
    {
        const QString file = soxFile(QStringLiteral("tones.wav"), kRate, 2,
                                     {QString::number(seconds), "sine", "440", "pinknoise", "vol", "0.45"});
        samples = soxSamples(file, 2);
        item = open(file);
        EXPECT_TRUE(item);
        bind(item);
    }

    void bind(services::WaveItem *wave) { data.setDocument(wave->document(), wave->peakView(), store()); }
    qint64 length() const { return item->document()->length(); }
    bool waitForPeaks() { return test::waitUntil([&] { return data.peaksComplete(); }); }
};

} // namespace

TEST(WaveformData, PeakColumnsHoldTheLevelsOfTheBucketsTheyCover)
{
    Bound b;
    ASSERT_EQ(b.length(), 4 * kRate);
    ASSERT_EQ(qint64(b.samples[0].size()), b.length());
    ASSERT_TRUE(b.waitForPeaks());
    // From 256 frames a column the peaks answer: each column holds the buckets of the finest
    // level not coarser than the column (256 frames below 4096, then 4096) that its frames
    // [start + floor(i x spp), start + floor((i + 1) x spp)) touch.
    const struct {
        double start;
        double spp;
        int width;
        int channel;
        qint64 grid;
    } cases[] = {{1234.0, 1000.5, 150, 0, 256}, {0.0, 300.0, 400, 1, 256}, {777.0, 5000.0, 38, -1, 4096},
                 {150000.0, 512.0, 200, -1, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.spp << " " << c.channel);
        LaneColumns out;
        ASSERT_TRUE(b.data.columns(ViewRange{c.start, c.spp, c.width, b.length()}, c.channel, &out));
        ASSERT_EQ(out.size(), c.width);
        int checked = 0;
        for (int i = 0; i < c.width; ++i) {
            const qint64 a = qint64(c.start) + qint64(std::floor(i * c.spp));
            const qint64 e = std::min(qint64(c.start) + qint64(std::floor((i + 1) * c.spp)), b.length());
            if (a >= b.length()) {
                EXPECT_EQ(out.stateAt(i), ColumnState::None) << i;
                continue;
            }
            ASSERT_EQ(out.stateAt(i), ColumnState::Value) << i;
            const Expected x = bucketLevels(b.samples, c.channel, a, e, c.grid);
            EXPECT_FLOAT_EQ(out.min[i], x.min) << i;
            EXPECT_FLOAT_EQ(out.max[i], x.max) << i;
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }

    // The overview strip: the whole file over its width, all channels.
    LaneColumns overview;
    ASSERT_TRUE(b.data.overview(600, &overview));
    const double spp = double(b.length()) / 600;
    for (int i = 0; i < 600; ++i) {
        const qint64 a = qint64(std::floor(i * spp)), e = qint64(std::floor((i + 1) * spp));
        ASSERT_EQ(overview.stateAt(i), ColumnState::Value) << i;
        const Expected x = bucketLevels(b.samples, -1, a, e, 256);
        EXPECT_FLOAT_EQ(overview.min[i], x.min) << i;
        EXPECT_FLOAT_EQ(overview.max[i], x.max) << i;
    }
}

TEST(WaveformData, CloseZoomShowsThePeakBucketsUntilTheExactWindowArrives)
{
    Bound b;
    ASSERT_TRUE(b.waitForPeaks());
    const ViewRange span{10000.3, 3.5, 300, b.length()};
    QSignalSpy updated(&b.data, &WaveformData::updated);
    LaneColumns first;
    ASSERT_TRUE(b.data.columns(span, 1, &first));
    // Meanwhile each column shows the 256-frame peak column (counted from the first frame) it
    // falls in.
    for (int i = 0; i < span.width; ++i) {
        ASSERT_EQ(first.stateAt(i), ColumnState::Value) << i;
        const qint64 k = qint64(std::floor(i * span.framesPerPixel / 256.0));
        const Expected x = bucketLevels(b.samples, 1, 10000 + k * 256, 10000 + (k + 1) * 256, 256);
        EXPECT_FLOAT_EQ(first.min[i], x.min) << i;
        EXPECT_FLOAT_EQ(first.max[i], x.max) << i;
    }
    const quint64 before = b.data.generation();
    ASSERT_TRUE(b.workers.finish());
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(b.data.generation(), before + 1);

    for (int channel : {1, 0, -1}) {
        SCOPED_TRACE(channel);
        LaneColumns exact;
        ASSERT_TRUE(b.data.columns(span, channel, &exact));
        EXPECT_EQ(b.workers.pending(), 0) << "served from the window: no new job";
        for (int i = 0; i < span.width; ++i) {
            const qint64 from = qint64(std::floor(i * 3.5 + 10000.3));
            const qint64 to = qint64(std::floor((i + 1) * 3.5 + 10000.3));
            const Expected x = levels(b.samples, channel, from, to);
            ASSERT_EQ(exact.stateAt(i), ColumnState::Value) << i;
            EXPECT_EQ(exact.min[i], x.min) << i;
            EXPECT_EQ(exact.max[i], x.max) << i;
            EXPECT_NEAR(exact.rms[i], x.rms, 1e-6) << i;
        }
    }

    // Zoomed in past one frame a column: each column still holds the frame it shows.
    LaneColumns dense;
    ASSERT_TRUE(b.data.columns(ViewRange{10100.0, 0.25, 40, b.length()}, 0, &dense));
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(dense.max[i], b.samples[0][size_t(10100 + i / 4)]) << i;
}

TEST(WaveformData, ExactSamplesComeFromAWindowWidenedByHalfItsLength)
{
    Bound b;
    EXPECT_EQ(b.data.samples(0, 100, 1), nullptr);
    b.workers.finish();
    // Asked for frame 100, the window covers [36, 165): 64 frames of margin either side.
    for (qint64 frame : {36, 100, 164}) {
        const float *v = b.data.samples(1, frame, 1);
        ASSERT_NE(v, nullptr) << frame;
        EXPECT_EQ(*v, b.samples[1][size_t(frame)]);
    }
    EXPECT_EQ(b.workers.pending(), 0);
    EXPECT_EQ(b.data.samples(0, 35, 1), nullptr);
    EXPECT_EQ(b.workers.pending(), 1) << "outside the window: a new request";
    b.workers.finish();

    // A request inside a pending one starts nothing more.
    EXPECT_EQ(b.data.samples(0, 20000, 1000), nullptr);
    EXPECT_EQ(b.data.samples(0, 20100, 10), nullptr);
    EXPECT_EQ(b.workers.pending(), 1);
    b.workers.finish();
    const float *run = b.data.samples(0, 20000, 1000);
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(std::equal(run, run + 1000, b.samples[0].begin() + 20000));

    // Refused without a request: beyond the end, negative starts, no such channel, no count.
    const qint64 n = b.length();
    EXPECT_EQ(b.data.samples(0, n - 9, 10), nullptr);
    EXPECT_EQ(b.data.samples(0, -1, 10), nullptr);
    EXPECT_EQ(b.data.samples(2, 0, 10), nullptr);
    EXPECT_EQ(b.data.samples(0, 0, 0), nullptr);
    EXPECT_EQ(b.workers.pending(), 0);
}

TEST(WaveformData, AShortFilesOverviewIsComputedFromItsSamplesOnce)
{
    test::EditorFixture f;
    Workers workers;
    WaveformData data(&workers);
    // 10 000 frames in 1000 columns: 10 frames a column, too fine for the peaks.
    const QString file = f.soxFile(QStringLiteral("short.wav"), kRate, 2,
                                   {"10000s", "sine", "3000", "square", "700", "vol", "0.6"});
    const ChannelSamples samples = f.soxSamples(file, 2);
    services::WaveItem *item = f.open(file);
    ASSERT_TRUE(item);
    data.setDocument(item->document(), item->peakView(), f.store());
    ASSERT_TRUE(test::waitUntil([&] { return data.peaksComplete(); }));

    LaneColumns first;
    ASSERT_TRUE(data.overview(1000, &first));
    EXPECT_EQ(workers.pending(), 1);
    // Meanwhile: the 256-frame bucket each column falls in.
    const Expected bucket = levels(samples, -1, 256, 512);
    EXPECT_FLOAT_EQ(first.max[30], bucket.max);
    workers.finish();

    LaneColumns exact;
    ASSERT_TRUE(data.overview(1000, &exact));
    EXPECT_EQ(workers.pending(), 0) << "the same width and revision: the cached columns";
    for (int i = 0; i < 1000; ++i) {
        const Expected x = levels(samples, -1, i * 10, (i + 1) * 10);
        ASSERT_EQ(exact.stateAt(i), ColumnState::Value) << i;
        EXPECT_EQ(exact.min[i], x.min) << i;
        EXPECT_EQ(exact.max[i], x.max) << i;
        EXPECT_NEAR(exact.rms[i], x.rms, 1e-6) << i;
    }
    // Another width is another overview.
    LaneColumns wider;
    data.overview(1250, &wider);
    EXPECT_EQ(workers.pending(), 1);
    workers.finish();

    // Refusals and the empty cases.
    EXPECT_FALSE(data.overview(0, &wider));
    EXPECT_EQ(wider.size(), 0);
    WaveformData unbound(&workers);
    EXPECT_FALSE(unbound.overview(100, &wider));
    EXPECT_FALSE(unbound.columns(ViewRange{0, 1, 100, 0}, 0, &wider));
    EXPECT_EQ(wider.size(), 100);
    ASSERT_TRUE(item->document()->deleteAudio({0, item->document()->length()}));
    EXPECT_TRUE(data.overview(100, &wider));
    EXPECT_TRUE(std::all_of(wider.state.begin(), wider.state.end(), [](char s) { return s == 0; }));
}

TEST(WaveformData, AWindowReadBeforeAnEditIsNeverShownAfterIt)
{
    Bound b;
    ASSERT_TRUE(b.waitForPeaks());
    const ViewRange span{20000.0, 2.0, 200, b.length()};
    LaneColumns out;
    b.data.columns(span, 0, &out);
    b.workers.finish();
    ASSERT_NE(b.data.samples(0, 20100, 10), nullptr);

    // The result stored before the edit carries the old revision: not used.
    ASSERT_TRUE(b.item->document()->silence({20050, 100}, model::WaveDocument::AllChannels));
    EXPECT_EQ(b.data.samples(0, 20100, 10), nullptr);
    // A job still running across an edit: its result is not the newest request's.
    b.data.columns(span, 0, &out);
    ASSERT_TRUE(b.item->document()->silence({20200, 50}, model::WaveDocument::AllChannels));
    b.data.columns(span, 0, &out);
    b.workers.finish();
    const float *v = b.data.samples(0, 20000, 300);
    ASSERT_NE(v, nullptr);
    for (qint64 f = 20000; f < 20300; ++f) {
        const bool silenced = (f >= 20050 && f < 20150) || (f >= 20200 && f < 20250);
        EXPECT_EQ(v[f - 20000], silenced ? 0.0f : b.samples[0][size_t(f)]) << f;
    }
    ASSERT_TRUE(b.data.columns(span, 0, &out));
    EXPECT_EQ(out.min[40], 0.0f); // frames 20080, 20081
    EXPECT_EQ(out.max[40], 0.0f);
}

// Revisions count per document: two files opened alike stand at the same revision, so only
// the request id can tell a result for the earlier one from one for the document shown now.
TEST(WaveformData, AResultForTheDocumentBoundBeforeIsNeverShown)
{
    test::EditorFixture f;
    Workers workers;
    WaveformData data(&workers);
    const QString fileA = f.soxFile(QStringLiteral("a.wav"), kRate, 1, {"10000s", "sine", "500", "vol", "0.9"});
    const QString fileB = f.soxFile(QStringLiteral("b.wav"), kRate, 1, {"10000s", "sine", "500", "vol", "0.1"});
    services::WaveItem *a = f.open(fileA);
    services::WaveItem *b = f.open(fileB);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->document()->revision(), b->document()->revision()) << "the case that needs the request id";
    const ChannelSamples samplesB = f.soxSamples(fileB, 1);

    // The overview: A's job ends after B is bound.
    data.setDocument(a->document(), a->peakView(), f.store());
    LaneColumns out;
    data.overview(1000, &out);
    data.setDocument(b->document(), b->peakView(), f.store());
    workers.finish();
    ASSERT_TRUE(test::waitUntil([&] { return data.peaksComplete(); }));
    data.overview(1000, &out);
    EXPECT_EQ(workers.pending(), 1) << "B's own overview is computed";
    workers.finish();
    ASSERT_TRUE(data.overview(1000, &out));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(out.max[i], levels(samplesB, -1, i * 10, (i + 1) * 10).max) << i;

    // The exact window likewise.
    data.setDocument(a->document(), a->peakView(), f.store());
    EXPECT_EQ(data.samples(0, 5000, 100), nullptr);
    data.setDocument(b->document(), b->peakView(), f.store());
    workers.finish();
    EXPECT_EQ(data.samples(0, 5000, 100), nullptr) << "A's samples must not be shown for B";
    workers.finish();
    const float *v = data.samples(0, 5000, 100);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(std::equal(v, v + 100, samplesB[0].begin() + 5000));

    // Unbound: every query fails, and a late result reaches nothing.
    data.samples(0, 100, 10);
    data.setDocument(nullptr, nullptr, nullptr);
    workers.finish();
    EXPECT_EQ(data.samples(0, 100, 10), nullptr);
    EXPECT_FALSE(data.columns(ViewRange{0, 1, 10, 0}, 0, &out));
    EXPECT_DOUBLE_EQ(data.peakProgress(), 1.0);
}

TEST(WaveformData, NewPeaksAndEditsAnnounceNewData)
{
    Bound b;
    ASSERT_TRUE(b.waitForPeaks());
    QSignalSpy updated(&b.data, &WaveformData::updated);
    const quint64 before = b.data.generation();
    ASSERT_TRUE(b.item->document()->silence({0, 100}, model::WaveDocument::AllChannels));
    ASSERT_GE(updated.count(), 1);
    const quint64 announced = quint64(updated.count());
    EXPECT_EQ(b.data.generation(), before + announced);
    // Binding raises the generation without announcing.
    b.bind(b.item);
    EXPECT_EQ(b.data.generation(), before + announced + 1);
    EXPECT_EQ(quint64(updated.count()), announced);
}
