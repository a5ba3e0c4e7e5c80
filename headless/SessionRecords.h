#pragma once

#include "core/ParamValues.h"
#include "model/SessionData.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace cv::headless {

// The JSON records in which the multitrack tools report a session: tracks, clips, fades,
// keyframes, effect racks, parameter values and automation lanes. Every record of one
// answer is built from one snapshot; frames and ids are JSON numbers, seconds are frames
// over the session's rate (0 when the rate is below 1). A record never fails: a missing
// related object reads as an empty string, "master" or a left-out key.

// Words of the model's enumerations as the tools write them; an unknown stored value
// gives the first word of each list.
QString trackKindWord(model::TrackKind kind);
QString automationModeWord(model::AutomationMode mode);
QString fadeCurveWord(model::FadeCurve curve);
QString interpWord(model::Interp interp);
// "volume", "pan", "mute", "send_level", "effect_param"; empty for any other kind.
QString targetKindName(const model::AutomationTarget &target);

QJsonObject trackJson(const model::SessionData &data, const model::Track &track);
QJsonObject clipJson(const model::SessionData &data, const model::Clip &clip);
QJsonObject fadeJson(const model::Fade &fade, int sampleRate);
QJsonArray keyframesJson(const model::Envelope &envelope, int sampleRate);
QJsonObject rackJson(const model::EffectRack &rack, bool withPreFader);
// By parameter id, for the parameters the catalog's descriptor declares and the values
// hold: numbers, toggles and choices as paramValuesJson shows them, curves as [x, y]
// pairs (left out when empty), data as "(N bytes)". Empty for an unknown effect.
QJsonObject paramsJson(const QString &effectId, const core::ParamValues &values);
QJsonObject laneJson(const model::Lane &lane, int sampleRate);

// Every track's record in track order, the master last.
QJsonArray tracksJson(const model::SessionData &data);
// Every marker's record in the session's order.
QJsonArray sessionMarkersJson(const model::SessionData &data);

} // namespace cv::headless
