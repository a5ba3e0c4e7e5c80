/*
 * Drives a gain in dB towards 0 while the level is high and down an expansion slope while it is
 * low, for each channel or for all linked ones together. The level is a sliding peak of the
 * rectified samples, compared with two lines, so whether the gate is open depends on what came
 * before. Detectors, open flags, hold counts and gains carry over between blocks until clearState.
 * Times take effect only once updateCoefficients has turned them into coefficients and frames.
 */
#include "dsp/fx/dynamics/Gate.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

double Gate::readout(const QString &name) const
{
    return name == QLatin1String("gainReduction") ? double(m_lastReduction.load(std::memory_order_relaxed)) : 0.0;
}

void Gate::allocate()
{
    // Five milliseconds, 240 frames at 48 kHz, span a half cycle of 100 Hz, so the peak does not
    // sag between the crests of higher tones.
    m_peakWindow = std::max(1, int(m_spec.sampleRate * 0.005));
    for (SlidingPeak &peak : m_peak)
        peak.allocate(m_peakWindow);
}

void Gate::readParams(const core::ParamValues &values)
{
    m_threshold = values.number(QStringLiteral("threshold"));
    m_ratio = values.number(QStringLiteral("ratio"));
    m_range = values.number(QStringLiteral("range"));
    m_attack = values.number(QStringLiteral("attack"));
    m_hold = values.number(QStringLiteral("hold"));
    m_release = values.number(QStringLiteral("release"));
    m_hysteresis = values.number(QStringLiteral("hysteresis"));
    m_link = values.number(QStringLiteral("link")) >= 0.5;
}

void Gate::updateCoefficients()
{
    const double rate = m_spec.sampleRate;
    m_attackCoefficient = onePoleCoefficient(rate, m_attack);
    m_releaseCoefficient = onePoleCoefficient(rate, m_release);
    const double hold = rate * m_hold * 0.001;
    // 50 ms at 48 kHz is 2400 frames. The cap keeps the integer conversion in range.
    m_holdFrames = std::isfinite(hold) && hold > 0.0 ? core::Frames(std::min(hold, 1e15)) : 0;
}

void Gate::snapSmoothers()
{
    // Until the first block the closed gate sits at the floor, so a range set before
    // any audio applies from the first sample.
    if (!m_snapPending)
        return;
    const float floor = float(std::min(m_range, 0.0));
    for (int c = 0; c < kChannels; ++c)
        if (!m_open[size_t(c)])
            m_gain[size_t(c)] = floor;
}

void Gate::clearState()
{
    const float floor = float(std::min(m_range, 0.0));
    for (int c = 0; c < kChannels; ++c) {
        m_peak[size_t(c)].clear();
        m_open[size_t(c)] = false;
        m_holdCount[size_t(c)] = 0;
        m_gain[size_t(c)] = floor;
    }
    m_lastReduction.store(0.0f, std::memory_order_relaxed);
}

void Gate::processBlock(const core::AudioBlock &block) noexcept
{
    const int n = std::min(m_spec.channels, block.channelCount);
    const float slope = float(std::max(m_ratio, 1.0) - 1.0);
    const float floor = float(std::min(m_range, 0.0));
    const float threshold = float(m_threshold);
    const float closeLine = float(m_threshold - m_hysteresis);
    float maxReduction = 0.0f;
    std::array<float, kChannels> level{};
    for (core::Frames i = 0; i < block.frames; ++i) {
        float linkLevel = 0.0f;
        for (int j = 0; j < n; ++j) {
            level[size_t(j)] = m_peak[size_t(j)].push(std::fabs(block.channels[j][i]));
            linkLevel = std::max(linkLevel, level[size_t(j)]);
        }
        for (int j = 0; j < n; ++j) {
            // Linked channels share slot 0; the other slots keep their last state meanwhile.
            if (m_link && j > 0)
                break;
            const float l = fastLevelDb(m_link ? linkLevel : level[size_t(j)]);
            bool &open = m_open[size_t(j)];
            core::Frames &holdCount = m_holdCount[size_t(j)];
            if (l >= threshold) {
                open = true;
                holdCount = 0;
            } else if (open) {
                // Between the two lines an open gate stays open and its count restarts. The count
                // must exceed the hold, so a hold of 0 closes on the first frame below.
                if (l >= closeLine) {
                    holdCount = 0;
                } else if (++holdCount > m_holdFrames) {
                    open = false;
                }
            }
            // Threshold -40 and ratio 10: a level of -45 gives -5 x 9 = -45 dB, while -50 gives
            // -90, held at a range of -60.
            const float target = open ? 0.0f : std::max((l - threshold) * slope, floor);
            float &gain = m_gain[size_t(j)];
            gain += (target - gain) * (target > gain ? m_attackCoefficient : m_releaseCoefficient);
            // Smoothing only nears 0; landing on it lets the multiply below be skipped.
            if (gain > -1e-9f)
                gain = 0.0f;
            maxReduction = std::max(maxReduction, -gain);
        }
        for (int j = 0; j < n; ++j) {
            const float g = m_link ? m_gain[0] : m_gain[size_t(j)];
            if (g != 0.0f)
                block.channels[j][i] *= fastDbToGain(g);
        }
    }
    m_lastReduction.store(maxReduction, std::memory_order_relaxed);
}

} // namespace cv::dsp::fx
