#include "dsp/AmplitudeStatistics.h"

#include "core/ChannelLayout.h"
#include "core/DenormalGuard.h"
#include "core/SimdPath.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakDetector.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cv::dsp {

namespace {

constexpr double kFloorLinear = 6.3095734448e-8; // 10^(-144/20)

double dbOf(double linear)
{
    return linear > kFloorLinear ? 20.0 * std::log10(linear) : -144.0;
}

// A sample is a whole multiple of 2^-31 exactly when the exponent of its lowest set bit is
// at least 119 in the float's biased scale (2^-31 = 2^(119 - 150)): that exponent is the
// biased exponent plus the trailing zeros of the 24-bit significand, minus 23 + ... folded
// into the constant. The OR of the scaled magnitudes then has its lowest set bit at the
// smallest such exponent, which is all the bit depth needs.
constexpr int kWholeLowBit = 119;
constexpr int kNoLowBit = 1 << 20; // no non-zero sample seen

struct Accumulator {
    qint64 frames = 0;
    float largest = -1.0f;
    qint64 largestPos = 0;
    float minSample = FLT_MAX;
    float maxSample = -FLT_MAX;
    qint64 minPos = 0;
    qint64 maxPos = 0;
    double sum = 0.0;
    double sumSquares = 0.0;
    double windowSquares = 0.0;
    double windowMin = DBL_MAX;
    double windowMax = -1.0;
    qint64 clipped = 0;
    float previous = 0.0f;
    qint64 run = 0;
    int lowBit = kNoLowBit;
    bool isFloat = false;
    std::vector<qint64> histogram;
    // Counts of the current block in four interleaved copies, so that runs of samples in one
    // bin do not wait on each other's increments; folded into `histogram` after each block.
    std::vector<quint32> counts;
    std::optional<TruePeakDetector> detector;
};

struct Settings {
    float clipThreshold;
    float flatLevel;
    qint64 runLength;
    int bins;
};

// What one sweep over a piece finds.
struct PieceSummary {
    float largest = 0.0f;
    float lo = FLT_MAX;
    float hi = -FLT_MAX;
    qint64 clipped = 0;
    bool repeats = false;
    double sum = 0.0;
    double squares = 0.0;
    int lowBit = kNoLowBit;
    bool beyondFullScale = false;
};

using Float8 = float __attribute__((vector_size(32)));
using Int8 = qint32 __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));

int lowBitOf(float v)
{
    quint32 bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffffu;
    if (bits == 0)
        return kNoLowBit;
    const quint32 exponent = bits >> 23;
    const quint32 significand = (bits & 0x7fffffu) | (exponent ? 0x800000u : 0u);
    return int(std::max(exponent, 1u)) + std::countr_zero(significand);
}

int binOf(float v, const Settings &s)
{
    // The comparisons come before the conversion so no value can index out of range.
    const float f = (v + 1.0f) * (float(s.bins) * 0.5f);
    return f >= float(s.bins) ? s.bins - 1 : f >= 1.0f ? int(f) : 0;
}

#pragma GCC push_options
// Lets the AVX2 build fuse the squares into its sums; the baseline build keeps them apart.
#pragma GCC optimize("fp-contract=fast")

// One sweep over n samples, eight at a time: extremes, clip count, repeated neighbours, sums,
// bit depth and histogram bins. `previous`/`hasPrevious`: the sample before x[0]. Without
// `Bits` the bit-depth fields are left as they start: a channel already known to hold float
// data no longer needs them.
template <bool Bits>
[[gnu::always_inline]] inline void sweepPiece(const float *x, int n, float previous, bool hasPrevious,
                                              const Settings &s, quint32 *counts, PieceSummary *out)
{
    PieceSummary r;
    const quint32 bins = quint32(s.bins);
    auto scalar = [&](int i) {
        const float v = x[i];
        const float a = std::fabs(v);
        r.largest = std::max(r.largest, a);
        r.lo = std::min(r.lo, v);
        r.hi = std::max(r.hi, v);
        r.clipped += a >= s.clipThreshold ? 1 : 0;
        r.repeats = r.repeats || (i > 0 ? v == x[i - 1] : hasPrevious && v == previous);
        r.sum += double(v);
        r.squares += double(v) * double(v);
        r.lowBit = std::min(r.lowBit, lowBitOf(v));
        r.beyondFullScale = r.beyondFullScale || a > 1.0f;
        ++counts[quint32(binOf(v, s)) * 4 + quint32(i & 3)];
    };
    int i = 0;
    for (; i < std::min(n, 8); ++i)
        scalar(i);
    if (n >= 16) {
        Float8 largest = {}, lo = r.lo - Float8{}, hi = r.hi - Float8{};
        Int8 clipped = {}, repeats = {}, lowBit = kNoLowBit - Int8{}, beyond = {};
        Double4 sum0 = {}, sum1 = {}, sq0 = {}, sq1 = {};
        const float scale = float(s.bins) * 0.5f;
        const float lastBin = float(s.bins) - 0.5f;
        for (; i + 8 <= n; i += 8) {
            Float8 v, before;
            std::memcpy(&v, x + i, sizeof v);
            std::memcpy(&before, x + i - 1, sizeof before);
            const Float8 a = v < 0.0f ? -v : v;
            largest = a > largest ? a : largest;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            clipped -= a >= s.clipThreshold;
            repeats |= v == before;
            if constexpr (Bits)
                beyond |= a > 1.0f;
            const Double4 low = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), Double4);
            const Double4 high = __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), Double4);
            sum0 += low;
            sum1 += high;
            sq0 += low * low;
            sq1 += high * high;
            if constexpr (Bits) {
                // Lowest set bit: isolate it in the significand, then read its exponent back
                // from the float it converts to exactly. The sign is masked off the sample's
                // bits: `a` is still negative for a negative zero.
                Int8 bits;
                std::memcpy(&bits, &v, sizeof bits);
                bits &= 0x7fffffff;
                const Int8 exponent = bits >> 23;
                const Int8 significand = (bits & 0x7fffff) | (exponent != 0 ? 0x800000 : 0);
                const Int8 lowest = significand & -significand;
                const Float8 lowestFloat = __builtin_convertvector(lowest, Float8);
                Int8 lowestBits;
                std::memcpy(&lowestBits, &lowestFloat, sizeof lowestBits);
                const Int8 base = exponent > 1 ? exponent : 1;
                const Int8 bit = base + ((lowestBits >> 23) - 127);
                const Int8 candidate = bits == 0 ? kNoLowBit : bit;
                lowBit = candidate < lowBit ? candidate : lowBit;
            }
            // Histogram bins, clamped in float before the conversion.
            Float8 f = (v + 1.0f) * scale;
            f = f < 0.0f ? 0.0f : f;
            f = f > lastBin ? lastBin : f;
            // The bins go through memory: taking eight lanes out of a register one by one
            // costs more than a store and eight loads.
            const Int8 slot = __builtin_convertvector(f, Int8) * 4 + Int8{0, 1, 2, 3, 0, 1, 2, 3};
            alignas(32) qint32 places[8];
            std::memcpy(places, &slot, sizeof places);
            for (int j = 0; j < 8; ++j)
                ++counts[quint32(places[j])];
        }
        for (int j = 0; j < 8; ++j) {
            r.largest = std::max(r.largest, largest[j]);
            r.lo = std::min(r.lo, lo[j]);
            r.hi = std::max(r.hi, hi[j]);
            r.clipped += clipped[j];
            r.repeats = r.repeats || repeats[j] != 0;
            r.beyondFullScale = r.beyondFullScale || beyond[j] != 0;
            r.lowBit = std::min(r.lowBit, int(lowBit[j]));
        }
        const Double4 sum = sum0 + sum1;
        const Double4 squares = sq0 + sq1;
        r.sum += (sum[0] + sum[1]) + (sum[2] + sum[3]);
        r.squares += (squares[0] + squares[1]) + (squares[2] + squares[3]);
    }
    for (; i < n; ++i)
        scalar(i);
    (void)bins;
    *out = r;
}

template <bool Bits>
[[gnu::target("avx2,fma")]] void sweepFused(const float *x, int n, float previous, bool hasPrevious,
                                            const Settings &s, quint32 *counts, PieceSummary *out)
{
    sweepPiece<Bits>(x, n, previous, hasPrevious, s, counts, out);
}

template <bool Bits>
void sweepPlain(const float *x, int n, float previous, bool hasPrevious, const Settings &s, quint32 *counts,
                PieceSummary *out)
{
    sweepPiece<Bits>(x, n, previous, hasPrevious, s, counts, out);
}

#pragma GCC pop_options

using SweepKernel = void (*)(const float *, int, float, bool, const Settings &, quint32 *, PieceSummary *);

// [0]: with the bit depth, [1]: without it.
struct SweepKernels {
    SweepKernel kernels[2];
};

SweepKernels sweepKernels()
{
    return core::simdAllows(core::SimdPath::Avx2) ? SweepKernels{{sweepFused<true>, sweepFused<false>}}
                 : SweepKernels{{sweepPlain<true>, sweepPlain<false>}};
}

void judgeRun(Accumulator &a, const Settings &s)
{
    const float v = std::fabs(a.previous);
    if (a.run >= s.runLength && v >= s.flatLevel && v < s.clipThreshold)
        a.clipped += a.run;
}

void processPiece(Accumulator &a, const float *x, int n, qint64 position, const Settings &s,
                  const SweepKernels &sweep)
{
    PieceSummary r;
    sweep.kernels[a.isFloat ? 1 : 0](x, n, a.previous, a.run > 0, s, a.counts.data(), &r);
    // Positions are looked up only when a record falls; the first occurrence wins.
    if (r.largest > a.largest) {
        const float largest = r.largest;
        a.largest = largest;
        a.largestPos = position + (std::find_if(x, x + n, [largest](float v) { return std::fabs(v) == largest; }) - x);
    }
    if (r.lo < a.minSample) {
        a.minSample = r.lo;
        a.minPos = position + (std::find(x, x + n, r.lo) - x);
    }
    if (r.hi > a.maxSample) {
        a.maxSample = r.hi;
        a.maxPos = position + (std::find(x, x + n, r.hi) - x);
    }
    a.sum += r.sum;
    a.sumSquares += r.squares;
    a.windowSquares += r.squares;
    a.clipped += r.clipped;

    // Runs of identical samples: without any repeat every run is one sample long.
    if (!r.repeats) {
        judgeRun(a, s);
        a.previous = x[n - 1];
        a.run = 1;
    } else {
        for (int i = 0; i < n; ++i) {
            if (x[i] == a.previous && a.run > 0) {
                ++a.run;
            } else {
                judgeRun(a, s);
                a.previous = x[i];
                a.run = 1;
            }
        }
    }

    // Bit depth: the data is fixed-point as long as every sample is a whole multiple of 2^-31.
    if (!a.isFloat) {
        if (r.beyondFullScale || r.lowBit < kWholeLowBit)
            a.isFloat = true;
        else
            a.lowBit = std::min(a.lowBit, r.lowBit);
    }
    a.frames += n;
}

void foldCounts(Accumulator &a)
{
    for (size_t b = 0; b < a.histogram.size(); ++b) {
        quint32 *c = a.counts.data() + 4 * b;
        a.histogram[b] += qint64(c[0]) + c[1] + c[2] + c[3];
        c[0] = c[1] = c[2] = c[3] = 0;
    }
}

// Whether any of n samples is NaN or infinity: its exponent bits are all set. Only the bits
// are looked at, so this runs sixteen samples at a time even without fast-math, on two
// independent chains.
[[gnu::always_inline]] inline bool anyNonFinite(const float *x, qint64 n)
{
    constexpr qint32 kExponent = 0x7f800000;
    Int8 found[2] = {};
    qint64 i = 0;
    for (; i + 16 <= n; i += 16) {
        Int8 a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, x + i + 8, sizeof b);
        found[0] |= (a & kExponent) == kExponent;
        found[1] |= (b & kExponent) == kExponent;
    }
    bool any = false;
    const Int8 both = found[0] | found[1];
    for (int j = 0; j < 8; ++j)
        any = any || both[j] != 0;
    for (; i < n; ++i) {
        qint32 bits;
        std::memcpy(&bits, x + i, sizeof bits);
        any = any || (bits & kExponent) == kExponent;
    }
    return any;
}

[[gnu::target("avx2")]] bool anyNonFiniteWide(const float *x, qint64 n)
{
    return anyNonFinite(x, n);
}

bool anyNonFinitePlain(const float *x, qint64 n)
{
    return anyNonFinite(x, n);
}

// Non-finite samples are measured as silence: they would otherwise index the histogram
// with an undefined conversion and turn every sum into NaN.
void sanitise(float *x, qint64 n)
{
    const bool wide = core::simdAllows(core::SimdPath::Avx2);
    if (!(wide ? anyNonFiniteWide(x, n) : anyNonFinitePlain(x, n)))
        return;
    for (qint64 i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            x[i] = 0.0f;
}

ChannelStatistics channelResult(Accumulator &a, const Settings &s, bool truePeak)
{
    if (a.run > 0)
        judgeRun(a, s);
    a.run = 0;
    ChannelStatistics r;
    r.frames = a.frames;
    if (a.frames > 0)
        r.histogram = QList<qint64>(a.histogram.begin(), a.histogram.end());
    r.clippedSamples = a.clipped;
    r.floatSamples = a.isFloat;
    r.bitsUsed = a.isFloat ? 32 : a.lowBit == kNoLowBit ? 0 : 32 - (a.lowBit - kWholeLowBit);
    if (a.frames > 0) {
        const double n = double(a.frames);
        r.peakDb = dbOf(a.largest);
        r.peakPosition = a.largestPos;
        r.minSample = a.minSample;
        r.maxSample = a.maxSample;
        r.minPosition = a.minPos;
        r.maxPosition = a.maxPos;
        const double meanSquare = a.sumSquares / n;
        r.rmsDb = dbOf(std::sqrt(meanSquare));
        const bool windowed = a.windowMax >= 0.0;
        r.rmsMinDb = dbOf(std::sqrt(windowed ? a.windowMin : meanSquare));
        r.rmsMaxDb = dbOf(std::sqrt(windowed ? a.windowMax : meanSquare));
        r.dcOffset = a.sum / n;
        r.truePeakDb = r.peakDb;
        if (truePeak && a.detector)
            r.truePeakDb = std::max(r.peakDb, std::max(-144.0, a.detector->truePeakDb()));
    }
    r.dynamicRangeDb = r.rmsMaxDb - r.rmsMinDb;
    r.crestFactorDb = r.peakDb - r.rmsDb;
    return r;
}

// A second thread for the work of a long range: it runs one posted task at a time, and the
// caller waits for it before it hands over the next. The statistics give it the reading of
// the next block and the loudness meter's filters, and keep the sweep and the true-peak
// detectors, which about halves the work.
class Helper
{
public:
    Helper()
        : m_thread([this] { run(); })
    {
    }
    ~Helper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    // Waits for the task posted before, then hands this one over.
    void post(std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_task; });
        m_task = std::move(task);
        m_wake.notify_all();
    }
    // Waits until the last task posted has run.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_task; });
    }

private:
    void run()
    {
        // Its own flush-to-zero mode, as the caller's guard covers only the caller's thread.
        const core::DenormalGuard guard;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_task; });
            if (m_stop)
                return;
            const std::function<void()> task = m_task;
            lock.unlock();
            task();
            lock.lock();
            m_task = nullptr;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::function<void()> m_task;
    bool m_stop = false;
    std::thread m_thread;
};

// Frames of one block, and ranges from this many blocks on are long enough to share out.
constexpr qint64 kBlock = 32768;
constexpr qint64 kSharedFrom = 4 * kBlock;

} // namespace

AmplitudeStatistics computeStatistics(core::AudioSource &source, qint64 start, qint64 length,
                                      const StatisticsOptions &options, const core::ProgressFn &progress)
{
    const int c = source.channelCount();
    if (c < 1 || length < 0)
        return {};
    core::DenormalGuard guard;

    const int rate = source.sampleRate() > 0 ? source.sampleRate() : 48000;
    Settings s{};
    s.bins = std::clamp(options.histogramBins, 2, 65536);
    s.runLength = std::max(options.clipRunLength, 2);
    s.clipThreshold = float(options.clipThreshold);
    s.flatLevel = float(options.flatRunLevel);
    // Far beyond any real window, and keeps a hostile value from overflowing the conversion.
    const double windowFrames = std::clamp(options.rmsWindowMs * 0.001 * rate, 1.0, 1e15);
    const qint64 window = std::isfinite(windowFrames) ? std::max<qint64>(std::llround(windowFrames), 1) : 1;

    std::vector<Accumulator> acc(static_cast<size_t>(c));
    for (auto &a : acc) {
        a.histogram.assign(size_t(s.bins), 0);
        a.counts.assign(size_t(s.bins) * 4, 0);
        if (options.truePeak)
            a.detector.emplace().configure(rate);
    }
    std::unique_ptr<LoudnessMeter> meter;
    if (options.loudness && c <= 8) {
        meter = std::make_unique<LoudnessMeter>();
        meter->configure(rate, core::fromChannelCount(c), {false, false, 0});
    }
    const SweepKernels sweep = sweepKernels();
    double combinedMin = DBL_MAX;
    double combinedMax = -1.0;
    qint64 fill = 0;
    qint64 processed = 0;

    // Each block goes through the true-peak detectors and the window sweep (here) and the
    // loudness meter; for a long range the meter runs on a helper thread, which then reads
    // the next block into the other buffer while this one is swept.
    const auto detect = [&](const float *const *targets, qint64 n) {
        for (int ch = 0; ch < c; ++ch)
            if (acc[size_t(ch)].detector)
                acc[size_t(ch)].detector->process(targets[ch], int(n));
    };
    const auto sweepBlock = [&](float *const *targets, qint64 n, qint64 position) {
        for (qint64 offset = 0; offset < n;) {
            const qint64 piece = std::min(window - fill, n - offset);
            for (int ch = 0; ch < c; ++ch)
                processPiece(acc[size_t(ch)], targets[ch] + offset, int(piece), position + offset, s, sweep);
            fill += piece;
            offset += piece;
            if (fill == window) {
                double combined = 0.0;
                for (auto &a : acc) {
                    const double meanSquare = a.windowSquares / double(window);
                    a.windowMin = std::min(a.windowMin, meanSquare);
                    a.windowMax = std::max(a.windowMax, meanSquare);
                    combined += a.windowSquares;
                    a.windowSquares = 0.0;
                }
                combined /= double(window) * c;
                combinedMin = std::min(combinedMin, combined);
                combinedMax = std::max(combinedMax, combined);
                fill = 0;
            }
        }
        for (auto &a : acc)
            foldCounts(a);
    };

    const bool shared = length >= kSharedFrom;
    const qint64 blockFrames = std::min(kBlock, length);
    std::vector<float> buffers[2] = {std::vector<float>(size_t(c) * size_t(blockFrames)),
                                     std::vector<float>(shared ? size_t(c) * size_t(blockFrames) : 0)};
    std::vector<float *> targets[2];
    for (int b = 0; b < (shared ? 2 : 1); ++b)
        for (int ch = 0; ch < c; ++ch)
            targets[b].push_back(buffers[b].data() + size_t(ch) * size_t(blockFrames));
    std::optional<Helper> helper;
    // Whether the read of the block in each buffer succeeded; written by whoever reads it.
    bool readOk[2] = {true, true};
    const auto readBlock = [&](int b, qint64 at) {
        readOk[b] = source.read(start + at, std::min(blockFrames, length - at), targets[b].data());
    };
    if (shared) {
        helper.emplace();
        helper->post([&] { readBlock(0, 0); });
    }
    bool read = true;
    for (qint64 done = 0, index = 0; done < length; ++index) {
        const qint64 n = std::min(blockFrames, length - done);
        const int b = shared ? int(index % 2) : 0;
        float *const *block = targets[b].data();
        if (shared)
            helper->finish(); // this block is read, the one before measured
        else
            readBlock(0, done);
        if (!readOk[b]) {
            read = false;
            break;
        }
        for (int ch = 0; ch < c; ++ch)
            sanitise(block[ch], n);
        const qint64 next = done + n;
        if (shared) {
            helper->post([&, block, n, next, b] {
                if (meter)
                    meter->process(block, n);
                if (next < length)
                    readBlock(1 - b, next);
            });
        } else if (meter) {
            meter->process(block, n);
        }
        detect(block, n);
        sweepBlock(block, n, start + done);
        processed += n;
        done = next;
        if (progress && !progress(double(done) / double(length))) {
            read = false;
            break;
        }
    }
    if (helper)
        helper->finish();
    if (!read)
        return {};

    AmplitudeStatistics result;
    result.valid = true;
    result.sampleRate = rate;
    result.start = start;
    result.frames = processed;
    ChannelStatistics &total = result.total;
    total.histogram = QList<qint64>(s.bins, 0);
    bool haveExtremes = false;
    float totalLargest = -1.0f;
    double sum = 0.0;
    double sumSquares = 0.0;
    for (auto &a : acc) {
        const ChannelStatistics r = channelResult(a, s, options.truePeak);
        total.frames += r.frames;
        total.clippedSamples += r.clippedSamples;
        total.floatSamples = total.floatSamples || r.floatSamples;
        total.bitsUsed = std::max(total.bitsUsed, r.bitsUsed);
        total.truePeakDb = std::max(total.truePeakDb, r.truePeakDb);
        for (int b = 0; b < int(r.histogram.size()); ++b)
            total.histogram[b] += r.histogram[b];
        if (r.frames > 0) {
            if (a.largest > totalLargest) {
                totalLargest = a.largest;
                total.peakDb = r.peakDb;
                total.peakPosition = r.peakPosition;
            }
            if (!haveExtremes || r.minSample < total.minSample) {
                total.minSample = r.minSample;
                total.minPosition = r.minPosition;
            }
            if (!haveExtremes || r.maxSample > total.maxSample) {
                total.maxSample = r.maxSample;
                total.maxPosition = r.maxPosition;
            }
            haveExtremes = true;
        }
        sum += a.sum;
        sumSquares += a.sumSquares;
        result.channels.append(r);
    }
    if (total.frames > 0) {
        const double meanSquare = sumSquares / double(total.frames);
        total.rmsDb = dbOf(std::sqrt(meanSquare));
        const bool windowed = combinedMax >= 0.0;
        total.rmsMinDb = dbOf(std::sqrt(windowed ? combinedMin : meanSquare));
        total.rmsMaxDb = dbOf(std::sqrt(windowed ? combinedMax : meanSquare));
        total.dcOffset = sum / double(total.frames);
        total.dynamicRangeDb = total.rmsMaxDb - total.rmsMinDb;
        total.crestFactorDb = total.peakDb - total.rmsDb;
    }
    if (meter) {
        result.integratedLufs = meter->integratedLufs();
        result.rangeLu = meter->loudnessRange(nullptr, nullptr);
    }
    return result;
}

} // namespace cv::dsp
