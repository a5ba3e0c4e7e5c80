#include "SessionToolsSupport.h"

#include "headless/EffectArguments.h"

#include <QFile>

using namespace cv;
using namespace cv::headless;
using test::jsonObject;

namespace {

class EffectArgumentsTest : public test::HeadlessFixture
{
protected:
    void SetUp() override
    {
        HeadlessFixture::SetUp();
        test::registerKindsEffect();
    }
    bool read(const QJsonObject &args, core::ParamValues *values, QString *error)
    {
        return readEffectParams(session(), "test.kinds", args, "w", values, error);
    }
};

} // namespace

TEST_F(EffectArgumentsTest, ValuesAreCheckedByKindAndCompletedWithDefaults)
{
    struct Case {
        const char *args;
        const char *message; // empty: read, with `number` stored under `key`
        const char *key;
        double number;
    };
    const QString p = "w: parameter \"%1\" of test.kinds ";
    const Case cases[] = {
        {"{}", "", "steps", 2},
        {"{\"preset\": \"Loud\", \"params\": {\"gain\": 1}}", "", "shape", 2},
        {"{\"preset\": \"Loud\", \"params\": {\"gain\": 1}}", "", "gain", 1},
        {"{\"preset\": \"Nope\"}", "w: test.kinds has no preset \"Nope\". Presets: \"(Default)\", \"Loud\".", "", 0},
        {"{\"params\": null}", "w: \"params\" must be an object of parameter values.", "", 0},
        {"{\"params\": [1]}", "w: \"params\" must be an object of parameter values.", "", 0},
        {"{\"params\": {\"zz\": 1, \"aa\": 2}}",
         "Unknown key \"aa\" in the parameters of test.kinds. Accepted keys: gain, steps, on, shape, curve, print, fixed.",
         "", 0},
        {"{\"params\": {\"gain\": 20.0000000001}}", "", "gain", 20},
        {"{\"params\": {\"gain\": 20.00000001}}", "gain|must be between -20 and 20 dB (got 20.00000001).", "", 0},
        {"{\"params\": {\"fixed\": 2}}", "fixed|must be between 0 and 1 (got 2).", "", 0},
        {"{\"params\": {\"gain\": \"3\"}}", "gain|must be a number.", "", 0},
        {"{\"params\": {\"steps\": 9.5}}", "steps|must be between 0 and 8 (got 9.5).", "", 0},
        {"{\"params\": {\"steps\": 3.5}}", "steps|must be a whole number.", "", 0},
        {"{\"params\": {\"on\": 0}}", "", "on", 0},
        {"{\"params\": {\"on\": 0.5}}", "on|must be true or false.", "", 0},
        {"{\"params\": {\"on\": \"true\"}}", "on|must be true or false.", "", 0},
        {"{\"params\": {\"shape\": \"HARD\"}}", "", "shape", 1},
        {"{\"params\": {\"shape\": 2.0}}", "", "shape", 2},
        {"{\"params\": {\"shape\": 2.5}}", "shape|must be one of \"Soft\", \"Hard\", \"Fold\" (or an index 0..2).", "", 0},
        {"{\"params\": {\"shape\": 3}}", "shape|must be one of \"Soft\", \"Hard\", \"Fold\" (or an index 0..2).", "", 0},
        {"{\"params\": {\"shape\": true}}", "shape|must be one of \"Soft\", \"Hard\", \"Fold\" (or an index 0..2).", "", 0},
        {"{\"params\": {\"curve\": [[0, 1], [2]]}}", "curve|must be a list of [x, y] points.", "", 0},
        {"{\"params\": {\"print\": 5}}", "print|must be a noise print handle (\"np1\") or a file path.", "", 0},
        {"{\"params\": {\"print\": \"np3\"}}",
         "w: parameter \"print\" of test.kinds: there is no noise print \"np3\" (noise_print captures one; list_open "
         "lists them).", "", 0},
        {"{\"params\": {\"print\": \"no such file\"}}",
         "w: parameter \"print\" of test.kinds: \"no such file\" is neither a noise print handle (\"np1\") nor a file.",
         "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        core::ParamValues values;
        QString error;
        const bool done = read(jsonObject(c.args), &values, &error);
        QString expected = QString::fromUtf8(c.message);
        if (expected.contains('|'))
            expected = p.arg(expected.section('|', 0, 0)) + expected.section('|', 1);
        EXPECT_EQ(error, expected);
        EXPECT_EQ(done, expected.isEmpty());
        if (done) {
            EXPECT_EQ(values.numbers.value(c.key), c.number);
            EXPECT_EQ(values.numbers.size(), 5); // every number; no curve or data was given
        }
    }
    QString error;
    core::ParamValues values;
    EXPECT_FALSE(readEffectParams(session(), "Test.kinds", {}, "w", &values, &error));
    EXPECT_TRUE(error.startsWith("w: there is no effect \"Test.kinds\". Effects: amplify, normalize, ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(", test.kinds.")) << error.toStdString();
}

// A data value from a file: a noise print captured from audio, or the opener's reason.
TEST_F(EffectArgumentsTest, DataFromFiles)
{
    core::ParamValues values;
    QString error;
    const QString audio = makeWav("noise.wav", 1, 48000, 48000);
    ASSERT_TRUE(read(QJsonObject{{"params", QJsonObject{{"print", audio}}}}, &values, &error)) << error.toStdString();
    EXPECT_TRUE(values.data.value("print").startsWith("CVPN"));

    const QString text = filePath("notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not audio at all");
    file.close();
    EXPECT_FALSE(read(QJsonObject{{"params", QJsonObject{{"print", text}}}}, &values, &error));
    EXPECT_TRUE(error.startsWith("w: parameter \"print\" of test.kinds: ")) << error.toStdString();
    EXPECT_GT(error.size(), QString("w: parameter \"print\" of test.kinds: ").size());
}

TEST_F(EffectArgumentsTest, RackLists)
{
    QList<model::EffectInstance> effects;
    QString error;
    ASSERT_TRUE(readRackEffects(session(), jsonObject("{\"e\": [{\"effect\": \"test.kinds\"}, {\"effect\": \"test.kinds\", "
                                                      "\"mix\": 0.25, \"bypass\": true, \"preset\": \"Loud\"}]}")["e"],
                                "\"effects\"", &effects, &error))
        << error.toStdString();
    ASSERT_EQ(effects.size(), 2);
    EXPECT_EQ(effects[0].id, 1u);
    EXPECT_EQ(effects[0].wetDry, 1.0);
    EXPECT_EQ(effects[1].id, 2u);
    EXPECT_EQ(effects[1].wetDry, 0.25);
    EXPECT_TRUE(effects[1].bypass);
    EXPECT_EQ(effects[1].params.numbers.value("gain"), 12);

    QJsonArray seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(QJsonObject{{"effect", "nothing"}});
    struct Case {
        QJsonValue list;
        const char *message;
    };
    const Case cases[] = {
        {QJsonArray(), "\"effects\" must be a list of {\"effect\": id, \"params\": {...}}."},
        {seventeen, "\"effects\": a rack holds at most 16 effects."},
        {QJsonArray{QJsonObject{{"effect", 3}}}, "effect 1 of \"effects\" must be {\"effect\": id, \"params\": {...}}."},
        {QJsonArray{QJsonObject{{"effect", "test.kinds"}, {"wet", 1}}},
         "Unknown key \"wet\" in effect 1 of \"effects\". Accepted keys: effect, params, preset, bypass, mix."},
        {QJsonArray{QJsonObject{{"effect", "normalize"}, {"params", QJsonObject{{"nope", 1}}}}},
         "Unknown key \"nope\" in the parameters of normalize. Accepted keys: mode, peakLevel, linked, loudness, "
         "truePeak, limit, removeDc."},
        {QJsonArray{QJsonObject{{"effect", "normalize"}}},
         "effect 1 of \"effects\": \"normalize\" only works on a whole range and cannot be in a rack: use apply_effect."},
        {QJsonArray{QJsonObject{{"effect", "test.kinds"}, {"mix", 1.5}}},
         "\"mix\" of effect 1 of \"effects\" must be between 0 and 1 (got 1.5)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        effects.clear();
        EXPECT_FALSE(readRackEffects(session(), c.list, "\"effects\"", &effects, &error));
        EXPECT_EQ(error.toStdString(), c.message);
    }
}
