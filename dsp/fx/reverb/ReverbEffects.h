#pragma once

#include "core/EffectCatalog.h"

namespace cv::dsp::fx {

// Adds the reverb family in its fixed order: "studioReverb", "convolutionReverb".
void registerReverb(core::EffectCatalog &catalog);

// A studio reverb preset from its eight characteristic values.
core::EffectPreset studioReverbPreset(const QString &name, double roomSize, double decay, double preDelay,
                                      double dampingHf, double dampingLf, double diffusion, double earlyLevel,
                                      double mix);

} // namespace cv::dsp::fx
