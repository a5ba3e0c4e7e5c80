/*
 * Echoes each channel through a delay line fed with the input plus its own and its partner's
 * filtered repeats. In every frame all channels are first read and filtered and only then written,
 * since a write needs the partner's value of the same frame. The output takes the repeat ahead of
 * the filters, so they shape only what circulates and the first repeat is heard unfiltered.
 * Targets from updateCoefficients are reached through ramps and tap crossfades, while
 * snapSmoothers jumps to them.
 */
#include "dsp/Biquad.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/delay/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {

// A feedback delay: each repeat goes back into its own line and, for ping-pong, into
// the partner channel's, through a first-order high-pass and low-pass, so every later
// repeat is thinner or darker than the one before.
class Echo : public Processor
{
public:
    core::Frames tailFrames() const override
    {
        if (!m_prepared)
            return 0;
        // The gain of one pass with both paths added, under the same limit as in
        // updateCoefficients.
        const double g = std::min((m_feedback + m_crossFeedback) * 0.01, 0.98);
        // Passes until the gain has fallen to 0.00001, or -100 dB: 35 % feedback gives about 12,
        // 98 % about 571. With next to no feedback a single repeat is counted, which also keeps
        // zero out of the logarithm.
        const double repeats = g <= 0.001 ? 1.0 : std::min(std::log(0.00001) / std::log(g) + 1.0, 800.0);
        // 300 ms x 12 repeats plus 0.05 s is about 3.6 s; 5 s x 571 repeats would pass 2800 s and
        // is cut to 600.
        const double seconds =
            std::min(std::max(m_timing.channelTimeMs(1), m_timing.channelTimeMs(0)) * 0.001 * repeats + 0.05, 600.0);
        return core::Frames(m_spec.sampleRate * seconds);
    }

protected:
    void allocate() override
    {
        const int rate = m_spec.sampleRate;
        for (int c = 0; c < m_spec.channels; ++c) {
            m_line[c].allocate(2 + int(5.0 * rate));
            m_tap[c].fadeLength = std::max(1, int(rate * 0.02));
        }
        const int ramp = std::max(1, int(rate * 20 * 0.001));
        for (LinearRamp *r : {&m_mixRamp, &m_feedbackRamp, &m_crossRamp, &m_lowCutRamp, &m_highCutRamp})
            r->length = ramp;
    }

    void readParams(const core::ParamValues &values) override
    {
        m_timing.read(values);
        m_feedback = values.number(QStringLiteral("feedback"));
        m_crossFeedback = values.number(QStringLiteral("crossFeedback"));
        m_lowCut = values.number(QStringLiteral("lowCut"));
        m_highCut = values.number(QStringLiteral("highCut"));
        m_mix = values.number(QStringLiteral("mix"));
    }

    // The line is read before the frame's write, so a repeat comes max(1, n) frames on.
    int requestedFrames(int channel) const
    {
        const long n = std::lround(m_timing.channelTimeMs(channel) * 0.001 * m_spec.sampleRate);
        // The one frame taken off makes up for reading before writing: 300 ms at 48 kHz is 14400
        // frames, so the tap reads 14399 back. A time of 0 ms still comes out one frame late.
        return int(std::max(1L, n) - 1);
    }

    void updateCoefficients() override
    {
        for (int c = 0; c < m_spec.channels; ++c)
            m_tap[c].requested = requestedFrames(c);
        double f = m_feedback * 0.01, x = m_crossFeedback * 0.01;
        // The two paths together stay below unity so the loop always decays.
        if (f + x > 0.98) {
            // Scaling both keeps their ratio: 95 % and 95 % add up to 1.9, and each becomes 0.49.
            const double scale = 0.98 / (f + x);
            f *= scale;
            x *= scale;
        }
        m_feedbackRamp.setTarget(f);
        m_crossRamp.setTarget(x);
        m_lowCutRamp.setTarget(m_lowCut);
        m_highCutRamp.setTarget(m_highCut);
        m_mixRamp.setTarget(m_mix * 0.01);
    }

    void updateFilters()
    {
        const double rate = m_spec.sampleRate;
        // The parameter's lowest value, 20 Hz, counts as off, so the filter is bypassed
        // altogether.
        m_lowCutOn = m_lowCutRamp.current > 20.5;
        // Off at 20000 Hz at every rate, and from 0.45 x rate upward, which is 19845 Hz at 44.1
        // kHz.
        m_highCutOn = std::min(0.45 * rate, 19999.0) > m_highCutRamp.current;
        if (m_lowCutOn)
            m_lowCutCoefs = designBiquad(BiquadFirstOrderHighPass, rate, m_lowCutRamp.current, 0.7071067811865476, 0.0);
        if (m_highCutOn)
            m_highCutCoefs = designBiquad(BiquadFirstOrderLowPass, rate, m_highCutRamp.current, 0.7071067811865476, 0.0);
    }

    void snapSmoothers() override
    {
        for (int c = 0; c < m_spec.channels; ++c)
            m_tap[c].snapTo(requestedFrames(c));
        for (LinearRamp *r : {&m_mixRamp, &m_feedbackRamp, &m_crossRamp, &m_lowCutRamp, &m_highCutRamp})
            r->snap();
        // Works from the ramps' current values, so it must follow the snaps. processBlock
        // redesigns only while a cutoff ramp moves, so without this call the old coefficients
        // would stay in use.
        updateFilters();
    }

    void clearState() override
    {
        for (int c = 0; c < m_spec.channels; ++c)
            m_line[c].clear();
        for (auto &state : m_lowCutState)
            state[0] = state[1] = 0.0;
        for (auto &state : m_highCutState)
            state[0] = state[1] = 0.0;
        // Restarts the 16-frame grid, so a cleared processor places its filter updates as it did
        // from the start.
        m_frameCounter = 0;
    }

    // One sample through a biquad in transposed direct form II, with coefficients scaled so that
    // a0 is 1.
    static double section(const BiquadCoefficients &k, double state[2], double x)
    {
        const double y = k.b0 * x + state[0];
        // Needs state[1] from the previous sample, so it must run before the next line overwrites
        // it.
        state[0] = k.b1 * x - k.a1 * y + state[1];
        state[1] = k.b2 * x - k.a2 * y;
        return y;
    }

    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int channels = std::min(m_spec.channels, block.channelCount);
        float wet[8];
        double filtered[8];
        for (core::Frames i = 0; i < block.frames; ++i) {
            // Cutoffs glide in steps of 16 frames so the filters are designed rarely.
            if (m_frameCounter % 16 == 0 && (!m_lowCutRamp.steady() || !m_highCutRamp.steady())) {
                // A 20 ms glide at 48 kHz is 960 frames, so it takes 60 of these steps.
                if (!m_lowCutRamp.steady())
                    m_lowCutRamp.skip(16);
                if (!m_highCutRamp.steady())
                    m_highCutRamp.skip(16);
                updateFilters();
            }
            // Runs on across blocks, so the update points do not depend on the block size.
            ++m_frameCounter;
            const float m = float(m_mixRamp.next());
            const double fb = m_feedbackRamp.next();
            const double xf = m_crossRamp.next();
            for (int c = 0; c < channels; ++c) {
                wet[c] = m_tap[c].read(m_line[c]);
                double v = wet[c];
                if (m_lowCutOn)
                    v = section(m_lowCutCoefs, m_lowCutState[c], v);
                if (m_highCutOn)
                    v = section(m_highCutCoefs, m_highCutState[c], v);
                filtered[c] = v;
            }
            for (int c = 0; c < channels; ++c) {
                // Channels pair up as 0 with 1, 2 with 3 and so on. One without a partner, such as
                // mono or the last of three, takes its own repeat again; its loop gain is then the
                // sum of both feedbacks, still at most 0.98.
                const int partner = (c ^ 1) < channels ? (c ^ 1) : c;
                float &sample = block.channels[c][i];
                const float x = sample;
                m_line[c].write(float(fb * filtered[c] + x + xf * filtered[partner]));
                sample = m * wet[c] + (1.0f - m) * x;
            }
        }
    }

private:
    TempoSync m_timing;
    double m_feedback = 35.0;
    double m_crossFeedback = 0.0;
    double m_lowCut = 20.0;
    double m_highCut = 20000.0;
    double m_mix = 35.0;
    // Channel-indexed like the filter states and the local arrays of processBlock, all with eight
    // entries, so m_spec.channels must stay within 8.
    DelayLine m_line[8];
    DelayTap m_tap[8];
    LinearRamp m_mixRamp, m_feedbackRamp, m_crossRamp, m_lowCutRamp, m_highCutRamp;
    BiquadCoefficients m_lowCutCoefs, m_highCutCoefs;
    double m_lowCutState[8][2] = {};
    double m_highCutState[8][2] = {};
    bool m_lowCutOn = false;
    bool m_highCutOn = false;
    qint64 m_frameCounter = 0;
};

} // namespace

core::EffectDescriptor echoDescriptor()
{
    using core::ParamSpec;
    core::EffectDescriptor d(QStringLiteral("echo"), delayTr("Echo"), core::CategoryDelayModulation,
                             delayTr("Repeating echoes with feedback, ping-pong between the channels, and filters "
                                     "that darken or thin each repeat."));
    addTimeParams(d, 300.0, 300.0);
    const QString group = delayTr("Feedback");
    d.parameters.append(ParamSpec::number("feedback", delayTr("Feedback"), 0.0, 95.0, 35.0, core::ParamUnit::Percent, group));
    d.parameters.append(ParamSpec::number("crossFeedback", delayTr("Cross Feedback (Ping-Pong)"), 0.0, 95.0, 0.0,
                                          core::ParamUnit::Percent, group));
    d.parameters.append(ParamSpec::number("lowCut", delayTr("Low Cut"), 20.0, 2000.0, 20.0, core::ParamUnit::Hertz, group, 1));
    d.parameters.append(
        ParamSpec::number("highCut", delayTr("High Cut"), 500.0, 20000.0, 20000.0, core::ParamUnit::Hertz, group, 1));
    d.parameters.append(mixParam(35.0));
    // Ping-Pong has no direct feedback, so later repeats come from the other channel: a sound on
    // the left alone returns left after 375 ms, right after 750 ms at 0.55 of that level, then
    // left again.
    d.presets.append({
        core::EffectPreset(delayTr("Ping-Pong"),
                           {{"timeLeft", 375}, {"timeRight", 375}, {"feedback", 0}, {"crossFeedback", 55}, {"mix", 40}}),
        core::EffectPreset(delayTr("Tape Echo"),
                           {{"timeLeft", 280}, {"timeRight", 280}, {"feedback", 50}, {"lowCut", 150}, {"highCut", 3500}}),
        core::EffectPreset(delayTr("Canyon"),
                           {{"timeLeft", 700}, {"timeRight", 900}, {"feedback", 60}, {"highCut", 6000}, {"mix", 30}}),
        core::EffectPreset(delayTr("Eighth Notes at 120 BPM"),
                           {{"sync", 1}, {"noteLeft", 3}, {"noteRight", 3}, {"feedback", 40}}),
        core::EffectPreset(delayTr("Room Flutter"),
                           {{"timeLeft", 45}, {"timeRight", 55}, {"feedback", 45}, {"highCut", 5000}, {"mix", 20}}),
    });
    d.makeProcessor = maker<Echo>();
    return d;
}

} // namespace cv::dsp::fx
