/*
 * Keeps the mix and gain values of an effect rack finite and in range, and finds an effect by its
 * instance id.
 */
#include "model/EffectRack.h"

#include "model/RecordNormalize.h"

#include <algorithm>
#include <cmath>

namespace cv::model {

bool EffectInstance::setWetDry(double value)
{
    if (!std::isfinite(value))
        return false;
    wetDry = std::clamp(value, 0.0, 1.0);
    return true;
}

bool EffectRack::normalize()
{
    bool changed = false;
    if (effects.size() > kMaxEffects) {
        effects.resize(kMaxEffects);
        changed = true;
    }
    for (qsizetype i = 0; i < effects.size(); ++i) {
        // Read through at(), which does not detach the shared list; only a real correction writes
        // through effects[i]. A NaN mix compares unequal to its replacement and so counts as a
        // change.
        const double wet = normalizedNumber(effects.at(i).wetDry, 1.0, 0.0, 1.0);
        if (wet != effects.at(i).wetDry) {
            effects[i].wetDry = wet;
            changed = true;
        }
    }
    changed |= normalizeNumber(inputGainDb, 0.0, -144.0, 15.0);
    changed |= normalizeNumber(outputGainDb, 0.0, -144.0, 15.0);
    return changed;
}

const EffectInstance *EffectRack::effect(core::Id id) const
{
    for (const EffectInstance &e : effects) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

} // namespace cv::model
