#pragma once

#include "core/EffectDescriptor.h"

namespace cv::dsp::fx {

// The catalog entries of the repair effects of the restoration family, in the order the
// family registers them after its noise reduction.
core::EffectDescriptor deHummerDescriptor();
core::EffectDescriptor deClickerDescriptor();
core::EffectDescriptor deClipDescriptor();
core::EffectDescriptor autoHealDescriptor();

} // namespace cv::dsp::fx
