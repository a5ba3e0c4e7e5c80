#pragma once

#include <cstdint>
#include <vector>

namespace cv::dsp::fx {

// Level of a linear magnitude in dB by a polynomial log2 in single precision; -144 at
// and below about -144 dB. Within about 0.01 dB of 20 log10(x).
float fastLevelDb(float x);
// Linear factor of a gain in dB by a polynomial 2^x; 0 at and below -144 dB.
float fastDbToGain(float db);

// One-pole smoothing coefficient of a time constant at the given rate: 1 - exp(-1 /
// (rate x ms / 1000)); 1 (an immediate change) for times of 0 or less.
float onePoleCoefficient(double sampleRate, double milliseconds);

// Reduction in dB (positive) that a compressor with this threshold, knee width and
// slope (1 - 1/ratio) applies to a level in dB: a quadratic blend across the knee.
float compressorReduction(float levelDb, float threshold, float knee, float slope);

// The largest of the last `window` pushed values, in amortised constant time: a
// queue of falling values with the frame each arrived at. Sized in allocate; pushing
// never allocates.
class SlidingPeak
{
public:
    void allocate(int window);
    void clear();
    float push(float value);
    int window() const { return m_window; }

private:
    std::vector<float> m_values;
    std::vector<int64_t> m_times;
    int m_window = 1;
    int m_mask = 0;
    int m_head = 0;
    int m_tail = 0;
    int64_t m_counter = 0;
};

// The static curves the dynamics editors plot, in dB.
// Output level of a compressor for an input level (ratios below 1 count as 1).
double compressorCurve(double inputDb, double threshold, double ratio, double knee, double makeup);
// The make-up that brings a 0 dBFS input half way back: -curve(0) / 2.
double compressorAutoMakeup(double threshold, double ratio, double knee);
// Output level of a downward expander: below the threshold the level falls by
// (ratio - 1) dB per dB, at most by |range|.
double expanderCurve(double inputDb, double threshold, double ratio, double range);

} // namespace cv::dsp::fx
