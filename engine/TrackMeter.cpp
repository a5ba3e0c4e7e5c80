#include "engine/TrackMeter.h"

#include <algorithm>
#include <cmath>

namespace cv::engine {

namespace {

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
    s.peakDb = std::max(std::max(float(s.peakDb - dt * s.fallDbPerSecond), TrackMeter::kFloorDb), blockDb);
    s.maxDb = std::max(s.maxDb, blockDb);
    if (blockDb >= s.holdDb) {
        s.holdDb = blockDb;
        s.holdElapsed = 0.0;
    } else {
        s.holdElapsed += dt;
        if (s.holdSeconds > 0.0 && s.holdElapsed >= s.holdSeconds) {
            s.holdDb = s.peakDb;
            s.holdElapsed = 0.0;
        }
    }
    const int request = std::atomic_ref<int>(level.resetRequest).load(std::memory_order_relaxed);
    if (request != s.resetSeen) {
        s.holdDb = s.maxDb = s.peakDb;
        s.holdElapsed = 0.0;
        s.overs = 0;
        s.resetSeen = request;
    }
    // Relaxed atomic stores: plain moves of whole 32-bit values that readers may load at any time.
    std::atomic_ref<float>(level.peakDb).store(s.peakDb, std::memory_order_relaxed);
    std::atomic_ref<float>(level.holdDb).store(s.holdDb, std::memory_order_relaxed);
    std::atomic_ref<float>(level.maxDb).store(s.maxDb, std::memory_order_relaxed);
    std::atomic_ref<int>(level.overs).store(s.overs, std::memory_order_relaxed);
    std::atomic_ref<float>(level.rmsDb)
        .store(toDb(std::sqrt(std::max(s.windowSum, 0.0) / (double(s.slotFrames) * TrackMeter::kRmsSlots))),
               std::memory_order_relaxed);
}

} // namespace

TrackMeter::TrackMeter(int channelCount, double sampleRate)
{
    configure(channelCount, sampleRate);
}

void TrackMeter::configure(int channelCount, double sampleRate)
{
    channels = std::clamp(channelCount, 0, 8);
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int slot = std::max(1, int(rate * 0.3 / kRmsSlots + 0.5));
    for (size_t c = 0; c < state.size(); ++c) {
        const int request = levels[c].resetRequest;
        state[c] = ChannelState{};
        state[c].sampleRate = rate;
        state[c].slotFrames = slot;
        state[c].resetSeen = request;
        levels[c] = Level{};
        levels[c].resetRequest = request;
    }
}

void TrackMeter::update(const float *const *samples, int frames) noexcept
{
    if (frames <= 0)
        return;
    for (int c = 0; c < channels; ++c)
        measureChannel(state[size_t(c)], levels[size_t(c)], samples[c], frames);
}

TrackMeter::Level TrackMeter::read(int channel) const noexcept
{
    Level out;
    if (channel < 0 || channel >= int(levels.size()))
        return out;
    auto &level = const_cast<Level &>(levels[size_t(channel)]);
    out.peakDb = std::atomic_ref<float>(level.peakDb).load(std::memory_order_relaxed);
    out.holdDb = std::atomic_ref<float>(level.holdDb).load(std::memory_order_relaxed);
    out.rmsDb = std::atomic_ref<float>(level.rmsDb).load(std::memory_order_relaxed);
    out.maxDb = std::atomic_ref<float>(level.maxDb).load(std::memory_order_relaxed);
    out.overs = std::atomic_ref<int>(level.overs).load(std::memory_order_relaxed);
    out.resetRequest = std::atomic_ref<int>(level.resetRequest).load(std::memory_order_relaxed);
    return out;
}

void TrackMeter::requestReset(int channel) noexcept
{
    if (channel >= 0 && channel < int(levels.size()))
        std::atomic_ref<int>(levels[size_t(channel)].resetRequest).fetch_add(1, std::memory_order_relaxed);
}

} // namespace cv::engine
