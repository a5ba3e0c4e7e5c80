#pragma once

#include "dsp/AmplitudeStatistics.h"

#include <QString>
#include <QStringList>

namespace cv::services {

// The plain-text form of amplitude statistics that the statistics window copies and the
// console's statistics tool returns: one block of twelve lines per channel (and one for
// all channels together when there are several), then the integrated loudness and the
// loudness range. Values start in a fixed column; numbers use C-locale notation. Pure
// functions, any thread.
QString statisticsReport(const dsp::AmplitudeStatistics &statistics);
// Appends the heading and the channel's twelve lines.
void appendChannelStatistics(QStringList *lines, const QString &heading, const dsp::ChannelStatistics &channel);
// "-3.52 dBFS", or "-inf dBFS" at and below -143.9 dB.
QString levelText(double db, const char *unit);

} // namespace cv::services
