/*
 * Turns blocks of samples into peak, hold, maximum, RMS and over readings per channel that other
 * threads can poll without a lock. `update` runs each block through measureChannel, which keeps
 * its running values in ChannelState and stores the results in the matching Level; `publish` fills
 * a Level from finished values instead. Resets travel the other way: a request bumps a counter
 * that the next non-empty `update` of that channel acts on. ChannelState is accessed without
 * atomics, so `configure` and `update` must not overlap.
 */
#include "engine/TrackMeter.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace cv::engine {

namespace {

template <typename T>
void publishField(T &field, T value) noexcept
{
    // Relaxed order keeps each field whole but not the set: a reader may see a new peak beside an
    // old hold.
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// The published fields are only read as atomics; the const view is never written through.
template <typename T>
T load(const T &field) noexcept
{
    return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
}

// 20 log10 of this is -144 dB, the meters' floor.
constexpr double kFloorLinear = 6.309573e-8;

float toDb(double linear)
{
    return linear <= kFloorLinear ? TrackMeter::kFloorDb : float(20.0 * std::log10(linear));
}

void measureChannel(TrackMeter::ChannelState &s, TrackMeter::Level &level, const float *x, int frames) noexcept
{
    float largest = 0.0f;
    int overs = 0;
    for (int i = 0; i < frames; ++i) {
        const double v = x[i];
        s.slotSum += v * v;
        // A slot may span several blocks. Summing the whole ring afresh when one completes keeps
        // rounding errors from piling up in windowSum.
        if (++s.slotCount >= s.slotFrames) {
            s.ring[size_t(s.ringPos)] = s.slotSum;
            s.ringPos = (s.ringPos + 1) % TrackMeter::kRmsSlots;
            double sum = 0.0;
            for (double slot : s.ring)
                sum += slot;
            s.windowSum = sum;
            s.slotCount = 0;
            s.slotSum = 0.0;
        }
        const float a = std::fabs(x[i]);
        if (a >= s.overLevel)
            ++overs;
        largest = std::max(largest, a);
    }
    s.overs += overs;
    const float blockDb = toDb(largest);
    const double dt = frames / s.sampleRate;
    // The fall follows the block's duration: 480 frames at 48000 Hz last 0.01 s, so 20 dB per
    // second lowers the peak by 0.2 dB.
    s.peakDb = std::max(std::max(float(s.peakDb - dt * s.fallDbPerSecond), TrackMeter::kFloorDb), blockDb);
    s.maxDb = std::max(s.maxDb, blockDb);
    if (blockDb >= s.holdDb) {
        s.holdDb = blockDb;
        s.holdElapsed = 0.0;
    } else {
        s.holdElapsed += dt;
        // With holdSeconds at 0 or below, the hold stays until a block reaches it or a reset
        // comes.
        if (s.holdSeconds > 0.0 && s.holdElapsed >= s.holdSeconds) {
            s.holdDb = s.peakDb;
            s.holdElapsed = 0.0;
        }
    }
    // Several requests between two blocks count as one. Handled after measuring, a reset also
    // discards this block's overs.
    const int request = load(level.resetRequest);
    if (request != s.resetSeen) {
        s.holdDb = s.maxDb = s.peakDb;
        s.holdElapsed = 0.0;
        s.overs = 0;
        s.resetSeen = request;
    }
    publishField(level.peakDb, s.peakDb);
    publishField(level.holdDb, s.holdDb);
    publishField(level.maxDb, s.maxDb);
    publishField(level.overs, s.overs);
    // The divisor is the full window even while the ring is filling, so the RMS climbs gradually
    // after `configure`.
    publishField(level.rmsDb, toDb(std::sqrt(std::max(s.windowSum, 0.0) / (double(s.slotFrames) * TrackMeter::kRmsSlots))));
}

} // namespace

TrackMeter::TrackMeter(int channelCount, double sampleRate)
{
    configure(channelCount, sampleRate);
}

void TrackMeter::configure(int channelCount, double sampleRate)
{
    publishField(m_channels, std::clamp(channelCount, 0, kMaxChannels));
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // The slots together span about 0.3 s, 14400 frames at 48000 Hz; a slot has at least one
    // frame.
    const int slot = std::max(1, int(rate * 0.3 / kRmsSlots + 0.5));
    for (size_t c = 0; c < m_state.size(); ++c) {
        // Requests made before this point are taken as seen, since the fresh state needs no reset.
        const int request = load(m_levels[c].resetRequest);
        m_state[c] = ChannelState{};
        m_state[c].sampleRate = rate;
        m_state[c].slotFrames = slot;
        m_state[c].resetSeen = request;
        Level &level = m_levels[c];
        publishField(level.peakDb, kFloorDb);
        publishField(level.holdDb, kFloorDb);
        publishField(level.rmsDb, kFloorDb);
        publishField(level.maxDb, kFloorDb);
        publishField(level.overs, 0);
    }
}

TrackMeter::Level TrackMeter::read(int channel) const noexcept
{
    Level out;
    if (channel < 0 || channel >= kMaxChannels)
        return out;
    const Level &level = m_levels[size_t(channel)];
    out.peakDb = load(level.peakDb);
    out.holdDb = load(level.holdDb);
    out.rmsDb = load(level.rmsDb);
    out.maxDb = load(level.maxDb);
    out.overs = load(level.overs);
    out.resetRequest = load(level.resetRequest);
    return out;
}

int TrackMeter::channelCount() const noexcept
{
    return load(m_channels);
}

bool TrackMeter::isAtFloor() const noexcept
{
    const int count = load(m_channels);
    for (int c = 0; c < count; ++c) {
        const Level &level = m_levels[size_t(c)];
        // The negated form makes a NaN reading count as above the floor.
        if (!(load(level.peakDb) <= kFloorDb && load(level.holdDb) <= kFloorDb && load(level.rmsDb) <= kFloorDb))
            return false;
    }
    return true;
}

void TrackMeter::requestReset() noexcept
{
    for (Level &level : m_levels)
        std::atomic_ref<int>(level.resetRequest).fetch_add(1, std::memory_order_relaxed);
}

void TrackMeter::update(const float *const *samples, int frames) noexcept
{
    if (frames <= 0)
        return;
    const int count = load(m_channels);
    for (int c = 0; c < count; ++c)
        measureChannel(m_state[size_t(c)], m_levels[size_t(c)], samples[c], frames);
}

void TrackMeter::publish(int channel, const Level &level) noexcept
{
    if (channel < 0 || channel >= kMaxChannels)
        return;
    // resetRequest is not copied, so pending requests survive.
    Level &shown = m_levels[size_t(channel)];
    publishField(shown.peakDb, level.peakDb);
    publishField(shown.holdDb, level.holdDb);
    publishField(shown.rmsDb, level.rmsDb);
    publishField(shown.maxDb, level.maxDb);
    publishField(shown.overs, level.overs);
}

void TrackMeter::requestReset(int channel) noexcept
{
    if (channel >= 0 && channel < kMaxChannels)
        std::atomic_ref<int>(m_levels[size_t(channel)].resetRequest).fetch_add(1, std::memory_order_relaxed);
}

} // namespace cv::engine
