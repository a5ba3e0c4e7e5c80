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

// The check every tool call passes first: "Unknown tool \"%1\". Tools: %2." for a name
// outside the catalogue, then the unknown-key message with the tool name as the place,
// then "%1 needs \"%2\"." for the first required parameter that is absent or null, then
// the values against the published schema (checkToolValues) and, for a batch, every one of
// its calls as the batch checks them. A key that the chosen action does not read is left
// to its handler, which ignores it. Empty when the call may go to its handler.
QString checkToolCall(const QString &tool, const QJsonObject &args, const DeferredValue &deferred = {});

// The values of a call against the tool's input schema, so that the server refuses what
// the schema refuses: the JSON type of every key (an "integer" holds a whole number; null
// is no value of any type), the words of "enum" (in any letter case, as the handlers read
// them), a list's "items" and the "minimum" / "maximum" the schema states ("\"%1\" of %2
// must be between %3 and %4 (got %5).", or "at least" / "at most" for one bound), each
// message naming the place the key's handler names (ToolSpec::placeOf). Then what the
// schema's objects leave open, as the handlers read it and in their words: the effects a
// call names with their parameters (checkEffectArguments), rack effects, a favorite's
// steps, sends, fades and raw PCM options, of the keys the chosen action reads. Empty
// when every value fits.
QString checkToolValues(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred = {});

// Whether a step before the call saves the preset `name` (of the effect `effect`; of a
// rack preset for an empty effect), so that only running that step makes it known.
using SavedPreset = std::function<bool(const QString &effect, const QString &name)>;

// The first preset the call names (of an effect, a rack effect, a favorite's step, a rack
// preset of apply_rack, and so in the calls of a batch) that the host's store does not
// hold and no step before saves, refused in the words of the tool that reads it; empty
// when all are known. What checkToolCall cannot know, for a run script's check.
QString checkNamedPresets(const HeadlessSession &host, const QString &tool, const QJsonObject &args,
                          const SavedPreset &saved, const DeferredValue &deferred);

// The first problem of call `number` (1-based) of a batch: its shape, a tool the batch
// admits, and the whole check of that tool's call; empty when it may run.
QString checkBatchCall(const QJsonValue &call, int number, const DeferredValue &deferred = {});

// A value as a message shows it: as the JSON the caller wrote (numbers in their shortest
// exact form), cut short after 60 characters.
QString shownValue(const QJsonValue &value);

// The items joined by ", ", unquoted.
QString joinList(const QStringList &items);

} // namespace cv::headless
