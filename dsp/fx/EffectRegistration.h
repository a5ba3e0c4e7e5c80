#pragma once

#include "core/EffectCatalog.h"
#include "core/EffectDescriptor.h"

namespace cv::dsp::fx {

// Adds a built-in effect to the catalog (replacing one of the same id in place). The
// effects read their parameters with no defaults of their own: the factories hand each
// effect the descriptor's parameters, so a number a caller leaves out, or gives as no
// finite number, takes the default the descriptor states, the one the editors, the console
// and the presets show.
void addEffect(core::EffectCatalog &catalog, core::EffectDescriptor descriptor);

} // namespace cv::dsp::fx
