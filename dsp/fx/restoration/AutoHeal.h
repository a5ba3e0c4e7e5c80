#pragma once

#include "core/OfflineEffect.h"

#include <vector>

namespace cv::dsp::fx {

// What the context spectra on one side of a gap say about each bin.
struct ContextModel {
    bool valid = false;
    std::vector<double> logMagnitude; // natural log of an amplitude; -70 where unset
    std::vector<double> phase;        // radians, at the reference frame
    std::vector<double> deviation;    // phase advance per hop beyond the bin's nominal one
    std::vector<int> referenceFrame;  // 0, or half the context count when the near frames are disturbed
};

// Fits a model to `count` half spectra (interleaved re, im), nearest to the gap first;
// side 0 lies before the gap, 1 after it.
void fitContextModel(const float *const *spectra, int count, int binCount, int hop, int fftSize, int side,
                     ContextModel *model);

// Replaces a short time-frequency region of a selection by what the audio before and
// after it suggests; everything outside the region and its band comes back unchanged.
class AutoHeal : public core::OfflineEffect
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override;
    // The same samples: the range read chunk by chunk, the healed region put in its place,
    // so only the region and its context are ever held whole.
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override;

private:
    // The healed samples of the region, which starts `*regionStart` frames into the range;
    // an empty region when nothing is to change. False (with the reason unless cancelled)
    // when the region cannot be healed.
    bool healRegion(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                    const core::ProgressFn &progress, QString *error, core::Frames *regionStart,
                    core::AudioBuffer *region);
};

} // namespace cv::dsp::fx
