/*
 * Simulates an audio device in memory. `process` cuts a frame count into blocks; for each it asks
 * the output callback for samples, keeps them as captured output and in a loopback ring, then
 * builds an input block and hands it to the input callback. `pace` calls `process` from its own
 * thread as a clock advances; unpaced, a caller does so. The frame clock moves on after both
 * directions of a block, so the two share one timestamp. A direction is opened before `start`,
 * because the open calls set up the buffers and converters that delivery relies on.
 */
#include "engine/live/FakeAudioDevice.h"

#include "dsp/StreamResampler.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace cv::engine {

namespace {

// Returns false in every case, so a failing call can report and return in one statement; a null
// `error` drops the message.
bool refuse(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

DeviceInfo fakeEntry(const char *id, const char *name)
{
    DeviceInfo info;
    info.id = QString::fromLatin1(id);
    info.name = QString::fromLatin1(name);
    info.isDefault = true;
    // The same upper limit that `openOutput` and `openInput` check.
    info.maxChannels = 8;
    info.preferredSampleRate = 48000;
    return info;
}

} // namespace

// Lays the channels end to end in one buffer: with 2 channels of 512 frames, channel 1 starts at
// sample 512. The pointers are worked out after `assign`, which may move the storage.
void FakeAudioDevice::Direction::allocate(int channelCount, int frames)
{
    channels = channelCount;
    stride = frames;
    buffer.assign(size_t(channelCount) * size_t(frames), 0.0f);
    pointers.resize(size_t(channelCount));
    for (int c = 0; c < channelCount; ++c)
        pointers[size_t(c)] = buffer.data() + size_t(c) * size_t(frames);
}

FakeAudioDevice::FakeAudioDevice(QObject *parent)
    : AudioDevice(parent)
{
    m_outputs.append(fakeEntry("fake-out", "Fake Output"));
    m_inputs.append(fakeEntry("fake-in", "Fake Input"));
}

FakeAudioDevice::~FakeAudioDevice()
{
    // The flag goes down before the join, or `pace` would loop on and the join would not return.
    m_running.store(false, std::memory_order_release);
    joinPacing();
}

QList<DeviceInfo> FakeAudioDevice::outputDevices() const
{
    return m_outputs;
}

QList<DeviceInfo> FakeAudioDevice::inputDevices() const
{
    return m_inputs;
}

bool FakeAudioDevice::openOutput(const DeviceConfig &config, BlockCallback callback, QString *error)
{
    if (config.channels < 1 || config.channels > 8 || config.blockFrames < 1 || config.sampleRate < 8000
        || config.sampleRate > 192000)
        return refuse(error, tr("Unsupported output format."));
    m_outputConfig = config;
    m_out.callback = std::move(callback);
    m_out.allocate(config.channels, config.blockFrames);
    m_loopbackRing.assign(size_t(config.channels) * kLoopbackFrames, 0.0f);
    m_capturedChannels = config.channels;
    m_capturedHeld = 0;
    // The capacity per channel outlives a reopen while the channel count may grow: 1000 frames
    // take 2000 samples for 2 channels but 4000 for 4. Without this, `reserveCaptured` could find
    // the capacity sufficient and `appendCaptured` would write past the end.
    if (m_captured.size() < size_t(config.channels) * size_t(m_capturedCapacity))
        m_captured.resize(size_t(config.channels) * size_t(m_capturedCapacity));

    m_converters.clear();
    m_convertedMax = 0;
    const int streamRate = config.deviceSampleRate > 0 ? config.deviceSampleRate : config.sampleRate;
    // Each channel gets its own converter with the same setup, so the first one's `maxOutput`
    // sizes the buffer for all. A stream at 44100 with an engine at 48000 gives the ratio 0.91875.
    if (streamRate != config.sampleRate) {
        for (int c = 0; c < config.channels; ++c) {
            auto converter = std::make_unique<dsp::StreamResampler>();
            converter->setup(double(streamRate) / config.sampleRate, 1, config.blockFrames);
            m_converters.push_back(std::move(converter));
        }
        m_convertedMax = m_converters.front()->maxOutput(config.blockFrames);
        m_convertedBuffer.assign(size_t(config.channels) * size_t(m_convertedMax), 0.0f);
        m_converted.resize(size_t(config.channels));
        for (int c = 0; c < config.channels; ++c)
            m_converted[size_t(c)] = m_convertedBuffer.data() + size_t(c) * size_t(m_convertedMax);
    }
    m_outputOpen.store(true, std::memory_order_release);
    return true;
}

bool FakeAudioDevice::openInput(const DeviceConfig &config, BlockCallback callback, QString *error)
{
    if (config.channels < 1 || config.channels > 8 || config.blockFrames < 1)
        return refuse(error, tr("Unsupported input format."));
    // Checked after the format, so a refused format does not use up one of the planned failures.
    if (m_inputOpenFailures > 0) {
        --m_inputOpenFailures;
        return refuse(error, tr("The audio input device is busy."));
    }
    m_inputConfig = config;
    m_in.callback = std::move(callback);
    m_in.allocate(config.channels, config.blockFrames);
    m_inputOpen.store(true, std::memory_order_release);
    return true;
}

void FakeAudioDevice::closeOutput()
{
    m_outputOpen.store(false, std::memory_order_release);
    m_out.callback = nullptr;
}

void FakeAudioDevice::closeInput()
{
    m_inputOpen.store(false, std::memory_order_release);
    m_in.callback = nullptr;
}

bool FakeAudioDevice::start(QString *error)
{
    if (!isOutputOpen() && !isInputOpen())
        return refuse(error, tr("No device is open."));
    if (isRunning())
        return true;
    // A pacing thread that a callback stopped has ended or is ending: it is joined first.
    joinPacing();
    // Set before the thread starts, since `pace` ends as soon as it finds the flag down.
    m_running.store(true, std::memory_order_release);
    if (m_paced)
        m_pacing = std::thread([this] { pace(); });
    return true;
}

void FakeAudioDevice::stop()
{
    m_running.store(false, std::memory_order_release);
    // A callback may call this on the pacing thread, which cannot join itself. It then leaves its
    // loop because of the flag and is joined later.
    if (m_pacing.joinable() && m_pacing.get_id() != std::this_thread::get_id())
        m_pacing.join();
}

void FakeAudioDevice::joinPacing()
{
    if (m_pacing.joinable() && m_pacing.get_id() != std::this_thread::get_id())
        m_pacing.join();
}

int FakeAudioDevice::outputSampleRate() const
{
    if (!isOutputOpen())
        return 0;
    return m_outputConfig.deviceSampleRate > 0 ? m_outputConfig.deviceSampleRate : m_outputConfig.sampleRate;
}

int FakeAudioDevice::inputSampleRate() const
{
    return isInputOpen() ? m_inputConfig.sampleRate : 0;
}

core::Frames FakeAudioDevice::clockNs() const
{
    int rate = 48000;
    if (isOutputOpen())
        rate = m_outputConfig.sampleRate;
    else if (isInputOpen())
        rate = m_inputConfig.sampleRate;
    // 24000 frames at 48000 give 500000000 ns. The engine rate applies, not the stream rate,
    // because the clock counts frames before conversion.
    return core::Frames(double(frameClock()) * 1e9 / rate);
}

const float *FakeAudioDevice::captured(int channel) const
{
    if (channel < 0 || channel >= m_capturedChannels)
        return nullptr;
    // Points into storage that a later `process` may replace as it grows, so fetch it again after
    // more delivery.
    return m_captured.data() + size_t(channel) * size_t(m_capturedCapacity);
}

qint64 FakeAudioDevice::pacingNow() const
{
    if (m_pacingClock)
        return m_pacingClock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void FakeAudioDevice::pace()
{
    const bool output = isOutputOpen();
    const DeviceConfig &config = output ? m_outputConfig : m_inputConfig;
    const double rate = config.sampleRate;
    const core::Frames block = std::max(config.blockFrames, 1);
    const qint64 t0 = pacingNow();
    const core::Frames base = frameClock();
    while (isRunning()) {
        // At 48000 with blocks of 480, 25 ms make 1200 frames due: two blocks go out and the other
        // 240 frames wait for the third block, due at 30 ms. Measuring from `t0` keeps
        // oversleeping from adding up.
        const core::Frames due = base + core::Frames(double(pacingNow() - t0) / 1e9 * rate);
        while (isRunning() && frameClock() + block <= due)
            process(block);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeAudioDevice::reserveCaptured(core::Frames frames)
{
    if (m_capturedHeld + frames <= m_capturedCapacity)
        return;
    // At least doubling keeps the copies rare: with 900 of 1000 frames held, a request for 200
    // grows to 2000, not 1100.
    const core::Frames capacity = std::max(m_capturedCapacity * 2, m_capturedHeld + frames);
    std::vector<float> grown(size_t(m_capturedChannels) * size_t(capacity), 0.0f);
    // Nothing held yet means no buffer either: memcpy may not be handed its null pointer.
    for (int c = 0; c < m_capturedChannels && m_capturedHeld > 0; ++c)
        std::memcpy(grown.data() + size_t(c) * size_t(capacity), m_captured.data() + size_t(c) * size_t(m_capturedCapacity),
                    size_t(m_capturedHeld) * sizeof(float));
    m_captured.swap(grown);
    m_capturedCapacity = capacity;
}

void FakeAudioDevice::appendCaptured(const float *const *channels, int frames)
{
    for (int c = 0; c < m_capturedChannels; ++c)
        std::memcpy(m_captured.data() + size_t(c) * size_t(m_capturedCapacity) + size_t(m_capturedHeld), channels[c],
                    size_t(frames) * sizeof(float));
    m_capturedHeld += frames;
}

void FakeAudioDevice::process(core::Frames frames)
{
    if (!isRunning() || frames <= 0)
        return;
    const bool output = isOutputOpen();
    const int block = std::max(output ? m_outputConfig.blockFrames : m_inputConfig.blockFrames, 1);
    if (output) {
        // Room for the whole call is made up front, as `appendCaptured` checks nothing. With
        // converters each block may yield up to `m_convertedMax` frames: 1000 frames in blocks of
        // 256 take 4 blocks, which is 1000 / 256 + 1.
        const core::Frames needed =
            m_converters.empty() ? frames : core::Frames(m_convertedMax) * (frames / block + 1);
        reserveCaptured(needed);
    }
    core::Frames left = frames;
    // A callback may stop the device; the delivery then ends after the block at hand.
    while (left > 0 && isRunning()) {
        const int n = int(std::min<core::Frames>(block, left));
        // Output goes first, so that without latency the input of the same block can already read
        // it from the loopback ring.
        if (isOutputOpen() && m_out.callback)
            deliverOutput(n);
        if (isInputOpen() && m_in.callback)
            deliverInput(n);
        m_frameClock.fetch_add(n, std::memory_order_acq_rel);
        left -= n;
    }
}

void FakeAudioDevice::deliverOutput(int n)
{
    const core::Frames clock = frameClock();
    // A dropped block calls neither the callback nor the hooks, yet its silence is captured and
    // looped back like other output.
    if (m_dropBlocks.load(std::memory_order_relaxed) > 0) {
        m_dropBlocks.fetch_sub(1, std::memory_order_relaxed);
        m_dropouts.fetch_add(1, std::memory_order_relaxed);
        std::fill(m_out.buffer.begin(), m_out.buffer.end(), 0.0f);
    } else {
        if (m_beforeBlock)
            m_beforeBlock();
        m_out.callback(core::AudioBlock{m_out.pointers.data(), m_out.channels, n}, clock);
        if (m_afterBlock)
            m_afterBlock();
    }
    if (m_converters.empty()) {
        appendCaptured(m_out.pointers.data(), n);
    } else {
        int produced = 0;
        // The last channel's count is used for all, which relies on equal setups and input lengths
        // giving equal counts.
        for (int c = 0; c < m_out.channels; ++c)
            produced = m_converters[size_t(c)]->process(m_out.pointers[size_t(c)], n, m_converted[size_t(c)],
                                                        m_convertedMax);
        appendCaptured(m_converted.data(), produced);
    }
    const int channels = m_out.channels;
    for (int j = 0; j < n; ++j) {
        // The ring wraps by the frame clock: frame 65540 lands in slot 4 and overwrites frame 4.
        float *frame = m_loopbackRing.data() + size_t((clock + j) % kLoopbackFrames) * size_t(channels);
        for (int c = 0; c < channels; ++c)
            frame[c] = m_out.pointers[size_t(c)][j];
    }
}

void FakeAudioDevice::deliverInput(int n)
{
    const core::Frames clock = frameClock();
    const int m = std::min(n, m_in.stride);
    const bool loop = m_loopback && isOutputOpen();
    const core::Frames delay = m_inputLatency + m_outputLatency;
    const int outputChannels = m_out.channels;
    for (int c = 0; c < m_in.channels; ++c) {
        float *samples = m_in.pointers[size_t(c)];
        // Input channels beyond the output's repeat its last one: with 2 output channels, inputs
        // 1, 2 and 3 all read output 1.
        const int source = std::min(c, outputChannels - 1);
        for (int j = 0; j < m; ++j) {
            const core::Frames frame = clock + j;
            float sample = m_inputGenerator ? m_inputGenerator(frame, c) : 0.0f;
            const core::Frames from = frame - delay;
            // With latencies of 100 and 200, input frame 1000 hears output frame 700. Nothing was
            // played before frame 0, and a delay of 65536 or more would read slots already
            // overwritten.
            if (loop && from >= 0 && from < clock + n && delay < kLoopbackFrames && delay >= 0)
                sample += m_loopbackRing[size_t(from % kLoopbackFrames) * size_t(outputChannels) + size_t(source)];
            samples[j] = sample;
        }
    }
    m_in.callback(core::AudioBlock{m_in.pointers.data(), m_in.channels, m}, clock);
}

} // namespace cv::engine
