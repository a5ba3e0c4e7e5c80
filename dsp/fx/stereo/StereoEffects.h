#pragma once

#include "core/EffectCatalog.h"

namespace cv::dsp::fx {

// Adds the stereo imagery family in its fixed order: "stereoWidth", "pan", "channelDelay".
void registerStereo(core::EffectCatalog &catalog);

} // namespace cv::dsp::fx
