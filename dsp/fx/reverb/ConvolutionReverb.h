#pragma once

#include "core/OfflineEffect.h"
#include "dsp/fx/DelayLine.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/reverb/ReverbChannelGroups.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace cv::dsp::fx {

// Convolves every channel with a built-in or custom impulse response (trimmed, decayed
// faster, faded where cut and loudness-matched) without latency, then adds a pre-delay,
// a mid/side width and a dry/wet mix.
//
// Kernels are built in prepare. When the impulse settings change later, an offline
// processor rebuilds at once; a real-time one hands the build to its own worker thread
// and swaps the finished kernels in at the start of a block, so the audio thread never
// allocates or resamples. A custom impulse that cannot be used leaves the audio as it
// came in (a warning is logged); offline renders refuse it instead.
class ConvolutionReverb : public Processor
{
public:
    ConvolutionReverb();
    ~ConvolutionReverb() override;

    core::Frames tailFrames() const override;

    // False when the impulse in use could not be read or is refused; the processor then
    // passes its input unchanged.
    bool impulseUsable() const;

    // The settings a set of kernels is built from; equal data means the same shared bytes.
    struct ImpulseSettings {
        int source = 1;
        double trimStart = 0.0; // ms
        double length = 100.0;  // percent
        double decay = 100.0;   // percent
        QByteArray data;

        bool sameAs(const ImpulseSettings &other) const;
    };

    struct Engine;

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    struct Worker;

    void adopt(Engine *engine);
    void takeFinishedEngine();

    ImpulseSettings m_impulse;
    ImpulseSettings m_requested; // what the current or pending kernels are built from
    double m_preDelay = 0.0;
    double m_width = 1.0;
    double m_mix = 0.35;
    bool m_normalize = true;
    bool m_lfe = false;

    int m_chunk = 4096;
    ReverbChannelGroups m_groups;
    std::array<DelayLine, 8> m_preDelayLines;
    std::array<std::vector<float>, 8> m_wet;
    double m_preDelayCurrent = 0.0;
    double m_preDelayTarget = 0.0;
    double m_preDelayStep = 0.0;
    int m_preDelayRemaining = 0;
    int m_preDelayLength = 19200;
    LinearRamp m_mixRamp;
    LinearRamp m_gainRamp;
    LinearRamp m_widthRamp;

    Engine *m_engine = nullptr; // used by the processing thread only
    std::unique_ptr<Worker> m_worker;
};

// "convolutionReverb" offline: refuses an unusable custom impulse with
// "The impulse response could not be read." instead of rendering the dry signal.
class ConvolutionReverbOffline : public core::OfflineEffect
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override;
    // The same samples, read and convolved block by block.
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override;
};

// Frames of the 60 dB decay of an impulse, from the span between its -5 dB and -35 dB
// remaining energy; `count` when that cannot be measured.
core::Frames estimateDecayFrames(const float *samples, core::Frames count);

} // namespace cv::dsp::fx
