#pragma once

#include "core/ParamValues.h"
#include "dsp/RealFft.h"
#include "dsp/fx/CurveTable.h"
#include "dsp/fx/Processor.h"

#include <QList>
#include <QPointF>

#include <array>
#include <memory>
#include <vector>

namespace cv::dsp::fx {

// Gain in dB of a drawn (Hz, dB) curve at the frequency: linear in dB over log frequency
// between points, the end points' gains beyond them, 0 dB without points.
double fftFilterCurveGainDb(const CurveTable &curve, double frequency);

// The linear-phase taps the filter uses for this curve: the length is the next power of
// two, 64 .. 65536; a flat or empty curve gives a unit impulse at the centre.
std::vector<float> fftFilterKernel(const QList<QPointF> &points, int length, double sampleRate);

// A drawn response applied as a Hann-windowed linear-phase FIR of N = 512 .. 16384 taps,
// by overlap-add with FFTs of 2N. Its delay is 1.5 N frames, reported as latency.
class FftFilter : public Processor
{
public:
    FftFilter();

    core::Frames latencyFrames() const override;

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    static constexpr int kSizeCount = 6;
    static constexpr int kMaxLength = 16384;

    void filterChannel(int channel);

    CurveTable m_requested;
    CurveTable m_active;
    int m_requestedIndex = 2;
    int m_activeIndex = 2;
    int m_length = 2048;
    int m_position = 0;
    bool m_designed = false;
    bool m_identity = true;
    std::array<std::shared_ptr<const RealFft>, kSizeCount> m_plans;       // N
    std::array<std::shared_ptr<const RealFft>, kSizeCount> m_doublePlans; // 2N
    struct Channel {
        std::vector<float> input, output, overlap;
    };
    std::vector<Channel> m_channels;
    std::vector<float> m_time;     // 2N + 2
    std::vector<float> m_spectrum; // kernel, N + 1 interleaved bins
};

} // namespace cv::dsp::fx
