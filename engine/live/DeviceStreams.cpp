#include "engine/live/DeviceStreams.h"

#include "dsp/StreamResampler.h"

#include <algorithm>
#include <chrono>

namespace cv::engine {

// ---- conversion

StreamConversion::StreamConversion() = default;
StreamConversion::~StreamConversion() = default;

void StreamConversion::setup(int channels, int fromRate, int toRate, int maxInput)
{
    m_channels = channels;
    m_converters.clear();
    if (fromRate != toRate && fromRate > 0 && toRate > 0) {
        for (int c = 0; c < channels; ++c) {
            auto converter = std::make_unique<dsp::StreamResampler>();
            converter->setup(double(toRate) / fromRate, 1, maxInput);
            m_converters.push_back(std::move(converter));
        }
        m_maxOutput = m_converters.front()->maxOutput(maxInput) + 8;
    } else {
        m_maxOutput = maxInput;
    }
    const int width = std::max(channels, 1);
    m_output.assign(size_t(width) * size_t(m_maxOutput), 0.0f);
    m_pointers.resize(size_t(width));
    for (int c = 0; c < width; ++c)
        m_pointers[size_t(c)] = m_output.data() + size_t(c) * size_t(m_maxOutput);
}

void StreamConversion::reset()
{
    for (auto &converter : m_converters)
        converter->reset();
}

int StreamConversion::run(float *const *input, int frames, float *const **out) noexcept
{
    if (m_converters.empty()) {
        *out = input;
        return frames;
    }
    int produced = 0;
    for (int c = 0; c < m_channels; ++c)
        produced = m_converters[size_t(c)]->process(input[c], frames, m_pointers[size_t(c)], m_maxOutput);
    *out = m_pointers.data();
    return produced;
}

int StreamConversion::latency() const
{
    return m_converters.empty() ? 0 : m_converters.front()->latency();
}

// ---- output

void OutputStream::setup(int channels, int blockFrames, int engineRate, int streamRate, core::BlockCallback callback,
                         qint64 burstFrames)
{
    m_channels = std::max(channels, 1);
    m_blockFrames = std::max(blockFrames, 1);
    m_callback = std::move(callback);
    m_render.assign(size_t(m_channels) * size_t(m_blockFrames), 0.0f);
    m_renderPointers.resize(size_t(m_channels));
    for (int c = 0; c < m_channels; ++c)
        m_renderPointers[size_t(c)] = m_render.data() + size_t(c) * size_t(m_blockFrames);
    m_converter.setup(m_channels, engineRate, streamRate, m_blockFrames);
    const qint64 block = qint64(m_channels) * m_converter.maxOutput();
    m_interleave.assign(size_t(block), 0.0f);
    // The render-ahead thread wakes at a pull, but the sink pulls its periods back to back when
    // its buffer has room for several: two blocks alone would leave the later ones short.
    m_renderAheadTarget = std::max(2 * block, qint64(m_channels) * std::max<qint64>(burstFrames, 0));
    m_ring.setup(m_channels, std::max(6 * block, 2 * m_renderAheadTarget + block));
    m_underruns.store(0, std::memory_order_relaxed);
    m_serverUnderruns.store(0, std::memory_order_relaxed);
}

void OutputStream::clear()
{
    m_ring.clear();
    m_converter.reset();
    m_delivered.store(false, std::memory_order_relaxed);
}

void OutputStream::lead(qint64 frames)
{
    std::fill(m_interleave.begin(), m_interleave.end(), 0.0f);
    const qint64 chunk = qint64(m_interleave.size()) / m_channels;
    for (qint64 left = std::max<qint64>(frames, 0); left > 0 && chunk > 0;) {
        const qint64 written = m_ring.write(m_interleave.data(), std::min(left, chunk));
        if (written == 0)
            break;
        left -= written;
    }
}

void OutputStream::renderBlock() noexcept
{
    const core::Frames clock = m_frameClock.load(std::memory_order_relaxed);
    m_callback(core::AudioBlock{m_renderPointers.data(), m_channels, m_blockFrames}, clock);
    m_frameClock.fetch_add(m_blockFrames, std::memory_order_acq_rel);

    float *const *converted = nullptr;
    const int produced = m_converter.run(m_renderPointers.data(), m_blockFrames, &converted);
    for (int f = 0; f < produced; ++f)
        for (int c = 0; c < m_channels; ++c)
            m_interleave[size_t(f) * size_t(m_channels) + size_t(c)] = converted[c][f];
    // Frames beyond the free space are dropped; the render-ahead target keeps the ring far from full.
    m_ring.write(m_interleave.data(), produced);
}

qint64 OutputStream::pull(char *data, qint64 bytes, bool counting) noexcept
{
    bool shortfall = false;
    const qint64 filled = m_ring.pull(data, bytes, &shortfall);
    if (shortfall) {
        if (counting && m_delivered.load(std::memory_order_relaxed))
            m_underruns.fetch_add(1, std::memory_order_relaxed);
    } else if (filled > 0) {
        m_delivered.store(true, std::memory_order_relaxed);
    }
    m_pulled.release();
    return filled;
}

void OutputStream::waitForPull() noexcept
{
    // Every pull adds one: a rest ends at once while pulls went unanswered, and the
    // needsRender check then finds nothing to do. Only a pull frees room in the ring, so
    // waking sooner would find nothing to render: the time limit only bounds a rest when
    // the sink stops pulling, as it does while the device is stopped.
    (void)m_pulled.try_acquire_for(std::chrono::milliseconds(kRestMs));
}

// ---- input

void InputStream::setup(int channels, int blockFrames, int deviceChannels, int streamRate, int engineRate,
                        core::BlockCallback callback)
{
    m_channels = std::clamp(channels, 1, 8);
    m_blockFrames = std::max(blockFrames, 1);
    m_deviceChannels = std::clamp(deviceChannels, 1, 8);
    m_callback = std::move(callback);
    m_converter.setup(m_channels, streamRate, engineRate, kChunk);
    m_deinterleave.assign(size_t(m_channels) * kChunk, 0.0f);
    m_deinterleavePointers.resize(size_t(m_channels));
    for (int c = 0; c < m_channels; ++c)
        m_deinterleavePointers[size_t(c)] = m_deinterleave.data() + size_t(c) * kChunk;
    m_blockPointers.assign(size_t(m_channels), nullptr);
    m_joiner.setChannels(m_deviceChannels);
    m_clock = -1;
}

void InputStream::clear()
{
    m_converter.reset();
    m_joiner.clear();
    m_clock = -1;
}

void InputStream::push(const char *data, qint64 bytes, core::Frames outputClock) noexcept
{
    if (!m_callback)
        return;
    m_joiner.feed(data, bytes, [this, outputClock](const float *interleaved, qint64 frames) {
        deliver(interleaved, int(frames), outputClock);
    });
}

void InputStream::deliver(const float *interleaved, int frames, core::Frames outputClock) noexcept
{
    // The joiner hands over at most 1024 samples at once, well within a chunk.
    for (int c = 0; c < m_channels; ++c) {
        const int from = std::min(c, m_deviceChannels - 1);
        float *to = m_deinterleavePointers[size_t(c)];
        for (int f = 0; f < frames; ++f)
            to[f] = interleaved[size_t(f) * size_t(m_deviceChannels) + size_t(from)];
    }
    float *const *converted = nullptr;
    const int produced = m_converter.run(m_deinterleavePointers.data(), frames, &converted);
    if (m_clock == -1) {
        // Input blocks sit on the output's frame clock.
        m_clock = std::max<core::Frames>(0, outputClock - produced);
    }
    for (int offset = 0; offset < produced;) {
        const int n = std::min(m_blockFrames, produced - offset);
        for (int c = 0; c < m_channels; ++c)
            m_blockPointers[size_t(c)] = converted[c] + offset;
        m_callback(core::AudioBlock{m_blockPointers.data(), m_channels, n}, m_clock);
        m_clock += n;
        offset += n;
    }
}

} // namespace cv::engine
