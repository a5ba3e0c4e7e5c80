#pragma once

#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "dsp/CorrelationMeter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/SpectrumAnalyzer.h"
#include "dsp/SpectrumSettings.h"

#include <QHash>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace cv::engine {

struct SlotRuntime;
struct TrackMeter;

// What a player measures of its output for the UI: the track meters, the output's
// loudness, spectrum, vectorscope and correlation, the count of blocks with dropouts and
// the callback's load. The player owns it; the rendering thread feeds it; the UI's meter
// feed reads it.
//
// Threads: the maps are changed and read only under `lock` (plan compiles, the UI). Every
// published figure is an atomic the rendering thread stores and the UI loads. The spectrum
// analyser the rendering thread feeds passes between threads only through `postAnalyser`
// and `takePostedAnalyser`; the one it gives back is deleted by `freeRetiredAnalyser` on
// the UI thread. `configure` is for times when the rendering thread is stopped.
class LiveAnalysis
{
public:
    static constexpr int kScopePoints = 256;

    LiveAnalysis();
    ~LiveAnalysis();
    LiveAnalysis(const LiveAnalysis &) = delete;
    LiveAnalysis &operator=(const LiveAnalysis &) = delete;

    // The format of the output; prepares loudness, spectrum and correlation for it when it changed.
    void configure(int sampleRate, const core::ChannelLayout &layout);
    int sampleRate() const { return m_sampleRate.load(std::memory_order_acquire); }
    int channels() const { return m_channels.load(std::memory_order_acquire); }

    // UI thread: a new analyser (configured) for the rendering thread to take at its next block.
    void postAnalyser(std::unique_ptr<dsp::SpectrumAnalyzer> analyser);
    // Rendering thread: takes a posted analyser, handing the one it replaces back.
    void takePostedAnalyser() noexcept;
    // UI thread: deletes an analyser the rendering thread gave back.
    void freeRetiredAnalyser();
    // The analyser the rendering thread feeds (its reader side is the UI's).
    dsp::SpectrumAnalyzer *analyser() const { return m_analyser.get(); }

    // Rendering thread: the output of one block.
    void feedLoudness(const float *const *channels, int channelCount, int frames) noexcept;
    void feedStereo(const float *left, const float *right, int frames) noexcept;
    // Rendering thread: the share of the block's real-time budget a callback took.
    void noteCallbackLoad(double load) noexcept;
    // Rendering thread: a block in which some clip read failed.
    void noteDropout() noexcept { dropouts.fetch_add(1, std::memory_order_relaxed); }

    // The latest vectorscope points, copied into `out` (at least kScopePoints); their count.
    int readScope(dsp::ScopePoint *out);

    std::mutex lock;
    QHash<core::Id, std::shared_ptr<TrackMeter>> trackMeters;
    QHash<core::Id, int> trackRates;
    QHash<core::Id, std::weak_ptr<SlotRuntime>> slotRuntimes;
    std::shared_ptr<TrackMeter> masterMeter;

    // Published loudness of the output; -200 until measured.
    std::atomic<float> momentaryLufs{-200.0f};
    std::atomic<float> shortTermLufs{-200.0f};
    std::atomic<float> integratedLufs{-200.0f};
    std::atomic<float> loudnessRangeLu{0.0f};
    std::atomic<float> truePeakDb{-200.0f};
    std::atomic<int> loudnessBlocks{0};
    std::atomic<int> resetGeneration{0}; // the UI raises it to restart the loudness figures
    std::atomic<bool> loudnessEnabled{true};
    std::atomic<bool> stereoEnabled{true};

    std::atomic<core::Id> analysedTrack{0}; // 0: the output
    std::atomic<float> correlation{0.0f};
    std::atomic<int> dropouts{0};

    // The callback's share of its real-time budget: a slow average and the peak since the
    // UI last raised `loadResetCounter`.
    std::atomic<float> loadAverage{0.0f};
    std::atomic<float> loadPeak{0.0f};
    std::atomic<int> loadResetCounter{0};

private:
    std::atomic<int> m_sampleRate{0};
    std::atomic<int> m_channels{0};
    bool m_discrete = false;

    dsp::SpectrumSettings m_spectrumSettings;
    float m_averagingSeconds = 0.0f;
    std::unique_ptr<dsp::SpectrumAnalyzer> m_analyser;
    std::atomic<dsp::SpectrumAnalyzer *> m_posted{nullptr};
    std::atomic<dsp::SpectrumAnalyzer *> m_retired{nullptr};

    dsp::LoudnessMeter m_loudness;
    int m_loudnessGeneration = 0;
    int m_loudnessStamp = -1;
    dsp::CorrelationMeter m_correlation;

    std::array<std::array<dsp::ScopePoint, kScopePoints>, 3> m_scope{};
    std::array<std::atomic<int>, 3> m_scopeCounts{};
    std::atomic<int> m_scopeShared{1}; // index of the middle buffer, plus 4 while it is fresh
    int m_scopeWrite = 0;
    int m_scopeRead = 2;

    double m_loadAverage = 0.0;
    double m_loadPeak = 0.0;
    int m_loadResetSeen = 0;
};

} // namespace cv::engine
