#include "engine/LiveAnalysis.h"

#include "engine/RenderRuntime.h"
#include "engine/TrackMeter.h"

#include <algorithm>
#include <cmath>

namespace cv::engine {

namespace {

// Slot index bits of the shared scope index; the flag above them marks an unread buffer.
constexpr int kIndexMask = 3;
constexpr int kFresh = 4;

} // namespace

LiveAnalysis::LiveAnalysis() = default;

LiveAnalysis::~LiveAnalysis()
{
    delete m_posted.exchange(nullptr);
    delete m_retired.exchange(nullptr);
}

void LiveAnalysis::configure(int sampleRate, const core::ChannelLayout &layout)
{
    if (sampleRate == m_sampleRate.load(std::memory_order_relaxed)
        && layout.channels == m_channels.load(std::memory_order_relaxed) && layout.discrete == m_discrete)
        return;
    m_sampleRate.store(sampleRate, std::memory_order_release);
    m_channels.store(layout.channels, std::memory_order_release);
    m_discrete = layout.discrete;
    m_loudness.configure(sampleRate, layout, dsp::LoudnessMeterOptions{});
    m_loudnessStamp = -1;
    momentaryLufs.store(-200.0f, std::memory_order_relaxed);
    shortTermLufs.store(-200.0f, std::memory_order_relaxed);
    integratedLufs.store(-200.0f, std::memory_order_relaxed);
    loudnessRangeLu.store(0.0f, std::memory_order_relaxed);
    truePeakDb.store(-200.0f, std::memory_order_relaxed);

    auto analyser = std::make_unique<dsp::SpectrumAnalyzer>();
    analyser->configure(sampleRate, m_spectrumSettings);
    analyser->setAveragingSeconds(m_averagingSeconds);
    postAnalyser(std::move(analyser));
    m_correlation.init(sampleRate, 300.0);
}

void LiveAnalysis::postAnalyser(std::unique_ptr<dsp::SpectrumAnalyzer> analyser)
{
    freeRetiredAnalyser();
    delete m_posted.exchange(analyser.release(), std::memory_order_acq_rel);
}

void LiveAnalysis::takePostedAnalyser() noexcept
{
    if (!m_posted.load(std::memory_order_relaxed) || m_retired.load(std::memory_order_acquire))
        return;
    dsp::SpectrumAnalyzer *posted = m_posted.exchange(nullptr, std::memory_order_acq_rel);
    if (!posted)
        return;
    m_retired.store(m_analyser.release(), std::memory_order_release);
    m_analyser.reset(posted);
}

void LiveAnalysis::freeRetiredAnalyser()
{
    delete m_retired.exchange(nullptr, std::memory_order_acq_rel);
}

void LiveAnalysis::feedLoudness(const float *const *channels, int channelCount, int frames) noexcept
{
    if (!loudnessEnabled.load(std::memory_order_relaxed) || frames <= 0
        || channelCount != m_channels.load(std::memory_order_relaxed))
        return;
    const int generation = resetGeneration.load(std::memory_order_relaxed);
    if (generation != m_loudnessGeneration) {
        m_loudnessGeneration = generation;
        m_loudness.reset();
        m_loudnessStamp = -1;
    }
    m_loudness.process(channels, frames);
    dsp::LoudnessSnapshot snapshot;
    snapshot.stamp = m_loudnessStamp;
    m_loudness.readSnapshot(snapshot);
    momentaryLufs.store(snapshot.momentaryLufs, std::memory_order_relaxed);
    shortTermLufs.store(snapshot.shortTermLufs, std::memory_order_relaxed);
    truePeakDb.store(snapshot.truePeakDb, std::memory_order_relaxed);
    if (snapshot.stamp != m_loudnessStamp) {
        m_loudnessStamp = snapshot.stamp;
        integratedLufs.store(snapshot.integratedLufs, std::memory_order_relaxed);
        loudnessRangeLu.store(snapshot.rangeLu, std::memory_order_relaxed);
        loudnessBlocks.store(snapshot.stamp, std::memory_order_relaxed);
    }
}

void LiveAnalysis::feedStereo(const float *left, const float *right, int frames) noexcept
{
    if (!stereoEnabled.load(std::memory_order_relaxed) || frames <= 0)
        return;
    takePostedAnalyser();
    if (m_analyser && m_analyser->isConfigured()) {
        const float *pair[2] = {left, right};
        m_analyser->push(pair, 2, frames);
    }
    m_correlation.update(left, right, frames);
    correlation.store(float(m_correlation.value()), std::memory_order_relaxed);
    const int count = dsp::scopePoints(left, right, frames, kScopePoints, m_scope[size_t(m_scopeWrite)].data(), true);
    m_scopeCounts[size_t(m_scopeWrite)].store(count, std::memory_order_relaxed);
    const int previous = m_scopeShared.exchange(m_scopeWrite | kFresh, std::memory_order_acq_rel);
    m_scopeWrite = previous & kIndexMask;
}

int LiveAnalysis::readScope(dsp::ScopePoint *out)
{
    if (m_scopeShared.load(std::memory_order_acquire) & kFresh) {
        const int previous = m_scopeShared.exchange(m_scopeRead, std::memory_order_acq_rel);
        m_scopeRead = previous & kIndexMask;
    }
    const int count = m_scopeCounts[size_t(m_scopeRead)].load(std::memory_order_relaxed);
    std::copy_n(m_scope[size_t(m_scopeRead)].begin(), count, out);
    return count;
}

void LiveAnalysis::noteCallbackLoad(double load) noexcept
{
    const int reset = loadResetCounter.load(std::memory_order_relaxed);
    if (reset != m_loadResetSeen) {
        m_loadResetSeen = reset;
        m_loadAverage = 0.0;
        m_loadPeak = 0.0;
    }
    m_loadAverage += (load - m_loadAverage) * 0.05;
    m_loadPeak = std::max(m_loadPeak, load);
    loadAverage.store(float(m_loadAverage), std::memory_order_relaxed);
    loadPeak.store(float(m_loadPeak), std::memory_order_relaxed);
}

} // namespace cv::engine
