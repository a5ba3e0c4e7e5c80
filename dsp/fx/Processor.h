#pragma once

#include "core/AudioBlock.h"
#include "core/EffectProcessor.h"
#include "core/ParamSpec.h"
#include "core/ParamValues.h"
#include "core/ProcessSpec.h"

#include <QList>

#include <functional>
#include <memory>

namespace cv::dsp::fx {

// The common implementation of every real-time effect. It owns the calling
// protocol (prepare, setParams, process, reset), clamps the format, flushes
// denormals around each block and decides when smoothing is bypassed; an effect
// fills the protected hooks.
class Processor : public core::EffectProcessor
{
public:
    void prepare(const core::ProcessSpec &spec) override;
    void setParams(const core::ParamValues &values) override;
    void process(const core::AudioBlock &block) noexcept override;
    void reset() override;
    core::Frames latencyFrames() const override { return 0; }
    core::Frames tailFrames() const override { return 0; }
    void setSideChain(const core::AudioBlock *) override {}
    double readout(const QString &) const override { return 0.0; }

    // The parameters of the descriptor that made this processor: setParams fills every number
    // they declare that a caller leaves out with its default before readParams reads the
    // values. The catalog's factories set them.
    void setParameters(const QList<core::ParamSpec> &parameters) { m_parameters = parameters; }

protected:
    // Size buffers and set ramp lengths for m_spec.
    virtual void allocate() {}
    // Copy parameter values into fields: every number the parameters declare is there and finite.
    virtual void readParams(const core::ParamValues &) {}
    // Derive targets and coefficients from the fields.
    virtual void updateCoefficients() {}
    // Move every ramp and coefficient set to its target at once.
    virtual void snapSmoothers() {}
    // Zero filter, delay and position state.
    virtual void clearState() {}
    // Works in place on min(m_spec.channels, block channels) channels.
    virtual void processBlock(const core::AudioBlock &block) noexcept = 0;

    // The ProcessSpec of the last prepare, after clamping.
    core::ProcessSpec m_spec;
    bool m_prepared = false;
    // Set by prepare and reset, cleared by the first processed block: until then a
    // parameter change jumps to its values, so a processor that has produced no
    // audio yet never glides.
    bool m_snapPending = true;

private:
    QList<core::ParamSpec> m_parameters;
};

// The real-time factory of an effect class, as a descriptor's makeProcessor holds it.
template<typename T>
core::ProcessorFactory maker()
{
    return [] { return std::unique_ptr<core::EffectProcessor>(std::make_unique<T>()); };
}

} // namespace cv::dsp::fx
