/*
 * Compares the waveform columns a view gives with levels computed straight from the document's
 * samples. The view draws on a peak store, which builds peaks from blocks or takes them ready-made
 * through insert, and it marks columns as not valid while their peaks are missing. The tests cover
 * pixel sizes on and off the peak grid, documents whose peaks are partly there, a build overtaken
 * by inserted peaks, silence without blocks and requests that are refused.
 */
#include "services/PeakView.h"

#include "DocumentFixture.h"
#include "services/PeakStore.h"
#include "support/Signals.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;

namespace {

// The defaults describe a column with no audio: zeros and not valid.
struct Column {
    float minimum = 0.0f, maximum = 0.0f, rms = 0.0f;
    bool valid = false;
};

// Levels read straight from the samples the document plays.
Column direct(const core::AudioBuffer &audio, core::Frames from, core::Frames to, int channel)
{
    Column c;
    // A column may stick out at either end of the audio, and only the part inside counts. With
    // nothing inside it stays not valid, which is what the view must report for a pixel past the
    // end.
    from = std::max<core::Frames>(0, from);
    to = std::min(to, audio.frames);
    if (from >= to)
        return c;
    // Start values far outside the range of the audio, so the first sample replaces both.
    c.minimum = 1e30f;
    c.maximum = -1e30f;
    double squares = 0.0;
    int lanes = 0;
    // A channel of -1 folds all channels into one column; otherwise the number must be a channel
    // of the buffer. The rms divides by the lanes counted here as well as by the frames.
    for (int ch = 0; ch < audio.channels; ++ch) {
        if (channel >= 0 && ch != channel)
            continue;
        ++lanes;
        for (core::Frames f = from; f < to; ++f) {
            const float x = audio.channel(ch)[f];
            c.minimum = std::min(c.minimum, x);
            c.maximum = std::max(c.maximum, x);
            squares += double(x) * double(x);
        }
    }
    c.rms = float(std::sqrt(squares / double((to - from) * lanes)));
    c.valid = true;
    return c;
}

std::vector<Column> columnsOf(services::PeakView &view, core::Frames start, double fpp, int count, int channel)
{
    const size_t n = static_cast<size_t>(count);
    std::vector<float> mins(n), maxs(n), rms(n);
    std::vector<unsigned char> valid(n);
    // EXPECT and not ASSERT, since a fatal check can only be used in a function that returns
    // nothing.
    EXPECT_TRUE(view.columns(start, fpp, count, channel, mins.data(), maxs.data(), rms.data(), valid.data()));
    std::vector<Column> out;
    for (size_t j = 0; j < size_t(count); ++j)
        out.push_back({mins[j], maxs[j], rms[j], valid[j] != 0});
    return out;
}

// Noise whose level moves, so neighbouring buckets differ.
core::AudioBuffer movingNoise(core::Frames frames, uint32_t seed)
{
    core::AudioBuffer b = test::bufferOf({test::whiteNoise(frames, -12.0, seed), test::whiteNoise(frames, -12.0, seed + 1)});
    // The factor swings between 0.2 and 1.0, and the channel number shifts its phase, so the two
    // channels differ in level at the same frame.
    for (int c = 0; c < 2; ++c)
        for (core::Frames f = 0; f < frames; ++f)
            b.channel(c)[f] *= float(0.2 + 0.8 * std::fabs(std::sin(double(f) / 9000.0 + c)));
    return b;
}

class PeakViewTest : public ::testing::Test
{
protected:
    // The store points into the fixture and the view at both, so this order matters: members are
    // built from top to bottom and destroyed in reverse.
    test::DocumentFixture fixture;
    services::PeakStore store{&fixture.store, fixture.dir.filePath("Peaks"), 1 << 20};
    services::PeakView view{&store, &fixture.store};
};

} // namespace

// Pieces reversed, inverted, moved and silent, all on the 65536-frame grid in both the
// document and their block, end in a piece whose end is off every grid. At zooms whose pixels
// lie on the grid the columns equal a direct min/max of what the document plays.
TEST_F(PeakViewTest, ColumnsEqualADirectMinMaxAtEveryZoom)
{
    fixture.load(movingNoise(400000, 11));
    model::WaveDocument &doc = fixture.document;
    // Removing 65536 frames and later inserting as many of silence brings the length back to
    // 400000. The gain of -1 inverts its piece, and the last piece runs from 262144 to the end.
    ASSERT_TRUE(doc.deleteAudio({65536, 65536}));
    ASSERT_TRUE(doc.amplify({131072, 65536}, -1.0, ~0u));
    ASSERT_TRUE(doc.reverse({0, 65536}, ~0u));
    ASSERT_TRUE(doc.insertSilence(196608, 65536));
    ASSERT_EQ(doc.length(), 400000);
    view.setDocument(&doc);
    const core::AudioBuffer audio = fixture.samples();

    for (const double fpp : {256.0, 1024.0, 4096.0, 16384.0, 65536.0, 131072.0}) {
        // At 256 frames a pixel this gives 1564 columns; the last starts at 400128, past the end,
        // and must be reported as not valid.
        const int count = int(std::ceil(400000.0 / fpp)) + 1; // one pixel past the end
        for (const int channel : {-1, 0, 1}) {
            SCOPED_TRACE(std::to_string(fpp) + " channel " + std::to_string(channel));
            const std::vector<Column> got = columnsOf(view, 0, fpp, count, channel);
            for (int j = 0; j < count; ++j) {
                const Column want = direct(audio, core::Frames(j * fpp), core::Frames((j + 1) * fpp), channel);
                ASSERT_EQ(got[size_t(j)].valid, want.valid) << j;
                // Minimum and maximum are copied from samples and must match exactly. The rms is
                // put together from sums, so it gets a small relative tolerance with a floor for
                // quiet columns.
                ASSERT_EQ(got[size_t(j)].minimum, want.minimum) << j;
                ASSERT_EQ(got[size_t(j)].maximum, want.maximum) << j;
                ASSERT_NEAR(got[size_t(j)].rms, want.rms, 1e-4f * std::max(want.rms, 1e-3f)) << j;
            }
        }
    }

    // Closer than a bucket the document itself is read, from any start.
    const std::vector<Column> fine = columnsOf(view, 12345, 100.0, 50, -1);
    for (int j = 0; j < 50; ++j) {
        const Column want = direct(audio, 12345 + j * 100, 12345 + (j + 1) * 100, -1);
        ASSERT_EQ(fine[size_t(j)].minimum, want.minimum);
        ASSERT_EQ(fine[size_t(j)].maximum, want.maximum);
    }

    // Off the grid a column covers its pixel and at most the grid around it.
    const std::vector<Column> loose = columnsOf(view, 1000, 3000.0, 100, -1);
    // A wider column may take in louder frames next to its pixel, so it can show more than the
    // pixel holds but must never hide a peak inside it.
    for (int j = 0; j < 100; ++j) {
        const Column want = direct(audio, 1000 + j * 3000, 1000 + (j + 1) * 3000, -1);
        ASSERT_TRUE(loose[size_t(j)].valid);
        ASSERT_LE(loose[size_t(j)].minimum, want.minimum);
        ASSERT_GE(loose[size_t(j)].maximum, want.maximum);
    }
    EXPECT_TRUE(view.isComplete());
    EXPECT_EQ(view.progress(), 1.0);
}

TEST_F(PeakViewTest, ColumnsWaitForPeaksThatAreStillMissing)
{
    fixture.load(movingNoise(102400, 3));
    model::WaveDocument &doc = fixture.document;
    const core::Id first = model::blocksOf(doc.data()->lanes).first();
    // A second block of the same length after the first.
    const core::Id second = fixture.store.writeBufferBlock(movingNoise(102400, 5), 48000);
    ASSERT_TRUE(doc.paste(102400, model::fragmentOfBlock(fixture.store.info(second)), ~0u));
    view.setDocument(&doc);
    // Asking for the first block's peaks gets them built, so only the second block can hold the
    // view back.
    ASSERT_TRUE(store.peaks(first));

    std::unique_ptr<core::AudioSource> source = fixture.store.open(second);
    const std::shared_ptr<media::PeakData> whole = media::buildPeaks(*source);
    std::shared_ptr<media::PeakData> half = media::buildPeaks(*source);
    // The second half of the block is marked as missing. With the first block complete, 102400 +
    // 51200 of 204800 frames are there, which is the 0.75 below.
    half->setMissingRanges({{51200, 102400}});
    store.insert(second, half);
    EXPECT_FALSE(view.isComplete());
    EXPECT_DOUBLE_EQ(view.progress(), 0.75);
    // Column 10 starts at frame 40960, inside the complete first block.
    const std::vector<Column> before = columnsOf(view, 0, 4096.0, 50, -1);
    EXPECT_TRUE(before[10].valid);
    EXPECT_FALSE(before[45].valid); // frames 184320.. lie in the missing half
    EXPECT_EQ(before[45].maximum, 0.0f);

    QSignalSpy changed(&view, &services::PeakView::changed);
    store.insert(second, whole);
    store.insert(second, whole);
    // The notice comes after a delay, so the event loop has to run. Events are processed once more
    // afterwards to let a wrong second notice arrive before the count.
    ASSERT_TRUE(changed.wait(1000));
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1); // arrivals within 40 ms give one notice
    EXPECT_TRUE(columnsOf(view, 0, 4096.0, 50, -1)[45].valid);
    EXPECT_TRUE(view.isComplete());
}

TEST_F(PeakViewTest, InsertedPeaksReplaceARunningBuild)
{
    const core::Id block = fixture.store.writeBufferBlock(movingNoise(1200000, 9), 48000);
    std::unique_ptr<core::AudioSource> source = fixture.store.open(block);
    const std::shared_ptr<media::PeakData> made = media::buildPeaks(*source);
    store.peaks(block); // longer than a block computed at once: built in the background
    QSignalSpy changed(&store, &services::PeakStore::peaksChanged);
    store.insert(block, made);
    // The very object that was inserted must come back, not an equal one from the build that was
    // already under way.
    EXPECT_EQ(store.peaks(block), made);
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).value<core::Id>(), block);
}

TEST_F(PeakViewTest, SilenceOnlyDocumentsAreComplete)
{
    // Nothing is loaded through the fixture here, so the document has to be given its block store
    // by hand.
    fixture.document.setBlockStore(&fixture.store);
    fixture.document.reset(model::WaveData(48000, core::fromChannelCount(2), 24, false));
    ASSERT_TRUE(fixture.document.insertSilence(0, 70000));
    view.setDocument(&fixture.document);
    // Silence refers to no block, so there are no peaks to wait for.
    EXPECT_TRUE(view.isComplete());
    EXPECT_EQ(view.progress(), 1.0);
    const std::vector<Column> columns = columnsOf(view, 0, 65536.0, 2, -1);
    // The second column covers frames 65536 to 70000 only; a partly filled pixel is valid.
    EXPECT_TRUE(columns[1].valid);
    EXPECT_EQ(columns[1].maximum, 0.0f);

    // A view without a document refuses columns but counts as complete, as it has nothing left to
    // wait for.
    services::PeakView idle(&store, &fixture.store);
    float m = 0;
    EXPECT_FALSE(idle.columns(0, 300.0, 1, -1, &m, &m, &m, nullptr));
    EXPECT_TRUE(idle.isComplete());
    EXPECT_FALSE(view.columns(0, 300.0, 1, 2, &m, &m, &m, nullptr)); // no channel 2
    EXPECT_FALSE(view.columns(0, 0.0, 1, -1, &m, &m, &m, nullptr));
}
