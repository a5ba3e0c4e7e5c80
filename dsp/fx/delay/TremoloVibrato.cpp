/*
 * Holds two LFO effects, one that modulates gain and one that modulates the read position of a
 * delay line, each with a descriptor that lists its parameters and presets. Both follow the same
 * path: readParams stores the settings, updateCoefficients makes rate and depth ramp targets, and
 * processBlock advances the ramps and the LFO phase once per frame before it visits the channels.
 * Odd channels read the LFO at a fixed offset from even ones. The tremolo works in place without
 * delay, while the vibrato puts out only the delayed signal and reports that delay as latency.
 */
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/delay/DelayShared.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cv::dsp::fx {

namespace {

// Moves the gain between 1 and 1 - depth; at a stereo phase of 180 degrees the two
// sides alternate, an auto-pan.
class Tremolo : public Processor
{
protected:
    void allocate() override
    {
        m_rateRamp.length = std::max(1, int(m_spec.sampleRate * 50 * 0.001));
        // Depth settles in 20 ms, 960 frames at 48 kHz, against 50 ms for the rate.
        m_depthRamp.length = std::max(1, int(m_spec.sampleRate * 20 * 0.001));
    }

    void readParams(const core::ParamValues &values) override
    {
        m_rate = values.number(QStringLiteral("rate"));
        m_depth = values.number(QStringLiteral("depth"));
        const double shape = values.number(QStringLiteral("shape"));
        // Clamping before the rounding keeps the result within int. Only 1 and 2 are tested for in
        // processBlock, so any other number plays as the sine.
        m_shape = std::isfinite(shape) ? int(std::lround(std::clamp(shape, -1e6, 1e6))) : 0;
        m_stereoOffset = values.number(QStringLiteral("stereoPhase")) / 360.0;
    }

    void updateCoefficients() override
    {
        m_rateRamp.setTarget(m_rate);
        m_depthRamp.setTarget(m_depth * 0.01);
    }

    void snapSmoothers() override
    {
        m_rateRamp.snap();
        m_depthRamp.snap();
    }

    void clearState() override { m_lfoPhase = 0.0; }

    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int channels = std::min(m_spec.channels, block.channelCount);
        const double rate = m_spec.sampleRate;
        for (core::Frames i = 0; i < block.frames; ++i) {
            const double d = m_depthRamp.next();
            const double R = m_rateRamp.next();
            // The LFO runs on at depth 0, so raising the depth resumes it in phase.
            m_lfoPhase += R / rate;
            if (m_lfoPhase >= 1.0)
                m_lfoPhase -= 1.0;
            // The gain would be exactly 1 here, so the samples stay as they are; the test has to
            // follow the ramp and phase updates.
            if (d == 0.0)
                continue;
            for (int c = 0; c < channels; ++c) {
                double e = (c & 1) * m_stereoOffset + m_lfoPhase;
                // Brings the shifted phase back into one turn, so 0.7 + 0.5 becomes 0.2. The
                // cosine would not need it, but the triangle would leave the range 0 to 1.
                e -= std::floor(e);
                double h;
                if (m_shape == 1) {
                    // Falls from 1 at phase 0 to 0 at half a turn and climbs back, so it peaks
                    // where the cosine does.
                    h = e < 0.5 ? 1.0 - 2.0 * e : 2.0 * e - 1.0;
                } else {
                    double k = std::cos(2.0 * std::numbers::pi * e);
                    if (m_shape == 2)
                        k = std::tanh(6.0 * k); // a square with softened edges
                    h = 0.5 * k + 0.5;
                }
                // h is 1 at full level and 0 at the dip: with d = 0.5, h = 0 gives a gain of 0.5
                // and h = 0.5 gives 0.75.
                block.channels[c][i] *= float(1.0 - (1.0 - h) * d);
            }
        }
    }

private:
    double m_rate = 5.0;
    double m_depth = 50.0;
    double m_stereoOffset = 0.0;
    int m_shape = 0;
    double m_lfoPhase = 0.0;
    LinearRamp m_rateRamp, m_depthRamp;
};

// Reads each channel from a 10 ms delay line at a sine-modulated position; the peak
// rate of change of the delay sets the pitch deviation in cents.
class Vibrato : public Processor
{
public:
    // The delay swings evenly around m_baseDelay, so that centre is the latency: 480 frames at 48
    // kHz. Before preparation the field holds only its initial value, hence the 0.
    core::Frames latencyFrames() const override { return m_prepared ? m_baseDelay : 0; }

protected:
    void allocate() override
    {
        const int rate = m_spec.sampleRate;
        m_baseDelay = int(std::lround(rate * 0.01));
        // Twice the base delay covers the longest swing, and the 8 extra frames leave room for the
        // interpolated read around it. At 48 kHz a line has 968 frames.
        for (int c = 0; c < m_spec.channels; ++c)
            m_line[c].allocate(std::max(1, 2 * m_baseDelay + 8));
        m_rateRamp.length = std::max(1, int(rate * 50 * 0.001));
        m_depthRamp.length = m_rateRamp.length;
    }

    void readParams(const core::ParamValues &values) override
    {
        m_rate = values.number(QStringLiteral("rate"));
        m_depth = values.number(QStringLiteral("depth"));
        m_stereoOffset = values.number(QStringLiteral("stereoPhase")) / 360.0;
    }

    void updateCoefficients() override
    {
        m_rateRamp.setTarget(m_rate);
        m_depthRamp.setTarget(m_depth);
    }

    void snapSmoothers() override
    {
        m_rateRamp.snap();
        m_depthRamp.snap();
    }

    void clearState() override
    {
        // Covers the same lines that allocate sized; the rest of m_line is unused.
        for (int c = 0; c < m_spec.channels; ++c)
            m_line[c].clear();
        m_lfoPhase = 0.0;
    }

    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int channels = std::min(m_spec.channels, block.channelCount);
        const double rate = m_spec.sampleRate;
        // The read position stays between 2 and 2 x baseDelay - 2 frames behind.
        const double maxSwing = std::min(double(m_baseDelay - 2), 0.009 * rate);
        for (core::Frames i = 0; i < block.frames; ++i) {
            const double R = m_rateRamp.next();
            const double C = m_depthRamp.next();
            m_lfoPhase += R / rate;
            if (m_lfoPhase >= 1.0)
                m_lfoPhase -= 1.0;
            // A sine swing of A frames changes the delay by at most 2 * pi * R * A / rate per
            // frame, and that slope is the pitch deviation; this solves it for A. At 20 cents, 5
            // Hz and 48 kHz, A is about 17.8 frames. Slow, deep settings reach maxSwing, 432
            // frames at 48 kHz, and then bend the pitch less than asked. The floor of 0.01 avoids
            // a division by zero.
            const double A =
                std::min((std::exp2(C / 1200.0) - 1.0) * rate / (std::max(0.01, R) * 2.0 * std::numbers::pi), maxSwing);
            for (int c = 0; c < channels; ++c) {
                float &sample = block.channels[c][i];
                // Written even when there is no swing, so the line has a full history once the
                // depth rises.
                m_line[c].write(sample);
                // Without swing the delay is a whole number of frames and needs no interpolation,
                // but the output still lags by the reported latency.
                if (A == 0.0) {
                    sample = m_line[c].read(m_baseDelay);
                    continue;
                }
                const double s = std::sin(2.0 * std::numbers::pi * ((c & 1) * m_stereoOffset + m_lfoPhase));
                // D stays positive, so the cast rounds down: 497.75 splits into 497 whole frames
                // and a fraction of 0.75.
                const float D = float(s * A + m_baseDelay);
                const int whole = int(D);
                sample = lagrangeRead(m_line[c], whole, D - float(whole));
            }
        }
    }

private:
    double m_rate = 5.0;
    double m_depth = 20.0;
    double m_stereoOffset = 0.0;
    int m_baseDelay = 480;
    double m_lfoPhase = 0.0;
    // Eight lines, so m_spec.channels must not exceed 8.
    DelayLine m_line[8];
    LinearRamp m_rateRamp, m_depthRamp;
};

} // namespace

core::EffectDescriptor tremoloDescriptor()
{
    using core::ParamSpec;
    core::EffectDescriptor d(QStringLiteral("tremolo"), delayTr("Tremolo"), core::CategoryDelayModulation,
                             delayTr("Moves the volume up and down at a steady rate."));
    // The order of the shape names is the numbering processBlock tests, 1 for triangle and 2 for
    // square, and the presets store those numbers too; reordering the list would change how they
    // sound.
    d.parameters = {
        ParamSpec::number("rate", delayTr("Rate"), 0.1, 30.0, 5.0, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::number("depth", delayTr("Depth"), 0.0, 100.0, 50.0, core::ParamUnit::Percent),
        ParamSpec::choice("shape", delayTr("Shape"), {delayTr("Sine"), delayTr("Triangle"), delayTr("Square")}, 0),
        ParamSpec::number("stereoPhase", delayTr("Stereo Phase"), 0.0, 180.0, 0.0, core::ParamUnit::Degrees),
    };
    d.presets.append({
        core::EffectPreset(delayTr("Gentle"), {{"rate", 3}, {"depth", 25}}),
        core::EffectPreset(delayTr("Surf Guitar"), {{"rate", 6.5}, {"depth", 70}}),
        core::EffectPreset(delayTr("Auto-Pan"), {{"rate", 1}, {"depth", 100}, {"stereoPhase", 180}}),
        core::EffectPreset(delayTr("Helicopter"), {{"rate", 12}, {"depth", 100}, {"shape", 2}}),
        core::EffectPreset(delayTr("Slow Pulse"), {{"rate", 0.5}, {"depth", 60}, {"shape", 1}}),
    });
    d.makeProcessor = maker<Tremolo>();
    return d;
}

core::EffectDescriptor vibratoDescriptor()
{
    using core::ParamSpec;
    core::EffectDescriptor d(QStringLiteral("vibrato"), delayTr("Vibrato"), core::CategoryDelayModulation,
                             delayTr("Moves the pitch up and down at a steady rate."));
    // Depth is in cents and reaches the ramp unscaled, unlike the tremolo's percentage.
    d.parameters = {
        ParamSpec::number("rate", delayTr("Rate"), 0.1, 14.0, 5.0, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::number("depth", delayTr("Depth"), 0.0, 100.0, 20.0, core::ParamUnit::Cents),
        ParamSpec::number("stereoPhase", delayTr("Stereo Phase"), 0.0, 180.0, 0.0, core::ParamUnit::Degrees),
    };
    d.presets.append({
        core::EffectPreset(delayTr("Subtle"), {{"rate", 4.5}, {"depth", 8}}),
        core::EffectPreset(delayTr("Singer"), {{"rate", 5.5}, {"depth", 30}}),
        core::EffectPreset(delayTr("Wobbly Tape"), {{"rate", 0.8}, {"depth", 15}}),
        core::EffectPreset(delayTr("Extreme"), {{"rate", 7}, {"depth", 100}}),
        core::EffectPreset(delayTr("Stereo Drift"), {{"rate", 0.5}, {"depth", 10}, {"stereoPhase", 180}}),
    });
    d.makeProcessor = maker<Vibrato>();
    return d;
}

} // namespace cv::dsp::fx
