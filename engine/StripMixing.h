#pragma once

// The per-frame building blocks of a track strip: ramps, pan laws, envelope sampling
// and the channel mixing rules (mono, stereo and 5.1 fold-downs). All of them run on
// the rendering thread and allocate nothing.

#include "core/Types.h"
#include "model/Envelope.h"

namespace cv::engine {

struct PanGains {
    float left = 1.0f;
    float right = 1.0f;
};

enum class PanLaw {
    Balance,       // tracks and sources of two or more channels: the far side is turned down
    ConstantPower, // mono: cos and sin of (p + 1) x pi / 4
};

// Gains for a pan position, clamped to -1..1.
PanGains panGains(double pan, PanLaw law) noexcept;
// From `from` to `to` over n frames: frame k gets from + (to - from)(k + 1) / n and the
// last frame exactly `to`, so a ramp reaches its target at the end of the chunk.
void fillRamp(float *out, int n, float from, float to) noexcept;
// Linear gains of dB values in place: 10^(v/20), 0 at or below -144 dB.
void dbToGainBuffer(float *values, int n) noexcept;
// A linear gain from dB: 0 at or below -144 dB.
float dbToGain(double db) noexcept;
// The envelope's values at frames first .. first + n - 1 (keys sorted; `fallback` without keys).
void renderEnvelope(const model::Keyframe *keys, int count, core::Frames first, int n, double fallback,
                    float *out) noexcept;

// What mixInto adds: n frames of `sourceCount` channels with per-frame gain g(k) and
// left/right gains ramping from (left0, right0) to (left1, right1).
struct MixRamp {
    const float *gain = nullptr; // n per-frame gains; null: `steadyGain` on every frame
    float steadyGain = 1.0f;
    float left0 = 1.0f;
    float left1 = 1.0f;
    float right0 = 1.0f;
    float right1 = 1.0f;
};

// Adds the source channels into the destination channels with the mixing rules: a mono
// destination takes a mono source as it is, a 5.1 source as its fold-down and any other
// source as the average; a wider destination takes a mono source panned onto its first
// two channels, a 5.1 source folded down onto them, any other source channel by channel.
void mixInto(float *const *destination, int destinationCount, const float *const *source, int sourceCount, int n,
             const MixRamp &ramp) noexcept;

} // namespace cv::engine
