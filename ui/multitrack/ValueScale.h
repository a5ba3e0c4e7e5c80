#pragma once

#include "core/Types.h"
#include "model/Track.h"

#include <QString>

namespace cv::core {
struct EffectDescriptor;
struct ParamSpec;
}

namespace cv::ui::multitrack {

// How a control's position 0..1 maps to a parameter's value and back. Faders, knobs, send
// levels, clip volume envelopes and automation lanes all go through one of these, so a
// value reads at the same place wherever it is shown.
struct ValueScale {
    enum class Kind : int {
        VolumeTaper = 0, // the fader curve of track volume, -144..+15 dB; min and max limit what it gives
        Linear = 1,
        Logarithmic = 2, // needs 0 < min < max, else it is linear
        Switch = 3,      // off and on, shown at 0.2 and 0.8
    };

    Kind kind = Kind::Linear;
    double min = 0.0;
    double max = 1.0;

    double toPosition(double value) const;
    double fromPosition(double position) const;
};

// A lane's scale and the value the track itself holds for the lane's target.
struct LaneParam {
    ValueScale scale;
    double value = 0.0;
};

// The volume taper alone: piecewise linear in dB through (0, -144), (0.02, -90),
// (0.06, -60), (0.25, -40), (0.45, -20), (0.625, -10), (0.8, 0), (1, +15). A level not above
// -144 dB (NaN too) is position 0; positions outside 0..1 act as their end.
double volumeToPosition(double db);
double positionToVolume(double position);

// The value the track holds for the target when no automation plays: its volume in dB, its
// pan, 1 or 0 for mute, the send's level, the effect parameter's number (its catalog default
// when the instance stores none); 0 for a send, effect or parameter that is missing.
double staticValue(const model::Track &track, const model::AutomationTarget &target);
LaneParam laneParam(const model::Track &track, const model::Lane &lane);

// The effect instance of the track's rack that the target names (into *instance, null when
// none) and its parameter's description from the effect catalog; null when either is missing.
const core::ParamSpec *findEffectParam(const model::Track &track, const model::AutomationTarget &target,
                                       const model::EffectInstance **instance = nullptr);
const core::ParamSpec *paramSpecById(const core::EffectDescriptor &descriptor, const QString &id);
// The position of the instance in the rack; -1 when it is not there.
int rackIndexOf(const model::EffectRack &rack, core::Id instanceId);

} // namespace cv::ui::multitrack
