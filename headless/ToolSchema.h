#pragma once

#include "headless/ToolCatalogue.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace cv::headless {

class HeadlessSession;

// The ways the rest of the console program reads the tool catalogue: the JSON Schema
// published as a tool's "inputSchema", and the key checks every tool call and every
// nested argument object pass before a handler runs. Names compare exactly
// (case-sensitive, no trimming). Nothing here fails: a check returns its message
// (empty when the object passes), which the caller answers unchanged.

// {"type": "object", "properties": {...}, "additionalProperties": false} plus
// "required" (in parameter order) when the tool has required parameters. Every key, the
// tool's own and those of its groups, gets "type" (a name, or an array of names for
// "a|b") and "description"; a key with choices gets "enum" (numbers for an "integer"
// key), or "items" with the "enum" of its elements when it may be a list; a bounded
// number gets "minimum" and / or "maximum". The "action"
// key (edit: "op") takes the tool's actions.
QJsonObject toolSchema(const ToolSpec &tool);

// "Unknown key \"%1\" in %2. Accepted keys: %3." for the smallest key of `args` (the
// object's own ascending key order) that `accepted` does not hold; empty otherwise.
// Values are not looked at.
QString checkKeys(const QJsonObject &args, const QStringList &accepted, const QString &where);

// checkKeys against groupKeys(group). An unknown group accepts no key at all. Groups
// and places used: "raw" (where "\"raw\""), "marker" ("marker %1", 1-based), "batch.call",
// "favorite_step", "convert", "rack_effect", "send", "fade", "keyframe", "script.call".
QString checkToolKeys(const QJsonObject &args, const QString &group, const QString &where);

// A value that is not known before the call runs (a run script's reference to a variable
// that an earlier step saves): the value checks pass it over.
using DeferredValue = std::function<bool(const QJsonValue &value)>;

// The shape of a call, which nothing of it is read before: the unknown-key message with the
// tool name as the place, then "%1 needs \"%2\"." for the first required parameter that is
// absent or null.
QString checkCallShape(const ToolSpec &tool, const QJsonObject &args);

// The check every tool call passes first: its shape (checkCallShape), then its values
// (checkToolValues). Empty when the call may go to its handler.
QString checkToolCall(const QString &tool, const QJsonObject &args, const DeferredValue &deferred = {});
QString checkToolCall(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred = {});

// What the tool's handler would refuse of a call's values before it changes anything,
// found before any of it runs and in the handler's words, so that a batch or a run script
// is refused whole: an action (edit: "op") that is none of the tool's ("\"action\" must be
// one of: %1."); keys the chosen action refuses by their presence (ToolSpec::misplaced);
// the keys the chosen action reads as their rows describe them (ArgReader::readAsRow:
// types, words, bounds, sets, each naming the place its handler names, ToolSpec::placeOf;
// null for a key the action needs: "%1 needs \"%2\"." as ArgReader::require words it);
// what the rows leave open, as the handlers read it: the effects a call names with their
// parameters (checkEffectArguments), rack effects, a favorite's steps, sends, fades and raw
// PCM options; and every call of a batch. A key the chosen action does not read is ignored
// whatever its value, as by its handler; keys read as text or by a tool's own reader
// (times, ranges, channels, references) are the handler's to word. Empty when every value
// fits.
QString checkToolValues(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred = {});

// "Call %1 of the batch (%2) failed, nothing was changed: %3": the answer of a batch whose
// call `number` (1-based) of `tool` failed, or would fail, with `message`.
QString batchCallFailure(int number, const QString &tool, const QString &message);

// Whether a step before the call saves the preset `name` (of the effect `effect`; of a
// rack preset for an empty effect), so that only running that step makes it known.
using SavedPreset = std::function<bool(const QString &effect, const QString &name)>;

// The first preset the call names (of an effect, a rack effect, a favorite's step, a rack
// preset of apply_rack, and so in the calls of a batch) that the host's store does not
// hold and no step before saves, refused in the words of the tool that reads it; empty
// when all are known. What checkToolCall cannot know, for a run script's check.
QString checkNamedPresets(const HeadlessSession &host, const QString &tool, const QJsonObject &args,
                          const SavedPreset &saved, const DeferredValue &deferred);

// A value as a message shows it: as the JSON the caller wrote (numbers in their shortest
// exact form; one too large for a double, read as infinite, as "inf"), cut short after 60
// characters.
QString shownValue(const QJsonValue &value);

// The items joined by ", ", unquoted.
QString joinList(const QStringList &items);

} // namespace cv::headless
