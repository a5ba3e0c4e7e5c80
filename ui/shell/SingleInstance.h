#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace cv::ui {

// The channel through which a second start hands its command line to the running program:
// either this start delivers its arguments to a running instance (and ends), or it becomes
// the server that receives them. One message per connection: a QStringList as QDataStream
// writes it, no reply.
//
// The socket lives in a folder only this user can enter (the settings folder when
// WAVELARK_SETTINGS_DIR is set, else the user's runtime folder), and both ends check that
// the other runs as the same user, so no other user can receive the paths or send any. A
// name is taken over only when nothing answers on it at all (refused, or no socket); an
// instance too busy to accept keeps its channel. A start whose message could not be written
// completely is not told to end: it opens its own window.
//
// Main thread only.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Where the socket of that name lives; empty when there is no private folder for it.
    static QString socketPath(const QString &serverName);

    const QString &serverName() const { return m_serverName; }
    bool isListening() const;

    // True when a running instance took the arguments (this start then ends with code 0);
    // false when this start goes on, listening or, when it could not, without a channel.
    bool forwardOrListen(const QStringList &arguments);

signals:
    void messageReceived(QStringList arguments);

private:
    enum class Delivery { Delivered, NoServer, Failed };
    Delivery deliver(const QString &path, const QStringList &arguments);
    bool listen(const QString &path);
    void acceptConnections();
    void readMessage(QLocalSocket *socket);

    QString m_serverName;
    QPointer<QLocalServer> m_server;
};

} // namespace cv::ui
