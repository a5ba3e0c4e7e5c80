#pragma once

#include "core/EffectCatalog.h"

#include <QHash>
#include <QString>

namespace cv::core {
struct ParamSpec;
}

namespace cv::ui::panels {

// How a parameter's values are shown, shared by the generic rows and the custom editors.

// The decimals of a continuous parameter's number, 0..4: from its step, else 0 for hertz,
// else from a logarithmic minimum below 1, else from the width of its range.
int decimalsFor(const core::ParamSpec &spec);
// "On"/"Off", the choice's text (empty outside the list), nothing for curves and data, else
// the number in the C locale with its unit: "-6.0 dB", "4:1", "50%", "440 Hz".
QString formatParamValue(const core::ParamSpec &spec, double value);
// The unit's text as it follows a number: directly for "%", ":1" and the degree sign, after
// a space for the others; empty for no unit.
QString unitSuffix(core::ParamUnit unit);
// Whether a visibility condition such as "mode=1", "mode!=1|2" or "a=1,b=0" holds.
using core::conditionHolds;

} // namespace cv::ui::panels
