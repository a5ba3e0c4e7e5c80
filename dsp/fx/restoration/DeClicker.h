#pragma once

#include "dsp/fx/restoration/WindowRepair.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace cv::dsp::fx {

// Finds short impulsive disturbances through the prediction error of an AR model of
// each window and redraws the damaged samples from the model.
class DeClicker : public WindowRepair
{
public:
    ~DeClicker() override = default;

    core::Frames latencyFrames() const override { return m_latency; }
    double readout(const QString &name) const override;

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void clearState() override;
    void repairChannel(int channel) override;

private:
    // Marks positions whose residual stands out; returns how many were newly marked.
    int detect(const double *x, double rms, double factor);
    // Draws straight lines over the marked runs of `work`, from the channel window `h`.
    void bridgeMarked(double *work, const float *h);

    int m_maxGap = 384;
    core::Frames m_latency = 0;
    double m_threshold = 18.0;
    double m_maxLength = 2.0;
    std::vector<float> m_residual;
    std::vector<float> m_scratch;
    std::vector<float> m_segmentThreshold;
    std::vector<uint8_t> m_mask;
    std::vector<double> m_forward;
    std::vector<double> m_backward;
    std::atomic<int> m_clickCount{0};
};

} // namespace cv::dsp::fx
