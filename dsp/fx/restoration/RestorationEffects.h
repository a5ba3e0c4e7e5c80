#pragma once

#include "core/EffectCatalog.h"

#include <QStringList>

namespace cv::dsp::fx {

// Adds the restoration family to the catalog in its fixed order: noiseReduction,
// adaptiveNoiseReduction, hissReduction, deHummer, deClicker, deClip, autoHeal.
// Adding again replaces the entries in place.
void registerRestoration(core::EffectCatalog &catalog);

// An entry of category 3 (Noise Reduction / Restoration).
core::EffectDescriptor makeRestorationDescriptor(const QString &id, const QString &name, const QString &description);
// "512" .. "8192": choice i is an FFT of 512 << i samples.
QStringList fftSizeChoices();
QStringList qualityChoices();

} // namespace cv::dsp::fx
