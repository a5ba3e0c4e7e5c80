/*
 * Serves canned HTTPS answers to clients in the same process. start() must succeed first: it
 * creates the certificate and key that connections use and opens the port that url() reports. A
 * connection then collects request bytes until the head is complete, and answer() records the
 * request, looks up its path and writes the response. Socket signals drive all of this, so the
 * server's thread must run its event loop while a client waits.
 */
#include "support/HttpsTestServer.h"

#include "support/ExternalTools.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>

namespace cv::test {

bool HttpsTestServer::start(const QString &folder, QString *error)
{
    const QString certPath = QDir(folder).filePath(QStringLiteral("server.crt"));
    const QString keyPath = QDir(folder).filePath(QStringLiteral("server.key"));
    int code = -1;
    QByteArray log;
    // The -nodes option leaves the key without a passphrase, so QSslKey can read it below with
    // none given.
    runTool(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
             QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=DNS:localhost"), QStringLiteral("-keyout"), keyPath,
             QStringLiteral("-out"), certPath},
            &code, &log);
    QFile cert(certPath);
    QFile key(keyPath);
    if (code != 0 || !cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("openssl could not make a certificate: ") + QString::fromUtf8(log);
        return false;
    }
    m_certificate = QSslCertificate(&cert, QSsl::Pem);
    m_key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull() || !listen(QHostAddress::LocalHost)) {
        *error = QStringLiteral("the test server could not start: ") + errorString();
        return false;
    }
    return true;
}

void HttpsTestServer::trustInThisProcess() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(m_certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QUrl HttpsTestServer::url(const QString &path) const
{
    // The host is the name in the certificate; a numeric loopback address would fail the client's
    // host name check.
    return QUrl(QStringLiteral("https://localhost:%1%2").arg(serverPort()).arg(path));
}

void HttpsTestServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    // A request may arrive in several pieces, so the bytes gathered so far live as long as the
    // handler that holds them.
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, head] {
        head->append(socket->readAll());
        // The property keeps bytes that arrive after the head from causing a second answer.
        if (head->contains("\r\n\r\n") && !socket->property("answered").toBool()) {
            socket->setProperty("answered", true);
            answer(socket, *head);
        }
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

void HttpsTestServer::answer(QSslSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    Request request;
    // "GET /a HTTP/1.1" gives "/a"; value() yields an empty path for a malformed line instead of
    // going out of range.
    request.path = lines.value(0).split(' ').value(1);
    for (const QByteArray &line : lines)
        if (line.toLower().startsWith("user-agent:"))
            request.userAgent = line.mid(11).trimmed();
    m_requests.append(request);

    Response response;
    if (m_responses.contains(request.path))
        response = m_responses.value(request.path);
    else
        response = {404, QByteArray("not here"), true, -1};
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status)
                     + (response.status == 200 ? " OK" : " Error") + "\r\nConnection: close\r\n";
    // Counts the whole body even when stalling: with 1000 bytes and stallAfter 100 the client is
    // promised 1000, gets 100 and keeps waiting.
    if (response.sendLength)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "\r\n";
    const bool stall = response.stallAfter >= 0;
    out += stall ? response.body.left(response.stallAfter) : response.body;
    socket->write(out);
    if (!stall)
        connect(socket, &QSslSocket::bytesWritten, socket, [socket] {
            // Disconnects only once the buffer is empty; the close also marks the end of a body
            // sent without a length.
            if (socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        });
}

} // namespace cv::test
