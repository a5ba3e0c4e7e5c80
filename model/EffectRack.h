#pragma once

#include "core/ParamValues.h"
#include "core/Types.h"

#include <QList>
#include <QString>

namespace cv::model {

// One effect in a rack.
struct EffectInstance {
    core::Id id = 0;
    QString effect; // catalog id
    core::ParamValues params;
    QString preset; // the preset the values came from, or empty
    bool bypass = false;
    double wetDry = 1.0; // 0 .. 1

    // Stores the mix limited to 0..1. NaN and infinity are refused and change nothing:
    // neither a fully dry nor a fully wet mix is what was asked for.
    bool setWetDry(double value);

    bool operator==(const EffectInstance &) const = default;
};

// The insert effects of a track or clip, in processing order.
struct EffectRack {
    static constexpr int kMaxEffects = 16;

    QList<EffectInstance> effects;
    bool preFader = true;
    bool bypass = false;
    double inputGainDb = 0.0;  // -144 .. 15
    double outputGainDb = 0.0; // -144 .. 15

    // At most 16 effects, gains and mixes finite and in range; parameter values are
    // left alone. True when something changed.
    bool normalize();
    // The effect with this instance id, or null.
    const EffectInstance *effect(core::Id id) const;

    bool operator==(const EffectRack &) const = default;
};

} // namespace cv::model
