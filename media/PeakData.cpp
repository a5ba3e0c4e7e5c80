/*
 * Computes and serves waveform peaks: for each channel and bucket the minimum, maximum and mean
 * square, at bucket sizes of 256, 4096 and 65536 frames. Samples are scanned only for the finest
 * level, and each coarser level is derived from the one below. computePeaks fills a PeakData chunk
 * by chunk and shrinks its mutex-guarded list of missing ranges, which columnPeaks consults so
 * that a view can draw while the build goes on. PeakAccumulator takes pushed blocks instead and
 * delivers complete peaks from finish. peakColumns works from the samples themselves, and so also
 * serves columns narrower than a stored bucket.
 */
#include "media/PeakData.h"

#include "core/SimdPath.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace cv::media {

namespace {

// Frames read at once, and the distance between channel planes in the read buffer. It equals the
// coarsest bucket, so a full chunk completes one bucket of level 2.
constexpr qint64 kChunkFrames = 65536;
// The finest bucket size. Missing ranges are snapped to it, so that a level-0 bucket is computed
// from all its frames or not at all.
constexpr qint64 kAlign = 256;

qint64 ceilDiv(qint64 a, qint64 b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

// Minimum, maximum and sum of squares (in double) of n >= 1 samples: the hot loop of
// peak building, four lanes wide with two accumulators per figure.
void bucketStatsPlain(const float *x, qint64 n, float *minOut, float *maxOut, double *sumOut)
{
    qint64 i = 0;
    float mn = x[0], mx = x[0];
    double sum = 0.0;
    if (n >= 8) {
        // The extremes start from real samples, not from zero: a bucket with only positive samples
        // would otherwise report a minimum of 0.
        __m128 min0 = _mm_loadu_ps(x), max0 = min0, min1 = min0, max1 = min0;
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (; i + 8 <= n; i += 8) {
            const __m128 a = _mm_loadu_ps(x + i);
            const __m128 b = _mm_loadu_ps(x + i + 4);
            min0 = _mm_min_ps(min0, a);
            max0 = _mm_max_ps(max0, a);
            min1 = _mm_min_ps(min1, b);
            max1 = _mm_max_ps(max1, b);
            // The conversion widens only the lower two floats of a register, so movehl first
            // brings the upper two down.
            const __m128d a0 = _mm_cvtps_pd(a), a1 = _mm_cvtps_pd(_mm_movehl_ps(a, a));
            const __m128d b0 = _mm_cvtps_pd(b), b1 = _mm_cvtps_pd(_mm_movehl_ps(b, b));
            s0 = _mm_add_pd(s0, _mm_mul_pd(a0, a0));
            s1 = _mm_add_pd(s1, _mm_mul_pd(a1, a1));
            s2 = _mm_add_pd(s2, _mm_mul_pd(b0, b0));
            s3 = _mm_add_pd(s3, _mm_mul_pd(b1, b1));
        }
        alignas(16) float lanes[8];
        _mm_store_ps(lanes, _mm_min_ps(min0, min1));
        _mm_store_ps(lanes + 4, _mm_max_ps(max0, max1));
        mn = std::min({lanes[0], lanes[1], lanes[2], lanes[3]});
        mx = std::max({lanes[4], lanes[5], lanes[6], lanes[7]});
        alignas(16) double sums[2];
        _mm_store_pd(sums, _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)));
        sum = sums[0] + sums[1];
    }
    // Takes the samples left over by the blocks of eight, for n = 20 the last four, and all of
    // them when n is below 8.
    for (; i < n; ++i) {
        const float v = x[i];
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        sum += double(v) * double(v);
    }
    *minOut = mn;
    *maxOut = mx;
    *sumOut = sum;
}

// The same sums eight lanes wide; squares are added in double with fused multiply-adds
// over four independent accumulators, so no add waits for the one before it.
[[gnu::target("avx2,fma")]] void bucketStatsFused(const float *x, qint64 n, float *minOut, float *maxOut,
                                                 double *sumOut)
{
    // The vector loop needs at least one full block of 16, and its first load already reads eight
    // samples.
    if (n < 16) {
        bucketStatsPlain(x, n, minOut, maxOut, sumOut);
        return;
    }
    qint64 i = 0;
    __m256 mn0 = _mm256_loadu_ps(x), mx0 = mn0, mn1 = mn0, mx1 = mn0;
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a = _mm256_loadu_ps(x + i);
        const __m256 b = _mm256_loadu_ps(x + i + 8);
        mn0 = _mm256_min_ps(mn0, a);
        mx0 = _mm256_max_ps(mx0, a);
        mn1 = _mm256_min_ps(mn1, b);
        mx1 = _mm256_max_ps(mx1, b);
        const __m256d a0 = _mm256_cvtps_pd(_mm256_castps256_ps128(a));
        const __m256d a1 = _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1));
        const __m256d b0 = _mm256_cvtps_pd(_mm256_castps256_ps128(b));
        const __m256d b1 = _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1));
        // Squares are formed and summed in a different order and rounding than in the plain
        // version, so the two sums may differ in their last bits.
        s0 = _mm256_fmadd_pd(a0, a0, s0);
        s1 = _mm256_fmadd_pd(a1, a1, s1);
        s2 = _mm256_fmadd_pd(b0, b0, s2);
        s3 = _mm256_fmadd_pd(b1, b1, s3);
    }
    alignas(32) float lanes[16];
    _mm256_store_ps(lanes, _mm256_min_ps(mn0, mn1));
    _mm256_store_ps(lanes + 8, _mm256_max_ps(mx0, mx1));
    float mn = lanes[0], mx = lanes[8];
    for (int k = 1; k < 8; ++k) {
        mn = std::min(mn, lanes[k]);
        mx = std::max(mx, lanes[8 + k]);
    }
    alignas(32) double sums[4];
    _mm256_store_pd(sums, _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
    double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    for (; i < n; ++i) {
        const float v = x[i];
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        sum += double(v) * double(v);
    }
    *minOut = mn;
    *maxOut = mx;
    *sumOut = sum;
}

using BucketStatsFn = void (*)(const float *, qint64, float *, float *, double *);

BucketStatsFn bucketStatsKernel()
{
    // bucketStatsFused is built for AVX2 and FMA through its target attribute, whatever the rest
    // of the file is built for, so it must be reached only through this choice.
    return core::simdAllows(core::SimdPath::Avx2) ? bucketStatsFused : bucketStatsPlain;
}

// Level-0 buckets of frames [b, e) from the planar read buffer that holds them from b.
void fillLevel0(PeakData &data, const float *buffer, qint64 b, qint64 e)
{
    PeakData::Level &level = data.levels[0];
    const BucketStatsFn bucketStats = bucketStatsKernel();
    for (int c = 0; c < data.channels; ++c) {
        const float *samples = buffer + size_t(c) * kChunkFrames;
        // Values lie channel after channel with three floats per bucket. In a level of 10 buckets,
        // bucket 2 of channel 1 starts at float (10 + 2) * 3 = 36.
        float *out = level.values.data() + size_t(qint64(c) * level.buckets) * 3;
        // For b = 65536 and e = 66000 this visits buckets 256 and 257; the second ends at e and
        // covers only 208 frames. b has to lie on a bucket edge, or the first bucket would lose
        // its earlier frames.
        for (qint64 j = b / kAlign; j * kAlign < e; ++j) {
            const qint64 from = std::max(j * kAlign, b);
            const qint64 to = std::min(e, j * kAlign + kAlign);
            float mn, mx;
            double sum;
            bucketStats(samples + (from - b), to - from, &mn, &mx, &sum);
            float *v = out + size_t(j) * 3;
            v[0] = mn;
            v[1] = mx;
            // The mean square is stored without its root because mean squares can be averaged
            // further up. Equal stretches with an rms of 1 and 0 give sqrt(0.5), about 0.71, where
            // averaging the roots would give 0.5.
            v[2] = float(sum / double(to - from));
        }
    }
}

// Buckets of level l that touch [b, e), recomputed from the 16 buckets below each.
void deriveLevel(PeakData &data, int l, qint64 b, qint64 e)
{
    const qint64 g = PeakData::bucketFrames[size_t(l)];
    const qint64 h = PeakData::bucketFrames[size_t(l - 1)];
    const PeakData::Level &lower = data.levels[size_t(l - 1)];
    PeakData::Level &level = data.levels[size_t(l)];
    // Each touched bucket is rebuilt from all its lower buckets, not only those in [b, e), so
    // parts finished by an earlier chunk are kept. The lower level must therefore be written
    // first.
    for (qint64 i = b / g; i * g < e; ++i) {
        const qint64 kEnd = std::min(16 * i + 16, lower.buckets);
        for (int c = 0; c < data.channels; ++c) {
            const float *in = lower.values.data() + size_t(qint64(c) * lower.buckets) * 3;
            float mn = 0.0f, mx = 0.0f;
            double weighted = 0.0, weight = 0.0;
            for (qint64 k = 16 * i; k < kEnd; ++k) {
                const float *v = in + size_t(k) * 3;
                // The first lower bucket replaces the zero start value, which would otherwise take
                // part in the comparison.
                mn = k == 16 * i ? v[0] : std::min(mn, v[0]);
                mx = k == 16 * i ? v[1] : std::max(mx, v[1]);
                // The weight is the number of frames in the lower bucket, less than h only for the
                // last one. With 5000 frames and h = 256, bucket 19 starts at 4864 and weighs 136.
                const double w = double(std::min(data.frames, (k + 1) * h) - k * h);
                weighted += double(v[2]) * w;
                weight += w;
            }
            float *out = level.values.data() + size_t(i + qint64(c) * level.buckets) * 3;
            out[0] = mn;
            out[1] = mx;
            out[2] = float(weighted / std::max(weight, 1.0));
        }
    }
}

// Which channels a query covers: all for channel < 0, else that one (none when out of range).
std::pair<int, int> channelRange(int channel, int channels)
{
    if (channel < 0)
        return {0, channels};
    // A channel past the end gives an empty range, such as {5, 2} for channel 5 of 2. Callers test
    // for first < second before they divide by the number of channels.
    return {channel, std::min(channel + 1, channels)};
}

} // namespace

PeakData::PeakData(int channelCount, core::Frames frameCount, int rate)
    : channels(std::max(channelCount, 0))
    , frames(std::max<qint64>(frameCount, 0))
    , sampleRate(rate)
{
    // Bucket counts round up so that a short tail gets a bucket of its own. The zeros are
    // placeholders, and the missing range set below keeps columnPeaks from showing them.
    for (size_t l = 0; l < levels.size(); ++l) {
        levels[l].buckets = ceilDiv(frames, bucketFrames[l]);
        levels[l].values.assign(size_t(levels[l].buckets) * size_t(channels) * 3, 0.0f);
    }
    if (frames > 0)
        m_missing.append({0, frames});
}

PeakData::PeakData(int channelCount, core::Frames frameCount, int rate, std::vector<float> finest)
    : channels(std::max(channelCount, 0))
    , frames(std::max<qint64>(frameCount, 0))
    , sampleRate(rate)
{
    for (size_t l = 0; l < levels.size(); ++l) {
        levels[l].buckets = ceilDiv(frames, bucketFrames[l]);
        if (l > 0)
            levels[l].values.assign(size_t(levels[l].buckets) * size_t(channels) * 3, 0.0f);
    }
    // finest has to hold three values per bucket and channel in the order fillLevel0 uses. Levels
    // 1 and 2 are still zero, so the data stays marked as missing until the caller has derived
    // them.
    levels[0].values = std::move(finest);
    if (frames > 0)
        m_missing.append({0, frames});
}

float PeakData::rmsAt(int level, int channel, qint64 bucket) const
{
    return std::sqrt(value(level, channel, bucket, 2));
}

bool PeakData::isComplete() const
{
    std::lock_guard lock(m_mutex);
    return m_missing.isEmpty();
}

double PeakData::fractionDone() const
{
    // Without frames nothing can be missing, and the division below would be 0 / 0.
    if (frames <= 0)
        return 1.0;
    const QList<Span> missing = missingRanges();
    qint64 left = 0;
    for (const Span &s : missing)
        left += s.end - s.start;
    return 1.0 - double(left) / double(frames);
}

QList<PeakData::Span> PeakData::missingRanges() const
{
    std::lock_guard lock(m_mutex);
    return m_missing;
}

// Shrinks the missing span that begins exactly at start; with no such span the call changes
// nothing. From {0, 100000}, marking 0 to 65536 leaves {65536, 100000}, and marking the rest
// removes the span. It has to follow the writes of all three levels: a reader that finds the range
// gone under the mutex is then sure to see the values.
void PeakData::markComputed(core::Frames start, core::Frames end)
{
    std::lock_guard lock(m_mutex);
    for (qsizetype i = 0; i < m_missing.size(); ++i) {
        Span &s = m_missing[i];
        if (s.start != start)
            continue;
        s.start = std::min(end, s.end);
        if (s.start >= s.end)
            m_missing.removeAt(i);
        return;
    }
}

void PeakData::setMissingRanges(const QList<Span> &spans)
{
    QList<Span> normal;
    for (Span s : spans) {
        s.start = std::clamp<qint64>(s.start, 0, frames);
        s.end = std::clamp<qint64>(s.end, 0, frames);
        if (s.start >= s.end)
            continue;
        // Spans grow outward to whole finest buckets. With 1000 frames, 300 to 700 becomes 256 to
        // 768, and 900 to 1000 becomes 768 to 1000, where the end is capped at the frame count.
        s.start = s.start / kAlign * kAlign;
        s.end = std::min(frames, ceilDiv(s.end, kAlign) * kAlign);
        normal.append(s);
    }
    std::sort(normal.begin(), normal.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    QList<Span> merged;
    for (const Span &s : normal) {
        // Relies on the sort by start. Spans that merely touch are joined as well, so 256 to 768
        // and 768 to 1000 become one span.
        if (!merged.isEmpty() && s.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, s.end);
        else
            merged.append(s);
    }
    std::lock_guard lock(m_mutex);
    m_missing = merged;
}

bool PeakData::columnPeaks(core::Frames start, double x, int columns, int channel, float *mins, float *maxs, float *rms,
                           uchar *covered) const
{
    // Columns narrower than the finest bucket cannot be resolved from stored peaks. Written this
    // way round, the test also turns away NaN. No output is touched.
    if (!(x >= 256.0))
        return false;
    // Picks the coarsest level whose buckets are no wider than a column, which keeps the number of
    // buckets read per column small: x = 5000 uses the buckets of 4096 frames.
    const int l = x >= 65536.0 ? 2 : (x >= 4096.0 ? 1 : 0);
    const qint64 bucket = bucketFrames[size_t(l)];
    const Level &level = levels[size_t(l)];
    const qint64 n = level.buckets;
    const QList<Span> missing = missingRanges();
    const auto [c0, c1] = channelRange(channel, channels);
    // Frame positions are clamped in double before conversion so that no request, however
    // far out, turns into an undefined integer.
    const auto position = [&](int j) {
        // Each edge is computed from j, not by adding up widths, so rounding does not build up and
        // neighbouring columns share an edge: x = 300.5 from start 0 gives 0, 300 and 601.
        const double p = double(start) + std::floor(double(j) * x);
        return qint64(std::clamp(p, -1.0, double(frames)));
    };
    for (int j = 0; j < columns; ++j) {
        const qint64 s = std::max<qint64>(0, position(j));
        const qint64 t = std::min(frames, position(j + 1));
        bool usable = s < t && c0 < c1;
        if (usable) {
            // The column is widened to the whole buckets it will read, since a bucket with any
            // missing frame may still hold zeros or a partly derived value. Frames 300 to 601 at
            // level 0 need 256 to 768.
            const qint64 alignedEnd = std::min(frames, ceilDiv(t, bucket) * bucket);
            const qint64 alignedStart = s / bucket * bucket;
            for (const Span &span : missing) {
                if (span.start < alignedEnd && alignedStart < span.end) {
                    usable = false;
                    break;
                }
            }
        }
        if (!usable) {
            mins[j] = maxs[j] = rms[j] = 0.0f;
            if (covered)
                covered[j] = 0;
            continue;
        }
        // p and q are the first and last bucket, both included; t is exclusive, hence t - 1.
        // Frames 300 to 601 use buckets 1 and 2. A bucket across an edge counts in both columns,
        // so an extreme may lie slightly outside the column.
        const qint64 p = s / bucket;
        const qint64 q = (t - 1) / bucket;
        float mn = 1e30f, mx = -1e30f;
        double sum = 0.0;
        // The last bucket may be short and then weighs less in the mean: 1000 frames make 4
        // buckets, the last with 232 / 256 = 0.90625. Two buckets including it count as 1.90625
        // below.
        const double lastWeight = double(frames - bucket * (n - 1)) / double(bucket);
        for (int c = c0; c < c1; ++c) {
            const float *v = level.values.data() + size_t(qint64(c) * n) * 3;
            for (qint64 k = p; k <= q; ++k) {
                mn = std::min(mn, v[k * 3]);
                mx = std::max(mx, v[k * 3 + 1]);
                sum += double(v[k * 3 + 2]) * (k == n - 1 ? lastWeight : 1.0);
            }
        }
        double count = double(q - p + 1);
        if (q == n - 1)
            count = count - 1.0 + lastWeight;
        mins[j] = mn;
        maxs[j] = mx;
        rms[j] = float(std::sqrt(sum / (double(c1 - c0) * count)));
        if (covered)
            covered[j] = 1;
    }
    return true;
}

PeakAccumulator::PeakAccumulator(int channels, int sampleRate)
    : m_channels(std::max(channels, 0)), m_sampleRate(sampleRate), m_level0(size_t(m_channels)),
      m_pending(size_t(m_channels) * size_t(kAlign), 0.0f)
{
}

// The position in the vector is the bucket index, so buckets of a channel must arrive in time
// order. Only the last one, added by finish, may have fewer than 256 frames.
void PeakAccumulator::addBucket(int channel, const float *samples, core::Frames n)
{
    float mn, mx;
    double sum;
    bucketStatsKernel()(samples, n, &mn, &mx, &sum);
    std::vector<float> &out = m_level0[size_t(channel)];
    out.push_back(mn);
    out.push_back(mx);
    out.push_back(float(sum / double(n)));
}

// Tops up the pending bucket, then takes whole buckets straight from the caller's block, then
// keeps the rest. With 100 frames pending and 700 new ones, 156 fill the bucket, 512 make two more
// and 32 stay pending. The result does not depend on how the stream is cut into blocks.
void PeakAccumulator::add(const float *const *channels, core::Frames frames)
{
    qint64 at = 0;
    if (m_pendingFrames > 0 && frames > 0) {
        const qint64 take = std::min(kAlign - m_pendingFrames, frames);
        for (int c = 0; c < m_channels; ++c)
            std::copy_n(channels[c], take, m_pending.data() + size_t(c) * kAlign + size_t(m_pendingFrames));
        m_pendingFrames += take;
        at = take;
        if (m_pendingFrames == kAlign) {
            for (int c = 0; c < m_channels; ++c)
                addBucket(c, m_pending.data() + size_t(c) * kAlign, kAlign);
            m_pendingFrames = 0;
        }
    }
    const qint64 whole = (frames - at) / kAlign * kAlign;
    for (int c = 0; c < m_channels; ++c)
        for (qint64 b = 0; b < whole; b += kAlign)
            addBucket(c, channels[c] + at + b, kAlign);
    at += whole;
    // Frames can be left over here only if nothing is pending any more: a block too short to fill
    // the pending bucket was used up above. So the rest may go to the front of each plane.
    if (at < frames) {
        for (int c = 0; c < m_channels; ++c)
            std::copy(channels[c] + at, channels[c] + frames, m_pending.data() + size_t(c) * kAlign);
        m_pendingFrames = frames - at;
    }
    m_frames += frames;
}

// Ends the accumulation: the gathered values are released on the way, so it is meant to be called
// once, after the last add. A progress callback that returns false stops the work and gives null.
// Gathering level 0 counts as the first half of the progress, deriving the others as the second.
std::shared_ptr<PeakData> PeakAccumulator::finish(const core::ProgressFn &progress)
{
    // Level-0 values gathered between two looks, and frames whose coarser levels are derived.
    constexpr size_t kGatheredPerLook = size_t(1) << 18;
    constexpr qint64 kDerivedPerLook = qint64(1) << 24; // a whole number of level-2 buckets
    if (m_pendingFrames > 0) {
        for (int c = 0; c < m_channels; ++c)
            addBucket(c, m_pending.data() + size_t(c) * kAlign, m_pendingFrames);
        m_pendingFrames = 0;
    }
    // Gathered into fresh memory that is touched piece by piece as it is filled: the level's
    // storage made at once and zeroed would be touched in one go.
    size_t total = 0;
    for (const std::vector<float> &values : m_level0)
        total += values.size();
    std::vector<float> finest;
    finest.reserve(total);
    for (std::vector<float> &values : m_level0) {
        for (size_t at = 0; at < values.size(); at += kGatheredPerLook) {
            const size_t end = std::min(values.size(), at + kGatheredPerLook);
            finest.insert(finest.end(), values.begin() + qsizetype(at), values.begin() + qsizetype(end));
            if (progress && !progress(0.5 * double(finest.size()) / double(total)))
                return nullptr;
        }
        // Swapping with an empty vector frees the memory at once, while clear() would keep it.
        // Only one channel at a time is thus held twice.
        std::vector<float>().swap(values);
    }
    std::shared_ptr<PeakData> data(new PeakData(m_channels, m_frames, m_sampleRate, std::move(finest)));
    // Steps end on level-2 bucket edges, so no coarser bucket is derived twice.
    for (qint64 b = 0; b < m_frames; b += kDerivedPerLook) {
        const qint64 e = std::min(m_frames, b + kDerivedPerLook);
        deriveLevel(*data, 1, b, e);
        deriveLevel(*data, 2, b, e);
        if (progress && !progress(0.5 + 0.5 * double(e) / double(m_frames)))
            return nullptr;
    }
    data->setMissingRanges({});
    return data;
}

bool computePeaks(core::AudioSource &source, PeakData &data, const std::atomic<bool> *cancel,
                  const PeakProgress &progress)
{
    // The buffers and bucket indexes below are sized from data, so the source must have the same
    // shape.
    if (data.channels != source.channelCount() || data.frames != source.frameCount())
        return false;
    std::vector<float> buffer(static_cast<size_t>(data.channels) * kChunkFrames);
    std::vector<float *> pointers(static_cast<size_t>(data.channels));
    for (int c = 0; c < data.channels; ++c)
        pointers[size_t(c)] = buffer.data() + size_t(c) * kChunkFrames;
    const QList<PeakData::Span> spans = data.missingRanges();
    if (spans.isEmpty())
        return true;
    qint64 total = 0;
    for (const PeakData::Span &s : spans)
        total += s.end - s.start;
    qint64 done = 0;
    for (const PeakData::Span &span : spans) {
        for (qint64 b = span.start; b < span.end;) {
            // The flag only says stop and carries no other data, so relaxed order is enough.
            // Chunks finished before a stop stay marked as computed, and a later call on the same
            // data goes on with what is missing.
            if (cancel && cancel->load(std::memory_order_relaxed))
                return false;
            // Chunks end on multiples of 65536, not 65536 frames after b: a span from 256 is read
            // as 256 to 65536 first, and the following chunks then match the coarsest buckets.
            const qint64 e = std::min(span.end, b / kChunkFrames * kChunkFrames + kChunkFrames);
            if (!source.read(b, e - b, pointers.data()))
                return false;
            fillLevel0(data, buffer.data(), b, e);
            deriveLevel(data, 1, b, e);
            deriveLevel(data, 2, b, e);
            // Comes last, because from here on columnPeaks may use these frames at any level.
            data.markComputed(b, e);
            done += e - b;
            if (progress)
                progress(total < 1 ? 1.0 : double(done) / double(total));
            b = e;
        }
    }
    return true;
}

std::shared_ptr<PeakData> buildPeaks(core::AudioSource &source, const std::atomic<bool> *cancel,
                                     const PeakProgress &progress)
{
    auto data = std::make_shared<PeakData>(source.channelCount(), source.frameCount(), source.sampleRate());
    // Peaks left unfinished by a cancel or a failed read are dropped here, unlike with
    // computePeaks, whose caller keeps them.
    if (!computePeaks(source, *data, cancel, progress))
        return nullptr;
    return data;
}

bool peakColumns(core::AudioSource &source, core::Frames start, double x, int columns, int channel, float *mins,
                 float *maxs, float *rms, uchar *covered)
{
    const int channels = source.channelCount();
    if (channels < 1 || columns < 1 || !(x > 0.0))
        return false;
    const qint64 total = source.frameCount();
    // Only the part of the requested stretch that lies inside the source is ever used, so
    // only that part is read; the rest would read as zeros and be skipped anyway.
    const double span = std::ceil(double(columns) * x) + 1.0;
    const qint64 readFrom = std::clamp<qint64>(start, 0, total);
    const double endPos = std::min(double(start) + span, double(total));
    // Keeps the length at zero or more when the stretch ends before the source begins or starts
    // after its end.
    const qint64 readTo = std::max(readFrom, qint64(endPos));
    const qint64 length = readTo - readFrom;
    std::vector<float> buffer(size_t(channels) * size_t(length));
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[size_t(c)] = buffer.data() + size_t(c) * size_t(length);
    // A failed read does not stop the work: the columns are still written from whatever the buffer
    // holds, and the result is false at the end.
    const bool ok = length == 0 || source.read(readFrom, length, pointers.data());

    const auto [c0, c1] = channelRange(channel, channels);
    // Column edges as source frames, clamped in double before conversion: neither a far
    // start nor a huge zoom may turn into an undefined or wrapped integer.
    const auto edge = [&](int j) {
        const double p = double(start) + std::floor(double(j) * x);
        return qint64(std::clamp(p, -1.0, double(total)));
    };
    for (int j = 0; j < columns; ++j) {
        const qint64 g = edge(j);
        const qint64 h = edge(j + 1);
        const qint64 from = std::max(g, readFrom);
        // A column whose edges fall on the same frame still shows that frame, so zooming in below
        // one frame per column leaves no gaps.
        const qint64 to = std::min(g < h ? h : g + 1, readTo);
        if (from >= to || c0 >= c1) {
            mins[j] = maxs[j] = rms[j] = 0.0f;
            if (covered)
                covered[j] = 0;
            continue;
        }
        float mn = 1e30f, mx = -1e30f;
        double sum = 0.0;
        for (int c = c0; c < c1; ++c) {
            const float *v = pointers[size_t(c)];
            for (qint64 i = from; i < to; ++i) {
                const float sample = v[i - readFrom]; // buffer position 0 is source frame readFrom
                mn = std::min(mn, sample);
                mx = std::max(mx, sample);
                sum += double(sample) * double(sample);
            }
        }
        mins[j] = mn;
        maxs[j] = mx;
        // The sum runs over all chosen channels, so it is divided by frames times channels; the
        // test above rules out zero for both.
        rms[j] = float(std::sqrt(sum / (double(to - from) * double(c1 - c0))));
        if (covered)
            covered[j] = 1;
    }
    return ok;
}

} // namespace cv::media
