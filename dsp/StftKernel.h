#pragma once

#include "dsp/RealFft.h"
#include "dsp/Window.h"

#include <memory>
#include <vector>

namespace cv::dsp {

struct StftSettings
{
    int fftSize = 2048;
    int hop = 512;
    int analysisWindow = WindowHann;
    int synthesisWindow = WindowHann;
    double kaiserBeta = 8.6;
};

// What a short-time Fourier transform with exact resynthesis needs for one frame size:
// the shared FFT plan, the analysis window and an output window that already holds the
// overlap-add normalisation, so that overlap-adding synthesize(analyze(frame)) every
// `hop` samples gives the input back. Immutable once built: any number of frames,
// channels or threads may use one kernel at once. It keeps no frame state; its users
// step through the audio and overlap-add themselves.
class StftKernel
{
public:
    // Never fails; valid() and canReconstruct() tell what the settings allow.
    explicit StftKernel(const StftSettings &settings);

    const StftSettings &settings() const { return m_settings; }
    // fftSize is a real-FFT size and 1 <= hop <= fftSize.
    bool valid() const { return m_valid; }
    // The overlap sum of the two windows never dips to 0.1 % of its mean or below.
    bool canReconstruct() const { return m_canReconstruct; }
    // (max - min) / mean of the overlap sum; 1 when the mean is not positive.
    double ripple() const { return m_ripple; }
    // min / mean of the overlap sum; 0 when the mean is not positive.
    double minimumRatio() const { return m_minimumRatio; }

    int fftSize() const { return m_settings.fftSize; }
    int hop() const { return m_settings.hop; }
    int binCount() const { return m_settings.fftSize / 2 + 1; }

    const std::shared_ptr<const RealFft> &fft() const { return m_fft; }
    const std::vector<float> &analysisWindow() const { return m_analysisWindow; }
    const std::vector<float> &synthesisWindow() const { return m_synthesisWindow; }
    // Synthesis window divided by the overlap sum; all zero when !canReconstruct().
    const std::vector<float> &outputWindow() const { return m_outputWindow; }

    // Windows fftSize samples of `input` and transforms them into fftSize/2 + 1 bins;
    // `spectrum` holds fftSize + 2 floats and may be `input` itself.
    void analyze(const float *input, float *spectrum) const;
    // Inverse transform of fftSize/2 + 1 bins into fftSize samples, times outputWindow().
    void synthesize(const float *spectrum, float *output) const;

private:
    StftSettings m_settings;
    bool m_valid = false;
    bool m_canReconstruct = false;
    double m_ripple = 1.0;
    double m_minimumRatio = 0.0;
    std::shared_ptr<const RealFft> m_fft;
    std::vector<float> m_analysisWindow;
    std::vector<float> m_synthesisWindow;
    std::vector<float> m_outputWindow;
};

} // namespace cv::dsp
