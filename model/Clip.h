#pragma once

#include "core/Types.h"
#include "model/EffectRack.h"
#include "model/Envelope.h"
#include "model/Fade.h"

#include <QString>

namespace cv::model {

enum class StretchQuality : int {
    Realtime = 0,
    High = 1,
};

// A clip on an audio track: a stretch of one medium placed on the timeline.
struct Clip {
    core::Id id = 0;
    core::Id track = 0;         // the audio track holding it
    core::Frames start = 0;     // session frame of its first frame
    core::Frames length = 0;    // timeline length in session frames, 1 or more in a session
    core::Id media = 0;         // the MediaRef it plays
    core::Frames sourceOffset = 0; // first played frame of the medium, in session frames
    QString name;
    QString color; // "#rrggbb" or empty
    double gainDb = 0.0; // -144 .. 40
    bool mute = false;
    bool locked = false; // refuses moves and ripple edits
    bool loop = false;   // not limited by the medium's length
    core::Id group = 0;  // shared by grouped clips; 0 = none
    Fade fadeIn;
    Fade fadeOut;
    bool autoCrossfade = true;
    double stretch = 1.0; // timeline length / source length, 0.25 .. 4
    double pitchSemitones = 0.0; // -24 .. 24
    double pitchCents = 0.0;     // -100 .. 100
    StretchQuality stretchQuality = StretchQuality::Realtime;
    Envelope volumeEnvelope; // dB, frames from the clip start
    Envelope panEnvelope;    // -1 .. 1
    EffectRack rack;
    int take = 0; // 0 = none
    int z = 0;    // stacking order among the clips of its track

    core::Frames end() const { return start + length; }
    // The medium's frames it plays, at the session rate: its length undone by the stretch.
    core::Frames sourceLength() const;

    // Shortens the fades to fit the clip, the fade-in first; the new fade-out length.
    core::Frames clampFades();
    // Splits at a session frame leaving at least one frame each side; false (nothing
    // written) otherwise. The right half has id 0 for the caller to fill.
    bool split(core::Frames frame, Clip *left, Clip *right) const;
    // Every value in range; true when something changed.
    bool normalize();

    bool operator==(const Clip &) const = default;
};

} // namespace cv::model
