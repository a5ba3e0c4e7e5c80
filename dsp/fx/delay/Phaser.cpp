/*
 * Builds a phaser and the descriptor that offers it with its presets. readParams copies the
 * settings into plain fields, updateCoefficients turns most of them into ramp targets, and
 * processBlock advances the ramps once per frame, so a new value is heard only after the first two
 * have run in that order. Stage count and stereo offset have no ramp and act at once. All channels
 * share one LFO phase, but each has its own filter memory and feedback sample.
 */
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/delay/DelayShared.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace cv::dsp::fx {

namespace {

// A chain of first-order all-pass stages whose break frequency an LFO sweeps around
// a centre; mixed with the dry signal, the chain's phase turns into moving notches.
class Phaser : public Processor
{
protected:
    void allocate() override
    {
        // Each ramp lasts 50 ms, 2400 frames at 48 kHz, and never less than one frame.
        const int ramp = std::max(1, int(m_spec.sampleRate * 50 * 0.001));
        for (LinearRamp *r : ramps())
            r->length = ramp;
    }

    void readParams(const core::ParamValues &values) override
    {
        const double stages = values.number(QStringLiteral("stages"));
        // The limit of 12 matches the second dimension of m_stageIn and m_stageOut, which
        // processBlock indexes up to m_stages. A value that isn't finite can't be converted to
        // int, so it becomes 6.
        m_stages = std::isfinite(stages) ? int(std::clamp(std::trunc(stages), 1.0, 12.0)) : 6;
        m_rate = values.number(QStringLiteral("rate"));
        m_depth = values.number(QStringLiteral("depth"));
        m_feedback = values.number(QStringLiteral("feedback"));
        m_centre = values.number(QStringLiteral("centre"));
        m_mix = values.number(QStringLiteral("mix"));
        m_stereoOffset = values.number(QStringLiteral("stereoPhase")) / 360.0;
    }

    void updateCoefficients() override
    {
        m_rateRamp.setTarget(m_rate);
        m_depthRamp.setTarget(m_depth * 0.01);
        // The centre glides in octaves, so a sweep of the knob sounds even.
        m_centreRamp.setTarget(std::log2(m_centre));
        // All-pass stages pass every frequency at unity gain, so a feedback factor kept below 1 in
        // size stops the loop from building up.
        m_feedbackRamp.setTarget(std::clamp(m_feedback * 0.01, -0.95, 0.95));
        m_mixRamp.setTarget(m_mix * 0.01);
    }

    void snapSmoothers() override
    {
        for (LinearRamp *r : ramps())
            r->snap();
    }

    void clearState() override
    {
        for (int c = 0; c < 8; ++c) {
            std::fill(std::begin(m_stageIn[c]), std::end(m_stageIn[c]), 0.0);
            std::fill(std::begin(m_stageOut[c]), std::end(m_stageOut[c]), 0.0);
            m_loopSample[c] = 0.0;
        }
        m_lfoPhase = 0.0;
    }

    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int channels = std::min(m_spec.channels, block.channelCount);
        const double rate = m_spec.sampleRate;
        // The tangent below runs off to infinity at half the sample rate, so the sweep is capped
        // short of it, at 21600 Hz for 48 kHz.
        const double highest = 0.45 * rate;
        for (core::Frames i = 0; i < block.frames; ++i) {
            const double m = double(float(m_mixRamp.next()));
            const double fb = m_feedbackRamp.next();
            const double d = m_depthRamp.next();
            const double lc = m_centreRamp.next();
            const double R = m_rateRamp.next();
            m_lfoPhase += R / rate;
            if (m_lfoPhase >= 1.0)
                m_lfoPhase -= 1.0;
            for (int c = 0; c < channels; ++c) {
                const double s = std::sin(2.0 * std::numbers::pi * ((c & 1) * m_stereoOffset + m_lfoPhase));
                // Full depth swings two octaves each way; at depth 0.7 and a 1000 Hz centre, f
                // moves between about 379 and 2639 Hz.
                const double f = std::min(std::exp2(2.0 * d * s + lc), highest);
                const double K = std::tan(std::numbers::pi * f / rate);
                // Puts each stage's 90-degree phase shift at f: a is 0 when f is a quarter of the
                // rate and nears -1 as f falls.
                const double a = (K - 1.0) / (K + 1.0);
                float &sample = block.channels[c][i];
                const double x = sample;
                // The loop feeds back the chain's output from the previous frame, as this frame's
                // isn't known yet.
                double v = fb * m_loopSample[c] + x;
                double *in = m_stageIn[c];
                double *out = m_stageOut[c];
                for (int k = 0; k < m_stages; ++k) {
                    // in[k] and out[k] must still hold the previous frame here, so they are
                    // overwritten only afterwards. A stage shifts phase by 0 degrees at DC and 180
                    // at half the rate; without feedback, four stages mixed equally with the dry
                    // signal give two notches.
                    const double y = a * v + in[k] - a * out[k];
                    in[k] = v;
                    out[k] = y;
                    v = y;
                }
                m_loopSample[c] = v;
                sample = float((1.0 - m) * x + m * v);
            }
        }
    }

private:
    // Serves allocate and snapSmoothers. A new ramp goes in this list, but also needs its own
    // setTarget in updateCoefficients and next() in processBlock.
    std::array<LinearRamp *, 5> ramps() { return {&m_rateRamp, &m_depthRamp, &m_centreRamp, &m_feedbackRamp, &m_mixRamp}; }

    int m_stages = 6;
    double m_rate = 0.5;
    double m_depth = 70.0;
    double m_feedback = 40.0;
    double m_centre = 1000.0;
    double m_mix = 50.0;
    double m_stereoOffset = 0.25;
    double m_lfoPhase = 0.0;
    // Holds eight channels of twelve stages, so m_spec.channels must not exceed 8.
    double m_stageIn[8][12] = {};
    double m_stageOut[8][12] = {};
    double m_loopSample[8] = {};
    LinearRamp m_rateRamp, m_depthRamp, m_centreRamp, m_feedbackRamp, m_mixRamp;
};

} // namespace

core::EffectDescriptor phaserDescriptor()
{
    using core::ParamSpec;
    core::EffectDescriptor d(QStringLiteral("phaser"), delayTr("Phaser"), core::CategoryDelayModulation,
                             delayTr("Sweeps a row of notches through the spectrum with all-pass stages."));
    // The ids have to match the strings that readParams looks up.
    d.parameters = {
        ParamSpec::integer("stages", delayTr("Stages"), 2, 12, 6),
        ParamSpec::number("rate", delayTr("Rate"), 0.01, 10.0, 0.5, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::number("depth", delayTr("Depth"), 0.0, 100.0, 70.0, core::ParamUnit::Percent),
        ParamSpec::number("feedback", delayTr("Feedback"), -95.0, 95.0, 40.0, core::ParamUnit::Percent),
        ParamSpec::number("centre", delayTr("Center Frequency"), 100.0, 8000.0, 1000.0, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::number("stereoPhase", delayTr("Stereo Phase"), 0.0, 180.0, 90.0, core::ParamUnit::Degrees),
        mixParam(50.0),
    };
    d.presets.append({
        core::EffectPreset(delayTr("Classic 4-Stage"), {{"stages", 4}, {"rate", 0.4}, {"feedback", 30}}),
        core::EffectPreset(delayTr("Deep 12-Stage"), {{"stages", 12}, {"rate", 0.2}, {"depth", 90}, {"feedback", 60}}),
        core::EffectPreset(delayTr("Slow Swirl"), {{"rate", 0.08}, {"depth", 100}, {"centre", 700}}),
        core::EffectPreset(delayTr("Fast Vibe"), {{"stages", 4}, {"rate", 5}, {"depth", 40}, {"feedback", 10}}),
        core::EffectPreset(delayTr("Resonant"), {{"stages", 8}, {"rate", 0.3}, {"feedback", 85}, {"centre", 1500}}),
    });
    d.makeProcessor = maker<Phaser>();
    return d;
}

} // namespace cv::dsp::fx
