#pragma once

#include "core/AudioBuffer.h"
#include "core/Progress.h"
#include "dsp/SpectralRegion.h"
#include "model/FrameRange.h"
#include "model/WaveData.h"
#include "model/WaveSelection.h"
#include "services/EffectRequest.h"
#include "services/RenderedEdit.h"

#include <QList>

#include <memory>

namespace cv::services {

class BlockStoreImpl;

// The region of a spectral selection: its free-form outline when it has more than two
// points, else the band of the range between its low and high frequency (each pair in
// ascending order), softened by the two feathers (frames, Hz).
dsp::SpectralRegion makeSpectralRegion(const model::WaveSelectionState &selection, model::FrameRange range,
                                       double timeFeather, double frequencyFeather);
inline dsp::SpectralRegion spectralRegionOf(const model::WaveSelectionState &selection, model::FrameRange range,
                                            double timeFeather, double frequencyFeather)
{
    return makeSpectralRegion(selection, range, timeFeather, frequencyFeather);
}

// The FFT size spectral edits use at a sample rate: 1024 below 22050 Hz, 2048 up to
// 48000 Hz, 4096 up to 96000 Hz, 8192 above.
int spectralFftSize(int sampleRate);

// Applies the request to the region of a spectral selection only: the span the edit touches
// is rendered through the effect, then every transformed frame moves its bins inside the
// region (weighted by the region's mask, feathered edges included) towards the processed
// signal's bins. Audio outside the region and the selected channels is not changed. `range`
// is the selection's resolved range, `channels` its channel indices and `channelMask` the
// mask written into the edit. Runs on a worker thread.
RenderedEdit renderSpectral(const std::shared_ptr<const model::WaveData> &snapshot, BlockStoreImpl *store,
                            const EffectRequest &request, const model::WaveSelectionState &selection,
                            model::FrameRange range, const QList<int> &channels, unsigned channelMask,
                            const core::ProgressFn &progress);

// Keeps only the spectral selection of a buffer holding the document's frames from
// `bufferStart` on; everything else becomes silent. True (unchanged) without a spectral
// part; false, leaving the buffer alone, when the transform fails.
bool soloSpectralSelection(core::AudioBuffer *buffer, int sampleRate, core::Frames bufferStart,
                           const model::WaveSelectionState &selection);

} // namespace cv::services
