/*
 * Renders effects offline and checks that the result lines up with the input. A source is read in
 * chunks, a processor made by the factory runs over the range in blocks, and its reported latency
 * is removed from the output. The progress callback covers reading in the first half of the scale
 * and processing in the second, and returning false from it stops the render. A delay probe with
 * static records shows what happened inside, since the render makes its processor itself.
 */
#include "core/EffectDescriptor.h"
#include "dsp/MemorySource.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/ProcessorOffline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace cv;
using namespace cv::dsp::fx;

namespace {

// A pure delay of `latency` frames that reports it, so a compensated render must
// give back its input exactly.
class DelayProbe : public Processor
{
public:
    explicit DelayProbe(core::Frames latency = 0) : m_latency(latency) {}
    core::Frames latencyFrames() const override { return m_latency; }

    // Static because the tests never hold the processor that a render creates. The values outlive
    // it and carry over between tests, so `made` is only meaningful as a difference from an
    // earlier reading.
    inline static core::ProcessSpec lastSpec;
    inline static double lastGain = 0.0;
    inline static int made = 0;

protected:
    void allocate() override
    {
        lastSpec = m_spec;
        ++made;
        // One delay line per channel, each exactly as long as the latency. With a latency of 0 the
        // lines are empty and must not be indexed.
        m_lines.assign(static_cast<size_t>(m_spec.channels), std::vector<float>(static_cast<size_t>(m_latency)));
    }
    void readParams(const core::ParamValues &values) override { m_gain = values.number("gain", 1.0); }
    void clearState() override
    {
        for (auto &line : m_lines)
            std::fill(line.begin(), line.end(), 0.0f);
        m_pos = 0;
    }
    // Swaps each sample with the one stored `m_latency` frames earlier. With a latency of 3, the
    // input 1, 2, 3, 4 comes out as 0, 0, 0, 1. The gain is applied on the way into the line, so a
    // gain change reaches the output only after the delay.
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        lastGain = m_gain;
        const int channels = std::min(m_spec.channels, block.channelCount);
        size_t pos = m_pos;
        for (int c = 0; c < channels; ++c) {
            // Every channel starts from the same position, and `m_pos` moves on only after the
            // last one. Advancing it per channel would shift the second channel's reads against
            // the first.
            pos = m_pos;
            for (core::Frames i = 0; i < block.frames; ++i) {
                float &x = block.channels[c][i];
                const float in = float(x * m_gain);
                // Without this branch a latency of 0 would index an empty line and take a
                // remainder by zero.
                if (m_latency > 0) {
                    x = m_lines[size_t(c)][pos];
                    m_lines[size_t(c)][pos] = in;
                    pos = (pos + 1) % size_t(m_latency);
                } else {
                    x = in;
                }
            }
        }
        m_pos = pos;
    }

private:
    core::Frames m_latency;
    double m_gain = 1.0;
    std::vector<std::vector<float>> m_lines;
    size_t m_pos = 0;
};

// Gives each sample a value that tells its place: channel 2, frame 1000 holds 2001001. Frames
// count from 1, so no input sample equals the zeros of a delay line or of padding. The values used
// here stay below 2^24, where a float still holds every integer exactly, which allows exact
// comparisons.
core::AudioBuffer rampBuffer(int channels, core::Frames frames)
{
    core::AudioBuffer buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (core::Frames f = 0; f < frames; ++f)
            buffer.channel(c)[f] = float(f + 1) + 1000000.0f * float(c);
    return buffer;
}

// Reports a plausible format and length so that a render gets as far as reading, where it fails.
// Its error text is expected to reach the caller unchanged.
class FailingSource : public core::AudioSource
{
public:
    int sampleRate() const override { return 44100; }
    int channelCount() const override { return 1; }
    core::Frames frameCount() const override { return 1000; }
    bool read(core::Frames, core::Frames, float *const *) override { return false; }
    QString errorString() const override { return QStringLiteral("The file could not be read."); }
};

} // namespace

TEST(RunProcessor, CompensatesLatency)
{
    // Latencies below, at and above one block, and a range shorter than the latency.
    const struct {
        core::Frames latency;
        core::Frames frames;
    } cases[] = {{0, 10000}, {3072, 10000}, {4096, 10000}, {6144, 10000}, {5000, 300}, {3, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "latency " << c.latency << ", " << c.frames << " frames");
        const core::AudioBuffer input = rampBuffer(2, c.frames);
        core::AudioBuffer buffer = input;
        DelayProbe probe(c.latency);
        // The block size given here must cover the one passed to runProcessor, and prepare has to
        // come first because it allocates the delay lines.
        probe.prepare({48000, 2, 4096, true});
        runProcessor(probe, &buffer, 4096);
        ASSERT_EQ(buffer.channels, 2);
        ASSERT_EQ(buffer.frames, c.frames);
        EXPECT_EQ(buffer.samples, input.samples);
    }
}

TEST(RunProcessor, DropsOnlyTheLatency)
{
    // A processor that does not delay but claims 3072 frames of latency: output frame k
    // is stream frame k + 3072, so the last 3072 frames are what the trailing zeros gave.
    class Claims : public DelayProbe
    {
    public:
        // Only the claim changes: the delay lines are sized from `m_latency`, which stays 0, so
        // samples pass straight through.
        core::Frames latencyFrames() const override { return 3072; }
    };
    const core::AudioBuffer input = rampBuffer(1, 10000);
    core::AudioBuffer buffer = input;
    Claims probe;
    probe.prepare({48000, 1, 4096, true});
    runProcessor(probe, &buffer, 4096);
    // Output frame 0 must hold input frame 3072, whose value is 3073, and the last frame checked
    // here, 6927, holds input frame 9999.
    for (core::Frames k = 0; k < 10000 - 3072; ++k)
        ASSERT_EQ(buffer.channel(0)[k], input.channel(0)[k + 3072]) << k;
    for (core::Frames k = 10000 - 3072; k < 10000; ++k)
        ASSERT_EQ(buffer.channel(0)[k], 0.0f) << k;
}

TEST(ProcessorOffline, RendersWithProgressAndOfflineSpec)
{
    const core::AudioBuffer input = rampBuffer(3, 150000);
    dsp::MemorySource source(input, 44100);
    // A lambda instead of maker, because the probe needs a latency of 1000 passed to its
    // constructor.
    ProcessorOffline offline([] { return std::unique_ptr<core::EffectProcessor>(std::make_unique<DelayProbe>(1000)); });
    core::ParamValues params;
    params.numbers.insert("gain", 0.5);
    std::vector<double> fractions;
    core::AudioBuffer out;
    QString error;
    ASSERT_TRUE(offline.render(source, 1000, 140000, params, &out,
                               [&](double f) { fractions.push_back(f); return true; }, &error));
    EXPECT_TRUE(error.isEmpty());
    // Sample rate and channel count come from the source; the block size of 4096 and the offline
    // flag come from the renderer.
    EXPECT_EQ(DelayProbe::lastSpec, (core::ProcessSpec{44100, 3, 4096, true}));
    EXPECT_EQ(DelayProbe::lastGain, 0.5);
    ASSERT_EQ(out.channels, 3);
    ASSERT_EQ(out.frames, 140000);
    for (const core::Frames k : {core::Frames(0), core::Frames(77777), core::Frames(139999)})
        EXPECT_EQ(out.channel(2)[k], 0.5f * input.channel(2)[1000 + k]) << k;

    // Three read chunks, the processing at every 65536 frames (a cancel is heard within
    // that), then the end.
    ASSERT_EQ(fractions.size(), 6u);
    // Reading 140000 frames takes chunks of 65536, 65536 and 8928, reported as about 0.234, 0.468
    // and 0.5. Processing runs over 141000 frames, the range plus the latency that is dropped
    // later, and reports about 0.732 and 0.965 before the final 1.0.
    EXPECT_DOUBLE_EQ(fractions[0], 0.5 * 65536.0 / 140000.0);
    EXPECT_DOUBLE_EQ(fractions[2], 0.5);
    EXPECT_DOUBLE_EQ(fractions[3], 0.5 + 0.5 * 65536.0 / (140000.0 + 1000.0));
    EXPECT_DOUBLE_EQ(fractions[5], 1.0);
    ASSERT_TRUE(offline.render(source, 0, 10, params, &out, {}, nullptr)); // no progress function
}

TEST(ProcessorOffline, CancelAndFailures)
{
    const core::AudioBuffer input = rampBuffer(1, 200000);
    dsp::MemorySource source(input, 48000);
    ProcessorOffline offline(maker<DelayProbe>());
    core::AudioBuffer out;
    QString error;

    // Cancelled while reading: no processor is made, no text.
    const int madeBefore = DelayProbe::made;
    // The first chunk reports 0.5 * 65536 / 200000 = 0.164 and passes; the second reports 0.328
    // and is refused, before the factory is called.
    EXPECT_FALSE(offline.render(source, 0, 200000, {}, &out, [](double f) { return f < 0.3; }, &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(DelayProbe::made, madeBefore);

    // Cancelled at the end: the answer to 1.0 decides.
    EXPECT_FALSE(offline.render(source, 0, 1000, {}, &out, [](double f) { return f < 1.0; }, &error));
    EXPECT_TRUE(error.isEmpty());
    // This time the processor was made, since the refusal came only after the short range had been
    // processed.
    EXPECT_EQ(DelayProbe::made, madeBefore + 1);

    FailingSource failing;
    EXPECT_FALSE(offline.render(failing, 0, 1000, {}, &out, {}, &error));
    EXPECT_EQ(error, "The file could not be read.");

    // The source reads fine here, so the error text comes from the empty factory.
    ProcessorOffline empty(core::ProcessorFactory{});
    EXPECT_FALSE(empty.render(source, 0, 100, {}, &out, {}, &error));
    EXPECT_EQ(error, "The effect could not be created.");
}

TEST(ProcessorOffline, LongRangesReportProgressAndStopWhileProcessed)
{
    // More than two report periods: the processing half of the scale is reported too,
    // and a cancel there stops the render without an error text.
    const core::Frames length = 2 * kProgressFrames + 5000;
    const core::AudioBuffer input = rampBuffer(1, length);
    dsp::MemorySource source(input, 48000);
    ProcessorOffline offline(maker<DelayProbe>());
    std::vector<double> fractions;
    core::AudioBuffer out;
    ASSERT_TRUE(offline.render(source, 0, length, {}, &out, [&](double f) { fractions.push_back(f); return true; },
                               nullptr));
    EXPECT_EQ(out.samples, input.samples);
    const auto processing = std::count_if(fractions.begin(), fractions.end(), [](double f) { return f > 0.5 && f < 1.0; });
    // The filter leaves out the last read report, exactly 0.5, and the final 1.0. What remains are
    // the reports after one and two full periods; the 5000 frames left over do not fill a third.
    EXPECT_EQ(processing, 2);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    QString error;
    // Accepts every report of the reading half and refuses the first one from processing.
    EXPECT_FALSE(offline.render(source, 0, length, {}, &out, [](double f) { return f <= 0.5; }, &error));
    EXPECT_TRUE(error.isEmpty());
}

TEST(ProcessorOffline, AddOfflineCopiesTheFactory)
{
    core::EffectDescriptor descriptor("delayProbe", "Delay Probe", core::CategorySpecial, {});
    descriptor.makeProcessor = maker<DelayProbe>();
    addOffline(descriptor);
    ASSERT_TRUE(descriptor.makeOffline);
    descriptor.makeProcessor = nullptr; // the offline factory holds its own copy

    const core::AudioBuffer input = rampBuffer(1, 64);
    dsp::MemorySource source(input, 48000);
    const std::unique_ptr<core::OfflineEffect> effect = descriptor.makeOffline();
    ASSERT_TRUE(effect);
    core::AudioBuffer out;
    // With no parameters the gain falls back to 1.0 and the probe has no latency, so the output
    // must equal the input.
    ASSERT_TRUE(effect->render(source, 0, 64, {}, &out, {}, nullptr));
    EXPECT_EQ(out.samples, input.samples);
}
