/*
 * Checks the stored form of an impulse response and the built-in ones made by calculation. The
 * writer turns a buffer and rate into a 24-byte header followed by float samples, or into an empty
 * array when it refuses; the reader reverses that and reports failure by returning false. A helper
 * builds the same header by hand, so the reader can be given values the writer would not produce.
 * The built-in impulses are tested for length, silence, energy, repeatability and decay.
 */
#include "dsp/ImpulseResponse.h"
#include "support/Signals.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

using namespace cv::dsp;
using cv::core::AudioBuffer;

namespace {

// Puts the magic at byte 0, version at 4, rate at 8, channels at 12 and a 64-bit frame count at
// 16, all little-endian whatever the host. Nothing is checked, which lets the refusal cases hold
// negative or huge values.
QByteArray header(quint32 version, qint32 rate, qint32 channels, qint64 frames)
{
    QByteArray d(24, '\0');
    auto *p = reinterpret_cast<uchar *>(d.data());
    std::memcpy(p, "CVIR", 4);
    qToLittleEndian<quint32>(version, p + 4);
    qToLittleEndian<qint32>(rate, p + 8);
    qToLittleEndian<qint32>(channels, p + 12);
    qToLittleEndian<qint64>(frames, p + 16);
    return d;
}

} // namespace

TEST(ImpulseResponse, RoundTripsThroughStoredForm)
{
    // The denormals 1e-40 and -1e-42 and the negative zero are there because flushing or
    // arithmetic on the way could change their bits.
    AudioBuffer ir = cv::test::bufferOf({{1.0f, -0.5f, 1e-40f, -0.0f, 0.25f}, {0.0f, 3.0f, -2.0f, 1e-30f, -1e-42f}});
    const QByteArray data = writeImpulseResponse(ir, 44100);
    ASSERT_EQ(data.size(), 24 + 4 * 2 * 5);
    EXPECT_EQ(data.left(4), QByteArray("CVIR"));

    AudioBuffer back;
    int rate = 0;
    ASSERT_TRUE(readImpulseResponse(data, &back, &rate));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.frames, 5);
    // Bit patterns are compared, since -0.0f == 0.0f would hide a lost sign.
    for (size_t i = 0; i < ir.samples.size(); ++i)
        EXPECT_EQ(std::bit_cast<quint32>(back.samples[i]), std::bit_cast<quint32>(ir.samples[i])) << i;

    // Validation alone needs no buffer.
    EXPECT_TRUE(readImpulseResponse(data, nullptr, nullptr));
}

TEST(ImpulseResponse, NonFiniteSamplesReadAsZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    AudioBuffer ir = cv::test::bufferOf({{std::nanf(""), inf, -inf, 0.5f}});
    const QByteArray data = writeImpulseResponse(ir, 48000);
    ASSERT_FALSE(data.isEmpty());
    AudioBuffer back;
    ASSERT_TRUE(readImpulseResponse(data, &back, nullptr));
    EXPECT_EQ(back.samples, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f}));
}

TEST(ImpulseResponse, WriterRefusesOutOfRange)
{
    EXPECT_TRUE(writeImpulseResponse(AudioBuffer(1, 4), 999).isEmpty());
    EXPECT_TRUE(writeImpulseResponse(AudioBuffer(1, 4), 768001).isEmpty());
    EXPECT_TRUE(writeImpulseResponse(AudioBuffer(9, 4), 48000).isEmpty());
    EXPECT_TRUE(writeImpulseResponse(AudioBuffer(1, 0), 48000).isEmpty());
    // 8 channels and 768000 Hz are the upper limits themselves and are still accepted.
    EXPECT_FALSE(writeImpulseResponse(AudioBuffer(8, 1), 768000).isEmpty());
}

TEST(ImpulseResponse, HostileDataIsRefusedAndOutputsUntouched)
{
    const QByteArray samples(4 * 2 * 3, '\0');
    const QByteArray good = header(1, 48000, 2, 3) + samples;
    QByteArray badMagic = good;
    badMagic[0] = 'X';
    struct Case {
        const char *name;
        QByteArray data;
    };
    // The size must match the header exactly, so one byte more or less is refused. In the overflow
    // row 8 channels of 4 bytes times 2^62 frames is 2^67, which does not fit in 64 bits, so the
    // frame count has to be limited before it is multiplied.
    const Case cases[] = {
        {"23 bytes", good.left(23)},
        {"magic", badMagic},
        {"version 0", header(0, 48000, 2, 3) + samples},
        {"version 2", header(2, 48000, 2, 3) + samples},
        {"rate 999", header(1, 999, 2, 3) + samples},
        {"rate 768001", header(1, 768001, 2, 3) + samples},
        {"0 channels", header(1, 48000, 0, 3) + samples},
        {"9 channels", header(1, 48000, 9, 3) + samples},
        {"-1 channels", header(1, 48000, -1, 3) + samples},
        {"0 frames", header(1, 48000, 2, 0) + samples},
        {"2^26 + 1 frames", header(1, 48000, 1, (qint64(1) << 26) + 1)},
        {"frames larger than the data", header(1, 48000, 2, 1 << 20) + samples},
        {"frames that overflow the size", header(1, 48000, 8, qint64(1) << 62) + samples},
        {"negative frames", header(1, 48000, 2, std::numeric_limits<qint64>::min()) + samples},
        {"one byte short", good.left(good.size() - 1)},
        {"one trailing byte", good + QByteArray(1, '\0')},
    };
    ASSERT_TRUE(readImpulseResponse(good, nullptr, nullptr));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Recognisable values, so that a write to the outputs before the refusal would show.
        AudioBuffer out = cv::test::bufferOf({{9.0f}});
        int rate = 7;
        EXPECT_FALSE(readImpulseResponse(c.data, &out, &rate));
        EXPECT_EQ(out.frames, 1);
        EXPECT_EQ(out.samples, std::vector<float>{9.0f});
        EXPECT_EQ(rate, 7);
    }
}

TEST(ImpulseResponse, BuiltinShapes)
{
    struct Case {
        BuiltinImpulse kind;
        int rate;
        int channels;
        qint64 frames;
        int expectChannels;
        qint64 silentHead; // pre-delay frames plus the first tail frame
    };
    // In the last row the pre-delay rounds to 2 frames at 1000 Hz, which would give a silent head
    // of 3; the reflection at frame 2 sounds earlier and shortens it to 2.
    const Case cases[] = {
        {BuiltinRoom, 48000, 2, 36960, 2, 73},   // ceil(0.55 * 1.4 * 48000); round(1.5 ms) = 72
        {BuiltinHall, 44100, 1, 179046, 1, 354}, // ceil(2.9 * 1.4 * 44100); round(8 ms) = 353
        {BuiltinPlate, 48000, 0, 127680, 1, 1},  // no pre-delay; channel count 0 gives one
        {7, 48000, 12, 127680, 8, 1},            // any other kind is the plate; 12 channels give 8
        {BuiltinRoom, 500, 1, 770, 1, 2},        // the rate clamps to 1000 Hz; a reflection lands at 2 ms
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " at " << c.rate);
        const AudioBuffer ir = builtinImpulse(c.kind, c.rate, c.channels);
        ASSERT_EQ(ir.frames, c.frames);
        ASSERT_EQ(ir.channels, c.expectChannels);
        double energy = 0.0;
        for (int ch = 0; ch < ir.channels; ++ch) {
            const float *x = ir.channel(ch);
            for (qint64 t = 0; t < c.silentHead; ++t)
                ASSERT_EQ(x[t], 0.0f) << ch << ":" << t;
            // The first frame after the head must sound, which pins the pre-delay exactly instead
            // of only from below.
            EXPECT_NE(x[c.silentHead], 0.0f);
            EXPECT_EQ(x[ir.frames - 1], 0.0f);
            for (qint64 t = 0; t < ir.frames; ++t)
                energy += double(x[t]) * x[t];
        }
        // Energy is summed over all channels and divided by their number, so the mean per channel
        // must be 1 whatever the channel count.
        EXPECT_NEAR(energy / ir.channels, 1.0, 1e-4);
    }
}

TEST(ImpulseResponse, BuiltinIsDeterministicDecorrelatedAndDecays)
{
    const AudioBuffer a = builtinImpulse(BuiltinRoom, 48000, 2);
    const AudioBuffer b = builtinImpulse(BuiltinRoom, 48000, 2);
    EXPECT_EQ(a.samples, b.samples);

    double cross = 0.0, e0 = 0.0, e1 = 0.0;
    for (qint64 t = 0; t < a.frames; ++t) {
        cross += double(a.channel(0)[t]) * a.channel(1)[t];
        e0 += double(a.channel(0)[t]) * a.channel(0)[t];
        e1 += double(a.channel(1)[t]) * a.channel(1)[t];
    }
    // Correlation at zero lag, scaled by both energies: identical channels would give 1.
    EXPECT_LT(std::abs(cross / std::sqrt(e0 * e1)), 0.2);

    // Mid-band T60 0.45 s, low 0.55 s: 200 ms later the broadband level has fallen by
    // roughly 60 * 0.2 / 0.5 dB.
    const float *x = a.channel(0);
    const double early = cv::test::rmsDb(x + 4800, 2400);  // 100..150 ms
    const double late = cv::test::rmsDb(x + 14400, 2400);  // 300..350 ms
    // The estimate comes to 24 dB; the bounds leave 6 dB below it and 8 dB above.
    EXPECT_GT(early - late, 18.0);
    EXPECT_LT(early - late, 32.0);
}
