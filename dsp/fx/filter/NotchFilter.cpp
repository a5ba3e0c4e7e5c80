/*
 * Cuts up to six narrow tones and their harmonics out of a block, in place. Parameter values
 * become ramp targets; while a ramp moves, design turns that notch's current frequency, Q and
 * depth into biquad sections, which processBlock runs in series, notch by notch. m_phase carries
 * the position in the redesign period from block to block, so the cadence does not depend on block
 * sizes. Targets have to be set before snapSmoothers, which jumps to them and designs the notches.
 */
#include "dsp/fx/filter/NotchFilter.h"

#include "dsp/fx/filter/FilterEqEffects.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {

constexpr int kRedesignPeriod = 16;
// At or below this depth the notch removes its tone completely.
constexpr double kFloorDb = -96.0;

// A notch that is off has factor 1, so switching it glides the depth like a gain change. A gain of
// -20 dB gives 0.1, and -96 dB or less gives exactly 0.
double depthFactor(bool enabled, double gainDb)
{
    if (!enabled)
        return 1.0;
    return gainDb <= kFloorDb ? 0.0 : std::pow(10.0, gainDb / 20.0);
}

} // namespace

QString notchParamId(int notch, const char *field)
{
    return QStringLiteral("notch%1").arg(notch) + QLatin1String(field);
}

int designNotchSections(double frequency, double q, double depth, int harmonics, double sampleRate,
                        BiquadCoefficients *sections)
{
    if (depth >= 1.0)
        return 0;
    int count = 0;
    const double cut = 1.0 - depth;
    // Harmonics stop below 0.49 of the rate: 5000 Hz at a rate of 48000 gets at most four
    // sections, since the fifth would lie at 25000 Hz, above the limit of 23520 Hz.
    for (int h = 1; h <= std::min(harmonics, kNotchMaxHarmonics); ++h) {
        // A NaN frequency fails this test too: no sections rather than NaN audio.
        if (!(h * frequency < 0.49 * sampleRate))
            break;
        const BiquadCoefficients p = designBiquad(BiquadBandPass, sampleRate, h * frequency, h * q, 0.0);
        BiquadCoefficients &s = sections[count];
        // One minus cut times the band-pass, put over the band-pass's own denominator: each
        // numerator term is the denominator's minus cut times the band-pass's, and a1 and a2 carry
        // over unchanged.
        s.b0 = 1.0 - cut * p.b0;
        s.b1 = p.a1 - cut * p.b1;
        s.b2 = p.a2 - cut * p.b2;
        s.a1 = p.a1;
        s.a2 = p.a2;
        count = h;
    }
    return count;
}

NotchFilter::NotchFilter()
{
    setParameters(notchFilterParameters());
    for (int n = 1; n <= kNotchCount; ++n) {
        Notch &notch = m_notches[size_t(n - 1)];
        notch.enabledId = notchParamId(n, "Enabled");
        notch.frequencyId = notchParamId(n, "Frequency");
        notch.gainId = notchParamId(n, "Gain");
        notch.qId = notchParamId(n, "Q");
    }
}

void NotchFilter::design(Notch &notch)
{
    notch.count = designNotchSections(notch.frequencyRamp.current, notch.qRamp.current, notch.depthRamp.current,
                                      m_harmonics, m_spec.sampleRate, notch.sections.data());
}

void NotchFilter::allocate()
{
    const int length = std::max(1, int(m_spec.sampleRate * 20 * 0.001));
    for (Notch &notch : m_notches)
        notch.frequencyRamp.length = notch.depthRamp.length = notch.qRamp.length = length;
}

void NotchFilter::readParams(const core::ParamValues &values)
{
    for (int n = 1; n <= kNotchCount; ++n) {
        Notch &notch = m_notches[size_t(n - 1)];
        notch.enabled = values.number(notch.enabledId) >= 0.5;
        notch.frequency = values.number(notch.frequencyId);
        notch.gain = values.number(notch.gainId);
        notch.q = values.number(notch.qId);
    }
    // Fractions are cut off, so 3.9 means 3. NaN is tested apart because clamp would pass it on,
    // and converting it to int is undefined.
    const double harmonics = std::trunc(values.number(QStringLiteral("harmonics")));
    m_harmonics = std::isnan(harmonics) ? 1 : int(std::clamp(harmonics, 1.0, double(kNotchMaxHarmonics)));
}

void NotchFilter::updateCoefficients()
{
    for (Notch &notch : m_notches) {
        notch.frequencyRamp.setTarget(notch.frequency);
        notch.depthRamp.setTarget(depthFactor(notch.enabled, notch.gain));
        notch.qRamp.setTarget(notch.q);
    }
}

void NotchFilter::snapSmoothers()
{
    for (Notch &notch : m_notches) {
        notch.frequencyRamp.snap();
        notch.depthRamp.snap();
        notch.qRamp.snap();
        design(notch);
    }
}

void NotchFilter::clearState()
{
    for (auto &channel : m_state)
        for (auto &notch : channel)
            notch.fill(State{});
    // Starting a fresh period makes the redesign cadence after a clear independent of where the
    // last block ended.
    m_phase = 0;
}

void NotchFilter::processBlock(const core::AudioBlock &block) noexcept
{
    const int channels = std::min(m_spec.channels, block.channelCount);
    core::Frames done = 0;
    // Chunks end at the 16-frame boundaries where gliding notches are redesigned. Within a
    // chunk every notch's coefficients are fixed, so running each notch over the whole chunk
    // gives the same samples as going frame by frame.
    while (done < block.frames) {
        // Redesigns happen at the start of a period: the ramps jump its 16 frames in one step, and
        // the sections then hold until the next.
        if (m_phase == 0) {
            for (Notch &notch : m_notches) {
                if (notch.frequencyRamp.steady() && notch.depthRamp.steady() && notch.qRamp.steady())
                    continue;
                for (LinearRamp *ramp : {&notch.frequencyRamp, &notch.depthRamp, &notch.qRamp})
                    if (!ramp->steady())
                        ramp->skip(kRedesignPeriod);
                design(notch);
            }
        }
        // Tested after the skip, because ramps that have just arrived need no further stops. At
        // phase 10 a gliding chunk is at most 6 frames long.
        bool gliding = false;
        for (const Notch &notch : m_notches)
            gliding = gliding || !notch.frequencyRamp.steady() || !notch.depthRamp.steady() || !notch.qRamp.steady();
        // Nothing to redesign: the whole rest of the block is one chunk.
        const core::Frames length =
            gliding ? std::min<core::Frames>(block.frames - done, kRedesignPeriod - m_phase) : block.frames - done;
        m_phase = int((m_phase + length) % kRedesignPeriod);

        for (int k = 0; k < kNotchCount; ++k) {
            const Notch &notch = m_notches[size_t(k)];
            if (notch.count == 0)
                continue;
            for (int c = 0; c < channels; ++c) {
                // Kept between blocks so the filters run on without a break. The array has eight
                // channels, so m_spec.channels must not exceed that.
                auto &states = m_state[size_t(c)][size_t(k)];
                float *p = block.channels[c] + done;
                for (core::Frames t = 0; t < length; ++t) {
                    double x = p[t];
                    for (int s = 0; s < notch.count; ++s) {
                        const BiquadCoefficients &b = notch.sections[size_t(s)];
                        State &st = states[size_t(s)];
                        // Transposed direct form II in double precision; each section's output
                        // feeds the next, and rounding to float comes after the notch's last
                        // section.
                        const double y = b.b0 * x + st.s1;
                        st.s1 = b.b1 * x - b.a1 * y + st.s2;
                        st.s2 = b.b2 * x - b.a2 * y;
                        x = y;
                    }
                    p[t] = float(x);
                }
            }
        }
        done += length;
    }
}

} // namespace cv::dsp::fx
