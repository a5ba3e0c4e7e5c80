#pragma once

#include "core/OfflineEffect.h"
#include "dsp/fx/restoration/WindowRepair.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace cv::dsp::fx {

// Rebuilds runs of clipped samples from the surrounding audio (never below the
// clipped value, never above four times it) and, when asked, lowers the level one hop
// ahead so the rebuilt peaks stay under -0.1 dBFS.
class DeClip : public WindowRepair
{
public:
    ~DeClip() override = default;

    core::Frames latencyFrames() const override { return m_latency; }
    double readout(const QString &name) const override;

    // The clip level the automatic detection uses; 0 leaves it to the running peak.
    void setKnownPeak(double peak) { m_knownPeak = peak; }
    // Offline the level is set once over the whole result instead of hop by hop.
    void setOfflineMode(bool on) { m_offlineMode = on; }

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void scanInput(int channel, int position, int count) override;
    void shapeOutput(const core::AudioBlock &block, core::Frames offset, int frames, int channels) override;
    void repairChannel(int channel) override;
    void emitOutput() override;
    void shiftState() override;

private:
    uint8_t *mask(int channel) { return m_masks.data() + size_t(channel) * size_t(m_windowLength); }
    float *delay(int channel) { return m_delay.data() + size_t(channel) * size_t(m_hop); }
    void clampToClipped(const float *h, int from, int to);

    int m_maxGap = 384;
    core::Frames m_latency = 0;
    bool m_autoLevel = true;
    double m_clipLevel = -0.1;
    double m_tolerance = 0.01;
    double m_headroom = 0.0;
    bool m_autoGain = true;
    double m_knownPeak = 0.0;
    bool m_offlineMode = false;

    double m_gainCurrent = 1.0;
    double m_gainTarget = 1.0;
    double m_gainStep = 0.0;
    int m_gainRemaining = 0;
    int m_rampLength = 960;

    std::vector<uint8_t> m_masks;
    std::vector<float> m_delay;
    std::array<float, 8> m_runningPeak{};
    std::array<int, 8> m_runLength{};
    double m_automaticGain = 1.0;
    std::atomic<int> m_repairedCount{0};
    float m_gainDb = 0.0f;
};

// Renders de-clip over a range: the clip level comes from the range's peak, and one
// static gain over the whole result replaces the look-ahead gain.
class DeClipOffline : public core::OfflineEffect
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override;
    // The same samples in passes over the source: its peak, the repair's peak (for the
    // gain), then the repair with that gain handed on block by block.
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override;
};

} // namespace cv::dsp::fx
