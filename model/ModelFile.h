#pragma once

#include "model/LoadResult.h"
#include "model/Marker.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace cv::model {

// The file text of a model JSON file: an opening brace, then "format" and "version"
// always first and in this order, then the object's other members as Qt's indented
// writer renders them (keys ascending). Any "format" or "version" in the object is
// replaced.
QByteArray withHeader(QJsonObject object, const QByteArray &format, int version);

// Parses the bytes and checks the top level and the format word. Refuses (false, with
// the error in the result) a syntax error, a top level that is no object and another
// format word; a version above `supportedVersion` is accepted and marks the result
// read-only with a warning. The result is not reset here and may be null.
bool checkHeader(const QByteArray &bytes, const QByteArray &format, int supportedVersion,
                 QJsonObject *object, LoadResult *result);

// The word of a marker type in files and tool answers: "cue", "subclip", "cdTrack"; an
// unknown value reads as "cue".
QString markerTypeName(MarkerType type);

QJsonObject markerToJson(const Marker &marker);
QJsonArray markersToJson(const MarkerList &markers);
// A marker read leniently; `warnings` may be null.
Marker markerFromJson(const QJsonObject &object, QStringList *warnings);

// Reader texts are translated in one context shared by the model's file readers.
QString modelFileText(const char *text);

} // namespace cv::model
