#pragma once

#include "headless/TimeContext.h"
#include "model/Marker.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace cv::headless {

// Markers in tool arguments, of an audio file or of a session.

// The one marker a reference names: a JSON number names an id, a string names a marker's
// exact name (a string of digits is a name, never an id). Null with the message in
// `error` when none or several match.
const model::Marker *findMarker(const model::MarkerList &markers, const QJsonValue &reference, QString *error);

// Applies the marker fields of `object` ("name", "description", "type", "start", "end")
// to `marker`; "start" is required for a new marker. Times are read against `context`.
// With `withinLength` the whole marker must lie within the context's length; a
// session's markers may lie past its last clip. On failure the marker may be partly
// changed and is not to be used. `where` names the marker in messages ("the marker").
bool readMarker(const QJsonObject &object, const TimeContext &context, bool isNew, model::Marker *marker,
                const QString &where, QString *error, bool withinLength = true);

} // namespace cv::headless
