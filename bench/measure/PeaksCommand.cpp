/*
 * Times one full build of a file's peak levels and prints the figures as one JSON object. The
 * clock starts before the file is opened, so the seconds cover opening as well as building.
 */
#include "Measure.h"

#include "media/AudioReader.h"
#include "media/PeakData.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

using namespace cv::media;

WL_MEASURE_COMMAND(peaksCommand, "peaks", "FILE   builds the three peak levels of FILE and reports the time")
{
    if (args.size() != 1)
        return cv::measure::fail("usage: wl-measure peaks FILE");
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<AudioReader> reader = cv::measure::openInput(args[0]);
    if (!reader)
        return 1;
    const std::shared_ptr<PeakData> peaks = buildPeaks(*reader);
    if (!peaks)
        return cv::measure::failReading(*reader, QStringLiteral("The audio could not be read."));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QJsonArray buckets;
    qint64 values = 0;
    for (const PeakData::Level &level : peaks->levels) {
        buckets.append(double(level.buckets));
        values += qint64(level.values.size());
    }
    // The size is worked out from the value count, as no peak file is written here: 1000 values of
    // four bytes give 64 + 4000 = 4064.
    const qint64 fileBytes = 64 + values * qint64(sizeof(float));
    // Zero for a file without frames, which the check below turns into 0.0 instead of a division
    // by zero.
    const double samples = double(peaks->frames) * double(peaks->channels);
    cv::measure::printJson(QJsonObject{
        {"file", args[0]},
        {"frames", double(peaks->frames)},
        {"channels", peaks->channels},
        {"sampleRate", peaks->sampleRate},
        {"buckets", buckets},
        {"seconds", seconds},
        {"framesPerSecond", seconds > 0 ? double(peaks->frames) / seconds : 0.0},
        {"peakFileBytes", double(fileBytes)},
        {"bytesPerFrameChannel", samples > 0 ? double(fileBytes) / samples : 0.0},
    });
    return 0;
}
