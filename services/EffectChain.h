#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/EffectDescriptor.h"
#include "core/ParamValues.h"
#include "core/Progress.h"
#include "core/Types.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace cv::services {

// The render state of one effect request: the real-time processors of a rack (or of a
// single effect) run block by block with latency-aligned wet/dry mixes and the rack's
// gains, so that what run() delivers lines up frame for frame with its input; or, for an
// effect that works on a whole range, that effect for an offline render (which the
// renders run themselves). Made by EffectRequest::prepare, used by one render on one
// worker thread, then destroyed with its processors.
class EffectChain
{
public:
    // The largest block handed to a processor.
    static constexpr core::Frames kBlockFrames = 4096;

    // Receives processed audio in order (`frames` at the start of the buffer); false stops.
    using Sink = std::function<bool(const core::AudioBuffer &buffer, core::Frames frames)>;

    struct Stage {
        std::unique_ptr<core::EffectProcessor> processor;
        double wet = 1.0;
        core::Frames latency = 0;
        // latency frames per channel, channel-major; only for a partly wet stage with latency,
        // so the dry signal is delayed exactly like the processed one.
        std::vector<float> dryDelay;
        core::Frames delayPos = 0;
    };

    EffectChain() = default;
    EffectChain(const EffectChain &) = delete;
    EffectChain &operator=(const EffectChain &) = delete;

    // A real-time processor of the effect as the next stage, prepared for `channels` at the
    // sample rate with the offline flag set. False with the reason when it cannot be made.
    bool addStage(const core::EffectDescriptor &effect, const core::ParamValues &params, double wet,
                  int sampleRate, QString *error);
    // Runs the gains and stages in place over the first `frames` (at most kBlockFrames) of a
    // buffer of `channels` channels. Allocates nothing once run() has sized the scratch.
    void process(core::AudioBuffer &block, core::Frames frames);
    // Delivers exactly `frames` processed frames whose first one corresponds to `start` of
    // the source: the chain's latency is read as silence past the end and dropped from the
    // front. False on a failed read (with its text), a sink that stops or a cancel.
    bool run(core::AudioSource &source, core::Frames start, core::Frames frames, const Sink &sink,
             const core::ProgressFn &progress, QString *error);
    // run() for a real-time chain; for an offline one, the effect's whole-range render handed
    // to the sink in the pieces the effect gives (one, unless it streams), cut or padded to
    // `frames` unless the effect changes the length. A cancel ends with false and no text.
    bool render(core::AudioSource &source, core::Frames start, core::Frames frames, const Sink &sink,
                const core::ProgressFn &progress, QString *error);

    bool offline = false;
    bool changesLength = false;
    // What the last offline render said it gave otherwise than asked (OfflineEffect::notice).
    QString notice;
    const core::EffectDescriptor *descriptor = nullptr; // the single effect; null for a rack
    core::ParamValues params;                          // the single effect's complete values
    std::vector<Stage> stages;
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    int channels = 0;
    core::Frames latency = 0;
    core::Frames tailSum = 0;
    bool unboundedTail = false;
    // The tail a render adds: tailSum, or ten seconds when a stage's tail has no end.
    core::Frames tailFrames = 0;

private:
    void ensureDryScratch(core::Frames frames);
    void mixStage(Stage &stage, core::AudioBuffer &block, core::Frames frames) noexcept;

    std::vector<float> m_dry;
    core::Frames m_dryFrames = 0;
    int m_dryChannels = 0;
    std::vector<float *> m_pointers;
};

} // namespace cv::services
