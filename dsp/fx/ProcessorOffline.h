#pragma once

#include "core/AudioBuffer.h"
#include "core/EffectDescriptor.h"
#include "core/EffectProcessor.h"
#include "core/OfflineEffect.h"

#include <functional>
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
    // The same samples read, processed and handed on block by block (streamProcessor).
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override;

private:
    std::unique_ptr<core::EffectProcessor> makeProcessor(const core::ParamValues &params, int sampleRate,
                                                         int channels, QString *error) const;

    core::ProcessorFactory m_factory;
};

// Runs a prepared processor over the buffer in place in blocks of `blockFrames`,
// feeding latencyFrames() of silence after it and dropping as many leading output
// frames, so the result keeps the buffer's length and alignment (no tail is added).
// Every kProgressFrames of a long run it reports from + done x (to - from) / total
// through `progress` (when set); false when that answers false (the buffer is then
// partly processed).
constexpr core::Frames kProgressFrames = core::Frames(1) << 16;
bool runProcessor(core::EffectProcessor &processor, core::AudioBuffer *buffer, core::Frames blockFrames,
                  const core::ProgressFn &progress = {}, double from = 0.0, double to = 1.0);

// runProcessor over `length` frames of a source from `start`, each processed block handed
// to `sink` instead of written back: the very samples runProcessor leaves in a buffer of
// the range, in memory that does not grow with it. Progress goes from `from` to `to` and
// is asked after every block, so a cancel ends the run within one block. False on a cancel
// (no text), a sink that stops (no text) or a failed read (its text in `error`).
bool streamProcessor(core::EffectProcessor &processor, core::AudioSource &source, core::Frames start,
                     core::Frames length, core::Frames blockFrames, const core::OfflineSink &sink,
                     const core::ProgressFn &progress, double from, double to, QString *error);

// Hands `length` frames of a source from `start` to `use` in chunks of kStreamChunkFrames
// (the last one shorter), in order: the buffer holds the chunk at its first frame and may
// be changed in place. Progress goes from `from` to `to` after every chunk. False on a
// cancel, a `use` that answers false (both without text) or a failed read (its text).
constexpr core::Frames kStreamChunkFrames = 65536;
using ChunkUse = std::function<bool(core::AudioBuffer &chunk, core::Frames offset, core::Frames frames)>;
bool forEachChunk(core::AudioSource &source, core::Frames start, core::Frames length, const ChunkUse &use,
                  const core::ProgressFn &progress, double from, double to, QString *error);

// Gives the descriptor an offline factory wrapping a copy of its real-time factory; its
// render streams (offlineStreams).
void addOffline(core::EffectDescriptor &descriptor);

// The offline factory of an effect that renders a whole range itself, as a
// descriptor's makeOffline holds it.
template<typename T>
core::OfflineFactory offlineMaker()
{
    return [] { return std::unique_ptr<core::OfflineEffect>(std::make_unique<T>()); };
}

} // namespace cv::dsp::fx
