#pragma once

#include "core/AudioBlock.h"
#include "core/ParamValues.h"
#include "core/ProcessSpec.h"
#include "core/Types.h"

#include <QString>

#include <functional>
#include <memory>

namespace cv::core {

// The real-time effect: one owner, one thread at a time. Parameters may be set
// before prepare; process works in place on blocks of at most maxBlockFrames and
// never allocates, locks, waits or throws. The common implementation is
// cv::dsp::fx::Processor.
class EffectProcessor
{
public:
    virtual ~EffectProcessor() = default;
    virtual void prepare(const ProcessSpec &spec) = 0;
    virtual void setParams(const ParamValues &values) = 0;
    virtual void process(const AudioBlock &block) noexcept = 0;
    virtual void reset() = 0;
    // Frames by which the output lags the input.
    virtual Frames latencyFrames() const = 0;
    // Frames of output that follow the end of the input (reverb and delay tails).
    virtual Frames tailFrames() const = 0;
    // The side-chain block for the next process call only; null for none.
    virtual void setSideChain(const AudioBlock *block) = 0;
    // A named live value from the descriptor's readouts; 0 for names it does not know.
    virtual double readout(const QString &name) const = 0;
};

using ProcessorFactory = std::function<std::unique_ptr<EffectProcessor>()>;

} // namespace cv::core
