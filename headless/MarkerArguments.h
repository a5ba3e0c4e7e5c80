#pragma once

#include "headless/TimeContext.h"
#include "model/Marker.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace cv::headless {

// How the marker tools of files and sessions name and describe markers in arguments.

// The one marker a reference names: a JSON number by its id, anything else by its exact
// name (so the string "3" names a marker called 3, never the marker with id 3). Null with
// the message when none or several match.
const model::Marker *findMarker(const model::MarkerList &markers, const QJsonValue &reference, QString *error);

// Stores the marker fields the object holds ("name", "start", "end", "type",
// "description") into `marker`, times read against the context. A new marker needs
// "start"; without "end" a marker keeps its length. With `withinLength` the whole marker
// must lie within the context's length (a file's markers; a session's may lie past its
// last clip). `where` names the marker in messages ("the marker", "marker 2"). On failure
// the marker may be partly changed and must not be used.
bool readMarker(const QJsonObject &object, const TimeContext &context, bool isNew, model::Marker *marker,
                const QString &where, QString *error, bool withinLength = true);

// The markers in list order, each as markerJson with its type word.
QJsonArray markerListJson(const model::MarkerList &markers, int sampleRate);

} // namespace cv::headless
