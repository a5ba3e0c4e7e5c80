#include "media/ResamplingSource.h"

#include "dsp/MemorySource.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

using cv::core::AudioBuffer;
using cv::core::AudioSource;
using cv::core::Frames;
using cv::dsp::MemorySource;
using cv::media::ResamplingSource;
using cv::media::SincResampler;

namespace {

// Amplitude of the component at `frequency` (a whole number of cycles over the block,
// so the rectangular DFT has no leakage). The phase is reduced exactly in integers.
double toneAmplitude(const float *x, int64_t n, int frequency, int rate)
{
    double re = 0.0, im = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * double((int64_t(frequency) * i) % rate) / rate;
        re += x[i] * std::cos(phase);
        im -= x[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / double(n);
}

double toDb(double amplitude)
{
    return 20.0 * std::log10(std::max(amplitude, 1e-300));
}

// Reads `count` frames of channel 0 from `start`.
std::vector<float> readMono(AudioSource &source, Frames start, Frames count, bool *ok = nullptr)
{
    std::vector<float> out(static_cast<size_t>(count));
    float *channels[] = {out.data()};
    const bool result = source.read(start, count, channels);
    if (ok)
        *ok = result;
    return out;
}

// A source whose reads fail, after delivering a constant 0.25, as a short file read would.
class FailingResamplerInput : public AudioSource
{
public:
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return 1; }
    Frames frameCount() const override { return 10000; }
    bool read(Frames, Frames frames, float *const *channels) override
    {
        std::fill(channels[0], channels[0] + frames, 0.25f);
        return false;
    }
    QString errorString() const override { return QStringLiteral("Cannot read broken.wav."); }
};

class CountedSource : public MemorySource
{
public:
    CountedSource(const AudioBuffer &buffer, int rate, bool *destroyed)
        : MemorySource(buffer, rate)
        , m_destroyed(destroyed)
    {
    }
    ~CountedSource() override { *m_destroyed = true; }

private:
    bool *m_destroyed;
};

struct Direction {
    int from;
    int to;
};

// Down, up, and a ratio with more than 4096 phases (interpolated table).
const Direction kDirections[] = {{48000, 44100}, {44100, 48000}, {44100, 47999}};

} // namespace

TEST(SincResampler, TableDesignFollowsRatesAndQuality)
{
    struct Case {
        int from, to, quality;
        qint64 up, down;
        int halfLength, rows;
        bool interpolated;
    };
    const Case cases[] = {
        {44100, 48000, 2, 160, 147, 96, 160, false},
        {48000, 44100, 2, 147, 160, 105, 147, false}, // ceil(96 / 0.91875)
        {44100, 47999, 2, 6857, 6300, 96, 4097, true},
        {48000, 44100, 0, 147, 160, 27, 147, false},
        {48000, 44100, 3, 147, 160, 175, 147, false},
        {44100, 48000, 1, 160, 147, 48, 160, false},
        {44100, 48000, 7, 160, 147, 96, 160, false}, // unknown quality acts as 2
        {96000, 48000, 2, 1, 2, 192, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " q" << c.quality);
        const auto table = SincResampler::sharedTable(c.from, c.to, c.quality);
        EXPECT_EQ(table->upFactor, c.up);
        EXPECT_EQ(table->downFactor, c.down);
        EXPECT_EQ(table->halfLength, c.halfLength);
        EXPECT_EQ(table->taps, 2 * c.halfLength);
        EXPECT_EQ(table->rows, c.rows);
        EXPECT_EQ(table->interpolated, c.interpolated);
        ASSERT_EQ(table->coefficients.size(), size_t(c.rows) * size_t(2 * c.halfLength));
        for (int r = 0; r < table->rows; r += std::max(1, table->rows / 7)) {
            double sum = 0.0;
            for (int k = 0; k < table->taps; ++k)
                sum += table->row(r)[k];
            EXPECT_NEAR(sum, 1.0, 1e-12) << "row " << r;
        }
    }
    // The series agrees with a known value: I0(1) = 1.2660658777520082.
    EXPECT_NEAR(SincResampler::besselI0(1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(SincResampler::besselI0(15.57126) / 5.0e5, std::cyl_bessel_i(0.0, 15.57126) / 5.0e5, 1e-9);
}

TEST(ResamplingSource, LengthIsExactAndRatesPassThroughWhenEqual)
{
    struct Case {
        int from;
        int target;
        Frames inFrames;
        int expectRate;
        Frames expectFrames;
        bool converts;
    };
    const Case cases[] = {
        {48000, 44100, 48000, 44100, 44100, true},
        {44100, 48000, 1, 48000, 1, true}, // (48000 + 22050) / 44100
        {48000, 44100, 3, 44100, 3, true},
        {48000, 44100, 0, 44100, 0, true},
        {44100, 48000, 441, 48000, 480, true},
        {8000, 44100, 7, 44100, 39, true}, // 38.5875 rounds to 39
        {48000, 48000, 1234, 48000, 1234, false},
        {48000, 0, 1234, 48000, 1234, false},  // 0 keeps the source's rate
        {48000, -5, 1234, 48000, 1234, false}, // so does a negative rate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.target << ", " << c.inFrames << " frames");
        AudioBuffer buffer(2, c.inFrames);
        MemorySource inner(buffer, c.from);
        ResamplingSource source(&inner, c.target, 2);
        EXPECT_EQ(source.sampleRate(), c.expectRate);
        EXPECT_EQ(source.channelCount(), 2);
        EXPECT_EQ(source.frameCount(), c.expectFrames);
        EXPECT_EQ(source.resampler() != nullptr, c.converts);
    }
}

TEST(ResamplingSource, EqualRatesReadTheSourceUnchanged)
{
    const std::vector<float> noise = cv::test::whiteNoise(1000, -10.0, 3);
    const AudioBuffer buffer = cv::test::bufferOf({noise});
    MemorySource inner(buffer, 44100);
    ResamplingSource source(&inner, 44100, 3);
    const std::vector<float> out = readMono(source, -5, 1010);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[size_t(i)], 0.0f);
    EXPECT_EQ(std::memcmp(out.data() + 5, noise.data(), noise.size() * sizeof(float)), 0);
}

// A steady tone read from the middle (away from the zero history at the edges): the
// output must be that tone at the new rate - same frequency, same level, same timing.
TEST(ResamplingSource, ToneKeepsFrequencyLevelAndTiming)
{
    const int frequency = 997;
    const double levelDb = -6.0;
    // Largest sample error against the ideal tone, per quality: the design's ripple and
    // stop band (80, 100, 120, 150 dB), floored by float rounding.
    const double maxErrorDb[] = {-80.0, -100.0, -115.0, -125.0};
    for (const Direction &d : kDirections) {
        const std::vector<float> tone = cv::test::sine(frequency, d.from, 3 * int64_t(d.from), levelDb);
        const AudioBuffer buffer = cv::test::bufferOf({tone});
        MemorySource inner(buffer, d.from);
        for (int quality = 0; quality <= 3; ++quality) {
            SCOPED_TRACE(testing::Message() << d.from << " -> " << d.to << " q" << quality);
            ResamplingSource source(&inner, d.to, quality);
            // One second from the middle: a whole number of cycles at 1 Hz resolution.
            const std::vector<float> out = readMono(source, d.to, d.to);

            const double level = toDb(toneAmplitude(out.data(), d.to, frequency, d.to));
            EXPECT_NEAR(level, levelDb, 0.001);
            int peak = 0;
            double best = 0.0;
            for (int f = frequency - 5; f <= frequency + 5; ++f) {
                const double a = toneAmplitude(out.data(), d.to, f, d.to);
                if (a > best) {
                    best = a;
                    peak = f;
                }
            }
            EXPECT_EQ(peak, frequency);

            // Sample by sample against the ideal tone at the output times: any delay
            // the filter failed to compensate would show as a large error.
            const double amp = cv::test::dbToGain(levelDb);
            double worst = 0.0;
            for (int t = 0; t < d.to; ++t) {
                const double time = double(d.to + t) / d.to;
                const double ideal = amp * std::sin(2.0 * std::numbers::pi * frequency * time);
                worst = std::max(worst, std::abs(out[size_t(t)] - ideal));
            }
            EXPECT_LT(toDb(worst), maxErrorDb[quality]);
        }
    }
}

TEST(ResamplingSource, ImpulseLandsOnItsOwnTime)
{
    for (const Direction &d : {Direction{48000, 44100}, Direction{44100, 48000}}) {
        SCOPED_TRACE(testing::Message() << d.from << " -> " << d.to);
        AudioBuffer buffer(1, d.from);
        buffer.channel(0)[d.from / 10] = 1.0f; // at 0.1 s
        MemorySource inner(buffer, d.from);
        ResamplingSource source(&inner, d.to, 2);
        const std::vector<float> out = readMono(source, 0, d.to);
        const auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        const int at = int(peak - out.begin());
        EXPECT_EQ(at, d.to / 10);
        for (int k = 1; k < 50; ++k)
            EXPECT_NEAR(out[size_t(at - k)], out[size_t(at + k)], 1e-6) << k;
    }
}

// A full-scale tone above the lower Nyquist frequency must be gone: after downsampling
// it would alias to (to - f), after upsampling its image sits at (from - f).
TEST(ResamplingSource, StopBandReachesTheDesignAttenuation)
{
    const double designDb[] = {80.0, 100.0, 120.0, 150.0};
    struct Case {
        int from, to, tone, residue;
    };
    // Tones share no factor 2, 3 or 5 with the rates: the rounding error of a float sine
    // then has no period that would put spurs on the bins measured.
    const Case cases[] = {
        {48000, 44100, 22111, 21989}, // 61 Hz past the new Nyquist frequency
        {48000, 44100, 23101, 20999},
        {48000, 44100, 23899, 20201},
        {44100, 48000, 20507, 23593}, // the image of a tone near the old Nyquist frequency
        {44100, 47999, 20507, 23593}, // interpolated tables, up and down
        {47999, 44100, 22111, 21989},
    };
    for (const Case &c : cases) {
        const std::vector<float> tone = cv::test::sine(c.tone, c.from, 3 * int64_t(c.from), 0.0);
        const AudioBuffer buffer = cv::test::bufferOf({tone});
        MemorySource inner(buffer, c.from);
        for (int quality = 0; quality <= 3; ++quality) {
            SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " tone " << c.tone << " q" << quality);
            ResamplingSource source(&inner, c.to, quality);
            const std::vector<float> out = readMono(source, c.to, c.to);
            const double residueDb = toDb(toneAmplitude(out.data(), c.to, c.residue, c.to));
            EXPECT_LT(residueDb, -designDb[quality]);
        }
    }
}

// Gain of tones across the pass band (up to the band edge of each quality's design,
// the lower Nyquist frequency minus the Kaiser transition width) stays flat.
TEST(ResamplingSource, PassBandIsFlat)
{
    const int n0[] = {24, 48, 96, 160};
    const double designDb[] = {80.0, 100.0, 120.0, 150.0};
    const int from = 48000, to = 44100;
    for (int quality = 0; quality <= 3; ++quality) {
        SCOPED_TRACE(testing::Message() << "q" << quality);
        const double transition = (designDb[quality] - 7.95) / (14.36 * (2.0 * n0[quality] - 1.0)) * to;
        const int edge = int(to / 2 - transition);
        double low = 1e9, high = -1e9;
        for (int f = 50; f <= edge; f += std::max(1, edge / 12)) {
            const std::vector<float> tone = cv::test::sine(f, from, 3 * int64_t(from), -3.0);
            const AudioBuffer buffer = cv::test::bufferOf({tone});
            MemorySource inner(buffer, from);
            ResamplingSource source(&inner, to, quality);
            const std::vector<float> out = readMono(source, to, to);
            const double gainDb = toDb(toneAmplitude(out.data(), to, f, to)) + 3.0;
            low = std::min(low, gainDb);
            high = std::max(high, gainDb);
        }
        // Kaiser's ripple is about the stop band's: 1e-4 (0.001 dB) at 80 dB and less above.
        EXPECT_LT(high - low, 0.002);
        EXPECT_LT(std::max(std::abs(high), std::abs(low)), 0.001);
    }
}

TEST(ResamplingSource, PiecewiseAndRandomReadsEqualOneStraightRead)
{
    const Frames inFrames = 30000;
    const AudioBuffer buffer = cv::test::bufferOf(
        {cv::test::whiteNoise(inFrames, -12.0, 11), cv::test::whiteNoise(inFrames, -20.0, 12)});
    for (const Direction &d : kDirections) {
        SCOPED_TRACE(testing::Message() << d.from << " -> " << d.to);
        MemorySource inner(buffer, d.from);
        ResamplingSource source(&inner, d.to, 2);
        const Frames total = source.frameCount();

        // The reference: the whole range with some silence either side, in one call.
        const Frames pad = 100;
        AudioBuffer whole(2, total + 2 * pad);
        float *wholePtr[] = {whole.channel(0), whole.channel(1)};
        ASSERT_TRUE(source.read(-pad, total + 2 * pad, wholePtr));
        for (int c = 0; c < 2; ++c)
            for (Frames i = 0; i < pad; ++i) {
                EXPECT_EQ(whole.channel(c)[i], 0.0f);
                EXPECT_EQ(whole.channel(c)[total + pad + i], 0.0f);
            }

        // Two halves, as the simplest split.
        AudioBuffer halves(2, 10000);
        float *first[] = {halves.channel(0), halves.channel(1)};
        float *second[] = {halves.channel(0) + 5000, halves.channel(1) + 5000};
        source.read(0, 5000, first);
        source.read(5000, 5000, second);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(halves.channel(c), whole.channel(c) + pad, 10000 * sizeof(float)), 0);

        // Random pieces in random order, some crossing the ends and the block size.
        std::mt19937 gen(7);
        std::uniform_int_distribution<Frames> startDist(-pad, total + pad - 1);
        std::uniform_int_distribution<Frames> lengthDist(1, 20000);
        for (int i = 0; i < 25; ++i) {
            const Frames start = startDist(gen);
            const Frames length = std::min(lengthDist(gen), total + pad - start);
            AudioBuffer piece(2, length);
            float *ptr[] = {piece.channel(0), piece.channel(1)};
            ASSERT_TRUE(source.read(start, length, ptr));
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(std::memcmp(piece.channel(c), whole.channel(c) + pad + start, size_t(length) * sizeof(float)), 0)
                    << "start " << start << " length " << length;
        }
    }
}

TEST(ResamplingSource, ConstantKeepsItsLevelAndTapersAtTheEdges)
{
    for (const Direction &d : kDirections) {
        SCOPED_TRACE(testing::Message() << d.from << " -> " << d.to);
        const AudioBuffer buffer = cv::test::bufferOf({std::vector<float>(20000, 0.5f)});
        MemorySource inner(buffer, d.from);
        ResamplingSource source(&inner, d.to, 1);
        const Frames total = source.frameCount();
        const std::vector<float> out = readMono(source, 0, total);
        for (Frames i = 200; i < total - 200; ++i)
            ASSERT_NEAR(out[size_t(i)], 0.5f, 2e-6) << i;
        // Frame 0 sits on input frame 0: the zero history before it takes the half of
        // the symmetric filter left of the centre tap (about 2 x cutoff), leaving
        // 0.5 x (0.5 + cutoff). Quality 1 cutoff: 0.466262 of the lower rate's input.
        const double cutoff = 0.466262 * std::min(1.0, double(d.to) / d.from);
        EXPECT_NEAR(out.front(), 0.5 * (0.5 + cutoff), 2e-3);
        float lastDeviation = 0.0f;
        for (Frames i = total - 20; i < total; ++i)
            lastDeviation = std::max(lastDeviation, std::abs(out[size_t(i)] - 0.5f));
        EXPECT_GT(lastDeviation, 0.01f);
    }
}

TEST(ResamplingSource, TablesAreSharedOnlyWhileUsed)
{
    AudioBuffer buffer(1, 100);
    MemorySource inner(buffer, 44100);
    std::weak_ptr<const SincResampler::Table> first;
    {
        ResamplingSource a(&inner, 48000, 2);
        ResamplingSource b(&inner, 48000, 2);
        ResamplingSource other(&inner, 48000, 1);
        EXPECT_EQ(&a.resampler()->table(), &b.resampler()->table());
        EXPECT_NE(&a.resampler()->table(), &other.resampler()->table());
        first = SincResampler::sharedTable(44100, 48000, 2);
        EXPECT_EQ(first.lock().get(), &a.resampler()->table());
    }
    EXPECT_TRUE(first.expired());
    ResamplingSource c(&inner, 48000, 2);
    EXPECT_EQ(c.resampler()->table().rows, 160);
}

TEST(ResamplingSource, FailedSourceReadsArePassedOn)
{
    FailingResamplerInput inner;
    ResamplingSource source(&inner, 44100, 2);
    bool ok = true;
    const std::vector<float> out = readMono(source, 0, 9000, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(source.errorString(), QStringLiteral("Cannot read broken.wav."));
    // The frames are still converted from what the source delivered.
    EXPECT_NEAR(out[4000], 0.25f, 1e-5);
}

TEST(ResamplingSource, RatesOutsideTheSupportedRangeAreRefused)
{
    struct Case {
        int from, to;
        bool refused;
    };
    const Case cases[] = {
        {48000, 999, true},   {999, 48000, true},  {48000, 768001, true},
        {768001, 48000, true}, {1000, 768000, false}, {768000, 1000, false},
        {500, 500, false}, // nothing to convert
        {0, 44100, false}, // a source without a rate is passed through
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        const AudioBuffer buffer = cv::test::bufferOf({std::vector<float>(2000, 0.5f)});
        MemorySource inner(buffer, c.from);
        ResamplingSource source(&inner, c.to, 0);
        EXPECT_EQ(source.sampleRate(), c.to);
        bool ok = false;
        const std::vector<float> out = readMono(source, 0, 10, &ok);
        EXPECT_EQ(ok, !c.refused);
        if (c.refused) {
            EXPECT_EQ(source.errorString(),
                      QStringLiteral("Cannot convert audio from %1 Hz to %2 Hz: sample rates from 1000 Hz to 768000 Hz are supported.")
                          .arg(c.from)
                          .arg(c.to));
            EXPECT_EQ(out[5], 0.0f);
        } else {
            EXPECT_TRUE(source.errorString().isEmpty());
        }
    }
}

TEST(ResamplingSource, OwnedSourceIsDestroyedWithTheConverter)
{
    bool destroyed = false;
    AudioBuffer buffer(1, 100);
    {
        ResamplingSource source(std::make_unique<CountedSource>(buffer, 48000, &destroyed), 44100, 2);
        EXPECT_EQ(source.frameCount(), 92); // (100 x 44100 + 24000) / 48000
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}
