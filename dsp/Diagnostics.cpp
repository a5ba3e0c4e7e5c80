/*
 * Scans a range of a source for clipping, DC offset, inverted phase and dropouts, and provides the
 * helpers these scans share. Three of the scans take their samples from readInBlocks and keep
 * their running state outside the callback, so that runs and windows may cross block borders. The
 * DC scan needs overlapping windows and uses a BlockReader instead. A scan first passes beginScan,
 * collects findings while reading, settles what is still open at the end of the range where its
 * rules allow it, and sorts the result.
 */
#include "dsp/Diagnostics.h"

#include "dsp/BlockReader.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace cv::dsp {

namespace diagnostics {

// The limit is the linear value of -144 dB, so the curve meets the floor without a jump. Zero,
// negative values and NaN fail the comparison and give the floor; 0.5 gives about -6.02.
double levelDb(double linear)
{
    return linear > 6.3095734448e-8 ? 20.0 * std::log10(linear) : -144.0;
}

core::Frames framesFor(double milliseconds, int sampleRate)
{
    const double frames = milliseconds * 0.001 * sampleRate;
    // The negated test sends NaN to 0 along with zero and negative values.
    if (!(frames > 0.0))
        return 0;
    // The cap comes before rounding because llround has no defined result for values beyond its
    // integer range. 3 ms at 48 kHz gives 144.
    return std::llround(std::min(frames, 1e15));
}

// One buffer, with the channels one after another, is reused for the blocks, so the callback must
// not keep its pointers. A length of 70000 arrives as 32768, 32768 and 4464 frames. A cancel after
// the last block still returns false.
bool readInBlocks(core::AudioSource &source, core::Frames start, core::Frames length, const core::ProgressFn &progress,
                  const std::function<void(float *const *, qint64, qint64)> &block)
{
    constexpr qint64 kBlock = 32768;
    const int c = source.channelCount();
    const qint64 frames = std::min(kBlock, length);
    std::vector<float> buffer(size_t(c) * size_t(frames));
    std::vector<float *> targets(static_cast<size_t>(c));
    for (int ch = 0; ch < c; ++ch)
        targets[size_t(ch)] = buffer.data() + size_t(ch) * size_t(frames);
    for (qint64 done = 0; done < length;) {
        const qint64 n = std::min(frames, length - done);
        if (!source.read(start + done, n, targets.data()))
            return false;
        block(targets.data(), n, start + done);
        done += n;
        if (progress && !progress(double(done) / double(length)))
            return false;
    }
    return true;
}

void sortFindings(QList<Finding> &findings)
{
    // The sort is stable, so findings with the same start and channel stay in the order in which
    // they were found.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding &a, const Finding &b) {
        return a.start != b.start ? a.start < b.start : a.channel < b.channel;
    });
}

} // namespace diagnostics

namespace {

// Clears the failure flag before the range is judged, so an empty range or a source without
// channels gives an empty list that does not count as a failure.
bool beginScan(core::AudioSource &source, qint64 length, bool *failed)
{
    if (failed)
        *failed = false;
    return source.channelCount() >= 1 && length >= 1;
}

QList<Finding> failedScan(bool *failed)
{
    if (failed)
        *failed = true;
    return {};
}

} // namespace

QString findingKindName(FindingKind kind)
{
    // There is no default case, so compilers can warn when a new kind lacks a name; values outside
    // the enum reach the return below.
    switch (kind) {
    case FindingKind::Clipping: return QStringLiteral("clipping");
    case FindingKind::Click: return QStringLiteral("click");
    case FindingKind::Silence: return QStringLiteral("silence");
    case FindingKind::Audio: return QStringLiteral("audio");
    case FindingKind::DcOffset: return QStringLiteral("dc_offset");
    case FindingKind::Phase: return QStringLiteral("phase");
    case FindingKind::Dropout: return QStringLiteral("dropout");
    }
    return QString();
}

// Splits each channel into runs and judges a run when it ends. A run is either hot, at or above
// the clip threshold, or a flat stretch of identical samples, which catches clipping that was
// turned down afterwards.
QList<Finding> scanClipping(core::AudioSource &source, core::Frames start, core::Frames length,
                            const ClippingScanOptions &options, const core::ProgressFn &progress, bool *failed)
{
    if (!beginScan(source, length, failed))
        return {};
    const auto threshold = float(options.clipThreshold);
    // A single sample is no run, whatever the options ask for.
    const qint64 minRun = std::max(options.clipRunLength, 2);
    const auto flat = float(std::pow(10.0, options.flatLevelDb / 20.0));

    // value and hot come from the run's first sample and do not change as the run grows.
    struct Run {
        qint64 first = 0;
        qint64 length = 0;
        float value = 0.0f;
        bool hot = false;
    };
    const int c = source.channelCount();
    std::vector<Run> runs(static_cast<size_t>(c));
    QList<Finding> found;
    auto judge = [&](const Run &r, int channel) {
        // Flat runs must also reach flatLevelDb, about 0.25 at -12 dB, which keeps digital silence
        // from being reported. Severity is full from 16 samples on; 3 samples give 0.1875.
        if (r.length >= minRun && (r.hot || std::fabs(r.value) >= flat))
            found.append({FindingKind::Clipping, r.first, r.length, channel, std::min(double(r.length) * 0.0625, 1.0),
                          diagnostics::levelDb(std::fabs(r.value))});
    };
    const bool ok = diagnostics::readInBlocks(source, start, length, progress,
                                              [&](const float *const *channels, core::Frames frames, core::Frames position) {
        for (int ch = 0; ch < c; ++ch) {
            Run &r = runs[size_t(ch)];
            const float *x = channels[ch];
            for (qint64 i = 0; i < frames; ++i) {
                const float v = x[i];
                const bool hot = std::fabs(v) >= threshold;
                // Hot samples may differ as long as the sign stays: 0.9999, 1.0, 1.0 is one run,
                // while a jump from 1.0 to -1.0 starts another. Below the threshold only exact
                // equality continues a run.
                if (r.length > 0 && ((hot && r.hot && (v > 0.0f) == (r.value > 0.0f)) || v == r.value)) {
                    ++r.length;
                    continue;
                }
                if (r.length > 0)
                    judge(r, ch);
                r = Run{position + i, 1, v, hot};
            }
        }
    });
    if (!ok)
        return failedScan(failed);
    // Runs that reach the end of the range have met no differing sample, so they are judged here.
    for (int ch = 0; ch < c; ++ch)
        if (runs[size_t(ch)].length > 0)
            judge(runs[size_t(ch)], ch);
    diagnostics::sortFindings(found);
    return found;
}

// Takes a weighted mean over windows that overlap by half and joins windows at or above the
// threshold into regions, separately for each channel.
QList<Finding> scanDcOffset(core::AudioSource &source, core::Frames start, core::Frames length,
                            const DcOffsetScanOptions &options, const core::ProgressFn &progress, bool *failed)
{
    if (!beginScan(source, length, failed))
        return {};
    const int c = source.channelCount();
    // A window longer than the range shrinks to it, but not below two frames.
    const core::Frames window = std::clamp<core::Frames>(diagnostics::framesFor(options.windowMs, source.sampleRate()), 2,
                                             std::max<qint64>(length, 2));
    const qint64 hop = std::max<qint64>(window / 2, 1);
    // With a length of 96000, a window of 24000 and a hop of 12000 there are 7 windows.
    const qint64 count = length <= window ? 1 : (length - window) / hop + 1;
    std::vector<double> weights = windowValues(WindowHann, int(std::min<qint64>(window, 1 << 30)), true);
    weights.resize(size_t(window), 0.0);
    double weightSum = 0.0;
    for (double w : weights)
        weightSum += w;
    // Scaling the weights to a sum of 1 makes a constant signal of 0.01 measure as 0.01.
    for (double &w : weights)
        w /= weightSum;

    // end is exclusive, and value keeps the sign of the strongest offset seen in the region.
    struct Region {
        bool open = false;
        qint64 start = 0;
        qint64 end = 0;
        double value = 0.0;
    };
    std::vector<Region> regions(static_cast<size_t>(c));
    QList<Finding> found;
    auto report = [&](Region &r, int channel) {
        // An offset of 0.1 or more has full severity; 0.025 gives 0.25.
        found.append({FindingKind::DcOffset, r.start, r.end - r.start, channel, std::min(std::abs(r.value) / 0.1, 1.0),
                      r.value});
        r.open = false;
    };
    const qint64 rangeEnd = start + length;
    BlockReader reader(source, std::max<qint64>(window, 65536));
    for (qint64 k = 0; k < count; ++k) {
        const qint64 windowStart = start + k * hop;
        const float *const *x = reader.read(windowStart, window);
        if (!x)
            return failedScan(failed);
        for (int ch = 0; ch < c; ++ch) {
            double dc = 0.0;
            const float *v = x[ch];
            for (qint64 j = 0; j < window; ++j)
                dc += weights[size_t(j)] * v[j];
            Region &r = regions[size_t(ch)];
            if (std::abs(dc) >= options.threshold) {
                if (!r.open) {
                    r = Region{true, windowStart, 0, dc};
                } else if (std::abs(dc) > std::abs(r.value)) {
                    r.value = dc;
                }
                r.end = std::min(windowStart + window, rangeEnd);
            } else if (r.open && windowStart >= r.end) {
                report(r, ch);
            }
        }
        if ((k + 1) % 16 == 0 && progress && !progress(double(k + 1) / double(count)))
            return failedScan(failed);
    }
    for (int ch = 0; ch < c; ++ch)
        if (regions[size_t(ch)].open)
            report(regions[size_t(ch)], ch);
    diagnostics::sortFindings(found);
    return found;
}

// Computes the correlation of two channels in windows laid end to end and joins neighbouring
// windows below the threshold into one finding.
QList<Finding> scanPhase(core::AudioSource &source, core::Frames start, core::Frames length, const PhaseScanOptions &options,
                         const core::ProgressFn &progress, bool *failed)
{
    if (!beginScan(source, length, failed))
        return {};
    const int c = source.channelCount();
    const int a = options.channelA;
    const int b = options.channelB;
    // An unusable channel pair gives an empty list without setting the failure flag.
    if (c < 2 || a < 0 || b < 0 || a >= c || b >= c || a == b)
        return {};
    const qint64 window = std::max<qint64>(16, diagnostics::framesFor(options.windowMs, source.sampleRate()));
    // Divided by 10 rather than 20 because it is compared with mean squares: -60 dB is 1e-6.
    const double minPower = std::pow(10.0, options.minLevelDb / 10.0);
    const double threshold = options.threshold;

    double saa = 0.0, sbb = 0.0, sab = 0.0;
    qint64 n = 0;
    qint64 windowStart = start;
    bool open = false;
    Finding region{FindingKind::Phase, 0, 0, -1, 0.0, 0.0};
    QList<Finding> found;
    auto judge = [&](qint64 windowEnd) {
        bool inverted = false;
        double corr = 0.0;
        // Correlation says little about near-silent channels, so both must reach the minimum
        // power. A window that fails this counts as not inverted and closes an open region.
        if (saa / double(n) >= minPower && sbb / double(n) >= minPower) {
            corr = sab / std::sqrt(saa * sbb);
            inverted = corr < threshold;
        }
        if (inverted) {
            if (!open) {
                open = true;
                region.start = windowStart;
                region.value = corr;
            }
            // The region keeps its lowest correlation, and severity grows from 0 at the threshold
            // to 1 at -1: with a threshold of -0.5, a value of -0.75 gives 0.5.
            region.value = std::min(region.value, corr);
            region.length = windowEnd - region.start;
            region.severity =
                threshold + 1.0 > 0.0 ? std::clamp((threshold - region.value) / (threshold + 1.0), 0.0, 1.0) : 1.0;
        } else if (open) {
            found.append(region);
            open = false;
        }
    };
    const bool ok = diagnostics::readInBlocks(source, start, length, progress,
                                              [&](const float *const *channels, core::Frames frames, core::Frames position) {
        const float *xa = channels[a];
        const float *xb = channels[b];
        for (qint64 i = 0; i < frames; ++i) {
            const double va = xa[i], vb = xb[i];
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
            // The sums live outside the callback, so window borders do not depend on the block
            // size.
            if (++n == window) {
                judge(position + i + 1);
                saa = sbb = sab = 0.0;
                n = 0;
                windowStart = position + i + 1;
            }
        }
    });
    if (!ok)
        return failedScan(failed);
    // A shorter last window is judged if it is at least half full; a smaller rest is left out as
    // too little to rely on.
    if (n > 0 && n >= window / 2)
        judge(start + length);
    if (open)
        found.append(region);
    diagnostics::sortFindings(found);
    return found;
}

// Looks for runs of exact zeros with loud signal close by on both sides. A run is checked for
// length and for what came before it when it ends, then waits as pending until a loud sample
// confirms it or the context runs out. Zeros that last to the end of the range are therefore not
// reported, as no sample follows them.
QList<Finding> scanDropouts(core::AudioSource &source, core::Frames start, core::Frames length,
                            const DropoutScanOptions &options, const core::ProgressFn &progress, bool *failed)
{
    if (!beginScan(source, length, failed))
        return {};
    const int rate = source.sampleRate();
    core::Frames minLength = diagnostics::framesFor(options.minLengthMs, rate);
    if (minLength < 5)
        minLength = 4;
    const qint64 maxLength = std::max(minLength, diagnostics::framesFor(options.maxLengthMs, rate));
    core::Frames context = diagnostics::framesFor(options.contextMs, rate);
    if (context < 2)
        context = 1;
    const auto level = float(std::pow(10.0, options.levelDb / 20.0));
    // Full severity is reached at 20 ms, 960 frames at 48 kHz, so a gap of 100 frames scores about
    // 0.104.
    const double severityScale = 0.02 * (rate > 0 ? rate : 48000);

    struct Channel {
        // Far enough in the past that no zero run can follow it within the context.
        qint64 lastLoud = std::numeric_limits<qint64>::min() / 4;
        // Has a meaning only while zeroCount is above 0.
        qint64 zeroStart = 0;
        qint64 zeroCount = 0;
        // Runs that passed the checks on length and preceding signal, oldest first.
        std::vector<Finding> pending;
    };
    const int c = source.channelCount();
    std::vector<Channel> state(static_cast<size_t>(c));
    QList<Finding> found;
    const bool ok = diagnostics::readInBlocks(source, start, length, progress,
                                              [&](const float *const *channels, core::Frames frames, core::Frames position) {
        for (int ch = 0; ch < c; ++ch) {
            Channel &s = state[size_t(ch)];
            const float *x = channels[ch];
            for (qint64 i = 0; i < frames; ++i) {
                const qint64 p = position + i;
                const float v = x[i];
                // Negative zero compares equal too.
                if (v == 0.0f) {
                    if (s.zeroCount == 0)
                        s.zeroStart = p;
                    ++s.zeroCount;
                    continue;
                }
                if (s.zeroCount > 0) {
                    const qint64 count = s.zeroCount;
                    if (count >= minLength && count <= maxLength && s.zeroStart - s.lastLoud <= context)
                        s.pending.push_back({FindingKind::Dropout, s.zeroStart, count, ch,
                                             std::min(double(count) / severityScale, 1.0), 0.0});
                    s.zeroCount = 0;
                }
                if (std::fabs(v) >= level) {
                    s.lastLoud = p;
                    // The distance is tested again because entries do not expire during zeros: a
                    // run may have grown too old while the next one passed.
                    for (const Finding &f : s.pending)
                        if (p - (f.start + f.length) < context)
                            found.append(f);
                    s.pending.clear();
                } else if (!s.pending.empty() && p - (s.pending.front().start + s.pending.front().length) >= context) {
                    s.pending.erase(s.pending.begin());
                }
            }
        }
    });
    if (!ok)
        return failedScan(failed);
    diagnostics::sortFindings(found);
    return found;
}

} // namespace cv::dsp
