/*
 * Drives the track_effects and clip_effects tools with JSON arguments and checks their answers,
 * and in places the model behind them. One test sends arguments that must be refused and compares
 * the messages; the other takes one track's rack through its edits, then turns to the master's and
 * a clip's. Effects are addressed by the instance number that an add answers with, so both tests
 * keep those numbers for later calls. The steps build on each other: reordering them changes the
 * positions and counts that later checks expect.
 */
#include "SessionToolsSupport.h"

using namespace cv;
using test::jsonObject;
using test::Refusal;

namespace {

class RackToolsTest : public test::SessionToolsFixture
{
protected:
    void SetUp() override
    {
        SessionToolsFixture::SetUp();
        // The tests use "Bus", "Track 1" and the clip "One" without creating them, so they must
        // exist once this returns. The base SetUp comes first.
        build();
    }
    QJsonObject rack(const QJsonObject &args) { return ok("track_effects", args); }
    // Ids come in the order of the answer's "effects" array, so comparing the list checks rack
    // order as well as membership. An empty rack gives an empty list.
    QList<qint64> instances(const QJsonObject &answer)
    {
        QList<qint64> ids;
        for (const QJsonValue &effect : answer["effects"].toArray())
            ids.append(effect["instance"].toInteger());
        return ids;
    }
};

} // namespace

TEST_F(RackToolsTest, Refusals)
{
    const qint64 first = rack({{"track", "Bus"}, {"action", "add"}, {"effect", "test.kinds"}})["instance"].toInteger();
    // The instance number is known only at run time, so it is spliced into the JSON here. The
    // table below takes constData() of these arrays, so they are named locals that outlive it, not
    // temporaries.
    const QByteArray modifyOther = "{\"track\": \"Bus\", \"action\": \"modify\", \"effect\": \"amplify\", \"instance\": "
                                   + QByteArray::number(first) + "}";
    const QByteArray moveNoIndex = "{\"track\": \"Bus\", \"action\": \"move\", \"instance\": " + QByteArray::number(first) + "}";
    // Effect and instance are valid here, which leaves the number 1 in place of a boolean as the
    // one thing to refuse.
    const QByteArray replaceBadBypass = "{\"track\": \"Bus\", \"action\": \"replace\", \"effect\": \"amplify\", "
                                        "\"bypass\": 1, \"instance\": " + QByteArray::number(first) + "}";
    const Refusal cases[] = {
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"List\"}",
         "\"action\" must be one of: list, add, modify, remove, move, replace, options."},
        {"track_effects", "{\"action\": \"list\"}", "track_effects needs \"track\"."},
        {"clip_effects", "{\"clip\": \"Nope\"}", "There is no clip \"Nope\" (clips list shows ids and names)."},
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"add\"}", "add needs \"effect\": an effect id of the catalog."},
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"add\", \"effect\": \"normalize\"}",
         "\"normalize\" only works on a whole range and cannot be in a rack."},
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"add\", \"effect\": \"test.kinds\", \"index\": 17}",
         "\"index\" of track_effects must be between 0 and 16 (got 17)."},
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"add\", \"effect\": \"test.kinds\", \"params\": {\"gain\": 30}}",
         "track_effects: parameter \"gain\" of test.kinds must be between -20 and 20 dB (got 30)."},
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"add\", \"effect\": \"test.kinds\", \"mix\": 1.5}",
         "\"mix\" of track_effects must be between 0 and 1 (got 1.5)."},
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"remove\"}", "track_effects needs \"instance\"."},
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"remove\", \"instance\": 999}",
         "The rack has no effect instance 999 (list shows them)."},
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"remove\", \"instance\": 1.5}",
         "\"instance\" of track_effects must be a whole number."},
        {"track_effects", modifyOther.constData(),
         "Instance " + QString::number(first) + " is test.kinds: use replace to put another effect there."},
        {"track_effects", moveNoIndex.constData(), "move needs \"index\"."},
        {"track_effects", replaceBadBypass.constData(), "\"bypass\" of track_effects must be true or false."},
        {"track_effects", "{\"track\": \"Bus\", \"action\": \"options\", \"input_gain_db\": 20}",
         "\"input_gain_db\" of track_effects must be between -200 and 15 (got 20)."},
        {"clip_effects", "{\"clip\": \"One\", \"action\": \"options\", \"pre_fader\": \"yes\"}",
         "\"pre_fader\" of clip_effects must be true or false."},
    };
    EXPECT_REFUSALS(cases);
    // The refused modify and replace both named amplify, and the refused removes could have
    // emptied the rack: the first effect must still be the one added at the top.
    EXPECT_EQ(data()->track(trackId("Bus"))->rack.effects.front().effect.toStdString(), "test.kinds");

    // The seventeenth effect is the model's to refuse.
    for (int i = 1; i < 16; ++i)
        rack({{"track", "Bus"}, {"action", "add"}, {"effect", "test.kinds"}});
    // One effect from the top and fifteen from the loop (i = 1 to 15) make 16. That holds only if
    // the refused adds above put nothing in the rack. No "index" is given, so its range check
    // cannot answer first.
    expectRefused("track_effects", jsonObject("{\"track\": \"Bus\", \"action\": \"add\", \"effect\": \"test.kinds\"}"),
                  "A rack holds at most 16 effects.");
}

TEST_F(RackToolsTest, EditingARack)
{
    // Without "action" the tool just answers with the rack.
    EXPECT_EQ(test::compact(rack({{"track", "Track 1"}})),
              "{\"effects\":[],\"input_gain_db\":0,\"output_gain_db\":0,\"pre_fader\":true,\"rack_bypass\":false,"
              "\"session\":\"s1\"}");
    const qint64 a = rack({{"track", 1}, {"action", "add"}, {"effect", "test.kinds"}, {"preset", "Loud"}})["instance"].toInteger();
    const QJsonObject added = rack({{"track", 1}, {"action", "add"}, {"effect", "test.kinds"}, {"index", 0},
                                    {"params", QJsonObject{{"shape", "hard"}, {"on", false}}}, {"mix", 0.25},
                                    {"bypass", true}});
    const qint64 b = added["instance"].toInteger();
    EXPECT_EQ(instances(added), (QList<qint64>{b, a}));
    // Parameters left out of "params" still appear with their values, such as gain 0 and steps 2,
    // and "hard" comes back in the spelling "Hard".
    EXPECT_EQ(test::compact(added["effects"][0].toObject()),
              "{\"bypass\":true,\"effect\":\"test.kinds\",\"instance\":" + std::to_string(b)
                  + ",\"mix\":0.25,\"params\":{\"fixed\":0.5,\"gain\":0,\"on\":false,\"shape\":\"Hard\",\"steps\":2}}");

    // Only "mix" keeps values and preset; "params" without "preset" clears the preset name.
    QJsonObject answer = rack({{"track", 1}, {"action", "modify"}, {"instance", a}, {"mix", 0.5}, {"effect", "test.kinds"}});
    EXPECT_EQ(answer["effects"][1]["preset"].toString().toStdString(), "Loud");
    // The 12 comes from the preset "Loud": no call set gain, and without a preset it is 0, as in
    // the record of b above.
    EXPECT_EQ(answer["effects"][1]["params"]["gain"].toDouble(), 12);
    EXPECT_EQ(answer["effects"][1]["mix"].toDouble(), 0.5);
    answer = rack({{"track", 1}, {"action", "modify"}, {"instance", a}, {"params", QJsonObject{{"steps", 5}}}});
    EXPECT_FALSE(answer["effects"][1].toObject().contains("preset"));
    EXPECT_EQ(answer["effects"][1]["params"]["gain"].toDouble(), 12);
    // Given parameters are laid over the current ones: steps becomes 5 while gain stays 12 instead
    // of falling back to 0.
    EXPECT_EQ(answer["effects"][1]["params"]["steps"].toDouble(), 5);

    // Index 16 is within the accepted range though the rack holds two effects; it means the end
    // here, so {b, a} becomes {a, b}.
    EXPECT_EQ(instances(rack({{"track", 1}, {"action", "move"}, {"instance", b}, {"index", 16}})), (QList<qint64>{a, b}));
    answer = rack({{"track", 1}, {"action", "replace"}, {"instance", a}, {"effect", "amplify"}});
    // Replacing keeps both the position and the instance number, so an id held by a caller still
    // finds the slot.
    EXPECT_EQ(instances(answer), (QList<qint64>{a, b}));
    EXPECT_EQ(answer["effects"][0]["effect"].toString().toStdString(), "amplify");
    EXPECT_EQ(instances(rack({{"track", 1}, {"action", "remove"}, {"instance", b}})), QList<qint64>{a});

    // Only the named options change: input_gain_db stays 0 in the answer. The master has its own
    // rack, still empty after the edits to track 1.
    answer = rack({{"track", "master"}, {"action", "options"}, {"pre_fader", false}, {"rack_bypass", true},
                   {"output_gain_db", -3}});
    EXPECT_EQ(test::compact(answer), "{\"effects\":[],\"input_gain_db\":0,\"output_gain_db\":-3,\"pre_fader\":false,"
                                     "\"rack_bypass\":true,\"session\":\"s1\"}");
    // A clip's rack takes the flag but its record does not show it.
    answer = ok("clip_effects", QJsonObject{{"clip", "One"}, {"action", "options"}, {"pre_fader", false}});
    EXPECT_FALSE(answer.contains("pre_fader"));
    // The answer leaves the flag out, so only the model can show that it was stored.
    EXPECT_FALSE(data()->clip(clipId("One"))->rack.preFader);
    answer = ok("clip_effects", QJsonObject{{"clip", "One"}, {"action", "add"}, {"effect", "test.kinds"}});
    EXPECT_EQ(answer["effects"].toArray().size(), 1);
    // A modify that names nothing to change still answers with the clip's record, which must show
    // the effect added through clip_effects.
    EXPECT_EQ(ok("clips", "{\"clip\": \"One\", \"action\": \"modify\"}")["clips"][0]["rack"]["effects"].toArray().size(), 1);
}
