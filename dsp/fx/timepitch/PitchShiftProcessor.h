#pragma once

#include "dsp/RealtimeShifter.h"
#include "dsp/fx/Processor.h"

#include <array>
#include <vector>

namespace cv::dsp::fx {

// The real-time processor of "pitchShift": feeds the grain shifter from a per-channel
// input ring that runs a constant number of frames ahead of what the shifter reads, so
// the reported latency is the same for every pitch. The material choice ("type") is
// for the offline renderer only.
class PitchShiftProcessor : public Processor
{
public:
    PitchShiftProcessor();
    ~PitchShiftProcessor() override;

    core::Frames latencyFrames() const override { return m_latency; }

    // The shifter's input callback; `context` is the processor.
    static int pullInput(void *context, float *const *channels, int frames, int ringOffset);

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    RealtimeShifter m_shifter;
    double m_semitones = 0.0;
    int m_latency = 0;
    int m_chunkFrames = 4096;
    int m_ringFrames = 16;
    std::vector<float> m_ring;
    std::vector<float> m_scratch;
    std::array<float *, 8> m_channelPointers{};
    qint64 m_writePos = 0;
    qint64 m_readPos = 0;
};

} // namespace cv::dsp::fx
