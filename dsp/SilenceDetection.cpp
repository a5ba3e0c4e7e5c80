/*
 * Finds silences in one streaming pass and derives the audio stretches from the gaps between them.
 * The pass tracks the last loud frame and records a silence when the next loud frame, or the end
 * of the range, closes a long enough gap. Silences separated by too little audio are then merged,
 * and what remains between them becomes the second list.
 */
#include "dsp/SilenceDetection.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

QPair<QList<Finding>, QList<Finding>> detectSilence(core::AudioSource &source, core::Frames start, core::Frames length,
                                                    const SilenceSettings &settings,
                                                    const core::ProgressFn &progress, bool *failed)
{
    if (failed)
        *failed = false;
    const int c = source.channelCount();
    if (c < 1 || length < 1)
        return {};
    // Turns decibels into a linear amplitude: -60 dB gives 0.001.
    const auto threshold = float(std::pow(10.0, settings.thresholdDb / 20.0));
    // At least one frame, so that two loud frames in a row do not record an empty silence.
    const core::Frames minSilence = std::max<core::Frames>(diagnostics::framesFor(settings.minSilenceMs, source.sampleRate()), 1);
    const core::Frames minAudio = diagnostics::framesFor(settings.minAudioMs, source.sampleRate());

    QList<Finding> silences;
    // A loud frame is assumed just before the range, so silence at its very start is measured like
    // any other.
    qint64 lastLoud = start - 1;
    float quietPeak = 0.0f;
    // `end` is the first frame after the gap. With loud frames at 49 and 200 the silence starts at
    // 50 and lasts 200 - 49 - 1 = 150 frames.
    auto record = [&](qint64 end) {
        if (end - lastLoud - 1 >= minSilence)
            silences.append({FindingKind::Silence, lastLoud + 1, end - lastLoud - 1, -1, 0.0, diagnostics::levelDb(quietPeak)});
    };
    const bool ok = diagnostics::readInBlocks(source, start, length, progress,
                                              [&](const float *const *channels, core::Frames frames, core::Frames position) {
        for (qint64 i = 0; i < frames; ++i) {
            float level = 0.0f;
            for (int ch = 0; ch < c; ++ch)
                level = std::max(level, std::fabs(channels[ch][i]));
            if (level >= threshold) {
                record(position + i);
                lastLoud = position + i;
                quietPeak = 0.0f;
            } else {
                quietPeak = std::max(quietPeak, level);
            }
        }
    });
    if (!ok) {
        if (failed)
            *failed = true;
        return {};
    }
    const qint64 end = start + length;
    // Closes a silence that runs up to the end of the range, which no loud frame would do.
    record(end);

    QList<Finding> merged;
    for (const Finding &s : silences) {
        if (!merged.isEmpty()) {
            Finding &last = merged.last();
            if (s.start - (last.start + last.length) < minAudio) {
                last.length = s.start + s.length - last.start;
                // The merged peak comes from the quiet parts only; the short loud stretch
                // swallowed between them is not counted.
                last.value = std::max(last.value, s.value);
                continue;
            }
        }
        merged.append(s);
    }
    QList<Finding> audio;
    qint64 h = start;
    for (const Finding &s : merged) {
        if (h < s.start)
            audio.append({FindingKind::Audio, h, s.start - h, -1, 0.0, 0.0});
        h = s.start + s.length;
    }
    if (h < end)
        audio.append({FindingKind::Audio, h, end - h, -1, 0.0, 0.0});
    return {merged, audio};
}

} // namespace cv::dsp
