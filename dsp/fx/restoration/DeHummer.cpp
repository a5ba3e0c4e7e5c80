/*
 * Filters hum out of audio in place with a series of notches at multiples of a base frequency,
 * optionally following its drift. Parameters become coefficient targets in updateCoefficients, and
 * processBlock runs the sections that are in use or still gliding. In adaptive mode trackHum first
 * measures the unfiltered input, and at the end of each window it may move m_trackedFrequency and
 * redesign the notches. The tracked frequency links the two halves: it sets both the demodulators
 * and the notch centres.
 */
#include "dsp/fx/restoration/DeHummer.h"

#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {
constexpr double kHumPi = 3.141592653589793;
// Keeps each chunk within the int range used by the section and tracker loops.
constexpr core::Frames kMaxChunk = 1048576;
} // namespace

BiquadCoefficients humNotchSection(int harmonic, double fundamental, double q, double depthDb, double slopeDb,
                                   double sampleRate)
{
    // With depthDb 60 and slopeDb 6, the third harmonic gets 60 - 2 x 6 = 48 dB, a residual gain
    // of about 0.004.
    const double depth = std::max(0.0, depthDb - (harmonic - 1) * slopeDb);
    const double floorGain = depth >= 79.5 ? 0.0 : std::pow(10.0, -depth / 20.0);
    const double frequency = harmonic * fundamental;
    const double sectionQ = harmonic * q;
    const BiquadCoefficients notch = designBiquad(BiquadNotch, sampleRate, frequency, sectionQ, 0.0);
    const BiquadCoefficients band = designBiquad(BiquadBandPass, sampleRate, frequency, sectionQ, 0.0);
    // Only the numerators are added, which relies on both designs having the same denominator.
    // They therefore need the same frequency and Q.
    return {notch.b0 + floorGain * band.b0, notch.b1 + floorGain * band.b1, notch.b2 + floorGain * band.b2, notch.a1,
            notch.a2};
}

double DeHummer::readout(const QString &name) const
{
    if (name == QLatin1String("frequency"))
        return double(m_published);
    return 0.0;
}

void DeHummer::readParams(const core::ParamValues &values)
{
    const long base = std::lround(values.number(QStringLiteral("base")));
    // Choices 0 and 1 fix the base at 50 or 60 Hz; any other choice reads the frequency parameter.
    const double frequency = base == 0 ? 50.0 : base == 1 ? 60.0 : values.number(QStringLiteral("frequency"));
    m_baseFrequency = std::max(frequency, 1.0);
    m_harmonics = int(std::clamp<long>(std::lround(values.number(QStringLiteral("harmonics"))), 1, kSections));
    m_q = std::max(values.number(QStringLiteral("q")), 0.5);
    m_depth = values.number(QStringLiteral("depth"));
    m_slope = values.number(QStringLiteral("slope"));
    m_adaptive = values.number(QStringLiteral("adaptive")) >= 0.5;
}

void DeHummer::allocate()
{
    // 20 ms: a retuned notch glides instead of clicking.
    const int ramp = std::max(1, int(m_spec.sampleRate * 0.02));
    for (BiquadFilter &section : m_sections)
        section.setRampLength(ramp);
    setTrackerWindow();
}

void DeHummer::setTrackerWindow()
{
    // Four periods of the base: long enough to separate the harmonics, short enough to follow drift.
    m_trackerWindow = std::max(16, int(std::lround(m_spec.sampleRate * 4.0 / m_baseFrequency)));
    // One rotation by this step per sample takes the window phasor round exactly once per window,
    // so trackHum needs no cosine call per sample. At 48 kHz and 50 Hz the window is 3840 samples.
    m_windowStep = {std::cos(2.0 * kHumPi / m_trackerWindow), std::sin(2.0 * kHumPi / m_trackerWindow)};
}

void DeHummer::resetTracker()
{
    setTrackerWindow();
    m_samplesCounted = 0;
    m_windowStarted = false;
    // Starting half a step in samples the Hann window symmetrically about its middle. The
    // demodulator steps are not set here, so callers follow with setDemodulators once
    // m_trackedFrequency is right.
    m_windowPhasor = {std::cos(kHumPi / m_trackerWindow), std::sin(kHumPi / m_trackerWindow)};
    m_demodulator.fill(Phasor{});
    m_re.fill(0.0);
    m_im.fill(0.0);
    m_prevRe.fill(0.0);
    m_prevIm.fill(0.0);
}

void DeHummer::setDemodulators()
{
    const double rate = std::max(1.0, double(m_spec.sampleRate));
    for (int k = 1; k <= 3; ++k) {
        const double w = 2.0 * kHumPi * k * m_trackedFrequency / rate;
        // Only the step changes. The demodulators keep their current phase, so a retune in
        // mid-stream does not fake a phase jump between windows.
        m_demodulatorStep[size_t(k - 1)] = {std::cos(w), std::sin(w)};
    }
}

void DeHummer::designNotches(double fundamental)
{
    const double rate = m_spec.sampleRate;
    for (int i = 0; i < kSections; ++i) {
        const int k = i + 1;
        // Harmonics too near half the sample rate are dropped. At 8 kHz the limit is 3600 Hz, so a
        // 500 Hz base keeps harmonic 7 and drops harmonic 8.
        const bool used = i < m_harmonics && k * fundamental < 0.45 * rate;
        const BiquadCoefficients coefficients =
            used ? humNotchSection(k, fundamental, m_q, m_depth, m_slope, rate) : BiquadCoefficients();
        m_sectionOff[size_t(i)] = !used;
        m_sections[size_t(i)].setTarget(coefficients);
    }
}

void DeHummer::updateCoefficients()
{
    // A new base discards all tracking. With the same base, fixed mode returns to the base, while
    // adaptive mode keeps the frequency found so far, so moving another control does not lose the
    // lock.
    if (m_baseFrequency != m_lastBase) {
        resetTracker();
        m_lastBase = m_trackedFrequency = m_baseFrequency;
        setDemodulators();
    } else if (!m_adaptive) {
        m_lastBase = m_trackedFrequency = m_baseFrequency;
        setDemodulators();
    }
    designNotches(m_trackedFrequency);
    // A resonance decays as exp(-pi f t / Q), and 11.5 time constants bring it down by about 100
    // dB. Q 15 at 50 Hz gives about 1.1 s. One figure serves all sections because their bandwidths
    // in Hz are equal.
    m_tailLength = core::Frames(std::ceil(m_q * 11.5 / (m_baseFrequency * kHumPi) * m_spec.sampleRate));
    m_published = float(m_trackedFrequency);
}

void DeHummer::snapSmoothers()
{
    for (BiquadFilter &section : m_sections)
        section.setCoefficients(section.targetCoefficients());
}

void DeHummer::clearState()
{
    for (BiquadFilter &section : m_sections)
        section.reset();
    // The tracked frequency must be set before setDemodulators, which reads it. Any drift learned
    // so far is forgotten.
    m_lastBase = m_trackedFrequency = m_baseFrequency;
    resetTracker();
    setDemodulators();
    designNotches(m_baseFrequency);
    m_published = float(m_baseFrequency);
}

void DeHummer::trackHum(float *const *channels, int channelCount, core::Frames offset, int frames)
{
    const double scale = 1.0 / std::max(channelCount, 1);
    for (int j = 0; j < frames; ++j) {
        double x = 0.0;
        for (int c = 0; c < channelCount; ++c)
            x += channels[c][offset + j];
        // The channels are averaged to mono and weighted by the Hann window, which limits leakage
        // between harmonics.
        const double v = x * (0.5 - 0.5 * m_windowPhasor.c) * scale;
        // The new cosine waits in a temporary because the sine update still needs the old one.
        const double wc = m_windowPhasor.c * m_windowStep.c - m_windowPhasor.s * m_windowStep.s;
        m_windowPhasor.s = m_windowPhasor.c * m_windowStep.s + m_windowPhasor.s * m_windowStep.c;
        m_windowPhasor.c = wc;
        for (size_t k = 0; k < 3; ++k) {
            Phasor &p = m_demodulator[k];
            const Phasor &step = m_demodulatorStep[k];
            m_re[k] += p.c * v;
            m_im[k] -= p.s * v;
            const double pc = p.c * step.c - p.s * step.s;
            p.s = p.c * step.s + p.s * step.c;
            p.c = pc;
        }
    }
    m_samplesCounted += frames;
    if (m_samplesCounted < m_trackerWindow)
        return;

    const double n = m_trackerWindow;
    const double rate = m_spec.sampleRate;
    m_samplesCounted = 0;
    m_windowPhasor = {std::cos(kHumPi / n), std::sin(kHumPi / n)};
    double t = 0.0;
    double u = 0.0;
    for (size_t k = 0; k < 3; ++k) {
        Phasor &p = m_demodulator[k];
        // The recursive phasors drift in length over many windows; their phase runs on.
        const double length = std::sqrt(std::max(1e-12, p.c * p.c + p.s * p.s));
        p.c /= length;
        p.s /= length;
        const double curRe = 2.0 / n * m_re[k];
        const double curIm = 2.0 / n * m_im[k];
        m_re[k] = m_im[k] = 0.0;
        const int harmonic = int(k) + 1;
        if (harmonic * m_trackedFrequency < 0.45 * rate) {
            // Multiplying the current value by the conjugate of the previous one gives a number
            // whose angle is the phase advance and whose length is the product of both magnitudes,
            // used as the weight.
            const double zRe = m_prevRe[k] * curRe + m_prevIm[k] * curIm;
            const double zIm = m_prevRe[k] * curIm - m_prevIm[k] * curRe;
            const double w = std::hypot(zRe, zIm);
            // A steady sine of amplitude A measures A/2, so the threshold corresponds to A of
            // about 3.2e-5, or -90 dB. Weaker harmonics would add only noise to the estimate.
            if (w > 2.5e-10) {
                // Harmonic k advances k times as fast as the base, so dividing by it puts all
                // three on the same scale.
                t += std::atan2(zIm, zRe) * w / harmonic;
                u += w;
            }
        }
        m_prevRe[k] = curRe;
        m_prevIm[k] = curIm;
    }
    if (m_windowStarted && u > 0.0) {
        // Half of the measured error is corrected per window. With a window of 0.08 s, hum 0.1 Hz
        // above the tracked frequency advances 0.05 rad, and f moves up by 0.05 Hz.
        double f = m_trackedFrequency + 0.5 * (t / u) / (2.0 * kHumPi * n / rate);
        const double lower = m_baseFrequency * 0.98;
        const double upper = m_baseFrequency * 1.02;
        f = f < lower ? lower : std::min(f, upper);
        if (std::fabs(f - m_trackedFrequency) > 1e-5) {
            m_trackedFrequency = f;
            setDemodulators();
            designNotches(f);
            m_published = float(f);
        }
    }
    // The first window after a reset only supplies the values that the next one is compared with.
    m_windowStarted = true;
}

void DeHummer::processBlock(const core::AudioBlock &block) noexcept
{
    const int channels = std::min(m_spec.channels, block.channelCount);
    float *pointers[BiquadFilter::kMaxChannels];
    core::Frames offset = 0;
    while (offset < block.frames) {
        core::Frames chunk = std::min(kMaxChunk, block.frames - offset);
        // A chunk must not cross the end of a window, because trackHum checks for completion only
        // after its loop.
        if (m_adaptive)
            chunk = std::min<core::Frames>(chunk, m_trackerWindow - m_samplesCounted);
        const int n = int(chunk);
        // Tracking has to come before filtering: the sections write into the same buffers and
        // would remove the hum being measured.
        if (m_adaptive)
            trackHum(block.channels, channels, offset, n);
        for (int c = 0; c < channels; ++c)
            pointers[c] = block.channels[c] + offset;
        BiquadFilter *active[kSections];
        int count = 0;
        for (int i = 0; i < kSections; ++i) {
            BiquadFilter &section = m_sections[size_t(i)];
            // A section switched off keeps running until its glide to the default coefficients has
            // ended, which avoids a step in the output.
            if (!m_sectionOff[size_t(i)] || section.ramping())
                active[count++] = &section;
        }
        BiquadFilter::processSeries(active, count, pointers, channels, n);
        offset += chunk;
    }
}

} // namespace cv::dsp::fx
