#pragma once

#include "core/AudioBuffer.h"
#include "core/EffectDescriptor.h"
#include "core/EffectProcessor.h"
#include "core/OfflineEffect.h"

#include <memory>

namespace cv::dsp::fx {

// Renders a range of a source through any real-time processor: reads the range
// (progress 0 to 0.5), prepares a fresh processor for offline quality and runs it
// over the buffer with its latency compensated, then reports 1.0.
class ProcessorOffline : public core::OfflineEffect
{
public:
    explicit ProcessorOffline(core::ProcessorFactory factory);

    bool render(core::AudioSource &source, core::Frames start, core::Frames length,
                const core::ParamValues &params, core::AudioBuffer *out, const core::ProgressFn &progress,
                QString *error) override;

private:
    core::ProcessorFactory m_factory;
};

// Runs a prepared processor over the buffer in place in blocks of `blockFrames`,
// feeding latencyFrames() of silence after it and dropping as many leading output
// frames, so the result keeps the buffer's length and alignment (no tail is added).
// Every kProgressFrames of a long run it reports from + done x (to - from) / total
// through `progress` (when set); false when that answers false (the buffer is then
// partly processed).
constexpr core::Frames kProgressFrames = core::Frames(1) << 20;
bool runProcessor(core::EffectProcessor &processor, core::AudioBuffer *buffer, core::Frames blockFrames,
                  const core::ProgressFn &progress = {}, double from = 0.0, double to = 1.0);

// Gives the descriptor an offline factory wrapping a copy of its real-time factory.
void addOffline(core::EffectDescriptor &descriptor);

// The offline factory of an effect that renders a whole range itself, as a
// descriptor's makeOffline holds it.
template<typename T>
core::OfflineFactory offlineMaker()
{
    return [] { return std::unique_ptr<core::OfflineEffect>(std::make_unique<T>()); };
}

} // namespace cv::dsp::fx
