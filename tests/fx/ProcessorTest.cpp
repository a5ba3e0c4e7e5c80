/*
 * Pins down the contract between the processor base class and its hooks, along with the ramp and
 * curve table that effects build on. A probe logs each hook, so the tests can compare the order in
 * which prepare, setParams, reset and process call them. The shared state that matters is the
 * pending snap flag: it is set until the first real block, and decides whether new parameters jump
 * or glide.
 */
#include "core/DenormalGuard.h"
#include "dsp/fx/CurveTable.h"

#include <limits>
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"

#include <gtest/gtest.h>

#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Set only where the SSE control register can be read; elsewhere the denormal test skips itself.
#define WL_TEST_MXCSR 1
#endif

using namespace cv;
using namespace cv::dsp::fx;

namespace {

// Logs its hooks and glides a gain over 4 samples, so snapping is visible.
class GainProbe : public Processor
{
public:
    QStringList log;
    // Copied inside processBlock, because the caller's setting is back in place by the time
    // process returns.
    uint32_t controlInBlock = 0;
    LinearRamp gain;
    double gainParam = 1.0;

    const core::ProcessSpec &spec() const { return m_spec; }
    bool snapPending() const { return m_snapPending; }

protected:
    void allocate() override
    {
        log.append("allocate");
        // The length has to be known before updateCoefficients sets a target, which is why it is
        // set in the hook that runs first.
        gain.length = 4;
    }
    void readParams(const core::ParamValues &values) override
    {
        log.append("readParams");
        // Only stores the value. Before prepare this is the one hook that runs, so the parameter
        // waits here until updateCoefficients turns it into a ramp target.
        gainParam = values.number("gain", 1.0);
    }
    void updateCoefficients() override
    {
        log.append("updateCoefficients");
        gain.setTarget(gainParam);
    }
    void snapSmoothers() override
    {
        log.append("snapSmoothers");
        gain.snap();
    }
    void clearState() override { log.append("clearState"); }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        log.append("processBlock");
        controlInBlock = core::DenormalGuard::controlWord();
        const int channels = std::min(m_spec.channels, block.channelCount);
        for (core::Frames i = 0; i < block.frames; ++i) {
            // One ramp step per frame, shared by all channels. Calling next inside the channel
            // loop would make a stereo glide run twice as fast and give the channels different
            // gains.
            const float g = float(gain.next());
            for (int c = 0; c < channels; ++c)
                block.channels[c][i] *= g;
        }
    }
};

core::ParamValues gainOf(double gain)
{
    core::ParamValues values;
    values.numbers.insert("gain", gain);
    return values;
}

// Processes `frames` samples of 1.0 on one channel and returns them.
std::vector<float> runOnes(Processor &p, int frames)
{
    std::vector<float> samples(static_cast<size_t>(frames), 1.0f);
    float *channels[] = {samples.data()};
    p.process(core::AudioBlock{channels, 1, frames});
    return samples;
}

} // namespace

TEST(Processor, HookOrder)
{
    GainProbe p;
    p.setParams(gainOf(0.5));
    EXPECT_EQ(p.log, (QStringList{"readParams"})); // before prepare: only recorded
    p.log.clear();

    p.prepare({});
    // The snap comes after updateCoefficients, so the ramp jumps to the target just set from the
    // stored 0.5 rather than to an older one.
    EXPECT_EQ(p.log, (QStringList{"allocate", "updateCoefficients", "clearState", "snapSmoothers"}));
    p.log.clear();

    p.setParams(gainOf(0.25)); // fresh: snaps
    EXPECT_EQ(p.log, (QStringList{"readParams", "updateCoefficients", "snapSmoothers"}));
    p.log.clear();

    runOnes(p, 8);
    p.setParams(gainOf(0.5)); // after a block: no snap, the ramp runs
    EXPECT_EQ(p.log, (QStringList{"processBlock", "readParams", "updateCoefficients"}));
    p.log.clear();

    p.reset();
    EXPECT_EQ(p.log, (QStringList{"clearState", "snapSmoothers"}));

    // Without prepare, reset and process must return without calling a hook, as nothing has been
    // allocated yet.
    GainProbe unprepared;
    unprepared.reset();
    runOnes(unprepared, 8);
    EXPECT_TRUE(unprepared.log.empty());
}

TEST(Processor, FreshFlagDecidesBetweenJumpAndGlide)
{
    GainProbe p;
    p.setParams(gainOf(0.5));
    p.prepare({});
    // Values given before prepare apply from the first sample, with no ramp.
    EXPECT_EQ(runOnes(p, 2), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_FALSE(p.snapPending());

    p.setParams(gainOf(0.9)); // glides over 4 samples: 0.6, 0.7, 0.8, 0.9
    const std::vector<float> glide = runOnes(p, 5);
    // The step is (0.9 - 0.5) / 4 = 0.1 and is added before the first sample is scaled, so the
    // glide starts at 0.6. The fifth sample shows that the ramp then holds its target.
    EXPECT_NEAR(glide[0], 0.6f, 1e-6);
    EXPECT_NEAR(glide[2], 0.8f, 1e-6);
    EXPECT_FLOAT_EQ(glide[4], 0.9f);

    p.reset();
    EXPECT_TRUE(p.snapPending());
    // Empty blocks are not processing: the flag stays and the next change still jumps.
    float *none[] = {nullptr};
    // Three ways to be empty: no frames, no channels, and no channel array. The only channel
    // pointer is null, so touching a sample would crash.
    p.process(core::AudioBlock{none, 1, 0});
    p.process(core::AudioBlock{none, 0, 16});
    p.process(core::AudioBlock{nullptr, 1, 16});
    EXPECT_TRUE(p.snapPending());
    p.setParams(gainOf(0.2));
    // A glide would have given 0.9 - 0.7 / 4 = 0.725 here; 0.2 on the first sample proves the
    // jump.
    EXPECT_FLOAT_EQ(runOnes(p, 1)[0], 0.2f);
    EXPECT_FALSE(p.snapPending());
}

TEST(Processor, PrepareClampsTheFormat)
{
    struct Case {
        core::ProcessSpec in;
        core::ProcessSpec out;
    };
    // Sample rates are held to 1000..384000 and channels to 1..8, and a block has at least one
    // frame. The offline flag passes through unchanged.
    const Case cases[] = {
        {{500, 0, 0, false}, {1000, 1, 1, false}},
        {{500000, 12, 1, true}, {384000, 8, 1, true}},
        {{44100, 6, -5, false}, {44100, 6, 1, false}},
        {{96000, -3, 8192, true}, {96000, 1, 8192, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.sampleRate << " Hz, " << c.in.channels << " ch");
        GainProbe p;
        // The format a processor assumes before prepare is called.
        EXPECT_EQ(p.spec(), (core::ProcessSpec{48000, 2, 4096, false}));
        p.prepare(c.in);
        EXPECT_EQ(p.spec(), c.out);
    }
}

TEST(Processor, DenormalsFlushedOnlyDuringTheBlock)
{
#ifdef WL_TEST_MXCSR
    constexpr uint32_t kFlushBits = 0x8040; // flush-to-zero and denormals-are-zero
    const uint32_t saved = _mm_getcsr();
    // Starts with both bits off, so finding them set inside the block can only be the work of
    // process.
    _mm_setcsr(saved & ~kFlushBits);
    const uint32_t before = _mm_getcsr();

    GainProbe p;
    p.prepare({});
    runOnes(p, 4);
    EXPECT_EQ(p.controlInBlock & kFlushBits, kFlushBits);
    // Compares the entire register, so the rounding mode, exception masks and sticky flags must
    // come back as well.
    EXPECT_EQ(_mm_getcsr(), before);

    // A caller that already flushes keeps its setting too.
    _mm_setcsr(before | kFlushBits);
    runOnes(p, 4);
    EXPECT_EQ(_mm_getcsr(), before | kFlushBits);
    // The register belongs to the thread, so leaving it changed would affect the tests that run
    // after this one.
    _mm_setcsr(saved);
#else
    GTEST_SKIP() << "no MXCSR on this processor";
#endif
}

TEST(Processor, DefaultsAndFactory)
{
    GainProbe p;
    EXPECT_EQ(p.latencyFrames(), 0);
    EXPECT_EQ(p.tailFrames(), 0);
    EXPECT_EQ(p.readout("gainReduction"), 0.0);
    // Has no result to check; a null side chain simply has to be accepted.
    p.setSideChain(nullptr);

    const core::ProcessorFactory factory = maker<GainProbe>();
    const std::unique_ptr<core::EffectProcessor> a = factory();
    const std::unique_ptr<core::EffectProcessor> b = factory();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    // The factory returns base class pointers, so the cast confirms which type is behind them.
    EXPECT_NE(dynamic_cast<GainProbe *>(a.get()), nullptr);
}

TEST(LinearRamp, StepsSkipsAndRestarts)
{
    LinearRamp ramp;
    ramp.length = 4;
    ramp.setTarget(1.0);
    EXPECT_DOUBLE_EQ(ramp.next(), 0.25);
    EXPECT_DOUBLE_EQ(ramp.next(), 0.5);
    ramp.setTarget(1.0); // same target: the ramp keeps running
    EXPECT_EQ(ramp.remaining, 2);
    EXPECT_DOUBLE_EQ(ramp.next(), 0.75);
    ramp.setTarget(0.0); // a new target restarts from the current value over the full length
    EXPECT_EQ(ramp.remaining, 4);
    // The restart begins at 0.75, where the ramp stood, so each of the 4 steps is -0.1875, and
    // skipping two leaves 0.375.
    EXPECT_DOUBLE_EQ(ramp.step, -0.75 / 4);
    ramp.skip(2);
    EXPECT_DOUBLE_EQ(ramp.current, 0.375);
    EXPECT_FALSE(ramp.steady());
    ramp.skip(2); // reaching the end lands exactly on the target
    EXPECT_EQ(ramp.current, 0.0);
    EXPECT_TRUE(ramp.steady());
    EXPECT_DOUBLE_EQ(ramp.next(), 0.0);

    ramp.setTarget(3.0);
    ramp.snap();
    EXPECT_EQ(ramp.current, 3.0);
    EXPECT_TRUE(ramp.steady());

    // A ramp without a length cannot glide: it must still arrive.
    LinearRamp none;
    // Dividing the distance by this length would give an infinite step, so the target has to be
    // reached without one.
    none.length = 0;
    none.setTarget(2.0);
    EXPECT_EQ(none.next(), 2.0);
}

TEST(CurveTable, ReadsSortsAndCaps)
{
    core::ParamValues values;
    // The two points at x = 1.0 are given as 0.1 and then 0.11. Swapping them in the sort would
    // turn the small upward step of the curve into a downward one.
    values.curves.insert("shape", {{3.0, 0.3}, {1.0, 0.1}, {2.0, 0.2}, {1.0, 0.11}, {0.0, 0.0}});
    CurveTable table;
    readCurve(values, "shape", &table);
    ASSERT_EQ(table.count, 5);
    const double xs[] = {0.0, 1.0, 1.0, 2.0, 3.0};
    const double ys[] = {0.0, 0.1, 0.11, 0.2, 0.3}; // equal x keep their order
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table.points[size_t(i)].x, xs[i]) << i;
        EXPECT_EQ(table.points[size_t(i)].y, ys[i]) << i;
    }

    core::CurvePoints many;
    // The x values fall from 300 to 1, which shows that the cap is applied before sorting: sorting
    // first would keep x from 1 to 256 instead of 45 to 300.
    for (int i = 0; i < 300; ++i)
        many.append(QPointF(300 - i, i));
    values.curves.insert("many", many);
    readCurve(values, "many", &table);
    ASSERT_EQ(table.count, 256);
    EXPECT_EQ(table.points[0].x, 45.0); // the first 256 points (x 300 down to 45), then sorted
    EXPECT_EQ(table.points[255].x, 300.0);

    // A missing curve must empty the table, which still holds 256 points from the previous read.
    readCurve(values, "absent", &table);
    EXPECT_EQ(table.count, 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A point is dropped if either coordinate is NaN or infinite, which leaves only (1.0, -3.0); a
    // negative y is finite and stays. A NaN x has no place in an ordering, so it must not reach
    // the sort.
    values.curves.insert("hostile", {{2.0, nan}, {nan, 1.0}, {1.0, -3.0}, {inf, 0.0}, {0.5, -inf}});
    readCurve(values, "hostile", &table);
    ASSERT_EQ(table.count, 1);
    EXPECT_EQ(table.points[0].x, 1.0);
    EXPECT_EQ(table.points[0].y, -3.0);
}

#undef WL_TEST_MXCSR
