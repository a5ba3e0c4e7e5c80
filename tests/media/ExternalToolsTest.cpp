// Cross-checks with files that sox and ffmpeg write and read: our decode must equal
// ffmpeg's float output sample for sample, and the tools must read our files as we mean them.

#include "media/AudioReader.h"
#include "media/Ditherer.h"
#include "media/PcmFileWriter.h"
#include "media/SampleCoding.h"

#include "CraftedFiles.h"
#include "support/Signals.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace cv::media;
using namespace cv::test;

namespace {

// Reference decode by ffmpeg. The command sets no channel count, so a file with several channels
// comes back interleaved frame by frame, the same layout ourDecode builds: a stereo file of 4801
// frames gives 9602 floats.
std::vector<float> ffmpegDecodeMono(const QString &path)
{
    int code = -1;
    // "-" sends the raw samples to standard output, which runTool hands back. f32le is
    // little-endian, so the plain memcpy below assumes a little-endian host.
    const QByteArray out = runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "f32le", "-"}, &code);
    EXPECT_EQ(code, 0) << path.toStdString();
    // Integer division drops a trailing partial sample, and the copy length is taken from the
    // resulting count, so memcpy stays inside both buffers.
    std::vector<float> samples(size_t(out.size()) / sizeof(float));
    std::memcpy(samples.data(), out.constData(), samples.size() * sizeof(float));
    return samples;
}

// Reads the whole file in one call through the project's reader and interleaves the planar result
// for comparison with ffmpeg's stream. If the file does not open, the result is empty and info is
// left untouched.
std::vector<float> ourDecode(const QString &path, AudioFileInfo *info = nullptr)
{
    QString error;
    auto reader = openSource(path, {}, &error);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so cannot be
    // used in a function that returns a vector. The explicit check below does the early return.
    EXPECT_NE(reader, nullptr) << error.toStdString();
    if (!reader)
        return {};
    if (info)
        *info = reader->info();
    const int channels = reader->channelCount();
    const int64_t frames = reader->frameCount();
    std::vector<std::vector<float>> planar(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    // read() takes one pointer per channel. planar already has its final size here, so the
    // pointers stay valid during the call.
    std::vector<float *> ptrs;
    for (auto &c : planar)
        ptrs.push_back(c.data());
    EXPECT_TRUE(reader->read(0, frames, ptrs.data()));
    // Sample c of frame j goes to j * channels + c: in stereo, channel 1 of frame 2 lands at index
    // 5.
    std::vector<float> interleaved(size_t(frames * channels));
    for (int64_t j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c)
            interleaved[size_t(j * channels + c)] = planar[size_t(c)][size_t(j)];
    return interleaved;
}

// Bitwise comparison: equal floats, and the index of the first difference when not.
void expectSameSamples(const std::vector<float> &ours, const std::vector<float> &theirs)
{
    // The sizes must match before the loop, which indexes both vectors by the length of ours. A
    // failed ASSERT leaves this helper but not the calling test, so a caller's loop goes on to its
    // next case.
    ASSERT_EQ(ours.size(), theirs.size());
    // Two empty vectors would pass the loop without comparing anything, so two failed decodes
    // could look like agreement.
    ASSERT_FALSE(ours.empty());
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], theirs[i]) << "sample " << i;
}

// gtest builds a new fixture object for each test, so the tests share no files and can reuse
// names.
class ExternalTools : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so the tests below can call the
        // tools without checking for them again.
        if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("sox"))
            GTEST_SKIP() << "ffmpeg, ffprobe and sox are installed by the set-up";
    }
    // Removed with its contents when the fixture is destroyed at the end of the test.
    QTemporaryDir dir;
};

} // namespace

TEST_F(ExternalTools, DecodeEqualsFfmpegOnFilesOfOtherWriters)
{
    // One file to generate, followed by the container, codec and channel count our reader must
    // report for it.
    struct Case {
        const char *name;
        const char *program;
        QStringList args; // {} is replaced by the output path
        const char *format;
        const char *codec;
        int channels;
    };
    // sox reads its arguments by position: options for the output come before the output name and
    // effects after it. That is why each case is put together as sine, then the encoding and "{}"
    // name, then synth.
    const QStringList sine = {"-n", "-r", "44100", "-c", "2"};
    const QStringList lavfi = {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.3:r=48000,volume=0.7"};
    // The fixed seed (s=3) makes the noise repeatable from run to run. This source and the sine
    // one above are mono, so cases that need more channels add -ac.
    const QStringList noise = {"-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=0.3:c=white:r=48000:a=0.9:s=3"};
    const QStringList synth = {"synth", "0.3", "sine", "440", "sine", "1000", "vol", "-2dB"};
    const Case cases[] = {
        {"sox 16-bit", "sox", sine + QStringList{"-b", "16", "{}.wav"} + synth, "wav", "pcm_s16le", 2},
        {"sox 24-bit", "sox", sine + QStringList{"-b", "24", "{}.wav"} + synth, "wav", "pcm_s24le", 2},
        {"sox 32-bit", "sox", sine + QStringList{"-b", "32", "{}.wav"} + synth, "wav", "pcm_s32le", 2},
        {"sox float", "sox", sine + QStringList{"-e", "floating-point", "-b", "32", "{}.wav"} + synth, "wav", "pcm_f32le", 2},
        {"sox double", "sox", sine + QStringList{"-e", "floating-point", "-b", "64", "{}.wav"} + synth, "wav", "pcm_f64le", 2},
        {"sox 8-bit", "sox", sine + QStringList{"-b", "8", "{}.wav"} + synth, "wav", "pcm_u8", 2},
        {"sox A-law", "sox", sine + QStringList{"-e", "a-law", "{}.wav"} + synth, "wav", "pcm_alaw", 2},
        {"sox mu-law", "sox", sine + QStringList{"-e", "u-law", "{}.wav"} + synth, "wav", "pcm_mulaw", 2},
        {"sox AIFF", "sox", sine + QStringList{"-b", "16", "{}.aiff"} + synth, "aiff", "pcm_s16be", 2},
        {"sox Wave64", "sox", sine + QStringList{"-b", "24", "{}.w64"} + synth, "w64", "pcm_s24le", 2},
        {"ffmpeg extensible 5.1", "ffmpeg", noise + QStringList{"-ac", "6", "-c:a", "pcm_s24le", "{}.wav"}, "wav", "pcm_s24le", 6},
        {"ffmpeg AIFF-C sowt", "ffmpeg", lavfi + QStringList{"-c:a", "pcm_s16le", "-f", "aiff", "{}.aifc"}, "aifc", "pcm_s16le", 1},
        {"ffmpeg AIFF-C fl32", "ffmpeg", noise + QStringList{"-c:a", "pcm_f32be", "-f", "aiff", "{}.aifc"}, "aifc", "pcm_f32be", 1},
        {"ffmpeg RF64", "ffmpeg", noise + QStringList{"-ac", "2", "-c:a", "pcm_s16le", "-rf64", "always", "{}.wav"}, "rf64", "pcm_s16le", 2},
        {"ffmpeg Wave64", "ffmpeg", lavfi + QStringList{"-c:a", "pcm_f64le", "-f", "w64", "{}.w64"}, "w64", "pcm_f64le", 1},
    };
    // Numbers the outputs so that cases with the same extension do not overwrite each other.
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const, so the placeholder is filled in on a copy.
        QStringList args = c.args;
        QString path;
        for (QString &a : args) {
            // mid(2) cuts off the braces and keeps the extension: for the first case "{}.wav"
            // becomes in0.wav in the temporary folder. The extension matters, because it selects
            // the container where the arguments name none.
            if (a.startsWith("{}")) {
                path = dir.filePath(QStringLiteral("in%1").arg(index++) + a.mid(2));
                a = path;
            }
        }
        int code = -1;
        QByteArray err;
        runTool(c.program, args, &code, &err);
        // Without the generated file there is nothing to compare, so a failing tool ends the whole
        // test, later cases included.
        ASSERT_EQ(code, 0) << err.toStdString();
        AudioFileInfo info;
        const std::vector<float> ours = ourDecode(path, &info);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.codec, c.codec);
        EXPECT_EQ(info.channels, c.channels);
        // 0x3F has the six lowest bits set, one for each speaker of 5.1.
        if (c.channels == 6) {
            EXPECT_EQ(info.channelMask, 0x3Fu);
        }
        expectSameSamples(ours, ffmpegDecodeMono(path));
    }
}

// Files we write: ffprobe and sox name the format we meant, and decode to our samples.
TEST_F(ExternalTools, ToolsReadWhatWeWrite)
{
    // What to write, and how the tools should describe it. ffFormat is ffprobe's name for the
    // container, which is coarser than our reader's: the forced RF64 file is expected as "wav" and
    // the AIFF-C files as "aiff".
    struct Case {
        const char *file;
        int container;
        bool forceRf64;
        SampleType type;
        int channels;
        const char *ffFormat;
        const char *ffCodec;
        const char *soxEncoding; // empty: sox cannot read the container
    };
    const Case cases[] = {
        {"s16.wav", WriteWav, false, SampleS16, 2, "wav", "pcm_s16le", "16-bit Signed Integer PCM"},
        {"s24-51.wav", WriteWav, false, SampleS24, 6, "wav", "pcm_s24le", "24-bit Signed Integer PCM"},
        {"f32.wav", WriteWav, false, SampleF32, 2, "wav", "pcm_f32le", "32-bit Floating Point PCM"},
        {"f64.wav", WriteWav, false, SampleF64, 1, "wav", "pcm_f64le", "64-bit Floating Point PCM"},
        {"u8.wav", WriteWav, false, SampleU8, 1, "wav", "pcm_u8", "8-bit Unsigned Integer PCM"},
        {"alaw.wav", WriteWav, false, SampleALaw, 2, "wav", "pcm_alaw", "8-bit A-law"},
        {"ulaw.wav", WriteWav, false, SampleMuLaw, 1, "wav", "pcm_mulaw", "8-bit u-law"},
        {"forced.wav", WriteWav, true, SampleS16, 2, "wav", "pcm_s16le", ""},
        {"s32.w64", WriteWave64, false, SampleS32, 2, "w64", "pcm_s32le", "32-bit Signed Integer PCM"},
        {"s24.aiff", WriteAiff, false, SampleS24, 2, "aiff", "pcm_s24be", "24-bit Signed Integer PCM"},
        {"s8.aiff", WriteAiff, false, SampleS8, 1, "aiff", "pcm_s8", "8-bit Signed Integer PCM"},
        {"fl32.aifc", WriteAiff, false, SampleF32, 2, "aiff", "pcm_f32be", "32-bit Floating Point PCM"},
        {"alaw.aifc", WriteAiff, false, SampleALaw, 1, "aiff", "pcm_alaw", ""}, // sox reads no A-law AIFF-C
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        PcmWriteOptions options;
        options.container = c.container;
        options.forceRf64 = c.forceRf64;
        options.sampleType = c.type;
        options.channels = c.channels;
        options.sampleRate = 48000;
        // The mask's six set bits match the six channels; the other layouts pass 0.
        options.channelMask = c.channels == 6 ? 0x3F : 0;
        // The title and the marker ask for more than bare audio in each file, so the tools have to
        // find the samples with that data present.
        options.metadata.title = "Title";
        options.markers = {{100, 0, "m", ""}};
        {
            // The inner scope destroys the writer before any tool opens the file.
            PcmFileWriter writer;
            QString error;
            ASSERT_TRUE(writer.open(path, options, &error)) << error.toStdString();
            std::vector<std::vector<float>> signal;
            std::vector<const float *> ptrs;
            // Level and seed differ per channel, so swapped channels would show up. The odd length
            // of 4801 frames gives the mono 8-bit files an odd number of data bytes, the case in
            // which RIFF and AIFF chunks need a pad byte.
            for (int ch = 0; ch < c.channels; ++ch)
                signal.push_back(whiteNoise(4801, -12.0 - ch, uint32_t(ch + 1)));
            for (const auto &s : signal)
                ptrs.push_back(s.data());
            Ditherer ditherer(c.channels);
            std::vector<int32_t> scratch;
            // Sample type and byte order are asked of the opened writer, so the encoded bytes
            // follow what it will store. For six channels of 24 bits the buffer is 4801 * 6 * 24 /
            // 8 = 86418 bytes.
            std::vector<uint8_t> bytes(size_t(4801 * c.channels * bitsPerSample(writer.sampleType()) / 8));
            encodeSamples(ptrs.data(), writer.sampleType(), writer.bigEndian(), c.channels, 4801, ditherer, scratch, bytes.data());
            ASSERT_TRUE(writer.write(reinterpret_cast<const char *>(bytes.data()), int64_t(bytes.size())));
            ASSERT_TRUE(writer.finish(&error)) << error.toStdString();
        }
        int code = -1;
        // nw=1 leaves out the section wrappers, so the output is plain key=value lines.
        const QString probe = QString::fromUtf8(runTool("ffprobe", {"-v", "error", "-show_entries",
                                                                    "stream=codec_name,channels,sample_rate:format=format_name",
                                                                    "-of", "default=nw=1", path}, &code)).trimmed();
        EXPECT_EQ(code, 0);
        // The closing newline makes the match exact, so channels=1 cannot match channels=16.
        // format_name below goes without it, because it is printed last and trimmed() has removed
        // its newline.
        EXPECT_TRUE(probe.contains(QStringLiteral("codec_name=%1\n").arg(c.ffCodec))) << probe.toStdString();
        EXPECT_TRUE(probe.contains(QStringLiteral("channels=%1\n").arg(c.channels))) << probe.toStdString();
        EXPECT_TRUE(probe.contains("sample_rate=48000\n")) << probe.toStdString();
        EXPECT_TRUE(probe.contains(QStringLiteral("format_name=%1").arg(c.ffFormat))) << probe.toStdString();
        if (*c.soxEncoding) {
            const QString sox = QString::fromUtf8(runTool("sox", {"--i", path}, &code));
            EXPECT_EQ(code, 0) << sox.toStdString();
            EXPECT_TRUE(sox.contains(QStringLiteral("Sample Encoding: %1").arg(c.soxEncoding))) << sox.toStdString();
            EXPECT_TRUE(sox.contains(QStringLiteral("Channels       : %1").arg(c.channels))) << sox.toStdString();
            EXPECT_TRUE(sox.contains("Sample Rate    : 48000")) << sox.toStdString();
            // sox counts samples per channel here, so the number is the same for each channel
            // count.
            EXPECT_TRUE(sox.contains("= 4801 samples")) << sox.toStdString();
        }
        // Compares two decodes of the same file rather than the generated noise, which encoding
        // may have rounded to the file's sample type.
        expectSameSamples(ourDecode(path), ffmpegDecodeMono(path));
    }
}

// A Broadcast Wave originator in CJK survives our writer, ffmpeg's reading of it, and our reader.
TEST_F(ExternalTools, CjkOriginatorRoundTrip)
{
    const QString path = dir.filePath("bext.wav");
    // Eight characters of three UTF-8 bytes each make the 24 bytes; the bext originator field
    // holds 32.
    const QString originator = QString::fromUtf8("東京録音スタジオ"); // 24 bytes: fits the field whole
    PcmWriteOptions options;
    options.channels = 1;
    options.broadcast.present = true;
    options.broadcast.originator = originator;
    options.broadcast.description = QString::fromUtf8("収録");
    PcmFileWriter writer;
    ASSERT_TRUE(writer.open(path, options));
    // The length is passed explicitly because the data is all zero bytes. A little silence is
    // enough, as the checks here look at the text fields.
    ASSERT_TRUE(writer.write("\0\0\0\0", 4));
    ASSERT_TRUE(writer.finish());
    // The writer is still alive at this point, so the file must be complete once finish() returns,
    // not when the destructor runs.
    EXPECT_EQ(probeFile(path).broadcast.originator, originator);
    // ffmpeg presents the bext originator as its "encoded_by" tag.
    int code = -1;
    // nk=1 drops the key, so the trimmed output is the bare value and can be compared directly.
    const QString tags = QString::fromUtf8(runTool("ffprobe", {"-v", "error", "-show_entries", "format_tags=encoded_by",
                                                               "-of", "default=nw=1:nk=1", path}, &code)).trimmed();
    EXPECT_EQ(tags, originator);

    // Through wl-measure's road too: a copy written from the read file keeps it.
    const QString copy = dir.filePath("copy.wav");
    AudioFileInfo info = probeFile(path);
    // Only the broadcast data is replaced, by what the reader returned, so the copy tests text
    // that has already been through one write and one read.
    PcmWriteOptions again = options;
    again.broadcast = info.broadcast;
    PcmFileWriter second;
    ASSERT_TRUE(second.open(copy, again));
    // No samples are written to the copy: finishing a file without audio must succeed and still
    // leave its broadcast text readable.
    ASSERT_TRUE(second.finish());
    EXPECT_EQ(probeFile(copy).broadcast.originator, originator);
    EXPECT_EQ(probeFile(copy).broadcast.description, QString::fromUtf8("収録"));
}
