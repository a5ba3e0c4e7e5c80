#pragma once

#include <vector>

namespace cv::dsp {

// Polyphase interpolation by an integer factor and decimation back, for alias-free
// non-linear processing and true-peak estimation. One instance per channel and thread.
class Oversampler
{
public:
    // Clamps the factor to 1..16 and rounds the taps per phase up to an even count of at least 2.
    void prepare(int factor, int tapsPerPhase, double attenuationDb);
    void reset();

    // `output` holds count x factor samples.
    void upsample(const float *input, int count, float *output);
    // `input` holds count x factor samples; writes count outputs.
    void downsample(const float *input, int count, float *output);

    int factor() const { return m_factor; }
    int tapsPerPhase() const { return m_tapsPerPhase; }

    // The Kaiser-windowed sinc prototype of factor x tapsPerPhase taps (arguments already valid).
    // Phase 0 is a pure delay of tapsPerPhase / 2 input samples and every polyphase branch
    // passes DC at unity gain.
    static std::vector<double> prototype(int factor, int tapsPerPhase, double attenuationDb);

private:
    int m_factor = 1;
    int m_tapsPerPhase = 2;
    std::vector<float> m_upTaps;
    std::vector<float> m_downTaps;
    // Each sample is written twice, tapsPerPhase (or the whole prototype length) apart, so the
    // newest window is always one contiguous run.
    std::vector<float> m_upHistory;
    std::vector<float> m_downHistory;
    int m_upPos = 0;
    int m_downPos = 0;
};

} // namespace cv::dsp
