/*
 * Checks that an audio block described as JSON by one store can be rebuilt by another, as after a
 * crash. One store makes blocks and describes them, owned files are placed in the folder of an
 * ended process, and a store on the same temporary root rebuilds them. Files the store owns are
 * moved into its own folder, while the user's files are used where they are. Damaged or outdated
 * descriptors must be refused with every file involved left as it was.
 */
#include "services/BlockStoreImpl.h"

#include "BlockStoreTestSupport.h"
#include "media/BlockFile.h"
#include "support/Signals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace cv;
using namespace cv::services;
using cv::test::StoreFixture;

namespace {

// Each channel steps at its own pace, 3 for the first and 4 for the second, so swapped channels
// show up. Values wrap at 97 and lie from -0.5 to just under 0.5: frame 33 of channel 0 is 99 % 97
// = 2, giving 2/97 - 0.5.
core::AudioBuffer toneBuffer(int channels, core::Frames frames)
{
    return test::bufferOf(channels, frames, [](int c, int64_t f) { return float((f * (c + 3)) % 97) / 97.0f - 0.5f; });
}

// Copies the samples into the shape that readBlock returns, so the two can be compared directly.
std::vector<std::vector<float>> channelsOf(const core::AudioBuffer &buffer)
{
    std::vector<std::vector<float>> out;
    for (int c = 0; c < buffer.channels; ++c)
        out.emplace_back(buffer.channel(c), buffer.channel(c) + buffer.frames);
    return out;
}

// Big-endian 16-bit mono after a 4-byte header, frame f holding f * 10.
QByteArray rawBytes(int frames)
{
    // Frame 30 holds 300, or 0x012C, and is written as 0x01 then 0x2C. Read in the wrong byte
    // order, or without skipping the header, the samples would come out different.
    QByteArray bytes("HDR!");
    for (int f = 0; f < frames; ++f)
        bytes.append(char(uint16_t(f * 10) >> 8)).append(char(uint16_t(f * 10) & 0xff));
    return bytes;
}

// What a crash leaves: the owned file still in its ended process's folder. The file is
// copied there and the descriptor made to name the copy.
QJsonObject leftByEndedProcess(const QJsonObject &descriptor, const QString &endedFolder)
{
    // Works on a copy because the earlier store is still alive and owns the original. Only the
    // path changes; the frame and channel counts must still match the copied file.
    const QString path = descriptor.value(QStringLiteral("path")).toString();
    const QString copy = endedFolder + QLatin1Char('/') + QFileInfo(path).fileName();
    QFile::copy(path, copy);
    QJsonObject moved = descriptor;
    moved.insert(QStringLiteral("path"), copy);
    return moved;
}

// Text that does not parse as a JSON object gives an empty object.
QJsonObject descriptorOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Takes every kind of block through describe, JSON text and rebuild, and compares samples, kind
// and ownership at the end.
TEST(BlockDescriptor, EveryKindRoundTripsIntoALaterProcess)
{
    StoreFixture f;
    // The channel count, frames and last argument must match those given to rampChannels in the
    // table, which produces the expected samples.
    const QString wav = f.wav(QStringLiteral("song.wav"), 2, 22050, 500, 3);
    const QString rawPath = f.userFile(QStringLiteral("dump.pcm"));
    test::writeFileBytes(rawPath, rawBytes(300));
    media::RawPcmFormat rawFormat;
    rawFormat.sampleRate = 12000;
    rawFormat.channels = 1;
    rawFormat.bigEndian = true;
    rawFormat.headerBytes = 4;
    const core::AudioBuffer tone = toneBuffer(3, 20000);
    // 16-bit samples are scaled by 32768, so the last frame, 2990, becomes about 0.091.
    std::vector<std::vector<float>> rawExpected(1);
    for (int i = 0; i < 300; ++i)
        rawExpected[0].push_back(float(i * 10) / 32768.0f);

    // Stands for the process that made the edits. It stays alive throughout, since the checks
    // below still ask it about its blocks.
    BlockStoreImpl &earlier = *f.store;
    // The kind text and the BlockKind are separate: "preserved" appears once as an imported file
    // and once as a recording, told apart by the recorded flag. The make functions run inside the
    // loop, so each block is created just before it is described.
    const struct {
        const char *kind;
        std::function<core::Id()> make;
        BlockKind blockKind;
        bool recorded;
        bool owned;
        std::vector<std::vector<float>> samples;
    } cases[] = {
        {"file", [&] { return earlier.importFile(wav); }, BlockKind::File, false, false,
         test::rampChannels(2, 500, 3)},
        {"raw", [&] { return earlier.importRaw(rawPath, rawFormat); }, BlockKind::File, false, false, rawExpected},
        {"preserved",
         [&] {
             // The copy has to exist before the block is pointed at it. Relocating to the store's
             // own path turns a plain file block into a preserved one that the store owns.
             const core::Id id = earlier.importFile(wav);
             const QString copy = earlier.newBlockPath(QStringLiteral(".orig.wav"));
             QFile::copy(wav, copy);
             earlier.relocate(id, copy, true);
             return id;
         },
         BlockKind::File, false, true, test::rampChannels(2, 500, 3)},
        {"preserved",
         [&] {
             // The take is written straight into the store's folder, so importing it gives a block
             // that already owns its file.
             const QString take = earlier.tempFolderPath() + QStringLiteral("/take.wav");
             test::writeWav16(take, 1, 8000, 700, 4);
             return earlier.importRecording(take);
         },
         BlockKind::Recording, true, true, test::rampChannels(1, 700, 4)},
        {"temp", [&] { return earlier.writeBufferBlock(tone, 96000); }, BlockKind::Temp, false, true, channelsOf(tone)},
        {"recording",
         [&] {
             const QString path = earlier.newBlockPath(QStringLiteral(".cvblk"));
             media::writeBlockFile(path, tone, 96000);
             return earlier.adoptBlockFile(path, BlockKind::Recording);
         },
         BlockKind::Recording, false, true, channelsOf(tone)},
    };

    // A store takes files over only from folders like this one, whose process has ended; a later
    // test shows a running store's file being refused.
    const QString ended = test::makeEndedProcessFolder(f.tempRoot);
    BlockStoreImpl later(f.tempRoot);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.recorded ? " recorded" : ""));
        const core::Id id = c.make();
        ASSERT_NE(id, 0u);
        QJsonObject descriptor = earlier.descriptor(id);
        EXPECT_EQ(descriptor.value(QStringLiteral("kind")).toString(), QString::fromLatin1(c.kind));
        EXPECT_EQ(descriptor.value(QStringLiteral("id")).toDouble(), double(id));
        EXPECT_EQ(descriptor.value(QStringLiteral("recorded")).toBool(), c.recorded);
        // The key is left out when false, so its absence means the block was not recorded.
        EXPECT_EQ(descriptor.contains(QStringLiteral("recorded")), c.recorded);
        if (c.owned) {
            descriptor = leftByEndedProcess(descriptor, ended);
        } else {
            // A file the store does not own is described as it is on disk.
            const QFileInfo file(descriptor.value(QStringLiteral("path")).toString());
            EXPECT_EQ(descriptor.value(QStringLiteral("size")).toDouble(), double(file.size()));
            // Milliseconds since the epoch fit exactly in a JSON number, a double that holds whole
            // numbers up to 2^53, so comparing them for equality works.
            EXPECT_EQ(descriptor.value(QStringLiteral("modified")).toDouble(),
                      double(file.lastModified().toMSecsSinceEpoch()));
        }
        // Through text, as a snapshot carries it.
        descriptor = descriptorOf(QJsonDocument(descriptor).toJson(QJsonDocument::Compact));

        QString error;
        const core::Id rebuilt = later.fromDescriptor(descriptor, &error);
        ASSERT_NE(rebuilt, 0u) << error.toStdString();
        const model::BlockInfo info = later.info(rebuilt);
        EXPECT_EQ(info.kind, int(c.blockKind));
        EXPECT_EQ(info.sampleRate, earlier.info(id).sampleRate);
        EXPECT_EQ(test::readBlock(later, rebuilt), c.samples);
        // Describing the rebuilt block again must give the same kind, flag and raw settings, or a
        // second crash would lose them. Keys missing on both sides compare equal.
        const QJsonObject again = later.descriptor(rebuilt);
        EXPECT_EQ(again.value(QStringLiteral("kind")), descriptor.value(QStringLiteral("kind")));
        EXPECT_EQ(again.value(QStringLiteral("recorded")), descriptor.value(QStringLiteral("recorded")));
        EXPECT_EQ(again.value(QStringLiteral("raw")), descriptor.value(QStringLiteral("raw")));
        EXPECT_FALSE(again.contains(QStringLiteral("originalPath")) && c.owned);
        if (c.owned) {
            // Taken over into this process's folder: the block owns the moved file.
            EXPECT_EQ(QFileInfo(info.path).absolutePath(), later.tempFolderPath());
            // The file was moved, not copied: nothing may remain at the path the descriptor named.
            EXPECT_FALSE(QFileInfo::exists(descriptor.value(QStringLiteral("path")).toString()));
            // Preserved audio keeps its original file format, and so its .orig.wav ending; the
            // other owned kinds are block files.
            const QString suffix = QString::fromLatin1(c.kind) == QLatin1String("preserved")
                                       ? QStringLiteral(".orig.wav")
                                       : QStringLiteral(".cvblk");
            EXPECT_TRUE(info.path.endsWith(suffix)) << info.path.toStdString();
            // Since the block now owns the file, removing the block deletes it.
            later.remove(rebuilt);
            EXPECT_FALSE(QFileInfo::exists(info.path));
        } else {
            EXPECT_EQ(info.path, descriptor.value(QStringLiteral("path")).toString());
        }
    }
    // Pins the key names, which a later process has to read back. The header length, 4 bytes here,
    // is stored as "offset".
    const QJsonObject raw = earlier.descriptor(earlier.importRaw(rawPath, rawFormat)).value(QStringLiteral("raw")).toObject();
    EXPECT_EQ(raw, descriptorOf(R"({"sampleRate":12000,"channels":1,"format":3,"bigEndian":true,"offset":4})"));
}

// A file already in the store's own folder needs no move, but it can belong to one block only.
TEST(BlockDescriptor, FileInThisProcesssFolderIsAdoptedWhereItIs)
{
    StoreFixture f;
    const QString path = f.store->newBlockPath(QStringLiteral(".cvblk"));
    ASSERT_TRUE(media::writeBlockFile(path, toneBuffer(1, 100), 44100));
    // No id, size or time is given: for an owned file the kind, path and counts are enough.
    const QJsonObject descriptor{{"kind", "temp"}, {"path", path}, {"frames", 100}, {"channels", 1}};
    QString error;
    const core::Id id = f.store->fromDescriptor(descriptor, &error);
    ASSERT_NE(id, 0u) << error.toStdString();
    EXPECT_EQ(f.store->info(id).path, path);
    // A second block owning the same file would delete it under the first.
    EXPECT_EQ(f.store->fromDescriptor(descriptor, &error), 0u);
    EXPECT_EQ(error, QStringLiteral("The temporary audio \"%1\" could not be taken over.").arg(path));
    EXPECT_TRUE(QFileInfo::exists(path));
}

// Each row breaks a descriptor in one way and expects a refusal. Besides the message, the loop
// checks that the file concerned keeps its bytes and that nothing new appears in the store's
// folder.
TEST(BlockDescriptor, DamagedDescriptorsAreRefusedAndTouchNoFile)
{
    StoreFixture f;
    const QString ended = test::makeEndedProcessFolder(f.tempRoot);
    const auto blockFileIn = [&](const QString &folder, const QString &name, core::Frames frames) {
        const QString path = folder + QLatin1Char('/') + name;
        media::writeBlockFile(path, toneBuffer(2, frames), 48000);
        return path;
    };
    // Intact, with 1000 frames in 2 channels. Rows below describe it wrongly, and it must still be
    // recoverable after them.
    const QString goodStale = blockFileIn(ended, QStringLiteral("b00000001.cvblk"), 1000);
    const QString userBlock = blockFileIn(f.userFolder, QStringLiteral("mine.cvblk"), 1000);
    // Another store of this same (running) process: its folder is not stale.
    BlockStoreImpl running(f.tempRoot);
    const QString liveBlock = blockFileIn(running.tempFolderPath(), QStringLiteral("b99.cvblk"), 1000);
    const QString incomplete = ended + QStringLiteral("/b00000002.cvblk");
    // A header announcing 10 frames with no samples after it, as a write that was cut off would
    // leave.
    test::writeFileBytes(incomplete, media::detail::blockHeader(2, 48000, 10, false));
    const QString linked = ended + QStringLiteral("/b00000003.cvblk");
    // The link lies in an ended process's folder, where a real file could be taken over, but what
    // it points to belongs to the user.
    QFile::link(userBlock, linked);
    const QString song = f.wav(QStringLiteral("song.wav"), 1, 8000, 400);
    const QString preservedStale = ended + QStringLiteral("/b00000004.orig.wav");
    test::writeWav16(preservedStale, 1, 8000, 50);
    const QString notAudio = ended + QStringLiteral("/b00000005.orig.wav");
    test::writeFileBytes(notAudio, "no audio here");
    const QString missing = f.userFile(QStringLiteral("gone.wav"));
    // The song as a snapshot describes it, after another program wrote it over at the same
    // length (its time differs) or at another (its size does).
    const qint64 songSize = QFileInfo(song).size();
    const qint64 songTime = QFileInfo(song).lastModified().toMSecsSinceEpoch();
    // Frames and channels are right here, so only the size or the time can cause a refusal.
    // Correct values for both are accepted at the end of the test.
    const auto described = [&](const char *kind, qint64 size, qint64 modified) {
        return QJsonObject{{"kind", kind},         {"path", song},
                           {"frames", 400},        {"channels", 1},
                           {"size", double(size)}, {"modified", double(modified)}};
    };

    const auto temp = [](const QString &path, double frames) {
        return QJsonObject{{"kind", "temp"}, {"path", path}, {"frames", frames}, {"channels", 2}};
    };
    const auto quoted = [](const char *format, const QString &path) { return QString::fromUtf8(format).arg(path); };
    // An empty message means that some error text is required but its wording is left open. An
    // empty stays means the row has no existing file to watch.
    const struct {
        const char *name;
        QJsonObject descriptor;
        QString message;
        QString stays; // a file that must be where it was, byte for byte
    } cases[] = {
        {"empty path", temp(QString(), 1000), QStringLiteral("The audio \"\" is gone."), QString()},
        {"missing file", QJsonObject{{"kind", "file"}, {"path", missing}},
         quoted("The audio \"%1\" is gone.", missing), QString()},
        {"kind in other case", QJsonObject{{"kind", "Temp"}, {"path", song}, {"frames", 400}, {"channels", 1}},
         QStringLiteral("Unknown kind of audio block \"Temp\"."), song},
        {"user's own file", temp(userBlock, 1000), quoted("The temporary audio \"%1\" could not be taken over.", userBlock),
         userBlock},
        {"live process's file", temp(liveBlock, 1000),
         quoted("The temporary audio \"%1\" could not be taken over.", liveBlock), liveBlock},
        {"link to a user's file", temp(linked, 1000),
         quoted("The temporary audio \"%1\" could not be taken over.", linked), userBlock},
        {"incomplete block", temp(incomplete, 10), QStringLiteral("The temporary audio block is incomplete."),
         incomplete},
        {"other length", temp(goodStale, 999), quoted("\"%1\" has changed since the edits were made.", goodStale),
         goodStale},
        {"no frames", QJsonObject{{"kind", "temp"}, {"path", goodStale}, {"channels", 2}},
         quoted("\"%1\" has changed since the edits were made.", goodStale), goodStale},
        {"other channels", QJsonObject{{"kind", "recording"}, {"path", goodStale}, {"frames", 1000}, {"channels", 1}},
         quoted("\"%1\" has changed since the edits were made.", goodStale), goodStale},
        {"preserved other length",
         QJsonObject{{"kind", "preserved"}, {"path", preservedStale}, {"frames", 51}, {"channels", 1}},
         quoted("\"%1\" has changed since the edits were made.", preservedStale), preservedStale},
        {"preserved not audio", QJsonObject{{"kind", "preserved"}, {"path", notAudio}, {"frames", 5}, {"channels", 1}},
         QString(), notAudio},
        {"file edited elsewhere", QJsonObject{{"kind", "file"}, {"path", song}, {"frames", 300}, {"channels", 1}},
         quoted("\"%1\" has changed since the edits were made.", song), song},
        {"file written over at its length", described("file", songSize, songTime - 1000),
         quoted("\"%1\" has changed since the edits were made.", song), song},
        {"raw file of another size", described("raw", songSize + 2, songTime),
         quoted("\"%1\" has changed since the edits were made.", song), song},
        {"raw with bad offset",
         QJsonObject{{"kind", "raw"}, {"path", song}, {"frames", 1}, {"channels", 2}, {"raw", QJsonObject{{"offset", -5}}}},
         QStringLiteral("The raw audio settings are not valid."), song},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = c.stays.isEmpty() ? QByteArray() : test::readFileBytes(c.stays);
        // Listed before the attempt, because a file moved in and then refused would show up as an
        // extra entry.
        const QStringList ownBefore = QDir(f.store->tempFolderPath()).entryList(QDir::Files);
        QString error;
        EXPECT_EQ(f.store->fromDescriptor(c.descriptor, &error), 0u);
        if (c.message.isEmpty())
            EXPECT_FALSE(error.isEmpty());
        else
            EXPECT_EQ(error, c.message);
        if (!c.stays.isEmpty()) {
            EXPECT_EQ(test::readFileBytes(c.stays), before);
        }
        // Nothing taken over stays behind in this process's folder.
        EXPECT_EQ(QDir(f.store->tempFolderPath()).entryList(QDir::Files), ownBefore);
    }
    // The song was refused several times above; none of those attempts may leave a block
    // registered for it.
    EXPECT_EQ(f.store->blockForFile(song), 0u);
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    // After all of that the good files can still be recovered.
    EXPECT_NE(f.store->fromDescriptor(temp(goodStale, 1000)), 0u);
    EXPECT_NE(f.store->fromDescriptor(described("file", songSize, songTime)), 0u);
}

// Checking a descriptor against a file that already has a block must not disturb that block when
// the check fails.
TEST(BlockDescriptor, HeldFileBlockSurvivesAFailedCheck)
{
    StoreFixture f;
    const QString song = f.wav(QStringLiteral("song.wav"), 1, 8000, 400);
    const core::Id held = f.store->importFile(song);
    // Someone else is now using the block, so the refusal below may not drop it as it would one
    // created only for the check.
    f.store->retain(held);
    QString error;
    // One frame more than the song has, which is enough to count as changed.
    const QJsonObject other{{"kind", "file"}, {"path", song}, {"frames", 401}, {"channels", 1}};
    EXPECT_EQ(f.store->fromDescriptor(other, &error), 0u);
    EXPECT_EQ(error, QStringLiteral("\"%1\" has changed since the edits were made.").arg(song));
    EXPECT_TRUE(f.store->contains(held));
    const QJsonObject same{{"kind", "file"}, {"path", song}, {"frames", 400}, {"channels", 1}};
    // A matching descriptor returns the existing block rather than making a second one for the
    // same file.
    EXPECT_EQ(f.store->fromDescriptor(same), held);
    // An id the store does not know is described by an empty object.
    EXPECT_EQ(f.store->descriptor(9), QJsonObject());
}
