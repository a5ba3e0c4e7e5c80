#pragma once

#include "core/EffectCatalog.h"

#include <QStringList>

namespace cv::dsp::fx {

// Adds the delay and modulation family (category Delay and Modulation) in its fixed
// order: delay, echo, chorus, flanger, phaser, tremolo, vibrato.
void registerDelayModulation(core::EffectCatalog &catalog);

// The note values of tempo sync, "1/1" to "1/16 Triplet".
QStringList noteValueChoices();

// Length of each note value in quarter-note beats, by choice index.
inline constexpr double kNoteBeats[12] = {4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 3.0, 1.5, 0.75, 2.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0};

} // namespace cv::dsp::fx
