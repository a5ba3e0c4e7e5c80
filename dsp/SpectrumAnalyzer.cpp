/*
 * Gathers audio a hop at a time, averages the power spectra of windowed frames and hands dB traces
 * to a reader. push() fills the end of a sliding input buffer and runs analyzeFrame() whenever a
 * hop is complete, so one long block can yield several frames. analyzeFrame() fills the slot the
 * writer owns and swaps it with the middle one, from which latest() takes it by a swap of its own.
 * configure() must come first, as push() does nothing without an FFT plan.
 */
#include "dsp/SpectrumAnalyzer.h"

#include "dsp/RealFft.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

namespace {
constexpr float kSpectrumFloorDb = -144.0f;
constexpr float kSpectrumFloorPower = 3.981072e-15f; // 10^-14.4
constexpr int kFreshBit = 4;
} // namespace

SpectrumAnalyzer::SpectrumAnalyzer() = default;
SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::configure(int sampleRate, const SpectrumSettings &settings)
{
    m_sampleRate = sampleRate < 1 ? 48000 : sampleRate;
    m_settings = settings;
    if (!RealFft::isValidSize(m_settings.fftSize))
        m_settings.fftSize = 4096;
    const int k = m_settings.fftSize;
    const size_t bins = size_t(k / 2 + 1);
    m_hop = m_settings.hopSize();

    m_fft = RealFft::shared(k);
    m_windowSamples = makeWindow(m_settings.window, k, true, m_settings.kaiserBeta);
    // s is the sum of the window's samples. A sine of amplitude 1 centred on a bin gives a
    // magnitude of s / 2 and a power of s x s / 4, which this factor scales to 1, or 0 dB.
    const double s = meanOf(m_windowSamples.data(), k) * k;
    m_norm = s > 0.0 ? 4.0 / (s * s) : 0.0;

    m_fifo.assign(size_t(k), 0.0f);
    m_fftBuffer.assign(size_t(k + 2), 0.0f);
    m_averagedPower.assign(bins, 0.0f);
    m_peakHold.assign(bins, kSpectrumFloorDb);
    for (Slot &slot : m_slots) {
        slot.sequence = 0;
        slot.levels.assign(bins, kSpectrumFloorDb);
        slot.peaks.assign(bins, kSpectrumFloorDb);
    }
    m_filled = 0;
    m_frameSequence = 0;
    m_primed = false;
}

void SpectrumAnalyzer::reset()
{
    std::fill(m_fifo.begin(), m_fifo.end(), 0.0f);
    m_filled = 0;
    m_primed = false;
}

void SpectrumAnalyzer::push(const float *const *channels, int channelCount, int frames) noexcept
{
    if (!m_fft || channelCount <= 0 || !channels)
        return;
    const int k = m_settings.fftSize;
    const float scale = 1.0f / float(channelCount);
    int pos = 0;
    while (pos < frames) {
        const int take = std::min(m_hop - m_filled, frames - pos);
        // New samples go into the last hop of the buffer: with k = 4096 and a hop of 2048, writing
        // starts at 2048, behind the older samples.
        float *dst = m_fifo.data() + m_filled + k - m_hop;
        if (channelCount == 1) {
            std::copy(channels[0] + pos, channels[0] + pos + take, dst);
        } else {
            for (int i = 0; i < take; ++i) {
                float sum = 0.0f;
                for (int c = 0; c < channelCount; ++c)
                    sum += channels[c][pos + i];
                dst[i] = sum * scale;
            }
        }
        m_filled += take;
        pos += take;
        if (m_filled == m_hop) {
            analyzeFrame();
            // Keeps the newest k - hop samples as the start of the next frame, which is what makes
            // frames overlap.
            std::copy(m_fifo.begin() + m_hop, m_fifo.end(), m_fifo.begin());
            m_filled = 0;
        }
    }
}

void SpectrumAnalyzer::analyzeFrame()
{
    const int k = m_settings.fftSize;
    const int h = k / 2;
    float *buf = m_fftBuffer.data();
    for (int i = 0; i < k; ++i)
        buf[i] = m_windowSamples[size_t(i)] * m_fifo[size_t(i)];
    m_fft->forward(buf, buf);

    // The first frame after configure() or reset() takes c = 0 and replaces the average instead of
    // blending with old values. With a hop of 2048 at 48000 Hz and 0.3 s, c is about 0.87.
    const float c = (m_averagingSeconds > 0.0f && m_primed)
        ? std::exp(-(float(m_hop) / float(m_sampleRate)) / m_averagingSeconds)
        : 0.0f;
    for (int b = 0; b <= h; ++b) {
        const float re = buf[2 * b];
        const float im = buf[2 * b + 1];
        // A non-finite sample from a faulty effect counts as silence: once in the average it
        // would stay there for good, since even the restart after reset() multiplies it by 0.
        const float power = std::isfinite(re * re + im * im) ? re * re + im * im : 0.0f;
        m_averagedPower[size_t(b)] = c > 0.0f ? power * (1.0f - c) + c * m_averagedPower[size_t(b)] : power;
    }
    m_primed = true;

    Slot &slot = m_slots[m_writeIndex];
    for (int b = 0; b <= h; ++b) {
        const size_t i = size_t(b);
        // DC and Nyquist have no mirror image in the half spectrum, so their power counts once.
        const double v = m_norm * m_averagedPower[i] * ((b == 0 || b == h) ? 0.25 : 1.0);
        const float level = v <= kSpectrumFloorPower ? kSpectrumFloorDb : float(10.0 * std::log10(v));
        slot.levels[i] = level;
        // The hold lives outside the slots because they rotate: a published slot gets a full copy,
        // whichever frame it held before.
        m_peakHold[i] = std::max(m_peakHold[i], level);
        slot.peaks[i] = m_peakHold[i];
    }
    slot.sequence = ++m_frameSequence;
    // The sequentially consistent exchange orders the slot's contents before the reader
    // can take it; the slot handed back is one the reader has let go of.
    m_writeIndex = m_shared.exchange(m_writeIndex + kFreshBit) & 3;
}

const SpectrumAnalyzer::Slot &SpectrumAnalyzer::latest()
{
    // Without a fresh frame the reader keeps its slot; exchanging anyway would bring back the one
    // it gave up earlier, with older contents.
    if (m_shared.load() & kFreshBit)
        m_readIndex = m_shared.exchange(m_readIndex) & 3;
    return m_slots[m_readIndex];
}

} // namespace cv::dsp
