/*
 * Runs a whole input file through the export writer and reports the result and the time it took as
 * JSON. Options are first pulled out of the argument list, which leaves the two file names. They
 * fill an ExportSpec, which is completed from the input: its metadata and, for lossless codecs,
 * its sample type. Only writeAudioFile() is timed, so opening the input does not count.
 */
#include "Measure.h"

#include "media/AudioReader.h"
#include "media/EncoderProbe.h" // formatForExtension
#include "media/ExportWriter.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>

#include <limits>

using namespace cv::media;

WL_MEASURE_COMMAND(exportCommand, "export",
                   "IN OUT [--format ID] [--codec ID] [--bitrate K] [--compression N]   IN through the export writer "
                   "(format from OUT's extension unless given; bit rate in kbit/s)")
{
    QStringList rest = args;
    ExportSpec spec;
    QString format;
    // Removes the option and its value from rest. An absent option is no error and leaves value
    // alone; false means that the option came last with nothing after it. Only the first
    // occurrence is taken, so a repeated option stays in rest and fails the count of two files
    // below.
    auto take = [&rest](const char *option, QString *value) {
        const qsizetype at = rest.indexOf(QString::fromLatin1(option));
        if (at < 0)
            return true;
        if (at + 1 >= rest.size())
            return false;
        *value = rest[at + 1];
        rest.remove(at, 2);
        return true;
    };
    QString bitRate, compression;
    if (!take("--format", &format) || !take("--codec", &spec.codec) || !take("--bitrate", &bitRate)
        || !take("--compression", &compression))
        return cv::measure::fail("An option lacks its value.");
    if (rest.size() != 2)
        return cv::measure::fail("usage: wl-measure export IN OUT [--format ID] [--codec ID] [--bitrate K] [--compression N]");
    bool ok = true;
    if (!bitRate.isEmpty()) {
        // Checked before scaling: a large figure must not wrap around into another rate.
        const int kbps = bitRate.toInt(&ok);
        // The upper limit is 2147483647 / 1000 = 2147483, the largest figure that still fits after
        // scaling; 320 becomes 320000.
        if (!ok || kbps < 1 || kbps > std::numeric_limits<int32_t>::max() / 1000)
            return cv::measure::fail("--bitrate takes kilobits per second.");
        spec.bitRate = kbps * 1000;
    }
    if (!compression.isEmpty()) {
        spec.compressionLevel = compression.toInt(&ok);
        if (!ok || spec.compressionLevel < 0)
            return cv::measure::fail("--compression takes a level of 0 or more.");
    }
    spec.format = format.isEmpty() ? formatForExtension(QFileInfo(rest[1]).suffix()) : format;
    if (spec.format.isEmpty())
        return cv::measure::fail(QStringLiteral("No export format for .%1; name one with --format.")
                                     .arg(QFileInfo(rest[1]).suffix()));

    std::unique_ptr<AudioReader> reader = cv::measure::openInput(rest[0]);
    if (!reader)
        return 1;
    // Lossless rows keep the source's depth where the codec takes it.
    const SampleType sourceType = reader->info().sampleType;
    // Without --codec the first lossless codec of the format's row decides. The source's type is
    // used if the codec lists it, otherwise the type already in spec if listed, otherwise the
    // first one listed. An empty list, or a row with only lossy codecs, leaves spec.sampleFormat
    // as it was.
    for (const FormatDef &row : formatTable())
        if (row.id == spec.format)
            for (const CodecDef &codec : row.codecs)
                if ((spec.codec.isEmpty() || codec.id == spec.codec) && !codec.lossy) {
                    if (codec.sampleTypes.contains(sourceType))
                        spec.sampleFormat = sourceType;
                    else if (!codec.sampleTypes.contains(spec.sampleFormat) && !codec.sampleTypes.isEmpty())
                        spec.sampleFormat = codec.sampleTypes.first();
                    // Leaves the codec loop only, so later codecs of the row cannot replace the
                    // choice.
                    break;
                }
    spec.metadata = reader->info().metadata;

    // The export waits for what the encoder probe must find out about this format alone,
    // as every export does, so that time is part of the export's.
    QElapsedTimer timer;
    timer.start();
    const WriteResult result = writeAudioFile(*reader, 0, reader->frameCount(), spec, rest[1]);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!result.ok)
        return cv::measure::fail(result.message);
    cv::measure::printJson(QJsonObject{
        {"command", "export"},
        {"input", rest[0]},
        {"output", rest[1]},
        {"format", spec.format},
        {"codec", spec.codec},
        {"frames", double(result.frames)},
        {"sampleRate", result.sampleRate},
        {"channels", result.channels},
        {"fileSize", double(result.fileSize)},
        {"clippedSamples", double(result.clippedSamples)},
        {"seconds", seconds},
    });
    return 0;
}
