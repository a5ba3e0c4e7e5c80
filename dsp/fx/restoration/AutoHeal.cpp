/*
 * Repairs a damaged stretch of audio by working out, in the short-time spectrum, what the sound on
 * either side implies for the frames between. healRegion does the work: it settles the region,
 * fits a ContextModel to the frames before and after it, fills the damaged frames from those
 * models or from matched partials, and adds the resulting change to the original samples. render
 * and renderTo both call it first and only then read the whole range, so a failed heal delivers no
 * audio. They differ only in how the healed samples are put back: into one buffer, or spliced into
 * chunks on their way to a sink. An empty region with a true result means that the audio passes
 * through as it is.
 */
#include "dsp/fx/restoration/AutoHeal.h"

#include "core/ReadToBuffer.h"
#include "dsp/StftKernel.h"
#include "dsp/fx/ProcessorOffline.h"
#include "dsp/fx/restoration/DamageLocator.h"
#include "dsp/fx/restoration/PartialPrediction.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace cv::dsp::fx {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
// Natural logarithm of an amplitude: exp(-70) is about 4e-31, so a bin left at this level adds
// practically nothing when it is turned back into a magnitude.
constexpr double kUnset = -70.0;
// Upper limit of context frames per side. It also fixes how much audio healRegion loads around the
// gap, so every context frame it may analyse lies in that buffer.
constexpr int kContextFrames = 12;
constexpr int kIterations = 32;

// The context string has to match the one in the translation catalogue; otherwise Qt hands back
// the source text.
QString autoHealText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::AutoHeal", text);
}

// Brings an angle into [-pi, pi) by removing whole turns: 3.5 becomes 3.5 - 2 pi, about -2.78.
double wrapPhase(double x)
{
    return x - kTwoPi * std::floor((x + kPi) / kTwoPi);
}

// C++ division truncates towards zero, which would round negative frame numbers the wrong way near
// the start of the source: -924 / 256 gives -3, while the frame at or below is -4.
core::Frames floorDiv(core::Frames a, core::Frames b)
{
    core::Frames q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Uses ceil(x) = -floor(-x), so negative positions round correctly here too: -924 over 256 gives
// -3.
core::Frames ceilDiv(core::Frames a, core::Frames b)
{
    return -floorDiv(-a, b);
}

std::complex<float> binOf(const float *spectrum, int b)
{
    return {spectrum[2 * b], spectrum[2 * b + 1]};
}

// Reports completion and still lets the callback cancel: a false answer at 1.0 makes the whole
// call fail. Without a callback the result is true.
bool finishHealing(const core::ProgressFn &progress)
{
    return progress ? progress(1.0) : true;
}

} // namespace

void fitContextModel(const float *const *spectra, int count, int binCount, int hop, int fftSize, int side,
                     ContextModel *model)
{
    model->logMagnitude.assign(size_t(binCount), kUnset);
    model->phase.assign(size_t(binCount), 0.0);
    model->deviation.assign(size_t(binCount), 0.0);
    model->referenceFrame.assign(size_t(binCount), 0);
    // A phase advance needs two frames to be measured. With fewer, the defaults set above stay in
    // place and callers must check valid before using them.
    model->valid = count > 1;
    if (!model->valid)
        return;

    // power holds each bin by itself and sets the level; band sums up to seven neighbouring bins
    // and is used only to judge which frames are disturbed, because it jumps about less than a
    // single bin.
    std::vector<double> power(static_cast<size_t>(count) * size_t(binCount));
    std::vector<double> band(static_cast<size_t>(count) * size_t(binCount));
    for (int f = 0; f < count; ++f) {
        double *p = power.data() + size_t(f) * size_t(binCount);
        for (int b = 0; b < binCount; ++b)
            p[b] = std::norm(std::complex<double>(binOf(spectra[f], b)));
        double *q = band.data() + size_t(f) * size_t(binCount);
        for (int b = 0; b < binCount; ++b) {
            double sum = 0.0;
            for (int k = std::max(0, b - 3); k <= std::min(binCount - 1, b + 3); ++k)
                sum += p[k];
            q[b] = sum;
        }
    }
    const auto P = [&](int f, int b) { return power[size_t(f) * size_t(binCount) + size_t(b)]; };
    const auto Q = [&](int f, int b) { return band[size_t(f) * size_t(binCount) + size_t(b)]; };

    // Comparing a near half with a far half needs enough frames in each, so below six all frames
    // are used. Twelve frames split into 6 and 6, seven into 3 and 4.
    const int nearHalf = count >= 6 ? count / 2 : 0;
    std::vector<double> sorted(static_cast<size_t>(count));
    std::vector<double> advances(8);
    for (int b = 0; b < binCount; ++b) {
        int o = 0;
        if (nearHalf > 0) {
            double nearMean = 0.0;
            double farMean = 0.0;
            for (int f = 0; f < nearHalf; ++f)
                nearMean += Q(f, b);
            for (int f = nearHalf; f < count; ++f)
                farMean += Q(f, b);
            nearMean /= nearHalf;
            farMean /= count - nearHalf;
            // The frames next to the gap may hold the start of the disturbance itself.
            if (nearMean > 6.3 * farMean)
                o = nearHalf;
        }
        const int n = count - o;
        sorted.resize(size_t(n));
        for (int f = o; f < count; ++f)
            sorted[size_t(f - o)] = Q(f, b);
        std::sort(sorted.begin(), sorted.end());
        // The lower median for an even count: with 12 values it is index 5. Frames above eight
        // times this value are left out of the mean, so a single burst cannot raise the level. The
        // median frame itself passes the test, which keeps used above zero for ordinary input.
        const double median = sorted[size_t((n - 1) / 2)];
        double sum = 0.0;
        int used = 0;
        for (int f = o; f < count; ++f) {
            if (Q(f, b) <= 8.0 * median) {
                sum += P(f, b);
                ++used;
            }
        }
        const double level = used > 0 ? sum / used : 0.0;
        // Half the logarithm of a power is the logarithm of the amplitude: power 4 gives ln 2. The
        // floor of 1e-60 keeps digital silence from producing minus infinity.
        model->logMagnitude[size_t(b)] = 0.5 * std::log(std::max(1e-60, level));
        // Phase is taken at frame o, not at the edge of the gap, so whoever extrapolates from this
        // model has to add o hops to the distance.
        model->referenceFrame[size_t(b)] = o;
        model->phase[size_t(b)] = std::arg(binOf(spectra[o], b));

        const int w = std::min(n, 8);
        // The phase a sinusoid at the exact centre of bin b gains in one hop. Only the departure
        // from it is fitted, which keeps the values small enough to unwrap.
        const double nominal = b * kTwoPi * hop / fftSize;
        double cumulative = 0.0;
        double previous = 0.0;
        double sumI = 0.0, sumF = 0.0, sumIF = 0.0, sumII = 0.0;
        // Fits a straight line through the accumulated phase departure; its slope is the deviation
        // per hop. The first frame is the point (0, 0): it adds nothing to the sums but is counted
        // in w. With two frames the slope is simply the one measured advance.
        for (int i = 0; i < w - 1; ++i) {
            // Index 0 is nearest the gap on both sides, so time runs against the index before the
            // gap and along it after. Swapping the pair by side makes each advance point forward
            // in time.
            const double newer = std::arg(binOf(spectra[side == 0 ? o + i : o + i + 1], b));
            const double older = std::arg(binOf(spectra[side == 0 ? o + i + 1 : o + i], b));
            double value = newer - older - nominal;
            // Each advance is kept within half a turn of the one before. Wrapping each separately
            // could flip between nearly +pi and nearly -pi and ruin the slope.
            value = i == 0 ? wrapPhase(value) : previous + wrapPhase(value - previous);
            previous = value;
            cumulative += value;
            const double x = i + 1;
            sumI += x;
            sumF += cumulative;
            sumIF += x * cumulative;
            sumII += x * x;
        }
        const double denominator = w * sumII - sumI * sumI;
        model->deviation[size_t(b)] = denominator > 0.0 ? (w * sumIF - sumF * sumI) / denominator : 0.0;
    }
}

bool AutoHeal::render(core::AudioSource &source, core::Frames start, core::Frames length,
                      const core::ParamValues &params, core::AudioBuffer *out, const core::ProgressFn &progress,
                      QString *error)
{
    if (!out)
        return false;
    core::Frames at = 0;
    core::AudioBuffer region;
    // Healing takes the first 80 percent of the progress and the read below the rest. An empty
    // callback counts as consent to go on.
    const core::ProgressFn healing = [&progress](double p) { return !progress || progress(0.8 * p); };
    if (!healRegion(source, start, length, params, healing, error, &at, &region))
        return false;
    if (!core::readToBuffer(source, start, length, out, progress, 0.8, 1.0, error))
        return false;
    // An empty region has no channels, so the loop does nothing and the range stays as read.
    // Otherwise the region was clamped to the selection, so at plus its length never passes the
    // requested length.
    for (int c = 0; c < std::min(region.channels, out->channels); ++c)
        std::copy_n(region.channel(c), region.frames, out->channel(c) + at);
    return finishHealing(progress);
}

bool AutoHeal::renderTo(core::AudioSource &source, core::Frames start, core::Frames length,
                        const core::ParamValues &params, const core::OfflineSink &sink,
                        const core::ProgressFn &progress, QString *error)
{
    core::Frames at = 0;
    core::AudioBuffer region;
    const core::ProgressFn healing = [&progress](double p) { return !progress || progress(0.5 * p); };
    if (!healRegion(source, start, length, params, healing, error, &at, &region))
        return false;
    // Copies only the overlap of this chunk with the region. With a region of 3000 frames at 6000,
    // the chunk 4096..8192 takes its first 2192 frames, and the next one takes the remaining 808.
    // A chunk without overlap goes to the sink unchanged.
    const ChunkUse splice = [&](core::AudioBuffer &chunk, core::Frames offset, core::Frames n) {
        const core::Frames from = std::max(offset, at);
        const core::Frames to = std::min(offset + n, at + region.frames);
        for (int c = 0; c < std::min(region.channels, chunk.channels) && from < to; ++c)
            std::copy(region.channel(c) + (from - at), region.channel(c) + (to - at), chunk.channel(c) + (from - offset));
        return sink(chunk, n);
    };
    return forEachChunk(source, start, length, splice, progress, 0.5, 1.0, error) && finishHealing(progress);
}

// rs and re count from the start of the selection, while a0, a1 and the frame numbers refer to the
// source itself; start converts between them. Parameter errors return false with a message, and
// cancelling returns false without one from here.
bool AutoHeal::healRegion(core::AudioSource &source, core::Frames start, core::Frames length,
                          const core::ParamValues &params, const core::ProgressFn &progress, QString *error,
                          core::Frames *regionStart, core::AudioBuffer *region)
{
    // Emptied first, so that each early return through finishHealing means "nothing to change" to
    // the callers.
    region->reset(0, 0);
    *regionStart = 0;
    const double rate = source.sampleRate() < 2 ? 1.0 : double(source.sampleRate());
    const int channels = source.channelCount();
    const core::Frames sourceLength = source.frameCount();

    // Region times are in milliseconds. Both ends are clamped to the selection, so a region
    // reaching past it is shortened, and one wholly outside shrinks to nothing and is refused
    // below.
    core::Frames rs = std::clamp<core::Frames>(
        std::llround(params.number(QStringLiteral("regionStart")) * 0.001 * rate), 0, std::max<core::Frames>(0, length));
    core::Frames re = std::clamp<core::Frames>(
        rs + std::llround(params.number(QStringLiteral("regionLength")) * 0.001 * rate), rs,
        std::max<core::Frames>(rs, length));
    const double lo = std::clamp(params.number(QStringLiteral("lowFrequency")), 0.0, rate / 2);
    const double hi = std::clamp(params.number(QStringLiteral("highFrequency")), 0.0, rate / 2);
    // Healing nothing and reporting success would leave the user believing the damage
    // was repaired.
    if (re - rs <= 3) {
        if (error)
            *error = autoHealText("The region to heal lies outside the selection or is too short.");
        return false;
    }
    // Both limits were clamped to half the sample rate, so a band lying wholly above it collapses:
    // at 8000 Hz, 5000 to 9000 becomes 4000 to 4000 and is refused.
    if (!(lo < hi)) {
        if (error)
            *error = autoHealText("The low frequency of the region must be below its high frequency and below half the "
                        "sample rate.");
        return false;
    }

    if (channels <= 0)
        return finishHealing(progress);

    core::Frames extendBefore = 0;
    core::Frames extendAfter = 0;
    bool narrowFeather = false;
    if (params.number(QStringLiteral("locate")) >= 0.5) {
        const DamageSpan span = locateDamage(source, start + rs, start + re, lo, hi);
        if (span.found) {
            // The located span can only narrow the requested region, never widen it. The end is
            // clamped against the already moved rs, which keeps rs <= re.
            rs = std::clamp(span.start - start, rs, re);
            re = std::clamp(span.end - start, rs, re);
            // Unlike a region that was too short as requested, a located span under four frames
            // counts as success with nothing changed.
            if (re - rs < 4)
                return finishHealing(progress);
        } else {
            // A disturbance running into an edge needs context from beyond it.
            const core::Frames extension = core::Frames(rate * 0.005);
            // The extension, 240 frames at 48000 Hz, only moves the context further away from the
            // edge. rs and re stay put, so the samples written back do not grow.
            extendBefore = span.touchesStart ? extension : 0;
            extendAfter = span.touchesEnd ? extension : 0;
            narrowFeather = span.touchesStart || span.touchesEnd;
        }
    }

    // Picks the first power of two, from 256 up to 8192, that spans at least 40 ms: 48000 Hz asks
    // for 1920 samples and gets 2048, with a hop of 256.
    int n = 256;
    if (int(rate * 0.04) > 256)
        while (n < int(rate * 0.04) && n < 8192)
            n *= 2;
    const int hop = n / 8;
    StftSettings settings;
    settings.fftSize = n;
    settings.hop = hop;
    settings.analysisWindow = WindowHann;
    settings.synthesisWindow = WindowHann;
    settings.kaiserBeta = 8.6;
    const StftKernel kernel(settings);
    if (!kernel.valid() || !kernel.canReconstruct())
        return finishHealing(progress);
    const int half = n / 2;
    const int bins = half + 1;

    const core::Frames a0 = start + rs - extendBefore;
    const core::Frames a1 = start + re + extendAfter;
    // Frame k covers k * hop - half up to k * hop + half. bS is the last frame ending at or before
    // a0, eF the first starting at or after a1, and only the frames strictly between touch the
    // damage. With n 2048, hop 256, a0 10000 and a1 10480, bS is 35, eF is 45, gap is 10 and nine
    // frames are rebuilt.
    const core::Frames bS = floorDiv(a0 - half, hop);
    const core::Frames eF = ceilDiv(a1 + half, hop);
    const int gap = int(eF - bS);
    const int regionFrames = gap - 1;
    const auto frameStart = [&](core::Frames k) { return k * hop - half; };
    // Context frames must lie wholly within the source. Counting stops at the first that does not,
    // so a gap near either end gets a shorter context there, possibly none.
    const auto inside = [&](core::Frames k) { return frameStart(k) >= 0 && frameStart(k) + n <= sourceLength; };
    int countBefore = 0;
    while (countBefore < kContextFrames && inside(bS - countBefore))
        ++countBefore;
    int countAfter = 0;
    while (countAfter < kContextFrames && inside(eF + countAfter))
        ++countAfter;

    // Weights per bin: 1 inside the band, a raised-cosine taper outside its edges.
    const double binWidth = rate / n;
    // A tenth of the band width, held between two and eight bins. At 48000 Hz with 2048 points a
    // bin is 23.4 Hz, so a 4000 Hz band asks for 400 Hz and gets 187.5.
    const double taper = std::clamp(0.1 * (hi - lo), 2.0 * binWidth, 8.0 * binWidth);
    std::vector<float> weight(static_cast<size_t>(bins), 0.0f);
    int first = -1;
    int last = -1;
    for (int b = 0; b < bins; ++b) {
        const double f = b * binWidth;
        double d = 0.0;
        // No taper is applied towards an edge within about one bin of zero or of half the sample
        // rate; the bins beyond such an edge keep d = 0 and full weight.
        if (f < lo && lo > binWidth)
            d = lo - f;
        else if (f > hi && hi < rate / 2 - binWidth)
            d = f - hi;
        if (d < taper) {
            // Falls from 1 at the band edge through 0.5 halfway down the taper towards 0 at its
            // end. Bins first to last are the only ones changed from here on.
            weight[size_t(b)] = float(0.5 + 0.5 * std::cos(kPi * d / taper));
            if (first < 0)
                first = b;
            last = b;
        }
    }
    if (first < 0 || regionFrames < 1)
        return finishHealing(progress);

    const core::Frames spanStart = frameStart(bS - (kContextFrames - 1));
    const core::Frames spanEnd = frameStart(eF + (kContextFrames - 1)) + n;
    core::AudioBuffer analysis(channels, spanEnd - spanStart);
    {
        // The span is sized for the full context on both sides and may hang past the source, so
        // only the overlapping part is read and then placed at its own offset.
        const core::Frames readFrom = std::max<core::Frames>(0, spanStart);
        const core::Frames readTo = std::min(sourceLength, spanEnd);
        if (readTo > readFrom) {
            core::AudioBuffer part;
            if (!core::readToBuffer(source, readFrom, readTo - readFrom, &part, progress, 0.2, 0.3, error))
                return false;
            for (int c = 0; c < channels; ++c)
                std::memcpy(analysis.channel(c) + (readFrom - spanStart), part.channel(c),
                            size_t(readTo - readFrom) * sizeof(float));
        }
    }

    const std::vector<float> &window = kernel.analysisWindow();
    // Share of each frame's squared window that falls on damaged samples, from 0 to 1. The gain
    // correction weights energies by it, so frames that barely touch the damage have little say.
    std::vector<double> coverage(static_cast<size_t>(regionFrames), 0.0);
    {
        double whole = 0.0;
        for (int i = 0; i < n; ++i)
            whole += double(window[size_t(i)]) * window[size_t(i)];
        for (int r = 0; r < regionFrames; ++r) {
            const core::Frames s = frameStart(bS + 1 + r);
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
                if (s + i >= a0 && s + i < a1)
                    sum += double(window[size_t(i)]) * window[size_t(i)];
            coverage[size_t(r)] = sum / whole;
        }
    }

    const double featherMs = std::min(params.number(QStringLiteral("feather")), narrowFeather ? 1.0 : 1e300);
    // Limited to an eighth of the region, so the fades at the two ends cannot meet: 480 frames
    // allow at most 60 each.
    const core::Frames feather = std::clamp<core::Frames>(std::llround(featherMs * 0.001 * rate), 0, (re - rs) / 8);
    std::vector<double> ramp(static_cast<size_t>(feather));
    if (feather > 0) {
        std::vector<double> kaiser(static_cast<size_t>(feather));
        const double norm = std::cyl_bessel_i(0.0, 8.0);
        double total = 0.0;
        for (core::Frames i = 0; i < feather; ++i) {
            const double u = double(2 * i + 1) / double(feather) - 1.0;
            kaiser[size_t(i)] = std::cyl_bessel_i(0.0, 8.0 * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
            total += kaiser[size_t(i)];
        }
        double running = 0.0;
        // The ramp is the running sum of a Kaiser window, taking half of the current value so that
        // it is symmetric: entries mirrored about the middle add up to 1. Two frames give 0.25 and
        // 0.75.
        for (core::Frames i = 0; i < feather; ++i) {
            ramp[size_t(i)] = (running + kaiser[size_t(i)] / 2.0) / total;
            running += kaiser[size_t(i)];
        }
    }

    // Every buffer of the channel loop, sized once.
    const size_t spectrumSize = size_t(n + 2);
    std::vector<float> contextBefore(static_cast<size_t>(std::max(countBefore, 1)) * spectrumSize);
    std::vector<float> contextAfter(static_cast<size_t>(std::max(countAfter, 1)) * spectrumSize);
    std::vector<const float *> beforePointers(size_t(std::max(countBefore, 1)));
    std::vector<const float *> afterPointers(size_t(std::max(countAfter, 1)));
    for (int i = 0; i < countBefore; ++i)
        beforePointers[size_t(i)] = contextBefore.data() + size_t(i) * spectrumSize;
    for (int i = 0; i < countAfter; ++i)
        afterPointers[size_t(i)] = contextAfter.data() + size_t(i) * spectrumSize;
    std::vector<float> original(static_cast<size_t>(regionFrames) * spectrumSize);
    std::vector<float> working(static_cast<size_t>(regionFrames) * spectrumSize);
    std::vector<float> target(static_cast<size_t>(regionFrames) * size_t(bins));
    // predicted runs from the start of frame bS to the end of frame eF, both included, since the
    // residual is measured in those two. difference holds only the frames between. With gap 10,
    // hop 256 and n 2048 that makes 4608 and 4096 samples.
    const int predictedLength = gap * hop + n;
    std::vector<float> predicted(static_cast<size_t>(predictedLength));
    std::vector<float> predictedSpectra(static_cast<size_t>(regionFrames) * spectrumSize);
    const int differenceLength = (gap - 2) * hop + n;
    std::vector<float> difference(static_cast<size_t>(differenceLength));
    std::vector<float> estimate(static_cast<size_t>(differenceLength));
    std::vector<float> frame(spectrumSize);
    std::vector<float> synthesized(static_cast<size_t>(n));
    std::vector<double> residualStart(static_cast<size_t>(bins), kUnset);
    std::vector<double> residualEnd(static_cast<size_t>(bins), kUnset);
    std::vector<double> gain(static_cast<size_t>(bins), 1.0);
    std::vector<double> sumTarget(static_cast<size_t>(bins), 0.0);
    std::vector<double> sumEstimate(static_cast<size_t>(bins), 0.0);
    ContextModel modelBefore;
    ContextModel modelAfter;

    // The region as it is; the heal adds to it.
    if (!core::readToBuffer(source, start + rs, re - rs, region, {}, 0.0, 0.0, error))
        return false;
    *regionStart = rs;

    const core::Frames differenceStart = frameStart(bS + 1);
    for (int c = 0; c < channels; ++c) {
        const float *audio = analysis.channel(c);
        const auto framePointer = [&](core::Frames k) { return audio + (frameStart(k) - spanStart); };

        // Stored nearest to the gap first on either side, the order fitContextModel relies on.
        for (int i = 0; i < countBefore; ++i)
            kernel.analyze(framePointer(bS - i), contextBefore.data() + size_t(i) * spectrumSize);
        for (int i = 0; i < countAfter; ++i)
            kernel.analyze(framePointer(eF + i), contextAfter.data() + size_t(i) * spectrumSize);
        fitContextModel(beforePointers.data(), countBefore, bins, hop, n, 0, &modelBefore);
        fitContextModel(afterPointers.data(), countAfter, bins, hop, n, 1, &modelAfter);
        for (int r = 0; r < regionFrames; ++r)
            kernel.analyze(framePointer(bS + 1 + r), original.data() + size_t(r) * spectrumSize);
        // Starting from a copy, each blend below refers back to the untouched original, so
        // repeated passes do not pile up changes.
        working = original;

        // Tonal material is rebuilt from matched partials, but only when the per-bin
        // model cannot carry the sound from one side to the other by itself.
        bool partialPath = false;
        if (modelBefore.valid && modelAfter.valid) {
            double actualEnergy = 0.0;
            double errorEnergy = 0.0;
            const float *actual = contextAfter.data();
            // Tests the per-bin model by extending the left side to frame eF and comparing it with
            // what is really there. The distance is gap plus referenceFrame hops, as the phase
            // belongs to that earlier frame.
            for (int b = first; b <= last; ++b) {
                const double advance = b * kTwoPi * hop / n;
                const double phase = (gap + modelBefore.referenceFrame[size_t(b)])
                                         * (advance + modelBefore.deviation[size_t(b)])
                                     + modelBefore.phase[size_t(b)];
                const std::complex<double> guess = std::polar(std::exp(modelBefore.logMagnitude[size_t(b)]), phase);
                const std::complex<double> value(binOf(actual, b));
                actualEnergy += std::norm(value);
                errorEnergy += std::norm(guess - value);
            }
            // The per-bin model is kept when its error is below 3 percent of the actual energy.
            // Otherwise partials are tried, and if predictPartials returns false the per-bin model
            // is used after all.
            if (!(actualEnergy * 0.03 > errorEnergy))
                partialPath = predictPartials(beforePointers.data(), afterPointers.data(), bins, hop, n, gap, first,
                                              last, window, predictedLength, predicted.data());
        }

        if (partialPath) {
            // predicted begins at frame bS, so rebuilt frame r, which is bS + 1 + r, starts r + 1
            // hops into it.
            for (int r = 0; r < regionFrames; ++r)
                kernel.analyze(predicted.data() + size_t(hop) * size_t(r + 1),
                               predictedSpectra.data() + size_t(r) * spectrumSize);
            // Measures what the partials leave unexplained in an edge frame, averaged over up to
            // seven bins inside the band. This becomes the level of the noise-like part. Input and
            // output share one buffer, so analyze must accept that.
            const auto residualLevels = [&](core::Frames k, int offset, std::vector<double> &levels) {
                const float *a = framePointer(k);
                for (int i = 0; i < n; ++i)
                    frame[size_t(i)] = a[i] - predicted[size_t(offset + i)];
                kernel.analyze(frame.data(), frame.data());
                std::fill(levels.begin(), levels.end(), kUnset);
                for (int b = first; b <= last; ++b) {
                    double sum = 0.0;
                    int count = 0;
                    for (int k2 = std::max(first, b - 3); k2 <= std::min(last, b + 3); ++k2, ++count)
                        sum += std::norm(std::complex<double>(binOf(frame.data(), k2)));
                    levels[size_t(b)] = 0.5 * std::log(std::max(1e-60, sum / count));
                }
            };
            residualLevels(bS, 0, residualStart);
            residualLevels(eF, gap * hop, residualEnd);
        }

        for (int b = first; b <= last; ++b) {
            const double advance = b * kTwoPi * hop / n;
            double u = 0.0, p = 0.0, m = 0.0, s = 0.0;
            bool silent = false;
            const bool validBefore = modelBefore.valid;
            const bool validAfter = modelAfter.valid;
            if (partialPath) {
                const double d = wrapPhase(modelAfter.phase[size_t(b)] - modelBefore.phase[size_t(b)] - gap * advance);
                u = d / gap + advance;
                p = modelBefore.phase[size_t(b)];
                m = residualStart[size_t(b)];
                s = (residualEnd[size_t(b)] - residualStart[size_t(b)]) / gap;
            } else if (validBefore && validAfter) {
                // Joins the two sides with a line in log magnitude and in phase. The wrapped
                // mismatch d is spread over all hops, so the phase meets both reference frames
                // exactly. p and m are then moved to frame bS, where j is 0. With log levels 0 and
                // -2, rb 6, ra 0 and gap 10, the slope is -0.125, m is -0.75, and j = 10 lands on
                // -2.
                const double mb = modelBefore.logMagnitude[size_t(b)];
                const double ma = modelAfter.logMagnitude[size_t(b)];
                const double devB = modelBefore.deviation[size_t(b)];
                const double devA = wrapPhase(modelAfter.deviation[size_t(b)] - devB) + devB;
                const double pb = std::exp(2.0 * mb);
                const double pa = std::exp(2.0 * ma);
                const double v = pa + pb > 0.0 ? (devA * pa + devB * pb) / (pa + pb) : 0.5 * (devA + devB);
                const int rb = modelBefore.referenceFrame[size_t(b)];
                const int ra = modelAfter.referenceFrame[size_t(b)];
                const double span = rb + ra + gap;
                const double d = wrapPhase(modelAfter.phase[size_t(b)] - modelBefore.phase[size_t(b)]
                                           - span * (v + advance));
                u = d / span + v + advance;
                s = (ma - mb) / span;
                p = rb * u + modelBefore.phase[size_t(b)];
                m = rb * s + mb;
            } else if (validBefore) {
                // Only the left side is known, so the level is held and the phase runs on at its
                // fitted rate.
                u = advance + modelBefore.deviation[size_t(b)];
                p = modelBefore.referenceFrame[size_t(b)] * u + modelBefore.phase[size_t(b)];
                m = modelBefore.logMagnitude[size_t(b)];
            } else if (validAfter) {
                u = advance + modelAfter.deviation[size_t(b)];
                // Only the right side is known: the phase is run backwards from its reference
                // frame, gap plus that offset, to get the value at frame bS.
                p = modelAfter.phase[size_t(b)] - (modelAfter.referenceFrame[size_t(b)] + gap) * u;
                m = modelAfter.logMagnitude[size_t(b)];
            } else {
                // Neither side gave a model, so the band fades to silence instead of to a guess.
                silent = true;
            }
            const float w = weight[size_t(b)];
            // j counts hops from bS; j = 0 and j = gap are the clean edge frames and are not
            // written.
            for (int j = 1; j < gap; ++j) {
                const size_t r = size_t(j - 1);
                const double magnitude = silent ? 0.0 : std::exp(j * s + m);
                std::complex<double> value = silent ? 0.0 : std::polar(magnitude, j * u + p);
                double amplitude = magnitude;
                if (partialPath) {
                    const std::complex<double> partial(binOf(predictedSpectra.data() + r * spectrumSize, b));
                    value += partial;
                    // Partials and residual are treated as unrelated, so their powers add rather
                    // than their amplitudes.
                    amplitude = std::sqrt(std::norm(partial) + magnitude * magnitude);
                }
                target[r * size_t(bins) + size_t(b)] = float(amplitude);
                const float *o = original.data() + r * spectrumSize;
                float *wk = working.data() + r * spectrumSize;
                // Weight 1 replaces the bin, 0 would keep it, and 0.5 lands halfway between, which
                // softens the band edges.
                wk[2 * b] = float(o[2 * b] + w * (value.real() - o[2 * b]));
                wk[2 * b + 1] = float(o[2 * b + 1] + w * (value.imag() - o[2 * b + 1]));
            }
        }

        // Resynthesis keeps the wanted magnitudes only approximately; a few rounds of
        // re-analysis pull them back, with a slow per-bin gain making up what overlap loses.
        std::fill(gain.begin(), gain.end(), 1.0);
        // Partials are used as predicted with a single synthesis. Otherwise 32 correction passes
        // run, and the loop leaves right after a synthesis so that difference matches the latest
        // spectra.
        const int iterations = partialPath ? 0 : kIterations;
        for (int pass = 0;; ++pass) {
            std::fill(difference.begin(), difference.end(), 0.0f);
            // Only the change from the original is synthesised and overlap-added. Sound outside
            // the band therefore does not go through the transform and back.
            for (int r = 0; r < regionFrames; ++r) {
                std::fill(frame.begin(), frame.end(), 0.0f);
                const float *o = original.data() + size_t(r) * spectrumSize;
                const float *wk = working.data() + size_t(r) * spectrumSize;
                for (int b = first; b <= last; ++b) {
                    frame[size_t(2 * b)] = wk[2 * b] - o[2 * b];
                    frame[size_t(2 * b + 1)] = wk[2 * b + 1] - o[2 * b + 1];
                }
                kernel.synthesize(frame.data(), synthesized.data());
                float *d = difference.data() + size_t(hop) * size_t(r);
                for (int i = 0; i < n; ++i)
                    d[i] += synthesized[size_t(i)];
            }
            if (pass == iterations)
                break;
            // Fills 0.3 to 1.0 evenly across channels: the last pass of the second of two channels
            // reports about 0.989. Returning false here cancels, and the callers then discard the
            // region.
            if (progress && !progress(((pass + 1) / 33.0 + c) * 0.7 / channels + 0.3))
                return false;
            const float *a = framePointer(bS + 1);
            for (int i = 0; i < differenceLength; ++i)
                estimate[size_t(i)] = a[i] + difference[size_t(i)];
            // True for passes 16, 20, 24 and 28, so the spectra settle before the gain is first
            // adjusted and again between adjustments.
            const bool accumulate = pass >= 16 && (pass - 16) % 4 == 0;
            if (accumulate) {
                std::fill(sumTarget.begin(), sumTarget.end(), 0.0);
                std::fill(sumEstimate.begin(), sumEstimate.end(), 0.0);
            }
            for (int r = 0; r < regionFrames; ++r) {
                kernel.analyze(estimate.data() + size_t(hop) * size_t(r), frame.data());
                const float *o = original.data() + size_t(r) * spectrumSize;
                float *wk = working.data() + size_t(r) * spectrumSize;
                const float *A = target.data() + size_t(r) * size_t(bins);
                for (int b = first; b <= last; ++b) {
                    const std::complex<double> S(binOf(frame.data(), b));
                    const double power = std::norm(S);
                    if (accumulate) {
                        sumTarget[size_t(b)] += double(A[b]) * A[b] * coverage[size_t(r)];
                        sumEstimate[size_t(b)] += power * coverage[size_t(r)];
                    }
                    // Keeps the phase of the re-analysed frame and forces its magnitude to the
                    // target times the gain. Bins with practically no power have no usable phase
                    // and would divide by zero, so they are set to zero.
                    const double g = power <= 1e-30 ? 0.0 : A[b] * gain[size_t(b)] / std::sqrt(power);
                    const float w = weight[size_t(b)];
                    wk[2 * b] = float(o[2 * b] + w * (g * S.real() - o[2 * b]));
                    wk[2 * b + 1] = float(o[2 * b + 1] + w * (g * S.imag() - o[2 * b + 1]));
                }
            }
            if (accumulate) {
                for (int b = first; b <= last; ++b) {
                    double et = 0.0;
                    double es = 0.0;
                    for (int k = std::max(first, b - 4); k <= std::min(last, b + 4); ++k) {
                        et += sumTarget[size_t(k)];
                        es += sumEstimate[size_t(k)];
                    }
                    // Energies are pooled over up to nine bins, and the step multiplies the gain
                    // already reached: a ratio of 1.44 raises 1.0 to 1.2, used from the next pass
                    // on. The limits let it boost up to 2.5 times but never go below 1.
                    if (et > 0.0 && es > 0.0)
                        gain[size_t(b)] = std::clamp(std::sqrt(et / es) * gain[size_t(b)], 1.0, 2.5);
                }
            }
        }

        float *output = region->channel(c);
        const core::Frames regionLength = re - rs;
        for (core::Frames i = 0; i < regionLength; ++i) {
            // difference starts ahead of the region, because its first frame only reaches into the
            // damage with its tail. In the example with a0 10000 and no extension it starts at
            // 8192, so the first region sample reads index 1808.
            const core::Frames index = start + rs + i - differenceStart;
            if (index < 0 || index >= differenceLength)
                continue;
            // Distance to the nearer end of the region, so one rising ramp serves both fades and
            // the change dies away towards the untouched audio outside.
            const core::Frames d = std::min(i, regionLength - 1 - i);
            const double fade = d < feather ? ramp[size_t(d)] : 1.0;
            output[i] += float(difference[size_t(index)] * fade);
        }
    }
    return finishHealing(progress);
}

} // namespace cv::dsp::fx
