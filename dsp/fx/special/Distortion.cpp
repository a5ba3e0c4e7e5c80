/*
 * Distorts each channel with a waveshaping curve, optionally at two or four times the sample rate,
 * then filters the result and mixes it with the dry signal. The work proceeds in runs that end on
 * a 16-frame grid, and m_counter carries the grid position from block to block. Gains are ramped
 * per frame, but the tone filter is redesigned only at grid starts. The dry path is delayed by the
 * latency of the chosen oversampler, so updateCoefficients changes factor, latency and signal
 * history together.
 */
#include "dsp/fx/special/Distortion.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {
constexpr int kDistortionTapsPerPhase = 16;
constexpr double kDistortionAttenuationDb = 80.0;
// Longest run of frames handled at once; it sizes the scratch arrays in processBlock, where the
// oversampled one needs four times as much.
constexpr int kGrid = 16;

// Transposed direct form II with two state values per channel. s[0] must be updated first, since
// it needs the s[1] of the previous sample.
inline double runFilter(const BiquadCoefficients &k, double *s, double v)
{
    const double y = k.b0 * v + s[0];
    s[0] = k.b1 * v - k.a1 * y + s[1];
    s[1] = k.b2 * v - k.a2 * y;
    return y;
}
} // namespace

float Distortion::shape(int curve, float x)
{
    switch (curve) {
    // The limits are uneven: about 0.549 for large positive input and about -1 for large negative
    // input.
    case CurveTube:
        // The offset makes the curve asymmetric (even harmonics); the constants put 0 at 0.
        return (std::tanh(x + 0.3f) - 0.2913126f) * 0.7744f;
    case CurveHard:
        return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
    case CurveFold: {
        // A triangle wave of period 4 that leaves -1 to 1 unchanged and folds back beyond it: x =
        // 2 gives t = 0.75 and a result of 0, and x = 3 gives -1.
        const float t = (x + 1.0f) * 0.25f;
        return std::fabs(t - std::floor(t + 0.5f)) * 4.0f - 1.0f;
    }
    default:
        return std::tanh(x);
    }
}

void Distortion::readParams(const core::ParamValues &values)
{
    m_drive = values.number(QStringLiteral("drive"));
    m_curve = int(std::lround(values.number(QStringLiteral("curve"))));
    m_tone = values.number(QStringLiteral("tone"));
    // Indices 0, 1 and 2 select factors 1, 2 and 4; clamping keeps the shift within the factors
    // that allocate prepares.
    const double index = std::clamp(std::round(values.number(QStringLiteral("oversampling"))), 0.0, 2.0);
    m_requestedFactor = 1 << int(index);
    m_output = values.number(QStringLiteral("output"));
    m_mix = values.number(QStringLiteral("mix"));
}

void Distortion::allocate()
{
    // Both oversamplers are prepared for every channel, so a later factor change only has to
    // switch and reset. The dry lines fit the longer latency plus the current sample.
    int longest = 1;
    for (int c = 0; c < 8; ++c) {
        m_twice[static_cast<size_t>(c)].prepare(2, kDistortionTapsPerPhase, kDistortionAttenuationDb);
        m_fourTimes[static_cast<size_t>(c)].prepare(4, kDistortionTapsPerPhase, kDistortionAttenuationDb);
        longest = std::max({longest, m_twice[static_cast<size_t>(c)].tapsPerPhase(),
                            m_fourTimes[static_cast<size_t>(c)].tapsPerPhase()});
    }
    for (DelayLine &line : m_dry)
        line.allocate(longest + 1);
    const int fast = std::max(1, int(m_spec.sampleRate * 20 * 0.001));
    m_driveRamp.length = m_outputRamp.length = m_mixRamp.length = fast;
    m_toneRamp.length = std::max(1, int(m_spec.sampleRate * 50 * 0.001));
    m_dcBlocker = designBiquad(BiquadFirstOrderHighPass, m_spec.sampleRate, 8.0, 0.7071067811865476, 0.0);
}

// Clears the audio history of all eight channels but leaves the ramps and m_counter alone, so a
// factor change does not disturb running glides.
void Distortion::resetPath()
{
    for (int c = 0; c < 8; ++c) {
        m_twice[static_cast<size_t>(c)].reset();
        m_fourTimes[static_cast<size_t>(c)].reset();
        m_dry[static_cast<size_t>(c)].clear();
        m_toneState[c][0] = m_toneState[c][1] = 0.0;
        m_dcState[c][0] = m_dcState[c][1] = 0.0;
    }
}

void Distortion::updateCoefficients()
{
    // The history belongs to the old factor and latency, so it is dropped when the factor changes.
    if (m_requestedFactor != m_factor) {
        m_factor = m_requestedFactor;
        m_latency = m_factor == 1 ? 0
                    : m_factor == 2 ? m_twice[0].tapsPerPhase()
                                    : m_fourTimes[0].tapsPerPhase();
        resetPath();
    }
    m_driveRamp.setTarget(std::pow(10.0, m_drive / 20.0));
    m_outputRamp.setTarget(std::pow(10.0, m_output / 20.0));
    m_mixRamp.setTarget(m_mix * 0.01);
    m_toneRamp.setTarget(m_tone);
}

// A cutoff at or above the limit bypasses the filter. The limit is 19999 Hz at a 48000 Hz rate and
// 19845 Hz at 44100 Hz.
void Distortion::updateTone()
{
    m_toneActive = std::min(m_spec.sampleRate * 0.45, 19999.0) > m_toneRamp.current;
    if (m_toneActive)
        m_toneFilter =
            designBiquad(BiquadFirstOrderLowPass, m_spec.sampleRate, m_toneRamp.current, 0.7071067811865476, 0.0);
}

void Distortion::snapSmoothers()
{
    m_driveRamp.snap();
    m_outputRamp.snap();
    m_mixRamp.snap();
    m_toneRamp.snap();
    // Must follow the tone snap, because the filter is designed from the ramp's current value.
    updateTone();
}

void Distortion::clearState()
{
    resetPath();
    m_counter = 0;
}

void Distortion::processBlock(const core::AudioBlock &block) noexcept
{
    const int n = std::min(m_spec.channels, block.channelCount);
    float drive[kGrid];
    float output[kGrid];
    float mix[kGrid];
    float shaped[kGrid];
    float up[kGrid * 4];
    for (core::Frames p = 0; p < block.frames;) {
        // Moves the tone ramp a whole grid step ahead, then redesigns the filter once for the next
        // 16 frames.
        if (m_counter % kGrid == 0 && !m_toneRamp.steady()) {
            m_toneRamp.skip(kGrid);
            updateTone();
        }
        // Stops at the grid or the block end. Starting from counter 0, a block of 20 frames gives
        // runs of 16 and 4, and the next block begins with a run of at most 12.
        const int c = int(std::min<core::Frames>(block.frames - p, kGrid - m_counter % kGrid));
        m_counter = (m_counter + c) % kGrid;
        // Drawn once per run and reused for every channel, so the ramps advance by frames and not
        // by channels.
        for (int k = 0; k < c; ++k) {
            drive[k] = float(m_driveRamp.next());
            output[k] = float(m_outputRamp.next());
            mix[k] = float(m_mixRamp.next());
        }
        for (int ch = 0; ch < n; ++ch) {
            float *in = block.channels[ch] + p;
            if (m_factor <= 1) {
                for (int k = 0; k < c; ++k)
                    shaped[k] = shape(m_curve, in[k] * drive[k]);
            } else {
                Oversampler &os = m_factor == 2 ? m_twice[static_cast<size_t>(ch)] : m_fourTimes[static_cast<size_t>(ch)];
                os.upsample(in, c, up);
                // Each frame's drive holds for all its oversampled values. Shaping at the higher
                // rate lets downsample filter out harmonics that would otherwise alias.
                for (int k = 0; k < c; ++k)
                    for (int j = 0; j < m_factor; ++j)
                        up[k * m_factor + j] = shape(m_curve, drive[k] * up[k * m_factor + j]);
                os.downsample(up, c, shaped);
            }
            DelayLine &dry = m_dry[static_cast<size_t>(ch)];
            for (int k = 0; k < c; ++k) {
                double v = shaped[k];
                // Only the asymmetric curve makes DC.
                if (m_curve == CurveTube)
                    v = runFilter(m_dcBlocker, m_dcState[ch], v);
                if (m_toneActive)
                    v = runFilter(m_toneFilter, m_toneState[ch], v);
                // The input has to be stored before in[k] is overwritten. Reading it back
                // m_latency frames late lines it up with the wet signal and avoids comb filtering
                // in the mix.
                dry.write(in[k]);
                const float d = dry.read(m_latency);
                in[k] = (1.0f - mix[k]) * d + float(v) * output[k] * mix[k];
            }
        }
        p += c;
    }
}

} // namespace cv::dsp::fx
