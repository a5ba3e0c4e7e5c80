#pragma once

#include "core/Types.h"

#include <functional>

namespace cv::core {

// A view of non-interleaved samples owned by whoever made it; valid only during the call it is passed to.
struct AudioBlock {
    float *const *channels = nullptr;
    int channelCount = 0;
    Frames frames = 0;
};

// The device callback: a block and the clock position of its first frame.
using BlockCallback = std::function<void(const AudioBlock &, Frames)>;

} // namespace cv::core
