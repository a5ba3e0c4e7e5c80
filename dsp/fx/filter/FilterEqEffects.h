#pragma once

#include "core/ParamSpec.h"

#include <QList>

namespace cv::core {
class EffectCatalog;
}

namespace cv::dsp::fx {

// Adds the filter and EQ family to the catalog, in its list order: parametric equalizer,
// graphic equalizers of 10, 20 and 30 bands, FFT filter, notch filter, scientific filter.
// Registering again replaces the entries in place.
void registerFilterEq(core::EffectCatalog &catalog);

// The notch filter's parameters, which its processor reads its defaults from even when it is
// made outside the catalog.
QList<core::ParamSpec> notchFilterParameters();

} // namespace cv::dsp::fx
