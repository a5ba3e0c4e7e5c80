/*
 * Estimates sinusoidal partials on both sides of a gap and joins them into a continuous signal. A
 * frame pair from either side yields a list of peaks, whose frequency comes from the phase
 * difference between the two frames and whose amplitude comes from a parabola through the log
 * magnitudes. Both lists must pass a harmonic spacing test before a common pitch ratio is searched
 * and partials are paired, loudest first. Matched pairs are then rendered with a cubic phase curve
 * that meets phase and frequency at both ends. The functions share no state, and a refusal comes
 * before the output buffer is touched.
 */
#include "dsp/fx/restoration/PartialPrediction.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace cv::dsp::fx {

namespace {

constexpr double kPredictionPi = 3.141592653589793;
constexpr double kPredictionTwoPi = 2.0 * kPredictionPi;

// Folds a phase into the range from -pi up to, but not including, pi by taking off whole turns:
// 3.5 gives floor(6.64 / 6.28) = 1 turn and becomes about -2.78.
double wrapPredictionPhase(double x)
{
    return x - kPredictionTwoPi * std::floor((x + kPredictionPi) / kPredictionTwoPi);
}

double magnitude(const float *spectrum, int bin)
{
    return std::hypot(double(spectrum[2 * bin]), double(spectrum[2 * bin + 1]));
}

double argument(const float *spectrum, int bin)
{
    return std::atan2(double(spectrum[2 * bin + 1]), double(spectrum[2 * bin]));
}

} // namespace

// Needs two spectra, since the frequency is read from their phase difference. The search stays two
// bins away from either end of the spectrum because a candidate is compared with neighbours up to
// b - 2 and b + 2.
std::vector<SpectralPeak> findPeaks(const float *const *spectra, int binCount, int hop, int fftSize, int firstBin,
                                    int lastBin, int side, double windowSum)
{
    std::vector<SpectralPeak> peaks;
    const float *x0 = spectra[0];
    const float *x1 = spectra[1];
    double largest = 0.0;
    for (int b = std::max(0, firstBin); b <= std::min(binCount - 1, lastBin); ++b)
        largest = std::max(largest, magnitude(x0, b));
    for (int b = std::max(2, firstBin); b <= std::min(binCount - 3, lastBin); ++b) {
        const double centre = magnitude(x0, b);
        // Drops bins below 5 % of the loudest bin in the band. The second test is written as a
        // negation so that a NaN magnitude is dropped too.
        if (centre < 0.05 * largest || !(centre > 1e-12))
            continue;
        // Strictly above the left neighbour but allowed to equal the right one, so two equal bins
        // side by side give one peak, the left one.
        if (!(centre > magnitude(x0, b - 1)) || centre < magnitude(x0, b + 1) || centre < magnitude(x0, b - 2)
            || centre < magnitude(x0, b + 2))
            continue;
        const double lm = std::log(std::max(1e-12, magnitude(x0, b - 1)));
        const double l0 = std::log(centre);
        const double lp = std::log(std::max(1e-12, magnitude(x0, b + 1)));
        const double denominator = lp + lm - 2.0 * l0;
        // Vertex of the parabola through three log magnitudes, in bins from b. With lm = -1, l0 =
        // 0 and lp = -0.5 the denominator is -1.5 and the offset about 0.17, towards the louder
        // neighbour. It refines the amplitude, not the frequency.
        const double offset = std::fabs(denominator) < 1e-20 ? 0.0 : std::clamp(0.5 * (lm - lp) / denominator, -0.5, 0.5);
        const double logAmplitude = l0 - 0.25 * (lm - lp) * offset;
        const double nominal = b * kPredictionTwoPi * hop / fftSize;
        // The nearest frame is the later one before the gap and the earlier one after it, so the
        // subtraction is swapped to keep the advance running forward in time.
        const double advance = side == 0 ? argument(x0, b) - argument(x1, b) : argument(x1, b) - argument(x0, b);
        SpectralPeak peak;
        // The measured advance is known only up to whole turns. Wrapping its deviation from the
        // bin centre's advance and adding that advance back picks the frequency closest to the
        // bin.
        peak.frequency = (wrapPredictionPhase(advance - nominal) + nominal) / hop;
        // A real sinusoid of amplitude A reaches about A / 2 times the window sum in its bin,
        // hence the factor 2.
        peak.amplitude = 2.0 * std::exp(logAmplitude) / windowSum;
        // The transform's phase refers to the frame's first sample; b pi moves it to the centre.
        peak.phase = argument(x0, b) + b * kPredictionPi;
        peak.bin = b;
        if (peak.frequency > 0.0)
            peaks.push_back(peak);
    }
    return peaks;
}

// Compares neighbouring spacings with their lower median and accepts multiples of it, so missing
// partials do no harm: 100, 200, 300, 500 has spacings 100, 100, 200, and the last counts as k =
// 2. A spacing weighs as much as the quieter of its two peaks.
bool isHarmonic(const std::vector<SpectralPeak> &peaks)
{
    if (peaks.size() < 2)
        return false;
    std::vector<double> spacings;
    for (size_t j = 0; j + 1 < peaks.size(); ++j)
        spacings.push_back(peaks[j + 1].frequency - peaks[j].frequency);
    std::vector<double> sorted = spacings;
    std::sort(sorted.begin(), sorted.end());
    const double ds = sorted[(sorted.size() - 1) / 2];
    double total = 0.0;
    double matched = 0.0;
    for (size_t j = 0; j < spacings.size(); ++j) {
        const double weight = std::min(peaks[j].amplitude, peaks[j + 1].amplitude);
        total += weight;
        const double k = std::round(spacings[j] / ds);
        if (std::fabs(spacings[j] - std::max(1.0, k) * ds) <= 0.15 * ds)
            matched += weight;
    }
    return total > 0.0 && matched >= 0.75 * total;
}

bool predictPartials(const float *const *before, const float *const *after, int binCount, int hop, int fftSize,
                     int hops, int firstBin, int lastBin, const std::vector<float> &window, int outputLength,
                     float *output)
{
    const double windowSum = std::accumulate(window.begin(), window.end(), 0.0);
    const std::vector<SpectralPeak> peaksBefore =
        findPeaks(before, binCount, hop, fftSize, firstBin, lastBin, 0, windowSum);
    const std::vector<SpectralPeak> peaksAfter =
        findPeaks(after, binCount, hop, fftSize, firstBin, lastBin, 1, windowSum);
    if (peaksBefore.size() < 3 || peaksAfter.size() < 3 || !isHarmonic(peaksBefore) || !isHarmonic(peaksAfter))
        return false;

    // The larger of 2 % and 1.2 bin widths; the two meet at bin 60, below which the bin width
    // decides.
    const auto tolerance = [fftSize](double m) { return std::max(0.02 * m, 1.2 * kPredictionTwoPi / fftSize); };
    const auto nearestAfter = [&](double m, const std::vector<bool> *taken) {
        int best = -1;
        double distance = 0.0;
        for (size_t a = 0; a < peaksAfter.size(); ++a) {
            if (taken && (*taken)[a])
                continue;
            const double d = std::fabs(peaksAfter[a].frequency - m);
            if (best < 0 || d < distance) {
                best = int(a);
                distance = d;
            }
        }
        return best;
    };

    // The pitch may glide across the gap: find the common ratio of the two sides
    // within about +-3 semitones, the smallest change winning among equal scores.
    double bestScore = -1.0;
    double bestLog = 0.0;
    for (int j = 0; j <= 140; ++j) {
        // Steps through 0, -0.0025, +0.0025, -0.005 and on to +-0.175 in log frequency, a ratio of
        // about 1.19. A later, larger glide must beat the best score by 0.01 %.
        double l = std::floor((j + 1) / 2) * 0.0025;
        if (j % 2 == 1)
            l = -l;
        double score = 0.0;
        for (const SpectralPeak &pb : peaksBefore) {
            const double m = std::exp(l) * pb.frequency;
            // No peak is marked as taken while scoring, and at least three exist after the gap, so
            // the index cannot be -1.
            const int a = nearestAfter(m, nullptr);
            const double d = std::fabs(peaksAfter[size_t(a)].frequency - m);
            if (d <= tolerance(m))
                score += (1.0 - d / tolerance(m)) * std::min(pb.amplitude, peaksAfter[size_t(a)].amplitude);
        }
        if (score > 1.0001 * bestScore) {
            bestScore = score;
            bestLog = l;
        }
    }

    std::vector<size_t> order(peaksBefore.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Loud partials choose their counterpart first, so a weak neighbour cannot claim it.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return peaksBefore[x].amplitude > peaksBefore[y].amplitude; });
    std::vector<bool> taken(peaksAfter.size(), false);
    std::vector<std::pair<SpectralPeak, SpectralPeak>> pairs;
    double matchedEnergy = 0.0;
    const double span = double(hops) * hop;
    for (const size_t index : order) {
        const SpectralPeak &pb = peaksBefore[index];
        const double m = std::exp(bestLog) * pb.frequency;
        const int a = nearestAfter(m, &taken);
        if (a < 0)
            continue;
        const SpectralPeak &pa = peaksAfter[size_t(a)];
        if (std::fabs(pa.frequency - m) > tolerance(m))
            continue;
        taken[size_t(a)] = true;
        // Counted before the cycle limit below, so a pair too fast to render still speaks for the
        // match.
        matchedEnergy += pb.amplitude * pb.amplitude + pa.amplitude * pa.amplitude;
        // A partial turning too many cycles across the gap cannot be placed reliably.
        if (span * std::max(pa.frequency, pb.frequency) / kPredictionTwoPi <= 350.0)
            pairs.emplace_back(pb, pa);
    }
    double totalEnergy = 0.0;
    for (const SpectralPeak &p : peaksBefore)
        totalEnergy += p.amplitude * p.amplitude;
    for (const SpectralPeak &p : peaksAfter)
        totalEnergy += p.amplitude * p.amplitude;
    if (pairs.size() < 3 || matchedEnergy < 0.5 * totalEnergy)
        return false;

    const int length = std::min(outputLength, hops * hop + fftSize);
    std::fill(output, output + outputLength, 0.0f);
    const double T = span;
    for (const auto &[pb, pa] : pairs) {
        const double fb = pb.frequency;
        const double fa = pa.frequency;
        // Whole turns that bring the cubic closest to a linear glide from fb to fa, whose mean
        // frequency is (fa + fb) / 2.
        const double cycles = std::round((fb * T + pb.phase - pa.phase + (fa - fb) * T / 2.0) / kPredictionTwoPi);
        // With fa = fb = 0.1, T = 100 and both phases 0, the plain run gives 10 radians; two turns
        // are 12.57, so dp is 2.57 and the cubic spreads it over the gap. T divides here, so hops
        // and hop must be at least 1.
        const double dp = kPredictionTwoPi * cycles + pa.phase - pb.phase - fb * T;
        const double c2 = 3.0 * dp / (T * T) - (fa - fb) / T;
        const double c3 = (fa - fb) / (T * T) - 2.0 * dp / (T * T * T);
        const double phaseAtT = pb.phase + fb * T + c2 * T * T + c3 * T * T * T;
        const double lb = std::log(pb.amplitude);
        const double la = std::log(pa.amplitude);
        for (int k = 0; k < length; ++k) {
            // Time zero falls on sample fftSize / 2. Half a frame on either side of the span
            // continues at constant frequency and amplitude, and in between the amplitude moves
            // geometrically: from 1.0 to 0.01 it passes 0.1 halfway.
            const double t = double(k) - fftSize / 2;
            double phase;
            double logAmplitude;
            if (t <= 0.0) {
                phase = pb.phase + fb * t;
                logAmplitude = lb;
            } else if (t < T) {
                phase = pb.phase + fb * t + c2 * t * t + c3 * t * t * t;
                logAmplitude = lb + (la - lb) * t / T;
            } else {
                phase = phaseAtT + fa * (t - T);
                logAmplitude = la;
            }
            output[k] += float(std::exp(logAmplitude) * std::cos(phase));
        }
    }
    return true;
}

} // namespace cv::dsp::fx
