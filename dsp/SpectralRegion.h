#pragma once

#include "core/Types.h"

#include <QtGlobal>

#include <vector>

namespace cv::dsp {

struct SpectralPoint
{
    double time = 0.0;      // frame position
    double frequency = 0.0; // Hz
};

// A part of the time-frequency plane: a time span and band, or a free-form polygon of
// three or more points, each with soft edges. Empty (and refused) when start >= end or
// low > high.
struct SpectralRegion
{
    core::Frames start = 0; // inclusive
    core::Frames end = 0;   // exclusive
    double low = 0.0;
    double high = 0.0;
    std::vector<SpectralPoint> polygon;
    double timeFeather = 0.0;      // frames
    double frequencyFeather = 0.0; // Hz
    // -1 = all; bit c selects channel c. Only channels 0..31 can be edited.
    int channelMask = -1;

    static SpectralRegion fromBand(core::Frames a, core::Frames b, double lowHz, double highHz, double timeFeather,
                                   double frequencyFeather);
    // Fewer than three points give the empty region.
    static SpectralRegion fromPolygon(const std::vector<SpectralPoint> &points, double timeFeather,
                                      double frequencyFeather);

    bool isEmpty() const { return start >= end || low > high; }
    bool isPolygon() const { return polygon.size() >= 3; }
    bool editsChannel(int channel) const { return channel >= 0 && channel < 32 && ((channelMask >> channel) & 1); }
    // The region's weight 0..1 at a frame position and frequency.
    float weightAt(double time, double frequency) const;
};

// 1 inside [lo, hi], falling along a raised cosine to 0 at `feather` outside it.
float edgeWeight(double value, double lo, double hi, double feather);

} // namespace cv::dsp
