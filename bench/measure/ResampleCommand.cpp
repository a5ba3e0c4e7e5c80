/*
 * Converts a whole file to another sample rate, writes it as raw interleaved floats and prints the
 * figures as JSON. The rate and preset go in with the request that opens the input, so the reader
 * it returns already stands for the converted audio. All arguments are checked before the input is
 * opened, and the output is begun only once there is a reader.
 */
#include "Measure.h"

#include "media/AudioReader.h"
#include "media/ResamplingSource.h"

using namespace cv::media;

namespace {

// A preset given by number (0..3) or by the name settings use for it; -1 when neither.
int parseQuality(const QString &text)
{
    // The position in this list is the preset number, so the order must stay: "high" gives 2. The
    // match is case-sensitive.
    static const QStringList names{QStringLiteral("fast"), QStringLiteral("medium"), QStringLiteral("high"),
                                   QStringLiteral("best")};
    if (const int named = int(names.indexOf(text)); named >= 0)
        return named;
    bool ok = false;
    const int value = text.toInt(&ok);
    // A failed toInt() returns 0, so without the test of ok any unknown word would pass as preset
    // 0.
    return ok && value >= 0 && value <= 3 ? value : -1;
}

} // namespace

WL_MEASURE_COMMAND(resampleCommand, "resample",
                   "FILE RATE QUALITY OUT.f32   the file converted to RATE Hz with preset QUALITY (0..3 or "
                   "fast/medium/high/best) as interleaved float32 little-endian")
{
    if (args.size() != 4)
        return cv::measure::fail("usage: wl-measure resample FILE RATE QUALITY OUT.f32");
    bool rateOk = false;
    const int rate = args[1].toInt(&rateOk);
    if (!rateOk || !ResamplingSource::supportsRate(rate))
        return cv::measure::fail(QStringLiteral("The sample rate must be a whole number from %1 to %2 Hz, not \"%3\".")
                                     .arg(ResamplingSource::kMinRate)
                                     .arg(ResamplingSource::kMaxRate)
                                     .arg(args[1]));
    const int quality = parseQuality(args[2]);
    if (quality < 0)
        return cv::measure::fail(
            QStringLiteral("The quality must be 0 to 3 or fast, medium, high or best, not \"%1\".").arg(args[2]));

    std::unique_ptr<AudioReader> reader = cv::measure::openInput(args[0], RateRequest{rate, quality});
    if (!reader)
        return 1;
    AtomicWrite out(args[3]);
    qint64 convertNs = 0;
    QString error;
    // The chain stops at the first failure, so commit() is reached only after the whole write, and
    // error holds the reason of the step that failed.
    if (!out.begin(&error) || !cv::measure::writeInterleavedFloat(*reader, out, 32768, &error, &convertNs)
        || !out.commit(&error))
        return cv::measure::fail(error);
    const int channels = reader->channelCount();
    const int64_t frames = reader->frameCount();
    // The plain keys describe the converted audio, the "input" ones the file as it was before
    // conversion.
    cv::measure::printJson(QJsonObject{{"frames", double(frames)},
                                       {"channels", channels},
                                       {"sampleRate", reader->sampleRate()},
                                       {"inputRate", reader->info().sampleRate},
                                       {"inputFrames", double(reader->info().frames)},
                                       {"quality", quality},
                                       {"readSeconds", double(convertNs) / 1e9}});
    return 0;
}
