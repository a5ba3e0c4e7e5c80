/*
 * Checks the JSON schemas published for the tools and the checks that refuse a bad call before it
 * runs. The two must agree, so the first tests hold each schema's keys and required list against
 * the catalogue, and later ones feed calls to checkKeys, checkToolKeys and checkToolCall. An empty
 * message means the call may go on; otherwise the message is compared word for word, apart from
 * one long effect list. The helpers on top judge a schema's form and turn JSON into text that
 * compares equal whatever order its members were written in.
 */
#include "headless/ActionArguments.h"
#include "headless/ArgReader.h"
#include "headless/ToolSchema.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using namespace cv::headless;

namespace {

// The seven type names of JSON Schema. "null" is legal here, though the catalogue's own test
// accepts just the other six.
const QStringList kJsonTypes{"string", "integer", "number", "boolean", "object", "array", "null"};

// Text that fails to parse comes back as an empty object without an error, so a new case needs
// valid JSON to test what it says.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// QJsonObject keeps its members sorted by key, so equal objects print the same text however they
// were written. Anything that is not an object is wrapped under "v", because a document needs an
// array or an object on top: a list of one name prints as {"v":["path"]}. A missing member gets a
// text of its own and so differs from null.
std::string text(const QJsonValue &value)
{
    if (value.isUndefined())
        return "<missing>";
    return QJsonDocument(value.isObject() ? value.toObject() : QJsonObject{{"v", value}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// What JSON Schema asks of one property's schema, a nested object's and a list's
// elements' included. Returns the first problem, empty when there is none.
QString propertyProblem(const QString &key, const QJsonObject &property)
{
    // A closed list: a schema member outside these eight is reported even if JSON Schema allows
    // it, so a new kind of member has to be added here first.
    for (auto member = property.begin(); member != property.end(); ++member)
        if (!QStringList({"type", "description", "enum", "items", "minimum", "maximum", "properties",
                          "additionalProperties"})
                 .contains(member.key()))
            return key + ": unexpected member " + member.key();
    for (const char *bound : {"minimum", "maximum"})
        if (property.contains(bound) && !property.value(bound).isDouble())
            return key + ": " + bound + " is not a number";
    if (property.contains("minimum") && property.contains("maximum")
        && property.value("minimum").toDouble() > property.value("maximum").toDouble())
        return key + ": minimum is above maximum";
    if (property.contains("description") && !property.value("description").isString())
        return key + ": description is not a string";
    if (property.contains("enum") && (!property.value("enum").isArray() || property.value("enum").toArray().isEmpty()))
        return key + ": enum is not a non-empty array";
    if (property.contains("items")) {
        if (!property.value("items").isObject())
            return key + ": items is not an object";
        // The recursion builds a path as it descends, so a problem in a list's element reads like
        // "effects[].mix: unknown type x".
        if (QString problem = propertyProblem(key + "[]", property.value("items").toObject()); !problem.isEmpty())
            return problem;
    }
    if (property.contains("properties")) {
        // A nested object that lists its keys must also close itself to others, in the same way as
        // the tool's top level. A missing additionalProperties is undefined, not false, and fails.
        if (!property.value("properties").isObject() || property.value("additionalProperties") != QJsonValue(false))
            return key + ": properties without additionalProperties false";
        const QJsonObject nested = property.value("properties").toObject();
        for (auto it = nested.begin(); it != nested.end(); ++it) {
            if (!it->isObject())
                return key + "." + it.key() + ": not an object";
            if (QString problem = propertyProblem(key + "." + it.key(), it->toObject()); !problem.isEmpty())
                return problem;
        }
    }
    // No type means any value, which JSON Schema permits. That the catalogue's own keys have one
    // is left to EveryKeyHasATypeAndADescription.
    if (!property.contains("type"))
        return {};
    const QJsonValue type = property.value("type");
    // One name and a list of names are brought to the same form. An element that is not a string
    // becomes "?", which the type check then reports as unknown.
    QStringList names;
    if (type.isString())
        names.append(type.toString());
    else if (type.isArray() && !type.toArray().isEmpty())
        for (const QJsonValue &name : type.toArray())
            names.append(name.isString() ? name.toString() : QString("?"));
    else
        return key + ": type is neither a name nor a non-empty array";
    for (const QString &name : names)
        if (!kJsonTypes.contains(name))
            return key + ": unknown type " + name;
    if (QSet<QString>(names.begin(), names.end()).size() != names.size())
        return key + ": repeated type";
    if (property.contains("properties") && !names.contains("object"))
        return key + ": properties of a value that is no object";
    return {};
}

// What an MCP client's tool schema check asks of "inputSchema", and what JSON Schema
// asks of the members we use. Returns the first problem, empty when there is none.
QString schemaProblem(const QJsonObject &schema)
{
    if (schema.value("type") != QJsonValue("object"))
        return "type is not \"object\"";
    if (!schema.value("properties").isObject())
        return "properties is not an object";
    if (schema.value("additionalProperties") != QJsonValue(false))
        return "additionalProperties is not false";
    const QJsonObject properties = schema.value("properties").toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (!it->isObject())
            return it.key() + ": not an object";
        if (QString problem = propertyProblem(it.key(), it->toObject()); !problem.isEmpty())
            return problem;
    }
    // "required" may be absent but not empty, so a tool that needs nothing leaves the member out,
    // as list_open does.
    if (!schema.contains("required"))
        return {};
    if (!schema.value("required").isArray() || schema.value("required").toArray().isEmpty())
        return "required is not a non-empty array";
    QSet<QString> seen;
    for (const QJsonValue &name : schema.value("required").toArray()) {
        // A required key that is not among the properties could never be sent, since the schema
        // admits no other keys.
        if (!name.isString() || !properties.contains(name.toString()))
            return "required names a missing property";
        if (seen.contains(name.toString()))
            return "required repeats a name";
        seen.insert(name.toString());
    }
    return {};
}

} // namespace

TEST(ToolSchema, EverySchemaIsAValidObjectSchemaMatchingTheKeyCheck)
{
    for (const ToolSpec &tool : toolCatalogue()) {
        SCOPED_TRACE(tool.name.toStdString());
        const QJsonObject schema = toolSchema(tool);
        EXPECT_EQ(schemaProblem(schema).toStdString(), "") << text(schema);
        // What the schema publishes is what the call check lets through.
        const QStringList accepted = tool.acceptedKeys();
        // keys() comes sorted while acceptedKeys() follows the catalogue, so the two are compared
        // as sets. The required names are a JSON list that keeps its order, and they are compared
        // in order.
        const QStringList published = schema.value("properties").toObject().keys();
        EXPECT_EQ(QSet<QString>(published.begin(), published.end()), QSet<QString>(accepted.begin(), accepted.end()));
        QStringList required;
        // An absent "required" reads as an empty array, so a tool without required keys compares
        // two empty lists.
        for (const QJsonValue &name : schema.value("required").toArray())
            required.append(name.toString());
        EXPECT_EQ(required, tool.requiredParams());
    }
}

// What a client reads from the schemas alone, before it sends anything: every key, the
// tool's own and the export options alike, has its JSON type and a description, and every
// key that takes a time says what a bare number counts.
TEST(ToolSchema, EveryKeyHasATypeAndADescription)
{
    int keys = 0;
    int times = 0;
    for (const ToolSpec &tool : toolCatalogue()) {
        const QJsonObject properties = toolSchema(tool).value("properties").toObject();
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            SCOPED_TRACE(tool.name.toStdString() + "." + it.key().toStdString());
            ++keys;
            const QJsonObject property = it->toObject();
            EXPECT_TRUE(property.contains("type")) << text(property);
            EXPECT_FALSE(property.value("description").toString().trimmed().isEmpty()) << text(property);
            // A single type is put into a list so that one test serves both forms.
            const QJsonArray types = property.value("type").isArray() ? property.value("type").toArray()
                                                                       : QJsonArray{property.value("type")};
            // A number that may also be text is taken for a time, such as clips.at. A reference
            // like spectrum.channel is "integer" or "string" and does not count. "range" is a list
            // or text, without "number", and so has to be named.
            const bool time = (types.contains(QJsonValue("number")) && types.contains(QJsonValue("string")))
                || it.key() == "range";
            if (time) {
                ++times;
                EXPECT_TRUE(property.value("description").toString().contains("a bare number counts sample frames"))
                    << text(property);
            }
        }
    }
    // Counted per tool, so a key shared by seven tools through the export group adds seven. Adding
    // a key or a tool changes these totals, and they have to be updated with it.
    EXPECT_EQ(keys, 402);
    EXPECT_EQ(times, 39);
}

TEST(ToolSchema, PropertiesCarryTypesAndDescriptionsAsPublished)
{
    struct Case {
        const char *tool;
        const char *property;
        const char *schema;
    };
    // Each row gives a property whole, so a bound or enum that appears or vanishes fails as well.
    // min_hz states a lower bound and no upper one. For diagnostics.kinds the enum sits on the
    // items, because the value is a list of words. The length limit works out as 4294967295 /
    // 48000 = 89478.5 s, which is 24 h 51 min 18 s.
    const Case cases[] = {
        {"spectrum", "channel",
         R"({"type": ["integer", "string"], "description": "One channel (1 = first, or its name). Default: all channels averaged."})"},
        {"statistics", "rms_window_ms",
         R"({"type": "number", "minimum": 1, "maximum": 10000, "description": "Window of the minimum / maximum RMS (default 50)."})"},
        {"spectrum", "min_hz",
         R"({"type": "number", "minimum": 0, "description": "Lowest frequency looked at, in Hz (default 0)."})"},
        {"new_session", "name", R"({"type": "string", "description": "Its name. Default: \"Untitled Session N\"."})"},
        {"save", "format",
         R"({"type": "string", "description": "\"wav\", \"flac\", \"m4a\" ... (list_open shows what this computer can write). Default: the extension of the path."})"},
        {"export_file", "compression",
         R"({"type": "integer", "minimum": 0, "maximum": 12, "description": "FLAC 0-12, WavPack 0-8."})"},
        {"export_file", "bits",
         R"({"type": "integer", "enum": [8, 16, 24, 32], "description": "8, 16, 24 or 32 (lossless formats). Default: the file's own."})"},
        {"mixdown", "bitrate",
         R"({"type": "number", "minimum": 8, "maximum": 2000, "description": "kbit/s for lossy codecs (128, 192, 256 ...). Default: the codec's."})"},
        {"batch_process", "float", R"({"type": "boolean", "description": "true with bits 32: 32-bit float samples."})"},
        {"match_loudness", "dither",
         R"({"type": "string", "enum": ["none", "triangular", "noise_shaped"], "description": "\"none\" (default), \"triangular\" or \"noise_shaped\": applied when reducing to 8 / 16 / 24 bits."})"},
        {"generate", "kind",
         R"({"type": "string", "enum": ["tone", "noise", "silence"], "description": "\"tone\", \"noise\" or \"silence\"."})"},
        {"tracks", "kind",
         R"({"type": "string", "enum": ["audio", "bus"], "description": "add: \"audio\" (default) or \"bus\"."})"},
        {"tracks", "action",
         R"({"type": "string", "enum": ["list", "add", "modify", "delete", "duplicate", "move"], "description": "list (default), add, modify, delete, duplicate or move."})"},
        {"edit", "op",
         R"({"type": "string", "enum": ["cut", "copy", "paste", "mix_paste", "delete", "crop", "silence", "insert_silence", "reverse", "invert", "trim_silence", "delete_silence", "fade_in", "fade_out", "gain", "normalize", "convert", "heal", "copy_to_new", "paste_to_new"], "description": "The operation."})"},
        {"bounce", "to",
         R"({"type": "string", "enum": ["new_track", "in_place", "file"], "description": "\"new_track\" (default), \"in_place\" or \"file\"."})"},
        {"automation", "target",
         R"({"type": "string", "enum": ["volume", "pan", "mute", "send_level", "effect_param"], "description": "The lane: \"volume\", \"pan\", \"mute\", \"send_level\" or \"effect_param\"."})"},
        {"diagnostics", "kinds",
         R"({"type": ["array", "string"], "items": {"type": "string", "enum": ["clipping", "clicks", "silence", "dc_offset", "phase", "dropouts"]}, "description": "Which scans: \"clipping\", \"clicks\", \"silence\", \"dc_offset\", \"phase\", \"dropouts\". Default: clipping, clicks, silence."})"},
        {"tempo", "beat_unit",
         R"({"type": "integer", "enum": [1, 2, 4, 8, 16, 32], "description": "The time signature's lower number: 1, 2, 4, 8, 16 or 32."})"},
        {"clips", "at",
         R"({"type": ["number", "string"], "description": "add: where the clip starts; split: where to cut. A time: a bare number counts sample frames; or \"12.5s\", \"250ms\", \"1:02.500\", \"start\", \"end\" or a marker name."})"},
        {"edit", "length",
         R"({"type": ["number", "string"], "description": "insert_silence: how long. A duration: a bare number counts sample frames; or \"12.5s\", \"250ms\". A file grows to at most 4294967295 frames (24:51:18 at 48 kHz); a longer result is refused."})"},
        {"loudness", "range",
         R"({"type": ["array", "string"], "description": "[start, end] (two times: a bare number counts sample frames; or \"12.5s\", \"250ms\", \"1:02.500\"), the name of a range marker, \"all\" or \"selection\". Default: the selection, or the whole file when nothing is selected."})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + "." + c.property);
        const QJsonObject properties = toolSchema(*findTool(c.tool)).value("properties").toObject();
        EXPECT_EQ(text(properties.value(c.property)), text(parse(c.schema)));
    }
    const QJsonObject listOpen = toolSchema(*findTool("list_open"));
    EXPECT_EQ(text(listOpen), R"({"additionalProperties":false,"properties":{},"type":"object"})");
    EXPECT_EQ(text(toolSchema(*findTool("open_file")).value("required")), R"({"v":["path"]})");
}

TEST(ToolSchema, BuildsFromAnyRecord)
{
    // A record the catalogue does not hold: an empty type, a type with empty parts, a
    // group key that shares a parameter's name, and a group that does not exist.
    ToolSpec tool;
    tool.name = "probe";
    tool.params = {ToolParam("a", "", "", false), ToolParam("b", "|string|", "B.", true),
                   ToolParam("format", "string", "Own.", false)};
    tool.groups = {"missing", "export"};
    const QJsonObject schema = toolSchema(tool);
    const QJsonObject properties = schema.value("properties").toObject();
    // An empty type and an empty description are left out instead of being written as empty
    // strings.
    EXPECT_EQ(text(properties.value("a")), "{}");
    // The empty parts around the bars are dropped, and one remaining name is written as plain
    // text, not as a list of one.
    EXPECT_EQ(text(properties.value("b")), R"({"description":"B.","type":"string"})");
    EXPECT_EQ(properties.value("format").toObject().keys(), QStringList({"description", "type"}));
    // The group's row replaces the tool's own on a shared key. The count is three own keys plus
    // ten export keys less the one they share, 12, and the unknown group adds none.
    EXPECT_NE(properties.value("format").toObject().value("description"), QJsonValue("Own."));
    EXPECT_EQ(properties.size(), 3 + 10 - 1) << "the shared \"format\" is listed once";
    EXPECT_EQ(text(schema.value("required")), R"({"v":["b"]})");
}

TEST(ToolSchema, KeyChecksNameTheFirstUnknownKey)
{
    struct Case {
        const char *args;
        QStringList accepted;
        const char *where;
        const char *message;
    };
    // Keys are visited in sorted order, not as written: "beta" is reported although "zeta" stands
    // first. A null value still counts as a present key. The accepted list is printed as given,
    // repeats included, and an empty list leaves nothing before the full stop.
    const Case cases[] = {
        {"{}", {}, "x", ""},
        {"{}", {"file"}, "x", ""},
        {R"({"file": 1, "range": null})", {"file", "range"}, "statistics", ""},
        {R"({"File": "w1"})", {"file", "range"}, "statistics",
         R"(Unknown key "File" in statistics. Accepted keys: file, range.)"},
        {R"({"zeta": 1, "beta": 2, "file": 3})", {"file"}, "loudness",
         R"(Unknown key "beta" in loudness. Accepted keys: file.)"},
        {R"({"a": 1})", {}, "list_open", R"(Unknown key "a" in list_open. Accepted keys: .)"},
        {R"({"x": 1})", {"b", "a", "b"}, "marker 2", R"(Unknown key "x" in marker 2. Accepted keys: b, a, b.)"},
        // Outside text never reaches the message's own placeholders.
        {R"({"%2%3": 1})", {"a"}, "t", R"(Unknown key "%2%3" in t. Accepted keys: a.)"},
        {R"({"k": 1})", {"%1"}, "%3", R"(Unknown key "k" in %3. Accepted keys: %1.)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(checkKeys(parse(c.args), c.accepted, c.where).toStdString(), c.message);
    }
}

TEST(ToolSchema, NestedObjectsAreCheckedAgainstTheirGroup)
{
    struct Case {
        const char *args;
        const char *group;
        const char *where;
        const char *message;
    };
    // Names alone are judged here. Tool "x" passes though there is no such tool, and missing
    // "arguments" are not reported. An unknown group accepts no key, so an object with a key is
    // refused and an empty one passes.
    const Case cases[] = {
        {R"({"tool": "edit", "arguments": {}})", "batch.call", "call 1", ""},
        {R"({"tool": "edit", "args": {}})", "batch.call", "call 2",
         R"(Unknown key "args" in call 2. Accepted keys: tool, arguments.)"},
        {R"({"sample_rate": 8000, "encoding": "s16"})", "raw", "\"raw\"", ""},
        {R"({"rate": 8000})", "raw", "\"raw\"",
         R"(Unknown key "rate" in "raw". Accepted keys: sample_rate, channel_count, encoding, byte_order, offset.)"},
        {R"({"op": "gain", "gain_db": 3, "mix": 0.5})", "favorite_step", "step 1", ""},
        {R"({"tool": "x"})", "script.call", "step 1", ""},
        {R"({"tool": "x"})", "no_such_group", "step 1", R"(Unknown key "tool" in step 1. Accepted keys: .)"},
        {"{}", "no_such_group", "step 1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.args);
        EXPECT_EQ(checkToolKeys(parse(c.args), c.group, c.where).toStdString(), c.message);
    }
}

TEST(ToolSchema, ToolCallsAreCheckedForNameKeysAndRequiredValues)
{
    QStringList names;
    for (const ToolSpec &tool : toolCatalogue())
        names.append(tool.name);
    // Built from the catalogue so that the messages for an unknown tool follow it as it grows.
    const std::string allTools = names.join(", ").toStdString();
    // Ties the joined list to the first and last tool, so an empty catalogue stops the test here.
    ASSERT_TRUE(names.startsWith("open_file") && names.endsWith("batch"));

    struct Case {
        const char *tool;
        const char *args;
        std::string message;
    };
    // The rows show the order of the checks: the tool's name, then unknown keys, then missing
    // required ones, then values. A required key given as null counts as missing, while a 0 counts
    // as given, as the clip of envelopes shows.
    const Case cases[] = {
        {"list_open", "{}", ""},
        {"statistics", "{}", ""},
        {"save", R"({"path": "a.flac", "bits": 16, "compression": 8})", ""},
        {"open_file", R"({"path": "a.wav", "raw": {"sample_rate": 8000}})", ""},
        {"nope", "{}", "Unknown tool \"nope\". Tools: " + allTools + "."},
        {"Edit", R"({"op": "cut"})", "Unknown tool \"Edit\". Tools: " + allTools + "."},
        {"", "{}", "Unknown tool \"\". Tools: " + allTools + "."},
        {"list_open", R"({"file": "w1"})", R"(Unknown key "file" in list_open. Accepted keys: .)"},
        {"rack", R"({"format": "wav"})",
         R"(Unknown key "format" in rack. Accepted keys: file, action, effects, input_gain_db, output_gain_db, range, channels, tail, bypass_after.)"},
        // Unknown keys are reported before missing ones.
        {"edit", R"({"Op": "cut"})",
         R"(Unknown key "Op" in edit. Accepted keys: file, op, range, at, channels, low_hz, high_hz, clipboard, length, gain_db, curve, peak_db, lufs, true_peak_db, linked, mode, clipboard_gain_db, existing_gain_db, invert, crossfade_ms, repeat, sample_rate, channel_count, bits, float, resample_quality, threshold_db, min_silence_ms, keep_ms.)"},
        {"edit", "{}", R"(edit needs "op".)"},
        {"batch", R"({"calls": null})", R"(batch needs "calls".)"},
        {"export_file", R"({"overwrite": true})", R"(export_file needs "path".)"},
        {"envelopes", R"({"clip": 0})", ""},
        // What the effect's reader would refuse is refused here, in its words.
        {"apply_effect", R"({"effect": "Amplify"})", "apply_effect: there is no effect \"Amplify\". Effects: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        const std::string message = checkToolCall(c.tool, parse(c.args)).toStdString();
        // An expected text that ends in a space is a prefix, used for the message that goes on
        // with the list of effects. rfind from position 0 answers 0 only when the message begins
        // with it.
        if (!c.message.empty() && c.message.back() == ' ')
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        else
            EXPECT_EQ(message, c.message);
    }
}

// A value is refused before the call runs as its handler would refuse it, in the words of
// the reader that reads it (naming the key and the place its handler names); a key read by
// its tool's own reader (a time, a range, channels, a reference, an object) is left to that
// reader, which words the refusal when the call runs.
TEST(ToolSchema, ValuesAreCheckedAsTheirHandlersReadThem)
{
    struct Case {
        const char *tool;
        const char *args;
        const char *message;
    };
    // An empty message covers values that fit, such as bits 24.0, which counts as a whole number,
    // and values left to the tool's own reader, such as a fractional or boolean channel. A refusal
    // for a wrong type names the place as well as the key, so "bits" is "of the export options",
    // while one for a value outside a fixed set may leave the place out, as for bits 20. Batch
    // calls are numbered from 1: the edit passes, and call 2 is named because its title is a
    // number.
    const Case cases[] = {
        {"spectrum", R"({"channel": 2})", ""},
        {"spectrum", R"({"channel": 2.5})", ""},
        {"render_spectrogram", R"({"channel": true})", ""},
        {"mixdown", R"({"path": "m.wav", "tracks": false})", ""},
        {"tracks", R"({"action": "modify", "track": 1, "output": true})",
         R"("output" of the track must be a whole number or a string.)"},
        {"open_file", R"({"path": "a.wav", "raw": []})", ""},
        {"diagnostics", R"({"kinds": ["clipping", "Clipped"]})", ""},
        {"select", R"({"range": 1234567890123456789012345678901234567890123456789012345678901234567890})", ""},
        {"export_file", R"({"path": "a.flac", "bits": "24"})", R"("bits" of the export options must be a whole number.)"},
        {"export_file", R"({"path": "a.flac", "bits": 20})", R"("bits" must be 8, 16, 24 or 32.)"},
        {"new_file", R"({"bits": 24.0})", ""},
        {"new_file", R"({"float": "yes"})", R"("float" of new_file must be true or false.)"},
        {"file_info", R"({"path": ["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]})",
         R"("path" of file_info must be a string.)"},
        // Words are taken in any letter case, as the handlers read them; the edit
        // operations, the actions, the metronome's sounds and the marker types compare
        // exactly.
        {"new_session", R"({"master": "Stereo"})", ""},
        {"tempo", R"({"metronome_sound": "Click"})", R"("metronome_sound" of tempo must be one of: click, beep, sticks.)"},
        {"markers", R"({"action": "add", "start": 0, "type": "Cue"})",
         R"("type" of the marker must be "cue", "subclip" or "cdTrack".)"},
        // Text that names an item, a file or an action: another type is refused, never read
        // as none (the active file, the default action, an empty name).
        {"statistics", R"({"file": 5})", R"("file" of statistics must be a string.)"},
        {"tracks", R"({"action": 3})", R"("action" must be one of: list, add, modify, delete, duplicate, move.)"},
        {"tracks", R"({"action": "modify", "track": [1]})", R"("track" of tracks must be a whole number or a string.)"},
        {"open_file", R"({"path": 5})", R"("path" of open_file must be a string.)"},
        // A batch's calls are checked as the calls they will be.
        {"batch", R"({"calls": [{"tool": "edit", "arguments": {"op": "gain", "gain_db": -3}}]})", ""},
        {"batch", R"({"calls": [{"tool": "edit", "arguments": {"op": "gain"}}, {"tool": "metadata", "arguments": {"title": 5}}]})",
         R"(Call 2 of the batch (metadata) failed, nothing was changed: "title" of metadata must be a string.)"},
        {"batch", R"({"calls": "edit"})", R"("calls" must be a list of {"tool": name, "arguments": {...}}.)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        EXPECT_EQ(checkToolCall(c.tool, parse(c.args)).toStdString(), c.message);
    }
}

// Numbers are held to the bounds the schema states and effect parameters to the ranges
// of the effect catalog, both edges taken, so that a batch or a script is refused before
// its first call; a value the script only knows later is left to the tool.
TEST(ToolSchema, NumbersOutsideTheirRangeAreRefusedBeforeAnyCallRuns)
{
    struct Case {
        const char *tool;
        const char *args;
        const char *message;
    };
    // Edges are legal: ratio 25 and 400 pass, 24.9 and 400.1 do not. A key of the tool or of a
    // nested object is quoted with its place after it, while an effect's parameter has the place
    // in front and shows its unit, if any. Places nest from the inside out, as in "convert" of
    // step 1. List elements count from 1, so a good first send at -1 leads to a message about send
    // 2. generate judges its parameters by the effect behind the kind, generateTone for "tone".
    const Case cases[] = {
        // A tool's own keys: "from .. to", or one bound.
        {"edit", R"({"op": "normalize", "peak_db": -60})", ""},
        {"edit", R"({"op": "normalize", "peak_db": 0})", ""},
        {"edit", R"({"op": "normalize", "peak_db": -60.5})", R"("peak_db" of edit normalize must be between -60 and 0 (got -60.5).)"},
        {"edit", R"({"op": "normalize", "peak_db": 0.1})", R"("peak_db" of edit normalize must be between -60 and 0 (got 0.1).)"},
        {"spectrum", R"({"peaks": 50})", ""},
        {"spectrum", R"({"peaks": 51})", R"("peaks" of spectrum must be between 1 and 50 (got 51).)"},
        {"spectrum", R"({"peaks": 0})", R"("peaks" of spectrum must be between 1 and 50 (got 0).)"},
        {"select", R"({"low_hz": 0, "high_hz": 100})", ""},
        // A band ends at the file's Nyquist frequency: its edges are the tool's to judge.
        {"select", R"({"low_hz": -0.5, "high_hz": 100})", ""},
        {"clips", R"({"action": "modify", "clip": 1, "stretch": 0.2})",
         R"("stretch" of the clip must be between 0.25 and 4 (got 0.2).)"},
        {"save", R"({"path": "a.flac", "compression": 13})", R"("compression" of the export options must be between 0 and 12 (got 13).)"},
        // Effect parameters, with the effect catalog's words and units.
        {"apply_effect", R"({"effect": "stretch", "params": {"ratio": 25}})", ""},
        {"apply_effect", R"({"effect": "stretch", "params": {"ratio": 400}})", ""},
        {"apply_effect", R"({"effect": "stretch", "params": {"ratio": 24.9}})",
         R"(apply_effect: parameter "ratio" of stretch must be between 25 and 400 % (got 24.9).)"},
        {"apply_effect", R"({"effect": "stretch", "params": {"ratio": 400.1}})",
         R"(apply_effect: parameter "ratio" of stretch must be between 25 and 400 % (got 400.1).)"},
        {"generate", R"({"kind": "tone", "params": {"level": 3}})",
         R"(generate: parameter "level" of generateTone must be between -96 and 0 dB (got 3).)"},
        {"track_effects", R"({"action": "add", "track": 1, "effect": "amplify", "params": {"gain": -97}})",
         R"(track_effects: parameter "gain" of amplify must be between -96 and 48 dB (got -97).)"},
        // Rack effects and favorite steps: their own bounds and their effects' ranges.
        {"apply_rack", R"({"effects": [{"effect": "amplify", "mix": 1}, {"effect": "amplify", "mix": 1.5}]})",
         R"("mix" of effect 2 of "effects" must be between 0 and 1 (got 1.5).)"},
        {"apply_rack", R"({"effects": [{"effect": "amplify", "params": {"gain": 48.5}}]})",
         R"(effect 1 of "effects": parameter "gain" of amplify must be between -96 and 48 dB (got 48.5).)"},
        {"favorites", R"({"action": "save", "name": "f", "steps": [{"op": "gain", "gain_db": 97}]})",
         R"("gain_db" of step 1 must be between -200 and 96 (got 97).)"},
        {"favorites", R"({"action": "save", "name": "f", "steps": [{"rack": [{"effect": "amplify", "params": {"gain": 49}}]}]})",
         R"(effect 1 of "rack" of step 1: parameter "gain" of amplify must be between -96 and 48 dB (got 49).)"},
        {"favorites", R"({"action": "save", "name": "f", "steps": [{"convert": {"sample_rate": 4000}}]})",
         R"("sample_rate" of "convert" of step 1 must be between 8000 and 192000 (got 4000).)"},
        {"tracks", R"({"action": "modify", "track": 1, "sends": [{"target": 2, "pan": -1}, {"target": 2, "pan": 1.5}]})",
         R"("pan" of send 2 must be between -1 and 1 (got 1.5).)"},
        {"clips", R"({"action": "modify", "clip": 1, "fade_in": {"length": "1s", "amount": -2}})",
         R"("amount" of "fade_in" must be between -1 and 1 (got -2).)"},
        {"open_file", R"({"path": "a.raw", "raw": {"channel_count": 0}})",
         R"("channel_count" of "raw" must be between 1 and 8 (got 0).)"},
        // Inside a batch, as the call it will be.
        {"batch", R"({"calls": [{"tool": "edit", "arguments": {"op": "gain", "gain_db": -3}}, {"tool": "apply_effect", "arguments": {"effect": "stretch", "params": {"ratio": 500}}}]})",
         R"(Call 2 of the batch (apply_effect) failed, nothing was changed: apply_effect: parameter "ratio" of stretch must be between 25 and 400 % (got 500).)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        EXPECT_EQ(checkToolCall(c.tool, parse(c.args)).toStdString(), c.message);
    }
    // A value only known when an earlier step has run passes here and meets the tool.
    const DeferredValue later = [](const QJsonValue &value) { return value.isDouble() && value.toDouble() == 500; };
    // The predicate marks 500 as not yet known, so the range check passes over it. The same ratio
    // is refused in the batch row above, where no predicate is given.
    EXPECT_EQ(checkToolCall("apply_effect", parse(R"({"effect": "stretch", "params": {"ratio": 500}})"), later), "");
}

// Null is no value of a key read as its one JSON type, as text or as a reference: refused in
// its reader's words for that type, whatever the key (an action as none of the actions). A
// key read by its tool's own reader takes null as that reader does (as empty, or refused in
// that reader's words), and a required key given as null is missing, as is one that the
// chosen action needs.
TEST(ToolSchema, NullIsRefusedAsTheKeysReaderRefusesIt)
{
    // The reader's words for each type.
    const QHash<QString, QString> typeWords{{"boolean", "must be true or false."},
                                            {"integer", "must be a whole number."},
                                            {"number", "must be a number."},
                                            {"string", "must be a string."}};
    // Values for the required keys that are checked for more than being there, so that the key
    // under test is what gets refused. Other required keys get a plain "x".
    const QJsonObject fits{{"calls", QJsonArray{QJsonObject{{"tool", "tracks"}}}}, {"op", "cut"}, {"kind", "tone"},
                           {"effect", "amplify"}};
    // The words of the types a text or reference key declares.
    const QHash<QString, QString> declaredWords{{"string", "must be a string."},
                                                {"integer|string", "must be a whole number or a string."},
                                                {"array|integer|string", "must be a list, a whole number or a string."}};
    int typed = 0;
    int text = 0;
    int needed = 0;
    QStringList byTheirReaders;
    for (const ToolSpec &tool : toolCatalogue()) {
        for (const QString &key : tool.acceptedKeys()) {
            SCOPED_TRACE(tool.name.toStdString() + "." + key.toStdString());
            // The call holds null under the tested key and, around it, just what makes that key be
            // read. Without the rest an earlier refusal, for a missing key or a wrong action,
            // would hide the one looked for.
            QJsonObject args{{key, QJsonValue::Null}};
            for (const QString &required : tool.requiredParams())
                if (required != key)
                    args.insert(required, fits.contains(required) ? fits.value(required) : QJsonValue("x"));
            // An action that reads the key.
            const ToolParam *row = findParam(tool, key);
            // Tells the tool's own keys from those added by its groups: an own key has its reading
            // actions in its row, a group key takes them from the tool.
            const bool own = std::any_of(tool.params.begin(), tool.params.end(), [&](const ToolParam &p) { return p.name == key; });
            const QStringList readers = own ? row->readBy : tool.groupsReadBy;
            // The key that holds the action differs: "to" for bounce, "op" for edit and "action"
            // for the rest. For edit the insert replaces the "cut" put in above.
            if (!readers.isEmpty())
                args.insert(tool.name == "bounce" ? "to" : tool.name == "edit" ? "op" : "action", readers.front());
            // Some keys are read when another key holds one of certain words; the first of those
            // words is set so that the condition holds.
            if (!row->whenKey.isEmpty())
                args.insert(row->whenKey, row->whenWords.front());
            // When the tool names a key that its group keys depend on, that key gets a value too.
            if (!own && !tool.groupsNeed.isEmpty())
                args.insert(tool.groupsNeed, "x");
            const QString message = checkToolCall(tool.name, args);
            // The branches follow the order in which checkToolCall answers: a null that leaves a
            // required key missing is reported before its type is looked at. Turning them round
            // would expect type words for a key that is reported as needed.
            if (tool.requiredParams().contains(key)) {
                EXPECT_EQ(message, QStringLiteral("%1 needs \"%2\".").arg(tool.name, key));
            } else if (row->isNeededBy(chosenAction(tool.name, args))) {
                // A key the chosen action needs is named with the place placeOf() gives, where the
                // branch above uses the tool's bare name.
                EXPECT_EQ(message, QStringLiteral("%1 needs \"%2\".").arg(tool.placeOf(args, key), key));
                ++needed;
            } else if (row->reading == ArgReading::Typed) {
                // Three wordings for a typed key: a string with choices and no refusal of its own
                // lists them, one with its own refusal leaves words empty and uses that text
                // through placedText(), and the rest take the words of their type.
                const QString words = row->type == "string" && !row->choices.isEmpty()
                    ? (row->refusal.isEmpty() ? QStringLiteral("must be one of: %1.").arg(joinList(row->choices)) : QString())
                    : typeWords.value(row->type);
                const QString place = tool.placeOf(args, key);
                EXPECT_EQ(message, words.isEmpty() ? placedText(row->refusal, place)
                                                   : QStringLiteral("\"%1\" of %2 %3").arg(key, place, words));
                ++typed;
            } else if (row->reading == ArgReading::Text) {
                const QString actionKey = tool.name == "edit" ? "op" : "action";
                // An action given as null is answered with the list of actions, while other text
                // and reference keys get the words for the type they declare, such as
                // "integer|string".
                EXPECT_EQ(message, key == actionKey && !tool.actions.isEmpty()
                                       ? QStringLiteral("\"%1\" must be one of: %2.").arg(key, joinList(tool.actions))
                                       : QStringLiteral("\"%1\" of %2 %3")
                                             .arg(key, tool.placeOf(args, key), declaredWords.value(row->type)));
                ++text;
            } else if (!message.isEmpty()) {
                // What remains is read by the tool's own reader. An empty message means null is
                // let through at this stage, and a refusal is collected to be compared as a whole
                // at the end.
                byTheirReaders.append(tool.name + "." + key + ": " + message);
            }
        }
    }
    // The two lower limits show that the branches were reached often and leave room for new keys.
    // The count of keys needed by an action is exact, so a new one has to be added to it.
    EXPECT_GT(typed, 200);
    EXPECT_GT(text, 60);
    EXPECT_EQ(needed, 11);
    // Effects and their values are read before the call runs, as their readers read them.
    EXPECT_EQ(byTheirReaders, (QStringList{
        R"(generate.params: "params" must be an object.)",
        R"(apply_effect.params: apply_effect: "params" must be an object of parameter values.)",
        R"(apply_rack.effects: "effects" must be a list of {"effect": id, "params": {...}}.)",
        R"(rack.effects: "effects" must be a list of {"effect": id, "params": {...}}.)",
        R"(batch_process.effects: "effects" must be a list of {"effect": id, "params": {...}}.)"}));
}

// Nested objects are published with their keys, types and bounds, as their groups give them.
TEST(ToolSchema, NestedObjectsArePublishedWithTheirKeysTypesAndBounds)
{
    const QJsonObject sends = toolSchema(*findTool("tracks")).value("properties").toObject().value("sends").toObject();
    // The keys of a send belong to the list's elements, so they are found under "items", not
    // beside it.
    const QJsonObject send = sends.value("items").toObject();
    EXPECT_EQ(send.value("type").toString(), "object");
    // toBool(true) turns an absent member into true, so the check fails unless false is really
    // published.
    EXPECT_FALSE(send.value("additionalProperties").toBool(true));
    const QJsonObject level = send.value("properties").toObject().value("level_db").toObject();
    EXPECT_EQ(level.value("type").toString(), "number");
    EXPECT_EQ(level.value("minimum").toDouble(), -200.0);
    EXPECT_EQ(level.value("maximum").toDouble(), 15.0);
    // keys() is alphabetical, whatever order the group declares.
    EXPECT_EQ(send.value("properties").toObject().keys(), (QStringList{"enabled", "level_db", "pan", "pre_fader", "target"}));

    const QJsonObject fade = toolSchema(*findTool("clips")).value("properties").toObject().value("fade_in").toObject();
    // A fade may be an object, a number or text, and its nested keys are published beside the
    // shorter forms. JSON arrays compare in order, so the type list has to keep this one.
    EXPECT_EQ(fade.value("type").toArray(), (QJsonArray{"object", "number", "string"}));
    EXPECT_EQ(fade.value("properties").toObject().value("curve").toObject().value("enum").toArray(),
              (QJsonArray{"linear", "logarithmic", "cosine"}));
    EXPECT_EQ(fade.value("properties").toObject().value("amount").toObject().value("minimum").toDouble(), -1.0);

    const QJsonObject rack = toolSchema(*findTool("apply_rack")).value("properties").toObject().value("effects").toObject();
    const QJsonObject mix = rack.value("items").toObject().value("properties").toObject().value("mix").toObject();
    EXPECT_EQ(mix.value("minimum").toDouble(), 0.0);
    EXPECT_EQ(mix.value("maximum").toDouble(), 1.0);

    const QJsonObject raw = toolSchema(*findTool("open_file")).value("properties").toObject().value("raw").toObject();
    // Just the number of encodings is fixed here, so a new one changes this count while the names
    // are not checked.
    EXPECT_EQ(raw.value("properties").toObject().value("encoding").toObject().value("enum").toArray().size(), 9);
    EXPECT_EQ(raw.value("properties").toObject().value("channel_count").toObject().value("maximum").toDouble(), 8.0);

    // A favorite's step carries its rack's effects and its conversion, described in turn.
    const QJsonObject step = toolSchema(*findTool("favorites")).value("properties").toObject().value("steps").toObject()
                                 .value("items").toObject().value("properties").toObject();
    // Two levels of nesting: a step's rack is a list whose elements carry the rack effect's keys,
    // so the bound on "mix" has to survive from one group through the other.
    EXPECT_EQ(step.value("rack").toObject().value("items").toObject().value("properties").toObject().value("mix")
                  .toObject().value("maximum").toDouble(), 1.0);
    // The same 8000 makes the range test above refuse a step that converts to 4000.
    EXPECT_EQ(step.value("convert").toObject().value("properties").toObject().value("sample_rate").toObject()
                  .value("minimum").toDouble(), 8000.0);
    // The step also takes one effect directly, next to the rack list.
    EXPECT_TRUE(step.contains("effect") && step.contains("params"));
}

TEST(ToolSchema, JoinListSeparatesWithCommas)
{
    // No separator comes before the first element or after the last. An empty element is kept, so
    // its two commas follow each other with a space between, and quotes inside an element are not
    // touched.
    EXPECT_EQ(joinList({}), "");
    EXPECT_EQ(joinList({"a"}), "a");
    EXPECT_EQ(joinList({"a", "", "\"c\""}), "a, , \"c\"");
}
