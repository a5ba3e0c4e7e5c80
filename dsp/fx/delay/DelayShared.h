#pragma once

// What the delay and modulation effects share: tempo-synced times, the crossfading
// delay tap, the interpolated read of a modulated delay and the parameter builders.

#include "core/EffectDescriptor.h"
#include "core/ParamValues.h"
#include "dsp/fx/DelayLine.h"

#include <QCoreApplication>

namespace cv::dsp::fx {

inline QString delayTr(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::DelayModulationEffects", text);
}

// The left and right times of "delay" and "echo", in milliseconds or note values.
struct TempoSync {
    bool sync = false;
    double tempo = 120.0;
    int note[2] = {2, 2};
    double timeMs[2] = {250.0, 250.0};

    void read(const core::ParamValues &values);
    // The time of a channel's side (even channels left, odd right), limited to 0..5000 ms.
    double channelTimeMs(int channel) const;
};

// One channel's read position in a delay line. A new time is reached by a linear
// crossfade from the old repeat to the new one rather than by sliding the read
// position, so changes never glide in pitch.
struct DelayTap {
    int current = 0;
    int next = 0;
    int requested = 0;
    int fadePos = 0;
    int fadeLength = 960;
    bool fading = false;

    void snapTo(int frames)
    {
        current = next = requested = frames;
        fadePos = 0;
        fading = false;
    }

    // The delayed sample; a change of `requested` made during a fade waits for its end.
    float read(const DelayLine &line)
    {
        if (!fading && requested == current)
            return line.read(current);
        if (!fading) {
            next = requested;
            fadePos = 0;
            fading = true;
        }
        const float t = float(fadePos) / float(fadeLength);
        const float y = (1.0f - t) * line.read(current) + t * line.read(next);
        if (++fadePos >= fadeLength) {
            current = next;
            fading = false;
        }
        return y;
    }
};

// Four-point third-order Lagrange read `whole` + `fraction` frames behind the sample
// written last (whole >= 1 keeps the newest neighbour inside what was written).
inline float lagrangeRead(const DelayLine &line, int whole, float f)
{
    const int r = line.writeIndex;
    const int mask = line.mask;
    const float *b = line.buffer.data();
    const float sm1 = b[(r - whole + 1) & mask];
    const float s0 = b[(r - whole) & mask];
    const float s1 = b[(r - whole - 1) & mask];
    const float s2 = b[(r - whole - 2) & mask];
    return s0 * (f + 1.0f) * (f - 1.0f) * (f - 2.0f) * 0.5f - sm1 * f * (f - 1.0f) * (f - 2.0f) / 6.0f
           - s1 * (f + 1.0f) * f * (f - 2.0f) * 0.5f + s2 * (f + 1.0f) * f * (f - 1.0f) / 6.0f;
}

// Appends "timeLeft", "timeRight", "sync", "tempo", "noteLeft", "noteRight" (group "Time").
void addTimeParams(core::EffectDescriptor &descriptor, double defaultLeftMs, double defaultRightMs);
// The "mix" parameter.
core::ParamSpec mixParam(double defaultPercent);

// The catalog entries, built whole; registered in this order.
core::EffectDescriptor delayDescriptor();
core::EffectDescriptor echoDescriptor();
core::EffectDescriptor chorusDescriptor();
core::EffectDescriptor flangerDescriptor();
core::EffectDescriptor phaserDescriptor();
core::EffectDescriptor tremoloDescriptor();
core::EffectDescriptor vibratoDescriptor();

} // namespace cv::dsp::fx
