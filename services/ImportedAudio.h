#pragma once

#include "media/AudioFileInfo.h"
#include "media/FileMarker.h"
#include "model/BlockStore.h"
#include "model/FrameRange.h"
#include "model/Marker.h"
#include "model/WaveData.h"

#include <QString>

namespace cv::services {

// The first document state of an imported file: the whole block, the file's bit depth (8,
// 16, 24 or 32; 32-bit float for float files), its channel layout when it has the block's
// channel count, its cues as markers and its tags.
model::WaveData waveDataFromImport(const model::BlockInfo &block, const media::AudioFileInfo &file);
// A document holds only rates of 8000 to 192000 Hz and would take a block of any other rate
// as 48000 Hz, heard at the wrong speed and pitch: false, with the reason naming the file
// and its rate, for such a block.
bool documentRateFits(const model::BlockInfo &block, const QString &path, QString *error);
// The same limit for a rate the caller gives (headerless PCM), in the words of a rate setting.
bool documentRateFits(int sampleRate, QString *error);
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
