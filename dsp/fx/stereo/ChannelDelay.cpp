/*
 * Delays up to eight channels independently and optionally inverts them. Parameters become a
 * target delay and a polarity target; processBlock then moves towards both, sample by sample, so
 * that a change does not jump. A delay change reads the same line at the old and new positions and
 * blends the two. updateCoefficients has to run before snapSmoothers, which copies the targets it
 * set.
 */
#include "dsp/fx/stereo/ChannelDelay.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

// Builds the parameter ids once, so readParams need not assemble strings on every call. Ids count
// from 1 while the array counts from 0: "delayMs1" belongs to element 0.
ChannelDelay::ChannelDelay()
{
    for (int c = 0; c < 8; ++c) {
        Channel &channel = m_channels[static_cast<size_t>(c)];
        const QString number = QString::number(c + 1);
        channel.delayMsId = QStringLiteral("delayMs") + number;
        channel.delaySamplesId = QStringLiteral("delaySamples") + number;
        channel.invertId = QStringLiteral("invert") + number;
        channel.polarity.current = 0.0;
    }
}

// Adds both delay settings in frames: at 48000 Hz, 10 ms and 5 samples give 480 + 5 = 485. The
// clamps limit the sum to one second plus 10000 frames.
int ChannelDelay::delayFrames(const Channel &channel) const
{
    return int(std::lround(std::clamp(channel.delayMs, 0.0, 1000.0) * 0.001 * m_spec.sampleRate)) +
           std::clamp(channel.delaySamples, 0, 10000);
}

void ChannelDelay::readParams(const core::ParamValues &values)
{
    for (Channel &channel : m_channels) {
        channel.delayMs = values.number(channel.delayMsId);
        // Clamped before the conversion so a huge number cannot overflow the int.
        channel.delaySamples = int(std::clamp(values.number(channel.delaySamplesId), -1.0, 20000.0));
        channel.invert = values.number(channel.invertId) >= 0.5;
    }
}

void ChannelDelay::allocate()
{
    for (int c = 0; c < m_spec.channels; ++c) {
        Channel &channel = m_channels[static_cast<size_t>(c)];
        // One second of frames plus 10000 is the longest delay delayFrames can return; the line
        // gets two more than that.
        channel.line.allocate(m_spec.sampleRate + 10002);
        channel.fadeLength = std::max(1, int(m_spec.sampleRate * 0.02));
        channel.polarity.length = std::max(1, int(m_spec.sampleRate * 10 * 0.001));
    }
}

void ChannelDelay::updateCoefficients()
{
    for (int c = 0; c < m_spec.channels; ++c) {
        Channel &channel = m_channels[static_cast<size_t>(c)];
        channel.target = delayFrames(channel);
        channel.polarity.setTarget(channel.invert ? -1.0 : 1.0);
    }
}

void ChannelDelay::snapSmoothers()
{
    for (int c = 0; c < m_spec.channels; ++c) {
        Channel &channel = m_channels[static_cast<size_t>(c)];
        // With both positions equal and no fade running, the next block starts directly at the
        // target delay.
        channel.previous = channel.current = channel.target;
        channel.fadePosition = -1;
        channel.polarity.snap();
    }
}

void ChannelDelay::clearState()
{
    for (int c = 0; c < m_spec.channels; ++c)
        m_channels[static_cast<size_t>(c)].line.clear();
}

// Uses the parameter values rather than the running positions, so a longer delay counts even
// before its fade starts.
core::Frames ChannelDelay::tailFrames() const
{
    if (!m_prepared)
        return 0;
    int longest = 0;
    for (int c = 0; c < m_spec.channels; ++c)
        longest = std::max(longest, delayFrames(m_channels[static_cast<size_t>(c)]));
    return longest;
}

void ChannelDelay::processBlock(const core::AudioBlock &block) noexcept
{
    const int n = std::min(m_spec.channels, block.channelCount);
    for (int c = 0; c < n; ++c) {
        Channel &channel = m_channels[static_cast<size_t>(c)];
        float *samples = block.channels[c];
        for (core::Frames t = 0; t < block.frames; ++t) {
            // Written before any read, so both reads of a fade see the same line contents.
            channel.line.write(samples[t]);
            float y;
            if (channel.fadePosition < 0 && channel.target == channel.current) {
                y = channel.line.read(channel.current);
            } else {
                // A fade starts only when none is running. A target that changes midway waits
                // until the current fade ends, then starts another from the position reached.
                if (channel.fadePosition < 0) {
                    channel.previous = channel.current;
                    channel.current = channel.target;
                    channel.fadePosition = 0;
                }
                // Runs from 0 to just below 1: with 960 fade frames the last blend uses 959/960,
                // and the next sample reads the new position alone.
                const float f = float(channel.fadePosition) / float(channel.fadeLength);
                y = (1.0f - f) * channel.line.read(channel.previous) + f * channel.line.read(channel.current);
                if (++channel.fadePosition >= channel.fadeLength)
                    channel.fadePosition = -1;
            }
            // Once the ramp is steady only its sign matters, so a settled channel is either
            // negated or left as it is.
            if (!channel.polarity.steady())
                y = float(y * channel.polarity.next());
            else if (channel.polarity.current < 0.0)
                y = -y;
            samples[t] = y;
        }
    }
}

} // namespace cv::dsp::fx
