#include "dsp/fx/LookaheadLimiter.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {

uint32_t powerOfTwoAtLeast(int size)
{
    uint32_t n = 1;
    while (n < uint32_t(std::max(size, 1)))
        n <<= 1;
    return n;
}

// The oversampler settings of the true-peak detector: enough stop band that images do
// not read as peaks, short enough to keep the added latency to a few frames.
constexpr int kTapsPerPhase = 24;
constexpr double kAttenuationDb = 90.0;

} // namespace

void LookaheadLimiter::DelayLine::resize(int minimumSize)
{
    const uint32_t size = powerOfTwoAtLeast(minimumSize);
    values.assign(size, 0.0f);
    mask = size - 1;
    write = 0;
}

void LookaheadLimiter::DelayLine::clear()
{
    std::fill(values.begin(), values.end(), 0.0f);
    write = 0;
}

void LookaheadLimiter::PeakWindow::resize(int minimumSize)
{
    const uint32_t size = powerOfTwoAtLeast(std::max(minimumSize, 4));
    peaks.assign(size, 0.0f);
    frames.assign(size, 0);
    mask = size - 1;
    clear();
}

void LookaheadLimiter::PeakWindow::clear()
{
    front = 0;
    back = 0;
    counter = 0;
}

float LookaheadLimiter::PeakWindow::push(float peak, int window)
{
    while (back != front && peak >= peaks[(back - 1) & mask])
        --back;
    peaks[back & mask] = peak;
    frames[back & mask] = counter;
    ++back;
    while (frames[front & mask] + window <= counter)
        ++front;
    ++counter;
    return peaks[front & mask];
}

LookaheadLimiter::LookaheadLimiter()
{
    m_gains.fill(1.0f);
}

void LookaheadLimiter::prepare(double sampleRate, int capacity, bool truePeak)
{
    m_sampleRate = sampleRate;
    m_capacity = capacity < 3 ? 2 : capacity;
    m_detectorLatency = 0;
    m_truePeakPrepared = truePeak;
    m_factor = sampleRate < 80000.0 ? 4 : sampleRate < 160000.0 ? 2 : 1;

    if (truePeak) {
        for (Oversampler &oversampler : m_oversamplers)
            oversampler.prepare(m_factor, kTapsPerPhase, kAttenuationDb);
        // The detector's delay is measured rather than derived, so it stays right
        // whatever the oversampler's filter layout is.
        Oversampler probe;
        probe.prepare(m_factor, kTapsPerPhase, kAttenuationDb);
        std::vector<float> impulse(48, 0.0f);
        impulse[0] = 1.0f;
        std::vector<float> response(impulse.size() * size_t(m_factor));
        probe.upsample(impulse.data(), int(impulse.size()), response.data());
        size_t best = 0;
        for (size_t i = 1; i < response.size(); ++i)
            if (std::fabs(response[i]) > std::fabs(response[best]))
                best = i;
        m_detectorLatency = int(best) / m_factor;
    }

    for (int c = 0; c < kMaxChannels; ++c) {
        m_audio[size_t(c)].resize(m_detectorLatency + m_capacity + 5);
        m_gainHistory[size_t(c)].resize(m_capacity + 5);
        m_windows[size_t(c)].resize(m_capacity + 5);
        m_gainSums[size_t(c)] = 0.0;
        m_gains[size_t(c)] = 1.0f;
    }
    m_ceilingLine.resize(m_detectorLatency + m_capacity + 5);
    m_lookAhead = std::min(m_capacity, m_lookAhead);
}

bool LookaheadLimiter::configure(int lookAheadFrames, double releaseMs, bool truePeak, bool linked)
{
    const int lookAhead = std::clamp(lookAheadFrames, 1, m_capacity);
    const bool active = truePeak && m_truePeakPrepared;
    const bool changed = lookAhead != m_lookAhead || active != m_truePeakActive || linked != m_linked;
    m_lookAhead = lookAhead;
    m_truePeakActive = active;
    m_linked = linked;
    m_release = releaseMs <= 0.0 ? 1.0f : float(1.0 - std::exp(-1.0 / (releaseMs * 0.001 * m_sampleRate)));
    return changed;
}

void LookaheadLimiter::reset()
{
    for (int c = 0; c < kMaxChannels; ++c) {
        m_audio[size_t(c)].clear();
        m_gainHistory[size_t(c)].clear();
        m_windows[size_t(c)].clear();
        m_gainSums[size_t(c)] = 0.0;
        m_gains[size_t(c)] = 1.0f;
        if (m_truePeakPrepared)
            m_oversamplers[size_t(c)].reset();
    }
    m_ceilingLine.clear();
}

float LookaheadLimiter::gainFor(int channel, float peak, float ceiling)
{
    const size_t c = size_t(channel);
    const int window = m_lookAhead + 1 + (m_truePeakActive ? 1 : 0);
    const float largest = m_windows[c].push(peak, window);
    const float wanted = largest > ceiling ? ceiling / largest : 1.0f;

    float g = m_gains[c];
    if (wanted < g)
        g = wanted;
    else
        g += (wanted - g) * m_release;
    if (g > 0.999999f && wanted >= 1.0f)
        g = 1.0f;
    m_gains[c] = g;

    // The average over the look-ahead turns the instant attack into a ramp that has
    // reached the peak's gain when the peak leaves the delay. The sum takes exactly the
    // float that the history stores, so adding and later removing it cannot drift.
    const float reduction = 1.0f - g;
    DelayLine &history = m_gainHistory[c];
    history.push(reduction);
    double sum = m_gainSums[c] + double(reduction) - double(history.back(m_lookAhead));
    if (sum < 1e-12)
        sum = 0.0;
    m_gainSums[c] = sum;
    return float(1.0 - sum / m_lookAhead);
}

float LookaheadLimiter::processFrame(float *samples, int channels, float ceiling)
{
    const int n = std::clamp(channels, 0, kMaxChannels);
    std::array<float, kMaxChannels> peaks{};
    float overall = 0.0f;
    for (int j = 0; j < n; ++j) {
        float peak;
        if (m_truePeakActive) {
            float up[16];
            m_oversamplers[size_t(j)].upsample(samples + j, 1, up);
            peak = 0.0f;
            for (int k = 0; k < m_factor; ++k)
                peak = std::max(peak, std::fabs(up[k]));
        } else {
            peak = std::fabs(samples[j]);
        }
        peaks[size_t(j)] = peak;
        overall = std::max(overall, peak);
    }

    const int delay = latencyFrames();
    m_ceilingLine.push(ceiling);
    const float delayedCeiling = m_ceilingLine.back(delay);

    std::array<float, kMaxChannels> gains{};
    float smallest = 1.0f;
    if (m_linked) {
        const float h = gainFor(0, overall, ceiling);
        gains.fill(h);
        smallest = h;
    } else {
        for (int j = 0; j < n; ++j) {
            gains[size_t(j)] = gainFor(j, peaks[size_t(j)], ceiling);
            smallest = std::min(smallest, gains[size_t(j)]);
        }
    }

    for (int j = 0; j < n; ++j) {
        DelayLine &line = m_audio[size_t(j)];
        line.push(samples[j]);
        const float y = line.back(delay) * gains[size_t(j)];
        samples[j] = std::clamp(y, -delayedCeiling, delayedCeiling);
    }
    return smallest;
}

void LookaheadLimiter::limitBuffer(core::AudioBuffer *buffer, double sampleRate, float ceiling)
{
    if (!buffer || buffer->frames <= 0 || buffer->channels <= 0)
        return;
    const int lookAhead = std::max<int>(int(std::lround(sampleRate * 0.005)), 1);
    LookaheadLimiter limiter;
    limiter.prepare(sampleRate, lookAhead + 1, true);
    limiter.configure(lookAhead, 50.0, true, true);
    limiter.reset();

    const int channels = std::min(buffer->channels, kMaxChannels);
    const core::Frames frames = buffer->frames;
    const core::Frames delay = limiter.latencyFrames();
    float frame[kMaxChannels];
    for (core::Frames i = 0; i < frames + delay; ++i) {
        for (int c = 0; c < channels; ++c)
            frame[c] = i < frames ? buffer->channel(c)[i] : 0.0f;
        limiter.processFrame(frame, channels, ceiling);
        if (i >= delay)
            for (int c = 0; c < channels; ++c)
                buffer->channel(c)[i - delay] = frame[c];
    }
}

} // namespace cv::dsp::fx
