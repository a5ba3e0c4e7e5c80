/*
 * Resamples whole signals with Kaiser-windowed sinc kernels. sincKernel() builds the table for a
 * quality on first use, interpolate() sums weighted input samples around one fractional position,
 * and resampleSignal() does so for each output frame. resampleBuffer() applies that channel by
 * channel.
 */
#include "dsp/SincKernel.h"

#include "dsp/Window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>

namespace cv::dsp {

namespace {

struct Preset {
    int zeroCrossings;
    int resolution;
    double attenuation;
};

constexpr std::array<Preset, 4> kPresets{{
    {12, 256, 60.0},
    {24, 512, 80.0},
    {48, 1024, 100.0},
    {128, 4096, 120.0},
}};

void buildKernel(SincKernel *kernel, const Preset &preset)
{
    kernel->zeroCrossings = preset.zeroCrossings;
    kernel->resolution = preset.resolution;
    kernel->attenuation = preset.attenuation;
    const double z = preset.zeroCrossings;
    // Transition width relative to Nyquist that a Kaiser window of this attenuation needs.
    const double transition = (preset.attenuation - 7.95) * 2.0 / (z * 28.72);
    // Half the transition band is taken off Nyquist. Quality 1 has 24 crossings and 80 dB: the
    // transition is 72.05 x 2 / (24 x 28.72) = 0.209 and the cut-off about 0.895.
    kernel->cutoff = 1.0 - transition / 2.0;
    const double beta = kaiserBetaFor(preset.attenuation);
    const double norm = besselI0(beta);
    const int steps = preset.zeroCrossings * preset.resolution;

    // The extra last entry stays 0, so the final delta leads the kernel down to zero. Differences
    // are taken in double before they are narrowed to float.
    std::vector<double> values(size_t(steps) + 1, 0.0);
    for (int i = 0; i < steps; ++i) {
        const double t = double(i) / preset.resolution;
        const double r = t / z;
        const double w = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        const double arg = kernel->cutoff * t;
        const double s = std::abs(arg) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        values[size_t(i)] = kernel->cutoff * s * w;
    }
    kernel->table.assign(size_t(steps) + 2, SincKernel::Step{});
    for (int i = 0; i < steps; ++i) {
        kernel->table[size_t(i)].value = float(values[size_t(i)]);
        kernel->table[size_t(i)].delta = float(values[size_t(i) + 1] - values[size_t(i)]);
    }
}

} // namespace

// `steps` must not be negative; interpolate() passes an absolute distance.
float SincKernel::at(double steps) const
{
    const double last = double(zeroCrossings) * resolution;
    // Written as a negation so that NaN also returns 0 and does not reach the index.
    if (!(steps < last))
        return 0.0f;
    const auto k = size_t(steps);
    const auto f = float(steps - double(k));
    return table[k].value + f * table[k].delta;
}

const SincKernel &sincKernel(int quality)
{
    static std::array<SincKernel, 4> kernels;
    static std::array<std::once_flag, 4> built;
    const auto q = size_t(std::clamp(quality, 0, 3));
    // Each quality has its own flag, so only callers of the same quality wait while its table is
    // built. The static storage keeps returned references valid.
    std::call_once(built[q], [q] { buildKernel(&kernels[q], kPresets[q]); });
    return kernels[q];
}

float interpolate(const SincKernel &kernel, const float *samples, core::Frames first, core::Frames count, double position,
                  double scale, int halfWidth)
{
    if (count <= 0 || !samples)
        return 0.0f;
    const auto base = core::Frames(std::floor(position));
    const core::Frames last = first + count - 1;
    // Clips the window to the samples at hand. Input outside the run counts as zero, so values
    // near its ends fade.
    const core::Frames from = std::max(first, base + 1 - halfWidth);
    const core::Frames to = std::min(last, base + halfWidth);
    const double stepsPerInput = kernel.resolution * scale;
    double sum = 0.0;
    for (core::Frames j = from; j <= to; ++j)
        sum += double(kernel.at(std::abs(position - double(j)) * stepsPerInput)) * samples[j - first];
    // A kernel widened by 1 / scale covers that many more samples, and the factor brings the gain
    // back: at scale 0.5 twice as many samples contribute, each at half weight.
    return float(sum * scale);
}

double clampResampleRatio(double ratio)
{
    // Only NaN differs from itself; std::clamp would let it through.
    if (!(ratio == ratio))
        return 1.0;
    return std::clamp(ratio, 0.01, 100.0);
}

core::Frames resampledLength(core::Frames frames, double ratio)
{
    if (frames <= 0)
        return 0;
    // The small subtraction keeps rounding from adding a frame: a product that should be 480 but
    // lands a hair above it still gives 480.
    return core::Frames(std::ceil(double(frames) * clampResampleRatio(ratio) - 1e-9));
}

std::vector<float> resampleSignal(const float *samples, core::Frames count, double ratio, int quality)
{
    const double r = clampResampleRatio(ratio);
    const core::Frames outCount = resampledLength(count, r);
    std::vector<float> out(size_t(std::max<core::Frames>(outCount, 0)));
    if (outCount <= 0 || !samples)
        return out;
    const SincKernel &kernel = sincKernel(quality);
    // When reducing the rate, the kernel must also remove what the lower rate cannot hold. For
    // ratio 0.5 at quality 1 the half width doubles from 24 to 48 input samples.
    const double scale = std::min(r, 1.0);
    const int halfWidth = int(std::ceil(kernel.zeroCrossings / scale));
    // Output frame i is read at input position i / r, so both signals start at the same instant
    // and no delay is added.
    for (core::Frames i = 0; i < outCount; ++i)
        out[size_t(i)] = interpolate(kernel, samples, 0, count, double(i) / r, scale, halfWidth);
    return out;
}

core::AudioBuffer resampleBuffer(const core::AudioBuffer &buffer, int fromRate, int toRate, int quality)
{
    // Equal or invalid rates hand the buffer back unchanged.
    if (fromRate == toRate || fromRate < 1 || toRate < 1)
        return buffer;
    const double ratio = double(toRate) / double(fromRate);
    const core::Frames frames = resampledLength(buffer.frames, ratio);
    core::AudioBuffer out(buffer.channels, frames);
    for (int c = 0; c < buffer.channels; ++c) {
        const std::vector<float> channel = resampleSignal(buffer.channel(c), buffer.frames, ratio, quality);
        std::copy_n(channel.begin(), std::min<core::Frames>(frames, core::Frames(channel.size())), out.channel(c));
    }
    return out;
}

} // namespace cv::dsp
