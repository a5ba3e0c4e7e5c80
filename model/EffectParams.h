#pragma once

#include "core/EffectDescriptor.h"
#include "core/ParamValues.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace cv::model {

// The descriptor's parameter with exactly this id (the first in parameter order), or
// null. Tells whether a parameter exists and whether it can be automated.
const core::ParamSpec *findParam(const core::EffectDescriptor &descriptor, const QString &id);

// The complete, clamped values of a catalogued effect; the given values unchanged
// when the catalog does not know the effect.
core::ParamValues normalizeEffectParams(const QString &effect, const core::ParamValues &values);

// The JSON form of parameter values that session, preset and favorites files share:
// {"values": {id: number}} plus "curves" ({id: [[x, y], ...]}) and "data" ({id: base64})
// only when those maps hold something.
QJsonObject paramValuesToJson(const core::ParamValues &values);
// The one reader of that form, for session, preset, favorites and rack-preset files alike.
// What a file cannot mean is left out rather than guessed: a value that is not a number,
// a curve point that is not two numbers, a curve that is not a list, data that is not
// text (normalizeEffectParams gives what is missing its default). Each of those, a map of
// the wrong type and an unknown key is noted in `warnings` when given.
core::ParamValues paramValuesFromJson(const QJsonObject &object, QStringList *warnings = nullptr);

} // namespace cv::model
