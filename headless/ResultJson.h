#pragma once

#include "core/Types.h"
#include "media/ExportWriter.h"
#include "model/Marker.h"
#include "model/Metadata.h"

#include <QJsonObject>
#include <QString>

namespace cv::headless {

// Building blocks of tool answers: lower-case keys joined by underscores, every frame
// position or length with a twin ending in "_seconds", absolute paths with native
// separators, and facts that do not apply left out rather than set to null.

// Frames divided by the rate; 0 when the rate is below 1.
double secondsOf(core::Frames frames, int sampleRate);
// Inserts "key" with the frames and "key_seconds" with the seconds.
void insertFrames(QJsonObject &json, const QString &key, core::Frames frames, int sampleRate);
// The absolute, cleaned path with native separators; empty stays empty.
QString nativePath(const QString &path);

// Every member of `extra` into `json`, replacing members of the same name.
void insertAll(QJsonObject &json, const QJsonObject &extra);

// A file a tool wrote, as a reader gets it back: "path", "format", "sample_rate",
// "channel_count", "frames", "duration_seconds" and "bytes". The frames are those that
// opening the file for reading yields, not what its container claims, which may count the
// encoder's delay and padding (a second of MP3 at 48 kHz claims 49536 and plays 48000).
// A stream is not read back (a pipe keeps nothing, standard output sent to a file with >>
// ends in one that may hold more): its facts are those `written` sent.
QJsonObject writtenFileJson(const QString &path, const QString &format, const media::WriteResult &written);

// "id", "name", "start", "start_seconds", "type"; "end" and "end_seconds" for a range;
// "description" when it is not empty.
QJsonObject markerJson(const model::Marker &marker, int sampleRate, const QString &typeName);

// The seven tags "title", "artist", "album", "track", "year", "genre", "comment" (empty
// when not set); with `withOther` also "other", the file's further tags, when it has any.
QJsonObject metadataJson(const model::Metadata &metadata, bool withOther);

} // namespace cv::headless
