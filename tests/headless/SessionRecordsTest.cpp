/*
 * Calls the lookup and record functions directly on hand-built session data, with no tool or
 * headless session in between. `sampleData` supplies tracks and clips whose names clash on
 * purpose; the lookup test turns references into tracks, clips or error texts, and the record test
 * turns tracks and clips into JSON. Each test gets its own copy of the data, so one can change it
 * without touching the other.
 */
#include "SessionToolsSupport.h"

#include "headless/SessionLookup.h"
#include "headless/SessionRecords.h"

using namespace cv;
using namespace cv::headless;
using test::compact;
using test::jsonObject;

namespace {

// Fields not set here keep the model's defaults, and these show up in the expected records below,
// such as the "Stereo" layout and a volume of 0.
std::shared_ptr<model::Track> track(core::Id id, model::TrackKind kind, const QString &name)
{
    auto t = std::make_shared<model::Track>();
    t->id = id;
    t->kind = kind;
    t->name = name;
    return t;
}

// Tracks 1 "Lead" (audio, into bus 3), 2 "master" (a bus named like the keyword),
// 3 "Bus" and 9 "Master" (the master); clip 5 "Take" on track 1, clip 6 "Take" too.
model::SessionData sampleData()
{
    model::SessionData data;
    data.tracks = {track(1, model::TrackKind::Audio, "Lead"), track(2, model::TrackKind::Bus, "master"),
                   track(3, model::TrackKind::Bus, "Bus"), track(9, model::TrackKind::Master, "Master")};
    // Track 3 is a bus, so the lead's record names it as "output".
    data.tracks[0]->output = 3;
    // Equal names make "Take" ambiguous, so these clips can be found only by id.
    for (core::Id id : {5, 6}) {
        auto clip = std::make_shared<model::Clip>();
        clip->id = id;
        clip->track = 1;
        clip->name = "Take";
        clip->length = 100;
        data.clips.append(clip);
    }
    return data;
}

} // namespace

TEST(SessionLookup, TracksAndClipsByIdOrName)
{
    const model::SessionData data = sampleData();
    struct Case {
        // A JSON value, so numbers and strings arrive as they would from a tool's arguments.
        QJsonValue reference;
        core::Id track; // 0: refused with `message`
        const char *message;
    };
    // The word "master" means the master track in any letter case, while names must match exactly.
    // So "master" fits both track 2 by name and track 9 by keyword and is refused, "MASTER" fits
    // only the keyword, and "bus" fits nothing. Numbers are ids, rounded to the nearest, so 3.6
    // asks for track 4. A string is a name even when it holds digits, so "1" does not find track
    // 1.
    const Case tracks[] = {
        {9, 9, ""},
        {"master", 0, "Several tracks are named \"master\": use the id."},
        {"MASTER", 9, ""},
        {"Master", 9, ""},
        {2, 2, ""},
        {"Bus", 3, ""},
        {"bus", 0, "There is no track \"bus\". Tracks (id and name): 1 \"Lead\", 2 \"master\", 3 \"Bus\", 9 \"Master\"."},
        {3.6, 0, "There is no track 4. Tracks (id and name): 1 \"Lead\", 2 \"master\", 3 \"Bus\", 9 \"Master\"."},
        {"1", 0, "There is no track \"1\". Tracks (id and name): 1 \"Lead\", 2 \"master\", 3 \"Bus\", 9 \"Master\"."},
        // A name that looks like a placeholder stays as it was typed.
        {"a%2", 0, "There is no track \"a%2\". Tracks (id and name): 1 \"Lead\", 2 \"master\", 3 \"Bus\", 9 \"Master\"."},
    };
    for (const Case &c : tracks) {
        SCOPED_TRACE(compact(QJsonObject{{"ref", c.reference}}));
        // Fresh for each case, because a successful lookup is expected to leave it empty.
        QString error;
        const model::Track *found = findTrack(data, c.reference, &error);
        EXPECT_EQ(found ? found->id : 0, c.track);
        EXPECT_EQ(error.toStdString(), c.message);
    }
    QString error;
    EXPECT_FALSE(findClip(data, "Take", &error));
    EXPECT_EQ(error.toStdString(), "Several clips are named \"Take\": use the id.");
    EXPECT_FALSE(findClip(data, 7, &error));
    EXPECT_EQ(error.toStdString(), "There is no clip 7 (clips list shows ids and names).");
    ASSERT_TRUE(findClip(data, 6, &error));

    // A clip named twice is listed once, at its first place; a missing one fails the list.
    QList<core::Id> ids;
    // Clip 6 appears in both keys but is kept once, and the order of the list, 6 before 5, is not
    // sorted.
    EXPECT_TRUE(readClipList(data, jsonObject("{\"clips\": [6, 5], \"clip\": 6}"), true, &ids, &error));
    EXPECT_EQ(ids, (QList<core::Id>{6, 5}));
    ids.clear();
    // "clips" also takes a single id in place of a list.
    EXPECT_TRUE(readClipList(data, jsonObject("{\"clips\": 6}"), true, &ids, &error));
    EXPECT_EQ(ids, QList<core::Id>{6});
    ids.clear();
    // Clip 5 exists, but the missing clip 8 is enough to fail the whole call.
    EXPECT_FALSE(readClipList(data, jsonObject("{\"clips\": [8], \"clip\": 5}"), true, &ids, &error));
    EXPECT_EQ(error.toStdString(), "There is no clip 8 (clips list shows ids and names).");
    ids.clear();
    EXPECT_FALSE(readClipList(data, jsonObject("{}"), true, &ids, &error));
    EXPECT_EQ(error.toStdString(), "\"clip\" or \"clips\" is needed.");
}

// The records leave out what is unset, name missing related objects with empty strings or
// "master", and give seconds at the session's rate (0 without one).
TEST(SessionRecords, TrackAndClip)
{
    // The effect has to be in the catalog before records are made: its description tells which
    // parameters exist, of what kind, and what the choices are called.
    test::registerKindsEffect();
    model::SessionData data = sampleData();
    data.settings.sampleRate = 48000;
    // A reference to the track inside `data`, so the edits below are seen by functions that are
    // given `data` as well.
    model::Track &lead = *data.tracks[0];
    // The first send goes to bus 3. The second goes to id 42, which no track has, so its record
    // keeps the id and gives an empty name.
    lead.sends = {model::Send{4, 3, -6, 0.5, true, false}, model::Send{7, 42, 0, 0, false, true}};
    lead.soloSafe = true;
    lead.rack.effects = {model::EffectInstance{11, "test.kinds", {}, "Loud", false, 0.5}};
    // The choice 2.9 is cut down to index 2, "Fold"; rounding would give 3, past the last choice.
    // A toggle at 0.5 counts as on. "stale" is not a parameter of the effect and is left out, and
    // so are "steps" and "fixed", which have no value here.
    lead.rack.effects[0].params.numbers = {{"gain", 3}, {"shape", 2.9}, {"on", 0.5}, {"stale", 1}};
    lead.rack.effects[0].params.curves = {{"curve", {QPointF(0, 1), QPointF(1, 0)}}};
    // The record gives only the size of binary data, here "(12 bytes)".
    lead.rack.effects[0].params.data = {{"print", QByteArray(12, 'x')}};
    model::Lane lane;
    lane.id = 20;
    // The 11 is the instance id of the effect in the rack above, and the record gives it as
    // "effect".
    lane.target = model::AutomationTarget{model::TargetKind::EffectParam, 0, 11, "gain"};
    // Frame 24000 at 48000 frames a second is 0.5 s.
    lane.envelope.keys = {model::Keyframe{24000, -3, model::Interp::Hold}};
    lead.lanes = {lane};

    EXPECT_EQ(compact(trackJson(data, lead)),
              "{\"automation\":[{\"effect\":11,\"enabled\":true,\"keyframes\":[{\"interp\":\"hold\",\"seconds\":0.5,"
              "\"time\":24000,\"value\":-3}],\"lane\":20,\"param\":\"gain\",\"target\":\"effect_param\"}],"
              "\"automation_mode\":\"read\",\"clips\":2,\"id\":1,\"index\":0,\"kind\":\"audio\",\"layout\":\"Stereo\","
              "\"mute\":false,\"name\":\"Lead\",\"output\":\"Bus\",\"pan\":0,\"rack\":{\"effects\":[{\"bypass\":false,"
              "\"effect\":\"test.kinds\",\"instance\":11,\"mix\":0.5,\"params\":{\"curve\":[[0,1],[1,0]],\"gain\":3,"
              "\"on\":true,\"print\":\"(12 bytes)\",\"shape\":\"Fold\"},\"preset\":\"Loud\"}],\"input_gain_db\":0,"
              "\"output_gain_db\":0,\"pre_fader\":true,\"rack_bypass\":false},\"sends\":[{\"enabled\":false,"
              "\"level_db\":-6,\"pan\":0.5,\"pre_fader\":true,\"send\":4,\"target\":\"Bus\",\"target_id\":3},"
              "{\"enabled\":true,\"level_db\":0,\"pan\":0,\"pre_fader\":false,\"send\":7,\"target\":\"\","
              "\"target_id\":42}],\"solo\":false,\"solo_safe\":true,\"volume_db\":0}");
    // A choice index outside the choices, and an output that is no bus.
    lead.rack.effects[0].params.numbers["shape"] = 3;
    // Track 1 is an audio track, so it cannot serve as an output and the record falls back to
    // "master".
    lead.output = 1;
    const QJsonObject record = trackJson(data, lead);
    EXPECT_EQ(record["rack"]["effects"][0]["params"]["shape"].toString().toStdString(), "");
    EXPECT_EQ(record["output"].toString().toStdString(), "master");
    // The master has no output and a bus has no clip count, so these keys are absent rather than
    // empty.
    EXPECT_FALSE(trackJson(data, *data.tracks[3]).contains("output"));
    EXPECT_FALSE(trackJson(data, *data.tracks[2]).contains("clips"));
    // Without a description in the catalog no parameter is reported, although values are set.
    EXPECT_TRUE(paramsJson("no.such.effect", lead.rack.effects[0].params).isEmpty());

    // A copy, so the clip in `data` stays on track 1.
    model::Clip clip = *data.clips[0];
    // The end follows as 48000 + 100 = 48100, and the length as 100 / 48000, about 0.00208 s.
    clip.start = 48000;
    clip.fadeOut = model::Fade{12000, model::FadeCurve::Cosine, -0.5, true};
    clip.pitchCents = 50;
    // No track has id 77, so the record keeps the id beside an empty name.
    clip.track = 77;
    EXPECT_EQ(compact(clipJson(data, clip)),
              "{\"end\":48100,\"fade_out\":{\"amount\":-0.5,\"curve\":\"cosine\",\"equal_power\":true,\"length\":12000,"
              "\"seconds\":0.25},\"gain_db\":0,\"id\":5,\"length_seconds\":0.0020833333333333333,\"name\":\"Take\","
              "\"pitch_cents\":50,\"pitch_semitones\":0,\"source_offset\":0,\"start\":48000,\"start_seconds\":1,"
              "\"track\":\"\",\"track_id\":77}");
    // A rate of 0 must give 0 seconds, not a division by zero.
    data.settings.sampleRate = 0;
    EXPECT_EQ(clipJson(data, clip)["start_seconds"].toDouble(), 0.0);
}
