#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/delay/DelayShared.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace cv::dsp::fx {

namespace {

// A swept delay with up to eight voices: the chorus spreads its voices evenly over one
// LFO cycle; the flanger is one short voice with bipolar feedback.
class ModDelay : public Processor
{
public:
    explicit ModDelay(bool flanger) : m_flanger(flanger) {}

    core::Frames tailFrames() const override
    {
        if (!m_prepared)
            return 0;
        // The loop feeds back the voices' mean, so its gain is the feedback itself
        // (limited like the ramp's target).
        const double a = std::min(std::fabs(m_feedback) * 0.01, 0.95);
        const double repeats = a <= 0.001 ? 1.0 : std::min(std::log(0.00001) / std::log(a) + 1.0, 400.0);
        return 8 + core::Frames((m_delay + m_depth) * 0.001 * repeats * m_spec.sampleRate);
    }

protected:
    void allocate() override
    {
        const int rate = m_spec.sampleRate;
        m_capacity = 8 + int(0.085 * rate);
        for (int c = 0; c < m_spec.channels; ++c)
            m_line[c].allocate(std::max(1, m_capacity));
        const int ramp = std::max(1, int(rate * 50 * 0.001));
        for (LinearRamp *r : ramps())
            r->length = ramp;
    }

    void readParams(const core::ParamValues &values) override
    {
        if (m_flanger) {
            m_voices = 1;
        } else {
            const double v = values.number(QStringLiteral("voices"), 3.0);
            m_voices = std::isfinite(v) ? int(std::clamp(std::trunc(v), 1.0, 8.0)) : 3;
        }
        m_rate = values.number(QStringLiteral("rate"), m_flanger ? 0.3 : 0.8);
        m_depth = values.number(QStringLiteral("depth"), m_flanger ? 2.0 : 4.0);
        m_delay = values.number(QStringLiteral("delay"), m_flanger ? 1.0 : 20.0);
        m_feedback = values.number(QStringLiteral("feedback"), m_flanger ? 50.0 : 0.0);
        m_mix = values.number(QStringLiteral("mix"), 50.0);
        m_spread = m_flanger ? values.number(QStringLiteral("stereoPhase"), 90.0) / 180.0
                             : values.number(QStringLiteral("spread"), 50.0) * 0.01;
    }

    void updateCoefficients() override
    {
        const double rate = m_spec.sampleRate;
        m_rateRamp.setTarget(m_rate);
        m_depthRamp.setTarget(rate * m_depth * 0.001);
        m_delayRamp.setTarget(rate * m_delay * 0.001);
        m_feedbackRamp.setTarget(std::clamp(m_feedback * 0.01, -0.95, 0.95));
        m_mixRamp.setTarget(m_mix * 0.01);
        m_spreadRamp.setTarget(m_spread);
    }

    void snapSmoothers() override
    {
        for (LinearRamp *r : ramps())
            r->snap();
    }

    void clearState() override
    {
        for (int c = 0; c < m_spec.channels; ++c)
            m_line[c].clear();
        m_lfoPhase = 0.0;
    }

    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int channels = std::min(m_spec.channels, block.channelCount);
        const int voices = m_voices;
        // 1/sqrt(voices) keeps the audible level of uncorrelated voices steady; the loop
        // takes their mean instead, so its gain never exceeds the feedback setting.
        const float norm = 1.0f / std::sqrt(float(voices));
        const float mean = 1.0f / float(voices);
        const double rate = m_spec.sampleRate;
        const double maxDelay = m_capacity - 4;
        for (core::Frames i = 0; i < block.frames; ++i) {
            const float m = float(m_mixRamp.next());
            const float g = float(m_feedbackRamp.next());
            const double D = m_depthRamp.next();
            const double B = m_delayRamp.next();
            const double S = m_spreadRamp.next();
            const double R = m_rateRamp.next();
            m_lfoPhase += R / rate;
            if (m_lfoPhase >= 1.0)
                m_lfoPhase -= 1.0;
            for (int c = 0; c < channels; ++c) {
                const DelayLine &line = m_line[c];
                float sum = 0.0f;
                for (int k = 0; k < voices; ++k) {
                    const double p = ((c & 1) * S * 0.5 + k) / voices + m_lfoPhase;
                    double d = B + D * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * p));
                    d = std::max(std::min(d, maxDelay), 2.0);
                    // d frames before this frame's sample, which is not written yet.
                    const double behind = d - 1.0;
                    const int whole = int(behind);
                    sum += lagrangeRead(line, whole, float(behind - whole));
                }
                float &sample = block.channels[c][i];
                const float x = sample;
                m_line[c].write(x + g * (sum * mean));
                sample = (1.0f - m) * x + m * (sum * norm);
            }
        }
    }

private:
    std::array<LinearRamp *, 6> ramps()
    {
        return {&m_rateRamp, &m_depthRamp, &m_delayRamp, &m_feedbackRamp, &m_mixRamp, &m_spreadRamp};
    }

    bool m_flanger = false;
    int m_voices = 3;
    int m_capacity = 8;
    double m_rate = 0.8;
    double m_depth = 4.0;
    double m_delay = 20.0;
    double m_feedback = 0.0;
    double m_mix = 50.0;
    double m_spread = 0.5;
    double m_lfoPhase = 0.0;
    DelayLine m_line[8];
    LinearRamp m_rateRamp, m_depthRamp, m_delayRamp, m_feedbackRamp, m_mixRamp, m_spreadRamp;
};

core::ProcessorFactory modDelayFactory(bool flanger)
{
    return [flanger] { return std::unique_ptr<core::EffectProcessor>(std::make_unique<ModDelay>(flanger)); };
}

} // namespace

core::EffectDescriptor chorusDescriptor()
{
    using core::ParamSpec;
    core::EffectDescriptor d(QStringLiteral("chorus"), delayTr("Chorus"), core::CategoryDelayModulation,
                             delayTr("Adds slightly detuned, delayed copies so one voice sounds like several."));
    d.parameters = {
        ParamSpec::integer("voices", delayTr("Voices"), 1, 8, 3),
        ParamSpec::number("rate", delayTr("Rate"), 0.05, 10.0, 0.8, core::UnitHertz, {}, 1),
        ParamSpec::number("depth", delayTr("Depth"), 0.0, 20.0, 4.0, core::UnitMilliseconds),
        ParamSpec::number("delay", delayTr("Delay"), 1.0, 50.0, 20.0, core::UnitMilliseconds),
        ParamSpec::number("spread", delayTr("Stereo Spread"), 0.0, 100.0, 50.0, core::UnitPercent),
        ParamSpec::number("feedback", delayTr("Feedback"), 0.0, 90.0, 0.0, core::UnitPercent),
        mixParam(50.0),
    };
    d.presets.append({
        core::EffectPreset(delayTr("Subtle Thickener"), {{"voices", 2}, {"rate", 0.4}, {"depth", 2}, {"mix", 30}}),
        core::EffectPreset(delayTr("Wide Ensemble"),
                           {{"voices", 6}, {"rate", 0.6}, {"depth", 6}, {"spread", 100}, {"mix", 50}}),
        core::EffectPreset(delayTr("Vocal Doubler"),
                           {{"voices", 1}, {"rate", 0.25}, {"depth", 1.5}, {"delay", 28}, {"mix", 40}}),
        core::EffectPreset(delayTr("Seasick"), {{"voices", 3}, {"rate", 3.5}, {"depth", 8}, {"mix", 60}}),
        core::EffectPreset(delayTr("80s Guitar"),
                           {{"voices", 2}, {"rate", 1.1}, {"depth", 3}, {"delay", 12}, {"feedback", 15}}),
    });
    d.makeProcessor = modDelayFactory(false);
    return d;
}

core::EffectDescriptor flangerDescriptor()
{
    using core::ParamSpec;
    core::EffectDescriptor d(QStringLiteral("flanger"), delayTr("Flanger"), core::CategoryDelayModulation,
                             delayTr("Mixes the signal with a very short, sweeping delay: the jet-plane comb sweep."));
    d.parameters = {
        ParamSpec::number("rate", delayTr("Rate"), 0.01, 10.0, 0.3, core::UnitHertz, {}, 1),
        ParamSpec::number("depth", delayTr("Depth"), 0.0, 10.0, 2.0, core::UnitMilliseconds),
        ParamSpec::number("delay", delayTr("Delay"), 0.1, 10.0, 1.0, core::UnitMilliseconds),
        ParamSpec::number("feedback", delayTr("Feedback"), -95.0, 95.0, 50.0, core::UnitPercent),
        ParamSpec::number("stereoPhase", delayTr("Stereo Phase"), 0.0, 180.0, 90.0, core::UnitDegrees),
        mixParam(50.0),
    };
    d.presets.append({
        core::EffectPreset(delayTr("Jet Plane"), {{"rate", 0.1}, {"depth", 5}, {"feedback", 80}}),
        core::EffectPreset(delayTr("Slow Sweep"), {{"rate", 0.05}, {"depth", 3}, {"feedback", 40}}),
        core::EffectPreset(delayTr("Hollow (Negative Feedback)"), {{"rate", 0.25}, {"depth", 2}, {"feedback", -70}}),
        core::EffectPreset(delayTr("Fast Wobble"), {{"rate", 4}, {"depth", 1}, {"feedback", 30}}),
        core::EffectPreset(delayTr("Metallic Resonance"), {{"rate", 0.02}, {"depth", 0.5}, {"delay", 4}, {"feedback", 90}}),
    });
    d.makeProcessor = modDelayFactory(true);
    return d;
}

} // namespace cv::dsp::fx
