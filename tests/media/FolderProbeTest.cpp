/*
 * Checks the folder listing, the background probe of many files and the short preview reads
 * against files made in temporary folders. Listings are compared by name and order, so a changed
 * sort rule fails here. The probe reports through directly connected signals, which puts the slots
 * on its scan thread; the test guards the shared list with a mutex and relies on stop to end that
 * thread before the last counts. Previews are read from a WAV whose samples are frame numbers,
 * then from a FLAC when ffmpeg is installed.
 */
#include "media/FolderProbe.h"

#include "FfmpegFixtures.h"
#include "support/Waiting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cv::media;
using namespace cv::test;

namespace {

// A 16-bit stereo WAV whose left channel holds frame numbers, so excerpts show where they start.
bool writeCountingWav(const QString &path, int frames)
{
    QByteArray data;
    // The mask keeps the value in the positive half of a 16-bit sample: frame 4000 reads back as
    // 4000/32768, and numbering starts again from 0 at frame 32768.
    for (int f = 0; f < frames; ++f)
        data += le16(uint32_t(f & 0x7FFF)) + le16(0);
    return writeBytes(path, riffFile(riffChunk("fmt ", fmtBody(1, 2, 8000, 16)) + riffChunk("data", data)));
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

TEST(FolderProbe, ExtensionsAndListingOrder)
{
    const QStringList &extensions = audioExtensions();
    EXPECT_EQ(extensions.size(), 44);
    EXPECT_EQ(extensions.first(), QStringLiteral("wav"));
    EXPECT_EQ(extensions.last(), QStringLiteral("flv"));
    EXPECT_TRUE(extensions.contains(QStringLiteral("mkv")));

    QTemporaryDir dir;
    // The three spellings of take.wav are separate files only on a case-sensitive file system.
    // Four of the twelve names must stay out of the listing: the two that start with a dot,
    // notes.txt and noext.
    for (const char *name : {"Take.WAV", "b.mp3", "A.flac", "notes.txt", ".~lock.wav", "track10.wav", "track2.wav",
                             "film.mkv", ".hidden.wav", "noext", "take.wav", "TAKE.wav"})
        ASSERT_TRUE(touch(dir.filePath(QString::fromLatin1(name))));
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // A folder must not be listed as a file, even with an audio extension.
    QDir(dir.path()).mkdir(QStringLiteral("folder.wav"));
    ASSERT_TRUE(touch(dir.filePath(QStringLiteral("sub/c.wav"))));

    const auto names = [&](const QStringList &paths) {
        QStringList out;
        for (const QString &p : paths)
            out << QDir(dir.path()).relativeFilePath(p);
        return out;
    };
    // Case is ignored first, and names that differ only in case follow character codes: TAKE,
    // Take, take. Digits compare as characters, so track10 comes before track2.
    EXPECT_EQ(names(listAudioFiles(dir.path(), false)),
              (QStringList{"A.flac", "b.mp3", "film.mkv", "TAKE.wav", "Take.WAV", "take.wav", "track10.wav",
                           "track2.wav"}));
    // The whole relative path takes part in the sort: sub/c.wav falls between film.mkv and
    // TAKE.wav, not after the top folder's own files.
    EXPECT_EQ(names(listAudioFiles(dir.path(), true)),
              (QStringList{"A.flac", "b.mp3", "film.mkv", "sub/c.wav", "TAKE.wav", "Take.WAV", "take.wav",
                           "track10.wav", "track2.wav"}));
    EXPECT_TRUE(listAudioFiles(dir.filePath(QStringLiteral("missing")), false).isEmpty());
}

// A name that is not UTF-8 lists as its look-alike with U+FFFD: it is left out, so that no
// batch reads or writes the look-alike in its place, and the look-alike itself is listed once.
TEST(FolderProbe, NamesThatAreNotUtf8AreLeftOut)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir((folder + "/sub\xe9").constData(), 0700), 0);
    // A failed creat returns -1, on which close fails too, so one check covers both calls.
    ASSERT_EQ(::close(::creat((folder + "/alone\xe9.wav").constData(), 0600)), 0);
    ASSERT_EQ(::close(::creat((folder + "/keep\xe9.wav").constData(), 0600)), 0);
    ASSERT_EQ(::close(::creat((folder + "/sub\xe9/inner.wav").constData(), 0600)), 0);
    const QString lookalike = dir.filePath(QStringLiteral("keep\uFFFD.wav"));
    ASSERT_TRUE(touch(lookalike));
    EXPECT_EQ(listAudioFiles(dir.path(), true), QStringList{lookalike});
    // Removed by raw bytes, the folder last, because remove takes a directory only when it is
    // empty.
    for (const char *name : {"/alone\xe9.wav", "/keep\xe9.wav", "/sub\xe9/inner.wav", "/sub\xe9"})
        ::remove((folder + name).constData());
}

TEST(FolderProbe, ReportsEveryFileInOrderThenFinishes)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("a.wav"));
    const QString bad = dir.filePath(QStringLiteral("b.wav"));
    ASSERT_TRUE(writeCountingWav(good, 800));
    ASSERT_TRUE(writeBytes(bad, "not audio at all"));

    std::mutex mutex;
    QStringList order;
    QList<bool> valid;
    std::atomic<int> finished{0};
    FolderProbe probe;
    QObject::connect(&probe, &FolderProbe::fileProbed, &probe, [&](const AudioFileInfo &info) {
        std::lock_guard lock(mutex);
        order << info.path;
        valid << info.valid;
        if (!info.valid) {
            EXPECT_FALSE(info.error.isEmpty());
        }
    }, Qt::DirectConnection);
    // A direct connection runs the slot on the emitting thread, so delivery needs no event loop;
    // the counter is atomic because this thread polls it meanwhile.
    QObject::connect(&probe, &FolderProbe::finished, &probe, [&] { ++finished; }, Qt::DirectConnection);

    // The path that does not exist is still reported, as invalid and in its place, rather than
    // skipped.
    probe.start({good, bad, dir.filePath(QStringLiteral("gone.wav"))});
    ASSERT_TRUE(cv::test::waitUntil([&] { return finished.load() == 1; }));
    probe.stop();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(order, (QStringList{good, bad, dir.filePath(QStringLiteral("gone.wav"))}));
    EXPECT_EQ(valid, (QList<bool>{true, false, false}));

    // A new start ends the running scan first; after stop nothing more arrives.
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many << good;
    order.clear();
    probe.start(many);
    probe.start(many);
    probe.stop();
    const qsizetype seen = [&] {
        std::lock_guard lock(mutex);
        return order.size();
    }();
    // One from the first scan and one from each of the two starts: a scan that is cut short still
    // emits finished, exactly once.
    EXPECT_EQ(finished.load(), 3);
    // stop joined the scan's thread and every entry arrives on it: none can come later.
    std::lock_guard lock(mutex);
    EXPECT_EQ(order.size(), seen);
    // Two complete scans would give 2 * 2000 entries, so fewer proves that at least one was cut
    // short.
    EXPECT_LT(seen, 4000);
}

TEST(FolderProbe, PreviewExcerpts)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("count.wav"));
    ASSERT_TRUE(writeCountingWav(wav, 8000)); // one second at 8 kHz
    struct Case {
        double start, length;
        qint64 frames;
        float first; // left sample of the first frame
    };
    // At 8000 Hz, 0.5 s is frame 4000 and 0.1 s is 800 frames. A length past the end is clipped to
    // the file; a negative start moves to 0 without shortening the length, so 0.001 s still gives
    // 8 frames.
    const Case cases[] = {
        {0.0, 30.0, 8000, 0.0f},
        {0.5, 0.1, 800, 4000.0f / 32768},
        {0.25, 1e-9, 1, 2000.0f / 32768}, // shorter than a frame: one frame
        {-1.0, 0.001, 8, 0.0f},
        {2.0, 1.0, 0, 0.0f}, // beyond the end: empty
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.length);
        const PreviewAudio preview = readPreviewAudio(wav, c.start, c.length);
        ASSERT_TRUE(preview.ok) << preview.error.toStdString();
        EXPECT_EQ(preview.sampleRate, 8000);
        EXPECT_EQ(preview.audio.channels, 2);
        ASSERT_EQ(preview.audio.frames, c.frames);
        if (c.frames > 0) {
            // Exact comparison works because a 16-bit value divided by 32768 fits a float without
            // rounding. The guard is needed because an empty excerpt has no first sample.
            EXPECT_EQ(preview.audio.channel(0)[0], c.first);
        }
    }
    const PreviewAudio missing = readPreviewAudio(dir.filePath(QStringLiteral("gone.wav")), 0, 30);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.isEmpty());

    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const QString flac = dir.filePath(QStringLiteral("tone.flac"));
    ASSERT_TRUE(makeToneFile(flac, 44100, 3.0, {"-c:a", "flac"}));
    const PreviewAudio compressed = readPreviewAudio(flac, 1.0, 0.5);
    ASSERT_TRUE(compressed.ok) << compressed.error.toStdString();
    EXPECT_EQ(compressed.sampleRate, 44100);
    EXPECT_EQ(compressed.audio.channels, 2);
    EXPECT_EQ(compressed.audio.frames, 22050);
    // The tones reach about 0.4 and 0.3, so a peak above 0.2 rules out a silent excerpt of the
    // right length.
    EXPECT_GT(compressed.audio.peak(), 0.2f);
}
