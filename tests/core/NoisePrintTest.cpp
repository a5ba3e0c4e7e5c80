/*
 * Checks the life of a noise print: capture from a source, queries by channel and bin, conversion
 * to another FFT size or rate, and storage as bytes. Capture tests feed signals with known
 * statistics through a MemorySource and compare levels, powers and frame counts with closed-form
 * values. Storage tests start from a small valid print or a hand-built header and alter it, so
 * that a refusal can be traced to the change. Bad input yields an empty print, empty bytes or an
 * error text, depending on the call.
 */
#include "dsp/MemorySource.h"
#include "dsp/NoisePrint.h"
#include "support/Signals.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

using namespace cv::dsp;
using cv::core::AudioBuffer;

namespace {

// Two channels of 5 bins, which is 8 / 2 + 1 for the FFT size. The values include edge cases that
// must survive storage exactly: a denormal magnitude (1e-40) and a negative variance.
NoisePrint smallPrint()
{
    NoisePrint p;
    p.sampleRate = 48000;
    p.fftSize = 8;
    p.window = WindowBlackman;
    p.frames = 12;
    p.magnitudes = {{1.0f, 2.0f, 0.0f, 4.5f, 1e-40f}, {0.5f, 0.25f, 3.0f, 7.0f, 8.0f}};
    p.variances = {{0.1f, -0.2f, 0.3f, 0.0f, 1.0f}, {2.0f, 3.0f, 4.0f, 5.0f, 6.0f}};
    return p;
}

// The defaults form a header that fromBytes() accepts with a payload of 10 floats: 5 magnitudes
// and 5 variances for the one channel. Tests change fields from there.
struct Header
{
    const char *magic = "CVPN";
    quint16 version = 1;
    quint16 channels = 1;
    qint32 rate = 48000;
    qint32 fftSize = 8;
    qint32 bins = 5;
    qint32 window = 1;
    qint64 frames = 3;
};

// Writes each field at its own offset in little-endian order, so the result depends neither on the
// struct's padding nor on the host's byte order. The header takes 32 bytes, the last 8 being the
// frame count, and the zeroed payload reads as floats of 0.0.
QByteArray bytesOf(const Header &h, qint64 payloadFloats)
{
    QByteArray d(32, '\0');
    auto *p = reinterpret_cast<uchar *>(d.data());
    std::memcpy(p, h.magic, 4);
    qToLittleEndian<quint16>(h.version, p + 4);
    qToLittleEndian<quint16>(h.channels, p + 6);
    qToLittleEndian<qint32>(h.rate, p + 8);
    qToLittleEndian<qint32>(h.fftSize, p + 12);
    qToLittleEndian<qint32>(h.bins, p + 16);
    qToLittleEndian<qint32>(h.window, p + 20);
    qToLittleEndian<qint64>(h.frames, p + 24);
    return d + QByteArray(4 * payloadFloats, '\0');
}

} // namespace

TEST(NoisePrint, CoherentGainsAreTheWindowMeans)
{
    // A periodic cosine-sum window averages to its constant term.
    const auto &g = windowCoherentGains();
    // The array is indexed by window value. These gains scale levelDb(), so an error here would
    // shift the levels read with that window.
    EXPECT_NEAR(g[0], 1.0, 1e-7);
    EXPECT_NEAR(g[1], 0.5, 1e-7);
    EXPECT_NEAR(g[2], 0.54, 1e-7);
    EXPECT_NEAR(g[3], 0.42, 1e-7);
    EXPECT_NEAR(g[4], 0.35875, 1e-7);
    EXPECT_NEAR(g[6], 0.21557895, 1e-7);
    EXPECT_GT(g[5], 0.0);
    EXPECT_LT(g[5], 0.5);
}

TEST(NoisePrint, CapturedSineReadsItsLevel)
{
    // Bin 100 of a 2048-point frame at 48 kHz is 2343.75 Hz.
    for (int window : {WindowRectangular, WindowHann, WindowBlackmanHarris, WindowFlatTop}) {
        SCOPED_TRACE(window);
        AudioBuffer audio = cv::test::bufferOf({cv::test::sine(2343.75, 48000, 48000, -6.0)});
        MemorySource source(audio, 48000);
        const NoisePrint p = captureNoisePrint(source, 1000, 40000, {2048, window}, {});
        ASSERT_EQ(p.channelCount(), 1);
        EXPECT_EQ(p.sampleRate, 48000);
        EXPECT_EQ(p.fftSize, 2048);
        EXPECT_EQ(p.window, window);
        // Frames advance by a quarter of the FFT size: (40000 - 2048) / 512 is 74 in whole steps,
        // plus the first frame gives 75. The 64 samples left over do not make another frame.
        EXPECT_EQ(p.frames, (40000 - 2048) / 512 + 1);
        ASSERT_EQ(p.magnitudes[0].size(), 1025u);
        // The level refers to the sine's amplitude whatever the window, because the window's
        // coherent gain is divided out.
        EXPECT_NEAR(p.levelDb(0, 100), -6.0, 0.01);
        // A steady sine has the same magnitude in every frame.
        EXPECT_LT(p.variances[0][100], 1e-6 * p.magnitudes[0][100] * p.magnitudes[0][100]);
        // Far from the sine the level stops at the floor of -144 dB, which is also what an empty
        // print reports.
        EXPECT_EQ(p.levelDb(0, 400), -144.0f);
    }
}

TEST(NoisePrint, CapturedWhiteNoisePowerMatchesItsVariance)
{
    // For white noise of variance s^2, E|X_k|^2 = s^2 * sum(w^2) = s^2 * 3N/8 under Hann.
    const double rms = cv::test::dbToGain(-20.0);
    AudioBuffer audio = cv::test::bufferOf({cv::test::whiteNoise(200000, -20.0, 17)});
    MemorySource source(audio, 44100);
    const NoisePrint p = captureNoisePrint(source, 0, audio.frames, {1024, WindowHann}, {});
    ASSERT_EQ(p.channelCount(), 1);
    double mean = 0.0;
    // These 490 bins keep clear of bin 0 and bin 512, whose values are purely real and follow
    // other statistics. power() is the squared mean magnitude plus the variance, which makes it
    // the mean square that the formula above predicts.
    for (int k = 10; k < 500; ++k)
        mean += p.power(0, k);
    mean /= 490.0;
    EXPECT_NEAR(mean / (rms * rms * 1024 * 3.0 / 8.0), 1.0, 0.03);
    // Rayleigh-distributed magnitudes: variance / mean^2 = 4/pi - 1.
    double ratio = 0.0;
    // The ratio does not depend on the noise level, so this checks the variances separately from
    // the scaling tested above. The expected value is about 0.273.
    for (int k = 10; k < 500; ++k)
        ratio += p.variances[0][size_t(k)] / (p.magnitudes[0][size_t(k)] * p.magnitudes[0][size_t(k)]);
    EXPECT_NEAR(ratio / 490.0, 4.0 / std::numbers::pi - 1.0, 0.03);
}

TEST(NoisePrint, CaptureFrameCountsAndStretchLimits)
{
    // Loud audio right after the stretch must not leak into the zero-padded frame.
    std::vector<float> quietThenLoud = cv::test::whiteNoise(8192, -30.0, 2);
    std::vector<float> quietOnly = quietThenLoud;
    for (size_t i = 1000; i < quietThenLoud.size(); ++i) {
        quietThenLoud[i] = 0.9f;
        quietOnly[i] = 0.0f;
    }
    AudioBuffer a = cv::test::bufferOf({quietThenLoud});
    AudioBuffer b = cv::test::bufferOf({quietOnly});
    MemorySource sa(a, 48000), sb(b, 48000);
    const NoisePrint pa = captureNoisePrint(sa, 0, 1000, {2048, WindowHann}, {});
    const NoisePrint pb = captureNoisePrint(sb, 0, 1000, {2048, WindowHann}, {});
    EXPECT_EQ(pa.frames, 1);
    // Exact equality is meant: both sources agree on the first 1000 samples, so a difference could
    // only come from reading past the stretch.
    EXPECT_EQ(pa.magnitudes, pb.magnitudes);

    // Each further hop of 512 samples adds one frame, so 3584 samples give 1 + 3.
    const NoisePrint four = captureNoisePrint(sa, 0, 2048 + 3 * 512, {2048, WindowHann}, {});
    EXPECT_EQ(four.frames, 4);

    struct Case {
        int fftSize;
        qint64 length;
    };
    // A size that is not a power of two, a size that is too small and an empty stretch each give
    // an empty print.
    for (const Case &c : {Case{1000, 4096}, Case{4, 4096}, Case{2048, 0}}) {
        const NoisePrint p = captureNoisePrint(sa, 0, c.length, {c.fftSize, WindowHann}, {});
        EXPECT_EQ(p.channelCount(), 0);
        EXPECT_EQ(p.fftSize, 0);
    }
}

TEST(NoisePrint, CancelledCaptureIsEmpty)
{
    // This length gives exactly 201 frames, the divisor in the progress value expected below.
    AudioBuffer audio = cv::test::bufferOf({cv::test::whiteNoise(2048 + 200 * 512, -20.0, 4)});
    MemorySource source(audio, 48000);
    std::vector<double> seen;
    const NoisePrint p = captureNoisePrint(source, 0, audio.frames, {2048, WindowBlackman}, [&](double f) {
        seen.push_back(f);
        return false;
    });
    EXPECT_EQ(p.channelCount(), 0);
    // Hann is the window of a default print, so the requested Blackman must not remain in a
    // cancelled result.
    EXPECT_EQ(p.window, WindowHann);
    ASSERT_EQ(seen.size(), 1u);
    // Progress is first reported after 64 frames, about 0.318 of the work. Returning false there
    // ends the capture without a second call.
    EXPECT_DOUBLE_EQ(seen[0], 64.0 / 201.0);
}

TEST(NoisePrint, QueriesOutsideThePrint)
{
    const NoisePrint p = smallPrint();
    EXPECT_EQ(p.magnitude(0, 3), 4.5f);
    EXPECT_EQ(p.magnitude(5, 3), 7.0f); // beyond the last channel reads the last
    // Only channels past the end fall back to the last one; a negative channel, like a bin out of
    // range, reads as 0.
    EXPECT_EQ(p.magnitude(-1, 3), 0.0f);
    EXPECT_EQ(p.magnitude(0, -1), 0.0f);
    EXPECT_EQ(p.magnitude(0, 5), 0.0f);
    EXPECT_FLOAT_EQ(p.power(0, 0), 1.0f + 0.1f);
    EXPECT_FLOAT_EQ(p.power(0, 1), 4.0f); // negative variance counts as 0
    // So does a NaN one, as stored data may hold: it must not turn the power into NaN.
    NoisePrint damaged = smallPrint();
    damaged.variances[0][1] = std::nanf("");
    NoisePrint read;
    ASSERT_TRUE(NoisePrint::fromBytes(damaged.toBytes(), &read, nullptr));
    EXPECT_FLOAT_EQ(read.power(0, 1), 4.0f);
    // Channel 9 falls back to channel 1, whose bin 2 holds magnitude 3 and variance 4, so the
    // power is 13.
    EXPECT_FLOAT_EQ(p.power(9, 2), 9.0f + 4.0f);
    EXPECT_EQ(NoisePrint{}.magnitude(0, 0), 0.0f);
    EXPECT_EQ(NoisePrint{}.levelDb(0, 0), -144.0f);

    // Window 9 reads with the Flat Top gain, -3 with the Rectangular one.
    NoisePrint q = smallPrint();
    q.fftSize = 4096;
    // A full-scale sine gives a magnitude of fftSize * gain / 2, which must read as 0 dB: about
    // 441.5 for Flat Top and 2048 for Rectangular.
    q.magnitudes = {{float(4096 * 0.21557895 / 2), float(4096 * 1.0 / 2)}};
    q.window = 9;
    EXPECT_NEAR(q.levelDb(0, 0), 0.0, 1e-4);
    q.window = -3;
    EXPECT_NEAR(q.levelDb(0, 1), 0.0, 1e-4);
}

TEST(NoisePrint, ConversionToAnotherGrid)
{
    NoisePrint p;
    p.sampleRate = 48000;
    p.fftSize = 16;
    p.window = WindowHann;
    p.frames = 5;
    p.magnitudes = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    p.variances = {{2, 4, 6, 8, 10, 12, 14, 16, 18}};

    const NoisePrint same = p.converted(16, 48000);
    EXPECT_EQ(same.magnitudes, p.magnitudes);
    EXPECT_EQ(same.variances, p.variances);

    // Twice the size at the same rate: half-bin steps, magnitudes times sqrt 2, variances times 2.
    const NoisePrint twice = p.converted(32, 48000);
    EXPECT_EQ(twice.fftSize, 32);
    EXPECT_EQ(twice.frames, 5);
    ASSERT_EQ(twice.magnitudes[0].size(), 17u);
    // New bin i lies at old bin i / 2, and values between old bins are interpolated linearly. For
    // i = 5 the base is 3.5, giving a magnitude of about 4.95 and a variance of 14, since each
    // source variance is twice its magnitude.
    for (int i = 0; i < 17; ++i) {
        const double base = std::min(1.0 + i * 0.5, 9.0);
        EXPECT_NEAR(twice.magnitudes[0][size_t(i)], base * std::sqrt(2.0), 1e-5) << i;
        EXPECT_NEAR(twice.variances[0][size_t(i)], 2.0 * base * 2.0, 1e-4) << i;
    }

    // Half the rate at the same size: each new bin is half as wide.
    const NoisePrint slower = p.converted(16, 24000);
    // New bin 2 is at 3000 Hz, where old bin 1 holds 2. Size times rate has halved, so the power
    // halves and the magnitude shrinks by sqrt 0.5.
    EXPECT_NEAR(slower.magnitudes[0][2], 2.0 * std::sqrt(0.5), 1e-6);

    for (auto [n, r] : {std::pair{12, 48000}, std::pair{16, 0}})
        EXPECT_EQ(p.converted(n, r).channelCount(), 0);
    EXPECT_EQ(NoisePrint{}.converted(16, 48000).channelCount(), 0);
}

TEST(NoisePrint, RoundTripsThroughStoredForm)
{
    const NoisePrint p = smallPrint();
    const QByteArray data = p.toBytes();
    // A header of 32 bytes, then two 4-byte floats, magnitude and variance, for each of 5 bins in
    // 2 channels: 112 bytes.
    ASSERT_EQ(data.size(), 32 + 8 * 5 * 2);
    NoisePrint back;
    QString error;
    ASSERT_TRUE(NoisePrint::fromBytes(data, &back, &error)) << error.toStdString();
    EXPECT_EQ(back.sampleRate, p.sampleRate);
    EXPECT_EQ(back.fftSize, p.fftSize);
    EXPECT_EQ(back.window, p.window);
    EXPECT_EQ(back.frames, p.frames);
    EXPECT_EQ(back.magnitudes, p.magnitudes);
    EXPECT_EQ(back.variances, p.variances);

    // Missing variances are stored as zeros.
    NoisePrint noVariance = p;
    noVariance.variances.resize(1);
    ASSERT_TRUE(NoisePrint::fromBytes(noVariance.toBytes(), &back, nullptr));
    EXPECT_EQ(back.variances[1], std::vector<float>(5, 0.0f));

    // A print that could not be read back is not written: toBytes() returns nothing for zero
    // frames, a zero rate or channels of unequal bin counts.
    NoisePrint noFrames = p, noRate = p, ragged = p;
    noFrames.frames = 0;
    noRate.sampleRate = 0;
    ragged.magnitudes[1].pop_back();
    for (const NoisePrint &bad : {NoisePrint{}, noFrames, noRate, ragged})
        EXPECT_TRUE(bad.toBytes().isEmpty());
}

TEST(NoisePrint, HostileDataIsRefusedWithItsText)
{
    const char *tooShort = "The noise print data is too short.";
    const char *notPrint = "This is not a noise print.";
    const char *newer = "The noise print was made by a newer version.";
    const char *damaged = "The noise print is damaged.";
    auto with = [](auto change) {
        Header h;
        change(h);
        return h;
    };
    QByteArray negativeMagnitude = bytesOf(Header{}, 10);
    // Magnitudes follow the header directly, so byte 8 of the payload is bin 2. The NaN below goes
    // into bin 0 and the infinity into bin 4, the last one.
    qToLittleEndian<float>(-0.5f, negativeMagnitude.data() + 32 + 8);
    QByteArray nanMagnitude = bytesOf(Header{}, 10);
    qToLittleEndian<float>(std::numeric_limits<float>::quiet_NaN(), nanMagnitude.data() + 32);
    QByteArray infMagnitude = bytesOf(Header{}, 10);
    qToLittleEndian<float>(std::numeric_limits<float>::infinity(), infMagnitude.data() + 32 + 16);

    struct Case {
        const char *name;
        QByteArray data;
        const char *message;
    };
    // Where a changed field alters the expected payload, the float count mostly follows it, as
    // with 7 bins and 14 floats. The size then matches, and the field itself has to cause the
    // refusal.
    const Case cases[] = {
        {"31 bytes", bytesOf(Header{}, 10).left(31), tooShort},
        {"magic", bytesOf(with([](Header &h) { h.magic = "CVIR"; }), 10), notPrint},
        {"version 2", bytesOf(with([](Header &h) { h.version = 2; }), 10), newer},
        {"version 65535", bytesOf(with([](Header &h) { h.version = 65535; }), 10), newer},
        {"version 0", bytesOf(with([](Header &h) { h.version = 0; }), 10), damaged},
        {"0 channels", bytesOf(with([](Header &h) { h.channels = 0; }), 0), damaged},
        {"65 channels", bytesOf(with([](Header &h) { h.channels = 65; }), 10 * 65), damaged},
        {"FFT size 12", bytesOf(with([](Header &h) { h.fftSize = 12; h.bins = 7; }), 14), damaged},
        {"bins not N/2 + 1", bytesOf(with([](Header &h) { h.bins = 4; }), 8), damaged},
        {"rate 0", bytesOf(with([](Header &h) { h.rate = 0; }), 10), damaged},
        {"rate 1000001", bytesOf(with([](Header &h) { h.rate = 1000001; }), 10), damaged},
        {"window -1", bytesOf(with([](Header &h) { h.window = -1; }), 10), damaged},
        {"window 7", bytesOf(with([](Header &h) { h.window = 7; }), 10), damaged},
        {"0 frames", bytesOf(with([](Header &h) { h.frames = 0; }), 10), damaged},
        {"negative frames", bytesOf(with([](Header &h) { h.frames = -5; }), 10), damaged},
        {"one float short", bytesOf(Header{}, 9), damaged},
        {"one byte more", bytesOf(Header{}, 10) + QByteArray(1, '\0'), damaged},
        // Sizes far larger than the data: refused before anything is sized from them.
        {"huge size, tiny data",
         bytesOf(with([](Header &h) { h.channels = 64; h.fftSize = 1048576; h.bins = 524289; }), 10), damaged},
        {"negative magnitude", negativeMagnitude, damaged},
        {"NaN magnitude", nanMagnitude, damaged},
        {"infinite magnitude", infMagnitude, damaged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts with known contents because a refused read must leave the caller's
        // print as it was.
        NoisePrint out = smallPrint();
        QString error;
        EXPECT_FALSE(NoisePrint::fromBytes(c.data, &out, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.message));
        EXPECT_EQ(out.magnitudes, smallPrint().magnitudes);
        EXPECT_EQ(out.frames, 12);
    }

    // A negative variance is taken as it stands.
    QByteArray negativeVariance = bytesOf(Header{}, 10);
    // Five magnitudes take 20 bytes, so this is the first variance.
    qToLittleEndian<float>(-1.0f, negativeVariance.data() + 32 + 20);
    NoisePrint out;
    ASSERT_TRUE(NoisePrint::fromBytes(negativeVariance, &out, nullptr));
    EXPECT_EQ(out.variances[0][0], -1.0f);
}
