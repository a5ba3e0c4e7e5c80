/*
 * Turns FFT bin levels into a fixed number of display bands on a linear or logarithmic frequency
 * axis. The work is split in two: build decides once which bins each band reads, and apply uses
 * those tables on a set of levels, so a map can be kept for as long as the axis and bin layout
 * stay the same. The two position functions convert between axis steps and Hz with the same
 * formulas that place the band edges.
 */
#include "dsp/BandMap.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

namespace {

constexpr float kFloorDb = -144.0f;

// The top of a logarithmic axis is kept a hair above its bottom so that the ratio
// that spreads the bands never reaches 1 (or falls below it).
double logTop(double lo, double maxHz)
{
    return std::max(lo * 1.0001, maxHz);
}

} // namespace

double frequencyAt(double position, int steps, int scale, double minHz, double maxHz)
{
    const double t = steps > 0 ? position / steps : 0.0;
    if (scale == FrequencyLogarithmic) {
        const double lo = std::max(minHz, 1.0);
        return lo * std::pow(logTop(lo, maxHz) / lo, t);
    }
    return minHz + (maxHz - minHz) * t;
}

double positionOfFrequency(double hz, int steps, int scale, double minHz, double maxHz)
{
    if (scale == FrequencyLogarithmic) {
        const double lo = std::max(minHz, 1.0);
        // The 1e-9 floor keeps the logarithm finite for zero or negative hz. On an axis of 300
        // steps from 20 to 20000 Hz, 200 Hz gives log(10) * 300 / log(1000) = 100.
        return std::log(std::max(hz, 1e-9) / lo) * steps / std::log(logTop(lo, maxHz) / lo);
    }
    return maxHz > minHz ? (hz - minHz) * steps / (maxHz - minHz) : 0.0;
}

BandMap BandMap::build(int binCount, double binHz, int scale, double minHz, double maxHz, int bands)
{
    BandMap map;
    const int n = std::max(bands, 0);
    map.binCount = binCount;
    map.firstBin.assign(size_t(n), 0);
    map.endBin.assign(size_t(n), -1);
    map.fraction.assign(size_t(n), 0.0f);
    // Written as a negated comparison so that a NaN binHz also returns here, with every band still
    // marked empty.
    if (binCount < 1 || !(binHz > 0.0))
        return map;

    const int b = binCount;
    double lower = frequencyAt(0, n, scale, minHz, maxHz) / binHz;
    for (int i = 0; i < n; ++i) {
        double topHz;
        if (scale == FrequencyLogarithmic) {
            const double lo = std::max(minHz, 1.0);
            topHz = lo * std::pow(logTop(lo, maxHz) / lo, double(i + 1) / n);
        } else {
            topHz = minHz + (maxHz - minHz) * (i + 1) / n;
        }
        const double upper = topHz / binHz;
        const size_t k = size_t(i);
        // NaN edges (from NaN limits) leave the band empty rather than reach the conversions.
        if (lower <= b - 1 && upper >= 0) {
            const int first = int(std::clamp(std::ceil(lower), 0.0, double(b)));
            // Both edges round up, so a bin exactly on an edge belongs to the band above it. Edges
            // 2.5 and 5 give bins 3 and 4.
            const int end = int(std::clamp(std::ceil(upper), 0.0, double(b)));
            if (end > first) {
                map.firstBin[k] = first;
                map.endBin[k] = end;
            } else {
                const double centre = std::clamp((lower + upper) / 2, 0.0, double(b - 1));
                // Stopping at b - 2 leaves a right-hand neighbour to blend with; a centre on the
                // last bin becomes fraction 1. Edges 3.2 and 3.6 give bin 3 with fraction 0.4.
                const int f = std::min(int(centre), std::max(b - 2, 0));
                map.firstBin[k] = f;
                map.endBin[k] = 0;
                map.fraction[k] = b > 1 ? float(centre - f) : 0.0f;
            }
        }
        // Neighbouring bands share the very same edge value, so rounding can neither skip a bin
        // nor count it twice.
        lower = upper;
    }
    return map;
}

void BandMap::apply(const float *levels, float *out) const
{
    const int last = binCount - 1;
    for (size_t i = 0; i < endBin.size(); ++i) {
        const int first = firstBin[i];
        const int end = endBin[i];
        if (end < 0) {
            out[i] = kFloorDb;
        } else if (first >= end) {
            const float a = levels[first];
            out[i] = a + (levels[std::min(first + 1, last)] - a) * fraction[i];
        } else {
            float m = levels[first];
            for (int k = first + 1; k < end; ++k)
                m = std::max(m, levels[k]);
            out[i] = m;
        }
    }
}

void mapToBands(const float *binLevels, int binCount, double binHz, int scale, double minHz, double maxHz,
                float *bandLevels, int bands)
{
    BandMap::build(binCount, binHz, scale, minHz, maxHz, bands).apply(binLevels, bandLevels);
}

} // namespace cv::dsp
