/*
 * Checks how effect parameters are described, corrected and looked up. A ParamSpec holds a kind,
 * range and default, and its clamp turns a raw number into one the kind allows; an
 * EffectDescriptor gathers specs with presets, and normalizeParams fits a whole value set to them.
 * The catalog stores descriptors by id and hands out pointers, so addresses are compared as well
 * as contents. Condition strings are evaluated against a set of numbers and decide whether a
 * parameter is shown.
 */
#include "core/EffectCatalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv::core;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}

TEST(ParamSpec, ClampValueByKind)
{
    // With a step of 0.25 a value goes to the nearest multiple: 0.6 is 2.4 steps and falls to 0.5,
    // 0.63 is 2.52 steps and rises to 0.75. The default 0.25 differs from both ends of the range,
    // so a NaN that came back as a bound would be noticed.
    ParamSpec stepped = ParamSpec::number("mix", "Mix", 0.0, 1.0, 0.25);
    stepped.step = 0.25;
    const ParamSpec integer = ParamSpec::integer("count", "Count", -10, 10, 4);
    const ParamSpec toggle = ParamSpec::toggle("link", "Link", true);
    const ParamSpec choice = ParamSpec::choice("mode", "Mode", {"A", "B", "C"}, 1);
    ParamSpec bareChoice = choice;
    // Without texts there is no last index to cap at, so the bound comes from maximum: 9 becomes
    // 4. With the three texts in place the cap is index 2.
    bareChoice.choices.clear();
    bareChoice.maximum = 4.0;
    ParamSpec shiftedChoice = choice;
    shiftedChoice.minimum = 1.0; // a choice's minimum plays no part
    const ParamSpec curve = ParamSpec::curve("shape", "Shape");
    ParamSpec data;
    data.kind = ParamKind::Data;
    // The minimum lies above the maximum here. std::clamp is undefined for such bounds, so the
    // case pins a definite result: 9 gives 5.
    ParamSpec inverted = ParamSpec::number("odd", "Odd", 5.0, -5.0, 0.0);

    struct Case {
        const char *what;
        const ParamSpec *spec;
        double in;
        double out;
    };
    const Case cases[] = {
        {"step snaps down", &stepped, 0.6, 0.5},
        {"step snaps up", &stepped, 0.63, 0.75},
        {"NaN gives default", &stepped, kNaN, 0.25},
        {"above range", &stepped, 7.0, 1.0},
        {"-inf", &stepped, -kInf, 0.0},
        {"integer half away from zero", &integer, 2.5, 3.0},
        {"integer negative half", &integer, -2.5, -3.0},
        {"integer above range", &integer, 11.2, 10.0},
        {"integer NaN", &integer, kNaN, 4.0},
        {"toggle below half", &toggle, 0.49, 0.0},
        {"toggle at half", &toggle, 0.5, 1.0},
        {"toggle NaN takes default on", &toggle, kNaN, 1.0},
        {"choice past last", &choice, 7.0, 2.0},
        {"choice negative", &choice, -3.0, 0.0},
        {"choice rounds", &choice, 1.5, 2.0},
        {"choice without texts caps at maximum", &bareChoice, 9.0, 4.0},
        {"choice ignores minimum", &shiftedChoice, 0.0, 0.0},
        {"curve unchanged", &curve, 42.5, 42.5},
        {"data unchanged", &data, -3.0, -3.0},
        {"inverted range stays finite", &inverted, 9.0, 5.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(c.spec->clampValue(c.in), c.out);
        EXPECT_DOUBLE_EQ(clampValue(*c.spec, c.in), c.out);
    }
}

TEST(ParamSpec, Builders)
{
    const ParamSpec choice = ParamSpec::choice("type", "Type", {"1", "2", "3", "4", "5", "6", "7"}, 3, "Advanced");
    EXPECT_EQ(choice.kind, ParamKind::Choice);
    // Choice values are zero-based indexes, so seven texts give a maximum of 6, and the default 3
    // selects the text "4".
    EXPECT_EQ(choice.maximum, 6.0);
    EXPECT_EQ(choice.defaultValue, 3.0);
    EXPECT_EQ(choice.group, "Advanced");
    EXPECT_FALSE(choice.automatable);

    const ParamSpec on = ParamSpec::toggle("sync", "Sync", true);
    EXPECT_EQ(on.kind, ParamKind::Toggle);
    EXPECT_EQ(on.defaultValue, 1.0);
    EXPECT_EQ(ParamSpec::toggle("sync", "Sync", false).defaultValue, 0.0);

    const ParamSpec integer = ParamSpec::integer("bands", "Bands", 1, 30, 10, ParamUnit::None);
    EXPECT_EQ(integer.kind, ParamKind::Integer);
    EXPECT_EQ(integer.step, 1.0);
    EXPECT_EQ(integer.logarithmic, 0);
    EXPECT_EQ(integer.clampValue(4.4), 4.0);

    const ParamSpec freq = ParamSpec::logNumber("freq", "Frequency", 20.0, 20000.0, 1000.0, ParamUnit::Hertz);
    EXPECT_EQ(freq.kind, ParamKind::Continuous);
    EXPECT_EQ(freq.logarithmic, 1);
    EXPECT_EQ(freq.unit, ParamUnit::Hertz);
    EXPECT_TRUE(freq.automatable);
    EXPECT_TRUE(freq.visibleWhen.isEmpty());

    const ParamSpec curve = ParamSpec::curve("points", "Points");
    EXPECT_EQ(curve.kind, ParamKind::Curve);
    EXPECT_FALSE(curve.automatable);

    // The wrappers nest because each returns a spec. freq is const and keeps its own flag, while
    // the result carries over its id.
    const ParamSpec hidden = ParamSpec::shownWhen(ParamSpec::notAutomatable(freq), "mode=1");
    EXPECT_FALSE(hidden.automatable);
    EXPECT_EQ(hidden.visibleWhen, "mode=1");
    EXPECT_EQ(hidden.id, "freq");
}

TEST(EffectPreset, PairsAndDefault)
{
    const EffectPreset preset("Loud", {{"gain", 3.0}, {"mix", 0.5}, {"gain", 6.0}});
    EXPECT_EQ(preset.name, "Loud");
    EXPECT_EQ(preset.values.numbers.size(), 2);
    EXPECT_EQ(preset.values.number("gain"), 6.0);

    const EffectPreset def = EffectPreset::defaultPreset();
    EXPECT_EQ(def.name, "(Default)");
    // Empty values are enough for a default preset, because normalizeParams fills each absent
    // number from its spec.
    EXPECT_EQ(def.values, ParamValues{});

    const EffectDescriptor descriptor("amplify", "Amplify", CategoryAmplitude, "Changes the level.");
    ASSERT_EQ(descriptor.presets.size(), 1);
    EXPECT_EQ(descriptor.presets.first(), def);
    EXPECT_TRUE(descriptor.realtime);
    EXPECT_FALSE(descriptor.changesLength || descriptor.sideChain || descriptor.offlineQuality);
    // The constructor sets neither factory, so code holding a descriptor has to test one before
    // calling it.
    EXPECT_FALSE(descriptor.makeProcessor);
    EXPECT_FALSE(descriptor.makeOffline);
}

TEST(EffectCatalog, NormalizeParams)
{
    EffectDescriptor descriptor("eq", "EQ", CategoryFilterEq, {});
    descriptor.parameters = {
        ParamSpec::number("gain", "Gain", -24.0, 24.0, 0.0, ParamUnit::Decibels),
        ParamSpec::choice("mode", "Mode", {"A", "B"}, 1),
        ParamSpec::curve("shape", "Shape"),
    };
    ParamSpec data;
    data.id = "impulse";
    data.kind = ParamKind::Data;
    descriptor.parameters.append(data);

    // Absent numbers are filled with their defaults, but an absent curve or data block stays
    // absent, so readers of the result must handle a missing entry for those kinds.
    const ParamValues defaults = normalizeParams(descriptor, {});
    EXPECT_EQ(defaults.numbers, (QHash<QString, double>{{"gain", 0.0}, {"mode", 1.0}}));
    EXPECT_TRUE(defaults.curves.isEmpty());
    EXPECT_TRUE(defaults.data.isEmpty());

    ParamValues given;
    // gain is cut from 30 to 24 and the NaN in mode turns into its default 1. stray has no
    // parameter and shape is a curve, so both numbers are dropped; an entry survives only under an
    // id whose kind matches its container.
    given.numbers = {{"gain", 30.0}, {"mode", kNaN}, {"stray", 1.0}, {"shape", 2.0}};
    given.curves = {{"shape", {{0.0, 1.0}, {1.0, 0.5}}}, {"gain", {{2.0, 2.0}}}, {"other", {}}};
    given.data = {{"impulse", QByteArray("CVIR")}, {"gain", QByteArray("x")}};
    const ParamValues result = normalizeParams(descriptor, given);
    EXPECT_EQ(result.numbers, (QHash<QString, double>{{"gain", 24.0}, {"mode", 1.0}}));
    EXPECT_EQ(result.curves, (QHash<QString, CurvePoints>{{"shape", {{0.0, 1.0}, {1.0, 0.5}}}}));
    EXPECT_EQ(result.data, (QHash<QString, QByteArray>{{"impulse", QByteArray("CVIR")}}));
    // Normalizing twice changes nothing, so values that have already been through it can be passed
    // again.
    EXPECT_EQ(normalizeParams(descriptor, result), result);
}

TEST(EffectCatalog, AddFindAndCategories)
{
    EffectCatalog catalog;
    catalog.add(EffectDescriptor("tone", "Tone", CategoryGenerate, {}));
    catalog.add(EffectDescriptor("amplify", "Amplify", CategoryAmplitude, {}));
    catalog.add(EffectDescriptor("noise", "Noise", CategoryGenerate, {}));
    // A known id overwrites its entry, so four calls leave three descriptors and amplify keeps
    // second place.
    catalog.add(EffectDescriptor("amplify", "Amplify 2", CategoryAmplitude, {}));

    const QList<const EffectDescriptor *> all = catalog.all();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[1]->id, "amplify");
    EXPECT_EQ(all[1]->name, "Amplify 2"); // replaced in place
    EXPECT_EQ(catalog.find("amplify"), all[1]);
    EXPECT_EQ(catalog.find("Amplify"), nullptr);
    EXPECT_EQ(catalog.find("missing"), nullptr);

    const QList<const EffectDescriptor *> generators = catalog.byCategory(CategoryGenerate);
    ASSERT_EQ(generators.size(), 2);
    EXPECT_EQ(generators[0]->id, "tone");
    EXPECT_EQ(generators[1]->id, "noise");
    EXPECT_TRUE(catalog.byCategory(CategoryReverb).isEmpty());
    EXPECT_EQ(&EffectCatalog::instance(), &EffectCatalog::instance());
}

TEST(EffectCatalog, CategoryAndUnitTexts)
{
    EXPECT_EQ(categoryName(CategoryAmplitude), "Amplitude and Compression");
    EXPECT_EQ(categoryName(CategoryRestoration), "Noise Reduction / Restoration");
    EXPECT_EQ(categoryName(CategoryGenerate), "Generate");
    // Numbers on both sides of the named range must give an empty text, so a lookup by index needs
    // a check for negatives too.
    EXPECT_EQ(categoryName(EffectCategory(10)), "");
    EXPECT_EQ(categoryName(EffectCategory(-1)), "");

    EXPECT_EQ(unitText(ParamUnit(0)), "");
    EXPECT_EQ(unitText(ParamUnit(1)), "dB");
    EXPECT_EQ(unitText(ParamUnit(6)), ":1");
    EXPECT_EQ(unitText(ParamUnit(9)).size(), 1);
    // Compared by code point, U+00B0 being the degree sign, so the result does not hang on the
    // source file's encoding.
    EXPECT_EQ(unitText(ParamUnit(9)).at(0).unicode(), 0x00B0);
    EXPECT_EQ(unitText(ParamUnit(11)), "oct");
    EXPECT_EQ(unitText(ParamUnit(12)), "");
}

TEST(EffectCatalog, VisibilityConditions)
{
    struct Case {
        const char *condition;
        QHash<QString, double> numbers;
        bool holds;
    };
    // A comma joins terms that must all hold, and a bar separates accepted values within a term.
    // The number is rounded before comparing: 2.4 counts as 2 and matches 1|2, while 2.6 counts as
    // 3 and 0.4 as 0, so neither matches. Blank terms and blank alternatives are skipped, which is
    // why the stray separators do no harm.
    const Case cases[] = {
        {"", {}, true},
        {"mode=1|2", {{"mode", 2.4}}, true},
        {"mode=1|2", {{"mode", 2.6}}, false},
        {"mode=1|2", {{"mode", 0.4}}, false},
        {"link!=0", {{"link", 1.0}}, true},
        {"link!=0", {{"link", 0.0}}, false},
        {"link!=0", {}, false}, // absent counts as 0
        {"mode=0", {}, true},
        {" mode = 1 ", {{"mode", 1.0}}, true},
        {"mode=1,sync=1", {{"mode", 1.0}, {"sync", 0.0}}, false},
        {"mode=1,,sync=1", {{"mode", 1.0}, {"sync", 1.0}}, true},
        {"mode=|1|", {{"mode", 1.0}}, true},
        {"mode=x", {{"mode", 0.0}}, false}, // no alternative reads as a number
        {"mode", {}, true},                 // no "=": ignored
        {"=1", {}, true},                   // "=" first: ignored
        {"Mode=1", {{"mode", 1.0}}, false}, // ids are case-sensitive
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(conditionHolds(c.condition, c.numbers), c.holds);
    }
}
