#pragma once

#include "core/AudioBuffer.h"
#include "dsp/Oversampler.h"

#include <array>
#include <cstdint>
#include <vector>

namespace cv::dsp::fx {

// Brick-wall peak limiter driven one frame (all channels of one instant) at a time.
// The gain that keeps the loudest peak of the look-ahead window under the ceiling
// attacks at once, releases exponentially and is averaged over the look-ahead, so it
// has fully come down by the time the peak leaves the delay; a final clip at the
// ceiling catches what the smoothing cannot. Everything is sized in prepare;
// configure, reset and processFrame allocate nothing. At most 8 channels.
class LookaheadLimiter
{
public:
    static constexpr int kMaxChannels = 8;

    LookaheadLimiter();

    // Sizes the buffers for look-aheads up to `capacity` frames (at least 2) and, with
    // `truePeak`, prepares the oversampling detectors. Discards all earlier state.
    void prepare(double sampleRate, int capacity, bool truePeak);
    // Sets the run-time settings; true when the look-ahead, the active true-peak state
    // or the linking changed, so the latency may differ and the caller should reset.
    bool configure(int lookAheadFrames, double releaseMs, bool truePeak, bool linked);
    void reset();

    // Replaces the frame in place by the limited frame latencyFrames() earlier and
    // returns the smallest gain applied to it (1 when nothing was reduced).
    float processFrame(float *samples, int channels, float ceiling);
    // processFrame over `frames` frames of planar channels with one ceiling; the same
    // result, in a loop that keeps the limiter's state in registers. Returns the
    // smallest gain of the block.
    float processBlock(float *const *channels, int channelCount, core::Frames frames, float ceiling);

    int latencyFrames() const { return m_lookAhead + (m_truePeakActive ? m_detectorLatency : 0); }
    int lookAhead() const { return m_lookAhead; }
    int capacity() const { return m_capacity; }
    int detectorLatency() const { return m_detectorLatency; }
    int oversamplingFactor() const { return m_factor; }
    bool truePeakActive() const { return m_truePeakActive; }

    // Limits a whole buffer in place under `ceiling` (a factor) with true-peak
    // detection, 5 ms look-ahead and 50 ms release; its audio is not delayed.
    static void limitBuffer(core::AudioBuffer *buffer, double sampleRate, float ceiling);

private:
    struct DelayLine {
        std::vector<float> values;
        uint32_t mask = 0;
        uint32_t write = 0;

        void resize(int minimumSize);
        void clear();
        void push(float value)
        {
            write = (write + 1) & mask;
            values[write] = value;
        }
        float back(int frames) const { return values[(write - uint32_t(frames)) & mask]; }
        // As `count` pushes of `source` (or of one value); only the newest size() stay.
        void pushAll(const float *source, int count);
        void pushRepeated(float value, int count);
        // The newest `count` values (at most the size), oldest first.
        void copyNewest(float *target, int count) const;
    };

    // Frame numbers rise and peaks fall from front to back, so the front is the
    // largest peak still inside the window. `history` keeps the plain peaks as well:
    // the block path works from them and the queue is rebuilt from them after it.
    struct PeakWindow {
        std::vector<float> peaks;
        std::vector<core::Frames> frames;
        uint32_t mask = 0;
        uint32_t front = 0;
        uint32_t back = 0; // one past the last entry
        core::Frames counter = 0;
        DelayLine history;

        void resize(int minimumSize);
        void clear();
        void append(float peak);
        float push(float peak, int window);
        void rebuild(int window);
    };

    int window() const { return m_lookAhead + 1 + (m_truePeakActive ? 1 : 0); }
    float gainFor(int channel, float peak, float ceiling);
    float processChunk(float *const *channels, int channelCount, core::Frames offset, int frames, float ceiling);

    // Frames the block path handles at once; its scratch is sized for this in prepare.
    static constexpr int kChunk = 1024;

    double m_sampleRate = 48000.0;
    int m_capacity = 2;
    int m_lookAhead = 1;
    int m_detectorLatency = 0;
    int m_factor = 4;
    bool m_truePeakActive = false;
    bool m_truePeakPrepared = false;
    bool m_linked = true;
    float m_release = 1.0f;
    std::array<Oversampler, kMaxChannels> m_oversamplers;
    std::array<DelayLine, kMaxChannels> m_audio;
    std::array<DelayLine, kMaxChannels> m_gainHistory;
    DelayLine m_ceilingLine;
    std::array<PeakWindow, kMaxChannels> m_windows;
    std::array<double, kMaxChannels> m_gainSums{};
    std::array<float, kMaxChannels> m_gains{};
    // The queues no longer match the histories after a block went the block path.
    bool m_queuesStale = false;
    // Block-path scratch: peaks with the window's history in front, prefix and suffix
    // maxima of the window segments, window maxima, gains per channel, delayed ceilings
    // and oversampled input.
    std::vector<float> m_peakScratch;
    std::vector<float> m_prefix;
    std::vector<float> m_suffix;
    std::vector<float> m_largest;
    std::array<std::vector<float>, kMaxChannels> m_chunkGains;
    std::vector<float> m_chunkCeilings;
    std::vector<float> m_delayed;
    std::vector<float> m_upsampled;
};

} // namespace cv::dsp::fx
