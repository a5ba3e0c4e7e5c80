#include "dsp/fx/LookaheadLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

void LookaheadLimiter::DelayLine::pushAll(const float *source, int count)
{
    const uint32_t size = mask + 1;
    if (uint32_t(count) > size) {
        write = (write + uint32_t(count) - size) & mask;
        source += uint32_t(count) - size;
        count = int(size);
    }
    const uint32_t start = (write + 1) & mask;
    const uint32_t first = std::min<uint32_t>(uint32_t(count), size - start);
    std::memcpy(values.data() + start, source, first * sizeof(float));
    std::memcpy(values.data(), source + first, (uint32_t(count) - first) * sizeof(float));
    write = (write + uint32_t(count)) & mask;
}

void LookaheadLimiter::DelayLine::pushRepeated(float value, int count)
{
    const uint32_t size = mask + 1;
    const uint32_t n = std::min<uint32_t>(uint32_t(count), size);
    const uint32_t start = (write + uint32_t(count) - n + 1) & mask;
    const uint32_t first = std::min<uint32_t>(n, size - start);
    std::fill_n(values.data() + start, first, value);
    std::fill_n(values.data(), n - first, value);
    write = (write + uint32_t(count)) & mask;
}

void LookaheadLimiter::DelayLine::copyNewest(float *target, int count) const
{
    const uint32_t start = (write - uint32_t(count) + 1) & mask;
    const uint32_t first = std::min<uint32_t>(uint32_t(count), mask + 1 - start);
    std::memcpy(target, values.data() + start, first * sizeof(float));
    std::memcpy(target + first, values.data(), (uint32_t(count) - first) * sizeof(float));
}

void LookaheadLimiter::PeakWindow::resize(int minimumSize)
{
    const uint32_t size = powerOfTwoAtLeast(std::max(minimumSize, 4));
    peaks.assign(size, 0.0f);
    frames.assign(size, 0);
    mask = size - 1;
    history.resize(minimumSize);
    clear();
}

void LookaheadLimiter::PeakWindow::clear()
{
    front = 0;
    back = 0;
    counter = 0;
    history.clear();
}

void LookaheadLimiter::PeakWindow::append(float peak)
{
    while (back != front && peak >= peaks[(back - 1) & mask])
        --back;
    peaks[back & mask] = peak;
    frames[back & mask] = counter;
    ++back;
}

float LookaheadLimiter::PeakWindow::push(float peak, int window)
{
    append(peak);
    history.push(peak);
    while (frames[front & mask] + window <= counter)
        ++front;
    ++counter;
    return peaks[front & mask];
}

void LookaheadLimiter::PeakWindow::rebuild(int window)
{
    // The queue of the last window - 1 peaks (the next push adds the window's last),
    // oldest first, with their frame numbers. Peaks never seen are 0, which no
    // magnitude is below, so a history younger than the window gives the same maxima.
    front = 0;
    back = 0;
    const core::Frames next = counter;
    for (int age = window - 2; age >= 0; --age) {
        counter = next - 1 - age;
        append(history.back(age));
    }
    counter = next;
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

    const size_t span = size_t(m_capacity) + 2 + kChunk;
    m_peakScratch.assign(span, 0.0f);
    m_prefix.assign(span, 0.0f);
    m_suffix.assign(span, 0.0f);
    m_largest.assign(kChunk, 0.0f);
    for (std::vector<float> &gains : m_chunkGains)
        gains.assign(kChunk, 1.0f);
    m_chunkCeilings.assign(size_t(m_detectorLatency) + size_t(m_capacity) + kChunk, 0.0f);
    m_delayed.assign(size_t(m_detectorLatency) + size_t(m_capacity) + kChunk, 0.0f);
    m_upsampled.assign(truePeak ? size_t(kChunk) * size_t(m_factor) : 0, 0.0f);
    m_queuesStale = false;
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
    m_queuesStale = false;
}

float LookaheadLimiter::gainFor(int channel, float peak, float ceiling)
{
    const size_t c = size_t(channel);
    const float largest = m_windows[c].push(peak, window());
    const float wanted = largest > ceiling ? ceiling / largest : 1.0f;

    float g = m_gains[c];
    if (wanted < g)
        g = wanted;
    else
        g = g * (1.0f - m_release) + wanted * m_release; // as processChunk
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
    if (m_ceilingLine.values.empty())
        return 1.0f; // never prepared: no lines to delay through, the frame passes
    if (m_queuesStale) {
        for (PeakWindow &w : m_windows)
            w.rebuild(window());
        m_queuesStale = false;
    }
    const int n = std::clamp(channels, 0, kMaxChannels);
    std::array<float, kMaxChannels> peaks;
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

    std::array<float, kMaxChannels> gains;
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
        samples[j] = y > delayedCeiling ? delayedCeiling : (y < -delayedCeiling ? -delayedCeiling : y);
    }
    return smallest;
}

float LookaheadLimiter::processBlock(float *const *channels, int channelCount, core::Frames frames, float ceiling)
{
    const int n = std::clamp(channelCount, 0, kMaxChannels);
    float smallest = 1.0f;
    // Lines that were written with fewer channels before have moved apart; such a
    // stream takes the frame path.
    bool inStep = true;
    for (int c = 1; c < n; ++c)
        inStep = inStep && m_audio[size_t(c)].write == m_audio[0].write;
    if (n == 0 || !inStep || m_peakScratch.empty()) {
        float frame[kMaxChannels];
        for (core::Frames i = 0; i < frames; ++i) {
            for (int c = 0; c < n; ++c)
                frame[c] = channels[c][i];
            smallest = std::min(smallest, processFrame(frame, n, ceiling));
            for (int c = 0; c < n; ++c)
                channels[c][i] = frame[c];
        }
        return smallest;
    }
    for (core::Frames done = 0; done < frames; done += kChunk)
        smallest = std::min(
            smallest, processChunk(channels, n, done, int(std::min<core::Frames>(kChunk, frames - done)), ceiling));
    return smallest;
}

// The steps of processFrame for a chunk, reordered into passes: peaks, window maxima
// (van Herk / Gil-Werman: the maximum of any window is the larger of a suffix maximum
// and a prefix maximum of the two aligned segments it spans, so no data-dependent
// branches), the gain recursion, then the delayed output. The arithmetic is that of
// processFrame, so both paths give the same samples.
float LookaheadLimiter::processChunk(float *const *channels, int n, core::Frames offset, int frames, float ceiling)
{
    const int w = window();
    const int delay = latencyFrames();
    const int detectors = m_linked ? 1 : n;
    const int span = w - 1 + frames;
    float smallest = 1.0f;

    for (int d = 0; d < detectors; ++d) {
        PeakWindow &queue = m_windows[size_t(d)];
        float *peaks = m_peakScratch.data();
        queue.history.copyNewest(peaks, w - 1);
        float *current = peaks + (w - 1);

        // Peaks of this chunk: the detector's own channel, or the loudest of all.
        const int first = m_linked ? 0 : d;
        const int last = m_linked ? n : d + 1;
        std::fill(current, current + frames, 0.0f);
        for (int c = first; c < last; ++c) {
            const float *x = channels[c] + offset;
            if (m_truePeakActive) {
                float *up = m_upsampled.data();
                m_oversamplers[size_t(c)].upsample(x, frames, up);
                for (int i = 0; i < frames; ++i) {
                    float peak = 0.0f;
                    for (int k = 0; k < m_factor; ++k)
                        peak = std::max(peak, std::fabs(up[i * m_factor + k]));
                    current[i] = std::max(current[i], peak);
                }
            } else {
                for (int i = 0; i < frames; ++i)
                    current[i] = std::max(current[i], std::fabs(x[i]));
            }
        }
        queue.history.pushAll(current, frames);
        queue.counter += frames;

        // Each running maximum is a chain of dependent steps; walking all segments side
        // by side runs their chains in parallel.
        float *prefix = m_prefix.data();
        float *suffix = m_suffix.data();
        const int whole = span / w; // segments of full length; a shorter one may follow
        for (int k = 0; k < whole; ++k) {
            prefix[k * w] = peaks[k * w];
            suffix[k * w + w - 1] = peaks[k * w + w - 1];
        }
        for (int o = 1; o < w; ++o)
            for (int k = 0; k < whole; ++k) {
                const int j = k * w + o;
                prefix[j] = std::max(prefix[j - 1], peaks[j]);
                const int r = k * w + w - 1 - o;
                suffix[r] = std::max(suffix[r + 1], peaks[r]);
            }
        if (const int s = whole * w; s < span) {
            float run = peaks[s];
            prefix[s] = run;
            for (int j = s + 1; j < span; ++j)
                prefix[j] = run = std::max(run, peaks[j]);
            run = peaks[span - 1];
            suffix[span - 1] = run;
            for (int j = span - 2; j >= s; --j)
                suffix[j] = run = std::max(run, peaks[j]);
        }
        float *largest = m_largest.data();
        for (int i = 0; i < frames; ++i)
            largest[i] = std::max(suffix[i], prefix[i + w - 1]);

        DelayLine &history = m_gainHistory[size_t(d)];
        float *gains = m_chunkGains[size_t(d)].data();
        float g = m_gains[size_t(d)];
        double sum = m_gainSums[size_t(d)];
        const float release = m_release;
        const int lookAhead = m_lookAhead;
        // Written as selects rather than branches: on programme material the attack and
        // release alternate unpredictably. min(1, c / B) is c / B when B > c and 1
        // otherwise (also for B = 0, where c / B is infinite), as in gainFor.
        // The release g + (b - g) r as g (1 - r) + b r: the same value, but g passes
        // through one multiply and one add per frame instead of three steps, and that
        // chain is what bounds the speed of this loop.
        const float keep = 1.0f - release;
        float *historyValues = history.values.data();
        const uint32_t historyMask = history.mask;
        uint32_t historyWrite = history.write;
        for (int i = 0; i < frames; ++i) {
            const float quotient = ceiling / largest[i];
            const float wanted = quotient < 1.0f ? quotient : 1.0f;
            const float released = g * keep + wanted * release;
            g = wanted < g ? wanted : released;
            g = (g > 0.999999f) & (wanted >= 1.0f) ? 1.0f : g;
            const float reduction = 1.0f - g;
            historyWrite = (historyWrite + 1) & historyMask;
            historyValues[historyWrite] = reduction;
            sum += double(reduction) - double(historyValues[(historyWrite - uint32_t(lookAhead)) & historyMask]);
            sum = sum < 1e-12 ? 0.0 : sum;
            gains[i] = float(1.0 - sum / lookAhead);
        }
        history.write = historyWrite;
        for (int i = 0; i < frames; ++i)
            smallest = std::min(smallest, gains[i]);
        m_gains[size_t(d)] = g;
        m_gainSums[size_t(d)] = sum;
    }
    m_queuesStale = true;

    // The delayed streams laid out flat: the last `delay` values of a line, then the
    // chunk, so frame i reads index i.
    float *ceilings = m_chunkCeilings.data();
    m_ceilingLine.copyNewest(ceilings, delay);
    std::fill_n(ceilings + delay, frames, ceiling);
    m_ceilingLine.pushRepeated(ceiling, frames);
    float *delayed = m_delayed.data();
    for (int c = 0; c < n; ++c) {
        DelayLine &line = m_audio[size_t(c)];
        float *x = channels[c] + offset;
        line.copyNewest(delayed, delay);
        std::memcpy(delayed + delay, x, size_t(frames) * sizeof(float));
        line.pushAll(x, frames);
        const float *gains = m_chunkGains[size_t(m_linked ? 0 : c)].data();
        for (int i = 0; i < frames; ++i) {
            const float y = delayed[i] * gains[i];
            const float limit = ceilings[i];
            x[i] = y > limit ? limit : (y < -limit ? -limit : y);
        }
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
    // In place the output lags by `delay`: move it back and feed `delay` frames of
    // silence to flush out the end.
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[size_t(c)] = buffer->channel(c);
    limiter.processBlock(pointers.data(), channels, frames, ceiling);
    std::vector<float> tail(size_t(delay) * size_t(channels), 0.0f);
    for (int c = 0; c < channels; ++c) {
        float *x = buffer->channel(c);
        if (frames > delay)
            std::memmove(x, x + delay, size_t(frames - delay) * sizeof(float));
        pointers[size_t(c)] = tail.data() + size_t(c) * size_t(delay);
    }
    limiter.processBlock(pointers.data(), channels, delay, ceiling);
    // Tail frame t is output frame frames - delay + t.
    const core::Frames skip = std::max<core::Frames>(0, delay - frames);
    for (int c = 0; c < channels; ++c)
        std::memcpy(buffer->channel(c) + (frames - delay + skip), pointers[size_t(c)] + skip,
                    size_t(delay - skip) * sizeof(float));
}

} // namespace cv::dsp::fx
