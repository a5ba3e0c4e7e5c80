#pragma once

#include "core/Types.h"

#include <QString>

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

// How long `frames` frames last at `sampleRate`, as hours:minutes:seconds with the seconds
// rounded down ("24:51:18"): a length says how long, not where.
QString lengthClock(core::Frames frames, int sampleRate);

// The refusal of a result `result` frames long at `sampleRate` (the rate the result would
// have) in place of audio `current` frames long, when lengthAllowed does not allow it:
// "The file would be 4295111285 frames long (24:51:21 at 48000 Hz); a file grows to at
// most 4294967295 frames (24:51:18)." Empty when the length is allowed. The one wording of
// every edit, effect and step refused for its length.
QString lengthRefusal(core::Frames result, core::Frames current, int sampleRate);

} // namespace cv::services
