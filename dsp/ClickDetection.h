#pragma once

#include "dsp/Diagnostics.h"

namespace cv::dsp {

// Finds short impulsive disturbances in each channel: samples of the high-passed signal
// well above a robust local noise level, in bursts no longer than maxLengthMs. NaN and
// infinite samples are filtered as 0.0 and always reported, at full severity.
QList<Finding> scanClicks(core::AudioSource &source, core::Frames start, core::Frames length, const ClickScanOptions &options,
                          const core::ProgressFn &progress = {}, bool *failed = nullptr);

} // namespace cv::dsp
