/*
 * Exercises a store that gives numeric ids to audio held in files, and follows what becomes of
 * those files on disk. A source is imported, written or adopted and yields an id, with 0 for
 * failure; the id then leads to its info, descriptor and reader, while retain and release count
 * its holders. When the last holder lets go, the block leaves the store; a file the store owns is
 * deleted with it, while a file the user imported stays. The later tests turn to the folders of
 * ended processes, made by forked children, and check what the sweep at start deletes and what it
 * has to leave alone.
 */
#include "services/BlockStoreImpl.h"

#include "BlockStoreTestSupport.h"
#include "dsp/MemorySource.h"
#include "media/AtomicWrite.h"
#include "media/BlockFile.h"
#include "services/Session.h"
#include "support/Signals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>


using namespace cv;
using namespace cv::services;
using cv::test::StoreFixture;

namespace {

// The value repeats after 500 frames, so long buffers stay below full scale: channel 1 peaks at 2
// * 0.001 * 499 = 0.998.
core::AudioBuffer rampBuffer(int channels, core::Frames frames)
{
    return test::bufferOf(channels, frames, [](int c, int64_t f) { return float(c + 1) * 0.001f * float(f % 500); });
}

// Sorted by name, so that listings taken before and after a step can be compared as whole lists.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Import looks a path up in an index before it makes a block, so a second import of the same file
// returns the first id. The test then takes the path out of the index and shows that the block
// itself outlives its entry.
TEST(BlockStore, SameFileGivesSameBlockByCleanedPath)
{
    StoreFixture f;
    const QString take = f.wav(QStringLiteral("take.wav"), 2, 44100, 1000);
    // The name differs from the first in case alone, while channels, rate, length and seed all
    // differ, so a mix-up of the two blocks shows in the samples.
    const QString upper = f.wav(QStringLiteral("Take.wav"), 1, 22050, 300, 5);

    QString error;
    media::AudioFileInfo info;
    const core::Id id = f.store->importFile(take, &error, &info);
    // Ids count up from 1, which leaves 0 free to mean that no block was made.
    ASSERT_EQ(id, 1u) << error.toStdString();
    EXPECT_EQ(info.frames, 1000);
    EXPECT_EQ(info.channels, 2);
    // No folder x exists, so the path has to be cleaned as text; asking the file system to walk
    // through x would fail.
    EXPECT_EQ(f.store->importFile(f.userFolder + QStringLiteral("/x/../take.wav")), id);
    EXPECT_EQ(f.store->importFile(f.userFolder + QStringLiteral("//./take.wav"), nullptr, &info), id);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.frames, 1000);
    EXPECT_EQ(f.store->blockForFile(take), id);
    // Letter case makes another file on this platform.
    const core::Id other = f.store->importFile(upper);
    EXPECT_EQ(other, 2u);

    const model::BlockInfo block = f.store->info(id);
    EXPECT_EQ(block.kind, int(BlockKind::File));
    EXPECT_EQ(block.frames, 1000);
    EXPECT_EQ(block.channels, 2);
    EXPECT_EQ(block.sampleRate, 44100);
    EXPECT_EQ(block.path, take);
    EXPECT_EQ(test::readBlock(*f.store, id), test::rampChannels(2, 1000));
    EXPECT_EQ(test::readBlock(*f.store, other), test::rampChannels(1, 300, 5));

    // Forgetting cuts the link from path to block and drops originalPath from the descriptor, but
    // the block keeps its id and stays in the store. The next import of the same path therefore
    // makes block 3 instead of finding block 1.
    f.store->forgetFile(take);
    EXPECT_EQ(f.store->blockForFile(take), 0u);
    const core::Id fresh = f.store->importFile(take);
    EXPECT_EQ(fresh, 3u);
    EXPECT_TRUE(f.store->contains(id));
    EXPECT_FALSE(f.store->descriptor(id).contains(QStringLiteral("originalPath")));
    EXPECT_EQ(f.store->descriptor(fresh).value(QStringLiteral("originalPath")).toString(), take);
}

// A block of an imported file reads the user's own file, which can change underneath it. Opening
// has to fail in that case, because edits made against the old samples would otherwise play the
// new ones.
TEST(BlockStore, FileRewrittenAfterImportIsDetected)
{
    StoreFixture f;
    const struct {
        const char *name;
        int64_t newFrames;
    } cases[] = {{"same size", 800}, {"other size", 1200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = f.wav(QString::fromLatin1(c.name) + QStringLiteral(".wav"), 1, 8000, 800, 1);
        const core::Id old = f.store->importFile(path);
        ASSERT_NE(old, 0u);
        // This hold keeps the old block in the store while the same path is imported again, so
        // that two blocks name one file.
        f.store->retain(old);
        ASSERT_FALSE(test::readBlock(*f.store, old).empty());

        // Another program writes the file again, keeping its name.
        ASSERT_TRUE(test::writeWav16(path, 1, 8000, c.newFrames, 2));
        QString error;
        EXPECT_EQ(f.store->open(old, &error), nullptr);
        EXPECT_EQ(error, QStringLiteral("\"%1\" has changed since the edits were made.").arg(path));

        const core::Id fresh = f.store->importFile(path);
        EXPECT_NE(fresh, old);
        EXPECT_EQ(f.store->blockForFile(path), fresh);
        EXPECT_EQ(test::readBlock(*f.store, fresh), test::rampChannels(1, c.newFrames, 2));
        // The old block keeps its holder, and dropping it later leaves the new one indexed.
        EXPECT_TRUE(f.store->contains(old));
        // Removing the old block must not clear the index entry for its path, since that entry now
        // belongs to the fresh block.
        f.store->release(old);
        EXPECT_FALSE(f.store->contains(old));
        EXPECT_EQ(f.store->blockForFile(path), fresh);
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}

// A written block starts with no holders. Its file lives until the count falls back to zero, or
// until remove is called while nobody holds it, and the removal callback then reports the id once.
TEST(BlockStore, TempFileGoesWithTheLastReleaseAndNotBefore)
{
    StoreFixture f;
    std::vector<core::Id> removed;
    f.store->setRemovalCallback([&](core::Id id) { removed.push_back(id); });

    QString error;
    const core::Id id = f.store->writeBufferBlock(rampBuffer(2, 70000), 48000, &error);
    ASSERT_NE(id, 0u) << error.toStdString();
    const QString path = f.store->info(id).path;
    EXPECT_EQ(QFileInfo(path).absolutePath(), f.store->tempFolderPath());
    EXPECT_TRUE(path.endsWith(QStringLiteral(".cvblk")));
    EXPECT_EQ(f.store->descriptor(id).value(QStringLiteral("kind")).toString(), QStringLiteral("temp"));

    f.store->retain(id); // a document
    f.store->retain(id); // a reader of the same state
    // With two holders left, remove changes nothing: the block stays and still opens.
    f.store->remove(id);
    EXPECT_TRUE(f.store->contains(id));
    // The reader is not a holder. It is still open when the second release deletes the file, which
    // POSIX allows: the name goes while the open file remains readable.
    auto reader = f.store->open(id);
    ASSERT_NE(reader, nullptr);
    f.store->release(id);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(removed.empty());
    f.store->release(id);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(f.store->contains(id));
    EXPECT_EQ(removed, std::vector<core::Id>{id});
    // The block is already gone, so a surplus release or remove has to be harmless and must not
    // report the id a second time.
    f.store->release(id);
    f.store->remove(id);
    EXPECT_EQ(removed.size(), 1u);

    // A block nobody took goes at once through remove; a file import keeps its file.
    const core::Id unused = f.store->writeBufferBlock(rampBuffer(1, 10), 48000);
    const QString unusedPath = f.store->info(unused).path;
    f.store->remove(unused);
    EXPECT_FALSE(QFileInfo::exists(unusedPath));
    const QString user = f.wav(QStringLiteral("keep.wav"), 1, 8000, 10);
    const core::Id imported = f.store->importFile(user);
    // Taking and dropping one hold removes the imported block from the store, but the file is the
    // user's and stays on disk.
    f.store->retain(imported);
    f.store->release(imported);
    EXPECT_FALSE(f.store->contains(imported));
    EXPECT_TRUE(QFileInfo::exists(user));
    // The callback also reports the imported block, whose file was kept: it tells that a block
    // left the store, not that a file was deleted.
    EXPECT_EQ(removed, (std::vector<core::Id>{id, unused, imported}));
}

// Every row goes through a different refusal, and each has to return 0 with a message. Afterwards
// the store must be as if nothing had been tried.
TEST(BlockStore, RefusedSourcesWithTheirMessages)
{
    StoreFixture f;
    const QString nine = f.wav(QStringLiteral("nine.wav"), 9, 8000, 10);
    const QString five = f.wav(QStringLiteral("five.wav"), 5, 8000, 10);
    const QString text = f.userFile(QStringLiteral("notes.txt"));
    test::writeFileBytes(text, "these are not samples");
    // A block file as a crash leaves it: header written, complete flag never set.
    const QString unfinished = f.userFile(QStringLiteral("unfinished.cvblk"));
    // The header alone is written, with no samples after it and false for the complete flag.
    QByteArray header = media::detail::blockHeader(1, 48000, 0, false);
    test::writeFileBytes(unfinished, header);
    const QString truncated = f.userFile(QStringLiteral("truncated.cvblk"));
    // This header claims to be complete with 100 frames of two channels. Even at one byte a sample
    // that would take 200 bytes, and just 100 follow, so the size has to be checked as well as the
    // flag.
    test::writeFileBytes(truncated, media::detail::blockHeader(2, 48000, 100, true) + QByteArray(100, '\0'));

    // The format is refused for its channel count, whatever the file holds.
    media::RawPcmFormat noChannels;
    noChannels.channels = 0;
    const struct {
        const char *name;
        // The sources enter through four different functions, so each row wraps its own call and
        // the loop can treat them alike. The lambdas refer to locals of the test and run before it
        // ends.
        std::function<core::Id(QString *)> make;
        QString message; // empty: the reader's own message, which must not be empty
    } cases[] = {
        {"nine channels", [&](QString *e) { return f.store->importFile(nine, e); },
         QStringLiteral("nine.wav has 9 channels; at most 8 are supported.")},
        {"missing file", [&](QString *e) { return f.store->importFile(f.userFile(QStringLiteral("none.wav")), e); },
         QString()},
        {"text file", [&](QString *e) { return f.store->importFile(text, e); }, QString()},
        {"raw without channels", [&](QString *e) { return f.store->importRaw(text, noChannels, e); },
         QStringLiteral("The raw audio settings are not valid.")},
        {"text as take", [&](QString *e) { return f.store->importRecording(text, e); }, QString()},
        {"unfinished block", [&](QString *e) { return f.store->adoptBlockFile(unfinished, BlockKind::Temp, e); },
         QStringLiteral("The temporary audio block is incomplete.")},
        {"truncated block", [&](QString *e) { return f.store->adoptBlockFile(truncated, BlockKind::Recording, e); },
         QStringLiteral("The temporary audio block is incomplete.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(c.make(&error), 0u);
        if (c.message.isEmpty())
            EXPECT_FALSE(error.isEmpty());
        else
            EXPECT_EQ(error, c.message);
    }
    // Failures entered nothing: the next block is the first.
    EXPECT_EQ(f.store->importFile(five), 1u);
    // Five channels lie within the limit of eight that the first row exceeds.
    EXPECT_EQ(f.store->info(1).channels, 5);
    // Refusing to adopt a file does not delete it, even though an adopted temporary block would
    // belong to the store.
    EXPECT_TRUE(QFileInfo::exists(unfinished));

    // An id the store does not know is no error to ask about: info returns a blank record with id
    // 0, open returns null, retain and release do nothing, and relocate returns false.
    const model::BlockInfo unknown = f.store->info(77);
    EXPECT_EQ(unknown.id, 0u);
    EXPECT_EQ(unknown.kind, 1);
    EXPECT_TRUE(unknown.path.isEmpty());
    EXPECT_EQ(f.store->open(77), nullptr);
    f.store->retain(77);
    f.store->release(77);
    EXPECT_FALSE(f.store->relocate(77, text, true));
}

// Raw files carry no description of their own, so the format comes from the caller. Importing the
// same path twice with the same format still gives two blocks, and neither is entered in the path
// index.
TEST(BlockStore, RawImportsAreSeparateBlocks)
{
    StoreFixture f;
    // 16-bit big-endian stereo after a 6-byte header: frame f holds f and -f.
    QByteArray bytes("HEADER");
    for (int16_t frame = 0; frame < 100; ++frame) {
        // The high byte goes first, and the cast to unsigned lets the shift work on the plain bit
        // pattern of a negative value. Frame 37 holds 3700 and -3700, stored as 0E 74 and F1 8C.
        for (const int16_t v : {int16_t(frame * 100), int16_t(-frame * 100)})
            bytes.append(char(uint16_t(v) >> 8)).append(char(uint16_t(v) & 0xff));
    }
    const QString path = f.userFile(QStringLiteral("dump.pcm"));
    test::writeFileBytes(path, bytes);
    // The channel count is left at its default, and the checks below rely on that being two.
    media::RawPcmFormat format;
    format.sampleRate = 16000;
    format.bigEndian = true;
    // Skipping too few or too many bytes here would shift the frames and change the samples read
    // below.
    format.headerBytes = 6;

    const core::Id a = f.store->importRaw(path, format);
    const core::Id b = f.store->importRaw(path, format);
    ASSERT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(f.store->blockForFile(path), 0u);
    const auto samples = test::readBlock(*f.store, a);
    ASSERT_EQ(samples.size(), 2u);
    ASSERT_EQ(samples[0].size(), 100u);
    // Dividing by 32768, a power of two, is exact in float, so plain equality is enough here.
    EXPECT_EQ(samples[0][37], 3700.0f / 32768.0f);
    EXPECT_EQ(samples[1][37], -3700.0f / 32768.0f);
    EXPECT_EQ(f.store->info(a).sampleRate, 16000);
}

// Relocating points an existing block at another file without changing its id, so whoever uses the
// id reads on as before.
TEST(BlockStore, RelocateMovesFileBlocksOnly)
{
    StoreFixture f;
    const QString source = f.wav(QStringLiteral("song.wav"), 1, 8000, 50);
    const core::Id id = f.store->importFile(source);
    // A save copies the file aside before writing over it.
    const QString copy = f.store->newBlockPath(QStringLiteral(".orig.wav"));
    ASSERT_TRUE(QFile::copy(source, copy));
    // With true as the last argument the store takes the copy over: its kind becomes "preserved",
    // and removing the block deletes it.
    ASSERT_TRUE(f.store->relocate(id, copy, true));
    EXPECT_EQ(f.store->info(id).path, copy);
    EXPECT_EQ(f.store->descriptor(id).value(QStringLiteral("kind")).toString(), QStringLiteral("preserved"));
    // Overwriting the source no longer touches what the block reads.
    test::writeWav16(source, 1, 8000, 50, 9);
    EXPECT_EQ(test::readBlock(*f.store, id), test::rampChannels(1, 50));
    // Nobody holds the block, so remove acts at once. The copy is deleted, and the source, which
    // the block no longer names, stays.
    f.store->remove(id);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(source));

    const core::Id temp = f.store->writeBufferBlock(rampBuffer(1, 10), 8000);
    const QString tempPath = f.store->info(temp).path;
    // A block the store wrote itself cannot be moved: the call returns false and the path stays as
    // it was.
    EXPECT_FALSE(f.store->relocate(temp, source, false));
    EXPECT_EQ(f.store->info(temp).path, tempPath);
}

// Writes part of a source into a new block and watches the progress calls, then runs into a cancel
// flag that is already set.
TEST(BlockStore, SourceBlocksReportProgressAndHonourCancel)
{
    StoreFixture f;
    const core::AudioBuffer buffer = rampBuffer(2, 140000);
    dsp::MemorySource source(buffer, 44100);
    std::vector<double> fractions;
    QString error;
    // The block takes 131072 frames from frame 1000 on, which ends at 132072, inside the 140000 of
    // the source. The two progress calls, 0.5 and 1.0, show that it is written in two steps of
    // 65536 frames.
    const core::Id id = f.store->writeSourceBlock(source, 1000, 131072, [&](double x) { fractions.push_back(x); },
                                                  nullptr, &error);
    ASSERT_NE(id, 0u) << error.toStdString();
    EXPECT_EQ(fractions, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(f.store->info(id).frames, 131072);
    const auto samples = test::readBlock(*f.store, id);
    ASSERT_EQ(samples.size(), 2u);
    // Frame 5 of the block is frame 1005 of the source, because the block counts from its own
    // start.
    EXPECT_EQ(samples[1][5], buffer.channel(1)[1005]);

    const std::atomic<bool> cancel{true};
    // The first block's file is in this listing too. An equal list afterwards means that the
    // cancelled write left no partial file behind.
    const QStringList before = filesIn(f.store->tempFolderPath());
    EXPECT_EQ(f.store->writeSourceBlock(source, 0, 1000, {}, &cancel, &error), 0u);
    EXPECT_EQ(error, QStringLiteral("Cancelled."));
    EXPECT_EQ(filesIn(f.store->tempFolderPath()), before);
}

// When a file cannot be deleted, the block still goes from the store and the path joins a list of
// pending deletions. That list is worked through again on later releases and by
// removePendingFiles.
TEST(BlockStore, FailedDeletionsWaitAndAreRetried)
{
    StoreFixture f;
    const QString take = f.store->tempFolderPath() + QStringLiteral("/take1.wav");
    test::writeWav16(take, 1, 8000, 4000);
    // Unlike importFile, this makes the store the owner of the take, which is why the release
    // below tries to delete it.
    const core::Id id = f.store->importRecording(take);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(f.store->descriptor(id).value(QStringLiteral("kind")).toString(), QStringLiteral("preserved"));
    EXPECT_EQ(f.store->descriptor(id).value(QStringLiteral("recorded")).toBool(), true);

    // Something else took the take's name meanwhile and cannot be deleted as a file: a
    // folder with something in it (unlike permissions, this also holds for the superuser).
    ASSERT_TRUE(QFile::remove(take));
    ASSERT_TRUE(QDir().mkpath(take));
    test::writeFileBytes(take + QStringLiteral("/inside"), QByteArray(10, 'i'));
    f.store->retain(id);
    f.store->release(id);
    // The block is gone although its deletion failed, so callers do not have to deal with the
    // failure.
    EXPECT_FALSE(f.store->contains(id));
    EXPECT_TRUE(QFileInfo::exists(take));
    // The result counts what is still waiting after another try: 1 while the folder is in the way,
    // and 0 at the end.
    EXPECT_EQ(f.store->removePendingFiles(), 1);
    // The pending size is read from what now lies at the path, here the folder entry itself, and
    // not from the take as it was imported.
    EXPECT_EQ(f.store->pendingBytes(), QFileInfo(take).size());

    // Once it can go, the next release of any block clears it.
    ASSERT_TRUE(QDir(take).removeRecursively());
    const core::Id other = f.store->writeBufferBlock(rampBuffer(1, 10), 8000);
    f.store->retain(other);
    // The path is free by now, so the retry that comes with this release finds nothing left to
    // delete and drops the entry.
    f.store->release(other);
    EXPECT_EQ(f.store->pendingBytes(), 0);
    EXPECT_EQ(f.store->removePendingFiles(), 0);
}

// The sweep returns the bytes it freed. It passes over the folder of the running process and any
// ended run's folder that holds a file from the list of files to keep.
TEST(BlockStore, StaleTempFoldersGoUnlessTheyHoldKeptFiles)
{
    StoreFixture f;
    // The fixture's store already has its folder under this root, and since its process still
    // runs, nothing is freed.
    EXPECT_EQ(BlockStoreImpl::removeStaleTempFolders(f.tempRoot, {}), 0);

    const QString kept = test::makeEndedProcessFolder(f.tempRoot);
    test::writeFileBytes(kept + QStringLiteral("/b00000001.cvblk"), QByteArray(100, 'k'));
    const QString junk = test::makeEndedProcessFolder(f.tempRoot);
    test::writeFileBytes(junk + QStringLiteral("/b00000001.cvblk"), QByteArray(300, 'j'));
    // A subfolder with a file of its own shows that the sweep goes down into an ended run's folder
    // and counts what it finds there.
    QDir().mkpath(junk + QStringLiteral("/sub"));
    test::writeFileBytes(junk + QStringLiteral("/sub/x.orig.wav"), QByteArray(20, 'x'));
    // Not a per-process folder at all: never touched.
    const QString mine = f.tempRoot + QStringLiteral("/notes");
    QDir().mkpath(mine);

    // Measured before the sweep, since the lock and id files are gone after it.
    const qint64 runFiles = test::runFolderFilesSize(junk);
    const qint64 freed = BlockStoreImpl::removeStaleTempFolders(
        f.tempRoot, {kept + QStringLiteral("/sub/../b00000001.cvblk"), QStringLiteral("/elsewhere/a.wav")});
    // The 320 bytes are the block of 300 and the nested file of 20.
    EXPECT_EQ(freed, 320 + runFiles);
    EXPECT_TRUE(QFileInfo(kept).isDir());
    EXPECT_FALSE(QFileInfo::exists(junk));
    EXPECT_TRUE(QFileInfo(mine).isDir());
    EXPECT_TRUE(QFileInfo(f.store->tempFolderPath()).isDir());
}

// The sweep of ended runs' folders, which both programs run as they start, takes only real
// folders of this user and follows no link: a link named like an ended run's folder leads to a
// folder that no run made, and a link inside a run's folder goes as a name, never entered. The
// user's folder behind each link stays whole.
TEST(BlockStore, StaleSweepFollowsNoLink)
{
    // A freed value above 0 also tells the loop to make a real ended run's folder before it plants
    // the entries.
    struct Case {
        const char *name;
        QStringList planted; // under the temporary root: folders, files of 100 bytes ("name="), links ("name -> target")
        qint64 freed;
        const char *rootAfter;
    };
    const QString ended = QStringLiteral("run-2147483646-0123456789ab");
    // The links add nothing to the freed bytes. In the last row the 100 bytes are those of the
    // planted lock file, as its block is just a link.
    const Case cases[] = {
        {"a link named like an ended run's folder", {"run-4000000-abcdefabcdef -> victim"}, 0, "run-4000000-abcdefabcdef"},
        {"a link to a folder in an ended run's folder",
         {ended + "/b00000001.cvblk=", ended + "/sub/link -> victim"}, 100, ""},
        {"a link to a file in an ended run's folder", {ended + "/owner.lock=", ended + "/b00000002.cvblk -> victim/doc.txt"},
         100, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        const QString root = scratch.filePath(QStringLiteral("Temp"));
        const QString victim = scratch.filePath(QStringLiteral("victim"));
        ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(victim + QStringLiteral("/sub")));
        ASSERT_TRUE(test::writeFileBytes(victim + QStringLiteral("/doc.txt"), "data\n"));
        qint64 runFiles = 0;
        if (c.freed > 0) {
            const QString made = test::makeEndedProcessFolder(root);
            // The helper picks a random ending for the name, while the planted paths are fixed in
            // advance, so the folder is renamed to match them.
            ASSERT_TRUE(QDir().rename(made, root + QLatin1Char('/') + ended));
            runFiles = test::runFolderFilesSize(root + QLatin1Char('/') + ended);
        }
        for (const QString &entry : c.planted) {
            // For "run-x/sub/link -> victim" the part before the arrow gives the path of the link,
            // and the part after it is looked up under the scratch folder. An equals sign merely
            // marks a file and is taken off the name.
            const QString path = root + QLatin1Char('/') + entry.section(QStringLiteral(" -> "), 0, 0).remove(QLatin1Char('='));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            if (path.endsWith(QStringLiteral("/owner.lock")))
                runFiles -= QFileInfo(path).size(); // the lock file planted takes its place
            if (entry.contains(QStringLiteral(" -> ")))
                ASSERT_TRUE(QFile::link(scratch.filePath(entry.section(QStringLiteral(" -> "), 1)), path));
            else if (entry.endsWith(QLatin1Char('=')))
                ASSERT_TRUE(test::writeFileBytes(path, QByteArray(100, 'b')));
            else
                ASSERT_TRUE(QDir().mkpath(path));
        }
        EXPECT_EQ(BlockStoreImpl::removeStaleTempFolders(root, {}), c.freed + runFiles);
        // System and Hidden are included so that a leftover link or dot file cannot go unnoticed.
        // An empty string means the root was emptied.
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                      .join(QStringLiteral(", "))
                      .toStdString(),
                  c.rootAfter);
        // Had the sweep entered the folder through a link, doc.txt or sub would be missing here.
        EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(QStringLiteral(", ")),
                  QStringLiteral("doc.txt, sub"));
        EXPECT_EQ(test::readFileBytes(victim + QStringLiteral("/doc.txt")), QByteArray("data\n"));
    }
}

// A temporary folder the user chose ("files/tempFolder": a project folder, the desktop) holds
// the user's own folders beside the runs'. The program's start sweeps the folders of ended runs
// there and nothing else, whatever the names: each of the user's folders keeps its file, an
// ended run's folder goes, and the session's own folder goes with it at its end.
TEST(BlockStore, AStartOverAChosenTemporaryFolderTakesOnlyEndedRuns)
{
    QTemporaryDir scratch;
    const QString chosen = scratch.filePath(QStringLiteral("proj"));
    const QString settings = scratch.filePath(QStringLiteral("S"));
    ASSERT_TRUE(QDir().mkpath(chosen) && QDir().mkpath(settings));
    ASSERT_TRUE(test::writeFileBytes(settings + QStringLiteral("/settings.ini"),
                                     QStringLiteral("[files]\ntempFolder=%1\n").arg(chosen).toUtf8()));
    // The names run from loosely similar to an exact match of the pattern used for an ended run's
    // folder, so the name alone cannot decide what is deleted.
    const QStringList users = {QStringLiteral("run-notes"),
                               QStringLiteral("run-20241218"),
                               QStringLiteral("run-12345-final"),
                               QStringLiteral("run-01 drums"),
                               QStringLiteral("run-4000000-abcdefabcdef"),
                               QStringLiteral("run-2147483646-0123456789ab"),
                               QStringLiteral("run-2147483646-ba9876543210")};
    for (const QString &name : users) {
        ASSERT_TRUE(QDir().mkpath(chosen + QLatin1Char('/') + name));
        ASSERT_TRUE(test::writeFileBytes(chosen + QLatin1Char('/') + name + QStringLiteral("/take1.txt"), "kept\n"));
    }
    // Looks as an ended run's folder does, lock file and block included; the run did not make it.
    ASSERT_TRUE(test::writeFileBytes(chosen + QStringLiteral("/run-2147483646-ba9876543210/owner.lock"), QByteArray()));
    // Unlike the folder a real run makes, this one has no folder.id file.
    ASSERT_TRUE(test::writeFileBytes(chosen + QStringLiteral("/run-2147483646-ba9876543210/b00000000.cvblk"), "b"));
    const QString ended = test::makeEndedProcessFolder(chosen);
    ASSERT_FALSE(ended.isEmpty());

    const QStringList before = QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(before.size(), users.size() + 1);
    QString running;
    {
        // The variable has to be set before the session reads its settings. Being declared first,
        // it is also restored last, after the session has ended.
        const test::ScopedEnv env("WAVELARK_SETTINGS_DIR", settings.toUtf8());
        services::Session session;
        // The path is copied out because the session, and its store with it, is gone when the
        // checks below look for the folder.
        running = session.blockStore()->tempFolderPath();
        EXPECT_EQ(QFileInfo(running).path(), chosen);
    }
    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_FALSE(QFileInfo::exists(running));
    QStringList after = QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList expected = users;
    // The directory listing and the list above come in different orders, so both are sorted before
    // they are compared.
    after.sort();
    expected.sort();
    EXPECT_EQ(after, expected);
    for (const QString &name : users) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(test::readFileBytes(chosen + QLatin1Char('/') + name + QStringLiteral("/take1.txt")), QByteArray("kept\n"));
    }
}

// What a kill leaves goes at the next start: a folder whose lock file was made but never
// filled (killed during start-up), and the full-size side file of a save killed outright in
// some folder of the user's, found through the record the save left in its process's folder.
TEST(BlockStore, StaleSweepTakesWhatKilledProcessesLeft)
{
    StoreFixture f;
    const QString folder = test::makeEndedProcessFolder(f.tempRoot);
    // Writing no bytes empties the lock file that the helper's child process made.
    test::writeFileBytes(folder + QStringLiteral("/owner.lock"), QByteArray());
    test::writeFileBytes(folder + QStringLiteral("/b00000001.cvblk"), QByteArray(100, 'b'));
    const QString saves = f.userFolder;

    // The child reports the path of its side file through this pipe. Its message also tells the
    // parent that the data is written and the kill may follow.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Has to come before the save begins, so that the save leaves its record in the ended
        // run's folder, where the sweep looks for it.
        media::setSideFileRecords(folder);
        auto *save = new media::AtomicWrite(saves + QStringLiteral("/take.wav")); // the kill ends it
        // The path is sent only if the save both began and took its 65536 bytes; otherwise the
        // text is empty and the child exits. It leaves through _exit, which skips the destructors
        // and exit handlers it shares with the parent by the fork.
        const QByteArray side = save->begin() && save->write(QByteArray(65536, 's')) ? save->sidePath().toUtf8() : "";
        if (::write(report[1], side.constData(), size_t(side.size())) < 0 || side.isEmpty())
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    char buffer[4096];
    // The parent closed its own writing end first, so if the child exits without a report, read
    // returns 0 instead of waiting forever.
    const ssize_t got = ::read(report[0], buffer, sizeof buffer);
    ::close(report[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked after the child has been killed and waited for, so a failure here leaves no process
    // behind.
    ASSERT_GT(got, 0);
    const QString side = QString::fromUtf8(buffer, int(got));
    ASSERT_EQ(QFileInfo(side).size(), 65536);

    BlockStoreImpl::removeStaleTempFolders(f.tempRoot, {});
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(side));
    // Neither the side file nor an unfinished take.wav may remain in the user's folder.
    EXPECT_TRUE(QDir(saves).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QFileInfo(f.store->tempFolderPath()).isDir());
}

// Both blocks are still held when the store is destroyed. It deletes the files it owns and its
// folder regardless of holders, leaves the user's file, and makes no removal callbacks.
TEST(BlockStore, DestructionDeletesOwnedFilesAndTheFolder)
{
    StoreFixture f;
    const QString user = f.wav(QStringLiteral("u.wav"), 1, 8000, 10);
    f.store->retain(f.store->importFile(user));
    f.store->retain(f.store->writeBufferBlock(rampBuffer(1, 10), 8000));
    const QString folder = f.store->tempFolderPath();
    int callbacks = 0;
    f.store->setRemovalCallback([&](core::Id) { ++callbacks; });
    f.store.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(user));
    EXPECT_EQ(callbacks, 0);
}
