// Clip rendering: fades, envelopes and pan, looped media, the loop range, stretch and
// pitch, clip racks with their tails, and reads that fail.

#include "EngineTestSupport.h"
#include "engine/Graph.h"
#include "engine/PlanCompiler.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// A constant 0.5 whose reads fail while they start before `failBefore`.
class FlakySource : public core::AudioSource
{
public:
    explicit FlakySource(core::Frames failBefore)
        : m_failBefore(failBefore)
    {
    }
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return 1; }
    core::Frames frameCount() const override { return 100000; }
    // The start alone decides, so a read that begins too early fails as a whole even if it runs
    // past the limit. The buffer is filled either way, with zeros on failure.
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        std::fill_n(channels[0], frames, start < m_failBefore ? 0.0f : 0.5f);
        return start >= m_failBefore;
    }
    // The text ends up in the render warning that the failed-read test compares word for word.
    QString errorString() const override { return QStringLiteral("flaky"); }

private:
    core::Frames m_failBefore;
};

class FlakyResolver : public engine::MediaResolver
{
public:
    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &, int, QString *) override
    {
        // Every media reference gets this source, whatever its id. 640 is a multiple of the
        // 64-frame chunk, so the failures end exactly at a chunk boundary.
        return std::make_unique<FlakySource>(640);
    }
};

// Gives each test a fresh session with one track and two media. A medium has to be known twice: to
// the resolver, which supplies the samples, and to the session, which clips refer to by the same
// id.
class ClipRenderingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerEffects();
        resolver = std::make_shared<MemoryResolver>();
        resolver->add(10, makeBuffer(2, 50000, [](int, core::Frames) { return 0.5; }));
        // A ramp, so that a sample's value tells which frame of the medium it came from: frame 100
        // reads 0.1.
        resolver->add(11, makeBuffer(1, 300, [](int, core::Frames f) { return double(f) / 1000.0; }));
        session.media(10, 50000);
        session.media(11, 300, 1);
        session.track(1);
    }

    Mixdown render()
    {
        engine::OfflineRenderRequest r = requestFor(session.build(), resolver);
        // Without a tail the mixdown stops where the clips end, which lets a test rely on its
        // length.
        r.tail = false;
        Mixdown m = mixdown(r);
        // Not an assertion, because those return without a value and cannot be used in a function
        // that returns a Mixdown.
        EXPECT_TRUE(m.result.ok);
        return m;
    }

    std::shared_ptr<MemoryResolver> resolver;
    SessionBuilder session;
};

TEST_F(ClipRenderingTest, FadesEnvelopesAndGain)
{
    // Each row gives one clip setting, the frame to look at and the gain expected there. A linear
    // fade-in of 100 frames has gain f / 100, and the fade-out counts down to the clip's end:
    // frame 999 of 1000 leaves 1 / 100. Equal power takes the square root, so a quarter of the way
    // in gives 0.5. The envelope is at -6 dB halfway to -12, which the +6 dB clip gain cancels.
    struct Case {
        const char *name;
        model::Fade fadeIn, fadeOut;
        double gainDb;
        QList<model::Keyframe> volume;
        core::Frames frame;
        double gain; // relative to the medium's 0.5
    } cases[] = {
        {"linear fade-in, first frame", {100}, {}, 0, {}, 0, 0.0},
        {"linear fade-in, halfway", {100}, {}, 0, {}, 50, 0.5},
        {"after the fade-in", {100}, {}, 0, {}, 100, 1.0},
        {"equal-power fade-in, a quarter in", {100, model::FadeCurve::Linear, 0, true}, {}, 0, {}, 25, 0.5},
        {"linear fade-out, halfway", {}, {100}, 0, {}, 950, 0.5},
        {"linear fade-out, last frame", {}, {100}, 0, {}, 999, 0.01},
        {"clip gain", {}, {}, 6, {}, 500, std::pow(10.0, 6.0 / 20.0)},
        {"volume envelope plus clip gain", {}, {}, 6, {{0, 0.0}, {1000, -12.0}}, 500, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The session is shared by all rows, so the previous clip has to go or both would sound
        // together.
        session.data.clips.clear();
        model::Clip &clip = session.clip(20, 1, 0, 1000, 10);
        clip.fadeIn = c.fadeIn;
        clip.fadeOut = c.fadeOut;
        clip.gainDb = c.gainDb;
        clip.volumeEnvelope.keys = c.volume;
        const Mixdown m = render();
        EXPECT_NEAR(m.audio.channel(0)[c.frame], 0.5 * c.gain, 1e-6);
    }
}

TEST_F(ClipRenderingTest, PanEnvelopeAndMonoSources)
{
    model::Clip &stereo = session.clip(20, 1, 0, 1000, 10);
    // Halfway to the right. A stereo clip is balanced, not spread: the left side drops to half,
    // 0.25, and the right keeps its 0.5.
    stereo.panEnvelope.keys = {{0, 0.5}};
    session.track(2);
    session.clip(21, 2, 2000, 1000, 11); // mono into stereo: constant power, -3 dB each side at the centre
    const Mixdown m = render();
    EXPECT_NEAR(m.audio.channel(0)[500], 0.25, 1e-6);
    EXPECT_NEAR(m.audio.channel(1)[500], 0.5, 1e-6);
    // Frame 2100 is frame 100 of the second clip, where the ramp medium holds 0.1.
    EXPECT_NEAR(m.audio.channel(0)[2100], 0.1 * 0.70710678, 1e-6);
    EXPECT_NEAR(m.audio.channel(1)[2100], 0.1 * 0.70710678, 1e-6);
}

TEST_F(ClipRenderingTest, ALoopedClipRepeatsItsMedium)
{
    model::Clip &clip = session.clip(20, 1, 0, 1000, 11);
    clip.loop = true;
    // Clip, track and master are all mono here, so no pan law scales the signal and the output can
    // be compared with the medium directly.
    session.at(1).channels = core::fromChannelCount(1);
    session.master().channels = core::fromChannelCount(1);
    session.data.settings.masterChannels = core::fromChannelCount(1);
    const Mixdown m = render();
    ASSERT_EQ(m.audio.frames, 1000);
    // The clip covers three full passes of the 300 frames and 100 frames of a fourth. Output frame
    // 650, for example, must be medium frame 50, a value of 0.05.
    for (core::Frames f = 0; f < 1000; ++f)
        ASSERT_FLOAT_EQ(m.audio.channel(0)[f], float(f % 300) / 1000.0f) << f;
}

// With the loop 1000..2000 and clips read 100 frames ahead, the chunk 1856..1919 reads
// 1956..1999 and then 1000..1019, the chunk 1920..1983 reads 1020..1083.
TEST_F(ClipRenderingTest, TheLoopRangeWrapsTheReadPosition)
{
    // Each sample encodes its own frame number, which the read lambda below gets back by
    // multiplying by 10000 and rounding.
    resolver->add(12, makeBuffer(2, 5000, [](int, core::Frames f) { return double(f) / 10000.0; }));
    session.media(12, 5000);
    session.clip(20, 1, 0, 5000, 12);
    // Reports 100 frames of latency but lets the audio through: the output shows the read position.
    session.at(1).rack.effects = {effect(1, kDelayFx, numbers({{"frames", 100}, {"pass", 1}}))};
    engine::PlanCompiler compiler(resolver, nullptr, engine::GraphConfig{1024, true, false, true});
    engine::Graph graph;
    graph.installPlan(compiler.compile(session.build(), true));
    // The positions expected below all include this read-ahead, so they would mean nothing if the
    // plan had not picked up the effect's latency.
    ASSERT_EQ(graph.currentPlan()->tracks[0].clipReadAhead, 100);
    std::vector<float> left(128), right(128);
    float *out[2] = {left.data(), right.data()};
    // Plays 128 frames from 1856, two chunks of 64, with the loop 1000 to 2000. The block itself
    // ends at 1984, before the loop end, so the wrap comes from the read-ahead alone.
    engine::RenderArgs args{1856, 128, out, true, 1000, 2000};
    graph.renderBlock(args);
    const auto read = [&](int k) { return core::Frames(std::lround(left[size_t(k)] * 10000.0)); };
    EXPECT_EQ(read(0), 1956);
    EXPECT_EQ(read(43), 1999);
    EXPECT_EQ(read(44), 1000);
    // The wrap falls inside the first chunk: 44 frames come from before the loop end and the other
    // 20 from its start. The second chunk must carry on from there without a jump.
    EXPECT_EQ(read(63), 1019);
    EXPECT_EQ(read(64), 1020);
    EXPECT_EQ(read(127), 1083);
}

// Zero crossings per second of the left channel over [from, to).
double crossingRate(const core::AudioBuffer &audio, core::Frames from, core::Frames to)
{
    int crossings = 0;
    for (core::Frames f = from + 1; f < to; ++f)
        crossings += (audio.channel(0)[f - 1] < 0.0f) != (audio.channel(0)[f] < 0.0f) ? 1 : 0;
    // A sine crosses zero twice per cycle, so the halving turns the count into a frequency in Hz.
    // A 500 Hz tone over 38400 frames, 0.8 seconds, crosses about 800 times, which gives 500.
    return crossings * 48000.0 / double(to - from) / 2.0;
}

TEST_F(ClipRenderingTest, StretchAndPitchGoThroughTheShifter)
{
    const std::vector<float> sine = test::sine(500.0, 48000, 24000, -6.0);
    resolver->add(12, test::bufferOf({sine, sine}));
    session.media(12, 24000);
    model::Clip &stretched = session.clip(20, 1, 0, 48000, 12);
    stretched.stretch = 2.0; // the 24000 frames play for 48000
    session.track(2);
    model::Clip &pitched = session.clip(21, 2, 60000, 24000, 12);
    // Twelve semitones double the frequency, so 500 Hz must come out near 1000 while the clip
    // keeps its 24000 frames.
    pitched.pitchSemitones = 12.0;
    const Mixdown m = render();
    // Measured well inside the clip, away from its start and end, where the shifter may not have
    // settled.
    EXPECT_NEAR(crossingRate(m.audio, 4800, 43200), 500.0, 5.0) << "stretch keeps the pitch";
    double late = 0.0;
    // Beyond frame 24000 a source read at normal speed would have run out, so sound this late
    // shows that the stretch reached the reading.
    for (core::Frames f = 40000; f < 46000; ++f)
        late = std::max(late, double(std::abs(m.audio.channel(0)[f])));
    EXPECT_GT(late, 0.3) << "the source is read at half rate, so it lasts the whole clip";
    EXPECT_NEAR(crossingRate(m.audio, 64800, 81600), 1000.0, 10.0) << "an octave up";
}

TEST_F(ClipRenderingTest, ClipRacksRingOnAfterTheClipEnds)
{
    model::Clip &clip = session.clip(20, 1, 0, 2000, 10);
    clip.rack.effects = {effect(1, QStringLiteral("studioReverb"), numbers({{"mix", 100}, {"preDelay", 0}}))};
    // Built here and not through render(), which switches off the tail that this test is about.
    engine::OfflineRenderRequest r = requestFor(session.build(), resolver);
    const Mixdown m = mixdown(r);
    ASSERT_TRUE(m.result.ok);
    EXPECT_GT(m.result.tailFrames, 48000 / 4);
    float after = 0.0f;
    // The clip ends at frame 2000, so anything heard in this range is the reverb of its rack.
    for (core::Frames f = 4000; f < 8000; ++f)
        after = std::max(after, std::abs(m.audio.channel(0)[f]));
    EXPECT_GT(after, 1e-3f);
}

// Reads fail while they start before frame 640: the clip is silent there, counts as
// unreadable, and the first good chunk fades in.
TEST_F(ClipRenderingTest, AFailedReadIsSilenceThenAFadeIn)
{
    session.clip(20, 1, 0, 2000, 10);
    // Replaces the fixture's resolver for this render, so the clip on medium 10 reads from the
    // mono failing source and not from the constant stereo buffer.
    engine::OfflineRenderRequest r = requestFor(session.build(), std::make_shared<FlakyResolver>());
    r.tail = false;
    const Mixdown m = mixdown(r);
    ASSERT_TRUE(m.result.ok);
    EXPECT_EQ(m.result.warnings, QStringList{QStringLiteral("The media \"10.wav\" could not be read while rendering, so "
                                                            "parts of its clips are silent or wrong: flaky")});
    // However many reads failed, the medium is listed once. The size is asserted because the next
    // line takes the first entry.
    ASSERT_EQ(m.result.unreadMedia.size(), 1);
    EXPECT_EQ(m.result.unreadMedia[0].mediaId, 10u);
    // A mono source into a stereo track: constant power at the centre.
    const double level = 0.5 * 0.70710678;
    EXPECT_EQ(m.audio.channel(0)[639], 0.0f);
    // The fade-in lasts one chunk of 64 frames and its first frame already has gain 1/64. Frame
    // 671 is the 32nd, at half level, and frame 704 is the first one after the ramp.
    EXPECT_NEAR(m.audio.channel(0)[640], level / 64.0, 1e-6);
    EXPECT_NEAR(m.audio.channel(0)[671], level * 32.0 / 64.0, 1e-6);
    EXPECT_NEAR(m.audio.channel(0)[704], level, 1e-6);
}

} // namespace
