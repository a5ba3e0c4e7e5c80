/*
 * Builds the windows and FFT plan for one frame size, then applies them to single frames. The
 * constructor works out what the overlapping window pairs add up to and divides it out of the
 * output window, so callers need only add synthesised frames together.
 */
#include "dsp/StftKernel.h"

#include <algorithm>

namespace cv::dsp {

StftKernel::StftKernel(const StftSettings &settings)
    : m_settings(settings)
{
    const int n = settings.fftSize;
    const int hop = settings.hop;
    if (!RealFft::isValidSize(n) || hop < 1 || hop > n)
        return;
    m_valid = true;
    m_fft = RealFft::shared(n);
    m_analysisWindow = makeWindow(settings.analysisWindow, n, true, settings.kaiserBeta);
    m_synthesisWindow = makeWindow(settings.synthesisWindow, n, true, settings.kaiserBeta);
    m_outputWindow.assign(static_cast<size_t>(n), 0.0f);

    // Every output sample gathers the frames whose offsets share one residue mod hop,
    // so the window products summed per residue are what resynthesis must divide out.
    std::vector<double> sum(static_cast<size_t>(hop), 0.0);
    // With n = 2048 and a hop of 512, residue 0 sums the window products at 0, 512, 1024 and 1536.
    for (int i = 0; i < n; ++i)
        sum[size_t(i % hop)] += double(m_analysisWindow[size_t(i)]) * double(m_synthesisWindow[size_t(i)]);
    double total = 0.0;
    for (double s : sum)
        total += s;
    const auto [lo, hi] = std::minmax_element(sum.begin(), sum.end());
    const double mean = total / hop;
    if (mean > 0.0) {
        m_ripple = (*hi - *lo) / mean;
        m_minimumRatio = *lo / mean;
        // A residue with a sum near 0 would turn into a huge gain, so such settings leave the
        // output window at zero and synthesize() gives silence.
        m_canReconstruct = m_minimumRatio > 0.001;
    }
    if (m_canReconstruct) {
        for (int i = 0; i < n; ++i)
            m_outputWindow[size_t(i)] = float(double(m_synthesisWindow[size_t(i)]) / sum[size_t(i % hop)]);
    }
}

void StftKernel::analyze(const float *input, float *spectrum) const
{
    if (!m_valid)
        return;
    const int n = m_settings.fftSize;
    const float *w = m_analysisWindow.data();
    // Each element is read before its place is overwritten, which is what lets both pointers name
    // one buffer.
    for (int i = 0; i < n; ++i)
        spectrum[i] = input[i] * w[i];
    m_fft->forward(spectrum, spectrum);
}

void StftKernel::synthesize(const float *spectrum, float *output) const
{
    if (!m_valid)
        return;
    const int n = m_settings.fftSize;
    m_fft->inverse(spectrum, output);
    const float *w = m_outputWindow.data();
    for (int i = 0; i < n; ++i)
        output[i] *= w[i];
}

} // namespace cv::dsp
