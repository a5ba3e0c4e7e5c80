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
class TrackMeter;

// One rendered block of the output as vectorscope points: left and right turned by 45
// degrees (mono is a vertical line), at most 256 of them, the loudest frame of each run
// when the block is longer.
struct PhaseBlock {
    static constexpr int kCapacity = 256;
    int count = 0;
    std::array<dsp::ScopePoint, kCapacity> points{};
};

// The hand-over of the live spectrum analyser between the UI thread and the rendering
// thread. The UI thread owns every field but `audio`, which only the rendering thread
// touches, and the two atomics, which both touch:
// - the UI publishes a new analyser by storing it as `pending` and in `published`;
// - the rendering thread exchanges `published` with null before each block and, when it
//   got one, makes it its own and then stores it in `taken` (release);
// - the UI retires only when it sees (acquire) `taken` equal to `pending`: the rendering
//   thread has left `current` for good, so `current` is freed and `pending` becomes it.
// The UI reads frames only from `current`, which therefore stays alive until the UI's own
// next retirement. An analyser is freed only after the UI took it back out of `published`
// or saw it taken, so the rendering thread never runs on a freed one.
struct LiveSpectrumSlot {
    dsp::SpectrumSettings settings;
    int sampleRate = 0; // 0 while nothing is prepared
    dsp::SpectrumAnalyzer *current = nullptr;
    dsp::SpectrumAnalyzer *pending = nullptr;
    dsp::SpectrumAnalyzer *audio = nullptr;
    std::atomic<dsp::SpectrumAnalyzer *> published{nullptr};
    std::atomic<dsp::SpectrumAnalyzer *> taken{nullptr};
};

// What a player measures of its output for the UI: the track meters, the output's
// loudness, spectrum, vectorscope and correlation, the count of blocks with dropouts and
// the callback's load. The player owns it; the rendering thread feeds it; the UI's meter
// feed reads it.
//
// Threads: the maps are changed and read only under `lock` (plan compiles, the UI). Every
// published figure is an atomic the rendering thread stores and the UI loads. The spectrum
// analysers pass between the threads through the live-spectrum slot; phase blocks through
// a triple buffer. `configure` is for times when the rendering thread is stopped; the
// other operations name their thread. The UI side is one thread, the UI's.
class LiveAnalysis
{
public:
    LiveAnalysis();
    ~LiveAnalysis();
    LiveAnalysis(const LiveAnalysis &) = delete;
    LiveAnalysis &operator=(const LiveAnalysis &) = delete;

    // The format of the output; prepares loudness, spectrum and correlation for it when it changed.
    void configure(int sampleRate, const core::ChannelLayout &layout);
    int sampleRate() const { return m_sampleRate.load(std::memory_order_acquire); }
    int channels() const { return m_channels.load(std::memory_order_acquire); }

    // UI thread: the FFT size and window of the live spectrum (the overlap and Kaiser beta
    // are kept). A new analyser is published when they differ from the current one's; one
    // that is published and not yet taken is taken back first. When the rendering thread
    // already owns the pending analyser, the request waits for the next retirement.
    void setSpectrumSettings(const dsp::SpectrumSettings &settings);
    dsp::SpectrumSettings spectrumSettings() const { return m_spectrum.settings; }
    // UI thread, the meter feed's poll only: frees the current analyser once the rendering
    // thread has taken the pending one, which becomes current; then publishes what a
    // settings request left waiting. True when the current analyser changed.
    bool retireSpectrumAnalyser();
    // UI thread: the analyser whose frames the UI reads; null until the first retirement.
    dsp::SpectrumAnalyzer *currentSpectrumAnalyser() const { return m_spectrum.current; }
    // Rendering thread: takes a published analyser, if any; the analyser it feeds (or null).
    dsp::SpectrumAnalyzer *takeSpectrumAnalyser() noexcept;
    const LiveSpectrumSlot &spectrumSlot() const { return m_spectrum; }

    // Rendering thread: the output of one block. `programme` is false for the silence of a
    // stopped transport, which lets the momentary and short-term loudness fall but stays out
    // of the integrated loudness, the range and the true peak: they measure what was played.
    void feedLoudness(const float *const *channels, int channelCount, int frames, bool programme) noexcept;
    void feedStereo(const float *left, const float *right, int frames) noexcept;
    // Rendering thread: the share of the block's real-time budget a callback took.
    void noteCallbackLoad(double load) noexcept;
    // Rendering thread: a block in which some clip read failed.
    void noteDropout() noexcept { dropouts.fetch_add(1, std::memory_order_relaxed); }
    // Rendering thread: the block just fed was sound (played, or input being monitored);
    // its readings will fall once silence follows.
    void noteSoundBlock() noexcept { m_settled.store(false, std::memory_order_release); }
    // Rendering thread: the block just fed was the silence of a stopped transport, given to
    // every meter; `metersAtFloor` says whether the track meters have all fallen to their floor.
    void noteIdleBlock(bool metersAtFloor) noexcept;
    // Any thread: whether every reading that falls in silence (the track meters' peak, hold
    // and RMS, the momentary and short-term loudness, the correlation) has fallen as far as
    // it goes since the last sound, so that rendering more silence would change nothing
    // shown. True until the first sound.
    bool hasSettled() const noexcept { return m_settled.load(std::memory_order_acquire); }

    // UI thread: the newest phase block, or the one read last when none is newer. It stays
    // untouched by the rendering thread until the next call.
    const PhaseBlock &readPhaseBlock();

    std::mutex lock;
    QHash<core::Id, std::shared_ptr<TrackMeter>> trackMeters;
    QHash<core::Id, int> trackRates;
    QHash<core::Id, std::weak_ptr<SlotRuntime>> slotRuntimes;
    std::shared_ptr<TrackMeter> masterMeter;

    // Published loudness of the output; -200 until measured.
    std::atomic<float> momentaryLufs{-200.0f};
    std::atomic<float> shortTermLufs{-200.0f};
    std::atomic<float> integratedLufs{-200.0f};
    std::atomic<float> rangeLu{0.0f};
    std::atomic<float> truePeakDb{-200.0f};
    std::atomic<int> loudnessBlocks{0};
    std::atomic<int> loudnessResetRequests{0}; // the UI raises it to restart the loudness figures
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

    void publishSpectrumAnalyser();

    LiveSpectrumSlot m_spectrum;
    bool m_spectrumWaiting = false; // a settings request waits for the next retirement

    std::atomic<bool> m_settled{true};
    // Whether the last block reached these measurements (rendering thread): one left out keeps
    // its readings, so there is nothing of it to wait for.
    bool m_loudnessFed = false;
    bool m_stereoFed = false;

    dsp::LoudnessMeter m_loudness;
    int m_loudnessGeneration = 0;
    int m_loudnessStamp = -1;
    dsp::CorrelationMeter m_correlation;

    std::array<PhaseBlock, 3> m_scope{};
    std::atomic<int> m_scopeShared{1}; // index of the middle buffer, plus 4 while it is fresh
    int m_scopeWrite = 0;
    int m_scopeRead = 2;

    double m_loadAverage = 0.0;
    double m_loadPeak = 0.0;
    int m_loadResetSeen = 0;
};

} // namespace cv::engine
