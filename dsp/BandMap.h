#pragma once

#include <vector>

namespace cv::dsp {

// Frequency axis of spectrum displays; every value other than Logarithmic is linear.
using FrequencyScale = int;
enum : FrequencyScale {
    FrequencyLinear = 0,
    FrequencyLogarithmic = 1,
};

// Which FFT bins make up each display band on a linear or logarithmic axis. A band that
// holds bin centres shows their maximum (a narrow peak must not vanish in a wide band);
// a band narrower than a bin interpolates between its two neighbouring bins.
struct BandMap
{
    int binCount = 0;
    std::vector<int> firstBin;
    // The bin after the band's last; -1 marks an empty band, 0 (with firstBin >= 0) an
    // interpolated one.
    std::vector<int> endBin;
    // Per interpolated band, its position between firstBin and the next bin (0 .. 1).
    std::vector<float> fraction;

    static BandMap build(int binCount, double binHz, int scale, double minHz, double maxHz, int bands);
    // One level per band from binCount bin levels; empty bands read -144 dB.
    void apply(const float *binLevels, float *bandLevels) const;
};

void mapToBands(const float *binLevels, int binCount, double binHz, int scale, double minHz, double maxHz,
                float *bandLevels, int bands);

// Frequency at `position` of an axis of `steps` steps from minHz to maxHz (0 is minHz,
// steps is maxHz); positions outside the axis extrapolate. A logarithmic axis starts at
// 1 Hz at the lowest.
double frequencyAt(double position, int steps, int scale, double minHz, double maxHz);
// The inverse of frequencyAt.
double positionOfFrequency(double hz, int steps, int scale, double minHz, double maxHz);

} // namespace cv::dsp
