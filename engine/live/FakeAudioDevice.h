#pragma once

#include "engine/live/AudioDevice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace cv::dsp {
class StreamResampler;
}

namespace cv::engine {

// An audio device without hardware, for runs without a sound system and for tests. Once
// started it reports that it runs; only when paced does a thread of its own deliver blocks
// as the wall clock advances (late blocks are caught up in a burst). Every output frame
// is kept as captured output at the stream rate, and controls simulate input signals,
// latencies with a loopback from output to input, and dropped blocks.
//
// Threads: the owner calls every operation and sets the controls while the device is
// stopped (`setDropBlocks` at any time). The pacing thread, or a caller of `process`
// while no pacing thread runs, delivers the blocks. The frame clock, the dropout count
// and `clockNs` may be read from any thread; the captured output only while stopped.
class FakeAudioDevice : public AudioDevice
{
    Q_OBJECT
public:
    using InputGenerator = std::function<float(core::Frames frame, int channel)>;
    // Nanoseconds on a monotonic clock.
    using PacingClock = std::function<qint64()>;

    explicit FakeAudioDevice(QObject *parent = nullptr);
    ~FakeAudioDevice() override;

    QList<DeviceInfo> outputDevices() const override;
    QList<DeviceInfo> inputDevices() const override;
    bool openOutput(const DeviceConfig &config, BlockCallback callback, QString *error) override;
    bool openInput(const DeviceConfig &config, BlockCallback callback, QString *error) override;
    void closeOutput() override;
    void closeInput() override;
    bool isOutputOpen() const override { return m_outputOpen.load(std::memory_order_acquire); }
    bool isInputOpen() const override { return m_inputOpen.load(std::memory_order_acquire); }
    DeviceConfig outputConfig() const override { return m_outputConfig; }
    DeviceConfig inputConfig() const override { return m_inputConfig; }
    bool start(QString *error) override;
    void stop() override;
    bool isRunning() const override { return m_running.load(std::memory_order_acquire); }
    int outputSampleRate() const override;
    int inputSampleRate() const override;
    core::Frames outputLatencyFrames() const override { return m_outputLatency; }
    core::Frames inputLatencyFrames() const override { return m_inputLatency; }
    core::Frames underrunCount() const override { return m_dropouts.load(std::memory_order_relaxed); }
    core::Frames clockNs() const override;

    // Controls; all off at construction.
    void setPaced(bool paced) { m_paced = paced; }
    void setInputGenerator(InputGenerator generator) { m_inputGenerator = std::move(generator); }
    void setLoopback(bool loopback) { m_loopback = loopback; }
    void setOutputLatency(core::Frames frames) { m_outputLatency = frames; }
    void setInputLatency(core::Frames frames) { m_inputLatency = frames; }
    // The next `blocks` output blocks are silence and count as dropouts.
    void setDropBlocks(int blocks) { m_dropBlocks.store(blocks, std::memory_order_relaxed); }
    // The next `count` input opens fail, as they do on a device another program holds for a moment.
    void failInputOpens(int count) { m_inputOpenFailures = count; }
    void setBeforeBlock(std::function<void()> call) { m_beforeBlock = std::move(call); }
    void setAfterBlock(std::function<void()> call) { m_afterBlock = std::move(call); }
    // The clock the pacing thread follows (the steady clock when empty).
    void setPacingClock(PacingClock clock) { m_pacingClock = std::move(clock); }

    // Delivers `frames` frames as the pacing thread does, on the calling thread, in blocks
    // of the configured size; nothing unless running. Not while a pacing thread runs.
    void process(core::Frames frames);

    // Frames delivered since construction.
    core::Frames frameClock() const { return m_frameClock.load(std::memory_order_acquire); }
    int capturedChannels() const { return m_capturedChannels; }
    core::Frames capturedFrames() const { return m_capturedHeld; }
    // The captured output of one channel, `capturedFrames` long.
    const float *captured(int channel) const;

private:
    struct Direction {
        int channels = 0;
        int stride = 0;
        std::vector<float> buffer;
        std::vector<float *> pointers;
        BlockCallback callback;

        void allocate(int channelCount, int frames);
    };

    void pace();
    qint64 pacingNow() const;
    void deliverOutput(int n);
    void deliverInput(int n);
    void appendCaptured(const float *const *channels, int frames);
    void reserveCaptured(core::Frames frames);
    void joinPacing();

    QList<DeviceInfo> m_outputs;
    QList<DeviceInfo> m_inputs;
    DeviceConfig m_outputConfig;
    DeviceConfig m_inputConfig;
    std::atomic<bool> m_outputOpen{false};
    std::atomic<bool> m_inputOpen{false};
    std::atomic<bool> m_running{false};
    std::atomic<core::Frames> m_frameClock{0};
    std::atomic<core::Frames> m_dropouts{0};
    Direction m_out;
    Direction m_in;

    // Output rate conversion, only when the stream rate differs from the engine rate.
    std::vector<std::unique_ptr<dsp::StreamResampler>> m_converters;
    std::vector<float> m_convertedBuffer;
    std::vector<float *> m_converted;
    int m_convertedMax = 0;

    std::vector<float> m_captured; // channel after channel, m_capturedCapacity each
    core::Frames m_capturedCapacity = 0;
    core::Frames m_capturedHeld = 0;
    int m_capturedChannels = 0;

    static constexpr int kLoopbackFrames = 65536;
    std::vector<float> m_loopbackRing; // interleaved, indexed by the frame clock

    bool m_paced = false;
    InputGenerator m_inputGenerator;
    bool m_loopback = false;
    core::Frames m_outputLatency = 0;
    core::Frames m_inputLatency = 0;
    std::atomic<int> m_dropBlocks{0};
    int m_inputOpenFailures = 0;
    std::function<void()> m_beforeBlock;
    std::function<void()> m_afterBlock;
    PacingClock m_pacingClock;
    std::thread m_pacing;
};

} // namespace cv::engine
