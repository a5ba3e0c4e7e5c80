/*
 * Measures rendered blocks on the rendering thread and publishes the results for the UI through
 * atomics, an analyser pointer hand-over and three rotating phase buffers, so no function here
 * takes the mutex. The format has to be configured first: no analyser is published while the
 * sample rate is 0, and a block with another channel count is left out of the loudness. Both feeds
 * record whether they ran, and the idle check relies on those flags, so it belongs after them in
 * each silent block. On the UI side, changed settings reach the displayed spectrum only once
 * polling has retired the old analyser.
 */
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
    // The rendering thread has stopped: its analyser is the current or the pending one, and
    // a published one is the pending one.
    if (m_spectrum.pending != m_spectrum.current)
        delete m_spectrum.pending;
    // The `audio` pointer only aliases one of these two analysers, so it gets no delete of its
    // own.
    delete m_spectrum.current;
}

void LiveAnalysis::configure(int sampleRate, const core::ChannelLayout &layout)
{
    // An unchanged format returns early and keeps the running loudness figures. The first call
    // with a real rate gets through because the stored rate starts at 0.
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
    rangeLu.store(0.0f, std::memory_order_relaxed);
    truePeakDb.store(-200.0f, std::memory_order_relaxed);

    m_spectrum.sampleRate = sampleRate;
    // Needs the new rate in the slot. The analyser of the old rate stays readable as `current`
    // until the new one has been taken and retired.
    publishSpectrumAnalyser();
    m_correlation.init(sampleRate, 300.0);
}

void LiveAnalysis::setSpectrumSettings(const dsp::SpectrumSettings &settings)
{
    // Stored even while no rate is set, so settings chosen early are used when `configure`
    // publishes the first analyser.
    m_spectrum.settings.fftSize = settings.fftSize;
    m_spectrum.settings.window = settings.window;
    publishSpectrumAnalyser();
}

void LiveAnalysis::publishSpectrumAnalyser()
{
    LiveSpectrumSlot &slot = m_spectrum;
    if (slot.sampleRate <= 0)
        return;
    if (slot.pending) {
        // The exchange settles who owns the pending analyser: a pointer coming back means the
        // rendering thread never received it and no longer can, so it may be deleted. Null means
        // the other side won.
        dsp::SpectrumAnalyzer *back = slot.published.exchange(nullptr, std::memory_order_acq_rel);
        if (!back) {
            // The rendering thread has the pending analyser (it may not have said so in
            // `taken` yet): it is neither freed nor replaced until the poll retires it.
            m_spectrumWaiting = true;
            return;
        }
        delete back;
        slot.pending = nullptr;
    }
    m_spectrumWaiting = false;
    // Checked after the withdrawal, so going from size 2048 to 4096 and back before the 4096 one
    // is taken just removes it and publishes nothing.
    if (const dsp::SpectrumAnalyzer *current = slot.current; current && current->sampleRate() == slot.sampleRate
        && current->settings().fftSize == slot.settings.fftSize && current->settings().window == slot.settings.window)
        return;
    auto *analyser = new dsp::SpectrumAnalyzer();
    analyser->configure(slot.sampleRate, slot.settings);
    slot.pending = analyser;
    // The release store comes after `configure`, so the thread that acquires the pointer sees a
    // fully prepared analyser.
    slot.published.store(analyser, std::memory_order_release);
}

bool LiveAnalysis::retireSpectrumAnalyser()
{
    LiveSpectrumSlot &slot = m_spectrum;
    bool retired = false;
    // Both pointers start as null, so the test for a pending analyser keeps null from matching
    // null and counting as a retirement.
    if (slot.pending && slot.taken.load(std::memory_order_acquire) == slot.pending) {
        delete slot.current;
        slot.current = slot.pending;
        slot.pending = nullptr;
        retired = true;
    }
    // Runs after the retirement has cleared `pending`. It may set a new `pending` at once, while
    // the result still reports only the change of `current`.
    if (m_spectrumWaiting && !slot.pending)
        publishSpectrumAnalyser();
    return retired;
}

dsp::SpectrumAnalyzer *LiveAnalysis::takeSpectrumAnalyser() noexcept
{
    LiveSpectrumSlot &slot = m_spectrum;
    // An exchange rather than a load, because it claims the pointer: a UI withdrawal that comes
    // later gets null and leaves the analyser alone.
    if (dsp::SpectrumAnalyzer *next = slot.published.exchange(nullptr, std::memory_order_acq_rel)) {
        slot.audio = next;
        slot.taken.store(next, std::memory_order_release);
    }
    return slot.audio;
}

void LiveAnalysis::feedLoudness(const float *const *channels, int channelCount, int frames, bool programme) noexcept
{
    m_loudnessFed = loudnessEnabled.load(std::memory_order_relaxed) && frames > 0
                    && channelCount == m_channels.load(std::memory_order_relaxed);
    if (!m_loudnessFed)
        return;
    // The UI only raises a counter and the meter is reset here, on the thread that feeds it.
    // Several raises between two blocks cause one reset.
    const int generation = loudnessResetRequests.load(std::memory_order_relaxed);
    if (generation != m_loudnessGeneration) {
        m_loudnessGeneration = generation;
        m_loudness.reset();
        m_loudnessStamp = -1;
    }
    if (programme)
        m_loudness.process(channels, frames);
    else
        m_loudness.processOutside(channels, frames);
    dsp::LoudnessSnapshot snapshot;
    snapshot.stamp = m_loudnessStamp;
    m_loudness.readSnapshot(snapshot);
    momentaryLufs.store(snapshot.momentaryLufs, std::memory_order_relaxed);
    shortTermLufs.store(snapshot.shortTermLufs, std::memory_order_relaxed);
    truePeakDb.store(snapshot.truePeakDb, std::memory_order_relaxed);
    // Integrated loudness and range are stored only when the stamp has moved; otherwise the values
    // published earlier stand. Setting the stamp to -1 on a reset makes any other stamp count as
    // new.
    if (snapshot.stamp != m_loudnessStamp) {
        m_loudnessStamp = snapshot.stamp;
        integratedLufs.store(snapshot.integratedLufs, std::memory_order_relaxed);
        rangeLu.store(snapshot.rangeLu, std::memory_order_relaxed);
        loudnessBlocks.store(snapshot.stamp, std::memory_order_relaxed);
    }
}

void LiveAnalysis::feedStereo(const float *left, const float *right, int frames) noexcept
{
    m_stereoFed = stereoEnabled.load(std::memory_order_relaxed) && frames > 0;
    if (!m_stereoFed)
        return;
    // While the stereo feed is off nothing takes a published analyser, so the UI can still
    // withdraw it for newer settings.
    if (dsp::SpectrumAnalyzer *analyser = takeSpectrumAnalyser(); analyser && analyser->isConfigured()) {
        const float *pair[2] = {left, right};
        analyser->push(pair, 2, frames);
    }
    m_correlation.update(left, right, frames);
    correlation.store(float(m_correlation.value()), std::memory_order_relaxed);
    PhaseBlock &block = m_scope[size_t(m_scopeWrite)];
    block.count = dsp::scopePoints(left, right, frames, PhaseBlock::kCapacity, block.points.data(), true);
    // Swaps the filled buffer with the middle one. From write 0, middle 1, read 2, the shared
    // value becomes 0 + 4 = 4 and writing goes on in buffer 1. If the UI has not read by the next
    // block, that block stores 5 and gets buffer 0 back, dropping the unread points.
    const int previous = m_scopeShared.exchange(m_scopeWrite | kFresh, std::memory_order_acq_rel);
    m_scopeWrite = previous & kIndexMask;
}

// Can only raise the settled flag; `noteSoundBlock` is what clears it. The loudness test reads
// back what `feedLoudness` stored for this block.
void LiveAnalysis::noteIdleBlock(bool metersAtFloor) noexcept
{
    // The loudness meter's floor for a window of silence, and a correlation with no energy
    // left to compare.
    constexpr float kNoLoudness = -200.0f;
    const bool loudnessFallen = !m_loudnessFed
                                || (momentaryLufs.load(std::memory_order_relaxed) <= kNoLoudness
                                    && shortTermLufs.load(std::memory_order_relaxed) <= kNoLoudness);
    const bool correlationFallen = !m_stereoFed || m_correlation.value() == 0.0;
    if (metersAtFloor && loudnessFallen && correlationFallen)
        m_settled.store(true, std::memory_order_release);
}

const PhaseBlock &LiveAnalysis::readPhaseBlock()
{
    // Without this test, a second call with nothing new would swap the block just read for the
    // older buffer handed back before it.
    if (m_scopeShared.load(std::memory_order_acquire) & kFresh) {
        const int previous = m_scopeShared.exchange(m_scopeRead, std::memory_order_acq_rel);
        m_scopeRead = previous & kIndexMask;
    }
    return m_scope[size_t(m_scopeRead)];
}

void LiveAnalysis::noteCallbackLoad(double load) noexcept
{
    const int reset = loadResetCounter.load(std::memory_order_relaxed);
    if (reset != m_loadResetSeen) {
        m_loadResetSeen = reset;
        m_loadAverage = 0.0;
        m_loadPeak = 0.0;
    }
    // Each callback moves the average 5% of the way to its load: from 0, two loads of 0.6 give
    // 0.03 and then 0.0585. The peak takes 0.6 at once.
    m_loadAverage += (load - m_loadAverage) * 0.05;
    m_loadPeak = std::max(m_loadPeak, load);
    loadAverage.store(float(m_loadAverage), std::memory_order_relaxed);
    loadPeak.store(float(m_loadPeak), std::memory_order_relaxed);
}

} // namespace cv::engine
