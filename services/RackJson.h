#pragma once

#include "core/ParamValues.h"
#include "model/EffectParams.h"
#include "model/EffectRack.h"

#include <QJsonObject>

namespace cv::services {

// Parameter values as presets, racks and favorites store them: the form and the reader
// that session files use.
using model::paramValuesFromJson;
using model::paramValuesToJson;

// {"effects": [{"effectId", "params", "presetName", "bypass", "wetDry"}...], "bypass",
// "preFader", "inputGainDb", "outputGainDb"}; instance ids are not written.
QJsonObject rackToJson(const model::EffectRack &rack);
// Reads that form back: at most 16 effects, each with the id of its 1-based position in
// the array, wet/dry clamped to 0..1, values of catalogued effects completed and clamped,
// elements without an effect id skipped; missing keys keep the rack's defaults.
model::EffectRack rackFromJson(const QJsonObject &object);

} // namespace cv::services
