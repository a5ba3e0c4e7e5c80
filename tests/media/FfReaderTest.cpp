#include "FfmpegFixtures.h"
#include "ProcessMemory.h"

#include "media/AudioReader.h"
#include "media/FfIndex.h"
#include "media/FfInput.h"
#include "media/FfmpegCompat.h"
#include "media/FfStreamInfo.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <ostream>
#include <random>

using namespace cv;
using namespace cv::media;
using namespace cv::test;

namespace {

struct Compared {
    double worst = 0.0;
    int64_t worstFrame = -1;
};

// Reads a file in pieces of `block` frames, in order when seed is 0, else in an order shuffled
// with it, and compares every frame with the straight decode.
Compared readBlocks(AudioReader &reader, const std::vector<std::vector<float>> &reference, int64_t block,
                    uint32_t seed, bool *allOk)
{
    const int64_t total = reader.frameCount();
    std::vector<int64_t> starts;
    for (int64_t s = 0; s < total; s += block)
        starts.push_back(s);
    if (seed != 0)
        std::shuffle(starts.begin(), starts.end(), std::mt19937(seed));
    Compared result;
    *allOk = true;
    for (int64_t s : starts) {
        bool ok = false;
        const int64_t n = std::min(block, total - s);
        const auto got = readRange(reader, s, n, &ok);
        *allOk = *allOk && ok;
        for (size_t c = 0; c < got.size(); ++c)
            for (int64_t j = 0; j < n; ++j) {
                const double d = std::abs(double(got[c][size_t(j)]) - reference[c][size_t(s + j)]);
                if (d > result.worst) {
                    result.worst = d;
                    result.worstFrame = s + j;
                }
            }
    }
    return result;
}

struct CodecCase {
    const char *name;
    QStringList codec;
    double shuffledTolerance; // < 0: reads in another order are not compared sample by sample
    // The container keeps no end trimming: the length is that of ffmpeg's straight decode.
    bool untrimmed = false;
};

// Printed as the file's name in the case's name.
void PrintTo(const CodecCase &c, std::ostream *out)
{
    *out << c.name;
}

// Every codec read here, read through in order and in a shuffled order, against ffmpeg's
// straight decode: lossless codecs and reads in order exactly, lossy seams within 1e-4 with
// each codec's pre-roll, and the length exactly what was encoded (encoder delay, Opus pre-skip
// and end padding removed once). A file of a few seconds holds seams at both block sizes,
// against the grid of 65536 frames and off it, and a seek to each of them.
class EveryCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(EveryCodec, DecodesSeamlesslyAndWhole)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const CodecCase &c = GetParam();
    constexpr int kRate = 48000;
    constexpr double kSeconds = 3.3;
    constexpr int64_t kEncoded = 158400; // 3.3 s at 48 kHz
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(c.name));
    ASSERT_TRUE(makeToneFile(path, kRate, kSeconds, c.codec));
    const auto reference = ffmpegDecode(path, 2);
    // AAC and Opus in MP4 keep their end padding in ffmpeg's own decode; the frames before agree.
    ASSERT_GE(int64_t(reference[0].size()), kEncoded);
    QString error;
    auto inOrder = openSource(path, {}, &error);
    ASSERT_NE(inOrder, nullptr) << error.toStdString();
    EXPECT_FALSE(inOrder->info().directPcm);
    EXPECT_EQ(inOrder->sampleRate(), kRate);
    ASSERT_EQ(inOrder->frameCount(), c.untrimmed ? int64_t(reference[0].size()) : kEncoded);
    bool ok = false;
    Compared cmp = readBlocks(*inOrder, reference, 65536, 0, &ok);
    EXPECT_TRUE(ok) << inOrder->errorString().toStdString();
    EXPECT_EQ(cmp.worst, 0.0) << "in order, frame " << cmp.worstFrame;

    // Outside the file: zeros and success; 0 frames touch nothing.
    const auto edge = readRange(*inOrder, -5, 10, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(edge[0][0], 0.0f);
    EXPECT_EQ(edge[0][5], reference[0][0]);
    float marker = 7.0f;
    float *one[] = {&marker, &marker};
    EXPECT_TRUE(inOrder->read(3, 0, one));
    EXPECT_EQ(marker, 7.0f);

    if (c.shuffledTolerance < 0)
        return;
    for (const int64_t block : {int64_t(12345), int64_t(65536)}) {
        auto shuffled = openSource(path, {}, &error); // a fresh reader: nothing decoded yet
        ASSERT_NE(shuffled, nullptr);
        cmp = readBlocks(*shuffled, reference, block, uint32_t(block), &ok);
        EXPECT_TRUE(ok) << shuffled->errorString().toStdString();
        EXPECT_LE(cmp.worst, c.shuffledTolerance) << "block " << block << " frame " << cmp.worstFrame;
    }
}

INSTANTIATE_TEST_SUITE_P(FfReader, EveryCodec, ::testing::Values(
    CodecCase{"tone.flac", {"-c:a", "flac"}, 0.0},
    CodecCase{"tone-24.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, 0.0}, // decoded as 32-bit integers
    CodecCase{"tone-alac.m4a", {"-c:a", "alac"}, 0.0},
    CodecCase{"tone.wv", {"-c:a", "wavpack"}, 0.0},
    CodecCase{"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 1e-4},
    CodecCase{"tone.ogg", {"-c:a", "libvorbis"}, 1e-4},
    CodecCase{"tone.opus", {"-c:a", "libopus"}, 1e-4},
    CodecCase{"tone-10ms.opus", {"-c:a", "libopus", "-frame_duration", "10", "-application", "lowdelay"}, 1e-4},
    // Matroska: times in milliseconds, and the pre-skip only in the Opus header.
    CodecCase{"tone.webm", {"-c:a", "libopus"}, 1e-4},
    CodecCase{"tone-opus.mp4", {"-c:a", "libopus"}, 1e-4},
    // Durations rounded to milliseconds, which must not cut the last packet.
    CodecCase{"tone-vorbis.mka", {"-c:a", "libvorbis"}, 1e-4, true},
    CodecCase{"tone-aac.m4a", {"-c:a", "aac", "-aac_pns", "0"}, 1e-4},
    // Noise substitution fills bands from a generator that runs from the start of the
    // stream, so only a straight run through the file reproduces those bands; after a seek
    // they hold other noise of the same level.
    CodecCase{"tone-aac-pns.m4a", {"-c:a", "aac", "-aac_pns", "1"}, -1.0}),
    [](const ::testing::TestParamInfo<CodecCase> &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace

// Bytes this process has read through system calls so far.
int64_t bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A G.729 WAV (10-byte packets of 80 frames) whose header claims 80,000 bytes a second where
// the codec holds 1,000: the container's length and its seeks are off by a factor of 80. Read
// through once, the file is read a bounded number of times whatever its size, the reads equal
// a straight decode, and once the audio has been decoded the probe reports its real length.
TEST(FfReader, ReadingThroughOnceReadsTheFileOnceWhateverTheHeaderClaims)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    constexpr int kPackets = 40000;
    std::mt19937 random(29);
    QByteArray payload(kPackets * 10, '\0');
    for (char &b : payload)
        b = char(random() & 0xFF);
    const QByteArray fmt = le16(0x0083) + le16(1) + le32(8000) + le32(80000) + le16(10) + le16(0) + le16(0);
    QTemporaryDir dir;
    const QString path = dir.filePath("g729.wav");
    ASSERT_TRUE(writeBytes(path, riffFile(riffChunk("fmt ", fmt) + riffChunk("data", payload))));
    const int64_t fileSize = QFileInfo(path).size();

    const AudioFileInfo claimed = probeFile(path);
    ASSERT_TRUE(claimed.valid) << claimed.error.toStdString();
    EXPECT_FALSE(claimed.framesExact);
    EXPECT_EQ(claimed.frames, 40000); // what the byte rate claims

    const auto reference = ffmpegDecode(path, 1);
    const int64_t before = bytesReadByProcess();
    ASSERT_GE(before, 0);
    QString error;
    auto reader = openSource(path, {}, &error);
    ASSERT_NE(reader, nullptr) << error.toStdString();
    ASSERT_EQ(reader->frameCount(), int64_t(kPackets) * 80);
    bool ok = false;
    const Compared cmp = readBlocks(*reader, reference, 65536, 0, &ok);
    const int64_t read = bytesReadByProcess() - before;
    EXPECT_TRUE(ok) << reader->errorString().toStdString();
    EXPECT_EQ(cmp.worst, 0.0) << "frame " << cmp.worstFrame;
    // Index scan and reader each go through the file once; re-reading it from the start at
    // every seek would take about 25 times its size here.
    EXPECT_LT(read, 3 * fileSize) << "read " << read << " bytes of a " << fileSize << "-byte file";

    const AudioFileInfo known = probeFile(path);
    EXPECT_TRUE(known.framesExact);
    EXPECT_EQ(known.frames, int64_t(kPackets) * 80);
}

// Chunk sizes that claim far more than the file holds, found by fuzzing: a 384 KB float WAV
// whose LIST claims 0xFFFFFFFE bytes (so its data chunk reads as a 1 GiB INFO entry), the same
// with 256 MiB, a compressed WAV with a 1 GiB bext chunk after its data and an AIFF with a 1 GiB NAME chunk.
// Neither road allocates for what is not there, and each file gets a clear answer.
TEST(FfReader, SizeClaimsPastTheFileAllocateNothing)
{
    QByteArray floats;
    for (int i = 0; i < 48000; ++i)
        floats += le32(0x3F000000) + le32(0x3E800000); // 0.5, 0.25
    const QByteArray floatFmt = riffChunk("fmt ", fmtBody(3, 2, 48000, 32));
    const QByteArray info = "INFO" + riffChunk("INAM", QByteArray("title", 6));
    const QByteArray g729Fmt = riffChunk("fmt ", le16(0x0083) + le16(1) + le32(8000) + le32(1000) + le16(10) + le16(0) + le16(0));
    const QByteArray comm = be16(2) + be32(1000) + be16(16) + QByteArray("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10);
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *error; // the message, or null when the file opens
    };
    const Case cases[] = {
        {"list.wav", riffFile(floatFmt + riffChunk("LIST", info, 0xFFFFFFFE) + "data" + le32(0x40000000) + floats),
         "list.wav has no audio data."},
        {"list256.wav", riffFile(floatFmt + riffChunk("LIST", info, 0xFFFFFFFE) + "data" + le32(0x10000000) + floats),
         "list256.wav has no audio data."},
        {"bext.wav", riffFile(g729Fmt + riffChunk("data", QByteArray(8000, '\x55')) + "bext" + le32(0x40000000) + QByteArray(700, 'b')),
         nullptr},
        {"name.aiff", "FORM" + be32(0xFFFFFFF0) + "AIFF" + aiffChunk("COMM", comm) + "NAME" + be32(0x40000000) + QByteArray(200000, 'n'),
         "name.aiff has no audio data."},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeBytes(path, c.bytes));
        const int64_t growth = addressSpaceGrowthOf([&] {
            probeFile(path);
            openSource(path, {});
        });
        ASSERT_GE(growth, 0);
        EXPECT_LT(growth, int64_t(64) << 20) << "grew by " << growth;
        const AudioFileInfo probed = probeFile(path);
        QString error;
        const auto reader = openSource(path, {}, &error);
        if (c.error) {
            EXPECT_EQ(reader, nullptr);
            EXPECT_EQ(error, QString::fromUtf8(c.error));
            EXPECT_EQ(probed.error, QString::fromUtf8(c.error));
        } else {
            EXPECT_NE(reader, nullptr) << error.toStdString();
            EXPECT_TRUE(probed.valid) << probed.error.toStdString();
        }
    }
}

// Bad input: each file is refused with a clear message in the program's own words, naming the
// file, with FFmpeg's text at most as a detail in parentheses; no crash and no hang.
TEST(FfReader, BadInputIsRefused)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    std::mt19937 random(7);
    QByteArray noise(50000, '\0');
    for (char &b : noise)
        b = char(random() & 0xFF);
    ASSERT_TRUE(writeBytes(dir.filePath("noise.mp3"), noise));
    ASSERT_TRUE(writeBytes(dir.filePath("empty.flac"), QByteArray()));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=10", "-c:v", "mpeg4", dir.filePath("video.mkv")}));
    ASSERT_TRUE(makeToneFile(dir.filePath("whole.flac"), 44100, 3.0, {"-c:a", "flac"}));
    // Cut inside the stream header: nothing playable remains.
    ASSERT_TRUE(writeBytes(dir.filePath("truncated.flac"), readBytes(dir.filePath("whole.flac")).left(30)));
    // A rate the PCM readers refuse must not slip in through FFmpeg.
    ASSERT_TRUE(makeToneFile(dir.filePath("slow.flac"), 800, 1.0, {"-c:a", "flac"}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0|0|0|0|0|0|0|0|0:s=8000:d=0.2", "-c:a", "pcm_s16le",
                        dir.filePath("nine.mka")}));
    // A Matroska track whose codec id no decoder knows (FFmpeg: No decoder for the codec "none").
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=r=8000:d=0.2", "-c:a", "pcm_s16le", dir.filePath("known.mka")}));
    QByteArray unknown = readBytes(dir.filePath("known.mka"));
    ASSERT_TRUE(unknown.contains("A_PCM/INT/LIT"));
    ASSERT_TRUE(writeBytes(dir.filePath("unknown.mka"), unknown.replace("A_PCM/INT/LIT", "A_ZZZ/INT/LIT")));

    struct Case {
        const char *file;
        const char *error; // the message, or its start up to FFmpeg's reason in parentheses
    };
    const Case cases[] = {
        {"noise.mp3", "Cannot read noise.mp3: it is damaged or not in an audio format this program knows ("},
        {"empty.flac", "The file is empty: empty.flac"},
        {"video.mkv", "video.mkv has no audio."},
        {"truncated.flac", "Cannot read truncated.flac: it is damaged or not in an audio format this program knows ("},
        {"slow.flac", "The sample rate of slow.flac, 800 Hz, is outside the supported range of 1000 to 768000 Hz."},
        {"nine.mka", "nine.mka has 9 channels; at most 8 are supported."},
        {"unknown.mka", "Cannot read unknown.mka: its audio is coded in a way this program does not know."},
        {"missing.mp3", nullptr},
    };
    auto matches = [](const QString &text, const QString &expected) {
        return expected.endsWith(QLatin1Char('(')) ? text.startsWith(expected) && text.endsWith(QLatin1String(")."))
                                                   : text == expected;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        const QString expected = c.error ? QString::fromUtf8(c.error) : QStringLiteral("File not found: ") + path;
        QString error;
        EXPECT_EQ(openSource(path, {}, &error), nullptr);
        EXPECT_TRUE(matches(error, expected)) << error.toStdString();
        const AudioFileInfo info = probeFile(path);
        EXPECT_FALSE(info.valid);
        EXPECT_TRUE(matches(info.error, expected)) << info.error.toStdString();
    }
}

// A container header damaged by one byte leaves a body that FFmpeg's probe takes for another
// format (a float WAV's samples score as raw AMR, 8000 Hz mono noise): refused as damaged, as
// the same damage in a 16-bit WAV always was. Files without a container, that only a content
// sniff finds, still read.
TEST(FfReader, DamagedContainerHeaderIsNotReadAsAnotherFormat)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString floatWav = dir.filePath("float.wav");
    const QString intWav = dir.filePath("int.wav");
    ASSERT_TRUE(makeToneFile(floatWav, 48000, 0.3, {"-c:a", "pcm_f32le"}));
    ASSERT_TRUE(makeToneFile(intWav, 48000, 0.3, {"-c:a", "pcm_s16le"}));
    ASSERT_TRUE(makeToneFile(dir.filePath("whole.aiff"), 48000, 0.3, {"-c:a", "pcm_f32be"}));
    struct Case {
        const char *name;
        const char *source;
        int offset; // of the byte set to 0x7F
    };
    const Case damaged[] = {
        {"float WAVE tag.wav", "float.wav", 10}, {"float WAVE first.wav", "float.wav", 8},
        {"float RIFF tag.wav", "float.wav", 2},  {"float RIFF first.wav", "float.wav", 0},
        {"int WAVE tag.wav", "int.wav", 10},     {"int RIFF tag.wav", "int.wav", 2},
        {"float AIFF tag.aiff", "whole.aiff", 10}, {"float FORM tag.aiff", "whole.aiff", 1},
    };
    for (const Case &c : damaged) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = readBytes(dir.filePath(c.source));
        ASSERT_GT(bytes.size(), c.offset);
        ASSERT_NE(bytes[c.offset], '\x7f');
        bytes[c.offset] = '\x7f';
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeBytes(path, bytes));
        const QString expected = QStringLiteral("Cannot read %1: it is damaged or not in an audio format this program "
                                                "knows (Invalid data found when processing input).")
                                     .arg(c.name);
        QString error;
        const auto reader = openSource(path, {}, &error);
        EXPECT_EQ(reader, nullptr) << (reader ? reader->info().formatName.toStdString() : std::string());
        EXPECT_EQ(error, expected);
        const AudioFileInfo info = probeFile(path);
        EXPECT_FALSE(info.valid) << info.formatName.toStdString();
        EXPECT_EQ(info.error, expected);
    }

    // Sniffed formats without a container: MP3 without an ID3 tag (named as a WAV too, as
    // users misname them), ADTS AAC, and an MP3 behind an ID3 tag.
    ASSERT_TRUE(makeToneFile(dir.filePath("bare.mp3"), 44100, 1.0, {"-c:a", "libmp3lame", "-id3v2_version", "0",
                                                                      "-write_xing", "0"}));
    ASSERT_TRUE(QFile::copy(dir.filePath("bare.mp3"), dir.filePath("misnamed.wav")));
    ASSERT_TRUE(makeToneFile(dir.filePath("adts.aac"), 44100, 1.0, {"-c:a", "aac", "-f", "adts"}));
    ASSERT_TRUE(makeToneFile(dir.filePath("tagged.mp3"), 44100, 1.0, {"-c:a", "libmp3lame", "-metadata", "title=T"}));
    for (const char *name : {"bare.mp3", "misnamed.wav", "adts.aac", "tagged.mp3"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_NE(readBytes(path).left(3), "RIF");
        QString error;
        const auto reader = openSource(path, {}, &error);
        ASSERT_NE(reader, nullptr) << error.toStdString();
        EXPECT_EQ(reader->sampleRate(), 44100);
        EXPECT_EQ(reader->channelCount(), 2);
        EXPECT_EQ(reader->frameCount(), int64_t(ffmpegDecode(path, 2)[0].size()));
        EXPECT_TRUE(probeFile(path).valid);
    }
}

// A file cut short reads what it holds and says what its header promised: the PCM readers
// from the data size (exact), FFmpeg's from the container's stated length (FLAC's STREAMINFO,
// an MP3's Xing count, an MP4's track duration). The promise is 2 s at 48 kHz, 96000 frames;
// what is left is what ffmpeg itself decodes from the cut file.
TEST(FfReader, CutFileSaysWhatItsHeaderPromised)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QStringList codec;
        int64_t heldSlack; // frames the reader may hold beyond ffmpeg's decode (a last packet cut short)
        bool probeKnows;   // probing alone sees the cut
    };
    const Case cases[] = {
        {"tone.wav", {"-c:a", "pcm_s16le"}, 0, true},
        {"tone.aiff", {"-c:a", "pcm_s24be"}, 0, true},
        {"tone.w64", {"-c:a", "pcm_f32le"}, 0, true},
        {"tone.flac", {"-c:a", "flac"}, 4608, true},
        // The Xing count less the LAME tag's delay and padding.
        {"tone.mp3", {"-c:a", "libmp3lame"}, 2304, false},
        // The track's duration, which leaves out the encoder's priming.
        {"tone.m4a", {"-c:a", "aac", "-movflags", "+faststart"}, 2048, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString whole = dir.filePath(QStringLiteral("whole-") + c.name);
        ASSERT_TRUE(makeToneFile(whole, 48000, 2.0, c.codec));
        auto full = openSource(whole, {});
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(full->info().promisedFrames, 0);
        EXPECT_TRUE(endsEarlyNotice(full->info()).isEmpty());
        const QByteArray bytes = readBytes(whole);
        const QString cut = dir.filePath(c.name);
        ASSERT_TRUE(writeBytes(cut, bytes.left(bytes.size() / 2)));
        const int64_t decoded = int64_t(ffmpegDecode(cut, 2)[0].size());
        ASSERT_GT(decoded, 20000);
        ASSERT_LT(decoded, 76000);

        // Probing (before any reader indexed the file) never calls a length exact that the
        // file cannot hold.
        const AudioFileInfo probed = probeFile(cut);
        ASSERT_TRUE(probed.valid) << probed.error.toStdString();
        EXPECT_FALSE(probed.framesExact && probed.frames > decoded) << probed.frames;
        if (c.probeKnows) {
            EXPECT_EQ(probed.promisedFrames, 96000);
            EXPECT_NEAR(double(probed.frames), double(decoded), probed.framesExact ? 0.0 : 4608.0);
        }

        QString error;
        const auto reader = openSource(cut, {}, &error);
        ASSERT_NE(reader, nullptr) << error.toStdString();
        const int64_t held = reader->frameCount();
        const int64_t promised = reader->info().promisedFrames;
        EXPECT_GE(held, decoded);
        EXPECT_LE(held, decoded + c.heldSlack);
        EXPECT_EQ(promised, 96000);
        EXPECT_EQ(reader->info().frames, held);
        EXPECT_EQ(endsEarlyNotice(reader->info()),
                  QStringLiteral("%1 ends early: its header promises %2 s (%3 frames), the audio stops at %4 s (%5 frames).")
                      .arg(c.name, QString::number(promised / 48000.0, 'f', 3))
                      .arg(promised)
                      .arg(QString::number(held / 48000.0, 'f', 3))
                      .arg(held));
    }
}

// The failures FFmpeg reports while a file is opened or decoded, as fuzzing met them: each
// reads as what is wrong with the file in our words, with FFmpeg's own text (av_strerror's)
// only as the detail in parentheses.
TEST(FfInput, FfmpegFailuresReadInOurWords)
{
    struct Case {
        int code;
        const char *message;
    };
    const Case cases[] = {
        {AVERROR_INVALIDDATA, "Cannot read x.wav: it is damaged or not in an audio format this program knows (%1)."},
        {AVERROR(EINVAL), "Cannot read x.wav: it is damaged or not in an audio format this program knows (%1)."},
        {AVERROR_PATCHWELCOME, "Cannot read x.wav: it uses a variant of its format that this program cannot read (%1)."},
        {AVERROR(ENOMEM), "Cannot read x.wav: there is not enough memory."},
        // Demuxers report a file that ends too soon this way.
        {AVERROR(EIO), "Cannot read x.wav: it is damaged or not in an audio format this program knows (%1)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        media::av_strerror(c.code, text, sizeof text);
        EXPECT_EQ(detail::readFailureText("x.wav", c.code), QString::fromUtf8(c.message).arg(QString::fromUtf8(text)));
    }
}

// A FLAC cut part-way through its frames still opens: what is there reads, exactly.
TEST(FfReader, TruncatedFlacReadsWhatIsThere)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.flac");
    ASSERT_TRUE(makeToneFile(whole, 44100, 3.0, {"-c:a", "flac"}));
    const QByteArray bytes = readBytes(whole);
    const QString cut = dir.filePath("cut.flac");
    ASSERT_TRUE(writeBytes(cut, bytes.left(bytes.size() * 6 / 10 + 17)));
    QString error;
    auto reader = openSource(cut, {}, &error);
    ASSERT_NE(reader, nullptr) << error.toStdString();
    const auto reference = ffmpegDecode(whole, 2);
    ASSERT_GT(reader->frameCount(), 0);
    ASSERT_LT(reader->frameCount(), int64_t(reference[0].size()));
    bool ok = false;
    const auto got = readRange(*reader, 0, reader->frameCount() - 4096, &ok);
    EXPECT_TRUE(ok) << reader->errorString().toStdString();
    for (size_t j = 0; j < got[0].size(); ++j)
        ASSERT_EQ(got[0][j], reference[0][j]) << j;
}

// Requests reaching outside the file, as far as the 64-bit positions go, read the part that
// is there and zeros elsewhere; the ends of the range must not be summed into an overflow.
TEST(FfReader, ReadsOutsideTheFileGiveSilence)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.flac");
    ASSERT_TRUE(makeToneFile(path, 44100, 1.0, {"-c:a", "flac"}));
    QString error;
    auto reader = openSource(path, {}, &error);
    ASSERT_NE(reader, nullptr) << error.toStdString();
    const int64_t total = reader->frameCount();
    const auto reference = ffmpegDecode(path, 2);
    ASSERT_EQ(int64_t(reference[0].size()), total);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const int64_t starts[] = {kMax - 4, kMax - 16, kMin, kMin + 4, -8, total - 8, total};
    for (const int64_t start : starts) {
        SCOPED_TRACE(start);
        bool ok = false;
        const auto got = readRange(*reader, start, 16, &ok);
        EXPECT_TRUE(ok) << reader->errorString().toStdString();
        for (int64_t j = 0; j < 16; ++j) {
            const bool inside = start >= -j && start < total - j;
            const float want = inside ? reference[0][size_t(start + j)] : 0.0f;
            ASSERT_EQ(got[0][size_t(j)], want) << j;
        }
    }
}

// A file changed under a cached index (same size and time) no longer matches it: the read of
// the changed part fails with the reader's message every time, and the rest still reads.
TEST(FfReader, DamagedSegmentFailsEveryRead)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.mp3");
    ASSERT_TRUE(makeToneFile(path, 44100, 20.0, {"-c:a", "libmp3lame", "-b:a", "128k"}));
    QString error;
    const detail::IndexPtr index = detail::indexFor(path, &error);
    ASSERT_NE(index, nullptr) << error.toStdString();
    auto intact = openSource(path, {}, &error);
    ASSERT_NE(intact, nullptr);

    // Break the frame headers of a run of packets near the end.
    const size_t victim = index->entries.size() * 8 / 10;
    const QDateTime modified = QFileInfo(path).lastModified();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        for (size_t k = victim; k < victim + 4; ++k) {
            ASSERT_TRUE(file.seek(index->entries[k].bytePosition));
            ASSERT_EQ(file.write(QByteArray(4, '\0')), 4);
        }
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    auto reader = openSource(path, {}, &error);
    ASSERT_NE(reader, nullptr) << error.toStdString();
    ASSERT_EQ(reader->frameCount(), intact->frameCount());
    const int64_t at = index->entries[victim].startFrame;
    const QString message = QStringLiteral("tone.mp3 is damaged: part of it could not be decoded.");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        bool ok = true;
        readRange(*reader, at, 1000, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(reader->errorString(), message);
    }
    // An earlier part is unharmed and still reached by seeking.
    bool ok = false, intactOk = false;
    const auto got = readRange(*reader, 200000, 5000, &ok);
    const auto want = readRange(*intact, 200000, 5000, &intactOk);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(intactOk);
    for (size_t j = 0; j < got[0].size(); ++j)
        ASSERT_NEAR(got[0][j], want[0][j], 1e-4) << j;
}

// A file rewritten in place while it is read (same inode, other bytes) makes the reader's
// reopen fail: from then on every read fails with the reason, also reads of parts decoded
// before, and nothing touches the demuxer that is gone.
TEST(FfReader, FileRewrittenWhileReadFailsEveryLaterRead)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.mp3");
    ASSERT_TRUE(makeToneFile(path, 44100, 20.0, {"-c:a", "libmp3lame", "-b:a", "128k"}));
    QString error;
    auto reader = openSource(path, {}, &error);
    ASSERT_NE(reader, nullptr) << error.toStdString();
    bool ok = false;
    readRange(*reader, 0, 4096, &ok);
    ASSERT_TRUE(ok);

    const struct {
        const char *name;
        QByteArray bytes;
    } rewrites[] = {{"zeros", QByteArray(3000, '\0')}, {"empty", QByteArray()}};
    for (const auto &rewrite : rewrites) {
        SCOPED_TRACE(rewrite.name);
        auto victim = openSource(path, {}, &error);
        ASSERT_NE(victim, nullptr) << error.toStdString();
        readRange(*victim, 0, 4096, &ok);
        ASSERT_TRUE(ok);
        const QByteArray original = readBytes(path);
        {
            QFile file(path); // truncates and writes the same inode, as an editor saving in place does
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(rewrite.bytes), rewrite.bytes.size());
        }
        for (const int64_t at : {int64_t(600000), int64_t(300000), int64_t(800000), int64_t(0)}) {
            SCOPED_TRACE(at);
            readRange(*victim, at, 5000, &ok);
            EXPECT_FALSE(ok);
            EXPECT_EQ(victim->errorString(), QStringLiteral("tone.mp3 changed while being read."));
        }
        ASSERT_TRUE(writeBytes(path, original));
    }
}

// Packet durations past the ones the index checks against the decoder claim about 16 million
// frames each: reading there fails with the reader's message instead of allocating for the
// claim, and the part before still reads.
TEST(FfReader, HugeLaterDurationClaimsAreDamage)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("claims.m4a");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=4", "-c:a", "aac", "-bsf:a",
                        "setts=ts=TS+gte(N\\,100)*(N-99)*16000000", path}));
    QString error;
    auto reader = openSource(path, {}, &error);
    ASSERT_NE(reader, nullptr) << error.toStdString();
    const int64_t total = reader->frameCount();
    ASSERT_GT(total, int64_t(16000000) * 60);
    for (const int64_t at : {int64_t(200000), total / 2, total - 5000}) {
        SCOPED_TRACE(at);
        bool ok = true;
        readRange(*reader, at, 5000, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(reader->errorString(), QStringLiteral("claims.m4a is damaged: part of it could not be decoded."));
    }
    bool ok = false;
    const auto got = readRange(*reader, 0, 44100, &ok);
    EXPECT_TRUE(ok);
    double energy = 0.0;
    for (float v : got[0])
        energy += double(v) * v;
    EXPECT_NEAR(energy / double(got[0].size()), 0.125 * 0.125 / 2, 1e-3); // the source's sine at 1/8
}

// Skip-samples spread over packets and an index that is scanned once per file version.
TEST(FfIndex, PlacesFramesAndCachesPerVersion)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.m4a");
    ASSERT_TRUE(makeToneFile(path, 48000, 4.0, {"-c:a", "aac", "-b:a", "128k"}));
    QString error;
    const detail::IndexPtr index = detail::indexFor(path, &error);
    ASSERT_NE(index, nullptr) << error.toStdString();
    // The AAC priming of 1024 frames sits wholly in the first packet.
    EXPECT_EQ(index->entries[0].skipFrames, 1024);
    EXPECT_EQ(index->entries[0].usableFrames, 0);
    EXPECT_EQ(index->entries[1].startFrame, 0);
    // Exactly the four seconds encoded: the container's stated length trims the padding.
    EXPECT_EQ(index->totalFrames, 192000);
    EXPECT_EQ(index->prerollPackets, 8);
    EXPECT_GE(index->packetsPerSegment, 32);
    for (size_t i = 1; i < index->entries.size(); ++i)
        ASSERT_EQ(index->entries[i].startFrame, index->entries[i - 1].startFrame + index->entries[i - 1].usableFrames);
    EXPECT_EQ(detail::indexFor(path, &error), index);
    // A new modification time is a new version of the file.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_NE(detail::indexFor(path, &error), index);
}

// Description, tags and the exact length once the file has been indexed.
TEST(FfStreamInfo, ProbeDescribesAndLearnsExactLength)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString flac = dir.filePath("tagged.flac");
    ASSERT_TRUE(makeToneFile(flac, 48000, 2.0,
                             {"-c:a", "flac", "-sample_fmt", "s32", "-metadata", "TITLE=Song", "-metadata", "artist=Band",
                              "-metadata", "custom=x"}));
    const AudioFileInfo info = probeFile(flac);
    ASSERT_TRUE(info.valid) << info.error.toStdString();
    EXPECT_EQ(info.format, "flac");
    EXPECT_EQ(info.codec, "flac");
    EXPECT_FALSE(info.lossy);
    EXPECT_EQ(info.bitsPerSample, 24);
    EXPECT_EQ(info.sampleType, SampleS24);
    EXPECT_EQ(info.frames, 96000);
    EXPECT_TRUE(info.framesExact);
    EXPECT_EQ(info.metadata.title, "Song");
    EXPECT_EQ(info.metadata.artist, "Band");
    EXPECT_EQ(info.metadata.other.value("custom"), "x");

    const QString mp3 = dir.filePath("tone.mp3");
    ASSERT_TRUE(makeToneFile(mp3, 44100, 2.0, {"-c:a", "libmp3lame"}));
    AudioFileInfo before = probeFile(mp3);
    ASSERT_TRUE(before.valid);
    EXPECT_TRUE(before.lossy);
    EXPECT_FALSE(before.framesExact);
    ASSERT_NE(openSource(mp3, {}), nullptr);
    const AudioFileInfo after = probeFile(mp3);
    EXPECT_TRUE(after.framesExact);
    EXPECT_EQ(after.frames, 88200);
}

// The preview excerpt is the decoder's own output from the start, and a bad file says why.
TEST(FfStreamInfo, ExcerptFromTheStart)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.flac");
    ASSERT_TRUE(makeToneFile(path, 22050, 1.0, {"-c:a", "flac"}));
    const auto reference = ffmpegDecode(path, 2);
    core::AudioBuffer excerpt;
    int rate = 0;
    QString error;
    ASSERT_TRUE(detail::decodeExcerpt(path, 0.0, 5000, &excerpt, &rate, &error)) << error.toStdString();
    EXPECT_EQ(rate, 22050);
    ASSERT_EQ(excerpt.frames, 5000);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 5000; ++j)
            ASSERT_EQ(excerpt.channel(c)[j], reference[size_t(c)][size_t(j)]);
    // Asking for more than the file holds gives the whole file.
    ASSERT_TRUE(detail::decodeExcerpt(path, 0.0, 1000000, &excerpt, nullptr, &error));
    EXPECT_EQ(excerpt.frames, 22050);

    ASSERT_TRUE(writeBytes(dir.filePath("empty.mp3"), QByteArray()));
    EXPECT_FALSE(detail::decodeExcerpt(dir.filePath("empty.mp3"), 0.0, 100, &excerpt, nullptr, &error));
    EXPECT_EQ(error.toStdString(), "The file is empty: empty.mp3");
}
