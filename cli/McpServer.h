#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace cv::headless {

class HeadlessSession;

// The JSON-RPC side of the MCP server: one message line in, its reply line out (empty
// for a notification). It keeps no protocol state of its own: every method is answered
// at any time, and all state of open items lives in the session. Run scripts call their
// steps through `callTool`, so a script step and an MCP tool call behave alike.
// Main thread only; `dispatch` is not re-entered while a tool call waits for a job (the
// transport queues lines meanwhile, and hands a cancellation of the running call to
// `cancelRequest` at once).
class McpServer {
public:
    explicit McpServer(HeadlessSession &session);

    // The reply to one message line, compact JSON on one line; empty for a notification.
    QByteArray dispatch(const QByteArray &line);
    // One tool call as an MCP tool result: text content (image content first for a
    // picture), "isError": true for a failure.
    QJsonObject callTool(const QString &name, const QJsonObject &arguments);

    // A client's "notifications/cancelled" naming `requestId`: when that is the tool call
    // being answered, its work is cancelled, it changes nothing and it gets no reply (the
    // protocol's rule for a cancelled request); a call that has already put a result in place
    // runs to its end and is answered. False when no running call has that id.
    bool cancelRequest(const QJsonValue &requestId);
    // The server is ending: the running call is cancelled and gets no reply, and any call
    // after it is refused at once.
    void cancelForEnd();

    HeadlessSession &session() const { return *session_; }

    static QByteArray result(const QJsonValue &id, const QJsonObject &result);
    static QByteArray error(const QJsonValue &id, int code, const QString &message);

    // "2025-06-18", "2025-03-26", "2024-11-05": the newest first, the one offered when a
    // client asks for a version we do not speak.
    static const QStringList &protocolVersions();

private:
    QJsonObject initializeResult(const QJsonObject &params) const;
    QJsonObject toolsCallResult(const QJsonObject &params);

    HeadlessSession *session_;
    // The id of the tool call being answered; undefined between calls.
    QJsonValue running_ = QJsonValue(QJsonValue::Undefined);
};

// The request id that a "notifications/cancelled" line names, or undefined when the line
// is no such notification. Cheap for every other line: only a line that holds the
// method's name is parsed.
QJsonValue cancelledRequestId(const QByteArray &line);
// The id of a request line (a message with a method and an id); undefined otherwise.
QJsonValue requestIdOf(const QByteArray &line);

// {"tools": [...]}: every catalogue tool with its description and input schema.
QJsonObject toolList();
// A tool result with one text item; "isError": true when `isError`.
QJsonObject toolResult(const QString &text, bool isError);
QJsonObject textContent(const QString &text);
// The object as indented JSON without a final line feed.
QString jsonText(const QJsonObject &object);
// The texts of a tool result's text items, joined by line feeds.
QString resultText(const QJsonObject &toolResult);

} // namespace cv::headless
