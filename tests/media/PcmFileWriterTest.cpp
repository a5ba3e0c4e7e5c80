#include "media/AudioReader.h"
#include "media/Ditherer.h"
#include "media/PcmFileWriter.h"
#include "media/SampleCoding.h"

#include "CraftedFiles.h"
#include "support/Signals.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cv::media;
using namespace cv::test;

namespace {

// Writes `channels` of float samples through the writer with the container's sample type.
bool writeFile(const QString &path, PcmWriteOptions options, const std::vector<std::vector<float>> &channels,
               QString *error = nullptr)
{
    PcmFileWriter writer;
    if (!writer.open(path, options, error))
        return false;
    const int64_t frames = channels.empty() ? 0 : int64_t(channels[0].size());
    std::vector<const float *> ptrs;
    for (const auto &c : channels)
        ptrs.push_back(c.data());
    Ditherer ditherer(options.channels);
    std::vector<int32_t> scratch;
    std::vector<uint8_t> bytes(size_t(frames * options.channels * bitsPerSample(writer.sampleType()) / 8));
    encodeSamples(ptrs.data(), writer.sampleType(), writer.bigEndian(), options.channels, frames, ditherer, scratch,
                  bytes.data());
    return writer.write(reinterpret_cast<const char *>(bytes.data()), int64_t(bytes.size())) && writer.finish(error);
}

std::vector<std::vector<float>> testSignal(int channels, int frames)
{
    std::vector<std::vector<float>> out;
    for (int c = 0; c < channels; ++c)
        out.push_back(sine(440.0 * (c + 1), 48000, frames, -3.0 - c));
    return out;
}

uint32_t le32At(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData() + at);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

TEST(PcmFileWriter, FmtChunkShapes)
{
    struct Case {
        int channels;
        SampleType type;
        int fmtSize;
        bool fact;
    };
    const Case cases[] = {{2, SampleS16, 16, false}, {2, SampleF32, 18, true}, {6, SampleS24, 40, true}, {1, SampleALaw, 18, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        PcmWriteOptions options;
        options.channels = c.channels;
        options.sampleType = c.type;
        options.channelMask = c.channels == 6 ? 0x3F : 0;
        bool fact = false;
        const QByteArray fmt = buildFmtChunk(options, &fact);
        EXPECT_EQ(fmt.size(), c.fmtSize);
        EXPECT_EQ(fact, c.fact);
        const WavHeader header = buildWavHeader(options);
        EXPECT_EQ(header.junkPosition, 12);
        EXPECT_EQ(header.factPosition >= 0, c.fact);
        EXPECT_EQ(header.bytes.mid(int(header.dataSizePosition) - 4, 4), "data");
        if (c.channels == 6) {
            EXPECT_EQ(le32At(fmt, 20), 0x3Fu);
        }
    }
}

TEST(PcmFileWriter, ExtendedRate)
{
    EXPECT_EQ(toExtended80(44100).toHex(), "400eac44000000000000");
    EXPECT_EQ(toExtended80(0), QByteArray(10, '\0'));
    EXPECT_EQ(toExtended80(48000).toHex(), "400ebb80000000000000");
}

// A WAV of 5 GB of data becomes RF64 when its header is patched; nothing that large is written.
TEST(PcmFileWriter, PatchSwitchesToRf64)
{
    PcmWriteOptions options;
    options.sampleType = SampleF32;
    const WavHeader header = buildWavHeader(options);
    QBuffer device;
    device.setData(header.bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));
    const int64_t dataBytes = int64_t(5) << 30;
    bool rf64 = false;
    ASSERT_TRUE(patchWavHeader(device, options, header.junkPosition, header.factPosition, header.dataSizePosition, dataBytes,
                               header.bytes.size() + dataBytes, &rf64));
    EXPECT_TRUE(rf64);
    const QByteArray h = device.data();
    EXPECT_EQ(h.left(4), "RF64");
    EXPECT_EQ(le32At(h, 4), 0xFFFFFFFFu);
    EXPECT_EQ(h.mid(12, 4), "ds64");
    EXPECT_EQ(le32At(h, 16), 28u);
    EXPECT_EQ(le32At(h, 28) | (uint64_t(le32At(h, 32)) << 32), uint64_t(dataBytes));
    EXPECT_EQ(le32At(h, 36) | (uint64_t(le32At(h, 40)) << 32), uint64_t(dataBytes / 8));
    EXPECT_EQ(le32At(h, int(header.factPosition)), 0xFFFFFFFFu);
    EXPECT_EQ(le32At(h, int(header.dataSizePosition)), 0xFFFFFFFFu);
    // Without the reserved place the switch is impossible.
    EXPECT_FALSE(patchWavHeader(device, options, -1, -1, header.dataSizePosition, dataBytes, dataBytes + 100));
}

TEST(PcmFileWriter, ContainerDetails)
{
    QTemporaryDir dir;
    QString error;
    // Forced RF64 on a tiny file.
    PcmWriteOptions rf64;
    rf64.forceRf64 = true;
    ASSERT_TRUE(writeFile(dir.filePath("f.wav"), rf64, testSignal(2, 100), &error)) << error.toStdString();
    EXPECT_EQ(readBytes(dir.filePath("f.wav")).left(4), "RF64");
    EXPECT_EQ(probeFile(dir.filePath("f.wav")).format, "rf64");

    // Three frames of 8-bit mono: pad byte before the trailing chunks, data size stays 3;
    // an extra chunk "ab" is written as "ab  ".
    PcmWriteOptions odd;
    odd.channels = 1;
    odd.sampleType = SampleS8; // stored as unsigned in WAV
    odd.metadata.title = "T";
    odd.extraChunks = {{"ab", "xy"}};
    ASSERT_TRUE(writeFile(dir.filePath("odd.wav"), odd, {{0.0f, 0.5f, -0.5f}}));
    const QByteArray bytes = readBytes(dir.filePath("odd.wav"));
    const qsizetype data = bytes.indexOf("data");
    EXPECT_EQ(le32At(bytes, data + 4), 3u);
    EXPECT_EQ(bytes.mid(data + 8, 4), QByteArray("\x80\xC0\x40\x00", 4));
    EXPECT_EQ(bytes.mid(data + 12, 4), "LIST");
    EXPECT_TRUE(bytes.contains("id3 "));
    EXPECT_TRUE(bytes.endsWith(QByteArray("ab  ") + le32(2) + "xy"));
    EXPECT_EQ(le32At(bytes, 4), uint32_t(bytes.size() - 8));

    // Wave64: whole file a multiple of 8, data size without the padding.
    PcmWriteOptions w64;
    w64.container = WriteWave64;
    w64.channels = 1;
    w64.sampleType = SampleS24;
    ASSERT_TRUE(writeFile(dir.filePath("x.w64"), w64, {std::vector<float>(5, 0.25f)}));
    const QByteArray w = readBytes(dir.filePath("x.w64"));
    EXPECT_EQ(w.size() % 8, 0);
    EXPECT_EQ(le32At(w, 16), uint32_t(w.size()));
    EXPECT_EQ(le32At(w, int(w.indexOf("data")) + 16), uint32_t(15 + 24));

    // AIFF-C for float (FVER, fl32, sample size 32) and A-law (sample size 16); AIFF 8-bit is signed.
    struct AiffCase {
        SampleType type;
        const char *form;
        const char *compression;
        int sampleSize;
    };
    for (const AiffCase &c : {AiffCase{SampleF32, "AIFC", "fl32", 32}, AiffCase{SampleALaw, "AIFC", "alaw", 16},
                              AiffCase{SampleU8, "AIFF", "", 8}}) {
        SCOPED_TRACE(c.form);
        PcmWriteOptions aiff;
        aiff.container = WriteAiff;
        aiff.sampleType = c.type;
        aiff.markers = {{30, 0, "m", ""}};
        ASSERT_TRUE(writeFile(dir.filePath("a.aif"), aiff, testSignal(2, 99)));
        const QByteArray a = readBytes(dir.filePath("a.aif"));
        EXPECT_EQ(a.mid(8, 4), c.form);
        EXPECT_EQ(a.contains("FVER"), *c.compression != 0);
        const qsizetype comm = a.indexOf("COMM");
        EXPECT_EQ(int(uint8_t(a[comm + 14]) << 8 | uint8_t(a[comm + 15])), c.sampleSize);
        if (*c.compression) {
            EXPECT_EQ(a.mid(comm + 26, 4), c.compression);
        }
        const AudioFileInfo info = probeFile(dir.filePath("a.aif"));
        ASSERT_TRUE(info.valid) << info.error.toStdString();
        EXPECT_EQ(info.frames, 99);
        EXPECT_EQ(info.sampleType, c.type == SampleU8 ? SampleS8 : c.type);
        ASSERT_EQ(info.markers.size(), 1);
        EXPECT_EQ(info.markers[0].start, 30);
    }
}

// What is written reads back: samples within the quantisation step, tags, markers, bext.
TEST(PcmFileWriter, RoundTripThroughTheReader)
{
    QTemporaryDir dir;
    struct Case {
        int container;
        SampleType type;
        int channels;
        float tolerance;
    };
    const Case cases[] = {
        {WriteWav, SampleS16, 2, 1.0f / 32768}, {WriteWav, SampleS24, 6, 1.0f / 8388608}, {WriteWav, SampleF32, 1, 0.0f},
        {WriteWav, SampleF64, 2, 0.0f},         {WriteWav, SampleMuLaw, 1, 0.02f},        {WriteWave64, SampleS32, 2, 1e-9f},
        {WriteAiff, SampleS16, 2, 1.0f / 32768}, {WriteAiff, SampleF64, 3, 0.0f},         {WriteWav, SampleU8, 2, 1.0f / 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.container << "/" << c.type << "/" << c.channels);
        PcmWriteOptions options;
        options.container = c.container;
        options.sampleType = c.type;
        options.channels = c.channels;
        options.sampleRate = 48000;
        options.metadata.title = QString::fromUtf8("Ünïcode 名前");
        options.metadata.artist = "Me";
        options.markers = {{100, 50, "region", "desc"}, {10, 0, "first", ""}};
        options.broadcast.present = true;
        options.broadcast.originator = QString::fromUtf8("放送局の名前が長い場合のテスト");
        const auto signal = testSignal(c.channels, 3000);
        const QString path = dir.filePath("rt");
        QString error;
        ASSERT_TRUE(writeFile(path, options, signal, &error)) << error.toStdString();
        auto reader = openSource(path, {}, &error);
        ASSERT_NE(reader, nullptr) << error.toStdString();
        ASSERT_EQ(reader->channelCount(), c.channels);
        ASSERT_EQ(reader->frameCount(), 3000);
        for (int ch = 0; ch < c.channels; ++ch) {
            std::vector<float> back(3000);
            float *ptrs[8] = {};
            std::vector<std::vector<float>> all(size_t(c.channels), std::vector<float>(3000));
            for (int k = 0; k < c.channels; ++k)
                ptrs[k] = all[size_t(k)].data();
            ASSERT_TRUE(reader->read(0, 3000, ptrs));
            for (int j = 0; j < 3000; ++j)
                ASSERT_NEAR(all[size_t(ch)][size_t(j)], signal[size_t(ch)][size_t(j)], c.tolerance) << j;
        }
        const AudioFileInfo &info = reader->info();
        if (c.container == WriteWave64)
            continue; // Wave64 carries no metadata
        EXPECT_EQ(info.metadata.title, options.metadata.title);
        EXPECT_EQ(info.metadata.artist, "Me");
        ASSERT_EQ(info.markers.size(), 2);
        EXPECT_EQ(info.markers[0].name, "first");
        if (c.container == WriteWav) {
            EXPECT_EQ(info.markers[1], (FileMarker{100, 50, "region", "desc"}));
            EXPECT_TRUE(info.broadcast.present);
            // Cut to the 32-byte field at a whole character: ten of three bytes each.
            EXPECT_EQ(info.broadcast.originator, QString::fromUtf8("放送局の名前が長い場"));
            EXPECT_EQ(info.channelMask, 0u);
        }
    }
}

// Sample bytes handed over in writes of every size, from a few bytes to several pieces of
// the writing thread at once, land in the data chunk in order, and the sizes at the end
// count them all.
TEST(PcmFileWriter, WritesOfEverySizeLandInOrder)
{
    QTemporaryDir dir;
    PcmWriteOptions options;
    options.sampleType = SampleS16;
    options.channels = 2;
    PcmFileWriter writer;
    const QString path = dir.filePath("big.wav");
    ASSERT_TRUE(writer.open(path, options));
    QByteArray expected;
    quint32 state = 12345;
    for (int size : {4, 1000, 700000, 3, 2000000, 524288, 524284, 8, 1300000}) {
        QByteArray piece(size, '\0');
        for (char &b : piece) {
            state = state * 1664525u + 1013904223u;
            b = char(state >> 24);
        }
        ASSERT_TRUE(writer.write(piece.constData(), piece.size())) << size;
        expected += piece;
    }
    QString error;
    ASSERT_TRUE(writer.finish(&error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    ASSERT_GT(data, 0);
    EXPECT_EQ(le32At(bytes, data + 4), uint32_t(expected.size()));
    EXPECT_TRUE(bytes.mid(data + 8, expected.size()) == expected);
    EXPECT_EQ(le32At(bytes, 4), uint32_t(bytes.size() - 8));
}

TEST(PcmFileWriter, OpenFailureNamesTheFile)
{
    QTemporaryDir dir;
    PcmFileWriter writer;
    QString error;
    EXPECT_FALSE(writer.open(dir.filePath("missing/x.wav"), PcmWriteOptions(), &error));
    EXPECT_TRUE(error.startsWith("Cannot write x.wav: ")) << error.toStdString();
    EXPECT_FALSE(writer.write("ab", 2));
    EXPECT_FALSE(writer.finish());
}
