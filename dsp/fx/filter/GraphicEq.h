#pragma once

#include "core/ParamValues.h"
#include "dsp/Biquad.h"
#include "dsp/BiquadFilter.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"

#include <QList>
#include <QString>

#include <array>

namespace cv::dsp::fx {

constexpr int kGraphicMaxBands = 30;

// The fixed part of a graphic equalizer for a band count and a rate: band centres and Qs,
// and the LU factors of the matrix that says how a peak at one band moves the others.
struct GraphicEqDesign {
    int bandCount = 0;
    int activeCount = 0; // bands whose centre is at most 0.46 x rate; only these are solved
    double sampleRate = 48000.0;
    std::array<double, kGraphicMaxBands> q{};
    std::array<double, kGraphicMaxBands> frequency{};
    std::array<std::array<double, kGraphicMaxBands>, kGraphicMaxBands> matrix{};
    std::array<int, kGraphicMaxBands> permutation{};
};

// Band centres: octaves from 31.25 Hz up to 10 bands, half octaves from 25 Hz up to 20,
// third octaves from 25 Hz above.
QList<double> graphicBandFrequencies(int bandCount);
// The slider label of a band centre: "62.5 Hz", "1 kHz", "20.3 kHz".
QString graphicBandLabel(double frequency);

void designGraphicEq(GraphicEqDesign &design, int bandCount, double sampleRate);
// Peak sections whose summed response passes through every slider value at every active
// band centre; bandCount sections are written, inactive ones as identity.
void solveGraphicEq(const GraphicEqDesign &design, const double *targetsDb, BiquadCoefficients *sections);
// Design and solve in one call, for the editor.
void graphicEqSections(int bandCount, const double *targetsDb, double sampleRate, BiquadCoefficients *sections);
// Sum of the sections' magnitudes in dB at the frequency.
double sectionsResponseDb(const BiquadCoefficients *sections, int count, double sampleRate, double frequency);

// A graphic equalizer of 10, 20 or 30 bands whose response follows its sliders.
class GraphicEq : public Processor
{
public:
    explicit GraphicEq(int bandCount);

    int bandCount() const { return m_bandCount; }

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    int m_bandCount;
    std::array<QString, kGraphicMaxBands> m_ids;
    std::array<double, kGraphicMaxBands> m_sliders{};
    double m_outputGainDb = 0.0;
    GraphicEqDesign m_design;
    std::array<BiquadFilter, kGraphicMaxBands> m_filters{};
    LinearRamp m_output;
};

} // namespace cv::dsp::fx
