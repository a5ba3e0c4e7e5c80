#include "Measure.h"

#include "media/AudioReader.h"
#include "media/ResamplingSource.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

using namespace cv::media;

namespace {

// A preset given by number (0..3) or by the name settings use for it; -1 when neither.
int parseQuality(const QString &text)
{
    static const QStringList names{QStringLiteral("fast"), QStringLiteral("medium"), QStringLiteral("high"),
                                   QStringLiteral("best")};
    if (const int named = int(names.indexOf(text)); named >= 0)
        return named;
    bool ok = false;
    const int value = text.toInt(&ok);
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

    QString error;
    std::unique_ptr<AudioReader> reader = openSource(args[0], RateRequest{rate, quality}, &error);
    if (!reader)
        return cv::measure::fail(error);
    const QString outName = QFileInfo(args[3]).fileName();
    QSaveFile out(args[3]);
    if (!out.open(QIODevice::WriteOnly))
        return cv::measure::fail(QStringLiteral("Cannot write %1: %2").arg(outName, out.errorString()));

    const int channels = reader->channelCount();
    const int64_t block = 32768;
    std::vector<float> planar(size_t(block) * size_t(channels));
    std::vector<float> interleaved(planar.size());
    std::vector<float *> ptrs(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        ptrs[size_t(c)] = planar.data() + size_t(c) * size_t(block);
    const int64_t frames = reader->frameCount();
    QElapsedTimer timer;
    timer.start();
    qint64 convertNs = 0;
    for (int64_t at = 0; at < frames; at += block) {
        const int64_t n = std::min(block, frames - at);
        const qint64 before = timer.nsecsElapsed();
        if (!reader->read(at, n, ptrs.data()))
            return cv::measure::fail(reader->errorString());
        convertNs += timer.nsecsElapsed() - before;
        for (int64_t j = 0; j < n; ++j)
            for (int c = 0; c < channels; ++c)
                interleaved[size_t(j * channels + c)] = ptrs[size_t(c)][j];
        const qint64 bytes = qint64(n * channels * qint64(sizeof(float)));
        if (out.write(reinterpret_cast<const char *>(interleaved.data()), bytes) != bytes)
            return cv::measure::fail(QStringLiteral("Cannot write %1: %2").arg(outName, out.errorString()));
    }
    if (!out.commit())
        return cv::measure::fail(QStringLiteral("Cannot write %1: %2").arg(outName, out.errorString()));
    cv::measure::printJson(QJsonObject{{"frames", double(frames)},
                                       {"channels", channels},
                                       {"sampleRate", reader->sampleRate()},
                                       {"inputRate", reader->info().sampleRate},
                                       {"inputFrames", double(reader->info().frames)},
                                       {"quality", quality},
                                       {"readSeconds", double(convertNs) / 1e9}});
    return 0;
}
