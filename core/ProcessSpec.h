#pragma once

#include "core/Types.h"

namespace cv::core {

// The processing format handed to EffectProcessor::prepare. Processors clamp it:
// rate 1000..384000, channels 1..8, block at least 1.
struct ProcessSpec {
    int sampleRate = 48000;
    int channels = 2;
    Frames maxBlockFrames = 4096; // the largest block one process call carries
    bool offline = false;         // rendering faster than real time: the costlier quality may be used

    bool operator==(const ProcessSpec &) const = default;
};

} // namespace cv::core
