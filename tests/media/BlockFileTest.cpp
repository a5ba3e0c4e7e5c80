/*
 * Checks that audio written as a block file comes back sample for sample, and that damaged,
 * unfinished or abandoned files are refused or removed. Numbered buffers go through writeBlockFile
 * or a BlockFileWriter to a path in a temporary directory; probeBlockFile and BlockFileReader then
 * judge the result, or the raw bytes are compared with the expected header and size. The damage
 * tests patch a good file's bytes and write them back. Paths are reused within a test, so a reader
 * is released before its file is written again.
 */
#include "media/BlockFile.h"
#include "media/BlockFileReader.h"
#include "media/BlockFileWriter.h"

#include "dsp/MemorySource.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using cv::core::AudioBuffer;
using cv::core::AudioSource;
using cv::core::Frames;
using namespace cv::media;

namespace {

// Frame f of channel c holds f + 100000 c (exact in float below 2^24), so a misplaced
// chunk or channel shows at once.
AudioBuffer numbered(int channels, Frames frames)
{
    // Counting starts at one: frame 0 of channel 0 holds 1 and frame 0 of channel 1 holds 100001.
    // No sample is therefore 0, which lets the tests tell real audio from padding and silence.
    AudioBuffer buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (Frames f = 0; f < frames; ++f)
            buffer.channel(c)[f] = float(f + 1 + 100000 * c);
    return buffer;
}

// A file that cannot be opened gives an empty array, which the callers' size checks catch, since
// even a block without frames has 64 bytes.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT macros need a void function and leave only this helper, so a caller carries on after
// a failure here. The file is closed on return, before the caller opens it again.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Delivers silence for reads starting below frame 65536 and fails from there on. A copy in pieces
// of 65536 frames thus gets one good piece and fails on the second, with part of the block already
// accepted.
class FailingSource : public AudioSource
{
public:
    int sampleRate() const override { return 8000; }
    int channelCount() const override { return 1; }
    Frames frameCount() const override { return 200000; }
    bool read(Frames start, Frames frames, float *const *channels) override
    {
        std::fill(channels[0], channels[0] + frames, 0.0f);
        return start < 65536;
    }
    QString errorString() const override { return QStringLiteral("Cannot read gone.wav."); }
};

} // namespace

TEST(BlockFile, SizesHeadersAndContents)
{
    QTemporaryDir dir;
    struct Case {
        int channels;
        Frames frames;
        qint64 bytes;
    };
    // The size is a 64-byte header plus whole chunks of 16384 four-byte samples for each channel.
    // For 3 channels and 40000 frames, 40000 / 16384 rounds up to 3 chunks, giving 64 + 3 * 3 *
    // 65536 = 589888 bytes. A single frame still takes a full chunk per channel, and no frames
    // take none.
    const Case cases[] = {
        {2, 1, 64 + 2 * 16384 * 4},
        {1, 16384, 64 + 16384 * 4},
        {1, 16385, 64 + 2 * 16384 * 4},
        {3, 40000, 64 + 3 * 3 * 16384 * 4},
        {2, 0, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames");
        const QString path = dir.filePath(QStringLiteral("b.cvblk"));
        const AudioBuffer buffer = numbered(c.channels, c.frames);
        QString error;
        ASSERT_TRUE(writeBlockFile(path, buffer, 44100, &error)) << error.toStdString();
        const QByteArray bytes = readAll(path);
        ASSERT_EQ(bytes.size(), c.bytes);
        // The size assertion above guarantees the 64 header bytes, so the fixed offsets below stay
        // inside the array. Fields are decoded as little-endian whatever the host's byte order.
        const uchar *h = reinterpret_cast<const uchar *>(bytes.constData());
        EXPECT_EQ(bytes.left(4), QByteArray("CVBK"));
        EXPECT_EQ(qFromLittleEndian<quint32>(h + 4), 1u);
        EXPECT_EQ(qFromLittleEndian<qint32>(h + 8), c.channels);
        EXPECT_EQ(qFromLittleEndian<qint32>(h + 12), 44100);
        EXPECT_EQ(qFromLittleEndian<qint64>(h + 16), c.frames);
        EXPECT_EQ(qFromLittleEndian<quint32>(h + 24), 16384u);
        EXPECT_EQ(qFromLittleEndian<quint32>(h + 28), 1u);
        EXPECT_EQ(bytes.mid(32, 32), QByteArray(32, '\0'));
        // Padding after the last frame is zeros.
        if (c.frames > 0 && c.frames % 16384 != 0) {
            // With exactly full chunks the last four bytes are a real sample, such as 16384.0 in
            // the second case, so only a partly filled chunk is checked.
            EXPECT_EQ(bytes.right(4), QByteArray(4, '\0'));
        }

        BlockFileInfo info;
        ASSERT_TRUE(probeBlockFile(path, &info));
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sampleRate, 44100);
        EXPECT_EQ(info.frames, c.frames);

        auto reader = BlockFileReader::open(path, &error);
        ASSERT_TRUE(reader) << error.toStdString();
        EXPECT_EQ(reader->frameCount(), c.frames);
        EXPECT_EQ(reader->channelCount(), c.channels);
        // One read over the whole block and three frames beyond it.
        AudioBuffer out(c.channels, c.frames + 3);
        std::vector<float *> ptrs;
        for (int ch = 0; ch < c.channels; ++ch)
            ptrs.push_back(out.channel(ch));
        ASSERT_TRUE(reader->read(0, c.frames + 3, ptrs.data()));
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_TRUE(std::equal(buffer.channel(ch), buffer.channel(ch) + c.frames, out.channel(ch)));
            for (Frames f = c.frames; f < c.frames + 3; ++f)
                EXPECT_EQ(out.channel(ch)[f], 0.0f);
        }
    }
}

TEST(BlockFile, ReadsAnyWindowWithSilenceOutside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.cvblk"));
    const AudioBuffer buffer = numbered(2, 40000);
    ASSERT_TRUE(writeBlockFile(path, buffer, 48000));
    auto reader = BlockFileReader::open(path);
    ASSERT_TRUE(reader);
    constexpr Frames kMax = std::numeric_limits<Frames>::max();
    struct Case {
        Frames start, count;
    };
    // The first window crosses a chunk boundary, taking 4 frames before 16384 and 6 after. The
    // next two straddle the start and the end, {-5, 10} giving five zeros and then 1 to 5. Two
    // more lie wholly outside. The last two sit at the limits of the frame type, where careless
    // sums of start and count would overflow.
    const Case cases[] = {{16380, 10}, {-5, 10}, {39990, 20}, {-100, 50}, {50000, 10},
                          {0, 40000}, {kMax - 4, 4}, {-kMax, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        // Filling with -7 shows whether the reader really writes zeros outside the block instead
        // of leaving those samples alone.
        std::vector<float> left(size_t(c.count), -7.0f), right(size_t(c.count), -7.0f);
        float *ptrs[] = {left.data(), right.data()};
        ASSERT_TRUE(reader->read(c.start, c.count, ptrs));
        for (Frames i = 0; i < c.count; ++i) {
            // Written so that nothing overflows: a non-negative start is subtracted from 40000,
            // not added to i, and a negative one is added only once i has reached -start. Negating
            // -kMax is still representable.
            const bool inside = c.start >= 0 ? i < 40000 - c.start : i >= -c.start && i + c.start < 40000;
            const Frames f = c.start + i;
            EXPECT_EQ(left[size_t(i)], inside ? float(f + 1) : 0.0f) << i;
            EXPECT_EQ(right[size_t(i)], inside ? float(f + 100001) : 0.0f) << i;
        }
    }
    // A read of nothing touches nothing.
    float untouched = -7.0f;
    float *one[] = {&untouched, &untouched};
    EXPECT_TRUE(reader->read(10, 0, one));
    EXPECT_EQ(untouched, -7.0f);

    // Readers change no state: several threads read one reader at once, in short reads and
    // in long ones (which the system copies) across chunks.
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // t is captured by value because the loop changes it while threads run. Each thread starts at
    // its own frame, and odd ones read 1000 frames at a time, even ones 9000. Mismatches are
    // counted atomically and asserted once after the joins.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const Frames length = t % 2 ? 1000 : 9000;
            std::vector<float> l(static_cast<size_t>(length)), r(static_cast<size_t>(length));
            float *p[] = {l.data(), r.data()};
            // The bound keeps each window inside the block, so no silence is expected. Since
            // expected samples are never 0 and the vectors start as zeros, a read that delivered
            // nothing would count as mismatches.
            for (Frames s = t; s + length <= 40000; s += 997) {
                reader->read(s, length, p);
                for (Frames i = 0; i < length; i += 499)
                    mismatches += l[size_t(i)] != float(s + i + 1) || r[size_t(i)] != float(s + i + 100001);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(BlockFile, RefusesIncompleteAndHostileFiles)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.cvblk"));
    ASSERT_TRUE(writeBlockFile(good, numbered(2, 100), 48000));
    const QByteArray bytes = readAll(good);
    // Patches a copy, leaving the good bytes for the next case. The type of value sets how many
    // bytes are overwritten, so the casts in the table must match the width of the field at that
    // offset.
    const auto with = [&](int offset, auto value) {
        QByteArray b = bytes;
        qToLittleEndian(value, b.data() + offset);
        return b;
    };
    struct Case {
        const char *what;
        QByteArray bytes;
        bool accepted;
    };
    // The good file has 64 + 2 * 65536 = 131136 bytes. Claiming 16385 frames needs two chunks per
    // channel, 262208 bytes, so it is refused; chunk length 1 needs only 100 * 2 * 4 = 800 bytes
    // of samples, so it passes. With 2^61 frames, two channels of four-byte samples make 2^64
    // bytes, which would wrap to 0.
    const Case cases[] = {
        {"never finished", with(28, quint32(0)), false},
        {"cut by one byte", bytes.left(bytes.size() - 1), false},
        {"longer than needed", bytes + QByteArray(100, 'x'), true},
        {"header only", bytes.left(64), false},
        {"shorter than a header", bytes.left(63), false},
        {"empty", QByteArray(), false},
        {"wrong magic", QByteArray("CVBX") + bytes.mid(4), false},
        {"version 2", with(4, quint32(2)), false},
        {"no channels", with(8, qint32(0)), false},
        {"nine channels", with(8, qint32(9)), false},
        {"negative frames", with(16, qint64(-1)), false},
        {"chunk length 0", with(24, quint32(0)), false},
        {"chunk length 1", with(24, quint32(1)), true},
        {"frames beyond the file", with(16, qint64(16385)), false},
        // Sizes that do not fit in 64 bits must be refused, not wrapped into a small size.
        {"frame count overflowing the size", with(16, std::numeric_limits<qint64>::max()), false},
        {"chunk count overflowing the size", with(16, qint64(1) << 61), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("x.cvblk"));
        writeAll(path, c.bytes);
        // Probing and opening have to agree on every case, as both apply to the same file.
        EXPECT_EQ(probeBlockFile(path), c.accepted);
        QString error;
        auto reader = BlockFileReader::open(path, &error);
        EXPECT_EQ(reader != nullptr, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(error, QStringLiteral("x.cvblk is not a complete audio block."));
        }
    }
    QString error;
    EXPECT_FALSE(BlockFileReader::open(dir.filePath(QStringLiteral("none.cvblk")), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open none.cvblk: "))) << error.toStdString();
    EXPECT_FALSE(probeBlockFile(dir.filePath(QStringLiteral("none.cvblk"))));
}

TEST(BlockFileWriter, FailuresLeaveNoFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.cvblk"));
    QString error;
    {
        BlockFileWriter writer;
        // A refused channel count must be caught before the file is created, as the existence
        // check below shows.
        EXPECT_FALSE(writer.open(path, 9, 48000, &error));
        EXPECT_EQ(error, QStringLiteral("Blocks have 1 to 8 channels."));
        EXPECT_FALSE(writer.open(path, 0, 48000, &error));
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    {
        BlockFileWriter writer;
        ASSERT_TRUE(writer.open(path, 1, 48000));
        const AudioBuffer buffer = numbered(1, 20000);
        EXPECT_TRUE(writer.append(buffer));
        // A buffer with a different channel count than the writer was opened with is refused. The
        // file is visible under its final name while still being written.
        EXPECT_FALSE(writer.append(numbered(2, 10)));
        EXPECT_TRUE(QFileInfo::exists(path));
        // Dropped before finish: the half-written block goes with the writer.
    }
    EXPECT_FALSE(QFileInfo::exists(path));

    // The parent directory does not exist and is not created, so opening fails. Only the start of
    // the message is compared.
    EXPECT_FALSE(writeBlockFile(dir.filePath(QStringLiteral("missing/b.cvblk")), numbered(1, 10), 48000, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot write b.cvblk: "))) << error.toStdString();

    // Finishing a writer that was never opened reports failure.
    BlockFileWriter writer;
    EXPECT_FALSE(writer.finish(&error));
}

TEST(BlockFile, CopiesASourceInPiecesWithProgressAndCancel)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.cvblk"));
    const AudioBuffer buffer = numbered(2, 150000);
    cv::dsp::MemorySource source(buffer, 96000);

    std::vector<double> fractions;
    QString error;
    ASSERT_TRUE(writeBlockFile(path, source, 1000, 140000, [&](double f) { fractions.push_back(f); }, nullptr, &error))
        << error.toStdString();
    // The 140000 frames are copied as 65536 + 65536 + 8928, with progress reported after each
    // piece as the share done so far. The comparison is exact, so the number and order of calls
    // count too.
    EXPECT_EQ(fractions, (std::vector<double>{65536.0 / 140000, 131072.0 / 140000, 1.0}));
    auto reader = BlockFileReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sampleRate(), 96000);
    EXPECT_EQ(reader->frameCount(), 140000);
    std::vector<float> l(140000), r(140000);
    float *ptrs[] = {l.data(), r.data()};
    ASSERT_TRUE(reader->read(0, 140000, ptrs));
    // The copy starts at source frame 1000, which holds 1001. Its last frame is 1000 + 139999 =
    // 140999, holding 141000 on the left and 241000 on the right.
    EXPECT_EQ(l.front(), 1001.0f);
    EXPECT_EQ(l.back(), 141000.0f);
    EXPECT_EQ(r.back(), 241000.0f);
    reader.reset();

    ASSERT_TRUE(writeBlockFile(path, source, 0, 0, {}, nullptr, &error));
    BlockFileInfo info;
    ASSERT_TRUE(probeBlockFile(path, &info));
    EXPECT_EQ(info.frames, 0);
    EXPECT_EQ(QFileInfo(path).size(), 64);

    // The flag is set before the copy begins. The path still holds the valid empty block written
    // above, so this also shows that a cancelled write does not keep the earlier file.
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(writeBlockFile(path, source, 0, 1000, {}, &cancel, &error));
    EXPECT_EQ(error, QStringLiteral("Cancelled."));
    EXPECT_FALSE(QFileInfo::exists(path));

    // The source's own error text must reach the caller unchanged, and the piece copied before the
    // failure must not leave a file behind.
    FailingSource failing;
    EXPECT_FALSE(writeBlockFile(path, failing, 0, 200000, {}, nullptr, &error));
    EXPECT_EQ(error, QStringLiteral("Cannot read gone.wav."));
    EXPECT_FALSE(QFileInfo::exists(path));
}
