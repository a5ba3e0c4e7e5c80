/*
 * Builds the table of tools an agent can call and answers questions about it: which keys a tool
 * takes, which actions read or need a key, what bounds apply, and which place a message names for
 * a key. Rows are written as chains of calls on ToolParam, each returning a changed copy, and are
 * gathered by subject into one list. Option groups live in a second list and are reached by name,
 * so neither list needs the other while it is built. Both are built once, on first use, and
 * lookups return pointers into them.
 */
#include "headless/ToolCatalogue.h"

#include "headless/TimeContext.h"
#include "model/EffectRack.h"
#include "services/Clipboards.h"

#include <algorithm>
#include <limits>

namespace cv::headless {

namespace {

// What a bare number means is said in every key that takes a time: an agent reads a key's
// description, not the vocabulary.
QString timeText(const QString &what)
{
    // The words about times go after `what`, so a key's own purpose is read first:
    // timeText("Insert here.") starts "Insert here. A time: a bare number counts sample frames".
    // The forms named here are ones parseTime takes, so a form dropped or changed there needs a
    // change here as well. rangeText and durationText spell out their own shorter lists and have
    // to follow too.
    return what + QStringLiteral(" A time: a bare number counts sample frames; or \"12.5s\", \"250ms\", "
                                 "\"1:02.500\", \"start\", \"end\" or a marker name.");
}

// For keys that hold a length or an offset, such as "length" of edit, "duration" of generate or
// "delta" of clips. The text leaves out "start", "end", clock times and marker names, which
// timeText offers for keys that name a position.
QString durationText(const QString &what)
{
    return what + QStringLiteral(" A duration: a bare number counts sample frames; or \"12.5s\", \"250ms\".");
}

// Unlike timeText and durationText it puts the fixed words first and `what` after them: the forms
// of the value open the description, and the key's default or purpose closes it.
// rangeText("Replace this range.") therefore ends in "Replace this range.".
QString rangeText(const QString &what)
{
    // The blank is added only when text follows it. select passes an empty `what`, and its
    // description then ends at the full stop and not with a stray space.
    return QStringLiteral("[start, end] (two times: a bare number counts sample frames; or \"12.5s\", \"250ms\", "
                          "\"1:02.500\"), the name of a range marker, \"all\" or \"selection\".")
        + (what.isEmpty() ? QString() : QLatin1Char(' ') + what);
}

// Said wherever a key can make a file longer: the limit is refused before anything changes.
QString growthText(const QString &what)
{
    // arg() binds to the literal alone, before the +, so a percent sign inside `what` is never
    // taken for %1, and a {range} in it is still there for within() to fill. lengthLimitText()
    // supplies the limit, so the number is kept in one place and not typed into the rows. Wrapped
    // around durationText, as for "length" of edit, the limit becomes the last sentence of the
    // description.
    return what + QStringLiteral(" A file grows to at most %1; a longer result is refused.").arg(lengthLimitText());
}

// Word lists that several keys share.
QStringList tailWords()
{
    // Taken by "tail" of apply_effect, apply_rack, rack and the favorite_step group. The "tail" of
    // mixdown and bounce is a boolean and does not use these words. The descriptions name the
    // words again by hand, so a new one has to be added there too.
    return {"cut", "extend", "mix"};
}

// Choices of "master" in new_session and of "layout" in tracks. Both descriptions call stereo the
// default; the order of the words here does not express that, so moving them changes no default.
QStringList catalogueLayoutWords()
{
    return {"mono", "stereo", "5.1"};
}

// Shared by the marker rows of the markers and session_markers tools and by the marker option
// group, so a marker given as separate keys and one given inside a "markers" list offer the same
// types. The refusal in markerFieldParams lists the words once more and has to follow a change.
QStringList markerTypes()
{
    return {"cue", "subclip", "cdTrack"};
}

// Choices of "quality" in mixdown and bounce. Both rows carry a refusal that names the two words
// by hand, and both describe asPlayed as the default, so a word added here must be added to those
// texts as well.
QStringList qualityWords()
{
    return {"asPlayed", "best"};
}

// One text serves both misplaced rules of the rack tool: get, set and clear refuse the keys of
// apply, and get, clear and apply refuse the keys of set. Since it names both sets of keys, it
// fits whichever of them was out of place.
QString rackKeysRefusal()
{
    return QStringLiteral("\"effects\" and the gains belong to set; \"range\", \"channels\", \"tail\" and "
                          "\"bypass_after\" to apply.");
}

// Used by "bits" rows whose choices are 8, 16, 24 and 32: those of new_file, of edit and of the
// export group. new_session offers no 8 and so brings its own sentence; this one would promise a
// depth that its choices leave out.
QString bitsRefusal()
{
    return QStringLiteral("\"bits\" must be 8, 16, 24 or 32.");
}

// The fields of one marker that the markers tools of files and sessions take.
QList<ToolParam> markerFieldParams()
{
    // All five fields share one action list, although their descriptions tie some of them to add
    // alone or to add and move. The list is what isReadBy() goes by: "end" counts as read by add,
    // move and rename, and as not read by delete.
    const QStringList fieldActions{"add", "move", "rename"};
    // The "type" row keeps the %1 in its refusal: refusing() stores the words without filling
    // anything in, so the placeholder is still there when the refusal is used. The list is joined
    // with + to the rows of markers and session_markers, so the keys it adds must not also stand
    // among the rows of those tools.
    return {ToolParam("name", "string", "add / rename: the marker's name.", false).readIn(fieldActions),
            ToolParam("start", "number|string", timeText("add / move: where the marker starts."), false)
                .readIn(fieldActions),
            ToolParam("end", "number|string", timeText("add / move: where it ends; makes it a range."), false)
                .readIn(fieldActions),
            ToolParam("type", "string", "\"cue\" (default), \"subclip\" or \"cdTrack\".", false, markerTypes())
                .exactly()
                .refusing(QStringLiteral("\"type\" of %1 must be \"cue\", \"subclip\" or \"cdTrack\"."))
                .readIn(fieldActions),
            ToolParam("description", "string", "add: a note kept with the marker.", false).readIn(fieldActions)};
}

// The four rows that recur with the same text in many entries.
ToolParam fileParam()
{
    // asText() replaces the Typed reading that the constructor gives a plain "string". The row is
    // optional, and the fallback to the active file is stated only in its words. Tools that act on
    // either kind of item, such as save, close, undo and redo, take this row and the session row
    // side by side.
    return ToolParam("file", "string", "The open audio file: its handle (\"w1\") or name. Default: the active file.",
                     false)
        .asText();
}

// Kept apart from fileParam because the handles differ (s1 against w1) and the default is the
// active session. A tool can narrow the copy it gets: session_templates appends readIn({"save"}),
// which leaves the session rows of the other tools as they are.
ToolParam sessionParam()
{
    return ToolParam("session", "string",
                     "The open multitrack session: its handle (\"s1\") or name. Default: the active session.", false)
        .asText();
}

// For tools that fall back to the selection. export_file, render_waveform and render_spectrogram
// write their own "range" row because they default to the whole file, as mixdown and bounce do
// because they default to the whole session. This row would describe the wrong default there.
ToolParam rangeParam()
{
    // A type of "array|string" is not among the constructor's scalar types, so the row gets
    // ArgReading::Own without a call to ownReading().
    return ToolParam("range", "array|string",
                     rangeText("Default: the selection, or the whole file when nothing is selected."), false);
}

// Used by edit, apply_effect and apply_rack, where a call without the key falls back to the
// selected channels. select and rack describe "channels" themselves: the first is the tool that
// sets the selection, and the second reads the key for apply alone.
ToolParam channelsParam()
{
    return ToolParam("channels", "array|string",
                     "Channels the call acts on: \"all\", or a list of numbers (1 = first) or names (\"L\", "
                     "\"R\", \"C\" ...). Default: the selected channels.",
                     false);
}

// The places the handlers name in their messages, where they differ from the tool's name
// (the place of each is its tool's Part's). A tool's "action" key is named with the tool.
QString actionOf(const QJsonObject &args, const QString &fallback)
{
    // A missing key gives an undefined value, and an explicit null or a number is no string
    // either, so all of these take the fallback. A given word is returned as it stands, without a
    // look at the tool's actions, so an unknown one shows up in the place: rack with "action":
    // "foo" leads to "rack foo".
    const QJsonValue given = args.value(QLatin1String("action"));
    // The fallback has to be the action the tool describes as its default, "get" for rack and
    // "list" for tracks and media, or a message would name an action nobody asked for. presets
    // passes an empty string, since it only compares the answer with "save".
    return given.isString() ? given.toString() : fallback;
}

// Asked through bandOr() by select, edit and apply_effect, the tools that have these two keys.
// "feather_ms" and "feather_hz" shape the same band but are not listed, so their place is plain
// "apply_effect".
bool isBandKey(const QString &key)
{
    return key == QLatin1String("low_hz") || key == QLatin1String("high_hz");
}

// A band is read as the select tool reads it, by every tool that takes one.
QString bandOr(const QString &key, const QString &place)
{
    // `place` is the answer for all other keys, so a caller can wrap its usual place in this call:
    // bandOr("low_hz", "select") gives "the frequency band" and bandOr("range", "select") gives
    // "select".
    return isBandKey(key) ? QStringLiteral("the frequency band") : place;
}

// The file a picture is written to is read with the picture, whichever tool drew it.
QString waveformPlace(const QJsonObject &, const QString &key)
{
    // The answer depends on the key alone, which is why the arguments have no name here. The
    // parameter stays, because placeOf() calls each place function with the same two values.
    return key == QLatin1String("output_path") ? QStringLiteral("the picture") : QStringLiteral("render_waveform");
}

// Splits the keys as waveformPlace does: "output_path" gets the words both tools share, and
// "fft_size" or another key gives "render_spectrogram". The two functions stay separate because
// the tool's name is not among the values that placeOf() passes.
QString spectrogramPlace(const QJsonObject &, const QString &key)
{
    return key == QLatin1String("output_path") ? QStringLiteral("the picture") : QStringLiteral("render_spectrogram");
}

// "range", "at" and "channels" are placed at "select"; the two band edges get the words that edit
// and apply_effect use for them too.
QString selectPlace(const QJsonObject &, const QString &key)
{
    return bandOr(key, QStringLiteral("select"));
}

// Makes the operation part of the place once it is known. With "op": "gain", "gain_db" is placed
// at "edit gain" and "low_hz" at "the frequency band".
QString editPlace(const QJsonObject &args, const QString &key)
{
    const QJsonValue op = args.value(QLatin1String("op"));
    // Without a string in "op" there is no operation to append, and a message about "op" itself
    // should not lean on the word it is about. The test comes before bandOr(), so a band edge sent
    // without an operation is placed at plain "edit".
    if (key == QLatin1String("op") || !op.isString())
        return QStringLiteral("edit");
    return bandOr(key, QStringLiteral("edit %1").arg(op.toString()));
}

// Needed for the two band edges only. For the other keys it gives the tool's name, which placeOf()
// would also answer if the tool had no place function.
QString applyEffectPlace(const QJsonObject &, const QString &key)
{
    return bandOr(key, QStringLiteral("apply_effect"));
}

// For keys other than "action" the action is appended, and a call without one counts as get:
// "effects" sent alone is placed at "rack get", which shows the caller what was assumed. "action"
// itself stays at "rack", because its word may be the very thing the message is about.
QString rackPlace(const QJsonObject &args, const QString &key)
{
    return key == QLatin1String("action") ? QStringLiteral("rack")
                                          : QStringLiteral("rack %1").arg(actionOf(args, QStringLiteral("get")));
}

// The fields of a marker are read as "the marker", the files of its ranges by the export.
QString markersPlace(const QJsonObject &, const QString &key)
{
    // Static, so the lists are built on the first call and reused. They have no key in common, so
    // the order of the two tests below does not matter. "folder" is placed at "markers
    // export_ranges" whatever action was sent, as its row is read by that action alone.
    static const QStringList exported{"folder", "name_template", "overwrite"};
    static const QStringList fields{"name", "start", "end", "type", "description"};
    if (exported.contains(key))
        return QStringLiteral("markers export_ranges");
    // "start" gives "the marker", while "marker", "markers" and "action" are in neither list and
    // fall through to the tool's name.
    return fields.contains(key) ? QStringLiteral("the marker") : QStringLiteral("markers");
}

// Reuses markersPlace() and changes only its fallback: "start" reads as "the marker" in both
// tools, while "action" or "session" comes out as "session_markers".
QString sessionMarkersPlace(const QJsonObject &args, const QString &key)
{
    const QString place = markersPlace(args, key);
    // The comparison is with the word markersPlace() falls back to. If that word changed there and
    // not here, messages of this tool would carry the name of the markers tool.
    return place == QLatin1String("markers") ? QStringLiteral("session_markers") : place;
}

// Follows rackPlace() with list as the assumed action: "path" with "action": "relink" is placed at
// "media relink", and "folder" sent without an action at "media list".
QString mediaPlace(const QJsonObject &args, const QString &key)
{
    return key == QLatin1String("action") ? QStringLiteral("media")
                                          : QStringLiteral("media %1").arg(actionOf(args, QStringLiteral("list")));
}

// Only "params" of a save gets a longer place. The empty fallback never equals "save", so a call
// without an action, which lists, is placed at plain "presets".
QString presetsPlace(const QJsonObject &args, const QString &key)
{
    return key == QLatin1String("params") && actionOf(args, QString()) == QLatin1String("save")
        ? QStringLiteral("presets save")
        : QStringLiteral("presets");
}

// A track's settings are read as "the track", what only adding or moving takes as the action.
QString tracksPlace(const QJsonObject &args, const QString &key)
{
    // Keys that describe a track. "name" and "layout" also stand in `added` below, and for those
    // two the action decides which list wins. "track", "tracks" and "kind" are not settings and
    // end at "tracks" unless the add case takes them.
    static const QStringList settings{"name", "volume_db", "pan", "mute", "solo", "solo_safe", "phase_invert",
                                      "color", "layout", "automation_mode", "output", "sends"};
    const QString action = actionOf(args, QStringLiteral("list"));
    static const QStringList added{"kind", "layout", "index", "name"};
    // Has to come before the look into `settings`, since "name" and "layout" are in both lists:
    // with add they give "tracks add", with modify "the track". "pan" sent with add is not in
    // `added` and still gives "the track".
    if (action == QLatin1String("add") && added.contains(key))
        return QStringLiteral("tracks add");
    // "index" is no setting, so with an action other than add or move it drops to "tracks" at the
    // end.
    if (action == QLatin1String("move") && key == QLatin1String("index"))
        return QStringLiteral("tracks move");
    return settings.contains(key) ? QStringLiteral("the track") : QStringLiteral("tracks");
}

// The arguments are ignored: "ripple" is read by delete alone and "path" by add alone, so the key
// is enough to name the action.
QString clipsPlace(const QJsonObject &, const QString &key)
{
    // Keys of a clip that have no special place elsewhere in this function. "delta", "range" or
    // "fade_in" are not in the list and give plain "clips", so a key has to be entered here before
    // messages speak of "the clip" for it.
    static const QStringList settings{"name", "gain_db", "mute", "locked", "loop", "auto_crossfade", "stretch",
                                      "pitch_semitones", "pitch_cents", "stretch_quality", "color"};
    if (key == QLatin1String("ripple"))
        return QStringLiteral("clips delete");
    if (key == QLatin1String("path"))
        return QStringLiteral("clips add");
    return settings.contains(key) ? QStringLiteral("the clip") : QStringLiteral("clips");
}

// What mixdown and bounce render is read as "the scope".
QString mixdownPlace(const QJsonObject &, const QString &key)
{
    // The tool's other rows, such as "path", "range" and "quality", give "mixdown". Export options
    // such as "format" do not get this far, because placeOf() answers for them before it calls a
    // place function.
    return key == QLatin1String("tail") ? QStringLiteral("the scope") : QStringLiteral("mixdown");
}

// Twin of mixdownPlace() with its own name as the fallback, so that "tail" is reported in the same
// words by both tools.
QString bouncePlace(const QJsonObject &, const QString &key)
{
    return key == QLatin1String("tail") ? QStringLiteral("the scope") : QStringLiteral("bounce");
}

} // namespace

// The rows of the catalogue by subject; a friend of the headless session, whose private
// members answer the tools.
struct CatalogueRows {
    // Access to a private member function is checked where its address is taken, so rows that name
    // such a handler have to be built inside this struct; a free function could not name them. The
    // functions are static because nothing is kept between them: buildToolCatalogue() calls each
    // one and joins the results.
    static QList<ToolSpec> openItemTools(const QStringList &exportGroup);
    // Takes no export group: these tools answer with figures or pictures and offer none of the
    // export options.
    static QList<ToolSpec> analysisTools();
    static QList<ToolSpec> waveEditingTools(const QStringList &exportGroup);
    static QList<ToolSpec> diskAndHousekeepingTools(const QStringList &exportGroup);
    static QList<ToolSpec> multitrackTools(const QStringList &exportGroup);
    static QList<ToolSpec> undoAndBatchTools();
};

// Opening, creating, saving, exporting, closing and listing open items.
QList<ToolSpec> CatalogueRows::openItemTools(const QStringList &exportGroup)
{
    // Designated initializers must follow the order in which ToolSpec declares its fields, so a
    // field added to a row goes where the other rows have it: params, groups, batchable,
    // fileWrites, actions, handler, place, misplaced. A field left out keeps its default, which is
    // how list_open comes to have no params. save names "path" in groupsNeed, in line with its
    // description, where the export options go with Save As.
    return {
        {.name = "open_file",
         .description = "Opens an audio file (or the audio of a video file) as a Waveform document "
                        "over the file itself; nothing is copied or changed on disk. Answers with its "
                        "handle (w1, w2 ...) and facts. A file that is already open is activated.",
         .params = {ToolParam("path", "string", "The file.", true).asText(),
                    ToolParam("raw", "object",
                              "Read the file as headerless PCM: {sample_rate, channel_count, encoding, "
                              "byte_order, offset}.", false).of("raw")},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::openFile},
        {.name = "new_file",
         .description = "A new empty audio file in memory (nothing is written until save).",
         .params = {ToolParam("name", "string", "Its name. Default: \"Untitled N\".", false),
                    ToolParam("sample_rate", "integer", "{range}. Default 48000.", false).within(8000, 192000),
                    ToolParam("channel_count", "integer", "{range}. Default 2.", false).within(1, 8),
                    ToolParam("bits", "integer", "8, 16, 24 or 32. Default 24.", false, {"8", "16", "24", "32"})
                        .refusing(bitsRefusal()),
                    ToolParam("float", "boolean", "32-bit float samples.", false)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::newFile},
        {.name = "new_session",
         .description = "A new multitrack session in memory with a master track and some audio tracks.",
         .params = {ToolParam("name", "string", "Its name. Default: \"Untitled Session N\".", false),
                    ToolParam("sample_rate", "integer", "{range}. Default 48000.", false).within(8000, 192000),
                    ToolParam("bits", "integer",
                              "16, 24 or 32 (default: 32-bit float mixing and bounces).", false, {"16", "24", "32"})
                        .refusing(QStringLiteral("\"bits\" must be 16, 24 or 32.")),
                    ToolParam("master", "string", "\"mono\", \"stereo\" (default) or \"5.1\".", false,
                              catalogueLayoutWords()),
                    ToolParam("tracks", "integer", "Audio tracks to start with (default 0).", false).within(0, 256),
                    ToolParam("template", "string", "Name of a saved session template.", false)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::newSession},
        {.name = "open_session",
         .description = "Opens a multitrack session file (.cvaudio). Answers with its handle (s1 ...), "
                        "and a notice when media is missing.",
         .params = {ToolParam("path", "string", "The session file.", true).asText()},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::openSession},
        {.name = "save",
         .description = "Saves a file or a session. A file: over its own file, or under \"path\" (Save "
                        "As; the document continues with that file) with the export options. A "
                        "session: its .cvaudio (\"path\" for Save As); with \"copy_media\" every media "
                        "file is copied into \"<name>_Media\" beside \"path\" and the session is "
                        "relinked to the copies. \"all\": true saves every modified file and session "
                        "that has a file (the untitled ones are listed).",
         .params = {fileParam(),
                    sessionParam(),
                    ToolParam("path", "string", "Save As target.", false),
                    ToolParam("copy_media", "boolean",
                              "A session, with \"path\": save with copies of its media.", false),
                    ToolParam("all", "boolean", "Save everything that is modified.", false),
                    ToolParam("overwrite", "boolean",
                              "false (default): an existing file other than the item's own is not replaced.",
                              false)},
         .groups = exportGroup,
         .groupsNeed = "path",
         .batchable = false,
         .fileWrites = FileWrites::Always,
         .handler = &HeadlessSession::save},
        {.name = "export_file",
         .description = "Writes an audio file from an open file - all of it or a range - and leaves "
                        "the document as it is. Markers and metadata travel along where the format "
                        "stores them.",
         .params = {fileParam(),
                    ToolParam("path", "string", "The file to write.", true),
                    ToolParam("range", "array|string",
                              rangeText("The part to write. Default: the whole file (not the selection)."), false),
                    ToolParam("overwrite", "boolean",
                              "false (default): an existing file is not replaced.", false)},
         .groups = exportGroup,
         .batchable = false,
         .fileWrites = FileWrites::Always,
         .handler = &HeadlessSession::exportFile},
        {.name = "close",
         .description = "Closes a file or a session. A modified one is only closed with \"discard\": "
                        "true (save it first otherwise).",
         .params = {fileParam(),
                    sessionParam(),
                    ToolParam("discard", "boolean", "Close although there are unsaved changes.", false),
                    ToolParam("all", "boolean", "Close everything.", false)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::close},
        {.name = "list_open",
         .description = "Everything that is open (handles, names, paths, modified), the active item, "
                        "the captured noise prints and the export formats this computer can write.",
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::listOpen},
        {.name = "file_info",
         .description = "Facts about an open file (duration, sample rate, channels, bit depth, "
                        "markers, metadata, selection, effects rack, undo state) or - with \"path\" - "
                        "about a file on disk without opening it (container, codec, duration, tags, "
                        "markers).",
         .params = {fileParam(),
                    ToolParam("path", "string", "A file on disk to probe instead.", false)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::fileInfo}};
}

// Analysis and pictures of an open audio file.
QList<ToolSpec> CatalogueRows::analysisTools()
{
    // The two render tools set `picture` where the others set `handler`, and they are marked
    // Sometimes because a file is written only with "output_path". For "fft_size" the row carries
    // just the bounds 64 and 65536; that the value is a power of two is stated in the description
    // alone. The choices of "kinds" sit on an "array|string" row, so choiceBound() passes them
    // over and the row has no numeric bounds.
    return {
        {.name = "statistics",
         .description = "Amplitude Statistics of a range: peak, true peak, RMS (total, minimum, "
                        "maximum), DC offset, possibly clipped samples, dynamic range, crest factor, "
                        "bits used, LUFS, LRA - per channel and in total.",
         .params = {fileParam(),
                    rangeParam(),
                    ToolParam("rms_window_ms", "number",
                              "Window of the minimum / maximum RMS (default 50).", false).within(1, 10000)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::statistics},
        {.name = "loudness",
         .description = "EBU R128 / BS.1770-4 loudness of a range: integrated LUFS, loudness range "
                        "(LRA), true peak, maximum short-term and momentary loudness.",
         .params = {fileParam(),
                    rangeParam()},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::loudness},
        {.name = "spectrum",
         .description = "The averaged spectrum of a range: its strongest frequencies (Hz, dBFS of a "
                        "sine, note name), and optionally the level in bands.",
         .params = {fileParam(),
                    rangeParam(),
                    ToolParam("channel", "integer|string",
                              "One channel (1 = first, or its name). Default: all channels averaged.", false),
                    ToolParam("fft_size", "integer", "Power of two {range} (default 4096).", false).within(64, 65536),
                    ToolParam("peaks", "integer", "How many peaks to report (default 5, at most 50).", false).within(1, 50),
                    ToolParam("min_hz", "number", "Lowest frequency looked at, in Hz (default 0).", false).atLeast(0),
                    ToolParam("max_hz", "number", "Highest frequency looked at, in Hz (default: half the sample "
                              "rate).", false).atLeast(0),
                    ToolParam("bands", "integer",
                              "With it: the level of this many logarithmic bands from min_hz (default "
                              "20) to max_hz.", false).within(1, 512)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::spectrum},
        {.name = "diagnostics",
         .description = "Scans a range for problems and lists the findings with times: clipping, "
                        "clicks, silence, dc_offset, phase, dropouts.",
         .params = {fileParam(),
                    rangeParam(),
                    ToolParam("kinds", "array|string",
                              "Which scans: \"clipping\", \"clicks\", \"silence\", \"dc_offset\", "
                              "\"phase\", \"dropouts\". Default: clipping, clicks, silence.", false,
                              {"clipping", "clicks", "silence", "dc_offset", "phase", "dropouts"}),
                    ToolParam("threshold_db", "number",
                              "silence: level below which audio is silent (default -60).", false).within(-144, 0),
                    ToolParam("min_silence_ms", "number", "silence: shortest silence (default 100).", false).within(0, 600000),
                    ToolParam("sensitivity", "number", "clicks: {range} (default 50).", false).within(0, 100),
                    ToolParam("limit", "integer",
                              "At most this many findings per kind are listed (default 100).", false).within(1, 100000)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::diagnostics},
        {.name = "render_waveform",
         .description = "A picture of the waveform of a range (PNG, one lane per channel), returned as "
                        "an image. With \"output_path\" it is also written to a file. A picture over 6 MB "
                        "is too large for a reply: it needs \"output_path\" and is only written there.",
         .params = {fileParam(),
                    ToolParam("range", "array|string", rangeText("Default: the whole file."), false),
                    ToolParam("width", "integer", "Pixels (default 1200, {range}).", false).within(16, 8192),
                    ToolParam("height", "integer", "Pixels (default 400, {range}).", false).within(16, 8192),
                    ToolParam("output_path", "string", "Also write the PNG here.", false)},
         .batchable = false,
         .fileWrites = FileWrites::Sometimes,
         .picture = &HeadlessSession::renderWaveform,
         .place = waveformPlace},
        {.name = "render_spectrogram",
         .description = "A picture of the spectrogram of a range (PNG; time left to right, low "
                        "frequencies at the bottom), returned as an image with the frequency axis "
                        "described. With \"output_path\" it is also written to a file. A picture over 6 MB "
                        "is too large for a reply: it needs \"output_path\" and is only written there.",
         .params = {fileParam(),
                    ToolParam("range", "array|string", rangeText("Default: the whole file."), false),
                    ToolParam("channel", "integer|string",
                              "One channel (1 = first, or its name). Default: all channels mixed.", false),
                    ToolParam("width", "integer", "Pixels (default 1200, {range}).", false).within(16, 8192),
                    ToolParam("height", "integer", "Pixels (default 512, {range}).", false).within(16, 4096),
                    ToolParam("color_map", "string",
                              "\"spectral\" (default), \"greyscale\", \"viridis\" or \"heat\".", false,
                              {"spectral", "greyscale", "viridis", "heat"}),
                    ToolParam("fft_size", "integer", "Power of two {range} (default 2048).", false).within(64, 65536),
                    ToolParam("min_db", "number", "Level shown as the darkest color (default -110).", false).within(-200, 20),
                    ToolParam("max_db", "number", "Level shown as the brightest (default 0).", false).within(-200, 20),
                    ToolParam("scale", "string", "\"linear\" (default) or \"log\" frequency axis.", false,
                              {"linear", "log"}),
                    ToolParam("min_hz", "number", "Frequency at the bottom edge, in Hz (default 0; 20 with "
                              "\"log\").", false).atLeast(0),
                    ToolParam("max_hz", "number", "Default: half the sample rate.", false).atLeast(0),
                    ToolParam("output_path", "string", "Also write the PNG here.", false)},
         .batchable = false,
         .fileWrites = FileWrites::Sometimes,
         .picture = &HeadlessSession::renderSpectrogram,
         .place = spectrogramPlace}};
}

// Selection, editing, generators, effects, noise prints, markers and tags of an audio file.
QList<ToolSpec> CatalogueRows::waveEditingTools(const QStringList &exportGroup)
{
    // paste_to_new refuses a target of its own and ignores a band; the other operations that
    // read a range refuse "at".
    const QStringList bandOps{"cut", "copy", "paste", "mix_paste", "delete", "crop", "silence", "insert_silence",
                              "reverse", "invert", "trim_silence", "delete_silence", "fade_in", "fade_out", "gain",
                              "normalize", "convert", "heal", "copy_to_new"};
    // Together with the operations in the misplaced rule at the end of edit, these cover the whole
    // of its .actions: 5 here and 15 there make the 20 operations, and none is in both. A new
    // operation therefore goes into exactly one of the two lists, besides .actions and the
    // description, which spells the operations out by hand.
    const QStringList atOps{"paste", "mix_paste", "insert_silence", "copy_to_new", "paste_to_new"};
    // Both operations look for quiet stretches, so they share "threshold_db", "min_silence_ms" and
    // "keep_ms".
    const QStringList silenceOps{"trim_silence", "delete_silence"};
    // A row with readIn() is limited to the operations it names; one without it, such as "range"
    // or "channels" of edit, counts as read by all of them. The words come from "op" in edit and
    // from "action" in rack, markers and metadata. The upper bound of "clipboard" is
    // services::Clipboards::Count, so the {range} in its text follows the constant. markers sets
    // groupsReadBy, which ties the export options to export_ranges.
    return {
        {.name = "select",
         .description = "Sets the selection of a file: a time range (or a caret with \"at\"), the "
                        "channels, and optionally a frequency band (a spectral rectangle) that effects "
                        "and gain then act on. Not undoable; later calls without \"range\" use it.",
         .params = {fileParam(),
                    ToolParam("range", "array|string", rangeText(""), false),
                    ToolParam("at", "number|string", timeText("A caret (nothing selected) at this time."), false),
                    ToolParam("channels", "array|string",
                              "\"all\", or a list of numbers (1 = first) or names.", false),
                    ToolParam("low_hz", "number", "Lower edge of a spectral rectangle in Hz (with high_hz).", false).atLeast(0),
                    ToolParam("high_hz", "number", "Upper edge of a spectral rectangle in Hz (with low_hz).", false).atLeast(0),
                    ToolParam("clear", "boolean",
                              "true: no selection (caret at 0, all channels, no band).", false)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::select,
         .place = selectPlace},
        {.name = "edit",
         .description = "One editing operation on a file, as one undo step. \"op\": cut, copy, paste, "
                        "mix_paste, delete, crop, silence, insert_silence, reverse, invert, "
                        "trim_silence, delete_silence, fade_in, fade_out, gain, normalize, convert, "
                        "heal, copy_to_new, paste_to_new. Acts on \"range\" / \"channels\" (default: "
                        "the selection). cut / delete shorten the file; with only some channels they "
                        "silence instead. paste inserts the clipboard at \"at\" or replaces \"range\". "
                        "gain with low_hz / high_hz changes only that band; delete with a band removes "
                        "it; heal repairs a short band region from its surroundings. copy_to_new / "
                        "paste_to_new open the range / the clipboard as a new untitled file and answer "
                        "with its handle.",
         .params = {fileParam(),
                    ToolParam("op", "string", "The operation.", true).asText(),
                    rangeParam(),
                    ToolParam("at", "number|string",
                              timeText("paste, mix_paste, insert_silence: where (default: the selection start)."),
                              false)
                        .readIn(atOps),
                    channelsParam(),
                    ToolParam("low_hz", "number", "gain, delete, heal: lower edge of the frequency band in Hz.", false)
                        .atLeast(0)
                        .readIn(bandOps),
                    ToolParam("high_hz", "number", "gain, delete, heal: upper edge of the frequency band in Hz.", false)
                        .atLeast(0)
                        .readIn(bandOps),
                    ToolParam("clipboard", "integer",
                              "cut, copy, paste, mix_paste: which of the clipboards ({range}; "
                              "default the current one).", false).within(1, services::Clipboards::Count),
                    ToolParam("length", "number|string", growthText(durationText("insert_silence: how long.")), false)
                        .readIn({"insert_silence"}),
                    ToolParam("gain_db", "number", "gain: the change in dB.", false)
                        .within(-200, 96)
                        .readIn({"gain"})
                        .neededIn(),
                    ToolParam("curve", "string",
                              "fade_in / fade_out: \"linear\" (default), \"logarithmic\", \"cosine\" "
                              "(equal power: a quarter sine) or \"s_curve\".", false,
                              {"linear", "logarithmic", "cosine", "s_curve"})
                        .readIn({"fade_in", "fade_out"}),
                    ToolParam("peak_db", "number",
                              "normalize: target peak in dBFS (default -0.1 when no lufs is given).", false)
                        .within(-60, 0)
                        .readIn({"normalize"}),
                    ToolParam("lufs", "number",
                              "normalize: target integrated loudness instead of a peak.", false)
                        .within(-40, -5)
                        .readIn({"normalize"}),
                    ToolParam("true_peak_db", "number",
                              "normalize with lufs: the true peak the result must not exceed (default "
                              "-1).", false)
                        .within(-9, 0)
                        .readIn({"normalize"}),
                    ToolParam("linked", "boolean",
                              "normalize to a peak: false = each channel on its own (default true).", false)
                        .readIn({"normalize"}),
                    // The modes in the order the mix paste numbers them.
                    ToolParam("mode", "string",
                              "mix_paste: \"overlap\" (default: mixed in), \"insert\", \"overwrite\" "
                              "or \"modulate\".", false, {"insert", "overlap", "overwrite", "modulate"})
                        .readIn({"mix_paste"}),
                    ToolParam("clipboard_gain_db", "number", "mix_paste: gain of the pasted audio in dB (default 0).",
                              false).within(-200, 96).readIn({"mix_paste"}),
                    ToolParam("existing_gain_db", "number", "mix_paste: gain of the audio already there in dB "
                              "(default 0).", false).within(-200, 96).readIn({"mix_paste"}),
                    ToolParam("invert", "boolean", "mix_paste: invert the pasted audio.", false).readIn({"mix_paste"}),
                    ToolParam("crossfade_ms", "number", "mix_paste: crossfade at the edges in ms (default 0).", false)
                        .within(0, 600000)
                        .readIn({"mix_paste"}),
                    ToolParam("repeat", "integer", "mix_paste: how many times.", false)
                        .within(1, 10000)
                        .readIn({"mix_paste"}),
                    ToolParam("sample_rate", "integer", "convert: new rate (the audio is resampled).", false)
                        .within(8000, 192000)
                        .readIn({"convert"}),
                    ToolParam("channel_count", "integer", "convert: new channel count (default mix).", false)
                        .within(1, 8)
                        .readIn({"convert"}),
                    ToolParam("bits", "integer", "convert: 8, 16, 24 or 32.", false, {"8", "16", "24", "32"})
                        .refusing(bitsRefusal())
                        .readIn({"convert"}),
                    ToolParam("float", "boolean", "convert: with bits 32.", false).readIn({"convert"}),
                    ToolParam("resample_quality", "string",
                              "convert: \"fast\", \"medium\", \"high\" (default), \"best\".", false,
                              {"fast", "medium", "high", "best"})
                        .readIn({"convert"}),
                    ToolParam("threshold_db", "number", "trim_silence / delete_silence (default -60).", false)
                        .within(-144, 0)
                        .readIn(silenceOps),
                    ToolParam("min_silence_ms", "number", "trim_silence / delete_silence (default 100).", false)
                        .within(0, 600000)
                        .readIn(silenceOps),
                    ToolParam("keep_ms", "number", "trim_silence / delete_silence: silence left at each cut.", false)
                        .within(0, 600000)
                        .readIn(silenceOps)},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = {"cut", "copy", "paste", "mix_paste", "delete", "crop", "silence", "insert_silence",
                     "reverse", "invert", "trim_silence", "delete_silence", "fade_in", "fade_out", "gain",
                     "normalize", "convert", "heal", "copy_to_new", "paste_to_new"},
         .handler = &HeadlessSession::edit,
         .place = editPlace,
         // "at" would be taken for the target of an operation that reads a range.
         .misplaced = {{{"at"},
                        {"cut", "copy", "delete", "crop", "silence", "reverse", "invert", "trim_silence",
                         "delete_silence", "fade_in", "fade_out", "gain", "normalize", "convert", "heal"},
                        QStringLiteral("\"at\" belongs to paste, mix_paste and insert_silence; %1 takes \"range\".")}}},
        {.name = "generate",
         .description = "Generates audio into a file: a tone (sine, square, saw, triangle; sweeps), "
                        "noise (white, pink, brown) or silence. It replaces \"range\", or is inserted "
                        "at \"at\" (default: the selection / caret).",
         .params = {fileParam(),
                    ToolParam("kind", "string", "\"tone\", \"noise\" or \"silence\".", true,
                              {"tone", "noise", "silence"}),
                    ToolParam("duration", "number|string",
                              growthText(durationText("How long (default 1 s, at most 1:00:00). With \"range\" the range's "
                                                      "length is used.")),
                              false),
                    ToolParam("at", "number|string", timeText("Insert here."), false),
                    ToolParam("range", "array|string", rangeText("Replace this range."), false),
                    ToolParam("params", "object",
                              "Parameters of the generator effect (generateTone: shape, frequency, "
                              "sweep, endFrequency, level ...; generateNoise: color, level, seed ...): "
                              "see Effects.", false)},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::generate},
        {.name = "apply_effect",
         .description = "Applies one effect of the catalog to a range (default: the selection, or the "
                        "whole file), as one undo step. Parameters are validated against the effect's "
                        "description (ids, ranges, choices); those left out keep their defaults or the "
                        "preset's. With low_hz / high_hz only that frequency band is changed.",
         .params = {fileParam(),
                    ToolParam("effect", "string", "Effect id (see Effects, or presets list).", true).asText(),
                    ToolParam("params", "object", "Parameter values by parameter id.", false),
                    ToolParam("preset", "string", "A factory or user preset of the effect to start from.", false)
                        .asText(),
                    rangeParam(),
                    channelsParam(),
                    ToolParam("low_hz", "number",
                              "Restrict the effect to a frequency band: its lower edge in Hz (with high_hz).", false).atLeast(0),
                    ToolParam("high_hz", "number", "The band's upper edge in Hz (with low_hz).", false).atLeast(0),
                    ToolParam("feather_ms", "number", "Soft edge of the band in time.", false).within(0, 10000),
                    ToolParam("feather_hz", "number", "Soft edge of the band in frequency.", false).within(0, 96000),
                    ToolParam("tail", "string",
                              growthText("\"cut\" (default), \"extend\" (the tail is inserted after the range) or "
                                         "\"mix\" (mixed into what follows). A stretch, or a tail of open length "
                                         "counted at its longest (10 s), counts too."),
                              false, tailWords())},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::applyEffect,
         .place = applyEffectPlace},
        {.name = "apply_rack",
         .description = "Applies a chain of effects (in order) or a rack preset to a range, as one "
                        "undo step. Only real-time effects can be in a rack.",
         .params = {fileParam(),
                    ToolParam("effects", "array",
                              "A list of rack_effect objects: {effect, params, preset, bypass, mix}.", false).of("rack_effect"),
                    ToolParam("rack_preset", "string", "Name of a factory or user rack preset instead.", false)
                        .asText(),
                    ToolParam("input_gain_db", "number", "Gain before the first effect in dB (default 0).", false).within(-144, 96),
                    ToolParam("output_gain_db", "number", "Gain after the last effect in dB (default 0).", false).within(-144, 96),
                    rangeParam(),
                    channelsParam(),
                    ToolParam("tail", "string", growthText("\"cut\" (default), \"extend\" or \"mix\"."), false,
                              tailWords())},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::applyRack},
        {.name = "rack",
         .description = "The Effects Rack of an audio file: a chain of effects kept with the open file "
                        "(not part of its audio, not undoable) until it is applied. \"action\": get "
                        "(default), set (\"effects\" replace the chain), clear, apply (renders the "
                        "rack into the range as one undo step).",
         .params = {fileParam(),
                    ToolParam("action", "string", "get (default), set, clear or apply.", false).asText(),
                    ToolParam("effects", "array", "set: a list of rack_effect objects.", false)
                        .of("rack_effect")
                        .readIn({"set"}),
                    ToolParam("input_gain_db", "number", "set: gain before the first effect in dB.", false)
                        .within(-144, 96)
                        .readIn({"set"}),
                    ToolParam("output_gain_db", "number", "set: gain after the last effect in dB.", false)
                        .within(-144, 96)
                        .readIn({"set"}),
                    ToolParam("range", "array|string",
                              rangeText("apply: default the selection, or the whole file."), false)
                        .readIn({"apply"}),
                    ToolParam("channels", "array|string",
                              "apply: \"all\", or a list of numbers (1 = first) or names.", false)
                        .readIn({"apply"}),
                    ToolParam("tail", "string", growthText("apply: \"cut\" (default), \"extend\" or \"mix\"."), false,
                              tailWords())
                        .readIn({"apply"}),
                    ToolParam("bypass_after", "boolean",
                              "apply: true bypasses the rack's effects afterwards, so they are not "
                              "heard twice (default false).", false)
                        .readIn({"apply"})},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .actions = {"get", "set", "clear", "apply"},
         .handler = &HeadlessSession::fileRack,
         .place = rackPlace,
         .misplaced = {{{"range", "channels", "tail", "bypass_after"}, {"get", "set", "clear"}, rackKeysRefusal()},
                       {{"effects", "input_gain_db", "output_gain_db"}, {"get", "clear", "apply"}, rackKeysRefusal()}}},
        {.name = "noise_print",
         .description = "Captures the noise print of a range that holds only the noise, and answers "
                        "with its handle (\"np1\"). Give it to the noiseReduction effect: apply_effect "
                        "{\"effect\": \"noiseReduction\", \"params\": {\"noisePrint\": \"np1\", ...}}. "
                        "The file remembers its latest print, so the parameter can be left out.",
         .params = {fileParam(),
                    rangeParam()},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::noisePrintTool},
        {.name = "markers",
         .description = "Markers of a file. \"action\": list (default), add, move, rename, delete, "
                        "merge (\"markers\": two or more become one range), export_ranges. add takes "
                        "name / start / end / type / description, or \"markers\": [...] for several. "
                        "move / rename take \"marker\" (id or name). export_ranges writes one file per "
                        "range marker into \"folder\".",
         .params = QList<ToolParam>{fileParam(),
                                    ToolParam("action", "string",
                                              "list (default), add, move, rename, delete, merge or export_ranges.",
                                              false)
                                        .asText(),
                                    ToolParam("marker", "integer|string", "A marker: its id or name.", false).asText()
                                        .readIn({"move", "rename", "delete", "merge", "export_ranges"}),
                                    ToolParam("markers", "array",
                                              "add: marker objects; delete / export_ranges: ids or names.", false)
                                        .of("marker")
                                        .readIn({"add", "delete", "merge", "export_ranges"})}
                   + markerFieldParams()
                   + QList<ToolParam>{
                       ToolParam("folder", "string", "export_ranges: where the files go.", false)
                           .readIn({"export_ranges"})
                           .neededIn(),
                       ToolParam("name_template", "string",
                                 "export_ranges: {name} file name, {marker} marker name, {index} / "
                                 "{index:3}. Default \"{name}_{marker}\".", false)
                           .readIn({"export_ranges"}),
                       ToolParam("overwrite", "boolean",
                                 "export_ranges: replace existing files (default: \" (2)\" is added).", false)
                           .readIn({"export_ranges"})},
         .groups = exportGroup,
         .groupsReadBy = {"export_ranges"},
         .batchable = true,
         .fileWrites = FileWrites::Sometimes,
         .actions = {"list", "add", "move", "rename", "delete", "merge", "export_ranges"},
         .handler = &HeadlessSession::markers,
         .place = markersPlace},
        {.name = "metadata",
         .description = "Tags of a file. \"action\": get (default) or set (title, artist, album, "
                        "track, year, genre, comment; one undo step; written by save).",
         .params = {fileParam(),
                    ToolParam("action", "string", "get (default) or set.", false).asText(),
                    ToolParam("title", "string", "set: the title tag (\"\" clears it).", false).readIn({"set"}),
                    ToolParam("artist", "string", "set: the artist tag.", false).readIn({"set"}),
                    ToolParam("album", "string", "set: the album tag.", false).readIn({"set"}),
                    ToolParam("track", "string", "set: the track number tag, as text (\"3\", \"3/12\").", false)
                        .readIn({"set"}),
                    ToolParam("year", "string", "set: the year tag, as text.", false).readIn({"set"}),
                    ToolParam("genre", "string", "set: the genre tag.", false).readIn({"set"}),
                    ToolParam("comment", "string", "set: the comment tag.", false).readIn({"set"})},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = {"get", "set"},
         .handler = &HeadlessSession::metadata}};
}

// Files on disk into new files, favorites, presets and session housekeeping.
QList<ToolSpec> CatalogueRows::diskAndHousekeepingTools(const QStringList &exportGroup)
{
    // A key may have other bounds here than elsewhere: "true_peak_db" runs from -60 to 0 in
    // match_loudness and from -9 to 0 in edit, so such rows are written out and not shared.
    // favorites may write files yet is batchable, so admittedInBatch() lets it in, while batchable
    // = false keeps presets and session_templates out. In media, "media", "path" and "folder" pair
    // readIn() with neededIn(): optional for the tool as a whole, needed by the one action that
    // reads them.
    return {
        {.name = "match_loudness",
         .description = "Brings files on disk to one loudness and writes the results as new files. The "
                        "sources are never changed.",
         .params = {ToolParam("files", "array|string", "Paths (one path alone may stand without a list).", true),
                    ToolParam("target_lufs", "number", "Default -16.", false).within(-70, 0),
                    ToolParam("true_peak_db", "number",
                              "The true peak the results must not exceed (default -1).", false).within(-60, 0),
                    ToolParam("limiter", "boolean",
                              "true: full gain, then a true-peak limiter; false (default): the gain is "
                              "limited by the true peak.", false),
                    ToolParam("folder", "string", "Where the results go. Default: beside each source.", false),
                    ToolParam("name_template", "string",
                              "{name}, {index}, {index:3}, {date}, {time}, {ext}. Default \"{name}_matched\".", false),
                    ToolParam("overwrite", "boolean", "Replace existing files (default: \" (2)\" is added).", false)},
         .groups = exportGroup,
         .batchable = false,
         .fileWrites = FileWrites::Always,
         .handler = &HeadlessSession::matchLoudness},
        {.name = "batch_process",
         .description = "Runs a favorite, a rack preset or a list of effects over files on disk and "
                        "writes the results as new files. Every path must name an existing file: one "
                        "that does not refuses the whole call before any file is written. A file that "
                        "then fails (it cannot be read, processed or written) is reported and skipped. "
                        "The sources are never changed.",
         .params = {ToolParam("files", "array|string", "Paths (one path alone may stand without a list).", true),
                    ToolParam("favorite", "string", "Name of a favorite (favorites list).", false).asText(),
                    ToolParam("rack_preset", "string", "Name of a rack preset.", false).asText(),
                    ToolParam("effects", "array", "A list of rack_effect objects.", false).of("rack_effect"),
                    ToolParam("folder", "string", "Where the results go. Default: beside each source.", false),
                    ToolParam("name_template", "string",
                              "{name}, {index}, {index:3}, {date}, {time}, {ext}. Default \"{name}\".", false),
                    ToolParam("overwrite", "boolean",
                              "Replace existing files (default: \" (2)\" is added).", false),
                    ToolParam("stop_on_error", "boolean",
                              "true: the files after the first that fails are skipped (default false).", false)},
         .groups = exportGroup,
         .batchable = false,
         .fileWrites = FileWrites::Always,
         .handler = &HeadlessSession::batchProcess},
        {.name = "favorites",
         .description = "Favorites: recorded sequences of operations. \"action\": list (default), run "
                        "(on a file's selection or whole file; each step is an undo step), save "
                        "(\"name\" + \"steps\"), delete.",
         .params = {ToolParam("action", "string", "list (default), run, save or delete.", false).asText(),
                    ToolParam("name", "string", "The favorite.", false).asText().readIn({"run", "save", "delete"}),
                    fileParam().readIn({"run"}),
                    ToolParam("steps", "array", "save: a list of favorite_step objects.", false)
                        .of("favorite_step")
                        .readIn({"save"})},
         .batchable = true,
         .fileWrites = FileWrites::Sometimes,
         .actions = {"list", "run", "save", "delete"},
         .handler = &HeadlessSession::favorites},
        {.name = "presets",
         .description = "Presets. \"action\": list (default; with \"effect\": that effect's presets "
                        "with their values, without: the rack presets), save (effect + name + params, "
                        "or name + effects for a rack preset), delete (a user preset).",
         .params = {ToolParam("action", "string", "list (default), save or delete.", false).asText(),
                    ToolParam("effect", "string", "Effect id.", false).asText(),
                    ToolParam("name", "string", "save / delete: the preset's name.", false)
                        .asText()
                        .readIn({"save", "delete"}),
                    ToolParam("params", "object", "save: the effect's parameter values.", false).readIn({"save"}),
                    ToolParam("effects", "array", "save: rack_effect objects of a rack preset.", false)
                        .of("rack_effect")
                        .readIn({"save"}),
                    ToolParam("description", "string", "save: of a rack preset.", false).asText().readIn({"save"})},
         .batchable = false,
         .fileWrites = FileWrites::Sometimes,
         .actions = {"list", "save", "delete"},
         .handler = &HeadlessSession::presets,
         .place = presetsPlace},
        {.name = "session_info",
         .description = "Everything in a session: settings and tempo, tracks (volume, pan, routing, "
                        "sends, effects, automation lanes), clips, media, markers, duration.",
         .params = {sessionParam()},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::sessionInfo},
        {.name = "session_settings",
         .description = "The name and the notes of a session. Without values it only reports them.",
         .params = {sessionParam(),
                    ToolParam("name", "string", "The session's new name.", false),
                    ToolParam("notes", "string", "The session's notes (replaced as a whole).", false)},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::sessionSettings},
        {.name = "session_templates",
         .description = "Session templates: a session without its clips and media (tracks, buses, "
                        "racks, routing), kept by name. \"action\": list (default), save (the session "
                        "as template \"name\"), delete. new_session \"template\" starts from one.",
         .params = {ToolParam("action", "string", "list (default), save or delete.", false).asText(),
                    sessionParam().readIn({"save"}),
                    ToolParam("name", "string", "The template.", false).asText().readIn({"save", "delete"})},
         .batchable = false,
         .fileWrites = FileWrites::Sometimes,
         .actions = {"list", "save", "delete"},
         .handler = &HeadlessSession::sessionTemplates},
        {.name = "media",
         .description = "The media files a session plays. \"action\": list (default; says which are "
                        "missing), relink (\"media\" = its path or file name, \"path\" = the file to "
                        "use instead), relink_folder (looks for the missing files by name in "
                        "\"folder\"), refresh (checks again which files exist), remove_unused.",
         .params = {sessionParam(),
                    ToolParam("action", "string", "list (default), relink, relink_folder, refresh or remove_unused.",
                              false)
                        .asText(),
                    ToolParam("media", "string", "relink: the media file, by its path or its file name.", false)
                        .readIn({"relink"})
                        .neededIn(),
                    ToolParam("path", "string", "relink: the new file.", false).readIn({"relink"}).neededIn(),
                    ToolParam("folder", "string", "relink_folder: where to look for the missing files.", false)
                        .readIn({"relink_folder"})
                        .neededIn(),
                    ToolParam("recursive", "boolean",
                              "relink_folder: also look in sub-folders (default true).", false)
                        .readIn({"relink_folder"})},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = {"list", "relink", "relink_folder", "refresh", "remove_unused"},
         .handler = &HeadlessSession::media,
         .place = mediaPlace}};
}

// Editing and rendering multitrack sessions.
QList<ToolSpec> CatalogueRows::multitrackTools(const QStringList &exportGroup)
{
    // The racks of tracks and clips take the same keys after the one that names the owner.
    // Every action but options reads the position; those on an instance read its id.
    const QStringList instanceActions{"modify", "remove", "move", "replace"};
    // Read by "effect", "params", "preset", "bypass" and "mix", the keys that say what an effect
    // is and how it is set. "index" takes a wider list written in its own row, because remove and
    // move read a position as well.
    const QStringList effectActions{"add", "modify", "replace"};
    // One list gives track_effects and clip_effects the same keys; each tool puts the session row
    // and its required "track" or "clip" row in front. "instance" starts at 1, so 0 lies outside
    // its bounds, while "index" counts from 0 and may equal kMaxEffects. The gains go down to
    // -200, and their text says that -144 and below is silence. within() turns "Wet / dry
    // {range}." into "Wet / dry 0..1.".
    const QList<ToolParam> rackParams{
        ToolParam("action", "string", "list (default), add, modify, remove, move, replace or options.", false).asText(),
        ToolParam("effect", "string", "add / replace: effect id of the catalog.", false).asText().readIn(effectActions),
        ToolParam("instance", "integer",
                  "modify / remove / move / replace: the effect instance id (from list or add).", false)
            .within(1, std::numeric_limits<int>::max())
            .readIn(instanceActions)
            .neededIn(),
        ToolParam("params", "object", "Parameter values by parameter id (modify: the others stay).", false)
            .readIn(effectActions),
        ToolParam("preset", "string", "A preset of the effect.", false).asText().readIn(effectActions),
        ToolParam("bypass", "boolean", "add / modify: true skips the effect.", false).readIn(effectActions),
        ToolParam("mix", "number", "Wet / dry {range}.", false).within(0, 1).readIn(effectActions),
        ToolParam("index", "integer", "add / move: position in the rack (0 = first).", false)
            .within(0, model::EffectRack::kMaxEffects)
            .readIn({"add", "modify", "remove", "move", "replace"}),
        ToolParam("pre_fader", "boolean", "options (tracks): the rack runs before the fader (default).", false)
            .readIn({"options"}),
        ToolParam("rack_bypass", "boolean", "options: true skips the whole rack.", false).readIn({"options"}),
        ToolParam("input_gain_db", "number",
                  "options: gain before the first effect in dB, {range}; -144 and below is silence.", false)
            .within(-200, 15)
            .readIn({"options"}),
        ToolParam("output_gain_db", "number",
                  "options: gain after the last effect in dB, {range}; -144 and below is silence.", false)
            .within(-200, 15)
            .readIn({"options"})};
    // Serves as .actions of both rack tools. The words in the readIn() lists above must be spelled
    // exactly as here: isReadBy() compares them letter for letter, and a word that differs would
    // never match an action of the tool.
    const QStringList rackActions{"list", "add", "modify", "remove", "move", "replace", "options"};
    // What adding and modifying a track or a clip set.
    const QStringList settings{"add", "modify"};
    // The actions on the clips "clip" and "clips" name; ripple_delete refuses them.
    const QStringList onClips{"modify", "move", "trim", "split", "slip", "delete", "duplicate", "group", "ungroup",
                              "ripple_delete"};
    // In tracks, "index" is read by add and move but needed by move alone, so neededIn() names
    // that action. In automation, "send", "effect" and "param" depend on the word in "target"
    // through readWhen(), not on the action. bounce sets no .actions: the words in its readIn()
    // and groupsReadBy are those of "to". A new clip action goes into .actions, into onClips if it
    // takes "clip" or "clips", and into the misplaced rule if "range" and "tracks" are to be
    // refused for it.
    return {
        {.name = "tracks",
         .description = "Tracks of a session. \"action\": list (default), add (kind \"audio\" or "
                        "\"bus\"), modify, delete, duplicate, move (\"index\"). Tracks are named by id "
                        "or name (\"master\" = the master track).",
         .params = {sessionParam(),
                    ToolParam("action", "string", "list (default), add, modify, delete, duplicate or move.", false)
                        .asText(),
                    ToolParam("track", "integer|string", "The track (id or name).", false).asText()
                        .readIn({"modify", "delete", "duplicate", "move"}),
                    ToolParam("tracks", "array", "delete: several (ids or names).", false).readIn({"delete"}),
                    ToolParam("kind", "string", "add: \"audio\" (default) or \"bus\".", false, {"audio", "bus"})
                        .readIn({"add"}),
                    ToolParam("layout", "string", "\"mono\", \"stereo\" (default) or \"5.1\".", false,
                              catalogueLayoutWords())
                        .readIn(settings),
                    ToolParam("name", "string", "The track's name.", false).readIn(settings),
                    ToolParam("index", "integer", "Position in the track list (0 = top).", false)
                        .within(0, 10000)
                        .readIn({"add", "move"})
                        .neededIn({"move"}),
                    ToolParam("volume_db", "number", "dB, {range}; -144 and below is silence.", false)
                        .within(-200, 15)
                        .readIn(settings),
                    ToolParam("pan", "number", "-1 (left) .. 1 (right).", false).within(-1, 1).readIn(settings),
                    ToolParam("mute", "boolean", "true silences the track.", false).readIn(settings),
                    ToolParam("solo", "boolean", "true plays only the soloed tracks.", false).readIn(settings),
                    ToolParam("solo_safe", "boolean", "true: the track is not silenced by other tracks' solo.", false)
                        .readIn(settings),
                    ToolParam("phase_invert", "boolean", "true inverts the track's polarity.", false).readIn(settings),
                    ToolParam("output", "integer|string", "Routing: a bus track, or \"master\".", false).asText()
                        .readIn(settings),
                    ToolParam("sends", "array", "send objects; the list replaces the track's sends.", false)
                        .of("send")
                        .readIn(settings),
                    ToolParam("color", "string", "\"#rrggbb\", or \"\" for none.", false).ownReading().readIn(settings),
                    ToolParam("automation_mode", "string",
                              "\"off\", \"read\" (default), \"write\", \"latch\" or \"touch\".", false,
                              {"off", "read", "write", "latch", "touch"})
                        .readIn(settings)},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = {"list", "add", "modify", "delete", "duplicate", "move"},
         .handler = &HeadlessSession::tracks,
         .place = tracksPlace},
        {.name = "clips",
         .description = "Clips of a session. \"action\": list (default), add (a file at a time on a "
                        "track), modify, move (\"to\" or \"delta\", \"track\"), trim (\"start\" / "
                        "\"end\" on the timeline), split (\"at\"), slip (\"delta\"), delete "
                        "(\"ripple\": true closes the gap), duplicate (\"delta\"), group, ungroup, "
                        "ripple_delete (removes the time \"range\" from \"tracks\" - default all "
                        "tracks, markers following - and closes the gap). Clips are named by id or "
                        "name; times are on the session timeline.",
         .params = {sessionParam(),
                    ToolParam("action", "string",
                              "list (default), add, modify, move, trim, split, slip, delete, duplicate, group, "
                              "ungroup or ripple_delete.", false).asText(),
                    ToolParam("clip", "integer|string", "The clip (id or name).", false).asText().readIn(onClips),
                    ToolParam("clips", "array|integer|string", "Several clips (ids or names).", false).asText().readIn(onClips),
                    ToolParam("track", "integer|string",
                              "add: the audio track; move: the track to move to; list: only this track.", false).asText()
                                  .readIn({"list", "add", "move"}),
                    ToolParam("path", "string", "add: the audio file.", false).readIn({"add"}).neededIn(),
                    ToolParam("at", "number|string", timeText("add: where the clip starts; split: where to cut."),
                              false).readIn({"add", "split"}),
                    ToolParam("source_offset", "number|string",
                              durationText("add: where in the file the clip starts playing (at the session "
                                           "rate)."), false).readIn({"add"}),
                    ToolParam("length", "number|string",
                              durationText("add: how long the clip is (default: to the end of the file)."), false)
                                  .readIn({"add"}),
                    ToolParam("to", "number|string", timeText("move: the new start time."), false).readIn({"move"}),
                    ToolParam("delta", "number|string",
                              durationText("move / duplicate / slip: signed (\"-0.5s\")."), false)
                                  .readIn({"move", "duplicate", "slip"}),
                    ToolParam("start", "number|string", timeText("trim: the new left edge."), false).readIn({"trim"}),
                    ToolParam("end", "number|string", timeText("trim: the new right edge."), false).readIn({"trim"}),
                    ToolParam("ripple", "boolean", "delete: true closes the gap.", false).readIn({"delete"}),
                    ToolParam("range", "array|string", rangeText("ripple_delete: the time to remove."), false)
                        .readIn({"ripple_delete"}),
                    ToolParam("tracks", "array", "ripple_delete: only these tracks.", false).readIn({"ripple_delete"}),
                    ToolParam("name", "string", "The clip's name.", false).readIn(settings),
                    ToolParam("gain_db", "number", "The clip's gain in dB ({range}; -144 and below is silence).", false)
                        .within(-200, 40)
                        .readIn(settings),
                    ToolParam("mute", "boolean", "true silences the clip.", false).readIn(settings),
                    ToolParam("locked", "boolean", "true: the clip cannot be moved or edited.", false).readIn(settings),
                    ToolParam("loop", "boolean", "true: the clip repeats its audio when made longer.", false)
                        .readIn(settings),
                    ToolParam("fade_in", "object|number|string", "A fade object or a duration (a bare number "
                              "counts sample frames).", false).of("fade").readIn(settings),
                    ToolParam("fade_out", "object|number|string", "A fade object or a duration (a bare number "
                              "counts sample frames).", false).of("fade").readIn(settings),
                    ToolParam("auto_crossfade", "boolean", "true: overlapping clips crossfade.", false)
                        .readIn(settings),
                    ToolParam("stretch", "number",
                              "Duration ratio {range} (2 = twice as long), pitch kept.", false)
                                  .within(0.25, 4)
                                  .readIn(settings),
                    ToolParam("pitch_semitones", "number", "{range}.", false).within(-24, 24).readIn(settings),
                    ToolParam("pitch_cents", "number", "{range}, added to pitch_semitones.", false)
                        .within(-100, 100)
                        .readIn(settings),
                    ToolParam("stretch_quality", "string", "\"realtime\" (default) or \"high\".", false,
                              {"realtime", "high"}).readIn(settings),
                    ToolParam("color", "string", "\"#rrggbb\", or \"\" for none.", false)
                        .ownReading()
                        .readIn(settings)},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = {"list", "add", "modify", "move", "trim", "split", "slip", "delete", "duplicate", "group",
                     "ungroup", "ripple_delete"},
         .handler = &HeadlessSession::clips,
         .place = clipsPlace,
         .misplaced = {{{"range", "tracks"},
                        {"modify", "move", "trim", "split", "slip", "delete", "duplicate", "group", "ungroup"},
                        QStringLiteral("\"range\" and \"tracks\" belong to ripple_delete.")}}},
        {.name = "envelopes",
         .description = "Clip envelopes: \"envelope\" \"volume\" (dB, added to the clip gain) or "
                        "\"pan\" (-1..1). \"action\": list (default), set (the keyframes replace the "
                        "envelope), add, remove (\"times\"), clear (all, or \"range\"). Times count "
                        "from the clip start.",
         .params = {sessionParam(),
                    ToolParam("clip", "integer|string", "The clip.", true).asText(),
                    ToolParam("envelope", "string", "\"volume\" (default) or \"pan\".", false, {"volume", "pan"}),
                    ToolParam("action", "string", "list (default), set, add, remove or clear.", false).asText(),
                    ToolParam("keyframes", "array",
                              "keyframe objects or [time, value] pairs; a bare number as time counts sample frames "
                              "from the clip start.", false)
                        .of("keyframe")
                        .readIn({"set", "add"}),
                    ToolParam("times", "array|number|string",
                              "remove: the times of the keyframes (a bare number counts sample frames).", false)
                        .readIn({"remove"}),
                    ToolParam("range", "array", "clear: [start, end] (two times; a bare number counts sample frames).",
                              false)
                        .readIn({"clear"})},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = {"list", "set", "add", "remove", "clear"},
         .handler = &HeadlessSession::envelopes},
        {.name = "automation",
         .description = "Track automation lanes: \"target\" volume, pan, mute, send_level (with "
                        "\"send\") or effect_param (with \"effect\" = the instance id in the track's "
                        "rack and \"param\"). \"action\": list (default: the track's lanes), set, add, "
                        "remove (\"times\"), clear, remove_lane; \"enabled\" switches a lane on or "
                        "off. Times are on the session timeline.",
         .params = {sessionParam(),
                    ToolParam("track", "integer|string", "The track.", true).asText(),
                    ToolParam("target", "string",
                              "The lane: \"volume\", \"pan\", \"mute\", \"send_level\" or \"effect_param\".", false,
                              {"volume", "pan", "mute", "send_level", "effect_param"}),
                    ToolParam("send", "integer", "send_level: the send's id.", false)
                        .within(1, std::numeric_limits<int>::max())
                        .readWhen("target", {"send_level"})
                        .neededIn(),
                    ToolParam("effect", "integer",
                              "effect_param: the effect instance id (track_effects list).", false)
                        .within(1, std::numeric_limits<int>::max())
                        .readWhen("target", {"effect_param"})
                        .neededIn(),
                    ToolParam("param", "string", "effect_param: the parameter id.", false)
                        .readWhen("target", {"effect_param"})
                        .neededIn(),
                    ToolParam("action", "string", "list (default), set, add, remove, clear or remove_lane.", false)
                        .asText(),
                    ToolParam("keyframes", "array",
                              "keyframe objects or [time, value] pairs; a bare number as time counts sample frames "
                              "on the session timeline.", false)
                        .of("keyframe")
                        .readIn({"set", "add"}),
                    ToolParam("times", "array|number|string",
                              "remove: the times of the keyframes (a bare number counts sample frames).", false)
                        .readIn({"remove"}),
                    ToolParam("range", "array", "clear: [start, end] (two times; a bare number counts sample frames).",
                              false)
                        .readIn({"clear"}),
                    ToolParam("enabled", "boolean", "Switches the lane on (true) or off (false).", false)
                        .readIn({"list", "set", "add", "remove", "clear"})},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = {"list", "set", "add", "remove", "clear", "remove_lane"},
         .handler = &HeadlessSession::automation},
        {.name = "track_effects",
         .description = "The effects rack of a track (up to 16 real-time effects). \"action\": list "
                        "(default), add, modify, remove, move, replace, options.",
         .params = QList<ToolParam>{sessionParam(), ToolParam("track", "integer|string", "The track.", true).asText()}
                   + rackParams,
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = rackActions,
         .handler = &HeadlessSession::trackEffects},
        {.name = "clip_effects",
         .description = "The effects rack of a clip. \"action\": list (default), add, modify, remove, "
                        "move, replace, options.",
         .params = QList<ToolParam>{sessionParam(), ToolParam("clip", "integer|string", "The clip.", true).asText()}
                   + rackParams,
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = rackActions,
         .handler = &HeadlessSession::clipEffects},
        {.name = "session_markers",
         .description = "Markers of a session. \"action\": list (default), add, move, rename, delete, "
                        "merge.",
         .params = QList<ToolParam>{sessionParam(),
                                    ToolParam("action", "string", "list (default), add, move, rename, delete or merge.",
                                              false)
                                        .asText(),
                                    ToolParam("marker", "integer|string", "A marker: its id or name.", false).asText()
                                        .readIn({"move", "rename", "delete"}),
                                    ToolParam("markers", "array", "add: marker objects; delete / merge: ids or names.",
                                              false)
                                        .of("marker")
                                        .readIn({"add", "delete", "merge"})}
                   + markerFieldParams(),
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .actions = {"list", "add", "move", "rename", "delete", "merge"},
         .handler = &HeadlessSession::sessionMarkers,
         .place = sessionMarkersPlace},
        {.name = "tempo",
         .description = "The session tempo, time signature and metronome. Without values it only "
                        "reports them.",
         .params = {sessionParam(),
                    ToolParam("bpm", "number", "{range}.", false).within(20, 400),
                    ToolParam("beats_per_bar", "integer", "The time signature's upper number, {range}.", false)
                        .within(1, 32)
                        .refusingEvery(QStringLiteral("\"beats_per_bar\" must be between {low} and {high} (got %2).")),
                    ToolParam("beat_unit", "integer", "The time signature's lower number: 1, 2, 4, 8, 16 or 32.",
                              false, {"1", "2", "4", "8", "16", "32"})
                        .refusingEvery(QStringLiteral("\"beat_unit\" must be 1, 2, 4, 8, 16 or 32.")),
                    ToolParam("metronome", "boolean", "true: the metronome clicks during playback and recording.",
                              false),
                    ToolParam("metronome_level_db", "number", "The metronome's level in dB, {range}.", false).within(-144, 12),
                    ToolParam("count_in_bars", "integer", "Bars of metronome before recording starts, {range}.", false).within(0, 16),
                    ToolParam("metronome_sound", "string", "\"click\" (default), \"beep\" or \"sticks\".", false,
                              {"click", "beep", "sticks"})
                        .exactly()},
         .batchable = true,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::tempo},
        {.name = "mixdown",
         .description = "Mixes a session down to an audio file through the same graph playback uses, "
                        "faster than real time, without any audio device. Default: the whole session; "
                        "\"range\", \"tracks\" or \"clips\" limit it. When a medium that would be heard in "
                        "it is missing, unreadable or changed while read, nothing is written (an existing file "
                        "stays as it was) and the refusal names that medium and why; media heard nowhere in it "
                        "do not count.",
         .params = {sessionParam(),
                    ToolParam("path", "string", "The file to write.", true),
                    ToolParam("range", "array|string", rangeText("Default: the whole session."), false),
                    ToolParam("tracks", "array", "Only these tracks (ids or names).", false),
                    ToolParam("clips", "array|integer|string", "Only these clips (ids or names).", false).asText(),
                    ToolParam("tail", "boolean", "Let reverb and delay tails ring out after the end.", false),
                    ToolParam("overwrite", "boolean", "false (default): an existing file is not replaced.", false),
                    ToolParam("quality", "string",
                              "\"asPlayed\" (default: the file is what playback sounds like, bit for "
                              "bit) or \"best\" (offline quality where effects have one; may differ "
                              "from playback).", false, qualityWords())
                        .refusing(QStringLiteral("\"quality\" must be one of: asPlayed, best."))},
         .groups = exportGroup,
         .batchable = false,
         .fileWrites = FileWrites::Always,
         .handler = &HeadlessSession::mixdown,
         .place = mixdownPlace},
        {.name = "bounce",
         .description = "Renders part of a session (the audio is written to the session's media "
                        "folder). \"to\": \"new_track\" (default: the scope on a new track), "
                        "\"in_place\" (the given clips of one track become one clip) or \"file\" (a "
                        "mixdown to \"path\" that is then opened as an audio file). Media that cannot be read "
                        "are refused as by mixdown: only where they would be heard.",
         .params = {sessionParam(),
                    ToolParam("to", "string", "\"new_track\" (default), \"in_place\" or \"file\".", false,
                              {"new_track", "in_place", "file"}),
                    ToolParam("range", "array|string", rangeText("Default: the whole session."), false),
                    ToolParam("tracks", "array", "Only these tracks (ids or names).", false),
                    ToolParam("clips", "array|integer|string", "Only these clips (ids or names); in_place: the clips to join.", false).asText(),
                    // A new track refuses it whatever it holds; a file reads it as a mixdown does.
                    ToolParam("path", "string", "to \"file\": the file to write.", false)
                        .ownReading()
                        .readIn({"new_track", "file"}),
                    ToolParam("tail", "boolean", "Let reverb and delay tails ring out after the end.", false),
                    ToolParam("quality", "string",
                              "\"asPlayed\" (default: the file is what playback sounds like, bit for "
                              "bit) or \"best\" (offline quality where effects have one; may differ "
                              "from playback).", false, qualityWords())
                        .refusing(QStringLiteral("\"quality\" must be one of: asPlayed, best."))},
         .groups = exportGroup,
         .groupsReadBy = {"file"},
         .batchable = true,
         .fileWrites = FileWrites::Always,
         .handler = &HeadlessSession::bounce,
         .place = bouncePlace}};
}

// Undo, redo and batch.
QList<ToolSpec> CatalogueRows::undoAndBatchTools()
{
    // None of the three is batchable, so a batch can hold neither another batch nor an undo of its
    // own steps. "calls" refers through of() to the batch.call group, which describes one element
    // of the list. The tools in the description of batch are typed by hand and have to match
    // batchToolNames(), which yields the same 18 names in the same order.
    return {
        {.name = "undo",
         .description = "Undoes the last step(s) of a file or a session.",
         .params = {fileParam(),
                    sessionParam(),
                    ToolParam("steps", "integer", "Default 1.", false).within(1, 100000)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::undo},
        {.name = "redo",
         .description = "Redoes the step(s) undone last.",
         .params = {fileParam(),
                    sessionParam(),
                    ToolParam("steps", "integer", "Default 1.", false).within(1, 100000)},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::redo},
        {.name = "batch",
         .description = "Several editing calls as ONE undo step per file / session, all or nothing: "
                        "when one fails, everything the batch did is taken back. Only editing tools "
                        "are allowed (edit, generate, apply_effect, apply_rack, noise_print, markers, "
                        "metadata, favorites, session_settings, media, tracks, clips, envelopes, "
                        "automation, track_effects, clip_effects, session_markers, tempo); nothing that "
                        "writes files or opens items.",
         .params = {ToolParam("calls", "array", "[{\"tool\": name, \"arguments\": {...}}, ...]", true).of("batch.call")},
         .batchable = false,
         .fileWrites = FileWrites::Never,
         .handler = &HeadlessSession::batch}};
}


// Starts a row with what each one has; the chained calls add the rest. The parameters are named
// like the members: in the initializer list the name before the brackets is the member and the one
// inside them the parameter. `required` applies to the tool whatever the action, while a need that
// depends on the action is stated later with neededIn().
ToolParam::ToolParam(const QString &name, const QString &type, const QString &description, bool required,
                     const QStringList &choices)
    : name(name), type(type), required(required), description(description), choices(choices)
{
    // Compared with the whole type string, so a union such as "integer|string" is not found, nor
    // are "array" and "object".
    static const QStringList scalars{"string", "integer", "number", "boolean"};
    // A chained asText() or ownReading() runs after this and wins. "color" of tracks is a "string"
    // and starts as Typed, then ownReading() makes it Own. "clip" of clips is "integer|string" and
    // starts as Own, then asText() makes it Text.
    reading = scalars.contains(type) ? ArgReading::Typed : ArgReading::Own;
}

namespace {

// A copy of `row` with one field set.
template <typename Field>
ToolParam withField(ToolParam row, Field ToolParam::*field, Field value)
{
    // Field has to be deduced alike from the member pointer and from the value, so a value of
    // another type, such as a double for the optional `minimum`, would not compile; within() and
    // atLeast() copy the row and assign to it directly. `row` came in by value, so the caller's
    // row is not touched.
    row.*field = std::move(value);
    // A parameter taken by value is moved out on return, so a nested call such as the one in
    // readWhen() hands its row on without another deep copy.
    return row;
}

} // namespace

// Names the actions that read the key, for isReadBy() to test. The call is const and changes
// nothing in place, so its result has to be used: favorites writes fileParam().readIn({"run"}) and
// narrows only its own copy. A second readIn() replaces the list and does not add to it, and an
// empty list sets no limit.
ToolParam ToolParam::readIn(const QStringList &actions) const
{
    return withField(*this, &ToolParam::readBy, actions);
}

// Ties the row to the word in another key, where readIn() ties it to the action: "send" of
// automation is read when "target" is "send_level". The condition is only recorded here.
// isReadBy() and isNeededBy() look at the action lists and not at whenKey, so whoever uses the row
// has to test the condition separately.
ToolParam ToolParam::readWhen(const QString &key, const QStringList &words) const
{
    return withField(withField(*this, &ToolParam::whenKey, key), &ToolParam::whenWords, words);
}

// Marks the row as needed by the named actions, or by whatever action is at hand when the list is
// empty. `required` stays as it was, so requiredParams() does not list the key: "gain_db" of edit
// is needed for gain, yet a cut without it is complete.
ToolParam ToolParam::neededIn(const QStringList &actions) const
{
    // Both fields are set together because isNeededBy() looks at neededBy only when `needed` is
    // true; a list alone would have no effect.
    return withField(withField(*this, &ToolParam::needed, true), &ToolParam::neededBy, actions);
}

// `reading` holds a single value, so asText() and ownReading() on one row do not add up: the later
// call in the chain counts. The type is left alone, so a key like "track" still shows
// "integer|string" while it is read as Text.
ToolParam ToolParam::asText() const
{
    return withField(*this, &ToolParam::reading, ArgReading::Text);
}

// Takes a plain type out of the Typed reading the constructor gave it, as for "color" of tracks
// and clips and "path" of bounce. On a union, "array" or "object" type it changes nothing unless
// asText() came before, because those are Own from the start.
ToolParam ToolParam::ownReading() const
{
    return withField(*this, &ToolParam::reading, ArgReading::Own);
}

// Sets a flag only; the words it concerns are the choices given to the constructor. "type" of a
// marker and "metronome_sound" of tempo carry it, while "curve" of edit has choices without it, so
// choices alone do not imply exactness.
ToolParam ToolParam::exactly() const
{
    return withField(*this, &ToolParam::exactWords, true);
}

// Stores the words as they are, placeholders included, and leaves refusesEveryValue alone. Words
// that are to show the bounds need refusingEvery(), since {low} and {high} are not filled in here.
ToolParam ToolParam::refusing(const QString &words) const
{
    return withField(*this, &ToolParam::refusal, words);
}

// Goes after within() in a chain, because the bounds are read at the moment of the call. For
// "beats_per_bar" with within(1, 32) the words come out as "must be between 1 and 32 (got %2)".
// Called before within() on a row without choices, it would find no bounds, and {low} and {high}
// would stay in the text.
ToolParam ToolParam::refusingEvery(const QString &words) const
{
    // The bounds stated once, by within() or the choices, and put into the words as into the
    // description.
    QString text = words;
    // lowest() falls back on the choices, so an integer row without within() can fill {low} as
    // well. A row with no lower bound keeps the placeholder, so its words should not contain one.
    // %2 is not touched and is still open afterwards.
    if (const std::optional<double> low = lowest())
        text.replace(QLatin1String("{low}"), QString::number(*low));
    // Tested apart from the lower bound, because a row built with atLeast() has the one and may
    // lack the other.
    if (const std::optional<double> high = highest())
        text.replace(QLatin1String("{high}"), QString::number(*high));
    // The flag is what sets the result apart from refusing(), which writes to the same `refusal`
    // field. A refusing() later in the chain would replace the text and leave the flag set.
    return withField(withField(*this, &ToolParam::refusal, text), &ToolParam::refusesEveryValue, true);
}

// A row without an action list is read by all actions, and an empty action is taken as "not known
// yet" and also gives true, so no key is ruled out too early. "at" of edit gives true for "paste",
// false for "gain" and true for an empty action. The compare is exact: "Paste" does not match.
bool ToolParam::isReadBy(const QString &action) const
{
    return readBy.isEmpty() || action.isEmpty() || readBy.contains(action);
}

// `needed` has to be set first; after that the list works as in isReadBy(). "index" of tracks has
// neededBy {"move"}, so move gives true and add false. readBy is not consulted: with an empty
// neededBy the answer is true even for an action that does not read the key. Ask isReadBy() as
// well before calling a key missing.
bool ToolParam::isNeededBy(const QString &action) const
{
    return needed && (neededBy.isEmpty() || action.isEmpty() || neededBy.contains(action));
}

namespace {

// Gives a row with listed numbers its bounds without stating them twice: "beat_unit" with the
// choices 1, 2, 4, 8, 16 and 32 has 1 as the lowest and 32 as the highest. A value such as 3 lies
// within these bounds without being a choice, so they do not replace a look at the choices.
std::optional<double> choiceBound(const ToolParam &param, bool highest)
{
    // Words such as "linear" have no numeric order, and converting them would give 0 and with it a
    // false bound. An empty result means that there is no bound, which is not the same as a bound
    // of 0.
    if (param.type != QLatin1String("integer") || param.choices.isEmpty())
        return std::nullopt;
    std::optional<double> bound;
    for (const QString &choice : param.choices) {
        const double value = choice.toDouble();
        // While `bound` is empty the first choice is taken whatever its value; starting from 0
        // would make 0 the lowest of 8, 16, 24 and 32. After that only a lower or a higher value
        // replaces it, so the choices need not be sorted.
        if (!bound || (highest ? value > *bound : value < *bound))
            bound = value;
    }
    return bound;
}

} // namespace

// A bound set by within() or atLeast() goes before one drawn from the choices. The test asks
// whether the optional holds a value, not whether that value is zero, so the minimum of within(0,
// 16) counts as set and 0 is returned.
std::optional<double> ToolParam::lowest() const
{
    return minimum ? minimum : choiceBound(*this, false);
}

// Stays empty for a row that has only atLeast(), such as "min_hz" of spectrum: it is a "number"
// without choices, so nothing supplies an upper bound and the caller has to take it as open.
// refusingEvery() tests for this before it fills in {high}.
std::optional<double> ToolParam::highest() const
{
    return maximum ? maximum : choiceBound(*this, true);
}

// Sets both bounds and writes them into the description in one step, so the text and the limits
// agree wherever {range} is used. A description without {range}, like that of "rms_window_ms",
// gets the limits but does not show them. The order of the two values is not tested, so `low` has
// to be the smaller one.
ToolParam ToolParam::within(double low, double high) const
{
    ToolParam bounded = *this;
    bounded.minimum = low;
    bounded.maximum = high;
    // QString::number() writes a double with up to six significant digits: 192000 stays "192000"
    // and 0.25 stays "0.25", but the largest int would read "2.14748e+09". Rows with bounds that
    // large, such as "instance", have no {range} in their text, and a new one should not either.
    // The placeholder is gone after the first call, so a second within() would change the limits
    // and not the words.
    bounded.description.replace(QLatin1String("{range}"),
                                QStringLiteral("%1..%2").arg(QString::number(low), QString::number(high)));
    return bounded;
}

// Used for the frequency keys, such as "low_hz" and "min_hz", which have a floor of 0 and no
// ceiling. The maximum stays as it was, and so does the description: a {range} in it would remain
// unfilled.
ToolParam ToolParam::atLeast(double low) const
{
    ToolParam bounded = *this;
    bounded.minimum = low;
    return bounded;
}

// Records which option group describes the value, or one element of it when the key holds a list:
// "effects" of apply_rack refers to rack_effect. The name is not looked up here, so a misspelling
// shows only when findGroup() answers null. Keys of such a group belong inside the value; for a
// group whose keys stand beside the tool's own, the name goes into ToolSpec::groups.
ToolParam ToolParam::of(const QString &name) const
{
    ToolParam described = *this;
    described.group = name;
    return described;
}

// Gives the tool's own keys in row order, then those of the groups it takes in: export_file has 4
// rows and the 10 export options, 14 keys in all. A key that is both a row and a group field would
// be listed twice, as nothing is filtered here. Actions play no part, so a key that only one
// action reads is in the list too.
QStringList ToolSpec::acceptedKeys() const
{
    QStringList keys;
    for (const ToolParam &param : params)
        keys.append(param.name);
    // groupKeys() gives an empty list for an unknown name, so a misspelled group adds no keys and
    // raises no error; its options would simply be absent from the accepted ones.
    for (const QString &group : groups)
        keys.append(groupKeys(group));
    return keys;
}

// Goes by the constructor's flag only: edit yields just "op" and automation just "track". Keys
// marked with neededIn(), such as "gain_db", depend on the action and have to be asked for through
// isNeededBy(). Group fields are left out without loss, because buildOptionGroups() makes each of
// them optional.
QStringList ToolSpec::requiredParams() const
{
    QStringList names;
    for (const ToolParam &param : params)
        if (param.required)
            names.append(param.name);
    return names;
}

// `batchable` alone does not settle it: bounce is batchable but marked Always, so it is turned
// away. Tools marked Sometimes pass, among them markers, whose export_ranges writes files; whether
// a single call of such a tool would write is not decided here.
bool ToolSpec::admittedInBatch() const
{
    return batchable && fileWrites != FileWrites::Always;
}

// Compares letter for letter, so "Add" is not an action where "add" is. A tool that sets no
// .actions, such as tempo or bounce, answers false to every word; a caller has to look at
// `actions` itself to tell that apart from an unknown action.
bool ToolSpec::hasAction(const QString &value) const
{
    return actions.contains(value, Qt::CaseSensitive);
}

// Answers in three steps: an export option taken in as a group gives "the export options",
// otherwise the tool's place function decides, and a tool without one gives its own name. mixdown
// answers "the export options" for "format", "the scope" for "tail" and "mixdown" for "path";
// statistics has no place function and answers "statistics" throughout.
QString ToolSpec::placeOf(const QJsonObject &args, const QString &key) const
{
    // The export options are read in one place for every tool that writes a file.
    const bool ownKey = std::any_of(params.begin(), params.end(), [&key](const ToolParam &p) { return p.name == key; });
    // A row of the tool goes before a group field of the same name, just as findRow() looks at the
    // rows first. Asking whether the tool takes in the group keeps "sample_rate" of a tool without
    // it, such as tempo or new_session, from being placed among the export options.
    if (!ownKey && groups.contains(QLatin1String("export")) && groupKeys(QStringLiteral("export")).contains(key))
        return QStringLiteral("the export options");
    // The place function gets all the arguments, because the answer may hang on another key, as it
    // does on "op" in edit. A key the tool does not know gets here as well and takes the
    // function's fallback.
    return place ? place(args, key) : name;
}

// Makes a fresh list on each call; toolCatalogue() holds the one whose elements keep their
// address. The order of the joins is the order in which findTool() searches and batchToolNames()
// lists.
QList<ToolSpec> buildToolCatalogue()
{
    // One list, implicitly shared by the seven tools that take the export options.
    const QStringList exportGroup{QStringLiteral("export")};
    QList<ToolSpec> tools;
    // 9 tools for open items, 6 for analysis, 9 for wave editing, 8 for disk and housekeeping, 10
    // for sessions and 3 for undo and batch make 45. The number only saves reallocations: with
    // more tools the list grows by itself, so an outdated count breaks nothing.
    tools.reserve(45);
    tools += CatalogueRows::openItemTools(exportGroup);
    tools += CatalogueRows::analysisTools();
    tools += CatalogueRows::waveEditingTools(exportGroup);
    tools += CatalogueRows::diskAndHousekeepingTools(exportGroup);
    tools += CatalogueRows::multitrackTools(exportGroup);
    tools += CatalogueRows::undoAndBatchTools();
    return tools;
}

// The list is made on the first call and kept until the program ends. The language guarantees that
// a local static is initialized once even when several threads arrive together. Because it is
// const and never rebuilt, findTool() can hand out pointers to its elements.
const QList<ToolSpec> &toolCatalogue()
{
    static const QList<ToolSpec> catalogue = buildToolCatalogue();
    return catalogue;
}

// Searches from the front and compares the name exactly, so "Save" does not find save. The pointer
// leads into the static catalogue and is not the caller's to delete. An unknown name gives null,
// which has to be tested before use.
const ToolSpec *findTool(const QString &name)
{
    // The loop runs over a const reference, so the shared list is not detached and &tool is an
    // address in the catalogue itself. Looping over a copy held in a local variable would tie the
    // pointer to that copy's life.
    for (const ToolSpec &tool : toolCatalogue())
        if (tool.name == name)
            return &tool;
    return nullptr;
}

// A group's name is the only link to it: of(), ToolSpec::groups and the includes all spell it out,
// so renaming a group means changing each of those strings, and the compiler does not notice one
// left behind. Some groups, like export, stand beside a tool's own keys; others, like marker or
// fade, describe an object given as a value.
QList<OptionGroup> buildOptionGroups()
{
    // Makes an optional field without action limits. within(), refusing() and of() are chained to
    // it as to a tool's rows, so placeholders are filled in the same way: "mix" of rack_effect
    // reads "Wet / dry mix 0..1 (default 1 = wet).".
    const auto key = [](const char *name, const char *type, const QString &description,
                        const QStringList &choices = {}) { return ToolParam(name, type, description, false, choices); };
    // Shared by "bits" of the export group and of convert. As choices of an integer field they
    // also supply its bounds: lowest() gives 8 and highest() gives 32.
    const QStringList bits{"8", "16", "24", "32"};
    // The third entry of a group is its includes and the fourth its fields. Through its include a
    // favorite_step may hold "effect", "params" and the other rack_effect keys directly, or a list
    // of such objects under "rack". "convert" is both a group and a key of favorite_step that
    // refers to it. "compression" has the wider of the two codec ranges in its text as its bounds,
    // 0 to 12, so the narrower WavPack range is stated in words only.
    return {
        {"export",
         "Export options (arguments of save, export_file, mixdown, markers export_ranges, batch_process, "
         "match_loudness)",
         {},
         {key("format", "string",
              "\"wav\", \"flac\", \"m4a\" ... (list_open shows what this computer can write). Default: the "
              "extension of the path."),
          key("codec", "string", "A codec of the format, when it has several. Default: the format's first."),
          key("sample_rate", "integer", "Hz; the audio is resampled. Default: unchanged.").within(8000, 192000),
          key("channel_count", "integer", "1 = mono, 2 = stereo ...; default mix-down / up. Default: unchanged.").within(1, 8),
          key("bits", "integer", "8, 16, 24 or 32 (lossless formats). Default: the file's own.", bits)
              .refusing(bitsRefusal()),
          key("float", "boolean", "true with bits 32: 32-bit float samples."),
          key("bitrate", "number", "kbit/s for lossy codecs (128, 192, 256 ...). Default: the codec's.").within(8, 2000),
          key("dither", "string",
              "\"none\" (default), \"triangular\" or \"noise_shaped\": applied when reducing to 8 / 16 / 24 bits.",
              {"none", "triangular", "noise_shaped"}),
          key("compression", "integer", "FLAC 0-12, WavPack 0-8.").within(0, 12),
          key("resample_quality", "string", "\"fast\", \"medium\", \"high\" (default) or \"best\".",
              {"fast", "medium", "high", "best"})}},
        {"rack_effect",
         "One effect of a rack (apply_rack effects, batch_process effects, presets save, favorites steps)",
         {},
         {key("effect", "string", "Effect id of the catalog (see Effects)."),
          key("params", "object",
              "Parameter values by parameter id; parameters left out keep their defaults (or the preset's)."),
          key("preset", "string", "Name of a factory or user preset of the effect to start from."),
          key("bypass", "boolean", "true: the effect is skipped."),
          key("mix", "number", "Wet / dry mix {range} (default 1 = wet).").within(0, 1)}},
        {"favorite_step",
         "One step of a favorite (favorites save): an effect, a rack, an edit or a conversion",
         {"rack_effect"},
         {key("rack", "array", "A list of rack_effect objects: the step applies them as one rack.").of("rack_effect"),
          key("op", "string",
              "\"reverse\", \"invert\", \"silence\", \"gain\" (with gain_db), \"trim_silence\" or "
              "\"delete_silence\".",
              {"reverse", "invert", "silence", "gain", "trim_silence", "delete_silence"}),
          key("gain_db", "number", "gain: the change in dB.").within(-200, 96),
          key("threshold_db", "number", "trim_silence / delete_silence: what counts as silence (default -60).")
              .within(-144, 0),
          key("min_silence_ms", "number", "trim_silence / delete_silence: shortest silence in ms (default 100).")
              .within(0, 600000),
          key("keep_ms", "number", "trim_silence / delete_silence: silence left at each cut, in ms.").within(0, 600000),
          key("convert", "object", "{sample_rate, channel_count, bits, float}: a Convert Sample Type step.").of("convert"),
          key("tail", "string", "\"cut\" (default), \"extend\" or \"mix\": what happens to a reverb / delay tail.",
              tailWords())}},
        {"convert",
         "Convert Sample Type (favorite step)",
         {},
         {key("sample_rate", "integer", "The new rate in Hz (the audio is resampled). Default: unchanged.")
              .within(8000, 192000),
          key("channel_count", "integer", "The new channel count (mixed down or up). Default: unchanged.").within(1, 8),
          key("bits", "integer", "8, 16, 24 or 32. Default: unchanged.", bits),
          key("float", "boolean", "true with bits 32: 32-bit float samples.")}},
        {"marker",
         "A marker (markers add with \"markers\": [...])",
         {},
         {key("name", "string", "The marker's name."),
          key("start", "number|string", timeText("Where it starts.")),
          key("end", "number|string", timeText("Where it ends; with it the marker is a range.")),
          key("type", "string", "\"cue\" (default), \"subclip\" or \"cdTrack\".", markerTypes()),
          key("description", "string", "A note kept with the marker.")}},
        {"metadata",
         "File tags (metadata set)",
         {},
         {key("title", "string", "The title."),
          key("artist", "string", "The artist."),
          key("album", "string", "The album."),
          key("track", "string", "The track number, as text."),
          key("year", "string", "The year, as text."),
          key("genre", "string", "The genre."),
          key("comment", "string", "A comment.")}},
        {"send",
         "A send of a track (tracks add / modify \"sends\": the list replaces the track's sends)",
         {},
         {key("target", "integer|string", "A bus track (id or name)."),
          key("level_db", "number", "dB, {range}; -144 and below is silence. Default 0.").within(-200, 15),
          key("pan", "number", "-1 (left) .. 1 (right).").within(-1, 1),
          key("pre_fader", "boolean", "true: taken before the track fader."),
          key("enabled", "boolean", "false: the send is kept but sends nothing (default true).")}},
        {"fade",
         "A clip fade (clips fade_in / fade_out); a plain time is a linear fade of that length",
         {},
         {key("length", "number|string", durationText("How long the fade is.")),
          key("curve", "string", "\"linear\" (default), \"logarithmic\" or \"cosine\".",
              {"linear", "logarithmic", "cosine"}),
          key("amount", "number", "{range} curve shape.").within(-1, 1),
          key("equal_power", "boolean", "true: square-root law (constant power in a crossfade).")}},
        {"keyframe",
         "A keyframe (envelopes, automation); also written [time, value] or [time, value, interp]",
         {},
         {key("time", "number|string",
              timeText("envelopes: from the clip start; automation: on the session timeline.")),
          key("value", "number",
              "volume / send_level: dB; pan: -1..1; mute: 0 or 1; effect_param: the parameter's own unit."),
          key("interp", "string",
              "How the curve runs to the next keyframe: \"linear\" (default), \"hold\" or \"spline\".",
              {"linear", "hold", "spline"})}},
        {"raw",
         "Headerless PCM (open_file \"raw\"): how the bytes of the file are to be read",
         {},
         {key("sample_rate", "integer", "Hz (default 44100).").within(8000, 192000),
          key("channel_count", "integer", "{range} (default 2).").within(1, 8),
          key("encoding", "string",
              "\"u8\", \"s8\", \"s16\" (default), \"s24\", \"s32\", \"f32\", \"f64\", \"alaw\" or \"mulaw\".",
              {"u8", "s8", "s16", "s24", "s32", "f32", "f64", "alaw", "mulaw"}),
          key("byte_order", "string", "\"little\" (default) or \"big\".", {"little", "big"}),
          key("offset", "integer", "Bytes to skip at the start of the file (default 0).").within(0, 9e15)}},
        {"batch.call",
         "One call of the batch tool",
         {},
         {key("tool", "string", "The name of an editing tool."), key("arguments", "object", "The tool's arguments.")}},
        {"script.call",
         "One step of an `wavelark-cli run` script",
         {},
         {key("tool", "string", "The name of a tool."),
          key("arguments", "object", "The tool's arguments; \"${NAME}\" stands for a value kept by \"save\"."),
          key("save", "object",
              "{\"NAME\": \"path.in.result\"}: keeps a value of the result as ${NAME} for later steps.")}},
    };
}

// Kept like the tool list, but independent of it: building the tools stores group names without
// looking them up, and building the groups asks nothing of the tools. Either list can therefore be
// used first without the two initializations waiting on each other.
const QList<OptionGroup> &optionGroups()
{
    static const QList<OptionGroup> groups = buildOptionGroups();
    return groups;
}

// Gives null for an unknown name, and the callers here deal with that in two ways: groupKeys()
// returns an empty list, and findRow() goes on to the next name. A pointer that is found stays
// valid for as long as the static list does.
const OptionGroup *findGroup(const QString &name)
{
    for (const OptionGroup &group : optionGroups())
        if (group.name == name)
            return &group;
    return nullptr;
}

// Lists the group's own fields first, then the keys of the groups it includes. For favorite_step
// that is its 8 fields followed by effect, params, preset, bypass and mix, 13 keys. findRow()
// looks in the same order, so the list and the lookup agree on which keys exist.
QStringList groupKeys(const QString &group)
{
    const OptionGroup *found = findGroup(group);
    // An unknown group has no keys, and acceptedKeys() appends the empty list without noticing.
    // Callers that must tell an unknown group from an empty one have to ask findGroup().
    if (!found)
        return {};
    QStringList keys;
    // Added without a test for duplicates, so a name must occur once among a group's own fields.
    // Only keys from includes are compared with what is already listed: if a group had a field
    // named like an included one, the key would appear once, in the place of its own field.
    for (const ToolParam &field : found->fields)
        keys.append(field.name);
    // The includes form no cycle (only favorite_step includes rack_effect), so the
    // recursion ends.
    for (const QString &included : found->includes)
        for (const QString &key : groupKeys(included))
            if (!keys.contains(key))
                keys.append(key);
    return keys;
}

namespace {

// The row of a key among a tool's or group's own rows, then those of the groups it takes in.
const ToolParam *findRow(const QList<ToolParam> &rows, const QStringList &groups, QStringView key)
{
    // The rows themselves come before the groups, so a row hides a group field of the same name
    // and its bounds and description count. The pointer leads into `rows`, which is why the list
    // comes in by reference: a copy made here could be gone when the caller uses the result.
    for (const ToolParam &row : rows)
        if (row.name == key)
            return &row;
    // Goes depth first: the fields of a group, then its includes, and only then the next name.
    // Unknown names are passed over. For markers, "dither" is in none of its rows and is found in
    // the export group; for a group without includes the inner call ends after its fields.
    for (const QString &name : groups)
        if (const OptionGroup *group = findGroup(name))
            if (const ToolParam *row = findRow(group->fields, group->includes, key))
                return row;
    // Keys inside an object value end here too: "encoding" belongs to the raw group, which
    // open_file refers to with of() but does not take in, so findParam() gives null for it on
    // open_file. Such a key is looked up with findField() on the group.
    return nullptr;
}

} // namespace

// Finds the row behind a key that acceptedKeys() lists, and null for other keys. A pointer to one
// of the tool's own rows lives only as long as its list, so `tool` should be an element of the
// catalogue and not a temporary copy. Pointers to group fields lead into the static groups.
const ToolParam *findParam(const ToolSpec &tool, QStringView key)
{
    return findRow(tool.params, tool.groups, key);
}

// The counterpart of findParam() for an object given as a value: for a favorite_step, "op" comes
// from its own fields and "mix" from the included rack_effect. The group to pass is the one
// findGroup() returns for the name that of() stored in the row.
const ToolParam *findField(const OptionGroup &group, QStringView key)
{
    return findRow(group.fields, group.includes, key);
}

// Follows the flags of the rows, so a new tool is listed as soon as its row admits it. At present
// that is 18 of the 45 tools, from edit to tempo in catalogue order; bounce is left out because it
// is marked Always. The list is made anew on each call.
QStringList batchToolNames()
{
    QStringList names;
    for (const ToolSpec &tool : toolCatalogue())
        if (tool.admittedInBatch())
            names.append(tool.name);
    return names;
}

} // namespace cv::headless
