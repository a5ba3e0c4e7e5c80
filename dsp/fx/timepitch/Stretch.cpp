#include "dsp/fx/timepitch/Stretch.h"

#include "dsp/SincKernel.h"
#include "dsp/fx/timepitch/StretchInput.h"
#include "dsp/fx/timepitch/VocoderStretch.h"
#include "dsp/fx/timepitch/WsolaStretch.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::timepitch {

namespace {

// Band-limited resampling of a whole signal by one fixed ratio with the shared sinc
// kernel of a quality level. Evaluating the kernel tap by tap costs more than the
// filtering itself, so its values are tabulated once per call at kPhases fractional
// positions; an output interpolates linearly between the two nearest phases (an error
// far below the kernel's own stop band) and the taps run as plain dot products.
class PolyphaseResampler
{
public:
    PolyphaseResampler(double ratio, int quality)
        : m_ratio(clampResampleRatio(ratio))
    {
        const SincKernel &kernel = sincKernel(quality);
        const double scale = std::min(m_ratio, 1.0);
        m_halfWidth = int(std::ceil(kernel.zeroCrossings / scale));
        m_taps = 2 * m_halfWidth;
        const double stepsPerInput = kernel.resolution * scale;
        m_table.resize(size_t(kPhases + 1) * size_t(m_taps));
        for (int phase = 0; phase <= kPhases; ++phase) {
            const double frac = double(phase) / kPhases;
            float *row = m_table.data() + size_t(phase) * size_t(m_taps);
            // Tap t reads input base + 1 - halfWidth + t, at distance frac + halfWidth - 1 - t.
            for (int t = 0; t < m_taps; ++t)
                row[t] = float(double(kernel.at(std::abs(frac + m_halfWidth - 1 - t) * stepsPerInput)) * scale);
        }
    }

    std::vector<float> run(const float *samples, qint64 count) const
    {
        const qint64 outCount = resampledLength(count, m_ratio);
        std::vector<float> out(static_cast<size_t>(std::max<qint64>(outCount, 0)));
        if (outCount <= 0 || !samples)
            return out;
        // Zeros around the signal let every output read whole rows of taps.
        const qint64 pad = m_halfWidth + 1;
        std::vector<float> padded(static_cast<size_t>(count + 2 * pad), 0.0f);
        std::copy_n(samples, count, padded.begin() + pad);
        for (qint64 i = 0; i < outCount; ++i) {
            const double position = double(i) / m_ratio;
            const qint64 base = qint64(std::floor(position));
            const double phase = (position - double(base)) * kPhases;
            const int row = std::min(int(phase), kPhases - 1);
            const float a = float(phase - row);
            const float *x = padded.data() + (base + 1 - m_halfWidth + pad);
            const float *w0 = m_table.data() + size_t(row) * size_t(m_taps);
            const float *w1 = w0 + m_taps;
            out[size_t(i)] = (1.0f - a) * dot(x, w0) + a * dot(x, w1);
        }
        return out;
    }

private:
    static constexpr int kPhases = 512;

    float dot(const float *x, const float *w) const
    {
        // Eight running sums: independent lanes the compiler can keep in one vector.
        float s[8] = {};
        int t = 0;
        for (; t + 8 <= m_taps; t += 8)
            for (int k = 0; k < 8; ++k)
                s[k] += x[t + k] * w[t + k];
        for (; t < m_taps; ++t)
            s[0] += x[t] * w[t];
        return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    }

    double m_ratio = 1.0;
    int m_halfWidth = 0;
    int m_taps = 0;
    std::vector<float> m_table;
};

} // namespace

int musicFftSize(int sampleRate)
{
    qint64 N = 1;
    while (N < qint64(double(sampleRate) * 0.08) && N < (qint64(1) << 30))
        N *= 2;
    return int(std::clamp<qint64>(N, 256, 32768));
}

namespace {

int vocoderSize(int sampleRate, StretchType type)
{
    const int N = musicFftSize(sampleRate);
    return type == Percussive ? N / 2 : N;
}

} // namespace

bool stretch(const core::AudioBuffer &in, int sampleRate, core::Frames targetFrames, StretchType type,
             core::AudioBuffer *out, const core::ProgressFn &progress)
{
    out->reset(in.channels, std::max<qint64>(0, targetFrames));
    if (in.channels < 1 || in.frames < 1 || targetFrames < 1)
        return reportProgress(progress, 1.0);
    if (!reportProgress(progress, 0.0))
        return false;
    StretchInput input(in);
    std::vector<qint64> transients;
    detectTransients(input, sampleRate, type == Percussive ? 0.2 : 0.35, &transients);
    if (!reportProgress(progress, 0.08))
        return false;
    bool ok = false;
    if (type == Voice) {
        const VoiceSettings s = voiceSettings(sampleRate);
        const TimeMap map =
            buildTimeMap(in.frames, targetFrames, transients, s.segmentFrames + s.searchFrames, s.segmentFrames);
        ok = wsolaStretch(in, sampleRate, targetFrames, map, out, progress, 0.08, 1.0);
    } else {
        const int N = vocoderSize(sampleRate, type);
        const TimeMap map = buildTimeMap(in.frames, targetFrames, transients, 3 * N / 8, N / 4);
        ok = vocoderStretch(in, targetFrames, map, N, out, progress, 0.08, 1.0);
    }
    return ok && reportProgress(progress, 1.0);
}

bool stretchStreaming(StretchInput &in, int sampleRate, core::Frames targetFrames, StretchType type,
                      const core::OfflineSink &sink, const core::ProgressFn &progress)
{
    if (in.channels() < 1 || in.frames() < 1 || targetFrames < 1)
        return reportProgress(progress, 1.0);
    if (!reportProgress(progress, 0.0))
        return false;
    // The attack search reads the whole input twice before the stretch reads it again.
    std::vector<qint64> transients;
    const core::ProgressFn searching = [&progress](double p) { return reportProgress(progress, 0.08 * p); };
    if (!detectTransients(in, sampleRate, type == Percussive ? 0.2 : 0.35, &transients, searching)
        || !reportProgress(progress, 0.08))
        return false;
    in.rewind();
    bool ok = false;
    if (type == Voice) {
        const VoiceSettings s = voiceSettings(sampleRate);
        const TimeMap map =
            buildTimeMap(in.frames(), targetFrames, transients, s.segmentFrames + s.searchFrames, s.segmentFrames);
        ok = wsolaStretch(in, sampleRate, targetFrames, map, sink, progress, 0.08, 1.0);
    } else {
        const int N = vocoderSize(sampleRate, type);
        const TimeMap map = buildTimeMap(in.frames(), targetFrames, transients, 3 * N / 8, N / 4);
        ok = vocoderStretch(in, targetFrames, map, N, sink, progress, 0.08, 1.0);
    }
    return ok && reportProgress(progress, 1.0);
}

bool pitchShift(const core::AudioBuffer &in, int sampleRate, double semitones, StretchType type,
                core::AudioBuffer *out, const core::ProgressFn &progress)
{
    if (semitones == 0.0 || in.channels < 1 || in.frames < 1) {
        *out = in;
        return reportProgress(progress, 1.0);
    }
    const double factor = std::pow(2.0, semitones / 12.0);
    const qint64 target = std::max<qint64>(1, std::llround(double(in.frames) * factor));
    core::AudioBuffer stretched;
    const core::ProgressFn scaled = [&progress](double p) { return reportProgress(progress, 0.8 * p); };
    if (!stretch(in, sampleRate, target, type, &stretched, scaled))
        return false;

    out->reset(in.channels, in.frames);
    const PolyphaseResampler resampler(1.0 / factor, 2);
    for (int c = 0; c < in.channels; ++c) {
        const std::vector<float> r = resampler.run(stretched.channel(c), target);
        std::copy_n(r.begin(), std::min<qint64>(qint64(r.size()), in.frames), out->channel(c));
        if (!reportProgress(progress, 0.8 + 0.2 * double(c + 1) / in.channels))
            return false;
    }
    return true;
}

} // namespace cv::dsp::timepitch
