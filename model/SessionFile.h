#pragma once

#include "core/Types.h"
#include "model/LoadResult.h"
#include "model/SessionData.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace cv::model {

// The session file (".cvaudio", format "cvaudio", version 1). `baseFolder` is the
// absolute folder of the file written, or empty; with a folder, every "file" medium
// with a path gets its relative path recomputed. A `nextId` of 0 leaves "nextId" out.
QByteArray sessionToJson(const SessionData &data, const QString &baseFolder, quint64 nextId);

// Brings the record of a "file" medium in line with its file as it is on disk (frames, rate,
// channels, size, time), or leaves it as stored when the file cannot be read.
using MediaProbe = std::function<void(MediaRef &media)>;

// Reads a session file leniently and repairs the result. False only when the header
// is refused (syntax error, no object, another format word); `data` is then left
// untouched and `result` says why. `result` may be null. With a base folder, a
// medium missing at its path is looked for at its relative path. With a probe, each
// "file" medium is read through it before the repair, so that clips are held to the
// media as they are, not to the lengths the file claims.
bool sessionFromJson(const QByteArray &bytes, SessionData *data, LoadResult *result, const QString &baseFolder,
                     const MediaProbe &probe = {});

} // namespace cv::model
