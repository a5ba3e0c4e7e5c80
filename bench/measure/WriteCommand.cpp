/*
 * Copies a file into a WAV, RF64, Wave64 or AIFF file, block by block. The output's suffix picks
 * the container, and --type or else the input picks the sample type. Each block is read as planar
 * floats, encoded to interleaved bytes and handed to the writer, which works on the side path. The
 * writer must finish before the side file is committed over the target.
 */
#include "Measure.h"

#include "media/AudioReader.h"
#include "media/Ditherer.h"
#include "media/AtomicWrite.h"
#include "media/PcmFileWriter.h"
#include "media/SampleCoding.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

using namespace cv::media;

namespace {

// Names match in any case; other text must be a number for which bitsPerSample() gives a width
// above zero. SampleNone means neither.
SampleType parseType(const QString &text)
{
    static const QHash<QString, SampleType> names = {
        {"u8", SampleU8},    {"s8", SampleS8},    {"s16", SampleS16}, {"s24", SampleS24},    {"s32", SampleS32},
        {"f32", SampleF32},  {"f64", SampleF64},  {"alaw", SampleALaw}, {"mulaw", SampleMuLaw},
    };
    if (names.contains(text.toLower()))
        return names.value(text.toLower());
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok && bitsPerSample(number) > 0 ? number : SampleNone;
}

} // namespace

WL_MEASURE_COMMAND(writeCommand, "write",
                   "IN OUT [--type u8|s8|s16|s24|s32|f32|f64|alaw|mulaw]   IN through the PCM writers "
                   "(.wav, .rf64, .w64, .aif/.aiff/.aifc)")
{
    QStringList rest = args;
    SampleType type = SampleNone;
    const qsizetype typeAt = rest.indexOf("--type");
    if (typeAt >= 0) {
        if (typeAt + 1 >= rest.size() || (type = parseType(rest[typeAt + 1])) == SampleNone)
            return cv::measure::fail("--type takes u8, s8, s16, s24, s32, f32, f64, alaw or mulaw");
        // With the flag and its value gone, only the two paths should remain, so --type may stand
        // anywhere. A second --type stays in the list and ends in the usage message.
        rest.remove(typeAt, 2);
    }
    if (rest.size() != 2)
        return cv::measure::fail("usage: wl-measure write IN OUT [--type T]");
    const QString target = rest[1];
    const QString suffix = QFileInfo(target).suffix().toLower();

    PcmWriteOptions options;
    if (suffix == "wav") {
        options.container = WriteWav;
    } else if (suffix == "rf64") {
        options.container = WriteWav;
        options.forceRf64 = true;
    } else if (suffix == "w64") {
        options.container = WriteWave64;
    } else if (suffix == "aif" || suffix == "aiff" || suffix == "aifc") {
        options.container = WriteAiff;
    } else {
        return cv::measure::fail(QStringLiteral("Unknown output format: .%1").arg(suffix));
    }

    QString error;
    std::unique_ptr<AudioReader> reader = cv::measure::openInput(rest[0]);
    if (!reader)
        return 1;
    const AudioFileInfo &info = reader->info();
    const int channels = reader->channelCount();
    // The type asked for wins, then the input's own, then 16-bit: an f32 input without --type is
    // requested as f32.
    options.sampleType = type != SampleNone ? type : info.sampleType != SampleNone ? info.sampleType : SampleS16;
    options.sampleRate = reader->sampleRate();
    options.channels = channels;
    options.channelMask = info.channelMask;
    options.markers = info.markers;
    options.metadata = info.metadata;
    options.broadcast = info.broadcast;

    // Written beside the target and moved over it only when complete.
    AtomicWrite out(target);
    PcmFileWriter writer;
    if (!out.begin(&error) || !writer.open(out.sidePath(), options, &error, out.fileName()))
        return cv::measure::fail(error);
    // Read back from the opened writer, since the buffer size and the encoding must match what it
    // really writes.
    const SampleType written = writer.sampleType();
    const int64_t block = 32768;
    std::vector<float> planar(size_t(block) * size_t(channels));
    std::vector<float *> ptrs(static_cast<size_t>(channels));
    // Channel c starts c * 32768 floats into the one buffer, so channel 1 begins at 32768.
    for (int c = 0; c < channels; ++c)
        ptrs[size_t(c)] = planar.data() + size_t(c) * size_t(block);
    // Room for one full block: stereo s24 takes 32768 * 2 * 3 = 196608 bytes.
    std::vector<uint8_t> bytes(size_t(block) * size_t(channels) * size_t(bitsPerSample(written) / 8));
    std::vector<int32_t> scratch;
    // One ditherer serves all blocks, so the clipped count printed at the end covers the whole
    // file.
    Ditherer ditherer(channels);
    const int64_t frames = reader->frameCount();
    bool ok = true;
    for (int64_t at = 0; ok && at < frames; at += block) {
        // The last block may be short: 70000 frames go as 32768, 32768 and 4464.
        const int64_t n = std::min(block, frames - at);
        if (!reader->read(at, n, ptrs.data())) {
            error = reader->errorString();
            ok = false;
            break;
        }
        encodeSamples(ptrs.data(), written, writer.bigEndian(), channels, n, ditherer, scratch, bytes.data());
        ok = writer.write(reinterpret_cast<const char *>(bytes.data()), n * channels * (bitsPerSample(written) / 8));
        if (!ok)
            error = writer.errorString();
    }
    // After a failed read or write neither finish() nor commit() runs, and error was already set
    // in the loop.
    if (!ok || !writer.finish(&error) || !out.commit(&error))
        return cv::measure::fail(error);
    cv::measure::printJson(QJsonObject{{"path", target},
                                       {"sampleType", written},
                                       {"frames", double(frames)},
                                       {"rf64", writer.finishedAsRf64()},
                                       {"clipped", double(ditherer.clipped())}});
    return 0;
}
