#pragma once

#include "core/EffectCatalog.h"

namespace cv::dsp::fx {

// Adds the special family: "distortion".
void registerSpecial(core::EffectCatalog &catalog);

} // namespace cv::dsp::fx
