/*
 * Finds clicks by working through the range in super-blocks of 256 blocks, with two more blocks
 * read on both sides as margins. Channel by channel, the samples are copied, high-passed and
 * rectified. Block medians of the result give a local noise level, and samples above a multiple of
 * it are gathered into events. An event is kept when it is short and stands out from its
 * surroundings, or when it holds a non-finite sample. Filter state is not carried between
 * super-blocks, so the margins and the carried-event check are what join them.
 */
#include "dsp/ClickDetection.h"

#include "core/DenormalGuard.h"
#include "dsp/Biquad.h"
#include "dsp/BiquadCascadeFilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace cv::dsp {

namespace {

constexpr int kBlocksPerSuper = 256;
constexpr int kMarginBlocks = 2;
constexpr int kBufferBlocks = kBlocksPerSuper + 2 * kMarginBlocks;
constexpr double kNoiseFloor = 1e-5;
// Median of absolute values to standard deviation for Gaussian noise.
constexpr double kRobustScale = 1.4826;

} // namespace

QList<Finding> scanClicks(core::AudioSource &source, core::Frames start, core::Frames length, const ClickScanOptions &options,
                          const core::ProgressFn &progress, bool *failed)
{
    if (failed)
        *failed = false;
    const int c = source.channelCount();
    if (c < 1 || length < 1)
        return {};
    core::DenormalGuard guard;

    const int rate = source.sampleRate() > 0 ? source.sampleRate() : 48000;
    const qint64 P = std::max<qint64>(std::llround(0.01 * rate), 64);
    // Exceeding samples up to G frames apart belong to one event; at 48 kHz G is 12, so hits at
    // 100 and 112 merge while one at 113 starts a new event.
    const qint64 G = std::max<qint64>(std::llround(0.00025 * rate), 4);
    const core::Frames maxLength = std::max<core::Frames>(diagnostics::framesFor(options.maxLengthMs, rate), 2);
    const qint64 C = std::max<qint64>(std::llround(0.003 * rate), 8);
    // A NaN would pass through clamp unchanged, so non-finite values are replaced first.
    const double sensitivity = std::isfinite(options.sensitivity) ? std::clamp(options.sensitivity, 0.0, 100.0) : 50.0;
    // Sensitivity 100 puts the limit at 5.5 times the noise level, 50 at 8 and 0 at 10.5.
    const double O = (100.0 - sensitivity) * 0.05 + 5.5;
    // A damaged sample is reported as a click of full severity whatever its surroundings.
    const double damageRatio = 5.0 * O;
    const BiquadCascade cascade = butterworthHighPass(4, rate, 0.15 * rate);

    const qint64 superFrames = kBlocksPerSuper * P;
    const qint64 bufferFrames = kBufferBlocks * P;
    std::vector<float> input(size_t(c) * size_t(bufferFrames));
    std::vector<float *> targets(static_cast<size_t>(c));
    for (int ch = 0; ch < c; ++ch)
        targets[size_t(ch)] = input.data() + size_t(ch) * size_t(bufferFrames);
    std::vector<float> S(static_cast<size_t>(bufferFrames));
    std::vector<float> scratch(static_cast<size_t>(P));
    std::vector<char> damaged(static_cast<size_t>(bufferFrames));
    std::vector<double> medians(kBufferBlocks), thresholds(kBufferBlocks);
    const qint64 lastSourceFrame = source.frameCount() - 1;
    const qint64 rangeEnd = start + length;

    QList<Finding> found;
    for (qint64 U = start; U < rangeEnd; U += superFrames) {
        const qint64 uEnd = std::min(U + superFrames, rangeEnd);
        // For a range that starts at frame 0 this is negative, so the source is asked for frames
        // outside itself.
        const qint64 readStart = U - kMarginBlocks * P;
        if (!source.read(readStart, bufferFrames, targets.data())) {
            if (failed)
                *failed = true;
            return {};
        }
        for (int ch = 0; ch < c; ++ch) {
            // The filter starts from rest for this channel and super-block; its start-up transient
            // falls into the leading margin, which is not searched for new events.
            BiquadCascadeFilter filter;
            filter.setCoefficients(cascade);
            const float *x = targets[size_t(ch)];
            bool anyDamage = false;
            for (qint64 i = 0; i < bufferFrames; ++i) {
                const bool bad = !std::isfinite(x[i]);
                damaged[size_t(i)] = bad;
                anyDamage |= bad;
                // A single NaN or infinity fed to the recursive filter would spoil the samples
                // after it.
                S[size_t(i)] = bad ? 0.0f : x[i];
            }
            // Point reflections at the source's ends, so the filter sees no step there.
            if (readStart < 0) {
                // i0 is the buffer index of source frame 0. With 0.5 there and 0.6 after it, the
                // frame before it becomes 0.4, which continues the slope.
                const qint64 i0 = -readStart;
                for (qint64 k = 1; k <= i0 && i0 + k < bufferFrames; ++k)
                    S[size_t(i0 - k)] = 2.0f * S[size_t(i0)] - S[size_t(i0 + k)];
            }
            const qint64 i1 = lastSourceFrame - readStart;
            if (i1 >= 0 && i1 < bufferFrames) {
                for (qint64 k = 1; i1 + k < bufferFrames && i1 - k >= 0; ++k)
                    S[size_t(i1 + k)] = 2.0f * S[size_t(i1)] - S[size_t(i1 - k)];
            }
            float *channel = S.data();
            filter.process(&channel, 1, int(bufferFrames));
            for (float &v : S)
                v = std::fabs(v);

            for (int b = 0; b < kBufferBlocks; ++b) {
                // The median is taken on a copy because nth_element reorders its input, and S must
                // keep its time order.
                std::copy_n(S.begin() + b * P, P, scratch.begin());
                auto middle = scratch.begin() + P / 2;
                std::nth_element(scratch.begin(), middle, scratch.end());
                medians[size_t(b)] = *middle;
            }
            for (int b = 0; b < kBufferBlocks; ++b) {
                // Taking the middle of three neighbouring medians keeps one loud block from
                // raising its own threshold. At the buffer's ends the block's own value is counted
                // twice and therefore wins.
                double m[3] = {medians[size_t(std::max(b - 1, 0))], medians[size_t(b)],
                               medians[size_t(std::min(b + 1, kBufferBlocks - 1))]};
                std::sort(m, m + 3);
                // The floor keeps digital silence from giving a threshold of zero, above which the
                // faintest residue would count.
                thresholds[size_t(b)] = O * std::max(kRobustScale * m[1], kNoiseFloor);
            }
            auto exceeds = [&](qint64 i) {
                return (anyDamage && damaged[size_t(i)]) || S[size_t(i)] > thresholds[size_t(i / P)];
            };

            const qint64 s0 = kMarginBlocks * P;
            const qint64 e0 = uEnd - readStart;
            qint64 i = s0;
            // An event that began in the previous super-block was reported there.
            bool carried = false;
            // Exceeding samples in the last G frames of the margin mean that an event may still be
            // running at s0.
            for (qint64 k = s0 - G; k < s0; ++k)
                carried = carried || exceeds(k);
            // Skips the rest of such an event, until G + 1 quiet frames in a row or the end of the
            // super-block.
            for (qint64 quiet = 0; carried && i < e0 && quiet < G + 1; ++i)
                quiet = exceeds(i) ? 0 : quiet + 1;

            while (i < e0) {
                if (!exceeds(i)) {
                    ++i;
                    continue;
                }
                qint64 last = i;
                double peakRatio = 0.0;
                double peak = 0.0;
                bool hasDamage = false;
                qint64 j = i;
                // An event has to begin before e0 but may run on into the trailing margin, so that
                // one crossing the boundary is measured whole.
                for (; j < bufferFrames && j - last <= G; ++j) {
                    if (!exceeds(j))
                        continue;
                    last = j;
                    // Dividing O out again leaves the noise level itself, so the ratio counts
                    // multiples of that level.
                    const double limit = thresholds[size_t(j / P)] / O;
                    double ratio = S[size_t(j)] / limit;
                    if (anyDamage && damaged[size_t(j)]) {
                        hasDamage = true;
                        ratio = std::max(ratio, damageRatio);
                    }
                    peakRatio = std::max(peakRatio, ratio);
                    peak = std::max(peak, double(S[size_t(j)]));
                }
                const qint64 eventLength = last - i + 1;
                double squares = 0.0;
                qint64 count = 0;
                // The RMS is taken over up to C frames on both sides, set G + 2 frames away from
                // the event so that its own edges do not count as surroundings.
                for (qint64 k = std::max<qint64>(i - (G + 2) - C, 0); k < i - (G + 2); ++k, ++count)
                    squares += double(S[size_t(k)]) * S[size_t(k)];
                for (qint64 k = last + G + 3; k <= last + G + 2 + C && k < bufferFrames; ++k, ++count)
                    squares += double(S[size_t(k)]) * S[size_t(k)];
                const double surrounding = count > 0 ? std::sqrt(squares / double(count)) : 0.0;
                if (hasDamage || (eventLength <= maxLength && peak >= 0.75 * O * surrounding)) {
                    // The finding is widened by one frame on both sides and cut to the range: an
                    // event on frames 100 to 103 is reported as start 99, length 6.
                    const qint64 first = std::max(readStart + i - 1, start);
                    const qint64 end = std::min(readStart + last + 2, rangeEnd);
                    // Severity starts at 0 on the limit and reaches 1 at five times it: with O =
                    // 8, a peak ratio of 16 gives 0.25 and 40 gives 1.
                    const double severity = std::clamp((peakRatio / O - 1.0) * 0.25, 0.0, 1.0);
                    found.append({FindingKind::Click, first, end - first, ch, severity, peakRatio});
                }
                i = j;
            }
        }
        if (progress && !progress(double(uEnd - start) / double(length))) {
            if (failed)
                *failed = true;
            return {};
        }
    }
    diagnostics::sortFindings(found);
    return found;
}

} // namespace cv::dsp
