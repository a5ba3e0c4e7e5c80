#include "cli/McpServer.h"

#include "headless/HeadlessSession.h"
#include "headless/HelpTexts.h"
#include "headless/ToolCatalogue.h"
#include "headless/ToolSchema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUtf8StringView>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <exception>

namespace cv::headless {

namespace {

constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;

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

// Whether a number that a double cannot hold is too large, not too close to 0: the power of
// ten of its first significant digit is above 0.
bool beyondDouble(const QByteArray &number)
{
    const qsizetype e = std::max(number.indexOf('e'), number.indexOf('E'));
    QByteArray digits = e < 0 ? number : number.left(e);
    digits.replace('-', "").replace('+', "");
    bool readable = false;
    long long power = e < 0 ? 0 : number.mid(e + 1).toLongLong(&readable);
    if (e >= 0 && !readable)
        power = number.mid(e + 1).startsWith('-') ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    const qsizetype point = digits.contains('.') ? digits.indexOf('.') : digits.size();
    const auto significant = std::find_if(digits.begin(), digits.end(), [](char c) { return c >= '1' && c <= '9'; });
    const qsizetype first = significant - digits.begin();
    return power + (first < point ? point - first - 1 : point - first) > 0;
}

// A text that stands in the line for a number too large for a double, which the JSON reader
// refuses, until the parsed message gets it back as the infinity that a client's own JSON
// reader makes of it; a noncharacter, which no client sends.
const QString kInfinite = QStringLiteral(u"\uFDD0+");
const QString kNegativeInfinite = QStringLiteral(u"\uFDD0-");

// The line with every number that a double cannot hold (1e400, 1e-400) written as one it
// can: as a stand-in for infinity, or as 0 for one too close to 0, as a client's JSON reader
// reads them. The message keeps its id and gets the reply of its method; a tool refuses
// an infinite value of a key it reads, naming the key. Empty when the line holds the
// stand-in's character itself.
QByteArray readableNumbers(const QByteArray &line)
{
    if (line.contains(kInfinite.left(1).toUtf8()) || line.toLower().contains("\\ufdd0"))
        return {};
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
            const bool negative = number.startsWith('-');
            if (!unreadable)
                out.append(number);
            else if (beyondDouble(number))
                out.append(negative ? "\"\\ufdd0-\"" : "\"\\ufdd0+\"");
            else
                out.append(negative ? "-0" : "0");
            i = end;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

// The value with the stand-ins of readableNumbers made infinite again.
QJsonValue withInfinities(const QJsonValue &value)
{
    if (value.isString() && (value.toString() == kInfinite || value.toString() == kNegativeInfinite))
        return value.toString() == kInfinite ? std::numeric_limits<double>::infinity()
                                             : -std::numeric_limits<double>::infinity();
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array[i] = withInfinities(array.at(i));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            *it = withInfinities(*it);
        return object;
    }
    return value;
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
    bool infinities = false;
    if (parseError.error == QJsonParseError::IllegalNumber) {
        document = QJsonDocument::fromJson(readableNumbers(line), &parseError);
        infinities = true;
    }
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return error(QJsonValue::Null, kParseError, QStringLiteral("Parse error"));
    const QJsonObject message = infinities ? withInfinities(document.object()).toObject() : document.object();
    // A message without "id" is a notification, "initialize" included: JSON-RPC forbids
    // answering it, and a client would take a reply without an id for a broken stream.
    if (!message.contains(QStringLiteral("id")))
        return {};
    const QJsonValue id = message.value(QStringLiteral("id"));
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
        // done its work, or put a result in place, before the cancellation came tells what it did.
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
