// Previews through the engine host on the fake device: buffers rendered ahead and document
// ranges through a rack heard at the output, the refusals, the output check, and the host
// taking its links back when it goes.

#include "services/EffectApplier.h"
#include "services/live/EnginePreviewPlayer.h"
#include "services/live/RecordingService.h"
#include "services/live/SharedBufferSource.h"
#include "dsp/fx/BuiltinEffects.h"
#include "support/RealtimeWatch.h"

#include "LiveFixture.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace cv;
using namespace cv::services;
using cv::test::LiveFixture;

namespace {

std::shared_ptr<const core::AudioBuffer> constant(int channels, core::Frames frames, float value)
{
    auto buffer = std::make_shared<core::AudioBuffer>();
    buffer->reset(channels, frames);
    for (int c = 0; c < channels; ++c)
        std::fill(buffer->channel(c), buffer->channel(c) + frames, value);
    return buffer;
}

PreviewEngine *engineOf(const LiveFixture &live)
{
    return live.session().engineLinks().preview;
}

float lastPlayed(const LiveFixture &live, int channel)
{
    return live.device.captured(channel)[live.device.capturedFrames() - 1];
}

// A two-second stereo file opened through the services, its samples, and a request for a
// preview of its document (no range yet).
struct OpenedFile {
    WaveItem *item = nullptr;
    core::AudioBuffer audio;
    DocumentPreview request;
};

// Amplify by the factor, as a rack of one effect.
model::EffectRack amplifyRack(double factor)
{
    core::ParamValues params;
    params.numbers.insert(QStringLiteral("gain"), 20.0 * std::log10(factor));
    model::EffectRack rack;
    rack.effects.append({1, QStringLiteral("amplify"), params, {}, false, 1.0});
    return rack;
}

OpenedFile openFile(LiveFixture &live)
{
    dsp::fx::registerBuiltinEffects();
    OpenedFile file;
    file.item = live.f.openWave(live.f.wav(QStringLiteral("a.wav"), 2, 48000, 96000));
    if (!file.item)
        return file;
    file.audio = live.f.samples(file.item);
    file.request.document = file.item->document()->data();
    file.request.store = live.session().blockStore();
    return file;
}

} // namespace

TEST(SharedBufferSource, ReadsZerosOutsideTheBuffer)
{
    auto buffer = std::make_shared<core::AudioBuffer>();
    buffer->reset(1, 50);
    for (core::Frames i = 0; i < 50; ++i)
        buffer->channel(0)[i] = float(i + 1);
    SharedBufferSource source(buffer, 44100);
    EXPECT_EQ(source.sampleRate(), 44100);
    EXPECT_EQ(source.frameCount(), 50);

    const struct {
        core::Frames start;
        core::Frames frames;
    } cases[] = {{-100, 200}, {60, 10}, {0, 50}, {40, 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        std::vector<float> out(size_t(c.frames), -1.0f);
        float *channels[] = {out.data()};
        ASSERT_TRUE(source.read(c.start, c.frames, channels));
        for (core::Frames i = 0; i < c.frames; ++i) {
            const core::Frames at = c.start + i;
            ASSERT_EQ(out[size_t(i)], at >= 0 && at < 50 ? float(at + 1) : 0.0f) << i;
        }
    }
}

TEST(EnginePreviewPlayer, ABufferPreviewIsHeardAtItsGainAndSwitchesToTheDryAudio)
{
    LiveFixture live;
    PreviewEngine *engine = engineOf(live);
    ASSERT_TRUE(engine);
    BufferPreview request;
    request.audio = constant(2, 480000, 0.5f);
    request.dry = constant(2, 480000, 0.25f);
    request.gainDb = 20.0 * std::log10(0.5);
    QString error;
    ASSERT_FALSE(live.devices().isOutputOpen());
    ASSERT_TRUE(engine->playBuffer(request, &error)) << error.toStdString();
    EXPECT_TRUE(live.devices().isOutputOpen()) << "the output check opens the output";
    live.run(24000);
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_FLOAT_EQ(lastPlayed(live, 0), 0.25f);

    engine->setBypass(true);
    live.run(24000);
    EXPECT_FLOAT_EQ(lastPlayed(live, 1), 0.125f);

    // A gain change is heard without restarting the audio.
    engine->setGainDb(0.0);
    live.run(9600);
    EXPECT_FLOAT_EQ(lastPlayed(live, 0), 0.25f);

    // An empty buffer is refused and what plays goes on.
    BufferPreview empty;
    empty.audio = constant(2, 0, 0.0f);
    EXPECT_FALSE(engine->playBuffer(empty, &error));
    EXPECT_EQ(error, QStringLiteral("There is no audio to play."));
    live.run(4800);
    EXPECT_TRUE(engine->isPlaying());

    engine->stop();
    live.run(9600);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(lastPlayed(live, 0), 0.0f);
}

TEST(EnginePreviewPlayer, APreviewThatRunsOutIsNoLongerPlayingAndLoopsWhenAsked)
{
    LiveFixture live;
    PreviewEngine *engine = engineOf(live);
    BufferPreview request;
    request.audio = constant(1, 48000, 0.5f);
    ASSERT_TRUE(engine->playBuffer(request, nullptr));
    live.run(96000);
    EXPECT_FALSE(engine->isPlaying());

    ASSERT_TRUE(engine->playBuffer(request, nullptr));
    engine->setLoop(true);
    live.run(4 * 48000);
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_FLOAT_EQ(lastPlayed(live, 0), 0.5f);
}

TEST(EnginePreviewPlayer, ADocumentPreviewPlaysItsRangeThroughTheRack)
{
    LiveFixture live;
    OpenedFile file = openFile(live);
    ASSERT_TRUE(file.item);
    const core::AudioBuffer &audio = file.audio;
    DocumentPreview &request = file.request;
    QString error;
    EXPECT_FALSE(engineOf(live)->playDocument(request, &error));
    EXPECT_EQ(error, QStringLiteral("There is no audio to play."));

    request.rack = amplifyRack(0.5);
    request.range = {48000, 48000};
    request.loop = true;
    ASSERT_TRUE(engineOf(live)->playDocument(request, &error)) << error.toStdString();
    const core::Frames start = live.device.capturedFrames();
    live.run(48000 + 96000);
    // The loop repeats exactly the range: find the range's first frame again a range later.
    const float *out = live.device.captured(0);
    core::Frames first = -1;
    for (core::Frames i = start; i < live.device.capturedFrames() && first < 0; ++i) {
        if (out[i] != 0.0f)
            first = i;
    }
    ASSERT_GE(first, 0);
    for (core::Frames i = 0; i < 2000; ++i) {
        ASSERT_FLOAT_EQ(out[first + 4800 + i], 0.5f * audio.channel(0)[48000 + 4800 + i]) << i;
        ASSERT_FLOAT_EQ(out[first + 48000 + 4800 + i], out[first + 4800 + i]) << i;
    }
}

// A preview is heard through its own rack from the start: the plan of what played before
// (here the same range, dry) does not go on sounding while the new plan is being built. The
// device is driven at once, as a real one pulls its next block.
TEST(EnginePreviewPlayer, APreviewIsHeardThroughItsRackFromTheStart)
{
    LiveFixture live;
    OpenedFile file = openFile(live);
    ASSERT_TRUE(file.item);
    file.request.range = {0, 96000};
    ASSERT_TRUE(engineOf(live)->playDocument(file.request, nullptr));
    live.run(9600);
    engineOf(live)->stop();
    live.run(4800); // its fade-out is through

    file.request.rack = amplifyRack(0.25);
    ASSERT_TRUE(engineOf(live)->playDocument(file.request, nullptr));
    // Taken at once, without waiting for its plan: the start holds, silent, until the plan is in.
    EXPECT_EQ(live.player().state(), engine::TransportState::Playing) << "the preview did not start";
    const core::Frames start = live.device.capturedFrames();
    const int block = std::max(1, live.device.outputConfig().blockFrames);
    for (core::Frames done = 0; done < 9600; done += block) {
        live.waitForStreams();
        live.device.process(block);
        live.player().tick();
    }
    float loudest = 0.0f;
    float source = 0.0f;
    for (core::Frames i = start; i < live.device.capturedFrames(); ++i)
        loudest = std::max(loudest, std::abs(live.device.captured(0)[i]));
    for (core::Frames i = 0; i < 9600; ++i)
        source = std::max(source, std::abs(file.audio.channel(0)[i]));
    ASSERT_GT(source, 0.1f);
    EXPECT_LE(loudest, 0.25f * source + 1e-6f) << "the dry audio sounded at the preview's start";
    engineOf(live)->stop();
}

TEST(EnginePreviewPlayer, ThePlayingPreviewAllocatesNothingOnTheAudioThread)
{
    LiveFixture live;
    BufferPreview request;
    request.audio = constant(2, 480000, 0.5f);
    // One unwatched pass grows the fake device's capture of the output, which keeps its
    // capacity when the output opens again.
    ASSERT_TRUE(engineOf(live)->playBuffer(request, nullptr));
    live.run(120000);
    ASSERT_TRUE(live.devices().openOutput().ok);
    ASSERT_TRUE(engineOf(live)->playBuffer(request, nullptr));
    live.run(9600);
    ASSERT_TRUE(live.player().waitForPlans());
    test::RealtimeViolations seen;
    for (int b = 0; b < 48; ++b) {
        live.waitForStreams();
        const test::RealtimeViolations v =
            test::realtimeViolationsDuring([&live] { live.device.process(live.block()); });
        seen.allocations += v.allocations;
        seen.frees += v.frees;
        seen.locks += v.locks;
        seen.waits += v.waits;
    }
    EXPECT_FALSE(seen.any()) << seen.describe();
    EXPECT_FLOAT_EQ(lastPlayed(live, 0), 0.5f);
}

TEST(EnginePreviewPlayer, EffectPreviewsPlayLiveOrRenderedAhead)
{
    dsp::fx::registerBuiltinEffects();
    LiveFixture live;
    WaveItem *item = live.f.openWave(live.f.wav(QStringLiteral("a.wav"), 2, 48000, 96000));
    const core::AudioBuffer audio = live.f.samples(item);
    EffectApplier *applier = live.session().effectApplier();
    core::ParamValues params;
    params.numbers.insert(QStringLiteral("gain"), 20.0 * std::log10(0.5));
    const EffectRequest half = EffectRequest::forEffect(QStringLiteral("amplify"), params);

    // All channels: the file plays live through the effect.
    core::Frames start = live.device.capturedFrames();
    ASSERT_TRUE(applier->preview(item, half, false).ok);
    live.run(9600);
    EXPECT_GE(live.heardAt(start, audio.channel(0) + 4800, 2400, 0, 0.5f), 0);

    // The left channel alone is rendered ahead: the right one is heard as it is.
    model::WaveSelectionState selection;
    selection.range = {0, 96000};
    selection.channelMask = 0b01;
    item->selection()->setState(selection);
    ASSERT_TRUE(applier->preview(item, half, false).ok);
    start = live.device.capturedFrames();
    for (int i = 0; i < 500 && !engineOf(live)->isPlaying(); ++i) {
        QTest::qWait(10);
        start = live.device.capturedFrames();
    }
    ASSERT_TRUE(engineOf(live)->isPlaying()) << "the rendered preview starts playing";
    live.run(9600);
    EXPECT_GE(live.heardAt(start, audio.channel(0) + 4800, 2400, 0, 0.5f), 0);
    EXPECT_GE(live.heardAt(start, audio.channel(1) + 4800, 2400, 1), 0);
    applier->stopPreview();
    EXPECT_FALSE(applier->isPreviewing());
}

TEST(EngineHost, GoingStopsTheEffectPreviewAndTakesBackItsLinks)
{
    dsp::fx::registerBuiltinEffects();
    LiveFixture live;
    WaveItem *item = live.f.openWave(live.f.wav(QStringLiteral("a.wav"), 2, 48000, 48000));
    EffectApplier *applier = live.session().effectApplier();
    core::ParamValues params;
    params.numbers.insert(QStringLiteral("gain"), -6.0);
    ASSERT_TRUE(applier->preview(item, EffectRequest::forEffect(QStringLiteral("amplify"), params), true).ok);
    live.run(4800);
    EXPECT_TRUE(applier->isPreviewing());

    live.host.reset();
    EXPECT_FALSE(applier->isPreviewing());
    EXPECT_EQ(live.session().engineLinks().preview, nullptr);
    EXPECT_EQ(live.session().engineLinks().renderer, nullptr);
    EXPECT_EQ(applier->preview(item, EffectRequest::forEffect(QStringLiteral("amplify"), params), true).message,
              QStringLiteral("Audio playback is not available."));
}

TEST(EngineHost, OutlivesItsSessionAndKeepsARecordingItsFileClosedWith)
{
    LiveFixture live;
    WaveItem *item = live.f.openWave(live.f.wav(QStringLiteral("a.wav"), 2, 48000, 4800));
    QSignalSpy stopped(live.host->recording(), &RecordingService::stopped);
    ASSERT_TRUE(live.host->recording()->startWave(item).ok);
    live.run(9600);
    live.f.session.reset();
    ASSERT_EQ(stopped.count(), 1);
    const QString message = stopped.at(0).at(0).value<OpResult>().message;
    ASSERT_TRUE(message.startsWith(QStringLiteral("The file was closed. The recording was kept in:\n")))
        << message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(message.section(u'\n', 1, 1)));
    live.host.reset(); // must not touch the session that went first
}
