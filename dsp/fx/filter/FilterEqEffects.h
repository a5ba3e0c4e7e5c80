#pragma once

namespace cv::core {
class EffectCatalog;
}

namespace cv::dsp::fx {

// Adds the filter and EQ family to the catalog, in its list order: parametric equalizer,
// graphic equalizers of 10, 20 and 30 bands, FFT filter, notch filter, scientific filter.
// Registering again replaces the entries in place.
void registerFilterEq(core::EffectCatalog &catalog);

} // namespace cv::dsp::fx
