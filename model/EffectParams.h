#pragma once

#include "core/EffectDescriptor.h"
#include "core/ParamValues.h"

#include <QString>

namespace cv::model {

// The descriptor's parameter with exactly this id (the first in parameter order), or
// null. Tells whether a parameter exists and whether it can be automated.
const core::ParamSpec *findParam(const core::EffectDescriptor &descriptor, const QString &id);

// The complete, clamped values of a catalogued effect; the given values unchanged
// when the catalog does not know the effect.
core::ParamValues normalizeEffectParams(const QString &effect, const core::ParamValues &values);

} // namespace cv::model
