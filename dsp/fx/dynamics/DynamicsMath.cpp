#include "dsp/fx/dynamics/DynamicsMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace cv::dsp::fx {

float fastLevelDb(float x)
{
    if (!(x > 6.309573e-8f))
        return -144.0f;
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const float e = float(int((bits >> 23) & 0xffu) - 127);
    const float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
    const float p = ((0.045300375670194626f * m - 0.2861661911010742f) * m + 0.7053137421607971f) * m
                    - 0.9066994786262512f;
    return ((p * (m - 2.0f) + 1.0f) * (m - 1.0f) + e) * 6.020599842071533f;
}

float fastDbToGain(float db)
{
    if (!(db > -144.0f))
        return 0.0f;
    // Beyond 2^127 a float overflows anyway; holding the exponent in range keeps the
    // bit pattern a valid number.
    const float y = std::min(db * 0.16609640419483185f, 127.0f);
    const float n = std::floor(y);
    const float f = y - n;
    const float gain =
        ((((0.0018970623f * f + 0.010857931f) * f + 0.066686377f) * f + 0.30684978f) * (f - 1.0f) + 1.0f) * f
        + 1.0f;
    const float scale = std::bit_cast<float>(uint32_t(int(n) + 127) << 23);
    return gain * scale;
}

float onePoleCoefficient(double sampleRate, double milliseconds)
{
    if (!(milliseconds > 0.0))
        return 1.0f;
    return float(1.0 - std::exp(-1.0 / (sampleRate * milliseconds * 0.001)));
}

float compressorReduction(float levelDb, float threshold, float knee, float slope)
{
    const float over = levelDb - threshold;
    if (knee > 0.0f && 2.0f * std::fabs(over) <= knee) {
        const float t = over + knee * 0.5f;
        return slope * t * t / (2.0f * knee);
    }
    return over > 0.0f ? over * slope : 0.0f;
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

float SlidingPeak::push(float value)
{
    if (m_values.empty())
        allocate(m_window);
    while (m_head != m_tail && value >= m_values[size_t((m_tail - 1) & m_mask)])
        m_tail = (m_tail - 1) & m_mask;
    m_values[size_t(m_tail)] = value;
    m_times[size_t(m_tail)] = m_counter;
    m_tail = (m_tail + 1) & m_mask;
    while (m_times[size_t(m_head)] + m_window <= m_counter)
        m_head = (m_head + 1) & m_mask;
    ++m_counter;
    return m_values[size_t(m_head)];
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
