/*
 * Exercises spectral editing from region to output: a band or polygon gives each frame and
 * frequency a weight, the region decides which FFT frames and source samples are needed, and the
 * edited result comes back as a buffer or as consecutive chunks. Much of the checking is
 * bit-exact, because samples out of reach of the edit must equal the source. The remaining tests
 * cover rejected settings and the ways a run can stop early: a failed read, a progress callback
 * that cancels, or a sink that refuses a chunk. The shared options fix the hop at 512 and half the
 * FFT at 1024, and the literal frame numbers depend on that.
 */
#include "dsp/MemorySource.h"
#include "dsp/SpectralEdit.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

using namespace cv::dsp;
using cv::core::AudioBuffer;

namespace {

constexpr int Rate = 48000;
// A 2048-point FFT with overlap 4 advances 512 samples per frame. Changing either value
// invalidates the literal positions, frame indices and margins in the tests, which are worked out
// for these settings.
const SpectralEditOptions Options{2048, 4, WindowHann, 1, 0};

// A source that fails every read reaching past `limit`.
class FailingEditSource : public cv::core::AudioSource
{
public:
    FailingEditSource(const AudioBuffer &buffer, qint64 limit, QString text)
        : m_inner(buffer, Rate), m_limit(limit), m_text(std::move(text))
    {
    }
    int sampleRate() const override { return Rate; }
    int channelCount() const override { return m_inner.channelCount(); }
    cv::core::Frames frameCount() const override { return m_inner.frameCount(); }
    bool read(cv::core::Frames start, cv::core::Frames frames, float *const *channels) override
    {
        // A read that crosses the limit is refused whole and never reaches the inner source, so no
        // partial data is delivered. A read ending exactly at the limit still passes.
        return start + frames <= m_limit && m_inner.read(start, frames, channels);
    }
    // The text may be empty, which lets a test see what message is used when the source has none
    // to offer.
    QString errorString() const override { return m_text; }

private:
    MemorySource m_inner;
    qint64 m_limit;
    QString m_text;
};

// Channel 0 holds tones at 1 and 5 kHz, so one can be edited while the other serves as a control.
// Channel 1 holds noise, which makes an unwanted change anywhere in the spectrum show up. The
// fixed seed keeps the noise the same on each call.
AudioBuffer twoTonesAndNoise(qint64 frames)
{
    std::vector<float> tones = cv::test::sine(1000.0, Rate, frames, -12.0);
    const std::vector<float> high = cv::test::sine(5000.0, Rate, frames, -12.0);
    for (size_t i = 0; i < tones.size(); ++i)
        tones[i] += high[i];
    return cv::test::bufferOf({tones, cv::test::whiteNoise(frames, -20.0, 9)});
}

// Compares representations rather than values: 0.0f and -0.0f are equal under == but differ here,
// and a NaN matches an identical NaN.
bool sameBits(float a, float b)
{
    return std::bit_cast<quint32>(a) == std::bit_cast<quint32>(b);
}

// Amplitude of a frequency over a span, by correlation with a sine and a cosine.
double amplitudeAt(const float *x, qint64 count, double frequency)
{
    double re = 0.0, im = 0.0;
    for (qint64 i = 0; i < count; ++i) {
        const double a = 2.0 * std::numbers::pi * frequency * double(i) / Rate;
        re += x[i] * std::cos(a);
        im += x[i] * std::sin(a);
    }
    // A sine of amplitude A correlates to A x count / 2, hence the factor 2 / count, and hypot
    // removes the dependence on phase. This is exact only when the span holds whole periods;
    // callers pick their counts so that the other tone cancels out too.
    return 2.0 * std::hypot(re, im) / double(count);
}

} // namespace

// The weight is 1 inside the band, edges included, and falls along a raised cosine outside it. At
// 975 Hz, 25 Hz out of a 100 Hz feather, it is (1 + cos(pi / 4)) / 2 = 0.853553; at 950 Hz it is
// 0.5, and from 900 Hz down it is 0.
TEST(SpectralRegion, EdgeWeights)
{
    struct Case {
        double value;
        float expected;
    };
    // Band 1000..2000 Hz with a 100 Hz feather.
    const Case cases[] = {{1500, 1.0f}, {1000, 1.0f}, {2000, 1.0f}, {950, 0.5f},  {2050, 0.5f},
                          {975, 0.853553f}, {900, 0.0f}, {899, 0.0f}, {2100, 0.0f}, {2101, 0.0f}};
    for (const Case &c : cases)
        EXPECT_NEAR(edgeWeight(c.value, 1000, 2000, 100), c.expected, 1e-6) << c.value;
    // Without a feather the edge is a hard step, and a NaN feather behaves the same way instead of
    // spreading NaN into the weights.
    EXPECT_EQ(edgeWeight(999.9, 1000, 2000, 0), 0.0f);
    EXPECT_EQ(edgeWeight(999.9, 1000, 2000, std::nan("")), 0.0f);
}

TEST(SpectralRegion, MadeFromBandsAndPolygons)
{
    // Limits given in reverse order are swapped, a negative feather becomes 0, and the default
    // mask of -1 has all bits set, so it selects every channel.
    const SpectralRegion band = SpectralRegion::fromBand(900, 100, 5000, 200, -3, 10);
    EXPECT_EQ(band.start, 100);
    EXPECT_EQ(band.end, 900);
    EXPECT_EQ(band.low, 200);
    EXPECT_EQ(band.high, 5000);
    EXPECT_EQ(band.timeFeather, 0);
    EXPECT_EQ(band.channelMask, -1);
    EXPECT_FALSE(band.isEmpty());
    // Equal start and end describe no frames, since the end is exclusive.
    EXPECT_TRUE(SpectralRegion::fromBand(5, 5, 0, 100, 0, 0).isEmpty());

    EXPECT_TRUE(SpectralRegion::fromPolygon({{0, 0}, {100, 1000}}, 0, 0).isEmpty());
    EXPECT_EQ(SpectralRegion::fromBand(100, 900, 200, 5000, std::nan(""), std::nan("")).timeFeather, 0.0);
    // Points that are not finite or lie beyond any audio cannot be turned into frames.
    const double inf = std::numeric_limits<double>::infinity();
    // The value -1e300 is finite, so a check for finiteness alone would let it through, and
    // converting it to a 64-bit frame number would be undefined behaviour.
    for (const SpectralPoint bad : {SpectralPoint{std::nan(""), 500}, SpectralPoint{inf, 500}, SpectralPoint{-1e300, 500},
                                    SpectralPoint{200, std::nan("")}}) {
        SCOPED_TRACE(testing::Message() << bad.time << ", " << bad.frequency);
        const SpectralRegion r = SpectralRegion::fromPolygon({{100, 1000}, bad, {300, 1000}}, 0, 0);
        EXPECT_TRUE(r.isEmpty());
        EXPECT_FALSE(r.isPolygon());
    }
    // A triangle: (100, 1000) - (300, 1000) - (200, 3000).
    const SpectralRegion tri = SpectralRegion::fromPolygon({{100.5, 1000}, {300.2, 1000}, {200, 3000}}, 10, 100);
    // The start rounds down, from 100.5 to 100. The end rounds 300.2 up to 301 and adds one
    // because it is exclusive, giving 302.
    EXPECT_EQ(tri.start, 100);
    EXPECT_EQ(tri.end, 302);
    EXPECT_EQ(tri.low, 1000);
    EXPECT_EQ(tri.high, 3000);
    // Distance outside the shape is measured in feathers on each axis, which makes frames and
    // hertz comparable. The point at 950 Hz is 50 / 100 away and the one at frame 95.5 is 5 / 10
    // away, so both get weight 0.5.
    EXPECT_EQ(tri.weightAt(200, 1500), 1.0f);
    EXPECT_EQ(tri.weightAt(120, 2500), 0.0f);   // beside the sloping edge, far outside
    EXPECT_EQ(tri.weightAt(200, 3200), 0.0f);   // beyond the feathered bounds
    EXPECT_NEAR(tri.weightAt(200, 950), 0.5f, 1e-6); // half a frequency feather below the base
    EXPECT_NEAR(tri.weightAt(95.5, 1000), 0.5f, 1e-6); // half a time feather left of a corner
    const SpectralRegion hard = SpectralRegion::fromPolygon({{100, 1000}, {300, 1000}, {200, 3000}}, 0, 0);
    EXPECT_EQ(hard.weightAt(200, 999), 0.0f);
}

TEST(SpectralEdit, FrameAndReadRanges)
{
    // Traced for the first row: (10000 - 256) / 512 = 19.03 rounds down to 19 and (20000 + 256) /
    // 512 = 39.56 rounds up to 40. Frame 19 begins at 19 x 512 - 1024 = 8704 and frame 40 ends
    // before 40 x 512 + 1024 = 21504. Only the read range is clamped to the source; frame indices
    // may be negative or lie past its end.
    struct Case {
        qint64 start, end;
        double feather;
        qint64 first, last, readStart, readLength;
    };
    // hop 512, pad = ceil(feather) + 256; frame k reads k * 512 - 1024 .. k * 512 + 1023.
    const Case cases[] = {
        {10000, 20000, 0, 19, 40, 8704, 21504 - 8704},
        {10000, 20000, 300, 18, 41, 8192, 22016 - 8192},
        {0, 100, 0, -1, 1, 0, 512 + 1024},      // the first frames reach before the source
        {99000, 99500, 0, 192, 195, 97280, 100000 - 97280}, // clamped at the end
        {200000, 300000, 0, 390, 587, 100000, 0}, // wholly outside the audio: empty at its end
        {10000, 20000, std::nan(""), 19, 40, 8704, 21504 - 8704}, // a NaN feather is none
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " feather " << c.feather);
        SpectralRegion r = SpectralRegion::fromBand(c.start, c.end, 100, 200, 0, 0);
        r.timeFeather = c.feather; // as given, past the factory's clamp
        const SpectralFrameRange fr = spectralFrameRange(r, Options);
        EXPECT_EQ(fr.hop, 512);
        EXPECT_EQ(fr.first, c.first);
        EXPECT_EQ(fr.last, c.last);
        qint64 s = -1, n = -1;
        spectralReadRange(r, Options, 100000, &s, &n);
        EXPECT_EQ(s, c.readStart);
        EXPECT_EQ(n, c.readLength);
    }
}

TEST(SpectralEdit, GainChangesOnlyTheRegion)
{
    const AudioBuffer audio = twoTonesAndNoise(96000);
    MemorySource source(audio, Rate);
    const qint64 start = 30000, end = 60000;
    const int hop = 512, half = 1024;

    struct Case {
        const char *name;
        double gainDb;
        int channelMask;
    };
    // Gains at or below -144 dB count as full removal, so -150 must behave like -144. Mask 2 sets
    // only bit 1, which selects channel 1 and leaves channel 0 alone.
    const Case cases[] = {{"delete", -144.0, -1}, {"below the floor", -150.0, -1}, {"cut", -20.0, -1},
                          {"second channel only", -144.0, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpectralRegion region = SpectralRegion::fromBand(start, end, 4000, 6000, 0, 0);
        region.channelMask = c.channelMask;
        AudioBuffer out;
        qint64 outStart = -1;
        QString error;
        ASSERT_TRUE(applySpectralGain(source, region, c.gainDb, &out, &outStart, Options, {}, &error))
            << error.toStdString();
        // The output covers the whole read range rather than just the selection, so its start must
        // be known before any sample can be matched with the source.
        qint64 readStart = 0, readLength = 0;
        spectralReadRange(region, Options, audio.frames, &readStart, &readLength);
        ASSERT_EQ(outStart, readStart);
        ASSERT_EQ(out.frames, readLength);
        ASSERT_EQ(out.channels, 2);

        // Frames centred more than hop/2 outside the span carry no weight, so nothing
        // beyond their reach may differ by a single bit.
        const qint64 touchedFrom = start - hop / 2 - half;
        // The bounds come to 28720 and 61280, while the read range runs from 28672 to 61440. That
        // leaves 48 frames before and 160 after in which equality is really tested.
        const qint64 touchedTo = end + hop / 2 + half;
        for (int ch = 0; ch < 2; ++ch) {
            const bool edited = region.editsChannel(ch);
            const float *x = audio.channel(ch) + readStart;
            const float *y = out.channel(ch);
            // Counting differences guards against an edit that does nothing: an edited channel
            // must change somewhere, an unedited one nowhere.
            qint64 differing = 0;
            for (qint64 i = 0; i < readLength; ++i) {
                const qint64 at = readStart + i;
                if (!edited || at < touchedFrom || at >= touchedTo)
                    ASSERT_TRUE(sameBits(x[i], y[i])) << ch << " at " << at;
                else if (!sameBits(x[i], y[i]))
                    ++differing;
            }
            EXPECT_EQ(differing > 0, edited) << ch;
        }
        // The tones are only in channel 0, so there is no amplitude to measure when the mask
        // leaves it out.
        if (!region.editsChannel(0))
            continue;
        // Well inside the span: the 5 kHz tone takes the gain, the 1 kHz tone is untouched.
        const float *y = out.channel(0) + (40000 - readStart);
        // 12000 frames hold 1250 periods of 5 kHz and 250 of 1 kHz, so neither tone leaks into the
        // other's measurement.
        const double highAmp = amplitudeAt(y, 12000, 5000.0);
        const double lowAmp = amplitudeAt(y, 12000, 1000.0);
        const double tone = cv::test::dbToGain(-12.0);
        // Full removal expects exactly zero. For -20 dB the tone drops from about 0.251 to 0.0251.
        const double expected = c.gainDb <= -144 ? 0.0 : tone * cv::test::dbToGain(c.gainDb);
        EXPECT_NEAR(highAmp, expected, 1e-4);
        EXPECT_NEAR(lowAmp, tone, 1e-4);
    }
}

TEST(SpectralEdit, NeutralEditsReturnTheSourceBitForBit)
{
    AudioBuffer audio = twoTonesAndNoise(20000);
    // Adding a zero difference to -0.0f would give +0.0f, so this sample, placed inside the
    // region, shows whether a neutral edit really leaves the source alone.
    audio.channel(0)[5000] = -0.0f;
    MemorySource source(audio, Rate);
    const SpectralRegion region = SpectralRegion::fromBand(4000, 9000, 0, 24000, 500, 200);
    // An ASSERT inside the lambda returns only from the lambda, so a mismatch in the first check
    // does not stop the second edit from being tested.
    auto check = [&](const AudioBuffer &out, qint64 outStart) {
        // Without this an empty result would pass, as the loops would compare nothing.
        ASSERT_GT(out.frames, 0);
        for (int ch = 0; ch < 2; ++ch)
            for (qint64 i = 0; i < out.frames; ++i)
                ASSERT_TRUE(sameBits(out.channel(ch)[i], audio.channel(ch)[outStart + i])) << ch << ":" << i;
    };
    AudioBuffer out;
    qint64 outStart = 0;
    ASSERT_TRUE(applySpectralGain(source, region, 0.0, &out, &outStart, Options, {}, nullptr));
    check(out, outStart);
    // An edit callback that leaves the spectrum as it is must be as neutral as a gain of 0 dB.
    ASSERT_TRUE(processRegion(source, region, [](StftFrame &, const float *) {}, &out, &outStart, Options, {}, nullptr));
    check(out, outStart);
}

TEST(SpectralEdit, WholeBandGainScalesTheSignal)
{
    // Every bin at full weight: the overlap-added difference is exactly (g - 1) x.
    const AudioBuffer audio = cv::test::bufferOf({cv::test::whiteNoise(60000, -10.0, 21)});
    MemorySource source(audio, Rate);
    const SpectralRegion region = SpectralRegion::fromBand(20000, 40000, 0, 24000, 0, 0);
    AudioBuffer out;
    qint64 outStart = 0;
    ASSERT_TRUE(applySpectralGain(source, region, -6.0, &out, &outStart, Options, {}, nullptr));
    const double g = cv::test::dbToGain(-6.0);
    // At least 2000 frames from either end of the span, each frame covering a sample is centred
    // inside it: those over 22000 lie no earlier than 20976. Nearer the ends, frames without full
    // weight would mix in.
    for (qint64 at = 22000; at < 38000; ++at)
        ASSERT_NEAR(out.channel(0)[at - outStart], g * audio.channel(0)[at], 2e-6) << at;
}

TEST(SpectralEdit, PolygonEditsStayInsideTheShape)
{
    const AudioBuffer audio = twoTonesAndNoise(60000);
    MemorySource source(audio, Rate);
    // A diamond around 5 kHz between frames 20000 and 40000.
    const SpectralRegion region = SpectralRegion::fromPolygon(
        {{20000, 5000}, {30000, 7000}, {40000, 5000}, {30000, 3000}}, 0, 0);
    AudioBuffer out;
    qint64 outStart = 0;
    ASSERT_TRUE(applySpectralGain(source, region, -144.0, &out, &outStart, Options, {}, nullptr));
    for (qint64 i = 0; i < out.frames; ++i) {
        const qint64 at = outStart + i;
        // The margin is half a hop plus half the FFT, 1280 frames. The polygon's last point at
        // 40000 gives an exclusive end of 40001.
        if (at < 20000 - 256 - 1024 || at >= 40001 + 256 + 1024) {
            ASSERT_TRUE(sameBits(out.channel(0)[i], audio.channel(0)[at])) << at;
        }
    }
    // 4800 frames hold whole periods of both tones.
    const float *y = out.channel(0) + (27600 - outStart);
    // Frames touching this span are centred between about 26576 and 33424, where the diamond still
    // reaches some 1300 Hz to either side of 5 kHz. It never goes below 3 kHz, so the 1 kHz tone
    // keeps its level.
    EXPECT_LT(amplitudeAt(y, 4800, 5000.0), 1e-4);
    EXPECT_NEAR(amplitudeAt(y, 4800, 1000.0), cv::test::dbToGain(-12.0), 1e-4);
}

TEST(SpectralEdit, ChunksTileTheReadRangeAndFramesAreDescribed)
{
    const AudioBuffer audio = twoTonesAndNoise(50000);
    MemorySource source(audio, Rate);
    const SpectralRegion region = SpectralRegion::fromBand(10000, 20000, 100, 200, 0, 0);
    // Two passes and three context frames on each side show that extra frames reach the edit
    // callback without widening the output.
    SpectralEditOptions options = Options;
    options.passes = 2;
    options.contextFrames = 3;
    std::vector<std::pair<int, qint64>> seen;
    qint64 next = -1;
    bool tiled = true;
    const auto edit = [&](StftFrame &f, const float *) {
        seen.emplace_back(f.pass, f.index);
        // Index 0 is the first context frame, not the first frame of the region: 19 - 3 = 16,
        // which starts at 16 x 512 - 1024 = 7168.
        EXPECT_EQ(f.position, (f.index + 19 - 3) * 512 - 1024);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.bins, 1025);
        EXPECT_DOUBLE_EQ(f.binWidth, 48000.0 / 2048);
    };
    const auto sink = [&](qint64 pos, const AudioBuffer &chunk) {
        if (next >= 0 && pos != next)
            tiled = false;
        // The first chunk starts where frame 19 does, so the context before it is never written
        // out.
        if (next < 0 && pos != 8704)
            tiled = false;
        // Each chunk must begin where the previous one ended; a gap or an overlap clears the flag.
        next = pos + chunk.frames;
        return true;
    };
    ASSERT_TRUE(runSpectralEdit(source, region, edit, sink, options, {}, nullptr));
    EXPECT_TRUE(tiled);
    EXPECT_EQ(next, 21504);
    // Frames 16 to 43 make 28 per pass and 56 calls in all. A pass finishes before the next
    // begins, and the index starts again at 0.
    const qint64 frames = (40 + 3) - (19 - 3) + 1;
    ASSERT_EQ(qint64(seen.size()), 2 * frames);
    EXPECT_EQ(seen.front(), std::make_pair(0, qint64(0)));
    EXPECT_EQ(seen[size_t(frames)], std::make_pair(1, qint64(0)));
    EXPECT_EQ(seen.back(), std::make_pair(1, frames - 1));
}

TEST(SpectralEdit, RefusedSettings)
{
    const AudioBuffer audio = twoTonesAndNoise(10000);
    MemorySource source(audio, Rate);
    const AudioBuffer none;
    MemorySource silent(none, Rate);
    const char *invalid = "The spectral selection is empty or the settings are invalid.";
    const SpectralRegion band = SpectralRegion::fromBand(100, 5000, 0, 1000, 0, 0);
    // Takes the options by copy, so each row breaks one setting while the shared constant stays
    // valid.
    auto with = [](auto change) {
        SpectralEditOptions o = Options;
        change(o);
        return o;
    };
    struct Case {
        const char *name;
        SpectralRegion region;
        SpectralEditOptions options;
        bool emptySource;
        double gainDb;
    };
    // The "low above high" row sets the limit after construction because fromBand would swap the
    // two. Size 8 is a power of two and 1000 is not, so a power-of-two check alone would let 8
    // through.
    const Case cases[] = {
        {"two-point polygon", SpectralRegion::fromPolygon({{0, 0}, {100, 100}}, 0, 0), Options, false, -6},
        {"low above high", [] { SpectralRegion r = SpectralRegion::fromBand(100, 5000, 0, 1000, 0, 0); r.low = 2000; return r; }(), Options, false, -6},
        {"overlap 3", band, with([](SpectralEditOptions &o) { o.overlap = 3; }), false, -6},
        {"FFT size 8", band, with([](SpectralEditOptions &o) { o.fftSize = 8; o.overlap = 2; }), false, -6},
        {"FFT size 1000", band, with([](SpectralEditOptions &o) { o.fftSize = 1000; }), false, -6},
        {"no passes", band, with([](SpectralEditOptions &o) { o.passes = 0; }), false, -6},
        {"negative context", band, with([](SpectralEditOptions &o) { o.contextFrames = -1; }), false, -6},
        {"window 9", band, with([](SpectralEditOptions &o) { o.window = 9; }), false, -6},
        {"no channels", band, Options, true, -6},
        {"NaN gain", band, Options, false, std::numeric_limits<double>::quiet_NaN()},
        {"infinite gain", band, Options, false, std::numeric_limits<double>::infinity()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AudioBuffer out;
        QString error;
        EXPECT_FALSE(applySpectralGain(c.emptySource ? silent : source, c.region, c.gainDb, &out, nullptr, c.options,
                                       {}, &error));
        EXPECT_EQ(error, QString::fromLatin1(invalid));
    }
    QString error;
    // An empty edit callback is refused with the same message as bad settings.
    EXPECT_FALSE(runSpectralEdit(source, band, {}, [](qint64, const AudioBuffer &) { return true; }, Options, {}, &error));
    EXPECT_EQ(error, QString::fromLatin1(invalid));
    error.clear();
    // With no output buffer the call fails but sets no message.
    EXPECT_FALSE(processRegion(source, band, [](StftFrame &, const float *) {}, nullptr, nullptr, Options, {}, &error));
    EXPECT_TRUE(error.isEmpty());

    // A region past the end reads nothing and succeeds with an empty buffer.
    AudioBuffer out = audio;
    // The buffer starts as a full copy of the audio, so a frame count of 0 proves that the call
    // emptied it. The start is clamped to the source length, 10000.
    qint64 outStart = -1;
    EXPECT_TRUE(applySpectralGain(source, SpectralRegion::fromBand(50000, 60000, 0, 1000, 0, 0), -6, &out, &outStart,
                                  Options, {}, nullptr));
    EXPECT_EQ(out.frames, 0);
    EXPECT_EQ(outStart, 10000);
}

TEST(SpectralEdit, ReadFailuresCancelsAndStoppedSinks)
{
    const AudioBuffer audio = twoTonesAndNoise(200000);
    const SpectralRegion region = SpectralRegion::fromBand(1000, 190000, 0, 1000, 0, 0);
    const auto noEdit = [](StftFrame &, const float *) {};

    // The source's own message is passed on; an empty one is replaced by a general text, so a
    // failed read always leaves an explanation.
    for (const QString &text : {QStringLiteral("Disk unplugged."), QString()}) {
        FailingEditSource source(audio, 70000, text);
        int chunks = 0;
        qint64 reached = 0;
        QString error;
        EXPECT_FALSE(runSpectralEdit(source, region, noEdit, [&](qint64 pos, const AudioBuffer &c) {
            ++chunks;
            reached = pos + c.frames;
            return true;
        }, Options, {}, &error));
        EXPECT_EQ(error, text.isEmpty() ? QStringLiteral("The audio could not be read.") : text);
        // Chunks finished before the failing read have already gone to the sink and are not taken
        // back, so a caller must be ready to discard partial output.
        EXPECT_GT(chunks, 0);
        EXPECT_LE(reached, 70000);
    }

    MemorySource source(audio, Rate);
    int edits = 0;
    QString error = QStringLiteral("unchanged");
    // The progress callback is first consulted after 16 frames have been edited. Cancelling
    // returns false but leaves the error text alone, which is how a caller tells it from a
    // failure.
    EXPECT_FALSE(runSpectralEdit(source, region, [&](StftFrame &, const float *) { ++edits; },
                                 [](qint64, const AudioBuffer &) { return true; }, Options,
                                 [](double) { return false; }, &error));
    EXPECT_EQ(edits, 16);
    EXPECT_EQ(error, QStringLiteral("unchanged"));

    int chunks = 0;
    // The sink refuses the third chunk and must not be called again. This also counts as a stop,
    // not as an error.
    EXPECT_FALSE(runSpectralEdit(source, region, noEdit, [&](qint64, const AudioBuffer &) { return ++chunks < 3; },
                                 Options, {}, &error));
    EXPECT_EQ(chunks, 3);
    EXPECT_EQ(error, QStringLiteral("unchanged"));
}
