/*
 * Checks paths and texts that come in with a call and words the refusals. inputFileProblem tells
 * why a path cannot be read, showing it through shownPath so that control characters cannot break
 * up the message. unpairedSurrogateRefusal searches a call's arguments for text that is not valid
 * UTF-16. Both return an empty string when there is nothing to refuse.
 */
#include "headless/InputPaths.h"

#include "media/NativeFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace cv::headless {

namespace {

bool holdsUnpairedSurrogate(const QJsonValue &value)
{
    // Recurses through arrays and objects, keys included; numbers, booleans and null hold no text.
    if (value.isString())
        return !value.toString().isValidUtf16();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &item) { return holdsUnpairedSurrogate(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!it.key().isValidUtf16() || holdsUnpairedSurrogate(it.value()))
                return true;
    }
    return false;
}

} // namespace

QString shownPath(const QString &path)
{
    const bool plain = std::none_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    if (plain)
        return path;
    // A JSON document needs an array or object at its top, so the path is wrapped in an array and
    // the two brackets are cut off again.
    const QByteArray quoted = QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
}

QString inputFileProblem(const QString &path)
{
    const QString shown = shownPath(QDir::toNativeSeparators(path));
    // A quoted JSON string brings its own quotes.
    const auto quoted = [&] {
        // A path may itself begin with a quote, so it counts as quoted only if shownPath changed
        // it too.
        return shown.startsWith(QLatin1Char('"')) && shown != path ? shown : QLatin1Char('"') + shown + QLatin1Char('"');
    };
    switch (const media::FileKind kind = media::fileKind(path)) {
    case media::FileKind::File: {
        // A file this user may not read fails here, naming it as every other cause does,
        // rather than later in the reader's words, which name only the file.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return QString();
        return QStringLiteral("Cannot open %1: %2.").arg(quoted(), file.errorString());
    }
    case media::FileKind::Missing:
        return QStringLiteral("There is no file at %1").arg(shown);
    default:
        return QStringLiteral("Cannot open %1: %2.").arg(quoted(), media::notAFileText(kind));
    }
}

QString unpairedSurrogateRefusal(const QString &tool, const QJsonObject &arguments)
{
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        // Only the top-level key is named, even for a find deep inside its value. A key that is
        // itself invalid is shown as "?".
        if (!it.key().isValidUtf16() || holdsUnpairedSurrogate(it.value()))
            return QStringLiteral("\"%1\" of %2 holds an unpaired UTF-16 surrogate (an escape such as \\udce9), which is "
                                  "no character: file names and texts must be valid Unicode.")
                .arg(it.key().isValidUtf16() ? it.key() : QStringLiteral("?"), tool);
    }
    return QString();
}

} // namespace cv::headless
