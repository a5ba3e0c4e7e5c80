#pragma once

#include "core/Types.h"

namespace cv::services {

// The longest audio a document may grow to by an edit, and a render may make. WAV, the
// format a document is saved in when it has no other, keeps its frame count (the fact
// chunk) and the position of every marker (cue points) in 32 bits: longer audio could
// be stored, but not with its markers nor read back to the frame. At 48 kHz this is
// 24 hours 51 minutes, at 192 kHz 6 hours 12 minutes.
inline constexpr core::Frames kMaxDocumentFrames = 0xFFFFFFFFll;

// Whether a result of `result` frames may replace audio of `current` frames: a result
// within the limit always may, and so may one that does not grow audio already longer
// (opened from a file that had it).
constexpr bool lengthAllowed(core::Frames result, core::Frames current)
{
    return result <= kMaxDocumentFrames || result <= current;
}

} // namespace cv::services
