/*
 * Splits each stereo pair into mid and side, scales both, optionally removes low frequencies from
 * the side, and recombines them. Gains ramp on every frame, whereas the filter is redesigned at
 * most once per 16 frames. The ramps and coefficients are shared by the pairs, but each pair has
 * its own filter state.
 */
#include "dsp/fx/stereo/StereoWidth.h"

#include "dsp/fx/stereo/StereoPairs.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

void StereoWidth::readParams(const core::ParamValues &values)
{
    m_width = values.number(QStringLiteral("width"));
    m_midGain = values.number(QStringLiteral("midGain"));
    m_sideGain = values.number(QStringLiteral("sideGain"));
    m_bassMono = values.number(QStringLiteral("bassMono"));
}

void StereoWidth::allocate()
{
    m_midRamp.length = std::max(1, int(m_spec.sampleRate * 20 * 0.001));
    m_sideRamp.length = m_midRamp.length;
    m_frequencyRamp.length = std::max(1, int(m_spec.sampleRate * 50 * 0.001));
}

void StereoWidth::updateCoefficients()
{
    m_midRamp.setTarget(std::pow(10.0, m_midGain / 20.0));
    // Side gain and width share one ramp as a single factor: 0 dB at width 140 gives 1.4.
    m_sideRamp.setTarget(std::pow(10.0, m_sideGain / 20.0) * m_width * 0.01);
    m_frequencyRamp.setTarget(m_bassMono);
}

void StereoWidth::updateBassMono()
{
    // Below 10 Hz the high-pass would only cost time; its state is kept for when it returns.
    m_bassMonoActive = m_frequencyRamp.current >= 10.0;
    if (m_bassMonoActive)
        m_highPass = designBiquad(BiquadHighPass, m_spec.sampleRate, m_frequencyRamp.current, 0.7071067811865476, 0.0);
}

// The filter is designed from the frequency just snapped, so updateBassMono comes last. A steady
// ramp triggers no redesign in processBlock, which would otherwise keep old coefficients.
void StereoWidth::snapSmoothers()
{
    m_midRamp.snap();
    m_sideRamp.snap();
    m_frequencyRamp.snap();
    updateBassMono();
}

void StereoWidth::clearState()
{
    for (auto &state : m_state)
        state[0] = state[1] = 0.0;
    m_counter = 0;
}

void StereoWidth::processBlock(const core::AudioBlock &block) noexcept
{
    const StereoPairs pairs = stereoPairs(std::min(m_spec.channels, block.channelCount));
    if (pairs.count == 0)
        return;
    // A reference, not a copy, because updateBassMono may replace the coefficients inside the
    // loop.
    const BiquadCoefficients &k = m_highPass;
    for (core::Frames t = 0; t < block.frames; ++t) {
        // Only the position within the 16-frame grid matters; keeping the counter small
        // spares it from overflowing in a long session.
        const bool onGrid = m_counter == 0;
        m_counter = (m_counter + 1) % 16;
        if (onGrid && !m_frequencyRamp.steady()) {
            // Advances the ramp by the whole grid step, so the sweep still lasts 50 ms: 2400
            // frames at 48000 Hz, or 150 redesigns.
            m_frequencyRamp.skip(16);
            updateBassMono();
        }
        const double mid = m_midRamp.next();
        const double sideGain = m_sideRamp.next();
        for (int p = 0; p < pairs.count; ++p) {
            float &left = block.channels[pairs.left[p]][t];
            float &right = block.channels[pairs.right[p]][t];
            const double l = left;
            const double r = right;
            double side = (l - r) * 0.5 * sideGain;
            if (m_bassMonoActive) {
                double *s = m_state[p];
                // Transposed direct form II. The first state takes the old value of the second, so
                // the second must be updated after it.
                const double y = k.b0 * side + s[0];
                s[0] = k.b1 * side - k.a1 * y + s[1];
                s[1] = k.b2 * side - k.a2 * y;
                side = y;
            }
            // With left 1 and right 0, mid and side are both 0.5. Width 200 raises the side to 1,
            // giving 1.5 and -0.5, so the output can exceed the input.
            const double m = (l + r) * 0.5 * mid;
            left = float(m + side);
            right = float(m - side);
        }
    }
}

} // namespace cv::dsp::fx
