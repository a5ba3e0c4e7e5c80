/*
 * Tests how effect racks and parameter values are turned into JSON and back. Values that were
 * written must return unchanged, and hand-written input is read leniently: unusable parts are
 * dropped and absent ones take their defaults. Effects found in the catalogue have their
 * parameters completed, while unknown effects are kept as they were written. The last test feeds
 * one damaged parameter object through session files, effect presets, rack presets and favorites
 * and expects the same outcome from each.
 */
#include "services/RackJson.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"
#include "model/LoadResult.h"
#include "model/Session.h"
#include "model/SessionFile.h"
#include "services/Favorites.h"
#include "services/PresetStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cv;

namespace {

// Text that does not parse gives an empty object and no error, so a typo in a test's JSON shows up
// as defaults in the results.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

// Sends a rack with three kinds of effect through JSON text and back: one with a curve, one with
// binary data and one the catalogue does not know.
TEST(RackJsonTest, RoundTripKeepsNumbersCurvesAndData)
{
    dsp::fx::registerBuiltinEffects();
    model::EffectRack rack;
    // Both flags are the opposite of what the reader assumes when they are absent, so a lost
    // member would be noticed.
    rack.bypass = true;
    rack.preFader = false;
    rack.inputGainDb = -3.25;
    rack.outputGainDb = 1.5;

    model::EffectInstance envelope; // a catalogued effect with a curve parameter
    envelope.effect = QStringLiteral("gainEnvelope");
    envelope.params.numbers.insert(QStringLiteral("length"), 2500.0);
    envelope.params.curves.insert(QStringLiteral("envelope"), {{0.0, -96.0}, {0.25, -3.5}, {1.0, 0.0}});
    envelope.preset = QStringLiteral("Mine");
    envelope.wetDry = 0.375;

    model::EffectInstance reverb; // a catalogued effect with a data parameter
    reverb.effect = QStringLiteral("convolutionReverb");
    // The explicit length of 10 keeps the leading zero byte and all that follows it.
    reverb.params.data.insert(QStringLiteral("impulse"), QByteArray("\x00\x01\xff binary", 10));
    reverb.bypass = true;

    model::EffectInstance unknown; // not catalogued: kept as written
    unknown.effect = QStringLiteral("elsewhere.plugin");
    unknown.params.numbers.insert(QStringLiteral("x"), 1e-9);
    unknown.params.curves.insert(QStringLiteral("shape"), {{1.0, 2.0}});
    rack.effects = {envelope, reverb, unknown};

    // Through text, as a file holds it.
    const QByteArray text = QJsonDocument(services::rackToJson(rack)).toJson();
    const model::EffectRack back = services::rackFromJson(QJsonDocument::fromJson(text).object());

    EXPECT_TRUE(back.bypass);
    EXPECT_FALSE(back.preFader);
    EXPECT_EQ(back.inputGainDb, -3.25);
    EXPECT_EQ(back.outputGainDb, 1.5);
    ASSERT_EQ(back.effects.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Ids are not carried over: the reader numbers the effects by position, starting at 1.
        EXPECT_EQ(back.effects[i].id, core::Id(i + 1));
        EXPECT_EQ(back.effects[i].effect, rack.effects[i].effect);
        EXPECT_EQ(back.effects[i].preset, rack.effects[i].preset);
        EXPECT_EQ(back.effects[i].bypass, rack.effects[i].bypass);
        EXPECT_EQ(back.effects[i].wetDry, rack.effects[i].wetDry);
        EXPECT_EQ(back.effects[i].params.curves, rack.effects[i].params.curves);
        EXPECT_EQ(back.effects[i].params.data, rack.effects[i].params.data);
    }
    // For the catalogued envelope one number is checked on its own, because reading may add
    // defaults for parameters that were not set. The unknown effect gets no additions, so its
    // parameters can be compared whole.
    EXPECT_EQ(back.effects[0].params.number("length"), 2500.0);
    EXPECT_EQ(back.effects[2].params, unknown.params);
}

// Covers input that the writer would not produce: too many effects, values out of range, missing
// members and wrong types.
TEST(RackJsonTest, LenientReading)
{
    // The array has four effects too many, with wetDry above 1 in the first and below 0 in the
    // others.
    QJsonArray twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(QJsonObject{{"effectId", "amplify"}, {"wetDry", i == 0 ? 1.7 : -0.2}});
    const model::EffectRack big = services::rackFromJson(QJsonObject{{"effects", twenty}});
    ASSERT_EQ(big.effects.size(), 16);
    EXPECT_EQ(big.effects.front().id, 1u);
    EXPECT_EQ(big.effects.back().id, 16u);
    // 1.7 is limited to 1.0, and -0.2 to 0.0 in the next line.
    EXPECT_EQ(big.effects[0].wetDry, 1.0);
    EXPECT_EQ(big.effects[1].wetDry, 0.0);

    const model::EffectRack sparse = services::rackFromJson(
        parse(R"({"effects": [{"effectId": "amplify"}, {"presetName": "no id"}, {"effectId": "elsewhere"}]})"));
    // The rack gives only its effects, so these are the defaults: preFader on, bypass off and,
    // further down, a wetDry of 1.0.
    EXPECT_TRUE(sparse.preFader);
    EXPECT_FALSE(sparse.bypass);
    // An element without an effectId is skipped, whereas an id the catalogue does not know is
    // accepted.
    ASSERT_EQ(sparse.effects.size(), 2);
    EXPECT_EQ(sparse.effects[0].wetDry, 1.0);
    EXPECT_EQ(sparse.effects[1].id, 3u); // the skipped element keeps its position
    EXPECT_EQ(sparse.effects[0].params, // completed with amplify's defaults
              core::normalizeParams(*core::EffectCatalog::instance().find("amplify"), {}));

    // What a file cannot mean is left out, each with a warning, never read as 0.
    QStringList warnings;
    const core::ParamValues odd = services::paramValuesFromJson(
        parse(R"({"values": {"a": "text", "n": null, "b": 2.5}, "curves": {"c": [5, [1], [2, "y"], [3, 4]], "d": 7},
                  "data": {"e": 3}, "extra": 1})"),
        &warnings);
    // The text and the null are absent altogether, so later completion can supply a default that a
    // false 0 would have blocked.
    EXPECT_EQ(odd.numbers.keys(), QStringList{"b"});
    EXPECT_EQ(odd.number("b"), 2.5);
    // A point needs two numbers. The elements 5, [1] and [2, "y"] fall away one by one, and the
    // curve keeps its single good point.
    EXPECT_EQ(odd.curves.value("c"), (core::CurvePoints{{3, 4}}));
    // A curve that is not an array is left out whole, not stored as an empty curve.
    EXPECT_FALSE(odd.curves.contains("d"));
    EXPECT_FALSE(odd.data.contains("e"));
    EXPECT_EQ(warnings.size(), 6) << warnings.join('\n').toStdString();

    const core::ParamValues numbersOnly = services::paramValuesFromJson(parse(R"({"values": {"g": 1}})"));
    EXPECT_TRUE(numbersOnly.curves.isEmpty());
    EXPECT_TRUE(numbersOnly.data.isEmpty());
    // The writer leaves out sections with nothing in them, so neither curves nor data appears.
    EXPECT_EQ(services::paramValuesToJson(numbersOnly).keys(), QStringList{"values"});
}

// The stored form written out by hand, both ways: what the writer puts in a file, and what
// the reader makes of a file written by hand (not by our writer).
TEST(RackJsonTest, StoredFormAsAFileHoldsIt)
{
    dsp::fx::registerBuiltinEffects();
    model::EffectRack rack;
    rack.bypass = true;
    rack.inputGainDb = -3.25;
    model::EffectInstance unknown;
    unknown.effect = QStringLiteral("elsewhere.plugin");
    unknown.params.numbers.insert(QStringLiteral("x"), 0.125);
    unknown.params.curves.insert(QStringLiteral("shape"), {{1.0, 2.0}, {3.5, -1.0}});
    unknown.params.data.insert(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3));
    unknown.preset = QStringLiteral("Mine");
    unknown.wetDry = 0.375;
    rack.effects = {unknown};
    // Comparing the whole text works because QJsonObject keeps its members sorted by key and the
    // compact form has no spaces. Members at their default, such as preFader and outputGainDb, are
    // written too, and the three bytes 00 01 ff become the Base64 text AAH/.
    EXPECT_EQ(QJsonDocument(services::rackToJson(rack)).toJson(QJsonDocument::Compact).toStdString(),
              R"({"bypass":true,"effects":[{"bypass":false,"effectId":"elsewhere.plugin","params":{"curves":)"
              R"({"shape":[[1,2],[3.5,-1]]},"data":{"blob":"AAH/"},"values":{"x":0.125}},"presetName":"Mine",)"
              R"("wetDry":0.375}],"inputGainDb":-3.25,"outputGainDb":0,"preFader":true})");

    // The first effect sets bypass and wetDry but no curves or data; the second leaves out
    // everything except its id, a curve and a data entry.
    const model::EffectRack read = services::rackFromJson(parse(
        R"({"bypass": false, "preFader": false, "inputGainDb": 2, "outputGainDb": -1.5, "effects": [)"
        R"({"effectId": "amplify", "params": {"values": {"gain": -6}}, "bypass": true, "wetDry": 0.25},)"
        R"({"effectId": "elsewhere.plugin", "params": {"curves": {"c": [[0, 1], [2, 3]]}, "data": {"d": "AAH/"}}}]})"));
    EXPECT_FALSE(read.bypass);
    EXPECT_FALSE(read.preFader);
    EXPECT_EQ(read.inputGainDb, 2.0);
    EXPECT_EQ(read.outputGainDb, -1.5);
    ASSERT_EQ(read.effects.size(), 2);
    EXPECT_EQ(read.effects[0].effect, "amplify");
    EXPECT_EQ(read.effects[0].params.number("gain"), -6.0);
    EXPECT_TRUE(read.effects[0].bypass);
    EXPECT_EQ(read.effects[0].wetDry, 0.25);
    EXPECT_EQ(read.effects[1].params.curves.value("c"), (core::CurvePoints{{0.0, 1.0}, {2.0, 3.0}}));
    // AAH/ decodes to the same three bytes that the writer encoded above.
    EXPECT_EQ(read.effects[1].params.data.value("d"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(read.effects[1].wetDry, 1.0) << "the default of a member left out";
}

// Session files, effect presets, rack presets and favorites hold the same parameter form,
// and one reader reads it: a value a file cannot mean takes the effect's default.
TEST(RackJsonTest, EveryStoredFormReadsParametersAlike)
{
    dsp::fx::registerBuiltinEffects();
    // The length is text where a number belongs. The envelope has one point without a second
    // coordinate and one good point.
    const QJsonObject odd = parse(R"({"values": {"length": "long"}, "curves": {"envelope": [[1], [0.5, -6]]}})");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Returns nothing, as ASSERT_TRUE requires, so a file that cannot be opened ends the lambda
    // and not the test.
    const auto writeJson = [&](const QString &name, const QJsonObject &object) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
    };

    // The session JSON is produced by the real writer and then altered, so that only the
    // parameters differ from a valid file.
    model::Session session;
    const core::Id track = session.addTrack(model::TrackKind::Audio, core::fromChannelCount(2));
    // An id of 0 would mean that no effect was added.
    ASSERT_NE(session.addEffect(model::RackRef{track, 0}, "gainEnvelope", {}), 0u);
    QJsonObject sessionJson = QJsonDocument::fromJson(model::sessionToJson(*session.data(), folder.path(), 0)).object();
    QJsonArray tracks = sessionJson.value("tracks").toArray();
    // Qt's JSON values are copies, so changing one leaves its parent as it was. Each level is
    // therefore put back into the one above it: effect, effects, rack, track, tracks and finally
    // the session.
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        QJsonObject t = tracks.at(i).toObject();
        QJsonObject rack = t.value("rack").toObject();
        QJsonArray effects = rack.value("effects").toArray();
        // Tracks without effects have nothing to replace; only the rack filled above gets the
        // damaged parameters.
        if (effects.isEmpty())
            continue;
        QJsonObject effect = effects.at(0).toObject();
        effect.insert("params", odd);
        effects.replace(0, effect);
        rack.insert("effects", effects);
        t.insert("rack", rack);
        tracks.replace(i, t);
    }
    sessionJson.insert("tracks", tracks);
    model::SessionData loaded;
    model::LoadResult result;
    ASSERT_TRUE(model::sessionFromJson(QJsonDocument(sessionJson).toJson(), &loaded, &result, folder.path()))
        << result.error.toStdString();

    writeJson("effects.json", {{"format", "cvaudio-effect-presets"}, {"version", 1},
                               {"effects", QJsonObject{{"gainEnvelope", QJsonArray{QJsonObject{{"name", "Odd"}, {"params", odd}}}}}}});
    writeJson("racks.json",
              {{"format", "cvaudio-rack-presets"}, {"version", 1},
               {"racks", QJsonArray{QJsonObject{
                             {"name", "Odd"},
                             {"rack", QJsonObject{{"effects", QJsonArray{QJsonObject{{"effectId", "gainEnvelope"},
                                                                                      {"params", odd}}}}}}}}}});
    // Both preset files are written before this store is made, and favorites.json likewise before
    // the Favorites object.
    const services::PresetStore presets(folder.path(), nullptr);
    writeJson("favorites.json",
              {{"format", "cvaudio-favorites"}, {"version", 1},
               {"favorites", QJsonArray{QJsonObject{
                                 {"name", "Odd"},
                                 {"steps", QJsonArray{QJsonObject{{"kind", "effect"}, {"effectId", "gainEnvelope"},
                                                                  {"params", odd}}}}}}}});
    const services::Favorites favorites(nullptr, QDir(folder.path()).filePath("favorites.json"));

    core::ParamValues fromSession;
    // The track is found by its having effects, not by its place in the list.
    for (const auto &t : loaded.tracks) {
        if (!t->rack.effects.isEmpty())
            fromSession = t->rack.effects.first().params;
    }
    core::ParamValues fromPreset;
    // Picked out by name, because the list also contains the effect's factory presets.
    for (const core::EffectPreset &preset : presets.effectPresets("gainEnvelope")) {
        if (preset.name == "Odd")
            fromPreset = preset.values;
    }
    model::EffectRack fromRackPreset;
    for (const services::RackPreset &preset : presets.rackPresets()) {
        if (preset.name == "Odd")
            fromRackPreset = preset.rack;
    }
    // The checks below take the first element of these lists, which is not allowed on an empty
    // list, so a wrong size has to stop the test here.
    ASSERT_EQ(fromRackPreset.effects.size(), 1);
    ASSERT_EQ(favorites.favorites().size(), 1);
    ASSERT_EQ(favorites.favorites().first().steps.size(), 1);
    const struct {
        const char *form;
        core::ParamValues values;
    } forms[] = {{"session file", fromSession},
                 {"effect preset", fromPreset},
                 {"rack preset", fromRackPreset.effects.first().params},
                 {"favorite", favorites.favorites().first().steps.first().params}};
    const core::EffectDescriptor &envelope = *core::EffectCatalog::instance().find("gainEnvelope");
    for (const auto &form : forms) {
        SCOPED_TRACE(form.form);
        // Completion puts a default where the reader left a value out, so the four forms can be
        // held to the same numbers.
        const core::ParamValues values = core::normalizeParams(envelope, form.values);
        EXPECT_EQ(values.number("length"), 10000.0); // the default, not the 1 ms that 0 clamps to
        EXPECT_EQ(values.curves.value("envelope"), (core::CurvePoints{{0.5, -6}})); // no point from [1]
    }
}
