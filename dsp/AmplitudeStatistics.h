#pragma once

#include "core/AudioSource.h"
#include "core/Progress.h"

#include <QList>
#include <QMetaType>

namespace cv::dsp {

struct StatisticsOptions {
    double rmsWindowMs = 50.0;
    bool loudness = true;
    bool truePeak = true;
    int histogramBins = 256;                   // over -1..+1, clamped to 2..65536; 0 for none
    double clipThreshold = 0.999969482421875;  // 1 - 2^-15
    int clipRunLength = 3;                     // at least 2 is used
    double flatRunLevel = 0.25;
};

// Levels in dB relative to full scale, -144 for nothing; positions are source frames.
struct ChannelStatistics {
    core::Frames frames = 0;
    double peakDb = -144.0;
    core::Frames peakPosition = 0;
    double truePeakDb = -144.0;
    float minSample = 0.0f;
    float maxSample = 0.0f;
    core::Frames minPosition = 0;
    core::Frames maxPosition = 0;
    double rmsDb = -144.0;
    double rmsMinDb = -144.0;
    double rmsMaxDb = -144.0;
    double dcOffset = 0.0;
    qint64 clippedSamples = 0;
    double dynamicRangeDb = 0.0;
    double crestFactorDb = 0.0;
    int bitsUsed = 0;
    bool floatSamples = false;
    QList<qint64> histogram;
};

struct AmplitudeStatistics {
    bool valid = false;
    int sampleRate = 0;
    core::Frames start = 0;
    core::Frames frames = 0;
    QList<ChannelStatistics> channels;
    ChannelStatistics total;
    double integratedLufs = -200.0;
    double rangeLu = 0.0;
};

// One pass over [start, start + length) of the source. NaN and infinite samples are measured
// as 0.0. A failed read or a cancel gives the default (invalid) result.
AmplitudeStatistics computeStatistics(core::AudioSource &source, core::Frames start, core::Frames length,
                                      const StatisticsOptions &options, const core::ProgressFn &progress = {});

} // namespace cv::dsp

Q_DECLARE_METATYPE(cv::dsp::AmplitudeStatistics)
