#include "dsp/fx/Processor.h"

#include "core/DenormalGuard.h"

#include <algorithm>

namespace cv::dsp::fx {

void Processor::prepare(const core::ProcessSpec &spec)
{
    m_spec = spec;
    m_spec.sampleRate = std::clamp(m_spec.sampleRate, 1000, 384000);
    m_spec.channels = std::clamp(m_spec.channels, 1, 8);
    m_spec.maxBlockFrames = std::max<core::Frames>(m_spec.maxBlockFrames, 1);
    allocate();
    m_prepared = true;
    updateCoefficients();
    clearState();
    snapSmoothers();
    m_snapPending = true;
}

void Processor::setParams(const core::ParamValues &values)
{
    readParams(values);
    if (!m_prepared)
        return;
    updateCoefficients();
    if (m_snapPending)
        snapSmoothers();
}

void Processor::process(const core::AudioBlock &block)
{
    if (!m_prepared || block.frames <= 0 || block.channelCount <= 0 || !block.channels)
        return;
    m_snapPending = false;
    // The control word is per thread and the caller's setting must survive the block,
    // also when processBlock throws.
    const core::DenormalGuard guard;
    processBlock(block);
}

void Processor::reset()
{
    if (!m_prepared)
        return;
    clearState();
    snapSmoothers();
    m_snapPending = true;
}

} // namespace cv::dsp::fx
