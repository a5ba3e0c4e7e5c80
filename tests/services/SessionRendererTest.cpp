// The session renderer over the engine's offline render: channel adaptation against the
// engine's own blocks, the sink and progress contracts, and what each stage takes out of
// the mix, checked against gains worked out by hand.

#include "../engine/EngineTestSupport.h"
#include "services/SessionRenderer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;
using cv::services::EngineSessionRenderer;
using cv::services::RenderQuality;
using cv::services::SessionRenderRequest;
using Stage = cv::services::SessionRenderRequest::Stage;

namespace {

// Turns decibels into a linear amplitude factor, so 0 dB gives 1.0, -20 dB gives 0.1 and -6 dB
// gives about 0.501. The expected levels below are products and sums of these factors.
double rendererDbGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Everything one render leaves behind for a test to check. The audio holds just the blocks the
// sink accepted, so it has zero channels when the render ends before the first one.
struct Rendered {
    bool ok = false;
    QString error;
    cv::services::RenderNotes notes;
    core::AudioBuffer audio;
    int sinkCalls = 0;
};

class SessionRendererTest : public ::testing::Test
{
protected:
    // The session with a gain effect on its master needs the effect types registered before it
    // renders.
    void SetUp() override { registerEffects(); }

    // Builds a request that leaves the stage and the other settings at their defaults; tests that
    // need another stage set it on the returned value.
    SessionRenderRequest request(std::shared_ptr<const model::SessionData> session, int outputChannels) const
    {
        SessionRenderRequest r;
        r.session = std::move(session);
        r.outputChannels = outputChannels;
        // The opener captures this local copy of the shared pointer instead of the fixture, so a
        // request keeps its resolver alive by itself.
        auto resolver = m_resolver;
        r.mediaOpener = [resolver](const model::MediaRef &media, int rate, QString *error) {
            return resolver->resolve(media, rate, error);
        };
        return r;
    }

    // Renders and collects the blocks; the sink answers false on call `failAt` (0: never).
    Rendered render(const SessionRenderRequest &r, int failAt = 0, int cancelAfter = 0) const
    {
        Rendered out;
        std::vector<std::vector<float>> channels;
        const auto sink = [&](const core::AudioBuffer &buffer, core::Frames frames) {
            ++out.sinkCalls;
            // The call is counted before the comparison, so the first block is call 1 and a failAt
            // of 0 never matches. A refused block is counted but not stored.
            if (out.sinkCalls == failAt)
                return false;
            // Resizing to the same channel count keeps the samples gathered so far, and the loop
            // below appends just the frames this call announces, whatever the buffer's own length.
            channels.resize(size_t(buffer.channels));
            for (int c = 0; c < buffer.channels; ++c)
                channels[size_t(c)].insert(channels[size_t(c)].end(), buffer.channel(c), buffer.channel(c) + frames);
            return true;
        };
        int progressCalls = 0;
        // With cancelAfter 2 the first report gives 1 < 2 and continues, the second gives 2 < 2
        // and cancels. With 0 the test short-circuits and the render is never cancelled.
        const auto progress = [&](double) { return cancelAfter == 0 || ++progressCalls < cancelAfter; };
        EngineSessionRenderer renderer(512, 1);
        out.ok = renderer.render(r, sink, progress, &out.error, &out.notes);
        // Every accepted block adds the same number of frames to each channel, so the length of
        // channel 0 stands for all of them. The empty check guards a render that stored nothing.
        out.audio.reset(int(channels.size()), channels.empty() ? 0 : core::Frames(channels[0].size()));
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy(channels[c].begin(), channels[c].end(), out.audio.channel(int(c)));
        return out;
    }

    std::shared_ptr<MemoryResolver> m_resolver = std::make_shared<MemoryResolver>();
};

// A tone that differs per channel, so a channel taken from the wrong place shows.
core::AudioBuffer tone(int channels, core::Frames frames)
{
    // The channel index scales the frequency: at frame 100 channel 0 holds 0.2 * sin(1), about
    // 0.168, and channel 1 holds 0.2 * sin(2), about 0.182.
    return makeBuffer(channels, frames, [](int c, core::Frames f) { return 0.2 * std::sin(0.01 * double(f) * (c + 1)); });
}

TEST_F(SessionRendererTest, BuffersTakeTheRequestedChannelsFromTheEngineBlocks)
{
    struct Case {
        const char *name;
        int master;
        int output;
        std::vector<int> from; // the engine channel each output channel carries, -1 silence
    };
    const Case cases[] = {
        {"stereo mix rendered mono keeps the left channel", 2, 1, {0}},
        {"mono mix rendered stereo feeds both channels", 1, 2, {0, 0}},
        {"stereo mix rendered as 5.1 leaves the rest silent", 2, 6, {0, 1, -1, -1, -1, -1}},
        {"5.1 mix rendered stereo drops the surplus", 6, 2, {0, 1}},
    };
    const core::Frames frames = 3000;
    m_resolver->add(1, tone(2, frames));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionBuilder b(48000, c.master);
        b.track(7);
        b.media(1, frames);
        b.clip(1, 7, 0, frames, 1);
        const auto session = b.build();
        // The reference is the engine's own mixdown of the same session at the master's width, so
        // the test checks just how channels are picked, not how they are mixed.
        const Mixdown engine = mixdown(requestFor(session, m_resolver));
        ASSERT_TRUE(engine.result.ok);
        const Rendered out = render(request(session, c.output));
        ASSERT_TRUE(out.ok) << out.error.toStdString();
        ASSERT_EQ(out.audio.channels, c.output);
        ASSERT_EQ(out.audio.frames, engine.audio.frames);
        for (int ch = 0; ch < c.output; ++ch) {
            int wrong = 0;
            for (core::Frames f = 0; f < frames; ++f) {
                const float expected = c.from[size_t(ch)] < 0 ? 0.0f : engine.audio.channel(c.from[size_t(ch)])[f];
                // Samples must match exactly, since adaptation copies or silences channels without
                // scaling. Counting mismatches gives one failure per channel instead of up to
                // 3000.
                wrong += out.audio.channel(ch)[f] != expected;
            }
            EXPECT_EQ(wrong, 0) << "output channel " << ch;
        }
    }
}

TEST_F(SessionRendererTest, AFailingSinkOrACancelEndsTheRender)
{
    // Long enough to reach the sink at least three times, which the refusal on call 3 depends on.
    const core::Frames frames = 48000;
    m_resolver->add(1, tone(2, frames));
    SessionBuilder b;
    b.track(7);
    b.media(1, frames);
    b.clip(1, 7, 0, frames, 1);
    const auto r = request(b.build(), 2);

    const Rendered failed = render(r, 3);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, QStringLiteral("Writing the result failed."));
    EXPECT_EQ(failed.sinkCalls, 3) << "the sink is not called after it refused";

    // A cancel returns false with an empty error, which sets it apart from a failure. Two sink
    // calls for two progress reports means the second block was delivered before the report that
    // cancelled.
    const Rendered cancelled = render(r, 0, 2);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_TRUE(cancelled.error.isEmpty()) << cancelled.error.toStdString();
    EXPECT_EQ(cancelled.sinkCalls, 2);

    SessionRenderRequest nothing = r;
    // Drops the session from this copy alone. Each stage must then fail with the same message.
    nothing.session.reset();
    for (Stage stage : {Stage::Mixdown, Stage::BounceToNewTrack, Stage::BounceInPlace}) {
        nothing.stage = stage;
        const Rendered none = render(nothing);
        EXPECT_FALSE(none.ok);
        EXPECT_EQ(none.error, QStringLiteral("Nothing to render."));
    }
}

// Two tracks of constant stereo audio under a master whose volume, effect and automation all
// turn the mix down; each stage keeps exactly the processing it should.
TEST_F(SessionRendererTest, EachStageLeavesOutTheMixSettingsItMust)
{
    // Constant samples make the expected level the same at every frame, so it can be worked out by
    // hand.
    const core::Frames frames = 4800;
    m_resolver->add(1, makeBuffer(2, frames, [](int, core::Frames) { return 0.5; }));
    m_resolver->add(2, makeBuffer(2, frames, [](int, core::Frames) { return 0.25; }));
    SessionBuilder b;
    b.track(7).volumeDb = -6.0;
    b.track(9).volumeDb = -12.0;
    b.media(1, frames);
    b.media(2, frames);
    b.clip(1, 7, 0, frames, 1);
    b.clip(2, 9, 0, frames, 2);
    model::Track &master = b.master();
    // This volume is missing from the expected mixdown because the volume lane replaces it;
    // applying both would scale the result by a further 0.708.
    master.volumeDb = -3.0;
    master.rack.effects = {effect(1, kGainFx, numbers({{"gain", -10.0}}))};
    model::Lane lane;
    lane.id = 50;
    lane.target.kind = model::TargetKind::Volume;
    // A single key at frame 0 holds -20 dB for the whole render.
    lane.envelope.keys = {model::Keyframe{0, -20.0}};
    master.lanes = {lane};
    const auto session = b.build();

    const double track7 = 0.5 * rendererDbGain(-6.0);
    const double track9 = 0.25 * rendererDbGain(-12.0);
    struct Case {
        const char *name;
        Stage stage;
        QList<core::Id> tracks;
        double expected;
    };
    // The tracks come to about 0.2506 + 0.0628 = 0.3134. The mixdown multiplies that by 0.1 and
    // 0.316, giving about 0.0099, while the new-track bounce keeps 0.3134. In place, track volumes
    // drop out too, leaving 0.5 or 0.5 + 0.25.
    const Case cases[] = {
        {"a mixdown hears the master's automation and effect", Stage::Mixdown, {},
         (track7 + track9) * rendererDbGain(-20.0) * rendererDbGain(-10.0)},
        {"a bounce to a new track leaves the master out", Stage::BounceToNewTrack, {}, track7 + track9},
        {"a bounce in place of one track hears it alone and neutral", Stage::BounceInPlace, {7}, 0.5},
        {"a bounce in place of two tracks hears both neutral", Stage::BounceInPlace, {7, 9}, 0.75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRenderRequest r = request(session, 2);
        r.stage = c.stage;
        r.trackIds = c.tracks;
        const Rendered out = render(r);
        ASSERT_TRUE(out.ok) << out.error.toStdString();
        ASSERT_EQ(out.audio.frames, frames);
        // Frames 1000, 2400 and 4799 are sampled; the last one shows whether the level holds to
        // the very end.
        for (int ch = 0; ch < 2; ++ch)
            for (core::Frames f : {core::Frames(1000), frames / 2, frames - 1})
                EXPECT_NEAR(out.audio.channel(ch)[f], c.expected, 1e-6) << "channel " << ch << " frame " << f;
    }
    // The stages must neutralise volumes and lanes without writing to the session they were given,
    // because the same one serves all four cases.
    EXPECT_EQ(session->master()->volumeDb, -3.0) << "the request's snapshot is not touched";
    EXPECT_EQ(session->master()->lanes.size(), 1);
    EXPECT_EQ(session->track(7)->volumeDb, -6.0);
}

// Media 4 is in the session but was never added to the resolver, so opening it fails. The render
// still succeeds, and the notes are what tells the caller that the audio is incomplete.
TEST_F(SessionRendererTest, MediaThatCannotBeOpenedPlaySilentlyWithAWarning)
{
    SessionBuilder b;
    b.track(7);
    b.media(4, 1000);
    b.clip(1, 7, 0, 1000, 4);
    const Rendered out = render(request(b.build(), 2));
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    EXPECT_EQ(out.audio.peak(), 0.0f);
    ASSERT_EQ(out.notes.warnings.size(), 1);
    EXPECT_TRUE(out.notes.warnings[0].contains(QStringLiteral("4.wav"))) << out.notes.warnings[0].toStdString();
    EXPECT_EQ(out.notes.incompleteMedia, QStringList{QStringLiteral("4.wav")});
}

TEST(SessionRendererNames, RendererAndQualityWords)
{
    EXPECT_EQ(EngineSessionRenderer().name(), QStringLiteral("engine"));
    struct Case {
        const char *word;
        bool known;
        RenderQuality value;
    };
    // Case is ignored but spelling is not: an inner space or an empty word is unknown. The value
    // of an unknown row is not compared.
    const Case cases[] = {
        {"BEST", true, RenderQuality::Best},       {"best", true, RenderQuality::Best},
        {"asplayed", true, RenderQuality::AsPlayed}, {"AsPlayed", true, RenderQuality::AsPlayed},
        {"as played", false, {}},                  {"", false, {}},
        {"high", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // Preset to a value no row expects from parsing, so a write on an unknown word would show.
        auto quality = static_cast<RenderQuality>(7);
        EXPECT_EQ(cv::services::parseRenderQuality(QString::fromLatin1(c.word), &quality), c.known);
        EXPECT_EQ(quality, c.known ? c.value : static_cast<RenderQuality>(7)) << "stored only when known";
    }
    EXPECT_EQ(cv::services::renderQualityName(RenderQuality::Best), QStringLiteral("best"));
    EXPECT_EQ(cv::services::renderQualityName(RenderQuality::AsPlayed), QStringLiteral("asPlayed"));
    // A value outside the named ones falls back to the as-played name.
    EXPECT_EQ(cv::services::renderQualityName(static_cast<RenderQuality>(5)), QStringLiteral("asPlayed"));
}

} // namespace
