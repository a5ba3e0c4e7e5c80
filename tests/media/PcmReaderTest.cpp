#include "media/AudioReader.h"
#include "media/NativeFile.h"
#include "media/PcmLayout.h"

#include "CraftedFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

using namespace cv::media;
using namespace cv::test;

namespace {

// Interleaved 16-bit frames whose sample (frame j, channel c) is (j * channels + c) * 7.
QByteArray pcm16(int frames, int channels)
{
    QByteArray out;
    for (int i = 0; i < frames * channels; ++i)
        out += le16(uint32_t(i * 7) & 0xFFFF);
    return out;
}

float pattern16(int64_t frame, int channel, int channels)
{
    return float(int16_t(uint16_t((frame * channels + channel) * 7))) / 32768.0f;
}

QByteArray stereoFmt()
{
    return riffChunk("fmt ", fmtBody(1, 2, 48000, 16));
}

// 80-bit extended of a whole number (AIFF rates).
QByteArray extended(uint64_t value)
{
    int exponent = 63;
    while (!(value & (uint64_t(1) << 63))) {
        value <<= 1;
        --exponent;
    }
    return be16(uint32_t(16383 + exponent)) + be32(uint32_t(value >> 32)) + be32(uint32_t(value));
}

QByteArray commBody(int channels, uint32_t frames, int bits, const QByteArray &rate = extended(48000))
{
    return be16(uint32_t(channels) & 0xFFFF) + be32(frames) + be16(uint32_t(bits)) + rate;
}

QByteArray aiffFile(const QByteArray &chunks, const QByteArray &form = "AIFF")
{
    return "FORM" + be32(uint32_t(chunks.size() + 4)) + form + chunks;
}

QByteArray ssnd(const QByteArray &samples)
{
    return aiffChunk("SSND", be32(0) + be32(0) + samples);
}

// Big-endian 16-bit frames of the same pattern as pcm16.
QByteArray pcm16be(int frames, int channels)
{
    QByteArray out;
    for (int i = 0; i < frames * channels; ++i)
        out += be16(uint32_t(i * 7) & 0xFFFF);
    return out;
}

const QByteArray kW64Riff("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
QByteArray w64Guid(const char *id)
{
    return QByteArray(id, 4) + QByteArray("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
}
// statedSize 0: the true size.
QByteArray w64Chunk(const char *id, const QByteArray &body, uint64_t statedSize = 0)
{
    QByteArray out = w64Guid(id) + le64(statedSize != 0 ? statedSize : uint64_t(body.size() + 24)) + body;
    while (out.size() % 8)
        out.append('\0');
    return out;
}
QByteArray w64File(const QByteArray &chunks)
{
    return kW64Riff + le64(uint64_t(40 + chunks.size())) + w64Guid("wave") + chunks;
}

std::vector<std::vector<float>> readAllFrames(AudioReader &reader, bool *ok = nullptr)
{
    const int channels = reader.channelCount();
    std::vector<std::vector<float>> out(size_t(channels), std::vector<float>(size_t(reader.frameCount()), -9.0f));
    std::vector<float *> ptrs;
    for (auto &channel : out)
        ptrs.push_back(channel.data());
    const bool result = reader.read(0, reader.frameCount(), ptrs.data());
    if (ok)
        *ok = result;
    return out;
}

} // namespace

// Hostile and damaged files: each gives a clear message or reads what is really there.
TEST(PcmReader, HostileFiles)
{
    const QByteArray data40 = pcm16(10, 2);
    const QByteArray rf64Head = riffChunk("ds64", le64(0) + le64(0xFFFFFFFF00ull) + le64(0) + le32(0));
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *error; // empty: readable; kFfmpegRoad: not PCM, read by FFmpeg
        int64_t frames;
        int channels = 2;
    };
    static const char kFfmpegRoad[] = "ffmpeg";
    const Case cases[] = {
        {"eleven bytes", QByteArray("RIFF\x04\0\0\0WAV", 11), "Cannot read case.wav: it is damaged or not in an audio format this program knows (Invalid data found when processing input).", 0},
        {"header only", riffFile(""), "case.wav has no audio data.", 0},
        {"truncated fmt", riffFile("fmt " + le32(16) + QByteArray(6, '\1')), "The format chunk of case.wav is damaged.", 0},
        {"no fmt", riffFile(riffChunk("data", data40)), "case.wav has no audio data.", 0},
        {"fmt but no data", riffFile(stereoFmt()), "case.wav has no audio data.", 0},
        {"data size 0xFFFFFFFF", riffFile(stereoFmt() + riffChunk("data", data40, 0xFFFFFFFF)), "", 10},
        {"data larger than file", riffFile(stereoFmt() + riffChunk("data", data40, 100000)), "", 10},
        {"truncated mid-frame", riffFile(stereoFmt() + riffChunk("data", data40, 40)).left(44 + 38), "", 9},
        {"odd chunk padded", riffFile(riffChunk("abcd", "xyz") + stereoFmt() + riffChunk("data", data40)), "", 10},
        {"odd chunk without pad", riffFile(riffChunk("abcd", "xyz", -1, false) + stereoFmt() + riffChunk("data", data40)), "", 10},
        {"two fmt chunks", riffFile(stereoFmt() + riffChunk("fmt ", fmtBody(1, 1, 8000, 8)) + riffChunk("data", data40)), "", 10},
        {"65535 channels", riffFile(riffChunk("fmt ", fmtBody(1, 65535, 48000, 16, 2)) + riffChunk("data", data40)),
         "case.wav has 65535 channels; at most 8 are supported.", 0},
        {"no channels", riffFile(riffChunk("fmt ", fmtBody(1, 0, 48000, 16, 2)) + riffChunk("data", data40)),
         "case.wav states no valid channel count.", 0},
        {"rate 0", riffFile(riffChunk("fmt ", fmtBody(1, 2, 0, 16)) + riffChunk("data", data40)), "case.wav states no sample rate.", 0},
        {"rate 4 GHz", riffFile(riffChunk("fmt ", fmtBody(1, 2, 4000000000u, 16)) + riffChunk("data", data40)),
         "The sample rate of case.wav, 4000000000 Hz, is outside the supported range of 1000 to 768000 Hz.", 0},
        {"rate 999 Hz", riffFile(riffChunk("fmt ", fmtBody(1, 2, 999, 16)) + riffChunk("data", data40)),
         "The sample rate of case.wav, 999 Hz, is outside the supported range of 1000 to 768000 Hz.", 0},
        {"ADPCM", riffFile(riffChunk("fmt ", fmtBody(2, 2, 48000, 4)) + riffChunk("data", data40)), kFfmpegRoad, 0},
        {"float of 3 bytes", riffFile(riffChunk("fmt ", fmtBody(3, 2, 48000, 24)) + riffChunk("data", data40)),
         "The 24-bit samples of case.wav are not supported.", 0},
        {"RF64 ds64 larger than file", riffFile(rf64Head + stereoFmt() + riffChunk("data", data40, 0xFFFFFFFF), "RF64"), "", 10},
        {"RF64 without ds64", riffFile(stereoFmt() + riffChunk("data", data40, 0xFFFFFFFF), "RF64"), "", 10},
        {"RF64 negative ds64", riffFile(riffChunk("ds64", le64(0) + le64(~0ull) + le64(0) + le32(0)) + stereoFmt()
                                        + riffChunk("data", data40, 0xFFFFFFFF), "RF64"), "", 10},
        {"RF64 ds64 chunk runs past the end", riffFile(stereoFmt() + riffChunk("ds64", le64(0), 0xFFFFFFF0), "RF64"),
         "case.wav has no audio data.", 0},
        {"20000 empty chunks first", riffFile(riffChunk("zzzz", "").repeated(20000) + stereoFmt() + riffChunk("data", data40)), "", 10},
        {"AIFF frame count above data", aiffFile(aiffChunk("COMM", commBody(2, 1000000, 16)) + ssnd(pcm16be(10, 2))), "", 10},
        {"AIFF 65535 channels", aiffFile(aiffChunk("COMM", commBody(65535, 10, 16)) + ssnd(pcm16be(10, 2))),
         "case.wav states no valid channel count.", 0},
        {"AIFF 9 channels", aiffFile(aiffChunk("COMM", commBody(9, 10, 16)) + ssnd(pcm16be(10, 2))),
         "case.wav has 9 channels; at most 8 are supported.", 0},
        {"AIFF huge rate", aiffFile(aiffChunk("COMM", commBody(2, 10, 16, QByteArray("\x7F\xFE\x80\0\0\0\0\0\0\0", 10))) + ssnd(pcm16be(10, 2))),
         "The sample rate of case.wav, >1e12 Hz, is outside the supported range of 1000 to 768000 Hz.", 0},
        {"AIFF infinite rate", aiffFile(aiffChunk("COMM", commBody(2, 10, 16, QByteArray("\x7F\xFF\0\0\0\0\0\0\0\0", 10))) + ssnd(pcm16be(10, 2))),
         "The sample rate of case.wav, >1e12 Hz, is outside the supported range of 1000 to 768000 Hz.", 0},
        {"AIFF negative rate", aiffFile(aiffChunk("COMM", commBody(2, 10, 16, QByteArray("\xC0\x0E\xBB\x80\0\0\0\0\0\0", 10))) + ssnd(pcm16be(10, 2))),
         "case.wav states no sample rate.", 0},
        {"AIFF short COMM", aiffFile(aiffChunk("COMM", QByteArray(10, '\0')) + ssnd(pcm16be(10, 2))), "The format chunk of case.wav is damaged.", 0},
        {"AIFF SSND offset past its body", aiffFile(aiffChunk("COMM", commBody(2, 10, 16)) + aiffChunk("SSND", be32(0x7FFFFFFF) + be32(0) + pcm16be(10, 2))),
         "", 0},
        {"AIFF unknown compression", aiffFile(aiffChunk("COMM", commBody(2, 10, 16) + "ima4" + QByteArray(2, '\0')) + ssnd(pcm16be(10, 2)), "AIFC"),
         kFfmpegRoad, 0},
        {"AIFF-C compression no decoder knows", aiffFile(aiffChunk("COMM", commBody(2, 10, 16) + "XyZ\x01" + QByteArray(2, '\0')) + ssnd(pcm16be(10, 2)), "AIFC"),
         "case.wav uses the AIFF-C compression \"XyZ?\", which is not supported.", 0},
        {"WAVE format tag no decoder knows", riffFile(riffChunk("fmt ", fmtBody(0x7A7A, 2, 48000, 16)) + riffChunk("data", data40)),
         "case.wav holds audio in a compressed format (WAVE format tag 0x7A7A) that is not supported.", 0},
        {"W64 chunk of 2^64-1 bytes", w64File(w64Chunk("fmt ", fmtBody(1, 2, 48000, 16)) + w64Chunk("junk", "", 0xFFFFFFFFFFFFFFFFull)
                                              + w64Chunk("data", data40)), "case.wav has no audio data.", 0},
        {"W64 chunk size below its header", w64File(w64Chunk("fmt ", fmtBody(1, 2, 48000, 16)) + w64Chunk("data", data40, 8)),
         "case.wav has no audio data.", 0},
        {"W64 data larger than file", w64File(w64Chunk("fmt ", fmtBody(1, 2, 48000, 16)) + w64Chunk("data", data40, 1ull << 62)), "", 10},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("case.wav");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        const AudioFileInfo info = probeFile(path);
        QString error;
        std::unique_ptr<AudioReader> reader = openSource(path, {}, &error);
        if (c.error == kFfmpegRoad) {
            EXPECT_TRUE(info.valid) << info.error.toStdString();
            EXPECT_FALSE(info.directPcm);
            // Too short to decode as what it claims: refused with a reason, never silently.
            EXPECT_TRUE(reader != nullptr || !error.isEmpty());
            continue;
        }
        if (*c.error) {
            EXPECT_FALSE(info.valid);
            EXPECT_EQ(info.error, QString::fromUtf8(c.error));
            EXPECT_EQ(reader, nullptr);
            EXPECT_EQ(error, QString::fromUtf8(c.error));
            continue;
        }
        ASSERT_TRUE(info.valid) << info.error.toStdString();
        ASSERT_NE(reader, nullptr) << error.toStdString();
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(reader->frameCount(), c.frames);
        EXPECT_EQ(reader->channelCount(), c.channels);
        bool ok = false;
        const auto samples = readAllFrames(*reader, &ok);
        EXPECT_TRUE(ok) << reader->errorString().toStdString();
        for (int64_t j = 0; j < c.frames; ++j)
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ(samples[size_t(ch)][size_t(j)], pattern16(j, ch, c.channels)) << j << " " << ch;
    }
}

// A recorder writes its header with a data size of 0 (or 0xFFFFFFFF) and fills it in when it
// stops; until then, or when it is killed, the audio runs to the end of the file. A data
// chunk followed by whole chunks is really as long as it says.
TEST(PcmReader, RecordingInProgressRunsToTheEndOfTheFile)
{
    const QByteArray data40 = pcm16(10, 2);
    const QByteArray list = riffChunk("LIST", "INFOINAM" + le32(2) + "A" + QByteArray(1, '\0'));
    const QByteArray ds64Zero = riffChunk("ds64", le64(0) + le64(0) + le64(0) + le32(0));
    struct Case {
        const char *name;
        QByteArray bytes;
        int64_t frames;
        bool toFileEnd;
        int64_t promised; // a size stated past the end is a file cut short; no size is no promise
    };
    const QByteArray ds64Past = riffChunk("ds64", le64(0) + le64(400) + le64(0) + le32(0));
    const Case cases[] = {
        {"size 0, audio follows", riffFile(stereoFmt() + "data" + le32(0) + data40), 10, true, 0},
        {"size 0, audio and half a frame follow", riffFile(stereoFmt() + "data" + le32(0) + data40 + "xy"), 10, true, 0},
        {"size 0xFFFFFFFF", riffFile(stereoFmt() + "data" + le32(0xFFFFFFFF) + data40), 10, true, 0},
        {"size past the end", riffFile(stereoFmt() + "data" + le32(4000) + data40), 10, true, 1000},
        {"size past the end, half a frame", riffFile(stereoFmt() + "data" + le32(4002) + data40 + "xy"), 10, true, 1000},
        {"RF64 with a ds64 size of 0", riffFile(ds64Zero + stereoFmt() + "data" + le32(0xFFFFFFFF) + data40, "RF64"), 10, true, 0},
        {"RF64 with a ds64 size past the end", riffFile(ds64Past + stereoFmt() + "data" + le32(0xFFFFFFFF) + data40, "RF64"), 10, true, 100},
        {"size 0, a chunk follows", riffFile(stereoFmt() + riffChunk("data", "") + list), 0, false, 0},
        {"size stated", riffFile(stereoFmt() + riffChunk("data", data40) + list), 10, false, 0},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("take.wav");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        const AudioFileInfo info = probeFile(path);
        ASSERT_TRUE(info.valid) << info.error.toStdString();
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(info.lengthFromFileSize, c.toFileEnd);
        EXPECT_EQ(info.promisedFrames, c.promised);
        auto reader = openSource(path, {});
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->frameCount(), c.frames);
        EXPECT_EQ(reader->info().lengthFromFileSize, c.toFileEnd);
        EXPECT_EQ(reader->info().promisedFrames, c.promised);
        const auto samples = readAllFrames(*reader);
        for (int64_t j = 0; j < c.frames; ++j)
            ASSERT_EQ(samples[1][size_t(j)], pattern16(j, 1, 2)) << j;
    }

    // A recording of 26 MB whose header was never updated (a sparse file: the audio is silence
    // up to a known last frame).
    const QByteArray head = riffFile(stereoFmt() + "data" + le32(0));
    const int64_t audioBytes = 26 * 1000 * 1000;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(head), head.size());
        ASSERT_TRUE(file.seek(head.size() + audioBytes - 4));
        ASSERT_EQ(file.write(le16(0x1234) + le16(0x4321)), 4);
    }
    auto reader = openSource(path, {});
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->frameCount(), audioBytes / 4);
    EXPECT_TRUE(reader->info().lengthFromFileSize);
    std::vector<float> l(1), r(1);
    float *ptrs[] = {l.data(), r.data()};
    ASSERT_TRUE(reader->read(audioBytes / 4 - 1, 1, ptrs));
    EXPECT_EQ(l[0], float(0x1234) / 32768.0f);
    EXPECT_EQ(r[0], float(0x4321) / 32768.0f);
}

// A RIFF file that grew past 4 GiB without switching to RF64 stores its data size modulo
// 2^32 (or as 0xFFFFFFFF). The reader takes the data that is really there. The files are
// sparse: nothing close to 4 GiB is written.
TEST(PcmReader, FourGigabyteRiffWithoutRf64)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.wav");
    const int64_t frames = (int64_t(5) << 30) / 4 + 3; // 5 GiB of stereo 16-bit, plus 3 frames
    const int64_t dataBytes = frames * 4;
    const QByteArray tail = riffChunk("LIST", "INFOINAM" + le32(2) + "A" + QByteArray(1, '\0'));
    for (const uint32_t stated : {uint32_t(dataBytes & 0xFFFFFFFF), 0xFFFFFFFFu}) {
        SCOPED_TRACE(stated);
        const QByteArray head = riffFile(stereoFmt() + "data" + le32(stated));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(head), head.size());
        // The last frame holds a known value, then an INFO list follows the data.
        ASSERT_TRUE(file.seek(head.size() + dataBytes - 4));
        ASSERT_EQ(file.write(le16(0x1234) + le16(0x4321)), 4);
        if (stated != 0xFFFFFFFFu) {
            ASSERT_EQ(file.write(tail), tail.size());
        }
        file.close();

        QString error;
        auto reader = openSource(path, {}, &error);
        ASSERT_NE(reader, nullptr) << error.toStdString();
        EXPECT_EQ(reader->frameCount(), frames);
        std::vector<float> l(2), r(2);
        float *ptrs[] = {l.data(), r.data()};
        ASSERT_TRUE(reader->read(frames - 2, 2, ptrs));
        EXPECT_EQ(l[0], 0.0f);
        EXPECT_EQ(l[1], float(0x1234) / 32768.0f);
        EXPECT_EQ(r[1], float(0x4321) / 32768.0f);
        if (stated != 0xFFFFFFFFu) {
            EXPECT_EQ(reader->info().metadata.title, "A");
        }
        QFile::remove(path);
    }
}

TEST(PcmReader, FormatVariants)
{
    const QByteArray data40 = pcm16(10, 2);
    QByteArray extensible32 = le16(0xFFFE) + le16(2) + le32(48000) + le32(48000 * 8) + le16(8) + le16(32) + le16(22)
        + le16(24) + le32(3) + le16(1) + QByteArray("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14);
    QByteArray extensibleZero = extensible32;
    extensibleZero[18] = 0;
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *format;
        const char *codec;
        SampleType type;
        int validBits;
        bool bigEndian = false;
    };
    const Case cases[] = {
        {"BW64", riffFile(stereoFmt() + riffChunk("data", data40), "BW64"), "rf64", "pcm_s16le", SampleS16, 16},
        {"extensible 24 in 32", riffFile(riffChunk("fmt ", extensible32) + riffChunk("data", data40)), "wav", "pcm_s32le", SampleS32, 24},
        {"extensible valid 0", riffFile(riffChunk("fmt ", extensibleZero) + riffChunk("data", data40)), "wav", "pcm_s32le", SampleS32, 32},
        {"12 bits in 16", riffFile(riffChunk("fmt ", fmtBody(1, 2, 48000, 12, 4)) + riffChunk("data", data40)), "wav", "pcm_s16le", SampleS16, 12},
        {"8-bit WAV", riffFile(riffChunk("fmt ", fmtBody(1, 2, 48000, 8)) + riffChunk("data", data40)), "wav", "pcm_u8", SampleU8, 8},
        {"AIFF 8-bit", aiffFile(aiffChunk("COMM", commBody(2, 20, 8)) + ssnd(data40)), "aiff", "pcm_s8", SampleS8, 8},
        {"AIFF-C FL32 in capitals", aiffFile(aiffChunk("COMM", commBody(2, 5, 32) + "FL32" + QByteArray(2, '\0')) + ssnd(data40), "AIFC"),
         "aifc", "pcm_f32be", SampleF32, 32, true},
        {"AIFF-C sowt", aiffFile(aiffChunk("COMM", commBody(2, 10, 16) + "sowt" + QByteArray(2, '\0')) + ssnd(data40), "AIFC"),
         "aifc", "pcm_s16le", SampleS16, 16},
        {"AIFF-C alaw", aiffFile(aiffChunk("COMM", commBody(2, 20, 16) + "alaw" + QByteArray(2, '\0')) + ssnd(data40), "AIFC"),
         "aifc", "pcm_alaw", SampleALaw, 8},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("v.wav");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        const AudioFileInfo info = probeFile(path);
        ASSERT_TRUE(info.valid) << info.error.toStdString();
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.codec, c.codec);
        EXPECT_EQ(info.sampleType, c.type);
        EXPECT_EQ(info.bitsPerSample, c.validBits);
        EXPECT_TRUE(info.directPcm);
        EXPECT_TRUE(info.framesExact);
        EXPECT_EQ(info.frames, 40 / (bitsPerSample(c.type) / 8 * 2));
    }
    ASSERT_TRUE(writeBytes(path, riffFile(stereoFmt() + riffChunk("data", data40), "BW64")));
    EXPECT_EQ(probeFile(path).formatName, "RF64 (WAV above 4 GB)");
    EXPECT_EQ(probeFile(path).bitRate, 48000 * 4 * 8);
}

TEST(PcmReader, AiffReadsOnlyTheStatedFramesAndBigEndianSamples)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.aiff");
    ASSERT_TRUE(writeBytes(path, aiffFile(aiffChunk("COMM", commBody(2, 6, 16)) + ssnd(pcm16be(10, 2)))));
    QString error;
    auto reader = openSource(path, {}, &error);
    ASSERT_NE(reader, nullptr) << error.toStdString();
    EXPECT_EQ(reader->frameCount(), 6);
    EXPECT_EQ(reader->sampleRate(), 48000);
    const auto samples = readAllFrames(*reader);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(samples[1][size_t(j)], pattern16(j, 1, 2));
}

// Reads around the ends: silence outside, the file's frames inside, even across a piece.
TEST(PcmReader, ReadsOutsideTheFileGiveSilence)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r.wav");
    const int frames = 40000;
    ASSERT_TRUE(writeBytes(path, riffFile(stereoFmt() + riffChunk("data", pcm16(frames, 2)))));
    auto reader = openSource(path, {});
    ASSERT_NE(reader, nullptr);
    struct Case {
        int64_t start, count;
    };
    for (const Case c : {Case{-100, 200}, Case{frames - 50, 100}, Case{frames, 10}, Case{-500, 100}, Case{30000, 5000}, Case{-10, frames + 20}}) {
        SCOPED_TRACE(c.start);
        std::vector<float> l(size_t(c.count), -9.0f), r(size_t(c.count), -9.0f);
        float *ptrs[] = {l.data(), r.data()};
        EXPECT_TRUE(reader->read(c.start, c.count, ptrs));
        for (int64_t i = 0; i < c.count; ++i) {
            const int64_t f = c.start + i;
            const float expected = (f < 0 || f >= frames) ? 0.0f : pattern16(f, 0, 2);
            ASSERT_EQ(l[size_t(i)], expected) << i;
        }
    }
}

// A file cut short after it was opened: the read fails with the reader's message and the
// missing frames are silence; a later read of what is still there succeeds.
TEST(PcmReader, FileShortenedWhileOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.wav");
    const QByteArray bytes = riffFile(riffChunk("fmt ", fmtBody(1, 1, 48000, 8)) + riffChunk("data", QByteArray(1000, char(0xC0))));
    ASSERT_TRUE(writeBytes(path, bytes));
    auto reader = openSource(path, {});
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(QFile::resize(path, bytes.size() - 500));
    std::vector<float> out(1000, -9.0f);
    float *ptrs[] = {out.data()};
    EXPECT_FALSE(reader->read(0, 1000, ptrs));
    EXPECT_EQ(reader->errorString(), "Cannot read cut.wav.");
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[999], 0.0f); // unsigned 8-bit, yet silence
    EXPECT_TRUE(reader->read(0, 10, ptrs));
}

TEST(PcmReader, FrontErrorsAndRawPcm)
{
    QTemporaryDir dir;
    QString error;
    // What is not a regular file is named for what it is; a pipe is never opened (that would
    // wait for a writer).
    const QString fifo = dir.filePath("pipe.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.wav"));
    struct Case {
        QString path;
        QString error;
    };
    const Case cases[] = {
        {dir.filePath("none.wav"), "File not found: " + dir.filePath("none.wav")},
        {"relative/none.wav", "File not found: relative/none.wav"},
        {dir.filePath("folder.wav"), "Cannot read " + dir.filePath("folder.wav") + ": it is a folder, not a file."},
        {fifo, "Cannot read " + fifo + ": it is a pipe or a device, not a file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(openSource(c.path, {}, &error), nullptr);
        EXPECT_EQ(error, c.error);
        const AudioFileInfo info = probeFile(c.path);
        EXPECT_FALSE(info.valid);
        EXPECT_EQ(info.error, c.error);
    }

    const QString raw = dir.filePath("x.raw");
    ASSERT_TRUE(writeBytes(raw, QByteArray(10, '\0') + pcm16be(25, 2)));
    RawPcmFormat format;
    format.sampleRate = 22050;
    format.channels = 2;
    format.sampleType = SampleS16;
    format.bigEndian = true;
    format.headerBytes = 10;
    auto reader = openRawSource(raw, format, {}, &error);
    ASSERT_NE(reader, nullptr) << error.toStdString();
    EXPECT_EQ(reader->frameCount(), 25);
    EXPECT_EQ(reader->info().format, "raw");
    EXPECT_EQ(reader->info().formatName, "Raw PCM");
    EXPECT_EQ(reader->info().codec, "pcm_s16be");
    const auto samples = readAllFrames(*reader);
    EXPECT_EQ(samples[1][24], pattern16(24, 1, 2));

    format.headerBytes = 1000;
    reader = openRawSource(raw, format, {}, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->frameCount(), 0);

    const auto refused = [&](RawPcmFormat f) {
        error.clear();
        return openRawSource(raw, f, {}, &error) == nullptr && error == "The raw audio settings are not valid.";
    };
    RawPcmFormat bad = format;
    bad.channels = 9;
    EXPECT_TRUE(refused(bad));
    bad = format;
    bad.sampleType = SampleNone;
    EXPECT_TRUE(refused(bad));
    bad = format;
    bad.sampleRate = 800000;
    EXPECT_TRUE(refused(bad));
    bad = format;
    bad.headerBytes = -1;
    EXPECT_TRUE(refused(bad));
}

TEST(PcmReader, RateRequestWrapsTheReader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r.wav");
    ASSERT_TRUE(writeBytes(path, riffFile(stereoFmt() + riffChunk("data", pcm16(4800, 2)))));
    auto plain = openSource(path, {0, 2});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->sampleRate(), 48000);
    auto same = openSource(path, {48000, 2});
    EXPECT_EQ(same->frameCount(), 4800);
    auto converted = openSource(path, {24000, 2});
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->sampleRate(), 24000);
    EXPECT_EQ(converted->frameCount(), 2400);
    EXPECT_EQ(converted->info().sampleRate, 48000);
    EXPECT_EQ(converted->info().frames, 4800);
}

TEST(PcmReader, CodecNames)
{
    EXPECT_EQ(pcmCodecName(SampleU8, true), "pcm_u8");
    EXPECT_EQ(pcmCodecName(SampleS24, true), "pcm_s24be");
    EXPECT_EQ(pcmCodecName(SampleF64, false), "pcm_f64le");
    EXPECT_EQ(pcmCodecName(SampleMuLaw, true), "pcm_mulaw");
    EXPECT_EQ(pcmCodecName(SampleNone, false), "");
}

TEST(PcmLayout, ExtraChunksAndChunkList)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.wav");
    ASSERT_TRUE(writeBytes(path, riffFile(riffChunk("JUNK", QByteArray(28, '\0')) + stereoFmt() + riffChunk("iXML", "<a/>")
                                          + riffChunk("data", pcm16(3, 2)) + riffChunk("LIST", "adtl"))));
    const ExtraChunks extra = readExtraChunks(path);
    ASSERT_EQ(extra.size(), 2);
    EXPECT_EQ(extra[0].first, "iXML");
    EXPECT_EQ(extra[0].second, "<a/>");
    EXPECT_EQ(extra[1].first, "LIST");
    NativeFile file;
    ASSERT_TRUE(file.open(path));
    PcmLayout layout;
    ASSERT_TRUE(readPcmLayout(file, layout));
    ASSERT_EQ(layout.chunks.size(), 5);
    EXPECT_EQ(layout.chunks[4].listType, "adtl");
    EXPECT_EQ(layout.dataSize, 12);
    EXPECT_TRUE(isStructuralChunk("FLLR"));
    EXPECT_FALSE(isStructuralChunk("LIST"));
}
