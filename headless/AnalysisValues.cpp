/*
 * Turns measured levels and per-channel statistics into JSON values, and reads a channel choice
 * out of a call's arguments. Both level functions deal with non-finite numbers before rounding,
 * since JSON has no infinity or NaN: one answers a floor, the other null. The statistics object
 * passes its decibel fields through the first of them. Channel numbers count from 1 in the
 * arguments and from 0 in the result.
 */
#include "headless/AnalysisValues.h"

#include "dsp/AmplitudeStatistics.h"
#include "headless/ResultJson.h"

#include <QStringList>

#include <cmath>

namespace cv::headless {

double dbValue(double db)
{
    if (!std::isfinite(db) || db < -144.0)
        return -144.0;
    // Scaling before rounding keeps three decimals: -3.01234 becomes -3012.34, then -3012, then
    // -3.012.
    return std::round(db * 1000.0) / 1000.0;
}

QJsonValue lufsValue(double level)
{
    if (!std::isfinite(level) || level <= -199.0)
        return QJsonValue(QJsonValue::Null);
    return std::round(level * 100.0) / 100.0;
}

bool readChannelArg(const QJsonObject &args, core::ChannelLayout layout, int *channel, QString *error)
{
    *channel = -1;
    const auto found = args.constFind(QLatin1String("channel"));
    // Here -1 comes with true. A refused value also leaves -1, so only the return value tells "all
    // channels" from an error.
    if (found == args.constEnd())
        return true;
    const QJsonValue value = *found;
    QStringList names;
    for (int c = 0; c < layout.channels; ++c)
        names.append(core::channelName(layout, c));
    if (value.isDouble()) {
        // Truncated toward zero before the range check, so 2.9 is the second channel.
        const double number = std::trunc(value.toDouble());
        *channel = number >= 1.0 && number <= layout.channels ? int(number) - 1 : -1;
    } else {
        const QString text = value.toString();
        for (int c = 0; c < names.size(); ++c) {
            if (names.at(c).compare(text, Qt::CaseInsensitive) == 0)
                *channel = c;
        }
    }
    if (*channel >= 0 && *channel < layout.channels)
        return true;
    *error = QStringLiteral("\"channel\" must be a number 1..%1 or one of: %2.")
                 .arg(layout.channels)
                 .arg(names.join(QStringLiteral(", ")));
    return false;
}

QJsonObject channelStatisticsJson(const dsp::ChannelStatistics &s, int sampleRate)
{
    // The DC offset goes from a fraction to a percentage with three decimals: 0.01234 is scaled to
    // 1234, then divided to give 1.234.
    return QJsonObject{
        {QStringLiteral("peak_db"), dbValue(s.peakDb)},
        {QStringLiteral("true_peak_db"), dbValue(s.truePeakDb)},
        {QStringLiteral("peak_position"), double(s.peakPosition)},
        {QStringLiteral("peak_position_seconds"), secondsOf(s.peakPosition, sampleRate)},
        {QStringLiteral("min_sample"), double(s.minSample)},
        {QStringLiteral("max_sample"), double(s.maxSample)},
        {QStringLiteral("rms_db"), dbValue(s.rmsDb)},
        {QStringLiteral("rms_min_db"), dbValue(s.rmsMinDb)},
        {QStringLiteral("rms_max_db"), dbValue(s.rmsMaxDb)},
        {QStringLiteral("dc_offset_percent"), std::round(s.dcOffset * 100000.0) / 1000.0},
        {QStringLiteral("clipped_samples"), double(s.clippedSamples)},
        {QStringLiteral("dynamic_range_db"), dbValue(s.dynamicRangeDb)},
        {QStringLiteral("crest_factor_db"), dbValue(s.crestFactorDb)},
        {QStringLiteral("bits_used"), s.bitsUsed},
    };
}

} // namespace cv::headless
