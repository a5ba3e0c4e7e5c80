#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class QSslSocket;

namespace cv::test {

// A small HTTPS server on the loopback interface, in the test's own process, with a
// self-signed certificate that openssl makes in the test's folder. trustInThisProcess adds
// that certificate to this process's default authorities only, so nothing outside the test
// trusts it. Each path answers with a canned response; the requests are recorded.
class HttpsTestServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        bool sendLength = true;
        // Sends this many body bytes, then nothing more while keeping the connection open.
        qsizetype stallAfter = -1;
    };
    struct Request {
        QByteArray path;
        QByteArray userAgent;
    };

    // Makes the certificate in `folder` and listens; false with the reason otherwise.
    bool start(const QString &folder, QString *error);
    void trustInThisProcess() const;
    QUrl url(const QString &path) const;
    void setResponse(const QString &path, const Response &response) { m_responses.insert(path.toUtf8(), response); }
    const QList<Request> &requests() const { return m_requests; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void answer(QSslSocket *socket, const QByteArray &head);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QByteArray, Response> m_responses;
    QList<Request> m_requests;
};

} // namespace cv::test
