#pragma once

#include "headless/ToolCatalogue.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace cv::headless {

// The ways the rest of the console program reads the tool catalogue: the JSON Schema
// published as a tool's "inputSchema", and the key checks every tool call and every
// nested argument object pass before a handler runs. Names compare exactly
// (case-sensitive, no trimming). Nothing here fails: a check returns its message
// (empty when the object passes), which the caller answers unchanged.

// {"type": "object", "properties": {...}, "additionalProperties": false} plus
// "required" (in parameter order) when the tool has required parameters. Every key, the
// tool's own and those of its groups, gets "type" (a name, or an array of names for
// "a|b") and "description"; a key with choices gets "enum" (numbers for an "integer"
// key), or "items" with the "enum" of its elements when it may be a list. The "action"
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
// the refusal of a key that the chosen action does not read (checkActionKeys), then the
// values against the published schema (checkToolValues) and, for a batch, every one of
// its calls as the batch checks them. Empty when the call may go to its handler.
QString checkToolCall(const QString &tool, const QJsonObject &args, const DeferredValue &deferred = {});

// The values of a call against the tool's input schema, so that the server refuses what
// the schema refuses: the JSON type of every key (an "integer" holds a whole number),
// the words of "enum" (in any letter case, as the handlers read them), a list's "items"
// and the bounds the schema states. Null is left to
// the handlers, which read it as an absent key. "\"%1\" of %2 must be an integer (got
// 2.5)." names the key, the tool and the type; empty when every value fits.
QString checkToolValues(const ToolSpec &tool, const QJsonObject &args, const DeferredValue &deferred = {});

// The first problem of call `number` (1-based) of a batch: its shape, a tool the batch
// admits, and the whole check of that tool's call; empty when it may run.
QString checkBatchCall(const QJsonValue &call, int number, const DeferredValue &deferred = {});

// The items joined by ", ", unquoted.
QString joinList(const QStringList &items);

} // namespace cv::headless
