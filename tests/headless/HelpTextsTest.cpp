/*
 * Pins down the wording and order of the generated help, from the summary of one parameter up to
 * the whole vocabulary. The first two tests build parameter specs and effect descriptors by hand,
 * so their expected text is complete and fixed; the others run over the process's own effect
 * catalog and the tool catalogue. Those longer texts are checked by an exact opening, by excerpts,
 * and by a search position that moves forward from entry to entry, which shows the order without
 * spelling out the whole text. Rewording a sentence or heading quoted here means changing it in
 * both places.
 */
#include "headless/HelpTexts.h"

#include "headless/ToolCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv;
using namespace cv::headless;

namespace {

// Fills the fields directly, so a default outside the range, NaN or an unknown kind reaches
// paramDoc as written. The id and label can be the same for every case because paramDoc returns
// neither: the effect listing puts them in front, as in "gain (Gain): -60..0 dB, default -20".
core::ParamSpec spec(core::ParamKind kind, double minimum, double maximum, double defaultValue,
                     core::ParamUnit unit = core::ParamUnit::None, const QStringList &choices = {})
{
    core::ParamSpec param;
    param.id = "p";
    param.label = "P";
    param.kind = kind;
    param.minimum = minimum;
    param.maximum = maximum;
    param.defaultValue = defaultValue;
    param.unit = unit;
    param.choices = choices;
    return param;
}

// Derives the description from the name, so the expected listing can be worked out by eye: "Plain
// A" gives "Plain A does a thing." Parameters, flags and presets keep the descriptor's own
// defaults until a test changes them.
core::EffectDescriptor effect(const QString &id, const QString &name, core::EffectCategory category)
{
    return core::EffectDescriptor(id, name, category, name + " does a thing.");
}

} // namespace

TEST(HelpTexts, ParamDocSummarisesEachKind)
{
    // NaN compares false with everything, so a bounds check that only rejects "below 0" or "past
    // the last" would let it through as an index. The expected default for it is an empty name.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QStringList abc{"A", "B", "C"};
    // Choice texts differ only in the name of the default, which each case appends. The minimum
    // and maximum are not printed for this kind.
    const std::string oneOfAbc = "one of \"A\", \"B\", \"C\" (or its index), default ";
    struct Case {
        core::ParamSpec param;
        std::string doc;
    };
    // The edges matter most here. Numbers keep six significant digits, so 1/3 reads 0.333333 and
    // 1e6 reads 1e+06. A toggle is on from 0.5 upwards. A choice default is cut down to a whole
    // index, so 2.9 picks "C", while 3, -1 and NaN name nothing. An unknown unit prints no suffix,
    // and an unknown kind reads like a continuous one. Curve and data texts leave out range and
    // default.
    const Case cases[] = {
        {spec(core::ParamKind::Continuous, -60, 0, -20, core::ParamUnit::Decibels), "-60..0 dB, default -20"},
        {spec(core::ParamKind::Integer, 1, 8, 2), "integer 1..8, default 2"},
        {spec(core::ParamKind::Integer, 0, 100, 10, core::ParamUnit::Percent), "integer 0..100 %, default 10"},
        {spec(core::ParamKind::Continuous, 20, 20000, 1000, core::ParamUnit::Hertz), "20..20000 Hz, default 1000"},
        {spec(core::ParamKind::Continuous, 0.1, 1e6, 0.5, core::ParamUnit::Milliseconds), "0.1..1e+06 ms, default 0.5"},
        {spec(core::ParamKind::Continuous, 0, 1, 1.0 / 3.0), "0..1, default 0.333333"},
        {spec(core::ParamKind::Continuous, 1, 20, 4, core::ParamUnit::Ratio), "1..20 :1, default 4"},
        {spec(core::ParamKind::Continuous, -180, 180, 0, core::ParamUnit::Degrees), "-180..180 \u00B0, default 0"},
        {spec(core::ParamKind::Continuous, 0, 1, 0, core::ParamUnit(42)), "0..1, default 0"},
        {spec(core::ParamKind(7), 0, 2, 1), "0..2, default 1"},
        {spec(core::ParamKind::Toggle, 0, 1, 0.5), "true / false, default true"},
        {spec(core::ParamKind::Toggle, 0, 1, 0.49), "true / false, default false"},
        {spec(core::ParamKind::Choice, 0, 2, 1, core::ParamUnit::None, abc), oneOfAbc + "\"B\""},
        {spec(core::ParamKind::Choice, 0, 2, 2.9, core::ParamUnit::None, abc), oneOfAbc + "\"C\""},
        {spec(core::ParamKind::Choice, 0, 2, 3, core::ParamUnit::None, abc), oneOfAbc + "\"\""},
        {spec(core::ParamKind::Choice, 0, 2, -1, core::ParamUnit::None, abc), oneOfAbc + "\"\""},
        {spec(core::ParamKind::Choice, 0, 2, nan, core::ParamUnit::None, abc), oneOfAbc + "\"\""},
        {spec(core::ParamKind::Curve, 0, 1, 0), "curve: a list of [x, y] points"},
        {spec(core::ParamKind::Data, 0, 1, 0),
         "data: a noise print handle (\"np1\", from noise_print) or the path of a file (an impulse response WAV, a "
         "saved print)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        // toStdString gives UTF-8, so the degree sign in the table matches only if the compiler
        // also stores narrow literals as UTF-8.
        EXPECT_EQ(paramDoc(c.param).toStdString(), c.doc);
    }
}

TEST(HelpTexts, EffectHelpListsEffectsUnderCategoryHeadingsThenRackPresets)
{
    // A catalog of its own keeps the expected text independent of the built-in effects.
    core::EffectCatalog catalog;
    // Its preset list is left untouched and the listing still shows "(Default)": a new descriptor
    // already carries that one preset.
    core::EffectDescriptor plain = effect("plainA", "Plain A", core::CategoryAmplitude);
    plain.parameters = {core::ParamSpec::number("gain", "Gain", -60, 0, -20, core::ParamUnit::Decibels)};
    core::EffectDescriptor offline = effect("longB", "Long B", core::CategoryDynamics);
    // Not being realtime is what prints as "offline"; together with the next line it shows two
    // flags joined by a comma in one pair of brackets.
    offline.realtime = false;
    offline.changesLength = true;
    // Appended after the preset the descriptor starts with, hence "(Default)" first and "Fast"
    // second.
    offline.presets.append(core::EffectPreset("Fast", {}));
    core::EffectDescriptor later = effect("plainC", "Plain C", core::CategoryAmplitude);
    later.changesLength = true;
    // With no presets left, the listing drops the whole presets line instead of printing an empty
    // one.
    later.presets.clear();
    catalog.add(plain);
    catalog.add(offline);
    // Shares its category with the first effect but is added after one of another category.
    // Effects are listed in the order they were added and a heading is written when the category
    // changes, so the Amplitude heading is expected twice.
    catalog.add(later);
    // The preset's effects are printed by id in chain order, joined as "plainA > plainC".
    const QList<dsp::fx::ChainPreset> rack{{"Both", "Two plain ones.", {{"plainA", {}}, {"plainC", {}}}}};

    EXPECT_EQ(effectHelpText(catalog, rack).toStdString(),
              "EFFECTS (apply_effect, apply_rack, track_effects, clip_effects, presets, favorites)\n"
              "Each effect: id - name [flags]: what it does; then its parameters (id: range and unit, default) and "
              "factory presets.\n"
              "Flags: offline = whole-range effect, not usable in a rack; changes length.\n"
              "\n== Amplitude and Compression ==\n"
              "plainA - Plain A: Plain A does a thing.\n"
              "    gain (Gain): -60..0 dB, default -20\n"
              "    presets: \"(Default)\"\n"
              "\n== Dynamics ==\n"
              "longB - Long B [offline, changes length]: Long B does a thing.\n"
              "    presets: \"(Default)\", \"Fast\"\n"
              "\n== Amplitude and Compression ==\n"
              "plainC - Plain C [changes length]: Plain C does a thing.\n"
              "\n== Rack presets (apply_rack rack_preset, batch_process rack_preset) ==\n"
              "\"Both\": Two plain ones. (plainA > plainC)\n");
}

TEST(HelpTexts, EffectHelpOfTheProcessCoversTheBuiltInCatalog)
{
    const QString text = effectHelpText();
    const QList<const core::EffectDescriptor *> effects = core::EffectCatalog::instance().all();
    // With an empty catalog the loop below would check nothing and still pass.
    ASSERT_FALSE(effects.isEmpty());
    EXPECT_TRUE(text.startsWith("EFFECTS (apply_effect, apply_rack, track_effects, clip_effects, presets, favorites)\n"));
    qsizetype at = 0;
    for (const core::EffectDescriptor *descriptor : effects) {
        SCOPED_TRACE(descriptor->id.toStdString());
        // The line break in front and the " - " behind tie the match to a heading line: parameter
        // lines are indented, and an id that merely begins another id does not match.
        const qsizetype found = text.indexOf("\n" + descriptor->id + " - " + descriptor->name, at);
        EXPECT_GT(found, at) << "listed in registration order";
        // A missing effect gives -1 and fails the check above; keeping the larger value holds the
        // place, so the remaining effects are still tested against the last good position.
        at = std::max(at, found);
    }
    // Searched from the start of the text, so its first occurrence must lie behind the last effect
    // found.
    EXPECT_GT(text.indexOf("\n== Rack presets (apply_rack rack_preset, batch_process rack_preset) ==\n"), at);
}

TEST(HelpTexts, VocabularyOpensWithTheConventions)
{
    // Ends after the heading line of the second tool, so one whole tool entry is covered, with a
    // required and an optional parameter. The length limit can be recalculated: 4294967295 frames
    // / 48000 is about 89478 seconds, which is 24:51:18.
    const QString head =
        "WAVELARK VOCABULARY\n"
        "\n"
        "OPEN ITEMS. Any number of audio files (handles w1, w2 ...) and multitrack sessions (s1 ...) can be open; "
        "one is active. Tools take \"file\" / \"session\" (a handle or a name) and default to the active one.\n"
        "\n"
        "TIMES. A number is a count of sample frames. A string is seconds (\"12.5s\"), milliseconds (\"250ms\"), "
        "samples (\"48000smp\"), a clock time (\"1:02.500\", \"1:00:00\"), \"start\", \"end\", or the name of a "
        "marker (its start; \"NAME.end\" its end). Durations take the same forms. Session times are frames at the "
        "session rate.\n"
        "RANGES. [start, end], the name of a range marker, \"all\", or \"selection\".\n"
        "LENGTHS. A file grows to at most 4294967295 frames (24:51:18 at 48 kHz): an edit, effect (a stretch, a "
        "tail), generate or paste whose result would be longer is refused before anything changes.\n"
        "LEVELS. Numbers in dB (dBFS for absolute levels; -144 or lower = silence). Pan is -1 (left) .. 1 (right).\n"
        "CHANNELS. \"all\", or a list of channel numbers (1 = first) or names (\"L\", \"R\", \"C\", \"LFE\", "
        "\"Ls\", \"Rs\").\n"
        "FREQUENCY BANDS. low_hz + high_hz with a range make a spectral rectangle: effects, gain and delete then "
        "change only that band.\n"
        "\n"
        "RULES. Every editing call is one undo step; a call that fails changes nothing; batch makes several calls "
        "one step. Unknown keys are errors that list the accepted keys. A cancelled call (MCP "
        "notifications/cancelled) stops at once, gets no reply and leaves files, items and undo as they were; the "
        "server answers the next request straight away. A call that has already written a file or saved an item when "
        "the cancel comes runs to its end and answers: the cancel came too late. SDK clients drop such an answer, "
        "as it comes for a request they gave up: after any cancel, look again (list_open, file_info). Files on disk "
        "are only written by save, export_file, "
        "mixdown, bounce, markers export_ranges, batch_process, match_loudness, render_* with output_path and "
        "presets / favorites save. A target of \"-\" is standard output, as /dev/stdout (in a run: the server "
        "refuses both, its standard output carries the protocol). The server ends when its input ends (after answering what it read) or on "
        "SIGTERM, SIGINT or SIGHUP (cancelling the running call at once); its temporary files go with it.\n"
        "\n"
        "TOOLS\n"
        "\n"
        "open_file - Opens an audio file (or the audio of a video file) as a Waveform document over the file itself; "
        "nothing is copied or changed on disk. Answers with its handle (w1, w2 ...) and facts. A file that is already "
        "open is activated.\n"
        "    path (required): The file.\n"
        "    raw: Read the file as headerless PCM: {sample_rate, channel_count, encoding, byte_order, offset}.\n"
        "\n"
        "new_file - A new empty audio file in memory (nothing is written until save).\n";
    // If the vocabulary were shorter than the expected opening, left would return all of it and
    // the comparison would fail.
    EXPECT_EQ(vocabularyText().left(head.size()).toStdString(), head.toStdString());
}

TEST(HelpTexts, VocabularyListsToolsThenObjectsThenEffects)
{
    const QString text = vocabularyText();
    // Every tool and then every group, each once, in catalogue order.
    qsizetype at = 0;
    for (const ToolSpec &tool : toolCatalogue()) {
        SCOPED_TRACE(tool.name.toStdString());
        // The search starts at the beginning of the previous entry, not behind it. For a tool
        // without parameters the line break that ends its heading is also the first of the two
        // before the next entry, and skipping past it would miss that entry.
        const qsizetype found = text.indexOf("\n\n" + tool.name + " - " + tool.description + "\n", at);
        EXPECT_GT(found, at);
        at = std::max(at, found);
    }
    const qsizetype objects = text.indexOf("\n\nOBJECTS\n");
    // The heading is looked up in the whole text, so this fails if it is absent (-1) or stands
    // before the last tool.
    EXPECT_GT(objects, at);
    // Groups are searched from the heading on, so a tool entry above it cannot stand in for one.
    at = objects;
    for (const OptionGroup &group : optionGroups()) {
        SCOPED_TRACE(group.name.toStdString());
        const qsizetype found = text.indexOf("\n\n" + group.name + " - " + group.description + "\n", at);
        EXPECT_GT(found, at);
        at = std::max(at, found);
    }
    // Then the effects, under their heading, closing with the rack presets.
    const qsizetype effects =
        text.indexOf("\n\nEFFECTS (apply_effect, apply_rack, track_effects, clip_effects, presets, favorites)\n");
    // Here the position is that of the last group, so the effects must follow every object found.
    EXPECT_GT(effects, at);
    EXPECT_GT(text.indexOf("\n\n== Rack presets (apply_rack rack_preset, batch_process rack_preset) ==\n"), effects);

    // A tool without parameters is its heading alone; parameters without a description
    // are their name alone; groups are spelt out after the own keys.
    const char *const excerpts[] = {
        "\nlist_open - Everything that is open (handles, names, paths, modified), the active item, the captured noise "
        "prints and the export formats this computer can write.\n\nfile_info - ",
        "\n    all: Save everything that is modified.\n"
        "    overwrite: false (default): an existing file other than the item's own is not replaced.\n"
        "    + the keys of \"export\": format, codec, sample_rate, channel_count, bits, float, bitrate, dither, "
        "compression, resample_quality\n\nexport_file - ",
        "\n    clip (required): The clip.\n    envelope: ",
        "\n    action: get (default) or set.\n    title: set: the title tag (\"\" clears it).\n    artist: set: the "
        "artist tag.\n",
        "\n\nfavorite_step - One step of a favorite (favorites save): an effect, a rack, an edit or a conversion\n"
        "    rack: A list of rack_effect objects: the step applies them as one rack.\n",
        "    tail: \"cut\" (default), \"extend\" or \"mix\": what happens to a reverb / delay tail.\n"
        "    + the keys of \"rack_effect\": effect, params, preset, bypass, mix\n\nconvert - ",
        "\n\nscript.call - One step of an `wavelark-cli run` script\n    tool: The name of a tool.\n"
        "    arguments: The tool's arguments; \"${NAME}\" stands for a value kept by \"save\".\n"
        "    save: {\"NAME\": \"path.in.result\"}: keeps a value of the result as ${NAME} for later steps.\n\nEFFECTS (",
    };
    // Excerpts are checked for presence alone, in no order. Several run on into the start of the
    // next entry, which also shows that nothing stands between the two; the last one ends at the
    // effects heading, making script.call the final object.
    for (const char *excerpt : excerpts)
        EXPECT_TRUE(text.contains(QString::fromUtf8(excerpt))) << excerpt;
}
