/*
 * Synthesises metronome clicks from a frame offset alone and mixes them into count-in blocks. No
 * state is carried between calls, so a click cut by a block boundary continues exactly in the next
 * block.
 */
#include "engine/Metronome.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace cv::engine {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A raised-cosine edge over 5 ms: 0 at the start of the edge, 1 at its end.
double edge(double seconds)
{
    constexpr double kEdgeSeconds = 0.005;
    return seconds < kEdgeSeconds ? 0.5 - 0.5 * std::cos(std::numbers::pi * seconds / kEdgeSeconds) : 1.0;
}

// Deterministic noise in -1..1 from the offset alone.
double hashNoise(core::Frames offset)
{
    // Unsigned arithmetic wraps by definition, so the same offset gives the same value everywhere.
    uint32_t h = uint32_t(offset) * 2654435761u + 2654435769u;
    h ^= h >> 15;
    h *= 739982445u;
    h ^= h >> 12;
    h *= 695872825u;
    return double(int32_t((h >> 15) ^ h)) * (1.0 / 2147483648.0);
}

} // namespace

int clickSoundIndex(const QString &name)
{
    if (name.compare(QLatin1String("beep"), Qt::CaseInsensitive) == 0)
        return ClickSoundBeep;
    if (name.compare(QLatin1String("sticks"), Qt::CaseInsensitive) == 0)
        return ClickSoundSticks;
    return ClickSoundClick;
}

core::Frames clickLength(int sound, int sampleRate)
{
    const double seconds = sound == ClickSoundBeep ? 0.06 : sound == ClickSoundSticks ? 0.05 : 0.04;
    return core::Frames(double(sampleRate) * seconds);
}

float clickSample(int sound, core::Frames offset, int sampleRate, bool accent) noexcept
{
    const core::Frames length = clickLength(sound, sampleRate);
    if (offset < 0 || offset >= length || sampleRate <= 0)
        return 0.0f;
    const double t = double(offset) / sampleRate;
    const double remaining = double(length - offset);
    if (sound == ClickSoundBeep) {
        const double f = accent ? 1500.0 : 1000.0;
        // The second edge gets the time left, so the beep fades out over its last 5 ms as it faded
        // in.
        return float(std::sin(kTwoPi * f * t) * edge(t) * 0.7 * edge(remaining / sampleRate));
    }
    if (sound == ClickSoundSticks) {
        const double f = accent ? 2800.0 : 2200.0;
        const double tone = std::sin(kTwoPi * f * t);
        // The noise burst dies away with a 4 ms time constant and the tone with 12 ms, leaving
        // mostly tone after the attack. The linear factor below brings the remainder down towards
        // zero at the cut-off.
        const double body = std::exp(-t / 0.004) * hashNoise(offset) * 0.5 + tone * std::exp(-t / 0.012) * 0.6;
        return float(body * (remaining / double(length)) * (accent ? 1.0 : 0.7));
    }
    const double f = accent ? 1760.0 : 880.0;
    return float(std::sin(kTwoPi * f * t) * std::exp(-t / 0.008));
}

void renderCountIn(float *const *outputs, int channels, int frames, int sampleRate, core::Frames position,
                   double beatLength, int beatsPerBar, float gain, bool accentDownbeat, int sound) noexcept
{
    // Written as a negation so that NaN is rejected too, before the division by the beat length.
    if (!(beatLength >= 1.0))
        return;
    const core::Frames length = clickLength(sound, sampleRate);
    for (int i = 0; i < frames; ++i) {
        const core::Frames x = position + i;
        if (x < 0)
            continue;
        const auto beat = core::Frames(std::floor(double(x) / beatLength));
        // The start is rounded from the beat number, so rounding errors do not add up: at 100.6
        // frames per beat, beat 3 starts at 302, where summing rounded beats would give 303.
        const core::Frames offset = x - core::Frames(std::llround(double(beat) * beatLength));
        if (offset < 0 || offset >= length)
            continue;
        // With 4 beats per bar, beats 0, 4 and 8 are accented. The test for a positive count also
        // prevents a modulo by zero.
        const bool accent = accentDownbeat && beatsPerBar > 0 && beat % beatsPerBar == 0;
        const float value = clickSample(sound, offset, sampleRate, accent) * gain;
        for (int c = 0; c < channels; ++c)
            outputs[c][i] += value;
    }
}

} // namespace cv::engine
