#include "dsp/SpectrogramRenderer.h"

#include "dsp/BlockReader.h"
#include "dsp/RealFft.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace cv::dsp {

namespace {

constexpr float kSpectrogramFloorDb = -144.0f;
constexpr float kSpectrogramFloorPower = 3.981072e-15f; // 10^-14.4
// Wide columns are sampled by at most this many FFTs rather than analysed whole.
constexpr int kMaxSubFrames = 4;
// The most work between two looks at the cancel, in samples windowed and transformed and
// band values mapped: a few milliseconds. At most 16 columns all the same, and at least one
// (four FFTs of 65536 samples take about as long).
constexpr int kWorkPerLook = 1 << 17;
constexpr int kMaxColumnsPerLook = 16;

// 10 log10(v) for v > 0 through a polynomial in the mantissa: a library logarithm per bin
// would dominate the cost of a column. Good to about 1e-4 dB.
inline float fastDb(float v)
{
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const float e = float(int((bits >> 23) & 0xff) - 127);
    const float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
    const float log2v
        = e + (m - 1.0f) * (1.0f + (m - 2.0f) * (((0.045300376f * m - 0.2861662f) * m + 0.70531374f) * m - 0.9066995f));
    return 3.0103f * log2v;
}

} // namespace

SpectrogramRenderer::SpectrogramRenderer(int sampleRate, const SpectrogramSettings &s)
    : m_sampleRate(sampleRate)
    , m_settings(s)
{
    if (sampleRate <= 0 || !RealFft::isValidSize(s.fftSize) || s.bands <= 0)
        return;
    const double nyquist = sampleRate / 2.0;
    m_maxHz = (s.maxHz > 0.0 && s.maxHz <= nyquist) ? s.maxHz : nyquist;
    m_minHz = s.minHz > m_maxHz ? m_maxHz : std::max(s.minHz, 0.0);
    if (s.scale == FrequencyLogarithmic)
        m_minHz = std::max(m_minHz, 1.0);
    if (!(m_minHz < m_maxHz))
        return;

    const int k = s.fftSize;
    m_fft = RealFft::shared(k);
    m_windowSamples = makeWindow(s.window, k, true, s.kaiserBeta);
    const double sum = meanOf(m_windowSamples.data(), k) * k;
    m_norm = 4.0 / (sum * sum);
    m_bandMap = BandMap::build(k / 2 + 1, double(sampleRate) / k, s.scale, m_minHz, m_maxHz, s.bands);
    m_valid = true;
}

SpectrogramRenderer::~SpectrogramRenderer() = default;

bool SpectrogramRenderer::computeColumns(core::AudioSource &source, int channel, double x, qint64 first,
                                         int columns, float *out, const SpectrogramCancelFn &cancel) const
{
    if (!m_valid || !(x > 0.0) || channel < 0 || channel >= source.channelCount() || columns < 0)
        return false;
    const int k = m_settings.fftSize;
    const int h = k / 2;
    const int subFrames = x <= k ? 1 : int(std::min<double>(std::ceil(x / k), kMaxSubFrames));
    BlockReader reader(source, x < k ? 65536 : k);

    std::vector<float> buffer(size_t(k + 2));
    std::vector<float> power(size_t(h + 1));
    std::vector<float> bands(size_t(m_settings.bands));
    const float *window = m_windowSamples.data();
    const float norm = float(m_norm);
    const int columnsPerLook = std::clamp(kWorkPerLook / (k * subFrames + m_settings.bands), 1, kMaxColumnsPerLook);

    for (int c = 0; c < columns; ++c) {
        if (c % columnsPerLook == 0 && cancel && cancel())
            return false;
        for (int m = 0; m < subFrames; ++m) {
            const double at = std::floor((double(first) + c + (m + 0.5) / subFrames) * x);
            // Far beyond any audio the position would not fit a frame index.
            if (!(std::abs(at) < 4e18))
                return false;
            const qint64 centre = qint64(at);
            const float *const *data = reader.read(centre - h, k);
            if (!data)
                return false;
            const float *samples = data[channel];
            float *b = buffer.data();
            for (int i = 0; i < k; ++i)
                b[i] = samples[i] * window[i];
            m_fft->forward(b, b);
            float *p = power.data();
            if (m == 0) {
                for (int i = 0; i <= h; ++i)
                    p[i] = b[2 * i] * b[2 * i] + b[2 * i + 1] * b[2 * i + 1];
            } else {
                // Peak hold across the sub-frames, so that a short event in a wide column shows.
                for (int i = 0; i <= h; ++i)
                    p[i] = std::max(p[i], b[2 * i] * b[2 * i] + b[2 * i + 1] * b[2 * i + 1]);
            }
        }
        float *p = power.data();
        // DC and Nyquist have no mirror image in the half spectrum.
        p[0] *= 0.25f;
        p[h] *= 0.25f;
        for (int i = 0; i <= h; ++i) {
            const float v = norm * p[i];
            p[i] = v <= kSpectrogramFloorPower ? kSpectrogramFloorDb : fastDb(v);
        }
        m_bandMap.apply(p, bands.data());
        for (int band = 0; band < m_settings.bands; ++band)
            out[size_t(band) * size_t(columns) + size_t(c)] = bands[size_t(band)];
    }
    return true;
}

std::shared_ptr<SpectrogramTile> SpectrogramRenderer::renderTile(core::AudioSource &source, int channel,
                                                                 double framesPerColumn, qint64 tileIndex,
                                                                 int columns, const SpectrogramCancelFn &cancel) const
{
    if (!m_valid || columns < 1)
        return nullptr;
    auto tile = std::make_shared<SpectrogramTile>();
    tile->columns = columns;
    tile->rows = m_settings.bands;
    tile->firstColumn = tileIndex * columns;
    tile->levels.assign(size_t(m_settings.bands) * size_t(columns), kSpectrogramFloorDb);
    if (!computeColumns(source, channel, framesPerColumn, tile->firstColumn, columns, tile->levels.data(), cancel))
        return nullptr;
    return tile;
}

double SpectrogramRenderer::frequencyAtRow(double row) const
{
    return frequencyAt(row, m_settings.bands, m_settings.scale, m_minHz, m_maxHz);
}

double SpectrogramRenderer::positionOfFrequency(double hz) const
{
    return dsp::positionOfFrequency(hz, m_settings.bands, m_settings.scale, m_minHz, m_maxHz);
}

} // namespace cv::dsp
