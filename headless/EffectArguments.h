#pragma once

#include "core/EffectDescriptor.h"
#include "core/ParamValues.h"
#include "dsp/ImpulseResponse.h"
#include "model/EffectRack.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

namespace cv::core {
class EffectCatalog;
}

namespace cv::headless {

class HeadlessSession;

// The effect catalog, filled on first use: a call that names no effect never pays for it.
const core::EffectCatalog &effectCatalog();

// How every tool that names an effect reads it: an effect id of the catalog, optionally
// "preset" (a factory or user preset of the effect to start from) and "params" (values by
// parameter id), each value checked against its parameter before anything is applied. A
// value outside its range is refused, never clamped; only values that passed are
// normalised. Messages start with `where`, the place the caller names ("apply_effect",
// "effect 2 of \"effects\"" ...). Main thread only: presets and noise prints are read
// through the host's services session.

// Reads the values of one effect over `values` (the caller's starting values: empty, or
// an instance's current ones so that unnamed parameters keep them). A data parameter
// takes a noise-print handle ("np1"), a noise-print file, an audio file to capture a print
// from, or (for "impulse") an audio file read as an impulse response. On failure the
// values are left partly changed and the caller discards them.
bool readEffectParams(const HeadlessSession &host, const QString &effectId, const QJsonObject &args,
                      const QString &where, core::ParamValues *values, QString *error);

// What of an effect's arguments is known before the call runs, checked as
// readEffectParams reads it and with its messages: the effect, "params" as an object of
// the effect's parameter ids, every value but a noise print or impulse file (which a step
// before may make) and those `later` passes over, and with `inRack` an effect that can be
// in a rack. Presets are the store's, so they are left to presetRefusal. Empty when all fit.
QString checkEffectArguments(const QString &effectId, const QJsonObject &args, const QString &where, bool inRack,
                             const std::function<bool(const QJsonValue &)> &later = {});
// The refusal of a preset `name` that the effect has not (readEffectParams' message);
// empty when the host's store holds it, or the effect is unknown.
QString presetRefusal(const HeadlessSession &host, const QString &effectId, const QString &name, const QString &where);

// "There is no rack preset ..." with the names the host's store holds; empty when it holds `name`.
QString rackPresetRefusal(const HeadlessSession &host, const QString &name);

// Reads a non-empty list of at most 16 {"effect", "params", "preset", "bypass", "mix"}
// objects as rack instances with ids 1..n in list order, appended to `effects`. Effects
// that work only on a whole range cannot be in a rack.
bool readRackEffects(const HeadlessSession &host, const QJsonValue &list, const QString &where,
                     QList<model::EffectInstance> *effects, QString *error);
// The refusal of a list of rack effects that is no list, empty or longer than a rack holds;
// empty when its shape fits.
QString rackListRefusal(const QJsonValue &list, const QString &where);
// The refusal of a rack entry (`label`, "effect 2 of ...") that is no object naming its effect.
QString rackEntryRefusal(const QString &label);
// The presets tool's refusal of a save that names no effect and whose "effects" cannot be
// read as a rack (`why`).
QString presetSaveRefusal(const QString &why);

// The generator effect that the generate tool's "kind" names ("tone": "generateTone"), the
// word in any letter case.
QString generatorEffect(const QString &kind);
// The generate tool's "params" as its generator reads them, into {"params": ...}: an absent
// key gives no values; false with "\"params\" must be an object." for another value.
bool generatorParams(const QJsonObject &args, QJsonObject *paramsOnly, QString *error);

// "<label> must be between <minimum> and <maximum> <unit> (got <number>)." for a number
// outside the range its numeric parameter declares (within a rounding tolerance), or not
// finite; empty otherwise. `label` names the place and the parameter, as in
// "apply_effect: parameter \"ratio\" of stretch". Read by the value checks that a call
// passes before anything runs, and again when the effect is read.
QString effectNumberRefusal(const core::ParamSpec &spec, double number, const QString &label);

// The default of every parameter that is not a curve or data.
core::ParamValues defaultParamValues(const core::EffectDescriptor &descriptor);

// The numeric values as agents read them, in parameter order: toggles as true or false,
// choices by their text, other numbers as they are; curves and data are left out.
QJsonObject paramValuesJson(const core::EffectDescriptor &descriptor, const core::ParamValues &values);
// The same for an effect id; an empty object when the catalog does not know it.
QJsonObject paramValuesJson(const QString &effectId, const core::ParamValues &values);

// A noise-print file is read only when it is smaller than this, so a hostile file
// cannot make a call allocate without bound.
inline constexpr qint64 kMaxNoisePrintFileBytes = qint64(64) * 1024 * 1024;
// The longest impulse response taken from an audio file, per channel: what impulse data holds.
inline constexpr qint64 kMaxImpulseFrames = dsp::kImpulseMaxFrames;

} // namespace cv::headless
