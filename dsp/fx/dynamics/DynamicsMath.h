#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace cv::dsp::fx {

// Level of a linear magnitude in dB by a polynomial log2 in single precision; -144 at
// and below about -144 dB. Within about 0.01 dB of 20 log10(x).
inline float fastLevelDb(float x)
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
// Linear factor of a gain in dB by a polynomial 2^x; 0 at and below -144 dB.
inline float fastDbToGain(float db)
{
    if (!(db > -144.0f))
        return 0.0f;
    // Beyond 2^127 a float overflows anyway; holding the exponent in range keeps the
    // bit pattern a valid number.
    const float y = std::min(db * 0.16609640419483185f, 127.0f);
    // floor without a library call: truncation rounds negative values up.
    int whole = int(y);
    whole -= float(whole) > y ? 1 : 0;
    const float n = float(whole);
    const float f = y - n;
    const float gain =
        ((((0.0018970623f * f + 0.010857931f) * f + 0.066686377f) * f + 0.30684978f) * (f - 1.0f) + 1.0f) * f
        + 1.0f;
    return gain * std::bit_cast<float>(uint32_t(whole + 127) << 23);
}

// One-pole smoothing coefficient of a time constant at the given rate: 1 - exp(-1 /
// (rate x ms / 1000)); 1 (an immediate change) for times of 0 or less.
float onePoleCoefficient(double sampleRate, double milliseconds);

// Reduction in dB (positive) that a compressor with this threshold, knee width and
// slope (1 - 1/ratio) applies to a level in dB: a quadratic blend across the knee.
inline float compressorReduction(float levelDb, float threshold, float knee, float slope)
{
    const float over = levelDb - threshold;
    const float t = over + knee * 0.5f;
    const float inKnee = slope * t * t / (2.0f * knee);
    const float above = over > 0.0f ? over * slope : 0.0f;
    // Both sides computed and one chosen, so a loop over frames can vectorise.
    return knee > 0.0f && 2.0f * std::fabs(over) <= knee ? inKnee : above;
}

// level[i] = compressorReduction(fastLevelDb(level[i]), threshold, knee, slope) for every
// frame, four at a time where the processor has them: the same operations in the same
// order, so the same floats.
void levelsToReductions(float *level, int count, float threshold, float knee, float slope);
// gain[i] = 1 where it is 0 (no change), else fastDbToGain(gain[i]), likewise.
void gainsToFactors(float *gain, int count);

// The largest of the last `window` pushed values, in amortised constant time: a
// queue of falling values with the frame each arrived at. Sized in allocate; pushing
// never allocates.
class SlidingPeak
{
public:
    SlidingPeak() { allocate(1); }
    void allocate(int window);
    void clear();
    float push(float value)
    {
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
    // push() over count values in place, each replaced by its result. A run of at least a
    // window of values that are all +0 or more (a level) goes in blocks of the window, with
    // no branch that depends on the audio; others through the queue, which lives in
    // registers for the loop. Either gives the largest of the same values.
    void pushAll(float *values, int count)
    {
        if (count >= m_window && m_window > 1 && allLevels(values, count)) {
            pushAllInBlocks(values, count);
            return;
        }
        float *v = m_values.data();
        int64_t *t = m_times.data();
        const int mask = m_mask;
        const int64_t window = m_window;
        int head = m_head;
        int tail = m_tail;
        int64_t counter = m_counter;
        for (int i = 0; i < count; ++i) {
            const float value = values[i];
            while (head != tail && value >= v[(tail - 1) & mask])
                tail = (tail - 1) & mask;
            v[tail] = value;
            t[tail] = counter;
            tail = (tail + 1) & mask;
            while (t[head] + window <= counter)
                head = (head + 1) & mask;
            ++counter;
            values[i] = v[head];
        }
        m_head = head;
        m_tail = tail;
        m_counter = counter;
    }
    int window() const { return m_window; }

private:
    static bool allLevels(const float *values, int count);
    void pushAllInBlocks(float *values, int count);

    std::vector<float> m_values;
    std::vector<int64_t> m_times;
    // For pushAllInBlocks: the largest value from each offset to the end of the block
    // before (one past the window: none), that of the block being given, and the last
    // window of values as they came.
    std::vector<float> m_before;
    std::vector<float> m_current;
    std::vector<float> m_lastValues;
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
