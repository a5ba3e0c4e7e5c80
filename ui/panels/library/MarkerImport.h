#pragma once

#include "core/Types.h"
#include "media/FileMarker.h"
#include "model/Marker.h"

namespace cv::ui::panels {

// A frame count at another sample rate: unchanged for equal rates (or a rate below 1),
// else frames x toRate / fromRate in double precision, rounded half away from zero.
core::Frames rescaleFrames(core::Frames frames, int fromRate, int toRate);

// The markers a file carries (at `fileRate`) as new cue markers of an item at `rate` that
// ends at `limit`: each rescaled on its own, those starting outside 0..limit left out,
// ranges cut at `limit`; ids 0, type cue whatever their length. In the file's order.
model::MarkerList importedMarkers(const media::FileMarkers &markers, int fileRate, int rate, core::Frames limit);

} // namespace cv::ui::panels
