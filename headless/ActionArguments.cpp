#include "headless/ActionArguments.h"

#include "headless/ToolCatalogue.h"
#include "headless/ToolSchema.h"

#include <QHash>

namespace cv::headless {

namespace {

using Table = QList<ActionArguments>;

// The actions of one tool: every action reads `common`, then its own keys.
class TableBuilder
{
public:
    explicit TableBuilder(QStringList common) : m_common(std::move(common)) {}

    TableBuilder &add(const QString &action, const QStringList &own = {})
    {
        m_table.append({action, m_common + own});
        return *this;
    }
    Table table() const { return m_table; }

private:
    QStringList m_common;
    Table m_table;
};

Table editActions()
{
    const QStringList target{"range", "channels"};
    const QStringList band{"low_hz", "high_hz"};
    const QStringList silence{"threshold_db", "min_silence_ms", "keep_ms"};
    return TableBuilder({"file", "op"})
        .add("cut", target + QStringList{"clipboard"})
        .add("copy", target + QStringList{"clipboard"})
        .add("paste", target + QStringList{"at", "clipboard"})
        .add("mix_paste", target + QStringList{"at", "clipboard", "mode", "clipboard_gain_db", "existing_gain_db",
                                               "invert", "crossfade_ms", "repeat"})
        .add("delete", target + band)
        .add("crop", {"range"})
        .add("silence", target)
        .add("insert_silence", {"range", "at", "length"})
        .add("reverse", target)
        .add("invert", target)
        .add("trim_silence", target + silence)
        .add("delete_silence", target + silence)
        .add("fade_in", target + QStringList{"curve"})
        .add("fade_out", target + QStringList{"curve"})
        .add("gain", target + band + QStringList{"gain_db"})
        .add("normalize", target + band + QStringList{"peak_db", "lufs", "true_peak_db", "linked"})
        .add("convert", {"sample_rate", "channel_count", "bits", "float", "resample_quality"})
        .add("heal", target + band)
        // A caret ("at") copies the whole file, as no selection does.
        .add("copy_to_new", target + QStringList{"at"})
        .add("paste_to_new", {"clipboard"})
        .table();
}

Table markerActions(const QString &item, bool wave)
{
    const QStringList marker{"name", "start", "end", "type", "description"};
    TableBuilder builder({item, "action"});
    builder.add("list")
        .add("add", QStringList{"markers"} + marker)
        .add("move", QStringList{"marker"} + marker)
        .add("rename", QStringList{"marker"} + marker)
        .add("delete", {"marker", "markers"});
    if (!wave)
        return builder.add("merge", {"markers"}).table();
    return builder.add("merge", {"marker", "markers"})
        .add("export_ranges", QStringList{"marker", "markers", "folder", "name_template", "overwrite"}
                                  + groupKeys(QStringLiteral("export")))
        .table();
}

Table trackActions()
{
    const QStringList settings{"name", "volume_db", "pan", "mute", "solo", "solo_safe", "phase_invert",
                               "color", "automation_mode", "output", "sends"};
    return TableBuilder({"session", "action"})
        .add("list")
        .add("add", QStringList{"kind", "layout", "index"} + settings)
        .add("modify", QStringList{"track", "layout"} + settings)
        .add("delete", {"track", "tracks"})
        .add("duplicate", {"track"})
        .add("move", {"track", "index"})
        .table();
}

Table clipActions()
{
    const QStringList settings{"name", "gain_db", "mute", "locked", "loop", "fade_in", "fade_out",
                               "auto_crossfade", "stretch", "pitch_semitones", "pitch_cents", "stretch_quality",
                               "color"};
    const QStringList named{"clip", "clips"};
    return TableBuilder({"session", "action"})
        .add("list", {"track"})
        .add("add", QStringList{"track", "path", "at", "source_offset", "length"} + settings)
        .add("modify", named + settings)
        .add("move", named + QStringList{"to", "delta", "track"})
        .add("trim", named + QStringList{"start", "end"})
        .add("split", named + QStringList{"at"})
        .add("slip", named + QStringList{"delta"})
        .add("delete", named + QStringList{"ripple"})
        .add("duplicate", named + QStringList{"delta"})
        .add("group", named)
        .add("ungroup", named)
        .add("ripple_delete", {"range", "tracks"})
        .table();
}

Table keyframeActions(const QStringList &common, bool lanes)
{
    // A lane is switched on or off by any action that keeps it.
    const QStringList enabled = lanes ? QStringList{"enabled"} : QStringList{};
    TableBuilder builder(common);
    builder.add("list", enabled)
        .add("set", enabled + QStringList{"keyframes"})
        .add("add", enabled + QStringList{"keyframes"})
        .add("remove", enabled + QStringList{"times"})
        .add("clear", enabled + QStringList{"range"});
    if (lanes)
        builder.add("remove_lane");
    return builder.table();
}

Table rackActions(const QString &owner)
{
    const QStringList effect{"effect", "params", "preset", "bypass", "mix"};
    return TableBuilder({"session", owner, "action"})
        .add("list")
        .add("add", effect + QStringList{"index"})
        .add("modify", QStringList{"instance"} + effect)
        .add("remove", {"instance"})
        .add("move", {"instance", "index"})
        .add("replace", QStringList{"instance"} + effect)
        .add("options", {"pre_fader", "rack_bypass", "input_gain_db", "output_gain_db"})
        .table();
}

Table bounceActions()
{
    const QStringList scope{"range", "tracks", "clips", "tail", "quality"};
    return TableBuilder({"session", "to"})
        .add("new_track", scope)
        .add("in_place", {"clips", "quality"})
        .add("file", scope + QStringList{"path"} + groupKeys(QStringLiteral("export")))
        .table();
}

QHash<QString, Table> buildTables()
{
    return {
        {"edit", editActions()},
        {"rack",
         TableBuilder({"file", "action"})
             .add("get")
             .add("set", {"effects", "input_gain_db", "output_gain_db"})
             .add("clear")
             .add("apply", {"range", "channels", "tail", "bypass_after"})
             .table()},
        {"markers", markerActions("file", true)},
        {"metadata",
         TableBuilder({"file", "action"})
             .add("get")
             .add("set", {"title", "artist", "album", "track", "year", "genre", "comment"})
             .table()},
        {"favorites",
         TableBuilder({"action"})
             .add("list")
             .add("run", {"name", "file"})
             .add("save", {"name", "steps"})
             .add("delete", {"name"})
             .table()},
        {"presets",
         TableBuilder({"action"})
             .add("list", {"effect"})
             .add("save", {"effect", "name", "params", "effects", "description"})
             .add("delete", {"effect", "name"})
             .table()},
        {"session_templates",
         TableBuilder({"action"}).add("list").add("save", {"session", "name"}).add("delete", {"name"}).table()},
        {"media",
         TableBuilder({"session", "action"})
             .add("list")
             .add("relink", {"media", "path"})
             .add("relink_folder", {"folder", "recursive"})
             .add("refresh")
             .add("remove_unused")
             .table()},
        {"tracks", trackActions()},
        {"clips", clipActions()},
        {"envelopes", keyframeActions({"session", "clip", "envelope", "action"}, false)},
        {"automation", keyframeActions({"session", "track", "target", "send", "effect", "param", "action"}, true)},
        {"track_effects", rackActions("track")},
        {"clip_effects", rackActions("clip")},
        {"session_markers", markerActions("session", false)},
        {"bounce", bounceActions()},
    };
}

const QHash<QString, Table> &tables()
{
    static const QHash<QString, Table> built = buildTables();
    return built;
}

// Actions compare exactly, as the handlers read them; bounce reads "to" as a choice, in
// any case.
const ActionArguments *findAction(const QString &tool, const QString &action)
{
    const Qt::CaseSensitivity cs = tool == QLatin1String("bounce") ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const ActionArguments &entry : actionArguments(tool)) {
        if (entry.action.compare(action, cs) == 0)
            return &entry;
    }
    return nullptr;
}

} // namespace

QString actionKey(const QString &tool)
{
    if (!tables().contains(tool))
        return QString();
    if (tool == QLatin1String("edit"))
        return QStringLiteral("op");
    if (tool == QLatin1String("bounce"))
        return QStringLiteral("to");
    return QStringLiteral("action");
}

const QList<ActionArguments> &actionArguments(const QString &tool)
{
    static const Table none;
    const auto found = tables().constFind(tool);
    return found == tables().constEnd() ? none : *found;
}

QString chosenAction(const QString &tool, const QJsonObject &args)
{
    const Table &table = actionArguments(tool);
    if (table.isEmpty())
        return QString();
    const QJsonValue given = args.value(actionKey(tool));
    if (given.isString())
        return given.toString();
    // Tags alone mean setting them, as the metadata tool reads its call.
    if (tool == QLatin1String("metadata"))
        return args.size() > (args.contains(QLatin1String("file")) ? 1 : 0) ? QStringLiteral("set")
                                                                              : QStringLiteral("get");
    // An edit names its operation; the others start from their first action.
    return tool == QLatin1String("edit") ? QString() : table.front().action;
}

bool actionReads(const QString &tool, const QJsonObject &args, const QString &key)
{
    const ActionArguments *entry = findAction(tool, chosenAction(tool, args));
    return !entry || entry->keys.contains(key);
}

} // namespace cv::headless
