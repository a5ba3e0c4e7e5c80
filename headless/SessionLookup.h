#pragma once

#include "core/Types.h"
#include "headless/TimeContext.h"
#include "model/SessionData.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace cv::headless {

// How the multitrack tools name tracks and clips: by id (a JSON number) or by name (a
// string, compared case-sensitively); the word "master" in any letter case also names the
// master track. A value that is neither a number nor a string reads as the empty name.

// The reference as messages quote it: a number rounded to a whole number, anything else
// as its text in double quotes.
QString refText(const QJsonValue &reference);

// The one track or clip the reference names; null with the message in `error` when none
// or several match.
const model::Track *findTrack(const model::SessionData &data, const QJsonValue &reference, QString *error);
const model::Clip *findClip(const model::SessionData &data, const QJsonValue &reference, QString *error);

// The tracks of one value or a list, each once in first-named order; an absent value
// gives none. False with the first lookup's message.
bool readTrackList(const model::SessionData &data, const QJsonValue &value, QList<core::Id> *ids, QString *error);
// The clips of "clips" (one value or a list) followed by "clip", each once in first-named
// order. With `required`, naming none fails with "\"clip\" or \"clips\" is needed.".
bool readClipList(const model::SessionData &data, const QJsonObject &args, bool required, QList<core::Id> *ids,
                  QString *error);

// Times on the session timeline: the session's rate, its length (the latest clip end) as
// "end", and its markers.
TimeContext sessionTimeContext(const model::SessionData &data);

// The "action" of a tool call: its text when it is a string, else "list"; it must be one
// of the tool's catalogue actions (case-sensitive), else "\"action\" must be one of: ...".
bool readToolAction(const QString &tool, const QJsonObject &args, QString *action, QString *error);

} // namespace cv::headless
