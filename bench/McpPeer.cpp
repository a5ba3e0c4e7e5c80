/*
 * Drives a child process over its standard input and output with newline-ended JSON-RPC messages,
 * blocking the calling thread instead of running an event loop. The constructor starts the process
 * and does the handshake; after that, requests go out under rising ids, and what comes back is cut
 * into lines and filed by id until it is asked for. That shared map lets several calls be
 * outstanding at once and their replies be collected in any order.
 */
#include "McpPeer.h"

#include "BenchSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

namespace cv::bench {

namespace {

// Long enough for a whole call over an hour of audio on a busy machine.
constexpr int kReplyMs = 600000;

QJsonObject requestMessage(int id, const QString &method, const QJsonObject &params)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

QByteArray lineOf(const QJsonObject &message)
{
    // Compact JSON holds no raw line break, so the one added here can mark the end of the message.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

const QString &cliProgram()
{
    static const QString path = qEnvironmentVariableIsEmpty("WAVELARK_CLI") ? QStringLiteral(WL_CLI_PROGRAM)
                                                                            : qEnvironmentVariable("WAVELARK_CLI");
    return path;
}

McpPeer::McpPeer()
{
    ensureApplication();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR"), m_settings.path());
    m_process.setProcessEnvironment(environment);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(cliProgram(), {QStringLiteral("mcp")});
    if (!m_process.waitForStarted())
        return;
    const QJsonObject client{{"name", "wl-bench"}, {"version", "1"}};
    m_ready = !reply(request(QStringLiteral("initialize"), {{"protocolVersion", "2025-06-18"},
                                                            {"capabilities", QJsonObject()},
                                                            {"clientInfo", client}}))
                   .isEmpty();
    notify(QStringLiteral("notifications/initialized"));
}

McpPeer::~McpPeer()
{
    // Closing the input tells the server there is no more to come; it gets a minute to exit by
    // itself before it is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(60000))
        m_process.kill();
    m_process.waitForFinished();
}

int McpPeer::request(const QString &method, const QJsonObject &params)
{
    write(lineOf(requestMessage(++m_lastId, method, params)));
    return m_lastId;
}

void McpPeer::notify(const QString &method, const QJsonObject &params)
{
    write(lineOf(QJsonObject{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}));
}

QJsonObject McpPeer::reply(int id)
{
    const auto t0 = Clock::now();
    while (!m_replies.count(id)) {
        // One limit covers the whole wait: if other replies took four minutes, 360000 ms are left
        // for this one.
        const int left = kReplyMs - int(secondsSince(t0) * 1000);
        if (left <= 0 || !m_process.waitForReadyRead(left))
            return {};
        take();
    }
    // Taking the reply out means it can be had once.
    return m_replies.extract(id).mapped();
}

bool McpPeer::answered(int id)
{
    take();
    return m_replies.count(id) > 0;
}

std::optional<QJsonObject> McpPeer::call(const QString &tool, const QJsonObject &arguments)
{
    const int id = request(QStringLiteral("tools/call"), {{"name", tool}, {"arguments", arguments}});
    const QJsonObject result = reply(id).value("result").toObject();
    const QJsonArray content = result.value("content").toArray();
    // A timeout or a JSON-RPC error has no result, so it arrives here as empty content too.
    if (content.isEmpty() || result.value("isError").toBool())
        return std::nullopt;
    return QJsonDocument::fromJson(content.last().toObject().value("text").toString().toUtf8()).object();
}

double McpPeer::timed(const QString &method, const QJsonObject &params)
{
    // The line is made before the clock starts: the figure is the pipe's and the server's.
    const QByteArray line = lineOf(requestMessage(++m_lastId, method, params));
    const int id = m_lastId;
    const auto t0 = Clock::now();
    write(line);
    return reply(id).isEmpty() ? -1.0 : secondsSince(t0) * 1e3;
}

double McpPeer::pingAfterCancel(int id)
{
    notify(QStringLiteral("notifications/cancelled"), {{"requestId", id}});
    return ping();
}

void McpPeer::write(const QByteArray &line)
{
    m_process.write(line);
    // With no event loop running, the line would otherwise sit in QProcess's buffer.
    m_process.waitForBytesWritten(-1);
}

void McpPeer::take()
{
    m_pending += m_process.readAllStandardOutput();
    // One read may bring several lines or part of one; an unfinished tail stays in m_pending for
    // the next read.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QJsonObject message = QJsonDocument::fromJson(m_pending.left(end)).object();
        m_pending.remove(0, end + 1);
        if (message.contains(QStringLiteral("id")))
            m_replies[message.value(QStringLiteral("id")).toInt()] = message;
    }
}

} // namespace cv::bench
