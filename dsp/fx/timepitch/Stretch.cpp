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
        for (qint64 i = 0; i < outCount; ++i)
            out[size_t(i)] = sample(i, padded.data() + pad);
        return out;
    }

    double ratio() const { return m_ratio; }
    int halfWidth() const { return m_halfWidth; }
    // The input frame of output `i`: the output reads the inputs from firstInput(i) to
    // lastInput(i), both included.
    qint64 baseOf(qint64 i) const { return qint64(std::floor(double(i) / m_ratio)); }
    qint64 firstInput(qint64 i) const { return baseOf(i) + 1 - m_halfWidth; }
    qint64 lastInput(qint64 i) const { return baseOf(i) + m_halfWidth; }

    // Output `i` of a signal whose input frame k is at input[k]; every input it reads
    // (firstInput(i) .. lastInput(i)) must be addressable, zeros outside the signal.
    float sample(qint64 i, const float *input) const
    {
        const double position = double(i) / m_ratio;
        const qint64 base = qint64(std::floor(position));
        const double phase = (position - double(base)) * kPhases;
        const int row = std::min(int(phase), kPhases - 1);
        const float a = float(phase - row);
        const float *x = input + (base + 1 - m_halfWidth);
        const float *w0 = m_table.data() + size_t(row) * size_t(m_taps);
        const float *w1 = w0 + m_taps;
        return (1.0f - a) * dot(x, w0) + a * dot(x, w1);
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

// PolyphaseResampler::run over a signal that arrives a piece at a time: each channel keeps
// only the inputs the outputs still to come can read, behind zeros where the signal
// begins, and the outputs go to a sink as soon as their inputs are all there.
class StreamedResampling
{
public:
    StreamedResampling(const PolyphaseResampler &resampler, int channels, qint64 inputFrames, qint64 outputFrames,
                       const core::OfflineSink &sink)
        : m_resampler(resampler),
          m_resampled(std::min<qint64>(resampledLength(inputFrames, resampler.ratio()), outputFrames)),
          m_outputFrames(outputFrames), m_sink(sink), m_windows(size_t(channels)), m_out(channels, kPieceFrames)
    {
        // The window starts where the first output reads: zeros stand for what lies before frame 0.
        m_origin = std::min<qint64>(0, resampler.firstInput(0));
        for (std::vector<float> &window : m_windows)
            window.assign(size_t(-m_origin), 0.0f);
    }

    bool add(const core::AudioBuffer &piece, core::Frames frames)
    {
        for (size_t c = 0; c < m_windows.size(); ++c) {
            const float *x = piece.channel(std::min(int(c), piece.channels - 1));
            m_windows[c].insert(m_windows[c].end(), x, x + frames);
        }
        return emitReady();
    }

    // After the last piece: the outputs that read past the end (as zeros), then silence up
    // to the output length.
    bool finish()
    {
        const qint64 zeros = m_resampler.halfWidth() + 2;
        for (std::vector<float> &window : m_windows)
            window.insert(window.end(), size_t(zeros), 0.0f);
        if (!emitReady())
            return false;
        while (m_next < m_outputFrames) {
            const qint64 n = std::min<qint64>(kPieceFrames, m_outputFrames - m_next);
            for (int c = 0; c < m_out.channels; ++c)
                std::fill_n(m_out.channel(c), n, 0.0f);
            if (!m_sink(m_out, n))
                return false;
            m_next += n;
        }
        return true;
    }

private:
    static constexpr qint64 kPieceFrames = 4096;

    bool emitReady()
    {
        const qint64 available = m_origin + qint64(m_windows.front().size());
        while (m_next < m_resampled) {
            qint64 n = 0;
            while (n < kPieceFrames && m_next + n < m_resampled && m_resampler.lastInput(m_next + n) < available)
                ++n;
            if (n == 0)
                break;
            for (size_t c = 0; c < m_windows.size(); ++c) {
                const float *input = m_windows[c].data() - m_origin;
                float *y = m_out.channel(int(c));
                for (qint64 k = 0; k < n; ++k)
                    y[k] = m_resampler.sample(m_next + k, input);
            }
            if (!m_sink(m_out, n))
                return false;
            m_next += n;
        }
        // Let go of the inputs no output to come reads, a large step at a time.
        const qint64 keepFrom = std::min(m_resampler.firstInput(m_next) - 1, available);
        if (keepFrom - m_origin >= 65536) {
            for (std::vector<float> &window : m_windows)
                window.erase(window.begin(), window.begin() + (keepFrom - m_origin));
            m_origin = keepFrom;
        }
        return true;
    }

    const PolyphaseResampler &m_resampler;
    qint64 m_resampled;
    qint64 m_outputFrames;
    const core::OfflineSink &m_sink;
    std::vector<std::vector<float>> m_windows;
    qint64 m_origin = 0;
    qint64 m_next = 0;
    core::AudioBuffer m_out;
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

// The pieces an unchanged range is handed on in.
constexpr core::Frames kCopyPieceFrames = 65536;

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

bool copyStreaming(StretchInput &in, const core::OfflineSink &sink, const core::ProgressFn &progress)
{
    if (in.channels() < 1 || in.frames() < 1)
        return reportProgress(progress, 1.0);
    core::AudioBuffer piece(in.channels(), std::min<core::Frames>(kCopyPieceFrames, in.frames()));
    for (core::Frames at = 0; at < in.frames();) {
        const core::Frames n = std::min<core::Frames>(kCopyPieceFrames, in.frames() - at);
        if (!in.fetch(at, at + n))
            return false;
        for (int c = 0; c < in.channels(); ++c)
            std::copy_n(in.at(c, at), n, piece.channel(c));
        if (!sink(piece, n) || !reportProgress(progress, double(at + n) / double(in.frames())))
            return false;
        at += n;
    }
    return true;
}

bool pitchShiftStreaming(StretchInput &in, int sampleRate, double semitones, StretchType type,
                         const core::OfflineSink &sink, const core::ProgressFn &progress)
{
    if (in.channels() < 1 || in.frames() < 1)
        return reportProgress(progress, 1.0);
    // The unshifted range as it is, as the whole-buffer call copies it.
    if (semitones == 0.0)
        return copyStreaming(in, sink, progress);
    const double factor = std::pow(2.0, semitones / 12.0);
    const qint64 target = std::max<qint64>(1, std::llround(double(in.frames()) * factor));
    const PolyphaseResampler resampler(1.0 / factor, 2);
    StreamedResampling resampling(resampler, in.channels(), target, in.frames(), sink);
    const core::OfflineSink stretched = [&resampling](const core::AudioBuffer &piece, core::Frames frames) {
        return resampling.add(piece, frames);
    };
    return stretchStreaming(in, sampleRate, target, type, stretched, progress) && resampling.finish()
           && reportProgress(progress, 1.0);
}

} // namespace cv::dsp::timepitch
