// The headless session: the tools through which items enter it (open_file, open_session,
// new_file, new_session).

#include "headless/HeadlessSession.h"
#include "headless/InputPaths.h"

#include "headless/ArgReader.h"
#include "headless/ToolSchema.h"
#include "media/AudioReader.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace cv::headless {

namespace {

// Both refusals of a badly shaped "raw" use this text: open() when "raw" comes with a session
// file, and openRaw() when its value is not an object.
QString rawShapeMessage()
{
    return QStringLiteral("\"raw\" must be an object: {sample_rate, channel_count, encoding, byte_order, offset}.");
}

// The five fields of "raw"; false with the reader's or the key check's message.
bool readRawFormat(const QJsonObject &raw, media::RawPcmFormat *format, QString *error)
{
    // The keys are checked before a value is read. The text that comes back is itself the message,
    // and an empty one means the keys passed.
    if (const QString unknown = checkToolKeys(raw, QStringLiteral("raw"), QStringLiteral("\"raw\""));
        !unknown.isEmpty()) {
        *error = unknown;
        return false;
    }
    ArgReader reader(raw, QStringLiteral("\"raw\""), ArgRows::ofGroup(QStringLiteral("raw")));
    // The starting values are positions in the choice lists below: 2 is "s16" and 0 is "little".
    // With an offset of 0.0 they describe 16-bit little-endian samples that start at the first
    // byte.
    int encoding = 2;
    int byteOrder = 0;
    double offset = 0.0;
    reader.readInt("sample_rate", &format->sampleRate);
    reader.readInt("channel_count", &format->channels);
    reader.readChoice("encoding", &encoding,
                      {QStringLiteral("u8"), QStringLiteral("s8"), QStringLiteral("s16"), QStringLiteral("s24"),
                       QStringLiteral("s32"), QStringLiteral("f32"), QStringLiteral("f64"), QStringLiteral("alaw"),
                       QStringLiteral("mulaw")});
    reader.readChoice("byte_order", &byteOrder, {QStringLiteral("little"), QStringLiteral("big")});
    reader.readNumber("offset", &offset);
    // The single reads are not checked one by one; this test covers them all, so nothing below may
    // use a value before it.
    if (!reader.ok()) {
        *error = reader.error();
        return false;
    }
    // The choice counts from 0 and the enum's encodings start one later, so "s16" at position 2
    // becomes SampleType 3. The order of the list above has to stay that of the enum: a name
    // inserted in one place alone would shift the ones after it.
    format->sampleType = media::SampleType(encoding + 1);
    format->bigEndian = byteOrder == 1;
    // JSON numbers are doubles, so the offset is read as one and cut to whole bytes here: 44.0
    // gives 44.
    format->headerBytes = int64_t(offset);
    return true;
}

} // namespace

// Serves both open tools; `sessionFile` is true for open_session. The checks run from the path to
// the file to its kind, so the refusal names the first thing wrong, and the session is not asked
// to open anything until they have passed.
HeadlessSession::Result HeadlessSession::open(const QJsonObject &args, bool sessionFile)
{
    // A path that is not text names no file.
    const QString path = args.value(QLatin1String("path")).toString();
    if (path.isEmpty())
        return Result::failure(QStringLiteral("\"path\" is needed."));
    const QFileInfo file(path);
    if (const QString problem = inputFileProblem(path); !problem.isEmpty())
        return Result::failure(problem);
    const bool isSession = services::Session::isSessionFile(path);
    // Each tool takes its own kind of file and its refusal names the other tool, so a caller that
    // picked the wrong one knows what to call next.
    if (sessionFile && !isSession) {
        return Result::failure(
            QStringLiteral("%1 is not a session file (.cvaudio): use open_file for audio.").arg(file.fileName()));
    }
    if (!sessionFile && isSession)
        return Result::failure(QStringLiteral("%1 is a multitrack session: use open_session.").arg(file.fileName()));
    // The presence of the key decides, not its value: "raw": null also goes to openRaw(), which
    // refuses it because null is not an object.
    if (args.contains(QLatin1String("raw")))
        return sessionFile ? Result::failure(rawShapeMessage()) : openRaw(args, file.absoluteFilePath());

    services::OpenItem *item = nullptr;
    const services::OpResult outcome = m_session->open(file.absoluteFilePath(), &item);
    return openedItem(item, outcome);
}

// Runs after open() has checked the path, so what is left to check is "raw" itself.
HeadlessSession::Result HeadlessSession::openRaw(const QJsonObject &args, const QString &path)
{
    const QJsonValue raw = args.value(QLatin1String("raw"));
    if (!raw.isObject())
        return Result::failure(rawShapeMessage());
    media::RawPcmFormat format;
    QString error;
    // A failed read can leave `format` partly filled, which is why the import is not reached
    // without a full success.
    if (!readRawFormat(raw.toObject(), &format, &error))
        return Result::failure(error);
    services::WaveItem *item = nullptr;
    const services::OpResult outcome = m_session->importRawData(path, format, &item);
    return openedItem(item, outcome);
}

// The common ending of open(), openRaw() and newFile(): it turns the service's outcome into the
// tool's answer and makes the item the active one.
HeadlessSession::Result HeadlessSession::openedItem(services::OpenItem *item, const services::OpResult &outcome)
{
    if (!outcome.ok)
        return failureFrom(outcome);
    // An outcome can be ok and still bring no item; that is answered as a failure with an empty
    // message, before the pointer is used.
    if (!item)
        return Result::failure(QString());
    ensureHandle(item);
    m_session->setActiveItem(item);
    QJsonObject json;
    // qobject_cast gives null for an item of another class, so what is not a session is described
    // as a wave file.
    if (auto *session = qobject_cast<services::SessionItem *>(item))
        json = sessionFactsJson(session);
    else
        json = fileInfoJson(qobject_cast<services::WaveItem *>(item), false);
    // The outcome is known to be ok here, so a message in it is a remark about a success and not
    // an error.
    if (!outcome.message.isEmpty())
        json.insert(QStringLiteral("notice"), outcome.message);
    if (!item->warnings().isEmpty())
        json.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(item->warnings()));
    return Result::success(json);
}

// The settings start as 48000 Hz, two channels and 24-bit integer samples, and the arguments are
// read over them.
HeadlessSession::Result HeadlessSession::newFile(const QJsonObject &args)
{
    ArgReader reader(args, QStringLiteral("new_file"), ArgRows::ofTool(QStringLiteral("new_file")));
    services::NewFileSettings settings;
    settings.sampleRate = 48000;
    settings.channels = 2;
    settings.bitDepth = 24;
    settings.floatSamples = false;
    reader.readString("name", &settings.name);
    reader.readInt("sample_rate", &settings.sampleRate);
    reader.readInt("channel_count", &settings.channels);
    reader.readInt("bits", &settings.bitDepth);
    reader.readBool("float", &settings.floatSamples);
    if (!reader.ok())
        return Result::failure(reader.error());
    // Set after all the reads, so that "float" wins over "bits" whatever was asked: "bits": 16
    // with "float": true gives 32.
    if (settings.floatSamples)
        settings.bitDepth = 32;
    services::OpenItem *item = nullptr;
    const services::OpResult outcome = m_session->newFile(settings, &item);
    return openedItem(item, outcome);
}

HeadlessSession::Result HeadlessSession::newSession(const QJsonObject &args)
{
    ArgReader reader(args, QStringLiteral("new_session"), ArgRows::ofTool(QStringLiteral("new_session")));
    services::NewSessionSettings settings;
    settings.sampleRate = 48000;
    settings.bitDepth = 32;
    settings.trackCount = 0;
    // A position in the choice list below, where 1 is "stereo".
    int master = 1;
    reader.readString("name", &settings.name);
    reader.readInt("sample_rate", &settings.sampleRate);
    reader.readInt("bits", &settings.bitDepth);
    reader.readInt("tracks", &settings.trackCount);
    reader.readString("template", &settings.templateName);
    reader.readChoice("master", &master, {QStringLiteral("mono"), QStringLiteral("stereo"), QStringLiteral("5.1")});
    // Looked up only while the reads are good, so an earlier error keeps its message. The refusal
    // lists the templates there are, and an empty name skips the check.
    if (reader.ok() && !settings.templateName.isEmpty()) {
        const QStringList templates = m_session->templateNames();
        if (!templates.contains(settings.templateName)) {
            reader.fail(QStringLiteral("There is no session template \"%1\". Templates: %2.")
                            .arg(settings.templateName, joinList(templates)));
        }
    }
    if (!reader.ok())
        return Result::failure(reader.error());
    // From list position to channel count: 0 gives 1 (mono), 1 gives 2 (stereo), 2 gives 6 (5.1).
    settings.masterLayout = core::fromChannelCount(master == 0 ? 1 : master == 1 ? 2 : 6);
    services::SessionItem *item = nullptr;
    const services::OpResult outcome = m_session->newSession(settings, &item);
    if (!outcome.ok)
        return failureFrom(outcome);
    if (!item)
        return Result::failure(QString());
    ensureHandle(item);
    m_session->setActiveItem(item);
    // The empty arguments name no session; the new one was made active just above.
    return sessionInfo(QJsonObject());
}

} // namespace cv::headless
