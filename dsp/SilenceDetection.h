#pragma once

#include "dsp/Diagnostics.h"

#include <QPair>

namespace cv::dsp {

// Splits [start, start + length) into silences (a frame is silent when every channel is below
// the threshold) and the audio between them; the two lists tile the range in order.
// Returns (silences, audio stretches).
QPair<QList<Finding>, QList<Finding>> detectSilence(core::AudioSource &source, core::Frames start, core::Frames length,
                                                    const SilenceSettings &settings,
                                                    const core::ProgressFn &progress = {}, bool *failed = nullptr);

} // namespace cv::dsp
