#pragma once

#include "core/EffectCatalog.h"

namespace cv::dsp::fx {

// Adds the dynamics family to the catalog in its fixed order: compressor, limiter,
// gate, deEsser, multibandCompressor. Adding again replaces the entries in place.
void registerDynamics(core::EffectCatalog &catalog);

} // namespace cv::dsp::fx
