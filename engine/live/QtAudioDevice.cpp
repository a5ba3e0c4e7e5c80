#include "engine/live/QtAudioDevice.h"

#include "engine/live/AudioFrameRing.h"

#include "core/DenormalGuard.h"
#include "dsp/StreamResampler.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace cv::engine {

namespace {

bool refuse(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

constexpr int kInputChunk = 4096;
// The sink is told this much is always there, so it keeps pulling; the ring supplies what
// it has and silence for the rest.
constexpr qint64 kAlwaysAvailable = 1048576;

QString hexId(const QAudioDevice &device)
{
    return QString::fromUtf8(device.id().toHex());
}

DeviceInfo infoOf(const QAudioDevice &device)
{
    DeviceInfo info;
    info.id = hexId(device);
    info.name = device.description();
    info.isDefault = device.isDefault();
    info.maxChannels = std::clamp(device.maximumChannelCount(), 1, 8);
    info.preferredSampleRate = device.preferredFormat().sampleRate();
    return info;
}

QAudioDevice findDevice(bool output, const QString &deviceId)
{
    if (deviceId.isEmpty())
        return output ? QMediaDevices::defaultAudioOutput() : QMediaDevices::defaultAudioInput();
    const QList<QAudioDevice> devices = output ? QMediaDevices::audioOutputs() : QMediaDevices::audioInputs();
    for (const QAudioDevice &device : devices) {
        if (hexId(device) == deviceId)
            return device;
    }
    return {};
}

QAudioFormat makeFormat(const QAudioDevice &device, const DeviceConfig &config)
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Float);
    format.setChannelCount(std::max(1, std::min(std::max(1, device.maximumChannelCount()), config.channels)));
    format.setSampleRate(config.deviceSampleRate > 0 ? config.deviceSampleRate : config.sampleRate);
    if (!device.isFormatSupported(format)) {
        format.setSampleRate(device.preferredFormat().sampleRate());
        if (!device.isFormatSupported(format))
            format.setChannelCount(device.preferredFormat().channelCount());
    }
    return format;
}

void raiseToTimeCritical()
{
    // Real-time scheduling needs a privilege most users lack; the thread then keeps its priority.
    sched_param param{};
    param.sched_priority = std::max(1, sched_get_priority_max(SCHED_FIFO) - 1);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

} // namespace

// The rate converter of one direction: per channel a stream resampler, or a pass-through.
struct Resampling {
    int channels = 0;
    int maxOutput = 0;
    std::vector<std::unique_ptr<dsp::StreamResampler>> converters;
    std::vector<float> output;
    std::vector<float *> pointers;

    void setup(int channelCount, int fromRate, int toRate, int maxInput)
    {
        channels = channelCount;
        converters.clear();
        if (fromRate != toRate && fromRate > 0 && toRate > 0) {
            for (int c = 0; c < channelCount; ++c) {
                auto converter = std::make_unique<dsp::StreamResampler>();
                converter->setup(double(toRate) / fromRate, 1, maxInput);
                converters.push_back(std::move(converter));
            }
            maxOutput = converters.front()->maxOutput(maxInput) + 8;
        } else {
            maxOutput = maxInput;
        }
        const int width = std::max(channelCount, 1);
        output.assign(size_t(width) * size_t(maxOutput), 0.0f);
        pointers.resize(size_t(width));
        for (int c = 0; c < width; ++c)
            pointers[size_t(c)] = output.data() + size_t(c) * size_t(maxOutput);
    }
    // Converts `frames` frames; `out` receives the channel pointers of the result.
    int run(float *const *input, int frames, float *const **out) noexcept
    {
        if (converters.empty()) {
            *out = input;
            return frames;
        }
        int produced = 0;
        for (int c = 0; c < channels; ++c)
            produced = converters[size_t(c)]->process(input[c], frames, pointers[size_t(c)], maxOutput);
        *out = pointers.data();
        return produced;
    }
    void reset()
    {
        for (auto &converter : converters)
            converter->reset();
    }
    int latency() const { return converters.empty() ? 0 : converters.front()->latency(); }
};

class PullDevice;
class PushDevice;

struct QtAudioDevice::Impl {
    QtAudioDevice *owner = nullptr;
    QMediaDevices *mediaDevices = nullptr;
    QThread ioThread;
    QObject *ioContext = nullptr;

    // Output side.
    bool outputOpen = false;
    DeviceConfig outputConfig;
    BlockCallback outputCallback;
    QAudioDevice outputDevice;
    QAudioFormat outputFormat;
    QAudioSink *sink = nullptr;
    PullDevice *pull = nullptr;
    Resampling outputConverter;
    std::vector<float> renderBuffer;
    std::vector<float *> renderPointers;
    std::vector<float> interleave;
    AudioFrameRing ring;
    qint64 renderAheadTarget = 0; // samples
    std::thread renderThread;
    std::mutex paceMutex;
    std::condition_variable pace;

    std::atomic<bool> running{false};
    std::atomic<bool> renderStop{false};
    std::atomic<bool> deliveredSinceStart{false};
    std::atomic<core::Frames> underruns{0};
    std::atomic<core::Frames> outputFrameClock{0};
    qint64 grantedSinkFrames = 0;

    // Input side.
    bool inputOpen = false;
    DeviceConfig inputConfig;
    BlockCallback inputCallback;
    QAudioDevice inputDevice;
    QAudioFormat inputFormat;
    QAudioSource *source = nullptr;
    PushDevice *push = nullptr;
    Resampling inputConverter;
    std::vector<float> deinterleave;
    std::vector<float *> deinterleavePointers;
    std::vector<float *> blockPointers;
    FrameJoiner joiner;
    std::atomic<core::Frames> inputFrameClock{-1};
    qint64 grantedSourceFrames = 0;

    bool resolve(bool output, QString *error);
    template <typename F>
    void onIoThread(F work);
    bool openSink();
    bool openSource();
    void stopAll();
    void renderLoop();
    void renderBlock() noexcept;
    qint64 pullSamples(char *data, qint64 bytes) noexcept;
    void pushSamples(const char *data, qint64 bytes) noexcept;
    void deliverInput(const float *interleaved, int frames) noexcept;
    void checkState(bool output, QAudio::State state, QAudio::Error error);
};

// The sink reads the ring through this device.
class PullDevice : public QIODevice
{
public:
    explicit PullDevice(QtAudioDevice::Impl *impl)
        : m_impl(impl)
    {
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return kAlwaysAvailable + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override { return m_impl->pullSamples(data, maxSize); }
    qint64 writeData(const char *, qint64) override { return 0; }

private:
    QtAudioDevice::Impl *m_impl;
};

// The source writes captured audio into this device.
class PushDevice : public QIODevice
{
public:
    explicit PushDevice(QtAudioDevice::Impl *impl)
        : m_impl(impl)
    {
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return 0; }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_impl->pushSamples(data, size);
        return size;
    }

private:
    QtAudioDevice::Impl *m_impl;
};

// ---- the I/O thread

template <typename F>
void QtAudioDevice::Impl::onIoThread(F work)
{
    if (!ioThread.isRunning() || QThread::currentThread() == &ioThread)
        work();
    else
        QMetaObject::invokeMethod(ioContext, work, Qt::BlockingQueuedConnection);
}

bool QtAudioDevice::Impl::resolve(bool output, QString *error)
{
    const DeviceConfig &config = output ? outputConfig : inputConfig;
    const QAudioDevice device = findDevice(output, config.deviceId);
    if (device.isNull())
        return refuse(error, output ? tr("The audio output device was not found.")
                                    : tr("The audio input device was not found."));
    const QAudioFormat format = makeFormat(device, config);
    if (!device.isFormatSupported(format))
        return refuse(error, output ? tr("The audio output device does not accept 32-bit float audio.")
                                    : tr("The audio input device does not deliver 32-bit float audio."));
    (output ? outputDevice : inputDevice) = device;
    (output ? outputFormat : inputFormat) = format;
    return true;
}

void QtAudioDevice::Impl::checkState(bool output, QAudio::State state, QAudio::Error error)
{
    if (state != QAudio::StoppedState || error == QAudio::NoError || !running.load())
        return;
    QPointer<QtAudioDevice> device(owner);
    QMetaObject::invokeMethod(
        owner,
        [device, output] {
            if (!device || !device->isRunning())
                return;
            device->reportLost(output, output ? tr("The audio output device stopped working.")
                                              : tr("The audio input device stopped working."));
        },
        Qt::QueuedConnection);
}

bool QtAudioDevice::Impl::openSink()
{
    bool ok = false;
    onIoThread([&] {
        const int rate = outputFormat.sampleRate();
        const qint64 frames = std::max<qint64>(qint64(rate) * outputConfig.blockFrames * 2
                                                   / std::max(outputConfig.sampleRate, 1),
                                               rate / 25);
        sink = new QAudioSink(outputDevice, outputFormat);
        sink->setBufferSize(qsizetype(outputFormat.bytesForFrames(qint32(frames))));
        QObject::connect(sink, &QAudioSink::stateChanged, ioContext,
                         [this](QAudio::State state) { checkState(true, state, sink ? sink->error() : QAudio::NoError); });
        pull = new PullDevice(this);
        pull->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        sink->start(pull);
        ok = sink->error() == QAudio::NoError;
        grantedSinkFrames = outputFormat.framesForBytes(qint32(sink->bufferSize()));
    });
    return ok;
}

bool QtAudioDevice::Impl::openSource()
{
    bool ok = false;
    onIoThread([&] {
        const int rate = inputFormat.sampleRate();
        const qint64 frames = std::max<qint64>(2 * qint64(inputConfig.blockFrames), rate / 50);
        source = new QAudioSource(inputDevice, inputFormat);
        source->setBufferSize(qsizetype(inputFormat.bytesForFrames(qint32(frames))));
        QObject::connect(source, &QAudioSource::stateChanged, ioContext, [this](QAudio::State state) {
            checkState(false, state, source ? source->error() : QAudio::NoError);
        });
        push = new PushDevice(this);
        push->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        source->start(push);
        ok = source->error() == QAudio::NoError;
        grantedSourceFrames = inputFormat.framesForBytes(qint32(source->bufferSize()));
    });
    return ok;
}

void QtAudioDevice::Impl::stopAll()
{
    running.store(false);
    if (renderThread.joinable()) {
        renderStop.store(true);
        pace.notify_all();
        renderThread.join();
    }
    onIoThread([&] {
        if (sink) {
            QObject::disconnect(sink, nullptr, ioContext, nullptr);
            sink->stop();
            delete sink;
            sink = nullptr;
        }
        if (source) {
            QObject::disconnect(source, nullptr, ioContext, nullptr);
            source->stop();
            delete source;
            source = nullptr;
        }
        delete pull;
        pull = nullptr;
        delete push;
        push = nullptr;
    });
}

// ---- output: render ahead, pull

void QtAudioDevice::Impl::renderLoop()
{
    raiseToTimeCritical();
    const core::DenormalGuard denormals;
    while (!renderStop.load(std::memory_order_acquire)) {
        while (!renderStop.load(std::memory_order_acquire) && ring.heldSamples() < renderAheadTarget)
            renderBlock();
        std::unique_lock lock(paceMutex);
        pace.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void QtAudioDevice::Impl::renderBlock() noexcept
{
    const int channels = outputConfig.channels;
    const int frames = outputConfig.blockFrames;
    const core::Frames clock = outputFrameClock.load(std::memory_order_relaxed);
    outputCallback(core::AudioBlock{renderPointers.data(), channels, frames}, clock);
    outputFrameClock.fetch_add(frames, std::memory_order_acq_rel);

    float *const *converted = nullptr;
    const int produced = outputConverter.run(renderPointers.data(), frames, &converted);
    for (int f = 0; f < produced; ++f)
        for (int c = 0; c < channels; ++c)
            interleave[size_t(f) * size_t(channels) + size_t(c)] = converted[c][f];

    // Frames beyond the free space are dropped; the render-ahead target keeps the ring far from full.
    ring.write(interleave.data(), produced);
}

qint64 QtAudioDevice::Impl::pullSamples(char *data, qint64 bytes) noexcept
{
    bool shortfall = false;
    const qint64 filled = ring.pull(data, bytes, &shortfall);
    if (shortfall) {
        if (running.load(std::memory_order_relaxed) && deliveredSinceStart.load(std::memory_order_relaxed))
            underruns.fetch_add(1, std::memory_order_relaxed);
    } else if (filled > 0) {
        deliveredSinceStart.store(true, std::memory_order_relaxed);
    }
    pace.notify_one();
    return filled;
}

// ---- input: push

void QtAudioDevice::Impl::pushSamples(const char *data, qint64 bytes) noexcept
{
    if (!inputCallback)
        return;
    joiner.feed(data, bytes, [this](const float *interleaved, qint64 frames) { deliverInput(interleaved, int(frames)); });
}

void QtAudioDevice::Impl::deliverInput(const float *interleaved, int frames) noexcept
{
    const int deviceChannels = std::max(inputFormat.channelCount(), 1);
    // Engine channels past the device's repeat its last one.
    for (int c = 0; c < inputConfig.channels; ++c) {
        const int from = std::min(c, deviceChannels - 1);
        float *to = deinterleavePointers[size_t(c)];
        for (int f = 0; f < frames; ++f)
            to[f] = interleaved[size_t(f) * size_t(deviceChannels) + size_t(from)];
    }
    float *const *converted = nullptr;
    const int produced = inputConverter.run(deinterleavePointers.data(), frames, &converted);
    core::Frames clock = inputFrameClock.load(std::memory_order_relaxed);
    if (clock == -1) {
        // Input blocks sit on the output's frame clock.
        clock = std::max<core::Frames>(0, outputFrameClock.load(std::memory_order_acquire) - produced);
    }
    const int block = std::max(inputConfig.blockFrames, 1);
    for (int offset = 0; offset < produced;) {
        const int n = std::min(block, produced - offset);
        for (int c = 0; c < inputConfig.channels; ++c)
            blockPointers[size_t(c)] = converted[c] + offset;
        inputCallback(core::AudioBlock{blockPointers.data(), inputConfig.channels, n}, clock);
        clock += n;
        offset += n;
    }
    inputFrameClock.store(clock, std::memory_order_relaxed);
}

// ---- the device

QtAudioDevice::QtAudioDevice(QObject *parent)
    : AudioDevice(parent)
    , d(std::make_unique<Impl>())
{
    d->owner = this;
    d->mediaDevices = new QMediaDevices(this);
    d->ioContext = new QObject;
    d->ioContext->moveToThread(&d->ioThread);
    d->ioThread.setObjectName(QStringLiteral("cv-audio-io"));
    d->ioThread.start(QThread::TimeCriticalPriority);
    connect(d->mediaDevices, &QMediaDevices::audioOutputsChanged, this, &QtAudioDevice::onDevicesChanged);
    connect(d->mediaDevices, &QMediaDevices::audioInputsChanged, this, &QtAudioDevice::onDevicesChanged);
}

QtAudioDevice::~QtAudioDevice()
{
    stop();
    d->ioThread.quit();
    d->ioThread.wait();
    delete d->ioContext;
}

QList<DeviceInfo> QtAudioDevice::outputDevices() const
{
    QList<DeviceInfo> list;
    for (const QAudioDevice &device : QMediaDevices::audioOutputs())
        list.append(infoOf(device));
    return list;
}

QList<DeviceInfo> QtAudioDevice::inputDevices() const
{
    QList<DeviceInfo> list;
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        list.append(infoOf(device));
    return list;
}

bool QtAudioDevice::openOutput(const DeviceConfig &config, BlockCallback callback, QString *error)
{
    const bool wasRunning = isRunning();
    if (wasRunning)
        stop();
    d->outputConfig = config;
    d->outputConfig.blockFrames = std::clamp(config.blockFrames, 16, 8192);
    d->outputOpen = false;
    if (!d->resolve(true, error))
        return false;
    const int channels = d->outputFormat.channelCount();
    const int frames = d->outputConfig.blockFrames;
    d->outputConfig.channels = channels;
    d->outputCallback = std::move(callback);
    d->renderBuffer.assign(size_t(channels) * size_t(frames), 0.0f);
    d->renderPointers.resize(size_t(channels));
    for (int c = 0; c < channels; ++c)
        d->renderPointers[size_t(c)] = d->renderBuffer.data() + size_t(c) * size_t(frames);
    d->outputConverter.setup(channels, d->outputConfig.sampleRate, d->outputFormat.sampleRate(), frames);
    const qint64 e = qint64(channels) * d->outputConverter.maxOutput;
    d->interleave.assign(size_t(e), 0.0f);
    d->renderAheadTarget = 2 * e;
    d->ring.setup(channels, 6 * e);
    d->outputOpen = true;
    return wasRunning ? start(error) : true;
}

bool QtAudioDevice::openInput(const DeviceConfig &config, BlockCallback callback, QString *error)
{
    const bool wasRunning = isRunning();
    if (wasRunning)
        stop();
    d->inputConfig = config;
    d->inputConfig.blockFrames = std::clamp(config.blockFrames, 16, 8192);
    d->inputOpen = false;
    if (!d->resolve(false, error))
        return false;
    const int channels = std::clamp(config.channels, 1, 8);
    d->inputConfig.channels = channels;
    d->inputCallback = std::move(callback);
    d->inputConverter.setup(channels, d->inputFormat.sampleRate(), d->inputConfig.sampleRate, kInputChunk);
    d->deinterleave.assign(size_t(channels) * kInputChunk, 0.0f);
    d->deinterleavePointers.resize(size_t(channels));
    for (int c = 0; c < channels; ++c)
        d->deinterleavePointers[size_t(c)] = d->deinterleave.data() + size_t(c) * kInputChunk;
    d->blockPointers.assign(size_t(channels), nullptr);
    d->inputOpen = true;
    return wasRunning ? start(error) : true;
}

void QtAudioDevice::closeOutput()
{
    const bool wasRunning = isRunning();
    stop();
    d->outputOpen = false;
    d->outputCallback = nullptr;
    if (wasRunning && d->inputOpen)
        start(nullptr);
}

void QtAudioDevice::closeInput()
{
    const bool wasRunning = isRunning();
    stop();
    d->inputOpen = false;
    d->inputCallback = nullptr;
    if (wasRunning && d->outputOpen)
        start(nullptr);
}

bool QtAudioDevice::isOutputOpen() const
{
    return d->outputOpen;
}

bool QtAudioDevice::isInputOpen() const
{
    return d->inputOpen;
}

DeviceConfig QtAudioDevice::outputConfig() const
{
    return d->outputConfig;
}

DeviceConfig QtAudioDevice::inputConfig() const
{
    return d->inputConfig;
}

bool QtAudioDevice::start(QString *error)
{
    if (isRunning())
        return true;
    if (!d->outputOpen && !d->inputOpen)
        return refuse(error, tr("No audio device is open."));
    d->underruns.store(0);
    d->deliveredSinceStart.store(false);
    d->inputFrameClock.store(-1);
    if (d->outputOpen) {
        if (!d->resolve(true, error))
            return false;
        d->ring.clear();
        d->outputConverter.reset();
        d->renderStop.store(false);
        d->running.store(true);
        d->renderThread = std::thread([impl = d.get()] { impl->renderLoop(); });
        if (!d->openSink()) {
            d->stopAll();
            return refuse(error, tr("The audio output device could not be started."));
        }
    }
    if (d->inputOpen) {
        if (!d->resolve(false, error)) {
            d->stopAll();
            return false;
        }
        d->inputConverter.reset();
        d->joiner.setChannels(std::max(d->inputFormat.channelCount(), 1));
        d->running.store(true);
        if (!d->openSource()) {
            d->stopAll();
            return refuse(error, tr("The audio input device could not be started."));
        }
    }
    return true;
}

void QtAudioDevice::stop()
{
    d->stopAll();
}

bool QtAudioDevice::isRunning() const
{
    return d->running.load();
}

int QtAudioDevice::outputSampleRate() const
{
    return d->outputOpen ? d->outputFormat.sampleRate() : 0;
}

int QtAudioDevice::inputSampleRate() const
{
    return d->inputOpen ? d->inputFormat.sampleRate() : 0;
}

core::Frames QtAudioDevice::outputLatencyFrames() const
{
    if (!d->outputOpen)
        return 0;
    const qint64 rate = std::max(d->outputFormat.sampleRate(), 1);
    const qint64 channels = std::max(d->outputConfig.channels, 1);
    return (d->grantedSinkFrames + d->outputConverter.latency() + rate / 100 + d->renderAheadTarget / channels)
           * d->outputConfig.sampleRate / rate;
}

core::Frames QtAudioDevice::inputLatencyFrames() const
{
    if (!d->inputOpen)
        return 0;
    const qint64 rate = std::max(d->inputFormat.sampleRate(), 1);
    return (d->grantedSourceFrames + rate / 100) * d->inputConfig.sampleRate / rate + d->inputConverter.latency();
}

core::Frames QtAudioDevice::underrunCount() const
{
    return d->underruns.load(std::memory_order_relaxed);
}

core::Frames QtAudioDevice::clockNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void QtAudioDevice::reportLost(bool output, const QString &reason)
{
    stop();
    emit deviceLost(output, reason);
}

void QtAudioDevice::onDevicesChanged()
{
    emit devicesChanged();
    if (!isRunning())
        return;
    const auto missing = [](bool open, const QAudioDevice &device, const QList<QAudioDevice> &list) {
        return open && std::none_of(list.cbegin(), list.cend(), [&](const QAudioDevice &d) { return d.id() == device.id(); });
    };
    const bool outputMissing = missing(d->outputOpen, d->outputDevice, QMediaDevices::audioOutputs());
    const bool inputMissing = missing(d->inputOpen, d->inputDevice, QMediaDevices::audioInputs());
    const bool outputMoved = d->outputOpen && d->outputConfig.deviceId.isEmpty()
                             && QMediaDevices::defaultAudioOutput().id() != d->outputDevice.id();
    const bool inputMoved = d->inputOpen && d->inputConfig.deviceId.isEmpty()
                            && QMediaDevices::defaultAudioInput().id() != d->inputDevice.id();
    if (outputMissing && (!d->outputConfig.deviceId.isEmpty() || QMediaDevices::defaultAudioOutput().isNull())) {
        reportLost(true, tr("The audio output device was removed."));
        return;
    }
    if (inputMissing && (!d->inputConfig.deviceId.isEmpty() || QMediaDevices::defaultAudioInput().isNull())) {
        reportLost(false, tr("The audio input device was removed."));
        return;
    }
    if (!outputMissing && !outputMoved && !inputMissing && !inputMoved)
        return;
    const core::Frames clock = d->outputFrameClock.load();
    stop();
    QString message;
    if (start(&message)) {
        d->outputFrameClock.store(clock);
        return;
    }
    stop();
    emit deviceLost(outputMissing || outputMoved,
                    message.isEmpty() ? tr("The new default audio device could not be opened.") : message);
}

} // namespace cv::engine
