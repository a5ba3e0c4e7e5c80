#include "dsp/AmplitudeStatistics.h"

#include "core/ChannelLayout.h"
#include "core/DenormalGuard.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakDetector.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace cv::dsp {

namespace {

constexpr int kReadBlock = 32768;
constexpr double kFloorLinear = 6.3095734448e-8; // 10^(-144/20)

double dbOf(double linear)
{
    return linear > kFloorLinear ? 20.0 * std::log10(linear) : -144.0;
}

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
    quint32 mask = 0;
    bool isFloat = false;
    std::vector<qint64> histogram;
    std::optional<TruePeakDetector> detector;
};

struct Settings {
    float clipThreshold;
    float flatLevel;
    qint64 runLength;
    int bins;
};

// Sums in double with independent partial sums so the adds do not wait on each other.
void sumsOf(const float *x, int n, double *sum, double *squares)
{
    double s[4] = {0, 0, 0, 0};
    double q[4] = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) {
            const double v = x[i + k];
            s[k] += v;
            q[k] += v * v;
        }
    for (; i < n; ++i) {
        const double v = x[i];
        s[0] += v;
        q[0] += v * v;
    }
    *sum = (s[0] + s[1]) + (s[2] + s[3]);
    *squares = (q[0] + q[1]) + (q[2] + q[3]);
}

void judgeRun(Accumulator &a, const Settings &s)
{
    const float v = std::fabs(a.previous);
    if (a.run >= s.runLength && v >= s.flatLevel && v < s.clipThreshold)
        a.clipped += a.run;
}

void processPiece(Accumulator &a, const float *x, int n, qint64 position, const Settings &s)
{
    // Extremes first over the whole piece; positions are looked up only when a record falls.
    float largest = -1.0f, lo = FLT_MAX, hi = -FLT_MAX;
    qint64 clipped = 0;
    bool repeats = a.run > 0 && x[0] == a.previous;
    for (int i = 0; i < n; ++i) {
        const float v = x[i];
        const float m = std::fabs(v);
        largest = m > largest ? m : largest;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        clipped += m >= s.clipThreshold ? 1 : 0;
    }
    for (int i = 1; i < n && !repeats; ++i)
        repeats = x[i] == x[i - 1];
    if (largest > a.largest) {
        const int i = int(std::find_if(x, x + n, [largest](float v) { return std::fabs(v) == largest; }) - x);
        a.largest = largest;
        a.largestPos = position + i;
    }
    if (lo < a.minSample) {
        a.minSample = lo;
        a.minPos = position + (std::find(x, x + n, lo) - x);
    }
    if (hi > a.maxSample) {
        a.maxSample = hi;
        a.maxPos = position + (std::find(x, x + n, hi) - x);
    }
    double sum = 0.0, squares = 0.0;
    sumsOf(x, n, &sum, &squares);
    a.sum += sum;
    a.sumSquares += squares;
    a.windowSquares += squares;
    a.clipped += clipped;

    // Runs of identical samples: without any repeat every run is one sample long.
    if (!repeats) {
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
    for (int i = 0; i < n && !a.isFloat; ++i) {
        const double v = x[i];
        if (std::fabs(v) > 1.0) {
            a.isFloat = true;
            break;
        }
        const double scaled = v * 2147483648.0;
        if (scaled != std::trunc(scaled)) {
            a.isFloat = true;
            break;
        }
        a.mask |= quint32(qint64(std::fabs(scaled)));
    }

    // Histogram; the comparisons come before the conversion so no value can index out of range.
    const float scale = float(s.bins) * 0.5f;
    qint64 *h = a.histogram.data();
    const int last = s.bins - 1;
    for (int i = 0; i < n; ++i) {
        const float f = (x[i] + 1.0f) * scale;
        const int bin = f >= float(s.bins) ? last : f >= 1.0f ? int(f) : 0;
        ++h[bin];
    }
    a.frames += n;
}

// Non-finite samples are measured as silence: they would otherwise index the histogram
// with an undefined conversion and turn every sum into NaN.
void sanitise(float *x, qint64 n)
{
    bool bad = false;
    for (qint64 i = 0; i < n; ++i)
        bad |= !(std::fabs(x[i]) <= FLT_MAX);
    if (!bad)
        return;
    for (qint64 i = 0; i < n; ++i)
        if (!(std::fabs(x[i]) <= FLT_MAX))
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
    r.bitsUsed = a.isFloat ? 32 : a.mask == 0 ? 0 : 32 - std::countr_zero(a.mask);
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
        if (options.truePeak)
            a.detector.emplace().configure(rate);
    }
    std::unique_ptr<LoudnessMeter> meter;
    if (options.loudness && c <= 8) {
        meter = std::make_unique<LoudnessMeter>();
        meter->configure(rate, core::fromChannelCount(c), {false, false, 0});
    }
    double combinedMin = DBL_MAX;
    double combinedMax = -1.0;
    qint64 fill = 0;
    qint64 processed = 0;

    const qint64 blockFrames = std::min<qint64>(kReadBlock, std::max<qint64>(length, 1));
    std::vector<float> buffer(size_t(c) * size_t(blockFrames));
    std::vector<float *> targets(static_cast<size_t>(c));
    for (int ch = 0; ch < c; ++ch)
        targets[size_t(ch)] = buffer.data() + size_t(ch) * size_t(blockFrames);

    for (qint64 done = 0; done < length;) {
        const qint64 n = std::min(blockFrames, length - done);
        if (!source.read(start + done, n, targets.data()))
            return {};
        for (int ch = 0; ch < c; ++ch)
            sanitise(targets[size_t(ch)], n);
        for (qint64 offset = 0; offset < n;) {
            const qint64 piece = std::min(window - fill, n - offset);
            for (int ch = 0; ch < c; ++ch)
                processPiece(acc[size_t(ch)], targets[size_t(ch)] + offset, int(piece), start + processed + offset, s);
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
        for (int ch = 0; ch < c; ++ch)
            if (acc[size_t(ch)].detector)
                acc[size_t(ch)].detector->process(targets[size_t(ch)], int(n));
        if (meter)
            meter->process(targets.data(), n);
        processed += n;
        done += n;
        if (progress && !progress(double(done) / double(length)))
            return {};
    }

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
