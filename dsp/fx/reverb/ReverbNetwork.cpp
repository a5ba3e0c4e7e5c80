/*
 * Runs a stereo or mono reverb made of sixteen modulated delay lines whose outputs feed back into
 * each other. Each input sample enters a ring that is read at the pre-delay and at eight tap
 * times; the taps form the early output, and the pre-delayed signal passes through four all-passes
 * into the lines. Line reads give the late output, then are damped, mixed by a Hadamard transform
 * and written back. configure comes first, then retargetGeometry, then retargetDamping, which
 * reads the new line lengths; snap skips the glides. processBlock takes frames singly while a
 * glide runs and otherwise hands the block to a vectorised path that shares the same rings, filter
 * states and oscillators.
 */
#include "dsp/fx/reverb/ReverbNetwork.h"

#include "core/SimdPath.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {

constexpr double kNetworkPi = 3.141592653589793;
// Four cache lines apart: sixteen lines cover 64 sets.
constexpr int kCacheStagger = 64;

// Base line lengths in milliseconds, in ascending order. retargetGeometry forces each line to be
// longer than the one before it, so an entry out of order would be pushed up past its neighbour
// instead of keeping its own length.
constexpr double kLineMs[ReverbNetwork::kLines] = {31.7, 34.9, 38.3, 41.9, 45.7, 49.3, 53.9, 58.1,
                                                   63.7, 68.9, 74.3, 80.9, 87.7, 94.3, 102.1, 110.9};
// All-pass delays in milliseconds, one row per side. The rows differ, so the same input on both
// sides is diffused differently.
constexpr double kAllPassMs[2][ReverbNetwork::kAllPasses] = {{2.3, 3.7, 5.9, 8.3}, {2.7, 4.1, 5.3, 7.9}};
// Tap times in milliseconds after the pre-delay, one row per side. The first tap falls exactly on
// the pre-delay; the last must stay the longest of its row, because configure sizes the input ring
// from it.
constexpr double kTapMs[2][ReverbNetwork::kTaps] = {{0, 4.3, 9.7, 13.9, 19.1, 26.3, 33.7, 43.1},
                                                    {0, 5.3, 8.9, 15.7, 21.1, 24.7, 36.1, 41.3}};
// Signed tap gains matching kTapMs slot for slot. The plain and the vector code sum the products
// in the same pairs.
const std::array<float, ReverbNetwork::kTaps> kTapGains[2] = {
    {1.0f, -0.82f, 0.71f, 0.62f, -0.55f, 0.47f, -0.4f, 0.33f},
    {1.0f, 0.8f, -0.73f, 0.6f, 0.53f, -0.48f, 0.41f, -0.35f}};
// The longest line at the largest room scale (1.2 x 110.9 ms), with a 2 % margin.
constexpr double kLongestLineMs = 133.08;

// +1 when i AND mask has an even number of set bits: rows of a Hadamard matrix, so the
// input and output gain vectors are mutually orthogonal.
float sign(int mask, int i) { return (__builtin_popcount(unsigned(i & mask)) & 1) ? -1.0f : 1.0f; }

// Trial division: small and even numbers are settled first, so the loop needs odd divisors only.
bool isPrime(int n)
{
    if (n < 2)
        return false;
    if (n < 4)
        return true;
    if (n % 2 == 0)
        return false;
    // Divisors up to the square root are enough: 49 is tried with 3, 5 and 7, and the test d * d
    // <= n must include equality for 7 to be reached.
    for (int d = 3; d * d <= n; d += 2)
        if (n % d == 0)
            return false;
    return true;
}

// One stage of the unnormalised fast Walsh-Hadamard transform of sixteen values; a
// constant span lets the compiler unroll and vectorise it.
template<int Span>
inline void butterflies(float *f)
{
    // Works in place on pairs Span apart: with Span 1 these are (0,1), (2,3) and so on, with Span
    // 8 they are (0,8), (1,9) and so on. Sums go to the lower slot, differences to the upper.
    for (int i = 0; i < ReverbNetwork::kLines; i += 2 * Span)
        for (int j = i; j < i + Span; ++j) {
            // Both values are copied first because f[j] is overwritten before the difference is
            // taken.
            const float p = f[j];
            const float q = f[j + Span];
            f[j] = p + q;
            f[j + Span] = p - q;
        }
}

// The sum of y[i] x gain[i] over the sixteen lines, added pairwise so that it runs as a
// few vector operations rather than one long chain of dependent additions.
inline float signedSum(const float *y, const float *gain)
{
    // Lines j and j + 8 are joined first, then j and j + 4, then the last four. signedSumWide
    // follows the same pairing, so a change here belongs there too.
    float s[8];
    for (int j = 0; j < 8; ++j)
        s[j] = y[j] * gain[j] + y[j + 8] * gain[j + 8];
    for (int j = 0; j < 4; ++j)
        s[j] += s[j + 4];
    return (s[0] + s[2]) + (s[1] + s[3]);
}

// Added pairwise: one long chain of dependent additions would hold up the frame.
inline float pairwiseSum(const float *t)
{
    return ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
}

// Returns n itself when it is already prime, otherwise the next prime above it.
int nextPrime(int n)
{
    while (!isPrime(n))
        ++n;
    return n;
}

// Gates the functions compiled for AVX2 and FMA. They must only be entered when this is true,
// since a processor without these instructions faults on them.
bool wide()
{
    return core::simdAllows(core::SimdPath::Avx2);
}

// Gates the AVX-512 helpers. It is asked from inside processSteadyWide only, so AVX2 has already
// been granted by then.
bool wide512()
{
    return core::simdAllows(core::SimdPath::Avx512);
}

} // namespace

// The reference points at a static table, so it stays valid for the life of the program.
const std::array<float, ReverbNetwork::kTaps> &ReverbNetwork::firstSideTapGains() { return kTapGains[0]; }

// Sizes all buffers for the largest settings, so later retargets need no allocation. It leaves no
// targets behind: retargetGeometry and retargetDamping must follow, and then snap if the sound is
// to start at its settings without a glide.
void ReverbNetwork::configure(double sampleRate, int groupIndex, bool stereo)
{
    m_rate = sampleRate;
    m_group = groupIndex;
    m_stereo = stereo;
    // Gives networks with different group indices different line lengths: index 0 keeps the table,
    // index 2 stretches the lines by 7.4 %.
    m_sizeFactor = 1.0 + 0.037 * groupIndex;
    const double ms = sampleRate * 0.001;

    for (int s = 0; s < (stereo ? 2 : 1); ++s) {
        Side &side = m_sides[static_cast<size_t>(s)];
        // Room for the longest pre-delay plus the last tap at the largest room scale.
        const int c = int((kTapMs[s][kTaps - 1] * 1.2 + 250.0) * ms);
        // At 48 kHz the first side needs (43.1 x 1.2 + 250) x 48 = 14482 frames, plus eight spare.
        // A size that comes out at zero or below is replaced by one.
        side.input.allocate(c + 8 <= 0 ? 1 : c + 8);
        for (int a = 0; a < kAllPasses; ++a) {
            // Never shorter than one frame, because the all-pass is read at length - 1. At 48 kHz,
            // 2.3 ms gives 110.4, rounded to 110 frames.
            const int length = std::max(1, int(std::lround(ms * kAllPassMs[s][a])));
            side.allPassLength[static_cast<size_t>(a)] = length;
            side.allPass[static_cast<size_t>(a)].allocate(length + 1);
        }
    }
    // At 48 kHz and group 0 this is 6539 frames, so the capacity is 6603 and the line size below
    // becomes 8192.
    const int c = int((m_sizeFactor * kLongestLineMs * 1.02 + 0.5) * ms);
    const int capacity = c + 64 <= 0 ? 1 : c + 64;
    m_lineSize = 1;
    // A power of two lets a bitwise AND with m_lineMask wrap any index, negative ones included.
    // The limit of 2^26 ends the loop for huge rates and keeps the largest line start, 15 x 2^26,
    // inside an int.
    while (m_lineSize < capacity + 4 && m_lineSize < (1 << 26))
        m_lineSize <<= 1;
    m_lineMask = m_lineSize - 1;
    // The lines share one contiguous store, so a single gather can read from eight lines at once
    // through their start offsets.
    m_lineStore.assign(static_cast<size_t>(m_lineSize) * kLines, 0.0f);
    for (int i = 0; i < kLines; ++i) {
        m_lineStart[static_cast<size_t>(i)] = i * m_lineSize;
        // The lines advance in step; started at the same index their writes would all fall
        // into one cache set every frame. Where a line starts is invisible in its output.
        m_lineStagger[static_cast<size_t>(i)] = (i * kCacheStagger) & m_lineMask;
    }
    // Leaves room for the modulation swing and the interpolator's neighbours.
    m_longestLine = c + 64 - int(ms * 0.5) - 16;

    for (int i = 0; i < kLines; ++i) {
        const size_t k = static_cast<size_t>(i);
        m_inputGain1[k] = 0.25f * sign(5, i);
        m_inputGain2[k] = 0.25f * sign(10, i);
        m_outputGain1[k] = sign(3, i);
        m_outputGain2[k] = sign(12, i);
        m_increment[k] = 2.0 * std::sin(kNetworkPi * (0.23 + 0.071 * i) / sampleRate);
    }
    // Glide lengths: 400 ms for delays and 50 ms for damping, or 19200 and 2400 frames at 48 kHz.
    // The retarget methods divide by them, hence the minimum of one.
    m_geometryLength = std::max(1, int(ms * 400.0));
    m_dampingLength = std::max(1, int(ms * 50.0));
    m_geometry = {};
    m_damping = {};
    m_geometryRemaining = 0;
    m_dampingRemaining = 0;
    // Has to come last: it uses the group index, the new buffer masks and the line store set up
    // above.
    clear();
}

// Silences the network and puts write positions and oscillator phases back to fixed starting
// values, so the same input gives the same output after each clear. Delays, coefficients and
// glides in progress are left alone.
void ReverbNetwork::clear()
{
    for (size_t s = 0; s < m_sides.size(); ++s) {
        Side &side = m_sides[s];
        side.input.clear();
        // The multiplication binds tighter than the AND. Side 0 starts at index 128 and side 1 at
        // 640 where the mask is large enough, which spreads the rings over cache sets as
        // m_lineStagger does for the lines.
        side.input.writeIndex = int(s * 8 + 2) * kCacheStagger & side.input.mask;
        for (size_t k = 0; k < side.allPass.size(); ++k) {
            side.allPass[k].clear();
            // All-pass rings start sixteen samples, one cache line, apart: index 16 for the first
            // of side 0 and 80 for the first of side 1, before masking.
            side.allPass[k].writeIndex = int(s * 4 + k + 1) * kCacheStagger / 4 & side.allPass[k].mask;
        }
    }
    std::fill(m_lineStore.begin(), m_lineStore.end(), 0.0f);
    m_lineWrite = 0;
    for (int i = 0; i < kLines; ++i) {
        const size_t k = static_cast<size_t>(i);
        m_hfState[k] = 0.0f;
        m_lfState[k] = 0.0f;
        // Start phases in radians: neighbouring lines are 2.399963 apart, so their sways do not
        // coincide, and the group offset separates one network from the next.
        const double p = 0.61 * m_group + 2.399963 * i;
        m_sine[k] = std::sin(p);
        m_cosine[k] = std::cos(p);
    }
}

// Works out new line lengths, pre-delay and tap delays in frames and starts a glide towards them
// from wherever the delays are now. A call in the middle of a glide therefore bends it without a
// jump and restarts the full glide time. The damping gains depend on the line lengths, so
// retargetDamping has to follow.
void ReverbNetwork::retargetGeometry(const Settings &settings)
{
    const double ms = m_rate * 0.001;
    // Maps room size 0 to 1 onto a length factor of 0.3 to 1.2; 0.5 gives 0.75. The upper end must
    // agree with the 1.2 used for buffer sizes in configure.
    const double scale = std::clamp(settings.roomSize, 0.0, 1.0) * 0.8999999999999999 + 0.3;
    double targets[kGeometrySlots];
    int previous = 0;
    for (int i = 0; i < kLines; ++i) {
        const int t = int(std::lround(scale * kLineMs[i] * m_sizeFactor * ms));
        const int n = nextPrime(std::max({t, 5, previous + 1}));
        // The buffer limit takes precedence: a length cut to m_longestLine need not be prime. The
        // stored value is also the floor for the next line.
        previous = std::min(n, m_longestLine);
        targets[i] = previous;
    }
    const double preDelay = double(std::lround(std::clamp(settings.preDelay, 0.0, 250.0) * ms));
    targets[kPreDelaySlot] = preDelay;
    // Both rows are filled even for a mono network. Taps follow the room scale but not the group's
    // size factor, and the pre-delay is added so that a tap slot holds the complete delay from the
    // input.
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < kTaps; ++k)
            targets[kTapSlot + s * kTaps + k] = double(std::lround(scale * kTapMs[s][k] * ms)) + preDelay;
    for (size_t i = 0; i < kGeometrySlots; ++i) {
        m_geometry.target[i] = targets[i];
        m_geometry.step[i] = (targets[i] - m_geometry.current[i]) / m_geometryLength;
    }
    m_geometryRemaining = m_geometryLength;
}

// Turns decay and damping settings into gains and filter coefficients for each line and starts a
// short glide to them. It reads the target line lengths rather than the gliding ones, so it must
// run after retargetGeometry whenever both change.
void ReverbNetwork::retargetDamping(const Settings &settings)
{
    const double fs = m_rate;
    const double t60 = std::max(0.05, settings.decay);
    // Extra decay rate of the damped band: a damping of d shortens its decay time to (1 - 0.9 d)
    // of the overall one. Zero gives no extra loss, 0.5 turns 2 s into 1.1 s, and 1 leaves a
    // tenth. The factor 0.9 keeps the divisor above zero.
    const double kH = 1.0 / (1.0 - 0.9 * std::clamp(settings.dampingHf, 0.0, 1.0)) - 1.0;
    const double kL = 1.0 / (1.0 - 0.9 * std::clamp(settings.dampingLf, 0.0, 1.0)) - 1.0;
    float targets[kDampingSlots];
    for (int i = 0; i < kLines; ++i) {
        // A signal passes a line of N frames rate / N times a second, so each pass may lose N /
        // rate of the 60 dB per decay time. With 4800 frames at 48 kHz and 2 s, x is -0.3 and the
        // gain 10^-0.15, about 0.708.
        const double x = -3.0 * m_geometry.target[static_cast<size_t>(i)] / fs;
        const double g = std::pow(10.0, x / t60);
        const double gH = std::pow(10.0, kH * x / t60);
        const double gL = std::pow(10.0, kL * x / t60);
        // Stronger damping moves the high corner down and the low corner up, by the square root of
        // the band gain. The limit of 0.49 x rate keeps the tangent below its pole at half the
        // sample rate.
        const double hfCorner = std::min(0.49 * fs, std::sqrt(gH) * settings.hfFrequency);
        const double lfCorner = std::min(0.49 * fs, settings.lfFrequency / std::sqrt(gL));
        const double tH = std::tan(kNetworkPi * hfCorner / fs);
        const double tL = std::tan(kNetworkPi * lfCorner / fs);
        targets[kGainSlot + i] = float(g);
        targets[kHfGainSlot + i] = float(gH);
        // Coefficient of a one-pole low-pass with a trapezoidal integrator: between 0 and 1 for a
        // positive corner, and 0.5 at a quarter of the sample rate, where the tangent is one.
        targets[kHfCoefficientSlot + i] = float(tH / (tH + 1.0));
        targets[kLfGainSlot + i] = float(gL);
        targets[kLfCoefficientSlot + i] = float(tL / (tL + 1.0));
    }
    // The all-pass coefficient stays at 0.65 or less; it has to remain below one for the recursion
    // to die away.
    targets[kDiffusionSlot] = float(std::clamp(settings.diffusion, 0.0, 1.0) * 0.65);
    // Swing of the read position in frames, at most half a millisecond or 24 frames at 48 kHz.
    // configure holds back the same amount when it sets m_longestLine.
    targets[kDepthSlot] = float(fs * 0.0005 * std::clamp(settings.modulation, 0.0, 1.0));
    for (size_t i = 0; i < kDampingSlots; ++i) {
        m_damping.target[i] = targets[i];
        m_damping.step[i] = (targets[i] - m_damping.current[i]) / float(m_dampingLength);
    }
    m_dampingRemaining = m_dampingLength;
}

// Copies the resting pre-delay and both rows of taps as whole frames: index 0 is the pre-delay,
// then eight taps per side. It relies on the tap slots following the pre-delay slot directly. It
// must run whenever the delays come to rest, since the steady reads use these integers alone.
void ReverbNetwork::settleDelays()
{
    for (int i = 0; i < 1 + 2 * kTaps; ++i)
        m_steadyDelay[static_cast<size_t>(i)] = int(m_geometry.current[static_cast<size_t>(kPreDelaySlot + i)]);
}

// Sum of the line lengths in frames, taken from the targets: it changes at once on a retarget,
// while the sounding lengths are still gliding.
double ReverbNetwork::lineLengthSum() const
{
    double sum = 0.0;
    for (int i = 0; i < kLines; ++i)
        sum += m_geometry.target[static_cast<size_t>(i)];
    return sum;
}

// Ends both glides at their targets without touching the audio in the buffers. The whole-frame
// delays are refreshed after the copy, as the next frame already reads with them.
void ReverbNetwork::snap()
{
    m_geometry.current = m_geometry.target;
    m_geometry.step.fill(0.0);
    settleDelays();
    m_damping.current = m_damping.target;
    m_damping.step.fill(0.0f);
    m_geometryRemaining = 0;
    m_dampingRemaining = 0;
}

// Built twice: for processors with AVX2 and FMA, and plain; the lines are laid out so
// that both compilations vectorise the work across the sixteen lines.
namespace {

// The eight taps of a side at whole-frame delays, summed in the pairs of pairwiseSum.
[[gnu::target("avx2,fma")]] float tapSumWide(const float *buffer, int at, int mask, const int *delays,
                                             const float *gains)
{
    // Index of each tap in the ring. The AND also brings negative differences back into range, as
    // in the scalar reads.
    const __m256i index = _mm256_and_si256(
        _mm256_sub_epi32(_mm256_set1_epi32(at), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(delays))),
        _mm256_set1_epi32(mask));
    const __m256 t = _mm256_mul_ps(_mm256_i32gather_ps(buffer, index, 4), _mm256_loadu_ps(gains));
    // Adds neighbours, then pairs of neighbours, then the two halves of the vector, which is the
    // order used by pairwiseSum.
    const __m256 pairs = _mm256_add_ps(t, _mm256_permute_ps(t, 0xB1));
    const __m256 quads = _mm256_add_ps(pairs, _mm256_permute_ps(pairs, 0x4E));
    return _mm_cvtss_f32(_mm_add_ss(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1)));
}

} // namespace

namespace {

// Reads one sample per lane at (b + k) within a ring beginning at start. The wrap is applied
// before the start is added, because the mask belongs to a single line and not to the whole store.
[[gnu::target("avx2,fma")]] inline __m256 gatherLine(const float *store, __m256i start, __m256i b, int k, __m256i mask)
{
    const __m256i at = _mm256_add_epi32(start, _mm256_and_si256(_mm256_add_epi32(b, _mm256_set1_epi32(k)), mask));
    return _mm256_i32gather_ps(store, at, 4);
}

// The eight values at (first + j) & mask, j = 0..7: one load where they do not wrap.
[[gnu::target("avx2,fma")]] inline __m256 loadRun(const float *buffer, int first, int mask)
{
    const int i = first & mask;
    // The last lane sits at i + 7. With a mask of 1023, a run from 1016 ends exactly on the last
    // sample and is loaded plainly; one from 1017 wraps and needs the gather.
    if (i + 7 <= mask)
        return _mm256_loadu_ps(buffer + i);
    const __m256i index =
        _mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                         _mm256_set1_epi32(mask));
    return _mm256_i32gather_ps(buffer, index, 4);
}

// The first `count` lanes of v to buffer[(first + j) & mask].
[[gnu::target("avx2,fma")]] inline void storeRing(float *buffer, int first, int mask, __m256 v, int count)
{
    const int i = first & mask;
    // Only a full, unwrapped group may use the vector store. With fewer lanes it would overwrite
    // older samples beyond `count` that are still to be read, and across the end it would leave
    // the ring.
    if (count == 8 && i + 7 <= mask) {
        _mm256_storeu_ps(buffer + i, v);
        return;
    }
    alignas(32) float lane[8];
    _mm256_store_ps(lane, v);
    for (int j = 0; j < count; ++j)
        buffer[(first + j) & mask] = lane[j];
}

// Writes exactly `count` values, so the last partial group of a block does not run past the end of
// the output.
[[gnu::target("avx2,fma")]] inline void storeRun(float *out, __m256 v, int count)
{
    if (count == 8) {
        _mm256_storeu_ps(out, v);
        return;
    }
    alignas(32) float lane[8];
    _mm256_store_ps(lane, v);
    std::copy(lane, lane + count, out);
}

// Four-point Lagrange interpolation at fraction f between p0 and p1, m1 and m2 the two
// samples before p0: smooth enough that the slow modulation of the read position adds no
// audible zipper.
[[gnu::target("avx2,fma")]] inline __m256 lagrange(__m256 f, __m256 p0, __m256 p1, __m256 m1, __m256 m2)
{
    // The polynomial through (-1, p1), (0, p0), (1, m1), (2, m2) in Horner form.
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 third = _mm256_set1_ps(1.0f / 3.0f);
    const __m256 sixth = _mm256_set1_ps(1.0f / 6.0f);
    // At f = 0 the result is p0 and at f = 1 it is m1, the next older sample, so a growing
    // fraction lengthens the delay. This is the polynomial that runLines writes out in factored
    // form.
    const __m256 c3 = _mm256_fmadd_ps(_mm256_sub_ps(m2, p1), sixth, _mm256_mul_ps(_mm256_sub_ps(p0, m1), half));
    const __m256 c2 = _mm256_fmsub_ps(_mm256_add_ps(p1, m1), half, p0);
    const __m256 c1 = _mm256_fnmadd_ps(m2, sixth, _mm256_fnmadd_ps(p1, third, _mm256_fnmadd_ps(p0, half, m1)));
    return _mm256_fmadd_ps(f, _mm256_fmadd_ps(f, _mm256_fmadd_ps(f, c3, c2), c1), p0);
}

// Rows become columns.
[[gnu::target("avx2,fma")]] inline void transpose8(__m256 r[8])
{
    // Interleaves neighbouring rows, gathers groups of four, then exchanges 128-bit halves.
    // Applying it twice restores the original, which processSteadyWide uses to switch between one
    // vector per frame and one per line.
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// signedSum of sixteen values held in two vectors, added in the same pairs.
[[gnu::target("avx2,fma")]] inline float signedSumWide(__m256 y0, __m256 y1, const float *gain)
{
    // The aligned loads require the gain arrays to start on a 32-byte boundary.
    const __m256 s = _mm256_add_ps(_mm256_mul_ps(y0, _mm256_load_ps(gain)), _mm256_mul_ps(y1, _mm256_load_ps(gain + 8)));
    const __m128 t = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    const __m128 u = _mm_add_ps(t, _mm_movehl_ps(t, t));
    return _mm_cvtss_f32(_mm_add_ss(u, _mm_shuffle_ps(u, u, 1)));
}

} // namespace

// Computes one frame in any state, gliding or at rest, and picks the plain or AVX2 line section.
// Early and late parts are returned separately, and on a mono network the second channel of both
// is zero.
void ReverbNetwork::processFrame(const float input[2], float early[2], float late[2])
{
    // On the frame that completes the glide the integer delays are refreshed before the reads
    // below, which switch to them as soon as the counter is zero.
    if (m_geometryRemaining > 0) {
        m_geometry.advance(m_geometryRemaining);
        if (m_geometryRemaining == 0)
            settleDelays();
    }
    m_damping.advance(m_dampingRemaining);
    const double *geometry = m_geometry.current.data();
    const float *damping = m_damping.current.data();

    const int sides = m_stereo ? 2 : 1;
    float diffused[2] = {0.0f, 0.0f};
    early[0] = early[1] = 0.0f;
    const float a = damping[kDiffusionSlot];
    for (int s = 0; s < sides; ++s) {
        Side &side = m_sides[static_cast<size_t>(s)];
        // The sample is stored before the reads, so a delay of zero returns the current input.
        side.input.write(input[s]);
        float x;
        if (m_geometryRemaining == 0) {
            // At rest every delay is a whole number of frames (the targets are rounded), so
            // the reads need no interpolation.
            const float *buffer = side.input.buffer.data();
            const int at = side.input.writeIndex;
            const int mask = side.input.mask;
            const int *delays = m_steadyDelay.data() + 1 + s * kTaps;
            x = buffer[(at - m_steadyDelay[0]) & mask];
            if (wide()) {
                early[s] = tapSumWide(buffer, at, mask, delays, kTapGains[s].data());
            } else {
                float taps[kTaps];
                for (int k = 0; k < kTaps; ++k)
                    taps[k] = buffer[(at - delays[k]) & mask] * kTapGains[s][static_cast<size_t>(k)];
                early[s] = pairwiseSum(taps);
            }
        } else {
            // While gliding, delays are fractional, so each read interpolates between two samples.
            x = side.input.readLinear(geometry[kPreDelaySlot]);
            float taps[kTaps];
            for (int k = 0; k < kTaps; ++k)
                taps[k] =
                    side.input.readLinear(geometry[kTapSlot + s * kTaps + k]) * kTapGains[s][static_cast<size_t>(k)];
            early[s] = pairwiseSum(taps);
        }
        for (int k = 0; k < kAllPasses; ++k) {
            DelayLine &line = side.allPass[static_cast<size_t>(k)];
            // The read comes before the write, when the newest stored sample is the previous
            // frame's. Going length - 1 back from it therefore gives a loop of exactly `length`
            // frames.
            const float delayed = line.read(side.allPassLength[static_cast<size_t>(k)] - 1);
            const float v = x - a * delayed;
            line.write(v);
            // With a coefficient of zero the stage is a plain delay, so turning diffusion off does
            // not shorten the path into the lines.
            x = a * v + delayed;
        }
        diffused[s] = x;
    }

    if (wide())
        runLinesWide(diffused, late, damping[kDepthSlot], geometry, damping);
    else
        runLines(diffused, late, damping[kDepthSlot], geometry, damping);
}

void ReverbNetwork::runLines(const float diffused[2], float late[2], double depth, const double *geometry,
                             const float *damping)
{
    alignas(32) float frac[kLines];
    alignas(32) int whole[kLines];
    for (int i = 0; i < kLines; ++i) {
        // The cosine step must use the sine just updated. That order keeps the amplitude bounded
        // for as long as the network runs; using the old sine would make the swing grow steadily.
        m_sine[static_cast<size_t>(i)] += m_increment[static_cast<size_t>(i)] * m_cosine[static_cast<size_t>(i)];
        m_cosine[static_cast<size_t>(i)] -= m_increment[static_cast<size_t>(i)] * m_sine[static_cast<size_t>(i)];
        // One frame is taken off because the lines are read before this frame's write: a length of
        // 1151 with no swing reads 1150 behind the newest sample.
        const double d = m_sine[static_cast<size_t>(i)] * depth + geometry[i] - 1.0;
        // The cast cuts towards zero, which is the floor needed for a fraction between 0 and 1 as
        // long as the delay is not negative.
        whole[i] = int(d);
        frac[i] = float(d - whole[i]);
    }
    const float *store = m_lineStore.data();
    alignas(32) float y[kLines];
    alignas(32) float f[kLines];
    for (int i = 0; i < kLines; ++i) {
        const float *line = store + m_lineStart[static_cast<size_t>(i)];
        // Index of p0. Larger indices are newer, so p1 is one frame younger and m1 and m2 are
        // older; the masks below wrap an index that has gone negative.
        const int b = m_lineWrite + m_lineStagger[static_cast<size_t>(i)] - whole[i];
        const float p0 = line[b & m_lineMask];
        const float p1 = line[(b + 1) & m_lineMask];
        const float m1 = line[(b - 1) & m_lineMask];
        const float m2 = line[(b - 2) & m_lineMask];
        // Four-point Lagrange interpolation: smooth enough that the slow modulation of the
        // read position adds no audible zipper.
        const float fr = frac[i];
        y[i] = (fr + 1) * (fr - 1) * (fr - 2) * 0.5f * p0 - fr * (fr - 1) * (fr - 2) * (1.0f / 6.0f) * p1 -
               (fr + 1) * fr * (fr - 2) * 0.5f * m1 + (fr + 1) * fr * (fr - 1) * (1.0f / 6.0f) * m2;
    }
    for (int i = 0; i < kLines; ++i) {
        const float v = y[i];
        // High damping: lp is the low-pass part, and the rest is scaled by the high gain, so a
        // gain of one returns v unchanged. Adding u twice to the state is the trapezoidal update
        // and must happen after lp is formed.
        float u = (v - m_hfState[static_cast<size_t>(i)]) * damping[kHfCoefficientSlot + i];
        const float lp = m_hfState[static_cast<size_t>(i)] + u;
        m_hfState[static_cast<size_t>(i)] = lp + u;
        const float z = lp + (v - lp) * damping[kHfGainSlot + i];
        // Low damping works on the result of the high stage with the roles reversed: the low part
        // is scaled and the remainder passes.
        u = (z - m_lfState[static_cast<size_t>(i)]) * damping[kLfCoefficientSlot + i];
        const float lp2 = m_lfState[static_cast<size_t>(i)] + u;
        m_lfState[static_cast<size_t>(i)] = lp2 + u;
        f[i] = (lp2 * damping[kLfGainSlot + i] + (z - lp2)) * damping[kGainSlot + i];
    }
    // The outputs use the reads before damping, so the first pass through a line is heard without
    // its loop losses.
    late[0] = signedSum(y, m_outputGain1.data());
    late[1] = m_stereo ? signedSum(y, m_outputGain2.data()) : 0.0f;

    // Together the four stages form the sixteen-point Hadamard transform, which multiplies the
    // energy by 16. The factor 0.25 at the write undoes this, so the decay is set by the damping
    // gains alone.
    butterflies<1>(f);
    butterflies<2>(f);
    butterflies<4>(f);
    butterflies<8>(f);

    // Advancing first makes m_lineWrite the position of the newest sample, which is what the reads
    // of the next frame count back from.
    m_lineWrite = (m_lineWrite + 1) & m_lineMask;
    float *out = m_lineStore.data();
    for (int i = 0; i < kLines; ++i) {
        float w = diffused[0] * m_inputGain1[static_cast<size_t>(i)] + f[i] * 0.25f;
        if (m_stereo)
            w += diffused[1] * m_inputGain2[static_cast<size_t>(i)];
        out[m_lineStart[static_cast<size_t>(i)] + ((m_lineWrite + m_lineStagger[static_cast<size_t>(i)]) & m_lineMask)] =
            w;
    }
}

// The line section eight lines to a vector: the same operations in the same order as
// runLines, with the sixty-four reads of a frame as eight gathers.
[[gnu::target("avx2,fma")]] void ReverbNetwork::runLinesWide(const float diffused[2], float late[2], double depth,
                                                             const double *geometry, const float *damping)
{
    const __m256d dep = _mm256_set1_pd(depth);
    const __m256d one = _mm256_set1_pd(1.0);
    __m128i wholeQ[4];
    __m128 fracQ[4];
    // Phases are kept in double precision, four to a vector. The aligned loads and stores need the
    // oscillator arrays on 32-byte boundaries; the line lengths are read without that demand.
    for (int q = 0; q < 4; ++q) {
        double *sine = m_sine.data() + 4 * q;
        double *cosine = m_cosine.data() + 4 * q;
        const __m256d inc = _mm256_load_pd(m_increment.data() + 4 * q);
        __m256d s = _mm256_load_pd(sine);
        __m256d c = _mm256_load_pd(cosine);
        s = _mm256_add_pd(s, _mm256_mul_pd(inc, c));
        c = _mm256_sub_pd(c, _mm256_mul_pd(inc, s));
        _mm256_store_pd(sine, s);
        _mm256_store_pd(cosine, c);
        const __m256d d = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(s, dep), _mm256_loadu_pd(geometry + 4 * q)), one);
        // Truncates like the integer cast in runLines, so both pick the same whole delay and
        // fraction.
        wholeQ[q] = _mm256_cvttpd_epi32(d);
        fracQ[q] = _mm256_cvtpd_ps(_mm256_sub_pd(d, _mm256_cvtepi32_pd(wholeQ[q])));
    }

    const float *store = m_lineStore.data();
    const __m256i mask = _mm256_set1_epi32(m_lineMask);
    const __m256i write = _mm256_set1_epi32(m_lineWrite);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 sixth = _mm256_set1_ps(1.0f / 6.0f);
    const __m256 onef = _mm256_set1_ps(1.0f);
    const __m256 twof = _mm256_set1_ps(2.0f);
    __m256 y[2];
    __m256 f[2];
    for (int h = 0; h < 2; ++h) {
        // The first argument becomes the upper half, so the odd quarter is named first to keep the
        // lines in ascending lane order.
        const __m256i whole = _mm256_set_m128i(wholeQ[2 * h + 1], wholeQ[2 * h]);
        const __m256 fr = _mm256_set_m128(fracQ[2 * h + 1], fracQ[2 * h]);
        const __m256i start = _mm256_load_si256(reinterpret_cast<const __m256i *>(m_lineStart.data() + 8 * h));
        const __m256i b = _mm256_sub_epi32(
            _mm256_add_epi32(write, _mm256_load_si256(reinterpret_cast<const __m256i *>(m_lineStagger.data() + 8 * h))),
            whole);
        const __m256 p0 = gatherLine(store, start, b, 0, mask);
        const __m256 p1 = gatherLine(store, start, b, 1, mask);
        const __m256 m1 = gatherLine(store, start, b, -1, mask);
        const __m256 m2 = gatherLine(store, start, b, -2, mask);
        const __m256 fp1 = _mm256_add_ps(fr, onef);
        const __m256 fm1 = _mm256_sub_ps(fr, onef);
        const __m256 fm2 = _mm256_sub_ps(fr, twof);
        const __m256 t0 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(fp1, fm1), fm2), half), p0);
        const __m256 t1 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(fr, fm1), fm2), sixth), p1);
        const __m256 t2 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(fp1, fr), fm2), half), m1);
        const __m256 t3 = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(fp1, fr), fm1), sixth), m2);
        const __m256 v = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(t0, t1), t2), t3);
        y[h] = v;

        float *hfState = m_hfState.data() + 8 * h;
        float *lfState = m_lfState.data() + 8 * h;
        const __m256 hf = _mm256_load_ps(hfState);
        __m256 u = _mm256_mul_ps(_mm256_sub_ps(v, hf), _mm256_loadu_ps(damping + kHfCoefficientSlot + 8 * h));
        const __m256 lp = _mm256_add_ps(hf, u);
        _mm256_store_ps(hfState, _mm256_add_ps(lp, u));
        const __m256 z =
            _mm256_add_ps(lp, _mm256_mul_ps(_mm256_sub_ps(v, lp), _mm256_loadu_ps(damping + kHfGainSlot + 8 * h)));
        const __m256 lf = _mm256_load_ps(lfState);
        u = _mm256_mul_ps(_mm256_sub_ps(z, lf), _mm256_loadu_ps(damping + kLfCoefficientSlot + 8 * h));
        const __m256 lp2 = _mm256_add_ps(lf, u);
        _mm256_store_ps(lfState, _mm256_add_ps(lp2, u));
        f[h] = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(lp2, _mm256_loadu_ps(damping + kLfGainSlot + 8 * h)),
                                           _mm256_sub_ps(z, lp2)),
                             _mm256_loadu_ps(damping + kGainSlot + 8 * h));
    }

    late[0] = signedSumWide(y[0], y[1], m_outputGain1.data());
    late[1] = m_stereo ? signedSumWide(y[0], y[1], m_outputGain2.data()) : 0.0f;

    // The first three Hadamard stages run inside each vector. With t holding the partner of each
    // lane, a + t is kept in the lower lane of a pair and t - a in the upper, which gives p + q
    // and p - q. The masks 0xAA, 0xCC and 0xF0 select the upper lanes at distances 1, 2 and 4.
    for (__m256 &a : f) {
        __m256 t = _mm256_permute_ps(a, 0xB1);
        a = _mm256_blend_ps(_mm256_add_ps(a, t), _mm256_sub_ps(t, a), 0xAA);
        t = _mm256_permute_ps(a, 0x4E);
        a = _mm256_blend_ps(_mm256_add_ps(a, t), _mm256_sub_ps(t, a), 0xCC);
        t = _mm256_permute2f128_ps(a, a, 0x01);
        a = _mm256_blend_ps(_mm256_add_ps(a, t), _mm256_sub_ps(t, a), 0xF0);
    }
    // The last stage pairs lines eight apart, which sit in the same lane of the two vectors.
    const __m256 lo = _mm256_add_ps(f[0], f[1]);
    const __m256 hi = _mm256_sub_ps(f[0], f[1]);

    m_lineWrite = (m_lineWrite + 1) & m_lineMask;
    const __m256 quarter = _mm256_set1_ps(0.25f);
    const __m256 d0 = _mm256_set1_ps(diffused[0]);
    const __m256 d1 = _mm256_set1_ps(diffused[1]);
    alignas(32) float w[kLines];
    alignas(32) int at[kLines];
    const __m256i next = _mm256_set1_epi32(m_lineWrite);
    const __m256 mixed[2] = {lo, hi};
    for (int h = 0; h < 2; ++h) {
        __m256 v = _mm256_add_ps(_mm256_mul_ps(d0, _mm256_load_ps(m_inputGain1.data() + 8 * h)),
                                 _mm256_mul_ps(mixed[h], quarter));
        if (m_stereo)
            v = _mm256_add_ps(v, _mm256_mul_ps(d1, _mm256_load_ps(m_inputGain2.data() + 8 * h)));
        _mm256_store_ps(w + 8 * h, v);
        const __m256i stagger = _mm256_load_si256(reinterpret_cast<const __m256i *>(m_lineStagger.data() + 8 * h));
        const __m256i start = _mm256_load_si256(reinterpret_cast<const __m256i *>(m_lineStart.data() + 8 * h));
        _mm256_store_si256(reinterpret_cast<__m256i *>(at + 8 * h),
                           _mm256_add_epi32(start, _mm256_and_si256(_mm256_add_epi32(next, stagger), mask)));
    }
    float *out = m_lineStore.data();
    // AVX2 has no scatter store, so the sixteen samples go out one at a time.
    for (int i = 0; i < kLines; ++i)
        out[at[i]] = w[i];
}

// Input and output pointers cover the whole block. A mono network does not read input[1] but still
// writes zeros to the second outputs. The steady path keeps a block on the stack, so `frames` must
// not exceed kMaxBlock.
void ReverbNetwork::processBlock(const float *const input[2], float *const early[2], float *const late[2], int frames)
{
    int t = 0;
    while (t < frames) {
        // Tested before each frame, so a glide may end inside a block: with ten frames left of a
        // glide and a block of 64, ten go singly and the other 54 in one steady pass.
        if (wide() && m_geometryRemaining == 0 && m_dampingRemaining == 0) {
            processSteadyWide(input, early, late, t, frames - t);
            return;
        }
        // Glides move delays and coefficients every frame: those frames go one at a time.
        const float in[2] = {input[0][t], m_stereo ? input[1][t] : 0.0f};
        float e[2];
        float l[2];
        processFrame(in, e, l);
        early[0][t] = e[0];
        early[1][t] = e[1];
        late[0][t] = l[0];
        late[1][t] = l[1];
        ++t;
    }
}

// The steady state of processFrame and runLinesWide in passes: the input side (pre-delay,
// taps, all-passes) eight frames to a vector with the oscillators alongside; then, in chunks
// no longer than the shortest line, the line reads eight frames to a vector, the damping and
// Hadamard mix frame by frame, and the chunk's writes to the lines.
[[gnu::target("avx2,fma")]] void ReverbNetwork::processSteadyWide(const float *const input[2], float *const early[2],
                                                                  float *const late[2], int offset, int frames)
{
    const float *damping = m_damping.current.data();
    const double *geometry = m_geometry.current.data();
    // On a mono network the second row stays unset, so later code may read it only when m_stereo
    // is true.
    alignas(32) float diffused[2][kMaxBlock];
    // Read positions of every frame. The oscillators depend on nothing else, so they run
    // alongside the input side, where their chain of dependent steps overlaps its work.
    alignas(64) int wholeAt[kMaxBlock + 8][kLines];
    // Eight extra rows are needed because the line reads below work on whole groups of eight,
    // starting at any frame of the block.
    alignas(64) float fracAt[kMaxBlock + 8][kLines];
    const float a = damping[kDiffusionSlot];
    const int sides = m_stereo ? 2 : 1;
    for (int s = 0; s < sides; ++s) {
        Side &side = m_sides[static_cast<size_t>(s)];
        float *buffer = side.input.buffer.data();
        const int mask = side.input.mask;
        int at = side.input.writeIndex;
        const int pre = m_steadyDelay[0];
        const int *delays = m_steadyDelay.data() + 1 + s * kTaps;
        const float *gains = kTapGains[s].data();
        const int farthest = std::max(pre, *std::max_element(delays, delays + kTaps));
        const float *in = input[s] + offset;
        float *e = early[s] + offset;
        float *passBuffer[kAllPasses];
        int passMask[kAllPasses];
        int passAt[kAllPasses];
        int passDelay[kAllPasses];
        // Lane 7 of a group reads seven frames later than lane 0. With a delay of 7 it lands on
        // the last sample stored before the group; anything shorter would need a value this group
        // has yet to produce.
        bool passesWide = true;
        for (int k = 0; k < kAllPasses; ++k) {
            DelayLine &line = side.allPass[static_cast<size_t>(k)];
            passBuffer[k] = line.buffer.data();
            passMask[k] = line.mask;
            passAt[k] = line.writeIndex;
            passDelay[k] = side.allPassLength[static_cast<size_t>(k)] - 1;
            // Eight frames of an all-pass at once need its input from before them.
            passesWide = passesWide && passDelay[k] >= 7;
        }
        const __m256 coefficient = _mm256_set1_ps(a);
        float *d = diffused[s];
        // Eight frames to a vector; a last partial group computes spare lanes that are
        // never stored, so a frame's arithmetic does not depend on where a block ends.
        for (int g = 0; g < frames; g += 8) {
            const int m = std::min(8, frames - g);
            // The oscillators are shared by both sides. Running them for the second side as well
            // would advance the modulation twice per frame.
            if (s == 0) {
                if (wide512())
                    oscillateWide512(m, wholeAt + g, fracAt + g);
                else
                    oscillateWide(m, wholeAt + g, fracAt + g);
            }
            if (m == 8) {
                storeRing(buffer, at + 1, mask, _mm256_loadu_ps(in + g), 8);
            } else {
                // Copies only the frames that exist, since a full load would read past the end of
                // the input.
                for (int j = 0; j < m; ++j)
                    buffer[(at + 1 + j) & mask] = in[g + j];
            }
            // From here `at` is the newest sample and `first` the group's first frame. It can be
            // negative after a wrap, which is why every use is masked.
            at = (at + m) & mask;
            const int first = at - m + 1;
            // Where none of the runs wraps, each is one plain load.
            const bool direct = ((first - farthest) & mask) + farthest + 7 <= mask;
            __m256 x = direct ? _mm256_loadu_ps(buffer + ((first - pre) & mask)) : loadRun(buffer, first - pre, mask);
            __m256 taps[kTaps];
            for (int k = 0; k < kTaps; ++k)
                taps[k] = _mm256_mul_ps(direct ? _mm256_loadu_ps(buffer + ((first - delays[k]) & mask))
                                               : loadRun(buffer, first - delays[k], mask),
                                        _mm256_set1_ps(gains[k]));
            storeRun(e + g,
                     _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(taps[0], taps[1]), _mm256_add_ps(taps[2], taps[3])),
                                   _mm256_add_ps(_mm256_add_ps(taps[4], taps[5]), _mm256_add_ps(taps[6], taps[7]))),
                     m);
            if (passesWide) {
                for (int k = 0; k < kAllPasses; ++k) {
                    // passAt is the last written position, so reading passDelay back from it and
                    // storing from the next one gives the same loop length as in processFrame.
                    const int p = passAt[k];
                    const __m256 delayed = loadRun(passBuffer[k], p - passDelay[k], passMask[k]);
                    const __m256 v = _mm256_fnmadd_ps(coefficient, delayed, x);
                    storeRing(passBuffer[k], p + 1, passMask[k], v, m);
                    passAt[k] = (p + m) & passMask[k];
                    x = _mm256_fmadd_ps(coefficient, v, delayed);
                }
                storeRun(d + g, x, m);
            } else {
                // Very short all-passes feed back within a group, so each frame goes through the
                // four stages before the next begins. The fused operations match the rounding of
                // the vector branch.
                alignas(32) float lane[8];
                _mm256_store_ps(lane, x);
                for (int j = 0; j < m; ++j) {
                    float y = lane[j];
                    for (int k = 0; k < kAllPasses; ++k) {
                        const float delayed = passBuffer[k][(passAt[k] - passDelay[k]) & passMask[k]];
                        passAt[k] = (passAt[k] + 1) & passMask[k];
                        const float v = std::fma(-a, delayed, y);
                        passBuffer[k][passAt[k]] = v;
                        y = std::fma(a, v, delayed);
                    }
                    d[g + j] = y;
                }
            }
        }
        // The ring positions go back to the members, so the next block or a frame handled by
        // processFrame continues seamlessly.
        side.input.writeIndex = at;
        for (int k = 0; k < kAllPasses; ++k)
            side.allPass[static_cast<size_t>(k)].writeIndex = passAt[k];
    }
    if (!m_stereo)
        std::fill(early[1] + offset, early[1] + offset + frames, 0.0f);

    // Rows past the last frame are read along but never used.
    for (int t = frames; t < frames + 8; ++t) {
        std::fill(wholeAt[t], wholeAt[t] + kLines, 0);
        std::fill(fracAt[t], fracAt[t] + kLines, 0.0f);
    }
    __m256 hf[2];
    __m256 lf[2];
    __m256 hfCoefficient[2];
    __m256 hfGain[2];
    __m256 lfCoefficient[2];
    __m256 lfGain[2];
    __m256 gain[2];
    for (int h = 0; h < 2; ++h) {
        // The filter states live in registers over the block and are written back at the end.
        hf[h] = _mm256_load_ps(m_hfState.data() + 8 * h);
        lf[h] = _mm256_load_ps(m_lfState.data() + 8 * h);
        hfCoefficient[h] = _mm256_loadu_ps(damping + kHfCoefficientSlot + 8 * h);
        hfGain[h] = _mm256_loadu_ps(damping + kHfGainSlot + 8 * h);
        lfCoefficient[h] = _mm256_loadu_ps(damping + kLfCoefficientSlot + 8 * h);
        lfGain[h] = _mm256_loadu_ps(damping + kLfGainSlot + 8 * h);
        gain[h] = _mm256_loadu_ps(damping + kGainSlot + 8 * h);
    }
    const __m256i mask = _mm256_set1_epi32(m_lineMask);
    const __m256 quarter = _mm256_set1_ps(0.25f);
    const float *store = m_lineStore.data();
    float *out = m_lineStore.data();
    float *l0 = late[0] + offset;
    float *l1 = late[1] + offset;
    int write = m_lineWrite;
    // A frame reads its lines at least `reach` frames back, so the writes of that many
    // frames can wait and go to the lines eight frames to a store.
    int shortest = m_lineSize;
    for (int i = 0; i < kLines; ++i)
        shortest = std::min(shortest, int(geometry[i]));
    // Two frames come off besides the modulation depth: the read position is one less than the
    // line length, and p1 is one frame newer still. A shortest line of 456 with a depth of 24
    // allows 430 frames, before the clamp to the block size.
    const int reach = std::clamp(int(shortest - damping[kDepthSlot]) - 2, 1, kMaxBlock);
    alignas(64) float pending[kMaxBlock + 8][kLines];
    for (int c = 0; c < frames; c += reach) {
        const int n = std::min(reach, frames - c);
        // The chunk's reads and stores are both counted from this position, because `write` itself
        // moves on during the mix.
        const int base = write;
        alignas(64) float read[kMaxBlock + 8][kLines];
        // The reads line by line, eight frames to a vector: while a line's whole delay stays
        // put over the eight frames its samples lie side by side.
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (int g = 0; g < n; g += 8) {
            // The late outputs gather the undamped reads line by line as they come.
            __m256 late1 = _mm256_setzero_ps();
            __m256 late2 = _mm256_setzero_ps();
            for (int h = 0; h < 2; ++h) {
                __m256 fr[8];
                __m256 wh[8];
                for (int r = 0; r < 8; ++r) {
                    fr[r] = _mm256_load_ps(fracAt[c + g + r] + 8 * h);
                    wh[r] = _mm256_castsi256_ps(
                        _mm256_load_si256(reinterpret_cast<const __m256i *>(wholeAt[c + g + r] + 8 * h)));
                }
                // Turns eight frames of eight lines into one vector per line. The whole delays
                // travel as float bit patterns; they are only moved, so their bits stay intact.
                transpose8(fr);
                transpose8(wh);
                for (int k = 0; k < 8; ++k) {
                    const int i = 8 * h + k;
                    const float *line = store + m_lineStart[static_cast<size_t>(i)];
                    const __m256i whole = _mm256_castps_si256(wh[k]);
                    const int first = base + g + m_lineStagger[static_cast<size_t>(i)] - _mm256_cvtsi256_si32(whole);
                    __m256 p0, p1, m1, m2;
                    const int from = (first - 2) & m_lineMask;
                    const __m256i same =
                        _mm256_cmpeq_epi32(whole, _mm256_broadcastd_epi32(_mm256_castsi256_si128(whole)));
                    // The four loads reach from `from` to `from` + 10 and must not wrap. If the
                    // modulation crosses a whole frame inside the group, the lanes need different
                    // offsets, and each position is gathered by itself.
                    if (from + 10 <= m_lineMask && _mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xFF) {
                        m2 = _mm256_loadu_ps(line + from);
                        m1 = _mm256_loadu_ps(line + from + 1);
                        p0 = _mm256_loadu_ps(line + from + 2);
                        p1 = _mm256_loadu_ps(line + from + 3);
                    } else {
                        const int at = base + g + m_lineStagger[static_cast<size_t>(i)];
                        const __m256i b = _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(at), lanes), whole);
                        const __m256i zero = _mm256_setzero_si256();
                        m2 = gatherLine(line, zero, b, -2, mask);
                        m1 = gatherLine(line, zero, b, -1, mask);
                        p0 = gatherLine(line, zero, b, 0, mask);
                        p1 = gatherLine(line, zero, b, 1, mask);
                    }
                    fr[k] = lagrange(fr[k], p0, p1, m1, m2);
                    // Added in line order rather than in the pairs of signedSum, so the last bits
                    // may differ from those of the frame-by-frame path.
                    late1 = _mm256_fmadd_ps(fr[k], _mm256_set1_ps(m_outputGain1[static_cast<size_t>(i)]), late1);
                    late2 = _mm256_fmadd_ps(fr[k], _mm256_set1_ps(m_outputGain2[static_cast<size_t>(i)]), late2);
                }
                // Back to one row per frame, the layout the damping and the mix work on.
                transpose8(fr);
                for (int r = 0; r < 8; ++r)
                    _mm256_store_ps(read[g + r] + 8 * h, fr[r]);
            }
            const int m = std::min(8, n - g);
            storeRun(l0 + c + g, late1, m);
            storeRun(l1 + c + g, m_stereo ? late2 : _mm256_setzero_ps(), m);
        }
        // mixLinesWide512 takes and leaves the filter states in the members. They are stored
        // before the call and reloaded after it; otherwise the final store of this method would
        // put back outdated values.
        if (wide512()) {
            for (int h = 0; h < 2; ++h) {
                _mm256_store_ps(m_hfState.data() + 8 * h, hf[h]);
                _mm256_store_ps(m_lfState.data() + 8 * h, lf[h]);
            }
            mixLinesWide512(n, read, pending, diffused[0] + c, diffused[1] + c);
            for (int h = 0; h < 2; ++h) {
                hf[h] = _mm256_load_ps(m_hfState.data() + 8 * h);
                lf[h] = _mm256_load_ps(m_lfState.data() + 8 * h);
            }
            write = (write + n) & m_lineMask;
        } else {
            // Each filter state depends on the frame before, so this part can only be vectorised
            // across the lines and not across frames.
            for (int t = c; t < c + n; ++t) {
                __m256 f[2];
                for (int h = 0; h < 2; ++h) {
                    const __m256 v = _mm256_load_ps(read[t - c] + 8 * h);
                    __m256 u = _mm256_mul_ps(_mm256_sub_ps(v, hf[h]), hfCoefficient[h]);
                    const __m256 lp = _mm256_add_ps(hf[h], u);
                    hf[h] = _mm256_add_ps(lp, u);
                    const __m256 z = _mm256_add_ps(lp, _mm256_mul_ps(_mm256_sub_ps(v, lp), hfGain[h]));
                    u = _mm256_mul_ps(_mm256_sub_ps(z, lf[h]), lfCoefficient[h]);
                    const __m256 lp2 = _mm256_add_ps(lf[h], u);
                    lf[h] = _mm256_add_ps(lp2, u);
                    f[h] = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(lp2, lfGain[h]), _mm256_sub_ps(z, lp2)), gain[h]);
                }

                // The same three in-vector Hadamard stages as in runLinesWide.
                for (__m256 &v : f) {
                    __m256 p = _mm256_permute_ps(v, 0xB1);
                    v = _mm256_blend_ps(_mm256_add_ps(v, p), _mm256_sub_ps(p, v), 0xAA);
                    p = _mm256_permute_ps(v, 0x4E);
                    v = _mm256_blend_ps(_mm256_add_ps(v, p), _mm256_sub_ps(p, v), 0xCC);
                    p = _mm256_permute2f128_ps(v, v, 0x01);
                    v = _mm256_blend_ps(_mm256_add_ps(v, p), _mm256_sub_ps(p, v), 0xF0);
                }
                const __m256 mixed[2] = {_mm256_add_ps(f[0], f[1]), _mm256_sub_ps(f[0], f[1])};

                write = (write + 1) & m_lineMask;
                const __m256 d0 = _mm256_set1_ps(diffused[0][t]);
                const __m256 d1 = _mm256_set1_ps(m_stereo ? diffused[1][t] : 0.0f);
                for (int h = 0; h < 2; ++h) {
                    __m256 v = _mm256_add_ps(_mm256_mul_ps(d0, _mm256_load_ps(m_inputGain1.data() + 8 * h)),
                                             _mm256_mul_ps(mixed[h], quarter));
                    if (m_stereo)
                        v = _mm256_add_ps(v, _mm256_mul_ps(d1, _mm256_load_ps(m_inputGain2.data() + 8 * h)));
                    // Held back until the chunk is done; the loop below then stores eight
                    // consecutive frames of one line at once.
                    _mm256_store_ps(pending[t - c] + 8 * h, v);
                }
            }
        }
        // Rows past the chunk are transposed along but never stored.
        for (int r = n; r < (n + 7) / 8 * 8; ++r)
            std::fill(pending[r], pending[r] + kLines, 0.0f);
        for (int g = 0; g < n; g += 8) {
            const int m = std::min(8, n - g);
            for (int h = 0; h < 2; ++h) {
                __m256 rows[8];
                for (int r = 0; r < 8; ++r)
                    rows[r] = _mm256_load_ps(pending[g + r] + 8 * h);
                transpose8(rows);
                for (int k = 0; k < 8; ++k) {
                    const int i = 8 * h + k;
                    const size_t line = static_cast<size_t>(i);
                    // The first frame goes one past `base`, the newest sample when the chunk
                    // began. A partial group stores only its m frames.
                    storeRing(out + m_lineStart[line], base + 1 + g + m_lineStagger[line], m_lineMask, rows[k], m);
                }
            }
        }
    }
    // Moved on by the number of frames processed, modulo the line size, as if they had been
    // written singly.
    m_lineWrite = write;
    for (int q = 0; q < 4; ++q) {
    }
    for (int h = 0; h < 2; ++h) {
        _mm256_store_ps(m_hfState.data() + 8 * h, hf[h]);
        _mm256_store_ps(m_lfState.data() + 8 * h, lf[h]);
    }
}

namespace {

// The masked forms with a defined fill: the plain ones start from an undefined vector,
// which this compiler reports as uninitialised.
[[gnu::target("avx512f,avx512dq,avx2,fma")]] inline __m256 lowerHalf(__m512 v)
{
    return _mm512_mask_extractf32x8_ps(_mm256_setzero_ps(), 0xFF, v, 0);
}

[[gnu::target("avx512f,avx512dq,avx2,fma")]] inline __m256 upperHalf(__m512 v)
{
    return _mm512_mask_extractf32x8_ps(_mm256_setzero_ps(), 0xFF, v, 1);
}

} // namespace

// The oscillators and read positions of `frames` frames, four lines to a vector.
[[gnu::target("avx2,fma")]] void ReverbNetwork::oscillateWide(int frames, int (*whole)[kLines],
                                                             float (*fraction)[kLines])
{
    // Depth and line lengths are read once and held for the whole call, so this is valid only
    // while no glide is running.
    const __m256d depth = _mm256_set1_pd(m_damping.current[kDepthSlot]);
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d sine[4];
    __m256d cosine[4];
    __m256d increment[4];
    __m256d length[4];
    for (int q = 0; q < 4; ++q) {
        sine[q] = _mm256_load_pd(m_sine.data() + 4 * q);
        cosine[q] = _mm256_load_pd(m_cosine.data() + 4 * q);
        increment[q] = _mm256_load_pd(m_increment.data() + 4 * q);
        length[q] = _mm256_loadu_pd(m_geometry.current.data() + 4 * q);
    }
    for (int t = 0; t < frames; ++t) {
        for (int q = 0; q < 4; ++q) {
            // Sine before cosine, in the order that runLines depends on for a stable amplitude.
            sine[q] = _mm256_add_pd(sine[q], _mm256_mul_pd(increment[q], cosine[q]));
            cosine[q] = _mm256_sub_pd(cosine[q], _mm256_mul_pd(increment[q], sine[q]));
            const __m256d d = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(sine[q], depth), length[q]), one);
            const __m128i w = _mm256_cvttpd_epi32(d);
            // Aligned stores: `whole` and `fraction` need rows on at least a 16-byte boundary.
            _mm_store_si128(reinterpret_cast<__m128i *>(whole[t] + 4 * q), w);
            _mm_store_ps(fraction[t] + 4 * q, _mm256_cvtpd_ps(_mm256_sub_pd(d, _mm256_cvtepi32_pd(w))));
        }
    }
    // The phases are saved after each call, since the caller asks for at most eight frames at a
    // time and the next group continues from here.
    for (int q = 0; q < 4; ++q) {
        _mm256_store_pd(m_sine.data() + 4 * q, sine[q]);
        _mm256_store_pd(m_cosine.data() + 4 * q, cosine[q]);
    }
}

// The oscillators and read positions of `frames` frames, sixteen lines to a vector.
[[gnu::target("avx512f,avx512dq,avx2,fma")]] void ReverbNetwork::oscillateWide512(int frames, int (*whole)[kLines],
                                                                                 float (*fraction)[kLines])
{
    const __m512d depth = _mm512_set1_pd(m_damping.current[kDepthSlot]);
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d sine[2];
    __m512d cosine[2];
    __m512d increment[2];
    __m512d length[2];
    for (int q = 0; q < 2; ++q) {
        // These loads need the oscillator arrays on 64-byte boundaries, twice what the AVX2
        // version asks for.
        sine[q] = _mm512_load_pd(m_sine.data() + 8 * q);
        cosine[q] = _mm512_load_pd(m_cosine.data() + 8 * q);
        increment[q] = _mm512_load_pd(m_increment.data() + 8 * q);
        length[q] = _mm512_loadu_pd(m_geometry.current.data() + 8 * q);
    }
    for (int t = 0; t < frames; ++t) {
        for (int q = 0; q < 2; ++q) {
            sine[q] = _mm512_add_pd(sine[q], _mm512_mul_pd(increment[q], cosine[q]));
            cosine[q] = _mm512_sub_pd(cosine[q], _mm512_mul_pd(increment[q], sine[q]));
            const __m512d d = _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(sine[q], depth), length[q]), one);
            // A mask of 0xFF converts all eight lanes, so the zero fill does not show in the
            // result.
            const __m256i w = _mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), 0xFF, d);
            _mm256_store_si256(reinterpret_cast<__m256i *>(whole[t] + 8 * q), w);
            const __m512d f = _mm512_sub_pd(d, _mm512_mask_cvtepi32_pd(_mm512_setzero_pd(), 0xFF, w));
            _mm256_store_ps(fraction[t] + 8 * q, _mm512_mask_cvtpd_ps(_mm256_setzero_ps(), 0xFF, f));
        }
    }
    for (int q = 0; q < 2; ++q) {
        _mm512_store_pd(m_sine.data() + 8 * q, sine[q]);
        _mm512_store_pd(m_cosine.data() + 8 * q, cosine[q]);
    }
}

// The frame-by-frame part of the lines, sixteen to a vector: damping, the Hadamard mix and
// the values to write.
[[gnu::target("avx512f,avx512dq,avx2,fma")]] void ReverbNetwork::mixLinesWide512(int frames,
                                                                                const float (*read)[kLines],
                                                                                float (*pending)[kLines],
                                                                                const float *diffused1,
                                                                                const float *diffused2)
{
    const float *damping = m_damping.current.data();
    // The states come from the members and return there at the end. They, the input gains and the
    // rows of `read` and `pending` must be aligned to 64 bytes.
    __m512 hf = _mm512_load_ps(m_hfState.data());
    __m512 lf = _mm512_load_ps(m_lfState.data());
    const __m512 hfCoefficient = _mm512_loadu_ps(damping + kHfCoefficientSlot);
    const __m512 hfGain = _mm512_loadu_ps(damping + kHfGainSlot);
    const __m512 lfCoefficient = _mm512_loadu_ps(damping + kLfCoefficientSlot);
    const __m512 lfGain = _mm512_loadu_ps(damping + kLfGainSlot);
    const __m512 hfCoefficient2 = _mm512_add_ps(hfCoefficient, hfCoefficient);
    const __m512 lfCoefficient2 = _mm512_add_ps(lfCoefficient, lfCoefficient);
    const __m512 gain = _mm512_loadu_ps(damping + kGainSlot);
    const __m512 inputGain1 = _mm512_load_ps(m_inputGain1.data());
    const __m512 inputGain2 = _mm512_load_ps(m_inputGain2.data());
    const __m512 quarter = _mm512_set1_ps(0.25f);
    for (int t = 0; t < frames; ++t) {
        // A state moves by twice its step in one multiply-add, which keeps the chain from
        // frame to frame short.
        const __m512 v = _mm512_load_ps(read[t]);
        __m512 e = _mm512_sub_ps(v, hf);
        // lp needs the state as it was before this frame, so it is formed before the state moves
        // on.
        const __m512 lp = _mm512_fmadd_ps(e, hfCoefficient, hf);
        // Equals adding the step twice, as the other versions do: the old state plus 2 x
        // coefficient x difference.
        hf = _mm512_fmadd_ps(e, hfCoefficient2, hf);
        const __m512 z = _mm512_add_ps(lp, _mm512_mul_ps(_mm512_sub_ps(v, lp), hfGain));
        e = _mm512_sub_ps(z, lf);
        const __m512 lp2 = _mm512_fmadd_ps(e, lfCoefficient, lf);
        lf = _mm512_fmadd_ps(e, lfCoefficient2, lf);
        __m512 f = _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(lp2, lfGain), _mm512_sub_ps(z, lp2)), gain);

        // Hadamard stages at distances 1, 2, 4 and 8. The first two swap lanes inside 128-bit
        // blocks, the next swaps neighbouring blocks and the last the two halves; each blend mask
        // selects the upper lane of every pair for the difference.
        __m512 p = _mm512_mask_permute_ps(f, 0xFFFF, f, 0xB1);
        f = _mm512_mask_blend_ps(0xAAAA, _mm512_add_ps(f, p), _mm512_sub_ps(p, f));
        p = _mm512_mask_permute_ps(f, 0xFFFF, f, 0x4E);
        f = _mm512_mask_blend_ps(0xCCCC, _mm512_add_ps(f, p), _mm512_sub_ps(p, f));
        p = _mm512_mask_shuffle_f32x4(f, 0xFFFF, f, f, 0xB1);
        f = _mm512_mask_blend_ps(0xF0F0, _mm512_add_ps(f, p), _mm512_sub_ps(p, f));
        p = _mm512_mask_shuffle_f32x4(f, 0xFFFF, f, f, 0x4E);
        f = _mm512_mask_blend_ps(0xFF00, _mm512_add_ps(f, p), _mm512_sub_ps(p, f));

        __m512 w = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(diffused1[t]), inputGain1), _mm512_mul_ps(f, quarter));
        // The caller leaves diffused2 unset on a mono network, so it is read only under this
        // condition.
        if (m_stereo)
            w = _mm512_add_ps(w, _mm512_mul_ps(_mm512_set1_ps(diffused2[t]), inputGain2));
        _mm512_store_ps(pending[t], w);
    }
    _mm512_store_ps(m_hfState.data(), hf);
    _mm512_store_ps(m_lfState.data(), lf);
}

} // namespace cv::dsp::fx
