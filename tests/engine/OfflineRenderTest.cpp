// Offline mixdown and bounce: against a sox mix of the same clips, latency alignment,
// the tail rule, selections, bounces, cancellation and the refusals.

#include "EngineTestSupport.h"
#include "dsp/ImpulseResponse.h"
#include "engine/Metronome.h"
#include "engine/PlanCompiler.h"
#include "engine/StreamSource.h"
#include "media/AudioReader.h"
#include "support/IdleMachine.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numbers>
#include <tuple>

using namespace enginetest;

namespace {

class OfflineRenderTest : public ::testing::Test
{
protected:
    void SetUp() override { registerEffects(); }
};

// Frames 0..frames-1 of a tone that never repeats within the test (two incommensurate sines).
core::AudioBuffer tone(int channels, core::Frames frames, double level = 0.25)
{
    return makeBuffer(channels, frames, [level](int c, core::Frames f) {
        return level * (std::sin(0.0123 * double(f) * (c + 1)) + 0.5 * std::sin(0.00071 * double(f * f % 100003)));
    });
}

void expectSamples(const core::AudioBuffer &actual, int channel, core::Frames from, const core::AudioBuffer &expected,
                   int expectedChannel, core::Frames expectedFrom, core::Frames count, float tolerance)
{
    ASSERT_GE(actual.frames, from + count);
    int reported = 0;
    for (core::Frames k = 0; k < count; ++k) {
        const float a = actual.channel(channel)[from + k];
        const float e = expected.channel(expectedChannel)[expectedFrom + k];
        if (std::abs(a - e) > tolerance && reported++ < 5)
            ADD_FAILURE() << "frame " << from + k << ": " << a << " instead of " << e;
    }
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

core::AudioBuffer readFile(const QString &path)
{
    QString error;
    auto source = media::openSource(path, media::RateRequest{}, &error);
    core::AudioBuffer out;
    if (!source) {
        ADD_FAILURE() << error.toStdString();
        return out;
    }
    out.reset(source->channelCount(), source->frameCount());
    std::vector<float *> channels;
    for (int c = 0; c < out.channels; ++c)
        channels.push_back(out.channel(c));
    EXPECT_TRUE(source->read(0, out.frames, channels.data()));
    return out;
}

// Every frame of a render on every channel is the level `sound` gives it, or silence where
// it gives none, within `tolerance`; and the render reaches its last sound.
template<typename Level>
void expectOnlySound(const core::AudioBuffer &audio, const std::map<core::Frames, Level> &sound, double tolerance)
{
    int wrong = 0;
    for (core::Frames f = 0; f < audio.frames; ++f) {
        const auto it = sound.find(f);
        const double expected = it == sound.end() ? 0.0 : double(it->second);
        for (int ch = 0; ch < audio.channels; ++ch) {
            if (std::abs(audio.channel(ch)[f] - expected) > tolerance && wrong++ < 5)
                ADD_FAILURE() << "frame " << f << ": " << audio.channel(ch)[f] << " instead of " << expected;
        }
    }
    EXPECT_LT(sound.rbegin()->first, audio.frames) << "the render ended before the last sound";
}

// Two stereo clips on tracks with volume, pan and clip gain, read from files, equal the
// sox mix of the same files with the same gains (balance pan as per-channel remix gains).
TEST_F(OfflineRenderTest, PlainGainAndPanMixdownEqualsASoxMix)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
        GTEST_SKIP() << "sox is not installed";
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.wav"));
    const QString b = dir.filePath(QStringLiteral("b.wav"));
    const QStringList floatOut = {QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-e"),
                                  QStringLiteral("floating-point")};
    ASSERT_TRUE(runTool("sox", QStringList{"-D", "-n", "-r", "48000", "-c", "2"} + floatOut
                                   + QStringList{a, "synth", "0.5", "sine", "440", "sine", "650", "vol", "0.4"}));
    ASSERT_TRUE(runTool("sox", QStringList{"-D", "-n", "-r", "48000", "-c", "2"} + floatOut
                                   + QStringList{b, "synth", "0.5", "pinknoise", "vol", "0.3"}));

    SessionBuilder s;
    for (core::Id id : {10, 11}) {
        s.media(id, 24000);
        s.data.media.last().path = id == 10 ? a : b;
    }
    model::Track &t1 = s.track(1);
    t1.volumeDb = -6.0;
    t1.pan = 0.5; // balance: left 0.5, right 1
    model::Track &t2 = s.track(2);
    t2.volumeDb = -3.0;
    t2.pan = -0.25; // left 1, right 0.75
    s.clip(20, 1, 0, 24000, 10).gainDb = 2.0;
    s.clip(21, 2, 12000, 24000, 11);
    const Mixdown ours = mixdown(requestFor(s.build(), nullptr));
    ASSERT_TRUE(ours.result.ok) << ours.result.error.toStdString();

    const QString pa = dir.filePath(QStringLiteral("pa.wav"));
    const QString pb = dir.filePath(QStringLiteral("pb.wav"));
    const QString mixed = dir.filePath(QStringLiteral("mix.wav"));
    ASSERT_TRUE(runTool("sox", QStringList{"-D", a} + floatOut + QStringList{pa, "remix", "1v0.5", "2v1"}));
    ASSERT_TRUE(runTool("sox", QStringList{"-D", b} + floatOut + QStringList{pb, "pad", "12000s", "remix", "1v1", "2v0.75"}));
    const QString g1 = QString::number(std::pow(10.0, (2.0 - 6.0) / 20.0), 'g', 12);
    const QString g2 = QString::number(std::pow(10.0, -3.0 / 20.0), 'g', 12);
    ASSERT_TRUE(runTool("sox", QStringList{"-D", "-m", "-v", g1, pa, "-v", g2, pb} + floatOut + QStringList{mixed}));
    const core::AudioBuffer theirs = readFile(mixed);
    ASSERT_EQ(theirs.frames, 36000);
    ASSERT_EQ(ours.audio.frames, 36000);
    for (int c = 0; c < 2; ++c)
        expectSamples(ours.audio, c, 0, theirs, c, 0, 36000, 2e-6f);
}

// A look-ahead limiter (and a linear-phase filter's kind of delay) must not start the
// mixdown with silence: the render starts early by the path's latency.
TEST_F(OfflineRenderTest, MixdownsAndBouncesStartWithTheAudioWhateverTheLatency)
{
    auto resolver = std::make_shared<MemoryResolver>();
    const core::AudioBuffer audio = tone(2, 6000, 0.05); // far below the limiter's ceiling
    resolver->add(10, audio);
    SessionBuilder s;
    s.media(10, 6000);
    s.track(1).rack.effects = {effect(1, QStringLiteral("limiter"))};
    s.track(2).rack.effects = {effect(2, kDelayFx, numbers({{"frames", 300}}))};
    s.clip(20, 1, 0, 6000, 10);
    s.clip(21, 2, 0, 6000, 10).mute = true;
    struct Case {
        const char *name;
        core::Frames start, length;
        core::Id bounce;
    } cases[] = {
        {"whole mixdown", 0, 0, 0},
        {"range mixdown", 1000, 2000, 0},
        {"bounce", 0, 0, 1},
        {"range bounce", 1500, 1000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine::OfflineRenderRequest r = requestFor(s.build(), resolver);
        r.start = c.start;
        r.length = c.length;
        r.bounceTrack = c.bounce;
        r.tail = false;
        const Mixdown m = mixdown(r);
        ASSERT_TRUE(m.result.ok);
        EXPECT_GT(m.result.latency, 0);
        const core::Frames count = c.length > 0 ? c.length : 6000;
        ASSERT_EQ(m.audio.frames, count);
        for (int ch = 0; ch < 2; ++ch)
            expectSamples(m.audio, ch, 0, audio, ch, c.start, count, 1e-6f);
    }
}

// With its tail on, a render runs at least as long as the tails the racks on the audio's
// way report and then ends on a quarter second of quiet (below 1e-5 on every channel). The
// tails, worked out from each effect's own rule at 48 kHz after an impulse clip of 1000 frames:
// - "echo" (mix 35 %, feedback 50 %): repeats every `time`, the k-th at 0.35 x 0.5^(k-1);
//   its tail is trunc(48000 x (time x (ln(1e-5) / ln(0.5) + 1) + 0.05)) frames.
// - "studioReverb" at its defaults: ceil((0.75 x 0.0431 + 0.02 + 1.8 x 1.75 + 0.35) x 48000).
// The repeats of a 300 ms echo are 14400 frames apart, longer than the quarter second of
// quiet that would end the tail on its own. A test effect that sounds at 30000 frames while
// it reports a tail of 5000 lies within the 35000 frames of its path (its own and the
// master's 30000); a bypassed effect on the master takes the limit to 55000 frames without
// being heard, so the render ends when the quiet after the sound reaches a quarter second,
// at frame 30000 + 12000.
TEST_F(OfflineRenderTest, TheTailRunsTheLongestReportedTailThenEndsOnQuiet)
{
    auto resolver = std::make_shared<MemoryResolver>();
    resolver->add(10, makeBuffer(2, 1000, [](int, core::Frames f) { return f == 0 ? 1.0 : 0.0; }));
    const core::Frames quarter = 48000 / 4;
    const auto echoTail = [](double seconds) {
        return core::Frames(48000.0 * (seconds * (std::log(1e-5) / std::log(0.5) + 1.0) + 0.05));
    };
    const core::Frames reverbTail = core::Frames(std::ceil((0.75 * 0.0431 + 0.02 + 1.8 * 1.75 + 0.35) * 48000.0));
    const auto echo = [](core::Id id, double ms) {
        return effect(id, QStringLiteral("echo"), numbers({{"timeLeft", ms}, {"timeRight", ms}, {"feedback", 50}}));
    };
    const auto reverb = [](core::Id id) { return effect(id, QStringLiteral("studioReverb")); };
    const auto late = [](core::Id id, int frames, int tail) {
        return effect(id, kRepeatFx, numbers({{"frames", frames}, {"tail", tail}}));
    };
    const auto bypassed = [](model::EffectInstance instance) {
        instance.bypass = true;
        return instance;
    };
    // Repeat k of `count` sounds at gap x k with a level of first x ratio^(k - 1).
    struct Repeats {
        core::Frames gap = 0;
        int count = 0;
        double first = 0.0;
        double ratio = 0.0;
    };
    // 0.35 x 0.5^15 is the echo's last repeat above 1e-5.
    struct Case {
        const char *name;
        QList<model::EffectInstance> track, master;
        core::Frames tail; // frames after the range
        Repeats repeats;
    } cases[] = {
        {"echo of 300 ms", {echo(1, 300)}, {}, echoTail(0.3), {14400, 16, 0.35, 0.5}},
        {"echo of 1 s", {echo(1, 1000)}, {}, echoTail(1.0), {48000, 16, 0.35, 0.5}},
        {"reverb", {reverb(1)}, {}, reverbTail, {}},
        {"quiet after the path's tail", {late(1, 30000, 5000)}, {late(2, 0, 30000), bypassed(late(3, 0, 20000))},
         30000 + quarter + 1 - 1000, {30000, 1, 1.0, 0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionBuilder s;
        s.media(10, 1000);
        s.track(1).rack.effects = c.track;
        s.master().rack.effects = c.master;
        s.clip(20, 1, 0, 1000, 10);
        const Mixdown m = mixdown(requestFor(s.build(), resolver));
        ASSERT_TRUE(m.result.ok);
        EXPECT_EQ(m.audio.frames, 1000 + m.result.tailFrames);
        const auto level = [&m](core::Frames f) {
            return std::max(std::abs(m.audio.channel(0)[f]), std::abs(m.audio.channel(1)[f]));
        };
        EXPECT_EQ(m.result.tailFrames, c.tail);
        // Every repeat above the quiet level is there, at its place, and nothing beside it.
        for (int k = 1; k <= c.repeats.count; ++k) {
            SCOPED_TRACE(k);
            const core::Frames at = c.repeats.gap * k;
            if (at + 1 >= m.audio.frames) {
                ADD_FAILURE() << "the render ended at " << m.audio.frames << ", before the repeat at " << at;
                break;
            }
            EXPECT_NEAR(level(at), c.repeats.first * std::pow(c.repeats.ratio, k - 1), 1e-7);
            EXPECT_EQ(level(at - 1), 0.0f);
            EXPECT_EQ(level(at + 1), 0.0f);
        }
    }

    // Without effects that ring, nothing follows the range; a finite tail stops at its end.
    SessionBuilder s;
    s.media(10, 1000);
    s.track(1);
    s.clip(20, 1, 0, 1000, 10);
    s.master().rack.effects = {effect(1, kDelayFx, numbers({{"frames", 2000}}))};
    const Mixdown delayed = mixdown(requestFor(s.build(), resolver));
    EXPECT_EQ(delayed.result.tailFrames, 2000);
    s.master().rack.effects.clear();
    const Mixdown plain = mixdown(requestFor(s.build(), resolver));
    EXPECT_EQ(plain.result.tailFrames, 0);
    EXPECT_EQ(plain.audio.frames, 1000);
}

// The tails of racks the audio passes one after the other add up: a clip rack, the track's,
// a bus's and the master's. At 48 kHz, after an impulse clip of 1000 frames:
// - "echo" without feedback at mix 50 % plays half the sound now and half `time` later and
//   reports a tail of time + 0.05 s: 16800, 26400 and 36000 frames for 300, 500 and 700 ms.
//   Through all three the impulse sounds at 0.125 at every sum of a subset of 14400, 24000
//   and 33600: 0, 14400, 24000, 33600, 38400, 48000, 57600 and 72000. The last comes after
//   more than a quarter second of quiet, past the longest tail of one rack (36000).
// - A send beside the main output: the master hears the track's sound (0.5 + 0.5 a) once
//   straight and once through the bus's (0.5 + 0.5 b), (1.5 + 0.5 b) in all, then its own
//   (0.5 + 0.5 c): 0.375 at 0, a, c, a + c and 0.125 at b, a + b, b + c, a + b + c.
// - "delay" at mix 100 % repeats once, `time` later, and reports time + 1 frame: through the
//   track's and the master's 1000 ms the impulse sounds once, at 96000, and the tail is
//   2 x 48001 frames.
// Each chain's tail reaches its limit (every rack's tail summed) with its last sound inside;
// the quiet after that shows nothing was cut. A bus no audio reaches rings into nothing: its
// 2000 ms echo does not hold the render, which ends a quarter second after 72000.
TEST_F(OfflineRenderTest, TheTailRunsThroughEveryRackOnTheAudiosWay)
{
    auto resolver = std::make_shared<MemoryResolver>();
    resolver->add(10, makeBuffer(2, 1000, [](int, core::Frames f) { return f == 0 ? 1.0 : 0.0; }));
    const auto echo = [](core::Id id, double ms) {
        return effect(id, QStringLiteral("echo"),
                      numbers({{"timeLeft", ms}, {"timeRight", ms}, {"feedback", 0}, {"mix", 50}}));
    };
    const auto delay = [](core::Id id, double ms) {
        return effect(id, QStringLiteral("delay"), numbers({{"timeLeft", ms}, {"timeRight", ms}, {"mix", 100}}));
    };
    const std::map<core::Frames, float> subsets = {{0, 0.125f},     {14400, 0.125f}, {24000, 0.125f},
                                                   {33600, 0.125f}, {38400, 0.125f}, {48000, 0.125f},
                                                   {57600, 0.125f}, {72000, 0.125f}};
    const core::Frames quarter = 48000 / 4;
    enum class Route { IntoBus, SendBeside };
    struct Case {
        const char *name;
        QList<model::EffectInstance> clip, track, bus, master, idleBus;
        Route route;
        std::map<core::Frames, float> sound; // frame: level; silence elsewhere
        core::Frames tail;
    } cases[] = {
        {"delays on the track and the master", {}, {delay(1, 1000)}, {}, {delay(2, 1000)}, {}, Route::IntoBus,
         {{96000, 1.0f}}, 2 * 48001},
        {"echoes on the track, a bus and the master", {}, {echo(1, 300)}, {echo(2, 500)}, {echo(3, 700)}, {},
         Route::IntoBus, subsets, 16800 + 26400 + 36000},
        {"echoes on the clip, the track and the master", {echo(1, 300)}, {echo(2, 500)}, {}, {echo(3, 700)}, {},
         Route::IntoBus, subsets, 16800 + 26400 + 36000},
        {"a send to a bus beside the main output", {}, {echo(1, 300)}, {echo(2, 500)}, {echo(3, 700)}, {},
         Route::SendBeside,
         {{0, 0.375f}, {14400, 0.375f}, {33600, 0.375f}, {48000, 0.375f}, {24000, 0.125f}, {38400, 0.125f},
          {57600, 0.125f}, {72000, 0.125f}},
         16800 + 26400 + 36000},
        {"a bus no audio reaches", {}, {echo(1, 300)}, {echo(2, 500)}, {echo(3, 700)}, {echo(4, 2000)},
         Route::IntoBus, subsets, 72000 + quarter + 1 - 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionBuilder s;
        s.media(10, 1000);
        model::Track &track = s.track(1);
        track.rack.effects = c.track;
        if (c.route == Route::IntoBus)
            track.output = 3;
        else
            track.sends = {model::Send{5, 3, 0.0, 0.0, false, true}};
        s.track(3, TrackKind::Bus).rack.effects = c.bus;
        s.track(4, TrackKind::Bus).rack.effects = c.idleBus;
        s.master().rack.effects = c.master;
        s.clip(20, 1, 0, 1000, 10).rack.effects = c.clip;
        const Mixdown m = mixdown(requestFor(s.build(), resolver));
        ASSERT_TRUE(m.result.ok);
        EXPECT_EQ(m.result.tailFrames, c.tail);
        EXPECT_EQ(m.audio.frames, 1000 + c.tail);
        EXPECT_TRUE(m.result.warnings.isEmpty()) << m.result.warnings.join(QLatin1Char('\n')).toStdString();
        expectOnlySound(m.audio, c.sound, 1e-7);
    }
}

// A tail cut at its limit while effects still sound says so; one that ends by itself there
// says nothing (the chains above). An "echo" of 5 s with feedback 95 % would take ln(1e-5) /
// ln(0.95) + 1 = 225.4 repeats to fall below 1e-5, 1127 s, but reports the most it may: 600 s.
// At 8000 Hz after an impulse clip of 800 frames, its repeat at 600 s, 0.35 x 0.95^119, lies
// at the end of the limit and the next, at 605 s, after it. A test effect that delays two
// impulses, at 0 and 5000, by 25000 frames while it reports a tail of 24000 sounds at 25000
// within its limit (frame 30000) and at 30000, just after it.
TEST_F(OfflineRenderTest, ATailCutAtItsLimitSaysSo)
{
    struct Case {
        const char *name;
        int rate;
        core::Frames clipFrames;
        QList<core::Frames> impulses;
        model::EffectInstance effect;
        core::Frames tail;
        core::Frames lastSound;
        QString warning;
    } cases[] = {
        {"an echo at its cap", 8000, 800, {0},
         effect(1, QStringLiteral("echo"), numbers({{"timeLeft", 5000}, {"timeRight", 5000}, {"feedback", 95}})),
         600 * 8000, 600 * 8000, "The tail was cut at its limit, 600 seconds after the end, while effects still sounded."},
        {"a repeat past the tail it reports", 48000, 6000, {0, 5000},
         effect(1, kRepeatFx, numbers({{"frames", 25000}, {"tail", 24000}})), 24000, 25000,
         "The tail was cut at its limit, 0.5 seconds after the end, while effects still sounded."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto resolver = std::make_shared<MemoryResolver>();
        resolver->add(10, makeBuffer(1, c.clipFrames, [&c](int, core::Frames f) { return c.impulses.contains(f) ? 1.0 : 0.0; }));
        SessionBuilder s(c.rate, 1);
        s.media(10, c.clipFrames, 1);
        s.track(1, TrackKind::Audio, 1).rack.effects = {c.effect};
        s.clip(20, 1, 0, c.clipFrames, 10);
        const Mixdown m = mixdown(requestFor(s.build(), resolver));
        ASSERT_TRUE(m.result.ok);
        EXPECT_EQ(m.result.tailFrames, c.tail);
        ASSERT_EQ(m.audio.frames, c.clipFrames + c.tail);
        EXPECT_GT(std::abs(m.audio.channel(0)[c.lastSound]), 1e-5f);
        EXPECT_EQ(m.result.warnings, QStringList{c.warning});
    }
}

// Only a path that audio reaches adds its tail. After an impulse clip of 1000 frames at
// 48 kHz, track 1's "echo" of 300 ms without feedback at mix 50 % sounds 0.5 at 0 and at
// 14400 and reports 16800 frames; the render ends once a quarter second of quiet follows,
// at 14400 + 12000 + 1 frames. An "echo" of 5 s with feedback 50 % reports
// trunc(48000 x (5 x (ln(1e-5) / ln(0.5) + 1) + 0.05)) = 4228713 frames: where no audio
// reaches it (on a second track, or on a bus only a silent send feeds), it must not hold the
// render, a mixdown's or a bounce's. A pre-fader send carries the track's sound whatever its
// fader says: the bus then plays 0.25 at 0 and 14400 and its repeats, 0.25 x 0.5^(k-1) at
// k x 240000 and 14400 after, to the limit, 1000 + 16800 + 4228713 frames.
TEST_F(OfflineRenderTest, OnlyPathsThatAudioReachesHoldTheTail)
{
    auto resolver = std::make_shared<MemoryResolver>();
    resolver->add(10, makeBuffer(2, 1000, [](int, core::Frames f) { return f == 0 ? 1.0 : 0.0; }));
    const auto echo = [](core::Id id, double ms, double feedback) {
        return effect(id, QStringLiteral("echo"),
                      numbers({{"timeLeft", ms}, {"timeRight", ms}, {"feedback", feedback}, {"mix", 50}}));
    };
    const auto lane = [](model::TargetKind kind, double value) {
        model::Lane l;
        l.id = 50;
        l.target.kind = kind;
        l.target.send = 5;
        l.envelope.keys = {model::Keyframe{0, value}};
        return l;
    };
    const auto send = [](double levelDb, bool preFader, bool enabled) {
        return QList<model::Send>{model::Send{5, 3, levelDb, 0.0, preFader, enabled}};
    };
    const std::map<core::Frames, float> trackOnly = {{0, 0.5f}, {14400, 0.5f}};
    std::map<core::Frames, float> throughBus;
    for (int k = 0; 240000 * k < 1000 + 16800 + 4228713; ++k) {
        const float level = k == 0 ? 0.25f : float(0.25 * std::pow(0.5, k - 1));
        throughBus[240000 * k] = level;
        throughBus[240000 * k + 14400] = level;
    }
    using Setup = std::function<void(SessionBuilder &, engine::OfflineRenderRequest &)>;
    // The second track: a clip of the impulse and the long echo.
    const auto second = [&](SessionBuilder &s) -> model::Track & {
        model::Track &t = s.track(2);
        t.rack.effects = {echo(2, 5000, 50)};
        s.clip(21, 2, 0, 1000, 10);
        return t;
    };
    struct Case {
        const char *name;
        Setup setup;
        std::map<core::Frames, float> sound; // frame: level; silence elsewhere
        core::Frames frames;
    } cases[] = {
        {"a muted track", [&](SessionBuilder &s, auto &) { second(s).mute = true; }, trackOnly, 26401},
        {"a track another's solo silences", [&](SessionBuilder &s, auto &) { second(s); s.at(1).solo = true; },
         trackOnly, 26401},
        {"a track without clips", [&](SessionBuilder &s, auto &) { s.track(2).rack.effects = {echo(2, 5000, 50)}; },
         trackOnly, 26401},
        {"a track whose clips are muted",
         [&](SessionBuilder &s, auto &) {
             second(s);
             s.data.clips.last()->mute = true;
         },
         trackOnly, 26401},
        {"a track whose clip lies past the rendered frames",
         [&](SessionBuilder &s, engine::OfflineRenderRequest &r) {
             second(s);
             s.data.clips.last()->start = 5000000;
             r.start = 0;
             r.length = 1000;
         },
         trackOnly, 26401},
        {"a track at -200 dB", [&](SessionBuilder &s, auto &) { second(s).volumeDb = -200.0; }, trackOnly, 26401},
        {"a track the selection leaves out",
         [&](SessionBuilder &s, engine::OfflineRenderRequest &r) {
             second(s);
             r.trackIds = {1};
         },
         trackOnly, 26401},
        {"a track its mute automation silences",
         [&](SessionBuilder &s, auto &) { second(s).lanes = {lane(model::TargetKind::Mute, 1.0)}; }, trackOnly, 26401},
        {"a track its volume automation holds at -200 dB",
         [&](SessionBuilder &s, auto &) { second(s).lanes = {lane(model::TargetKind::Volume, -200.0)}; }, trackOnly,
         26401},
        {"a bus fed by a disabled send",
         [&](SessionBuilder &s, auto &) {
             s.at(1).sends = send(0.0, false, false);
             s.at(3).rack.effects = {echo(2, 5000, 50)};
         },
         trackOnly, 26401},
        {"a bus fed by a send at -200 dB",
         [&](SessionBuilder &s, auto &) {
             s.at(1).sends = send(-200.0, false, true);
             s.at(3).rack.effects = {echo(2, 5000, 50)};
         },
         trackOnly, 26401},
        {"a bus fed by a send its automation holds at -200 dB",
         [&](SessionBuilder &s, auto &) {
             model::Track &t = s.at(1);
             t.sends = send(0.0, false, true);
             t.lanes = {lane(model::TargetKind::SendLevel, -200.0)};
             s.at(3).rack.effects = {echo(2, 5000, 50)};
         },
         trackOnly, 26401},
        {"a bounce of a bus a muted track feeds",
         [&](SessionBuilder &s, engine::OfflineRenderRequest &r) {
             model::Track &t = second(s);
             t.mute = true;
             t.output = 3;
             s.at(1).output = 3;
             r.bounceTrack = 3;
         },
         trackOnly, 26401},
        {"a bus fed by a pre-fader send of a track at -200 dB",
         [&](SessionBuilder &s, auto &) {
             model::Track &t = s.at(1);
             t.volumeDb = -200.0;
             t.sends = send(0.0, true, true);
             s.at(3).rack.effects = {echo(2, 5000, 50)};
         },
         throughBus, 1000 + 16800 + 4228713},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionBuilder s;
        s.media(10, 1000);
        s.track(1).rack.effects = {echo(1, 300, 0)};
        s.clip(20, 1, 0, 1000, 10);
        s.track(3, TrackKind::Bus);
        engine::OfflineRenderRequest r = requestFor(nullptr, resolver);
        c.setup(s, r);
        r.session = s.build();
        const Mixdown m = mixdown(r);
        ASSERT_TRUE(m.result.ok);
        EXPECT_EQ(m.audio.frames, c.frames);
        EXPECT_TRUE(m.result.warnings.isEmpty()) << m.result.warnings.join(QLatin1Char('\n')).toStdString();
        expectOnlySound(m.audio, c.sound, 1e-7);
    }
}

// The tail counts what automation makes of the effects. After an impulse in a clip of 1000
// frames at 48 kHz, an "echo" at mix 50 % plays 0.5 at once and its repeats 0.5 x g^(k-1) at
// k x its time after; it reports trunc(48000 x (time x (ln(1e-5) / ln(g) + 1) + 0.05))
// frames, time + 0.05 s without feedback.
// - Feedback automated from 0 to 90 % over the clip: 1590312 frames; the repeats come every
//   14400 frames, the 103rd, 0.5 x 0.9^102 = 1.08e-5, the last above the quiet level.
// - Feedback of 90 % that automation holds at 0: one repeat at 14400, then a quarter second of
//   quiet ends the render at 14400 + 12000 + 1.
// - Both times automated to 2000 ms: one repeat at 96000 and a tail of 2.05 s, 98399 frames
//   (48000 x 2.05 falls just short of 98400 in doubles).
// - Times synced to 120 BPM, notes automated from "1/8" (index 3, 250 ms) to "1/4 Triplet"
//   (9, 333 ms) and back to "1/2 Dotted" (6, 1500 ms) before the impulse at 900: the longest
//   note lies between the lane's lowest and highest index, and its repeat at 900 + 72000 within
//   the tail of 1.55 s, 74400 frames.
TEST_F(OfflineRenderTest, TheTailCountsWhatAutomationMakesOfTheEffects)
{
    const auto lane = [](core::Id id, const char *param, QList<model::Keyframe> keys) {
        model::Lane l;
        l.id = id;
        l.target = model::AutomationTarget{model::TargetKind::EffectParam, 0, 1, QString::fromLatin1(param)};
        l.envelope.keys = std::move(keys);
        return l;
    };
    const auto held = [](core::Frames frame, double value) { return model::Keyframe{frame, value, model::Interp::Hold}; };
    const QList<model::Keyframe> notes = {held(0, 3), held(400, 9), held(800, 6)};
    std::map<core::Frames, double> rising = {{0, 0.5}};
    for (int k = 1; k <= 103; ++k)
        rising[14400 * k] = 0.5 * std::pow(0.9, k - 1);
    struct Case {
        const char *name;
        core::ParamValues params; // besides times of 300 ms and mix 50 %
        QList<model::Lane> lanes;
        core::Frames impulse;
        std::map<core::Frames, double> sound; // frame: level; quiet elsewhere
        core::Frames frames;
    } cases[] = {
        {"feedback rising to 90 %", numbers({{"feedback", 0}}), {lane(50, "feedback", {{0, 0.0}, {1000, 90.0}})}, 0,
         rising, 1000 + 1590312},
        {"feedback held at 0", numbers({{"feedback", 90}}), {lane(50, "feedback", {{0, 0.0}})}, 0,
         {{0, 0.5}, {14400, 0.5}}, 26401},
        {"times of 2000 ms", numbers({{"feedback", 0}}),
         {lane(50, "timeLeft", {{0, 2000.0}}), lane(51, "timeRight", {{0, 2000.0}})}, 0, {{0, 0.5}, {96000, 0.5}},
         1000 + 98399},
        {"notes passing a longer one", numbers({{"feedback", 0}, {"sync", 1}, {"tempo", 120}}),
         {lane(50, "noteLeft", notes), lane(51, "noteRight", notes)}, 900, {{900, 0.5}, {72900, 0.5}}, 1000 + 74400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto resolver = std::make_shared<MemoryResolver>();
        resolver->add(10, makeBuffer(2, 1000, [&c](int, core::Frames f) { return f == c.impulse ? 1.0 : 0.0; }));
        SessionBuilder s;
        s.media(10, 1000);
        model::Track &t = s.track(1);
        core::ParamValues params = c.params;
        for (const char *time : {"timeLeft", "timeRight"})
            params.numbers.insert(QString::fromLatin1(time), 300);
        params.numbers.insert(QStringLiteral("mix"), 50);
        t.rack.effects = {effect(1, QStringLiteral("echo"), params)};
        t.lanes = c.lanes;
        s.clip(20, 1, 0, 1000, 10);
        const Mixdown m = mixdown(requestFor(s.build(), resolver));
        ASSERT_TRUE(m.result.ok);
        EXPECT_EQ(m.audio.frames, c.frames);
        EXPECT_TRUE(m.result.warnings.isEmpty()) << m.result.warnings.join(QLatin1Char('\n')).toStdString();
        // The echo's repeats below the quiet level, 1e-5, still sound after the last one listed.
        expectOnlySound(m.audio, c.sound, 1e-5);
    }
}

// Too many mixes of automated values to try each (12 x 12 notes and six numbers of two ends
// each, 9216) still find the longest tail: the longest note, "1/1" at 120 BPM, 2000 ms, with
// the most feedback, 50 %: trunc(48000 x (2 x (ln(1e-5) / ln(0.5) + 1) + 0.05)) = 1692925
// frames, to which the render runs.
TEST_F(OfflineRenderTest, TheLongestTailOfManyAutomatedValuesIsFound)
{
    auto resolver = std::make_shared<MemoryResolver>();
    resolver->add(10, makeBuffer(2, 1000, [](int, core::Frames f) { return f == 0 ? 1.0 : 0.0; }));
    SessionBuilder s;
    s.media(10, 1000);
    model::Track &t = s.track(1);
    t.rack.effects = {effect(1, QStringLiteral("echo"), numbers({{"sync", 1}, {"feedback", 0}}))};
    const QList<std::tuple<const char *, double, double>> ranges = {
        {"noteLeft", 11, 0}, {"noteRight", 11, 0}, {"tempo", 121, 120},   {"feedback", 0, 50},
        {"lowCut", 20, 2000}, {"highCut", 500, 20000}, {"mix", 50, 40}, {"timeLeft", 300, 400}};
    for (const auto &[param, from, to] : ranges) {
        model::Lane l;
        l.id = 50 + t.lanes.size();
        l.target = model::AutomationTarget{model::TargetKind::EffectParam, 0, 1, QString::fromLatin1(param)};
        l.envelope.keys = {{0, from}, {1000, to}};
        t.lanes.append(l);
    }
    s.clip(20, 1, 0, 1000, 10);
    const Mixdown m = mixdown(requestFor(s.build(), resolver));
    ASSERT_TRUE(m.result.ok);
    EXPECT_EQ(m.result.tailFrames, 1692925);
}

// A range renders on into the timeline after its end, so the tail of a range inside a longer
// clip is the session itself playing: cut at its limit, the notice names the session. At
// 8000 Hz a "studioReverb" at its defaults reports ceil((0.75 x 0.0431 + 0.02 + 1.8 x 1.75 +
// 0.35) x 8000) = 28419 frames, 3.55 s; the tone of the 10 s clip still plays there.
TEST_F(OfflineRenderTest, ARangesTailCutWhileTheSessionPlaysSaysSo)
{
    auto resolver = std::make_shared<MemoryResolver>();
    resolver->add(10, tone(1, 80000));
    SessionBuilder s(8000, 1);
    s.media(10, 80000, 1);
    s.track(1, TrackKind::Audio, 1).rack.effects = {effect(1, QStringLiteral("studioReverb"))};
    s.clip(20, 1, 0, 80000, 10);
    engine::OfflineRenderRequest r = requestFor(s.build(), resolver);
    r.start = 0;
    r.length = 8000;
    const Mixdown m = mixdown(r);
    ASSERT_TRUE(m.result.ok);
    EXPECT_EQ(m.result.tailFrames, 28419);
    EXPECT_EQ(m.result.warnings.join(QLatin1Char('\n')).toStdString(),
              "The tail was cut at its limit, 3.55 seconds after the end, while the session still sounded.");
}

TEST_F(OfflineRenderTest, BlocksProgressAndCancellation)
{
    auto resolver = std::make_shared<MemoryResolver>();
    resolver->add(10, tone(2, 1000));
    SessionBuilder s;
    s.media(10, 1000);
    s.track(1);
    s.clip(20, 1, 0, 1000, 10);
    const Mixdown whole = mixdown(requestFor(s.build(), resolver));
    EXPECT_EQ(whole.blocks, (std::vector<core::Frames>{512, 488}));
    EXPECT_EQ(whole.result.frames, 1000);
    EXPECT_EQ(whole.result.channels, 2);
    EXPECT_EQ(whole.result.sampleRate, 48000);

    std::vector<double> fractions;
    const Mixdown cancelled = mixdown(requestFor(s.build(), resolver), [&](double f) {
        fractions.push_back(f);
        return false;
    });
    EXPECT_FALSE(cancelled.result.ok);
    EXPECT_TRUE(cancelled.result.cancelled);
    EXPECT_TRUE(cancelled.result.error.isEmpty());
    EXPECT_EQ(cancelled.blocks.size(), 1u);
    EXPECT_EQ(fractions, std::vector<double>{0.512});
}

TEST_F(OfflineRenderTest, RefusalsSayWhy)
{
    SessionBuilder noMaster;
    noMaster.track(1);
    noMaster.data.tracks.removeLast();
    SessionBuilder fine;
    fine.track(1);
    struct Case {
        const char *name;
        std::shared_ptr<const model::SessionData> session;
        core::Id bounce;
        bool sinkFails;
        QString error;
    } cases[] = {
        {"no session", nullptr, 0, false, "Nothing to render."},
        {"no master", noMaster.build(), 0, false, "The session has no master track."},
        {"unknown bounce track", fine.build(), 77, false, "The track to bounce does not exist."},
        {"sink fails", fine.build(), 0, true, "Writing the result failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine::OfflineRenderRequest r = requestFor(c.session, nullptr);
        r.bounceTrack = c.bounce;
        r.length = 100;
        const auto result = engine::renderSession(r, [&](const core::AudioBlock &) { return !c.sinkFails; });
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.error, c.error);
    }
}

// Constant signals make every expected sample a hand calculation.
TEST_F(OfflineRenderTest, SelectionsAndBouncesPlayOnlyWhatWasAskedFor)
{
    auto resolver = std::make_shared<MemoryResolver>();
    resolver->add(10, makeBuffer(2, 2000, [](int, core::Frames) { return 0.1; }));
    resolver->add(11, makeBuffer(2, 2000, [](int, core::Frames) { return 0.2; }));
    resolver->add(12, makeBuffer(1, 2000, [](int, core::Frames) { return 0.4; }));
    SessionBuilder s;
    s.media(10, 2000);
    s.media(11, 2000);
    s.media(12, 2000, 1);
    s.track(1).sends = {model::Send{5, 3, 0.0, 0.0, false, true}};
    s.track(2);
    s.track(3, TrackKind::Bus);
    s.track(4, TrackKind::Audio, 1);
    s.at(4).pan = -1.0;
    s.clip(20, 1, 0, 2000, 10);
    s.clip(21, 2, 0, 2000, 11);
    s.clip(22, 4, 0, 2000, 12);
    s.data.settings.metronome.enabled = true;
    s.data.settings.metronome.levelDb = -6.0;
    struct Case {
        const char *name;
        QList<core::Id> tracks, clips;
        core::Id bounce;
        bool metronome;
        int channels;
        float left, right; // at frame 1000, where no click sounds
    } cases[] = {
        // Track 1 plays twice (its main output and its send through the bus); the mono
        // track 4 is panned hard left with constant power: all of it on the left.
        {"everything", {}, {}, 0, false, 2, 0.1f + 0.1f + 0.2f + 0.4f, 0.1f + 0.1f + 0.2f},
        {"track 1 alone keeps its send", {1}, {}, 0, false, 2, 0.2f, 0.2f},
        {"clip of track 2 alone", {}, {21}, 0, false, 2, 0.2f, 0.2f},
        {"bounce of the mono track", {}, {}, 4, true, 1, 0.4f, 0.4f},
        {"bounce of the bus", {}, {}, 3, false, 2, 0.1f, 0.1f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine::OfflineRenderRequest r = requestFor(s.build(), resolver);
        r.trackIds = c.tracks;
        r.clipIds = c.clips;
        r.bounceTrack = c.bounce;
        r.metronome = c.metronome;
        const Mixdown m = mixdown(r);
        ASSERT_TRUE(m.result.ok);
        ASSERT_EQ(m.audio.channels, c.channels);
        EXPECT_NEAR(m.audio.channel(0)[1000], c.left, 1e-6);
        EXPECT_NEAR(m.audio.channel(c.channels - 1)[1000], c.right, 1e-6);
        if (c.bounce != 0) {
            EXPECT_NEAR(m.audio.channel(0)[10], c.left, 1e-6) << "a bounce never clicks";
        }
    }

    // The mixdown with the metronome asked for: the first click is the accented one.
    engine::OfflineRenderRequest r = requestFor(s.build(), resolver);
    r.metronome = true;
    r.clipIds = {21};
    const Mixdown clicked = mixdown(r);
    const float gain = float(std::pow(10.0, -6.0 / 20.0));
    for (core::Frames f : {1, 10, 500}) {
        SCOPED_TRACE(f);
        // The accented click by hand: 1760 Hz decaying with an 8 ms time constant.
        const double t = double(f) / 48000.0;
        const double click = std::sin(2 * std::numbers::pi * 1760.0 * t) * std::exp(-t / 0.008);
        EXPECT_NEAR(clicked.audio.channel(1)[f], 0.2 + click * gain, 1e-6);
    }
}

// The impulse response reaches the convolution in a track rack: a single spike 480
// frames in delays the audio by 480 frames.
TEST_F(OfflineRenderTest, EffectsWithDataParametersSoundInMixdowns)
{
    auto resolver = std::make_shared<MemoryResolver>();
    const std::vector<float> noise = test::whiteNoise(9600, -20.0, 7);
    const core::AudioBuffer audio = test::bufferOf({noise, noise});
    resolver->add(10, audio);
    core::AudioBuffer spike(2, 1000);
    spike.channel(0)[480] = 1.0f;
    spike.channel(1)[480] = 1.0f;
    core::ParamValues params = numbers({{"source", 3}, {"mix", 100}, {"normalize", 0}});
    params.data.insert(QStringLiteral("impulse"), dsp::writeImpulseResponse(spike, 48000));
    SessionBuilder s;
    s.media(10, 9600);
    s.track(1).rack.effects = {effect(1, QStringLiteral("convolutionReverb"), params)};
    s.clip(20, 1, 0, 9600, 10);
    engine::OfflineRenderRequest r = requestFor(s.build(), resolver);
    r.tail = false;
    const Mixdown m = mixdown(r);
    ASSERT_TRUE(m.result.ok);
    const auto correlation = [&](core::Frames lag) {
        double xy = 0, xx = 0, yy = 0;
        for (core::Frames f = 2000; f < 9000; ++f) {
            const double x = audio.channel(0)[f - lag];
            const double y = m.audio.channel(0)[f];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        return xy / std::sqrt(xx * yy);
    };
    EXPECT_GT(correlation(480), 0.99);
    EXPECT_LT(std::abs(correlation(0)), 0.1);
}

TEST_F(OfflineRenderTest, MissingMediaAndRoutingLoopsRenderWithWarnings)
{
    auto resolver = std::make_shared<MemoryResolver>();
    resolver->add(10, makeBuffer(2, 1000, [](int, core::Frames) { return 0.25; }));
    SessionBuilder s;
    s.media(10, 1000);
    s.media(11, 1000);
    s.track(1).output = 3;
    s.track(2);
    s.track(3, TrackKind::Bus).output = 4;
    s.track(4, TrackKind::Bus).sends = {model::Send{9, 3, 0.0, 0.0, false, true}};
    s.clip(20, 1, 0, 1000, 10);
    s.clip(21, 2, 0, 1000, 11);
    const Mixdown m = mixdown(requestFor(s.build(), resolver));
    ASSERT_TRUE(m.result.ok);
    ASSERT_EQ(m.result.missingMedia.size(), 1);
    EXPECT_EQ(m.result.missingMedia[0].mediaId, 11u);
    EXPECT_EQ(m.result.warnings,
              (QStringList{QStringLiteral("The media \"11.wav\" could not be opened, so its clips are silent: not in memory"),
                           QStringLiteral("The routing has a loop, so every track plays straight into the master and "
                                          "no send is heard.")}));
    EXPECT_NEAR(m.audio.channel(0)[500], 0.25f, 1e-6);
}

// The request rendered on one thread and on a pool of four, which must give the same
// samples; the pool's render.
Mixdown renderedOnThePool(engine::OfflineRenderRequest r)
{
    const Mixdown single = mixdown(r);
    r.threads = 4;
    Mixdown pooled = mixdown(r);
    EXPECT_TRUE(single.result.ok);
    EXPECT_EQ(pooled.audio.frames, single.audio.frames);
    EXPECT_EQ(pooled.audio.samples, single.audio.samples);
    return pooled;
}

// Audio tracks rendered on the pool give the same samples as on one thread.
TEST_F(OfflineRenderTest, ThePoolRendersTheSameSamplesAsOneThread)
{
    const test::IdleMachine idle;
    auto resolver = std::make_shared<MemoryResolver>();
    SessionBuilder s;
    for (core::Id t = 1; t <= 6; ++t) {
        resolver->add(10 + t, tone(2, 20000, 0.1 * double(t)));
        s.media(10 + t, 20000);
        s.track(t).rack.effects = {effect(t, QStringLiteral("compressor")), effect(100 + t, QStringLiteral("parametricEq"))};
        s.at(t).sends = {model::Send{50 + t, 7, -6.0, 0.3, false, true}};
        s.clip(20 + t, t, core::Frames(t) * 700, 15000, 10 + t);
    }
    s.track(7, TrackKind::Bus).rack.effects = {effect(99, QStringLiteral("studioReverb"))};
    renderedOnThePool(requestFor(s.build(), resolver));
}

// A medium that several tracks play is read under the stream's lock, one that a single track
// plays (on however many clips) without it; on the pool both give the samples of one thread,
// and each frame the sum of the clips' levels.
TEST_F(OfflineRenderTest, MediaSharedByTracksAndMediaOfOneTrackRenderAlikeOnThePool)
{
    const test::IdleMachine idle;
    auto resolver = std::make_shared<MemoryResolver>();
    const core::AudioBuffer shared = tone(2, 30000, 0.1);
    const core::AudioBuffer own = tone(2, 30000, 0.05);
    resolver->add(11, shared);
    resolver->add(12, own);
    SessionBuilder s;
    s.media(11, 30000);
    s.media(12, 30000);
    for (core::Id t = 1; t <= 3; ++t) {
        s.track(t);
        s.clip(20 + t, t, core::Frames(t) * 300, 20000, 11);
    }
    s.track(4);
    s.clip(31, 4, 0, 9000, 12);
    s.clip(32, 4, 12000, 9000, 12);
    const auto session = s.build();

    engine::PlanCompiler compiler(resolver, nullptr, engine::GraphConfig{4096, true, false, true});
    const std::unique_ptr<engine::RenderPlan> plan = compiler.compile(session, true);
    ASSERT_EQ(plan->mediaStreams.size(), 2u);
    for (const engine::MediaStream &medium : plan->mediaStreams)
        EXPECT_EQ(medium.stream->singleReader(), medium.mediaId == 12) << medium.mediaId;

    const Mixdown pooled = renderedOnThePool(requestFor(session, resolver));
    // Frame 5000: the three tracks 300 frames apart in the shared medium, the first clip of the own one.
    for (int c = 0; c < 2; ++c) {
        const float expected =
            shared.channel(c)[4700] + shared.channel(c)[4400] + shared.channel(c)[4100] + own.channel(c)[5000];
        EXPECT_NEAR(pooled.audio.channel(c)[5000], expected, 1e-6f) << c;
    }
}

} // namespace

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

std::vector<std::vector<float>> channelsOf(const core::AudioBuffer &buffer)
{
    std::vector<std::vector<float>> channels;
    for (int c = 0; c < buffer.channels; ++c)
        channels.emplace_back(buffer.channel(c), buffer.channel(c) + buffer.frames);
    return channels;
}

} // namespace

// Thousands of short clips over three files read through one reader per file: the render
// holds a few descriptors whatever the clip count, and every clip sounds where it belongs
// (against the sum of the clips' samples worked out here).
TEST_F(OfflineRenderTest, ThousandsOfClipsOverAFewFilesShareAReaderPerFile)
{
    QTemporaryDir dir;
    constexpr core::Frames kMediaFrames = 48000;
    constexpr int kClips = 3000;
    constexpr core::Frames kClipFrames = 200;
    constexpr core::Frames kSpacing = 150; // clips of different tracks overlap, of one track never
    std::vector<core::AudioBuffer> media;
    SessionBuilder s;
    for (int m = 0; m < 3; ++m) {
        media.push_back(tone(2, kMediaFrames, 0.1 * (m + 1)));
        const QString path = dir.filePath(QStringLiteral("m%1.wav").arg(m));
        ASSERT_TRUE(test::writeFloatWav(path, channelsOf(media.back()), 48000));
        s.media(10 + m, kMediaFrames);
        s.data.media.last().path = path;
    }
    for (core::Id t = 1; t <= 4; ++t)
        s.track(t);
    const core::Frames total = (kClips - 1) * kSpacing + kClipFrames;
    std::vector<double> expected[2] = {std::vector<double>(size_t(total)), std::vector<double>(size_t(total))};
    for (int k = 0; k < kClips; ++k) {
        const int m = k % 3;
        const core::Frames offset = (core::Frames(k) * 7919) % (kMediaFrames - kClipFrames);
        s.clip(100 + k, 1 + k % 4, k * kSpacing, kClipFrames, 10 + m, offset);
        for (int c = 0; c < 2; ++c)
            for (core::Frames f = 0; f < kClipFrames; ++f)
                expected[c][size_t(k * kSpacing + f)] += media[size_t(m)].channel(c)[offset + f];
    }

    const int before = openDescriptors();
    int most = before;
    const Mixdown m = mixdown(requestFor(s.build(), nullptr), [&](double) {
        most = std::max(most, openDescriptors());
        return true;
    });
    ASSERT_TRUE(m.result.ok) << m.result.error.toStdString();
    EXPECT_TRUE(m.result.warnings.isEmpty()) << m.result.warnings.join('\n').toStdString();
    EXPECT_LE(most - before, 8) << "descriptors open while rendering";
    ASSERT_EQ(m.audio.frames, total);
    for (int c = 0; c < 2; ++c) {
        int reported = 0;
        for (core::Frames f = 0; f < total; ++f) {
            if (std::abs(m.audio.channel(c)[f] - expected[c][size_t(f)]) > 1e-6 && reported++ < 5)
                ADD_FAILURE() << "channel " << c << " frame " << f << ": " << m.audio.channel(c)[f] << " instead of "
                              << expected[c][size_t(f)];
        }
    }
}

// A media file rewritten in place while it is rendered (a PCM file reads on without an error,
// a FLAC file fails to reopen) is named with the reason; the rest of the render goes on.
TEST_F(OfflineRenderTest, MediaRewrittenWhileRenderingIsNamed)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    for (const char *name : {"take.wav", "take.flac"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(runTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                       "sine=f=440:r=48000:d=20", "-ac", "2", path}));
        SessionBuilder s;
        s.media(10, 20 * 48000);
        s.data.media.last().path = path;
        s.track(1);
        for (int k = 0; k < 10; ++k)
            s.clip(20 + k, 1, k * 96000, 96000, 10, k * 96000);
        bool rewritten = false;
        const Mixdown m = mixdown(requestFor(s.build(), nullptr), [&](double fraction) {
            if (fraction > 0.3 && !rewritten) {
                QFile file(path); // the same file, other bytes, as an editor saving in place
                rewritten = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QByteArray(4000, '\0')) == 4000;
            }
            return true;
        });
        ASSERT_TRUE(rewritten);
        ASSERT_TRUE(m.result.ok) << m.result.error.toStdString();
        ASSERT_EQ(m.result.unreadMedia.size(), 1);
        EXPECT_EQ(m.result.unreadMedia[0].mediaId, 10u);
        const QString reason = QStringLiteral("%1 changed while being read.").arg(QString::fromLatin1(name));
        EXPECT_EQ(m.result.unreadMedia[0].reason, reason);
        EXPECT_EQ(m.result.warnings,
                  QStringList{QStringLiteral("The media \"%1\" could not be read while rendering, so parts of its clips "
                                             "are silent or wrong: %2")
                                  .arg(QString::fromLatin1(name), reason)});
    }
}
