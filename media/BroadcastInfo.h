#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace cv::media {

// The Broadcast Wave (bext) record of a file. The loudness fields hold the raw stored numbers.
struct BroadcastInfo {
    bool present = false;
    QString description;
    QString originator;
    QString originatorReference;
    QString originationDate;
    QString originationTime;
    int64_t timeReference = 0; // samples since midnight
    int16_t version = 0;
    QByteArray umid;
    int16_t loudnessValue = 0;
    int16_t loudnessRange = 0;
    int16_t maxTruePeakLevel = 0;
    int16_t maxMomentaryLoudness = 0;
    int16_t maxShortTermLoudness = 0;
    QString codingHistory;

    bool operator==(const BroadcastInfo &) const = default;
};

} // namespace cv::media
