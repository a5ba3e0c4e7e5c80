/*
 * Exercises time stretching and pitch shifting from the time map up to the offline effects and the
 * real-time processor. A time map says which input position each output position reads and which
 * stretches around attacks run at normal speed; the vocoder and WSOLA engines follow it, and pitch
 * shifting adds a resampling step after a stretch. Tones check pitch and level, while noise and
 * bursts check sample equality and onset handling. Other tests cover progress, cancelling, the
 * refusal of huge ranges and streaming in pieces, where the output must equal the in-memory render
 * exactly.
 */
#include "EffectHarness.h"
#include "ToneMeasure.h"

#include "dsp/fx/timepitch/Stretch.h"
#include "dsp/fx/timepitch/TimeMap.h"
#include "dsp/fx/timepitch/TimePitchEffects.h"
#include "dsp/fx/timepitch/VocoderStretch.h"
#include "dsp/fx/timepitch/WsolaStretch.h"
#include "dsp/MemorySource.h"
#include "dsp/SincKernel.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv;
namespace tp = cv::dsp::timepitch;

namespace {

// Decaying noise bursts at known frames in silence.
core::AudioBuffer burstsAt(const std::vector<qint64> &starts, qint64 frames, int channels = 1)
{
    // The noise spans the whole buffer and is indexed by absolute frame, so each burst gets
    // different samples. A burst lasts 4800 frames, by which time its envelope has fallen to about
    // e^-6, or 0.0025, and it is cut off at the end of the buffer. Samples are assigned, not
    // added, so a later start overwrites the tail of an overlapping earlier burst. Every channel
    // gets the same signal.
    const std::vector<float> noise = test::whiteNoise(frames, -10.0, 7);
    core::AudioBuffer buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (const qint64 s : starts)
            for (qint64 i = s; i < std::min(frames, s + 4800); ++i)
                buffer.channel(c)[i] = noise[size_t(i)] * float(std::exp(-double(i - s) / 800.0));
    return buffer;
}

double maxDifference(const float *a, const float *b, qint64 count)
{
    double worst = 0.0;
    for (qint64 i = 0; i < count; ++i)
        worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    return worst;
}

// A source of silence as long as asked, holding no samples.
class LongSilence : public core::AudioSource
{
public:
    explicit LongSilence(core::Frames frames) : m_frames(frames) {}
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return 2; }
    core::Frames frameCount() const override { return m_frames; }
    bool read(core::Frames, core::Frames frames, float *const *channels) override
    {
        // Any position reads as silence, so the start is ignored. The caller must pass two channel
        // pointers with room for the requested frames.
        for (int c = 0; c < 2; ++c)
            std::fill(channels[c], channels[c] + frames, 0.0f);
        return true;
    }
    QString errorString() const override { return {}; }

private:
    core::Frames m_frames;
};

} // namespace

TEST(TimeMap, KeepsRegionsAroundTransientsUnstretched)
{
    // Doubling the length moves the attack from input 48000 to output 96000. The keep lengths are
    // 1536 frames before it and 1024 after it, so output 94464 to 97024 must run at normal speed
    // over input 46464 to 49024.
    const tp::TimeMap map = tp::buildTimeMap(96000, 192000, {48000}, 3 * 4096 / 8, 4096 / 4);
    bool before = false, after = false;
    for (const tp::TimeSegment &s : map.segments) {
        before = before || (s.unity && s.outStart == 94464 && s.outEnd == 96000 && s.inStart == 46464 && s.inEnd == 48000);
        after = after || (s.unity && s.outStart == 96000 && s.outEnd == 97024 && s.inStart == 48000 && s.inEnd == 49024);
    }
    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
    // Consecutive, covering the whole output, mapping both ends exactly.
    EXPECT_EQ(map.segments.front().outStart, 0.0);
    EXPECT_EQ(map.segments.back().outEnd, 192000.0);
    // Each segment must begin exactly where the previous one ends; a gap or overlap would leave
    // output positions with no source or with two.
    for (size_t i = 1; i < map.segments.size(); ++i)
        EXPECT_EQ(map.segments[i].outStart, map.segments[i - 1].outEnd);
    // Half a frame past the attack in the output is half a frame past it in the input, since this
    // part is not stretched.
    EXPECT_DOUBLE_EQ(tp::mapToInput(map, 96000.5).input, 48000.5);
    EXPECT_TRUE(tp::mapToInput(map, 96000.5).unity);
    const tp::MappedPosition middle = tp::mapToInput(map, 50000.0);
    EXPECT_FALSE(middle.unity);
    // The first 1024 frames are kept unstretched too, so the stretched part maps output 1024 to
    // 94464 onto input 1024 to 46464. Output 50000 therefore lands near input 24841, not at the
    // 25000 a plain halving would give.
    EXPECT_NEAR(middle.input, 1024 + (46464.0 - 1024) * (50000.0 - 1024) / (94464.0 - 1024), 1e-9);

    // An output of one frame still takes in the whole input, as a single stretched segment with no
    // kept region. An empty input gives no segments at all.
    const tp::TimeMap single = tp::buildTimeMap(1000, 1, {}, 100, 100);
    ASSERT_EQ(single.segments.size(), 1u);
    EXPECT_FALSE(single.segments[0].unity);
    EXPECT_EQ(single.segments[0].outEnd, 1.0);
    EXPECT_EQ(single.segments[0].inEnd, 1000.0);
    EXPECT_TRUE(tp::buildTimeMap(0, 10, {}, 1, 1).segments.empty());

    // Transients 2000 frames apart with keep lengths of 1536 + 1024: each shrinks to
    // its share of half the gap.
    const tp::TimeMap close = tp::buildTimeMap(20000, 20000, {8000, 10000}, 1536, 1024);
    int shrunk = 0;
    for (const tp::TimeSegment &s : close.segments) {
        // Half the gap is 1000 frames, shared 1024 to 1536 out of 2560. The first attack keeps 400
        // frames after it (8000 to 8400), the second 600 before it (9400 to 10000). Counting
        // matches rather than setting flags also catches a region listed twice.
        shrunk += s.unity && s.inStart == 8000 && s.inEnd == 8000 + 1024 * 1000 / 2560;
        shrunk += s.unity && s.inStart == 10000 - 1536 * 1000 / 2560 && s.inEnd == 10000;
    }
    EXPECT_EQ(shrunk, 2);
}

TEST(TimeMap, DetectsOnsetsOnceAndNotAtTheEdges)
{
    const int rate = 48000;
    // 30 ms is the shortest gap between two listed onsets; 10 ms apart only the first counts.
    const core::AudioBuffer bursts = burstsAt({12000, 30000, 30480, 60000, 95500}, 96000);
    // Five bursts give three onsets: the one at 30480 comes only 480 frames after its neighbour,
    // and the one at 95500 is 500 frames from the end. The tolerance of 96 frames is 2 ms.
    const std::vector<qint64> onsets = tp::detectTransients(bursts, rate, 0.35);
    ASSERT_EQ(onsets.size(), 3u);
    EXPECT_NEAR(double(onsets[0]), 12000.0, 96.0);
    EXPECT_NEAR(double(onsets[1]), 30000.0, 96.0);
    EXPECT_NEAR(double(onsets[2]), 60000.0, 96.0);

    EXPECT_TRUE(tp::detectTransients(core::AudioBuffer(2, 96000), rate, 0.35).empty());
    // A buffer of 4095 frames yields no onsets even though a burst starts at frame 1000.
    EXPECT_TRUE(tp::detectTransients(burstsAt({1000}, 4095), rate, 0.35).empty());
}

TEST(TimePitchEngine, EqualLengthReproducesTheInput)
{
    const int rate = 48000;
    const qint64 frames = 480 * 100;
    core::AudioBuffer in = test::bufferOf({test::sine(440.0, rate, frames, -6.0), test::whiteNoise(frames, -20.0, 3)});
    // Equal lengths and no transients make the map an identity, so any difference comes from the
    // engines' own windowing and overlapping. The output buffers are sized beforehand to the
    // target length.
    const tp::TimeMap map = tp::buildTimeMap(frames, frames, {}, 1536, 1024);
    core::AudioBuffer vocoded(2, frames);
    ASSERT_TRUE(tp::vocoderStretch(in, frames, map, 4096, &vocoded, {}, 0.0, 1.0));
    core::AudioBuffer wsola(2, frames);
    ASSERT_TRUE(tp::wsolaStretch(in, rate, frames, map, &wsola, {}, 0.0, 1.0));
    for (int c = 0; c < 2; ++c) {
        EXPECT_LT(maxDifference(vocoded.channel(c), in.channel(c), frames), 1e-4) << c;
        EXPECT_LT(maxDifference(wsola.channel(c), in.channel(c), frames), 1e-5) << c;
    }

    // At 48 kHz a segment is 10 ms and the search range 2 ms. Decimating 96 kHz by 2 brings the
    // search signal back to 48 kHz.
    const tp::VoiceSettings at48 = tp::voiceSettings(48000), at96 = tp::voiceSettings(96000);
    EXPECT_EQ(at48.segmentFrames, 480);
    EXPECT_EQ(at48.searchFrames, 96);
    EXPECT_EQ(at96.decimation, 2);
    EXPECT_EQ(tp::musicFftSize(48000), 4096);
    // Scaling 4096 from 48 kHz down to 8 kHz gives about 683, and the next power of two is 1024.
    // The same rule would give 128 at 1 kHz, yet 256 is expected, so the size does not keep
    // shrinking with the rate.
    EXPECT_EQ(tp::musicFftSize(8000), 1024);
    EXPECT_EQ(tp::musicFftSize(1000), 256);
}

TEST(StretchEffect, LengthIsTheRoundedRatioAndPitchStays)
{
    const int rate = 48000;
    // The odd length makes rounding visible: 50 percent of 48001 is 24000.5, which llround takes
    // away from zero to 24001, while 25 percent is 12000.25 and becomes 12000.
    const qint64 frames = 48001;
    const core::AudioBuffer in = test::bufferOf({test::sine(1000.0, rate, frames, -6.0)});
    struct Case {
        double ratio;
        int type;
    };
    for (const Case &k : {Case{200, 0}, Case{50, 1}, Case{25, 2}, Case{400, 1}, Case{96, 0}, Case{133.3, 2}, Case{80, 1}}) {
        SCOPED_TRACE(testing::Message() << k.ratio << " type " << k.type);
        core::AudioBuffer out;
        ASSERT_TRUE(test::renderOffline("stretch", in, rate, test::numbers({{"ratio", k.ratio}, {"type", k.type}}), &out));
        ASSERT_EQ(out.frames, std::llround(double(frames) * k.ratio / 100.0));
        ASSERT_EQ(out.channels, 1);
        // The tone keeps its frequency and level in the middle of the result.
        const int size = 8192;
        // The window is centred on the result to keep clear of both ends. Even the shortest
        // output, 12000 frames, holds it: frames 1904 to 10096.
        const tonetest::Tone tone = tonetest::strongestTone(out.channel(0) + out.frames / 2 - size / 2, size, rate, 100, 20000);
        EXPECT_NEAR(tone.frequency, 1000.0, 1.0);
        EXPECT_NEAR(20.0 * std::log10(tone.peak), -6.0, 1.0);
    }
}

TEST(TimePitchEngine, ChannelsKeepTheirRelationAndSilenceStaysSilent)
{
    const int rate = 48000;
    // Channels that differ only in level get the same phase rotations: the right channel
    // stays half the left one whatever the stretch.
    const std::vector<float> left = test::whiteNoise(40000, -10.0, 8);
    std::vector<float> right(left);
    for (float &v : right)
        v *= 0.5f;
    const core::AudioBuffer pair = test::bufferOf({left, right});
    for (const tp::StretchType type : {tp::Music, tp::Percussive, tp::Voice}) {
        core::AudioBuffer out;
        ASSERT_TRUE(tp::stretch(pair, rate, 57001, type, &out, {}));
        ASSERT_EQ(out.frames, 57001);
        double worst = 0.0;
        for (qint64 i = 0; i < out.frames; ++i)
            worst = std::max(worst, double(std::fabs(out.channel(1)[i] - 0.5f * out.channel(0)[i])));
        EXPECT_LT(worst, 1e-5) << type;

        // Silence must come back as exact zeros, with no tolerance, from each of the three types.
        core::AudioBuffer quiet;
        ASSERT_TRUE(tp::stretch(core::AudioBuffer(2, 20000), rate, 31000, type, &quiet, {}));
        EXPECT_EQ(quiet.peak(), 0.0f) << type;
    }

    // Voice at 96 kHz searches on the decimated signal first; the tone keeps its pitch.
    const core::AudioBuffer high = test::bufferOf({test::sine(3000.0, 96000, 96000, -6.0)});
    core::AudioBuffer slow;
    ASSERT_TRUE(tp::stretch(high, 96000, 150000, tp::Voice, &slow, {}));
    // Frames 60000 to 76384 lie well inside the 150000-frame output.
    const tonetest::Tone tone = tonetest::strongestTone(slow.channel(0) + 60000, 16384, 96000, 1000, 10000);
    EXPECT_NEAR(tone.frequency, 3000.0, 2.0);
    EXPECT_NEAR(20.0 * std::log10(tone.peak), -6.0, 1.0);

    core::AudioBuffer none;
    double last = -1.0;
    // A target length of zero counts as success: the channel count is kept, there are no frames,
    // and progress still ends at 1.0. The callback stores each report and carries on for any value
    // that is not negative.
    EXPECT_TRUE(tp::stretch(pair, rate, 0, tp::Music, &none, [&last](double p) { return (last = p) >= 0.0; }));
    EXPECT_EQ(none.channels, 2);
    EXPECT_EQ(none.frames, 0);
    EXPECT_EQ(last, 1.0);
}

TEST(StretchEffect, RatioOneHundredIsBitIdentical)
{
    const core::AudioBuffer in = test::bufferOf({test::whiteNoise(10000, -12.0, 1), test::whiteNoise(10000, -12.0, 2)});
    std::vector<double> reports;
    const core::ProgressFn progress = [&reports](double p) {
        reports.push_back(p);
        return true;
    };
    // 100.004 percent of 10000 frames is 10000.4, which rounds back to 10000. Such a ratio must
    // give the input bit for bit as well, not a stretch to the same length.
    for (const double ratio : {100.0, 100.004}) {
        core::AudioBuffer out;
        reports.clear();
        ASSERT_TRUE(test::renderOffline("stretch", in, 44100, test::numbers({{"ratio", ratio}}), &out, nullptr, progress));
        EXPECT_EQ(out.samples, in.samples) << ratio;
        EXPECT_EQ(reports.back(), 1.0);
        // Progress may reach 0.1 at most before the final 1.0, which shows that the stretch itself
        // was skipped. The last report is left out of the maximum.
        EXPECT_LE(*std::max_element(reports.begin(), reports.end() - 1), 0.1);
    }
    core::AudioBuffer empty;
    dsp::MemorySource source(in, 44100);
    // An empty range succeeds even at 200 percent and keeps the channel count. The null error
    // pointer has to be accepted here.
    ASSERT_TRUE(test::builtinEffect("stretch").makeOffline()->render(source, 0, 0, test::numbers({{"ratio", 200}}), &empty, {}, nullptr));
    EXPECT_EQ(empty.channels, 2);
    EXPECT_EQ(empty.frames, 0);
}

TEST(PitchShiftEffect, OctaveUpDoublesTheFrequencyAtTheSameLength)
{
    const int rate = 48000;
    // The extra 17 frames avoid a round length, so a result that is off by a few frames after
    // stretching and resampling is noticed.
    const qint64 frames = rate * 2 + 17;
    const core::AudioBuffer in = test::bufferOf({test::sine(440.0, rate, frames, -6.0)});
    struct Case {
        double semitones;
        int type;
    };
    for (const Case &k : {Case{12, 0}, Case{12, 1}, Case{12, 2}, Case{-12, 0}, Case{7, 0}, Case{-5, 1}}) {
        SCOPED_TRACE(testing::Message() << k.semitones << " type " << k.type);
        core::AudioBuffer out;
        ASSERT_TRUE(test::renderOffline("pitchShift", in, rate, test::numbers({{"semitones", k.semitones}, {"type", k.type}}), &out));
        ASSERT_EQ(out.frames, frames);
        const int size = 32768;
        const tonetest::Tone tone = tonetest::strongestTone(out.channel(0) + frames / 2 - size / 2, size, rate, 50, 20000);
        // The ratio of measured to expected frequency must be within 0.2 percent, about 3.5 cents.
        // An octave up expects 880 Hz, seven semitones about 659 Hz.
        EXPECT_NEAR(tone.frequency / (440.0 * std::pow(2.0, k.semitones / 12.0)), 1.0, 0.002);
        EXPECT_NEAR(20.0 * std::log10(tone.peak), -6.0, 1.0);
    }

    // The resampling step matches the reference whole-signal resampler of the same kernel.
    const core::AudioBuffer noise = test::bufferOf({test::whiteNoise(30000, -10.0, 4)});
    for (const double semitones : {3.0, -7.0}) {
        const double factor = std::pow(2.0, semitones / 12.0);
        // Raising the pitch stretches first and then resamples back to the original length. Three
        // semitones give a factor of about 1.1892, so 30000 frames become 35676; minus seven gives
        // 20023. The target must be rounded the same way as in pitchShift, or the two stretches
        // would differ before any resampling.
        const qint64 target = std::llround(30000 * factor);
        core::AudioBuffer stretched, shifted;
        ASSERT_TRUE(tp::stretch(noise, rate, target, tp::Music, &stretched, {}));
        ASSERT_TRUE(tp::pitchShift(noise, rate, semitones, tp::Music, &shifted, {}));
        const std::vector<float> reference = dsp::resampleSignal(stretched.channel(0), target, 1.0 / factor, 2);
        EXPECT_LT(maxDifference(shifted.channel(0), reference.data(), 30000), 3e-5) << semitones;
    }

    core::AudioBuffer copy;
    // No shift must return the input's exact samples rather than a resampled near copy.
    ASSERT_TRUE(test::renderOffline("pitchShift", in, rate, test::numbers({{"semitones", 0}}), &copy));
    EXPECT_EQ(copy.samples, in.samples);

    // A single frame stretches to a couple of frames and comes back as one.
    core::AudioBuffer one;
    ASSERT_TRUE(tp::pitchShift(test::bufferOf({{0.5f}}), rate, 19.0, tp::Music, &one, {}));
    EXPECT_EQ(one.frames, 1);
}

TEST(PitchShiftEffect, ParametersAreLimited)
{
    struct Case {
        double semitones, cents, type;
        double total;
        int stretchType;
    };
    // Cents are hundredths of a semitone and the limit applies to the sum: 24 + 0.5 is held at 24,
    // -24 - 1 at -24, and 3 - 0.25 stays 2.75. Types are brought to whole numbers within 0 to 2,
    // so 2.6 gives 2 and -1 gives 0.
    for (const Case &k : {Case{24, 50, 2.6, 24, 2}, Case{-24, -100, -1, -24, 0}, Case{3, -25, 1.2, 2.75, 1}}) {
        const core::ParamValues values = test::numbers({{"semitones", k.semitones}, {"cents", k.cents}, {"type", k.type}});
        EXPECT_EQ(dsp::fx::readSemitones(values), k.total);
        EXPECT_EQ(int(dsp::fx::readStretchType(values)), k.stretchType);
    }
}

TEST(TimePitchEffects, CancellingStopsBeforeTheWork)
{
    const core::AudioBuffer in = test::bufferOf({test::sine(440.0, 48000, 48000)});
    // Stopping at 0.0 refuses the very first report. Stopping at 0.08 needs a report of exactly
    // that value, because the callback must not be called again after it has returned false; a
    // change to how progress is divided up would show here.
    for (const double stopAt : {0.0, 0.08}) {
        double last = -1.0;
        core::AudioBuffer out;
        const bool done = tp::stretch(in, 48000, 96000, tp::Music, &out, [&](double p) {
            last = p;
            return p < stopAt;
        });
        EXPECT_FALSE(done);
        EXPECT_EQ(last, stopAt);
    }
    core::AudioBuffer out;
    QString error;
    EXPECT_FALSE(test::renderOffline("pitchShift", in, 48000, test::numbers({{"semitones", 3}}), &out, &error,
                                     [](double p) { return p < 0.5; }));
    // A cancelled render returns false with an empty error, which is how a caller can tell it from
    // a failure.
    EXPECT_TRUE(error.isEmpty());
}

TEST(TimePitchEffects, RangesTooLongForMemoryAreRefused)
{
    // 2^40 frames of stereo would need terabytes: refused before anything is read.
    LongSilence source(core::Frames(1) << 40);
    for (const char *id : {"stretch", "pitchShift"}) {
        core::AudioBuffer out;
        QString error;
        // One set of values serves both effects, and each setting asks for a real change, so
        // neither effect can get by with a plain copy.
        const core::ParamValues values = test::numbers({{"ratio", 150}, {"semitones", 5}});
        EXPECT_FALSE(test::builtinEffect(id).makeOffline()->render(source, 0, source.frameCount(), values, &out, {}, &error)) << id;
        EXPECT_TRUE(error.contains("too long to process in memory")) << id << error.toStdString();
    }
}

// A range whose working copies find no room streams: the input is read through a
// window in pieces, the result handed on in pieces, and every sample is the one the
// whole-range render makes (the same sums in the same order, so equal to the bit).
TEST(StretchEffect, ARangeTooLongForMemoryStreamsToTheSameSamples)
{
    class Cramped : public dsp::fx::StretchOffline
    {
    public:
        // Always answering no makes renderTo take the streaming path for an input small enough to
        // be rendered whole for comparison as well.
        bool fitsInMemory(int, core::Frames, const core::ParamValues &, QString *) const override { return false; }
    };
    // Reads as the effect asks for them; the largest one shows how much is held at once.
    class CountingSource : public dsp::MemorySource
    {
    public:
        using dsp::MemorySource::MemorySource;
        bool read(core::Frames start, core::Frames frames, float *const *channels) override
        {
            // Records the largest single request, not the total read, before passing the call on.
            largest = std::max(largest, frames);
            return dsp::MemorySource::read(start, frames, channels);
        }
        core::Frames largest = 0;
    };
    struct Case {
        double ratio;
        tp::StretchType type;
        int rate; // 96 kHz: the voice search runs coarse on a decimated mix first
    };
    const Case cases[] = {{100.0, tp::Music, 44100}, // the same length: a copy, streamed as well
                          {200.0, tp::Music, 44100},
                          {50.0, tp::Percussive, 44100},
                          {137.0, tp::Music, 48000},
                          {200.0, tp::Voice, 44100},
                          {70.0, tp::Voice, 96000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ratio) + " " + std::to_string(int(c.type)) + " " + std::to_string(c.rate));
        // Eight seconds of stereo: a tone under noise bursts (so the map keeps attacks)
        // and a second of silence in the middle, where the voice grains run on.
        const int rate = c.rate;
        const qint64 frames = 8 * rate;
        core::AudioBuffer in = burstsAt({30000, 100000, 190000, 260000}, frames, 2);
        const std::vector<float> tone = test::sine(330.0, rate, frames);
        for (qint64 i = 0; i < frames; ++i) {
            // At 44.1 kHz the silent second covers frames 176400 to 220500, which removes the
            // burst at 190000 altogether. At 48 kHz that burst is cut off at 192000, and at 96 kHz
            // the bursts end before the gate closes.
            const float gate = i >= 4 * rate && i < 5 * rate ? 0.0f : 1.0f;
            // The tone enters the two channels with different levels and opposite signs; the
            // bursts are the same in both, so without it a channel mix-up would go unnoticed.
            in.channel(0)[i] = gate * (in.channel(0)[i] + 0.3f * tone[size_t(i)]);
            in.channel(1)[i] = gate * (in.channel(1)[i] - 0.2f * tone[size_t(i)]);
        }
        const core::ParamValues values = test::numbers({{"ratio", c.ratio}, {"type", double(c.type)}});
        const qint64 length = std::llround(double(frames) * c.ratio / 100.0);

        dsp::MemorySource wholeSource(in, rate);
        core::AudioBuffer whole;
        QString error;
        // The unmodified effect supplies the reference from its own source, so its reads do not
        // count towards the streamed render's largest one.
        ASSERT_TRUE(dsp::fx::StretchOffline().render(wholeSource, 0, frames, values, &whole, {}, &error))
            << error.toStdString();
        ASSERT_EQ(whole.frames, length);

        CountingSource streamedSource(in, rate);
        core::AudioBuffer streamed(2, length);
        qint64 written = 0;
        int pieces = 0;
        const bool done = Cramped().renderTo(
            streamedSource, 0, frames, values,
            [&](const core::AudioBuffer &piece, core::Frames count) {
                // A piece that would run past the expected length is refused instead of being
                // written beyond the end of the buffer, and the render is then expected to fail.
                if (written + count > length)
                    return false;
                // Only the first count frames of a piece are taken; its buffer is not assumed to
                // be exactly that long.
                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n(piece.channel(ch), count, streamed.channel(ch) + written);
                written += count;
                ++pieces;
                return true;
            },
            {}, &error);
        ASSERT_TRUE(done) << error.toStdString();
        EXPECT_EQ(written, length);
        EXPECT_GT(pieces, 2);
        // No single read may reach a quarter of the input, two seconds here. Together with the
        // piece count, this shows that the range was not simply loaded whole.
        EXPECT_LT(streamedSource.largest, frames / 4);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(maxDifference(streamed.channel(ch), whole.channel(ch), length), 0.0) << ch;
    }

    // The passes that only read report progress too, so a cancel is heard before the
    // stretch itself starts, and it ends the render without an error.
    const core::AudioBuffer in = burstsAt({30000}, 400000, 2);
    dsp::MemorySource source(in, 48000);
    double last = -1.0;
    QString error;
    EXPECT_FALSE(Cramped().renderTo(
        source, 0, in.frames, test::numbers({{"ratio", 200}}), [](const core::AudioBuffer &, core::Frames) { return true; },
        [&](double p) {
            last = p;
            return p < 0.03;
        },
        &error));
    // The first report at or above 0.03 must be the last one. The upper bound also limits how
    // coarse the reports may be: a jump from below 0.03 to 0.08 or more would fail.
    EXPECT_GE(last, 0.03);
    EXPECT_LT(last, 0.08);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

TEST(PitchShiftProcessor, ShiftsInRealTimeWithAConstantLatency)
{
    const int rate = 48000;
    // The latency must not depend on the shift, so two octaves down, no shift and an octave up
    // report the same number of frames.
    for (const double semitones : {-24.0, 0.0, 12.0}) {
        auto p = test::preparedEffect("pitchShift", test::numbers({{"semitones", semitones}}), rate, 2);
        EXPECT_EQ(p->latencyFrames(), 2960);
    }
    auto at44 = test::preparedEffect("pitchShift", {}, 44100, 1);
    // The latency is not simply proportional to the rate: 2960 scaled to 44.1 kHz would be 2719.5,
    // not 2724.
    EXPECT_EQ(at44->latencyFrames(), 2724);

    // A mono block into a stereo processor: channel 0 is shifted up an octave.
    auto p = test::preparedEffect("pitchShift", test::numbers({{"semitones", 12}}), rate, 2, 32768);
    core::AudioBuffer in = test::bufferOf({test::sine(500.0, rate, rate * 2, -6.0)});
    // The buffer is processed in place, so from here on it holds the shifted signal. Blocks of
    // 20000 frames stay within the 32768 the effect was prepared for, and the last one is shorter,
    // at 16000.
    test::processInBlocks(*p, in, 20000);
    const int size = 16384;
    // Measuring starts one second in, far beyond the 2960 frames of latency, so the silence and
    // build-up at the start do not lower the level.
    const tonetest::Tone tone = tonetest::strongestTone(in.channel(0) + rate, size, rate, 50, 20000);
    EXPECT_NEAR(tone.frequency, 1000.0, 2.0);
    EXPECT_NEAR(20.0 * std::log10(tone.peak), -6.0, 1.5);
}
