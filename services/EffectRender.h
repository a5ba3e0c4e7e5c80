#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/Progress.h"
#include "core/Types.h"
#include "model/FrameRange.h"
#include "model/WaveData.h"
#include "model/WaveSelection.h"
#include "services/EffectRequest.h"
#include "services/RenderedEdit.h"

#include <QString>

#include <memory>

namespace cv::services {

class BlockStoreImpl;

// Renders the request over a range of the masked channels of a snapshot into a temporary
// block, with the effect tail cut, inserted after the range (the file grows) or mixed into
// what follows. Refusals and failures come back as an edit that is not ok with the reason;
// a render stopped through `progress` as a cancelled edit without one. Nothing is left on
// disk unless the edit is ok. Runs on a worker thread; `progress` may be empty.
RenderedEdit renderEffectAt(const std::shared_ptr<const model::WaveData> &snapshot, BlockStoreImpl *store,
                            const EffectRequest &request, model::FrameRange range, unsigned channelMask,
                            const core::ProgressFn &progress);
// Renders `length` frames of a source from `start` into memory, without tails.
bool renderEffectToBuffer(core::AudioSource &source, core::Frames start, core::Frames length,
                          const EffectRequest &request, core::AudioBuffer *out, const core::ProgressFn &progress,
                          QString *error);
// The request rendered over all channels of `input` from its first frame to its last, served
// as a source of the same shape: the chain runs on a thread of its own a few blocks ahead
// of the reader, so a writer can take the result block by block and it is never stored
// whole on disk (an offline effect that does not stream still renders its range in memory,
// as it would for a stored render). The samples are those renderEffectAt writes for the whole
// range with the tail cut. Reads go forward; one reaching back more than 65536 frames
// behind the end of the read before may fail, and never gives other samples. Nothing (with the reason) when the request cannot run
// there, or changes the length or keeps a tail, which only a stored render can place.
// Whether streamEffect takes the request for a source of this shape.
bool streamsEffect(const EffectRequest &request, int sampleRate, int channels, core::Frames length);
std::unique_ptr<core::AudioSource> streamEffect(std::shared_ptr<core::AudioSource> input,
                                                const EffectRequest &request, QString *error);
// What the effect of a source streamEffect made said of its render once it has run to its end
// (a loudness held under its target); empty before, and for any other source.
QString streamedEffectNotice(const core::AudioSource &source);
// The length of a document of `documentLength` frames after the request is applied to the
// range (clamped to the document) of `channels` of its channels: the effect's own change
// of length, a tail the file grows by, or a mixed tail that runs past the end. For a tail
// of open length the longest it may ring on (tailFrames), since how long it rings shows
// only once rendered. -1 when the request cannot run there (the render says why).
core::Frames effectResultFrames(const EffectRequest &request, int sampleRate, int channels, model::FrameRange range,
                                core::Frames documentLength);
// The render of an effect operation on a selection: its range (the whole document when
// empty) and channels, through the spectral render when the selection has a spectral part.
RenderedEdit renderEffect(const std::shared_ptr<const model::WaveData> &snapshot, BlockStoreImpl *store,
                          const EffectRequest &request, const model::WaveSelectionState &selection,
                          const core::ProgressFn &progress);
inline RenderedEdit renderEffectOnSelection(const std::shared_ptr<const model::WaveData> &snapshot,
                                            BlockStoreImpl *store, const EffectRequest &request,
                                            const model::WaveSelectionState &selection,
                                            const core::ProgressFn &progress)
{
    return renderEffect(snapshot, store, request, selection, progress);
}

} // namespace cv::services
