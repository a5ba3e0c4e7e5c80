/*
 * Runs the document operations against a real document and block store and checks samples, undo
 * history, error texts and the number of block files. An operation works in two phases: render
 * reads a snapshot of the document and may write blocks, then the returned commit applies the
 * result if the document is still the one that was read. Some tests drive the two phases by hand
 * to put an edit between them; the others go through runDocOpSync, which does both. The block
 * count shows whether audio was rendered and whether a refused or cancelled operation cleaned up
 * after itself.
 */
#include "services/Operations.h"

#include "DocumentFixture.h"
#include "TestEffects.h"
#include "core/EffectCatalog.h"
#include "model/DocumentSource.h"
#include "services/EffectRender.h"
#include "services/SelectionSource.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

using namespace cv;
using services::DocOp;
namespace ops = services::ops;

namespace {

// At this rate 48 frames are one millisecond, which is how the frame counts and millisecond values
// below relate.
constexpr int kOperationsRate = 48000;
const QString kChanged = QStringLiteral("The audio was changed while the operation was running. Nothing was applied.");

// Noise with a silent stretch at 40000..64000 (as far as it reaches).
core::AudioBuffer noiseWithGap(core::Frames frames = 96000)
{
    // A different seed for each channel, so a mixed-up channel shows in the samples. A buffer of
    // 40000 frames or fewer skips the fill below, whose start would lie at or past its end.
    core::AudioBuffer b = test::bufferOf({test::whiteNoise(frames, -10.0, 7), test::whiteNoise(frames, -10.0, 8)});
    for (int c = 0; c < 2 && frames > 40000; ++c)
        std::fill(b.channel(c) + 40000, b.channel(c) + std::min<core::Frames>(frames, 64000), 0.0f);
    return b;
}

// A selection of time only, with the band left at its defaults; bandOf builds on it for the
// spectral operations.
model::WaveSelectionState selectionOf(model::FrameRange range)
{
    model::WaveSelectionState s;
    s.range = range;
    return s;
}

model::WaveSelectionState bandOf(model::FrameRange range, double low, double high)
{
    model::WaveSelectionState s = selectionOf(range);
    s.spectralMode = model::SpectralMode::Band;
    s.lowFrequency = low;
    s.highFrequency = high;
    return s;
}

// Renders and applies in one call on this thread, with no progress callback, so nothing can cancel
// it.
bool runOp(test::DocumentFixture &f, const DocOp &op, QString *error = nullptr)
{
    return services::runDocOpSync(&f.document, &f.store, op, {}, error);
}

// Records what the whole-range render of "autoHeal" was asked for, and changes nothing.
struct HealSpy {
    // Static because the catalog's factory makes the effect inside the operation, where a test has
    // no handle on the object. Values stay from one run to the next until overwritten.
    static inline core::ParamValues params;
    // -1 stands for "not rendered", since a real start or length is never negative.
    static inline core::Frames start = -1, length = -1;

    class Effect : public core::OfflineEffect
    {
    public:
        bool render(core::AudioSource &source, core::Frames s, core::Frames n, const core::ParamValues &values,
                    core::AudioBuffer *out, const core::ProgressFn &, QString *) override
        {
            params = values;
            start = s;
            length = n;
            // Hands the input back as the output, so the operation has a valid result to go on
            // with.
            return services::readIntoBuffer(source, s, n, out);
        }
    };
};

// Swaps the catalog's "autoHeal" for the spy while alive; the descriptor keeps its place.
class HealSpyScope
{
public:
    HealSpyScope()
    {
        // The catalog must already hold "autoHeal", as the lookup on the next line is
        // dereferenced.
        test::registerTestEffects();
        // A copy, not a pointer: add puts the spy in place of this entry, and the destructor needs
        // the real one to put back for later tests.
        m_original = *core::EffectCatalog::instance().find("autoHeal");
        core::EffectDescriptor spy = m_original;
        // Only the factory is exchanged. Parameters and the rest of the descriptor stay real, so
        // the operation prepares its request as it would for the true effect.
        spy.makeOffline = [] { return std::unique_ptr<core::OfflineEffect>(new HealSpy::Effect); };
        core::EffectCatalog::instance().add(spy);
    }
    ~HealSpyScope() { core::EffectCatalog::instance().add(m_original); }

private:
    core::EffectDescriptor m_original;
};

} // namespace

// Every operation applies as one undo step with its title, and only to the snapshot it saw:
// a change committed meanwhile makes it refuse, apply nothing and leave no block behind.
TEST(OperationsTest, EachOperationAppliesOnceOnlyOnAnUnchangedDocument)
{
    test::registerTestEffects();
    services::ConvertSpec resample;
    resample.sampleRate = 44100;
    services::ConvertSpec toSixteen;
    toSixteen.bitDepth = 16;
    services::ConvertSpec toMono;
    toMono.channels = 1;
    // One row for the single output channel with a weight for each of the two input channels.
    toMono.mixMatrix = {{0.25f, 0.75f}};
    struct Case {
        DocOp op;
        const char *title;
    };
    // Ranges are {start, length} and masks have one bit per channel: 0b01 is the first, 0b10 the
    // second, ~0u all of them. An empty range means the whole file.
    const Case cases[] = {
        {ops::gain({1000, 5000}, -6.0, ~0u), "Gain"},
        {ops::invert({1000, 5000}, 0b10), "Invert"},
        {ops::reverse({1000, 5000}, ~0u), "Reverse"},
        {ops::silence({1000, 5000}, 0b01), "Silence"},
        {ops::deleteSilence({}, {}, false), "Delete Silence"},
        {ops::deleteSilence({30000, 20000}, {}, true), "Trim Silence"}, // the gap reaches the range's end
        {ops::convertSampleType(toSixteen), "Convert Sample Type"},
        {ops::convertSampleType(resample), "Convert Sample Type"},
        {ops::convertSampleType(toMono), "Convert Sample Type"},
        {ops::effect(services::EffectRequest::forEffect("amplify", test::values({{"gain", -3.0}})),
                     selectionOf({2000, 3000})),
         "Amplify"},
        {ops::fade(false, {0, 4800}, 0, ~0u), "Fade In"},
        {ops::autoHeal(selectionOf({20000, 4800})), "Auto Heal"},
        {ops::spectralGain(bandOf({20000, 9600}, 1000, 3000), -144.0, 0, 0), "Delete Spectral Selection"},
        {ops::spectralGain(bandOf({20000, 9600}, 1000, 3000), -6.0, 0, 0), "Spectral Gain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        test::DocumentFixture f;
        const core::AudioBuffer original = noiseWithGap();
        f.load(original, kOperationsRate);
        QString error;

        // The first render is made to go stale: the edit after it replaces the state it was made
        // from, so applying it has to fail.
        const services::OpCommit late = c.op.render(f.document.data(), &f.store, {}, &error);
        ASSERT_TRUE(late.apply) << error.toStdString();
        ASSERT_TRUE(f.document.amplify({0, 10}, 0.5, ~0u));
        EXPECT_FALSE(late.apply(&f.document, &f.store, nullptr, &error));
        EXPECT_EQ(error, kChanged);
        // One file is the block loaded at the start. The direct amplify writes none, so a second
        // file could only be left over from the refused render.
        EXPECT_EQ(f.blockFiles(), 1);
        EXPECT_EQ(f.document.historyTexts(), (QStringList{"Open", "Amplify"}));

        // Takes back the edit in between, then renders afresh; the second commit is applied with
        // nothing changed since its snapshot.
        ASSERT_TRUE(f.document.undo());
        const services::OpCommit timely = c.op.render(f.document.data(), &f.store, {}, &error);
        ASSERT_TRUE(timely.apply(&f.document, &f.store, nullptr, &error)) << error.toStdString();
        EXPECT_EQ(f.document.undoText(), QString::fromLatin1(c.title));
        // "Open" is index 0, so 1 means the operation added a single step in place of the undone
        // "Amplify".
        EXPECT_EQ(f.document.historyIndex(), 1);
        ASSERT_TRUE(f.document.undo());
        // Compared for equality with no tolerance: undo brings back the former samples rather than
        // computing them again.
        EXPECT_EQ(f.samples().samples, original.samples);
    }
}

// A cancel that comes at a render's last step, while the peaks of the audio it wrote are
// finished (a good part of a second for an hour on a loaded machine), still wins: the
// operation ends cancelled, the document stays as it was and no block is left.
TEST(OperationsTest, ACancelWhileThePeaksAreFinishedWins)
{
    test::registerTestEffects();
    services::ConvertSpec resample;
    resample.sampleRate = 44100;
    struct Case {
        const char *what;
        DocOp op;
        // Progress above this value belongs to the finishing of the peaks. The share differs
        // between operations, which is why each case brings its own.
        double written; // the progress once the audio is written
    };
    const Case cases[] = {
        {"an effect", ops::effect(services::EffectRequest::forEffect("amplify", test::values({{"gain", -3.0}})),
                                  selectionOf({2000, 30000})),
         0.95},
        {"a conversion", ops::convertSampleType(resample), 0.95},
        {"a spectral gain", ops::spectralGain(bandOf({20000, 9600}, 1000, 3000), -6.0, 0, 0), 0.9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::DocumentFixture f;
        const core::AudioBuffer original = noiseWithGap();
        f.load(original, kOperationsRate);
        int looksWhileFinishing = 0;
        QString error;
        // Lets the render run until its audio is written, then refuses at the first report after
        // that. Returning false is what asks for the cancel.
        const core::ProgressFn cancelOnceWritten = [&](double fraction) {
            if (fraction <= c.written)
                return true;
            ++looksWhileFinishing;
            return false;
        };
        EXPECT_FALSE(services::runDocOpSync(&f.document, &f.store, c.op, cancelOnceWritten, &error));
        EXPECT_EQ(error, QStringLiteral("Cancelled."));
        // The first refusal has to be enough: a count of 2 would mean the operation went on
        // reporting after it was told to stop, and 0 that it never asked during the last step.
        EXPECT_EQ(looksWhileFinishing, 1);
        EXPECT_EQ(f.document.historyTexts(), QStringList{"Open"});
        EXPECT_EQ(f.samples().samples, original.samples);
        // Only the loaded block remains; the one the render had already written is gone again.
        EXPECT_EQ(f.blockFiles(), 1);
    }
}

// A normalisation to a peak gives the effect's own samples (the effect run over the same
// audio, bit for bit) and one "Normalize" step, whether the document takes it as the
// pieces' gain (unscaled audio, channels linked: no block is written) or as a render
// (pieces scaled already, channels apart, the mean taken away).
TEST(OperationsTest, PeakNormalizeMatchesTheEffectWithOrWithoutARender)
{
    struct Case {
        const char *what;
        model::FrameRange range;
        unsigned mask;
        bool scaledFirst;
        double linked;
        double removeDc;
        // An expected count of 1 is the loaded block alone, so the gain was taken by the pieces; 2
        // means a rendered block came on top.
        int blocksAfter;
    } cases[] = {
        {"the whole file", {0, 0}, ~0u, false, 1.0, 0.0, 1},
        {"a range of one channel", {3000, 20000}, 0b10, false, 1.0, 0.0, 1},
        {"pieces scaled already", {0, 0}, ~0u, true, 1.0, 0.0, 2},
        {"channels apart", {0, 0}, ~0u, false, 0.0, 0.0, 2},
        {"the mean taken away", {0, 0}, ~0u, false, 1.0, 1.0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::DocumentFixture f;
        core::AudioBuffer original = noiseWithGap(60000);
        // With equal levels, linked and separate channels would get nearly the same gain, and with
        // no offset there would be no mean to remove. This makes the cases give different results.
        for (core::Frames i = 0; i < original.frames; ++i)
            original.channel(0)[i] = original.channel(0)[i] * 0.5f + 0.01f; // a quieter, offset channel
        f.load(original, kOperationsRate);
        // Gives 5000 frames a gain of their own before the normalisation, which rules out the path
        // without a render.
        if (c.scaledFirst) {
            ASSERT_TRUE(f.document.amplify({10000, 5000}, 0.7, ~0u));
        }
        // Taken after the scaling, since this is the audio the operation sees and the state undo
        // must return to.
        const core::AudioBuffer before = f.samples();
        const services::EffectRequest request = services::EffectRequest::forEffect(
            "normalize", test::values({{"mode", 0}, {"peakLevel", -1.0}, {"linked", c.linked}, {"removeDc", c.removeDc}}));

        model::WaveSelectionState selection = selectionOf(c.range);
        selection.channelMask = c.mask;
        // Turns the {0, 0} of the whole-file cases into real bounds, which the source and the
        // sample comparison need.
        const model::FrameRange range = services::resolveRange(c.range, before.frames);
        const QList<int> channels = services::channelList(c.mask, 2);
        // The reference render reads the document before the operation runs. Done afterwards, it
        // would normalise audio that is normalised already.
        model::DocumentSource document(f.document.data(), &f.store);
        services::SelectionSource input(&document, channels, range.start, range.length);
        core::AudioBuffer rendered;
        QString error;
        ASSERT_TRUE(services::renderEffectToBuffer(input, range.start, range.length, request, &rendered, {}, &error))
            << error.toStdString();

        ASSERT_TRUE(runOp(f, ops::effect(request, selection), &error)) << error.toStdString();
        EXPECT_EQ(f.document.undoText(), QStringLiteral("Normalize"));
        EXPECT_EQ(f.blockFiles(), c.blocksAfter);
        const core::AudioBuffer after = f.samples();
        ASSERT_EQ(after.frames, before.frames);
        for (int ch = 0; ch < 2; ++ch) {
            // The rendered buffer holds only the chosen channels, in list order. With mask 0b10
            // the list is {1}: channel 1 is found at position 0, and channel 0 gives -1 and must
            // be unchanged.
            const qsizetype listed = channels.indexOf(ch);
            for (core::Frames at = 0; at < after.frames; ++at) {
                const bool inside = listed >= 0 && at >= range.start && at < range.start + range.length;
                const float expected = inside ? rendered.channel(int(listed))[at - range.start] : before.channel(ch)[at];
                // Compares bit patterns, which is stricter than ==: it also tells 0.0 from -0.0.
                ASSERT_EQ(std::bit_cast<uint32_t>(after.channel(ch)[at]), std::bit_cast<uint32_t>(expected))
                    << ch << " " << at;
            }
        }
        ASSERT_TRUE(f.document.undo());
        EXPECT_EQ(f.samples().samples, before.samples);
    }
}

TEST(OperationsTest, DirectEditsChangeTheSamplesAsExpected)
{
    test::DocumentFixture f;
    // 20000 frames end before the silent stretch begins, so there is signal everywhere for an edit
    // to change.
    const core::AudioBuffer x = noiseWithGap(20000);
    f.load(x, kOperationsRate);
    const model::FrameRange range{1000, 3000};
    struct Case {
        const char *name;
        DocOp op;
        unsigned mask;
        std::function<float(int channel, core::Frames frame)> expected;
    };
    // The range is a start and a length, so {1000, 3000} covers frames 1000 to 3999.
    const auto inRange = [](core::Frames at) { return at >= 1000 && at < 4000; };
    // Each function gives the value expected at a frame from the untouched buffer x. For the
    // reverse, first and last frame of the range add up to 4999: frame 1000 takes the sample of
    // 3999, and 3999 that of 1000.
    const Case cases[] = {
        {"-6.02 dB halves", ops::gain(range, 20.0 * std::log10(0.5), 0b01), 0b01,
         [&](int c, core::Frames at) { return inRange(at) && c == 0 ? 0.5f * x.channel(c)[at] : x.channel(c)[at]; }},
        {"-144 dB silences in place", ops::gain(range, -144.0, ~0u), ~0u,
         [&](int c, core::Frames at) { return inRange(at) ? 0.0f : x.channel(c)[at]; }},
        {"invert", ops::invert(range, ~0u), ~0u,
         [&](int c, core::Frames at) { return inRange(at) ? -x.channel(c)[at] : x.channel(c)[at]; }},
        {"reverse", ops::reverse(range, 0b10), 0b10,
         [&](int c, core::Frames at) { return inRange(at) && c == 1 ? x.channel(c)[4999 - at] : x.channel(c)[at]; }},
        {"silence", ops::silence(range, ~0u), ~0u,
         [&](int c, core::Frames at) { return inRange(at) ? 0.0f : x.channel(c)[at]; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        ASSERT_TRUE(runOp(f, c.op, &error)) << error.toStdString();
        const core::AudioBuffer out = f.samples();
        ASSERT_EQ(out.frames, x.frames);
        // Checks both channels over the full length, so a change outside the range or on an
        // unmasked channel fails too. The few units of rounding allowed here cover the trip
        // through decibels.
        for (int ch = 0; ch < 2; ++ch)
            for (core::Frames at = 0; at < out.frames; ++at)
                ASSERT_FLOAT_EQ(out.channel(ch)[at], c.expected(ch, at)) << ch << " " << at;
        // All cases share one document, and each must start from the samples in x.
        ASSERT_TRUE(f.document.undo());
    }
    QString error;
    // A NaN gain is refused with a message of its own instead of reaching the samples.
    EXPECT_FALSE(runOp(f, ops::gain(range, std::nan(""), ~0u), &error));
    EXPECT_EQ(error, "The gain is not a number.");
}

TEST(OperationsTest, SilenceIsDeletedOrTrimmed)
{
    // Audio 0..10000, silence ..30000, audio ..40000, silence ..60000, audio ..70000, silence ..80000.
    std::vector<float> x = test::whiteNoise(80000, -10.0, 3);
    for (const auto &[from, to] : {std::pair{10000, 30000}, {40000, 60000}, {70000, 80000}})
        std::fill(x.begin() + from, x.begin() + to, 0.0f);
    struct Case {
        const char *name;
        bool trimOnly;
        double keepMs;
        core::Frames length;
    };
    // The three stretches hold 20000 + 20000 + 10000 frames, so removing them all leaves 30000 of
    // 80000, and removing only the last leaves 70000.
    const Case cases[] = {
        {"every stretch", false, 0.0, 30000},
        {"only the end", true, 0.0, 70000},
        // 480 frames stay at each inner edge, none at the range's end: 19040 + 19040 + 9520 go.
        {"keeping 10 ms", false, 10.0, 32400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::DocumentFixture f;
        f.load(test::bufferOf({x}), kOperationsRate);
        services::SilenceTrimOptions options;
        options.keepMs = c.keepMs;
        QString error;
        ASSERT_TRUE(runOp(f, ops::deleteSilence({}, options, c.trimOnly), &error)) << error.toStdString();
        EXPECT_EQ(f.document.length(), c.length);
        // Several stretches were cut, yet they make one undo step.
        EXPECT_EQ(f.document.historyIndex(), 1);
    }

    // With nothing to remove the operation succeeds, but the history gets no empty step.
    test::DocumentFixture none;
    none.load(test::bufferOf({test::whiteNoise(20000, -10.0, 4)}), kOperationsRate);
    ASSERT_TRUE(runOp(none, ops::deleteSilence({}, {}, false)));
    EXPECT_EQ(none.document.historyTexts(), QStringList{"Open"});
}

TEST(OperationsTest, SampleTypeConversion)
{
    // A 0 for rate, channels or bits keeps what the document has, so each case below changes only
    // the field it is about.
    const auto spec = [](int rate, int channels, int bits, bool isFloat, media::ChannelMatrix matrix = {}) {
        services::ConvertSpec s;
        s.sampleRate = rate;
        s.channels = channels;
        s.bitDepth = bits;
        s.floatSamples = isFloat;
        s.mixMatrix = matrix;
        return s;
    };
    const char *unsupported = "That sample type is not supported.";
    const char *doesNotFit = "The channel mix does not fit the channel counts.";
    struct Refusal {
        services::ConvertSpec spec;
        const char *message;
    };
    // A mix matrix needs one row per output channel and, in each row, one weight per input
    // channel. The document is stereo: one output with two rows fails, and so does a single short
    // row, whether it comes first or last.
    const Refusal refusals[] = {
        {spec(7999, 0, 0, false), unsupported},
        {spec(0, 9, 0, false), unsupported},
        {spec(0, 0, 12, false), unsupported},
        {spec(0, 1, 0, false, {{0.5f, 0.5f}, {1.0f, 0.0f}}), doesNotFit},
        {spec(0, 2, 0, false, {{0.5f, 0.5f}, {1.0f}}), doesNotFit}, // a later row too short
        {spec(0, 2, 0, false, {{0.5f}, {1.0f, 0.0f}}), doesNotFit},
    };
    test::DocumentFixture f;
    const core::AudioBuffer x = noiseWithGap(30000);
    f.load(x, kOperationsRate);
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.message);
        QString error;
        EXPECT_FALSE(runOp(f, ops::convertSampleType(r.spec), &error));
        EXPECT_EQ(error, QString::fromLatin1(r.message));
    }

    // Only the format: no audio rendered, no block made.
    QString error;
    // Rendered and applied separately, to show that already the render phase writes no block when
    // only the format changes.
    const services::OpCommit direct = ops::convertSampleType(spec(0, 0, 24, true)).render(f.document.data(), &f.store,
                                                                                          {}, &error);
    EXPECT_EQ(f.blockFiles(), 1);
    ASSERT_TRUE(direct.apply(&f.document, &f.store, nullptr, &error));
    EXPECT_FALSE(f.document.data()->floatSamples); // float only with 32 bits
    // The change to 24 bits is one of format only; the samples keep their values.
    EXPECT_EQ(f.samples().samples, x.samples);

    ASSERT_TRUE(runOp(f, ops::convertSampleType(spec(44100, 1, 32, true, {{0.25f, 0.75f}})), &error))
        << error.toStdString();
    const std::shared_ptr<const model::WaveData> state = f.document.data();
    EXPECT_EQ(state->sampleRate, 44100);
    EXPECT_EQ(state->layout.channels, 1);
    EXPECT_EQ(state->bitDepth, 32);
    EXPECT_TRUE(state->floatSamples);
    // 30000 frames at 48000 Hz come to 27562.5 at 44100 Hz, so the length can only match to within
    // a frame.
    EXPECT_NEAR(double(state->length()), 30000.0 * 44100.0 / 48000.0, 1.0);
}

TEST(OperationsTest, AutoHealContextAndBand)
{
    const HealSpyScope spy;
    struct Case {
        const char *name;
        model::WaveSelectionState selection;
        const char *refusal;
        core::Frames regionStart, regionLength;
        double startMs, lengthMs, low, high;
    };
    // The region handed to the effect is the selection plus up to 24000 frames, half a second, on
    // each side. {48000, 96000} gives start 24000 and length 144000, with the selection 500 ms
    // into it. At the file's start there is nothing before, so the offset is 0 and the length 4800
    // + 24000 = 28800. Without a band the limits run from 10 Hz to half the sample rate.
    const Case cases[] = {
        {"exactly two seconds", selectionOf({48000, 96000}), "", 24000, 144000, 500.0, 2000.0, 10.0, 24000.0},
        {"one frame more", selectionOf({48000, 96001}), "Auto Heal works on selections of up to two seconds.", 0, 0,
         0, 0, 0, 0},
        {"nothing selected", selectionOf({5000, 0}), "Select the sound to heal first.", 0, 0, 0, 0, 0, 0},
        {"at the very start", selectionOf({0, 4800}), "", 0, 28800, 0.0, 100.0, 10.0, 24000.0},
        {"with a band", bandOf({96000, 4800}, 300.0, 4000.0), "", 72000, 52800, 500.0, 100.0, 300.0, 4000.0},
        {"band below 10 Hz", bandOf({96000, 4800}, 2.0, 4000.0), "", 72000, 52800, 500.0, 100.0, 10.0, 4000.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::DocumentFixture f;
        f.load(noiseWithGap(4 * kOperationsRate), kOperationsRate);
        // Clears what the previous case recorded, so a run that never reaches the effect cannot
        // pass on old numbers.
        HealSpy::start = HealSpy::length = -1;
        QString error;
        const bool ok = runOp(f, ops::autoHeal(c.selection), &error);
        EXPECT_EQ(error, QString::fromLatin1(c.refusal));
        // A refused case never renders; its message has been checked, and the spy has nothing to
        // compare.
        if (!ok)
            continue;
        EXPECT_EQ(HealSpy::start, c.regionStart);
        EXPECT_EQ(HealSpy::length, c.regionLength);
        EXPECT_DOUBLE_EQ(HealSpy::params.number("regionStart"), c.startMs);
        EXPECT_DOUBLE_EQ(HealSpy::params.number("regionLength"), c.lengthMs);
        EXPECT_DOUBLE_EQ(HealSpy::params.number("lowFrequency"), c.low);
        EXPECT_DOUBLE_EQ(HealSpy::params.number("highFrequency"), c.high);
    }
}

TEST(OperationsTest, SpectralGainAndFades)
{
    test::registerTestEffects();
    test::DocumentFixture f;
    // Both tones are kept apart from their sum, because they serve as the references the result is
    // measured against.
    const std::vector<float> low = test::sine(500.0, kOperationsRate, kOperationsRate, -20.0);
    const std::vector<float> mid = test::sine(1500.0, kOperationsRate, kOperationsRate, -20.0);
    std::vector<float> x(low.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = low[i] + mid[i];
    f.load(test::bufferOf({x}), kOperationsRate);

    QString error;
    ASSERT_TRUE(runOp(f, ops::spectralGain(bandOf({12000, 24000}, 1000, 2000), -200.0, 0, 0), &error))
        << error.toStdString();
    const core::AudioBuffer out = f.samples();
    // Over 18000..30000 (whole periods of both), the 1500 Hz tone is gone and 500 Hz stays.
    double lowPart = 0.0, midPart = 0.0;
    // Multiplying by a reference tone and summing measures how much of it is left. Over 12000
    // frames, 125 periods at 500 Hz and 375 at 1500 Hz, the other tone cancels out. The window
    // stays 6000 frames inside the edited range, away from its edges.
    for (core::Frames i = 18000; i < 30000; ++i) {
        lowPart += out.channel(0)[i] * low[size_t(i)];
        midPart += out.channel(0)[i] * mid[size_t(i)];
    }
    EXPECT_NEAR(lowPart / (12000 * 0.005), 1.0, 0.01); // 0.1^2 / 2 per frame
    EXPECT_NEAR(midPart / (12000 * 0.005), 0.0, 0.01);

    // The document has one channel and 48000 frames, so mask 0b10 picks no existing channel and a
    // start of 500000 lies past the end.
    const struct {
        model::WaveSelectionState selection;
        const char *message;
    } refusals[] = {
        {selectionOf({0, 100}), "There is no spectral selection."},
        {[] { auto s = bandOf({0, 100}, 100, 200); s.channelMask = 0b10; return s; }(), "No channel is selected."},
        {bandOf({500000, 100}, 100, 200), "The spectral selection is outside the audio."},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.message);
        EXPECT_FALSE(runOp(f, ops::spectralGain(r.selection, -6.0, 0, 0), &error));
        EXPECT_EQ(error, QString::fromLatin1(r.message));
    }

    // A linear fade in over 1001 frames of a constant: frame i at i/1000 of the level.
    test::DocumentFixture constant;
    constant.load(test::bufferOf({std::vector<float>(3000, 0.5f)}), kOperationsRate);
    // 1001 frames and not 1000, so that the last one reaches the full level: frame 500 of the fade
    // is at 0.25 and frame 1000 at 0.5.
    ASSERT_TRUE(runOp(constant, ops::fade(false, {1000, 1001}, 0, ~0u), &error)) << error.toStdString();
    const core::AudioBuffer faded = constant.samples();
    for (core::Frames i = 0; i <= 1000; ++i)
        ASSERT_NEAR(faded.channel(0)[1000 + i], 0.5 * double(i) / 1000.0, 1e-6) << i;
    // The frames just before and just after the range keep the constant level.
    EXPECT_EQ(faded.channel(0)[999], 0.5f);
    EXPECT_EQ(faded.channel(0)[2001], 0.5f);
}

TEST(OperationsTest, FragmentsAreConvertedOnlyWhenTheyDiffer)
{
    test::DocumentFixture f;
    f.load(noiseWithGap(20000), kOperationsRate);
    const model::AudioFragment fragment = f.document.copy({1000, 5000}, ~0u);
    QString error;

    // Rate and channels match already, so the fragment's own pieces come back and nothing is
    // written.
    const model::AudioFragment same = services::convertFragment(fragment, &f.store, kOperationsRate, 2, 2, &error);
    EXPECT_EQ(same.channels, fragment.channels);
    EXPECT_EQ(f.blockFiles(), 1);
    EXPECT_TRUE(services::convertFragment({}, &f.store, kOperationsRate, 2, 2, &error).channels.isEmpty());

    const model::AudioFragment mono = services::convertFragment(fragment, &f.store, 24000, 1, 2, &error);
    ASSERT_EQ(mono.channels.size(), 1) << error.toStdString();
    EXPECT_EQ(mono.sampleRate, 24000);
    // 5000 frames at 48000 Hz become 2500 at 24000 Hz.
    EXPECT_EQ(mono.channels.front().length(), 2500);
    EXPECT_EQ(f.blockFiles(), 2);
    // The converted audio sits in a new block that no document refers to, so whoever asked for the
    // fragment has to remove it if it is not pasted.
    for (const core::Id block : mono.blocks())
        f.store.remove(block); // nobody took it
    EXPECT_EQ(f.blockFiles(), 1);
}
