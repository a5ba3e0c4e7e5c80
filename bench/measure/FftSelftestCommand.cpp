// fft-selftest: checks RealFft against numbers known in closed form at several sizes.
// One line per check and size: {"check", "size", "maxError", "limit", "ok"}; exit 0 when all pass.

#include "Measure.h"

#include "dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace {

using cv::dsp::RealFft;

std::complex<double> binOf(const std::vector<float> &spec, int k)
{
    return {spec[size_t(2 * k)], spec[size_t(2 * k + 1)]};
}

// A unit impulse has the flat spectrum (1, 0) in every bin.
double impulseError(const RealFft &fft)
{
    const int n = fft.size();
    std::vector<float> x(static_cast<size_t>(n + 2), 0.0f);
    x[0] = 1.0f;
    fft.forward(x.data(), x.data());
    double worst = 0.0;
    for (int k = 0; k <= n / 2; ++k)
        worst = std::max(worst, std::abs(binOf(x, k) - 1.0));
    return worst;
}

// Forward then inverse of noise in [-1, 1) returns the input; the error is absolute.
double roundTripError(const RealFft &fft)
{
    const int n = fft.size();
    std::mt19937 gen(static_cast<uint32_t>(n));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (auto &v : x)
        v = dist(gen);
    std::vector<float> spec(static_cast<size_t>(n + 2));
    std::vector<float> back(static_cast<size_t>(n));
    fft.forward(x.data(), spec.data());
    fft.inverse(spec.data(), back.data());
    double worst = 0.0;
    for (int t = 0; t < n; ++t)
        worst = std::max(worst, double(std::abs(back[size_t(t)] - x[size_t(t)])));
    return worst;
}

// A cosine of amplitude A on bin k gives |X[k]| = A n / 2 and nothing in the other bins;
// the error is relative to A n / 2.
double cosineError(const RealFft &fft)
{
    const int n = fft.size();
    const int k = n / 8 + 1;
    const double amplitude = 0.5;
    std::vector<float> x(static_cast<size_t>(n + 2));
    for (int t = 0; t < n; ++t)
        x[size_t(t)] = float(amplitude * std::cos(2.0 * std::numbers::pi * double((int64_t(k) * t) % n) / n));
    fft.forward(x.data(), x.data());
    const double peak = amplitude * n / 2;
    double worst = std::abs(std::abs(binOf(x, k)) - peak);
    for (int j = 0; j <= n / 2; ++j) {
        if (j != k)
            worst = std::max(worst, std::abs(binOf(x, j)));
    }
    return worst / peak;
}

} // namespace

WL_MEASURE_COMMAND(fftSelftest, "fft-selftest", "(checks the real FFT; no arguments)")
{
    if (!args.isEmpty())
        return cv::measure::fail(QStringLiteral("fft-selftest takes no arguments"));

    struct Check {
        const char *name;
        double (*run)(const RealFft &);
        double limit; // a few times the single-precision rounding seen at 2^20
    };
    const Check checks[] = {
        {"impulse", impulseError, 1e-6},
        {"roundTrip", roundTripError, 5e-6},
        {"cosine", cosineError, 1e-5},
    };
    bool allOk = true;
    for (int n : {8, 16, 256, 1024, 4096, 65536, 1048576}) {
        const auto fft = RealFft::shared(n);
        for (const Check &check : checks) {
            const double error = fft ? check.run(*fft) : INFINITY;
            const bool ok = error <= check.limit;
            allOk = allOk && ok;
            cv::measure::printJson({{"check", QString::fromLatin1(check.name)},
                                    {"size", n},
                                    {"maxError", error},
                                    {"limit", check.limit},
                                    {"ok", ok}});
        }
    }
    return allOk ? 0 : 1;
}
