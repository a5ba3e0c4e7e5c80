/*
 * Opens the output and input streams of the player as the preferences ask, and tells listeners
 * about devices that are missing, fail or stop. A device choice is stored as an id with a name,
 * and resolveDevice matches it against the current device list each time a stream is opened. The
 * setters store a new choice with `applying` set, so that the preferences' change signal is
 * ignored, and then reopen the streams in use themselves. Changes of the device list, lost devices
 * and preferences changed elsewhere arrive as signals and lead to the same openOutput and
 * openInput. An input that was opened is remembered with its channel count, so it can be opened
 * again without the caller.
 */
#include "services/live/DeviceService.h"

#include "engine/live/Player.h"
#include "services/Preferences.h"
#include "services/Session.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace cv::services {

namespace {

constexpr int kMinBlockFrames = 64;
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
// The engine asks for this rate; the player puts its own in its place.
constexpr int kRequestedRate = 48000;

bool rateSupported(int rate)
{
    return rate >= kMinRate && rate <= kMaxRate;
}

// Keeps the order of the list, so two results are equal only for the same ids in the same order.
QStringList idsOf(const QList<engine::DeviceInfo> &devices)
{
    QStringList ids;
    for (const engine::DeviceInfo &device : devices)
        ids.append(device.id);
    return ids;
}

QString nameOf(const QList<engine::DeviceInfo> &devices, const QString &id)
{
    const auto it = std::find_if(devices.cbegin(), devices.cend(),
                                 [&id](const engine::DeviceInfo &device) { return device.id == id; });
    return it == devices.cend() ? QString() : it->name;
}

} // namespace

// An empty id stands for the system default and is not missing. Otherwise the id is tried first,
// then the name, which finds a device that came back under another id: stored "a1" named "Desk"
// resolves to "b7" if that is now the first device called "Desk". With neither match the id is
// empty and `missing` is set, so the caller falls back to the default and can say so.
DeviceResolution resolveDevice(const QList<engine::DeviceInfo> &devices, const QString &id, const QString &name)
{
    if (id.isEmpty())
        return {};
    const auto listed = [&devices](auto match) { return std::find_if(devices.cbegin(), devices.cend(), match); };
    if (listed([&id](const engine::DeviceInfo &d) { return d.id == id; }) != devices.cend())
        return {id, false};
    if (!name.isEmpty()) {
        const auto byName = listed([&name](const engine::DeviceInfo &d) { return d.name == name; });
        if (byName != devices.cend())
            return {byName->id, false};
    }
    return {QString(), true};
}

struct DeviceService::Private {
    Session *session = nullptr;
    engine::Player *player = nullptr;
    // Kept from the last openInput, clamped, and used whenever the input is reopened.
    int inputChannels = 2;
    // Set by a successful openInput; cleared when the input is closed, lost or fails to open. It
    // decides whether the input is opened again after a change.
    bool inputWanted = false;
    // Set while a setter stores its values, so onHardwareSettingsChanged ignores the signals this
    // causes.
    bool applying = false;
    bool outputFailed = false;
    // Refreshed at construction and when the device list changes, not asked for on each query.
    bool outputListed = true;
    // The message of the last input open that failed, and the inputs listed then: it is shown
    // while the list stays so (the platform does not always say when it changes).
    QString inputFailure;
    QStringList inputsAtFailure;
    // The notice last shown for a missing device; the same text is not sent again on each reopen.
    QString lastOutputNotice;
    QString lastInputNotice;

    Preferences *preferences() const { return session->preferences(); }
    engine::AudioDevice *device() const { return player->device(); }
    // The player's rate for turning frames into milliseconds (1 below 2 Hz).
    double rate() const { return player->sampleRate() < 2 ? 1.0 : double(player->sampleRate()); }
    // Only mode 1 fixes the rate. In other modes, or with a stored rate outside 8000 to 192000,
    // the result is 0.
    int fixedDeviceRate() const
    {
        const int rate = preferences()->deviceSampleRate();
        return preferences()->deviceSampleRateMode() == 1 && rateSupported(rate) ? rate : 0;
    }
};

DeviceService::DeviceService(Session *session, engine::Player *player, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->session = session;
    d->player = player;
    // A player may have no device at all; the queries below then answer with empty lists, zeros
    // and false.
    if (engine::AudioDevice *device = d->device()) {
        connect(device, &engine::AudioDevice::devicesChanged, this, &DeviceService::onDevicesChanged);
        d->outputListed = !device->outputDevices().isEmpty();
    }
    connect(player, &engine::Player::deviceLost, this, &DeviceService::onDeviceLost);
    connect(session->preferences(), &Preferences::audioHardwareChanged, this,
            &DeviceService::onHardwareSettingsChanged);
}

DeviceService::~DeviceService() = default;

int DeviceService::blockFrames() const
{
    // Rounds to the nearest frame: 5 ms at 44100 Hz is 220.5 and gives 221, while 1 ms at 48000 Hz
    // gives 48 and is raised to 64. The upper limit keeps the conversion to int in range.
    const double frames = std::floor(double(d->preferences()->bufferMs()) * d->player->sampleRate() / 1000.0 + 0.5);
    return frames <= kMinBlockFrames ? kMinBlockFrames : int(std::min(frames, 1.0e9));
}

OpResult DeviceService::openOutput()
{
    Preferences *prefs = d->preferences();
    const DeviceResolution resolved = resolveDevice(outputDevices(), prefs->outputDevice(), prefs->outputDeviceName());
    // A missing device is no failure: the empty id goes on into the config and the default is
    // opened.
    if (resolved.missing) {
        const QString notice = tr("The audio output \"%1\" is not connected. The system default device is used.")
                                   .arg(prefs->outputDeviceName());
        if (notice != d->lastOutputNotice) {
            d->lastOutputNotice = notice;
            emit deviceProblem(notice);
        }
    } else {
        d->lastOutputNotice.clear();
    }
    // The transport is stopped before its output is replaced, so reopening the output ends
    // playback.
    if (d->player->state() != engine::TransportState::Stopped)
        d->player->stop();
    const engine::DeviceConfig config{resolved.id, kRequestedRate, 2, blockFrames(), d->fixedDeviceRate()};
    QString error;
    if (d->player->openOutput(config, &error)) {
        d->outputFailed = false;
        emit configurationChanged();
        return OpResult::success();
    }
    // The state is settled before the signals go out, so listeners that query the service see the
    // failed output.
    d->outputFailed = true;
    const QString message =
        tr("The audio output could not be opened: %1").arg(error.isEmpty() ? tr("no device") : error);
    emit configurationChanged();
    emit deviceProblem(message);
    return OpResult::failure(message);
}

OpResult DeviceService::openInput(int channels)
{
    Preferences *prefs = d->preferences();
    const DeviceResolution resolved = resolveDevice(inputDevices(), prefs->inputDevice(), prefs->inputDeviceName());
    if (resolved.missing) {
        const QString notice = tr("The audio input \"%1\" is not connected. The system default device is used.")
                                   .arg(prefs->inputDeviceName());
        if (notice != d->lastInputNotice) {
            d->lastInputNotice = notice;
            emit deviceProblem(notice);
        }
    } else {
        d->lastInputNotice.clear();
    }
    // Remembered even when the open below fails.
    d->inputChannels = std::clamp(channels, 1, 8);
    const engine::DeviceConfig config{resolved.id, kRequestedRate, d->inputChannels, blockFrames(),
                                      d->fixedDeviceRate()};
    QString error;
    if (d->player->openInput(config, &error)) {
        d->inputWanted = true;
        d->inputFailure.clear();
        emit configurationChanged();
        return OpResult::success();
    }
    // A failed input is no longer wanted, so later changes do not retry it on their own; somebody
    // has to call openInput again.
    d->inputWanted = false;
    const QString message =
        tr("The audio input could not be opened: %1").arg(error.isEmpty() ? tr("no device") : error);
    d->inputFailure = message;
    d->inputsAtFailure = idsOf(inputDevices());
    emit configurationChanged();
    emit deviceProblem(message);
    return OpResult::failure(message);
}

void DeviceService::closeInput()
{
    // Passes when either is true, since an input can be wanted without being open. With neither,
    // no signal is sent.
    if (!d->inputWanted && !isInputOpen())
        return;
    d->inputWanted = false;
    d->player->closeInput();
    emit configurationChanged();
}

bool DeviceService::isOutputOpen() const
{
    return d->device() && d->device()->isOutputOpen();
}

bool DeviceService::isOutputUnavailable() const
{
    // A failure counts only as long as no output is open.
    return !d->device() || !d->outputListed || (d->outputFailed && !isOutputOpen());
}

bool DeviceService::isInputUnavailable() const
{
    return !lastingInputProblem().isEmpty();
}

QString DeviceService::inputProblem() const
{
    const QString lasting = lastingInputProblem();
    if (!lasting.isEmpty() || isInputOpen())
        return lasting;
    // The message of a failed open is dropped as soon as the listed inputs differ from those at
    // the failure, since another attempt might then succeed.
    return idsOf(inputDevices()) == d->inputsAtFailure ? d->inputFailure : QString();
}

// Problems that follow from the current devices and preferences alone, worked out anew on each
// call. An open input has none. A failed open is not considered here; inputProblem adds it.
QString DeviceService::lastingInputProblem() const
{
    if (isInputOpen())
        return {};
    if (!d->device())
        return tr("No audio device");
    const QList<engine::DeviceInfo> inputs = inputDevices();
    if (inputs.isEmpty())
        return tr("No audio input: the sound server offers no input that this program can record from.");
    const Preferences *prefs = d->preferences();
    const DeviceResolution resolved = resolveDevice(inputs, prefs->inputDevice(), prefs->inputDeviceName());
    const bool defaultListed =
        std::any_of(inputs.cbegin(), inputs.cend(), [](const engine::DeviceInfo &input) { return input.isDefault; });
    // An empty id comes from choosing the default or from a chosen device that is missing. Both
    // need a default input in the list; a device found by id or name does not.
    if (resolved.id.isEmpty() && !defaultListed) {
        QStringList names;
        for (const engine::DeviceInfo &input : inputs)
            names.append(QStringLiteral("\"%1\"").arg(input.name));
        return tr("No audio input: the sound server's default input cannot be recorded from. Choose one of its "
                  "inputs in the preferences: %1.")
            .arg(names.join(QStringLiteral(", ")));
    }
    return {};
}

bool DeviceService::isInputOpen() const
{
    return d->device() && d->device()->isInputOpen();
}

QList<engine::DeviceInfo> DeviceService::outputDevices() const
{
    return d->device() ? d->device()->outputDevices() : QList<engine::DeviceInfo>();
}

QList<engine::DeviceInfo> DeviceService::inputDevices() const
{
    return d->device() ? d->device()->inputDevices() : QList<engine::DeviceInfo>();
}

DeviceChoice DeviceService::chosenOutput() const
{
    const Preferences *prefs = d->preferences();
    const DeviceResolution resolved = resolveDevice(outputDevices(), prefs->outputDevice(), prefs->outputDeviceName());
    // Returns the stored choice, not the device it resolves to. The last value is also true when
    // only the name matched or no device was chosen.
    return {prefs->outputDevice(), prefs->outputDeviceName(), !resolved.missing};
}

DeviceChoice DeviceService::chosenInput() const
{
    const Preferences *prefs = d->preferences();
    const DeviceResolution resolved = resolveDevice(inputDevices(), prefs->inputDevice(), prefs->inputDeviceName());
    return {prefs->inputDevice(), prefs->inputDeviceName(), !resolved.missing};
}

void DeviceService::setOutputDevice(const QString &id)
{
    Preferences *prefs = d->preferences();
    if (id == prefs->outputDevice())
        return;
    d->applying = true;
    prefs->setOutputDevice(id);
    // An id that is not listed stores an empty name, and resolveDevice can then match by id only.
    prefs->setOutputDeviceName(nameOf(outputDevices(), id));
    d->applying = false;
    // Forgotten so that a notice about the new choice is shown even if it reads like the last one.
    d->lastOutputNotice.clear();
    // A closed output stays closed; the choice takes effect when it is next opened.
    if (isOutputOpen())
        openOutput();
    emit configurationChanged();
}

void DeviceService::setInputDevice(const QString &id)
{
    Preferences *prefs = d->preferences();
    if (id == prefs->inputDevice())
        return;
    d->applying = true;
    prefs->setInputDevice(id);
    prefs->setInputDeviceName(nameOf(inputDevices(), id));
    d->applying = false;
    d->lastInputNotice.clear();
    d->inputFailure.clear();
    // Goes by the wish and not by the open state, so a wanted input that is not open gets another
    // try.
    if (d->inputWanted)
        openInput(d->inputChannels);
    emit configurationChanged();
}

void DeviceService::setBufferMs(int ms)
{
    const int clamped = std::clamp(ms, 1, 500);
    Preferences *prefs = d->preferences();
    if (clamped == prefs->bufferMs())
        return;
    d->applying = true;
    prefs->setBufferMs(clamped);
    d->applying = false;
    reopen();
    emit configurationChanged();
}

void DeviceService::setSampleRateMode(int mode, int rate)
{
    Preferences *prefs = d->preferences();
    const int storedRate = prefs->deviceSampleRate();
    // An unsupported rate keeps the stored one, yet the mode can still change: mode 1 with 4000
    // and a stored 44100 gives mode 1 at 44100.
    const int newRate = rateSupported(rate) ? rate : storedRate;
    if (mode == prefs->deviceSampleRateMode() && newRate == storedRate)
        return;
    d->applying = true;
    prefs->setDeviceSampleRateMode(mode);
    prefs->setDeviceSampleRate(newRate);
    d->applying = false;
    reopen();
    emit configurationChanged();
}

int DeviceService::outputSampleRate() const
{
    return d->device() ? d->device()->outputSampleRate() : 0;
}

int DeviceService::inputChannels() const
{
    return isInputOpen() ? d->device()->inputConfig().channels : 0;
}

double DeviceService::bufferLengthMs() const
{
    // The block length of the open stream where there is one, else the length the preferences
    // would give. At a player rate of 48000 Hz, 480 frames are 10 ms.
    const int frames = isOutputOpen() ? d->device()->outputConfig().blockFrames : blockFrames();
    return double(frames) * 1000.0 / d->rate();
}

double DeviceService::outputLatencyMs() const
{
    return isOutputOpen() ? double(d->device()->outputLatencyFrames()) * 1000.0 / d->rate() : 0.0;
}

double DeviceService::totalLatencyMs() const
{
    const double input = isInputOpen() ? double(d->device()->inputLatencyFrames()) * 1000.0 / d->rate() : 0.0;
    // A closed stream adds 0, but the buffer always counts. At 48000 Hz, 480 output, 240 input and
    // 480 buffer frames make 10 + 5 + 10 = 25 ms.
    return outputLatencyMs() + input + bufferLengthMs();
}

void DeviceService::reopen()
{
    if (isOutputOpen())
        openOutput();
    if (d->inputWanted)
        openInput(d->inputChannels);
}

void DeviceService::onDevicesChanged()
{
    // A device that came may open where the last one failed.
    d->outputFailed = false;
    // The flags and the old failure message are brought up to date before devicesChanged, so
    // listeners do not read the state of the former list.
    d->outputListed = d->device() && !d->device()->outputDevices().isEmpty();
    d->inputFailure.clear();
    emit devicesChanged();
    // A stream open on the device its choice resolves to stays as it is: opening it again
    // would stop the transport and cut a recording whenever some other device comes or goes.
    const Preferences *prefs = d->preferences();
    // When the chosen device goes, its choice resolves to an empty id, which differs from the open
    // one, and the default is opened. When it returns, the ids differ again and the output moves
    // back.
    if (isOutputOpen()
        && resolveDevice(outputDevices(), prefs->outputDevice(), prefs->outputDeviceName()).id
               != d->device()->outputConfig().deviceId)
        openOutput();
    // A wanted input that is not open is retried here too, whatever its id.
    if (d->inputWanted
        && (!isInputOpen()
            || resolveDevice(inputDevices(), prefs->inputDevice(), prefs->inputDeviceName()).id
                   != d->device()->inputConfig().deviceId))
        openInput(d->inputChannels);
}

void DeviceService::onDeviceLost(bool output, const QString &reason)
{
    // A lost input is no longer wanted, so neither a reopen nor a new device list starts it again
    // by itself.
    if (!output)
        d->inputWanted = false;
    else
        d->outputFailed = true;
    emit configurationChanged();
    emit deviceProblem(output ? tr("The audio output stopped: %1").arg(reason)
                              : tr("The audio input stopped: %1").arg(reason));
}

void DeviceService::onHardwareSettingsChanged()
{
    if (d->applying)
        return;
    // The failure belonged to the former settings.
    d->inputFailure.clear();
    reopen();
    emit configurationChanged();
}

} // namespace cv::services
