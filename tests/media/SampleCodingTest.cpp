/*
 * Checks that samples survive conversion between planar floats and interleaved bytes, with exact
 * expected values wherever no dither is involved. Floats go through encodeSamples, which takes a
 * Ditherer and an integer scratch buffer, and the bytes come back through decodeSamples. The
 * Ditherer is also driven directly through quantize; it carries a clip count and its dither state
 * from call to call, so the tests build a new one for each independent result. The later tests
 * repeat the same work on the plain path and on each wider SIMD path, and compare it with a
 * reference worked out here in double precision.
 */
#include "media/Ditherer.h"
#include "media/SampleCoding.h"
#include "media/SampleType.h"
#include "support/SimdPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace cv::media;

namespace {

// Builds a new Ditherer with seed 1 on each call, so neither dither state nor clip count leaks
// between calls. The type must have a non-zero width, since the output is sized from it: 3 samples
// of 24 bits give 9 bytes.
std::vector<uint8_t> encodeMono(const std::vector<float> &in, SampleType type, bool bigEndian = false, int mode = 0)
{
    Ditherer ditherer(1, mode, 1);
    std::vector<int32_t> scratch;
    std::vector<uint8_t> out(in.size() * size_t(bitsPerSample(type) / 8));
    const float *channels[] = {in.data()};
    encodeSamples(channels, type, bigEndian, 1, int64_t(in.size()), ditherer, scratch, out.data());
    return out;
}

// The frame count comes from the byte count by integer division, so 6 bytes of 24-bit data give 2
// samples and a trailing partial sample would be dropped. A type of width 0 would divide by zero
// here.
std::vector<float> decodeMono(const std::vector<uint8_t> &bytes, SampleType type, bool bigEndian = false)
{
    std::vector<float> out(bytes.size() / size_t(bitsPerSample(type) / 8));
    float *channels[] = {out.data()};
    decodeSamples(bytes.data(), type, bigEndian, 1, int64_t(out.size()), channels);
    return out;
}

} // namespace

TEST(SampleType, TableOfWidthsAndNames)
{
    struct Case {
        SampleType type;
        int bits;
        bool isFloat;
        const char *name;
    };
    // Types are given as raw integers, so this pins the numbering as well as the widths. Values
    // outside 1 to 9, here 0, 10 and -1, must report 0 bits, not float and an empty name. Rows 1
    // and 2 read the same, so swapping those two numbers would not show up here.
    const Case cases[] = {
        {0, 0, false, ""},          {1, 8, false, "8-bit PCM"},     {2, 8, false, "8-bit PCM"},
        {3, 16, false, "16-bit PCM"}, {4, 24, false, "24-bit PCM"}, {5, 32, false, "32-bit PCM"},
        {6, 32, true, "32-bit float"}, {7, 64, true, "64-bit float"}, {8, 8, false, "A-law"},
        {9, 8, false, "mu-law"},    {10, 0, false, ""},             {-1, 0, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(bitsPerSample(c.type), c.bits);
        EXPECT_EQ(isFloat(c.type), c.isFloat);
        EXPECT_EQ(sampleTypeName(c.type), QString::fromLatin1(c.name));
    }
    // Four types are 8 bits wide, but a bare width of 8 must pick the unsigned one. A width with
    // no matching type, such as 12, gives SampleNone.
    EXPECT_EQ(sampleTypeForBits(8), SampleU8);
    EXPECT_EQ(sampleTypeForBits(16), SampleS16);
    EXPECT_EQ(sampleTypeForBits(24), SampleS24);
    EXPECT_EQ(sampleTypeForBits(32), SampleS32);
    EXPECT_EQ(sampleTypeForBits(12), SampleNone);
}

// Known byte patterns and the values the G.711 and PCM definitions give them.
TEST(SampleCoding, DecodesKnownBytes)
{
    struct Case {
        SampleType type;
        bool bigEndian;
        std::vector<uint8_t> bytes;
        float value;
    };
    // Signed codes are divided by 2^(bits-1): the little-endian bytes 00 00 C0 form 0xC00000,
    // which is -4194304, and over 8388608 that is -0.5. Unsigned 8-bit is centred on 0x80. A-law
    // has no code for zero, so its two smallest values are plus and minus 8 / 32768.
    const Case cases[] = {
        {SampleU8, false, {0x80}, 0.0f},
        {SampleU8, false, {0x00}, -1.0f},
        {SampleS8, false, {0x40}, 0.5f},
        {SampleS16, false, {0x00, 0x80}, -1.0f},
        {SampleS16, true, {0x40, 0x00}, 0.5f},
        {SampleS24, false, {0x00, 0x00, 0xC0}, -0.5f},
        {SampleS24, true, {0x7F, 0xFF, 0xFF}, float(8388607.0 / 8388608.0)},
        {SampleS32, false, {0x00, 0x00, 0x00, 0x40}, 0.5f},
        {SampleS32, true, {0x80, 0x00, 0x00, 0x00}, -1.0f},
        {SampleF32, true, {0x3F, 0x00, 0x00, 0x00}, 0.5f},
        {SampleF64, false, {0, 0, 0, 0, 0, 0, 0xE0, 0xBF}, -0.5f},
        {SampleALaw, false, {0xD5}, 8.0f / 32768.0f},
        {SampleALaw, false, {0x55}, -8.0f / 32768.0f},
        {SampleALaw, false, {0xAA}, 32256.0f / 32768.0f},
        {SampleMuLaw, false, {0xFF}, 0.0f},
        {SampleMuLaw, false, {0x80}, 32124.0f / 32768.0f},
        {SampleMuLaw, false, {0x00}, -32124.0f / 32768.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " be " << c.bigEndian);
        // Exact comparison is right here because each expected value fits a float without
        // rounding, even 8388607 / 8388608, which needs 23 bits.
        EXPECT_EQ(decodeMono(c.bytes, c.type, c.bigEndian)[0], c.value);
    }
}

TEST(SampleCoding, DeinterleavesChannels)
{
    // 3 channels of 16-bit: channel c at frame j holds j * 10 + c.
    const int channels = 3, frames = 5;
    std::vector<uint8_t> bytes;
    for (int j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c) {
            const int v = j * 10 + c;
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(v >> 8));
        }
    // The fill of -9 lies outside what 16-bit data can decode to, so a slot that decodeSamples
    // fails to write cannot match by chance.
    std::vector<float> out(channels * frames, -9.0f);
    // The three channel planes sit one after another in a single buffer. Frame 2 of channel 1
    // holds code 21 and must land at out[5 + 2].
    float *ptrs[] = {out.data(), out.data() + frames, out.data() + 2 * frames};
    decodeSamples(bytes.data(), SampleS16, false, channels, frames, ptrs);
    for (int c = 0; c < channels; ++c)
        for (int j = 0; j < frames; ++j)
            EXPECT_EQ(ptrs[c][j], float(j * 10 + c) / 32768.0f);
}

// Every byte value of the 8-bit and companded types, and a sweep of 16/24-bit codes,
// come back unchanged from decode then encode without dither.
TEST(SampleCoding, DecodeThenEncodeIsLossless)
{
    for (SampleType type : {SampleU8, SampleS8, SampleALaw, SampleMuLaw}) {
        SCOPED_TRACE(type);
        std::vector<uint8_t> bytes(256);
        for (int i = 0; i < 256; ++i)
            bytes[size_t(i)] = uint8_t(i);
        std::vector<uint8_t> back = encodeMono(decodeMono(bytes, type), type);
        if (type == SampleMuLaw) {
            // 0x7F and 0xFF both decode to 0; 0 encodes to 0xFF.
            bytes[0x7F] = 0xFF;
        }
        EXPECT_EQ(back, bytes);
    }
    for (SampleType type : {SampleS16, SampleS24}) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message() << type << " be " << bigEndian);
            const int b = bitsPerSample(type) / 8;
            std::vector<uint8_t> bytes;
            for (uint32_t v = 0; v < 70000; ++v) {
                // The multiplier is odd and the product wraps modulo 2^32, so distinct v give
                // distinct codes. The low 16 bits run through all 65536 values within the first
                // 65536 steps, which makes the 16-bit sweep exhaustive; the 24-bit one is a
                // scattered sample.
                const uint32_t code = v * 2654435761u;
                // Bytes are pushed low byte first in both byte orders. The big-endian pass
                // therefore reads the same bytes as other codes, which must round-trip just as
                // well.
                for (int k = 0; k < b; ++k)
                    bytes.push_back(uint8_t(code >> (8 * k)));
            }
            EXPECT_EQ(encodeMono(decodeMono(bytes, type, bigEndian), type, bigEndian), bytes);
        }
    }
}

TEST(SampleCoding, EncodeEdgesClampAndCountClipping)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        SampleType type;
        std::vector<uint8_t> bytes;
    };
    // Full scale is not symmetric: 1.0 scales to 32768 and is held at 32767 (FF 7F), while -1.0
    // reaches -32768 exactly. NaN encodes as silence, which is 0x80 for unsigned 8-bit, and
    // infinities go to the end of the range on their side.
    const Case cases[] = {
        {1.0f, SampleS16, {0xFF, 0x7F}},
        {-1.0f, SampleS16, {0x00, 0x80}},
        {1.5f, SampleS16, {0xFF, 0x7F}},
        {0.0f, SampleU8, {0x80}},
        {0.0f, SampleALaw, {0xD5}},
        {0.0f, SampleMuLaw, {0xFF}},
        {inf, SampleS24, {0xFF, 0xFF, 0x7F}},
        {-inf, SampleS32, {0x00, 0x00, 0x00, 0x80}},
        {nan, SampleS16, {0x00, 0x00}},
        {nan, SampleU8, {0x80}},
        {inf, SampleALaw, {0xAA}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " as " << c.type);
        EXPECT_EQ(encodeMono({c.value}, c.type), c.bytes);
        // Dither must not let a NaN or an infinity reach the integer conversion either.
        if (std::isinf(c.value)) {
            EXPECT_EQ(encodeMono({c.value}, c.type, false, Ditherer::NoiseShaped), c.bytes);
        }
    }

    Ditherer ditherer(1);
    std::vector<int32_t> q(4);
    // Three of these four count as clipped: 1.5, -1.25 (which scales to -40960) and infinity. The
    // sample at -1.0 fits exactly and must not be counted.
    const float samples[] = {1.5f, -1.0f, -1.25f, inf};
    ditherer.quantize(0, samples, 4, 16, q.data());
    EXPECT_EQ(ditherer.clipped(), 3);
    EXPECT_EQ(q, (std::vector<int32_t>{32767, -32768, -32768, 32767}));
}

// Float output keeps samples beyond full scale: none was clipped.
TEST(SampleCoding, FloatOutputIsNeverClampedNorCountedAsClipped)
{
    const std::vector<float> in = {2.5f, -3.0f, 0.25f};
    // Triangular dither is requested here, yet the samples must come back bit for bit, so float
    // output has to bypass the dither as well as the clamp.
    Ditherer ditherer(1, Ditherer::Triangular, 7);
    std::vector<int32_t> scratch;
    std::vector<uint8_t> out(in.size() * 8);
    const float *channels[] = {in.data()};
    encodeSamples(channels, SampleF64, true, 1, 3, ditherer, scratch, out.data());
    EXPECT_EQ(decodeMono(out, SampleF64, true), in);
    EXPECT_EQ(ditherer.clipped(), 0);
    EXPECT_EQ(decodeMono(encodeMono(in, SampleF32), SampleF32), in);
}

// 32-bit integers pass through float and keep 24 significant bits; 32-bit output is never dithered.
TEST(SampleCoding, ThirtyTwoBitKeepsTwentyFourSignificantBits)
{
    // Read low byte first this is 0x67452301. Between 2^30 and 2^31 neighbouring floats are 128
    // apart, so the trailing 1 is rounded away and 0x67452300 comes back.
    const std::vector<uint8_t> bytes = {0x01, 0x23, 0x45, 0x67};
    const std::vector<uint8_t> back = encodeMono(decodeMono(bytes, SampleS32), SampleS32, false, Ditherer::Triangular);
    EXPECT_EQ(back, (std::vector<uint8_t>{0x00, 0x23, 0x45, 0x67}));
}

TEST(Ditherer, SameSeedSameOutputAndBlocksMatchWholeWrite)
{
    std::vector<float> x(1000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(0.3 * std::sin(double(i) * 0.01));
    for (int mode : {Ditherer::Triangular, Ditherer::NoiseShaped}) {
        SCOPED_TRACE(mode);
        // The first three share seed 42 and must agree; the fourth differs only in its seed and
        // must not. Channel 1 of 2 is used throughout, so a channel other than the first is
        // exercised.
        Ditherer a(2, mode, 42), b(2, mode, 42), blocks(2, mode, 42), other(2, mode, 43);
        std::vector<int32_t> qa(1000), qb(1000), qBlocks(1000), qOther(1000);
        a.quantize(1, x.data(), 1000, 16, qa.data());
        b.quantize(1, x.data(), 1000, 16, qb.data());
        blocks.quantize(1, x.data(), 300, 16, qBlocks.data());
        // Continues on the same Ditherer at sample 300. The result matches the single 1000-sample
        // call only if the dither state carries over between calls instead of restarting.
        blocks.quantize(1, x.data() + 300, 700, 16, qBlocks.data() + 300);
        other.quantize(1, x.data(), 1000, 16, qOther.data());
        EXPECT_EQ(qa, qb);
        EXPECT_EQ(qa, qBlocks);
        EXPECT_NE(qa, qOther);
        // Triangular dither spans at most one step either side of the plain rounding.
        if (mode == Ditherer::Triangular) {
            // Dither of less than one step moves a value by at most one code: 100.4 with +0.9
            // gives 101.3, so 101 instead of 100. Noise shaping also feeds back earlier errors and
            // can stray further, so it is not held to this bound.
            for (size_t i = 0; i < x.size(); ++i)
                EXPECT_LE(std::abs(qa[i] - std::lround(x[i] * 32768.0)), 1);
        }
    }
}

// TPDF dither decorrelates the error: a -100 dBFS tone quantised to 16 bits keeps its
// level on average, and the error power is that of the two-LSB triangular distribution.
TEST(Ditherer, TriangularErrorHasExpectedPower)
{
    const int n = 200000;
    std::vector<float> x(n);
    // The peak is 1e-5 * 32768, about 0.33 of a step, so rounding without dither would turn the
    // whole tone into zeros.
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = float(1e-5 * std::sin(i * 0.05));
    Ditherer ditherer(1, Ditherer::Triangular, 9);
    std::vector<int32_t> q(n);
    ditherer.quantize(0, x.data(), n, 16, q.data());
    double errPower = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = q[size_t(i)] - double(x[size_t(i)]) * 32768.0;
        errPower += e * e;
    }
    errPower /= n;
    // Rounding error (1/12) plus the triangular dither of two uniform LSBs (1/6).
    EXPECT_NEAR(errPower, 0.25, 0.01);
}

namespace {

// The undithered rule written out in double precision: floor(x * 2^(bits-1) + 0.5) within
// the integer range, NaN as 0.
int32_t nearestCode(float x, int bits)
{
    // Halves round towards positive infinity: a scaled value of -1.5 becomes floor(-1.0) = -1, and
    // 1.5 becomes 2.
    const double c = std::ldexp(1.0, bits - 1);
    // The clamp to 4 makes infinities finite without changing a result, since anything beyond full
    // scale saturates in the next step anyway. NaN is replaced first because clamp would pass it
    // through.
    const double v = std::isnan(x) ? 0.0 : std::clamp(double(x), -4.0, 4.0) * c;
    // The range is limited while still in double, because converting an out-of-range double to
    // int32_t is undefined.
    return int32_t(std::clamp(std::floor(v + 0.5), -c, c - 1.0));
}

} // namespace

// Values where rounding goes wrong when it is done carelessly (just below and above half a
// step, where a single-precision sum with 0.5 rounds up; the ends of the range; NaN and
// infinities), and noise, come out as the rule says on every instruction-set path.
TEST(SampleCoding, UnditheredQuantisationFollowsTheRuleOnEveryPath)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (const int bits : {8, 16, 24}) {
        const float c = std::ldexp(1.0f, bits - 1);
        std::vector<float> x = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min(), 4.5f, -4.5f};
        // Codes around zero, mid-scale and both ends. At 8 bits c is 128, so 1000 and -1001 scale
        // to nearly 8 times full scale and exercise clipping as well.
        for (const float k : {0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 1000.0f, -1001.0f, c / 2 - 1, c - 1, -c, -c + 1}) {
            // This is the exact tie between codes k and k + 1, where the smallest error in the sum
            // changes the result.
            const float half = (k + 0.5f) / c;
            for (float at : {half, (k + 1.0f) / c})
                x.insert(x.end(), {at, std::nextafter(at, 2.0f), std::nextafter(at, -2.0f),
                                   std::nextafter(std::nextafter(at, -2.0f), -2.0f)});
        }
        const std::vector<float> noise = [] {
            std::vector<float> v(50000);
            uint32_t s = 12345;
            for (float &f : v) {
                // A fixed starting value makes the noise identical on each run. The top 24 bits
                // convert to float exactly, and the result spans -1.25 to 1.25, so about a fifth
                // of the samples clip.
                s = s * 1664525u + 1013904223u;
                f = (float(s >> 8) / 16777216.0f - 0.5f) * 2.5f;
            }
            return v;
        }();
        x.insert(x.end(), noise.begin(), noise.end());
        // Only values strictly beyond full scale count. A sample of exactly 1.0 is held at the top
        // code but not counted, and NaN fails both comparisons.
        int64_t clipped = 0;
        for (float v : x)
            clipped += (v > 1.0f || v < -1.0f) ? 1 : 0;
        std::vector<cv::core::SimdPath> paths = cv::test::widerSimdPaths();
        // The plain path is added by hand, so the test still checks something when the processor
        // offers no wider path.
        paths.insert(paths.begin(), cv::core::SimdPath::Plain);
        for (const cv::core::SimdPath path : paths) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << cv::core::simdPathName(path));
            const auto q = cv::test::onSimdPath(path, [&] {
                // Created inside the lambda, so the clip count starts at zero for each path.
                Ditherer ditherer(1);
                std::vector<int32_t> out(x.size());
                ditherer.quantize(0, x.data(), int64_t(x.size()), bits, out.data());
                EXPECT_EQ(ditherer.clipped(), clipped);
                return out;
            });
            // ASSERT stops at the first mismatch, which keeps one broken path from printing tens
            // of thousands of failures.
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(q[i], nearestCode(x[i], bits)) << "x = " << x[i];
        }
    }
}

// One to three channels over more frames than one run of the encoder, on every
// instruction-set path: every sample lands in its interleaved place in the byte order
// asked for, nothing is written past the end, and decoding gives back code / 2^(bits-1).
TEST(SampleCoding, InterleavesEveryChannelAcrossRuns)
{
    // An odd count is no multiple of an even vector width, so a tail of leftover frames has to be
    // handled too.
    const int64_t frames = 5001;
    std::vector<cv::core::SimdPath> paths = cv::test::widerSimdPaths();
    paths.insert(paths.begin(), cv::core::SimdPath::Plain);
    for (const int channels : {1, 2, 3}) {
        std::vector<std::vector<float>> in(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
        std::vector<const float *> pointers;
        for (int c = 0; c < channels; ++c) {
            // Each channel has its own frequency and phase, so swapped channels show up, and the
            // 0.9 peak keeps clipping out of the picture.
            for (int64_t j = 0; j < frames; ++j)
                in[size_t(c)][size_t(j)] = float(std::sin(0.001 * double(j) * (c + 1) + c)) * 0.9f;
            pointers.push_back(in[size_t(c)].data());
        }
        for (const SampleType type : {SampleS16, SampleS24, SampleS32, SampleU8}) {
            for (const bool bigEndian : {false, true}) {
                const int bytes = bitsPerSample(type) / 8;
                const int bits = bytes * 8;
                std::vector<uint8_t> expected;
                std::vector<float> decoded; // what each code reads back as
                for (int64_t j = 0; j < frames; ++j)
                    for (int c = 0; c < channels; ++c) {
                        const float x = in[size_t(c)][size_t(j)];
                        // 32-bit codes are rounded in double as every path does it.
                        const int32_t q = bits == 32 ? int32_t(std::clamp(std::floor(double(x) * 2147483648.0 + 0.5),
                                                                          -2147483648.0, 2147483647.0))
                                                     : nearestCode(x, bits);
                        decoded.push_back(float(double(q) / std::ldexp(1.0, bits - 1)));
                        // Unsigned 8-bit shifts the signed code up by 128: -128 is stored as 0 and
                        // silence as 128.
                        const uint32_t u = type == SampleU8 ? uint32_t(q + 128) : uint32_t(q);
                        // For the 24-bit code 0x123456 this appends 12 34 56 when big-endian and
                        // 56 34 12 when little-endian.
                        for (int k = 0; k < bytes; ++k)
                            expected.push_back(uint8_t(u >> (8 * (bigEndian ? bytes - 1 - k : k))));
                    }
                for (const cv::core::SimdPath path : paths) {
                    SCOPED_TRACE(testing::Message() << channels << " ch, type " << type << " be " << bigEndian << ", "
                                                    << cv::core::simdPathName(path));
                    // Stays in force to the end of the loop body, so the decoding below runs on
                    // the same path as the encoding.
                    const cv::core::ScopedSimdPath scope(path);
                    // The 8 extra bytes are a guard: a vector store running past the last sample
                    // would overwrite their 0xA5 pattern.
                    std::vector<uint8_t> out(expected.size() + 8, 0xA5);
                    Ditherer ditherer(channels);
                    std::vector<int32_t> scratch;
                    encodeSamples(pointers.data(), type, bigEndian, channels, frames, ditherer, scratch, out.data());
                    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
                    EXPECT_TRUE(std::all_of(out.end() - 8, out.end(), [](uint8_t b) { return b == 0xA5; }));

                    std::vector<std::vector<float>> back(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
                    std::vector<float *> targets;
                    for (auto &v : back)
                        targets.push_back(v.data());
                    // Decodes the reference bytes rather than the encoder's output, so an encoding
                    // error cannot cause or mask a decoding failure.
                    decodeSamples(expected.data(), type, bigEndian, channels, frames, targets.data());
                    for (int64_t j = 0; j < frames; ++j)
                        for (int c = 0; c < channels; ++c)
                            ASSERT_EQ(back[size_t(c)][size_t(j)], decoded[size_t(j * channels + c)]) << j << " " << c;
                }
            }
        }
    }
}
