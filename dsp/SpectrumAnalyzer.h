#pragma once

#include "dsp/SpectrumSettings.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <vector>

namespace cv::dsp {

class RealFft;

// The live spectrum of what the engine plays. The audio thread pushes every block it plays;
// every hop a windowed frame of the mono mix is analysed into a level trace and a peak-hold
// trace (dB per FFT bin, 0 dB for a full-scale sine) and published through a lock-free
// triple buffer that one reader thread (the GUI) takes frames from. Neither side ever waits,
// and push neither allocates nor locks.
class SpectrumAnalyzer
{
public:
    struct Slot
    {
        qint64 sequence = 0; // frame number of what it holds; 0 = nothing yet
        std::vector<float> levels;
        std::vector<float> peaks;
    };

    SpectrumAnalyzer();
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer &) = delete;
    SpectrumAnalyzer &operator=(const SpectrumAnalyzer &) = delete;

    // Sizes every buffer and restarts the traces, peak hold and frame count. Only on an
    // analyser the audio thread is not using. An invalid FFT size becomes 4096, a sample
    // rate below 1 becomes 48000.
    void configure(int sampleRate, const SpectrumSettings &settings);
    // Time constant of the exponential averaging; 0 or less averages nothing. Set right
    // after configure, before the analyser is handed to the audio thread.
    void setAveragingSeconds(float seconds) { m_averagingSeconds = seconds; }

    // Audio thread. Several channels are analysed as their mean.
    void push(const float *const *channels, int channelCount, int frames) noexcept;
    // Audio thread: forgets the input history and the averaging (playback jumped); the peak
    // hold and the published frames stay.
    void reset();

    // Reader thread: takes the newest published frame when there is one and returns the
    // slot the reader holds; it stays untouched until the next call. Its sequence is 0
    // until the first frame.
    const Slot &latest();

    int sampleRate() const { return m_sampleRate; }
    const SpectrumSettings &settings() const { return m_settings; }
    int hop() const { return m_hop; }
    int binCount() const { return m_settings.fftSize / 2 + 1; }
    qint64 frameSequence() const { return m_frameSequence; }
    float averagingSeconds() const { return m_averagingSeconds; }
    bool isConfigured() const { return m_fft != nullptr; }

private:
    void analyzeFrame();

    int m_sampleRate = 48000;
    SpectrumSettings m_settings;
    int m_hop = 2048;
    int m_filled = 0;
    qint64 m_frameSequence = 0;
    bool m_primed = false;
    double m_norm = 1.0;
    std::shared_ptr<const RealFft> m_fft;
    std::vector<float> m_windowSamples;
    std::vector<float> m_fifo;
    std::vector<float> m_fftBuffer;
    std::vector<float> m_averagedPower;
    std::vector<float> m_peakHold;
    float m_averagingSeconds = 0.0f;
    Slot m_slots[3];
    // Index of the middle slot, plus 4 while it holds a frame the reader has not taken.
    std::atomic<int> m_shared{1};
    int m_writeIndex = 0; // audio thread only
    int m_readIndex = 2;  // reader thread only
};

// One published frame of the live analyser, as the UI reads it.
using SpectrumFrame = SpectrumAnalyzer::Slot;

} // namespace cv::dsp
