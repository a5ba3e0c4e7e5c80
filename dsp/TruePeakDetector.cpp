#include "dsp/TruePeakDetector.h"

#include "dsp/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace cv::dsp {

namespace {

constexpr int kTaps = TruePeakDetector::kTapsPerPhase;
constexpr int kLanes = 16;
// NaN and infinity fail `a <= kLargest`: a broken sample never becomes the peak.
constexpr float kLargest = std::numeric_limits<float>::max();

// Largest |y| of `Phases` interpolation filters over `count` outputs; window[k + 23] is input k.
template <int Phases>
float interpolatedPeak(const float *coefficients, const float *window, int count)
{
    float lanePeak[kLanes] = {};
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        float acc[Phases][kLanes] = {};
        for (int t = 0; t < kTaps; ++t) {
            const float *x = window + k + t;
            for (int p = 0; p < Phases; ++p) {
                const float c = coefficients[p * kTaps + t];
                for (int j = 0; j < kLanes; ++j)
                    acc[p][j] += c * x[j];
            }
        }
        for (int p = 0; p < Phases; ++p)
            for (int j = 0; j < kLanes; ++j) {
                const float a = std::fabs(acc[p][j]);
                lanePeak[j] = a > lanePeak[j] && a <= kLargest ? a : lanePeak[j];
            }
    }
    float peak = 0.0f;
    for (float v : lanePeak)
        peak = std::max(peak, v);
    for (; k < count; ++k)
        for (int p = 0; p < Phases; ++p) {
            float y = 0.0f;
            for (int t = 0; t < kTaps; ++t)
                y += coefficients[p * kTaps + t] * window[k + t];
            const float a = std::fabs(y);
            peak = a > peak && a <= kLargest ? a : peak;
        }
    return peak;
}

} // namespace

TruePeakDetector::TruePeakDetector()
{
    configure(48000);
}

void TruePeakDetector::configure(int sampleRate)
{
    m_factor = sampleRate < 80000 ? 4 : sampleRate < 160000 ? 2 : 1;
    m_coefficients.clear();
    if (m_factor > 1) {
        const std::vector<double> proto = Oversampler::prototype(m_factor, kTaps, 90.0);
        m_coefficients.assign(size_t((m_factor - 1) * kTaps), 0.0f);
        for (int p = 1; p < m_factor; ++p)
            for (int t = 0; t < kTaps; ++t)
                m_coefficients[size_t((p - 1) * kTaps + (kTaps - 1 - t))] = float(proto[size_t(t * m_factor + p)]);
    }
    reset();
}

void TruePeakDetector::reset()
{
    m_window.fill(0.0f);
    m_truePeak = 0.0f;
    m_samplePeak = 0.0f;
}

void TruePeakDetector::process(const float *samples, int count)
{
    float samplePeak = m_samplePeak;
    float interpolated = 0.0f;
    float *fresh = m_window.data() + (kTaps - 1);
    for (int done = 0; done < count;) {
        const int n = std::min(kChunk, count - done);
        std::memcpy(fresh, samples + done, size_t(n) * sizeof(float));
        for (int i = 0; i < n; ++i) {
            const float a = std::fabs(fresh[i]);
            samplePeak = a > samplePeak && a <= kLargest ? a : samplePeak;
        }
        if (m_factor == 4)
            interpolated = std::max(interpolated, interpolatedPeak<3>(m_coefficients.data(), m_window.data(), n));
        else if (m_factor == 2)
            interpolated = std::max(interpolated, interpolatedPeak<1>(m_coefficients.data(), m_window.data(), n));
        std::memmove(m_window.data(), m_window.data() + n, size_t(kTaps - 1) * sizeof(float));
        done += n;
    }
    m_samplePeak = samplePeak;
    m_truePeak = std::max({m_truePeak, samplePeak, interpolated});
}

double TruePeakDetector::truePeakDb() const
{
    return m_truePeak > 1e-10f ? 20.0 * std::log10(double(m_truePeak)) : -200.0;
}

} // namespace cv::dsp
