#include "engine/live/QtAudioDevice.h"

#include "engine/live/DeviceStreams.h"

#include "core/DenormalGuard.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace cv::engine {

namespace {

bool refuseDevice(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// The sink is told this much is always there, so it keeps pulling; the ring supplies what
// it has and silence for the rest.
constexpr qint64 kAlwaysAvailable = 1048576;

// The sound server's sink takes audio in periods of 20 ms and starts playing only once its
// buffer is full; it grants somewhat less than asked. With 40 ms asked it grants 30 ms, pulls
// one period, never finds room for a second and stays silent for good. A tenth of a second
// leaves room for several periods and for the pull timer running late on a busy machine.
constexpr int kSinkBufferDivisor = 10;

// Frames of the sink's buffer at the stream's rate: two engine blocks, at least 100 ms.
qint64 sinkBufferFrames(int streamRate, const DeviceConfig &config)
{
    return std::max<qint64>(qint64(streamRate) * config.blockFrames * 2 / std::max(config.sampleRate, 1),
                            streamRate / kSinkBufferDivisor);
}

// A new stream begins with this much silence. The server mixes a stream that joins a running
// sink into audio it has already rendered, and what passed on before (a monitor, the tail of
// a stream closed just now) is not taken back: without the lead the first milliseconds of
// a play would be lost there or follow a cut-off tail without a gap. It stays well within
// the latency of a running stream (its sink buffer and the render-ahead).
constexpr int kStartLeadMs = 80;

QString hexId(const QAudioDevice &device)
{
    return QString::fromUtf8(device.id().toHex());
}

// The sound server's backend of the platform keeps its device lists current but does not
// announce a device that comes or goes: the device looks at the lists this often itself.
constexpr int kListWatchMs = 1000;

// The devices of both lists and the two defaults, as one value to compare.
QByteArrayList deviceListing()
{
    QByteArrayList listing;
    for (const QAudioDevice &device : QMediaDevices::audioOutputs())
        listing.append(device.id());
    listing.append(QByteArrayLiteral("/") + QMediaDevices::defaultAudioOutput().id());
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        listing.append(device.id());
    listing.append(QByteArrayLiteral("/") + QMediaDevices::defaultAudioInput().id());
    return listing;
}

// `isDefault` asks the system's default of now: a listed device's own flag keeps what was
// the default when the platform last listed it.
DeviceInfo infoOf(const QAudioDevice &device, const QAudioDevice &systemDefault)
{
    DeviceInfo info;
    info.id = hexId(device);
    info.name = device.description();
    info.isDefault = !systemDefault.isNull() && device.id() == systemDefault.id();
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

// The sound server's client library hands what the sink wrote to the server on a thread of
// its own ("threaded-ml"), which takes the scheduling of whoever made it: made for the
// device list on the UI thread, it waits behind every busy thread of the machine, and the
// server runs dry although the ring is full. It is raised with the I/O thread.
void raiseSoundServerThreads()
{
    sched_param param{};
    int policy = SCHED_OTHER;
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 || policy == SCHED_OTHER)
        return;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "threaded-ml")
            sched_setscheduler(pid_t(task.toInt()), policy, &param);
    }
}

} // namespace

class PullDevice;
class PushDevice;

struct QtAudioDevice::Impl {
    QtAudioDevice *owner = nullptr;
    QMediaDevices *mediaDevices = nullptr;
    QTimer *listWatch = nullptr;
    QByteArrayList listed; // what the lists held when last looked at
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
    OutputStream output;
    std::thread renderThread;

    std::atomic<bool> running{false};
    std::atomic<bool> renderStop{false};
    qint64 grantedSinkFrames = 0;

    // Input side.
    bool inputOpen = false;
    DeviceConfig inputConfig;
    BlockCallback inputCallback;
    QAudioDevice inputDevice;
    QAudioFormat inputFormat;
    QAudioSource *source = nullptr;
    PushDevice *push = nullptr;
    InputStream input;
    qint64 grantedSourceFrames = 0;

    bool resolve(bool output, QString *error);
    template <typename F>
    void onIoThread(F work);
    bool openSink();
    bool openSource();
    void stopAll();
    void renderLoop();
    qint64 pullSamples(char *data, qint64 bytes) noexcept;
    void pushSamples(const char *data, qint64 bytes) noexcept;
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
        return refuseDevice(error, output ? tr("The audio output device was not found.")
                                    : tr("The audio input device was not found."));
    const QAudioFormat format = makeFormat(device, config);
    if (!device.isFormatSupported(format))
        return refuseDevice(error, output ? tr("The audio output device does not accept 32-bit float audio.")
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
        const qint64 frames = sinkBufferFrames(outputFormat.sampleRate(), outputConfig);
        sink = new QAudioSink(outputDevice, outputFormat);
        sink->setBufferSize(qsizetype(outputFormat.bytesForFrames(qint32(frames))));
        QObject::connect(sink, &QAudioSink::stateChanged, ioContext,
                         [this](QAudio::State state) {
                             // The sink pulls forever (its source never ends): it goes idle only
                             // when the server ran dry and played silence, which is heard as a
                             // gap as surely as a short ring is.
                             if (state == QAudio::IdleState && running.load())
                                 output.noteServerUnderrun();
                             checkState(true, state, sink ? sink->error() : QAudio::NoError);
                         });
        pull = new PullDevice(this);
        pull->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        sink->start(pull);
        raiseSoundServerThreads();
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
        output.wake();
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
        while (!renderStop.load(std::memory_order_acquire) && output.needsRender())
            output.renderBlock();
        // This thread may wait: it renders ahead of the sink, and the sink's pull wakes it.
        output.waitForPull();
    }
}

qint64 QtAudioDevice::Impl::pullSamples(char *data, qint64 bytes) noexcept
{
    return output.pull(data, bytes, running.load(std::memory_order_relaxed));
}

// ---- input: push

void QtAudioDevice::Impl::pushSamples(const char *data, qint64 bytes) noexcept
{
    input.push(data, bytes, output.frameClock());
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
    // The sink's pulls run on this thread: late, they starve the sound server as surely as
    // a late render does.
    QMetaObject::invokeMethod(d->ioContext, [] { raiseToTimeCritical(); }, Qt::BlockingQueuedConnection);
    connect(d->mediaDevices, &QMediaDevices::audioOutputsChanged, this, &QtAudioDevice::onDevicesChanged);
    connect(d->mediaDevices, &QMediaDevices::audioInputsChanged, this, &QtAudioDevice::onDevicesChanged);
    d->listed = deviceListing();
    d->listWatch = new QTimer(this);
    d->listWatch->setInterval(kListWatchMs);
    connect(d->listWatch, &QTimer::timeout, this, [this] {
        if (deviceListing() != d->listed)
            onDevicesChanged();
    });
    d->listWatch->start();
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
    const QAudioDevice systemDefault = QMediaDevices::defaultAudioOutput();
    for (const QAudioDevice &device : QMediaDevices::audioOutputs())
        list.append(infoOf(device, systemDefault));
    return list;
}

// The inputs the platform can open. On a sound server that is not every source it offers: the
// monitor of an output is left out, as the platform cannot record from one, and when such a
// monitor is the server's default input, no listed input is the default.
QList<DeviceInfo> QtAudioDevice::inputDevices() const
{
    QList<DeviceInfo> list;
    const QAudioDevice systemDefault = QMediaDevices::defaultAudioInput();
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        list.append(infoOf(device, systemDefault));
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
    d->outputConfig.channels = channels;
    d->outputCallback = std::move(callback);
    d->output.setup(channels, d->outputConfig.blockFrames, d->outputConfig.sampleRate, d->outputFormat.sampleRate(),
                    d->outputCallback, sinkBufferFrames(d->outputFormat.sampleRate(), d->outputConfig));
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
    d->input.setup(channels, d->inputConfig.blockFrames, d->inputFormat.channelCount(), d->inputFormat.sampleRate(),
                   d->inputConfig.sampleRate, d->inputCallback);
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
        return refuseDevice(error, tr("No audio device is open."));
    d->output.clear();
    d->input.clear();
    if (d->outputOpen) {
        if (!d->resolve(true, error))
            return false;
        d->output.lead(qint64(d->outputFormat.sampleRate()) * kStartLeadMs / 1000);
        d->renderStop.store(false);
        d->running.store(true);
        d->renderThread = std::thread([impl = d.get()] { impl->renderLoop(); });
        if (!d->openSink()) {
            d->stopAll();
            return refuseDevice(error, tr("The audio output device could not be started."));
        }
    }
    if (d->inputOpen) {
        if (!d->resolve(false, error)) {
            d->stopAll();
            return false;
        }
        // The device found again may deliver another channel count.
        d->input.setup(d->inputConfig.channels, d->inputConfig.blockFrames, d->inputFormat.channelCount(),
                       d->inputFormat.sampleRate(), d->inputConfig.sampleRate, d->inputCallback);
        d->running.store(true);
        if (!d->openSource()) {
            d->stopAll();
            return refuseDevice(error, tr("The audio input device could not be started."));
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
    return (d->grantedSinkFrames + d->output.conversionLatency() + rate / 100 + d->output.renderAheadSamples() / channels)
           * d->outputConfig.sampleRate / rate;
}

core::Frames QtAudioDevice::inputLatencyFrames() const
{
    if (!d->inputOpen)
        return 0;
    const qint64 rate = std::max(d->inputFormat.sampleRate(), 1);
    return (d->grantedSourceFrames + rate / 100) * d->inputConfig.sampleRate / rate + d->input.conversionLatency();
}

core::Frames QtAudioDevice::underrunCount() const
{
    return d->output.underruns();
}

core::Frames QtAudioDevice::serverUnderrunCount() const
{
    return d->output.serverUnderruns();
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
    d->listed = deviceListing();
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
    const core::Frames clock = d->output.frameClock();
    stop();
    QString message;
    if (start(&message)) {
        d->output.setFrameClock(clock);
        return;
    }
    stop();
    emit deviceLost(outputMissing || outputMoved,
                    message.isEmpty() ? tr("The new default audio device could not be opened.") : message);
}

} // namespace cv::engine
