#include "dsp/AverageSpectrum.h"

#include "dsp/BlockReader.h"
#include "dsp/MemorySource.h"
#include "dsp/RealFft.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

namespace {

// One frame of samples through the window and the FFT, to the power of each bin, with the
// scale that makes a full-scale sine centred on a bin read 0 dB.
class WindowedPower
{
public:
    explicit WindowedPower(const SpectrumSettings &settings)
        : m_size(settings.fftSize), m_fft(RealFft::shared(settings.fftSize)),
          m_window(makeWindow(settings.window, settings.fftSize, true, settings.kaiserBeta)),
          m_buffer(size_t(settings.fftSize + 2))
    {
        const double s = meanOf(m_window.data(), m_size) * m_size;
        m_scale = s > 0.0 ? 4.0 / (s * s) : 0.0;
    }

    int size() const { return m_size; }
    int bins() const { return m_size / 2 + 1; }
    double scale() const { return m_scale; }

    // Calls take(bin, power) for every bin of the frame; samples after `valid` count as 0.
    template <typename Take>
    void frame(const float *x, qint64 valid, Take &&take)
    {
        for (qint64 j = 0; j < valid; ++j)
            m_buffer[size_t(j)] = m_window[size_t(j)] * x[j];
        std::fill(m_buffer.begin() + valid, m_buffer.end(), 0.0f);
        m_fft->forward(m_buffer.data(), m_buffer.data());
        for (int b = 0; b < bins(); ++b) {
            const double re = m_buffer[size_t(2 * b)];
            const double im = m_buffer[size_t(2 * b + 1)];
            take(b, re * re + im * im);
        }
    }

    // The level in dB of a scaled power; DC and Nyquist carry a quarter of a sine's power.
    float levelDb(int bin, double scaledPower) const
    {
        const int h = m_size / 2;
        const double v = scaledPower * ((bin == 0 || bin == h) ? 0.25 : 1.0);
        return v <= 3.9810717e-15 ? -144.0f : float(10.0 * std::log10(v));
    }

private:
    int m_size;
    std::shared_ptr<const RealFft> m_fft;
    std::vector<float> m_window;
    std::vector<float> m_buffer;
    double m_scale = 0.0;
};

bool measurable(const core::AudioSource &source, int channel, core::Frames length, const SpectrumSettings &settings)
{
    const int channels = source.channelCount();
    return RealFft::isValidSize(settings.fftSize) && length > 0 && channels >= 1 && channel < channels;
}

// The channels a measurement covers: one, or all for a negative channel.
struct ChannelSpan {
    int first;
    int end;
};

ChannelSpan channelSpan(const core::AudioSource &source, int channel)
{
    return channel < 0 ? ChannelSpan{0, source.channelCount()} : ChannelSpan{channel, channel + 1};
}

// The spectrum of `windows` windows whose per-bin powers, times `scale`, are `powers`.
AverageSpectrum spectrumOf(const core::AudioSource &source, const WindowedPower &power, qint64 windows,
                           const std::vector<double> &powers, double scale, const core::ProgressFn &progress)
{
    AverageSpectrum result;
    result.sampleRate = source.sampleRate();
    result.fftSize = power.size();
    result.frameCount = windows;
    result.levels.resize(size_t(power.bins()));
    for (int b = 0; b < power.bins(); ++b)
        result.levels[size_t(b)] = power.levelDb(b, scale * powers[size_t(b)]);
    if (progress)
        progress(1.0);
    return result;
}

} // namespace

AverageSpectrum averageSpectrum(core::AudioSource &source, int channel, core::Frames start, core::Frames length,
                                const SpectrumSettings &settings, const core::ProgressFn &progress)
{
    if (!measurable(source, channel, length, settings))
        return {};
    const int k = settings.fftSize;
    const qint64 hop = settings.hopSize();
    const qint64 frames = length < k ? 1 : (length - k) / hop + 1;
    const auto [firstChannel, endChannel] = channelSpan(source, channel);

    WindowedPower power(settings);
    BlockReader reader(source, 65536);
    std::vector<double> sums(size_t(power.bins()), 0.0);

    for (qint64 f = 0; f < frames; ++f) {
        const qint64 at = start + f * hop;
        const float *const *data = reader.read(at, k);
        if (!data)
            return {};
        // A stretch shorter than the FFT is analysed with the frames after its end zeroed,
        // so audio outside the stretch never leaks into the measurement.
        const qint64 valid = std::min<qint64>(k, length - f * hop);
        for (int c = firstChannel; c < endChannel; ++c)
            power.frame(data[c], valid, [&](int b, double p) { sums[size_t(b)] += p; });
        if ((f + 1) % 32 == 0 && progress && !progress(double(f + 1) / double(frames)))
            return {};
    }

    const double scale = power.scale() / (double(endChannel - firstChannel) * double(frames));
    return spectrumOf(source, power, frames, sums, scale, progress);
}

AverageSpectrum peakSpectrum(core::AudioSource &source, int channel, core::Frames start, core::Frames length,
                             const SpectrumSettings &settings, const core::ProgressFn &progress)
{
    if (!measurable(source, channel, length, settings))
        return {};
    const int k = settings.fftSize;
    const qint64 hop = settings.hopSize();
    const auto [firstChannel, endChannel] = channelSpan(source, channel);

    WindowedPower power(settings);
    BlockReader reader(source, 65536);
    std::vector<double> highest(size_t(power.bins()), 0.0);
    qint64 windows = 0;
    // Windows from the start until one reaches the end; the last one is zero-padded.
    for (qint64 offset = 0;; offset += hop) {
        const float *const *data = reader.read(start + offset, k);
        if (!data)
            return {};
        const qint64 valid = std::min<qint64>(k, length - offset);
        for (int c = firstChannel; c < endChannel; ++c)
            power.frame(data[c], valid, [&](int b, double p) { highest[size_t(b)] = std::max(highest[size_t(b)], p); });
        ++windows;
        if (offset + k >= length)
            break;
        if (windows % 32 == 0 && progress && !progress(double(offset) / double(length)))
            return {};
    }
    return spectrumOf(source, power, windows, highest, power.scale(), progress);
}

AverageSpectrum averageSpectrumOfBuffer(const float *samples, core::Frames frames, int sampleRate,
                                        const SpectrumSettings &settings)
{
    MemorySource source(QList<const float *>{samples}, frames, sampleRate);
    return averageSpectrum(source, 0, 0, frames, settings, {});
}

} // namespace cv::dsp
