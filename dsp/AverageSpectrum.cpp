#include "dsp/AverageSpectrum.h"

#include "dsp/BlockReader.h"
#include "dsp/MemorySource.h"
#include "dsp/RealFft.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

AverageSpectrum averageSpectrum(core::AudioSource &source, int channel, qint64 start, qint64 length,
                                const SpectrumSettings &settings, const core::ProgressFn &progress)
{
    const int k = settings.fftSize;
    const int channels = source.channelCount();
    if (!RealFft::isValidSize(k) || length <= 0 || channels < 1 || channel >= channels)
        return {};
    const int h = k / 2;
    const qint64 hop = settings.hopSize();
    const qint64 frames = length < k ? 1 : (length - k) / hop + 1;
    const int firstChannel = channel < 0 ? 0 : channel;
    const int endChannel = channel < 0 ? channels : channel + 1;

    const std::shared_ptr<const RealFft> fft = RealFft::shared(k);
    const std::vector<float> window = makeWindow(settings.window, k, true, settings.kaiserBeta);
    BlockReader reader(source, 65536);
    std::vector<double> sums(size_t(h + 1), 0.0);
    std::vector<float> buffer(size_t(k + 2));

    for (qint64 f = 0; f < frames; ++f) {
        const qint64 at = start + f * hop;
        const float *const *data = reader.read(at, k);
        if (!data)
            return {};
        // A stretch shorter than the FFT is analysed with the frames after its end zeroed,
        // so audio outside the stretch never leaks into the measurement.
        const qint64 valid = std::min<qint64>(k, length - f * hop);
        for (int c = firstChannel; c < endChannel; ++c) {
            const float *x = data[c];
            for (qint64 j = 0; j < valid; ++j)
                buffer[size_t(j)] = window[size_t(j)] * x[j];
            std::fill(buffer.begin() + valid, buffer.end(), 0.0f);
            fft->forward(buffer.data(), buffer.data());
            for (int b = 0; b <= h; ++b) {
                const double re = buffer[size_t(2 * b)];
                const double im = buffer[size_t(2 * b + 1)];
                sums[size_t(b)] += re * re + im * im;
            }
        }
        if ((f + 1) % 32 == 0 && progress && !progress(double(f + 1) / double(frames)))
            return {};
    }

    const double s = meanOf(window.data(), k) * k;
    double scale = s > 0.0 ? 4.0 / (s * s) : 0.0;
    scale /= double(endChannel - firstChannel) * double(frames);
    AverageSpectrum result;
    result.sampleRate = source.sampleRate();
    result.fftSize = k;
    result.frameCount = frames;
    result.levels.resize(size_t(h + 1));
    for (int b = 0; b <= h; ++b) {
        const double v = scale * sums[size_t(b)] * ((b == 0 || b == h) ? 0.25 : 1.0);
        result.levels[size_t(b)] = v <= 3.9810717e-15 ? -144.0f : float(10.0 * std::log10(v));
    }
    if (progress)
        progress(1.0);
    return result;
}

AverageSpectrum averageSpectrumOfBuffer(const float *samples, qint64 frames, int sampleRate,
                                        const SpectrumSettings &settings)
{
    MemorySource source(QList<const float *>{samples}, frames, sampleRate);
    return averageSpectrum(source, 0, 0, frames, settings, {});
}

} // namespace cv::dsp
