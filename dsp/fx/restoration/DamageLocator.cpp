/*
 * Narrows a marked range to the part where its band energy rises above the surrounding sound. It
 * reads the range with a margin on both sides, turns overlapping short frames into log energies,
 * and builds a baseline from the frames wholly outside the range. Frames inside are compared with
 * that baseline, and the hits are merged into one span that is trimmed, padded and judged. A
 * default span, not found, comes back when the audio is too short, unreadable or shows nothing.
 */
#include "dsp/fx/restoration/DamageLocator.h"

#include "core/AudioBuffer.h"
#include "core/ReadToBuffer.h"
#include "dsp/StftKernel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace cv::dsp::fx {

namespace {

// Sorts its own copy, so the caller's order survives. The input must not be empty; an even count
// gives the upper middle value, for example index 4 of 8.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

DamageSpan locateDamage(core::AudioSource &source, core::Frames s0, core::Frames s1, double lo, double hi)
{
    const DamageSpan none;
    const double rate = source.sampleRate() < 2 ? 1.0 : double(source.sampleRate());
    const int channels = source.channelCount();
    const core::Frames sourceLength = source.frameCount();

    // About 8 ms frames: short enough to find a click's edges, long enough for a band.
    int m = 64;
    // At 48000 Hz the target is 384 samples, so m doubles from 64 to 512 and the hop becomes 128.
    while (m < int(rate * 0.008) && m < 4096)
        m *= 2;
    const int hop = m / 4;
    StftSettings settings;
    settings.fftSize = m;
    settings.hop = hop;
    settings.analysisWindow = WindowHann;
    settings.synthesisWindow = WindowHann;
    settings.kaiserBeta = 8.6;
    const StftKernel kernel(settings);
    if (!kernel.valid() || channels <= 0)
        return none;

    const core::Frames margin = core::Frames(rate * 0.15);
    const core::Frames spanStart = std::max<core::Frames>(0, s0 - margin);
    const core::Frames spanEnd = std::min(s1 + margin, sourceLength);
    const core::Frames spanLength = spanEnd - spanStart;
    if (spanLength < m)
        return none;
    core::AudioBuffer span;
    if (!core::readToBuffer(source, spanStart, spanLength, &span, {}, 0.0, 1.0, nullptr))
        return none;

    const int half = m / 2;
    const double binWidth = rate / m;
    // Rounding outwards keeps partly covered bins: with 93.75 Hz bins, 1000 to 2000 Hz takes bins
    // 10 to 22.
    const int first = std::clamp(int(std::floor(lo / binWidth)), 0, half);
    const int last = std::clamp(int(std::ceil(hi / binWidth)), first, half);

    const core::Frames frames = (spanLength - m) / hop + 1;
    std::vector<double> level(static_cast<size_t>(frames));
    std::vector<float> spectrum(static_cast<size_t>(m + 2));
    for (core::Frames f = 0; f < frames; ++f) {
        double energy = 0.0;
        for (int c = 0; c < channels; ++c) {
            kernel.analyze(span.channel(c) + f * hop, spectrum.data());
            for (int b = first; b <= last; ++b) {
                const double re = spectrum[size_t(2 * b)];
                const double im = spectrum[size_t(2 * b + 1)];
                energy += re * re + im * im;
            }
        }
        level[size_t(f)] = std::log(energy + 1e-30);
    }

    std::vector<double> before;
    std::vector<double> after;
    for (core::Frames f = 0; f < frames; ++f) {
        const core::Frames frameStart = spanStart + f * hop;
        // A frame that overlaps the range even partly joins neither side, which keeps the
        // disturbance out of its own baseline.
        if (frameStart + m <= s0)
            before.push_back(level[size_t(f)]);
        else if (frameStart >= s1)
            after.push_back(level[size_t(f)]);
    }
    if (before.size() + after.size() < 8)
        return none;

    double top = -1e300;
    for (const double v : before)
        top = std::max(top, v);
    for (const double v : after)
        top = std::max(top, v);
    // An empty side borrows the other's median, which makes the trend flat; the count check above
    // rules out both being empty.
    const double mb0 = before.empty() ? 0.0 : medianOf(before);
    const double ma0 = after.empty() ? 0.0 : medianOf(after);
    const double mb = before.empty() ? ma0 : mb0;
    const double ma = after.empty() ? mb0 : ma0;
    std::vector<double> deviations;
    deviations.reserve(before.size() + after.size());
    for (const double v : before)
        deviations.push_back(std::fabs(v - mb));
    for (const double v : after)
        deviations.push_back(std::fabs(v - ma));
    const double mad = medianOf(deviations);
    // The factor 1.4826 turns a median deviation into a standard deviation for normal data. The
    // 0.35 floor holds the threshold at 1.4 or more, about 6 dB of energy, when the baseline is
    // very steady.
    const double threshold = 4.0 * std::max(0.35, 1.4826 * mad);
    const auto trend = [&](core::Frames t) {
        return mb + (ma - mb) * double(t - s0) / double(std::max<core::Frames>(1, s1 - s0));
    };
    const auto centre = [&](core::Frames f) { return spanStart + half + hop * f; };

    core::Frames f0 = -1;
    core::Frames f1 = -1;
    core::Frames run = 0;
    for (core::Frames f = 0; f < frames; ++f) {
        const core::Frames t = centre(f);
        const bool inside = t >= s0 && t < s1;
        const double l = level[size_t(f)];
        // The second test catches frames about 3 dB above the loudest baseline frame even where a
        // wide spread raises the threshold.
        if (inside && (l - trend(t) > threshold || l > top + 0.7)) {
            ++run;
            // A lone frame may be a stray peak of the material; two in a row are damage.
            if (run >= 2) {
                // Later runs move only f1, so the span also covers quiet gaps between separate
                // runs.
                if (f0 < 0)
                    f0 = f - run + 1;
                f1 = f;
            }
        } else {
            run = 0;
        }
    }
    if (f0 < 0)
        return none;

    if (f0 < f1) {
        double peak = -1e300;
        for (core::Frames f = f0; f <= f1; ++f)
            peak = std::max(peak, level[size_t(f)]);
        // Edge frames more than about 6 dB below the peak are dropped, as the overlapping windows
        // smear a short event into its neighbours.
        peak -= 1.4;
        while (f0 < f1 && level[size_t(f0)] < peak)
            ++f0;
        while (f1 > f0 && level[size_t(f1)] < peak)
            --f1;
    }

    const core::Frames t0 = centre(f0);
    const core::Frames t1 = centre(f1);
    const core::Frames pad = hop + core::Frames(rate * 0.008);
    const core::Frames touch = core::Frames(rate * 0.006);
    DamageSpan result;
    result.start = std::max(s0, t0 - pad);
    result.end = std::min(s1, t1 + pad);
    result.touchesStart = t0 - s0 < touch;
    result.touchesEnd = s1 - t1 < touch;
    result.found = !result.touchesStart && !result.touchesEnd
                   && double(s1 - s0) * 0.85 > double(result.end - result.start);
    return result;
}

} // namespace cv::dsp::fx
