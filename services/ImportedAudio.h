#pragma once

#include "media/AudioFileInfo.h"
#include "media/FileMarker.h"
#include "model/BlockStore.h"
#include "model/FrameRange.h"
#include "model/Marker.h"
#include "model/WaveData.h"

namespace cv::services {

// The first document state of an imported file: the whole block, the file's bit depth (8,
// 16, 24 or 32; 32-bit float for float files), its channel layout when it has the block's
// channel count, its cues as markers and its tags.
model::WaveData waveDataFromImport(const model::BlockInfo &block, const media::AudioFileInfo &file);
// One marker of the default type per cue, in order, without ids.
model::MarkerList cuesToMarkers(const media::FileMarkers &cues);
// The cues of the markers that start inside the range (both ends included), relative to its
// start and cut at its end.
media::FileMarkers markersToCues(const model::MarkerList &markers, model::FrameRange range);
inline media::FileMarkers markersInRange(const model::MarkerList &markers, model::FrameRange range)
{
    return markersToCues(markers, range);
}

} // namespace cv::services
