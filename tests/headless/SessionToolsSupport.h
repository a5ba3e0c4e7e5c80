#pragma once

// A headless session holding one multitrack session that tests of the session tools
// start from, and a catalogued effect with one parameter of every kind.

#include "HeadlessTestSupport.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"
#include "model/Session.h"

namespace cv::test {

// "test.kinds": gain (-20..20 dB), steps (integer 0..8), on (toggle), shape (choice of
// "Soft", "Hard", "Fold"; automatable), curve, print (data), and fixed (continuous, not
// automatable).
// Real time, with no processor: the tools only read its description. It comes after the
// built-in effects, as an effect added to the program's catalog does.
inline void registerKindsEffect()
{
    dsp::fx::registerBuiltinEffects();
    core::EffectDescriptor d(QStringLiteral("test.kinds"), QStringLiteral("Kinds"), core::CategorySpecial, {});
    d.parameters = {core::ParamSpec::number("gain", "Gain", -20, 20, 0, core::ParamUnit::Decibels),
                    core::ParamSpec::integer("steps", "Steps", 0, 8, 2),
                    core::ParamSpec::toggle("on", "On", true),
                    core::ParamSpec::choice("shape", "Shape", {"Soft", "Hard", "Fold"}, 0),
                    core::ParamSpec::curve("curve", "Curve"),
                    core::ParamSpec::number("fixed", "Fixed", 0, 1, 0.5)};
    core::ParamSpec print;
    print.id = QStringLiteral("print");
    print.kind = core::ParamKind::Data;
    d.parameters.insert(5, print);
    d.parameters.last().automatable = false;
    d.parameters[3].automatable = true;
    d.presets.append(core::EffectPreset(QStringLiteral("Loud"), {{"gain", 12}, {"shape", 2}}));
    core::EffectCatalog::instance().add(d);
}

// One session "Song" (s1, 48 kHz stereo) with audio tracks "Track 1" (id 1) and "Track 2"
// (id 2), the master, and what a test adds with `build`: a bus "Bus", clip "One" (1 s of
// a 16-bit ramp) on Track 1 at 0 and clip "Two" (0.5 s) on Track 2 at 1 s.
class SessionToolsFixture : public HeadlessFixture
{
protected:
    void SetUp() override
    {
        HeadlessFixture::SetUp();
        registerKindsEffect();
        ok("new_session", "{\"name\": \"Song\", \"tracks\": 2}");
    }

    void build()
    {
        ok("tracks", "{\"action\": \"add\", \"kind\": \"bus\", \"name\": \"Bus\"}");
        ok("clips", QJsonObject{{"action", "add"}, {"track", "Track 1"}, {"path", makeWav("one.wav", 2, 48000, 48000)},
                                {"name", "One"}});
        ok("clips", QJsonObject{{"action", "add"}, {"track", "Track 2"}, {"path", makeWav("two.wav", 2, 48000, 24000)},
                                {"name", "Two"}, {"at", "1s"}});
    }

    services::SessionItem *item() { return services().sessionItems().front(); }
    model::Session *model() { return item()->session(); }
    std::shared_ptr<const model::SessionData> data() { return model()->data(); }
    core::Id clipId(const char *name)
    {
        for (const auto &clip : data()->clips)
            if (clip->name == QLatin1String(name))
                return clip->id;
        ADD_FAILURE() << "no clip " << name;
        return 0;
    }
    core::Id trackId(const char *name)
    {
        for (const auto &track : data()->tracks)
            if (track->name == QLatin1String(name))
                return track->id;
        ADD_FAILURE() << "no track " << name;
        return 0;
    }

    // A refused call: its exact message, and the session and its history as they were.
    void expectRefused(const char *tool, const QJsonObject &args, const QString &message)
    {
        const auto before = data();
        const QStringList history = model()->historyTexts();
        const headless::HeadlessSession::Result result = call(tool, args);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.message, message);
        EXPECT_TRUE(result.json.isEmpty());
        EXPECT_TRUE(*data() == *before);
        EXPECT_EQ(model()->historyTexts(), history);
    }
};

struct Refusal {
    const char *tool;
    const char *args;
    QString message;
};

// Runs refusal cases in order, each on the session as the earlier ones left it.
#define EXPECT_REFUSALS(cases)                                                                                       \
    for (const Refusal &c : cases) {                                                                                 \
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);                                                            \
        expectRefused(c.tool, jsonObject(c.args), c.message);                                                        \
    }

} // namespace cv::test
