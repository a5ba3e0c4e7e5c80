/*
 * Lowers harsh high-frequency bursts by measuring a band-passed copy of the signal and turning
 * down the band or the whole signal. Parameters set ramp targets for the filter's frequency and Q,
 * and designBand() turns the ramps' current values into coefficients, either at once from
 * snapSmoothers() or in steps of 16 frames inside processBlock(). One smoothed reduction is shared
 * by all channels, which keeps their balance, and its block maximum is published through an atomic
 * for readout().
 */
#include "dsp/fx/dynamics/DeEsser.h"

#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

double DeEsser::readout(const QString &name) const
{
    return name == QLatin1String("gainReduction") ? double(m_lastReduction.load(std::memory_order_relaxed)) : 0.0;
}

void DeEsser::allocate()
{
    const double rate = m_spec.sampleRate;
    m_peakWindow = std::max(1, int(rate * 0.001));
    for (SlidingPeak &peak : m_peak)
        peak.allocate(m_peakWindow);
    m_frequencyRamp.length = std::max(1, int(rate * 20.0 * 0.001));
    // Equal lengths let frequency and Q arrive together when both change at once.
    m_qRamp.length = m_frequencyRamp.length;
}

void DeEsser::readParams(const core::ParamValues &values)
{
    m_frequency = values.number(QStringLiteral("frequency"));
    m_q = values.number(QStringLiteral("q"));
    m_threshold = values.number(QStringLiteral("threshold"));
    m_amount = values.number(QStringLiteral("amount"));
    m_splitBand = std::lround(values.number(QStringLiteral("mode"))) == 1;
    m_listen = values.number(QStringLiteral("listen")) >= 0.5;
}

void DeEsser::updateCoefficients()
{
    const double rate = m_spec.sampleRate;
    // Keeps the band below half the sample rate: at 32 kHz a setting of 16000 Hz becomes 14400.
    m_frequencyRamp.setTarget(std::min(m_frequency, 0.45 * rate));
    m_qRamp.setTarget(m_q);
    // Fixed times: sibilants are caught within half a millisecond and let go over 40 ms.
    m_attackCoefficient = float(1.0 - std::exp(-1.0 / (rate * 0.0005)));
    m_releaseCoefficient = float(1.0 - std::exp(-1.0 / (rate * 0.04)));
}

void DeEsser::designBand()
{
    const BiquadCoefficients k =
        designBiquad(BiquadBandPass, m_spec.sampleRate, m_frequencyRamp.current, m_qRamp.current, 0.0);
    m_b0 = k.b0;
    m_b1 = k.b1;
    m_b2 = k.b2;
    m_a1 = k.a1;
    m_a2 = k.a2;
}

void DeEsser::snapSmoothers()
{
    m_frequencyRamp.snap();
    m_qRamp.snap();
    // processBlock() redesigns only while a ramp is moving, so after a snap the coefficients would
    // stay old without this call.
    designBand();
}

void DeEsser::clearState()
{
    for (int c = 0; c < kChannels; ++c) {
        m_bandState[size_t(c)] = {0.0, 0.0};
        m_peak[size_t(c)].clear();
    }
    m_reduction = 0.0f;
    m_frameCounter = 0;
    m_lastReduction.store(0.0f, std::memory_order_relaxed);
}

void DeEsser::processBlock(const core::AudioBlock &block) noexcept
{
    const int n = std::min(m_spec.channels, block.channelCount);
    const float threshold = float(m_threshold);
    const float amount = float(m_amount);
    float maxReduction = 0.0f;
    std::array<float, kChannels> band{};
    for (core::Frames i = 0; i < block.frames; ++i) {
        const bool redesign = m_frameCounter == 0;
        m_frameCounter = (m_frameCounter + 1) & 15;
        // The ramps are not stepped per frame, so each redesign moves them on by the 16 frames
        // until the next one. At 48 kHz a 20 ms glide takes 60 redesigns.
        if (redesign && (!m_frequencyRamp.steady() || !m_qRamp.steady())) {
            m_frequencyRamp.skip(16);
            m_qRamp.skip(16);
            designBand();
        }
        float bandLevel = 0.0f;
        for (int j = 0; j < n; ++j) {
            const double x = block.channels[j][i];
            std::array<double, 2> &s = m_bandState[size_t(j)];
            const double w = x * m_b0 + s[0];
            s[0] = x * m_b1 - w * m_a1 + s[1];
            s[1] = x * m_b2 - w * m_a2;
            band[size_t(j)] = float(w);
            bandLevel = std::max(bandLevel, m_peak[size_t(j)].push(std::fabs(band[size_t(j)])));
        }
        // Half the excess: with a threshold of -30 dB, a level of -14 asks for 8 dB. A level of -4
        // asks for 13, which the default amount cuts to 10.
        float target = (fastLevelDb(bandLevel) - threshold) * 0.5f;
        target = std::clamp(target, 0.0f, amount);
        m_reduction += (target - m_reduction) * (target > m_reduction ? m_attackCoefficient : m_releaseCoefficient);
        if (m_reduction < 1e-9f)
            m_reduction = 0.0f;
        maxReduction = std::max(maxReduction, m_reduction);
        // Listening replaces the output with the unreduced band, while the reduction is still
        // tracked for the readout.
        if (m_listen) {
            for (int j = 0; j < n; ++j)
                block.channels[j][i] = band[size_t(j)];
        } else if (m_reduction != 0.0f) {
            const float m = fastDbToGain(-m_reduction);
            for (int j = 0; j < n; ++j) {
                float &x = block.channels[j][i];
                // Split-band adds only the change in the band: with m = 0.5, half the band is
                // subtracted and the rest of the signal stays as it is.
                x = m_splitBand ? x + (m - 1.0f) * band[size_t(j)] : x * m;
            }
        }
    }
    m_lastReduction.store(maxReduction, std::memory_order_relaxed);
}

} // namespace cv::dsp::fx
