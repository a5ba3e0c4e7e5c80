/*
 * Renders effects on a wave document with a real block store and checks samples, history and block
 * files afterwards. A stored render writes its output to a new block and returns an edit that is
 * applied to the document as one undo step or discarded; a refused, failed or stopped one must
 * leave both document and store as they were. A streamed render gives the same samples through an
 * audio source, without storing them, and is meant for requests that keep the length and need no
 * tail. The tests load noise as a single block first, so one remaining block file means that a
 * render left nothing behind.
 */
#include "services/EffectRender.h"

#include "DocumentFixture.h"
#include "TestEffects.h"
#include "media/ExportWriter.h"
#include "services/DocOp.h"
#include "services/Operations.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

using namespace cv;
using services::EffectRequest;

namespace {

class EffectRenderTest : public ::testing::Test
{
protected:
    // The requests find the test effects by id, so these must be registered before a test builds
    // its operation.
    void SetUp() override { test::registerTestEffects(); }

    // Each channel gets its own seed, so mixed-up channels show. Loading resets the document,
    // which lets a loop call this for each case and start again from the single step "Open".
    void loadNoise(core::Frames frames, int channels = 2)
    {
        std::vector<std::vector<float>> lanes;
        for (int c = 0; c < channels; ++c)
            lanes.push_back(test::whiteNoise(frames, -10.0, uint32_t(c + 1)));
        original = test::bufferOf(lanes);
        fixture.load(original);
    }

    // An empty range stands for the whole document, and the default mask has each bit set, so it
    // selects whatever channels the file has.
    static model::WaveSelectionState selection(model::FrameRange range, unsigned mask = 0xffffffffu)
    {
        model::WaveSelectionState s;
        s.range = range;
        s.channelMask = mask;
        return s;
    }

    // Renders and applies within the call, so the document can be checked as soon as it returns.
    bool run(const services::DocOp &op, QString *error = nullptr, const core::ProgressFn &progress = {})
    {
        return services::runDocOpSync(&fixture.document, &fixture.store, op, progress, error);
    }

    test::DocumentFixture fixture;
    core::AudioBuffer original;
};

// The delay makes the effect's tail audible and easy to place: input frame i comes out at frame i
// + delay. A tail of -1 stands for one of open length.
EffectRequest delayed(core::Frames delay, core::Frames tail, int tailMode)
{
    return EffectRequest::forEffect(
        "test.delayGain", test::values({{"delay", double(delay)}, {"tail", double(tail)}}), tailMode);
}

} // namespace

TEST_F(EffectRenderTest, MinusSixDecibelRackHalvesTheSamplesAsOneUndoStep)
{
    loadNoise(50000);
    model::EffectRack rack;
    rack.inputGainDb = 20.0 * std::log10(0.5);
    QString error;
    ASSERT_TRUE(run(services::ops::effect(EffectRequest::forRack(rack), selection({})), &error))
        << error.toStdString();
    const core::AudioBuffer out = fixture.samples();
    ASSERT_EQ(out.frames, original.frames);
    for (int c = 0; c < 2; ++c)
        for (core::Frames f = 0; f < out.frames; ++f)
            ASSERT_NEAR(out.channel(c)[f], 0.5f * original.channel(c)[f], 1e-7f);
    // The whole rack, over both channels, adds one entry to the history.
    EXPECT_EQ(fixture.document.historyTexts(), (QStringList{"Open", "Effects Rack"}));
    ASSERT_TRUE(fixture.document.undo());
    // Compared exactly, unlike the processed samples: undo goes back to the stored audio and does
    // not calculate it from the result.
    EXPECT_EQ(fixture.samples().samples, original.samples);
}

// A one-second selection with a 48000-frame tail, extended: the 48000 selected frames are
// replaced by 96000, and the file grows by exactly one second. The effect delays by its
// tail, so the selection reappears after a second of silence.
TEST_F(EffectRenderTest, ExtendedTailGrowsTheFileByTheTail)
{
    loadNoise(3 * 48000);
    ASSERT_TRUE(run(services::ops::effect(delayed(48000, 48000, services::TailExtend), selection({48000, 48000}))));
    const core::AudioBuffer out = fixture.samples();
    ASSERT_EQ(out.frames, 4 * 48000);
    for (int c = 0; c < 2; ++c) {
        // Each pass checks the same offset in all four seconds of the new file: the untouched
        // first second, the silence from the delay, the selected second moved back by one, and the
        // old third second, which now comes fourth.
        for (core::Frames f = 0; f < 48000; ++f) {
            ASSERT_EQ(out.channel(c)[f], original.channel(c)[f]);
            ASSERT_EQ(out.channel(c)[48000 + f], 0.0f);
            ASSERT_EQ(out.channel(c)[96000 + f], original.channel(c)[48000 + f]);
            ASSERT_EQ(out.channel(c)[144000 + f], original.channel(c)[96000 + f]);
        }
    }
}

// Mixed into what follows on one channel near the end: the tail is cut where the file ends,
// so the replaced range and the written frames agree and the file keeps its length.
TEST_F(EffectRenderTest, MixedTailOnSomeChannelsEndsWithTheFile)
{
    // The selection covers frames 80000 to 89999, and its tail of 20000 would reach 110000. The
    // file ends at 100000, so 10000 frames of tail remain.
    loadNoise(100000);
    const services::RenderedEdit edit = services::renderEffectAt(
        fixture.document.data(), &fixture.store, delayed(5000, 20000, services::TailMix), {80000, 10000}, 0b01, {});
    ASSERT_TRUE(edit.ok) << edit.error.toStdString();
    // The edit's range takes in the part the tail is mixed into: 10000 selected frames plus 10000
    // after them. Replacing 20000 frames by 20000 keeps the file's length.
    EXPECT_EQ(edit.range, (model::FrameRange{80000, 20000}));
    EXPECT_EQ(edit.frames, 20000);
    EXPECT_EQ(edit.channelMask, 0b01u);
    QString error;
    // Rendering alone does not change the document, so the edit's numbers could be checked before
    // this step puts it in.
    ASSERT_TRUE(services::applyRenderedEdit(&fixture.document, &fixture.store, nullptr, edit, &error));

    const core::AudioBuffer out = fixture.samples();
    ASSERT_EQ(out.frames, 100000);
    const float *x = original.channel(0);
    for (core::Frames n = 0; n < 20000; ++n) {
        // For n = 3000 the source is 78000, before the selection, so the result is silence. For n
        // = 12000 it is 87000, so x[87000] is added to x[92000]. For n = 16000 it is 91000, past
        // the selection, and x[96000] stays as it was.
        const core::Frames source = 80000 + n - 5000; // the delayed input, silent outside the range
        const float wet = source >= 80000 && source < 90000 ? x[source] : 0.0f;
        // The first 10000 frames replace the selection; from there on the tail is added to the
        // audio that was already there.
        const float expected = n < 10000 ? wet : x[80000 + n] + wet;
        ASSERT_FLOAT_EQ(out.channel(0)[80000 + n], expected) << n;
    }
    // The mask leaves out channel 1, so it is compared exactly over the whole file.
    EXPECT_EQ(std::vector<float>(out.channel(1), out.channel(1) + 100000),
              std::vector<float>(original.channel(1), original.channel(1) + 100000));
}

// A tail of open length renders ten seconds and keeps only up to the last audible sample.
TEST_F(EffectRenderTest, OpenTailIsCutAfterTheLastAudibleSample)
{
    loadNoise(10000);
    original.channel(0)[6999] = 0.5f; // the range's last sample is surely audible
    // Loaded a second time, because the document would otherwise still play the block written
    // before the sample was changed.
    fixture.load(original);
    const services::RenderedEdit edit = services::renderEffectAt(
        fixture.document.data(), &fixture.store, delayed(1000, -1, services::TailExtend), {5000, 2000}, ~0u, {});
    ASSERT_TRUE(edit.ok) << edit.error.toStdString();
    EXPECT_EQ(edit.range, (model::FrameRange{5000, 2000}));
    // The selection ends with frame 6999, its 2000th sample. Delayed by 1000, that sample comes
    // out at index 1999 + 1000 = 2999, so 3000 frames are kept from the ten seconds rendered.
    EXPECT_EQ(edit.frames, 3000);
    // An edit that is not applied still owns its block, which stays in the store until it is
    // discarded.
    services::discardRenderedEdit(&fixture.store, edit);
    // The one file is the block of the second load: the reset gave up the first one, and the
    // discard removed the rendered one.
    EXPECT_EQ(fixture.blockFiles(), 1);
}

TEST_F(EffectRenderTest, WholeRangeOutputIsFittedUnlessTheEffectChangesTheLength)
{
    struct Case {
        const char *name;
        EffectRequest request;
        core::Frames frames; // of the document afterwards
        // 0 marks the case that changes the length, where the comparison with twice the input is
        // skipped.
        core::Frames scaledFrames; // of the range that holds 2x the input
    };
    // The range has 1000 frames. Shortened by 100, the effect gives 900 and the last 100 become
    // silence; with -100 it gives 1100 and the last 100 are cut. The length-changing effect turns
    // 1000 into 2000, so the document grows from 20000 to 21000.
    const Case cases[] = {
        {"short output padded", EffectRequest::forEffect("test.offlineScale", test::values({{"shorten", 100}})), 20000,
         900},
        {"long output cut", EffectRequest::forEffect("test.offlineScale", test::values({{"shorten", -100}})), 20000,
         1000},
        {"length change kept", EffectRequest::forEffect("test.doubleLength", {}), 21000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        loadNoise(20000, 1);
        QString error;
        ASSERT_TRUE(run(services::ops::effectAt(c.request, {5000, 1000}, ~0u), &error)) << error.toStdString();
        const core::AudioBuffer out = fixture.samples();
        ASSERT_EQ(out.frames, c.frames);
        for (core::Frames f = 0; f < c.scaledFrames; ++f)
            ASSERT_EQ(out.channel(0)[5000 + f], 2.0f * original.channel(0)[5000 + f]);
        // Checks the padding after short output. The second condition keeps the loop from running
        // for the length change, where these frames are real output.
        for (core::Frames f = c.scaledFrames; f < 1000 && c.scaledFrames > 0; ++f)
            ASSERT_EQ(out.channel(0)[5000 + f], 0.0f);
        // The last frame of the file must still be the last one loaded, which shows that what
        // follows the range was moved along and not overwritten.
        ASSERT_EQ(out.channel(0)[c.frames - 1], original.channel(0)[19999]);
    }
}

TEST_F(EffectRenderTest, RefusalsReachTheCaller)
{
    loadNoise(1000);
    model::WaveSelectionState spectralWithTail = selection({100, 500});
    spectralWithTail.spectralMode = model::SpectralMode::Band;
    spectralWithTail.lowFrequency = 100;
    spectralWithTail.highFrequency = 1000;
    struct Case {
        services::DocOp op;
        const char *message;
    };
    // Some rows reach the limits by numbers: {1000, 50} starts right at the end of a 1000-frame
    // file, 0b100 names a third channel in a stereo file, and {300, 0} gives the doubling effect
    // nothing to double. A default DocOp holds no work at all.
    const Case cases[] = {
        {services::ops::effectAt(EffectRequest::forEffect("amplify", {}), {1000, 50}, ~0u),
         "There is no audio to process."},
        {services::ops::effectAt(EffectRequest::forEffect("amplify", {}), {0, 50}, 0b100),
         "No channel is selected."},
        {services::ops::effectAt(EffectRequest::forEffect("test.doubleLength", {}), {300, 0}, ~0u),
         "The effect produced no audio."},
        {services::ops::effect(EffectRequest::forEffect("amplify", {}, services::TailMix), spectralWithTail),
         "An effect tail cannot be added to a spectral selection."},
        {services::ops::effect(EffectRequest::forEffect("amplify", {}), selection({}, 0)), "No channel is selected."},
        {services::DocOp{}, "There is nothing to do."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        QString error;
        EXPECT_FALSE(run(c.op, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.message));
    }
    // Checked once after all the rows, so a single refused operation that left a step or a block
    // would show here.
    EXPECT_EQ(fixture.document.historyTexts(), QStringList{"Open"});
    EXPECT_EQ(fixture.blockFiles(), 1);
}

// A read that fails ends the render with the source's own text; the unfinished block goes
// and nothing is applied.
TEST_F(EffectRenderTest, FailedReadAppliesNothingAndLeavesNoBlock)
{
    loadNoise(20000);
    const core::Id block = model::blocksOf(fixture.document.data()->lanes).first();
    const QString blockPath = fixture.store.info(block).path;
    // The file is removed without telling the store, so the document still refers to the block and
    // the render fails only when it tries to read it.
    ASSERT_TRUE(QFile::remove(blockPath));
    QString error;
    EXPECT_FALSE(run(services::ops::effect(EffectRequest::forEffect("amplify", test::values({{"gain", -3.0}})),
                                           selection({})),
                     &error));
    // The file and the reason, never the block's number.
    EXPECT_EQ(error, QStringLiteral("Cannot open %1: No such file or directory").arg(QFileInfo(blockPath).fileName()));
    // The test deleted the loaded block itself, so any file found here would be the unfinished
    // output.
    EXPECT_EQ(fixture.blockFiles(), 0);
    EXPECT_EQ(fixture.document.historyTexts(), QStringList{"Open"});
}

TEST_F(EffectRenderTest, StoppedRenderLeavesNothing)
{
    loadNoise(200000);
    QString error;
    // The progress function returns false from a fraction of 0.3 on, which asks the render to stop
    // while part of its block is already written.
    EXPECT_FALSE(run(services::ops::effect(delayed(0, 0, services::TailCut), selection({})), &error,
                     [](double fraction) { return fraction < 0.3; }));
    EXPECT_EQ(error, "Cancelled.");
    EXPECT_EQ(fixture.blockFiles(), 1);
    EXPECT_EQ(fixture.document.historyTexts(), QStringList{"Open"});
}

namespace {

// Noise that reads until `failAt`, then fails as a disk that gave up would.
class FailingSource final : public core::AudioSource
{
public:
    // The audio is held by reference and not copied, so the buffer must outlive the source.
    FailingSource(const core::AudioBuffer &audio, core::Frames failAt) : m_audio(audio), m_failAt(failAt) {}
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return m_audio.channels; }
    core::Frames frameCount() const override { return m_audio.frames; }
    QString errorString() const override { return QStringLiteral("Cannot read x.wav: Input/output error"); }
    // The channels are filled even when the read fails, with silence beyond either end of the
    // audio. A read fails as soon as its end passes the limit: with a limit of 250000, a read of
    // 20000 frames from 240000 fails as a whole.
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        for (int c = 0; c < m_audio.channels; ++c)
            for (core::Frames i = 0; i < frames; ++i) {
                const core::Frames at = start + i;
                channels[c][i] = at >= 0 && at < m_audio.frames ? m_audio.channel(c)[at] : 0.0f;
            }
        return start + frames <= m_failAt;
    }

private:
    const core::AudioBuffer &m_audio;
    core::Frames m_failAt;
};

// Everything a streamed render gives, read forward in `step`-frame reads that each look back
// `lookBack` frames, as a resampler in the writer does.
core::AudioBuffer readStreamed(core::AudioSource &source, core::Frames step, core::Frames lookBack)
{
    core::AudioBuffer out(source.channelCount(), source.frameCount());
    // Sized for the largest read, a full step plus the frames looked back.
    core::AudioBuffer piece(source.channelCount(), step + lookBack);
    std::vector<float *> pointers;
    for (int c = 0; c < piece.channels; ++c)
        pointers.push_back(piece.channel(c));
    // With a step of 40000 and a look-back of 3000, the pass at 40000 reads 43000 frames from
    // 37000 and drops the first 3000. The first pass has nothing to look back to and reads 40000.
    // For 300007 frames the last pass starts at 280000 and keeps 20007.
    for (core::Frames at = 0; at < out.frames; at += step) {
        const core::Frames from = std::max<core::Frames>(at - lookBack, 0);
        const core::Frames n = std::min(step, out.frames - at) + (at - from);
        // A failure here is reported but does not stop the loop, as a function that returns a
        // value cannot use ASSERT.
        EXPECT_TRUE(source.read(from, n, pointers.data())) << source.errorString().toStdString();
        for (int c = 0; c < out.channels; ++c)
            std::copy_n(piece.channel(c) + (at - from), n - (at - from), out.channel(c) + at);
    }
    return out;
}

} // namespace

// The streamed render is the stored one to the bit, for the kinds of chain there are: real
// time with latency, a rack, a streaming offline effect's two passes and a whole-range
// offline effect whose output is padded.
TEST_F(EffectRenderTest, StreamedRenderIsTheStoredRenderToTheBit)
{
    model::EffectRack rack;
    // The entries are made with their defaults first, so the lines below set just the fields that
    // matter.
    rack.effects = {model::EffectInstance{}, model::EffectInstance{}};
    rack.effects[0].id = 1;
    rack.effects[0].effect = "test.delayGain";
    rack.effects[0].params = test::values({{"delay", 300}, {"latency", 300}, {"gain", 0.7}});
    rack.effects[1].id = 2;
    rack.effects[1].effect = "compressor";
    // Half wet behind a stage with latency: both paths of this stage must line up, in the streamed
    // render as well as in the stored one.
    rack.effects[1].wetDry = 0.5;
    rack.outputGainDb = -2.5;
    struct Case {
        const char *name;
        EffectRequest request;
    };
    const Case cases[] = {
        {"latency", EffectRequest::forEffect("test.delayGain", test::values({{"delay", 777}, {"latency", 777}}))},
        {"compressor", EffectRequest::forEffect("compressor", {})},
        {"rack", EffectRequest::forRack(rack)},
        {"loudness", EffectRequest::forEffect("normalize", test::values({{"mode", 1}, {"loudness", -12}}))},
        {"peak per channel", EffectRequest::forEffect("normalize", test::values({{"linked", 0}, {"peakLevel", -1}}))},
        {"padded", EffectRequest::forEffect("test.offlineScale", test::values({{"shorten", 5000}}))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded anew for each case, because the stored render changes the document. The odd
        // length makes the last read a short one.
        loadNoise(300007);
        auto document = std::make_shared<model::DocumentSource>(fixture.document.data(), &fixture.store);
        ASSERT_TRUE(services::streamsEffect(c.request, 48000, 2, original.frames));
        QString error;
        const std::unique_ptr<core::AudioSource> streamed = services::streamEffect(document, c.request, &error);
        ASSERT_TRUE(streamed) << error.toStdString();
        // The stream is read to its end before the stored operation runs on the same document.
        const core::AudioBuffer got = readStreamed(*streamed, 40000, 3000);
        ASSERT_TRUE(run(services::ops::effect(c.request, selection({})), &error)) << error.toStdString();
        const core::AudioBuffer stored = fixture.samples();
        ASSERT_EQ(got.frames, stored.frames);
        // Comparing the bytes is stricter than comparing floats, as it also tells 0.0 from -0.0.
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(0, std::memcmp(got.channel(ch), stored.channel(ch), size_t(got.frames) * sizeof(float)));
        // A read further back than the render keeps may fail, but never gives other samples.
        std::vector<float> back(2 * 10);
        // One vector serves both channels: the first 10 floats for channel 0, the next 10 for
        // channel 1.
        float *pointers[] = {back.data(), back.data() + 10};
        if (streamed->read(0, 10, pointers)) {
            EXPECT_EQ(0, std::memcmp(back.data(), stored.channel(0), 10 * sizeof(float)));
            EXPECT_EQ(0, std::memcmp(back.data() + 10, stored.channel(1), 10 * sizeof(float)));
        } else {
            EXPECT_EQ(streamed->errorString(), "The audio could not be read.");
        }
    }
}

TEST_F(EffectRenderTest, WhatOnlyAStoredRenderGivesIsNotStreamed)
{
    loadNoise(1000);
    const auto document = std::make_shared<model::DocumentSource>(fixture.document.data(), &fixture.store);
    struct Case {
        EffectRequest request;
        // A null message asks just for some error text, without fixing its wording.
        const char *message;
    };
    const Case cases[] = {
        {delayed(0, 100, services::TailExtend), "The effect's tail needs a stored render."},
        {EffectRequest::forEffect("test.doubleLength", {}), "The effect changes the length."},
        {EffectRequest::forEffect("test.noProcessor", {}), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message ? c.message : "no processor");
        // The quick answer and the attempt to build the stream have to agree, or a caller that
        // asks first would run into a refusal later.
        EXPECT_FALSE(services::streamsEffect(c.request, 48000, 2, 1000));
        QString error;
        EXPECT_FALSE(services::streamEffect(document, c.request, &error));
        if (c.message)
            EXPECT_EQ(error, QString::fromLatin1(c.message));
        else
            EXPECT_FALSE(error.isEmpty());
    }
}

// A read that fails halfway through the stream fails the write with the source's own words,
// and the target stays as it was: neither a part of the file nor a file beside it is left.
TEST_F(EffectRenderTest, StreamThatFailsMidwayLeavesTheTargetAsItWas)
{
    // Declared outside the loop because each failing source keeps a reference to it. The reads
    // fail past frame 250000 of 400000.
    const core::AudioBuffer audio = test::bufferOf({test::whiteNoise(400000, -10.0, 1), test::whiteNoise(400000, -10.0, 2)});
    QTemporaryDir dir;
    const QString target = dir.filePath("out.wav");
    QFile earlier(target);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    // Known content in the target shows later whether the failed write touched the file that was
    // there before.
    earlier.write("earlier");
    earlier.close();
    // The compressor handles the audio as it passes, while normalize needs a pass over its input
    // to measure it first, so the failure reaches the writer along two different paths.
    const std::vector<EffectRequest> requests{EffectRequest::forEffect("compressor", {}),
                                              EffectRequest::forEffect("normalize", test::values({{"mode", 1}}))};
    for (const EffectRequest &request : requests) {
        SCOPED_TRACE(request.effectId.toStdString());
        QString error;
        const std::unique_ptr<core::AudioSource> streamed =
            services::streamEffect(std::make_shared<FailingSource>(audio, 250000), request, &error);
        // Making the stream must succeed even though the source will fail, since the error belongs
        // to the reads that follow.
        ASSERT_TRUE(streamed) << error.toStdString();
        media::ExportSpec spec;
        spec.sampleFormat = media::SampleS24;
        const media::WriteResult written = media::writeAudioFileNow(*streamed, 0, audio.frames, spec, target, {},
                                                                    nullptr, false);
        EXPECT_FALSE(written.ok);
        // The source's text has to pass through the effect stream and the writer without being
        // replaced or added to.
        EXPECT_EQ(written.message, "Cannot read x.wav: Input/output error");
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "earlier");
        // Hidden files are listed too, so a temporary file with a leading dot would also be found.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.wav"});
    }
}
