/*
 * Builds the player first, then the objects that work on it, then the services, passing each one
 * raw pointers to those made before it. Two callbacks tie the preview player back to later
 * objects: one opens the output before a preview starts, the other tells the transport that its
 * content was replaced. Teardown first cuts the Session's links, then frees the objects in
 * reverse. The registry at the end maps a Session's address to its host.
 */
#include "services/live/EngineHost.h"

#include "engine/live/AutomationWriter.h"
#include "engine/live/Player.h"
#include "engine/live/Recorder.h"
#include "services/BlockStoreImpl.h"
#include "services/EffectApplier.h"
#include "services/Session.h"
#include "services/SessionRenderer.h"
#include "services/live/AutomationService.h"
#include "services/live/DeviceService.h"
#include "services/live/EnginePreviewPlayer.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"

#include <QPointer>

namespace cv::services {

namespace {

constexpr int kRendererBlockFrames = 512;

} // namespace

struct EngineHost::Private {
    explicit Private(Session *owner)
        : session(owner)
        , store(owner->sharedBlockStore())
    {
    }

    // Declared in the order they are made; the destructor takes them down in its own order.
    QPointer<Session> session;
    // Kept until the player has gone: a Session destroyed first leaves the readers of a
    // previewed file in the player, which give their blocks back to this store.
    std::shared_ptr<BlockStoreImpl> store;
    std::unique_ptr<engine::Player> player;
    std::unique_ptr<engine::Recorder> recorder;
    std::unique_ptr<engine::AutomationWriter> writer;
    std::unique_ptr<EnginePreviewPlayer> preview;
    // Held by value, so the address lent to the Session stays good until Private itself goes,
    // after the destructor body has withdrawn the links.
    EngineSessionRenderer renderer{kRendererBlockFrames, 0};
    std::unique_ptr<DeviceService> devices;
    std::unique_ptr<TransportService> transport;
    std::unique_ptr<RecordingService> recording;
    std::unique_ptr<AutomationService> automation;
};

EngineHost::EngineHost(Session *session, engine::AudioDevice *device, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(session))
{
    d->player = std::make_unique<engine::Player>(device);
    d->player->setMediaResolver(makeOpenerResolver(session->mediaOpener()));
    d->recorder = std::make_unique<engine::Recorder>(d->player.get());
    d->writer = std::make_unique<engine::AutomationWriter>(d->player.get());
    d->preview = std::make_unique<EnginePreviewPlayer>(d->player.get());
    session->setEngineLinks(EngineLinks{d->preview.get(), &d->renderer});
    d->devices = std::make_unique<DeviceService>(session, d->player.get());
    DeviceService *devices = d->devices.get();
    // An output already open is left as it is. If opening fails, the message goes to the caller
    // and the false result keeps the preview from starting. The captured pointer is not owned, so
    // no preview may start once the device service has been freed.
    d->preview->setOutputCheck([devices](QString *error) {
        if (devices->isOutputOpen())
            return true;
        const OpResult opened = devices->openOutput();
        if (!opened.ok && error)
            *error = opened.message;
        return opened.ok;
    });
    d->transport = std::make_unique<TransportService>(session, d->player.get(), devices);
    d->recording = std::make_unique<RecordingService>(session, d->player.get(), d->recorder.get(), devices,
                                                      d->transport.get());
    d->automation = std::make_unique<AutomationService>(session, d->player.get(), d->writer.get());
    // A preview that plays other audio (a browser preview) leaves the transport's content to
    // be installed again before it next plays.
    TransportService *transport = d->transport.get();
    // Runs when a preview starts, not when its rack, bypass or gain changes while it plays.
    d->preview->setContentHook([transport] { transport->contentTaken(); });
}

EngineHost::~EngineHost()
{
    // Null when the Session was destroyed first. Otherwise the preview is stopped while the links
    // still lead to live objects, and the links are emptied before those objects go.
    if (d->session) {
        d->session->effectApplier()->stopPreview();
        d->session->setEngineLinks(EngineLinks{});
    }
    // Users go before what they use: recording holds pointers to the transport, devices and
    // recorder, and the player goes last because the others point to it. The block store follows
    // with Private.
    d->automation.reset();
    d->recording.reset();
    d->transport.reset();
    d->devices.reset();
    d->preview.reset();
    d->writer.reset();
    d->recorder.reset();
    d->player.reset();
}

engine::Player *EngineHost::player() const
{
    return d->player.get();
}

engine::Recorder *EngineHost::recorder() const
{
    return d->recorder.get();
}

engine::AutomationWriter *EngineHost::automationWriter() const
{
    return d->writer.get();
}

DeviceService *EngineHost::devices() const
{
    return d->devices.get();
}

TransportService *EngineHost::transport() const
{
    return d->transport.get();
}

RecordingService *EngineHost::recording() const
{
    return d->recording.get();
}

AutomationService *EngineHost::automation() const
{
    return d->automation.get();
}

EngineHosts *EngineHosts::instance()
{
    static EngineHosts *const hosts = new EngineHosts;
    return hosts;
}

void EngineHosts::set(const Session *session, EngineHost *host)
{
    if (!session)
        return;
    // Removing before appending keeps at most one entry per Session. Clearing a Session that has
    // no entry removes 0 and returns without a signal; clearing a registered one removes 1 and
    // emits.
    const qsizetype removed = m_hosts.removeIf([session](const Entry &entry) { return entry.session == session; });
    if (host)
        m_hosts.append(Entry{session, host});
    else if (removed == 0)
        return;
    // Emitted after the list is updated, so a slot that calls hostFor gets the new host.
    emit changed();
}

EngineHost *EngineHosts::hostFor(const Session *session) const
{
    // Only addresses are compared; the Session is never dereferenced.
    for (const Entry &entry : m_hosts)
        if (session && entry.session == session)
            return entry.host.data();
    return nullptr;
}

} // namespace cv::services
