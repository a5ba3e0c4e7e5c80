#include "ui/editor/ViewCommands.h"

#include "services/Session.h"

#include <QHash>

namespace cv::ui::editor {

namespace {

// Keyed by the Session, which a later Session may reuse the address of: the entry goes
// when its Session does, so no record outlives the views it calls.
QHash<const services::Session *, ViewCommands> &registry()
{
    static QHash<const services::Session *, ViewCommands> records;
    return records;
}

std::function<void()> &watcher()
{
    static std::function<void()> watching;
    return watching;
}

} // namespace

void registerViewCommands(services::Session *session, const ViewCommands &commands)
{
    if (!session)
        return;
    const bool known = registry().contains(session);
    registry().insert(session, commands);
    if (!known)
        QObject::connect(session, &QObject::destroyed, [session] { registry().remove(session); });
    if (watcher())
        watcher()();
}

void watchViewCommands(std::function<void()> watching)
{
    watcher() = std::move(watching);
}

ViewCommands viewCommands(const services::Session *session)
{
    return registry().value(session);
}

} // namespace cv::ui::editor
