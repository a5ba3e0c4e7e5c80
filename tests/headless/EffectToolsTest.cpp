/*
 * Drives the effect, rack, generator, noise print, preset and batch tools by name with JSON
 * arguments and checks their answers, their refusals and the audio they leave. The fixture opens a
 * known file as w1 before each test, and the tests compare its samples directly or export it and
 * let sox measure the level. The expected levels are worked out from two constants for that file,
 * so they hold only for its exact layout of silence and tone. Calls within a test build on one
 * another: the history, the selection, the rack and the saved presets carry over from call to
 * call, so their order matters.
 */
#include "WaveToolsSupport.h"

#include <algorithm>
#include <cmath>

using namespace cv;

namespace {

// The tools that render effects, racks, generators and noise prints into an open file,
// on the sox-made file of the edit tests: 0.25 s of digital silence, one second of
// 440 Hz and 660 Hz sines at half scale (-6.02 dB peak, -9.03 dB RMS), 0.25 s of silence.
class EffectToolsTest : public test::WaveToolsFixture
{
protected:
    // A skip raised here returns before the file is opened, and the test body does not run. On a
    // machine without sox these tests are therefore reported as skipped rather than failed.
    void SetUp() override
    {
        WaveToolsFixture::SetUp();
        if (!test::haveTool("sox"))
            GTEST_SKIP() << "sox is not installed";
        // The pads and the tone add up to 1.5 s, which is 72000 frames at 48000 Hz, with the tone
        // in frames 12000 to 60000. The -D option turns off sox's dither, so the pads are true
        // zeros; dither would put faint noise where the noise print test expects the floor level.
        ok("open_file", QJsonObject{{"path", makeSox("take.wav", {"-D", "-r", "48000", "-c", "2", "-b", "16"},
                                                     {"synth", "1", "sine", "440", "sine", "660", "vol", "0.5", "pad",
                                                      "0.25", "0.25"})}});
    }

    // Exports w1 and has sox measure the result, so the figures come from outside the program
    // under test. It changes no audio, and the tests call it between an edit and the check of that
    // edit's undo step.
    test::SoxFigures measured()
    {
        const QString path = filePath("rendered.wav");
        // Float output keeps the small levels free of 16-bit rounding. Overwrite is needed because
        // a test may measure several times and the path is the same each time.
        ok("export_file", QJsonObject{{"file", "w1"}, {"path", path}, {"bits", 32}, {"float", true}, {"overwrite", true}});
        return measure(path);
    }

    // One call that changes the audio: one undo step, undone and redone exactly.
    void expectOneExactStep(const std::vector<float> &before, int index)
    {
        // The caller passes the samples and the history index from before its call. The step is
        // left redone on return, so a caller that wants the old audio back must undo once more.
        model::WaveDocument *document = wave("w1")->document();
        // An ASSERT in a helper leaves only the helper. The calling test goes on, but without the
        // undo and redo below, which could otherwise act on some other step.
        ASSERT_EQ(document->historyIndex(), index + 1);
        const std::vector<float> after = samples(wave("w1"));
        ok("undo", "{}");
        EXPECT_EQ(samples(wave("w1")), before);
        ok("redo", "{}");
        EXPECT_EQ(samples(wave("w1")), after);
    }
};

// Any JSON value as compact text.
std::string valueText(const QJsonValue &value)
{
    // QJsonDocument holds only an array or an object at its top level, so the value is wrapped in
    // a one-element array and the outer brackets are cut off again: [[0,100]] becomes [0,100], and
    // a bare number or string works too.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString();
}

// RMS of the tone alone: a half-scale sine peaks at -6.02 dB and its RMS lies 3.01 dB lower.
constexpr double kToneRmsDb = -9.03;
// The same power spread over the whole file: one second of tone in 1.5 s gives 10 * log10(1 / 1.5)
// = -1.76 dB, and -9.03 - 1.76 = -10.79.
constexpr double kFileRmsDb = -10.79;
// Marks a case whose peak is not checked; no expected peak in the table comes near it.
constexpr double kSkipPeak = 1000.0;

} // namespace

// apply_effect and apply_rack: what sox measures after each, the range and effects they
// answer, and one exact undo step each.
TEST_F(EffectToolsTest, EffectsAndRacksRenderOneStepEach)
{
    // The last two cases of the table look this rack preset up by name, so it has to be saved
    // before the loop.
    ok("presets", "{\"action\": \"save\", \"name\": \"Quieter\", \"effects\": [{\"effect\": \"amplify\", \"params\": "
                  "{\"gain\": -6}}]}");
    struct Case {
        const char *tool;
        const char *args;
        double rmsDb;
        double peakDb;
        const char *answer; // the "range" (apply_effect) or "effects" (apply_rack) answered
    };
    // Gains that cover the whole file simply add to kFileRmsDb. Where only part of the tone
    // changes, powers are averaged: range 12000 to 36000 holds half the tone, so -6 dB there gives
    // (0.251 * 0.5 + 0.5) / 1.5 = 0.417, or -3.80 dB, and -12.83 dB with kToneRmsDb added. The
    // peak stays at -6.02 because the other half is untouched. A mix of 0.5 adds amplitudes
    // instead: 0.5 + 0.5 * 0.501 = 0.751, or -2.49 dB. The bypassed -40 dB amplifier adds nothing,
    // yet it is still listed in the answer.
    const Case cases[] = {
        {"apply_effect", "{\"effect\": \"amplify\", \"params\": {\"gain\": -6}}", kFileRmsDb - 6, -12.02, "[0,72000]"},
        {"apply_effect", "{\"effect\": \"amplify\", \"params\": {\"gain\": -6}, \"range\": [12000, 36000]}",
         10 * std::log10((std::pow(10, -0.6) * 0.5 + 0.5) / 1.5) + kToneRmsDb, -6.02, "[12000,36000]"},
        {"apply_effect", "{\"effect\": \"amplify\", \"params\": {\"gain\": -6}, \"channels\": \"R\"}",
         10 * std::log10((std::pow(10, -0.6) + 1) / 2 / 1.5) + kToneRmsDb, -6.02, "[0,72000]"},
        {"apply_effect", "{\"effect\": \"amplify\", \"preset\": \"+6 dB Boost\"}", kFileRmsDb + 6, -0.02, "[0,72000]"},
        {"apply_rack", "{\"effects\": [{\"effect\": \"amplify\", \"params\": {\"gain\": -6}}, {\"effect\": \"amplify\", "
                       "\"params\": {\"gain\": -40}, \"bypass\": true}]}",
         kFileRmsDb - 6, -12.02, "[\"amplify\",\"amplify\"]"},
        {"apply_rack", "{\"effects\": [{\"effect\": \"amplify\", \"params\": {\"gain\": -6}, \"mix\": 0.5}]}",
         kFileRmsDb + 20 * std::log10(0.5 + 0.5 * std::pow(10, -0.3)), kSkipPeak, "[\"amplify\"]"},
        {"apply_rack", "{\"rack_preset\": \"Quieter\", \"input_gain_db\": 3}", kFileRmsDb - 3, -9.02, "[\"amplify\"]"},
        {"apply_rack", "{\"rack_preset\": \"Quieter\", \"output_gain_db\": -6, \"range\": [0, 36000]}",
         10 * std::log10((std::pow(10, -1.2) * 0.5 + 0.5) / 1.5) + kToneRmsDb, -6.02, "[\"amplify\"]"},
    };
    model::WaveDocument *document = wave("w1")->document();
    const std::vector<float> before = samples(wave("w1"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        // Read anew for each case, since the helper expects the history to have moved exactly one
        // step on from here.
        const int index = document->historyIndex();
        const QJsonObject answer = ok(c.tool, test::jsonObject(c.args));
        // The two tools report different things: apply_effect the range it worked on, apply_rack
        // the ids of its effects.
        EXPECT_EQ(valueText(answer[QString(c.tool) == "apply_effect" ? "range" : "effects"]), c.answer);
        EXPECT_EQ(answer["frames"].toInteger(), 72000);
        const test::SoxFigures figures = measured();
        EXPECT_NEAR(figures.rmsDb, c.rmsDb, 0.02);
        if (c.peakDb != kSkipPeak) {
            EXPECT_NEAR(figures.peakDb, c.peakDb, 0.02);
        }
        // Needs the step of this case to be the newest one. The export in measured() comes before
        // it and must not add a step of its own.
        expectOneExactStep(before, index);
        ok("undo", "{}");
        // Ends the test on a mismatch, because each later case computes its level from the
        // unchanged file and would fail for the wrong reason.
        ASSERT_EQ(samples(wave("w1")), before);
    }
    // A stretch doubles the range; the answer names the range as it was before.
    const QJsonObject stretched =
        ok("apply_effect", "{\"effect\": \"stretch\", \"preset\": \"Double Length\", \"range\": [12000, 36000]}");
    EXPECT_EQ(valueText(stretched["range"]), "[12000,36000]");
    // The 24000 frames of the range become 48000, so the file grows from 72000 to 96000. Two
    // frames of slack allow for rounding in the stretch.
    EXPECT_NEAR(double(stretched["frames"].toInteger()), 96000.0, 2.0);
    ok("undo", "{}");
    // The selection is the default target and stays as it was.
    ok("select", "{\"range\": [0, 100]}");
    // The call names no range, so the selected 100 frames are used and reported.
    EXPECT_EQ(valueText(ok("apply_effect", "{\"effect\": \"invert\"}")["range"]), "[0,100]");
    // QJsonObject keeps its keys sorted, so the compact text can be compared as a whole as long as
    // the expected text lists the keys alphabetically.
    EXPECT_EQ(test::compact(ok("file_info", "{}")["selection"].toObject()),
              "{\"channels\":[\"L\",\"R\"],\"range\":[0,100],\"range_seconds\":[0,0.0020833333333333333]}");
}

// The file's own rack: kept with the file and not undoable; apply renders it as one step.
TEST_F(EffectToolsTest, FileRack)
{
    model::WaveDocument *document = wave("w1")->document();
    EXPECT_EQ(test::compact(ok("rack", "{}")),
              "{\"effects\":[],\"file\":\"w1\",\"input_gain_db\":0,\"output_gain_db\":0,\"rack_bypass\":false}");
    // The amplifier is unlinked and the compressor bypassed on purpose, so that neither changes
    // the level when the rack is rendered below.
    const QJsonObject set = ok("rack", "{\"action\": \"set\", \"effects\": [{\"effect\": \"amplify\", \"params\": "
                                       "{\"gain\": -6, \"link\": false}}, {\"effect\": \"compressor\", \"bypass\": true, "
                                       "\"preset\": \"Mix Glue\"}], \"input_gain_db\": -3}");
    const QJsonArray effects = set["effects"].toArray();
    ASSERT_EQ(effects.size(), 2);
    EXPECT_EQ(effects[0].toObject()["params"].toObject()["link"], QJsonValue(false));
    EXPECT_EQ(effects[0].toObject()["params"].toObject()["gain"], QJsonValue(-6));
    EXPECT_EQ(effects[1].toObject()["preset"].toString().toStdString(), "Mix Glue");
    EXPECT_EQ(set["input_gain_db"].toDouble(), -3);
    // Index 0 is the state just after opening: setting the rack has added no undo step.
    EXPECT_EQ(document->historyIndex(), 0);
    // A set without "effects" keeps the chain and the input gain.
    const QJsonObject gains = ok("rack", "{\"action\": \"set\", \"output_gain_db\": -3}");
    // Compares the whole array, so parameters, preset names and bypass flags must all have
    // survived the second set.
    EXPECT_EQ(gains["effects"].toArray(), effects);
    EXPECT_EQ(gains["input_gain_db"].toDouble(), -3);
    EXPECT_EQ(gains["output_gain_db"].toDouble(), -3);

    const std::vector<float> before = samples(wave("w1"));
    // Puts a caret in the file, to show below that applying to an explicit range does not move the
    // selection.
    ok("select", "{\"at\": 5}");
    const QJsonObject applied = ok("rack", "{\"action\": \"apply\", \"bypass_after\": true, \"range\": [0, 72000]}");
    // Counts both effects of the chain, the bypassed compressor included.
    EXPECT_EQ(applied["applied"].toInt(), 2);
    EXPECT_EQ(applied["rack_bypass"], QJsonValue(true));
    EXPECT_EQ(applied["selection"].toObject()["at"].toInt(), 5);
    // Unlinked, the amplifier takes its per-channel gains (0 dB): only the rack's gains act.
    const test::SoxFigures figures = measured();
    // Input and output gain are -3 dB each, which makes -6 dB. Had the linked gain of -6 acted as
    // well, the file would be at -12 dB relative to the start.
    EXPECT_NEAR(figures.rmsDb, kFileRmsDb - 6, 0.02);
    EXPECT_NEAR(figures.peakDb, -12.02, 0.02);
    EXPECT_EQ(ok("rack", "{}")["rack_bypass"], QJsonValue(true));
    expectOneExactStep(before, 0);
    // The first apply asked for bypass_after, and the bypass still holds after the helper's undo
    // and redo, so a second render is refused.
    const headless::HeadlessSession::Result twice = call("rack", "{\"action\": \"apply\"}");
    EXPECT_EQ(twice.message.toStdString(), "The effects rack is bypassed.");
    // A set clears the bypass; an all-bypassed rack with 0 dB gains has nothing to do.
    ok("rack", "{\"action\": \"set\", \"effects\": [{\"effect\": \"amplify\", \"bypass\": true}], \"input_gain_db\": 0, "
               "\"output_gain_db\": 0}");
    EXPECT_EQ(call("rack", "{\"action\": \"apply\"}").message.toStdString(), "The effects rack has no active effect.");
    EXPECT_EQ(test::compact(ok("rack", "{\"action\": \"clear\"}")),
              "{\"effects\":[],\"file\":\"w1\",\"input_gain_db\":0,\"output_gain_db\":0,\"rack_bypass\":false}");
}

// Two captures answer np1 and np2; a print names itself to the noise reduction; digital
// silence measures at the floor.
TEST_F(EffectToolsTest, NoisePrints)
{
    // Selects the first quarter second of the tone. The first capture names its own range and must
    // leave this selection alone; the second names none and uses it.
    ok("select", "{\"range\": [12000, 24000]}");
    const QJsonObject silent = ok("noise_print", "{\"range\": [0, 12000]}");
    // The number of averaged frames is copied from the answer itself, so this line does not pin
    // it; the check after it only asks that it is above zero.
    EXPECT_EQ(test::compact(silent), "{\"fft_size\":2048,\"file\":\"w1\",\"frames_averaged\":" +
                                         std::to_string(silent["frames_averaged"].toInt()) +
                                         ",\"mean_level_db\":-144,\"noise_print\":\"np1\",\"range\":[0,12000]}");
    EXPECT_GT(silent["frames_averaged"].toInt(), 0);
    EXPECT_EQ(test::compact(ok("file_info", "{}")["selection"].toObject()),
              "{\"channels\":[\"L\",\"R\"],\"range\":[12000,24000],\"range_seconds\":[0.25,0.5]}");
    const QJsonObject tone = ok("noise_print", "{}");
    EXPECT_EQ(tone["noise_print"].toString().toStdString(), "np2");
    EXPECT_EQ(valueText(tone["range"]), "[12000,24000]");
    EXPECT_GT(tone["mean_level_db"].toDouble(), -144.0);
    const std::string listed = "[{\"channel_count\":2,\"fft_size\":2048,\"handle\":\"np1\",\"sample_rate\":48000},"
                               "{\"channel_count\":2,\"fft_size\":2048,\"handle\":\"np2\",\"sample_rate\":48000}]";
    // Both prints are listed in the order of capture. This runs before the third capture, so
    // exactly two entries are expected.
    EXPECT_EQ(valueText(ok("list_open", "{}")["noise_prints"]), listed);
    // The word "end" stands for the file's length, 72000, so this captures the closing silence.
    EXPECT_EQ(valueText(ok("noise_print", "{\"range\": [60000, \"end\"]}")["range"]), "[60000,72000]");
    // Reducing the tone by a print of itself lowers it.
    ok("apply_effect", "{\"effect\": \"noiseReduction\", \"params\": {\"noisePrint\": \"np2\"}}");
    // The print was taken from the same tone, so much of the signal counts as noise. Only a drop
    // of more than 1 dB is asked for, not an exact level.
    EXPECT_LT(measured().rmsDb, kFileRmsDb - 1);
    // A caret has no length, so the capture that follows has nothing to measure.
    ok("select", "{\"at\": 10}");
    EXPECT_EQ(call("noise_print", "{}").message.toStdString(), "Select a stretch that holds only the noise first.");
    // The third capture is listed; the refused one adds nothing.
    EXPECT_EQ(ok("list_open", "{}")["noise_prints"].toArray().size(), 3);
}

// Generated audio is inserted at the caret or the "at" time, or replaces a "range".
TEST_F(EffectToolsTest, Generate)
{
    model::WaveDocument *document = wave("w1")->document();
    ok("select", "{\"at\": 1000}");
    const std::vector<float> before = samples(wave("w1"));
    // The length inside "params" does not set the duration: 48000 frames, one second, are
    // inserted, and 72000 + 48000 = 120000.
    const QJsonObject tone = ok("generate", "{\"kind\": \"tone\", \"params\": {\"length\": 5}}");
    EXPECT_EQ(test::compact(tone["generated"].toObject()), "{\"at\":1000,\"frames\":48000,\"kind\":\"tone\"}");
    EXPECT_EQ(tone["frames"].toInteger(), 120000);
    EXPECT_EQ(test::compact(tone["selection"].toObject()), "{\"at\":1000,\"at_seconds\":0.020833333333333332,\"channels\":[\"L\",\"R\"]}");
    expectOneExactStep(before, 0);
    // The helper left the tone in place; it must go before the next call, whose frame numbers
    // refer to the 72000-frame file.
    ok("undo", "{}");
    const QJsonObject silence = ok("generate", "{\"kind\": \"silence\", \"range\": [12000, 36000]}");
    EXPECT_EQ(test::compact(silence["generated"].toObject()), "{\"at\":12000,\"frames\":24000,\"kind\":\"silence\"}");
    EXPECT_EQ(silence["frames"].toInteger(), 72000);
    // The range covers half of the tone, and half the power is 3.01 dB less. Replacing equal
    // length by equal length keeps the file at 72000 frames.
    EXPECT_NEAR(measured().rmsDb, kFileRmsDb - 3.01, 0.02);
    EXPECT_EQ(document->undoText().toStdString(), "Generate Silence");
    ok("undo", "{}");
    // A selected range is not replaced without "range": the audio goes in at its start.
    ok("select", "{\"range\": [100, 200]}");
    // 250 ms at 48000 Hz are 12000 frames, so the file grows to 84000 although 100 frames were
    // selected.
    const QJsonObject noise = ok("generate", "{\"kind\": \"noise\", \"duration\": \"250ms\"}");
    EXPECT_EQ(test::compact(noise["generated"].toObject()), "{\"at\":100,\"frames\":12000,\"kind\":\"noise\"}");
    EXPECT_EQ(noise["frames"].toInteger(), 84000);
}

// A generator makes at most an hour: a longer "duration" is refused before anything changes,
// where it was cut to the hour and answered in full; a longer "range" is still replaced
// whole. At 8000 Hz an hour is 28800000 frames; the file is an hour and a second of silence.
TEST_F(EffectToolsTest, GenerateAroundAnHour)
{
    // The fixture's file already holds w1, so this one is w2 and each call has to name it. The low
    // rate and single channel keep an hour of audio small.
    ok("new_file", R"({"sample_rate": 8000, "channel_count": 1})");
    ok("edit", R"({"file": "w2", "op": "insert_silence", "at": 0, "length": "1:00:01"})");
    const std::string untouched = fingerprint("w2");
    // The limit is tried as a time and as a frame count, the latter one frame too long. The
    // message repeats the value as it was given, quoted for text and bare for a number.
    const char *const tooLong[][2] = {
        {R"({"file": "w2", "kind": "tone", "duration": "7200s"})",
         R"("duration" of generate must be at most 1:00:00 (got "7200s").)"},
        {R"({"file": "w2", "kind": "silence", "duration": 28800001, "at": 0})",
         R"("duration" of generate must be at most 1:00:00 (got 28800001).)"},
    };
    for (const auto &[args, message] : tooLong) {
        SCOPED_TRACE(args);
        EXPECT_EQ(call("generate", args).message.toStdString(), message);
        EXPECT_EQ(fingerprint("w2"), untouched);
    }
    // Exactly one hour is still allowed. It is inserted in front of the 3601 s already there, 3601
    // * 8000 = 28808000 frames.
    const QJsonObject hour = ok("generate", R"({"file": "w2", "kind": "silence", "duration": "1:00:00", "at": 0})");
    EXPECT_EQ(test::compact(hour["generated"].toObject()), R"({"at":0,"frames":28800000,"kind":"silence"})");
    EXPECT_EQ(hour["frames"].toInteger(), 28808000 + 28800000);
    ok("undo", R"({"file": "w2"})");

    // 3600.5 s * 8000 = 28804000 frames, half a second more than the limit on "duration" would
    // allow.
    const QJsonObject replaced = ok("generate", R"({"file": "w2", "kind": "tone", "range": [0, "1:00:00.5"]})");
    EXPECT_EQ(test::compact(replaced["generated"].toObject()), R"({"at":0,"frames":28804000,"kind":"tone"})");
    // Must stop the test on a mismatch, because the iterators below assume this length and would
    // run past the end of a shorter file.
    ASSERT_EQ(replaced["frames"].toInteger(), 28808000);
    // The tone (-6 dB) runs to the end of the range, the silence after it stays.
    const std::vector<float> audio = samples(wave("w2"));
    // Looks only at the 4000 frames beyond the hour, where a tone cut at the hour would leave
    // silence. A level of -6 dB is an amplitude of 0.501.
    EXPECT_NEAR(*std::max_element(audio.begin() + 28800000, audio.begin() + 28804000), 0.5f, 0.01f);
    EXPECT_EQ(*std::max_element(audio.begin() + 28804000, audio.end()), 0.0f);
}

// Refused calls of the effect tools: exact messages, nothing changed.
TEST_F(EffectToolsTest, RefusalsChangeNothing)
{
    // Gives the file a rack that is not empty, so that a refused call that cleared or replaced it
    // would be noticed.
    ok("rack", "{\"action\": \"set\", \"effects\": [{\"effect\": \"amplify\"}]}");
    // Selecting only the right channel is what makes the generate case with a plain range fail for
    // its channels.
    ok("select", "{\"range\": [100, 200], \"channels\": \"R\"}");
    const QString oneOf = "apply_rack needs \"effects\" (a list) or \"rack_preset\" (a name), one of them.";
    // One effect more than a rack may hold.
    QJsonArray seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.append(QJsonObject{{"effect", "amplify"}});
    struct Case {
        const char *tool;
        QJsonObject args;
        // A message that ends in a space is only the beginning of the expected text; the rest is a
        // list or a range of values left open here. The others must match in full.
        QString message;
    };
    const Case cases[] = {
        {"apply_effect", test::jsonObject("{\"effect\": \"amplify\", \"feather_ms\": 20000}"),
         "\"feather_ms\" of apply_effect must be between 0 and 10000 (got 20000)."},
        {"apply_effect", test::jsonObject("{\"effect\": \"amplify\", \"tail\": \"long\"}"),
         "\"tail\" of apply_effect must be one of: cut, extend, mix."},
        {"apply_effect", test::jsonObject("{\"effect\": \"amplify\", \"params\": {\"gain\": 49}}"),
         "apply_effect: parameter \"gain\" of amplify must be between -96 and 48 dB (got 49)."},
        {"apply_effect", test::jsonObject("{\"effect\": \"amplify\", \"range\": [0, 80000]}"),
         "\"range\" reaches past the end of the file (72000 frames, 1.5 s)."},
        {"apply_rack", test::jsonObject("{}"), oneOf},
        // A key given as null is given: with both, neither is read.
        {"apply_rack", test::jsonObject("{\"effects\": null, \"rack_preset\": \"x\"}"), oneOf},
        {"apply_rack", test::jsonObject("{\"effects\": [], \"rack_preset\": \"x\"}"), oneOf},
        {"apply_rack", test::jsonObject("{\"effects\": null}"),
         "\"effects\" must be a list of {\"effect\": id, \"params\": {...}}."},
        {"apply_rack", test::jsonObject("{\"effects\": [{\"effect\": \"normalize\"}]}"),
         "effect 1 of \"effects\": \"normalize\" only works on a whole range and cannot be in a rack: use apply_effect."},
        {"apply_rack", test::jsonObject("{\"rack_preset\": \"Nope\"}"), "There is no rack preset \"Nope\". Rack presets: "},
        {"apply_rack", test::jsonObject("{\"effects\": [{\"effect\": \"amplify\"}], \"input_gain_db\": 97}"),
         "\"input_gain_db\" of apply_rack must be between -144 and 96 (got 97)."},
        {"rack", test::jsonObject("{\"action\": \"Set\"}"), "\"action\" must be one of: get, set, clear, apply."},
        {"rack", QJsonObject{{"action", "set"}, {"effects", seventeen}}, "\"effects\": a rack holds at most 16 effects."},
        {"rack", test::jsonObject("{\"action\": \"apply\", \"bypass_after\": 1}"),
         "\"bypass_after\" of rack apply must be true or false."},
        {"generate", test::jsonObject("{\"kind\": \"chirp\"}"), "\"kind\" of generate must be one of: tone, noise, silence."},
        {"generate", test::jsonObject("{\"kind\": \"tone\", \"range\": [0, 5], \"at\": 3}"),
         "Give \"range\" (replaced) or \"at\" (inserted there), not both."},
        {"generate", test::jsonObject("{\"kind\": \"tone\", \"range\": [0, 5], \"duration\": 3}"),
         "With \"range\" the range's length is used: leave \"duration\" out."},
        {"generate", test::jsonObject("{\"kind\": \"tone\", \"duration\": \"0s\"}"), "There is nothing to generate: the duration is zero."},
        {"generate", test::jsonObject("{\"kind\": \"tone\", \"params\": \"loud\"}"), "\"params\" must be an object."},
        {"generate", test::jsonObject("{\"kind\": \"tone\", \"params\": {\"frequency\": -1}}"),
         "generate: parameter \"frequency\" of generateTone must be between "},
        {"generate", test::jsonObject("{\"kind\": \"tone\", \"range\": [0, 100]}"), "Generating audio needs all channels selected."},
        {"noise_print", test::jsonObject("{\"range\": [5, 1]}"), "\"range\": the range ends before it starts."},
    };
    // Taken after the rack and selection are set up, so it describes the state that each refused
    // call has to leave behind.
    const std::string untouched = fingerprint("w1");
    const QJsonObject rack = ok("rack", "{}");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + test::compact(c.args));
        const headless::HeadlessSession::Result result = call(c.tool, c.args);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.message.startsWith(c.message)) << result.message.toStdString();
        // The prefix check above would accept extra text after a message; this one demands
        // equality unless the entry is marked as a beginning by its final space.
        EXPECT_TRUE(c.message.endsWith(' ') || result.message == c.message) << result.message.toStdString();
        EXPECT_EQ(fingerprint("w1"), untouched);
        EXPECT_EQ(ok("rack", "{}"), rack);
        // The one noise_print call in the table is refused, so the list has to stay empty
        // throughout.
        EXPECT_EQ(valueText(ok("list_open", "{}")["noise_prints"]), "[]");
    }
}

// Presets saved through the tool are found by the tools that apply them.
TEST_F(EffectToolsTest, Presets)
{
    const QJsonArray racks = ok("presets", "{}")["rack_presets"].toArray();
    ASSERT_FALSE(racks.isEmpty());
    // Factory racks come first in the list and saved ones after them, which is why the rack saved
    // below is looked up as the last entry.
    EXPECT_EQ(racks.first().toObject()["factory"], QJsonValue(true));
    const QJsonArray amplify = ok("presets", "{\"effect\": \"amplify\"}")["presets"].toArray();
    EXPECT_EQ(test::compact(amplify.first().toObject()),
              "{\"factory\":true,\"name\":\"(Default)\",\"params\":{\"gain\":0,\"gainCh1\":0,\"gainCh2\":0,\"gainCh3\":0,"
              "\"gainCh4\":0,\"gainCh5\":0,\"gainCh6\":0,\"gainCh7\":0,\"gainCh8\":0,\"link\":true}}");
    // The name is stored trimmed and answered as stored.
    EXPECT_EQ(test::compact(ok("presets", "{\"action\": \"save\", \"effect\": \"amplify\", \"name\": \"  Down 9 \", "
                                          "\"params\": {\"gain\": -9}}")),
              "{\"effect\":\"amplify\",\"saved\":\"Down 9\"}");
    // The rack is built on the effect preset saved just before, so the order of these two calls
    // matters.
    EXPECT_EQ(test::compact(ok("presets", "{\"action\": \"save\", \"name\": \" Chain \", \"description\": \"d\", "
                                          "\"effects\": [{\"effect\": \"amplify\", \"preset\": \"Down 9\"}]}")),
              "{\"saved\":\"Chain\"}");
    const QJsonObject user = ok("presets", "{}")["rack_presets"].toArray().last().toObject();
    EXPECT_EQ(test::compact(user), "{\"description\":\"d\",\"effects\":[\"amplify\"],\"factory\":false,\"name\":\"Chain\"}");
    ok("apply_rack", "{\"rack_preset\": \"Chain\"}");
    EXPECT_NEAR(measured().rmsDb, kFileRmsDb - 9, 0.02);
    ok("apply_effect", "{\"effect\": \"amplify\", \"preset\": \"Down 9\"}");
    // The rack's -9 dB has not been undone, so the preset's -9 dB comes on top of it: -18 dB in
    // total.
    EXPECT_NEAR(measured().rmsDb, kFileRmsDb - 18, 0.02);
    // The refusal table relies on this: its case of deleting "Down 9" finds the preset already
    // gone.
    EXPECT_EQ(test::compact(ok("presets", "{\"action\": \"delete\", \"effect\": \"amplify\", \"name\": \"Down 9\"}")),
              "{\"deleted\":\"Down 9\",\"effect\":\"amplify\"}");

    struct Case {
        const char *args;
        QString message;
    };
    // The save under " +6 dB Boost" has a leading space to show that names are trimmed before they
    // are compared with the factory names.
    const Case cases[] = {
        {"{\"action\": \"remove\"}", "\"action\" must be one of: list, save, delete."},
        {"{\"effect\": \"Amplify\"}", "presets: there is no effect \"Amplify\". Effects: "},
        {"{\"action\": \"save\", \"effect\": \"amplify\"}", "save needs \"name\"."},
        {"{\"action\": \"save\", \"effect\": \"amplify\", \"name\": \"  \"}", "Give the preset a name."},
        {"{\"action\": \"save\", \"effect\": \"amplify\", \"name\": \"x\", \"params\": {\"gain\": 100}}",
         "presets save: parameter \"gain\" of amplify must be between -96 and 48 dB (got 100)."},
        {"{\"action\": \"save\", \"name\": \"x\"}",
         "save needs \"effect\" + \"params\" (an effect preset) or \"effects\" (a rack preset). \"effects\" must be a "
         "list of {\"effect\": id, \"params\": {...}}."},
        {"{\"action\": \"save\", \"effect\": \"amplify\", \"name\": \" +6 dB Boost\"}",
         "\"+6 dB Boost\" is a factory preset. Choose another name."},
        {"{\"action\": \"delete\", \"effect\": \"amplify\", \"name\": \"(Default)\"}", "Factory presets cannot be deleted."},
        {"{\"action\": \"delete\", \"effect\": \"amplify\", \"name\": \"Down 9\"}", "There is no preset named \"Down 9\"."},
        {"{\"action\": \"delete\", \"name\": \"Vocal Enhancer\"}", "There is no user preset named \"Vocal Enhancer\"."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const headless::HeadlessSession::Result result = call("presets", c.args);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.message.startsWith(c.message)) << result.message.toStdString();
        EXPECT_TRUE(c.message.endsWith(' ') || result.message == c.message) << result.message.toStdString();
    }
}

// Inside a batch the editing tools join its one undo step, and a failing call takes back
// what the calls before it did.
TEST_F(EffectToolsTest, BatchesAreOneStep)
{
    model::WaveDocument *document = wave("w1")->document();
    const std::vector<float> before = samples(wave("w1"));
    // Six calls of different kinds: two gains of -3 dB, two insertions of 100 silent frames, a
    // marker and a title. Their joint result is 72000 + 200 frames at a peak of -6.02 - 6 = -12.02
    // dB.
    ok("batch", "{\"calls\": [{\"tool\": \"apply_effect\", \"arguments\": {\"effect\": \"amplify\", \"params\": "
                "{\"gain\": -3}}}, {\"tool\": \"apply_rack\", \"arguments\": {\"effects\": [{\"effect\": \"amplify\", "
                "\"params\": {\"gain\": -3}}]}}, {\"tool\": \"edit\", \"arguments\": {\"op\": \"insert_silence\", "
                "\"at\": 0, \"length\": 100}}, {\"tool\": \"generate\", \"arguments\": {\"kind\": \"silence\", "
                "\"duration\": 100}}, {\"tool\": \"markers\", \"arguments\": {\"action\": \"add\", \"start\": 5}}, "
                "{\"tool\": \"metadata\", \"arguments\": {\"title\": \"T\"}}]}");
    EXPECT_EQ(document->historyIndex(), 1);
    // Two entries for one step, since the state after opening has an entry of its own.
    EXPECT_EQ(document->historyTexts().size(), 2);
    const test::SoxFigures figures = measured();
    EXPECT_EQ(figures.frames, 72200);
    EXPECT_NEAR(figures.peakDb, -12.02, 0.02);
    EXPECT_EQ(document->data()->markers.size(), 1);
    // A single undo has to take back the marker and the title together with the audio.
    ok("undo", "{}");
    EXPECT_EQ(samples(wave("w1")), before);
    EXPECT_TRUE(document->data()->markers.isEmpty());
    EXPECT_TRUE(document->data()->metadata.title.isEmpty());

    const std::string untouched = fingerprint("w1");
    // The first call can be carried out and the second cannot, so the batch has work to take back
    // when it fails.
    EXPECT_FALSE(call("batch", "{\"calls\": [{\"tool\": \"apply_effect\", \"arguments\": {\"effect\": \"amplify\"}}, "
                               "{\"tool\": \"edit\", \"arguments\": {\"op\": \"gain\", \"gain_db\": 97}}]}")
                     .ok());
    EXPECT_EQ(fingerprint("w1"), untouched);
}
