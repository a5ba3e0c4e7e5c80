// The favorites tool: steps saved from JSON as the services store them, a favorite run on
// a file with its effect measured, names and ids, and every refusal with its message.

#include "HeadlessTestSupport.h"

#include "model/WaveDocument.h"
#include "services/Favorites.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <QJsonArray>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace cv;
using cv::test::jsonObject;

namespace {

class FavoritesTool : public test::HeadlessFixture
{
protected:
    QString openTone(const QString &name = QStringLiteral("tone.wav"))
    {
        const std::vector<float> tone = test::sine(1000.0, 48000, 48000, -6.0);
        const QString path = filePath(name);
        EXPECT_TRUE(test::writeFloatWav(path, {tone, tone}, 48000));
        ok("open_file", QJsonObject{{"path", path}});
        return path;
    }
    services::Favorite stored(const QString &name)
    {
        services::Favorite favorite;
        EXPECT_TRUE(services().favorites()->find(name, &favorite)) << name.toStdString();
        return favorite;
    }
};

} // namespace

// Each kind of step as it is stored; the defaults written out; the answer names the
// favorite as given while the service trims it.
TEST_F(FavoritesTool, SaveStoresTheSteps)
{
    EXPECT_EQ(test::compact(ok("favorites")), R"({"favorites":[]})");
    const QJsonObject saved = ok("favorites", R"({"action": "save", "name": " Voice ", "steps": [
        {"op": "gain", "gain_db": -6},
        {"op": "trim_silence"},
        {"op": "delete_silence", "threshold_db": -50, "min_silence_ms": 200, "keep_ms": 20},
        {"convert": {"sample_rate": 44100}},
        {"effect": "amplify", "params": {"gain": 3}, "tail": "extend"},
        {"rack": [{"effect": "amplify"}, {"effect": "invert"}], "tail": "mix"},
        {"op": "REVERSE"}]})");
    EXPECT_EQ(saved.value("saved").toString(), "Voice"); // the name as stored
    EXPECT_EQ(saved.value("steps").toInt(), 7);
    EXPECT_EQ(test::compact(saved.value("favorites").toArray().at(0).toObject()),
              R"x({"name":"Voice","steps":["Gain -6.0 dB","Trim Silence","Delete Silence","Convert Sample Type",)x"
              R"x("Amplify","Effects Rack (2)","Reverse"]})x");

    const services::Favorite favorite = stored("Voice");
    ASSERT_EQ(favorite.steps.size(), 7);
    EXPECT_EQ(favorite.steps[0].op, "gain");
    EXPECT_EQ(test::compact(favorite.steps[0].args), R"({"gainDb":-6})");
    EXPECT_EQ(favorite.steps[1].op, "trimSilence");
    EXPECT_EQ(test::compact(favorite.steps[1].args), R"({"keepMs":0,"minAudioMs":50,"minSilenceMs":100,"thresholdDb":-60})");
    EXPECT_EQ(favorite.steps[2].op, "deleteSilence");
    EXPECT_EQ(test::compact(favorite.steps[2].args), R"({"keepMs":20,"minAudioMs":50,"minSilenceMs":200,"thresholdDb":-50})");
    const services::ConvertSpec convert = favorite.steps[3].convertSpec();
    EXPECT_EQ(favorite.steps[3].kind, "convert");
    EXPECT_EQ(convert.sampleRate, 44100);
    EXPECT_EQ(convert.channels, 0);
    EXPECT_EQ(convert.bitDepth, 0);
    EXPECT_FALSE(convert.floatSamples);
    EXPECT_EQ(convert.quality, 2);
    EXPECT_EQ(favorite.steps[4].effectId, "amplify");
    EXPECT_EQ(favorite.steps[4].params.numbers.value("gain"), 3.0);
    EXPECT_EQ(favorite.steps[4].tailMode, 1);
    EXPECT_EQ(favorite.steps[5].rack.effects.size(), 2);
    EXPECT_EQ(favorite.steps[5].tailMode, 2);
    EXPECT_EQ(favorite.steps[6].op, "reverse");

    // Saving under the same name replaces the steps and keeps the favorite's id; the id
    // itself names it too.
    ok("favorites", R"({"action": "save", "name": "Voice", "steps": [{"op": "invert"}]})");
    const services::Favorite replaced = stored("Voice");
    EXPECT_EQ(replaced.id, favorite.id);
    EXPECT_EQ(replaced.steps.size(), 1);
    EXPECT_EQ(ok("favorites", QJsonObject{{"action", "delete"}, {"name", favorite.id}}).value("deleted").toString(), "Voice");
    EXPECT_EQ(test::compact(ok("favorites")), R"({"favorites":[]})");
}

// Run on a file: a gain of -6 dB lowers the peak by 6 dB and a conversion changes the
// rate; each step is an undo step of its own.
TEST_F(FavoritesTool, RunAppliesTheStepsToTheFile)
{
    ok("favorites", R"({"action": "save", "name": "Quieter", "steps": [
        {"op": "gain", "gain_db": -6}, {"convert": {"sample_rate": 44100}}]})");
    openTone();
    const QJsonObject ran = ok("favorites", R"({"action": "run", "name": "Quieter"})");
    EXPECT_EQ(ran.value("favorite").toString(), "Quieter");
    EXPECT_EQ(ran.value("steps").toInt(), 2);
    EXPECT_EQ(ran.value("sample_rate").toInt(), 44100);
    EXPECT_EQ(ran.value("frames").toDouble(), 44100.0);
    EXPECT_NEAR(ok("statistics").value("total").toObject().value("peak_db").toDouble(), -12.0, 0.02);
    ok("undo");
    ok("undo");
    EXPECT_NEAR(ok("statistics").value("total").toObject().value("peak_db").toDouble(), -6.0, 0.01);
}

// A step that fails, here one a later version stored, takes the steps before it back with
// it: as every call that fails, the run leaves the file, its history and its modified state
// as they were, and its message names the step.
TEST_F(FavoritesTool, ARunWhoseStepFailsChangesNothing)
{
    openTone();
    services::FavoriteStep later;
    later.kind = QStringLiteral("crossfadeLoop");
    services().favorites()->add(QStringLiteral("Newer"), {services::editStep(QStringLiteral("reverse")), later});
    services::WaveItem *item = services().waveItems().value(0);
    ASSERT_NE(item, nullptr);
    const auto audio = item->document()->data();
    const headless::HeadlessSession::Result result = call("favorites", R"({"action": "run", "name": "Newer"})");
    EXPECT_EQ(result.message, R"(This version does not know the step "crossfadeLoop".)");
    EXPECT_TRUE(item->document()->data() == audio) << "the audio changed";
    EXPECT_EQ(item->document()->historyTexts(), QStringList{"Open"});
    EXPECT_FALSE(item->isModified());
}

// An exception that escapes the run (the MCP server answers it as an error and serves on) takes
// the run back as a failed one, and leaves no checkpoint to refuse undo, redo and history jumps
// on the file for the rest of the run: one thrown as the first step has been put in the file,
// one thrown by the run's own start, and one thrown again by a listener of the taking back,
// which must not end the program nor leave the rest of the taking back undone. The run's end is
// announced to the listeners all the same.
TEST_F(FavoritesTool, AnExceptionEscapingTheRunTakesItBack)
{
    ok("favorites", R"({"action": "save", "name": "Turned", "steps": [{"op": "reverse"}, {"op": "gain", "gain_db": -6}]})");
    using Listeners = std::vector<QMetaObject::Connection>;
    struct Case {
        const char *name;
        // Connects listeners that throw, counting what they hear in `heard`.
        std::function<Listeners(services::WaveItem *, int *heard)> listen;
        int heard;
    };
    // Each throw says how many calls the listeners had heard: the caller gets the cause, the first.
    const auto throwing = [](int heard) { throw std::runtime_error("thrown at call " + std::to_string(heard)); };
    const auto onEnds = [&](int *heard, bool everyOne) {
        return QObject::connect(&services(), &services::Session::operationFinished, [=] {
            if (++*heard == 1 || everyOne)
                throwing(*heard);
        });
    };
    const Case cases[] = {
        {"a listener of the first step's end", [&](services::WaveItem *, int *heard) { return Listeners{onEnds(heard, false)}; },
         2},
        {"a listener of the file's busy state as the run starts",
         [&](services::WaveItem *item, int *heard) {
             return Listeners{QObject::connect(item, &services::OpenItem::busyChanged, [=](bool busy) {
                 if (busy && ++*heard == 1)
                     throwing(*heard);
             })};
         },
         1},
        {"a listener of every end, the run's taken back too",
         [&](services::WaveItem *, int *heard) { return Listeners{onEnds(heard, true)}; }, 2},
        {"a listener of the first step's end and of the audio going back",
         [&](services::WaveItem *item, int *heard) {
             return Listeners{onEnds(heard, false),
                              QObject::connect(item->document(), &model::WaveDocument::changed,
                                               [=](const model::WaveChange &change) {
                                                   if (change.kind == model::WaveChange::Undo)
                                                       throwing(++*heard);
                                               })};
         },
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openTone(QStringLiteral("tone-%1.wav").arg(&c - cases));
        services::WaveItem *item = services().activeWaveItem();
        ASSERT_NE(item, nullptr);
        const auto audio = item->document()->data();
        int heard = 0;
        const Listeners listeners = c.listen(item, &heard);
        std::string thrown;
        try {
            call("favorites", R"({"action": "run", "name": "Turned"})");
        } catch (const std::runtime_error &error) {
            thrown = error.what();
        }
        EXPECT_EQ(thrown, "thrown at call 1");
        for (const QMetaObject::Connection &listener : listeners)
            QObject::disconnect(listener);
        EXPECT_EQ(heard, c.heard);
        EXPECT_TRUE(item->document()->data() == audio) << "the audio changed";
        EXPECT_EQ(item->document()->historyTexts(), QStringList{"Open"});
        EXPECT_FALSE(item->document()->hasCheckpoint());
        ok("favorites", R"({"action": "run", "name": "Turned"})");
        EXPECT_EQ(ok("undo", R"({"steps": 2})").value("undone").toArray().size(), 2);
        EXPECT_TRUE(item->document()->data() == audio) << "the undo did not reach the start";
        ok("redo");
    }
}

TEST_F(FavoritesTool, RefusalsWithTheirMessages)
{
    const char *actions = R"("action" must be one of: list, run, save, delete.)";
    struct Case {
        const char *args;
        const char *message;
    };
    // Before any file is open or any favorite saved: the file is reported first.
    EXPECT_EQ(call("favorites", R"({"action": "run", "name": "none"})").message,
              "No audio file is open: use open_file or new_file first.");
    ok("favorites", R"({"action": "save", "name": "Kept", "steps": [{"op": "invert"}]})");
    openTone();
    const Case cases[] = {
        {R"({"action": "List"})", actions},
        {R"({"action": "run"})", R"(run needs "name".)"},
        {R"({"action": "delete", "name": ""})", R"(delete needs "name".)"},
        {R"({"action": "run", "name": "none"})", R"(There is no favorite "none". Favorites: "Kept".)"},
        {R"({"action": "delete", "name": "none"})", R"(There is no favorite "none". Favorites: "Kept".)"},
        {R"({"action": "save", "name": "x"})", R"(save needs "steps": a list of favorite_step objects.)"},
        {R"({"action": "save", "name": "x", "steps": []})", R"(save needs "steps": a list of favorite_step objects.)"},
        {R"({"action": "save", "name": "x", "steps": {"op": "invert"}})", R"(save needs "steps": a list of favorite_step objects.)"},
        {R"({"action": "save", "name": "x", "steps": [{"op": "invert"}, 3]})", "step 2 must be an object."},
        {R"({"action": "save", "name": "x", "steps": [{"op": "invert", "gain": 1}]})",
         "Unknown key \"gain\" in step 1. Accepted keys: rack, op, gain_db, threshold_db, min_silence_ms, keep_ms, "
         "convert, tail, effect, params, preset, bypass, mix."},
        {R"({"action": "save", "name": "x", "steps": [{"op": "invert", "effect": "amplify"}]})",
         R"(step 1 needs exactly one of "effect", "rack", "op", "convert".)"},
        {R"({"action": "save", "name": "x", "steps": [{"tail": "cut"}]})",
         R"(step 1 needs exactly one of "effect", "rack", "op", "convert".)"},
        {R"({"action": "save", "name": "x", "steps": [{"op": "gain"}]})", R"(step 1 needs "gain_db".)"},
        {R"({"action": "save", "name": "x", "steps": [{"op": "gain", "gain_db": 120}]})",
         R"("gain_db" of step 1 must be between -200 and 96 (got 120).)"},
        {R"({"action": "save", "name": "x", "steps": [{"op": "louder"}]})",
         R"("op" of step 1 must be one of: reverse, invert, silence, gain, trim_silence, delete_silence.)"},
        {R"({"action": "save", "name": "x", "steps": [{"op": "invert", "tail": "long"}]})",
         R"("tail" of step 1 must be one of: cut, extend, mix.)"},
        {R"({"action": "save", "name": "x", "steps": [{"convert": {"rate": 44100}}]})",
         R"(Unknown key "rate" in "convert" of step 1. Accepted keys: sample_rate, channel_count, bits, float.)"},
        {R"({"action": "save", "name": "x", "steps": [{"convert": {"bits": 20}}]})",
         R"("bits" of "convert" of step 1 must be one of: 8, 16, 24, 32.)"},
        {R"({"action": "save", "name": "x", "steps": [{"convert": {"float": true, "bits": 24}}]})",
         R"("float" of "convert" of step 1 needs "bits": 32.)"},
        {R"({"action": "save", "name": "x", "steps": [{"convert": {"sample_rate": 100}}]})",
         R"("sample_rate" of "convert" of step 1 must be between 8000 and 192000 (got 100).)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call("favorites", c.args).message.toStdString(), c.message);
    }
    EXPECT_EQ(services().favorites()->favorites().size(), 1);
    // A bad effect or rack entry answers with the effect reader's message, named by the step.
    for (const char *bad : {R"([{"effect": "nosuch"}])", R"([{"rack": [{"effect": "nosuch"}]}])"}) {
        SCOPED_TRACE(bad);
        const QString message =
            call("favorites", QJsonObject{{"action", "save"}, {"name", "x"}, {"steps", QJsonDocument::fromJson(bad).array()}})
                .message;
        EXPECT_TRUE(message.contains("step 1")) << message.toStdString();
        EXPECT_TRUE(message.contains("nosuch")) << message.toStdString();
    }
}

// Saving and deleting rewrite the favorites file: not inside a batch. Running is an edit
// of the file and may stand there.
TEST_F(FavoritesTool, InsideABatchOnlyRunning)
{
    ok("favorites", R"({"action": "save", "name": "Flip", "steps": [{"op": "invert"}]})");
    openTone();
    const QString refusal = "Writing files is not possible inside a batch: run it as a call of its own.";
    for (const char *args : {R"({"action": "save", "name": "y", "steps": [{"op": "invert"}]})",
                             R"({"action": "delete", "name": "Flip"})"}) {
        SCOPED_TRACE(args);
        const QString message =
            call("batch", QJsonObject{{"calls", QJsonArray{QJsonObject{{"tool", "favorites"}, {"arguments", jsonObject(args)}}}}})
                .message;
        EXPECT_TRUE(message.endsWith(refusal)) << message.toStdString();
    }
    ok("batch", R"({"calls": [{"tool": "favorites", "arguments": {"action": "run", "name": "Flip"}}]})");
    EXPECT_EQ(services().favorites()->favorites().size(), 1);
}
