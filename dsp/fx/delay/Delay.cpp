/*
 * Mixes each channel with one delayed copy of itself, without feedback. The times become a
 * whole-frame delay per channel, which a DelayTap crossfades to, and the mix becomes a wet weight,
 * which a ramp glides to. Each frame is written to its line first and read back after, so a delay
 * of zero frames returns the frame itself.
 */
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/delay/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {

// One repeat per channel, no feedback: the left time for even channels, the right
// time for odd ones.
class Delay : public Processor
{
public:
    core::Frames tailFrames() const override
    {
        if (!m_prepared)
            return 0;
        // The added 1 makes up for truncating here where requestedFrames rounds: 250 ms at 48 kHz
        // gives 12001 frames.
        return 1 + core::Frames(std::max(m_timing.channelTimeMs(1), m_timing.channelTimeMs(0)) * 0.001 * m_spec.sampleRate);
    }

protected:
    void allocate() override
    {
        const int rate = m_spec.sampleRate;
        for (int c = 0; c < m_spec.channels; ++c) {
            // Times are limited to 5000 ms, so the longest read goes 5 x rate frames back: 240000
            // at 48 kHz, in a line of 240002.
            m_line[c].allocate(2 + int(5.0 * rate));
            // 20 ms, which is 960 frames at 48 kHz; at least 1 because DelayTap::read divides by
            // it.
            m_tap[c].fadeLength = std::max(1, int(rate * 0.02));
        }
        m_mixRamp.length = std::max(1, int(rate * 20 * 0.001));
    }

    void readParams(const core::ParamValues &values) override
    {
        m_timing.read(values);
        m_mix = values.number(QStringLiteral("mix"));
    }

    int requestedFrames(int channel) const
    {
        return int(std::lround(m_timing.channelTimeMs(channel) * 0.001 * m_spec.sampleRate));
    }

    void updateCoefficients() override
    {
        for (int c = 0; c < m_spec.channels; ++c)
            m_tap[c].requested = requestedFrames(c);
        m_mixRamp.setTarget(m_mix * 0.01);
    }

    void snapSmoothers() override
    {
        // Drops a running crossfade and jumps to the new time; updateCoefficients sets only the
        // request, which starts a crossfade.
        for (int c = 0; c < m_spec.channels; ++c)
            m_tap[c].snapTo(requestedFrames(c));
        m_mixRamp.snap();
    }

    void clearState() override
    {
        for (int c = 0; c < m_spec.channels; ++c)
            m_line[c].clear();
    }

    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int channels = std::min(m_spec.channels, block.channelCount);
        for (core::Frames i = 0; i < block.frames; ++i) {
            // Taken once per frame, outside the channel loop, so the channels share one weight and
            // the ramp's length counts frames.
            const float w = float(m_mixRamp.next());
            for (int c = 0; c < channels; ++c) {
                float &sample = block.channels[c][i];
                const float x = sample;
                m_line[c].write(x);
                const float y = m_tap[c].read(m_line[c]);
                sample = (1.0f - w) * x + w * y;
            }
        }
    }

private:
    TempoSync m_timing;
    double m_mix = 50.0;
    // Fixed arrays indexed by channel, so m_spec.channels must not exceed 8.
    DelayLine m_line[8];
    DelayTap m_tap[8];
    LinearRamp m_mixRamp;
};

} // namespace

core::EffectDescriptor delayDescriptor()
{
    core::EffectDescriptor d(QStringLiteral("delay"), delayTr("Delay"), core::CategoryDelayModulation,
                             delayTr("A single repeat with its own time for the left and the right channel, in "
                                     "milliseconds or note values."));
    addTimeParams(d, 250.0, 250.0);
    d.parameters.append(mixParam(50.0));
    // With mix at 100 the Haas preset passes the left channel undelayed and the right one 18 ms
    // late, 864 frames at 48 kHz.
    d.presets.append({
        core::EffectPreset(delayTr("Slapback 90 ms"), {{"timeLeft", 90}, {"timeRight", 90}, {"mix", 35}}),
        core::EffectPreset(delayTr("Stereo Widener (Haas)"), {{"timeLeft", 0}, {"timeRight", 18}, {"mix", 100}}),
        core::EffectPreset(delayTr("Doubler"), {{"timeLeft", 25}, {"timeRight", 35}, {"mix", 40}}),
        core::EffectPreset(delayTr("Quarter Note at 120 BPM"),
                           {{"sync", 1}, {"tempo", 120}, {"noteLeft", 2}, {"noteRight", 2}, {"mix", 30}}),
        core::EffectPreset(delayTr("Dotted Eighth / Quarter"), {{"sync", 1}, {"noteLeft", 8}, {"noteRight", 2}, {"mix", 30}}),
    });
    d.makeProcessor = maker<Delay>();
    return d;
}

} // namespace cv::dsp::fx
