/*
 * Keeps one JSON file on disk without losing content it does not recognise. read() classifies what
 * it finds in m_state, makeWritable() acts on that state, and write() replaces the file. write()
 * does not look at the state itself, so a caller has to call read(), then makeWritable(), and stop
 * if that fails.
 */
#include "services/StoreFile.h"

#include "services/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace cv::services {

namespace {

constexpr int kFileVersion = 1;

QString storeKey(const char *name)
{
    return QLatin1String(name);
}

// The first free name beside the file for keeping an unreadable copy.
QString asideName(const QString &path)
{
    // For x.json the names tried are x.json.bak, x.json.bak2, x.json.bak3 and so on, so an earlier
    // copy is not overwritten.
    QString candidate = path + QStringLiteral(".bak");
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = path + QStringLiteral(".bak%1").arg(n);
    return candidate;
}

} // namespace

StoreFile::StoreFile(const QString &path, const char *format) : m_path(path), m_format(format)
{
}

QJsonObject StoreFile::read()
{
    m_state = State::Absent;
    if (!QFileInfo::exists(m_path))
        return {};
    // Set before the first attempt, so that a failed open, bad JSON or a foreign format can return
    // early with the cautious state.
    m_state = State::Unreadable;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject object = document.object();
    if (!document.isObject() || object.value(storeKey("format")).toString() != QLatin1String(m_format))
        return object;
    // A missing or non-numeric version counts as 1 and gives Ours; 2 gives Newer.
    m_state = object.value(storeKey("version")).toDouble(kFileVersion) > kFileVersion ? State::Newer : State::Ours;
    return object;
}

OpResult StoreFile::makeWritable(const Texts &texts, QString *notice)
{
    const QString shown = QDir::toNativeSeparators(m_path);
    if (m_state == State::Newer)
        return OpResult::failure(texts.newer.arg(shown));
    if (m_state != State::Unreadable)
        return OpResult::success();
    // Only a file is moved aside: anything else standing there (a folder) makes the write
    // fail with the writer's own reason.
    if (QFileInfo(m_path).isFile()) {
        const QString aside = asideName(m_path);
        if (!QFile::rename(m_path, aside))
            return OpResult::failure(texts.stuck.arg(shown));
        *notice = texts.movedAside.arg(shown, QDir::toNativeSeparators(aside));
    }
    // With the old file aside, a further call succeeds without moving anything again.
    m_state = State::Absent;
    return OpResult::success();
}

OpResult StoreFile::write(const QJsonObject &content, const QString &notice)
{
    QJsonObject document{{storeKey("format"), QLatin1String(m_format)}, {storeKey("version"), kFileVersion}};
    // Inserted after the header, so a content key called format or version would replace it.
    for (auto it = content.constBegin(); it != content.constEnd(); ++it)
        document.insert(it.key(), it.value());
    QString error;
    if (!writeFileAtomic(m_path, QJsonDocument(document).toJson(QJsonDocument::Indented), &error))
        return OpResult::failure(error);
    m_state = State::Ours;
    return OpResult::success(notice);
}

} // namespace cv::services
