/*
 * Changes the pitch and length of a stream by joining overlapping grains of its input and
 * resampling the joined signal. For each output frame process() advances the glides, calls
 * placeGrain() until the output ring reaches past the interpolation window, then lets readFrame()
 * compute the frame. placeGrain() works out which input should sound next, has pullInput() fetch
 * past it, and lets chooseCentre() shift the spot so that the waveforms line up. Ring positions
 * are counters that run on from reset() and are masked only on access. Until prepare() has sized
 * the buffers, process() returns without writing.
 */
#include "dsp/RealtimeShifter.h"

#include "core/DenormalGuard.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace cv::dsp {

namespace {

constexpr int kTableSteps = 512;    // table entries per zero crossing
constexpr int kTableCrossings = 16; // zero crossings on each side
constexpr int kTableEnd = kTableSteps * kTableCrossings; // 8192: the first index that reads 0
constexpr double kTableBeta = 7.5;
// At +24 semitones the cut-off is 0.9 / 4 = 0.225 and the half width ceil(16 / 0.225) = 72, so
// m_taps, sized from this limit, holds the widest window.
constexpr int kMaxHalfWidth = 74;
constexpr double kSilence = 1e-12; // energy per sample at or below which a run counts as silent
// Similarity scores this close count as equal. bestCandidate() then decides by distance, so
// rounding noise does not pick the winner.
constexpr double kTieMargin = 1e-6;

// Ring lengths must be powers of two because positions are wrapped with & (length - 1), which also
// maps negative positions correctly. 11736 gives 16384; anything up to 1 gives 1.
qint64 nextPowerOfTwo(qint64 n)
{
    qint64 p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Writes a value into both copies of a doubled ring.
inline void put(float *ring, qint64 length, qint64 position, float value)
{
    const qint64 i = position & (length - 1);
    ring[i] = value;
    ring[i + length] = value;
}

} // namespace

std::unique_ptr<RealtimeShifter> RealtimeShifter::make()
{
    return std::make_unique<RealtimeShifter>();
}

RealtimeShifter::RealtimeShifter() = default;
RealtimeShifter::~RealtimeShifter() = default;

// Adds up how far ahead of the output placeGrain() may pull: half a grain window, a further grain
// plus the interpolation reach converted to input frames, the decimation margin and the search
// radius. The 18 is the half width at ratio 1, and since the half width grows with the ratio,
// capping the ratio at 0.9 covers higher pitches too. At 48 kHz with no change this is 480 +
// ceil(498 / 0.9) + 6 + 480 + 2 = 1522 frames; at -24 semitones and stretch 0.5 it is 4952.
int RealtimeShifter::latencyFor(double semitones, double stretch) const
{
    const double p = std::clamp(semitones, -24.0, 24.0);
    const double s = std::clamp(stretch, 0.5, 2.0);
    const double rate = std::min(0.9, std::pow(2.0, p / 12.0)) * s;
    return m_grain + int(std::ceil((m_grain + 18) / rate)) + 2 * m_decimation + m_searchRadius + 2;
}

int RealtimeShifter::worstCaseLatency() const
{
    return latencyFor(-24.0, 0.5);
}

// At stretch 0.5 each output frame consumes two input frames, hence the doubling; the look-ahead
// comes on top. At 48 kHz a block of 512 gives 1024 + 4952 + 2 = 5978.
int RealtimeShifter::inputFramesFor(int frames) const
{
    // In 64 bits and saturated: twice a large block does not fit an int.
    const qint64 n = 2 * qint64(std::max(frames, 0)) + worstCaseLatency() + 2;
    return int(std::min<qint64>(n, std::numeric_limits<int>::max()));
}

void RealtimeShifter::prepare(int sampleRate, int channels, int maxBlock)
{
    m_sampleRate = std::clamp(sampleRate, 1000, 384000);
    m_channels = std::clamp(channels, 1, 8);
    m_maxBlock = std::max(maxBlock, 1);
    m_prepared = true;

    // These three must be set before the rings are sized, because worstCaseLatency() reads them.
    // At 48 kHz they are 480, 480 and 3.
    m_grain = std::max(8, int(std::lround(m_sampleRate * 0.01)));
    m_searchRadius = m_grain;
    m_decimation = std::max(1, m_sampleRate / 16000);

    // At 48 kHz this is 6720 + 4952 + 64 = 11736, rounded up to 16384.
    m_inputLength = nextPowerOfTwo(14 * qint64(m_grain) + worstCaseLatency() + 64);
    m_decimatedLength = nextPowerOfTwo(m_inputLength / m_decimation + 8);
    // A read window spans at most 2 x 74 samples and grains are added only when it runs short, so
    // one grain plus 180 keeps a new grain from overwriting samples still to be read.
    m_outputLength = nextPowerOfTwo(m_grain + 180);
    const size_t ch = size_t(m_channels);
    m_input.assign(ch, std::vector<float>(size_t(2 * m_inputLength)));
    m_mono.assign(size_t(2 * m_inputLength), 0.0f);
    // Below 32 kHz the decimation is 1 and chooseCentre() searches the mono ring directly, so no
    // decimated ring is needed.
    m_decimated.assign(m_decimation > 1 ? size_t(2 * m_decimatedLength) : 0, 0.0f);
    m_output.assign(ch, std::vector<float>(size_t(2 * m_outputLength)));
    m_pending.assign(ch, std::vector<float>(size_t(m_grain)));
    m_pullPointers.assign(ch, nullptr);
    m_taps.assign(2 * kMaxHalfWidth, 0.0f);

    // The two fades sum to exactly one at every sample, so a grain laid on its natural
    // continuation reproduces the input.
    m_fadeOut.resize(size_t(m_grain));
    m_fadeIn.resize(size_t(m_grain));
    for (int i = 0; i < m_grain; ++i) {
        m_fadeOut[size_t(i)] = float(0.5 + 0.5 * std::cos(std::numbers::pi * i / m_grain));
        m_fadeIn[size_t(i)] = 1.0f - m_fadeOut[size_t(i)];
    }

    // The table depends on constants alone, so a later prepare() at another rate keeps it.
    if (m_table.empty()) {
        m_table.assign(kTableEnd + 2, 0.0f);
        const double norm = besselI0(kTableBeta);
        m_table[0] = 1.0f;
        for (int i = 1; i < kTableEnd; ++i) {
            // In floating point sin(pi x) is not exactly 0 at whole x. Keeping the assigned zero
            // lets whole-sample distances at cut-off 1 contribute nothing.
            if (i % kTableSteps == 0)
                continue;
            const double x = double(i) / kTableSteps;
            const double u = x / kTableCrossings;
            const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            m_table[size_t(i)] = float(sinc * besselI0(kTableBeta * std::sqrt(1.0 - u * u)) / norm);
        }
    }

    m_rampLength = std::max(1, int(m_sampleRate * 0.05));
    reset();
}

void RealtimeShifter::reset()
{
    if (!m_prepared)
        return;
    for (auto &ring : m_input)
        std::fill(ring.begin(), ring.end(), 0.0f);
    std::fill(m_mono.begin(), m_mono.end(), 0.0f);
    std::fill(m_decimated.begin(), m_decimated.end(), 0.0f);
    for (auto &ring : m_output)
        std::fill(ring.begin(), ring.end(), 0.0f);
    for (auto &pending : m_pending)
        std::fill(pending.begin(), pending.end(), 0.0f);
    // Current values take over the targets before updatePitchParameters() derives the ratio from
    // them, so a reset in mid-glide does not resume the glide.
    m_currentStretch = m_targetStretch;
    m_currentPitch = m_targetPitch;
    m_stretchRamp = {};
    m_pitchRamp = {};
    m_inputWritten = 0;
    m_outputWritten = 0;
    m_grains = 0;
    m_lastGrainCentre = 0;
    m_readPosition = 0.0;
    m_inputPosition = 0.0;
    m_searches = 0;
    updatePitchParameters();
    m_fresh = true;
}

// Derives everything readFrame() needs from the current pitch, and so must follow each change of
// m_currentPitch. At +12 semitones the ratio is 2, the cut-off 0.45, the half width ceil(16 /
// 0.45) = 36 and the table step 230.4.
void RealtimeShifter::updatePitchParameters()
{
    // The exact comparison works because the last step of a glide assigns the target itself and
    // not an accumulated sum.
    m_resamplerBypassed = m_currentPitch == 0.0;
    m_pitchRatio = m_resamplerBypassed ? 1.0 : std::clamp(std::pow(2.0, m_currentPitch / 12.0), 0.25, 4.0);
    // Reading faster than the ring was written would alias: the sinc's cut-off falls with
    // the ratio, a little below Nyquist even at ratio 1.
    const double cutoff = std::min(1.0, 0.9 / m_pitchRatio);
    m_interpolationHalfWidth = std::min(kMaxHalfWidth, int(std::ceil(kTableCrossings / cutoff)));
    m_tableStep = cutoff * kTableSteps;
}

void RealtimeShifter::setPitch(double semitones)
{
    // A NaN would reach the read position and stall the grain loop on the audio thread.
    if (!std::isfinite(semitones))
        return;
    const double target = std::clamp(semitones, -24.0, 24.0);
    const double previous = m_targetPitch;
    m_targetPitch = target;
    if (!m_prepared)
        return;
    // No output has been made since the reset, so a jump cannot click and the glide is skipped.
    if (m_fresh) {
        m_currentPitch = target;
        m_pitchRamp = {};
        updatePitchParameters();
    } else if (target != previous) {
        // A new target in mid-glide starts from the value reached so far and takes the full ramp
        // length again. Setting the same target twice leaves a running glide alone.
        m_pitchRamp.step = (target - m_currentPitch) / m_rampLength;
        m_pitchRamp.stepsLeft = m_rampLength;
    }
}

void RealtimeShifter::setStretch(double ratio)
{
    if (!std::isfinite(ratio))
        return;
    const double target = std::clamp(ratio, 0.5, 2.0);
    const double previous = m_targetStretch;
    m_targetStretch = target;
    if (!m_prepared)
        return;
    if (m_fresh) {
        m_currentStretch = target;
        m_stretchRamp = {};
    } else if (target != previous) {
        m_stretchRamp.step = (target - m_currentStretch) / m_rampLength;
        m_stretchRamp.stepsLeft = m_rampLength;
    }
}

void RealtimeShifter::process(PullFn pull, void *user, float *const *outputs, int frames) noexcept
{
    if (!m_prepared || frames < 1 || !outputs)
        return;
    core::DenormalGuard guard;
    m_fresh = false;
    for (int f = 0; f < frames; ++f) {
        if (m_pitchRamp.stepsLeft > 0) {
            m_currentPitch = --m_pitchRamp.stepsLeft == 0 ? m_targetPitch : m_currentPitch + m_pitchRamp.step;
            updatePitchParameters();
        }
        if (m_stretchRamp.stepsLeft > 0)
            m_currentStretch = --m_stretchRamp.stepsLeft == 0 ? m_targetStretch : m_currentStretch + m_stretchRamp.step;

        // The highest tap lies at floor(position) + half width, so it must be written before the
        // frame is read. After a reset this takes two grains, since the first one only fills
        // m_pending.
        while (!(qint64(std::floor(m_readPosition)) + m_interpolationHalfWidth + 1 < m_outputWritten))
            placeGrain(pull, user);
        readFrame(outputs, f);
        m_readPosition += m_pitchRatio;
        // Tracks which input frame is due now; placeGrain() aims from it. It moves by input time
        // alone, so pitch does not affect it.
        m_inputPosition += 1.0 / m_currentStretch;
    }
}

void RealtimeShifter::readFrame(float *const *outputs, int index)
{
    const qint64 mask = m_outputLength - 1;
    // A glide that ends at pitch 0 can leave the read position between two samples. The filter
    // then stays in use, because a plain copy would jump by that fraction.
    if (m_resamplerBypassed && m_readPosition == std::floor(m_readPosition)) {
        const qint64 at = qint64(m_readPosition) & mask;
        for (int c = 0; c < m_channels; ++c)
            outputs[c][index] = m_output[size_t(c)][size_t(at)];
        return;
    }
    const int width = m_interpolationHalfWidth;
    const qint64 base = qint64(std::floor(m_readPosition));
    const qint64 first = base - width + 1;
    float *taps = m_taps.data();
    double sum = 0.0;
    for (int t = 0; t < 2 * width; ++t) {
        const double x = std::abs(double(first + t) - m_readPosition) * m_tableStep;
        const int i = int(x);
        float tap = 0.0f;
        // The last usable index reads its right neighbour at kTableEnd, which holds 0, so the
        // kernel ends without a step.
        if (i < kTableEnd) {
            const float frac = float(x - i);
            tap = m_table[size_t(i)] + (m_table[size_t(i) + 1] - m_table[size_t(i)]) * frac;
        }
        taps[t] = tap;
        sum += tap;
    }
    // Dividing by the tap sum gives a constant signal gain 1 at every fractional position and
    // cut-off.
    const float scale = sum != 0.0 ? float(1.0 / sum) : 0.0f;
    const qint64 start = first & mask; // the doubled ring keeps the 2 x width taps contiguous
    for (int c = 0; c < m_channels; ++c) {
        const float *ring = m_output[size_t(c)].data() + start;
        float acc = 0.0f;
        for (int t = 0; t < 2 * width; ++t)
            acc += taps[t] * ring[t];
        outputs[c][index] = acc * scale;
    }
}

// Extends the input to `target` frames in contiguous runs, split where the ring wraps. The
// callback writes straight into the first copy of each ring; the second copy, the mono mix and the
// decimated signal are then brought up to date before the counter moves.
void RealtimeShifter::pullInput(PullFn pull, void *user, qint64 target)
{
    const qint64 mask = m_inputLength - 1;
    while (m_inputWritten < target) {
        const qint64 offset = m_inputWritten & mask;
        const int run = int(std::min(m_inputLength - offset, target - m_inputWritten));
        for (int c = 0; c < m_channels; ++c)
            m_pullPointers[size_t(c)] = m_input[size_t(c)].data() + offset;
        const int delivered = pull ? std::clamp(pull(user, m_pullPointers.data(), run, int(offset)), 0, run) : 0;
        for (int c = 0; c < m_channels; ++c) {
            float *ring = m_input[size_t(c)].data();
            // The ring still holds old samples here, so the undelivered tail must be zeroed before
            // it is mirrored and mixed.
            std::fill(ring + offset + delivered, ring + offset + run, 0.0f);
            std::memcpy(ring + offset + m_inputLength, ring + offset, size_t(run) * sizeof(float));
        }
        const float scale = 1.0f / float(m_channels);
        for (int i = 0; i < run; ++i) {
            const qint64 position = m_inputWritten + i;
            float sum = 0.0f;
            for (int c = 0; c < m_channels; ++c)
                sum += m_input[size_t(c)][size_t(offset + i)];
            const float mono = sum * scale;
            put(m_mono.data(), m_inputLength, position, mono);
            const int m = m_decimation;
            // A group is averaged once its last frame has arrived: with m = 3, position 5
            // completes frames 3 to 5 and writes decimated sample 1. The doubled mono ring keeps
            // the group contiguous across the wrap.
            if (m > 1 && (position + 1) % m == 0) {
                const float *group = m_mono.data() + ((position + 1 - m) & mask);
                float groupSum = 0.0f;
                for (int k = 0; k < m; ++k)
                    groupSum += group[k];
                put(m_decimated.data(), m_decimatedLength, (position + 1) / m - 1, groupSum / float(m));
            }
        }
        m_inputWritten += run;
    }
}

// Lays one grain, two m_grain halves around its centre. The rising half is added to the falling
// half kept from the previous grain and completes m_grain output samples; its own falling half
// waits in m_pending for the next call.
void RealtimeShifter::placeGrain(PullFn pull, void *user)
{
    // Output ring samples per input frame: reading takes the pitch ratio per output frame while
    // the input advances 1 / stretch. Ring distances are divided by it to give input distances.
    const double s = std::clamp(m_pitchRatio * m_currentStretch, 0.125, 8.0);
    // The grain's centre will sound at output position grains x grain; the input that
    // should sound then is where the target is.
    qint64 target = std::llround((double(m_grains) * m_grain - m_readPosition) / s + m_inputPosition);
    target = std::max<qint64>(target, 0);
    // Covers the latest candidate centre plus half a grain, with two decimated groups to spare for
    // the coarse search.
    pullInput(pull, user, target + 2 * m_decimation + m_searchRadius + m_grain);

    qint64 centre = chooseCentre(target);
    // The grain reads from centre - m_grain up to centre + m_grain, and that whole span must be
    // both already pulled and not yet overwritten.
    centre = std::clamp(centre, m_inputWritten + m_grain - m_inputLength + 1, m_inputWritten - m_grain);

    const qint64 inMask = m_inputLength - 1;
    for (int c = 0; c < m_channels; ++c) {
        const float *in = m_input[size_t(c)].data() + ((centre - m_grain) & inMask);
        float *pending = m_pending[size_t(c)].data();
        // The first grain has no predecessor to overlap, so it writes nothing and only leaves its
        // falling half. Output position 0 thus falls on its centre.
        if (m_grains > 0) {
            float *out = m_output[size_t(c)].data();
            for (int j = 0; j < m_grain; ++j)
                put(out, m_outputLength, m_outputWritten + j, in[j] * m_fadeIn[size_t(j)] + pending[j]);
        }
        for (int j = 0; j < m_grain; ++j)
            pending[j] = in[m_grain + j] * m_fadeOut[size_t(j)];
    }
    if (m_grains > 0)
        m_outputWritten += m_grain;
    m_lastGrainCentre = centre;
    ++m_grains;
}

// Compares summed energy with a limit that scales with the length: 480 samples count as silent up
// to 4.8e-10.
bool RealtimeShifter::isSilent(qint64 start, int length) const
{
    const float *x = m_mono.data() + (start & (m_inputLength - 1));
    double energy = 0.0;
    for (int i = 0; i < length; ++i)
        energy += double(x[i]) * x[i];
    return energy <= length * kSilence;
}

// Picks the input frame the next grain is centred on: the natural continuation while it is close
// enough to the target, otherwise the most similar spot within the search radius of the target.
qint64 RealtimeShifter::chooseCentre(qint64 target)
{
    if (m_grains == 0)
        return target;
    const qint64 grain = m_grain;
    // One grain after the last centre, the new rising half covers the same input as the pending
    // falling half, so the join reproduces the input.
    const qint64 natural = m_lastGrainCentre + grain;
    const qint64 oldest = m_inputWritten - m_inputLength;
    // Without a full grain of held input after the last centre there is nothing to compare
    // against.
    if (m_lastGrainCentre < oldest || m_inputWritten - m_lastGrainCentre < grain)
        return target;

    // Across silence there is no waveform to keep in step with: jump to the target, unless
    // the continuation can carry on into sound that the jump would cut.
    if (isSilent(m_lastGrainCentre, m_grain)) {
        if (isSilent(target - grain, m_grain))
            return target;
        // The continuation may trail the target by at most four grains and must stay inside the
        // held input. If those limits move it into sound, it would cut in there anyway, so the
        // target is used.
        const qint64 clamped = std::clamp(natural, std::max(target - 4 * grain, oldest + grain), m_inputWritten - grain);
        if (clamped != natural && !isSilent(clamped - grain, m_grain))
            return target;
        return clamped;
    }
    // Drift is tolerated up to the radius, so searches are rare. At 48 kHz with stretch 2 and
    // pitch 0, targets run 240, 480, 720 against continuations 480, 960, 1440: the first two are
    // kept and the third, 720 away, starts a search.
    if (std::abs(target - natural) <= m_searchRadius)
        return natural;

    ++m_searches;
    const qint64 lo = target - m_searchRadius;
    const qint64 hi = target + m_searchRadius;
    if (hi <= lo)
        return lo;
    const int length = int(std::min<qint64>(m_inputWritten - m_lastGrainCentre, 2 * grain));
    const qint64 preferred = std::clamp(target, lo, hi);
    const qint64 inMask = m_inputLength - 1;

    const int m = m_decimation;
    if (m >= 2) {
        // Moves the reference up to the start of a decimated group: with m = 3 and a last centre
        // of 481, d is 2 and the reference starts at decimated sample 483 / 3 = 161.
        const qint64 d = (m - m_lastGrainCentre % m) % m;
        const int coarseLength = int((length - d) / m);
        // Candidate j stands for the centre j x m - d + grain.
        const auto floorDiv = [](qint64 a, qint64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        // Rounds the lower bound up and the upper bound down so that coarse candidates stay within
        // lo to hi. Near the stream start these values can be negative, where plain division would
        // round towards zero.
        const qint64 jLo = -floorDiv(-(lo - grain + d), m);
        const qint64 jHi = floorDiv(hi - grain + d, m);
        if (coarseLength >= 8 && jHi >= jLo) {
            const qint64 jPreferred = floorDiv(preferred - grain + d, m);
            const qint64 best = bestCandidate(m_decimated.data(), m_decimatedLength - 1, (m_lastGrainCentre + d) / m,
                                              jLo, jHi - jLo + 1, jPreferred - jLo, coarseLength);
            const qint64 coarse = (jLo + best) * m - d + grain;
            // The coarse winner is only exact to about m frames, so at most 2m + 1 centres around
            // it are tried at full rate. At 48 kHz that means about 320 runs of 320 samples plus 7
            // of 960, where a direct search would take 961 of 960.
            const qint64 fineLo = std::max(lo, coarse - m);
            const qint64 fineHi = std::min(hi, coarse + m);
            if (fineHi < fineLo)
                return std::clamp(coarse, lo, hi);
            return fineLo
                + bestCandidate(m_mono.data(), inMask, m_lastGrainCentre, fineLo - grain, fineHi - fineLo + 1,
                                coarse - fineLo, length);
        }
    }
    return lo + bestCandidate(m_mono.data(), inMask, m_lastGrainCentre, lo - grain, hi - lo + 1, preferred - lo, length);
}

// Scores each candidate by normalised cross-correlation, so loudness does not favour one. Needs
// count and length of at least 1.
qint64 RealtimeShifter::bestCandidate(const float *ring, qint64 mask, qint64 referenceStart, qint64 candidateStart,
                                      qint64 count, qint64 preferred, int length) const
{
    const float *ref = ring + (referenceStart & mask);
    double refEnergy = 0.0;
    for (int i = 0; i < length; ++i)
        refEnergy += double(ref[i]) * ref[i];
    const double quiet = length * kSilence;
    if (refEnergy <= quiet)
        return std::clamp<qint64>(preferred, 0, count - 1);

    const float *first = ring + (candidateStart & mask);
    double energy = 0.0;
    for (int i = 0; i < length; ++i)
        energy += double(first[i]) * first[i];

    qint64 best = 0;
    // Lies below the lowest possible correlation of -1, so the first candidate is taken whatever
    // its score.
    double bestScore = -2.0;
    for (qint64 k = 0; k < count; ++k) {
        // Each candidate run is contiguous in the doubled ring, wherever it starts.
        const float *run = ring + ((candidateStart + k) & mask);
        if (k > 0) {
            // Slides the energy by one sample, dropping the one that left and adding the one that
            // entered. The floor at 0 catches rounding that would otherwise turn it negative.
            const float *previous = ring + ((candidateStart + k - 1) & mask);
            energy = std::max(0.0, energy - double(previous[0]) * previous[0]
                                       + double(run[length - 1]) * run[length - 1]);
        }
        double score = 0.0;
        // A quiet candidate keeps score 0, which avoids dividing by almost nothing and ranks it
        // above runs of opposite phase.
        if (energy > quiet) {
            double dot = 0.0;
            for (int i = 0; i < length; ++i)
                dot += double(ref[i]) * run[i];
            score = dot / std::sqrt(refEnergy * energy);
        }
        if (score > bestScore + kTieMargin
            || (score >= bestScore - kTieMargin && std::abs(k - preferred) < std::abs(best - preferred))) {
            best = k;
            // Keeps the higher score when a tie is won by distance, so a chain of near ties cannot
            // lower the bar step by step.
            bestScore = std::max(bestScore, score);
        }
    }
    return best;
}

} // namespace cv::dsp
