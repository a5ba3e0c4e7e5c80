/*
 * Feeds JSON arguments to readEffectParams and readRackEffects and compares the stored values, or
 * the exact refusal text, with tables of cases. The first fixture works on effects of the regular
 * catalog and on files it writes byte by byte; the second registers test.kinds, so that one effect
 * covers numbers, toggles, choices, curves and data. In most tests a table row goes through a
 * fixture helper into the reader, and an empty expected message means that the read must succeed.
 * Values and messages come back through output pointers, so each check looks at the returned flag,
 * the message and what was stored.
 */
#include "SessionToolsSupport.h"
#include "WaveToolsSupport.h"

#include "core/EffectCatalog.h"
#include "dsp/ImpulseResponse.h"
#include "dsp/NoisePrint.h"
#include "headless/EffectArguments.h"
#include "headless/ToolSchema.h"
#include "services/PresetStore.h"
#include "support/RealtimeWatch.h"
#include "support/Signals.h"

#include <QFile>

#include <cmath>

using namespace cv;
using namespace cv::headless;

namespace {

// The helpers wrap the reader under the caller name "apply_effect", which is why the expected
// parameter messages below begin with that word.
class EffectArgumentsTest : public test::WaveToolsFixture
{
protected:
    // The list is built from the catalog at the moment of the call, so the expected "there is no
    // effect" message follows the catalog's order and contents, including effects registered at
    // run time.
    static QString effectIds()
    {
        QStringList ids;
        for (const core::EffectDescriptor *effect : effectCatalog().all())
            ids.append(effect->id);
        return joinList(ids);
    }

    bool read(const char *effect, const QJsonObject &args, core::ParamValues *values, QString *error)
    {
        return readEffectParams(session(), QString::fromLatin1(effect), args, QStringLiteral("apply_effect"), values,
                                error);
    }

    // The data a "noisePrint" value reads to, or the message.
    QString readData(const char *param, const QString &value, QByteArray *bytes)
    {
        // The parameter name selects the effect that owns it: "impulse" goes to convolutionReverb,
        // any other name to noiseReduction. A new data parameter needs its own branch here, or it
        // is refused as an unknown key.
        const char *effect = QByteArray(param) == "impulse" ? "convolutionReverb" : "noiseReduction";
        core::ParamValues values;
        QString error;
        // The output is written only after a successful read, so a refusal leaves the caller's
        // array as it was. HostileDataFilesAllocateLittle relies on this when it parses the bytes
        // after a refusal too.
        if (read(effect, QJsonObject{{"params", QJsonObject{{param, value}}}}, &values, &error))
            *bytes = values.data.value(QString::fromLatin1(param));
        return error;
    }

    // A WAV of float samples whose header may claim other sizes than the data it holds.
    QString writeFloatWav(const QString &name, int channels, int rate, const std::vector<float> &interleaved,
                          quint32 claimedDataBytes = 0)
    {
        // Four bytes a sample, counted over all channels: 300 stereo frames are 600 floats and
        // give 2400 bytes.
        const quint32 dataBytes = quint32(interleaved.size() * 4);
        QByteArray bytes;
        // Both lambdas append the number as it lies in memory, which matches the little-endian
        // fields of a RIFF file on a little-endian host.
        const auto u32 = [&bytes](quint32 v) { bytes.append(reinterpret_cast<const char *>(&v), 4); };
        const auto u16 = [&bytes](quint16 v) { bytes.append(reinterpret_cast<const char *>(&v), 2); };
        bytes.append("RIFF");
        // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format
        // chunk, 8 for the data chunk header, then the samples. It keeps the true size even when
        // the data chunk below claims another one.
        u32(36 + dataBytes);
        bytes.append("WAVEfmt ");
        u32(16);
        // Format tag 3 means IEEE float samples; tag 1 would make readers take the same bytes as
        // integers.
        u16(3);
        u16(quint16(channels));
        u32(quint32(rate));
        // Bytes per second, then bytes per frame: stereo at 48000 Hz gives 384000 and 8. Both must
        // agree with the 32 bits per sample written after them.
        u32(quint32(rate * channels * 4));
        u16(quint16(channels * 4));
        u16(32);
        bytes.append("data");
        // Zero stands for "claim the real size", so this helper cannot write a false claim of zero
        // bytes. The samples that follow are the real ones in either case.
        u32(claimedDataBytes ? claimedDataBytes : dataBytes);
        bytes.append(reinterpret_cast<const char *>(interleaved.data()), qsizetype(dataBytes));
        const QString path = filePath(name);
        // An ASSERT macro returns without a value and would not compile in a function that returns
        // a QString, hence the EXPECT.
        EXPECT_TRUE(test::writeFileBytes(path, bytes));
        return path;
    }
};

} // namespace

// Every way a value can be right or wrong, by parameter kind: what it stores, or the
// message that names the place, the parameter and the effect.
TEST_F(EffectArgumentsTest, ValuesByKind)
{
    const QString amplifyGain = "apply_effect: parameter \"gain\" of amplify";
    const QString link = "apply_effect: parameter \"link\" of amplify";
    const QString mode = "apply_effect: parameter \"mode\" of normalize";
    const QString loudness = "apply_effect: parameter \"loudness\" of normalize";
    const QString seed = "apply_effect: parameter \"seed\" of generateNoise";
    const QString response = "apply_effect: parameter \"response\" of fftFilter";
    // The message decides which outcome a row expects; param may be null on a successful row too,
    // as for the curves, and then only the success itself is checked.
    struct Case {
        const char *effect;
        const char *args;
        const char *param; // a value to check after success
        double value;
        QString message;   // empty: the read succeeds
    };
    // Some rows fix the order and the tolerance of the checks. A gain of 48.0000000001 is stored
    // as exactly 48, while 48.00000001 is refused, so the slack at a limit lies between 1e-10 and
    // 1e-8. A seed of -1.5 is both out of range and not whole, and the range message wins. For a
    // choice, the text "4096" is matched against the labels and gives index 3, while the number
    // 2.0 is itself the index. Of two unknown keys "beta" is named, because QJsonObject keeps its
    // keys sorted.
    const Case cases[] = {
        {"amplify", "{}", "gain", 0.0, {}},
        {"amplify", "{\"params\": {}}", "link", 1.0, {}},
        {"amplify", "{\"params\": {\"gain\": -6.5}}", "gain", -6.5, {}},
        {"amplify", "{\"params\": {\"gain\": 48.0000000001}}", "gain", 48.0, {}},
        {"amplify", "{\"params\": {\"gain\": 48.00000001}}", nullptr, 0,
         amplifyGain + " must be between -96 and 48 dB (got 48.00000001)."},
        {"amplify", "{\"params\": {\"gain\": \"3\"}}", nullptr, 0, amplifyGain + " must be a number."},
        {"normalize", "{\"params\": {\"loudness\": 0}}", nullptr, 0, loudness + " must be between -40 and -5 (got 0)."},
        {"amplify", "{\"params\": {\"link\": false}}", "link", 0.0, {}},
        {"amplify", "{\"params\": {\"link\": 1}}", "link", 1.0, {}},
        {"amplify", "{\"params\": {\"link\": 0}}", "link", 0.0, {}},
        {"amplify", "{\"params\": {\"link\": 0.5}}", nullptr, 0, link + " must be true or false."},
        {"amplify", "{\"params\": {\"link\": 2}}", nullptr, 0, link + " must be true or false."},
        {"amplify", "{\"params\": {\"link\": \"true\"}}", nullptr, 0, link + " must be true or false."},
        {"normalize", "{\"params\": {\"mode\": \"LOUDNESS\"}}", "mode", 1.0, {}},
        {"normalize", "{\"params\": {\"mode\": 1.0}}", "mode", 1.0, {}},
        {"fftFilter", "{\"params\": {\"fftSize\": \"4096\"}}", "fftSize", 3.0, {}},
        {"fftFilter", "{\"params\": {\"fftSize\": 2.0}}", "fftSize", 2.0, {}},
        {"normalize", "{\"params\": {\"mode\": 2}}", nullptr, 0,
         mode + " must be one of \"Peak\", \"Loudness\" (or an index 0..1)."},
        {"normalize", "{\"params\": {\"mode\": 0.5}}", nullptr, 0,
         mode + " must be one of \"Peak\", \"Loudness\" (or an index 0..1)."},
        {"normalize", "{\"params\": {\"mode\": true}}", nullptr, 0,
         mode + " must be one of \"Peak\", \"Loudness\" (or an index 0..1)."},
        {"generateNoise", "{\"params\": {\"seed\": 42}}", "seed", 42.0, {}},
        {"generateNoise", "{\"params\": {\"seed\": 3.5}}", nullptr, 0, seed + " must be a whole number."},
        {"generateNoise", "{\"params\": {\"seed\": -1.5}}", nullptr, 0, seed + " must be between 0 and 999999 (got -1.5)."},
        {"generateNoise", "{\"params\": {\"seed\": 1e300}}", nullptr, 0, seed + " must be between 0 and 999999 (got 1e+300)."},
        {"fftFilter", "{\"params\": {\"response\": []}}", nullptr, 0, {}},
        {"fftFilter", "{\"params\": {\"response\": [[100, -3], [1000, 0]]}}", nullptr, 0, {}},
        {"fftFilter", "{\"params\": {\"response\": [[0, 1], [2]]}}", nullptr, 0, response + " must be a list of [x, y] points."},
        {"fftFilter", "{\"params\": {\"response\": [[0, \"1\"]]}}", nullptr, 0, response + " must be a list of [x, y] points."},
        {"fftFilter", "{\"params\": {\"response\": {}}}", nullptr, 0, response + " must be a list of [x, y] points."},
        {"amplify", "{\"preset\": \"+6 dB Boost\"}", "gain", 6.0, {}},
        {"amplify", "{\"preset\": \"+6 dB Boost\", \"params\": {\"gain\": -1}}", "gain", -1.0, {}},
        {"amplify", "{\"preset\": \"+6 dB boost\"}", nullptr, 0,
         "apply_effect: amplify has no preset \"+6 dB boost\". Presets: \"(Default)\", \"+3 dB Boost\", \"+6 dB Boost\", "
         "\"+10 dB Boost\", \"-3 dB Cut\", \"-6 dB Cut\", \"-10 dB Cut\"."},
        {"amplify", "{\"params\": null}", nullptr, 0, "apply_effect: \"params\" must be an object of parameter values."},
        {"amplify", "{\"params\": [1]}", nullptr, 0, "apply_effect: \"params\" must be an object of parameter values."},
        {"amplify", "{\"params\": 3}", nullptr, 0, "apply_effect: \"params\" must be an object of parameter values."},
        {"amplify", "{\"params\": {\"zeta\": 1, \"beta\": 2, \"gain\": 1}}", nullptr, 0,
         "Unknown key \"beta\" in the parameters of amplify. Accepted keys: gain, link, gainCh1, gainCh2, gainCh3, "
         "gainCh4, gainCh5, gainCh6, gainCh7, gainCh8."},
        {"Amplify", "{}", nullptr, 0, "apply_effect: there is no effect \"Amplify\". Effects: " + effectIds() + "."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + c.args);
        core::ParamValues values;
        QString error;
        // The local flag has the same name as the helper and hides it even in its own initializer,
        // so the call has to go through this.
        const bool read = this->read(c.effect, test::jsonObject(c.args), &values, &error);
        EXPECT_EQ(error.toStdString(), c.message.toStdString());
        EXPECT_EQ(read, c.message.isEmpty());
        if (read && c.param) {
            // NaN equals nothing, so a value that was never stored fails the check, even on rows
            // that expect 0.
            EXPECT_EQ(values.numbers.value(QString::fromLatin1(c.param), NAN), c.value);
        }
    }
    // Complete values: every number of the effect, unnamed ones at their defaults.
    core::ParamValues values;
    QString error;
    ASSERT_TRUE(read("fftFilter", test::jsonObject("{\"params\": {\"response\": [[100, -3], [1000, 0]]}}"), &values, &error));
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ(values.curves.value("response"), (core::CurvePoints{{100, -3}, {1000, 0}}));
    // This is the index of the default choice, not a size in samples. The arguments named only the
    // curve, so it also shows that defaults are filled in beside a given curve.
    EXPECT_EQ(values.numbers.value("fftSize", NAN), 2.0);
}

// A user preset is found after the factory ones, and parameters given beside it win.
TEST_F(EffectArgumentsTest, UserPresetUnderGivenValues)
{
    services::PresetStore *store = services().presetStore();
    // The preset holds two numbers only, so a complete result has to take its remaining numbers
    // from the defaults.
    ASSERT_TRUE(store->saveEffectPreset("compressor", "Squash", {{{"threshold", -40.0}, {"ratio", 10.0}}, {}, {}}).ok);
    core::ParamValues values;
    QString error;
    ASSERT_TRUE(read("compressor", test::jsonObject("{\"preset\": \"Squash\", \"params\": {\"ratio\": 2}}"), &values, &error))
        << error.toStdString();
    // Three layers show here: threshold -40 comes from the preset, ratio 2 from the arguments over
    // the preset's 10, and knee 6 from the effect's defaults, since neither of the others names
    // it.
    EXPECT_EQ(values.numbers.value("threshold"), -40.0);
    EXPECT_EQ(values.numbers.value("ratio"), 2.0);
    EXPECT_EQ(values.numbers.value("knee"), 6.0);
}

// A rack list: ids 1..n in list order, bypass and mix, and every refusal with its label.
TEST_F(EffectArgumentsTest, RackLists)
{
    const QString where = "\"effects\"";
    QJsonArray sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.append(QJsonObject{{"effect", "amplify"}});
    QJsonArray seventeen = sixteen;
    // The last entry names an effect that does not exist, yet the expected message is about the
    // limit of 16. The length must therefore be checked before any entry is read.
    seventeen.append(QJsonObject{{"effect", "nothing"}});
    struct Case {
        QJsonValue list;
        int read; // instances read when it succeeds
        QString message;
    };
    // An empty array, a null value and a bare object share one message, so an empty rack is
    // refused like a wrong type. Entries are numbered from 1 in the messages: a string after a
    // valid amplify is reported as "effect 2".
    const Case cases[] = {
        {sixteen, 16, {}},
        {QJsonArray{QJsonObject{{"effect", "amplify"}, {"bypass", true}, {"mix", 0.25}},
                    QJsonObject{{"effect", "compressor"}, {"preset", "Mix Glue"}}},
         2, {}},
        {seventeen, 0, "\"effects\": a rack holds at most 16 effects."},
        {QJsonArray(), 0, "\"effects\" must be a list of {\"effect\": id, \"params\": {...}}."},
        {QJsonValue(), 0, "\"effects\" must be a list of {\"effect\": id, \"params\": {...}}."},
        {QJsonObject{{"effect", "amplify"}}, 0, "\"effects\" must be a list of {\"effect\": id, \"params\": {...}}."},
        {QJsonArray{QJsonObject{{"effect", "amplify"}}, "amplify"}, 0,
         "effect 2 of \"effects\" must be {\"effect\": id, \"params\": {...}}."},
        {QJsonArray{QJsonObject{{"effect", 3}}}, 0, "effect 1 of \"effects\" must be {\"effect\": id, \"params\": {...}}."},
        {QJsonArray{QJsonObject{{"effect", "amplify"}, {"wet", 1}}}, 0,
         "Unknown key \"wet\" in effect 1 of \"effects\". Accepted keys: effect, params, preset, bypass, mix."},
        {QJsonArray{QJsonObject{{"effect", "amplify"}, {"mix", 1.5}}}, 0,
         "\"mix\" of effect 1 of \"effects\" must be between 0 and 1 (got 1.5)."},
        {QJsonArray{QJsonObject{{"effect", "amplify"}, {"bypass", "yes"}}}, 0,
         "\"bypass\" of effect 1 of \"effects\" must be true or false."},
        {QJsonArray{QJsonObject{{"effect", "amplify"}}, QJsonObject{{"effect", "normalize"}}}, 0,
         "effect 2 of \"effects\": \"normalize\" only works on a whole range and cannot be in a rack: use apply_effect."},
        // The parameters of an offline effect are read first.
        {QJsonArray{QJsonObject{{"effect", "normalize"}, {"params", QJsonObject{{"mode", 5}}}}}, 0,
         "effect 1 of \"effects\": parameter \"mode\" of normalize must be one of \"Peak\", \"Loudness\" (or an index "
         "0..1)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument::fromVariant(c.list.toVariant()).toJson(QJsonDocument::Compact).toStdString());
        // The list starts with one default instance, to show that the reader appends to what is
        // there instead of replacing it.
        QList<model::EffectInstance> effects{model::EffectInstance{}};
        QString error;
        const bool read = readRackEffects(session(), c.list, where, &effects, &error);
        EXPECT_EQ(error.toStdString(), c.message.toStdString());
        // After a refusal only the starting instance may be left, even when earlier entries of the
        // list were valid, as in the rows that fail at effect 2. The ASSERT also protects the
        // indexing in the loop below.
        ASSERT_EQ(effects.size(), 1 + c.read);
        // Index 0 is the starting instance. The first entry read gets id 1 although the list was
        // not empty, so ids follow the place in the JSON list, not the size of the output.
        for (int i = 1; i <= c.read; ++i)
            EXPECT_EQ(effects.at(i).id, core::Id(i));
        EXPECT_EQ(read, c.message.isEmpty());
    }
    // A fresh, empty list this time, so the entries read are at 0 and 1. The second one names
    // neither bypass nor mix and must come out active and fully wet.
    QList<model::EffectInstance> effects;
    QString error;
    ASSERT_TRUE(readRackEffects(session(), QJsonArray{QJsonObject{{"effect", "amplify"}, {"bypass", true}, {"mix", 0.25}},
                                                      QJsonObject{{"effect", "compressor"}, {"preset", "Mix Glue"}}},
                                where, &effects, &error));
    EXPECT_TRUE(effects.at(0).bypass);
    EXPECT_EQ(effects.at(0).wetDry, 0.25);
    EXPECT_FALSE(effects.at(1).bypass);
    EXPECT_EQ(effects.at(1).wetDry, 1.0);
    EXPECT_EQ(effects.at(1).preset.toStdString(), "Mix Glue");
    // The expected values are fetched from the preset store instead of being written out, so the
    // comparison holds whatever numbers the preset contains.
    core::ParamValues glue;
    ASSERT_TRUE(services().presetStore()->findEffectPreset("compressor", "Mix Glue", &glue));
    EXPECT_EQ(effects.at(1).params, glue);
}

// The values as agents read them: toggles as booleans, choices by their text, curves and
// data left out; an effect the catalog does not know shows nothing.
TEST_F(EffectArgumentsTest, ValuesAsJson)
{
    const core::EffectDescriptor &filter = *effectCatalog().find("fftFilter");
    core::ParamValues values = defaultParamValues(filter);
    EXPECT_TRUE(values.curves.isEmpty());
    // The curve is added only to show that it stays out of the JSON: the compact text below has
    // fftSize as its single key.
    values.curves.insert("response", {{1, 2}});
    // The stored number is an index into the choices. Index 4 is shown as "8192", one step after
    // the "4096" that ValuesByKind reads as index 3.
    values.numbers["fftSize"] = 4;
    EXPECT_EQ(test::compact(paramValuesJson(filter, values)), "{\"fftSize\":\"8192\"}");
    const core::EffectDescriptor &amplify = *effectCatalog().find("amplify");
    values = defaultParamValues(amplify);
    // A toggle is stored as a number, and 0.4 must read as false, which a plain test for non-zero
    // would get wrong.
    values.numbers["link"] = 0.4;
    values.numbers["gain"] = -3.5;
    EXPECT_EQ(paramValuesJson(amplify, values).value("link"), QJsonValue(false));
    EXPECT_EQ(paramValuesJson(amplify, values).value("gain"), QJsonValue(-3.5));
    // Ten keys: gain, link and gainCh1 to gainCh8, so numbers left at their defaults are listed as
    // well.
    EXPECT_EQ(paramValuesJson(amplify, values).size(), 10);
    const core::EffectDescriptor &normalize = *effectCatalog().find("normalize");
    values = defaultParamValues(normalize);
    // The mode has two choices, indices 0 and 1. An index beyond them gives an empty text and the
    // key stays in the object.
    values.numbers["mode"] = 7;
    EXPECT_EQ(paramValuesJson(normalize, values).value("mode"), QJsonValue(""));
    EXPECT_TRUE(paramValuesJson(QStringLiteral("noSuchEffect"), values).isEmpty());
}

// Data parameters: noise-print handles, noise-print files, audio files captured as prints
// or read as impulse responses, and everything else refused with its reason.
TEST_F(EffectArgumentsTest, DataValues)
{
    const QString print = "apply_effect: parameter \"noisePrint\" of noiseReduction";
    const QString impulse = "apply_effect: parameter \"impulse\" of convolutionReverb";
    // One second of noise at 48 kHz, stereo: a print of it and the print stored in a file.
    std::vector<float> noise(size_t(48000) * 2);
    // One run of 96000 samples is written as interleaved stereo, so the left channel takes the
    // even samples and the right the odd ones, one second each.
    const std::vector<float> mono = test::whiteNoise(48000 * 2, -20.0, 7);
    std::copy(mono.cbegin(), mono.cend(), noise.begin());
    const QString noiseWav = writeFloatWav("noise.wav", 2, 48000, noise);
    QByteArray fromAudio;
    ASSERT_EQ(readData("noisePrint", noiseWav, &fromAudio).toStdString(), "");
    dsp::NoisePrint captured;
    ASSERT_TRUE(dsp::NoisePrint::fromBytes(fromAudio, &captured, nullptr));
    EXPECT_EQ(captured.fftSize, 2048);
    EXPECT_EQ(captured.channelCount(), 2);
    EXPECT_EQ(captured.sampleRate, 48000);
    const QString printFile = filePath("room.cvpn");
    ASSERT_TRUE(test::writeFileBytes(printFile, fromAudio));
    QByteArray stored;
    ASSERT_EQ(readData("noisePrint", printFile, &stored).toStdString(), "");
    // A file that already holds a print is passed on byte for byte; only audio goes through a
    // capture.
    EXPECT_EQ(stored, fromAudio);

    // An impulse response: the file's frames and rate, whatever the parameter it feeds.
    std::vector<float> click(size_t(300) * 2, 0.0f);
    // The first frame differs between the channels, so swapped channels, a mix to mono or a lost
    // sign would show in the checks below.
    click[0] = 1.0f;
    click[1] = -0.5f;
    const QString clickWav = writeFloatWav("click.wav", 2, 44100, click);
    QByteArray irBytes;
    ASSERT_EQ(readData("impulse", clickWav, &irBytes).toStdString(), "");
    core::AudioBuffer ir;
    int rate = 0;
    ASSERT_TRUE(dsp::readImpulseResponse(irBytes, &ir, &rate));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(ir.channels, 2);
    EXPECT_EQ(ir.frames, 300);
    EXPECT_EQ(ir.channel(0)[0], 1.0f);
    EXPECT_EQ(ir.channel(1)[0], -0.5f);

    // The working folder belongs to the whole process and is put back at the end, so that later
    // tests do not resolve relative paths in this fixture's folder.
    const QString workingFolder = QDir::currentPath();
    QDir::setCurrent(filePath(""));
    // With the folder switched, "np3" names a real file with a valid print in it. The case below
    // still expects the message about a handle, so a name of that form is never tried as a file.
    ASSERT_TRUE(test::writeFileBytes(filePath("np3"), fromAudio));
    ASSERT_TRUE(test::writeFileBytes(filePath("notes.txt"), "not audio at all"));
    QByteArray damaged = fromAudio;
    // Dropping the last four bytes leaves the start of the print intact, so the refusal has to
    // come from noticing that the data is too short.
    damaged.chop(4);
    ASSERT_TRUE(test::writeFileBytes(filePath("damaged.cvpn"), damaged));
    QDir().mkpath(filePath("folder"));
    struct Case {
        const char *param;
        QJsonValue value;
        QString message;   // exact, or its start when `startsWith`
        bool startsWith;
    };
    // "np" followed by digits counts as a handle even when the number is too large for 64 bits,
    // while "np" alone is taken for a path. A folder exists on disk but is refused like a path
    // that does not. The last row offers a valid print file as an impulse, which must fail because
    // it is not audio.
    const Case cases[] = {
        {"noisePrint", 5, print + " must be a noise print handle (\"np1\") or a file path.", false},
        {"noisePrint", "np3", print + ": there is no noise print \"np3\" (noise_print captures one; list_open lists them).", false},
        {"noisePrint", "np99999999999999999999999", print + ": there is no noise print \"np99999999999999999999999\" "
                                                            "(noise_print captures one; list_open lists them).", false},
        {"noisePrint", "np", print + ": \"np\" is neither a noise print handle (\"np1\") nor a file.", false},
        {"noisePrint", filePath("folder"), print + ": \"" + filePath("folder") + "\" is neither a noise print handle "
                                                                                   "(\"np1\") nor a file.", false},
        {"noisePrint", filePath("nope.wav"), print + ": \"" + filePath("nope.wav") + "\" is neither a noise print handle "
                                                                                       "(\"np1\") nor a file.", false},
        {"noisePrint", filePath("notes.txt"), print + ": ", true},
        {"noisePrint", filePath("damaged.cvpn"), print + ": ", true},
        {"impulse", filePath("notes.txt"), impulse + ": ", true},
        {"impulse", printFile, impulse + ": ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + c.value.toVariant().toString().toStdString());
        core::ParamValues values;
        QString error;
        const char *effect = QByteArray(c.param) == "impulse" ? "convolutionReverb" : "noiseReduction";
        // The helper readData takes a QString, but one row passes the number 5, so these cases
        // build the arguments from the JSON value directly.
        EXPECT_FALSE(read(effect, QJsonObject{{"params", QJsonObject{{c.param, c.value}}}}, &values, &error));
        if (c.startsWith) {
            EXPECT_TRUE(error.startsWith(c.message)) << error.toStdString();
            // The wording after the prefix is left open, but some reason has to follow it.
            EXPECT_GT(error.size(), c.message.size());
        } else {
            EXPECT_EQ(error.toStdString(), c.message.toStdString());
        }
    }
    QDir::setCurrent(workingFolder);
}

// Hostile files for data parameters are refused, or read for what they hold, before
// anything large is taken from memory: a noise-print file of 64 MiB, a WAV whose header
// claims 2^26 frames of eight channels but holds 64, one of nine channels, and one without
// frames.
TEST_F(EffectArgumentsTest, HostileDataFilesAllocateLittle)
{
    const QString impulse = "apply_effect: parameter \"impulse\" of convolutionReverb";
    const QString print = "apply_effect: parameter \"noisePrint\" of noiseReduction";
    // A valid print header at the start of a 64 MiB file.
    dsp::NoisePrint tiny;
    tiny.sampleRate = 48000;
    // A transform of 256 points has 256 / 2 + 1 = 129 bins, which is the length of the magnitude
    // and variance rows below.
    tiny.fftSize = 256;
    tiny.frames = 1;
    tiny.magnitudes.assign(1, std::vector<float>(129, 0.5f));
    tiny.variances.assign(1, std::vector<float>(129, 0.0f));
    QFile big(filePath("big.cvpn"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(tiny.toBytes());
    // Growing the file keeps the valid print at its start, so a malformed header cannot be what
    // gets it refused.
    ASSERT_TRUE(big.resize(kMaxNoisePrintFileBytes));
    big.close();

    std::vector<float> few(size_t(8) * 64, 0.25f);
    // Eight float channels take 32 bytes a frame, so the claim is two frames short of
    // kMaxImpulseFrames. It passes as a count within the limit, and only the 64 frames really
    // present may decide how much is read.
    const QString liar = writeFloatWav("liar.wav", 8, 48000, few, quint32(kMaxImpulseFrames * 8 * 4 - 64));
    std::vector<float> nine(size_t(9) * 64, 0.25f);
    const QString wide = writeFloatWav("nine.wav", 9, 48000, nine);
    const QString empty = writeFloatWav("empty.wav", 1, 48000, {});

    struct Case {
        const char *param;
        QString path;
        QString message;  // exact, or its start when `startsWith`; empty when read
        bool startsWith;
        qint64 frames;    // of the impulse read
    };
    // The file without frames appears twice, since each parameter kind has its own message for it.
    // Only the WAV with the false claim is read, and it gives the 64 frames it holds.
    const Case cases[] = {
        {"noisePrint", filePath("big.cvpn"), print + ": ", true, 0},
        {"impulse", liar, {}, false, 64},
        {"impulse", wide, impulse + ": nine.wav has 9 channels; at most 8 are supported.", false, 0},
        {"noisePrint", empty, print + ": no noise print could be taken from the file.", false, 0},
        {"impulse", empty, impulse + ": the impulse response cannot be read.", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QByteArray bytes;
        QString message;
        // Only the read itself is watched, so the buffers used to build the files do not count.
        const test::RealtimeViolations seen = test::realtimeViolationsDuring([&] { message = readData(c.param, c.path, &bytes); });
        if (c.startsWith)
            EXPECT_TRUE(message.startsWith(c.message) && message.size() > c.message.size()) << message.toStdString();
        else
            EXPECT_EQ(message.toStdString(), c.message.toStdString());
        // The bound is 16 MiB for a single allocation: a quarter of the large print file, and far
        // below the nearly 2 GiB claimed in the WAV header.
        EXPECT_LT(seen.largestAllocation, size_t(16) << 20);
        core::AudioBuffer read;
        // This runs for refused files and for prints too. Their bytes are still empty, so the
        // parse must fail and leave the buffer with 0 frames.
        EXPECT_EQ(dsp::readImpulseResponse(bytes, &read, nullptr), c.frames > 0);
        EXPECT_EQ(read.frames, c.frames);
    }
}

// The same checks on an effect registered by the tests, whose parameters cover every kind.
namespace {

class KindsEffectArgumentsTest : public test::HeadlessFixture
{
protected:
    // The base class sets up the session first. GoogleTest runs SetUp before each test, so the
    // registration has to bear being repeated within one process.
    void SetUp() override
    {
        HeadlessFixture::SetUp();
        test::registerKindsEffect();
    }
    bool read(const QJsonObject &args, core::ParamValues *values, QString *error)
    {
        // The caller name is "w" here, which shows that the message prefix comes from this
        // argument and is not fixed to apply_effect.
        return readEffectParams(session(), "test.kinds", args, "w", values, error);
    }
};

} // namespace

// Each row is read into fresh values, so nothing carries over from one case to the next. The two
// "Loud" rows share their arguments and check different keys: shape 2 comes from the preset, while
// gain 1 replaces the preset's own gain.
TEST_F(KindsEffectArgumentsTest, ValuesAreCheckedByKindAndCompletedWithDefaults)
{
    struct Case {
        const char *args;
        const char *message; // empty: read, with `number` stored under `key`
        const char *key;
        double number;
    };
    // Used for the rows with a bar in their message: the part before it is the parameter name.
    // "steps|must be a whole number." becomes "w: parameter "steps" of test.kinds must be a whole
    // number." Messages with a colon after the effect are written out in full, because this
    // pattern ends in a space.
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
        const bool done = read(test::jsonObject(c.args), &values, &error);
        QString expected = QString::fromUtf8(c.message);
        if (expected.contains('|'))
            expected = p.arg(expected.section('|', 0, 0)) + expected.section('|', 1);
        EXPECT_EQ(error, expected);
        EXPECT_EQ(done, expected.isEmpty());
        if (done) {
            // A key that is absent would read as 0 here and satisfy the row that expects "on" to
            // be 0. The count below closes that gap: gain, steps, on, shape and fixed must all be
            // stored.
            EXPECT_EQ(values.numbers.value(c.key), c.number);
            EXPECT_EQ(values.numbers.size(), 5); // every number; no curve or data was given
        }
    }
    QString error;
    core::ParamValues values;
    // Effect ids are matched with their case, unlike the choice texts, where "HARD" finds "Hard".
    EXPECT_FALSE(readEffectParams(session(), "Test.kinds", {}, "w", &values, &error));
    // Only both ends of the list are compared, so effects added to the catalog between them do not
    // break the test. The registered effect is expected last.
    EXPECT_TRUE(error.startsWith("w: there is no effect \"Test.kinds\". Effects: amplify, normalize, ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(", test.kinds.")) << error.toStdString();
}

// A data value from a file: a noise print captured from audio, or the opener's reason.
TEST_F(KindsEffectArgumentsTest, DataFromFiles)
{
    core::ParamValues values;
    QString error;
    const QString audio = makeWav("noise.wav", 1, 48000, 48000);
    ASSERT_TRUE(read(QJsonObject{{"params", QJsonObject{{"print", audio}}}}, &values, &error)) << error.toStdString();
    // The stored bytes start with the mark of a print and not with the "RIFF" of a WAV, so the
    // audio was captured and not just copied.
    EXPECT_TRUE(values.data.value("print").startsWith("CVPN"));

    const QString text = filePath("notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not audio at all");
    // Closing writes out what QFile still buffers; otherwise the reader could find an empty file.
    file.close();
    EXPECT_FALSE(read(QJsonObject{{"params", QJsonObject{{"print", text}}}}, &values, &error));
    EXPECT_TRUE(error.startsWith("w: parameter \"print\" of test.kinds: ")) << error.toStdString();
    EXPECT_GT(error.size(), QString("w: parameter \"print\" of test.kinds: ").size());
}

TEST_F(KindsEffectArgumentsTest, RackLists)
{
    QList<model::EffectInstance> effects;
    QString error;
    // The helper test::jsonObject returns an object, so the array is wrapped under the key "e" and
    // taken out again.
    ASSERT_TRUE(readRackEffects(session(), test::jsonObject("{\"e\": [{\"effect\": \"test.kinds\"}, {\"effect\": \"test.kinds\", "
                                                      "\"mix\": 0.25, \"bypass\": true, \"preset\": \"Loud\"}]}")["e"],
                                "\"effects\"", &effects, &error))
        << error.toStdString();
    ASSERT_EQ(effects.size(), 2);
    EXPECT_EQ(effects[0].id, 1u);
    EXPECT_EQ(effects[0].wetDry, 1.0);
    EXPECT_EQ(effects[1].id, 2u);
    EXPECT_EQ(effects[1].wetDry, 0.25);
    EXPECT_TRUE(effects[1].bypass);
    // The value 12 comes from the "Loud" preset, as the entry gives no params of its own.
    EXPECT_EQ(effects[1].params.numbers.value("gain"), 12);

    // No entry names an existing effect, so getting the message about the limit shows that none
    // was looked up.
    QJsonArray seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(QJsonObject{{"effect", "nothing"}});
    struct Case {
        QJsonValue list;
        const char *message;
    };
    // Parameters are read before the check for effects that need a whole range: normalize with the
    // key "nope" is refused for the key, and only plain normalize gets the rack message. The
    // unknown parameter key is reported without the "effect 1" label, unlike an unknown key of the
    // entry itself.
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
        // The list still holds the two instances read above, so it is emptied before each refusal.
        // What a refused read leaves in it is checked in the other RackLists test.
        effects.clear();
        EXPECT_FALSE(readRackEffects(session(), c.list, "\"effects\"", &effects, &error));
        EXPECT_EQ(error.toStdString(), c.message);
    }
}
