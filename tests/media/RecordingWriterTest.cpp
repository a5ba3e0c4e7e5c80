/*
 * Records takes into temporary directories and reads them back, comparing frame counts and samples
 * and, for finished takes, the size fields in the file. A take runs through start(), any number of
 * append() calls and finish(); the tests also end it by killing the process, destroying the writer
 * or making a write fail. Two tests run the writer in a forked child, since they kill the process
 * or lower its file-size limit, and the parent then judges the file left behind.
 */
#include "media/RecordingWriter.h"

#include "CraftedFiles.h"
#include "media/AudioReader.h"
#include "support/Signals.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace cv::media;
using cv::test::readBytes;

namespace {

// Returns one vector per channel. If the file cannot be opened the result is empty and *channels
// and *frames keep their old values, so callers set them to 0 first. A failed read still returns
// the buffers, so the error text has to be checked too; `error` must not be null.
std::vector<std::vector<float>> readAllFrames(const QString &path, int *channels, qint64 *frames, QString *error)
{
    auto reader = openSource(path, RateRequest{}, error);
    if (!reader)
        return {};
    *channels = reader->channelCount();
    *frames = reader->frameCount();
    std::vector<std::vector<float>> out(static_cast<size_t>(*channels), std::vector<float>(static_cast<size_t>(*frames)));
    std::vector<float *> ptrs;
    for (auto &c : out)
        ptrs.push_back(c.data());
    if (!reader->read(0, *frames, ptrs.data()))
        *error = reader->errorString();
    return out;
}

// A stereo block whose left channel counts up from `first` in steps of 1/65536 and
// whose right channel is its negation: exact in 32-bit float, so every frame names itself.
std::vector<std::vector<float>> ramp(qint64 first, qint64 frames)
{
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<size_t>(frames)));
    for (qint64 i = 0; i < frames; ++i) {
        // Dividing by a power of two changes only the exponent, so nothing is rounded while first
        // + i stays within 2^24. Frame 2000 becomes 0.030517578125.
        out[0][size_t(i)] = float(first + i) / 65536.0f;
        out[1][size_t(i)] = -out[0][size_t(i)];
    }
    return out;
}

// The block needs at least one channel, whose length is taken as the frame count for the rest. The
// channel count is not passed on, so the block must have as many channels as the format given to
// start().
bool appendBlock(RecordingWriter &writer, const std::vector<std::vector<float>> &block)
{
    std::vector<const float *> ptrs;
    for (const auto &c : block)
        ptrs.push_back(c.data());
    return writer.append(ptrs.data(), qint64(block.front().size()));
}

} // namespace

TEST(RecordingWriter, KilledAfterACheckpointLeavesAPlayableFileUpToIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    // The child leaves only by SIGKILL or _exit(), which run no destructors: the writer's would
    // finish the take, and the QTemporaryDir's would delete the directory the parent still reads.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child records and is killed before it can finish: nothing after the last
        // checkpoint is promised, everything before it is.
        RecordingWriter writer;
        RecordingFormat format;
        // The 400 ms pause below outlasts this interval, so a checkpoint is due with the second
        // block; the third follows at once, too soon for another.
        format.flushIntervalMs = 300;
        if (!writer.start(path, format))
            ::_exit(2);
        appendBlock(writer, ramp(0, 1000));
        ::usleep(400 * 1000);
        appendBlock(writer, ramp(1000, 1000)); // checkpoint: 2000 frames
        appendBlock(writer, ramp(2000, 1000)); // written, not yet accounted for
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status of 2 would mean that start() failed, 3 that the child survived its own kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // A frame is two 4-byte samples, so the three blocks make 24000 bytes. They are in the file,
    // yet the reader must report the 2000 frames of the checkpoint.
    EXPECT_GE(QFileInfo(path).size(), 3000 * 8);

    int channels = 0;
    qint64 frames = 0;
    QString error;
    const auto audio = readAllFrames(path, &channels, &frames, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(frames, 2000);
    EXPECT_EQ(audio, ramp(0, 2000));
}

TEST(RecordingWriter, FinishedTakesAcrossSampleTypes)
{
    QTemporaryDir dir;
    struct Case {
        SampleType type;
        int channels;
        qint64 frames;
        double tolerance;
    };
    // The tolerance is one quantisation step for 16 and 24 bits and about two for 32 bits; float
    // samples must come back unchanged.
    const Case cases[] = {
        {SampleS16, 2, 40000, 1.0 / 32768},
        {SampleS24, 1, 40001, 1.0 / 8388608}, // odd data size: a pad byte follows
        {SampleS32, 2, 1000, 1e-9},
        {SampleF32, 8, 17000, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.channels << " channels");
        const QString path = dir.filePath(QStringLiteral("take%1.wav").arg(c.type));
        const std::vector<float> signal = cv::test::sine(997.0, 44100, c.frames, -1.0);
        // The channels share one signal, so a single reference serves for comparing each of them.
        std::vector<const float *> ptrs(static_cast<size_t>(c.channels), signal.data());
        RecordingWriter writer;
        QString error;
        ASSERT_TRUE(writer.start(path, {44100, c.channels, c.type, 0}, &error)) << error.toStdString();
        // The refused second start() must not disturb the running take, which the checks on the
        // same file below confirm.
        EXPECT_FALSE(writer.start(path, {}, &error));
        EXPECT_EQ(error, QStringLiteral("A recording is already in progress."));
        // Uneven pieces, with an empty one between.
        ASSERT_TRUE(writer.append(ptrs.data(), 123));
        ASSERT_TRUE(writer.append(ptrs.data(), 0));
        // append() takes no offset, so the pointers themselves move past the 123 frames already
        // written.
        std::vector<const float *> rest;
        for (const float *p : ptrs)
            rest.push_back(p + 123);
        ASSERT_TRUE(writer.append(rest.data(), c.frames - 123));
        const RecordingResult result = writer.finish();
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.path, path);
        const qint64 expectedFrames = c.frames;
        EXPECT_EQ(result.frames, expectedFrames);

        const QByteArray bytes = readBytes(path);
        // 40001 mono frames of 24 bits give 120003 bytes, an odd size.
        const qint64 dataBytes = expectedFrames * c.channels * bitsPerSample(c.type) / 8;
        const qsizetype dataAt = bytes.indexOf("data");
        ASSERT_GT(dataAt, 0);
        // The four bytes after the chunk name hold its size without the pad byte; the samples
        // start eight bytes after the name.
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + dataAt + 4), quint32(dataBytes));
        EXPECT_EQ(bytes.size(), dataAt + 8 + dataBytes + (dataBytes % 2));
        // The RIFF size leaves out its own 8-byte header but does count the pad byte.
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(bytes.size() - 8));

        int channels = 0;
        qint64 frames = 0;
        const auto audio = readAllFrames(path, &channels, &frames, &error);
        ASSERT_EQ(channels, c.channels);
        ASSERT_EQ(frames, expectedFrames);
        double worst = 0.0;
        for (int ch = 0; ch < channels; ++ch)
            for (qint64 i = 0; i < frames; ++i)
                worst = std::max(worst, std::abs(double(audio[size_t(ch)][size_t(i)]) - signal[size_t(i)]));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST(RecordingWriter, RefusedSettingsAndCallsOutOfTurn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    struct Case {
        RecordingFormat format;
        const char *message;
    };
    const char *settings = "The recording settings are not valid.";
    const char *types = "Recordings are 16, 24 or 32-bit PCM or 32-bit float.";
    // Channel counts 0 and 9 lie one step outside 1 and 8, which the test above records
    // successfully.
    const Case cases[] = {
        {{48000, 0, SampleS16, 1000}, settings},   {{48000, 9, SampleS16, 1000}, settings},
        {{7999, 2, SampleS16, 1000}, settings},    {{192001, 2, SampleS16, 1000}, settings},
        {{48000, 2, SampleU8, 1000}, types},       {{48000, 2, SampleF64, 1000}, types},
        {{48000, 2, SampleALaw, 1000}, types},
    };
    for (const Case &c : cases) {
        RecordingWriter writer;
        QString error;
        EXPECT_FALSE(writer.start(path, c.format, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.message));
    }
    // The refused formats share one path, so a single check shows that none of them left a file.
    EXPECT_FALSE(QFileInfo::exists(path));

    // Without a start(), append() refuses the block and finish() returns an error, not an empty
    // success.
    RecordingWriter writer;
    const float sample = 0.5f;
    const float *one[] = {&sample, &sample};
    EXPECT_FALSE(writer.append(one, 1));
    const RecordingResult result = writer.finish();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("No recording is in progress."));

    QString error;
    EXPECT_FALSE(writer.start(dir.filePath(QStringLiteral("no/such/take.wav")), {}, &error));
    // Only the beginning is compared, because the reason after the colon depends on the system.
    // The message names the file without its directory.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot write take.wav: "))) << error.toStdString();
}

TEST(RecordingWriter, DestroyedMidTakeFinishesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    {
        RecordingWriter writer;
        RecordingFormat format;
        // At over 16 minutes no timed checkpoint falls due during the test, so the frame count has
        // to be settled when the writer goes out of scope.
        format.flushIntervalMs = 1000000;
        ASSERT_TRUE(writer.start(path, format));
        ASSERT_TRUE(appendBlock(writer, ramp(0, 5000)));
    }
    int channels = 0;
    qint64 frames = 0;
    QString error;
    const auto audio = readAllFrames(path, &channels, &frames, &error);
    EXPECT_EQ(frames, 5000);
    EXPECT_EQ(audio, ramp(0, 5000));
}

TEST(RecordingWriter, AFailedWriteStopsTheTakeWithItsFirstError)
{
    // The file-size limit makes writes past 100000 bytes fail (EFBIG) in a child process.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    // Expectations that failed in the child would not reach the parent's test run, so the child
    // sends its results through a pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ at its default the write past the limit would kill the child; ignored, it
        // lets write() return the error.
        const rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        RecordingWriter writer;
        RecordingFormat format{48000, 1, SampleF32, 0};
        std::vector<float> block(10000, 0.25f);
        const float *ptrs[] = {block.data()};
        QByteArray report;
        if (writer.start(path, format)) {
            int accepted = 0;
            // The cap of 20 ends the loop even if the limit has no effect.
            while (accepted < 20 && writer.append(ptrs, 10000))
                ++accepted;
            const bool refusedAfter = !writer.append(ptrs, 10000);
            const RecordingResult result = writer.finish();
            // The expected report begins "2 1 0 20000", followed by the error text. If start()
            // fails it stays empty.
            report = QByteArray::number(accepted) + ' ' + QByteArray::number(refusedAfter) + ' '
                     + QByteArray::number(result.ok) + ' ' + QByteArray::number(result.frames) + ' '
                     + result.error.toUtf8();
        }
        if (::write(fds[1], report.constData(), size_t(report.size())) < 0)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray report;
    char buffer[512];
    // read() returns 0 only once every write end is closed, the parent's just above and the
    // child's at its exit; with one open the loop would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, n);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    // Two blocks of 40000 bytes fit under the limit; the third fails and stays failed.
    const QList<QByteArray> parts = report.split(' ');
    // The error text contains spaces and splits further, hence "at least"; an empty report gives
    // one part and stops here, before the indexing.
    ASSERT_GE(parts.size(), 5) << report.toStdString();
    EXPECT_EQ(parts[0], "2");
    EXPECT_EQ(parts[1], "1");
    EXPECT_EQ(parts[2], "0");
    EXPECT_EQ(parts[3], "20000");
    EXPECT_TRUE(report.contains("Cannot write take.wav: ")) << report.toStdString();
    // What was written before the failure is still a readable take.
    int channels = 0;
    qint64 frames = 0;
    QString error;
    readAllFrames(path, &channels, &frames, &error);
    // The limit leaves room for part of the third block, but only the two accepted blocks may
    // count.
    EXPECT_EQ(frames, 20000);
}
