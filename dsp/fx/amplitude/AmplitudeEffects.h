#pragma once

#include "core/EffectCatalog.h"

namespace cv::dsp::fx {

// Adds the amplitude family to the catalog in its fixed order: amplify, normalize,
// fadeIn, fadeOut, gainEnvelope, channelMixer, dcOffset, invert, reverse, silence,
// speechLeveler. Adding again replaces the entries in place.
void registerAmplitude(core::EffectCatalog &catalog);

// The fade curve kinds of the "curve" parameter of the fades.
enum FadeCurveKind : int {
    FadeLinear = 0,
    FadeLogarithmic = 1,
    FadeCosine = 2,
    FadeSCurve = 3,
};

// Normalize's factor that brings a peak magnitude to peakLevelDb; 1 for a zero peak, so that
// silence stays silent. Applying the effect and carrying the factor as a gain both use it,
// so the two give the same samples.
float peakNormalizeFactor(double peakLevelDb, float peak);

// Gain of a fade curve at x (clamped to 0..1): 0 at 0, 1 at 1. Unknown kinds are linear.
double fadeCurve(int kind, double x);

} // namespace cv::dsp::fx
