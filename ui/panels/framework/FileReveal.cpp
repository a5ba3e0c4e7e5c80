/*
 * Shows a path in the desktop's file manager in two steps: revealTargetFor classifies the path by
 * what is on disk, and revealInFileManager acts on the result. An existing file goes to the file
 * manager service on the session bus; a folder, an absent service or an error reply ends in
 * openFolder.
 */
#include "ui/panels/framework/FileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace cv::ui::panels {

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

void openFolder(const QString &folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool fileManagerPresent(const QDBusConnection &bus)
{
    const QDBusConnectionInterface *registry = bus.interface();
    if (!registry)
        return false;
    if (registry->isServiceRegistered(fileManagerService))
        return true;
    // Most file managers are started by the bus on the first call, so being activatable is enough.
    const QDBusReply<QStringList> activatable = registry->activatableServiceNames();
    // A failed query counts as no file manager, which leads the caller to open the folder instead.
    return activatable.isValid() && activatable.value().contains(fileManagerService);
}

} // namespace

RevealTarget revealTargetFor(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    // Both tests follow symbolic links, so a link to a folder is opened as a folder.
    if (info.isFile())
        return {RevealTarget::Kind::SelectFile, info.absoluteFilePath()};
    if (info.isDir())
        return {RevealTarget::Kind::OpenFolder, info.absoluteFilePath()};
    // The parent is taken from the text of the path alone: "/a/b/gone.wav" gives "/a/b", whether
    // or not that folder exists.
    return {RevealTarget::Kind::OpenFolder, info.absolutePath()};
}

void revealInFileManager(const QString &path)
{
    const RevealTarget target = revealTargetFor(path);
    if (target.kind == RevealTarget::Kind::None)
        return;
    // absolutePath() drops the last part of a path, which is right for a file but would turn a
    // folder target into its parent.
    const QString folder = target.kind == RevealTarget::Kind::SelectFile ? QFileInfo(target.path).absolutePath()
                                                                         : target.path;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (target.kind != RevealTarget::Kind::SelectFile || !bus.isConnected() || !fileManagerPresent(bus)) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       fileManagerService, QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, so the second argument has to be sent too.
    call << QStringList{QUrl::fromLocalFile(target.path).toString()} << QString();
    // Asynchronous, so a file manager that starts slowly never stalls the window.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The reply arrives after this function has returned, so the lambda holds its own copy of the
    // folder. The watcher has no parent and deletes itself, later, because it is still emitting
    // its signal here.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher *done) {
        if (done->isError())
            openFolder(folder);
        done->deleteLater();
    });
}

} // namespace cv::ui::panels
