#pragma once

#include "core/Types.h"

#include <QString>

namespace cv::engine {

// The synthesised metronome sounds. Every sample depends only on its frame, so clicks
// are identical in playback and offline renders and across block sizes.
enum ClickSound : int {
    ClickSoundClick = 0,
    ClickSoundBeep = 1,
    ClickSoundSticks = 2,
};

// "beep" and "sticks" in any letter case select those sounds; anything else the click.
int clickSoundIndex(const QString &name);
// The frames one click of the sound lasts: 40 ms click, 60 ms beep, 50 ms sticks.
core::Frames clickLength(int sound, int sampleRate);
// The click's sample `offset` frames after its start (0 outside the click).
float clickSample(int sound, core::Frames offset, int sampleRate, bool accent) noexcept;
// Adds count-in clicks to a block of `frames` frames starting at `position` (frames
// before 0 get none): one click every `beatLength` frames, the first beat of each bar
// accented when `accentDownbeat` is set.
void renderCountIn(float *const *outputs, int channels, int frames, int sampleRate, core::Frames position,
                   double beatLength, int beatsPerBar, float gain, bool accentDownbeat, int sound) noexcept;

} // namespace cv::engine
