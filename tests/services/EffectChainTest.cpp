/*
 * Checks how effect requests are turned into a processing chain and what that chain delivers. A
 * request names one effect or a rack; check() refuses it from the request and selection alone,
 * while prepare() fills a chain for a given rate, channel count and length. The chain then pulls
 * audio from a source and hands it on in blocks, which a helper here joins and compares with the
 * input. Each chain must be prepared before it runs, and the test effects have to be registered
 * before a request can find them by id.
 */
#include "services/EffectChain.h"
#include "services/EffectRequest.h"

#include "TestEffects.h"
#include "dsp/MemorySource.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using cv::services::EffectChain;
using cv::services::EffectRequest;

namespace {

// The entry keeps its default id, since these tests tell entries apart by position. A wetDry of
// 1.0 passes just the processed signal on.
model::EffectInstance entry(const char *effect, const core::ParamValues &params, double wetDry = 1.0)
{
    model::EffectInstance e;
    e.effect = QString::fromLatin1(effect);
    e.params = params;
    e.wetDry = wetDry;
    return e;
}

// The entry list may be empty: a rack can work through its input and output gain alone.
EffectRequest rackRequest(const QList<model::EffectInstance> &entries, double inDb = 0.0, double outDb = 0.0)
{
    model::EffectRack rack;
    rack.effects = entries;
    rack.inputGainDb = inDb;
    rack.outputGainDb = outDb;
    return EffectRequest::forRack(rack);
}

// Everything the chain delivers, in order.
core::AudioBuffer runAll(EffectChain &chain, core::AudioSource &source, core::Frames start, core::Frames frames,
                         QString *error = nullptr)
{
    core::AudioBuffer collected(source.channelCount(), 0);
    std::vector<std::vector<float>> channels(size_t(source.channelCount()));
    const bool ok = chain.run(
        source, start, frames,
        [&](const core::AudioBuffer &buffer, core::Frames n) {
            // The count passed to the callback says how many frames of the buffer are valid, so n
            // frames are appended and not the buffer's whole length.
            for (int c = 0; c < buffer.channels; ++c)
                channels[size_t(c)].insert(channels[size_t(c)].end(), buffer.channel(c), buffer.channel(c) + n);
            return true;
        },
        {}, error);
    // An ASSERT cannot be used here because it returns without a value. A failed run is reported,
    // and the caller still gets what was collected so far.
    EXPECT_TRUE(ok) << (error ? error->toStdString() : std::string());
    return test::bufferOf(channels);
}

class EffectChainTest : public ::testing::Test
{
protected:
    void SetUp() override { test::registerTestEffects(); }

    // The channels get noise from different seeds, so a chain that swapped or merged them would
    // not match. The 20000 frames leave room for the longest read here, which ends at 1234 + 9000
    // = 10234.
    core::AudioBuffer noise = test::bufferOf({test::whiteNoise(20000, -12.0, 1), test::whiteNoise(20000, -12.0, 2)});
};

} // namespace

// A stage half wet with 100 frames of latency that doubles its input: after the chain
// compensates the latency, every output frame is 0.5 * 2x + 0.5 * x = 1.5x of the same frame.
TEST_F(EffectChainTest, PartlyWetStageWithLatencyStaysAlignedFrameForFrame)
{
    const EffectRequest request =
        rackRequest({entry("test.delayGain", test::values({{"delay", 100}, {"latency", 100}, {"gain", 2.0}}), 0.5)});
    EffectChain chain;
    QString error;
    ASSERT_TRUE(request.prepare(48000, 2, 9000, false, &chain, &error)) << error.toStdString();
    // The chain reports the latency of its one stage. If run() did not make up for it, the output
    // would come 100 frames late and mix with the wrong dry samples.
    EXPECT_EQ(chain.latency, 100);

    dsp::MemorySource source(noise, 48000);
    // A start other than 0 makes sure that output frame n is compared with source frame 1234 + n,
    // so an offset that was dropped somewhere shows.
    const core::Frames start = 1234, frames = 9000; // more than two blocks, not a multiple of one
    const core::AudioBuffer out = runAll(chain, source, start, frames);
    ASSERT_EQ(out.frames, frames);
    for (int c = 0; c < 2; ++c)
        for (core::Frames n = 0; n < frames; ++n)
            ASSERT_NEAR(out.channel(c)[n], 1.5f * noise.channel(c)[start + n], 1e-6f) << c << " " << n;
}

TEST_F(EffectChainTest, RackGainsAndActiveEntries)
{
    const double halfDb = 20.0 * std::log10(0.5);
    struct Case {
        const char *name;
        EffectRequest request;
        // A NaN works as the mark for refusal because no factor can equal it; the loop therefore
        // tests it with isnan() and not with a comparison.
        float factor; // expected output / input; NaN: refused
        const char *refusal;
    };
    // A gain other than 0 dB is enough to make a rack active, so the rows without entries still
    // run. For the wet limit: at gain 3, a wetDry of 1.7 taken literally would give 1.7 * 3 - 0.7
    // = 4.4 times the input, while the limit of 1 gives 3. A wetDry below 0 drops its entry, which
    // leaves that rack with nothing to do.
    const Case cases[] = {
        {"-6 dB in, no effect", rackRequest({}, halfDb, 0.0), 0.5f, ""},
        {"-6 dB out after a unity stage", rackRequest({entry("test.delayGain", {})}, 0.0, halfDb), 0.5f, ""},
        {"-144 dB multiplies by 0", rackRequest({}, -144.0, 0.0), 0.0f, ""},
        {"wet above 1 counts as 1", rackRequest({entry("test.delayGain", test::values({{"gain", 3.0}}), 1.7)}), 3.0f, ""},
        {"wet below 0 is inactive", rackRequest({entry("test.delayGain", test::values({{"gain", 3.0}}), -0.2)}), NAN,
         "The effects rack has no active effect."},
        {"nothing at 0 dB", rackRequest({}), NAN, "The effects rack has no active effect."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EffectChain chain;
        QString error;
        const bool prepared = c.request.prepare(48000, 2, 5000, false, &chain, &error);
        if (std::isnan(c.factor)) {
            EXPECT_FALSE(prepared);
            EXPECT_EQ(error, QString::fromLatin1(c.refusal));
            // A refused request left no chain to run, so its case ends with the comparison of the
            // text.
            continue;
        }
        ASSERT_TRUE(prepared) << error.toStdString();
        dsp::MemorySource source(noise, 48000);
        const core::AudioBuffer out = runAll(chain, source, 0, 5000);
        for (core::Frames n = 0; n < 5000; ++n)
            ASSERT_NEAR(out.channel(1)[n], c.factor * noise.channel(1)[n], 1e-6f);
    }
}

TEST_F(EffectChainTest, TailLengths)
{
    // Tails of stages in a row add up: the second stage starts its 700 frames only after the first
    // has finished its 300, which makes 1000.
    EffectChain bounded;
    ASSERT_TRUE(rackRequest({entry("test.delayGain", test::values({{"tail", 300}})),
                             entry("test.delayGain", test::values({{"tail", 700}}))})
                    .prepare(44100, 1, 10, true, &bounded, nullptr));
    EXPECT_EQ(bounded.tailFrames, 1000);
    EXPECT_FALSE(bounded.unboundedTail);

    // One stage with a tail of -1 makes the tail of the whole chain open. The length is then the
    // fixed 10 seconds, 10 * 44100 = 441000 frames, and the other stage's 300 frames are not added
    // to it.
    EffectChain open;
    ASSERT_TRUE(rackRequest({entry("test.delayGain", test::values({{"tail", 300}})),
                             entry("test.delayGain", test::values({{"tail", -1}}))})
                    .prepare(44100, 1, 10, true, &open, nullptr));
    EXPECT_TRUE(open.unboundedTail);
    EXPECT_EQ(open.tailFrames, 441000);
}

TEST_F(EffectChainTest, SingleEffectPathsAndRefusals)
{
    // The offline field is compared only where prepare() succeeds; in a refused row its value has
    // no effect.
    struct Case {
        const char *effect;
        core::Frames length;
        bool ok;
        bool offline;
        const char *refusal;
    };
    // 2 channels x 300000000 frames count 4.8 GB: too much for the whole-range path.
    const Case cases[] = {
        {"test.offlineScale", 1000, true, true, ""},
        {"test.offlineScale", 300000000, false, true,
         "\"Offline Scale\" works on the whole range in memory; this range is too long for it."},
        {"test.delayGain", 300000000, true, false, ""},
        {"normalize", 300000000, true, true, ""}, // streams: no range is too long
        {"stretch", 300000000, true, true, ""}, // streams past what the whole range finds room for
        {"deClip", 300000000, true, true, ""}, // its offline render streams, to the samples of the whole
        // Within the doubles' limit, but more than the effect's own working copies find room
        // for: its real-time processor takes the range instead of a refusal.
        {"test.memoryBound", 1000, true, true, ""},
        {"test.memoryBound", 200000, true, false, ""},
        {"test.noProcessor", 10, false, false, "\"No Processor\" could not be started."},
        {"no.such.effect", 10, false, false, "The effect \"no.such.effect\" is not available."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + std::to_string(c.length));
        EffectChain chain;
        QString error;
        EXPECT_EQ(EffectRequest::forEffect(QString::fromLatin1(c.effect), {}).prepare(48000, 2, c.length, false,
                                                                                     &chain, &error),
                  c.ok);
        // Compared in the successful rows as well, so prepare() must leave the error empty when it
        // succeeds. This matters for test.memoryBound, where the switch to the real-time path must
        // not leave a message behind.
        EXPECT_EQ(error, QString::fromLatin1(c.refusal));
        if (c.ok) {
            EXPECT_EQ(chain.offline, c.offline);
        }
    }
}

TEST_F(EffectChainTest, WholeRangeEffectCannotBeARackStage)
{
    EffectChain chain;
    QString error;
    // The same effect prepares well on its own. The range is just 10 frames long, so memory cannot
    // be the reason for this refusal.
    EXPECT_FALSE(rackRequest({entry("test.offlineScale", {})}).prepare(48000, 2, 10, false, &chain, &error));
    EXPECT_EQ(error, "\"Offline Scale\" works on a whole range at once and cannot be used in an effects rack.");
}

TEST_F(EffectChainTest, FailedReadEndsTheRunWithTheSourceText)
{
    // Keeps the format and length of the memory source but fails from the first read on, with a
    // text the test can choose.
    class FailingSource : public dsp::MemorySource
    {
    public:
        using dsp::MemorySource::MemorySource;
        bool read(core::Frames, core::Frames, float *const *) override { return false; }
        QString errorString() const override { return text; }
        QString text;
    };
    // With a text of its own the source's words must come through unchanged; with an empty one the
    // chain has to put in a general message, or the user would see a failure without a reason.
    for (const char *text : {"Disk gone.", ""}) {
        SCOPED_TRACE(text);
        FailingSource source(noise, 48000);
        source.text = QString::fromLatin1(text);
        EffectChain chain;
        // prepare() does not get the source, so it succeeds and the failure can come only from the
        // run.
        ASSERT_TRUE(rackRequest({entry("test.delayGain", {})}).prepare(48000, 2, 100, false, &chain, nullptr));
        QString error;
        EXPECT_FALSE(chain.run(source, 0, 100, [](const core::AudioBuffer &, core::Frames) { return true; }, {},
                               &error));
        EXPECT_EQ(error, *text ? QString::fromLatin1(text) : QStringLiteral("The audio could not be read."));
    }
}

// check() works on the request and two facts about the selection, so a refusal can be shown before
// a chain is built or audio is read.
TEST(EffectRequestTest, RefusalsBeforeAnyWork)
{
    test::registerTestEffects();
    model::EffectRack bypassed;
    bypassed.bypass = true;
    // The two flags say whether the selection is spectral and whether it covers each channel of
    // the file.
    struct Case {
        EffectRequest request;
        bool spectral;
        bool allChannels;
        const char *refusal;
    };
    // Changing the length is tied to having all channels selected, because a channel that grew
    // alone would no longer match the others. Mixing a tail into what follows keeps the length, so
    // the last row passes with some channels only.
    const Case cases[] = {
        {EffectRequest::forEffect("no.such", {}), false, true, "The effect \"no.such\" is not available."},
        {EffectRequest::forEffect("test.neither", {}), false, true, "\"Neither\" cannot be applied."},
        {EffectRequest::forEffect("test.doubleLength", {}), true, true,
         "\"Double Length\" cannot be limited to a spectral selection. Select a time range instead."},
        {EffectRequest::forEffect("autoHeal", {}), true, true,
         "\"Auto Heal\" cannot be limited to a spectral selection. Select a time range instead."},
        {EffectRequest::forEffect("generateTone", {}), true, true,
         "\"Tones\" cannot be limited to a spectral selection. Select a time range instead."},
        {EffectRequest::forEffect("test.doubleLength", {}), false, false,
         "\"Double Length\" changes the length of the audio and needs all channels selected."},
        {EffectRequest::forEffect("amplify", {}, services::TailExtend), true, true,
         "An effect tail cannot be added to a spectral selection."},
        {EffectRequest::forEffect("amplify", {}, services::TailMix), true, true,
         "An effect tail cannot be added to a spectral selection."},
        {EffectRequest::forEffect("amplify", {}, services::TailExtend), false, false,
         "Extending the file by the effect tail needs all channels selected."},
        {EffectRequest::forRack(bypassed), false, true, "The effects rack is bypassed."},
        {rackRequest({entry("nowhere", {})}), false, true, "The effect \"nowhere\" is not available."},
        {rackRequest({entry("test.offlineScale", {})}), false, true,
         "\"Offline Scale\" works on a whole range at once and cannot be used in an effects rack."},
        {rackRequest({entry("nowhere", {}, 0.0)}), false, true, ""}, // inactive entries are not checked
        {EffectRequest::forEffect("amplify", {}, services::TailMix), false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(c.request.check(c.spectral, c.allChannels), QString::fromLatin1(c.refusal));
    }

    model::WaveSelectionState none;
    // checkFor() weighs the mask against the channel count: 0b100 has no bit in common with the
    // two channels 0b11, so nothing is left to process.
    none.channelMask = 0b100; // only a channel the stereo file does not have
    EXPECT_EQ(EffectRequest::forEffect("amplify", {}).checkFor(none, 2), "No channel is selected.");
    model::WaveSelectionState left;
    // 0b1 covers one of two channels, so checkFor() must work out by itself that not all channels
    // are selected and give the refusal for extended tails.
    left.channelMask = 0b1;
    EXPECT_EQ(EffectRequest::forEffect("amplify", {}, services::TailExtend).checkFor(left, 2),
              "Extending the file by the effect tail needs all channels selected.");
}

TEST(EffectRequestTest, TitlesAndTheRequestAsARack)
{
    test::registerTestEffects();
    EXPECT_EQ(EffectRequest::forEffect("amplify", {}).title(), "Amplify");
    // An id that is not registered serves as its own title, so messages and history never get an
    // empty name from it.
    EXPECT_EQ(EffectRequest::forEffect("no.such", {}).title(), "no.such");
    EXPECT_EQ(EffectRequest::forRack({}).title(), "Effects Rack");
    EffectRequest named = EffectRequest::forEffect("fadeIn", {});
    // A name set on the request wins over the title the effect would give.
    named.name = QStringLiteral("Fade In");
    EXPECT_EQ(named.title(), "Fade In");

    // The gain of 500 lies above the range on purpose, and the delay is left out. toRack() must
    // hand over values a stage can use as they are: clamped and complete.
    const model::EffectRack rack = EffectRequest::forEffect("test.delayGain", test::values({{"gain", 500.0}})).toRack();
    ASSERT_EQ(rack.effects.size(), 1);
    EXPECT_EQ(rack.effects[0].id, 1u);
    EXPECT_EQ(rack.effects[0].wetDry, 1.0);
    EXPECT_EQ(rack.effects[0].params.number("gain"), 100.0); // clamped to the parameter's range
    // The fallback of -1 would come back if the key were missing, so a 0 proves that the default
    // was really written into the parameters.
    EXPECT_EQ(rack.effects[0].params.number("delay", -1), 0.0); // completed with the default
}
