#pragma once

#include "core/ParamValues.h"
#include "dsp/Biquad.h"
#include "dsp/BiquadFilter.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/Processor.h"

#include <QString>

#include <array>

namespace cv::dsp::fx {

// One band of the parametric equalizer as the processor and the editors read it.
struct EqBand {
    bool enabled = true;
    int type = 0; // 0 peak, 1 low shelf, 2 high shelf, 3 low-pass, 4 high-pass, 5 notch, 6 band-pass
    double frequency = 1000.0;
    double gain = 0.0; // dB; only peaks and shelves use it
    double q = 0.7071;
};

enum EqBandType : int {
    EqPeak = 0,
    EqLowShelf = 1,
    EqHighShelf = 2,
    EqLowPass = 3,
    EqHighPass = 4,
    EqNotch = 5,
    EqBandPass = 6,
};

constexpr int kEqBandCount = 8;

// Parameter id of band `band` (1-based): "band%1" followed by the field name ("Enabled",
// "Type", "Frequency", "Gain" or "Q").
QString eqBandParamId(int band, const char *field);

// The built-in default of band `band` (1-based): what a missing parameter reads as.
EqBand eqDefaultBand(int band);

// Reads all eight bands; a missing parameter takes its band's default.
void readEqBands(const core::ParamValues &values, EqBand *bands);

// The section that realises the band; identity when it is off, flat or out of range.
BiquadCoefficients eqBandCoefficients(const EqBand &band, double sampleRate);

// startDb plus the sum of each band's magnitude in dB at the frequency: the curve the
// editors draw, computed from the same sections the processor runs.
double eqResponseDb(const EqBand *bands, int count, double startDb, double sampleRate, double frequency);

// Eight biquad bands in series, then an output gain. Coefficient changes glide over 20 ms.
class ParametricEq : public Processor
{
public:
    ParametricEq();

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void snapSmoothers() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    std::array<EqBand, kEqBandCount> m_bands{};
    double m_outputGainDb = 0.0;
    std::array<BiquadFilter, kEqBandCount> m_filters{};
    LinearRamp m_output;
};

// Runs the filters in series over a block whose frame count may exceed what one call takes;
// a filter at rest on the identity is skipped (it would change nothing).
void processBands(BiquadFilter *filters, int count, float *const *channels, int channelCount, core::Frames frames);
// Multiplies the first `channelCount` channels by the ramp, one step per frame; nothing
// when the ramp is steady at exactly 1 (the signal stays bit for bit).
void applyGainRamp(LinearRamp &ramp, float *const *channels, int channelCount, core::Frames frames);

} // namespace cv::dsp::fx
