#include "core/SimdPath.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/delay/DelayShared.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace cv::dsp::fx {

namespace {

// Frames whose oscillator values and read positions are worked out together.
constexpr int kRun = 512;
constexpr int kMaxVoices = 8;

// One voice's interpolated reads for frames 0..n-1 of a group, added to SUM: frame i reads
// WHOLE[i] + FRACTION[i] frames behind the sample written last before it, which is R0 + i
// (the group's frames are written only after all of them are read). The same Lagrange
// read as lagrangeRead, operation for operation, so every lane rounds as it does.
[[gnu::always_inline]] inline void addVoiceReads(const float *b, int mask, int r0, const int32_t *whole,
                                                 const float *fraction, int n, float *sum)
{
    for (int i = 0; i < n; ++i) {
        const int r = r0 + i - whole[i];
        const float f = fraction[i];
        const float sm1 = b[(r + 1) & mask];
        const float s0 = b[r & mask];
        const float s1 = b[(r - 1) & mask];
        const float s2 = b[(r - 2) & mask];
        sum[i] += s0 * (f + 1.0f) * (f - 1.0f) * (f - 2.0f) * 0.5f - sm1 * f * (f - 1.0f) * (f - 2.0f) / 6.0f
                  - s1 * (f + 1.0f) * f * (f - 2.0f) * 0.5f + s2 * (f + 1.0f) * f * (f - 1.0f) / 6.0f;
    }
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 gatherWrapped(const float *b, __m256i index, __m256i wrap)
{
    return _mm256_i32gather_ps(b, _mm256_and_si256(index, wrap), 4);
}

// Eight frames to a vector with gathered reads where AVX2 is there: the same operations
// in the same order, none fused, so every lane gives the plain loop's float.
[[gnu::target("avx2")]] void addVoiceReadsWide(const float *b, int mask, int r0, const int32_t *whole,
                                               const float *fraction, int n, float *sum)
{
    const __m256i wrap = _mm256_set1_epi32(mask);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i oneStep = _mm256_set1_epi32(1);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 six = _mm256_set1_ps(6.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i r = _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(r0 + i), lanes),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i *>(whole + i)));
        const __m256 f = _mm256_loadu_ps(fraction + i);
        __m256 sm1, s0, s1, s2;
        // A delay changes by a frame only every so many frames: where the eight frames read
        // one stretch of the buffer (the same whole delay, no wrap inside), it is loaded,
        // not gathered. The same samples either way.
        const int first = (r0 + i - whole[i] - 2) & mask;
        const __m256i sameWhole = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(whole + i)),
                                                     _mm256_set1_epi32(whole[i]));
        if (first + 11 <= mask && _mm256_movemask_epi8(sameWhole) == -1) {
            s2 = _mm256_loadu_ps(b + first);
            s1 = _mm256_loadu_ps(b + first + 1);
            s0 = _mm256_loadu_ps(b + first + 2);
            sm1 = _mm256_loadu_ps(b + first + 3);
        } else {
            sm1 = gatherWrapped(b, _mm256_add_epi32(r, oneStep), wrap);
            s0 = gatherWrapped(b, r, wrap);
            s1 = gatherWrapped(b, _mm256_sub_epi32(r, oneStep), wrap);
            s2 = gatherWrapped(b, _mm256_sub_epi32(r, _mm256_add_epi32(oneStep, oneStep)), wrap);
        }
        const __m256 fp1 = _mm256_add_ps(f, one);
        const __m256 fm1 = _mm256_sub_ps(f, one);
        const __m256 fm2 = _mm256_sub_ps(f, two);
        const __m256 t0 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(s0, fp1), fm1), fm2), half);
        const __m256 t1 = _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(sm1, f), fm1), fm2), six);
        const __m256 t2 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(s1, fp1), f), fm2), half);
        const __m256 t3 = _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(s2, fp1), f), fm1), six);
        const __m256 v = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(t0, t1), t2), t3);
        _mm256_storeu_ps(sum + i, _mm256_add_ps(_mm256_loadu_ps(sum + i), v));
    }
    addVoiceReads(b, mask, r0 + i, whole + i, fraction + i, n - i, sum + i);
}

void addVoiceReadsPlain(const float *b, int mask, int r0, const int32_t *whole, const float *fraction, int n,
                        float *sum)
{
    addVoiceReads(b, mask, r0, whole, fraction, n, sum);
}

// Each frame's delay d = delay + depth x (0.5 + 0.5 x sine) frames, limited to 2 .. LONGEST,
// read d - 1 frames behind the sample written last: its whole part and fraction. Returns
// the shortest whole part.
[[gnu::always_inline]] inline int placeReads(const double *delay, const double *depth, const double *sine,
                                             double longest, int n, int32_t *whole, float *fraction)
{
    int shortest = std::numeric_limits<int>::max();
    for (int i = 0; i < n; ++i) {
        double d = delay[i] + depth[i] * (0.5 + 0.5 * sine[i]);
        d = std::max(std::min(d, longest), 2.0);
        // d frames before this frame's sample, which is not written yet.
        const double behind = d - 1.0;
        const int w = int(behind);
        whole[i] = w;
        fraction[i] = float(behind - w);
        shortest = std::min(shortest, w);
    }
    return shortest;
}

// Four frames to a vector where AVX2 is there, with the same operations in double
// precision, none fused; the limits as vector minimum and maximum, which agree with
// std::min and std::max for every number.
// A voice's sine while the rate holds: sin(a + i x turn) = sin a cos(i x turn) + cos a
// sin(i x turn), from the sine and cosine of its first frame's angle and the table of the
// turns; exact for i = 0.
struct TurningSine {
    double from;
    double across;
    const double *turnCos;
    const double *turnSin;
};

[[gnu::target("avx2"), gnu::always_inline]] inline __m256d sineAt(const double *sine, const TurningSine *turning,
                                                                   int i)
{
    if (!turning)
        return _mm256_loadu_pd(sine + i);
    return _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(turning->from), _mm256_loadu_pd(turning->turnCos + i)),
                         _mm256_mul_pd(_mm256_set1_pd(turning->across), _mm256_loadu_pd(turning->turnSin + i)));
}

[[gnu::target("avx2")]] int placeReadsWide(const double *delay, const double *depth, const double *sine,
                                           const TurningSine *turning, double longest, int n, int32_t *whole,
                                           float *fraction)
{
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d upper = _mm256_set1_pd(longest);
    const __m256d lower = _mm256_set1_pd(2.0);
    const __m256d one = _mm256_set1_pd(1.0);
    __m128i shortest = _mm_set1_epi32(std::numeric_limits<int>::max());
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d swing = _mm256_add_pd(half, _mm256_mul_pd(half, sineAt(sine, turning, i)));
        __m256d d = _mm256_add_pd(_mm256_loadu_pd(delay + i), _mm256_mul_pd(_mm256_loadu_pd(depth + i), swing));
        d = _mm256_max_pd(_mm256_min_pd(d, upper), lower);
        const __m256d behind = _mm256_sub_pd(d, one);
        const __m128i w = _mm256_cvttpd_epi32(behind);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(whole + i), w);
        _mm_storeu_ps(fraction + i, _mm256_cvtpd_ps(_mm256_sub_pd(behind, _mm256_cvtepi32_pd(w))));
        shortest = _mm_min_epi32(shortest, w);
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), shortest);
    double tail[4];
    const double *tailSine = sine + i;
    if (turning) {
        for (int j = i; j < n; ++j)
            tail[j - i] = turning->from * turning->turnCos[j] + turning->across * turning->turnSin[j];
        tailSine = tail;
    }
    const int rest = placeReads(delay + i, depth + i, tailSine, longest, n - i, whole + i, fraction + i);
    return std::min({lanes[0], lanes[1], lanes[2], lanes[3], rest});
}

int placeReadsPlain(const double *delay, const double *depth, const double *sine, const TurningSine *turning,
                    double longest, int n, int32_t *whole, float *fraction)
{
    if (!turning)
        return placeReads(delay, depth, sine, longest, n, whole, fraction);
    double turned[kRun];
    for (int i = 0; i < n; ++i)
        turned[i] = turning->from * turning->turnCos[i] + turning->across * turning->turnSin[i];
    return placeReads(delay, depth, turned, longest, n, whole, fraction);
}

// A swept delay with up to eight voices: the chorus spreads its voices evenly over one
// LFO cycle; the flanger is one short voice with bipolar feedback.
//
// A block is worked through in runs of kRun frames: first the ramps and the LFO phase of
// every frame, then each voice's delay for every frame (the voices of even channels and
// those of odd channels), then each channel, many frames at a time. While the rate and
// the spread hold still, a voice's sine and cosine are worked out once per run and turned
// on by a table of the LFO's steps (see TurningSine), which stays within a few units of
// double rounding of the sine of each frame's phase; the delays and reads then come out
// within one step of 24-bit audio of those of a sine per frame. While the rate or the
// spread glides, every frame takes its own sine.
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
        m_mixRun.assign(kRun, 0.0f);
        m_feedbackRun.assign(kRun, 0.0f);
        m_depthRun.assign(kRun, 0.0);
        m_delayRun.assign(kRun, 0.0);
        m_spreadRun.assign(kRun, 0.0);
        m_phaseRun.assign(kRun, 0.0);
        m_whole.assign(size_t(2 * kMaxVoices * kRun), 0);
        m_fraction.assign(size_t(2 * kMaxVoices * kRun), 0.0f);
        m_sum.assign(kRun, 0.0f);
        m_written.assign(kRun, 0.0f);
        m_sineRun.assign(kRun, 0.0);
        m_turnCos.assign(kRun, 0.0);
        m_turnSin.assign(kRun, 0.0);
        m_turn = std::numeric_limits<double>::quiet_NaN();
    }

    void readParams(const core::ParamValues &values) override
    {
        if (m_flanger) {
            m_voices = 1;
        } else {
            const double v = values.number(QStringLiteral("voices"));
            m_voices = std::isfinite(v) ? int(std::clamp(std::trunc(v), 1.0, 8.0)) : 3;
        }
        m_rate = values.number(QStringLiteral("rate"));
        m_depth = values.number(QStringLiteral("depth"));
        m_delay = values.number(QStringLiteral("delay"));
        m_feedback = values.number(QStringLiteral("feedback"));
        m_mix = values.number(QStringLiteral("mix"));
        m_spread = m_flanger ? values.number(QStringLiteral("stereoPhase")) / 180.0
                             : values.number(QStringLiteral("spread")) * 0.01;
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
        for (core::Frames at = 0; at < block.frames; at += kRun) {
            const int n = int(std::min<core::Frames>(kRun, block.frames - at));
            const bool steady = m_rateRamp.steady() && m_spreadRamp.steady();
            advanceRamps(n);
            int shortest = std::numeric_limits<int>::max();
            for (int parity = 0; parity < std::min(channels, 2); ++parity)
                shortest = std::min(shortest, placeVoices(parity, n, steady));
            for (int c = 0; c < channels; ++c)
                runChannel(c, block.channels[c] + at, n, shortest);
        }
    }

private:
    std::array<LinearRamp *, 6> ramps()
    {
        return {&m_rateRamp, &m_depthRamp, &m_delayRamp, &m_feedbackRamp, &m_mixRamp, &m_spreadRamp};
    }

    int32_t *whole(int parity, int voice) { return m_whole.data() + size_t((parity * kMaxVoices + voice) * kRun); }
    float *fraction(int parity, int voice)
    {
        return m_fraction.data() + size_t((parity * kMaxVoices + voice) * kRun);
    }

    // The ramps and the LFO phase of each of the next N frames. While every ramp holds, the
    // values are the same for all of them, and only the first frame's phase is kept.
    void advanceRamps(int n) noexcept
    {
        const double rate = m_spec.sampleRate;
        bool steady = true;
        for (LinearRamp *r : ramps())
            steady = steady && r->steady();
        if (steady) {
            std::fill_n(m_mixRun.begin(), n, float(m_mixRamp.current));
            std::fill_n(m_feedbackRun.begin(), n, float(m_feedbackRamp.current));
            std::fill_n(m_depthRun.begin(), n, m_depthRamp.current);
            std::fill_n(m_delayRun.begin(), n, m_delayRamp.current);
            std::fill_n(m_spreadRun.begin(), n, m_spreadRamp.current);
            // Step by step as ever, so the phase runs exactly as the ramps' frames would have it.
            const double step = m_rateRamp.current / rate;
            double phase = m_lfoPhase;
            for (int i = 0; i < n; ++i) {
                phase += step;
                if (phase >= 1.0)
                    phase -= 1.0;
                if (i == 0)
                    m_phaseRun[0] = phase;
            }
            m_lfoPhase = phase;
            return;
        }
        for (int i = 0; i < n; ++i) {
            m_mixRun[size_t(i)] = float(m_mixRamp.next());
            m_feedbackRun[size_t(i)] = float(m_feedbackRamp.next());
            m_depthRun[size_t(i)] = m_depthRamp.next();
            m_delayRun[size_t(i)] = m_delayRamp.next();
            m_spreadRun[size_t(i)] = m_spreadRamp.next();
            m_lfoPhase += m_rateRamp.next() / rate;
            if (m_lfoPhase >= 1.0)
                m_lfoPhase -= 1.0;
            m_phaseRun[size_t(i)] = m_lfoPhase;
        }
    }

    // Each voice's read positions for the N frames of a run, for the channels of one
    // parity (see placeReads). Returns the shortest whole part.
    int placeVoices(int parity, int n, bool steady) noexcept
    {
        const int voices = m_voices;
        const double twoPi = 2.0 * std::numbers::pi;
        const auto place = core::simdAllows(core::SimdPath::Avx2) ? placeReadsWide : placeReadsPlain;
        double *sine = m_sineRun.data();
        if (steady)
            turnTable(twoPi * (m_rateRamp.current / m_spec.sampleRate));
        int shortest = std::numeric_limits<int>::max();
        for (int k = 0; k < voices; ++k) {
            TurningSine turning{};
            if (steady) {
                const double p = (parity * m_spreadRun[0] * 0.5 + k) / voices + m_phaseRun[0];
                turning = {std::sin(twoPi * p), std::cos(twoPi * p), m_turnCos.data(), m_turnSin.data()};
            } else {
                for (int i = 0; i < n; ++i) {
                    const double p = (parity * m_spreadRun[size_t(i)] * 0.5 + k) / voices + m_phaseRun[size_t(i)];
                    sine[i] = std::sin(twoPi * p);
                }
            }
            shortest = std::min(shortest, place(m_delayRun.data(), m_depthRun.data(), sine, steady ? &turning : nullptr,
                                                m_capacity - 4, n, whole(parity, k), fraction(parity, k)));
        }
        return shortest;
    }

    // The cosine and sine of i steps of TURN radians for the frames of a run, kept while
    // the rate holds.
    void turnTable(double turn) noexcept
    {
        if (turn == m_turn)
            return;
        m_turn = turn;
        for (int i = 0; i < kRun; ++i) {
            m_turnCos[size_t(i)] = std::cos(i * turn);
            m_turnSin[size_t(i)] = std::sin(i * turn);
        }
    }

    // One channel's N frames of a run, in groups no longer than the shortest whole delay,
    // so that every read of a group reaches only samples written before the group: then
    // all of a group's reads can run first and its writes after.
    void runChannel(int c, float *x, int n, int shortest) noexcept
    {
        DelayLine &line = m_line[c];
        const int parity = c & 1;
        const int voices = m_voices;
        // 1/sqrt(voices) keeps the audible level of uncorrelated voices steady; the loop
        // takes their mean instead, so its gain never exceeds the feedback setting.
        const float norm = 1.0f / std::sqrt(float(voices));
        const float mean = 1.0f / float(voices);
        const auto addReads = core::simdAllows(core::SimdPath::Avx2) ? addVoiceReadsWide : addVoiceReadsPlain;
        const int group = std::max(1, shortest);
        for (int a = 0; a < n; a += group) {
            const int g = std::min(group, n - a);
            float *sum = m_sum.data();
            std::fill(sum, sum + g, 0.0f);
            for (int k = 0; k < voices; ++k)
                addReads(line.buffer.data(), line.mask, line.writeIndex, whole(parity, k) + a, fraction(parity, k) + a,
                         g, sum);
            float *in = x + a;
            const float *feedback = m_feedbackRun.data() + a;
            const float *mix = m_mixRun.data() + a;
            float *written = m_written.data();
            for (int i = 0; i < g; ++i) {
                written[i] = in[i] + feedback[i] * (sum[i] * mean);
                in[i] = (1.0f - mix[i]) * in[i] + mix[i] * (sum[i] * norm);
            }
            writeLine(line, written, g);
        }
    }

    // Appends N samples to a line: at most two stretches of its buffer.
    static void writeLine(DelayLine &line, const float *samples, int n) noexcept
    {
        const int size = line.mask + 1;
        const int from = (line.writeIndex + 1) & line.mask;
        const int first = std::min(n, size - from);
        std::copy_n(samples, first, line.buffer.data() + from);
        std::copy_n(samples + first, n - first, line.buffer.data());
        line.writeIndex = (line.writeIndex + n) & line.mask;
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
    // Per frame of a run: the ramps' values and the LFO phase after the frame's step.
    std::vector<float> m_mixRun, m_feedbackRun;
    std::vector<double> m_depthRun, m_delayRun, m_spreadRun, m_phaseRun;
    // Per parity, voice and frame of a run: the read position behind the last sample.
    std::vector<int32_t> m_whole;
    std::vector<float> m_fraction;
    std::vector<float> m_sum;
    std::vector<float> m_written;
    std::vector<double> m_sineRun;
    // cos and sin of i x m_turn for the frames of a run; m_turn is NaN until first filled.
    std::vector<double> m_turnCos, m_turnSin;
    double m_turn = 0.0;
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
        ParamSpec::number("rate", delayTr("Rate"), 0.05, 10.0, 0.8, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::number("depth", delayTr("Depth"), 0.0, 20.0, 4.0, core::ParamUnit::Milliseconds),
        ParamSpec::number("delay", delayTr("Delay"), 1.0, 50.0, 20.0, core::ParamUnit::Milliseconds),
        ParamSpec::number("spread", delayTr("Stereo Spread"), 0.0, 100.0, 50.0, core::ParamUnit::Percent),
        ParamSpec::number("feedback", delayTr("Feedback"), 0.0, 90.0, 0.0, core::ParamUnit::Percent),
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
        ParamSpec::number("rate", delayTr("Rate"), 0.01, 10.0, 0.3, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::number("depth", delayTr("Depth"), 0.0, 10.0, 2.0, core::ParamUnit::Milliseconds),
        ParamSpec::number("delay", delayTr("Delay"), 0.1, 10.0, 1.0, core::ParamUnit::Milliseconds),
        ParamSpec::number("feedback", delayTr("Feedback"), -95.0, 95.0, 50.0, core::ParamUnit::Percent),
        ParamSpec::number("stereoPhase", delayTr("Stereo Phase"), 0.0, 180.0, 90.0, core::ParamUnit::Degrees),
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
