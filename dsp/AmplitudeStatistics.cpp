#include "dsp/AmplitudeStatistics.h"

#include "core/ChannelLayout.h"
#include "core/DenormalGuard.h"
#include "core/PeakMagnitude.h"
#include "core/SimdPath.h"
#include "core/ThreadBudget.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakDetector.h"

#include <QThread>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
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
    qint64 fill = 0; // frames of the RMS window in progress
    int lowBit = kNoLowBit;
    bool isFloat = false;
    std::vector<qint64> histogram;
    // Counts of the current block in four interleaved copies, so that runs of samples in one
    // bin do not wait on each other's increments; folded into `histogram` after each block.
    std::vector<quint32> counts;
    // Run by another thread than the sweep when the work is shared: on a line of its own.
    alignas(64) std::optional<TruePeakDetector> detector;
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
// data no longer needs them. Without `Bins` no histogram is asked for: counting the bins is
// about half of the sweep.
template <bool Bits, bool Bins>
[[gnu::always_inline]] inline void sweepPiece(const float *x, int n, float previous, bool hasPrevious,
                                              const Settings &s, quint32 *counts, PieceSummary *out)
{
    PieceSummary r;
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
        if constexpr (Bins)
            ++counts[quint32(binOf(v, s)) * 4 + quint32(i & 3)];
    };
    int i = 0;
    for (; i < std::min(n, 8); ++i)
        scalar(i);
    if (n >= 16) {
        Float8 lo = r.lo - Float8{}, hi = r.hi - Float8{};
        Int8 clipped = {}, repeats = {}, notWhole = {}, wholeBits = {};
        Double4 sum0 = {}, sum1 = {}, sq0 = {}, sq1 = {};
        const float scale = float(s.bins) * 0.5f;
        const float lastBin = float(s.bins) - 0.5f;
        for (; i + 8 <= n; i += 8) {
            Float8 v, before;
            std::memcpy(&v, x + i, sizeof v);
            std::memcpy(&before, x + i - 1, sizeof before);
            Int8 bits;
            std::memcpy(&bits, &v, sizeof bits);
            const Int8 magnitude = bits & 0x7fffffff;
            Float8 a;
            std::memcpy(&a, &magnitude, sizeof a);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            clipped -= a >= s.clipThreshold;
            repeats |= v == before;
            const Double4 low = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), Double4);
            const Double4 high = __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), Double4);
            sum0 += low;
            sum1 += high;
            sq0 += low * low;
            sq1 += high * high;
            if constexpr (Bits) {
                // Fixed point: -|v| * 2^31 is a whole number within int32 (no lane overflows,
                // even at -1 or +1), which the conversion keeps exactly; the bit depth is
                // then in the trailing zeros of their OR. Anything else, including a
                // magnitude beyond 1, does not survive the round trip. A subnormal sample
                // is zero to the flush-to-zero arithmetic, so it is caught by its bits.
                const Float8 scaled = a * -2147483648.0f;
                const Int8 whole = __builtin_convertvector(scaled, Int8);
                wholeBits |= whole;
                notWhole |= __builtin_convertvector(whole, Float8) != scaled;
                using UInt8 = quint32 __attribute__((vector_size(32)));
                const Int8 shifted = Int8(UInt8(magnitude) + 0x7fffffffu); // 1..2^23-1 wrap below this
                notWhole |= shifted < qint32(0x80000000u + 0x7fffffu);
            }
            if constexpr (Bins) {
                // Clamped in float before the conversion.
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
        }
        bool anyNotWhole = false;
        quint32 allBits = 0;
        for (int j = 0; j < 8; ++j) {
            r.lo = std::min(r.lo, lo[j]);
            r.hi = std::max(r.hi, hi[j]);
            r.clipped += clipped[j];
            r.repeats = r.repeats || repeats[j] != 0;
            anyNotWhole = anyNotWhole || notWhole[j] != 0;
            allBits |= quint32(wholeBits[j]);
        }
        if constexpr (Bits) {
            // Either way as lowBitOf() would have it for every sample.
            if (anyNotWhole)
                r.beyondFullScale = true;
            else if (allBits != 0)
                r.lowBit = std::min(r.lowBit, kWholeLowBit + std::countr_zero(allBits));
        }
        const Double4 sum = sum0 + sum1;
        const Double4 squares = sq0 + sq1;
        r.sum += (sum[0] + sum[1]) + (sum[2] + sum[3]);
        r.squares += (squares[0] + squares[1]) + (squares[2] + squares[3]);
    }
    for (; i < n; ++i)
        scalar(i);
    // The largest magnitude is the larger of the extremes' magnitudes.
    r.largest = std::max(r.largest, std::max(r.hi, -r.lo));
    *out = r;
}

template <bool Bits, bool Bins>
[[gnu::target("avx2,fma")]] void sweepFused(const float *x, int n, float previous, bool hasPrevious,
                                            const Settings &s, quint32 *counts, PieceSummary *out)
{
    sweepPiece<Bits, Bins>(x, n, previous, hasPrevious, s, counts, out);
}

template <bool Bits, bool Bins>
void sweepPlain(const float *x, int n, float previous, bool hasPrevious, const Settings &s, quint32 *counts,
                PieceSummary *out)
{
    sweepPiece<Bits, Bins>(x, n, previous, hasPrevious, s, counts, out);
}

#pragma GCC pop_options

using SweepKernel = void (*)(const float *, int, float, bool, const Settings &, quint32 *, PieceSummary *);

// [bins][bits]: with the histogram or without it, with the bit depth or without it.
struct SweepKernels {
    SweepKernel kernels[2][2];
};

SweepKernels sweepKernels()
{
    if (core::simdAllows(core::SimdPath::Avx2))
        return {{{sweepFused<false, false>, sweepFused<true, false>}, {sweepFused<false, true>, sweepFused<true, true>}}};
    return {{{sweepPlain<false, false>, sweepPlain<true, false>}, {sweepPlain<false, true>, sweepPlain<true, true>}}};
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
    sweep.kernels[s.bins > 0 ? 1 : 0][a.isFloat ? 0 : 1](x, n, a.previous, a.run > 0, s, a.counts.data(), &r);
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

ChannelStatistics channelResult(Accumulator &a, const Settings &s, bool truePeak)
{
    if (a.run > 0)
        judgeRun(a, s);
    a.run = 0;
    ChannelStatistics r;
    r.frames = a.frames;
    if (a.frames > 0 && !a.histogram.empty())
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

// Frames of one block, and ranges from this many blocks on are long enough to share out. The
// sums are added piece by piece, the pieces ending at block and window bounds: a block of
// another length would move the last bits of the figures.
constexpr qint64 kBlock = 32768;
constexpr qint64 kSharedFrom = 4 * kBlock;
// Blocks in flight when the work is shared: the reader runs up to this many blocks ahead of
// the slowest measurement, so threads of unequal speed do not wait on each other every block.
constexpr int kSlots = 4;
// What a thread measures of each block: the loudness meter, or one channel's sweep or true peak.
struct Task {
    enum Kind { Meter, Sweep, TruePeak } kind;
    int channel = 0;
};

struct Block {
    std::vector<float> samples;
    std::vector<float *> channels;
    qint64 position = 0; // from the range's start
    qint64 frames = 0;
    // Per channel, the squares of the RMS windows that end in this block. The combined
    // window levels add the channels in channel order, once every channel is through.
    std::vector<std::vector<double>> windowSquares;
};

// Splits the measurements between `threads` threads, the first of which also reads. The
// costs are relative, per channel and frame, as profiled on a 24-bit stereo file: reading
// and checking ~15, the loudness meter ~10, a channel's sweep ~3 (~8 with the histogram) and
// its true peak ~8. A channel's sweep and true peak are tasks of their own, so that on two
// threads the reader takes the sweeps and the other thread the meter and the true peaks.
// Longest first, each to the least loaded thread; threads left without work are dropped.
std::vector<std::vector<Task>> shareTasks(int channels, bool meter, bool truePeak, bool histogram, int threads)
{
    std::vector<std::pair<double, Task>> tasks;
    if (meter)
        tasks.emplace_back(10.0 * channels, Task{Task::Meter});
    for (int ch = 0; ch < channels; ++ch) {
        tasks.emplace_back(histogram ? 8.0 : 3.0, Task{Task::Sweep, ch});
        if (truePeak)
            tasks.emplace_back(8.0, Task{Task::TruePeak, ch});
    }
    std::stable_sort(tasks.begin(), tasks.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<double> load(size_t(std::max(threads, 1)), 0.0);
    load[0] = 15.0 * channels;
    std::vector<std::vector<Task>> plan(load.size());
    for (const auto &[cost, task] : tasks) {
        const size_t least = size_t(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += cost;
        plan[least].push_back(task);
    }
    plan.erase(std::remove_if(plan.begin() + 1, plan.end(), [](const auto &tasks) { return tasks.empty(); }),
               plan.end());
    return plan;
}

// One measurement of a range. Channels are independent until their RMS windows are combined
// and the loudness meter sees all channels at once, so the work is shared out by channel
// and meter: the calling thread reads the blocks (and takes its share of the measuring), the
// workers measure them as they come, each task every block in order. Every figure is what
// one thread measuring block after block gives, as every task sees the same blocks in the
// same order and the cross-channel sums are added in channel order.
//
// Threads: each accumulator and the meter are touched by the one thread that owns the task;
// a block is written by the reader before it is published under the mutex and reused only
// after every thread has marked it done under the mutex.
class StatisticsRun
{
public:
    StatisticsRun(core::AudioSource &source, qint64 start, qint64 length, const StatisticsOptions &options)
        : m_source(source)
        , m_start(start)
        , m_length(length)
        , m_options(options)
        , m_channels(source.channelCount())
        , m_rate(source.sampleRate() > 0 ? source.sampleRate() : 48000)
        , m_sweep(sweepKernels())
    {
        m_settings.bins = options.histogramBins == 0 ? 0 : std::clamp(options.histogramBins, 2, 65536);
        m_settings.runLength = std::max(options.clipRunLength, 2);
        m_settings.clipThreshold = float(options.clipThreshold);
        m_settings.flatLevel = float(options.flatRunLevel);
        // Far beyond any real window, and keeps a hostile value from overflowing the conversion.
        const double windowFrames = std::clamp(options.rmsWindowMs * 0.001 * m_rate, 1.0, 1e15);
        m_window = std::isfinite(windowFrames) ? std::max<qint64>(std::llround(windowFrames), 1) : 1;
        m_acc.resize(size_t(m_channels));
        for (auto &a : m_acc) {
            a.histogram.assign(size_t(m_settings.bins), 0);
            a.counts.assign(size_t(m_settings.bins) * 4, 0);
            if (options.truePeak)
                a.detector.emplace().configure(m_rate);
        }
        if (options.loudness && m_channels <= 8) {
            m_meter = std::make_unique<LoudnessMeter>();
            m_meter->configure(m_rate, core::fromChannelCount(m_channels), {false, false, 0});
        }
        m_blockFrames = std::min(kBlock, length);
        m_blocks = m_blockFrames > 0 ? (length + m_blockFrames - 1) / m_blockFrames : 0;
        if (length >= kSharedFrom)
            m_helpers = core::ThreadBudget::shared().take(QThread::idealThreadCount() - 1);
        m_plan = shareTasks(m_channels, bool(m_meter), options.truePeak, m_settings.bins > 0, 1 + m_helpers.threads());
        m_helpers.keep(int(m_plan.size()) - 1);
        m_slots.resize(m_plan.size() > 1 ? size_t(kSlots) : 1);
        for (Block &b : m_slots) {
            b.samples.resize(size_t(m_channels) * size_t(m_blockFrames));
            for (int ch = 0; ch < m_channels; ++ch)
                b.channels.push_back(b.samples.data() + size_t(ch) * size_t(m_blockFrames));
            b.windowSquares.resize(size_t(m_channels));
            for (auto &w : b.windowSquares)
                w.reserve(size_t(m_blockFrames / m_window + 1));
        }
    }

    // Measures the whole range; false when a read fails or the progress callback cancels.
    bool run(const core::ProgressFn &progress)
    {
        m_consumed.assign(m_plan.size(), 0);
        std::vector<std::thread> workers;
        for (size_t w = 1; w < m_plan.size(); ++w)
            workers.emplace_back([this, w] { work(w); });
        const bool ok = readAndMeasure(progress);
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread &t : workers)
            t.join();
        return ok;
    }

    AmplitudeStatistics result() { return assemble(); }

private:
    Block &slot(qint64 index) { return m_slots[size_t(index % qint64(m_slots.size()))]; }

    bool readAndMeasure(const core::ProgressFn &progress)
    {
        // The reader's own tasks trail its reading by as many blocks as the others may.
        const qint64 lag = qint64(m_slots.size()) - 1;
        const qint64 slotCount = qint64(m_slots.size());
        for (qint64 i = 0; i < m_blocks + lag; ++i) {
            if (i < m_blocks) {
                if (i >= slotCount && !finishBlock(i - slotCount, progress))
                    return false;
                if (!readBlock(slot(i), i * m_blockFrames))
                    return false;
                publish(i + 1);
            }
            if (i >= lag && i - lag < m_blocks)
                measure(0, slot(i - lag));
        }
        for (qint64 i = std::max<qint64>(0, m_blocks - slotCount); i < m_blocks; ++i)
            if (!finishBlock(i, progress))
                return false;
        return true;
    }

    bool readBlock(Block &b, qint64 position)
    {
        b.position = position;
        b.frames = std::min(m_blockFrames, m_length - position);
        if (!m_source.read(m_start + position, b.frames, b.channels.data()))
            return false;
        // Non-finite samples are measured as silence: they would otherwise index the
        // histogram with an undefined conversion and turn every sum into NaN.
        for (float *x : b.channels)
            core::silenceNonFinite(x, size_t(b.frames));
        return true;
    }

    void publish(qint64 blocks)
    {
        {
            std::lock_guard lock(m_mutex);
            m_produced = blocks;
        }
        m_changed.notify_all();
    }

    // Waits until every thread is through block `index`, then adds its windows and reports.
    bool finishBlock(qint64 index, const core::ProgressFn &progress)
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                return std::all_of(m_consumed.begin() + 1, m_consumed.end(), [&](qint64 n) { return n > index; });
            });
        }
        Block &b = slot(index);
        combineWindows(b);
        return !progress || progress(double(b.position + b.frames) / double(m_length));
    }

    void work(size_t worker)
    {
        // Its own flush-to-zero mode, as the caller's guard covers only the caller's thread.
        const core::DenormalGuard guard;
        for (qint64 i = 0; i < m_blocks; ++i) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_produced > i; });
                if (m_stop)
                    return;
            }
            measure(worker, slot(i));
            {
                std::lock_guard lock(m_mutex);
                m_consumed[worker] = i + 1;
            }
            m_changed.notify_all();
        }
    }

    void measure(size_t thread, Block &b)
    {
        for (const Task &task : m_plan[thread]) {
            const auto ch = size_t(task.channel);
            switch (task.kind) {
            case Task::Meter: m_meter->process(b.channels.data(), b.frames); break;
            case Task::TruePeak: m_acc[ch].detector->process(b.channels[ch], int(b.frames)); break;
            case Task::Sweep: measureChannel(m_acc[ch], b.channels[ch], b, b.windowSquares[ch]); break;
            }
        }
    }

    void measureChannel(Accumulator &a, const float *x, const Block &b, std::vector<double> &windows)
    {
        for (qint64 offset = 0; offset < b.frames;) {
            const qint64 piece = std::min(m_window - a.fill, b.frames - offset);
            processPiece(a, x + offset, int(piece), m_start + b.position + offset, m_settings, m_sweep);
            a.fill += piece;
            offset += piece;
            if (a.fill == m_window) {
                const double meanSquare = a.windowSquares / double(m_window);
                a.windowMin = std::min(a.windowMin, meanSquare);
                a.windowMax = std::max(a.windowMax, meanSquare);
                windows.push_back(a.windowSquares);
                a.windowSquares = 0.0;
                a.fill = 0;
            }
        }
        foldCounts(a);
    }

    void combineWindows(Block &b)
    {
        for (size_t j = 0; j < b.windowSquares[0].size(); ++j) {
            double combined = 0.0;
            for (const auto &windows : b.windowSquares)
                combined += windows[j];
            combined /= double(m_window) * m_channels;
            m_combinedMin = std::min(m_combinedMin, combined);
            m_combinedMax = std::max(m_combinedMax, combined);
        }
        for (auto &windows : b.windowSquares)
            windows.clear();
    }

    AmplitudeStatistics assemble()
    {
        AmplitudeStatistics result;
        result.valid = true;
        result.sampleRate = m_rate;
        result.start = m_start;
        result.frames = m_length;
        ChannelStatistics &total = result.total;
        total.histogram = QList<qint64>(m_settings.bins, 0);
        bool haveExtremes = false;
        float totalLargest = -1.0f;
        double sum = 0.0;
        double sumSquares = 0.0;
        for (auto &a : m_acc) {
            const ChannelStatistics r = channelResult(a, m_settings, m_options.truePeak);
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
            const bool windowed = m_combinedMax >= 0.0;
            total.rmsMinDb = dbOf(std::sqrt(windowed ? m_combinedMin : meanSquare));
            total.rmsMaxDb = dbOf(std::sqrt(windowed ? m_combinedMax : meanSquare));
            total.dcOffset = sum / double(total.frames);
            total.dynamicRangeDb = total.rmsMaxDb - total.rmsMinDb;
            total.crestFactorDb = total.peakDb - total.rmsDb;
        }
        if (m_meter) {
            result.integratedLufs = m_meter->integratedLufs();
            result.rangeLu = m_meter->loudnessRange(nullptr, nullptr);
        }
        return result;
    }

    core::AudioSource &m_source;
    const qint64 m_start;
    const qint64 m_length;
    const StatisticsOptions m_options;
    const int m_channels;
    const int m_rate;
    const SweepKernels m_sweep;
    Settings m_settings{};
    qint64 m_window = 1;
    std::vector<Accumulator> m_acc;
    std::unique_ptr<LoudnessMeter> m_meter;
    qint64 m_blockFrames = 0;
    qint64 m_blocks = 0;
    core::ThreadBudget::Grant m_helpers; // the threads beyond the reader's own
    std::vector<std::vector<Task>> m_plan; // [0]: the reading thread's tasks
    std::vector<Block> m_slots;
    double m_combinedMin = DBL_MAX;
    double m_combinedMax = -1.0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_produced = 0;            // blocks read
    std::vector<qint64> m_consumed;   // per thread, blocks measured; [0] unused
    bool m_stop = false;
};

} // namespace

AmplitudeStatistics computeStatistics(core::AudioSource &source, qint64 start, qint64 length,
                                      const StatisticsOptions &options, const core::ProgressFn &progress)
{
    if (source.channelCount() < 1 || length < 0)
        return {};
    const core::DenormalGuard guard;
    StatisticsRun run(source, start, length, options);
    if (!run.run(progress))
        return {};
    return run.result();
}

} // namespace cv::dsp
