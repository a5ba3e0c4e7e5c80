/*
 * Checks a source that mixes the channels of another through a gain matrix, one row per output and
 * one gain per input. The default matrices are compared on their own first; then constant-valued
 * channels go through the mixer, so a single expected number per output proves a whole row. A last
 * test puts a failing source underneath to see what the mixer does with its result, its error text
 * and its samples.
 */
#include "media/ChannelMixSource.h"

#include "dsp/MemorySource.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using cv::core::AudioBuffer;
using cv::core::AudioSource;
using cv::core::Frames;
using cv::dsp::MemorySource;
using cv::media::ChannelMatrix;
using cv::media::ChannelMixSource;
using cv::media::defaultMixMatrix;

namespace {

const float w = 0.70710677f; // sqrt(1/2) as a float
const float h = 0.35355338f; // half of it

// Input channel c holds the constant c + 1, so an output's value is its row's dot product.
AudioBuffer channelsNumbered(int channels, Frames frames)
{
    AudioBuffer buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        std::fill(buffer.channel(c), buffer.channel(c) + frames, float(c + 1));
    return buffer;
}

// Delivers usable samples and still reports failure, so a test can tell whether the mixer drops
// the data or mixes it before passing the failure on.
class FailingMixInput : public AudioSource
{
public:
    int sampleRate() const override { return 44100; }
    int channelCount() const override { return 2; }
    Frames frameCount() const override { return 100; }
    bool read(Frames, Frames frames, float *const *channels) override
    {
        std::fill(channels[0], channels[0] + frames, 0.5f);
        std::fill(channels[1], channels[1] + frames, 0.0f);
        return false;
    }
    QString errorString() const override { return QStringLiteral("Cannot read take.wav."); }
};

} // namespace

TEST(ChannelMixSource, DefaultMatrices)
{
    struct Case {
        int inputs, outputs;
        ChannelMatrix expected;
    };
    // Folding 6 to 1 halves the sum of the two 6 to 2 rows: fronts 1/2, centre (w + w)/2 = w,
    // surrounds w/2 = h. No outputs gives no rows, while no inputs still gives one empty row per
    // output.
    const Case cases[] = {
        {2, 2, {{1, 0}, {0, 1}}},
        {2, 1, {{0.5f, 0.5f}}},
        {1, 2, {{1}, {1}}},
        {1, 6, {{1}, {1}, {0}, {0}, {0}, {0}}},
        {6, 2, {{1, 0, w, 0, w, 0}, {0, 1, w, 0, 0, w}}},
        {8, 2, {{1, 0, w, 0, w, 0, w, 0}, {0, 1, w, 0, 0, w, 0, w}}},
        {6, 1, {{0.5f, 0.5f, w, 0, h, h}}},
        {8, 1, {{0.5f, 0.5f, w, 0, h, h, h, h}}},
        {4, 1, {{0.25f, 0.25f, 0.25f, 0.25f}}},
        {4, 2, {{1, 0, 0, 0}, {0, 1, 0, 0}}},                       // quad keeps the fronts
        {2, 6, {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}, // stereo to 5.1: the diagonal
        {6, 4, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}}},
        {0, 2, {{}, {}}},
        {2, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputs << " -> " << c.outputs);
        // Vector equality is exact, so w and h must be the very floats the function yields.
        EXPECT_EQ(defaultMixMatrix(c.inputs, c.outputs), c.expected);
    }
}

TEST(ChannelMixSource, MixesThroughTheMatrix)
{
    struct Case {
        const char *name;
        int inputs;
        ChannelMatrix matrix;
        std::vector<float> expected; // one constant per output channel
    };
    // In the fold-down the inputs hold 1 to 6, so the left row gives 1 + 3w + 5w and the right 2 +
    // 3w + 6w.
    const Case cases[] = {
        {"identity", 2, {{1, 0}, {0, 1}}, {1, 2}},
        {"swap", 2, {{0, 1}, {1, 0}}, {2, 1}},
        {"gains", 3, {{0.5f, 0.25f, 2.0f}}, {0.5f + 0.5f + 6.0f}},
        {"silent row", 2, {{0, 0}, {1, 1}}, {0, 3}},
        {"short row counts missing gains as 0", 3, {{1}, {0, 1}}, {1, 2}},
        {"extra gains are ignored", 2, {{1, 1, 5, 5}}, {3}},
        {"more rows than inputs", 1, {{1}, {2}, {-1}}, {1, 2, -1}},
        {"5.1 fold-down", 6, defaultMixMatrix(6, 2), {1 + 3 * w + 5 * w, 2 + 3 * w + 6 * w}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AudioBuffer buffer = channelsNumbered(c.inputs, 64);
        MemorySource inner(buffer, 48000);
        std::unique_ptr<ChannelMixSource> mix = cv::media::channelMixSource(inner, c.matrix);
        EXPECT_EQ(mix->channelCount(), int(c.matrix.size()));
        EXPECT_EQ(mix->sampleRate(), 48000);
        EXPECT_EQ(mix->frameCount(), 64);
        // Two reads of different sizes: the scratch is reused and must not leak stale samples.
        for (Frames count : {Frames(40), Frames(16)}) {
            AudioBuffer out(mix->channelCount(), count + 8);
            // The 99 fill exposes any sample that the read leaves unwritten.
            std::fill(out.samples.begin(), out.samples.end(), 99.0f);
            std::vector<float *> ptrs;
            for (int k = 0; k < out.channels; ++k)
                ptrs.push_back(out.channel(k));
            // Starting at 64 - count and asking for count + 8 frames runs 8 past the end: with 40,
            // frames 24 to 71, of which the last 8 must come back as silence.
            ASSERT_TRUE(mix->read(64 - count, count + 8, ptrs.data()));
            for (int k = 0; k < out.channels; ++k) {
                EXPECT_FLOAT_EQ(out.channel(k)[0], c.expected[size_t(k)]) << "output " << k;
                EXPECT_FLOAT_EQ(out.channel(k)[count - 1], c.expected[size_t(k)]) << "output " << k;
                EXPECT_EQ(out.channel(k)[count + 7], 0.0f) << "past the end, output " << k;
            }
        }
    }
}

TEST(ChannelMixSource, FailedInnerReadIsPassedOnAndStillMixed)
{
    FailingMixInput inner;
    ChannelMixSource mix(inner, {{2, 1}});
    std::vector<float> out(10, 9.0f);
    float *ptrs[] = {out.data()};
    EXPECT_FALSE(mix.read(0, 10, ptrs));
    EXPECT_EQ(mix.errorString(), QStringLiteral("Cannot read take.wav."));
    // 2 * 0.5 + 1 * 0 = 1, not the initial 9, so the samples were mixed despite the failure.
    EXPECT_EQ(out[3], 1.0f);
    // A read of no frames succeeds even though the inner read would return false.
    EXPECT_TRUE(mix.read(0, 0, ptrs));
}
