#include "dsp/fx/timepitch/Stretch.h"

#include "dsp/SincKernel.h"
#include "dsp/fx/timepitch/VocoderStretch.h"
#include "dsp/fx/timepitch/WsolaStretch.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::timepitch {

int musicFftSize(int sampleRate)
{
    qint64 N = 1;
    while (N < qint64(double(sampleRate) * 0.08) && N < (qint64(1) << 30))
        N *= 2;
    return int(std::clamp<qint64>(N, 256, 32768));
}

bool stretch(const core::AudioBuffer &in, int sampleRate, qint64 targetFrames, StretchType type,
             core::AudioBuffer *out, const core::ProgressFn &progress)
{
    out->reset(in.channels, std::max<qint64>(0, targetFrames));
    if (in.channels < 1 || in.frames < 1 || targetFrames < 1)
        return reportProgress(progress, 1.0);
    if (!reportProgress(progress, 0.0))
        return false;
    const std::vector<qint64> transients = detectTransients(in, sampleRate, type == Percussive ? 0.2 : 0.35);
    if (!reportProgress(progress, 0.08))
        return false;
    bool ok = false;
    if (type == Voice) {
        const VoiceSettings s = voiceSettings(sampleRate);
        const TimeMap map =
            buildTimeMap(in.frames, targetFrames, transients, s.segmentFrames + s.searchFrames, s.segmentFrames);
        ok = wsolaStretch(in, sampleRate, targetFrames, map, out, progress, 0.08, 1.0);
    } else {
        int N = musicFftSize(sampleRate);
        if (type == Percussive)
            N /= 2;
        const TimeMap map = buildTimeMap(in.frames, targetFrames, transients, 3 * N / 8, N / 4);
        ok = vocoderStretch(in, targetFrames, map, N, out, progress, 0.08, 1.0);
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
    for (int c = 0; c < in.channels; ++c) {
        const std::vector<float> r = resampleSignal(stretched.channel(c), target, 1.0 / factor, 2);
        std::copy_n(r.begin(), std::min<qint64>(qint64(r.size()), in.frames), out->channel(c));
        if (!reportProgress(progress, 0.8 + 0.2 * double(c + 1) / in.channels))
            return false;
    }
    return true;
}

} // namespace cv::dsp::timepitch
