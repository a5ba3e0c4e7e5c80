// The export-settings JSON: its canonical text, what the reader makes of bad members (each
// on its own), and the round trip of all export settings inside the reader's ranges.
#include "ui/panels/framework/ExportSpecJson.h"

#include <gtest/gtest.h>

namespace cv::test {

using ui::panels::exportSpecFromJson;
using ui::panels::exportSpecToJson;

// The text is compared whole, so member names, their alphabetical order, the lack of spaces and
// the default values are all fixed here: a new or renamed member changes the expected string.
TEST(ExportSpecJson, DefaultSpecWritesTheCanonicalText)
{
    EXPECT_EQ(exportSpecToJson(media::ExportSpec()).toStdString(),
              R"({"bitRate":0,"channels":0,"codec":"","compressionLevel":-1,"dither":"none","format":"wav",)"
              R"("resampleQuality":"high","sampleFormat":"s16","sampleRate":0})");

    // Numbers without a name still have to produce readable text. An unknown sample format falls
    // back to s16, while dither and resample quality are pulled to the nearest end of their range:
    // 7 becomes noiseShaped, 9 becomes best and, further down, -3 becomes none.
    media::ExportSpec odd;
    odd.sampleFormat = 42;
    odd.dither = 7;
    odd.resampleQuality = 9;
    const QString text = exportSpecToJson(odd);
    EXPECT_TRUE(text.contains(QLatin1String(R"("sampleFormat":"s16")")));
    EXPECT_TRUE(text.contains(QLatin1String(R"("dither":"noiseShaped")")));
    EXPECT_TRUE(text.contains(QLatin1String(R"("resampleQuality":"best")")));
    odd.dither = -3;
    EXPECT_TRUE(exportSpecToJson(odd).contains(QLatin1String(R"("dither":"none")")));
}

// A refused member keeps its default and does not stop its neighbours from being read, so each row
// can mix good and bad members and still state one exact result.
TEST(ExportSpecJson, ReaderTakesEachMemberOnItsOwn)
{
    // No row names a codec, so the codec is compared with that of an untouched spec.
    const media::ExportSpec fresh;
    // The expected fields stand in the order in which the rows fill them. A row where nothing was
    // accepted reads wav, 0, 0, s16, 0, 0, -1, 2.
    struct Case {
        const char *json;
        QString format;
        int sampleRate;
        int channels;
        int sampleFormat;
        int dither;
        int bitRate;
        int compressionLevel;
        int resampleQuality;
    };
    // Text that is no complete JSON object gives the defaults: the flac row lacks its closing
    // brace, so even its valid members are lost. Numbers out of range are refused, not clamped:
    // rates 500 and 800000 give 0 while 1000 is taken, and compression 13 gives -1 while 12 is
    // taken. Fractions and quoted numbers are refused too. Names match in any letter case, but a
    // number in place of a name is refused. A format of 33 characters or with spaces stays wav,
    // yet an empty one is accepted as empty.
    const Case cases[] = {
        {"", QStringLiteral("wav"), 0, 0, media::SampleS16, 0, 0, -1, 2},
        {"[1,2]", QStringLiteral("wav"), 0, 0, media::SampleS16, 0, 0, -1, 2},
        {"17", QStringLiteral("wav"), 0, 0, media::SampleS16, 0, 0, -1, 2},
        {R"({"format": "flac", "sampleRate": 96000)", QStringLiteral("wav"), 0, 0, media::SampleS16, 0, 0, -1, 2},
        {R"({"format":"MP3","sampleRate":44100,"channels":2,"bitRate":192000})", QStringLiteral("mp3"), 44100, 2,
         media::SampleS16, 0, 192000, -1, 2},
        {R"({"format":"w a v","sampleRate":500,"channels":33})", QStringLiteral("wav"), 0, 0, media::SampleS16, 0, 0, -1,
         2},
        {R"({"format":"abcdefghijklmnopqrstuvwxyz0123456","sampleRate":44100.5,"channels":-1})", QStringLiteral("wav"),
         0, 0, media::SampleS16, 0, 0, -1, 2},
        {R"({"format":"","sampleRate":"48000"})", QString(), 0, 0, media::SampleS16, 0, 0, -1, 2},
        {R"({"sampleRate":800000,"sampleFormat":"F32","dither":"Triangular","resampleQuality":"BEST"})",
         QStringLiteral("wav"), 0, 0, media::SampleF32, 1, 0, -1, 3},
        {R"({"sampleRate":1000,"sampleFormat":"float","bitRate":2000001,"compressionLevel":13})", QStringLiteral("wav"),
         1000, 0, media::SampleS16, 0, 0, -1, 2},
        {R"({"sampleFormat":4,"dither":2,"compressionLevel":-1,"resampleQuality":0})", QStringLiteral("wav"), 0, 0,
         media::SampleS16, 0, 0, -1, 2},
        {R"({"sampleFormat":"mulaw","dither":"NOISESHAPED","compressionLevel":12,"unknown":[1]})", QStringLiteral("wav"),
         0, 0, media::SampleMuLaw, 2, 0, 12, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const media::ExportSpec spec = exportSpecFromJson(QString::fromUtf8(c.json));
        EXPECT_EQ(spec.format, c.format);
        EXPECT_EQ(spec.sampleRate, c.sampleRate);
        EXPECT_EQ(spec.channels, c.channels);
        EXPECT_EQ(spec.sampleFormat, c.sampleFormat);
        EXPECT_EQ(spec.dither, c.dither);
        EXPECT_EQ(spec.bitRate, c.bitRate);
        EXPECT_EQ(spec.compressionLevel, c.compressionLevel);
        EXPECT_EQ(spec.resampleQuality, c.resampleQuality);
        EXPECT_EQ(spec.codec, fresh.codec);
    }
}

// The values are chosen from what the reader accepts, since one outside its ranges would come back
// as a default and break the comparison.
TEST(ExportSpecJson, WrittenSpecsReadBackFieldForField)
{
    for (const QString &format : {QStringLiteral("wav"), QStringLiteral("m4a"), QString()}) {
        // The loop relies on each integer between the two enumerators having a name of its own;
        // one without a name would be written as s16 and read back as another format.
        for (int sampleFormat = media::SampleU8; sampleFormat <= media::SampleMuLaw; ++sampleFormat) {
            for (int step = 0; step < 4; ++step) {
                media::ExportSpec spec;
                spec.format = format;
                spec.codec = step % 2 ? QStringLiteral("alac") : QString();
                // 768000 here, with 32 channels and a bit rate of 2000000 below, are large values
                // that must still pass; the reader test above has 800000, 33 and 2000001 refused.
                spec.sampleRate = QList<int>{0, 1000, 44100, 768000}.at(step);
                spec.channels = QList<int>{0, 1, 6, 32}.at(step);
                spec.sampleFormat = sampleFormat;
                spec.dither = step % 3;
                spec.bitRate = QList<int>{0, 8000, 320000, 2000000}.at(step);
                // Steps 0 to 3 give -1, 3, 7 and 11, which stay within the accepted levels; dither
                // runs 0, 1, 2, 0 in the same steps.
                spec.compressionLevel = step * 4 - 1;
                spec.resampleQuality = step;
                const QString text = exportSpecToJson(spec);
                SCOPED_TRACE(text.toStdString());
                const media::ExportSpec read = exportSpecFromJson(text);
                EXPECT_EQ(read.format, spec.format);
                EXPECT_EQ(read.codec, spec.codec);
                EXPECT_EQ(read.sampleRate, spec.sampleRate);
                EXPECT_EQ(read.channels, spec.channels);
                EXPECT_EQ(read.sampleFormat, spec.sampleFormat);
                EXPECT_EQ(read.dither, spec.dither);
                EXPECT_EQ(read.bitRate, spec.bitRate);
                EXPECT_EQ(read.compressionLevel, spec.compressionLevel);
                EXPECT_EQ(read.resampleQuality, spec.resampleQuality);
                // Writing what was read must reproduce the text byte for byte, so a pass through
                // the reader leaves stored settings unchanged.
                EXPECT_EQ(exportSpecToJson(read), text);
            }
        }
    }
}

} // namespace cv::test
