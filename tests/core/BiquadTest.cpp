/*
 * Checks the biquad designs, the responses computed from them and the filters that run them. The
 * helpers join the two sides: one wraps a single section as a cascade, the other sends a sine
 * through a filter so that the computed response can be held against real samples. The design
 * tests compare with closed formulas, while the later tests process blocks and look at what lasts
 * between calls: coefficients part way through a glide, and the state that rings on after the
 * input stops. In the gliding tests the starting coefficients are set before the target, because a
 * glide departs from those in force.
 */
#include "dsp/Biquad.h"
#include "dsp/BiquadCascadeFilter.h"
#include "dsp/BiquadFilter.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using namespace cv;
using dsp::BiquadCascade;
using dsp::BiquadCoefficients;

namespace {

constexpr double kPi = std::numbers::pi;

// Lets a single design go through the same measurement and dB evaluation as the Butterworth
// cascades. The count has to be set along with the section, since a cascade with a count of 0
// reads as 0 dB whatever its response should be.
BiquadCascade single(const BiquadCoefficients &k)
{
    BiquadCascade c;
    c.sections[0] = k;
    c.count = 1;
    return c;
}

// Compares within 1e-12 and not to the bit, because a limited value may be the product of a
// calculation: 0.499 * 48000 need not equal the written 23952 in its last digit.
void expectSameCoefficients(const BiquadCoefficients &a, const BiquadCoefficients &b)
{
    EXPECT_NEAR(a.b0, b.b0, 1e-12);
    EXPECT_NEAR(a.b1, b.b1, 1e-12);
    EXPECT_NEAR(a.b2, b.b2, 1e-12);
    EXPECT_NEAR(a.a1, b.a1, 1e-12);
    EXPECT_NEAR(a.a2, b.a2, 1e-12);
}

// Complex gain of the filter at an integer frequency, measured from its output: one second of
// a unit sine settles the filter, the next second is correlated with e^(-jwt). Over whole
// cycles the sine's negative-frequency half averages out, leaving H / (2j).
std::complex<double> measuredGain(const BiquadCascade &cascade, int frequency, int rate)
{
    // Two seconds are needed: the first lets the start-up transient die away, the second is
    // measured. An integer frequency fits whole cycles into that second.
    const std::vector<float> input = test::sine(frequency, rate, 2 * int64_t(rate));
    std::vector<float> left = input, right = input;
    float *channels[] = {left.data(), right.data()};
    dsp::BiquadCascadeFilter filter;
    filter.setCoefficients(cascade);
    // Odd block sizes run both the unrolled loop and its tail.
    for (int t = 0; t < int(input.size()); t += 1001) {
        // The last block is shorter: at 48000 Hz there are 96000 samples, so 95 blocks of 1001
        // leave 905.
        const int n = std::min<int>(1001, int(input.size()) - t);
        float *block[] = {channels[0] + t, channels[1] + t};
        filter.process(block, 2, n);
    }
    // Both channels got the same input, so any difference means that state leaked between them or
    // that they were computed differently. After this check the left one stands for both.
    EXPECT_EQ(left, right);
    std::complex<double> sum = 0.0;
    const double w = 2.0 * kPi * frequency / rate;
    for (int t = rate; t < 2 * rate; ++t)
        sum += double(left[size_t(t)]) * std::polar(1.0, -w * (t - rate));
    // Undo the phase the input sine had reached at the start of the measured second.
    sum *= std::polar(1.0, -w * rate);
    // The sum is rate * H / (2j), so multiplying by 2j and dividing by the number of samples
    // leaves H, with its phase.
    return 2.0 * std::complex<double>(0.0, 1.0) * sum / double(rate);
}

} // namespace

// Each out-of-range input must give the same design as the limit it is moved to. For example,
// 30000 Hz at a rate of 48000 becomes 0.499 * 48000 = 23952 Hz, and a q of 0 or -4 becomes 0.01.
TEST(Biquad, DesignClampsFrequencyAndQ)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        double rate, frequency, q, gain;
        double asRate, asFrequency, asQ, asGain;
    };
    const Case cases[] = {
        {"above 0.499 of the rate", 48000, 30000, 0.7, 6, 48000, 23952, 0.7, 6},
        {"below 1 Hz", 48000, 0.2, 0.7, 6, 48000, 1, 0.7, 6},
        {"negative frequency", 44100, -50, 2, -3, 44100, 1, 2, -3},
        {"q of 0", 48000, 1000, 0, 6, 48000, 1000, 0.01, 6},
        {"negative q", 48000, 1000, -4, 6, 48000, 1000, 0.01, 6},
    };
    for (int type = 0; type <= 9; ++type)
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", " << c.what);
            expectSameCoefficients(dsp::designBiquad(type, c.rate, c.frequency, c.q, c.gain),
                                   dsp::designBiquad(type, c.asRate, c.asFrequency, c.asQ, c.asGain));
        }

    // With b0 = 1 and the rest 0 the output equals the input. A type outside the known ones, a
    // rate that is not positive, or a value that is not finite must end here, so that no NaN
    // reaches the filter state.
    const BiquadCoefficients identity{1, 0, 0, 0, 0};
    struct Bad {
        const char *what;
        int type;
        double rate, frequency, q, gain;
    };
    const Bad identities[] = {
        {"type 12", 12, 48000, 1000, 1, 6}, {"type -1", -1, 48000, 1000, 1, 6},
        {"rate 0", 0, 0, 1000, 1, 6},       {"negative rate", 4, -48000, 1000, 1, 6},
        {"NaN frequency", 4, 48000, nan, 1, 6}, {"NaN q", 4, 48000, 1000, nan, 6},
        {"infinite gain", 4, 48000, 1000, 1, INFINITY},
    };
    for (const Bad &b : identities) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(dsp::designBiquad(b.type, b.rate, b.frequency, b.q, b.gain), identity);
        // The response is evaluated at the good rate of 48000, not at b.rate, which may be 0 or
        // negative in these rows.
        for (double f : {0.0, 100.0, 5000.0, 23999.0})
            EXPECT_EQ(dsp::designBiquad(b.type, b.rate, b.frequency, b.q, b.gain).magnitudeDb(f, 48000), 0.0);
    }
}

TEST(Biquad, ButterworthMatchesTheBilinearPrototype)
{
    // A bilinear Butterworth pre-warped at fc has |H|^2 = 1 / (1 + (tan(pi f/fs) / tan(pi fc/fs))^(2n)),
    // so -10 log10(2) = -3.0103 dB at the corner for every order.
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (double fc : {40.0, 1000.0, 15000.0})
            for (int order = 1; order <= 16; ++order) {
                const BiquadCascade lp = dsp::butterworthLowPass(order, rate, fc);
                const BiquadCascade hp = dsp::butterworthHighPass(order, rate, fc);
                SCOPED_TRACE(testing::Message() << rate << " Hz, fc " << fc << ", order " << order);
                EXPECT_NEAR(lp.magnitudeDb(fc, rate), -3.0103, 1e-4);
                EXPECT_NEAR(hp.magnitudeDb(fc, rate), -3.0103, 1e-4);
                // Some of these lie above half the rate: for fc 15000 at 44100 Hz, fc * 1.5 is
                // 22500. The tangent turns negative there, but the exponent 2 * order is even, so
                // the formula still holds.
                for (double f : {fc / 8, fc / 2, fc * 1.5, fc * 3, 0.45 * rate}) {
                    const double r = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
                    const double lpDb = -10.0 * std::log10(1.0 + std::pow(r, 2 * order));
                    const double hpDb = -10.0 * std::log10(1.0 + std::pow(1.0 / r, 2 * order));
                    // Attenuation beyond 150 dB is not compared. Above that the tolerance widens
                    // with depth: at -100 dB it is 1e-6 + 1e-5 = 1.1e-5 dB.
                    if (lpDb > -150) {
                        EXPECT_NEAR(lp.magnitudeDb(f, rate), lpDb, 1e-6 + 1e-7 * std::abs(lpDb)) << "f " << f;
                    }
                    if (hpDb > -150) {
                        EXPECT_NEAR(hp.magnitudeDb(f, rate), hpDb, 1e-6 + 1e-7 * std::abs(hpDb)) << "f " << f;
                    }
                }
            }
}

// Sections come in pairs of orders, with a first-order one at the end when the order is odd: 15
// gives seven second-order sections and one first-order, 8 in all. Orders below 1 count as 1 and
// those above 16 as 16, so 40 also gives 8.
TEST(Biquad, ButterworthSectionLayout)
{
    struct Case {
        int order, count;
        bool endsFirstOrder;
    };
    const Case cases[] = {{1, 1, true}, {0, 1, true}, {-3, 1, true}, {2, 1, false},
                          {15, 8, true}, {16, 8, false}, {40, 8, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order);
        const BiquadCascade lp = dsp::butterworthLowPass(c.order, 48000, 2000);
        ASSERT_EQ(lp.count, c.count);
        // A first-order section is recognised by its zero z^-2 terms, b2 and a2. Reading the last
        // section relies on the count being at least 1, which the assertion above has settled.
        const BiquadCoefficients &last = lp.sections[size_t(lp.count - 1)];
        EXPECT_EQ(last.b2 == 0.0 && last.a2 == 0.0, c.endsFirstOrder);
    }
    EXPECT_EQ(dsp::butterworthLowPass(1, 48000, 2000).sections[0],
              dsp::designBiquad(dsp::BiquadFirstOrderLowPass, 48000, 2000, 1, 0));
    // The first argument 1 selects the high-pass, and the order 40 is limited on this path too.
    EXPECT_EQ(dsp::butterworthCascade(1, 40, 48000, 2000), dsp::butterworthHighPass(16, 48000, 2000));
}

TEST(Biquad, GainsAtTheDesignFrequencies)
{
    // Cookbook properties: a peak reaches its gain at f0, a shelf reaches its full gain on its
    // own side and half of it (in dB) at f0, a band-pass peaks at 0 dB, a notch is a zero at f0.
    constexpr double R = 48000;
    struct Case {
        const char *what;
        int type;
        double f0, q, gain, at, expectedDb;
    };
    // A true zero would be minus infinity in dB, so the notch row expects -200, the value at which
    // magnitudeDb stops.
    const Case cases[] = {
        {"peak +12", dsp::BiquadPeak, 1000, 1.4, 12, 1000, 12},
        {"peak -7.5", dsp::BiquadPeak, 250, 4, -7.5, 250, -7.5},
        {"peak 0 dB, at f0", dsp::BiquadPeak, 1000, 2, 0, 1000, 0},
        {"peak 0 dB, low", dsp::BiquadPeak, 1000, 2, 0, 30, 0},
        {"peak 0 dB, high", dsp::BiquadPeak, 1000, 2, 0, 20000, 0},
        {"low shelf +6, DC", dsp::BiquadLowShelf, 300, 0.7071, 6, 0, 6},
        {"low shelf +6, f0", dsp::BiquadLowShelf, 300, 0.7071, 6, 300, 3},
        {"low shelf +6, Nyquist", dsp::BiquadLowShelf, 300, 0.7071, 6, 24000, 0},
        {"low shelf -10, f0", dsp::BiquadLowShelf, 120, 1, -10, 120, -5},
        {"high shelf +9, Nyquist", dsp::BiquadHighShelf, 5000, 0.7071, 9, 24000, 9},
        {"high shelf +9, f0", dsp::BiquadHighShelf, 5000, 0.7071, 9, 5000, 4.5},
        {"high shelf +9, DC", dsp::BiquadHighShelf, 5000, 0.7071, 9, 0, 0},
        {"band-pass at f0", dsp::BiquadBandPass, 2000, 3, 0, 2000, 0},
        {"notch at f0", dsp::BiquadNotch, 2000, 3, 0, 2000, -200},
        {"all-pass, low", dsp::BiquadAllPass, 2000, 3, 0, 100, 0},
        {"all-pass, f0", dsp::BiquadAllPass, 2000, 3, 0, 2000, 0},
        {"first-order low-pass, f0", dsp::BiquadFirstOrderLowPass, 700, 0, 0, 700, -3.0103},
        {"first-order high-pass, f0", dsp::BiquadFirstOrderHighPass, 700, 0, 0, 700, -3.0103},
        {"low-pass q 0.7071, DC", dsp::BiquadLowPass, 700, 0.7071, 0, 0, 0},
        {"high-pass q 0.7071, Nyquist", dsp::BiquadHighPass, 700, 0.7071, 0, 24000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const BiquadCoefficients k = dsp::designBiquad(c.type, R, c.f0, c.q, c.gain);
        EXPECT_NEAR(k.magnitudeDb(c.at, R), c.expectedDb, 1e-4);
    }
    // The second-order all-pass turns the phase by half a cycle at f0.
    const std::complex<double> h = dsp::designBiquad(dsp::BiquadAllPass, R, 2000, 3, 0).response(2000, R);
    // A value on the negative real axis can have the angle +pi or -pi depending on rounding, hence
    // the absolute value.
    EXPECT_NEAR(std::abs(std::arg(h)), kPi, 1e-9);
}

// Ties the computed response to what the running filter does to samples, so an error in either one
// shows as a difference. The notch is measured at 1100 Hz and not at its centre of 1000, where
// almost no output would be left to express in dB.
TEST(Biquad, ResponseMatchesTheFilteredSine)
{
    constexpr int R = 48000;
    struct Case {
        const char *what;
        BiquadCascade cascade;
        int frequency;
    };
    const Case cases[] = {
        {"low-pass, pass band", single(dsp::designBiquad(dsp::BiquadLowPass, R, 2000, 0.7071, 0)), 500},
        {"low-pass, corner", single(dsp::designBiquad(dsp::BiquadLowPass, R, 2000, 0.7071, 0)), 2000},
        {"low-pass, stop band", single(dsp::designBiquad(dsp::BiquadLowPass, R, 2000, 0.7071, 0)), 9000},
        {"high-pass q 2", single(dsp::designBiquad(dsp::BiquadHighPass, R, 300, 2, 0)), 280},
        {"peak +9", single(dsp::designBiquad(dsp::BiquadPeak, R, 1000, 1.4, 9)), 1000},
        {"peak -12 off centre", single(dsp::designBiquad(dsp::BiquadPeak, R, 1000, 1.4, -12)), 1300},
        {"low shelf +6", single(dsp::designBiquad(dsp::BiquadLowShelf, R, 200, 0.7071, 6)), 150},
        {"high shelf -8", single(dsp::designBiquad(dsp::BiquadHighShelf, R, 6000, 0.7071, -8)), 7000},
        {"notch beside f0", single(dsp::designBiquad(dsp::BiquadNotch, R, 1000, 2, 0)), 1100},
        {"all-pass", single(dsp::designBiquad(dsp::BiquadAllPass, R, 1000, 1, 0)), 1500},
        {"first-order high-pass", single(dsp::designBiquad(dsp::BiquadFirstOrderHighPass, R, 100, 0, 0)), 60},
        {"Butterworth 8 corner", dsp::butterworthLowPass(8, R, 4000), 4000},
        {"Butterworth 5 high-pass", dsp::butterworthHighPass(5, R, 500), 450},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::complex<double> measured = measuredGain(c.cascade, c.frequency, R);
        // Sections run in series, so their complex responses multiply; starting from 1 leaves a
        // single section unchanged.
        std::complex<double> expected = 1.0;
        for (int i = 0; i < c.cascade.count; ++i)
            expected *= c.cascade.sections[size_t(i)].response(c.frequency, R);
        EXPECT_NEAR(20 * std::log10(std::abs(measured)), c.cascade.magnitudeDb(c.frequency, R), 0.01);
        // The dB check above sees only the size. This one compares complex values, so a wrong
        // phase or a flipped sign fails here even when the level is right.
        EXPECT_LT(std::abs(measured - expected), 1e-4) << "measured " << measured << ", evaluated " << expected;
    }
}

TEST(Biquad, ZeroDenominatorGivesNaN)
{
    // 1 - 2 z^-1 + z^-2 vanishes at DC.
    const BiquadCoefficients k{1, 0, 0, -2, 1};
    const std::complex<double> h = k.response(0, 48000);
    EXPECT_TRUE(std::isnan(h.real()) && std::isnan(h.imag()));
    // The NaN has to carry through to the dB value, for the section and for a cascade holding it,
    // and not turn into the -200 given for a zero of the response.
    EXPECT_TRUE(std::isnan(k.magnitudeDb(0, 48000)));
    EXPECT_TRUE(std::isnan(single(k).magnitudeDb(0, 48000)));
    EXPECT_FALSE(std::isnan(k.magnitudeDb(1000, 48000)));
    // An empty cascade is a product of no factors, which is 1, or 0 dB.
    EXPECT_EQ(BiquadCascade{}.magnitudeDb(1000, 48000), 0.0);
}

TEST(Biquad, BandwidthInOctaves)
{
    // The usual band-filter relation: N octaves correspond to q = 2^(N/2) / (2^N - 1).
    for (double n : {1.0 / 6, 1.0 / 3, 1.0, 2.0, 3.5}) {
        // For n = 1 this is 1.414 / 1, and for n = 2 it is 2 / 3 = 0.667: a wider band means a
        // smaller q. The function has to invert this.
        const double q = std::pow(2.0, n / 2) / (std::pow(2.0, n) - 1);
        EXPECT_NEAR(dsp::bandwidthOctaves(q), n, 1e-12) << "q " << q;
    }
    // A q of 0 must give the same width as 0.001, so the width stays bounded as q goes to 0.
    EXPECT_NEAR(dsp::bandwidthOctaves(0.0), dsp::bandwidthOctaves(0.001), 1e-15);
}

TEST(BiquadFilter, RampReachesTheTargetExactlyOnItsLastSample)
{
    constexpr double R = 48000;
    const BiquadCoefficients flat = dsp::designBiquad(dsp::BiquadPeak, R, 1000, 1, 0);
    const BiquadCoefficients boost = dsp::designBiquad(dsp::BiquadPeak, R, 1000, 1, 12);
    std::vector<float> samples = test::sine(1000, int(R), 64, -6);
    // Each process() call below starts again at the head of this array, so the samples are
    // filtered repeatedly. That does no harm here, as only the coefficients are examined.
    float *ch[] = {samples.data()};

    dsp::BiquadFilter f;
    f.setRampLength(64);
    f.setCoefficients(flat);
    f.setTarget(boost);
    f.process(ch, 1, 32);
    // Linear glide: half way after half the ramp.
    EXPECT_NEAR(f.coefficients().b0, (flat.b0 + boost.b0) / 2, 1e-12);
    EXPECT_NEAR(f.coefficients().a2, (flat.a2 + boost.a2) / 2, 1e-12);
    f.setTarget(boost); // the same target again must not restart the glide
    // This makes 32 + 31 = 63 of the 64 samples. Had the repeated setTarget() restarted the glide,
    // the single sample processed next could not finish it.
    f.process(ch, 1, 31);
    EXPECT_TRUE(f.ramping());
    EXPECT_NE(f.coefficients(), boost);
    f.process(ch, 1, 1);
    EXPECT_FALSE(f.ramping());
    // Equality and not nearness: adding up 64 rounded steps could miss the target by a few bits,
    // and the filter would then stay slightly off for good.
    EXPECT_EQ(f.coefficients(), boost);

    dsp::BiquadFilter jump;
    jump.setRampLength(0);
    // With a ramp length of 0 the target is in force as soon as it is set, without a process()
    // call.
    jump.setTarget(boost);
    EXPECT_FALSE(jump.ramping());
    EXPECT_EQ(jump.coefficients(), boost);
}

TEST(BiquadFilter, RampEndingInsideABlockFiltersTheRestWithTheTarget)
{
    // After the ramp, a block must be filtered exactly as by a filter that always had the target.
    constexpr double R = 48000;
    const BiquadCoefficients lp = dsp::designBiquad(dsp::BiquadLowPass, R, 500, 0.7071, 0);
    const BiquadCoefficients hp = dsp::designBiquad(dsp::BiquadHighPass, R, 5000, 0.7071, 0);
    const std::vector<float> noise = test::whiteNoise(4000, -12, 7);

    std::vector<float> ramped = noise;
    float *a[] = {ramped.data()};
    dsp::BiquadFilter f;
    f.setRampLength(100);
    f.setCoefficients(lp);
    f.setTarget(hp);
    f.process(a, 1, 1000); // the ramp ends at sample 100
    EXPECT_EQ(f.coefficients(), hp);

    // Starting from silence, the high-pass's response to the input after the ramp decays;
    // far from the ramp the two outputs agree to float precision.
    std::vector<float> plain = noise;
    float *b[] = {plain.data()};
    dsp::BiquadFilter g;
    g.setCoefficients(hp);
    g.process(b, 1, 1000);
    // Sample 600 is 500 samples past the end of the ramp. Directly after the ramp the outputs may
    // still differ, since f carries state built up under other coefficients while g has used the
    // high-pass from the start.
    for (int t = 600; t < 1000; ++t)
        EXPECT_NEAR(ramped[size_t(t)], plain[size_t(t)], 1e-6) << t;
}

TEST(BiquadFilter, ChannelsBeyondEightAreLeftAlone)
{
    const std::vector<float> noise = test::whiteNoise(999, -6, 3);
    // All nine channels get the same noise, so channel 0 can serve as the reference for the
    // filtered ones and the source itself for the ninth.
    std::vector<std::vector<float>> data(9, noise);
    float *ch[9];
    for (int c = 0; c < 9; ++c)
        ch[c] = data[size_t(c)].data();
    dsp::BiquadFilter f;
    f.setCoefficients(dsp::designBiquad(dsp::BiquadLowPass, 48000, 1000, 0.7071, 0));
    f.process(ch, 9, 999);
    EXPECT_NE(data[0], noise);
    for (int c = 1; c < 8; ++c)
        EXPECT_EQ(data[size_t(c)], data[0]) << c;
    EXPECT_EQ(data[8], noise);
}

// A filter is fed noise, given new coefficients and then fed silence. Whatever comes out during
// the silence can only stem from state kept across the change.
TEST(BiquadCascadeFilter, CountChangeClearsStateSameCountGlides)
{
    constexpr double R = 48000;
    const std::vector<float> noise = test::whiteNoise(2000, -6, 11);
    struct Case {
        const char *what;
        bool ramped;
        BiquadCascade next;
        bool tailSurvives;
    };
    // The tail survives exactly where the number of sections stays the same. Order 4 has two
    // sections, order 6 three and order 2 one, so only the changes to another order 4 keep the
    // state.
    const Case cases[] = {
        {"glide, same count", true, dsp::butterworthLowPass(4, R, 1500), true},
        {"glide, more sections", true, dsp::butterworthLowPass(6, R, 1000), false},
        {"at once, same count", false, dsp::butterworthLowPass(4, R, 1500), true},
        {"at once, fewer sections", false, dsp::butterworthLowPass(2, R, 1000), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dsp::BiquadCascadeFilter f;
        f.setRampLength(64);
        f.setCoefficients(dsp::butterworthLowPass(4, R, 1000));
        std::vector<float> x = noise;
        float *ch[] = {x.data()};
        f.process(ch, 1, 2000);

        if (c.ramped)
            f.setTarget(c.next);
        else
            f.setCoefficients(c.next);
        // The new count applies from the call itself, even when a glide was asked for.
        EXPECT_EQ(f.sectionCount(), c.next.count);
        // Gliding needs a matching old section for each new one. When the count differs,
        // setTarget() takes the new coefficients at once and nothing ramps.
        EXPECT_EQ(f.section(0).ramping(), c.ramped && c.tailSurvives);

        std::vector<float> silence(200, 0.0f);
        float *s[] = {silence.data()};
        f.process(s, 1, 200);
        // The limit of -100 dB separates the ringing of a filter that kept its state from one that
        // was cleared, which puts out only zeros for silent input.
        EXPECT_EQ(test::rmsDb(silence.data(), 200) > -100, c.tailSurvives);
    }
}
