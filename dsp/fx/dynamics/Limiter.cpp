/*
 * Boosts the input by a ramped gain and hands it to a look-ahead core together with a ramped
 * ceiling. processBlock has two paths: whole blocks while both ramps are steady, single frames
 * while either moves. Both end by storing the block's largest reduction in an atomic, which
 * readout can load without a lock. A change of settings that the core reports from configure also
 * empties it.
 */
#include "dsp/fx/dynamics/Limiter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace cv::dsp::fx {

double Limiter::readout(const QString &name) const
{
    return name == QLatin1String("gainReduction") ? double(m_lastReduction.load(std::memory_order_relaxed)) : 0.0;
}

void Limiter::allocate()
{
    const double rate = m_spec.sampleRate;
    m_core.prepare(rate, int(std::ceil(rate * 0.02)) + 1, true);
    m_inputRamp.length = std::max(1, int(rate * 20.0 * 0.001));
    m_ceilingRamp.length = m_inputRamp.length;
}

void Limiter::readParams(const core::ParamValues &values)
{
    m_ceiling = values.number(QStringLiteral("ceiling"));
    m_inputGain = values.number(QStringLiteral("inputGain"));
    m_release = values.number(QStringLiteral("release"));
    m_lookAhead = values.number(QStringLiteral("lookAhead"));
    m_truePeak = values.number(QStringLiteral("truePeak")) >= 0.5;
    m_link = values.number(QStringLiteral("link")) >= 0.5;
}

void Limiter::updateCoefficients()
{
    // 5 ms at 48 kHz is 240 frames. A non-finite time falls back to 1 frame, and the clamp keeps
    // the result within what the core can hold.
    const double frames = std::isfinite(m_lookAhead) ? double(std::lround(m_lookAhead * 0.001 * m_spec.sampleRate)) : 1.0;
    // Whatever the core held back belongs to the old latency: drop it.
    if (m_core.configure(int(std::clamp(frames, 1.0, double(m_core.capacity()))), m_release, m_truePeak, m_link))
        m_core.reset();
    // The ramps run on linear factors, not dB: 6 dB becomes about 1.995.
    m_inputRamp.setTarget(std::pow(10.0, m_inputGain / 20.0));
    m_ceilingRamp.setTarget(std::pow(10.0, m_ceiling / 20.0));
}

void Limiter::snapSmoothers()
{
    m_inputRamp.snap();
    m_ceilingRamp.snap();
}

void Limiter::clearState()
{
    m_core.reset();
    m_lastReduction.store(0.0f, std::memory_order_relaxed);
}

void Limiter::processBlock(const core::AudioBlock &block) noexcept
{
    const int n = std::min(m_spec.channels, block.channelCount);
    if (m_inputRamp.steady() && m_ceilingRamp.steady()) {
        // Settled gain and ceiling: the core's block loop does the same frame by frame work.
        const float g = float(m_inputRamp.current);
        if (g != 1.0f)
            for (int j = 0; j < n; ++j)
                for (core::Frames i = 0; i < block.frames; ++i)
                    block.channels[j][i] *= g;
        const float minGain = m_core.processBlock(block.channels, n, block.frames, float(m_ceilingRamp.current));
        // The smallest gain becomes a positive figure in dB: 0.5 reads as about 6.02. The lower
        // bound keeps the logarithm finite and the reading at 240 or less.
        m_lastReduction.store(float(-20.0 * std::log10(std::max(double(minGain), 1e-12))), std::memory_order_relaxed);
        return;
    }
    float minGain = 1.0f;
    std::array<float, LookaheadLimiter::kMaxChannels> frame{};
    // Both ramps advance once per frame whatever the channel count, so the channels get equal gain
    // and ceiling. The core works in place on one sample per channel, hence the copy into frame
    // and back.
    for (core::Frames i = 0; i < block.frames; ++i) {
        const float g = float(m_inputRamp.next());
        for (int j = 0; j < n; ++j)
            frame[size_t(j)] = block.channels[j][i] * g;
        const float c = float(m_ceilingRamp.next());
        minGain = std::min(minGain, m_core.processFrame(frame.data(), n, c));
        for (int j = 0; j < n; ++j)
            block.channels[j][i] = frame[size_t(j)];
    }
    m_lastReduction.store(float(-20.0 * std::log10(std::max(double(minGain), 1e-12))), std::memory_order_relaxed);
}

} // namespace cv::dsp::fx
