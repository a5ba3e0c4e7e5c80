/*
 * Drives the effect applier of a session over open wave files and checks the samples, the undo
 * history, the recorded steps and the calls that reach the audio engine. Work that starts returns
 * a nonzero value, which the fixture's finish() turns into a result; a refusal returns 0 and
 * leaves its text in the session's last result. Previews go to a fake engine linked in by the
 * test, either as the document with its rack or as a buffer rendered by a job. The tests on
 * rendered previews therefore wait for the job queue and run the event loop before they look at
 * the engine.
 */
#include "services/EffectApplier.h"

#include "services/Favorites.h"
#include "services/PreviewEngine.h"
#include "services/SessionFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using services::EffectRequest;

namespace {

// What the applier asked of the audio engine.
class FakePreviewEngine : public services::PreviewEngine
{
public:
    // The request is kept whole, so a test can look at the range and the rack the applier put into
    // it.
    bool playDocument(const services::DocumentPreview &request, QString *) override
    {
        document = request;
        calls.append("playDocument");
        playing = true;
        return true;
    }
    bool playBuffer(const services::BufferPreview &request, QString *) override
    {
        buffer = request;
        // The bypass state is part of the recorded text, so one string comparison shows both that
        // a buffer was started and in which state, as in "playBuffer bypass=1".
        calls.append(QStringLiteral("playBuffer bypass=%1").arg(request.bypass));
        playing = true;
        return true;
    }
    void setRack(const model::EffectRack &) override { calls.append("setRack"); }
    void setBypass(bool bypass) override { calls.append(QStringLiteral("setBypass %1").arg(bypass)); }
    void setLoop(bool loop) override { calls.append(QStringLiteral("setLoop %1").arg(loop)); }
    void stop() override
    {
        calls.append("stop");
        playing = false;
    }
    // Follows the last play or stop call, so the applier sees an engine whose state agrees with
    // what it asked for.
    bool isPlaying() const override { return playing; }
    void setGainDb(double) override {}
    // With no channel mask in the engine, a preview of one channel out of two is expected as a
    // rendered buffer.
    bool supportsChannelMask() const override { return false; }

    QStringList calls;
    services::DocumentPreview document;
    services::BufferPreview buffer;
    bool playing = false;
};

EffectRequest amplify(double gainDb)
{
    core::ParamValues params;
    params.numbers.insert("gain", gainDb);
    return EffectRequest::forEffect("amplify", params);
}

// About -6.0206 dB, which is a factor of 0.5. A round -6.0 dB would give about 0.5012 and fail the
// exact float comparisons.
const double kHalfDb = 20.0 * std::log10(0.5);

} // namespace

TEST(EffectApplierTest, ApplyingChangesTheSelectedChannelsAndRecordsTheStep)
{
    test::SessionFixture f;
    services::WaveItem *item = f.openWave(f.wav("a.wav"));
    ASSERT_TRUE(item);
    const core::AudioBuffer before = f.samples(item);
    services::EffectApplier *applier = f.session->effectApplier();
    services::Favorites *favorites = f.session->favorites();
    // Recording has to run before the apply, since the step is checked as something noted while
    // applying.
    favorites->startRecording();

    model::WaveSelectionState selection;
    // The range is a start and a length, so it covers frames 1000 to 1999, and mask bit 0 selects
    // channel 0. The loop below expects each sample outside that area to be unchanged.
    selection.range = {1000, 1000};
    selection.channelMask = 0b01;
    item->selection()->setState(selection);
    EXPECT_TRUE(f.finish(applier->apply(item, amplify(kHalfDb))).ok);
    const core::AudioBuffer after = f.samples(item);
    for (int c = 0; c < 2; ++c) {
        for (core::Frames i = 0; i < before.frames; ++i) {
            const bool changed = c == 0 && i >= 1000 && i < 2000;
            ASSERT_FLOAT_EQ(after.channel(c)[i], changed ? 0.5f * before.channel(c)[i] : before.channel(c)[i])
                << c << " " << i;
        }
    }
    ASSERT_EQ(favorites->recordedSteps().size(), 1);
    EXPECT_EQ(favorites->recordedSteps().first().effectId, "amplify");
    EXPECT_DOUBLE_EQ(favorites->recordedSteps().first().params.numbers.value("gain"), kHalfDb);

    // Refusals start nothing and record nothing.
    EXPECT_EQ(applier->apply(nullptr, amplify(-1.0)), 0);
    // The caller of apply() gets just the 0, so the reason has to be read from the session.
    // applyRefusal() gives the same text without trying to apply.
    EXPECT_EQ(f.session->lastResult().message, "No audio file is open.");
    EXPECT_EQ(applier->applyRefusal(nullptr, amplify(-1.0)), "No audio file is open.");
    EXPECT_EQ(applier->apply(item, EffectRequest::forEffect("noSuchEffect", {})), 0);
    EXPECT_FALSE(f.session->lastResult().message.isEmpty());
    // Still the one step of the successful apply, after two refused ones.
    EXPECT_EQ(favorites->recordedSteps().size(), 1);
}

TEST(EffectApplierTest, TheRackIsBypassedOnceAppliedAndUndoFollows)
{
    test::SessionFixture f;
    services::WaveItem *item = f.openWave(f.wav("a.wav"));
    model::EffectRack rack;
    rack.effects.append({1, "amplify", amplify(kHalfDb).params, {}, false, 1.0});
    item->setRack(rack);
    const core::AudioBuffer before = f.samples(item);
    EXPECT_TRUE(f.finish(f.session->effectApplier()->applyRack(item, services::TailCut, true)).ok);
    EXPECT_FLOAT_EQ(f.samples(item).channel(1)[100], 0.5f * before.channel(1)[100]);
    // The samples now hold the effect, so a rack that stayed active would process them a second
    // time during playback. Undo brings the unprocessed samples back and must therefore switch the
    // rack on again.
    EXPECT_TRUE(item->rack().bypass);
    ASSERT_TRUE(item->document()->undo());
    EXPECT_FALSE(item->rack().bypass);
    ASSERT_TRUE(item->document()->redo());
    EXPECT_TRUE(item->rack().bypass);

    // A refused apply leaves the rack alone.
    rack.effects.first().effect = "noSuchEffect";
    // The local rack was not touched by the apply above and still has its bypass off. Setting it
    // clears the item's bypass, so the last check would notice a refused apply that switched it
    // on.
    item->setRack(rack);
    EXPECT_EQ(f.session->effectApplier()->applyRack(item, services::TailCut, true), 0);
    EXPECT_FALSE(item->rack().bypass);
}

TEST(EffectApplierTest, NoisePrintsBelongToTheDocumentsTheyWereCapturedFor)
{
    test::SessionFixture f;
    services::EffectApplier *applier = f.session->effectApplier();
    // The spy must exist before the captures, as it counts just the signals sent after it was
    // connected.
    QSignalSpy captured(applier, &services::EffectApplier::noisePrintCaptured);
    services::WaveItem *first = f.openWave(f.wav("first.wav", 1, 48000, 48000, 1));
    services::WaveItem *second = f.openWave(f.wav("second.wav", 1, 48000, 48000, 2));
    services::WaveItem *reopened = f.openWave(f.wav("reopened.wav", 1, 48000, 48000, 3));

    // Nothing is selected yet, so there is no stretch to learn the noise from and the capture is
    // refused.
    EXPECT_EQ(applier->captureNoisePrint(first), 0);
    EXPECT_EQ(f.session->lastResult().message, "Select a stretch that holds only the noise first.");
    for (services::WaveItem *item : {first, second}) {
        item->selection()->setRange({0, 24000});
        EXPECT_TRUE(f.finish(applier->captureNoisePrint(item)).ok);
    }
    ASSERT_EQ(captured.size(), 2);
    // Prints are numbered from 1 in the order of capture: the first file gets 1, the second gets
    // 2. The number is stored in the document as an undo step of its own.
    EXPECT_EQ(first->document()->data()->noisePrint, 1u);
    EXPECT_EQ(first->document()->undoText(), "Capture Noise Print");
    EXPECT_EQ(second->document()->data()->noisePrint, 2u);
    EXPECT_EQ(applier->noisePrint(1).sampleRate, 48000);
    EXPECT_EQ(applier->noisePrint(1).fftSize, 2048);
    // An id that no capture has used gives an empty print and not an error.
    EXPECT_TRUE(applier->noisePrint(3).toBytes().isEmpty());

    // A print id the document brings from elsewhere names no print of this run: the last
    // captured print stands in, never the print that happens to have that id now.
    ASSERT_TRUE(reopened->document()->setNoisePrint(1));
    // The request holds no print of its own, so whatever the lambda below finds in it was filled
    // in by resolveNoisePrint().
    const EffectRequest bare = EffectRequest::forEffect("noiseReduction", {});
    const auto printIn = [&](services::WaveItem *item) {
        return applier->resolveNoisePrint(bare, item).params.data.value("noisePrint");
    };
    EXPECT_EQ(printIn(first), applier->noisePrint(1).toBytes());
    EXPECT_EQ(printIn(second), applier->noisePrint(2).toBytes());
    // The reopened document carries id 1, the same number as the first file's print, yet it gets
    // print 2, the last one captured. Looking the id up by number alone would give it another
    // file's noise.
    EXPECT_EQ(printIn(reopened), applier->noisePrint(2).toBytes());
    EXPECT_EQ(printIn(nullptr), applier->noisePrint(2).toBytes());

    // A print the caller set stays; racks get the print in every entry that takes one.
    core::ParamValues own;
    own.data.insert("noisePrint", "mine");
    EXPECT_EQ(applier->resolveNoisePrint(EffectRequest::forEffect("noiseReduction", own), first)
                  .params.data.value("noisePrint"),
              "mine");
    model::EffectRack rack;
    rack.effects.append({1, "noiseReduction", {}, {}, true, 1.0});
    rack.effects.append({2, "amplify", {}, {}, false, 1.0});
    // Resolved for the first file, so the noise reduction entry gets print 1 even though print 2
    // is newer. The amplify entry takes no print and must not be given one.
    const model::EffectRack resolved = applier->resolveNoisePrint(EffectRequest::forRack(rack), first).rack;
    EXPECT_EQ(resolved.effects.at(0).params.data.value("noisePrint"), applier->noisePrint(1).toBytes());
    EXPECT_FALSE(resolved.effects.at(1).params.data.contains("noisePrint"));
}

TEST(EffectApplierTest, PreviewsPlayLiveOrRenderedAhead)
{
    test::SessionFixture f;
    services::EffectApplier *applier = f.session->effectApplier();
    services::WaveItem *item = f.openWave(f.wav("minute.wav", 2, 48000, 60 * 48000));
    // No engine is linked yet. The preview reports this in its result, and not with a 0 as apply()
    // does.
    EXPECT_EQ(applier->preview(item, amplify(-6.0), true).message, "Audio playback is not available.");

    FakePreviewEngine engine;
    f.session->setEngineLinks({&engine, nullptr});
    QSignalSpy changed(applier, &services::EffectApplier::previewChanged);
    // A real-time effect on every channel plays live, through the rack.
    ASSERT_TRUE(applier->preview(item, amplify(-6.0), true).ok);
    // One call in total: a live start neither stops anything first nor renders a buffer.
    EXPECT_EQ(engine.calls, QStringList{"playDocument"});
    // With no range selected, the live preview covers the whole minute, unlike the shortened
    // rendered previews below.
    EXPECT_EQ(engine.document.range.length, 60 * 48000);
    ASSERT_EQ(engine.document.rack.effects.size(), 1);
    EXPECT_EQ(engine.document.rack.effects.first().effect, "amplify");
    EXPECT_TRUE(applier->isPreviewing());
    // Applying to the file that plays stops the preview first.
    EXPECT_NE(applier->apply(item, amplify(-6.0)), 0);
    EXPECT_FALSE(applier->isPreviewing());
    EXPECT_EQ(engine.calls.last(), "stop");
    // The apply started above must be through before undo has a step to take back. The undo
    // restores the samples the cases below compare with.
    f.session->jobQueue()->waitForIdle(60000);
    ASSERT_TRUE(item->document()->undo());
    // One change for the start of the preview and one for the stop that the apply caused.
    EXPECT_EQ(changed.size(), 2);

    struct Case {
        const char *name;
        EffectRequest request;
        unsigned mask;
        bool spectral;
        // Expected length of the rendered preview. The file has 60 seconds, but a rendered gain
        // change is cut to 30 seconds and the whole-range effect to 5.
        core::Frames frames;
    } cases[] = {
        {"one channel of two", amplify(kHalfDb), 0b01, false, 30 * 48000},
        {"a whole-range effect", EffectRequest::forEffect("reverse", {}), 0b11, false, 5 * 48000},
        {"a spectral selection", amplify(kHalfDb), 0b11, true, 30 * 48000},
    };
    // Read after the undo, so it holds the unprocessed audio again.
    const core::AudioBuffer original = f.samples(item);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the last call cannot be one left over from the case before.
        engine.calls.clear();
        if (c.spectral)
            item->selection()->setSpectralBand({0, 60 * 48000}, 100.0, 20000.0);
        else
            item->selection()->setRange({0, 0});
        item->selection()->setChannelMask(c.mask);
        ASSERT_TRUE(applier->preview(item, c.request, false).ok);
        ASSERT_TRUE(f.session->jobQueue()->waitForIdle(120000));
        // Lets queued deliveries run once the job is done, so that the engine has its buffer
        // before the calls are read.
        QCoreApplication::processEvents();
        ASSERT_EQ(engine.calls.last(), "playBuffer bypass=0");
        // Both buffers are dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(engine.buffer.audio && engine.buffer.dry);
        EXPECT_EQ(engine.buffer.audio->frames, c.frames);
        EXPECT_EQ(engine.buffer.dry->frames, c.frames);
        // The dry buffer must hold the file's own samples, in this channel and for the spectral
        // case too, since it is what the processed sound is compared with.
        EXPECT_FLOAT_EQ(engine.buffer.dry->channel(1)[1234], original.channel(1)[1234]);
    }
    // The partial-channel case: the unselected channel plays unprocessed.
    item->selection()->clearSpectral();
    // The last case left a spectral selection behind. An empty range stands for the whole file
    // again, and mask bit 0 leaves channel 1 unselected.
    item->selection()->setRange({0, 0});
    item->selection()->setChannelMask(0b01);
    ASSERT_TRUE(applier->preview(item, amplify(kHalfDb), true).ok);
    f.session->jobQueue()->waitForIdle(120000);
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(engine.buffer.audio->channel(0)[4321], 0.5f * original.channel(0)[4321]);
    EXPECT_FLOAT_EQ(engine.buffer.audio->channel(1)[4321], original.channel(1)[4321]);

    // Bypass reaches the engine at once and survives a restart for new settings.
    applier->setPreviewBypassed(true);
    // Bypass during playback is a switch in the running engine; the last call is no new
    // playBuffer.
    EXPECT_EQ(engine.calls.last(), "setBypass 1");
    applier->updatePreview(amplify(-3.0));
    f.session->jobQueue()->waitForIdle(120000);
    QCoreApplication::processEvents();
    // New settings mean a new render and a new start. The buffer must arrive with bypass already
    // on, or the user would suddenly hear the effect again.
    EXPECT_EQ(engine.calls.last(), "playBuffer bypass=1");

    // Closing the file stops its preview.
    EXPECT_TRUE(f.session->close(item).ok);
    EXPECT_FALSE(applier->isPreviewing());
    EXPECT_EQ(engine.calls.last(), "stop");
}
