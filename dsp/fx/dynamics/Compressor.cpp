#include "dsp/fx/dynamics/Compressor.h"

#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

double Compressor::readout(const QString &name) const
{
    return name == QLatin1String("gainReduction") ? double(m_lastReduction.load(std::memory_order_relaxed)) : 0.0;
}

void Compressor::allocate()
{
    const double rate = m_spec.sampleRate;
    m_lookAheadCapacity = int(std::ceil(rate * 0.02)) + 1;
    m_peakWindow = std::max(1, int(rate * 0.005));
    for (int c = 0; c < kChannels; ++c) {
        m_delay[size_t(c)].allocate(std::max(1, m_lookAheadCapacity));
        m_peak[size_t(c)].allocate(m_peakWindow);
    }
    m_makeupRamp.length = std::max(1, int(rate * 20.0 * 0.001));
}

void Compressor::readParams(const core::ParamValues &values)
{
    m_threshold = values.number(QStringLiteral("threshold"), -18.0);
    m_ratio = values.number(QStringLiteral("ratio"), 4.0);
    m_attack = values.number(QStringLiteral("attack"), 10.0);
    m_release = values.number(QStringLiteral("release"), 100.0);
    m_knee = values.number(QStringLiteral("knee"), 6.0);
    m_makeup = values.number(QStringLiteral("makeup"), 0.0);
    m_autoMakeup = values.number(QStringLiteral("autoMakeup"), 0.0) >= 0.5;
    m_rmsDetection = std::lround(values.number(QStringLiteral("detection"), 0.0)) == 1;
    m_lookAhead = values.number(QStringLiteral("lookAhead"), 0.0);
    m_sideChainHighPass = values.number(QStringLiteral("sideChainHighPass"), 0.0);
    m_externalSideChain = values.number(QStringLiteral("externalSideChain"), 0.0) >= 0.5;
    m_stereoLink = values.number(QStringLiteral("stereoLink"), 1.0) >= 0.5;
}

void Compressor::updateCoefficients()
{
    const double rate = m_spec.sampleRate;
    const double frames = std::isfinite(m_lookAhead) ? double(std::lround(m_lookAhead * 0.001 * rate)) : 0.0;
    m_lookAheadFrames = int(std::clamp(frames, 0.0, double(m_lookAheadCapacity - 1)));
    m_attackCoefficient = onePoleCoefficient(rate, m_attack);
    m_releaseCoefficient = onePoleCoefficient(rate, m_release);
    m_rmsCoefficient = float(1.0 - std::exp(-1.0 / (rate * 0.01)));
    m_slope = float(1.0 - 1.0 / std::max(m_ratio, 1.0));
    double makeup = m_makeup;
    if (m_autoMakeup)
        makeup += compressorAutoMakeup(m_threshold, m_ratio, m_knee);
    m_makeupRamp.setTarget(makeup);
    m_sideChainFilterOn = m_sideChainHighPass >= 10.0;
    if (m_sideChainFilterOn) {
        const BiquadCoefficients k = designBiquad(BiquadHighPass, rate, m_sideChainHighPass, 0.7071067811865476, 0.0);
        m_b0 = k.b0;
        m_b1 = k.b1;
        m_b2 = k.b2;
        m_a1 = k.a1;
        m_a2 = k.a2;
    }
}

void Compressor::snapSmoothers()
{
    m_makeupRamp.snap();
}

void Compressor::clearState()
{
    for (int c = 0; c < kChannels; ++c) {
        m_delay[size_t(c)].clear();
        m_peak[size_t(c)].clear();
        m_highPassState[size_t(c)] = {0.0, 0.0};
    }
    m_meanSquare.fill(0.0f);
    m_reduction.fill(0.0f);
    m_lastReduction.store(0.0f, std::memory_order_relaxed);
}

void Compressor::processBlock(const core::AudioBlock &block)
{
    const int n = std::min(m_spec.channels, block.channelCount);
    const core::AudioBlock *side = m_sideChain;
    m_sideChain = nullptr;
    const bool external = m_externalSideChain && side && side->channels && side->channelCount >= 1
                          && side->frames >= block.frames;
    const core::AudioBlock &source = external ? *side : block;

    const float threshold = float(m_threshold);
    const float knee = float(m_knee);
    float peakSoFar = 0.0f;
    std::array<float, kChannels> level{};
    for (core::Frames i = 0; i < block.frames; ++i) {
        float linkLevel = 0.0f;
        for (int j = 0; j < n; ++j) {
            double x = source.channels[j % source.channelCount][i];
            if (m_sideChainFilterOn) {
                std::array<double, 2> &s = m_highPassState[size_t(j)];
                const double w = x * m_b0 + s[0];
                s[0] = x * m_b1 - w * m_a1 + s[1];
                s[1] = x * m_b2 - w * m_a2;
                x = w;
            }
            float l;
            if (m_rmsDetection) {
                float &ms = m_meanSquare[size_t(j)];
                const float xf = float(x);
                ms += (xf * xf - ms) * m_rmsCoefficient;
                l = std::sqrt(ms);
            } else {
                l = m_peak[size_t(j)].push(float(std::fabs(x)));
            }
            level[size_t(j)] = l;
            linkLevel = std::max(linkLevel, l);
        }
        const float m = float(m_makeupRamp.next());
        for (int j = 0; j < n; ++j) {
            if (!m_stereoLink || j == 0) {
                const float target =
                    compressorReduction(fastLevelDb(m_stereoLink ? linkLevel : level[size_t(j)]), threshold, knee, m_slope);
                float &r = m_reduction[size_t(j)];
                r += (target - r) * (target > r ? m_attackCoefficient : m_releaseCoefficient);
                if (r < 1e-9f)
                    r = 0.0f;
                peakSoFar = std::max(peakSoFar, r);
            }
            const float r = m_stereoLink ? m_reduction[0] : m_reduction[size_t(j)];
            DelayLine &delay = m_delay[size_t(j)];
            delay.write(block.channels[j][i]);
            float y = delay.read(m_lookAheadFrames);
            const float g = m - r;
            if (g != 0.0f)
                y *= fastDbToGain(g);
            block.channels[j][i] = y;
        }
    }
    m_lastReduction.store(peakSoFar, std::memory_order_relaxed);
}

} // namespace cv::dsp::fx
