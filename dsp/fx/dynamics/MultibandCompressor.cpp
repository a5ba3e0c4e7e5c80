/*
 * Splits the signal into four bands, compresses each by the peak of its loudest channel, and sums
 * them again through an output gain and an optional limiter. Parameter changes reach the audio by
 * ramps: updateCoefficients only sets targets, and processBlock moves towards them. The crossover
 * filters are redesigned from the ramps' current frequencies, not from the targets. Filter
 * memories are kept per channel, while detectors and reductions are kept per band, so the channels
 * of a band share one gain.
 */
#include "dsp/fx/dynamics/MultibandCompressor.h"

#include "dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {

// This is 1/sqrt(2). Two such second-order sections in series make a fourth-order Linkwitz-Riley
// slope, whose low and high halves sum to an all-pass with a flat magnitude.
constexpr double kButterworthQ = 0.7071067811865476;

// One step of a biquad in transposed direct form II, with coefficients scaled so that a0 is 1. The
// state s holds two partial sums for the next sample, so each filter stage needs its own pair,
// even where two stages share coefficients.
inline double run(const double x, const auto &k, std::array<double, 2> &s)
{
    const double w = x * k.b0 + s[0];
    s[0] = x * k.b1 - w * k.a1 + s[1];
    s[1] = x * k.b2 - w * k.a2;
    return w;
}

// 20 ms at 48 kHz is 960 frames; the lower bound keeps a ramp from having no length.
int bandRampFrames(double rate, double ms)
{
    return std::max(1, int(rate * ms * 0.001));
}

} // namespace

MultibandCompressor::MultibandCompressor()
{
    // The order is fixed: readParams picks the ids by these positions, 0 for the threshold up to 6
    // for the bypass. Band 0 gets names such as band1Threshold.
    static const char *const words[7] = {"Threshold", "Ratio", "Attack", "Release", "Gain", "Solo", "Bypass"};
    for (int b = 0; b < kBands; ++b) {
        for (int w = 0; w < 7; ++w)
            m_bandIds[size_t(b)][size_t(w)] = QStringLiteral("band%1").arg(b + 1) + QLatin1String(words[w]);
        m_readoutNames[size_t(b)] = QStringLiteral("gainReduction%1").arg(b + 1);
    }
    for (int k = 0; k < 3; ++k)
        m_crossoverIds[size_t(k)] = QStringLiteral("crossover%1").arg(k + 1);
}

double MultibandCompressor::readout(const QString &name) const
{
    for (int b = 0; b < kBands; ++b)
        if (name == m_readoutNames[size_t(b)])
            return double(m_lastReduction[size_t(b)].load(std::memory_order_relaxed));
    return 0.0;
}

void MultibandCompressor::allocate()
{
    const double rate = m_spec.sampleRate;
    m_core.prepare(rate, int(std::ceil(rate * 0.005)) + 1, false);
    // The lowest band has a longer window, 576 frames at 48 kHz against 240. Its 12 ms cover a
    // half cycle down to about 42 Hz, so the gain does not ripple with a bass wave.
    m_detectors[0].allocate(std::max(1, int(rate * 0.012)));
    for (int b = 1; b < kBands; ++b)
        m_detectors[size_t(b)].allocate(std::max(1, int(rate * 0.005)));
    for (LinearRamp &ramp : m_crossoverRamps)
        ramp.length = bandRampFrames(rate, 50.0);
    for (LinearRamp &ramp : m_gainRamps)
        ramp.length = bandRampFrames(rate, 20.0);
    for (LinearRamp &ramp : m_weightRamps)
        ramp.length = bandRampFrames(rate, 10.0);
    m_outputRamp.length = bandRampFrames(rate, 20.0);
    m_ceilingRamp.length = bandRampFrames(rate, 20.0);
    // Makes the next updateCoefficients with the limiter on count as switching it on, which resets
    // the core.
    m_limiterWasOn = false;
}

void MultibandCompressor::readParams(const core::ParamValues &values)
{
    for (int k = 0; k < 3; ++k)
        m_crossover[size_t(k)] = values.number(m_crossoverIds[size_t(k)]);
    for (int b = 0; b < kBands; ++b) {
        const std::array<QString, 7> &ids = m_bandIds[size_t(b)];
        Band &band = m_bands[size_t(b)];
        band.threshold = values.number(ids[0]);
        band.ratio = values.number(ids[1]);
        band.attack = values.number(ids[2]);
        band.release = values.number(ids[3]);
        band.gain = values.number(ids[4]);
        band.solo = values.number(ids[5]) >= 0.5;
        band.bypass = values.number(ids[6]) >= 0.5;
    }
    m_outputGain = values.number(QStringLiteral("outputGain"));
    m_limiterOn = values.number(QStringLiteral("limiter")) >= 0.5;
    m_ceiling = values.number(QStringLiteral("ceiling"));
}

void MultibandCompressor::updateCoefficients()
{
    const double rate = m_spec.sampleRate;
    // Ordered, at least 5 % apart, and clear of the Nyquist region.
    const double f1 = std::min(std::max(m_crossover[0], 20.0), 0.45 * rate * 0.7);
    // With the first crossover at 1000 Hz, a second one set to 500 is raised to 1050. At 48 kHz
    // the three upper limits are 15120, 17280 and 19440 Hz.
    const double f2 = std::min(std::max(m_crossover[1], std::min(0.45 * rate * 0.7, 1.05 * f1)), 0.45 * rate * 0.8);
    const double f3 = std::min(std::max(m_crossover[2], std::min(0.45 * rate * 0.8, 1.05 * f2)), 0.45 * rate * 0.9);
    m_crossoverRamps[0].setTarget(f1);
    m_crossoverRamps[1].setTarget(f2);
    m_crossoverRamps[2].setTarget(f3);

    const bool anySolo = std::any_of(m_bands.begin(), m_bands.end(), [](const Band &b) { return b.solo; });
    for (int b = 0; b < kBands; ++b) {
        Band &band = m_bands[size_t(b)];
        band.attackCoefficient = onePoleCoefficient(rate, band.attack);
        band.releaseCoefficient = onePoleCoefficient(rate, band.release);
        // A ratio of 4 gives a slope of 0.75; ratios below 1 count as 1 and give 0, no reduction.
        band.slope = float(1.0 - 1.0 / std::max(band.ratio, 1.0));
        m_gainRamps[size_t(b)].setTarget(band.gain);
        // Without any solo all bands sound; with one or more, the others fade to 0. Bypass is
        // separate and only stops the compression.
        m_weightRamps[size_t(b)].setTarget(!anySolo || band.solo ? 1.0 : 0.0);
    }
    m_outputRamp.setTarget(std::pow(10.0, m_outputGain / 20.0));
    m_ceilingRamp.setTarget(std::pow(10.0, m_ceiling / 20.0));

    const int lookAhead = std::clamp(int(std::lround(rate * 0.005)), 1, m_core.capacity());
    const bool changed = m_core.configure(lookAhead, 100.0, false, true);
    // The core is fed only while the limiter is on, so on switching it on it may still hold old
    // audio, which must not be played.
    if (changed || (m_limiterOn && !m_limiterWasOn))
        m_core.reset();
    m_limiterWasOn = m_limiterOn;
}

// Replaces coefficients only. The filter memories stay, so the sound runs on through a moving
// crossover.
void MultibandCompressor::updateCrossoverFilters()
{
    const double rate = m_spec.sampleRate;
    for (int k = 0; k < 3; ++k) {
        const double f = m_crossoverRamps[size_t(k)].current;
        const BiquadCoefficients lp = designBiquad(BiquadLowPass, rate, f, kButterworthQ, 0.0);
        const BiquadCoefficients hp = designBiquad(BiquadHighPass, rate, f, kButterworthQ, 0.0);
        const BiquadCoefficients ap = designBiquad(BiquadAllPass, rate, f, kButterworthQ, 0.0);
        m_lowPass[size_t(k)] = {lp.b0, lp.b1, lp.b2, lp.a1, lp.a2};
        m_highPass[size_t(k)] = {hp.b0, hp.b1, hp.b2, hp.a1, hp.a2};
        m_allPass[size_t(k)] = {ap.b0, ap.b1, ap.b2, ap.a1, ap.a2};
    }
}

void MultibandCompressor::snapSmoothers()
{
    for (LinearRamp &ramp : m_crossoverRamps)
        ramp.snap();
    for (LinearRamp &ramp : m_gainRamps)
        ramp.snap();
    for (LinearRamp &ramp : m_weightRamps)
        ramp.snap();
    m_outputRamp.snap();
    m_ceilingRamp.snap();
    // processBlock redesigns only while a ramp is moving, so after a snap the filters would
    // otherwise stay at the old frequencies.
    updateCrossoverFilters();
}

void MultibandCompressor::clearState()
{
    for (auto &channel : m_state)
        for (auto &s : channel)
            s = {0.0, 0.0};
    for (SlidingPeak &detector : m_detectors)
        detector.clear();
    m_reduction.fill(0.0f);
    for (std::atomic<float> &r : m_lastReduction)
        r.store(0.0f, std::memory_order_relaxed);
    m_core.reset();
    m_frameCounter = 0;
}

void MultibandCompressor::processBlock(const core::AudioBlock &block) noexcept
{
    const int n = std::min(m_spec.channels, block.channelCount);
    std::array<float, kBands> blockMax{};
    std::array<std::array<float, kChannels>, kBands> bandSample{};
    std::array<float, LookaheadLimiter::kMaxChannels> out{};
    for (core::Frames i = 0; i < block.frames; ++i) {
        // The filters are redesigned at most every 16 frames, as that is too costly per sample; a
        // 50 ms sweep at 48 kHz takes 150 steps. The counter runs on across blocks, so the spacing
        // does not depend on the block size.
        const bool redesign = m_frameCounter == 0;
        m_frameCounter = (m_frameCounter + 1) & 15;
        if (redesign
            && std::any_of(m_crossoverRamps.begin(), m_crossoverRamps.end(),
                           [](const LinearRamp &r) { return !r.steady(); })) {
            for (LinearRamp &ramp : m_crossoverRamps)
                if (!ramp.steady())
                    ramp.skip(16);
            updateCrossoverFilters();
        }

        std::array<float, kBands> bandLevel{};
        for (int c = 0; c < n; ++c) {
            auto &s = m_state[size_t(c)];
            const double x = block.channels[c][i];
            // The middle crossover splits first. The low half then passes the all-pass of the
            // upper crossover, and the high half below that of the lower one, so both sides get
            // the phase shift of the split they do not go through. Without this the bands would
            // not sum flat.
            double low = run(x, m_lowPass[1], s[0]);
            low = run(low, m_lowPass[1], s[1]);
            low = run(low, m_allPass[2], s[2]);
            const double b1 = run(run(low, m_lowPass[0], s[3]), m_lowPass[0], s[4]);
            const double b2 = run(run(low, m_highPass[0], s[5]), m_highPass[0], s[6]);
            double high = run(x, m_highPass[1], s[7]);
            high = run(high, m_highPass[1], s[8]);
            high = run(high, m_allPass[0], s[9]);
            const double b3 = run(run(high, m_lowPass[2], s[10]), m_lowPass[2], s[11]);
            const double b4 = run(run(high, m_highPass[2], s[12]), m_highPass[2], s[13]);
            const float bands[kBands] = {float(b1), float(b2), float(b3), float(b4)};
            for (int b = 0; b < kBands; ++b) {
                bandSample[size_t(b)][size_t(c)] = bands[b];
                bandLevel[size_t(b)] = std::max(bandLevel[size_t(b)], std::fabs(bands[b]));
            }
        }

        std::array<float, kBands> factor{};
        for (int b = 0; b < kBands; ++b) {
            const Band &band = m_bands[size_t(b)];
            // Pushed even when the band is bypassed, so the detector is up to date when
            // compression returns. A bypassed band has a target of 0 and lets go at its release
            // rate instead of jumping.
            const float p = m_detectors[size_t(b)].push(bandLevel[size_t(b)]);
            float target = 0.0f;
            if (!band.bypass) {
                // A fixed 6 dB knee.
                const float over = fastLevelDb(p) - float(band.threshold);
                // The curve joins the straight line at the knee's upper edge: 3 dB over at a slope
                // of 0.75 gives 36 x 0.75 / 12 = 2.25, equal to 3 x 0.75.
                if (2.0f * std::fabs(over) <= 6.0f)
                    target = (over + 3.0f) * (over + 3.0f) * band.slope / 12.0f;
                else if (over > 0.0f)
                    target = over * band.slope;
            }
            float &r = m_reduction[size_t(b)];
            // The reduction is positive, so attack applies while it grows.
            r += (target - r) * (target > r ? band.attackCoefficient : band.releaseCoefficient);
            if (r < 1e-9f)
                r = 0.0f;
            blockMax[size_t(b)] = std::max(blockMax[size_t(b)], r);
            // The band gain acts after detection, so raising it does not cause more reduction: +3
            // dB with 5 dB of reduction leaves -2 dB.
            const float g = float(m_gainRamps[size_t(b)].next()) - r;
            factor[size_t(b)] = (g == 0.0f ? 1.0f : fastDbToGain(g)) * float(m_weightRamps[size_t(b)].next());
        }

        const float o = float(m_outputRamp.next());
        for (int c = 0; c < n; ++c)
            out[size_t(c)] = (factor[0] * bandSample[0][size_t(c)] + factor[1] * bandSample[1][size_t(c)]
                              + factor[2] * bandSample[2][size_t(c)] + factor[3] * bandSample[3][size_t(c)])
                             * o;
        // The ceiling ramp advances with the limiter off too, so it does not lag when the limiter
        // comes on. Limiting comes after the output gain, which therefore cannot lift the result
        // over the ceiling.
        const float ceiling = float(m_ceilingRamp.next());
        if (m_limiterOn)
            m_core.processFrame(out.data(), n, ceiling);
        for (int c = 0; c < n; ++c)
            block.channels[c][i] = out[size_t(c)];
    }
    // Published once per block, so a reader sees a block's peak and not a value from midway.
    for (int b = 0; b < kBands; ++b)
        m_lastReduction[size_t(b)].store(blockMax[size_t(b)], std::memory_order_relaxed);
}

} // namespace cv::dsp::fx
