/*
 * Raises the sample rate by an integer factor and lowers it again with one Kaiser-windowed sinc,
 * stored as per-phase branches for going up and as one long filter for coming down. Both
 * directions keep their last samples between calls, so a stream can arrive in blocks of any
 * length. For factors above 1 a round trip delays the signal by exactly tapsPerPhase input
 * samples, half in each direction.
 */
#include "dsp/Oversampler.h"

#include "dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cv::dsp {

namespace {

double sinc(double u)
{
    if (std::abs(u) < 1e-9)
        return 1.0;
    return std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
}

float dot(const float *a, const float *b, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace

std::vector<double> Oversampler::prototype(int factor, int tapsPerPhase, double attenuationDb)
{
    const int n = factor * tapsPerPhase;
    const int half = n / 2;
    const double beta = kaiserBetaFor(attenuationDb);
    const double norm = besselI0(beta);
    std::vector<double> taps(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        const int j = i - half;
        // Because tapsPerPhase is even, half is a multiple of factor, so these taps are exactly
        // phase 0. With factor 2 and 4 taps per phase, only i = 4 is 1, which is tap 2 of that
        // phase.
        if (j % factor == 0) {
            taps[size_t(i)] = j == 0 ? 1.0 : 0.0;
            continue;
        }
        const double r = double(j) / half;
        taps[size_t(i)] = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm * sinc(double(j) / factor);
    }
    // Each phase is normalised on its own; unequal sums would turn a constant input into a ripple
    // repeating every factor samples.
    for (int k = 0; k < factor; ++k) {
        double sum = 0.0;
        for (int i = k; i < n; i += factor)
            sum += taps[size_t(i)];
        if (sum != 0.0)
            for (int i = k; i < n; i += factor)
                taps[size_t(i)] /= sum;
    }
    return taps;
}

void Oversampler::prepare(int factor, int tapsPerPhase, double attenuationDb)
{
    m_factor = std::clamp(factor, 1, 16);
    m_tapsPerPhase = std::max(2, tapsPerPhase + (tapsPerPhase & 1));
    const int t = m_tapsPerPhase;
    const int n = m_factor * t;
    const std::vector<double> proto = prototype(m_factor, t, attenuationDb);
    m_upTaps.assign(size_t(n), 0.0f);
    m_downTaps.assign(size_t(n), 0.0f);
    // Branches are stored reversed because the history window runs oldest first.
    for (int k = 0; k < m_factor; ++k)
        for (int i = 0; i < t; ++i)
            m_upTaps[size_t(k * t + (t - 1 - i))] = float(proto[size_t(k + i * m_factor)]);
    // The branches sum to factor altogether, so the division gives unity gain at DC.
    for (int i = 0; i < n; ++i)
        m_downTaps[size_t(n - 1 - i)] = float(proto[size_t(i)] / m_factor);
    m_upHistory.assign(size_t(2 * t), 0.0f);
    m_downHistory.assign(size_t(2 * n), 0.0f);
    reset();
}

void Oversampler::reset()
{
    std::fill(m_upHistory.begin(), m_upHistory.end(), 0.0f);
    std::fill(m_downHistory.begin(), m_downHistory.end(), 0.0f);
    m_upPos = 0;
    m_downPos = 0;
}

void Oversampler::upsample(const float *input, int count, float *output)
{
    if (m_factor == 1 || m_upHistory.empty()) {
        std::copy_n(input, std::max(count, 0), output);
        return;
    }
    const int t = m_tapsPerPhase;
    for (int i = 0; i < count; ++i) {
        m_upHistory[size_t(m_upPos)] = input[i];
        m_upHistory[size_t(m_upPos + t)] = input[i];
        m_upPos = (m_upPos + 1) % t;
        const float *window = m_upHistory.data() + m_upPos; // oldest first
        float *out = output + size_t(i) * size_t(m_factor);
        // Phase 0 needs no filtering: with t = 4 this reads window[1], two samples behind the
        // newest.
        out[0] = window[t - 1 - t / 2];
        for (int k = 1; k < m_factor; ++k)
            out[k] = dot(m_upTaps.data() + size_t(k * t), window, t);
    }
}

void Oversampler::downsample(const float *input, int count, float *output)
{
    if (m_factor == 1 || m_downHistory.empty()) {
        std::copy_n(input, std::max(count, 0), output);
        return;
    }
    const int n = m_factor * m_tapsPerPhase;
    auto push = [this, n](float x) {
        m_downHistory[size_t(m_downPos)] = x;
        m_downHistory[size_t(m_downPos + n)] = x;
        m_downPos = (m_downPos + 1) % n;
    };
    for (int i = 0; i < count; ++i) {
        const float *group = input + size_t(i) * size_t(m_factor);
        // Filtering right after the group's first sample keeps the total delay a whole number of
        // samples; the rest of the group only serves later outputs.
        push(group[0]);
        output[i] = dot(m_downTaps.data(), m_downHistory.data() + m_downPos, n);
        for (int k = 1; k < m_factor; ++k)
            push(group[k]);
    }
}

} // namespace cv::dsp
