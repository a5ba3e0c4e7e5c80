/*
 * Holds the process's single pairing of a services Session with its engine host. Registering
 * replaces the pair, and lookups answer only for the registered session, while engineObjects()
 * asks for none.
 */
#include "ui/multitrack/EngineRegistry.h"

#include "services/Session.h"
#include "services/live/EngineHost.h"

#include <QPointer>

namespace cv::ui::multitrack {

namespace {

// Guarded, so that a host or Session destroyed without clearing reads as none.
struct Registration {
    QPointer<services::Session> session;
    QPointer<services::EngineHost> host;
};

Registration &registration()
{
    static Registration current;
    return current;
}

} // namespace

void setEngineHost(services::Session *session, services::EngineHost *host)
{
    registration().host = host;
    registration().session = host ? session : nullptr;
}

void clearEngineHost(const services::Session *session)
{
    // The comparison keeps a session that is closed late from wiping the registration of the one
    // that replaced it.
    if (!session || registration().session.data() != session)
        return;
    registration() = {};
}

services::EngineHost *engineHostFor(const services::Session *session)
{
    const Registration &current = registration();
    return session && current.session.data() == session ? current.host.data() : nullptr;
}

EngineObjects engineObjects()
{
    // Starts with null pointers and noEngine set, which is the answer when no host is registered.
    EngineObjects objects;
    if (services::EngineHost *host = registration().host.data()) {
        objects.player = host->player();
        objects.recorder = host->recorder();
        objects.automationWriter = host->automationWriter();
        objects.noEngine = false;
    }
    return objects;
}

} // namespace cv::ui::multitrack
