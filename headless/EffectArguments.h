#pragma once

#include "core/EffectDescriptor.h"
#include "core/ParamValues.h"
#include "model/EffectRack.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace cv::headless {

class HeadlessSession;

// Effect arguments of the tools that name effects of the catalog: an effect id, maybe one
// of its presets ("preset"), and a "params" object of values by parameter id. Every value
// is checked against the effect's parameter specifications before anything is applied; a
// value outside its range is refused, never clamped. Nothing here changes a document or
// session. Main thread only (presets and noise prints are reached through `host`).
//
// `where` starts every message ("apply_effect", "track_effects", "effect 2 of \"effects\"").

// The values of one effect: starts from `values` as passed in (empty, or an instance's
// current values), replaces them by "preset" when given, applies "params" over them and
// completes them with the effect's defaults. False with the message in `error`; the
// values are then partial and to be discarded.
bool readEffectParams(const HeadlessSession &host, const QString &effectId, const QJsonObject &args,
                      const QString &where, core::ParamValues *values, QString *error);

// A non-empty list of "rack_effect" objects (at most 16) as rack instances with ids 1..n
// in list order, appended to `effects`. Offline-only effects are refused.
bool readRackEffects(const HeadlessSession &host, const QJsonValue &list, const QString &where,
                     QList<model::EffectInstance> *effects, QString *error);

// The default of every parameter that is neither a curve nor data.
core::ParamValues defaultParamValues(const core::EffectDescriptor &descriptor);

// The values as tools show them, in parameter order: toggles as true or false, choices as
// their text (empty for an index outside the choices), other numbers as numbers. Curves
// and data are left out, and so are values of ids the descriptor does not declare.
QJsonObject paramValuesJson(const core::EffectDescriptor &descriptor, const core::ParamValues &values);

} // namespace cv::headless
