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
