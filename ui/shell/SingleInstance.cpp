#include "ui/shell/SingleInstance.h"

#include "ui/shell/PeerCredentials.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace cv::ui {

namespace {

// A socket path longer than this does not fit the system's address record.
constexpr int maxSocketPath = 100;
// A command line is far smaller; a count above this is not a message of ours, and reading
// it would reserve room for that many strings.
constexpr quint32 maxArguments = 65536;

QString privateFolder()
{
    const QString settings = qEnvironmentVariable("WAVELARK_SETTINGS_DIR");
    if (!settings.isEmpty())
        return QDir::cleanPath(QDir::fromNativeSeparators(settings));
    // Made by Qt with access for this user only, or empty when it is not.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace

SingleInstance::SingleInstance(const QString &serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(serverName)
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::socketPath(const QString &serverName)
{
    QString folder = privateFolder();
    if (!folder.isEmpty() && QFile::encodeName(QDir(folder).filePath(serverName)).size() > maxSocketPath)
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return QString();
    const QString path = QDir(folder).filePath(serverName);
    return QFile::encodeName(path).size() > maxSocketPath ? QString() : path;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::forwardOrListen(const QStringList &arguments)
{
    const QString path = socketPath(m_serverName);
    if (path.isEmpty())
        return false;
    switch (deliver(path, arguments)) {
    case Delivery::Delivered:
        return true;
    case Delivery::NoServer:
        listen(path);
        return false;
    case Delivery::Failed:
        return false;
    }
    return false;
}

SingleInstance::Delivery SingleInstance::deliver(const QString &path, const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (!socket.waitForConnected(300)) {
        // Only a name nobody answers on is free; a busy instance answers late, not never.
        const QLocalSocket::LocalSocketError error = socket.error();
        return error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError
                   ? Delivery::NoServer
                   : Delivery::Failed;
    }
    if (!peerIsSameUser(socket.socketDescriptor())) {
        socket.abort();
        return Delivery::Failed;
    }
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out << arguments;
    }
    if (socket.write(message) != message.size()) {
        socket.abort();
        return Delivery::Failed;
    }
    const QDeadlineTimer deadline(1000);
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForBytesWritten(int(deadline.remainingTime()));
    if (socket.bytesToWrite() > 0) {
        socket.abort();
        return Delivery::Failed;
    }
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(500);
    return Delivery::Delivered;
}

bool SingleInstance::listen(const QString &path)
{
    // Left by an instance that ended without closing it: nothing answered on it.
    QLocalServer::removeServer(path);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    if (socket->bytesAvailable() >= 4) {
        QDataStream peek(socket->peek(4));
        quint32 count = 0;
        peek >> count;
        if (count > maxArguments) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
    QDataStream in(socket);
    in.startTransaction();
    QStringList arguments;
    in >> arguments;
    if (in.commitTransaction()) {
        socket->disconnect(this);
        socket->disconnectFromServer();
        socket->deleteLater();
        emit messageReceived(arguments);
        return;
    }
    // Incomplete: the bytes stay for the next readyRead. Anything else is not a message.
    if (in.status() != QDataStream::ReadPastEnd) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace cv::ui
