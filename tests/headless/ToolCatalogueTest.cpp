/*
 * Pins the published tool catalogue: its order, flags, keys, action lists and wording.
 * toolCatalogue() and optionGroups() supply the rows, findTool() and findGroup() look one up by
 * name, and the tests compare them with tables written out here or with rules that hold across
 * rows. Two tests also count the rows they compared, so that a loop which matched nothing cannot
 * pass. A change to a tool often has to be made in more than one of these tables.
 */
#include "headless/ToolCatalogue.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <optional>

using namespace cv::headless;

namespace {

// The ten keys of the "export" group in catalogue order. Order matters, because the lists below
// are compared element by element.
const QStringList kExportKeys{"format", "codec", "sample_rate", "channel_count", "bits", "float",
                              "bitrate", "dither", "compression", "resample_quality"};

// One expected row. exportGroup stands for the whole group list, which is either just "export" or
// empty, and actions is the length of the tool's action list, 0 for a tool without actions.
struct ToolRow {
    const char *name;
    bool batchable;
    FileWrites fileWrites;
    bool exportGroup;
    int actions;
};

constexpr FileWrites N = FileWrites::Never;
constexpr FileWrites S = FileWrites::Sometimes;
constexpr FileWrites A = FileWrites::Always;

// The published tool table: order, flags, groups, action counts.
const ToolRow kToolTable[] = {
    {"open_file", false, N, false, 0},        {"new_file", false, N, false, 0},
    {"new_session", false, N, false, 0},      {"open_session", false, N, false, 0},
    {"save", false, A, true, 0},              {"export_file", false, A, true, 0},
    {"close", false, N, false, 0},            {"list_open", false, N, false, 0},
    {"file_info", false, N, false, 0},        {"statistics", false, N, false, 0},
    {"loudness", false, N, false, 0},         {"spectrum", false, N, false, 0},
    {"diagnostics", false, N, false, 0},      {"render_waveform", false, S, false, 0},
    {"render_spectrogram", false, S, false, 0}, {"select", false, N, false, 0},
    {"edit", true, N, false, 20},            {"generate", true, N, false, 0},
    {"apply_effect", true, N, false, 0},     {"apply_rack", true, N, false, 0},
    {"rack", false, N, false, 4},             {"noise_print", true, N, false, 0},
    {"markers", true, S, true, 7},           {"metadata", true, N, false, 2},
    {"match_loudness", false, A, true, 0},    {"batch_process", false, A, true, 0},
    {"favorites", true, S, false, 4},         {"presets", false, S, false, 3},
    {"session_info", false, N, false, 0},     {"session_settings", true, N, false, 0},
    {"session_templates", false, S, false, 3}, {"media", true, N, false, 5},
    {"tracks", true, N, false, 6},           {"clips", true, N, false, 12},
    {"envelopes", true, N, false, 5},         {"automation", true, N, false, 6},
    {"track_effects", true, N, false, 7},    {"clip_effects", true, N, false, 7},
    {"session_markers", true, N, false, 6},   {"tempo", true, N, false, 0},
    {"mixdown", false, A, true, 0},           {"bounce", true, A, true, 0},
    {"undo", false, N, false, 0},             {"redo", false, N, false, 0},
    {"batch", false, N, false, 0},
};

// Collects the tool's own keys in declared order, without those its groups add; acceptedKeys() is
// the list that has both.
QStringList paramNames(const ToolSpec &tool)
{
    QStringList names;
    for (const ToolParam &param : tool.params)
        names.append(param.name);
    return names;
}

} // namespace

TEST(ToolCatalogue, HoldsTheFortyFiveToolsInOrderWithTheirShape)
{
    const QList<ToolSpec> &tools = toolCatalogue();
    // The assertion stops the test on a wrong count, since the loop indexes kToolTable by position
    // and would otherwise run past its end.
    ASSERT_EQ(tools.size(), int(std::size(kToolTable)));
    for (int i = 0; i < tools.size(); ++i) {
        const ToolRow &row = kToolTable[i];
        const ToolSpec &tool = tools[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tool.name, QString::fromLatin1(row.name));
        EXPECT_EQ(tool.batchable, row.batchable);
        EXPECT_EQ(tool.fileWrites, row.fileWrites);
        EXPECT_EQ(tool.groups, row.exportGroup ? QStringList{"export"} : QStringList{});
        EXPECT_EQ(tool.actions.size(), row.actions);
        EXPECT_FALSE(tool.description.isEmpty());
    }
}

TEST(ToolCatalogue, RecordsKeepTheirInvariants)
{
    QSet<QString> toolNames;
    for (const ToolSpec &tool : toolCatalogue()) {
        SCOPED_TRACE(tool.name.toStdString());
        EXPECT_FALSE(toolNames.contains(tool.name)) << "duplicate tool";
        toolNames.insert(tool.name);
        const QStringList names = paramNames(tool);
        EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << "duplicate parameter";
        for (const QString &group : tool.groups)
            EXPECT_NE(findGroup(group), nullptr) << group.toStdString();
        // The edit tool keeps its action under "op", the others under "action". The next check
        // works both ways: a tool with actions must have that key, and one without must not.
        const QString actionKey = tool.name == "edit" ? "op" : "action";
        EXPECT_EQ(!tool.actions.isEmpty(), names.contains(actionKey));
        for (const ToolParam &param : tool.params) {
            // Alternatives are written with bars, as in "integer|string", so the parts are checked
            // one at a time. An empty type splits into one empty part and fails.
            const QStringList types = param.type.split('|');
            for (const QString &type : types)
                EXPECT_TRUE(QStringList({"string", "integer", "number", "boolean", "object", "array"}).contains(type))
                    << param.name.toStdString() << ": " << param.type.toStdString();
            EXPECT_FALSE(param.description.isEmpty()) << param.name.toStdString();
        }
    }
    // The keys of nested objects are described as fully as a tool's own.
    for (const OptionGroup &group : optionGroups()) {
        for (const ToolParam &field : group.fields) {
            SCOPED_TRACE(group.name.toStdString() + "." + field.name.toStdString());
            EXPECT_FALSE(field.type.isEmpty());
            EXPECT_FALSE(field.description.isEmpty());
            EXPECT_FALSE(field.required);
        }
    }
}

// A range written in a key's description is the range its row holds: "a..b" is made from
// the bounds, and no bounded key's description keeps the placeholder or states other
// numbers. Two rows built here show the words follow the bound.
TEST(ToolCatalogue, RangesInDescriptionsAreTheBounds)
{
    // within() sets the bounds and fills the placeholder in one step. Just the placeholder
    // changes: the second -144 in the text is plain wording and stays. Bounds print without
    // padding, 0.25 and 4 rather than 4.00.
    EXPECT_EQ(ToolParam("x", "number", "dB, {range}; -144 is silent.", false).within(-144, 15).description,
              "dB, -144..15; -144 is silent.");
    EXPECT_EQ(ToolParam("x", "number", "Ratio {range}.", false).within(0.25, 4).description, "Ratio 0.25..4.");
    QList<std::pair<QString, ToolParam>> rows;
    for (const ToolSpec &tool : toolCatalogue())
        for (const ToolParam &param : tool.params)
            rows.append({tool.name, param});
    for (const OptionGroup &group : optionGroups())
        for (const ToolParam &field : group.fields)
            rows.append({group.name, field});
    // Matches two numbers joined by two dots, with an optional sign and decimals: "-144..15"
    // captures -144 and 15. The dots of a text such as "(128, 192, 256 ...)" do not match, as no
    // digit touches them.
    const QRegularExpression range(QStringLiteral("(-?\\d+(?:\\.\\d+)?)\\.\\.(-?\\d+(?:\\.\\d+)?)"));
    // Counts the ranges found in the texts. If the pattern stopped matching, the loop alone would
    // pass with nothing checked, and the lower limit at the end catches that.
    int stated = 0;
    for (const auto &[owner, row] : rows) {
        SCOPED_TRACE((owner + "." + row.name).toStdString());
        EXPECT_FALSE(row.description.contains("{range}"));
        // A keyframe's value has a range for each lane, in words, and no bound of its own.
        if (!row.minimum && !row.maximum)
            continue;
        for (auto it = range.globalMatch(row.description); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            ++stated;
            // The bounds are optional values, and an unset one equals no number. A text that
            // states a range for a key with just one bound therefore fails.
            EXPECT_EQ(std::optional<double>(match.captured(1).toDouble()), row.minimum) << row.description.toStdString();
            EXPECT_EQ(std::optional<double>(match.captured(2).toDouble()), row.maximum) << row.description.toStdString();
        }
    }
    // The volume, the pitch, the sample rates ... say their ranges.
    EXPECT_GE(stated, 20);
}

// The description and the call agree: a path that names no file refuses the whole call
// (nothing is written), while a file that fails later is reported and skipped.
TEST(ToolCatalogue, BatchProcessSaysWhatAMissingSourceDoes)
{
    EXPECT_EQ(findTool("batch_process")->description,
              "Runs a favorite, a rack preset or a list of effects over files on disk and writes the results as new "
              "files. Every path must name an existing file: one that does not refuses the whole call before any "
              "file is written. A file that then fails (it cannot be read, processed or written) is reported and "
              "skipped. The sources are never changed.");
}

TEST(ToolCatalogue, RequiredKeysAreExactlyThePublishedOnes)
{
    // value() returns an empty list for a name that is not in the table, so a tool left out here
    // is checked to require nothing. The lists are compared in order.
    const QHash<QString, QStringList> required{
        {"open_file", {"path"}},     {"open_session", {"path"}},   {"export_file", {"path"}},
        {"batch", {"calls"}},        {"edit", {"op"}},             {"generate", {"kind"}},
        {"apply_effect", {"effect"}}, {"match_loudness", {"files"}}, {"batch_process", {"files"}},
        {"envelopes", {"clip"}},     {"clip_effects", {"clip"}},   {"automation", {"track"}},
        {"track_effects", {"track"}}, {"mixdown", {"path"}},
    };
    for (const ToolSpec &tool : toolCatalogue()) {
        SCOPED_TRACE(tool.name.toStdString());
        EXPECT_EQ(tool.requiredParams(), required.value(tool.name));
    }
}

TEST(ToolCatalogue, LookupsCompareNamesExactly)
{
    ASSERT_NE(findTool("edit"), nullptr);
    EXPECT_EQ(findTool("edit")->name, "edit");
    EXPECT_EQ(findTool("edit"), findTool("edit")) << "lookups hand out the one table";
    // "export" and "batch.call" are group names, which the tool lookup must not find; the group
    // lookup below refuses "edit" and "batch" in turn. A trailing space is not trimmed.
    for (const char *name : {"Edit", "", "edit ", "export", "batch.call"})
        EXPECT_EQ(findTool(name), nullptr) << name;

    ASSERT_NE(findGroup("batch.call"), nullptr);
    EXPECT_EQ(findGroup("batch.call")->name, "batch.call");
    for (const char *name : {"Export", "", "edit", "batch"})
        EXPECT_EQ(findGroup(name), nullptr) << name;
}

TEST(ToolCatalogue, GroupKeysFollowIncludesOnce)
{
    struct Case {
        const char *group;
        QStringList keys;
    };
    // favorite_step lists eight keys and then the five of rack_effect in the same order. An
    // unknown name, a tool's name or a wrong letter case gives an empty list rather than an error.
    const Case cases[] = {
        {"favorite_step",
         {"rack", "op", "gain_db", "threshold_db", "min_silence_ms", "keep_ms", "convert", "tail", "effect", "params",
          "preset", "bypass", "mix"}},
        {"batch.call", {"tool", "arguments"}},
        {"raw", {"sample_rate", "channel_count", "encoding", "byte_order", "offset"}},
        {"script.call", {"tool", "arguments", "save"}},
        {"export", kExportKeys},
        {"rack_effect", {"effect", "params", "preset", "bypass", "mix"}},
        {"nope", {}},
        {"edit", {}},
        {"Raw", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(groupKeys(c.group), c.keys);
    }

    const QList<OptionGroup> &groups = optionGroups();
    QStringList names;
    int keyCount = 0;
    for (const OptionGroup &group : groups) {
        names.append(group.name);
        keyCount += group.fields.size();
    }
    EXPECT_EQ(names, QStringList({"export", "rack_effect", "favorite_step", "convert", "marker", "metadata", "send",
                                  "fade", "keyframe", "raw", "batch.call", "script.call"}));
    // A total over the twelve groups, so adding or dropping a key in one of them changes it and
    // must be matched here.
    EXPECT_EQ(keyCount, 61);
}

TEST(ToolCatalogue, AcceptedKeysAppendTheExportOptionsAfterTheOwnKeys)
{
    struct Case {
        const char *tool;
        QStringList keys;
    };
    // Own keys come first, then the ten export keys: save has 6 + 10 = 16, markers 12 + 10 = 22.
    const Case cases[] = {
        {"save", QStringList{"file", "session", "path", "copy_media", "all", "overwrite"} + kExportKeys},
        {"markers", QStringList{"file", "action", "marker", "markers", "name", "start", "end", "type", "description",
                                "folder", "name_template", "overwrite"}
                        + kExportKeys},
        {"list_open", {}},
        {"session_info", {"session"}},
        {"batch", {"calls"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        ASSERT_NE(findTool(c.tool), nullptr);
        EXPECT_EQ(findTool(c.tool)->acceptedKeys(), c.keys);
    }
    EXPECT_EQ(findTool("save")->acceptedKeys().size(), 16);
    // Tools without groups accept only their own keys.
    for (const char *tool : {"rack", "metadata", "edit"})
        EXPECT_EQ(findTool(tool)->acceptedKeys(), paramNames(*findTool(tool))) << tool;
}

TEST(ToolCatalogue, BatchAdmitsTheEighteenEditingTools)
{
    // Follows catalogue order. Admission takes two conditions, the batchable flag and a tool that
    // does not always write a file. markers and favorites write files sometimes and are still
    // admitted.
    EXPECT_EQ(batchToolNames(),
              QStringList({"edit", "generate", "apply_effect", "apply_rack", "noise_print", "markers", "metadata",
                           "favorites", "session_settings", "media", "tracks", "clips", "envelopes", "automation",
                           "track_effects", "clip_effects", "session_markers", "tempo"}));
    // Batchable, but it always writes a file.
    EXPECT_TRUE(findTool("bounce")->batchable);
    EXPECT_FALSE(findTool("bounce")->admittedInBatch());
    // presets and session_templates write files just sometimes but are not batchable. batch is
    // refused too, so batches do not nest.
    for (const char *tool : {"match_loudness", "batch_process", "presets", "session_templates", "mixdown", "batch"})
        EXPECT_FALSE(findTool(tool)->admittedInBatch()) << tool;
}

// The batch tool's description names every tool a batch admits, so that it cannot leave
// one out when the admission changes.
TEST(ToolCatalogue, BatchNamesTheToolsItAdmits)
{
    const QString description = findTool("batch")->description;
    // The comma or closing bracket after the name keeps a longer word from counting, so "editing"
    // does not stand for "edit". It also fixes the form of the list: names are parted by commas
    // and the last is followed by a comma or a bracket.
    for (const QString &tool : batchToolNames())
        EXPECT_TRUE(description.contains(QStringLiteral("%1,").arg(tool)) || description.contains(QStringLiteral("%1)").arg(tool)))
            << tool.toStdString();
}

// Every tool is answered by the handler its row names, and by one only: a picture tool
// by the member that draws its picture, every other tool by one that answers a Result.
TEST(ToolCatalogue, EveryRowNamesTheHandlerThatAnswersIt)
{
    for (const ToolSpec &tool : toolCatalogue()) {
        SCOPED_TRACE(tool.name.toStdString());
        // Two comparisons that must differ amount to exactly one pointer being set; both set or
        // both null fails.
        EXPECT_NE(tool.handler == nullptr, tool.picture == nullptr);
        // Ties the kind of handler to the name, so a new picture tool has to start with "render_"
        // and no other tool may.
        EXPECT_EQ(tool.picture != nullptr, tool.name.startsWith(QLatin1String("render_")));
    }
}

TEST(ToolCatalogue, ActionsAreListedInOrderAndCompareCaseSensitively)
{
    const ToolSpec *edit = findTool("edit");
    // These are the values "op" takes, twenty as in the tool table. The schema tests repeat the
    // list as an enum in the same order.
    EXPECT_EQ(edit->actions,
              QStringList({"cut", "copy", "paste", "mix_paste", "delete", "crop", "silence", "insert_silence",
                           "reverse", "invert", "trim_silence", "delete_silence", "fade_in", "fade_out", "gain",
                           "normalize", "convert", "heal", "copy_to_new", "paste_to_new"}));
    EXPECT_TRUE(edit->hasAction("cut"));
    EXPECT_FALSE(edit->hasAction("Cut"));
    EXPECT_TRUE(findTool("markers")->hasAction("list"));
    EXPECT_FALSE(findTool("markers")->hasAction("List"));
    EXPECT_FALSE(findTool("markers")->hasAction(""));
    // Whole names count: "ripple" is the start of an accepted action and is still refused.
    EXPECT_TRUE(findTool("clips")->hasAction("ripple_delete"));
    EXPECT_FALSE(findTool("clips")->hasAction("ripple"));
    EXPECT_FALSE(findTool("save")->hasAction("save")) << "a tool without actions accepts none";
}

TEST(ToolCatalogue, RackToolsShareTheirTailAndActions)
{
    const ToolSpec *track = findTool("track_effects");
    const ToolSpec *clip = findTool("clip_effects");
    EXPECT_EQ(paramNames(*track).mid(0, 2), QStringList({"session", "track"}));
    EXPECT_EQ(paramNames(*clip).mid(0, 2), QStringList({"session", "clip"}));
    ASSERT_EQ(track->params.size(), clip->params.size());
    // Starts at 2 because the first two keys name the session and the owner, "track" or "clip",
    // and differ between the tools. From "action" to "output_gain_db" the name, type and
    // description must agree, so a change to one rack tool has to be made in both.
    for (int i = 2; i < track->params.size(); ++i) {
        SCOPED_TRACE(track->params[i].name.toStdString());
        EXPECT_EQ(track->params[i].name, clip->params[i].name);
        EXPECT_EQ(track->params[i].type, clip->params[i].type);
        EXPECT_EQ(track->params[i].description, clip->params[i].description);
    }
    EXPECT_EQ(track->params[2].name, "action");
    EXPECT_EQ(track->params.last().name, "output_gain_db");
    EXPECT_EQ(track->actions, clip->actions);
}

TEST(ToolCatalogue, StandardRowsReadTheSameInEveryTool)
{
    // A key named "file" or "session" has to mean the same thing wherever it appears, and this
    // wording is what each occurrence is held to. A tool that needs a different meaning, such as a
    // file on disk, has to use another name, as open_file does with "path".
    const QHash<QString, ToolParam> standard{
        {"file", ToolParam("file", "string",
                           "The open audio file: its handle (\"w1\") or name. Default: the active file.", false)},
        {"session", ToolParam("session", "string",
                              "The open multitrack session: its handle (\"s1\") or name. Default: the active session.",
                              false)},
    };
    int seen = 0;
    for (const ToolSpec &tool : toolCatalogue())
        for (const ToolParam &param : tool.params) {
            if (!standard.contains(param.name))
                continue;
            SCOPED_TRACE(tool.name.toStdString() + " " + param.name.toStdString());
            const ToolParam &expected = standard[param.name];
            EXPECT_EQ(param.type, expected.type);
            EXPECT_EQ(param.required, expected.required);
            EXPECT_EQ(param.description, expected.description);
            ++seen;
        }
    EXPECT_GT(seen, 30);
}
