#pragma once

#include "core/Types.h"

namespace cv::model {

// A run of frames; empty when its length is 0 or less.
struct FrameRange {
    core::Frames start = 0;
    core::Frames length = 0;

    bool isEmpty() const { return length <= 0; }
    bool operator==(const FrameRange &) const = default;
};

} // namespace cv::model
