/*
 * Computes window shapes in double precision, with the Bessel function and beta formula that the
 * Kaiser window needs, and a plain mean. windowValues() does the work: cosine-sum windows share
 * one formula fed from a coefficient table, Kaiser has its own branch, and makeWindow() narrows
 * the result to float.
 */
#include "dsp/Window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace cv::dsp {

namespace {

using CosineSum = std::array<double, 5>;

bool cosineSumFor(WindowType type, CosineSum *out)
{
    switch (type) {
    // Coefficients are stored as positive magnitudes; the signs alternate in the formula that uses
    // them.
    case WindowHann: *out = {0.5, 0.5, 0, 0, 0}; return true;
    case WindowHamming: *out = {0.54, 0.46, 0, 0, 0}; return true;
    case WindowBlackman: *out = {0.42, 0.5, 0.08, 0, 0}; return true;
    case WindowBlackmanHarris: *out = {0.35875, 0.48829, 0.14128, 0.01168, 0}; return true;
    case WindowFlatTop: *out = {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368}; return true;
    default: return false;
    }
}

} // namespace

std::vector<double> windowValues(WindowType type, int size, bool periodic, double beta)
{
    if (size <= 0)
        return {};
    std::vector<double> w(size_t(size), 1.0);
    // A single point is 1 for every type; going on would divide by zero in the symmetric case.
    if (size == 1)
        return w;
    // A periodic window leaves out the closing point that would repeat the first. Hann of size 4
    // is 0, 0.5, 1, 0.5 when periodic and 0, 0.75, 0.75, 0 when symmetric.
    const double d = periodic ? size : size - 1;
    CosineSum a{};
    if (type == WindowRectangular)
        return w;
    if (cosineSumFor(type, &a)) {
        for (int i = 0; i < size; ++i) {
            const double x = 2.0 * std::numbers::pi * i / d;
            w[size_t(i)] = a[0] - a[1] * std::cos(x) + a[2] * std::cos(2 * x) - a[3] * std::cos(3 * x)
                + a[4] * std::cos(4 * x);
        }
        return w;
    }
    if (type == WindowKaiser) {
        const double norm = besselI0(beta);
        for (int i = 0; i < size; ++i) {
            const double u = 2.0 * i / d - 1.0;
            // Rounding can push 1 - u * u just below zero at the edges, where the square root
            // would give NaN. Dividing by the norm makes the centre 1.
            w[size_t(i)] = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
        }
        return w;
    }
    // An unknown type yields silence, not a rectangular window.
    std::fill(w.begin(), w.end(), 0.0);
    return w;
}

std::vector<float> makeWindow(WindowType type, int size, bool periodic, double beta)
{
    const std::vector<double> values = windowValues(type, size, periodic, beta);
    return std::vector<float>(values.begin(), values.end());
}

QString windowName(WindowType type)
{
    switch (type) {
    case WindowRectangular: return QStringLiteral("Rectangular");
    case WindowHann: return QStringLiteral("Hann");
    case WindowHamming: return QStringLiteral("Hamming");
    case WindowBlackman: return QStringLiteral("Blackman");
    case WindowBlackmanHarris: return QStringLiteral("Blackman-Harris");
    case WindowKaiser: return QStringLiteral("Kaiser");
    case WindowFlatTop: return QStringLiteral("Flat Top");
    default: return {};
    }
}

// Sums the power series, deriving each term from the last: x = 2 gives q = 1 and 1 + 1 + 0.25 +
// 0.0278 and so on, about 2.28. It stops once a term no longer affects the sum, or after 200
// terms.
double besselI0(double x)
{
    const double q = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 200; ++k) {
        term *= q / (double(k) * k);
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

// 60 dB gives 0.1102 * 51.3, about 5.65. Below 21 dB beta is 0, which makes the Kaiser window
// rectangular.
double kaiserBetaFor(double a)
{
    if (a > 50.0)
        return 0.1102 * (a - 8.7);
    if (a >= 21.0)
        return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    return 0.0;
}

double meanOf(const float *values, int count)
{
    if (count <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += values[i];
    return sum / count;
}

} // namespace cv::dsp
