/*
 * Words the refusal of audio that would grow past the frame limit.
 */
#include "services/DocumentLimits.h"

#include "services/ServiceText.h"

namespace cv::services {

QString lengthClock(core::Frames frames, int sampleRate)
{
    // Whole seconds by integer division: 175728000 frames at 48000 Hz are 3661 seconds, shown as
    // "1:01:01". A rate of 0 or less gives "0:00:00" instead of a division by zero.
    const long long seconds = sampleRate > 0 ? frames / sampleRate : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString lengthRefusal(core::Frames result, core::Frames current, int sampleRate)
{
    if (lengthAllowed(result, current))
        return {};
    return serviceText("The file would be %1 frames long (%2 at %3 Hz); a file grows to at most %4 frames (%5).")
        .arg(QString::number(result), lengthClock(result, sampleRate), QString::number(sampleRate),
             QString::number(kMaxDocumentFrames), lengthClock(kMaxDocumentFrames, sampleRate));
}

} // namespace cv::services
