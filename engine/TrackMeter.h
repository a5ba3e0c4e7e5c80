#pragma once

#include <array>
#include <atomic>

namespace cv::engine {

// The level meter of one track output. The rendering thread measures and publishes; the UI
// reads the published levels without a lock. Every published field is a naturally aligned
// 32-bit value that both sides touch only through relaxed atomic loads and stores, so a
// reader sees each field whole and never races the writer (fields of one channel may come
// from different blocks). The UI's only write is a reset request. Levels are dB with -144
// as the floor.
class TrackMeter
{
public:
    static constexpr float kFloorDb = -144.0f;
    static constexpr int kRmsSlots = 32;
    static constexpr int kMaxChannels = 8;

    struct Level {
        float peakDb = kFloorDb; // falling peak
        float holdDb = kFloorDb;
        float rmsDb = kFloorDb;  // over the last 300 ms
        float maxDb = kFloorDb;  // since the last reset
        int overs = 0;
        int resetRequest = 0;    // a new value asks for hold, maximum and overs to be reset
    };

    // A meter of `channelCount` (clamped to 0..8) channels at `sampleRate` (48000 when
    // not above 0): RMS slots of rate x 0.3 / 32 frames, rounded, at least 1.
    TrackMeter(int channelCount, double sampleRate);

    // Back to the defaults for `channelCount` channels at `sampleRate` (as constructed).
    void configure(int channelCount, double sampleRate);
    // Rendering thread: measures one block, one pointer per configured channel (the same
    // pointer may serve several), and publishes the levels.
    void update(const float *const *samples, int frames) noexcept;
    // Rendering thread, or whoever stands in for it: publishes levels measured elsewhere as
    // those of a channel 0..7 (its reset request stays the UI's).
    void publish(int channel, const Level &level) noexcept;

    // Any thread: the published levels of a channel 0..7, each field loaded atomically.
    Level read(int channel) const noexcept;
    // Any thread: the published channel count, 0..8.
    int channelCount() const noexcept;
    // Any thread: whether every channel's falling readings (peak, hold, RMS) stand at the
    // floor, so that more silence would change nothing a meter shows; the maximum and the
    // overs stay until a reset and are not asked.
    bool isAtFloor() const noexcept;
    // The frames of one RMS slot, as `configure` set them.
    int rmsSlotFrames() const noexcept { return m_state[0].slotFrames; }
    // Any thread: asks the rendering thread to reset hold, maximum and overs of every channel.
    void requestReset() noexcept;
    // Any thread: asks the rendering thread to reset one channel's hold, maximum and overs.
    void requestReset(int channel) noexcept;

    // What only the rendering thread touches of one channel.
    struct ChannelState {
        double sampleRate = 48000.0;
        double fallDbPerSecond = 24.0;
        double holdSeconds = 1.5;
        double rmsWindowMs = 300.0;
        float overLevel = 1.0f;
        float peakDb = kFloorDb;
        float holdDb = kFloorDb;
        float maxDb = kFloorDb;
        double holdElapsed = 0.0;
        int overs = 0;
        int resetSeen = 0;
        std::array<double, kRmsSlots> ring{};
        int ringPos = 0;
        int slotFrames = 450;
        int slotCount = 0;
        double slotSum = 0.0;
        double windowSum = 0.0;
    };

private:
    int m_channels = 0;
    std::array<Level, kMaxChannels> m_levels{};
    std::array<ChannelState, kMaxChannels> m_state{};
};

} // namespace cv::engine
