// A refused call answers in the words the tool gives for that case, and changes nothing:
// keys an action refuses by their presence, and the check made before every call worded as
// the tools word it.

#include "SessionToolsSupport.h"

#include "headless/ToolCatalogue.h"
#include "model/SessionFile.h"

namespace cv::test {

namespace {

// The session of SessionToolsFixture, built, with an audio file "w.wav" open as w1 whose
// effects rack holds one effect.
class ArgumentRefusals : public SessionToolsFixture
{
protected:
    // The order of the steps matters: the rack call names w1, a handle that exists only once
    // open_file has answered. GoogleTest builds a new fixture object and runs this before each
    // test, so the tests do not depend on one another's order.
    void SetUp() override
    {
        SessionToolsFixture::SetUp();
        build();
        ok("open_file", QJsonObject{{"path", makeWav(QStringLiteral("w.wav"))}});
        // The rack has to hold something here. On an empty rack a "clear" that went through by
        // mistake would leave state() the same, and the test would pass without noticing it.
        ok("rack", R"({"file": "w1", "action": "set", "effects": [{"effect": "amplify"}]})");
    }

    // All that a refused call must leave as it was: the file with its rack and history,
    // the session with its history.
    std::string state()
    {
        // state() runs before and after each refused call, so it may only use calls that read. The
        // rack call below therefore has no "action": in that form it reports the rack and leaves
        // it alone.
        const QJsonObject file = ok("file_info", R"({"file": "w1"})");
        const QJsonObject rack = ok("rack", R"({"file": "w1"})");
        // The history texts are joined in as well as the session data, because a refused call
        // could push an undo step without altering any data. Such an empty step would lengthen
        // this string and so fail the comparison.
        return compact(file) + compact(rack) + model::sessionToJson(*data(), QString(), 0).toStdString()
            + model()->historyTexts().join('|').toStdString();
    }

    // Each call refused with its message, nothing changed. A message that ends in
    // "Effects: " is followed by every effect of the catalog.
    void expectTable(const Refusal *cases, std::size_t count)
    {
        // EXPECT_* records a failure and goes on, so one wrong row does not hide the results of
        // the rows after it.
        for (std::size_t i = 0; i < count; ++i) {
            const Refusal &c = cases[i];
            // All rows fail on the same few source lines; the trace adds the tool and its
            // arguments to the failure text, which tells the rows apart.
            SCOPED_TRACE(std::string(c.tool) + " " + c.args);
            // Taken anew for each row rather than once for the table, so a row that does change
            // something is reported alone and the following rows are measured against the state it
            // left behind.
            const std::string before = state();
            const headless::HeadlessSession::Result result = call(c.tool, c.args);
            EXPECT_FALSE(result.ok());
            // Only the start is compared for these messages. The effect names that follow come
            // from the catalogue, so adding an effect does not break the table.
            if (c.message.endsWith(QLatin1String("Effects: ")))
                EXPECT_TRUE(result.message.startsWith(c.message)) << result.message.toStdString();
            else
                EXPECT_EQ(result.message.toStdString(), c.message.toStdString());
            // A correct message is not enough: a call could alter the file first and refuse
            // afterwards, and only this comparison would show it.
            EXPECT_EQ(state(), before);
        }
    }
};

} // namespace

// A key that belongs to another action refuses the call whatever its value, before anything
// of the call is read.
TEST_F(ArgumentRefusals, KeysOfAnotherActionAreRefused)
{
    // One text answers for each misplaced rack key, whichever action was asked for, so the rows
    // for get, set, clear and apply can share it.
    const QString rackKeys =
        R"("effects" and the gains belong to set; "range", "channels", "tail" and "bypass_after" to apply.)";
    const QString rippleKeys = R"("range" and "tracks" belong to ripple_delete.)";
    // An empty list, a gain of 0 and a null draw the same words as 999 or "bogus". If a range or
    // type check ran ahead of the presence check, these rows would answer with a different
    // message. A bounce without "to" is treated like one to a new track: its "path" is refused as
    // belonging to "file", even when it is the number 3.
    const Refusal cases[] = {
        {"rack", R"({"file": "w1", "action": "clear", "effects": [{"effect": "amplify"}]})", rackKeys},
        {"rack", R"({"file": "w1", "action": "get", "effects": [{"effect": "amplify"}]})", rackKeys},
        {"rack", R"({"file": "w1", "effects": []})", rackKeys},
        {"rack", R"({"file": "w1", "action": "clear", "output_gain_db": 999})", rackKeys},
        {"rack", R"({"file": "w1", "action": "set", "range": [0, 100]})", rackKeys},
        {"rack", R"({"file": "w1", "action": "set", "tail": "cut"})", rackKeys},
        {"rack", R"({"file": "w1", "range": [0, 100]})", rackKeys},
        {"rack", R"({"file": "w1", "action": "apply", "effects": [{"effect": "amplify"}]})", rackKeys},
        {"rack", R"({"file": "w1", "action": "apply", "input_gain_db": 0})", rackKeys},
        {"clips", R"({"action": "modify", "clip": "One", "range": [0, 100], "gain_db": -3})", rippleKeys},
        {"clips", R"({"action": "move", "clip": "One", "tracks": ["Track 2"], "delta": "1s"})", rippleKeys},
        {"clips", R"({"action": "split", "range": "bogus", "at": "0.5s"})", rippleKeys},
        {"clips", R"({"action": "ripple_delete", "range": [0, 100], "clips": ["One"]})",
         R"(ripple_delete removes a time range; to remove clips and close the gap use delete with "ripple": true.)"},
        {"clips", R"({"action": "ripple_delete", "range": [0, 100], "clip": "One"})",
         R"(ripple_delete removes a time range; to remove clips and close the gap use delete with "ripple": true.)"},
        {"edit", R"({"file": "w1", "op": "gain", "gain_db": -3, "at": 10})",
         R"("at" belongs to paste, mix_paste and insert_silence; gain takes "range".)"},
        {"edit", R"({"file": "w1", "op": "reverse", "at": true})",
         R"("at" belongs to paste, mix_paste and insert_silence; reverse takes "range".)"},
        {"edit", R"({"file": "w1", "op": "paste_to_new", "range": [0, 5]})", R"(paste_to_new takes only "clipboard".)"},
        {"bounce", R"({"to": "new_track", "path": "x.wav"})", R"("path" belongs to bounce to "file".)"},
        {"bounce", R"({"to": "new_track", "path": null})", R"("path" belongs to bounce to "file".)"},
        {"bounce", R"({"path": 3})", R"("path" belongs to bounce to "file".)"},
        {"save", R"({"file": "w1", "bits": 12})",
         R"(Export options need "path" (Save As); without it the file is saved in its own format.)"},
        {"save", R"({"session": "s1", "path": "song.cvaudio", "format": "wav"})",
         R"(Unknown key "format" in save of a session. Accepted keys: session, path, copy_media, overwrite.)"},
    };
    // The row count has to be passed along, since the array decays to a pointer in the call and
    // expectTable() can no longer tell its length.
    expectTable(cases, std::size(cases));
}

// Each refused call answers as the tool that reads the key words it; the check's own form
// is left only where no tool gives words.
TEST_F(ArgumentRefusals, RefusalsAreWordedAsTheToolsWordThem)
{
    const QString calls = R"("calls" must be a list of {"tool": name, "arguments": {...}}.)";
    // Several rows pin which of two possible messages wins. For "bits" of new_file the range comes
    // first: 40 lies outside 8 to 32 and gets the range message, while 12 lies inside it but is
    // not one of 8, 16, 24, 32 and gets the list of values. A "save" of presets or favorites
    // without a name asks for the name before it looks at "effects" or "steps", so neither the 5
    // nor the gain of 500 is mentioned. In a batch, the tool's own message follows a prefix giving
    // the call's position, counted from 1.
    const Refusal cases[] = {
        {"tracks", R"({"action": "remove"})", R"("action" must be one of: list, add, modify, delete, duplicate, move.)"},
        {"clips", R"({"action": "remove"})",
         R"("action" must be one of: list, add, modify, move, trim, split, slip, delete, duplicate, group, ungroup, ripple_delete.)"},
        {"automation", R"({"track": 1, "action": "delete"})",
         R"("action" must be one of: list, set, add, remove, clear, remove_lane.)"},
        {"envelopes", R"({"clip": "One", "action": "delete"})", R"("action" must be one of: list, set, add, remove, clear.)"},
        {"media", R"({"action": "remove"})", R"("action" must be one of: list, relink, relink_folder, refresh, remove_unused.)"},
        {"session_markers", R"({"action": "remove"})", R"("action" must be one of: list, add, move, rename, delete, merge.)"},
        {"session_templates", R"({"action": "remove"})", R"("action" must be one of: list, save, delete.)"},
        {"track_effects", R"({"track": 1, "action": "delete"})",
         R"("action" must be one of: list, add, modify, remove, move, replace, options.)"},
        {"markers", R"({"action": "List"})", R"("action" must be one of: list, add, move, rename, delete, merge, export_ranges.)"},
        {"metadata", R"({"action": "put"})", R"("action" must be one of: get, set.)"},
        {"edit", R"({"op": "Cut"})",
         R"("op" must be one of: cut, copy, paste, mix_paste, delete, crop, silence, insert_silence, reverse, invert, trim_silence, delete_silence, fade_in, fade_out, gain, normalize, convert, heal, copy_to_new, paste_to_new.)"},
        {"tracks", R"({"action": "add", "kind": "master"})", R"("kind" of tracks add must be one of: audio, bus.)"},
        {"tracks", R"({"action": "modify", "track": 3.6, "pan": 0})",
         R"(There is no track 4. Tracks (id and name): 1 "Track 1", 2 "Track 2", 4 "Bus", 3 "Master".)"},
        {"session_markers", R"({"action": "add", "markers": []})", R"("markers" must be a list of marker objects.)"},
        {"session_markers", R"({"action": "add", "markers": 5})", R"("markers" must be a list of marker objects.)"},
        {"envelopes", R"({"clip": "One", "action": "set", "keyframes": []})",
         R"("keyframes" must be a list of [time, value] pairs or {"time", "value", "interp"} objects.)"},
        {"mixdown", R"({"path": "m.wav", "overwrite": "yes"})", R"("overwrite" of mixdown must be true or false.)"},
        {"batch", R"({"calls": []})", calls},
        {"batch", R"({"calls": {}})", calls},
        {"batch", R"({"calls": [{"tool": "tracks"}, {"tool": "edit", "arguments": {"file": "w1", "op": "gain", "gain_db": 500}}]})",
         R"(Call 2 of the batch (edit) failed, nothing was changed: "gain_db" of edit gain must be between -200 and 96 (got 500).)"},
        {"undo", R"({"steps": 1.5})", R"("steps" of undo must be a whole number.)"},
        {"new_file", R"({"bits": 12})", R"("bits" must be 8, 16, 24 or 32.)"},
        {"new_file", R"({"bits": 40})", R"("bits" of new_file must be between 8 and 32 (got 40).)"},
        {"new_session", R"({"bits": 20})", R"("bits" must be 16, 24 or 32.)"},
        {"select", R"({"file": "w1", "channels": null})", R"("channels" must name at least one channel.)"},
        {"select", R"({"file": "w1", "channels": []})", R"("channels" must name at least one channel.)"},
        {"select", R"({"file": "w1", "low_hz": -0.5})", R"("low_hz" of the frequency band must be between 0 and 24000 (got -0.5).)"},
        {"spectrum", R"({"file": "w1", "min_hz": -1})", R"("min_hz" of spectrum must be between 0 and 24000 (got -1).)"},
        {"tempo", R"({"beat_unit": 3})", R"("beat_unit" must be 1, 2, 4, 8, 16 or 32.)"},
        {"tempo", R"({"metronome_sound": "Click"})", R"("metronome_sound" of tempo must be one of: click, beep, sticks.)"},
        {"markers", R"({"file": "w1", "action": "add", "start": 0, "type": "Cue"})",
         R"("type" of the marker must be "cue", "subclip" or "cdTrack".)"},
        {"markers", R"({"file": "w1", "action": "add", "start": 0, "description": 3})",
         R"("description" of the marker must be a string.)"},
        {"clips", R"({"action": "delete", "clip": "One", "ripple": 1})", R"("ripple" of clips delete must be true or false.)"},
        {"media", R"({"action": "relink_folder", "folder": 5})", R"("folder" of media relink_folder must be a string.)"},
        // Null stands for absent where the action needs the key, whatever its type.
        {"edit", R"({"file": "w1", "op": "gain", "gain_db": null})", R"(edit gain needs "gain_db".)"},
        {"tracks", R"({"action": "move", "track": 1, "index": null})", R"(tracks move needs "index".)"},
        {"tracks", R"({"action": "add", "index": null})", R"("index" of tracks add must be a whole number.)"},
        {"track_effects", R"({"track": 1, "action": "remove", "instance": null})", R"(track_effects needs "instance".)"},
        {"automation", R"({"track": 1, "action": "set", "target": "send_level", "send": null})",
         R"(automation needs "send".)"},
        {"automation", R"({"track": 1, "target": "effect_param", "effect": 1, "param": null})",
         R"(automation needs "param".)"},
        {"media", R"({"action": "relink", "media": null, "path": "x.wav"})", R"(media relink needs "media".)"},
        {"media", R"({"action": "relink_folder", "folder": null})", R"(media relink_folder needs "folder".)"},
        {"clips", R"({"action": "add", "track": 1, "path": null})", R"(clips add needs "path".)"},
        {"markers", R"({"file": "w1", "action": "export_ranges", "folder": null})",
         R"(markers export_ranges needs "folder".)"},
        {"mixdown", R"({"path": "m.wav", "quality": "fine"})", R"("quality" must be one of: asPlayed, best.)"},
        {"generate", R"({"file": "w1", "kind": "tone", "params": "loud"})", R"("params" must be an object.)"},
        {"apply_rack", R"({"file": "w1", "effects": []})", R"("effects" must be a list of {"effect": id, "params": {...}}.)"},
        {"apply_rack", R"({"file": "w1", "effects": [], "rack_preset": "x"})",
         R"(apply_rack needs "effects" (a list) or "rack_preset" (a name), one of them.)"},
        {"presets", R"({"action": "save", "name": "r", "effects": []})",
         R"(save needs "effect" + "params" (an effect preset) or "effects" (a rack preset). "effects" must be a list of {"effect": id, "params": {...}}.)"},
        {"presets", R"({"action": "save", "effects": 5})", R"(save needs "name".)"},
        {"favorites", R"({"action": "save", "steps": [{"op": "gain", "gain_db": 500}]})", R"(save needs "name".)"},
        {"presets", R"({"action": "list", "effect": "Amplify", "name": 7})",
         R"(presets: there is no effect "Amplify". Effects: )"},
    };
    // The presets row with "Amplify" is the one that expectTable() matches by its start only. It
    // also fixes an order: the unknown effect is reported although "name" has the wrong type too.
    expectTable(cases, std::size(cases));
    // Effects with a favorite: neither is read.
    const headless::HeadlessSession::Result both =
        call("batch_process", QJsonObject{{"files", filePath("w.wav")}, {"effects", 5}, {"favorite", "x"}});
    // The 5 is no list of effects, yet the message speaks only of the combination, which shows
    // that the choice between the keys is settled before their values are looked at. The arguments
    // hold a path made by filePath() at run time, so they are built as an object instead of a
    // table row.
    EXPECT_EQ(both.message.toStdString(),
              R"(batch_process takes one of "favorite", "rack_preset", "effects" (or none: only the export options apply).)");
}


// Every key a tool reads, given a value of a JSON type its schema does not declare, refuses
// the call with a message that names the key, and changes nothing: no value reads as the
// key's default (a number for "action" listing instead of saving, a number for "path" or
// "files" as an empty name). Each key is given what its schema rules out first of a number,
// true, a text and an object, with the other keys the call needs to reach it.
TEST_F(ArgumentRefusals, AValueOfAnotherTypeIsRefusedForEveryKeyOfEveryTool)
{
    const QString wav = filePath(QStringLiteral("w.wav"));
    // Valid values for keys that a tool requires, looked up by key name alone. A key that is not
    // in this table yields an undefined value, and QJsonObject::insert() with an undefined value
    // leaves the key out, so a newly required key needs an entry here.
    const QJsonObject needs{{"path", filePath(QStringLiteral("probe.wav"))},
                            {"files", wav},
                            {"clip", "One"},
                            {"track", 1},
                            {"kind", "tone"},
                            {"effect", "amplify"},
                            {"op", "gain"},
                            {"calls", QJsonArray{QJsonObject{{"tool", "tracks"}}}}};
    // What an action needs before it reads the key under test, by tool: the keys it asks
    // for first.
    const QHash<QString, QJsonObject> reaching{
        {"open_file", {{"path", wav}}},
        {"apply_rack", {{"effects", QJsonArray{QJsonObject{{"effect", "amplify"}}}}}},
        {"markers", {{"start", 0}, {"marker", 1}}},
        {"session_markers", {{"start", 0}, {"marker", 1}}},
        {"favorites", {{"name", "n"}}},
        {"presets", {{"name", "n"}}},
        {"clips", {{"clip", "One"}}},
        {"clips add", {{"track", 1}, {"path", filePath(QStringLiteral("one.wav"))}}},
        {"clips ripple_delete", {{"range", QJsonArray{0, 100}}}},
        {"automation", {{"target", "volume"}}},
        {"track_effects", {{"effect", "amplify"}}},
        {"clip_effects", {{"effect", "amplify"}}},
        {"mixdown", {{"overwrite", true}}},
        {"export_file", {{"overwrite", true}}},
    };
    // Tells whether the schema row allows the JSON type of a value. The type is a list of names
    // separated by '|': for "string|integer" the number and the text are allowed, true and an
    // object are not.
    const auto declares = [](const ToolParam &row, const QJsonValue &value) {
        const QStringList types = row.type.split('|');
        // JSON has a single number type, so a number counts as declared under either name. The
        // probe 12345 is whole and would fit both.
        if (value.isDouble())
            return types.contains("number") || types.contains("integer");
        if (value.isBool())
            return types.contains("boolean");
        if (value.isString())
            return types.contains("string");
        // What is left here is the object, since the loop below offers only a number, true, a text
        // and an object. A null or an array added to the candidates would need a branch of its
        // own, or it would be judged as an object.
        return types.contains("object");
    };
    // state() looks only at w1 and the session. A call that opened or created another item in
    // spite of its refusal would show in this list instead.
    const std::string openBefore = compact(ok("list_open"));
    int checked = 0;
    for (const headless::ToolSpec &tool : headless::toolCatalogue()) {
        // The accepted keys include ones that are not in the tool's own params but come to it
        // through shared groups, so both kinds are tested.
        for (const QString &key : tool.acceptedKeys()) {
            // The row is dereferenced without a check, so each name that acceptedKeys() returns
            // must be one that findParam() can find for the same tool.
            const headless::ToolParam *row = headless::findParam(tool, key);
            // Undefined marks that no unsuitable value has been found yet. Null could not serve as
            // clearly, being itself a value that a call may carry.
            QJsonValue wrong(QJsonValue::Undefined);
            for (const QJsonValue &candidate : {QJsonValue(12345), QJsonValue(true), QJsonValue("x"), QJsonValue(QJsonObject())}) {
                // The isUndefined() test keeps the first match. For a key of type "number|string",
                // 12345 is allowed, true is not and is taken, and the later candidates no longer
                // replace it.
                if (wrong.isUndefined() && !declares(*row, candidate))
                    wrong = candidate;
            }
            // A key that declares all four types has no wrong value among the candidates. It is
            // passed over and not counted in checked.
            if (wrong.isUndefined())
                continue;
            const bool own = std::any_of(tool.params.begin(), tool.params.end(),
                                         [&](const headless::ToolParam &p) { return p.name == key; });
            // A key of the tool's own says itself which actions read it; a key from a group takes
            // the actions that read the groups. An empty list means that no particular action has
            // to be chosen.
            const QStringList readers = own ? row->readBy : tool.groupsReadBy;
            const QString actionKey = tool.name == "bounce" ? "to" : tool.name == "edit" ? "op" : "action";
            // The action stays empty when the key under test is the action key itself. Otherwise
            // the insert further down would replace the wrong value with a valid action, and
            // nothing would be tested.
            const QString action = readers.isEmpty() || key == actionKey ? QString() : readers.front();
            // The entry for tool and action is preferred, then the one for the tool, then an empty
            // object. For a key read by clips add this finds "clips add" with a track and a path;
            // for an action without an entry it falls back to "clips" with its clip.
            QJsonObject args = reaching.value(tool.name + " " + action, reaching.value(tool.name));
            // Inserted after the helper values, so that it replaces a valid one of the same name,
            // such as "clip" in the entry for clips.
            args.insert(key, wrong);
            // Required keys are filled in only where absent, so the wrong value is kept when the
            // key under test is itself a required one.
            for (const QString &required : tool.requiredParams())
                if (!args.contains(required))
                    args.insert(required, needs.value(required));
            if (!action.isEmpty())
                args.insert(actionKey, action);
            // Some keys count only while another key holds one of certain words. Setting that
            // other key to the first of them brings the call to the point where the tested key
            // matters.
            if (!row->whenKey.isEmpty())
                args.insert(row->whenKey, row->whenWords.front());
            if (!own && !tool.groupsNeed.isEmpty())
                args.insert(tool.groupsNeed, needs.value(tool.groupsNeed));
            // Without this the call would be refused because "path" belongs to bounce to "file".
            // That message names the key too, so the check below would pass without the type
            // having been looked at.
            if (tool.name == "bounce" && key == "path")
                args.insert("to", "file");
            SCOPED_TRACE(tool.name.toStdString() + " " + compact(args));
            const std::string before = state();
            // The temporary byte array lives until the end of the full expression, so the pointer
            // stays valid for the whole call.
            const headless::HeadlessSession::Result result = call(tool.name.toLatin1().constData(), args);
            EXPECT_FALSE(result.ok());
            // A bare number stands for one item of a list ("tracks": 3): said with the number.
            EXPECT_TRUE(result.message.contains(QLatin1Char('"') + key + QLatin1Char('"'))
                        || (wrong.isDouble() && result.message.contains("12345")))
                << result.message.toStdString();
            EXPECT_EQ(state(), before);
            EXPECT_EQ(compact(ok("list_open")), openBefore);
            ++checked;
        }
    }
    // Guards against a loop that passes by testing nothing, for instance with an empty catalogue
    // or with keys that are all skipped.
    EXPECT_GT(checked, 300);
    // This path was handed to calls that require "path" and had another key wrong. A file found
    // there would mean that a refused call had written its output.
    EXPECT_FALSE(QFileInfo::exists(filePath(QStringLiteral("probe.wav"))));
}

} // namespace cv::test
