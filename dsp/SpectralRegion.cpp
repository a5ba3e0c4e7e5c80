#include "dsp/SpectralRegion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cv::dsp {

namespace {

constexpr double LargestTime = 1e15;

// Clamped below at 0, a NaN feather included.
double clampedFeather(double feather)
{
    return feather > 0.0 ? feather : 0.0;
}

float raisedCosine(double u)
{
    const float v = std::clamp(float(u), 0.0f, 1.0f);
    return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * v);
}

} // namespace

float edgeWeight(double value, double lo, double hi, double feather)
{
    if (value >= lo && value <= hi)
        return 1.0f;
    const double d = value < lo ? lo - value : value - hi;
    // Also a NaN feather: the raised cosine would turn it into a NaN weight.
    if (!(feather > 0.0) || d >= feather)
        return 0.0f;
    return raisedCosine(1.0 - d / feather);
}

SpectralRegion SpectralRegion::fromBand(core::Frames a, core::Frames b, double lowHz, double highHz, double timeFeather,
                                        double frequencyFeather)
{
    SpectralRegion r;
    r.start = std::min(a, b);
    r.end = std::max(a, b);
    r.low = std::min(lowHz, highHz);
    r.high = std::max(lowHz, highHz);
    r.timeFeather = clampedFeather(timeFeather);
    r.frequencyFeather = clampedFeather(frequencyFeather);
    return r;
}

SpectralRegion SpectralRegion::fromPolygon(const std::vector<SpectralPoint> &points, double timeFeather,
                                           double frequencyFeather)
{
    SpectralRegion r;
    if (points.size() < 3)
        return r;
    // A point that is not finite, or lies beyond any audio, would reach the conversion to
    // frames (undefined for NaN and huge values) or overflow the frame arithmetic after it.
    for (const SpectralPoint &p : points)
        if (!(std::abs(p.time) <= LargestTime) || std::isnan(p.frequency))
            return r;
    auto [tMin, tMax] = std::minmax_element(points.begin(), points.end(),
                                            [](const SpectralPoint &x, const SpectralPoint &y) { return x.time < y.time; });
    auto [fMin, fMax] = std::minmax_element(points.begin(), points.end(), [](const SpectralPoint &x, const SpectralPoint &y) {
        return x.frequency < y.frequency;
    });
    r.start = qint64(std::floor(tMin->time));
    r.end = qint64(std::ceil(tMax->time)) + 1;
    r.low = fMin->frequency;
    r.high = fMax->frequency;
    r.polygon = points;
    r.timeFeather = clampedFeather(timeFeather);
    r.frequencyFeather = clampedFeather(frequencyFeather);
    return r;
}

float SpectralRegion::weightAt(double t, double f) const
{
    if (isEmpty())
        return 0.0f;
    if (!isPolygon()) {
        const float w = edgeWeight(t, double(start), double(end - 1), timeFeather);
        if (w <= 0.0f)
            return 0.0f;
        return w * edgeWeight(f, low, high, frequencyFeather);
    }
    if (t < double(start) - timeFeather || t > double(end) + timeFeather || f < low - frequencyFeather
        || f > high + frequencyFeather)
        return 0.0f;

    // Even-odd rule, x = time, y = frequency.
    bool inside = false;
    const size_t n = polygon.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const SpectralPoint &pi = polygon[i];
        const SpectralPoint &pj = polygon[j];
        if ((f < pi.frequency) != (f < pj.frequency)
            && t < pi.time + (f - pi.frequency) / (pj.frequency - pi.frequency) * (pj.time - pi.time))
            inside = !inside;
    }
    if (inside)
        return 1.0f;
    if (timeFeather <= 0.0 && frequencyFeather <= 0.0)
        return 0.0f;

    // Distance to the outline in units of the feathers, so the soft edge is as wide as
    // each feather along its own axis.
    const double st = timeFeather > 0.0 ? 1.0 / timeFeather : 1e12;
    const double sf = frequencyFeather > 0.0 ? 1.0 / frequencyFeather : 1e12;
    const double px = t * st;
    const double py = f * sf;
    double best = 1e30;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double ax = polygon[j].time * st, ay = polygon[j].frequency * sf;
        const double bx = polygon[i].time * st, by = polygon[i].frequency * sf;
        const double dx = bx - ax, dy = by - ay;
        const double len2 = dx * dx + dy * dy;
        double u = len2 > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
        u = std::clamp(u, 0.0, 1.0);
        const double ex = ax + u * dx - px, ey = ay + u * dy - py;
        best = std::min(best, ex * ex + ey * ey);
    }
    const double d = std::sqrt(best);
    if (d >= 1.0)
        return 0.0f;
    return raisedCosine(1.0 - d);
}

} // namespace cv::dsp
