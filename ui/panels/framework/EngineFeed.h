#pragma once

#include "core/Types.h"
#include "dsp/SpectrumAnalyzer.h"
#include "ui/panels/framework/MeterFeed.h"

#include <functional>
#include <memory>

namespace cv::engine {
class LiveAnalysis;
struct PhaseBlock;
class TrackMeter;
} // namespace cv::engine

namespace cv::ui::panels {

// The live measurements of the audio engine as the views on the main thread read them:
// the process-wide meter feed over the engine's `LiveAnalysis` record. Every poll first
// retires a spectrum analyser the audio thread has moved on from (this poll is the only
// place that frees one), then takes the newest spectrum frame and phase block out of their
// triple buffers and emits `tick`. The pointers it hands out point into the engine's
// buffers, into slots the audio thread does not write while the feed holds them: they stay
// valid until the next poll or `install`, whoever reads them. A view copies what it keeps.
//
// The shell installs the engine through `install` right after it made it, and an empty
// record before it goes, and wakes the feed whenever the transport changes state. Main
// thread only.
class EngineFeed : public MeterFeed
{
    Q_OBJECT
public:
    struct Hooks {
        engine::LiveAnalysis *liveAnalysis = nullptr; // null while no engine exists
        std::function<std::shared_ptr<engine::TrackMeter>()> inputMeter; // may return null
        // True while the transport is in any state but stopped, a queued change counting as made.
        std::function<bool()> isRunning;
        // True while the engine still renders the silence in which its readings fall after a stop.
        std::function<bool()> readingsFalling;
        std::function<qint64()> playPosition;
    };

    // The feed, made on first use and never deleted.
    static EngineFeed *instance();
    static Hooks &hooks();
    // Takes the record over (an empty function replaces an installed one), forgets the
    // frame and block of the engine before and emits `engineChanged`. Does not poll.
    static void install(const Hooks &record);

    // Of the last poll; null before the analyser published its first frame or without an
    // engine. The phase block is never null while an engine exists (its count may be 0).
    const dsp::SpectrumFrame *spectrumFrame() const { return m_spectrumFrame; }
    const engine::PhaseBlock *phaseBlock() const { return m_phaseBlock; }

    float correlation() const override; // 0 without an engine
    bool isRunning() const;             // false without the hook
    qint64 playPosition() const;        // 0 without the hook
    // Of the analyser the engine publishes from now: 0 and 48000 without one.
    int spectrumFftSize() const;
    int spectrumSampleRate() const;

    // The engine's live analysis record, or null.
    static engine::LiveAnalysis *liveAnalysis();
    // The meter of a track (0: the master) taken under the engine's meter lock; the master's
    // when the track has none; null without an engine.
    static std::shared_ptr<engine::TrackMeter> trackMeter(core::Id trackId);
    // The recording input's meter through the hook, or null.
    static std::shared_ptr<engine::TrackMeter> inputMeter();

signals:
    void engineChanged();

protected:
    void releaseRetiredAnalyser() override;
    void readSnapshots() override;
    // While the transport runs, an input is open or the readings still fall after a stop.
    bool isLive() const override;

private:
    EngineFeed();

    const dsp::SpectrumFrame *m_spectrumFrame = nullptr;
    const engine::PhaseBlock *m_phaseBlock = nullptr;
};

} // namespace cv::ui::panels
