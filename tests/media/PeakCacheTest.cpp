/*
 * Checks how peaks are stored on disk and reused: the byte layout of a peak file, the refusal of
 * damaged or mismatched ones, cache hits and rebuilds, and pruning by age. The cache tests write
 * small float WAV files into a temporary folder, request their peaks and wait for the job. File
 * modification times are set by hand, because they decide both whether stored peaks still match
 * their source and which peak file is pruned first.
 */
#include "media/PeakCache.h"
#include "media/TempFolder.h"

#include "CraftedFiles.h"
#include "dsp/MemorySource.h"
#include "support/Signals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

using cv::core::AudioBuffer;
using cv::core::Frames;
using namespace cv::media;
using namespace cv::test;

namespace {

// A 32-bit float WAV of `channels` channels, every sample at `level`.
bool writeFloatWav(const QString &path, int channels, Frames frames, float level)
{
    // The byte count is narrowed to int, so frames * channels * 4 has to stay below 2^31; the
    // largest file here takes 800000 bytes.
    QByteArray data(int(frames * channels * 4), '\0');
    for (qsizetype i = 0; i < data.size(); i += 4)
        std::memcpy(data.data() + i, &level, 4);
    // Format tag 3 marks IEEE float samples in a WAV header, matching the 32 bits per sample.
    return writeBytes(path, riffFile(riffChunk("fmt ", fmtBody(3, channels, 48000, 32)) + riffChunk("data", data)));
}

// An ASSERT in a helper returns from the helper alone, which is why it is void; the calling test
// goes on after such a failure.
void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Gives up after 5000 sleeps and hands the job back even if it is still running, so callers check
// isOk() or isFinished() themselves. A job that is finished from the start comes back without any
// sleep.
std::unique_ptr<PeakBuildJob> finishedJob(PeakCache &cache, const QString &path)
{
    auto job = cache.request(path);
    for (int i = 0; i < 5000 && !job->isFinished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return job;
}

std::shared_ptr<PeakData> peaksOf(const AudioBuffer &buffer)
{
    cv::dsp::MemorySource source(buffer, 44100);
    return buildPeaks(source);
}

} // namespace

TEST(PeakCache, SavesAndLoadsTheStatedLayout)
{
    QTemporaryDir dir;
    const auto data = peaksOf(bufferOf({sine(440, 44100, 1000, -3.0), whiteNoise(1000, -12.0, 7)}));
    ASSERT_TRUE(data);
    // The folders in this path do not exist yet, so writing has to create them.
    const QString file = dir.filePath(QStringLiteral("sub/folder/p.cvpk"));
    QString error;
    ASSERT_TRUE(writePeakFile(*data, file, 12345, 67890, &error)) << error.toStdString();
    const QByteArray bytes = readBytes(file);
    // 1000 frames need 4 + 1 + 1 buckets on the three levels. With three 4-byte floats per bucket
    // and two channels that is 12 * 2 * 6 = 144 bytes after the 64-byte header, 208 in total.
    ASSERT_EQ(bytes.size(), 64 + 12 * 2 * (4 + 1 + 1));
    const uchar *h = reinterpret_cast<const uchar *>(bytes.constData());
    // The header is checked at fixed offsets and in little-endian order, independently of the
    // reader, so a change made to writer and reader alike still fails here.
    EXPECT_EQ(bytes.left(4), QByteArray("CVPK"));
    EXPECT_EQ(qFromLittleEndian<quint32>(h + 4), 1u);
    EXPECT_EQ(qFromLittleEndian<qint32>(h + 8), 2);
    EXPECT_EQ(qFromLittleEndian<qint32>(h + 12), 44100);
    EXPECT_EQ(qFromLittleEndian<qint64>(h + 16), 1000);
    // The source's size is stored at offset 24 and its modification time at 32; readPeakFile()
    // compares both with what the caller passes.
    EXPECT_EQ(qFromLittleEndian<qint64>(h + 24), 12345);
    EXPECT_EQ(qFromLittleEndian<qint64>(h + 32), 67890);
    EXPECT_EQ(qFromLittleEndian<quint32>(h + 40), 3u);
    EXPECT_EQ(qFromLittleEndian<quint32>(h + 44), 256u);
    EXPECT_EQ(qFromLittleEndian<quint32>(h + 48), 4096u);
    EXPECT_EQ(qFromLittleEndian<quint32>(h + 52), 65536u);
    EXPECT_EQ(bytes.mid(56, 8), QByteArray(8, '\0'));
    // Level 0 follows the header: bucket 0 of channel 0 first.
    float first[3];
    std::memcpy(first, bytes.constData() + 64, sizeof first);
    EXPECT_EQ(first[0], data->minAt(0, 0, 0));
    EXPECT_EQ(first[1], data->maxAt(0, 0, 0));

    const auto loaded = readPeakFile(file, 12345, 67890);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isComplete());
    EXPECT_EQ(loaded->channels, 2);
    EXPECT_EQ(loaded->frames, 1000);
    EXPECT_EQ(loaded->sampleRate, 44100);
    for (size_t l = 0; l < 3; ++l)
        EXPECT_EQ(loaded->levels[l].values, data->levels[l].values);
    // Passing -1 for both skips the comparison with the source: the file holds 12345 and 67890 and
    // is still accepted.
    EXPECT_TRUE(readPeakFile(file, -1, -1));

    // New peak data with frames in it starts out wholly missing, so writing it is refused.
    PeakData partial(1, 1000, 8000);
    EXPECT_FALSE(writePeakFile(partial, file, 0, 0, &error));
    EXPECT_EQ(error, QStringLiteral("The peaks are not complete."));

    // The size stated for a one-hour stereo file at 48 kHz: about 16.5 MiB.
    const qint64 frames = 3600LL * 48000;
    // 172800000 frames give 675000 + 42188 + 2637 buckets; at 24 bytes each plus the header that
    // is 17275864 bytes, or 16.48 MiB.
    const qint64 hour = 64 + 12 * 2 * ((frames + 255) / 256 + (frames + 4095) / 4096 + (frames + 65535) / 65536);
    EXPECT_NEAR(double(hour) / (1 << 20), 16.5, 0.1);
}

TEST(PeakCache, RefusesDamagedAndForeignFiles)
{
    QTemporaryDir dir;
    const auto data = peaksOf(bufferOf({sine(440, 44100, 1000, -3.0), sine(440, 44100, 1000, -9.0)}));
    const QString file = dir.filePath(QStringLiteral("p.cvpk"));
    ASSERT_TRUE(writePeakFile(*data, file, 100, 200));
    const QByteArray good = readBytes(file);
    // Returns a copy of the good file with one header field replaced. The type of the value
    // decides how many bytes are overwritten, hence the explicit casts in the cases.
    const auto with = [&](int offset, auto value) {
        QByteArray b = good;
        qToLittleEndian(value, b.data() + offset);
        return b;
    };
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // The good file was written for size 100 and time 200. The frame count 1025 is the smallest
    // that shows: it needs a fifth level-0 bucket, while 1001 to 1024 frames would still fit the
    // same file size.
    const Case cases[] = {
        {"another source size", with(24, qint64(101))},
        {"another modification time", with(32, qint64(201))},
        {"one byte more", good + QByteArray(1, '\0')},
        {"one byte less", good.left(good.size() - 1)},
        {"header only", good.left(64)},
        {"short header", good.left(40)},
        {"wrong magic", QByteArray("CVPX") + good.mid(4)},
        {"version 2", with(4, quint32(2))},
        {"two levels", with(40, quint32(2))},
        {"other bucket size", with(48, quint32(8192))},
        {"no channels", with(8, qint32(0))},
        {"ten channels", with(8, qint32(10))},
        {"negative frames", with(16, qint64(-1))},
        {"more frames than the file holds", with(16, qint64(1025))},
        // A frame count whose level size overflows 64 bits is refused before any allocation.
        {"overflowing frame count", with(16, std::numeric_limits<qint64>::max())},
        {"huge frame count", with(16, qint64(1) << 60)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole file is rewritten for each case, so no damage carries over from the case
        // before.
        ASSERT_TRUE(writeBytes(file, c.bytes));
        EXPECT_FALSE(readPeakFile(file, 100, 200));
    }
    EXPECT_FALSE(readPeakFile(dir.filePath(QStringLiteral("none.cvpk")), -1, -1));
}

TEST(PeakCache, SecondRequestReusesThePeakFileAndATouchedSourceRebuilds)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("take.wav"));
    ASSERT_TRUE(writeFloatWav(wav, 2, 100000, 0.5f));
    // Fixed once and set again after the rewrite below, since writing the file would otherwise
    // give it a new time and turn the expected hit into a rebuild.
    const QDateTime stamp = QDateTime::currentDateTime().addSecs(-100);
    setModified(wav, stamp);
    // The limit of 1 GiB is far above what these files need, so pruning cannot disturb the test.
    PeakCache cache(dir.filePath(QStringLiteral("Peaks")), 1 << 30);

    auto first = finishedJob(cache, wav);
    ASSERT_TRUE(first->isOk()) << first->errorString().toStdString();
    EXPECT_FLOAT_EQ(first->peaks()->maxAt(2, 1, 0), 0.5f);
    const PeakFileKey key = peakFileKey(wav);
    EXPECT_EQ(key.path, QFileInfo(wav).absoluteFilePath());
    // The name is derived from the key of the source's current state, so it has to be computed
    // while the file still has the time in question.
    const QString peakFile = cache.folder() + QLatin1Char('/') + peakFileName(key);
    ASSERT_TRUE(QFileInfo::exists(peakFile));

    // Same size and time, other samples: a cache hit hands out the stored peaks, which
    // shows that nothing was decoded.
    ASSERT_TRUE(writeFloatWav(wav, 2, 100000, 0.25f));
    setModified(wav, stamp);
    // Requested without waiting: a hit has to return a job that is already finished.
    auto second = cache.request(wav);
    EXPECT_TRUE(second->isFinished());
    EXPECT_TRUE(second->isOk());
    EXPECT_FLOAT_EQ(second->peaks()->maxAt(2, 1, 0), 0.5f);

    // A touched file is another source state: its peaks are built again.
    setModified(wav, stamp.addSecs(10));
    auto third = finishedJob(cache, wav);
    ASSERT_TRUE(third->isOk());
    // 0.25 is the level of the rewritten samples, so this time the source was really decoded.
    EXPECT_FLOAT_EQ(third->peaks()->maxAt(2, 1, 0), 0.25f);
    EXPECT_TRUE(QFileInfo::exists(cache.folder() + QLatin1Char('/') + peakFileName(peakFileKey(wav))));

    // A damaged peak file under the right name is rebuilt and replaced.
    const QString current = cache.folder() + QLatin1Char('/') + peakFileName(peakFileKey(wav));
    // The header stays valid and still matches the source; the extra byte at the end is what makes
    // load() refuse the file.
    ASSERT_TRUE(writeBytes(current, readBytes(current) + "x"));
    EXPECT_FALSE(cache.load(wav));
    auto fourth = finishedJob(cache, wav);
    ASSERT_TRUE(fourth->isOk());
    EXPECT_TRUE(cache.load(wav));

    // A source that does not exist still yields a job, one that finishes with an error, so callers
    // need no separate path for it.
    auto missing = finishedJob(cache, dir.filePath(QStringLiteral("none.wav")));
    EXPECT_TRUE(missing->isFinished());
    EXPECT_FALSE(missing->isOk());
    EXPECT_EQ(missing->errorString(), QStringLiteral("File not found: %1").arg(dir.filePath(QStringLiteral("none.wav"))));
}

TEST(PeakCache, PruningRemovesTheLeastRecentlyUsedFirst)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Peaks"));
    PeakCache cache(folder, 1 << 30);
    QStringList wavs;
    for (int i = 0; i < 3; ++i) {
        wavs << dir.filePath(QStringLiteral("s%1.wav").arg(i));
        // Equal lengths give peak files of equal size, which the arithmetic below relies on: 20 +
        // 2 + 1 buckets of 12 bytes plus the header make 340 bytes.
        ASSERT_TRUE(writeFloatWav(wavs.back(), 1, 5000, 0.1f * float(i + 1)));
        ASSERT_TRUE(finishedJob(cache, wavs.back())->isOk());
    }
    const auto peakFileOf = [&](int i) { return folder + QLatin1Char('/') + peakFileName(peakFileKey(wavs[i])); };
    // Make the files' ages distinct, oldest first 0, 1, 2; then use file 0, which makes it the newest.
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 3; ++i)
        setModified(peakFileOf(i), now.addSecs(-300 + 10 * i));
    // Loading has to renew the peak file's modification time. Without that, file 0 would stay the
    // oldest and be pruned instead of file 1.
    ASSERT_TRUE(cache.load(wavs[0]));
    const qint64 each = QFileInfo(peakFileOf(0)).size();
    ASSERT_EQ(folderSize(folder), 3 * each);

    // The limit is one byte below the total of 1020, so removing a single file is enough. The
    // return value is the number of bytes removed, 340.
    EXPECT_EQ(prunePeakFiles(folder, 3 * each - 1), each);
    EXPECT_FALSE(QFileInfo::exists(peakFileOf(1)));
    EXPECT_TRUE(QFileInfo::exists(peakFileOf(0)));
    EXPECT_TRUE(QFileInfo::exists(peakFileOf(2)));

    // With a limit of 0 the save of a new file prunes every peak file, the new one too.
    cache.setLimit(0);
    EXPECT_EQ(cache.limit(), 0);
    const QString fresh = dir.filePath(QStringLiteral("fresh.wav"));
    ASSERT_TRUE(writeFloatWav(fresh, 1, 5000, 0.9f));
    // The job succeeds although its peak file does not survive. As the folder is checked at once,
    // saving and pruning have to be over before the job counts as finished.
    ASSERT_TRUE(finishedJob(cache, fresh)->isOk());
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.cvpk")}, QDir::Files).isEmpty());
}
