/*
 * Answers the main thread's questions about the engine from one static record of hooks, which
 * install replaces as a whole. Each getter looks the record up again at every call, so a newly
 * installed engine counts at once, and a missing hook or record gives a neutral value. The
 * spectrum frame and phase block work differently: they are cached pointers that readSnapshots
 * renews and install clears.
 */
#include "ui/panels/framework/EngineFeed.h"

#include "engine/LiveAnalysis.h"
#include "engine/TrackMeter.h"

#include <mutex>

namespace cv::ui::panels {

EngineFeed::EngineFeed() = default;

EngineFeed *EngineFeed::instance()
{
    // Never deleted: views and the shell may still reach it while the program ends.
    static EngineFeed *const feed = new EngineFeed();
    return feed;
}

EngineFeed::Hooks &EngineFeed::hooks()
{
    static Hooks record;
    return record;
}

void EngineFeed::install(const Hooks &record)
{
    hooks() = record;
    EngineFeed *feed = instance();
    // The cached pointers lead into the former engine's buffers, so they are cleared before
    // engineChanged runs slots that may read them.
    feed->m_spectrumFrame = nullptr;
    feed->m_phaseBlock = nullptr;
    emit feed->engineChanged();
    feed->wake();
}

engine::LiveAnalysis *EngineFeed::liveAnalysis()
{
    return hooks().liveAnalysis;
}

float EngineFeed::correlation() const
{
    const engine::LiveAnalysis *analysis = liveAnalysis();
    // Relaxed order is enough, as the value stands alone and no other data is read on the strength
    // of it.
    return analysis ? analysis->correlation.load(std::memory_order_relaxed) : 0.0f;
}

bool EngineFeed::isRunning() const
{
    return hooks().isRunning ? hooks().isRunning() : false;
}

qint64 EngineFeed::playPosition() const
{
    return hooks().playPosition ? hooks().playPosition() : 0;
}

int EngineFeed::spectrumFftSize() const
{
    const engine::LiveAnalysis *analysis = liveAnalysis();
    const dsp::SpectrumAnalyzer *analyser = analysis ? analysis->currentSpectrumAnalyser() : nullptr;
    return analyser ? analyser->settings().fftSize : 0;
}

int EngineFeed::spectrumSampleRate() const
{
    const engine::LiveAnalysis *analysis = liveAnalysis();
    const dsp::SpectrumAnalyzer *analyser = analysis ? analysis->currentSpectrumAnalyser() : nullptr;
    return analyser ? analyser->sampleRate() : 48000;
}

std::shared_ptr<engine::TrackMeter> EngineFeed::trackMeter(core::Id trackId)
{
    engine::LiveAnalysis *analysis = liveAnalysis();
    if (!analysis)
        return nullptr;
    // The lock covers the look-up and the copy of the shared pointer; the copy then keeps the
    // meter alive after the lock is released.
    const std::lock_guard guard(analysis->lock);
    if (trackId != 0)
        if (std::shared_ptr<engine::TrackMeter> meter = analysis->trackMeters.value(trackId))
            return meter;
    return analysis->masterMeter;
}

std::shared_ptr<engine::TrackMeter> EngineFeed::inputMeter()
{
    return hooks().inputMeter ? hooks().inputMeter() : nullptr;
}

bool EngineFeed::isLive() const
{
    // The input meter serves only as a yes or no here: a non-null one makes the feed live even
    // while the transport is stopped.
    return isRunning() || inputMeter() || (hooks().readingsFalling && hooks().readingsFalling());
}

void EngineFeed::releaseRetiredAnalyser()
{
    if (engine::LiveAnalysis *analysis = liveAnalysis())
        analysis->retireSpectrumAnalyser();
}

void EngineFeed::readSnapshots()
{
    engine::LiveAnalysis *analysis = liveAnalysis();
    if (!analysis) {
        m_spectrumFrame = nullptr;
        m_phaseBlock = nullptr;
        return;
    }
    dsp::SpectrumAnalyzer *analyser = analysis->currentSpectrumAnalyser();
    const dsp::SpectrumFrame *frame = analyser ? &analyser->latest() : nullptr;
    // Sequence 0 means that nothing has been published yet, so views get null instead of an empty
    // frame.
    m_spectrumFrame = frame && frame->sequence != 0 ? frame : nullptr;
    m_phaseBlock = &analysis->readPhaseBlock();
}

} // namespace cv::ui::panels
