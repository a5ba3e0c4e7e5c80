#pragma once

#include "headless/TimeContext.h"
#include "model/Envelope.h"
#include "model/SessionData.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace cv::model {
class Session;
}

namespace cv::headless {

// The values a list of keyframes may hold, and the interpolation of keyframes that name
// none. `unit` follows the maximum in the range message ("dB"); empty for none.
struct KeyframeRange {
    double minimum = 0.0;
    double maximum = 1.0;
    bool holdByDefault = false;
    QString unit;
};

// A non-empty list of keyframes, each [time, value], [time, value, interp] or
// {"time", "value", "interp"}, in the given order. Times are read against `context` and
// may not be negative; values must lie within the range, both ends included.
bool readKeyframes(const QJsonValue &value, const TimeContext &context, const KeyframeRange &range,
                   QList<model::Keyframe> *keyframes, QString *error);

// The keyframe actions of the envelopes and automation tools on one envelope: "set" (the
// list replaces the envelope), "add" (each keyframe inserted or replacing the one at its
// frame), "remove" (the keyframes at exactly the frames of "times") and "clear" (those of
// "range", or all). Meant to run inside the call's one edit; false with the message.
bool editKeyframes(model::Session *session, const model::EnvelopeRef &envelope, const QString &action,
                   const QJsonObject &args, const TimeContext &context, const KeyframeRange &range, QString *error);

} // namespace cv::headless
