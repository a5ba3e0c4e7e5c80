#include "cli/McpServer.h"

#include "headless/HeadlessSession.h"
#include "headless/HelpTexts.h"
#include "headless/ToolCatalogue.h"
#include "headless/ToolSchema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUtf8StringView>

#include <charconv>
#include <system_error>
#include <exception>

namespace cv::headless {

namespace {

constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

QString instructionsText()
{
    return QStringLiteral(
        "Corvane Wavelark is an audio editor, restoration tool and multitrack mixer. This server drives it "
        "without its window and without any audio device.\n"
        "- Two ways of working. A FILE (open_file / new_file, handles w1, w2 ...) is edited sample-accurately "
        "in memory: edit, generate, apply_effect, apply_rack, markers, metadata; nothing on disk changes until "
        "save / export_file. A SESSION (new_session / open_session, handles s1 ...) is a non-destructive "
        "multitrack mix: tracks, clips, envelopes, automation, track_effects, clip_effects, tempo; mixdown "
        "renders it to a file.\n"
        "- LISTEN with numbers and LOOK with pictures: statistics, loudness, spectrum and diagnostics measure a "
        "range; render_waveform and render_spectrogram return images.\n"
        "- Typical clean-up: noise_print on a noise-only stretch, apply_effect noiseReduction, parametricEq, "
        "compressor, then edit {\"op\": \"normalize\", \"lufs\": -16} and export_file.\n"
        "- Every editing call is one undo step (undo / redo), and a call that fails changes nothing; batch makes "
        "several calls one step. The JSON is validated key by key: an unknown key is an error that lists the "
        "accepted keys.\n");
}

QByteArray envelope(const QJsonValue &id, const QString &member, const QJsonObject &body)
{
    QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {member, body}};
    if (!id.isUndefined())
        reply.insert(QStringLiteral("id"), id);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// The line with every number that a double cannot hold (1e400, 1e-400), which the JSON
// reader refuses, written as null; `first` gets the first such number as it stood. The
// line is valid JSON otherwise, so the message keeps its id and gets a reply of its own
// instead of a parse error the client cannot match to its request.
QByteArray nullForUnreadableNumbers(const QByteArray &line, QByteArray *first)
{
    const auto inNumber = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; };
    QByteArray out;
    out.reserve(line.size());
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < line.size();) {
        const char c = line.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i + 1;
            while (end < line.size() && inNumber(line.at(end)))
                ++end;
            const QByteArray number = line.mid(i, end - i);
            double value = 0.0;
            const bool unreadable = std::from_chars(number.constData(), number.constData() + number.size(), value).ec
                == std::errc::result_out_of_range;
            if (unreadable && first->isEmpty())
                *first = number;
            out.append(unreadable ? QByteArray("null") : number);
            i = end;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

} // namespace

McpServer::McpServer(HeadlessSession &session)
    : session_(&session)
{
}

const QStringList &McpServer::protocolVersions()
{
    static const QStringList versions{QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                                      QStringLiteral("2024-11-05")};
    return versions;
}

QByteArray McpServer::result(const QJsonValue &id, const QJsonObject &result)
{
    return envelope(id, QStringLiteral("result"), result);
}

QByteArray McpServer::error(const QJsonValue &id, int code, const QString &message)
{
    return envelope(id, QStringLiteral("error"),
                    QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

QByteArray McpServer::dispatch(const QByteArray &line)
{
    // Bytes that are no UTF-8 are no JSON text: nothing of the line, not even its id, is
    // taken from them.
    if (!QUtf8StringView(line).isValidUtf8())
        return error(QJsonValue::Null, kParseError, QStringLiteral("Parse error: the line is not valid UTF-8."));
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    QByteArray unreadable;
    if (parseError.error == QJsonParseError::IllegalNumber)
        document = QJsonDocument::fromJson(nullForUnreadableNumbers(line, &unreadable), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return error(QJsonValue::Null, kParseError, QStringLiteral("Parse error"));
    const QJsonObject message = document.object();
    // A message without "id" is a notification, "initialize" included: JSON-RPC forbids
    // answering it, and a client would take a reply without an id for a broken stream.
    if (!message.contains(QStringLiteral("id")))
        return {};
    const QJsonValue id = message.value(QStringLiteral("id"));
    if (!unreadable.isEmpty()) {
        return error(id, kInvalidParams,
                     QStringLiteral("Invalid params: the number %1 is outside the range of a double.")
                         .arg(QString::fromLatin1(unreadable)));
    }
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    if (method == QLatin1String("initialize"))
        return result(id, initializeResult(params));
    if (method == QLatin1String("ping"))
        return result(id, QJsonObject());
    if (method == QLatin1String("tools/list"))
        return result(id, toolList());
    if (method == QLatin1String("tools/call")) {
        running_ = id;
        session_->beginCall();
        const QJsonObject answer = toolsCallResult(params);
        running_ = QJsonValue(QJsonValue::Undefined);
        // A cancelled call that failed gets no reply, as the protocol asks; one that had
        // done its work before the cancellation came tells what it did.
        if (session_->cancelRequested() && answer.value(QStringLiteral("isError")).toBool())
            return {};
        return result(id, answer);
    }
    return error(id, kMethodNotFound, QStringLiteral("Method not found: %1").arg(method));
}

bool McpServer::cancelRequest(const QJsonValue &requestId)
{
    if (running_.isUndefined() || requestId.isUndefined() || running_ != requestId)
        return false;
    session_->cancelCall();
    return true;
}

void McpServer::cancelForEnd()
{
    session_->terminate();
}

QJsonValue cancelledRequestId(const QByteArray &line)
{
    if (!line.contains("notifications/cancelled"))
        return QJsonValue(QJsonValue::Undefined);
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    if (message.value(QStringLiteral("method")).toString() != QLatin1String("notifications/cancelled")
        || message.contains(QStringLiteral("id")))
        return QJsonValue(QJsonValue::Undefined);
    return message.value(QStringLiteral("params")).toObject().value(QStringLiteral("requestId"));
}

QJsonValue requestIdOf(const QByteArray &line)
{
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    if (!message.contains(QStringLiteral("method")))
        return QJsonValue(QJsonValue::Undefined);
    return message.value(QStringLiteral("id"));
}

QJsonObject McpServer::initializeResult(const QJsonObject &params) const
{
    const QString asked = params.value(QStringLiteral("protocolVersion")).toString();
    const QString version = protocolVersions().contains(asked) ? asked : protocolVersions().first();
    return QJsonObject{
        {QStringLiteral("protocolVersion"), version},
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}},
        {QStringLiteral("serverInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("wavelark")},
                                                   {QStringLiteral("title"), QStringLiteral("Corvane Wavelark")},
                                                   {QStringLiteral("version"), QStringLiteral("1.0.0")}}},
        {QStringLiteral("instructions"), instructionsText() + vocabularyText()},
    };
}

QJsonObject McpServer::toolsCallResult(const QJsonObject &params)
{
    const QString name = params.value(QStringLiteral("name")).toString();
    const QJsonValue arguments = params.value(QStringLiteral("arguments"));
    if (!arguments.isUndefined() && !arguments.isNull() && !arguments.isObject())
        return toolResult(QStringLiteral("\"arguments\" must be an object."), true);
    try {
        return callTool(name, arguments.toObject());
    } catch (const std::exception &failure) {
        return toolResult(QString::fromUtf8(failure.what()), true);
    }
}

QJsonObject McpServer::callTool(const QString &name, const QJsonObject &arguments)
{
    // The session checks the call against the catalogue and dispatches it from the tool's
    // row; a picture tool is asked for the picture itself, which the reply carries.
    if (const ToolSpec *tool = findTool(name); tool && tool->picture) {
        const HeadlessSession::PictureResult picture = session_->callPicture(name, arguments);
        if (!picture.message.isEmpty() || picture.image.isNull())
            return toolResult(picture.message.isEmpty() ? QStringLiteral("Nothing to render.") : picture.message,
                              true);
        // A picture too large for a reply is only in its file, which the text names.
        if (picture.encoded.isEmpty())
            return toolResult(jsonText(picture.json), false);
        const QJsonObject image{{QStringLiteral("type"), QStringLiteral("image")},
                                {QStringLiteral("data"), QString::fromLatin1(picture.encoded.toBase64())},
                                {QStringLiteral("mimeType"), picture.mimeType}};
        return QJsonObject{{QStringLiteral("content"), QJsonArray{image, textContent(jsonText(picture.json))}}};
    }
    const HeadlessSession::Result answer = session_->call(name, arguments);
    if (answer.ok())
        return toolResult(jsonText(answer.json), false);
    QJsonObject refused = toolResult(answer.message, true);
    // A failure that still did something (a run over files in which every file failed)
    // tells what it did after the reason.
    if (!answer.json.isEmpty()) {
        QJsonArray content = refused.value(QStringLiteral("content")).toArray();
        content.append(textContent(jsonText(answer.json)));
        refused.insert(QStringLiteral("content"), content);
    }
    return refused;
}

QJsonObject toolList()
{
    QJsonArray tools;
    for (const ToolSpec &tool : toolCatalogue())
        tools.append(QJsonObject{{QStringLiteral("name"), tool.name},
                                 {QStringLiteral("description"), tool.description},
                                 {QStringLiteral("inputSchema"), toolSchema(tool)}});
    return QJsonObject{{QStringLiteral("tools"), tools}};
}

QJsonObject textContent(const QString &text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QJsonObject toolResult(const QString &text, bool isError)
{
    QJsonObject result{{QStringLiteral("content"), QJsonArray{textContent(text)}}};
    if (isError)
        result.insert(QStringLiteral("isError"), true);
    return result;
}

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed();
}

QString resultText(const QJsonObject &toolResult)
{
    QStringList texts;
    for (const QJsonValue &item : toolResult.value(QStringLiteral("content")).toArray()) {
        const QJsonObject content = item.toObject();
        if (content.value(QStringLiteral("type")).toString() == QLatin1String("text"))
            texts.append(content.value(QStringLiteral("text")).toString());
    }
    return texts.join(QLatin1Char('\n'));
}

} // namespace cv::headless
