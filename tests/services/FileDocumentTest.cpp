/*
 * Checks two stages of exporting a document: completing the caller's specification from the
 * document state and the source file, and writing the result to disk. The first test works on
 * hand-built source descriptions, so none of the paths in them has to exist. The second generates
 * a WAV file with sox, loads it, edits audio and tags, exports twice and probes what was written.
 * Its last check counts block files in the store's temp folder, so the document has to be
 * destroyed before the store.
 */
#include "services/FileDocument.h"

#include "media/AudioReader.h"
#include "services/BlockStoreImpl.h"
#include "services/DocOp.h"
#include "services/Operations.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cv;
using media::ExportSpec;

namespace {

// Describes a source without touching the disk. The lossy flag is taken as given and not derived
// from the codec, which lets a row pass false for A-law and still expect lossy treatment.
media::AudioFileInfo sourceFile(const char *format, const char *codec, media::SampleType type, bool lossy)
{
    media::AudioFileInfo info;
    info.valid = true;
    info.path = QStringLiteral("/music/source.") + QString::fromLatin1(format);
    info.format = QString::fromLatin1(format);
    info.codec = QString::fromLatin1(codec);
    info.sampleType = type;
    info.bitsPerSample = media::bitsPerSample(type);
    info.lossy = lossy;
    // Filled for every source, so an empty originator in a completed specification shows that the
    // source's broadcast information was not carried over.
    info.broadcast.originator = QStringLiteral("Field Recorder");
    return info;
}

// SampleNone leaves the sample type to the source.
ExportSpec specOf(const char *format, media::SampleType type = media::SampleS16)
{
    ExportSpec spec;
    spec.format = QString::fromLatin1(format);
    spec.sampleFormat = type;
    // Differs from the 48000 of the test documents, so a completion that overwrote the caller's
    // rate would show.
    spec.sampleRate = 44100;
    spec.dither = 2;
    return spec;
}

// Blocks until sox ends. A failed start, a run over 60 seconds, a crash and a nonzero exit code
// all give false.
bool sox(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("sox"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

TEST(FileDocumentTest, WhatTheSpecLeavesOpenIsCompletedFromTheSource)
{
    // The three states differ in bit depth and in the float flag, because a lossy source takes its
    // sample type from the document and not from its own decoder.
    const model::WaveData floatDocument(48000, core::fromChannelCount(2), 32, true);
    const model::WaveData document24(48000, core::fromChannelCount(2), 24, false);
    const model::WaveData document16(48000, core::fromChannelCount(2), 16, false);
    // Leaves both format and sample type open.
    const ExportSpec sourceOwn = specOf("", media::SampleNone);
    ExportSpec ownBroadcast = sourceOwn;
    ownBroadcast.broadcast.originator = QStringLiteral("Mine");
    struct Case {
        const char *name;
        model::WaveData state;
        media::AudioFileInfo source;
        ExportSpec spec;
        const char *format;
        media::SampleType type;
        bool chunks;           // the source's further chunks are carried over
        const char *originator;
    };
    // Example: the same MP3 source with everything open becomes 32-bit float WAV for the float
    // document but 24-bit WAV for the 24-bit one. The 24-bit WAV source keeps its own format and
    // type, and there its further chunks and originator come along too. Naming a format explicitly
    // drops the chunks even when that format is WAV, as the A-law row with "wav" shows.
    const Case cases[] = {
        {"a format is kept", document24, sourceFile("wav", "pcm_s24le", media::SampleS24, false), specOf("flac"),
         "flac", media::SampleS16, false, ""},
        {"MP3 source, float document", floatDocument, sourceFile("mp3", "mp3float", media::SampleF32, true), sourceOwn,
         "wav", media::SampleF32, false, ""},
        {"MP3 source, 24-bit document", document24, sourceFile("mp3", "mp3float", media::SampleF32, true), sourceOwn,
         "wav", media::SampleS24, false, ""},
        {"A-law counts as lossy", document24, sourceFile("wav", "pcm_alaw", media::SampleALaw, false), sourceOwn,
         "wav", media::SampleS24, false, ""},
        {"24-bit WAV source", document24, sourceFile("wav", "pcm_s24le", media::SampleS24, false), sourceOwn, "wav",
         media::SampleS24, true, "Field Recorder"},
        {"the spec's own broadcast information", document24, sourceFile("wav", "pcm_s24le", media::SampleS24, false),
         ownBroadcast, "wav", media::SampleS24, true, "Mine"},
        // What convert writes to out.flac and out.wav from these sources.
        {"an open sample type in FLAC from a 24-bit source", document24,
         sourceFile("wav", "pcm_s24le", media::SampleS24, false), specOf("flac", media::SampleNone), "flac",
         media::SampleS24, false, ""},
        {"an open sample type in WAV from an A-law source", document16,
         sourceFile("wav", "pcm_alaw", media::SampleALaw, false), specOf("wav", media::SampleNone), "wav",
         media::SampleALaw, false, ""},
        // A type asked without a format goes into the source's own format, whatever it is.
        {"16 bits asked of a 24-bit WAV source", document24, sourceFile("wav", "pcm_s24le", media::SampleS24, false),
         specOf(""), "wav", media::SampleS16, true, "Field Recorder"},
        {"24 bits asked of an MP3 source in a float document", floatDocument,
         sourceFile("mp3", "mp3float", media::SampleF32, true), specOf("", media::SampleS24), "wav",
         media::SampleS24, false, ""},
        // FLAC holds no float: the writer refuses it rather than write another type.
        {"float asked of a FLAC source", document24, sourceFile("flac", "flac", media::SampleS24, false),
         specOf("", media::SampleF32), "flac", media::SampleF32, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ExportSpec spec = services::completeExportSpec(c.state, c.source, c.spec);
        EXPECT_EQ(spec.format, QString::fromLatin1(c.format));
        EXPECT_EQ(spec.sampleFormat, c.type);
        // Both sides are emptiness tests, so a row with chunks set needs a non-empty chunk source
        // and the others need an empty one.
        EXPECT_EQ(spec.chunkSource.isEmpty(), !c.chunks);
        EXPECT_EQ(spec.broadcast.originator, QString::fromLatin1(c.originator));
        EXPECT_EQ(spec.sampleRate, 44100); // the caller's other settings stay
        EXPECT_EQ(spec.dither, 2);
    }

    EXPECT_EQ(services::formatExtension("aiff"), "aiff");
    // A format without a known extension comes back unchanged instead of empty.
    EXPECT_EQ(services::formatExtension("no-such-format"), "no-such-format");
}

// Runs the full path from file to document and back to file, with an edit in between.
TEST(FileDocumentTest, LoadChangeAndExport)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
        GTEST_SKIP() << "sox is not installed";
    QTemporaryDir dir;
    const QString input = dir.filePath("in.wav");
    ASSERT_TRUE(sox({"-n", "-r", "48000", "-c", "2", "-b", "24", input, "synth", "1", "sine", "997", "vol", "0.5"}));
    // Declared outside the inner block so that it outlives the document whose blocks it holds.
    services::BlockStoreImpl store(dir.filePath("temp"));
    {
        services::FileDocument file(&store);
        QString error;
        // A failed load reports a reason and leaves the object usable: the next load goes through
        // the same one.
        EXPECT_FALSE(file.load(dir.filePath("missing.wav"), &error));
        EXPECT_FALSE(error.isEmpty());
        ASSERT_TRUE(file.load(input, &error)) << error.toStdString();
        // One second at 48000 Hz gives 48000 frames.
        EXPECT_EQ(file.document()->length(), 48000);
        EXPECT_EQ(file.document()->data()->bitDepth, 24);
        // Runs the edit to its end before returning, so the exports below see the changed audio.
        ASSERT_TRUE(services::runDocOpSync(file.document(), &store, services::ops::gain({}, -6.0, ~0u), {}, &error));
        model::Metadata tags;
        tags.artist = QStringLiteral("From the document");
        ASSERT_TRUE(file.document()->setMetadata(tags));

        ExportSpec keepTags;
        keepTags.format.clear();
        keepTags.sampleFormat = media::SampleNone;
        // One given tag replaces the document's tags as a whole. The artist set above must
        // therefore be missing from the file, not merged in next to the title.
        keepTags.metadata.title = QStringLiteral("Given");
        // Neither folder exists yet in the fresh temporary directory, so the export has to create
        // both.
        const QString nested = dir.filePath("out/deeper/first.wav");
        const media::WriteResult written = file.exportTo(nested, keepTags, {}, nullptr);
        ASSERT_TRUE(written.ok) << written.message.toStdString();
        const media::AudioFileInfo first = media::probeFile(nested);
        // With format and type open, the 24 bits come from the source.
        EXPECT_EQ(first.sampleType, media::SampleS24);
        EXPECT_EQ(first.frames, 48000);
        EXPECT_EQ(first.metadata.title, "Given");
        EXPECT_TRUE(first.metadata.artist.isEmpty());

        ExportSpec noTags; // and 16 bits asked
        // Clears just the format. The sample type keeps its default, which is what asks for 16
        // bits, and the empty metadata lets the document's tags through.
        noTags.format.clear();
        const media::WriteResult second = file.exportTo(dir.filePath("second.wav"), noTags, {}, nullptr);
        ASSERT_TRUE(second.ok) << second.message.toStdString();
        const media::AudioFileInfo secondInfo = media::probeFile(dir.filePath("second.wav"));
        EXPECT_EQ(secondInfo.metadata.artist, "From the document");
        EXPECT_EQ(secondInfo.sampleType, media::SampleS16);
    }
    // The document is gone here but the store is still alive, so this shows that releasing the
    // document removes its block files without waiting for the store's end.
    EXPECT_EQ(QDir(store.tempFolderPath()).entryList({"*.cvblk"}, QDir::Files).size(), 0);
}
