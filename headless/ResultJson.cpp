/*
 * Builds the JSON pieces that tool answers are put together from: frame counts with their seconds,
 * native paths, markers, tags and the facts of a written file. Frame values go through
 * insertFrames or secondsOf, so a rate below 1 gives 0 seconds instead of a division by zero. A
 * written file is read back from disk where that is possible, and only otherwise described by what
 * the writer reported. The functions share no state and can be called in any order.
 */
#include "headless/ResultJson.h"

#include "media/AtomicWrite.h"
#include "media/AudioReader.h"

#include <QDir>
#include <QFileInfo>

namespace cv::headless {

double secondsOf(core::Frames frames, int sampleRate)
{
    // The cast comes before the division: 22050 frames at 44100 Hz give 0.5, where whole numbers
    // would give 0.
    return sampleRate < 1 ? 0.0 : double(frames) / sampleRate;
}

void insertFrames(QJsonObject &json, const QString &key, core::Frames frames, int sampleRate)
{
    json.insert(key, qint64(frames));
    json.insert(key + QLatin1String("_seconds"), secondsOf(frames, sampleRate));
}

QString nativePath(const QString &path)
{
    if (path.isEmpty())
        return path;
    // A relative path is resolved against the current directory and "." and ".." are folded as
    // text, so the file need not exist. Separators are converted last because cleanPath itself
    // produces forward slashes.
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

QJsonObject writtenFileJson(const QString &path, const QString &format, const media::WriteResult &written)
{
    int rate = written.sampleRate;
    int channels = written.channels;
    qint64 frames = written.frames;
    qint64 bytes = written.fileSize;
    // The facts in `written` also stand when nothing regular is found at the path, for example
    // when it is missing or a directory.
    if (const QFileInfo target(path); target.isFile() && !media::writePlaces(path).stream) {
        media::AudioFileInfo info = media::probeFile(path);
        // When no reader can be had, the frame count of the probe stays.
        if (const std::unique_ptr<media::AudioReader> reader = media::openSource(path, media::RateRequest{}))
            info.frames = reader->frameCount();
        rate = info.sampleRate;
        channels = info.channels;
        frames = info.frames;
        bytes = target.size();
    }
    return QJsonObject{{QStringLiteral("path"), QDir::toNativeSeparators(path)},
                       {QStringLiteral("format"), format},
                       {QStringLiteral("sample_rate"), rate},
                       {QStringLiteral("channel_count"), channels},
                       {QStringLiteral("frames"), frames},
                       {QStringLiteral("duration_seconds"), secondsOf(frames, rate)},
                       {QStringLiteral("bytes"), bytes}};
}

void insertAll(QJsonObject &json, const QJsonObject &extra)
{
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        json.insert(it.key(), it.value());
}

QJsonObject markerJson(const model::Marker &marker, int sampleRate, const QString &typeName)
{
    QJsonObject json{{QStringLiteral("id"), qint64(marker.id)}, {QStringLiteral("name"), marker.name}};
    insertFrames(json, QStringLiteral("start"), marker.start, sampleRate);
    json.insert(QStringLiteral("type"), typeName);
    // The end is exclusive: a start of 1000 and a length of 500 give 1500. A length of 0 is a
    // point and gets no end.
    if (marker.length > 0)
        insertFrames(json, QStringLiteral("end"), marker.start + marker.length, sampleRate);
    if (!marker.description.isEmpty())
        json.insert(QStringLiteral("description"), marker.description);
    return json;
}

QJsonObject metadataJson(const model::Metadata &metadata, bool withOther)
{
    QJsonObject json{{QStringLiteral("title"), metadata.title},   {QStringLiteral("artist"), metadata.artist},
                     {QStringLiteral("album"), metadata.album},   {QStringLiteral("track"), metadata.track},
                     {QStringLiteral("year"), metadata.year},     {QStringLiteral("genre"), metadata.genre},
                     {QStringLiteral("comment"), metadata.comment}};
    // The further tags go into an object of their own, so one that is named like a standard tag
    // cannot replace it.
    if (withOther && !metadata.other.isEmpty()) {
        QJsonObject other;
        for (auto it = metadata.other.cbegin(); it != metadata.other.cend(); ++it)
            other.insert(it.key(), it.value());
        json.insert(QStringLiteral("other"), other);
    }
    return json;
}

} // namespace cv::headless
