#include "dsp/fx/dynamics/DynamicsMath.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

float onePoleCoefficient(double sampleRate, double milliseconds)
{
    if (!(milliseconds > 0.0))
        return 1.0f;
    return float(1.0 - std::exp(-1.0 / (sampleRate * milliseconds * 0.001)));
}

void SlidingPeak::allocate(int window)
{
    m_window = std::max(1, window);
    int size = 4;
    while (size < m_window + 3)
        size <<= 1;
    m_values.assign(static_cast<size_t>(size), 0.0f);
    m_times.assign(static_cast<size_t>(size), 0);
    m_mask = size - 1;
    clear();
}

void SlidingPeak::clear()
{
    m_head = 0;
    m_tail = 0;
    m_counter = 0;
}

double compressorCurve(double inputDb, double threshold, double ratio, double knee, double makeup)
{
    ratio = std::max(ratio, 1.0);
    const double d = inputDb - threshold;
    double out = inputDb;
    if (knee > 0.0 && knee >= 2.0 * std::fabs(d))
        out = inputDb + (1.0 / ratio - 1.0) * (d + knee / 2.0) * (d + knee / 2.0) / (2.0 * knee);
    else if (d > 0.0)
        out = threshold + d / ratio;
    return out + makeup;
}

double compressorAutoMakeup(double threshold, double ratio, double knee)
{
    return -0.5 * compressorCurve(0.0, threshold, ratio, knee, 0.0);
}

double expanderCurve(double inputDb, double threshold, double ratio, double range)
{
    if (inputDb >= threshold)
        return inputDb;
    return inputDb + std::max((inputDb - threshold) * (std::max(ratio, 1.0) - 1.0), std::min(range, 0.0));
}

} // namespace cv::dsp::fx
