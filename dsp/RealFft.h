#pragma once

#include <memory>
#include <vector>

namespace cv::dsp {

class ComplexFftPlan;

// The one real-input FFT. Plans are immutable and shared by size, so any number of
// threads may transform with one plan at once. Forward is unnormalised with the
// e^(-2 pi i kt/n) sign; inverse carries the whole 1/n. A half spectrum is n/2 + 1
// interleaved (re, im) bins: n + 2 floats.
class RealFft
{
public:
    static bool isValidSize(int size);
    // Empty when the size is not a power of two in 8 .. 1048576.
    static std::shared_ptr<const RealFft> shared(int size);

    // Prefer shared(). A plan made for an invalid size has size 0 and transforms nothing.
    explicit RealFft(int size);
    ~RealFft();

    int size() const { return m_size; }
    int halfSize() const { return m_size / 2; }
    int binCount() const { return m_size / 2 + 1; }

    // In-place use (output == input) is allowed; the buffer then holds n + 2 floats.
    void forward(const float *input, float *output) const;
    void inverse(const float *spectrum, float *output) const;

private:
    int m_size = 0;
    std::unique_ptr<ComplexFftPlan> m_plan;
    std::vector<float> m_twiddles; // n/4 + 1 complex (cos, sin) post-twiddles
};

void powerSpectrum(const float *bins, float *out, int count);
void magnitudeSpectrum(const float *bins, float *out, int count);

} // namespace cv::dsp
