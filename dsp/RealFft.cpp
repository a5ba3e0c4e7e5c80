#include "dsp/RealFft.h"

#include <cmath>
#include <complex>
#include <map>
#include <mutex>
#include <numbers>

namespace cv::dsp {

// Complex transform of size m on interleaved floats, in place, forward sign.
class ComplexFftPlan
{
public:
    explicit ComplexFftPlan(int m)
        : m_size(m)
    {
        int bits = 0;
        while ((1 << bits) < m)
            ++bits;
        m_reverse.resize(size_t(m));
        for (int i = 0; i < m; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            m_reverse[size_t(i)] = r;
        }
        m_twiddles.resize(size_t(m));
        for (int k = 0; k < m / 2; ++k) {
            const double a = -2.0 * std::numbers::pi * k / m;
            m_twiddles[size_t(2 * k)] = float(std::cos(a));
            m_twiddles[size_t(2 * k + 1)] = float(std::sin(a));
        }
    }

    int reverse(int i) const { return m_reverse[size_t(i)]; }

    void permute(float *z) const
    {
        for (int i = 0; i < m_size; ++i) {
            const int r = m_reverse[size_t(i)];
            if (i < r) {
                std::swap(z[2 * i], z[2 * r]);
                std::swap(z[2 * i + 1], z[2 * r + 1]);
            }
        }
    }

    // Input in bit-reversed order.
    void transform(float *z) const
    {
        for (int len = 2; len <= m_size; len <<= 1) {
            const int half = len / 2;
            const int stride = m_size / len;
            for (int base = 0; base < m_size; base += len) {
                for (int j = 0; j < half; ++j) {
                    const float wr = m_twiddles[size_t(2 * j * stride)];
                    const float wi = m_twiddles[size_t(2 * j * stride + 1)];
                    float *a = z + 2 * (base + j);
                    float *b = z + 2 * (base + j + half);
                    const float tr = b[0] * wr - b[1] * wi;
                    const float ti = b[0] * wi + b[1] * wr;
                    b[0] = a[0] - tr;
                    b[1] = a[1] - ti;
                    a[0] += tr;
                    a[1] += ti;
                }
            }
        }
    }

private:
    int m_size;
    std::vector<int> m_reverse;
    std::vector<float> m_twiddles;
};

bool RealFft::isValidSize(int size)
{
    return size >= 8 && size <= 1048576 && (size & (size - 1)) == 0;
}

std::shared_ptr<const RealFft> RealFft::shared(int size)
{
    if (!isValidSize(size))
        return {};
    static std::mutex mutex;
    static std::map<int, std::shared_ptr<const RealFft>> cache;
    std::lock_guard lock(mutex);
    auto &slot = cache[size];
    if (!slot)
        slot = std::make_shared<const RealFft>(size);
    return slot;
}

RealFft::RealFft(int size)
    : m_size(size)
    , m_plan(std::make_unique<ComplexFftPlan>(size / 2))
{
    m_twiddles.resize(size_t(2 * (size / 4 + 1)));
    for (int k = 0; k <= size / 4; ++k) {
        const double a = 2.0 * std::numbers::pi * k / size;
        m_twiddles[size_t(2 * k)] = float(std::cos(a));
        m_twiddles[size_t(2 * k + 1)] = float(std::sin(a));
    }
}

RealFft::~RealFft() = default;

void RealFft::forward(const float *input, float *output) const
{
    const int m = m_size / 2;
    if (output != input)
        std::copy(input, input + m_size, output);
    m_plan->permute(output);
    m_plan->transform(output);

    using C = std::complex<float>;
    auto z = [&](int k) { return C(output[2 * k], output[2 * k + 1]); };
    auto put = [&](int k, C v) { output[2 * k] = v.real(); output[2 * k + 1] = v.imag(); };
    for (int k = 1; k < m / 2; ++k) {
        const C a = z(k), b = std::conj(z(m - k));
        const C e = (a + b) * 0.5f;
        const C o = C(0, -1) * (a - b) * 0.5f;
        const C w(m_twiddles[size_t(2 * k)], -m_twiddles[size_t(2 * k + 1)]);
        put(k, e + w * o);
        put(m - k, std::conj(e - w * o));
    }
    put(m / 2, std::conj(z(m / 2)));
    const float r = output[0], s = output[1];
    put(0, C(r + s, 0));
    put(m, C(r - s, 0));
}

void RealFft::inverse(const float *spectrum, float *output) const
{
    const int m = m_size / 2;
    const float a = 1.0f / float(m);
    std::vector<float> y(static_cast<size_t>(m_size)); // replaced by an allocation-free path when optimised
    for (int k = 1; k < m / 2; ++k) {
        const float cr = spectrum[2 * k], ci = spectrum[2 * k + 1];
        const float dr_ = spectrum[2 * (m - k)], di_ = spectrum[2 * (m - k) + 1];
        const float tc = m_twiddles[size_t(2 * k)], ts = m_twiddles[size_t(2 * k + 1)];
        const float sr = (dr_ + cr) / 2, si = (di_ + ci) / 2, dr = (cr - dr_) / 2, di = (ci - di_) / 2;
        const float t = tc * si + ts * dr, u = tc * dr - ts * si;
        y[size_t(2 * k)] = (sr - t) * a;
        y[size_t(2 * k + 1)] = -(u + di) * a;
        y[size_t(2 * (m - k))] = (t + sr) * a;
        y[size_t(2 * (m - k) + 1)] = -(u - di) * a;
    }
    y[size_t(m)] = spectrum[m] * a;
    y[size_t(m + 1)] = spectrum[m + 1] * a;
    const float r0 = spectrum[0], rm = spectrum[2 * m];
    y[0] = (rm + r0) / 2 * a;
    y[1] = (r0 - rm) * -0.5f * a;
    std::copy(y.begin(), y.end(), output);
    m_plan->permute(output);
    m_plan->transform(output);
    for (int i = 1; i < m_size; i += 2)
        output[i] = -output[i];
}

void powerSpectrum(const float *bins, float *out, int count)
{
    for (int k = 0; k < count; ++k)
        out[k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
}

void magnitudeSpectrum(const float *bins, float *out, int count)
{
    powerSpectrum(bins, out, count);
    for (int k = 0; k < count; ++k)
        out[k] = std::sqrt(out[k]);
}

} // namespace cv::dsp
