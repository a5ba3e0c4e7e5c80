/*
 * Turns audio down, in place, once its detected level passes a threshold. readParams() and
 * updateCoefficients() turn settings into coefficients, the latter relying on sizes set by
 * allocate(). processBlock() then works in chunks: detected levels become reductions in decibels,
 * these are smoothed and joined with the make-up ramp into factors, and the factors multiply audio
 * delayed by the look-ahead. Filter, detector, delay and smoothing state carries over between
 * chunks and blocks until clearState(). The largest reduction goes out through an atomic for
 * readout().
 */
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
    // One frame more than 20 ms, so the longest look-ahead still fits: 961 at 48 kHz, of which
    // updateCoefficients() allows 960 as delay.
    m_lookAheadCapacity = int(std::ceil(rate * 0.02)) + 1;
    m_peakWindow = std::max(1, int(rate * 0.005));
    for (int c = 0; c < kChannels; ++c) {
        m_delay[size_t(c)].allocate(std::max(1, m_lookAheadCapacity));
        m_peak[size_t(c)].allocate(m_peakWindow);
    }
    m_makeupRamp.length = std::max(1, int(rate * 20.0 * 0.001));
    // Sets the chunk size too, since processBlock() takes its chunk length from the factor buffer.
    // The lower bound keeps that length above zero, or the chunk loop would not advance. With 512
    // here, a 1200-frame block runs as 512, 512 and 176.
    const size_t chunk = size_t(std::clamp<core::Frames>(m_spec.maxBlockFrames, 64, 8192));
    m_makeupScratch.assign(chunk, 0.0f);
    m_factorScratch.assign(chunk, 1.0f);
    m_levelScratch.assign(chunk, 0.0f);
}

void Compressor::readParams(const core::ParamValues &values)
{
    m_threshold = values.number(QStringLiteral("threshold"));
    m_ratio = values.number(QStringLiteral("ratio"));
    m_attack = values.number(QStringLiteral("attack"));
    m_release = values.number(QStringLiteral("release"));
    m_knee = values.number(QStringLiteral("knee"));
    m_makeup = values.number(QStringLiteral("makeup"));
    m_autoMakeup = values.number(QStringLiteral("autoMakeup")) >= 0.5;
    m_rmsDetection = std::lround(values.number(QStringLiteral("detection"))) == 1;
    m_lookAhead = values.number(QStringLiteral("lookAhead"));
    m_sideChainHighPass = values.number(QStringLiteral("sideChainHighPass"));
    m_externalSideChain = values.number(QStringLiteral("externalSideChain")) >= 0.5;
    m_stereoLink = values.number(QStringLiteral("stereoLink")) >= 0.5;
}

void Compressor::updateCoefficients()
{
    const double rate = m_spec.sampleRate;
    // lround() has no defined result for NaN or infinity, so such a look-ahead counts as zero. 5
    // ms at 48 kHz gives 240 frames.
    const double frames = std::isfinite(m_lookAhead) ? double(std::lround(m_lookAhead * 0.001 * rate)) : 0.0;
    m_lookAheadFrames = int(std::clamp(frames, 0.0, double(m_lookAheadCapacity - 1)));
    m_attackCoefficient = onePoleCoefficient(rate, m_attack);
    m_releaseCoefficient = onePoleCoefficient(rate, m_release);
    m_rmsCoefficient = float(1.0 - std::exp(-1.0 / (rate * 0.01)));
    // The share of the excess to remove: ratio 4 gives 0.75. Ratios below 1 count as 1, which
    // gives 0 and keeps the slope from going negative.
    m_slope = float(1.0 - 1.0 / std::max(m_ratio, 1.0));
    // Automatic make-up adds to the manual gain rather than replacing it. The sum is a ramp
    // target, so a change glides over 20 ms.
    double makeup = m_makeup;
    if (m_autoMakeup)
        makeup += compressorAutoMakeup(m_threshold, m_ratio, m_knee);
    m_makeupRamp.setTarget(makeup);
    // Below 10 Hz detect() skips the filter, so a setting of 0 means off.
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
    // Jumps to the target, so updateCoefficients() has to set that target first.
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

// Moves the filter and the RMS or peak state on by one frame, so it must run exactly once per
// channel and frame, in frame order.
float Compressor::detect(const core::AudioBlock &source, int channel, core::Frames i)
{
    // The modulo lets a source with fewer channels serve them all: with a stereo side-chain,
    // channel 3 listens to source channel 1.
    double x = source.channels[channel % source.channelCount][i];
    if (m_sideChainFilterOn) {
        std::array<double, 2> &s = m_highPassState[size_t(channel)];
        const double w = x * m_b0 + s[0];
        // s[0] takes the old s[1], so it has to be updated before s[1] is overwritten.
        s[0] = x * m_b1 - w * m_a1 + s[1];
        s[1] = x * m_b2 - w * m_a2;
        x = w;
    }
    if (m_rmsDetection) {
        float &ms = m_meanSquare[size_t(channel)];
        const float xf = float(x);
        ms += (xf * xf - ms) * m_rmsCoefficient;
        return std::sqrt(ms);
    }
    return m_peak[size_t(channel)].push(float(std::fabs(x)));
}

void Compressor::processBlock(const core::AudioBlock &block) noexcept
{
    const int n = std::min(m_spec.channels, block.channelCount);
    const core::AudioBlock *side = m_sideChain;
    // The pointer is good for one block: setSideChain() must be called again before the next one,
    // and a stale block is not read.
    m_sideChain = nullptr;
    // A side-chain that is absent, has no channels or is shorter than the block is ignored, and
    // the block drives its own detector.
    const bool external = m_externalSideChain && side && side->channels && side->channelCount >= 1
                          && side->frames >= block.frames;
    const core::AudioBlock &source = external ? *side : block;
    const float threshold = float(m_threshold);
    const float knee = float(m_knee);
    const float slope = m_slope;
    const float attack = m_attackCoefficient;
    const float release = m_releaseCoefficient;
    // Linked peak detection without a filter: the largest of the channels' windowed
    // peaks is the windowed peak of each frame's largest magnitude, so one detector
    // serves all channels.
    const bool sharedPeak = m_stereoLink && !m_rmsDetection && !m_sideChainFilterOn;
    float peakSoFar = 0.0f;
    float *makeup = m_makeupScratch.data();
    float *factor = m_factorScratch.data();
    float *level = m_levelScratch.data();
    const core::Frames chunkLength = core::Frames(m_factorScratch.size());

    // The gain of each frame first (the detector runs frame after frame), then the
    // delay and the gain channel by channel.
    for (core::Frames start = 0; start < block.frames; start += chunkLength) {
        const int count = int(std::min(chunkLength, block.frames - start));
        // Advanced once per frame and shared by all channels; stepping the ramp inside apply()
        // would run it n times too fast.
        for (int i = 0; i < count; ++i)
            makeup[i] = float(m_makeupRamp.next());
        const auto apply = [&](int j) {
            float *x = block.channels[j] + start;
            DelayLine &delay = m_delay[size_t(j)];
            if (m_lookAheadFrames == 0) {
                // Nothing to hold back; the line still follows the audio for a later look-ahead.
                for (int i = 0; i < count; ++i)
                    delay.write(x[i]);
                for (int i = 0; i < count; ++i)
                    x[i] *= factor[i];
                return;
            }
            for (int i = 0; i < count; ++i) {
                // The factor comes from the newest frame but meets audio from m_lookAheadFrames
                // earlier, so the gain starts to fall before a peak is output.
                delay.write(x[i]);
                x[i] = delay.read(m_lookAheadFrames) * factor[i];
            }
        };

        // Levels, then targets (independent per frame), then the smoothing that chains
        // frame to frame, then the factors: each pass a loop of its own.
        const auto gains = [&](float &reduction) {
            // Works in place: from here on level holds target reductions in dB.
            levelsToReductions(level, count, threshold, knee, slope);
            float r = reduction;
            for (int i = 0; i < count; ++i) {
                const float target = level[i];
                // A growing reduction follows the attack, a shrinking one the release. From 2 dB
                // towards 6 with a coefficient of 0.25, r becomes 3.
                r += (target - r) * (target > r ? attack : release);
                // Ends the release tail at exact zero before it decays into denormal numbers,
                // which can be slow to compute.
                r = r < 1e-9f ? 0.0f : r;
                peakSoFar = std::max(peakSoFar, r);
                factor[i] = makeup[i] - r;
            }
            reduction = r;
            gainsToFactors(factor, count);
        };

        if (m_stereoLink) {
            if (sharedPeak) {
                std::fill_n(level, count, 0.0f);
                for (int j = 0; j < n; ++j) {
                    const float *x = source.channels[j % source.channelCount] + start;
                    for (int i = 0; i < count; ++i)
                        level[i] = std::max(level[i], std::fabs(x[i]));
                }
                m_peak[0].pushAll(level, count);
            } else {
                for (int i = 0; i < count; ++i) {
                    float link = 0.0f;
                    for (int j = 0; j < n; ++j)
                        link = std::max(link, detect(source, j, start + i));
                    level[i] = link;
                }
            }
            // The chunk's levels must be complete before any apply() runs, because the source may
            // be the very block that apply() overwrites.
            gains(m_reduction[0]);
            for (int j = 0; j < n; ++j)
                apply(j);
        } else {
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < count; ++i)
                    level[i] = detect(source, j, start + i);
                gains(m_reduction[size_t(j)]);
                apply(j);
            }
        }
    }
    m_lastReduction.store(peakSoFar, std::memory_order_relaxed);
}

} // namespace cv::dsp::fx
