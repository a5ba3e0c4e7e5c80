/*
 * Builds the plain-text reference of the program from its catalogues. vocabularyText joins a fixed
 * introduction, one entry for each tool, one for each option group and finally the effect help.
 * The effect help walks the effect catalog and closes with the rack presets, describing each
 * parameter through paramDoc. The append helpers all write to the end of one string passed by
 * reference, so the order of the calls is the order of the text. The catalog has to be filled
 * before it is walked, which the effectHelpText without arguments sees to.
 */
#include "headless/HelpTexts.h"

#include "core/NumberText.h"
#include "dsp/fx/BuiltinEffects.h"
#include "headless/TimeContext.h"
#include "headless/ToolCatalogue.h"

#include <QStringList>

#include <cmath>

namespace cv::headless {

namespace {

// vocabularyText replaces %LIMIT% with the current length limit, so the marker must stay spelt
// exactly so. The text ends with the heading TOOLS and one line break, as each tool entry begins
// with its own blank line.
const char *const kVocabularyHead =
    "WAVELARK VOCABULARY\n"
    "\n"
    "OPEN ITEMS. Any number of audio files (handles w1, w2 ...) and multitrack sessions (s1 ...) can be open; "
    "one is active. Tools take \"file\" / \"session\" (a handle or a name) and default to the active one.\n"
    "\n"
    "TIMES. A number is a count of sample frames. A string is seconds (\"12.5s\"), milliseconds (\"250ms\"), "
    "samples (\"48000smp\"), a clock time (\"1:02.500\", \"1:00:00\"), \"start\", \"end\", or the name of a marker "
    "(its start; \"NAME.end\" its end). Durations take the same forms. Session times are frames at the session "
    "rate.\n"
    "RANGES. [start, end], the name of a range marker, \"all\", or \"selection\".\n"
    "LENGTHS. A file grows to at most %LIMIT%: an edit, effect (a stretch, a tail), generate or paste whose "
    "result would be longer is refused before anything changes.\n"
    "LEVELS. Numbers in dB (dBFS for absolute levels; -144 or lower = silence). Pan is -1 (left) .. 1 (right).\n"
    "CHANNELS. \"all\", or a list of channel numbers (1 = first) or names (\"L\", \"R\", \"C\", \"LFE\", \"Ls\", "
    "\"Rs\").\n"
    "FREQUENCY BANDS. low_hz + high_hz with a range make a spectral rectangle: effects, gain and delete then "
    "change only that band.\n"
    "\n"
    "RULES. Every editing call is one undo step; a call that fails changes nothing; batch makes several calls "
    "one step. Unknown keys are errors that list the accepted keys. A cancelled call (MCP "
    "notifications/cancelled) stops at once, gets no reply and leaves files, items and undo as they were; the "
    "server answers the next request straight away. A call that has already written a file or saved an item when "
    "the cancel comes runs to its end and answers: the cancel came too late. SDK clients drop such an answer, as "
    "it comes for a request they gave up: after any cancel, look again (list_open, file_info). Files on disk are "
    "only written by save, export_file, "
    "mixdown, bounce, markers export_ranges, batch_process, match_loudness, render_* with output_path and "
    "presets / favorites save. A target of \"-\" is standard output, as /dev/stdout (in a run: the server "
    "refuses both, its standard output carries the protocol). The server ends when its input ends (after "
    "answering what it read) or on SIGTERM, SIGINT or SIGHUP (cancelling the running call at once); its "
    "temporary files go with it.\n"
    "\n"
    "TOOLS\n";

// Explains the layout that appendEffect and effectFlags produce, so a change to a line's format or
// to a flag there needs a change here.
const char *const kEffectHelpHead =
    "EFFECTS (apply_effect, apply_rack, track_effects, clip_effects, presets, favorites)\n"
    "Each effect: id - name [flags]: what it does; then its parameters (id: range and unit, default) and "
    "factory presets.\n"
    "Flags: offline = whole-range effect, not usable in a rack; changes length.\n";

// Six significant digits in the general form, no trailing zeros: 0.5, 20000, 1e+06.
QString shortNumber(double value)
{
    return core::numberText(value, 'g', 6);
}

QString unitSuffix(core::ParamUnit unit)
{
    // The space comes with the unit, so the suffix can follow a number directly: a unit text "ms"
    // makes 0..500 read "0..500 ms", while a parameter with no unit text ends at the number with
    // no stray space.
    const QString text = core::unitText(unit);
    return text.isEmpty() ? QString() : QLatin1Char(' ') + text;
}

QString helpQuotedList(const QStringList &items)
{
    // Puts each item in quotes and joins them with commas, so items A and B read "A", "B". Quotes
    // inside an item are not escaped.
    QStringList quoted;
    quoted.reserve(items.size());
    for (const QString &item : items)
        quoted.append(QLatin1Char('"') + item + QLatin1Char('"'));
    return quoted.join(QStringLiteral(", "));
}

// The choice the default stands for; nothing when the default names no choice (NaN
// or an index off the list must not pick one).
QString defaultChoice(const core::ParamSpec &param)
{
    // The fraction is cut off, not rounded: 1.9 picks choice 1, and -0.5 becomes minus zero, which
    // passes the test and picks choice 0. The range has to be checked on the double, because
    // converting NaN or a value too large for int is undefined.
    const double index = std::trunc(param.defaultValue);
    if (!std::isfinite(index) || index < 0 || index >= double(param.choices.size()))
        return {};
    return param.choices.at(int(index));
}

QString groupKeysLine(const QString &group)
{
    // Both texts go into one arg call, which fills the places in a single pass, so a per cent sign
    // and digit inside a key would not be taken for a place.
    return QStringLiteral("    + the keys of \"%1\": %2\n").arg(group, groupKeys(group).join(QStringLiteral(", ")));
}

void appendTool(QString &text, const ToolSpec &tool)
{
    // Name and description are filled in together for the same reason: a "%2" in the name stays as
    // it is.
    text += QStringLiteral("\n%1 - %2\n").arg(tool.name, tool.description);
    for (const ToolParam &param : tool.params) {
        text += QStringLiteral("    ") + param.name;
        if (param.required)
            text += QStringLiteral(" (required)");
        if (!param.description.isEmpty())
            text += QStringLiteral(": ") + param.description;
        text += QLatin1Char('\n');
    }
    // Shared keys are listed by group name and key only. Their descriptions stand once, under
    // OBJECTS, which appendGroup writes.
    for (const QString &group : tool.groups)
        text += groupKeysLine(group);
}

void appendGroup(QString &text, const OptionGroup &group)
{
    text += QStringLiteral("\n%1 - %2\n").arg(group.name, group.description);
    // Laid out like the parameters of a tool, but without the "(required)" mark.
    for (const ToolParam &field : group.fields) {
        text += QStringLiteral("    ") + field.name;
        if (!field.description.isEmpty())
            text += QStringLiteral(": ") + field.description;
        text += QLatin1Char('\n');
    }
    // An included group gets one line with its keys, not its full entry.
    for (const QString &included : group.includes)
        text += groupKeysLine(included);
}

QString effectFlags(const core::EffectDescriptor &effect)
{
    // An effect can carry both flags, giving " [offline, changes length]". The leading space
    // belongs to the result, so an effect with no flags has its colon right after the name.
    QStringList flags;
    if (!effect.realtime)
        flags.append(QStringLiteral("offline"));
    if (effect.changesLength)
        flags.append(QStringLiteral("changes length"));
    return flags.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(flags.join(QStringLiteral(", ")));
}

void appendEffect(QString &text, const core::EffectDescriptor &effect)
{
    text += QStringLiteral("%1 - %2%3: %4\n").arg(effect.id, effect.name, effectFlags(effect), effect.description);
    for (const core::ParamSpec &param : effect.parameters)
        text += QStringLiteral("    %1 (%2): %3\n").arg(param.id, param.label, paramDoc(param));
    // The line is left out for an effect with no presets, rather than printed empty.
    if (!effect.presets.isEmpty()) {
        QStringList names;
        for (const core::EffectPreset &preset : effect.presets)
            names.append(preset.name);
        text += QStringLiteral("    presets: %1\n").arg(helpQuotedList(names));
    }
}

void appendRackPresets(QString &text, const QList<dsp::fx::ChainPreset> &rackPresets)
{
    text += QStringLiteral("\n== Rack presets (apply_rack rack_preset, batch_process rack_preset) ==\n");
    for (const dsp::fx::ChainPreset &preset : rackPresets) {
        // The effect ids keep the order of the steps, so a chain of a, then b, then c reads "a > b
        // > c".
        QStringList ids;
        for (const dsp::fx::ChainStep &step : preset.steps)
            ids.append(step.effectId);
        text += QStringLiteral("\"%1\": %2 (%3)\n")
                    .arg(preset.name, preset.description, ids.join(QStringLiteral(" > ")));
    }
}

} // namespace

QString vocabularyText()
{
    // A plain replace is used for the limit, and the head is otherwise taken over as it stands.
    QString text = QString::fromUtf8(kVocabularyHead).replace(QStringLiteral("%LIMIT%"), lengthLimitText());
    for (const ToolSpec &tool : toolCatalogue())
        appendTool(text, tool);
    text += QStringLiteral("\nOBJECTS\n");
    for (const OptionGroup &group : optionGroups())
        appendGroup(text, group);
    text += QLatin1Char('\n');
    // The overload without arguments is called, so the effects are registered before they are
    // listed.
    text += effectHelpText();
    return text;
}

QString effectHelpText()
{
    // This must come before the catalog is read below, or a first call could list no effects.
    dsp::fx::registerBuiltinEffects();
    return effectHelpText(core::EffectCatalog::instance(), dsp::fx::builtinChainPresets());
}

QString effectHelpText(const core::EffectCatalog &catalog, const QList<dsp::fx::ChainPreset> &rackPresets)
{
    QString text = QString::fromUtf8(kEffectHelpHead);
    // Starts empty so that the first effect gets a heading. Only neighbours are compared: effects
    // of categories A, A, B, A give the headings A, B, A, as the order of the catalog is kept and
    // nothing is grouped.
    QString previousCategory;
    for (const core::EffectDescriptor *effect : catalog.all()) {
        const QString category = core::categoryName(effect->category);
        if (category != previousCategory)
            text += QStringLiteral("\n== %1 ==\n").arg(category);
        previousCategory = category;
        appendEffect(text, *effect);
    }
    appendRackPresets(text, rackPresets);
    return text;
}

QString paramDoc(const core::ParamSpec &param)
{
    switch (param.kind) {
    case core::ParamKind::Integer:
        return QStringLiteral("integer %1..%2%3, default %4")
            .arg(shortNumber(param.minimum), shortNumber(param.maximum), unitSuffix(param.unit),
                 shortNumber(param.defaultValue));
    case core::ParamKind::Toggle:
        // A toggle is stored as a number and counts as on from 0.5 upwards: 0.5 reads "true", 0.49
        // "false".
        return QStringLiteral("true / false, default %1")
            .arg(param.defaultValue >= 0.5 ? QStringLiteral("true") : QStringLiteral("false"));
    case core::ParamKind::Choice:
        // A default that names no choice is shown as an empty pair of quotes, since defaultChoice
        // then gives an empty string.
        return QStringLiteral("one of %1 (or its index), default \"%2\"")
            .arg(helpQuotedList(param.choices), defaultChoice(param));
    case core::ParamKind::Curve:
        return QStringLiteral("curve: a list of [x, y] points");
    case core::ParamKind::Data:
        return QStringLiteral("data: a noise print handle (\"np1\", from noise_print) or the path of a file (an "
                              "impulse response WAV, a saved print)");
    // Every other kind is a plain number and reads like Integer without that word.
    default:
        return QStringLiteral("%1..%2%3, default %4")
            .arg(shortNumber(param.minimum), shortNumber(param.maximum), unitSuffix(param.unit),
                 shortNumber(param.defaultValue));
    }
}

} // namespace cv::headless
