#pragma once

#include "core/ChannelLayout.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace cv::dsp {
struct ChannelStatistics;
}

namespace cv::headless {

// How the analysis tools write levels and read a channel.

// A level in dB as JSON: rounded to 3 decimals, and -144 (the floor of every measurement)
// for anything lower or not finite, so an answer never holds an infinity.
double dbValue(double db);
// A loudness in LUFS or a peak in dB as JSON: rounded to 2 decimals; null when it is not
// finite or at or below -199, where a measurement that found nothing leaves -200.
QJsonValue lufsValue(double level);

// The one "channel" of "spectrum" and "render_spectrogram": absent -1 (all), a JSON
// number counted from 1 (truncated), or a channel name of the layout ("L", "r", "Mono",
// the number itself for a discrete layout), letter case ignored. False with
// "\"channel\" must be a number 1..%1 or one of: %2." for anything else.
bool readChannelArg(const QJsonObject &args, core::ChannelLayout layout, int *channel, QString *error);

// The 14 keys of one channel's amplitude statistics ("peak_db" ... "bits_used").
QJsonObject channelStatisticsJson(const dsp::ChannelStatistics &statistics, int sampleRate);

} // namespace cv::headless
