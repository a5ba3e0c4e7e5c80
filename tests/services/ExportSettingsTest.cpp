/*
 * Feeds document states, source files and target paths to services::specForPath and checks the
 * export choices that come back. Small builders make codecs, formats, source info and documents,
 * so a case needs to spell out little more than what decides its result. The first test runs a
 * table of cases against a made-up format table, where a path's suffix picks the format, the
 * source or the codec order picks the codec, and bit depths decide sample type and dither. The
 * second test leaves that table out and looks at the broadcast data and chunk source, which follow
 * the source into a WAV target but not into a FLAC one.
 */
#include "services/ExportSettings.h"

#include <gtest/gtest.h>

using namespace cv;
using namespace cv::media;

namespace {

// Builds one codec row. With an empty list of sample types, as for mp3 and aac in the table below,
// the cases expect SampleS16 and no dither.
ExportCodec codec(const char *id, bool lossy, QList<int32_t> types, QList<int32_t> bitRates = {})
{
    ExportCodec c;
    c.id = QString::fromLatin1(id);
    c.lossy = lossy;
    c.sampleTypes = types;
    c.bitRates = bitRates;
    return c;
}

// The id doubles as the one file extension, so a target such as "out.wv" finds the format "wv".
// The order of codecs matters: the first is taken when the source's codec is not among them.
ExportFormat format(const char *id, QList<ExportCodec> codecs)
{
    ExportFormat f;
    f.id = QString::fromLatin1(id);
    f.extensions = {f.id};
    f.codecs = codecs;
    return f;
}

// A table made for the rules: WavPack here takes only 16-bit PCM and 32-bit float, FLAC only 16-bit.
const QList<ExportFormat> kTable = {
    format("wav", {codec("pcm", false, {SampleS16, SampleS24, SampleS32, SampleF32, SampleU8, SampleALaw, SampleMuLaw})}),
    format("wv", {codec("wavpack", false, {SampleS16, SampleF32})}),
    format("flac", {codec("flac", false, {SampleS16})}),
    format("mp3", {codec("mp3", true, {}, {128000, 192000, 320000})}),
    format("m4a", {codec("aac", true, {}, {192000}), codec("alac", false, {SampleS16, SampleS24})}),
    format("aiff", {}),
};

// Describes a file that was read successfully. The bit depth is derived from the sample type, so
// the two cannot disagree within a case.
AudioFileInfo source(const char *fileFormat, const char *codecName, SampleType type, bool lossy = false,
                     qint64 bitRate = 0)
{
    AudioFileInfo info;
    info.valid = true;
    info.path = QStringLiteral("/music/source.") + QString::fromLatin1(fileFormat);
    info.format = QString::fromLatin1(fileFormat);
    info.codec = QString::fromLatin1(codecName);
    info.sampleType = type;
    info.bitsPerSample = bitsPerSample(type);
    info.lossy = lossy;
    info.bitRate = bitRate;
    // Set for each source, so the broadcast test can tell a copied description from an empty one.
    info.broadcast.description = QStringLiteral("Take 4");
    return info;
}

// Stands for the state of the open document, 48000 Hz and stereo in each case. Bits and float are
// given apart from the source's type, since an edited document may no longer match its file.
model::WaveData document(int bits, bool isFloat = false)
{
    return model::WaveData(48000, core::fromChannelCount(2), bits, isFloat);
}

} // namespace

TEST(ExportSettingsTest, ChoicesForTargetFiles)
{
    // Left at its defaults, this stands for a document that did not come from a file.
    const AudioFileInfo none;
    struct Case {
        const char *name;
        model::WaveData state;
        AudioFileInfo source;
        const char *target;
        const char *format;
        const char *codec;
        SampleType type;
        int dither;
        int bitRate;
    };
    // Dither is expected where the target holds fewer bits than the material. A 24-bit document
    // going to "wv" can have 16 bits or float; float counts as 25, which covers 24, so nothing is
    // lost and dither is 0. The same document going to "flac" finds 16 bits at most, so it gets
    // dither. A 16-bit document needs a 16-bit source to go without: with no source at all, the
    // same 16 bits are dithered.
    const Case cases[] = {
        {"unknown suffix", document(16), none, "out.xyz", "", "", SampleS16, 0, 0},
        {"format without codecs", document(16), none, "out.aiff", "", "", SampleS16, 0, 0},
        {"24-bit to 16-bit or float: float counts as 25 bits", document(24), none, "out.wv", "wv", "wavpack",
         SampleF32, 0, 0},
        {"24-bit WAV source to 16-bit only", document(24), source("wav", "pcm_s24le", SampleS24), "out.flac", "flac",
         "flac", SampleS16, 2, 0},
        {"lossy source counts as 32 bits", document(16), source("mp3", "mp3float", SampleF32, true, 192000),
         "out.flac", "flac", "flac", SampleS16, 2, 0},
        {"16-bit source kept at 16 bits", document(16), source("wav", "pcm_s16le", SampleS16), "out.flac", "flac",
         "flac", SampleS16, 0, 0},
        {"new 16-bit document", document(16), none, "out.flac", "flac", "flac", SampleS16, 2, 0},
        {"float document wanted as float", document(32, true), none, "out.wav", "wav", "pcm", SampleF32, 0, 0},
        {"lossy to lossy keeps an offered bit rate", document(16), source("mp3", "mp3", SampleF32, true, 192000),
         "out.mp3", "mp3", "mp3", SampleS16, 0, 192000},
        {"a bit rate the codec lacks is not kept", document(16), source("mp3", "mp3", SampleF32, true, 100000),
         "out.mp3", "mp3", "mp3", SampleS16, 0, 0},
        {"codec of the source file", document(24), source("m4a", "alac", SampleS24), "OUT.M4A", "m4a", "alac",
         SampleS24, 0, 0},
        {"first codec otherwise", document(24), none, "out.m4a", "m4a", "aac", SampleS16, 0, 0},
        // A-law and mu-law hold 16-bit values: their own codec where the format has it, else
        // 16 bits without dither; another sample type once the document was given one.
        {"A-law source in its own codec", document(16), source("wav", "pcm_alaw", SampleALaw, true), "out.wav",
         "wav", "pcm", SampleALaw, 0, 0},
        {"mu-law source in its own codec", document(16), source("wav", "pcm_mulaw", SampleMuLaw, true), "out.wav",
         "wav", "pcm", SampleMuLaw, 0, 0},
        {"mu-law source to 16-bit only", document(16), source("wav", "pcm_mulaw", SampleMuLaw, true), "out.flac",
         "flac", "flac", SampleS16, 0, 0},
        {"A-law source made 24-bit", document(24), source("wav", "pcm_alaw", SampleALaw, true), "out.wav", "wav",
         "pcm", SampleS24, 0, 0},
        {"A-law source made float", document(32, true), source("wav", "pcm_alaw", SampleALaw, true), "out.wav",
         "wav", "pcm", SampleF32, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 2 is the dither the caller asks for. It should reach the spec only where bits are
        // lost or a new document is written at 16 bits, and be 0 in the other cases.
        const ExportSpec spec = services::specForPath(c.state, c.source, QString::fromLatin1(c.target), 2, kTable);
        EXPECT_EQ(spec.format, QString::fromLatin1(c.format));
        EXPECT_EQ(spec.codec, QString::fromLatin1(c.codec));
        EXPECT_EQ(spec.sampleFormat, c.type);
        EXPECT_EQ(spec.dither, c.dither);
        EXPECT_EQ(spec.bitRate, c.bitRate);
        // Rate and channel count stay 0 although each document has 48000 Hz and two channels: the
        // path and source settle the encoding, not these two.
        EXPECT_EQ(spec.sampleRate, 0);
        EXPECT_EQ(spec.channels, 0);
    }
}

TEST(ExportSettingsTest, BroadcastInformationStaysWithinTheWavFamily)
{
    const AudioFileInfo wav = source("wav", "pcm_s24le", SampleS24);
    // No table is passed here, so the function's default formats apply, unlike in the test above.
    const ExportSpec sameFamily = services::specForPath(document(24), wav, QStringLiteral("/out/new.wav"), 1);
    EXPECT_EQ(sameFamily.format, "wav");
    EXPECT_EQ(sameFamily.sampleFormat, SampleS24);
    EXPECT_EQ(sameFamily.broadcast.description, "Take 4");
    // The source's path is handed on along with the description, so both have to be present for a
    // WAV target and both absent for another format.
    EXPECT_EQ(sameFamily.chunkSource, wav.path);

    // Document, source and dither are the same as before; the suffix alone makes the difference.
    const ExportSpec flac = services::specForPath(document(24), wav, QStringLiteral("/out/new.flac"), 1);
    EXPECT_EQ(flac.format, "flac");
    EXPECT_TRUE(flac.broadcast.description.isEmpty());
    EXPECT_TRUE(flac.chunkSource.isEmpty());
}
