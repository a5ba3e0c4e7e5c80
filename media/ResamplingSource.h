#pragma once

#include "core/AudioSource.h"
#include "media/SincResampler.h"

#include <memory>
#include <vector>

namespace cv::media {

// The frames `frames` frames at `sourceRate` become at `targetRate`, rounded to the nearest
// frame: what a ResamplingSource over them reports, known before anything is converted.
// The frames unchanged when either rate is below 1 or the rates are equal.
core::Frames resampledFrames(core::Frames frames, int sourceRate, int targetRate);

// Presents another source at a different sample rate. It keeps no audio between reads:
// every output frame is computed from the input frames around its exact position, so a
// range read in one piece or in many gives identical samples, in any order.
//
// Conversion is refused between rates outside kMinRate..kMaxRate (such rates would
// need unbounded filter tables): sampleRate() still reports the target, but reads give
// silence and fail with a message saying so. A source with a rate of 0 or below is
// passed through unconverted.
class ResamplingSource : public core::AudioSource
{
public:
    static constexpr int kMinRate = 1000;
    static constexpr int kMaxRate = 768000;

    // Borrows `source`, which must outlive the converter. A target rate below 1 keeps
    // the source's rate. Quality is a preset 0..3 of SincResampler.
    ResamplingSource(core::AudioSource *source, int targetRate, int quality);
    // Takes `source` and destroys it with itself.
    ResamplingSource(std::unique_ptr<core::AudioSource> source, int targetRate, int quality);
    ~ResamplingSource() override;

    int sampleRate() const override { return m_targetRate; }
    int channelCount() const override;
    core::Frames frameCount() const override { return m_frames; }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override;
    QString errorString() const override;

    // True when a conversion from or to `rate` is supported.
    static bool supportsRate(int rate) { return rate >= kMinRate && rate <= kMaxRate; }
    // The converter of this source, or null when reads go to the source unchanged.
    const SincResampler *resampler() const { return m_resampler.get(); }

private:
    void init(int targetRate, int quality);

    std::unique_ptr<core::AudioSource> m_owned;
    core::AudioSource *m_source = nullptr;
    int m_targetRate = 0;
    core::Frames m_frames = 0;
    std::unique_ptr<SincResampler> m_resampler;
    QString m_refusal; // set when the rates are out of range
    std::vector<float> m_scratch;
    std::vector<float *> m_pointers;
};

} // namespace cv::media
