/*
 * Reduces noise by scaling each bin of a short-time spectrum according to its power relative to a
 * noise floor. processBlock feeds the active slot's stream hop by hop, and processSpectrum applies
 * the gain rule to each finished frame before resynthesis. The floor comes from tables built from
 * a noise print in Print mode, otherwise from snapshots of recent frames that trackNoiseFloor
 * collects. Each slot holds the stream and state for one FFT size, and switching size resets the
 * slot switched to. In real time new print tables are built through m_builder and picked up at the
 * start of a block.
 */
#include "dsp/fx/restoration/Denoiser.h"

#include "core/SimdPath.h"
#include "dsp/NoisePrint.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cv::dsp::fx {

namespace {

// Index 0 gives 512 and index 4 gives 8192. The same index selects the slot and its row of print
// tables.
int fftSizeOf(int index)
{
    return 512 << index;
}

// prefix[k + 1] = x[0] + ... + x[k] in double. Four stretches run side by side and are
// joined after, so the additions do not wait on each other the whole way.
[[gnu::always_inline]] inline void prefixSums(const float *x, int count, double *prefix)
{
    prefix[0] = 0.0;
    const int quarter = count / 4;
    if (quarter < 8) {
        for (int k = 0; k < count; ++k)
            prefix[k + 1] = prefix[k] + double(x[k]);
        return;
    }
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    for (int k = 0; k < quarter; ++k) {
        a += double(x[k]);
        b += double(x[quarter + k]);
        c += double(x[2 * quarter + k]);
        d += double(x[3 * quarter + k]);
        prefix[k + 1] = a;
        prefix[quarter + k + 1] = b;
        prefix[2 * quarter + k + 1] = c;
        prefix[3 * quarter + k + 1] = d;
    }
    // Bins left over by the division extend the fourth stretch. With 1025 values each stretch has
    // 256 and the last value goes here.
    for (int k = 4 * quarter; k < count; ++k) {
        d += double(x[k]);
        prefix[k + 1] = d;
    }
    // The offsets are read before any stretch is shifted, while the end of each stretch still
    // holds its own total.
    const double offsetB = prefix[quarter];
    const double offsetC = offsetB + prefix[2 * quarter];
    const double offsetD = offsetC + prefix[3 * quarter];
    for (int k = quarter + 1; k <= 2 * quarter; ++k)
        prefix[k] += offsetB;
    for (int k = 2 * quarter + 1; k <= 3 * quarter; ++k)
        prefix[k] += offsetC;
    for (int k = 3 * quarter + 1; k <= count; ++k)
        prefix[k] += offsetD;
}

// Input and output power of one channel's frame, in four running sums each.
[[gnu::always_inline]] inline void frameSums(const float *power, const float *gain, int bins, double *in, double *out)
{
    double i0 = 0.0, i1 = 0.0, i2 = 0.0, i3 = 0.0;
    double o0 = 0.0, o1 = 0.0, o2 = 0.0, o3 = 0.0;
    int k = 0;
    for (; k + 4 <= bins; k += 4) {
        const double p0 = power[k], p1 = power[k + 1], p2 = power[k + 2], p3 = power[k + 3];
        const double a0 = gain[k], a1 = gain[k + 1], a2 = gain[k + 2], a3 = gain[k + 3];
        i0 += p0;
        i1 += p1;
        i2 += p2;
        i3 += p3;
        o0 += a0 * a0 * p0;
        o1 += a1 * a1 * p1;
        o2 += a2 * a2 * p2;
        o3 += a3 * a3 * p3;
    }
    // Leftover bins join the first sum. An FFT size that is a power of two gives a multiple of
    // four plus one bins, so the last bin lands here.
    for (; k < bins; ++k) {
        const double p = power[k];
        i0 += p;
        o0 += double(gain[k]) * double(gain[k]) * p;
    }
    // Adding to the caller's sums, not overwriting them, lets processSpectrum total all channels.
    in[0] += i0;
    in[1] += i1;
    in[2] += i2;
    in[3] += i3;
    out[0] += o0;
    out[1] += o1;
    out[2] += o2;
    out[3] += o3;
}

// Settings for one frame, shared by its channels. The attack and release values are fractions of
// the remaining distance covered per frame, and spread is the number of bins averaged on either
// side.
struct GainRule {
    float s;
    float gMin;
    float floorRatio;
    float alpha;
    float attack;
    float release;
    int spread;
    int passes;
    bool firstFrame;
    bool noiseOnly;
    const float *hiss; // null outside hiss mode
};

// Work buffers owned by the slot and reused for each channel in turn, so nothing here survives
// from one channel to the next. The prefix buffer needs one entry more than the bins.
struct Scratch {
    float *P;
    float *gamma;
    float *raw;
    float *applied;
    double *prefix;
};

// The gain rule over one channel's bins X (interleaved re, im) against the noise power
// N. Each step is a loop of its own, so the compiler vectorises the independent ones;
// built for AVX2 as well (the same IEEE operations in wider registers, so the same
// results).
[[gnu::always_inline]] inline void gainRuleBody(const GainRule &rule, const Scratch &scratch, float *X,
                                                const float *N, float *dd, float *gains, int bins, double *inSums,
                                                double *outSums)
{
    float *P = scratch.P;
    float *gamma = scratch.gamma;
    float *raw = scratch.raw;
    float *applied = scratch.applied;
    for (int k = 0; k < bins; ++k) {
        const float re = X[2 * k];
        const float im = X[2 * k + 1];
        P[k] = re * re + im * im;
    }
    // The small constant keeps the ratio defined where the noise power is zero, which print tables
    // can contain.
    for (int k = 0; k < bins; ++k)
        raw[k] = P[k] / (rule.s * N[k] + 1e-20f);
    const int spread = rule.spread;
    if (spread > 0) {
        const float *from = raw;
        double *prefix = scratch.prefix;
        for (int pass = 0; pass < rule.passes; ++pass) {
            // The sums are complete before gamma is written, so the second pass can read and
            // overwrite gamma in place. Two box averages in a row give a triangular weighting.
            prefixSums(from, bins, prefix);
            // Interior bins average a full box of 2B + 1; the ends a shortened one.
            const double width = 1.0 / double(2 * spread + 1);
            // With a spread of 2, bin 0 averages bins 0 to 2 and bin 1 averages bins 0 to 3; from
            // bin 2 on the full five are used.
            for (int k = 0; k < spread && k < bins; ++k)
                gamma[k] = float((prefix[std::min(bins, k + spread + 1)]) / double(std::min(bins, k + spread + 1)));
            for (int k = spread; k + spread + 1 <= bins; ++k)
                gamma[k] = float((prefix[k + spread + 1] - prefix[k - spread]) * width);
            for (int k = std::max(spread, bins - spread); k < bins; ++k)
                gamma[k] = float((prefix[bins] - prefix[k - spread]) / double(bins - (k - spread)));
            from = gamma;
        }
        // Smoothing must not open a quiet bin just because a loud one is near. A ratio of 1 beside
        // a peak of 100 averages 34 with a spread of 1, but is held at 4.
        for (int k = 0; k < bins; ++k)
            gamma[k] = std::min(gamma[k], 4.0f * raw[k]);
    } else {
        std::copy_n(raw, bins, gamma);
    }
    const float alpha = rule.alpha;
    for (int k = 0; k < bins; ++k) {
        // The signal-to-noise estimate blends this frame's excess over the noise with the previous
        // frame's cleaned result, which steadies the gain. With alpha 0.95, dd 0 and a constant
        // ratio of 11, xi is 0.5 and G 0.33; the next frame reaches 1.66 and 0.62.
        const float xi = (1.0f - alpha) * std::max(0.0f, gamma[k] - 1.0f) + alpha * dd[k];
        const float G = xi / (1.0f + xi);
        // The unclamped G is stored, so the reduction limit does not feed back into the estimate.
        // The cap stops a nearly zero noise power from carrying an enormous value into later
        // frames.
        dd[k] = std::min(1e6f, G * G * gamma[k]);
        applied[k] = std::max(rule.gMin, G);
    }
    if (rule.hiss)
        for (int k = 0; k < bins; ++k)
            applied[k] = 1.0f - (1.0f - applied[k]) * rule.hiss[k];
    // A rising gain uses attack and a falling one release. The first frame takes its target
    // directly, since the stored gains are only the reset value of 1.
    if (!rule.firstFrame) {
        for (int k = 0; k < bins; ++k) {
            const float g = applied[k];
            const float previous = gains[k];
            applied[k] = previous + (g - previous) * (g > previous ? rule.attack : rule.release);
        }
    }
    // Gains are saved before the spectral floor is applied, so a lifted bin does not distort the
    // smoothing of the next frame.
    std::copy_n(applied, bins, gains);
    // The spectral floor keeps each bin at least floorRatio x N, unless that is more than
    // its input.
    int bin = 0;
#if defined(__SSE2__)
    // Four bins at a time: the library's square root, which may set errno, keeps the
    // compiler from doing this itself.
    const __m128 floorRatio4 = _mm_set1_ps(rule.floorRatio);
    const __m128 one = _mm_set1_ps(1.0f);
    // Prevents a division by zero in silent bins; the very large quotient that can result is then
    // limited to 1.
    const __m128 tiny = _mm_set1_ps(1e-30f);
    for (; bin + 4 <= bins; bin += 4) {
        const __m128 g = _mm_loadu_ps(applied + bin);
        const __m128 p = _mm_loadu_ps(P + bin);
        const __m128 floorPower = _mm_mul_ps(floorRatio4, _mm_loadu_ps(N + bin));
        const __m128 lifted = _mm_min_ps(one, _mm_sqrt_ps(_mm_div_ps(floorPower, _mm_add_ps(p, tiny))));
        const __m128 below = _mm_cmpgt_ps(floorPower, _mm_mul_ps(_mm_mul_ps(g, g), p));
        // The comparison mask selects per bin: the lifted gain where the output would fall under
        // the floor, the original gain elsewhere.
        _mm_storeu_ps(applied + bin, _mm_or_ps(_mm_and_ps(below, lifted), _mm_andnot_ps(below, g)));
    }
#endif
    // Handles the bins left after the groups of four, or all of them without SSE2. With a floor
    // power of 1e-4, P of 1 and g of 0.001, the output power 1e-6 is too low, so the gain becomes
    // 0.01.
    for (; bin < bins; ++bin) {
        const float g = applied[bin];
        const float floorPower = rule.floorRatio * N[bin];
        if (floorPower > g * g * P[bin])
            applied[bin] = std::min(1.0f, std::sqrt(floorPower / (P[bin] + 1e-30f)));
    }
    // Measured before the inversion below, so the reduction readout is the same whether the
    // cleaned signal or the removed noise is heard.
    frameSums(P, applied, bins, inSums, outSums);
    if (rule.noiseOnly)
        for (int k = 0; k < bins; ++k)
            applied[k] = 1.0f - applied[k];
    for (int k = 0; k < bins; ++k) {
        X[2 * k] *= applied[k];
        X[2 * k + 1] *= applied[k];
    }
}

// The body is force-inlined so that it is compiled with this function's AVX2 target. It must be
// called only where the processor supports AVX2, which applyGainRule checks.
[[gnu::target("avx2")]] void gainRuleWide(const GainRule &rule, const Scratch &scratch, float *X, const float *N,
                                          float *dd, float *gains, int bins, double *inSums, double *outSums)
{
    gainRuleBody(rule, scratch, X, N, dd, gains, bins, inSums, outSums);
}

void gainRulePlain(const GainRule &rule, const Scratch &scratch, float *X, const float *N, float *dd, float *gains,
                   int bins, double *inSums, double *outSums)
{
    gainRuleBody(rule, scratch, X, N, dd, gains, bins, inSums, outSums);
}

void applyGainRule(const GainRule &rule, const Scratch &scratch, float *X, const float *N, float *dd, float *gains,
                   int bins, double *inSums, double *outSums)
{
    const auto kernel = core::simdAllows(core::SimdPath::Avx2) ? gainRuleWide : gainRulePlain;
    kernel(rule, scratch, X, N, dd, gains, bins, inSums, outSums);
}

} // namespace

Denoiser::Denoiser(int mode)
    : m_mode(mode)
{
    if (mode == Adaptive)
        m_reductionDb = 12.0;
}

Denoiser::~Denoiser() = default;

double Denoiser::readout(const QString &name) const
{
    // Relaxed order is enough because the value stands alone and no other data is read on the
    // strength of it.
    return name == QLatin1String("reduction") ? double(m_reductionReadout.load(std::memory_order_relaxed)) : 0.0;
}

// ---------------------------------------------------------------------------------
// Noise print tables

std::unique_ptr<Denoiser::PrintTables> Denoiser::buildTables(const QByteArray &bytes, int sampleRate, int channels)
{
    // Every early return hands back tables that are not marked usable, which makes processSpectrum
    // treat the print as absent.
    auto tables = std::make_unique<PrintTables>();
    if (bytes.isEmpty())
        return tables;
    NoisePrint print;
    if (!NoisePrint::fromBytes(bytes, &print, nullptr) || print.sampleRate <= 0 || print.fftSize <= 0
        || print.channelCount() < 1 || print.frames <= 0)
        return tables;
    // The print is converted for each FFT size at once, so changing size later needs no new
    // tables. If one conversion fails, the whole set is dropped.
    for (int i = 0; i < kSlots; ++i) {
        const int fftSize = fftSizeOf(i);
        const int bins = fftSize / 2 + 1;
        const NoisePrint mapped = print.converted(fftSize, sampleRate);
        if (mapped.sampleRate <= 0 || mapped.fftSize <= 0 || mapped.channelCount() < 1 || mapped.frames <= 0)
            return std::make_unique<PrintTables>();
        std::vector<float> &power = tables->power[size_t(i)];
        power.resize(size_t(channels) * size_t(bins));
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < bins; ++k)
                power[size_t(c) * size_t(bins) + size_t(k)] = std::max(0.0f, mapped.power(c, k));
    }
    tables->usable = true;
    return tables;
}

void Denoiser::adoptBuiltTables()
{
    if (!m_builder)
        return;
    if (PrintTables *fresh = m_builder->take()) {
        // The old tables are handed to the builder instead of being deleted on the processing
        // thread. Releasing them first also means that reset has nothing to free.
        m_builder->retire(m_tables.release());
        m_tables.reset(fresh);
    }
}

// ---------------------------------------------------------------------------------
// Slots

void Denoiser::buildSlot(int index, int overlap)
{
    Slot &slot = m_slots[size_t(index)];
    slot = Slot();
    slot.fftSize = fftSizeOf(index);
    slot.overlap = overlap;
    slot.hop = slot.fftSize / overlap;
    slot.bins = slot.fftSize / 2 + 1;
    StftSettings settings;
    settings.fftSize = slot.fftSize;
    settings.hop = slot.hop;
    settings.analysisWindow = WindowHann;
    settings.synthesisWindow = WindowHann;
    settings.kaiserBeta = 8.6;
    // If preparation fails the slot stays invalid, and processBlock then leaves the audio as it
    // is.
    slot.valid = slot.stream.prepare(settings, m_spec.channels, m_spec.sampleRate);
    const size_t cells = size_t(m_spec.channels) * size_t(slot.bins);
    slot.noisePower.assign(cells, 0.0f);
    slot.ddState.assign(cells, 0.0f);
    slot.gains.assign(cells, 1.0f);
    slot.power.assign(size_t(slot.bins), 0.0f);
    slot.ratio.assign(size_t(slot.bins), 0.0f);
    slot.rawRatio.assign(size_t(slot.bins), 0.0f);
    slot.applied.assign(size_t(slot.bins), 0.0f);
    slot.prefix.assign(size_t(slot.bins) + 1, 0.0);
    if (m_mode == Hiss)
        slot.hissWeights.assign(size_t(slot.bins), 0.0f);
    // Only the modes that track the floor need the snapshot history: kSnapshots powers for each
    // bin of each channel.
    if (m_mode != Print)
        slot.snapshots.assign(cells * kSnapshots, 0.0f);
}

void Denoiser::resetSlot(Slot &slot)
{
    if (!slot.valid)
        return;
    slot.stream.reset();
    std::fill(slot.ddState.begin(), slot.ddState.end(), 0.0f);
    std::fill(slot.gains.begin(), slot.gains.end(), 1.0f);
    slot.firstFrame = true;
    // A tracked floor belongs to the audio before the reset and must be learned again. The old
    // snapshots need no clearing, because estimateNoiseFloor reads only the first snapshotFill
    // entries.
    if (m_mode != Print) {
        std::fill(slot.noisePower.begin(), slot.noisePower.end(), 0.0f);
        slot.hasEstimate = false;
        slot.snapshotFill = 0;
        slot.snapshotIndex = 0;
        slot.snapshotCountdown = 0;
        slot.framesSinceEstimate = 0;
    }
}

// ---------------------------------------------------------------------------------
// Processor hooks

void Denoiser::allocate()
{
    // This sets the largest piece processBlock handles at once; longer blocks are split, so the
    // limits do not restrict the block length.
    const size_t chunk = size_t(std::clamp<core::Frames>(m_spec.maxBlockFrames, 64, 65536));
    m_zeroBuffer.assign(chunk, 0.0f);
    m_discardBuffer.assign(chunk, 0.0f);
    for (Slot &slot : m_slots)
        slot = Slot();

    // Nothing processes while the processor is prepared: the tables go in directly. Later
    // prints are read on the builder's thread in real time, at once offline.
    if (m_mode == Print && !m_spec.offline) {
        if (!m_builder)
            m_builder = std::make_unique<TableBuilder>(
                [](const PrintRequest &r) { return buildTables(r.bytes, r.sampleRate, r.channels); });
        m_builder->restart();
    } else {
        m_builder.reset();
    }
    if (m_mode == Print)
        m_tables = buildTables(m_printBytes, m_spec.sampleRate, m_spec.channels);

    // Offline only the chosen size is built, and updateCoefficients builds others when asked. In
    // real time all sizes are built here with an overlap of 4, so a later change is just a switch
    // of slot.
    if (m_spec.offline) {
        buildSlot(m_fftSizeIndex, wantedOverlap());
    } else {
        for (int i = 0; i < kSlots; ++i)
            buildSlot(i, 4);
    }
    m_activeSlot = m_fftSizeIndex;
    const Slot &slot = m_slots[size_t(m_activeSlot)];
    m_latency = slot.valid ? slot.stream.latency() : 0;
}

void Denoiser::readParams(const core::ParamValues &values)
{
    m_noiseOnly = values.number(QStringLiteral("noiseOnly")) >= 0.5;
    const double size = values.number(QStringLiteral("fftSize"));
    // NaN selects index 2, a size of 2048. The inner clamp keeps the value within the range of
    // lround, the outer one within the size table: 7.4 rounds to 7 and becomes 4.
    m_fftSizeIndex = std::isnan(size) ? 2 : int(std::clamp<double>(std::lround(std::clamp(size, -1e6, 1e6)), 0.0, 4.0));
    const double quality = values.number(QStringLiteral("quality"));
    m_highQuality = !std::isnan(quality) && std::lround(std::clamp(quality, -1e6, 1e6)) > 0;
    if (m_mode == Hiss) {
        m_reductionDb = values.number(QStringLiteral("reduction"));
        m_hissFrequency = std::max(values.number(QStringLiteral("frequency")), 1.0);
        // The adjustment is in decibels of power, so +3 dB roughly doubles the factor, from 1.5 to
        // 2.99.
        m_sensitivity = 1.5 * std::pow(10.0, values.number(QStringLiteral("floorAdjust")) / 10.0);
        m_spectralFloorDb = -80.0;
        m_attackMs = 5.0;
        m_releaseMs = 60.0;
        m_frequencySmoothingHz = 80.0;
        m_trackingTime = 1.5;
    } else {
        m_reductionDb = values.number(QStringLiteral("reduction"));
        m_sensitivity = values.number(QStringLiteral("sensitivity"));
        m_spectralFloorDb = values.number(QStringLiteral("spectralFloor"));
        m_attackMs = values.number(QStringLiteral("attack"));
        m_releaseMs = values.number(QStringLiteral("release"));
        m_frequencySmoothingHz = values.number(QStringLiteral("frequencySmoothing"));
        m_trackingTime = values.number(QStringLiteral("trackingTime"));
    }
    if (m_mode != Print)
        return;
    const auto it = values.data.constFind(QStringLiteral("noisePrint"));
    const QByteArray &bytes = it == values.data.cend() ? m_noPrint : it.value();
    // The same shared bytes need no comparison.
    if (bytes.constData() == m_printBytes.constData() || bytes == m_printBytes)
        return;
    m_printBytes = bytes;
    // Before prepare, allocate loads the print.
    if (!m_prepared)
        return;
    // With a builder the current tables stay in use until adoptBuiltTables finds the new set.
    // Without one, the new tables are in place on return.
    if (m_builder)
        m_builder->post({m_printBytes, m_spec.sampleRate, m_spec.channels});
    else
        m_tables = buildTables(m_printBytes, m_spec.sampleRate, m_spec.channels);
}

void Denoiser::updateCoefficients()
{
    if (m_spec.offline) {
        const Slot &wanted = m_slots[size_t(m_fftSizeIndex)];
        if (!wanted.valid || wanted.overlap != wantedOverlap()) {
            buildSlot(m_fftSizeIndex, wantedOverlap());
            // Marks that no slot is active, so the test below switches to the rebuilt slot even
            // when the index is unchanged. If the build failed, no slot stays active and audio
            // passes through.
            m_activeSlot = -1;
        }
    }
    // If the wanted slot is invalid, the current one carries on. The reset removes audio and
    // estimates left from the slot's last use.
    if (m_fftSizeIndex != m_activeSlot && m_slots[size_t(m_fftSizeIndex)].valid) {
        m_activeSlot = m_fftSizeIndex;
        resetSlot(m_slots[size_t(m_activeSlot)]);
    }
    if (m_activeSlot >= 0)
        m_latency = m_slots[size_t(m_activeSlot)].valid ? m_slots[size_t(m_activeSlot)].stream.latency() : 0;
}

void Denoiser::clearState()
{
    // The other slots can wait, since updateCoefficients resets a slot when switching to it.
    if (m_activeSlot >= 0)
        resetSlot(m_slots[size_t(m_activeSlot)]);
    m_reductionReadout.store(0.0f, std::memory_order_relaxed);
}

void Denoiser::processBlock(const core::AudioBlock &block) noexcept
{
    adoptBuiltTables();
    if (m_activeSlot < 0 || !m_slots[size_t(m_activeSlot)].valid)
        return;
    Slot &slot = m_slots[size_t(m_activeSlot)];
    const int n = m_spec.channels;
    const int m = std::min(n, block.channelCount);
    const core::Frames chunkLength = core::Frames(m_zeroBuffer.size());
    // These arrays are filled for every channel of the spec, so m_spec.channels must not exceed 8.
    std::array<const float *, 8> in{};
    std::array<float *, 8> out{};
    for (core::Frames start = 0; start < block.frames; start += chunkLength) {
        const int count = int(std::min(chunkLength, block.frames - start));
        for (int c = 0; c < n; ++c) {
            if (c < m) {
                in[size_t(c)] = block.channels[c] + start;
                out[size_t(c)] = block.channels[c] + start;
            } else {
                // Missing channels hear silence and their output goes nowhere.
                in[size_t(c)] = m_zeroBuffer.data();
                out[size_t(c)] = m_discardBuffer.data();
            }
        }
        for (int done = 0; done < count;) {
            // Each step ends at a hop boundary or at the end of the piece. With a hop of 512, 500
            // samples waiting and 64 to go, the steps are 12 and 52. The loop relies on the fill
            // dropping below the hop once a frame is handled, or the step would be zero.
            const int e = std::min(slot.hop - slot.stream.inputFill(), count - done);
            slot.stream.pushInput(in.data(), done, e);
            if (slot.stream.inputFill() == slot.hop) {
                slot.stream.analyseFrame();
                processSpectrum(slot, slot.stream.frame());
                slot.stream.synthesiseFrame();
            }
            // Input and output share buffers, so a stretch must be pushed before the output
            // overwrites it.
            slot.stream.pullOutput(out.data(), done, e);
            done += e;
        }
    }
}

// ---------------------------------------------------------------------------------
// The gain rule

void Denoiser::processSpectrum(Slot &slot, StftFrame &frame)
{
    // Tracking runs first because it needs the spectrum before the gains change it. It may also
    // supply the first estimate for this very frame.
    if (m_mode != Print)
        trackNoiseFloor(slot, frame);
    const bool printActive = m_mode == Print && m_tables && m_tables->usable;
    const bool active = m_mode == Print ? printActive : slot.hasEstimate;
    const int channels = std::min(m_spec.channels, frame.channels);
    const int bins = slot.bins;
    // With no noise floor there is nothing to remove: the frame passes unchanged, or is silenced
    // when only the noise is wanted.
    if (!active) {
        if (m_noiseOnly)
            for (int c = 0; c < channels; ++c)
                std::fill(frame.spectra[c], frame.spectra[c] + 2 * bins, 0.0f);
        m_reductionReadout.store(0.0f, std::memory_order_relaxed);
        return;
    }
    // The weights are recomputed only when the frequency changes.
    if (m_mode == Hiss && slot.hissWeightsFor != m_hissFrequency) {
        for (int k = 0; k < bins; ++k) {
            const double f = double(k) * m_spec.sampleRate / slot.fftSize;
            // The transition spans a quarter octave on either side of the set frequency, where the
            // weight is 0.5. For 4000 Hz it rises from 0 at about 3364 Hz to 1 at about 4757 Hz.
            // The lower bound on f avoids the logarithm of zero in bin 0.
            const double t = std::clamp(2.0 * (std::log2(std::max(f, 0.001) / m_hissFrequency) + 0.25), 0.0, 1.0);
            slot.hissWeights[size_t(k)] = float(0.5 - 0.5 * std::cos(std::numbers::pi * t));
        }
        slot.hissWeightsFor = m_hissFrequency;
    }

    // The duration of one hop turns times into per-frame factors, so they mean the same at each
    // FFT size. A hop of 512 at 48 kHz lasts 10.7 ms; an attack of 5 ms then gives 0.88 and a
    // release of 60 ms gives 0.16.
    const double tau = double(slot.hop) / m_spec.sampleRate;
    const float gMin = float(std::pow(10.0, -m_reductionDb / 20.0));
    const float s = float(m_sensitivity);
    const float floorRatio = float(std::pow(10.0, m_spectralFloorDb / 10.0));
    const float alpha = float(std::exp(-tau / 0.4));
    const float attack = m_attackMs <= 0.0 ? 1.0f : float(1.0 - std::exp(-tau / (m_attackMs * 0.001)));
    const float release = m_releaseMs <= 0.0 ? 1.0f : float(1.0 - std::exp(-tau / (m_releaseMs * 0.001)));
    // Converts the width from Hz to bins: 80 Hz with an FFT of 2048 at 48 kHz is 3.4, so 3 bins on
    // each side. The cap of an eighth of the bins leaves room for both shortened ends, and a value
    // that is not finite turns smoothing off.
    const double smoothing = double(slot.fftSize) * m_frequencySmoothingHz / m_spec.sampleRate;
    const int spread = std::isfinite(smoothing)
                           ? int(std::clamp<double>(double(std::lround(std::clamp(smoothing, -1e9, 1e9))), 0.0,
                                                    double(bins / 8)))
                           : 0;
    const int passes = slot.overlap >= 8 ? 2 : 1;
    const bool firstFrame = slot.firstFrame;

    double inSums[4] = {0.0, 0.0, 0.0, 0.0};
    double outSums[4] = {0.0, 0.0, 0.0, 0.0};
    GainRule rule{s, gMin, floorRatio, alpha, attack, release, spread, passes, firstFrame, m_noiseOnly,
                  m_mode == Hiss ? slot.hissWeights.data() : nullptr};
    Scratch scratch{slot.power.data(), slot.ratio.data(), slot.rawRatio.data(), slot.applied.data(),
                    slot.prefix.data()};
    for (int ch = 0; ch < channels; ++ch) {
        const size_t row = size_t(ch) * size_t(bins);
        const float *N = printActive ? m_tables->power[size_t(m_activeSlot)].data() + row : slot.noisePower.data() + row;
        applyGainRule(rule, scratch, frame.spectra[ch], N, slot.ddState.data() + row, slot.gains.data() + row, bins,
                      inSums, outSums);
    }
    const double inSum = inSums[0] + inSums[1] + inSums[2] + inSums[3];
    const double outSum = outSums[0] + outSums[1] + outSums[2] + outSums[3];
    slot.firstFrame = false;
    float readout = 0.0f;
    // The reduction is a positive number of decibels: a tenth of the power left reads 10. The
    // inner limit caps it at 120 dB, and silence reads 0.
    if (inSum > 1e-20 && outSum > 0.0)
        readout = float(10.0 * std::log10(inSum / std::max(inSum * 1e-12, outSum)));
    m_reductionReadout.store(readout, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------
// Noise-floor tracking

void Denoiser::trackNoiseFloor(Slot &slot, const StftFrame &frame)
{
    if (frame.position < 0)
        return;
    // Spreads kSnapshots snapshots over the tracking time. For 1.5 s with a hop of 512 at 48 kHz,
    // they share about 141 frames. A spacing that is not finite falls back to every frame.
    const double spacing = double(m_spec.sampleRate) * m_trackingTime / (double(slot.hop) * kSnapshots);
    const int every = std::isfinite(spacing) ? std::max(1, int(std::lround(std::clamp(spacing, 0.0, 1e6)))) : 1;
    if (++slot.snapshotCountdown < every)
        return;
    slot.snapshotCountdown = 0;
    const int channels = std::min(m_spec.channels, frame.channels);
    const int bins = slot.bins;
    for (int c = 0; c < channels; ++c) {
        const float *X = frame.spectra[c];
        float *ring = slot.snapshots.data() + size_t(c) * size_t(bins) * kSnapshots;
        // The history of one bin lies in consecutive entries, so estimateNoiseFloor can copy it in
        // one go.
        for (int k = 0; k < bins; ++k)
            ring[size_t(k) * kSnapshots + size_t(slot.snapshotIndex)] = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
    }
    slot.snapshotIndex = (slot.snapshotIndex + 1) % kSnapshots;
    slot.snapshotFill = std::min(slot.snapshotFill + 1, kSnapshots);
    ++slot.framesSinceEstimate;
    // The counter counts snapshots, not frames, hence the factor every.
    const double seconds = double(slot.framesSinceEstimate) * slot.hop * every / m_spec.sampleRate;
    // The first estimate needs four snapshots, and until then processSpectrum has no floor to work
    // with. Later ones are at least 85 ms apart, which limits the cost of the selection.
    if ((slot.hasEstimate && seconds >= 0.085) || (!slot.hasEstimate && slot.snapshotFill >= 4)) {
        estimateNoiseFloor(slot, seconds);
        slot.framesSinceEstimate = 0;
    }
}

void Denoiser::estimateNoiseFloor(Slot &slot, double seconds)
{
    const int n = slot.snapshotFill;
    // A low rank follows the quiet moments of a bin, so passing signal hardly raises the floor.
    // For n = 8 the rank is 2, the sum 1/8 + 1/7 = 0.268 and the bias about 3.73.
    const int rank = std::clamp(int(std::lround(n * 0.25)), 1, n);
    // The rank-th smallest of n exponentially distributed powers is on average their
    // mean times the sum 1/n + ... + 1/(n - rank + 1); its inverse removes the bias.
    double sum = 0.0;
    for (int i = 0; i < rank; ++i)
        sum += 1.0 / double(n - i);
    const float bias = float(1.0 / sum);
    // Until the history is full each estimate replaces the last one outright. After that the floor
    // moves with a time constant of 0.6 s: 0.1 s since the last estimate gives a blend of 0.15.
    const float blend = slot.hasEstimate && n == kSnapshots ? float(1.0 - std::exp(-seconds / 0.6)) : 1.0f;
    const int bins = slot.bins;
    std::array<float, kSnapshots> values{};
    std::vector<float> &estimate = slot.ratio; // free between frames: scratch for E
    for (int c = 0; c < m_spec.channels; ++c) {
        const float *ring = slot.snapshots.data() + size_t(c) * size_t(bins) * kSnapshots;
        for (int k = 0; k < bins; ++k) {
            // The selection reorders its input, so it works on a copy; the ring has to keep its
            // order for the next overwrite.
            std::copy_n(ring + size_t(k) * kSnapshots, n, values.begin());
            std::nth_element(values.begin(), values.begin() + (rank - 1), values.begin() + n);
            estimate[size_t(k)] = bias * values[size_t(rank - 1)];
        }
        float *noise = slot.noisePower.data() + size_t(c) * size_t(bins);
        for (int k = 0; k < bins; ++k) {
            // At either end the missing neighbour is replaced by the bin itself, so the weights
            // still add up to 1. Bin 0 becomes 0.75 of itself plus 0.25 of bin 1.
            const float left = k > 0 ? estimate[size_t(k - 1)] : estimate[size_t(k)];
            const float right = k + 1 < bins ? estimate[size_t(k + 1)] : estimate[size_t(k)];
            const float target = 0.25f * left + 0.5f * estimate[size_t(k)] + 0.25f * right;
            noise[k] += (target - noise[k]) * blend;
        }
    }
    slot.hasEstimate = true;
}

} // namespace cv::dsp::fx
