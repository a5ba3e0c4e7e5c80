#pragma once

#include "core/Types.h"
#include "headless/TimeContext.h"
#include "model/Fade.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace cv::model {
class Session;
}

namespace cv::headless {

// The clip settings of a "clips" call ("name", "gain_db", "mute", "color",
// "auto_crossfade", "loop", "stretch", "pitch_semitones", "pitch_cents",
// "stretch_quality", "fade_in", "fade_out", "locked") applied to the listed clips, each
// by its model command as soon as it is read; "locked" comes last, so that locking in the
// same call does not stop the others. Empty on success, else the first argument error or
// model refusal; the caller's edit takes back what was applied before it.
QString modifyClips(model::Session *session, const QJsonObject &args, const QList<core::Id> &clipIds);

// A fade argument over the current fade: a time (its length) or an object of "length",
// "curve", "amount" and "equal_power", absent keys keeping the current values. `place`
// names the key in messages ("\"fade_in\"").
bool readFade(const QJsonValue &value, const TimeContext &context, model::Fade *fade, const QString &place,
              QString *error);

} // namespace cv::headless
