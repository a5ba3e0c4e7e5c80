/*
 * Checks the session file format in both directions: the exact text the writer produces, and what
 * the reader makes of complete, incomplete, malformed and newer files. One sample session and its
 * hand-written text anchor the format, and small helpers assemble further JSON around a valid
 * header and a master track. Loading either refuses the file and leaves the data alone, or
 * succeeds and lists every correction as a warning. Those warnings are compared as whole lists, so
 * their wording and their order are both part of what is tested. Two tests create real files in a
 * temporary folder to check how media paths are resolved.
 */
#include "QtPrinters.h"
#include "model/ObjectReader.h"
#include "model/SessionFile.h"
#include "model/SessionRepair.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace cv;
using model::LoadResult;
using model::SessionData;

namespace {

// One of every entity, with values that show the number formats: whole doubles
// without a fraction, fractions, negative numbers and a large frame count.
SessionData sampleSession()
{
    // Ids are unique across all kinds of entity: tracks 1, 3 and 7, send 2, effect 4, medium 5,
    // lane 6, clip 8 and marker 9. That is why the tests save this session with next id 10.
    SessionData s;
    s.settings.name = QStringLiteral("Demo");
    s.settings.sampleRate = 44100;
    s.settings.bitDepth = 24;
    s.settings.masterChannels = core::fromChannelCount(2);
    s.settings.tempo = {model::TempoEvent{0, 120.0, 4, 4}, model::TempoEvent{88200, 90.5, 3, 8}};
    s.settings.metronome.enabled = true;
    s.settings.notes = QStringLiteral("n");
    s.markers = {model::Marker{9, 1000, 0, QStringLiteral("Verse"), model::MarkerType::Subclip, QStringLiteral("d")}};
    model::MediaRef media;
    media.id = 5;
    media.path = QStringLiteral("/audio/take.wav");
    media.relativePath = QStringLiteral("../audio/take.wav");
    // This count needs more than 32 bits, and the expected text shows it in full digits, not in
    // exponent form.
    media.frames = 10000000000;
    media.channels = 2;
    media.sampleRate = 48000;
    media.fileSize = 123456;
    media.modifiedMs = 1700000000000;
    s.media = {media};

    auto audio = std::make_shared<model::Track>();
    audio->id = 1;
    audio->name = QStringLiteral("Vox");
    audio->color = QStringLiteral("#ff0000");
    audio->volumeDb = -3.5;
    // The send points at bus 3, which comes later in the track list, so a reader cannot demand
    // that a target is already known when it meets the send.
    audio->sends = {model::Send{2, 3, -6.0, 0.25, true, false}};
    model::EffectInstance fx;
    fx.id = 4;
    fx.effect = QStringLiteral("amplify");
    fx.params.numbers.insert(QStringLiteral("gain"), 1.5);
    fx.params.curves.insert(QStringLiteral("shape"), core::CurvePoints{QPointF(0, 0), QPointF(0.5, 1)});
    // Binary parameters are stored as Base64, so these two bytes appear as "YWI=" in the text.
    fx.params.data.insert(QStringLiteral("blob"), QByteArray("ab"));
    audio->rack.effects = {fx};
    model::Lane lane;
    lane.id = 6;
    lane.envelope.keys = {model::Keyframe{0, -6.0, model::Interp::Hold}, model::Keyframe{48000, 0.0, model::Interp::Linear}};
    audio->lanes = {lane};
    auto bus = std::make_shared<model::Track>();
    bus->id = 3;
    bus->kind = model::TrackKind::Bus;
    bus->name = QStringLiteral("Bus");
    bus->automationMode = model::AutomationMode::Off;
    auto master = std::make_shared<model::Track>();
    master->id = 7;
    master->kind = model::TrackKind::Master;
    master->name = QStringLiteral("Master");
    // Tracks are written in list order, not by id; here the two happen to agree. The keys inside
    // an object, however, are sorted by name.
    s.tracks = {audio, bus, master};

    auto clip = std::make_shared<model::Clip>();
    clip->id = 8;
    clip->track = 1;
    clip->start = 4800;
    clip->length = 96000;
    clip->media = 5;
    clip->name = QStringLiteral("Take");
    clip->fadeIn = model::Fade{480, model::FadeCurve::Cosine, 0.5, true};
    clip->stretchQuality = model::StretchQuality::High;
    clip->volumeEnvelope.keys = {model::Keyframe{100, 0.5, model::Interp::Spline}};
    s.clips = {clip};
    return s;
}

} // namespace

// Written by hand from the file layout: header first, then every key of every
// entity in ascending order, four spaces per level, whole numbers without a fraction.
const char *const kSampleText = R"({
    "format": "cvaudio",
    "version": 1,
    "clips": [
        {
            "autoCrossfade": true,
            "color": "",
            "fadeIn": {
                "amount": 0.5,
                "curve": "cosine",
                "equalPower": true,
                "length": 480
            },
            "fadeOut": {
                "amount": 0,
                "curve": "linear",
                "equalPower": false,
                "length": 0
            },
            "gainDb": 0,
            "group": 0,
            "id": 8,
            "length": 96000,
            "locked": false,
            "loop": false,
            "media": 5,
            "mute": false,
            "name": "Take",
            "panEnvelope": [
            ],
            "pitchCents": 0,
            "pitchSemitones": 0,
            "rack": {
                "bypass": false,
                "effects": [
                ],
                "inputGainDb": 0,
                "outputGainDb": 0,
                "preFader": true
            },
            "sourceOffset": 0,
            "start": 4800,
            "stretch": 1,
            "stretchQuality": "high",
            "take": 0,
            "track": 1,
            "volumeEnvelope": [
                [
                    100,
                    0.5,
                    "spline"
                ]
            ],
            "z": 0
        }
    ],
    "markers": [
        {
            "description": "d",
            "id": 9,
            "length": 0,
            "name": "Verse",
            "start": 1000,
            "type": "subclip"
        }
    ],
    "media": [
        {
            "blockToken": "",
            "channels": 2,
            "fileSize": 123456,
            "frames": 10000000000,
            "id": 5,
            "kind": "file",
            "modifiedMs": 1700000000000,
            "path": "/audio/take.wav",
            "relativePath": "../audio/take.wav",
            "sampleRate": 48000
        }
    ],
    "nextId": 10,
    "settings": {
        "bitDepth": 24,
        "masterChannels": 2,
        "metronome": {
            "accentDownbeat": true,
            "countInBars": 0,
            "enabled": true,
            "levelDb": -6,
            "sound": "click"
        },
        "name": "Demo",
        "notes": "n",
        "sampleRate": 44100,
        "tempo": [
            {
                "beatUnit": 4,
                "beatsPerBar": 4,
                "bpm": 120,
                "frame": 0
            },
            {
                "beatUnit": 8,
                "beatsPerBar": 3,
                "bpm": 90.5,
                "frame": 88200
            }
        ]
    },
    "tracks": [
        {
            "automationMode": "read",
            "channels": 2,
            "color": "#ff0000",
            "discreteChannels": false,
            "height": 96,
            "id": 1,
            "inputChannel": -1,
            "inputChannelCount": 0,
            "inputMonitor": false,
            "kind": "audio",
            "lanes": [
                {
                    "effect": 0,
                    "enabled": true,
                    "id": 6,
                    "keys": [
                        [
                            0,
                            -6,
                            "hold"
                        ],
                        [
                            48000,
                            0,
                            "linear"
                        ]
                    ],
                    "param": "",
                    "send": 0,
                    "target": "volume",
                    "visible": true
                }
            ],
            "mute": false,
            "name": "Vox",
            "output": 0,
            "pan": 0,
            "phaseInvert": false,
            "rack": {
                "bypass": false,
                "effects": [
                    {
                        "bypass": false,
                        "effect": "amplify",
                        "id": 4,
                        "params": {
                            "curves": {
                                "shape": [
                                    [
                                        0,
                                        0
                                    ],
                                    [
                                        0.5,
                                        1
                                    ]
                                ]
                            },
                            "data": {
                                "blob": "YWI="
                            },
                            "values": {
                                "gain": 1.5
                            }
                        },
                        "preset": "",
                        "wetDry": 1
                    }
                ],
                "inputGainDb": 0,
                "outputGainDb": 0,
                "preFader": true
            },
            "recordArm": false,
            "sends": [
                {
                    "enabled": false,
                    "id": 2,
                    "levelDb": -6,
                    "pan": 0.25,
                    "preFader": true,
                    "target": 3
                }
            ],
            "solo": false,
            "soloSafe": false,
            "volumeDb": -3.5
        },
        {
            "automationMode": "off",
            "channels": 2,
            "color": "",
            "discreteChannels": false,
            "height": 96,
            "id": 3,
            "inputChannel": -1,
            "inputChannelCount": 0,
            "inputMonitor": false,
            "kind": "bus",
            "lanes": [
            ],
            "mute": false,
            "name": "Bus",
            "output": 0,
            "pan": 0,
            "phaseInvert": false,
            "rack": {
                "bypass": false,
                "effects": [
                ],
                "inputGainDb": 0,
                "outputGainDb": 0,
                "preFader": true
            },
            "recordArm": false,
            "sends": [
            ],
            "solo": false,
            "soloSafe": false,
            "volumeDb": 0
        },
        {
            "automationMode": "read",
            "channels": 2,
            "color": "",
            "discreteChannels": false,
            "height": 96,
            "id": 7,
            "inputChannel": -1,
            "inputChannelCount": 0,
            "inputMonitor": false,
            "kind": "master",
            "lanes": [
            ],
            "mute": false,
            "name": "Master",
            "output": 0,
            "pan": 0,
            "phaseInvert": false,
            "rack": {
                "bypass": false,
                "effects": [
                ],
                "inputGainDb": 0,
                "outputGainDb": 0,
                "preFader": true
            },
            "recordArm": false,
            "sends": [
            ],
            "solo": false,
            "soloSafe": false,
            "volumeDb": 0
        }
    ]
}
)";

TEST(SessionFile, WrittenByteExact)
{
    // With no folder given, the relative path is written exactly as stored, so the expected text
    // does not depend on where the test runs.
    EXPECT_EQ(model::sessionToJson(sampleSession(), {}, 10), QByteArray(kSampleText));
}

TEST(SessionFile, ReadsBackAndRoundTripsByteForByte)
{
    const QByteArray text = QByteArray(kSampleText);
    SessionData data;
    LoadResult result;
    ASSERT_TRUE(model::sessionFromJson(text, &data, &result, {}));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join('\n').toStdString();
    // The next id belongs to the load result and not to SessionData, so whoever loads a session
    // has to keep it and hand it back on saving, as the last line does.
    EXPECT_EQ(result.nextId, 10u);
    EXPECT_EQ(result.version, 1);
    EXPECT_FALSE(result.readOnly);
    EXPECT_TRUE(data == sampleSession());
    EXPECT_EQ(model::sessionToJson(data, {}, result.nextId), text);
}

namespace {

const QString kMasterAdded = QStringLiteral("The session had no master track; one was added.");
// Id 1 is taken by this master in the texts built below, so the first free id given to a track
// without one is 2.
const QByteArray kMaster = "{\"id\": 1, \"kind\": \"master\"}";

// The members are pasted in without their leading comma, which is added only if there are any; a
// bare header must remain valid JSON.
QByteArray sessionText(const QByteArray &members)
{
    QByteArray text = "{\"format\": \"cvaudio\", \"version\": 1";
    if (!members.isEmpty())
        text += ", " + members;
    return text + "}";
}

// This and the next two helpers repeat the reader's messages word for word. A change of wording in
// the reader has to be made here as well, or the comparisons of warning lists fail.
QString wrongType(const char *key, const char *where)
{
    return QStringLiteral("\"%1\" in %2 has the wrong type and was ignored.").arg(QLatin1String(key), QLatin1String(where));
}

QString unknownValue(const char *value, const char *key, const char *where)
{
    // All three values go into one arg() call, which replaces the markers in a single pass, so a
    // percent sign inside a value is not taken for another marker.
    return QStringLiteral("Unknown value \"%1\" for \"%2\" in %3 was ignored.")
        .arg(QLatin1String(value), QLatin1String(key), QLatin1String(where));
}

QString clamped(const char *key, const char *where)
{
    return QStringLiteral("\"%1\" in %2 was out of range and was clamped.").arg(QLatin1String(key), QLatin1String(where));
}

// A track list of the master and the given tracks.
QByteArray tracks(const QByteArray &more = {})
{
    // The master goes last, so the tracks under test come first in the loaded list.
    return "\"tracks\": [" + (more.isEmpty() ? kMaster : more + ", " + kMaster) + "]";
}

// An audio track 2, medium 3 of 1000 frames and one clip 4 with the given members.
QByteArray withClip(const QByteArray &clipMembers)
{
    // The members are pasted in raw before the closing brace. A caller may therefore end the clip
    // itself and begin a second one, as the case with duplicate clip ids does. The clip's 1000
    // frames fit well inside the medium's 100000, so its length causes no warning of its own.
    return tracks("{\"id\": 2}") + ", \"media\": [{\"id\": 3, \"frames\": 100000, \"sampleRate\": 48000}], "
           "\"clips\": [{\"id\": 4, \"track\": 2, \"media\": 3, \"length\": 1000"
        + (clipMembers.isEmpty() ? QByteArray() : ", " + clipMembers) + "}]";
}

} // namespace

TEST(SessionFile, RefusedFiles)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        // An empty text means that the message is checked only by its beginning, because the
        // parser's wording after the position is not fixed here.
        QString error;
    };
    // Chopping three characters removes the closing brace of the master, the bracket of the list
    // and the final brace, so the parser runs out of text. The other files are valid JSON and are
    // refused for their shape or their "format" value, which is quoted in the message even when it
    // is missing and therefore empty.
    const Case cases[] = {
        {"truncated", sessionText(tracks()).chopped(3), {}},
        {"array at the top", "[{\"format\": \"cvaudio\"}]", QStringLiteral("The file is not a Wavelark file.")},
        {"wave document", "{\"format\": \"cvaudio-wave\", \"version\": 1}",
         QStringLiteral("The file is not a Wavelark file of the expected kind (format \"cvaudio-wave\").")},
        {"no format", "{\"version\": 1}",
         QStringLiteral("The file is not a Wavelark file of the expected kind (format \"\").")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionData data;
        // The name set beforehand shows whether a refused file has touched the caller's data: the
        // reader must not write into it until it knows that the load succeeds.
        data.settings.name = QStringLiteral("kept");
        LoadResult result;
        EXPECT_FALSE(model::sessionFromJson(c.bytes, &data, &result, {}));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(data.settings.name, QStringLiteral("kept"));
        if (c.error.isEmpty())
            EXPECT_TRUE(result.error.startsWith(QStringLiteral("Line 1, column "))) << result.error.toStdString();
        else
            EXPECT_EQ(result.error, c.error);
    }
}

TEST(SessionFile, MalformedFilesReadWithWarnings)
{
    struct Case {
        const char *name;
        // These go into the object at the top of the file, after the format and version that
        // sessionText supplies. A case without a master would also draw the warnings about adding
        // one, so the others include it through tracks().
        QByteArray members;
        // The order counts. Unknown keys of a nested object are reported before those of the
        // object around it, and what the reader reports comes before the corrections made to the
        // finished data, as the "huge rate" case shows with its third warning.
        QStringList warnings;
    };
    // In the keyframe case [100] is too short and [100, "0.5"] has text for a value, so both are
    // dropped. The third entry loses only its interpolation, and the extra 7 in the fourth passes
    // without a warning. In the loop case bus 2 sends to bus 3, which outputs back to 2, and one
    // warning is enough because redirecting bus "A" already breaks the circle. With ids 1, 2 and 2
    // in use, the second 2 becomes 3, the next free id.
    const Case cases[] = {
        {"header only", {}, {QStringLiteral("The missing master track had no id; it was given id 1."), kMasterAdded}},
        {"negative next id", "\"nextId\": -1, " + tracks(), {wrongType("nextId", "the session")}},
        {"settings as array", "\"settings\": [], " + tracks(), {wrongType("settings", "the session")}},
        {"rate as text", "\"settings\": {\"sampleRate\": \"44100\"}, " + tracks(),
         {wrongType("sampleRate", "the session settings")}},
        {"huge rate", "\"settings\": {\"sampleRate\": 1e300, \"bitDepth\": -1e300}, " + tracks(),
         {clamped("sampleRate", "the session settings"), clamped("bitDepth", "the session settings"),
          QStringLiteral("Session settings were out of range and have been corrected.")}},
        {"metronome as text", "\"settings\": {\"metronome\": \"on\", \"notes\": 3}, " + tracks(),
         {wrongType("metronome", "the session settings"), wrongType("notes", "the session settings")}},
        {"kind and mode of no table", tracks("{\"id\": 2, \"kind\": \"Bus\", \"automationMode\": 2}"),
         {unknownValue("Bus", "kind", "a track"), unknownValue("2", "automationMode", "a track")}},
        {"unknown keys, nested first", "\"zeta\": 1, " + tracks("{\"id\": 2, \"wings\": 2, \"rack\": {\"x\": true}}"),
         {QStringLiteral("Unknown key \"x\" in an effects rack was ignored."),
          QStringLiteral("Unknown key \"wings\" in a track was ignored."),
          QStringLiteral("Unknown key \"zeta\" in the session was ignored.")}},
        {"track that is a number", tracks("5"), {QStringLiteral("A track had no id; it was given id 2.")}},
        {"clips as object", "\"clips\": {}, " + tracks(), {wrongType("clips", "the session")}},
        {"arrays where objects belong", tracks("{\"id\": 2, \"rack\": [], \"sends\": {}}"),
         {wrongType("sends", "a track"), wrongType("rack", "a track")}},
        {"fade as number", withClip("\"fadeIn\": 5"), {wrongType("fadeIn", "a clip")}},
        {"huge frames", withClip("\"start\": 1e300, \"take\": 1e10"),
         {clamped("start", "a clip"), clamped("take", "a clip")}},
        {"keyframes",
         withClip("\"volumeEnvelope\": [[100], [100, \"0.5\"], [100, 0.5, \"smooth\"], [200, 0.5, \"hold\", 7]], "
                  "\"panEnvelope\": 4"),
         {QStringLiteral("A keyframe in a clip envelope was not understood and was ignored."),
          QStringLiteral("A keyframe in a clip envelope was not understood and was ignored."),
          QStringLiteral("Unknown keyframe interpolation \"smooth\" in a clip envelope was ignored."),
          wrongType("panEnvelope", "a clip")}},
        {"nameless effect",
         tracks("{\"id\": 2, \"rack\": {\"effects\": [{\"id\": 5, \"foo\": 1}, {\"id\": 6, \"effect\": \"x\", "
                "\"params\": {\"values\": {\"gain\": \"3\"}, \"extra\": 1}}]}}"),
         {QStringLiteral("An effect without a name was ignored."),
          QStringLiteral("Unknown key \"foo\" in an effect was ignored."),
          QStringLiteral("The value of \"gain\" in effect parameters is not a number and was ignored."),
          QStringLiteral("Unknown key \"extra\" in effect parameters was ignored.")}},
        {"other kind of word in media", "\"media\": [{\"id\": 3, \"kind\": true}], " + tracks(),
         {unknownValue("true", "kind", "a media reference")}},
        {"next id beyond the id range", "\"nextId\": 9007199254740994, " + tracks(), {clamped("nextId", "the session")}},
        {"routing loop through a send",
         tracks("{\"id\": 2, \"kind\": \"bus\", \"name\": \"A\", \"sends\": [{\"id\": 4, \"target\": 3}]}, "
                "{\"id\": 3, \"kind\": \"bus\", \"name\": \"B\", \"output\": 2}"),
         {QStringLiteral("Bus \"A\" was part of a routing loop; it now goes to the master.")}},
        {"duplicate track ids", tracks("{\"id\": 2}, {\"id\": 2}"),
         {QStringLiteral("A track reused id 2; it was given id 3.")}},
        {"duplicate clip ids", withClip("\"name\": \"a\"}, {\"id\": 4, \"track\": 2, \"media\": 3, \"name\": \"b\""),
         {QStringLiteral("A clip reused id 4; it was given id 5.")}},
        {"clip on a missing track", withClip("\"name\": \"a\"").replace("\"track\": 2", "\"track\": 9"),
         {QStringLiteral("Clip \"a\" was on a track that does not exist; it was removed.")}},
        {"lane on a missing effect",
         tracks("{\"id\": 2, \"name\": \"T\", \"lanes\": [{\"id\": 6, \"target\": \"effectParam\", \"effect\": 9, "
                "\"param\": \"gain\"}]}"),
         {QStringLiteral("An automation lane of track \"T\" had no valid target; it was removed.")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionData data;
        LoadResult result;
        // Every file in the table has to load in spite of its faults. The error text is printed
        // only if one does not.
        ASSERT_TRUE(model::sessionFromJson(sessionText(c.members), &data, &result, {})) << result.error.toStdString();
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.warnings, c.warnings);
        // These three hold for whatever was read: there is a master, and the next id lies above
        // all ids in use and at most one past the largest allowed. Code that hands out new ids
        // depends on the second, since a lower value would repeat an existing id.
        ASSERT_NE(data.master(), nullptr);
        EXPECT_GT(result.nextId, data.maxId());
        EXPECT_LE(result.nextId, model::kMaxSessionId + 1);
    }
}

TEST(SessionFile, ValuesReadAsTheKindsSay)
{
    SessionData data;
    LoadResult result;
    // The text mixes usable and unusable values in one clip, to show that a bad entry costs just
    // itself and not the list or object around it. The replacement turns the clip's id from 4 into
    // 8.5 and gives it a name; it matches nothing else in the text.
    ASSERT_TRUE(model::sessionFromJson(
        sessionText(withClip("\"group\": 20.4, \"volumeEnvelope\": [[300, 1], [100, 0.5, "
                             "\"smooth\"], [200, 0.5, \"hold\", 7], [300, 2]], \"rack\": {\"effects\": [{\"id\": 7.5, "
                             "\"effect\": \"x\", \"params\": {\"values\": {\"gain\": \"3\", \"q\": 2}, \"curves\": "
                             "{\"c\": [[1, \"a\"], [2], 5, [3, 4, 9]], \"e\": 7}, \"data\": {\"d\": \"YWI=\", \"n\": 1}}}]}")
                    .replace("\"id\": 4,", "\"id\": 8.5, \"name\": \"c\",")),
        &data, &result, {}));
    ASSERT_EQ(data.clips.size(), 1) << result.warnings.join('\n').toStdString();
    const model::Clip &clip = *data.clips.front();
    EXPECT_EQ(clip.id, 9u); // halves round away from zero
    // The group is written as 20.4 and rounds down, so ids and groups pass through the same
    // rounding to whole numbers.
    EXPECT_EQ(clip.group, 20u);
    const QList<model::Keyframe> expected{model::Keyframe{100, 0.5, model::Interp::Linear},
                                          model::Keyframe{200, 0.5, model::Interp::Hold},
                                          model::Keyframe{300, 2.0, model::Interp::Linear}};
    // The keys come out sorted by frame although the file starts with 300. Of the two keys at 300
    // the later one wins, giving 2 and not 1. The unknown word "smooth" leaves the key in place
    // with linear interpolation.
    EXPECT_EQ(clip.volumeEnvelope.keys, expected);
    ASSERT_EQ(clip.rack.effects.size(), 1);
    const core::ParamValues &params = clip.rack.effects.front().params;
    // The text "3" is not converted to a number: "gain" is left out, while "q" beside it is kept.
    EXPECT_EQ(params.numbers, (QHash<QString, double>{{QStringLiteral("q"), 2.0}}));
    // Only points of two numbers are points; what is not a list or not text is left out.
    EXPECT_EQ(params.curves.value(QStringLiteral("c")), (core::CurvePoints{QPointF(3, 4)}));
    // In curve "c" the entries [1, "a"], [2] and 5 are dropped, and [3, 4, 9] counts as the point
    // (3, 4) with its third number ignored. Curve "e" is not a list, so it gets no entry at all,
    // not even an empty one.
    EXPECT_FALSE(params.curves.contains(QStringLiteral("e")));
    EXPECT_EQ(params.data.value(QStringLiteral("d")), QByteArray("ab"));
    EXPECT_FALSE(params.data.contains(QStringLiteral("n")));
}

TEST(SessionFile, IntegersRoundAndSaturate)
{
    struct Case {
        double value;
        qint64 expected;
        model::NumberFit fit;
    };
    // The value is rounded first and compared with the range afterwards. So 2147483647.4 rounds to
    // the upper bound and fits, while 2147483647.5 rounds to one above it and is clamped. Halves
    // go away from zero, which makes -0.5 into -1.
    const Case cases[] = {
        {2.5, 3, model::NumberFit::Fits},
        {2.4, 2, model::NumberFit::Fits},
        {-0.5, -1, model::NumberFit::Fits},
        {2147483647.4, 2147483647, model::NumberFit::Fits},
        {2147483647.5, 2147483647, model::NumberFit::Clamped},
        {-1e300, -2147483648LL, model::NumberFit::Clamped},
        {std::nan(""), 77, model::NumberFit::NotNumber},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The starting value is one that no other row expects, so the NaN row can show that the
        // output is left as it was.
        qint64 out = 77;
        EXPECT_EQ(model::roundedInRange(c.value, -2147483648LL, 2147483647, &out), c.fit);
        EXPECT_EQ(out, c.expected);
    }
    core::Id id = 0;
    // This double is exactly 2 to the power of 64, one more than the largest id. Converting it to
    // an integer without a check would be undefined in C++, so the range has to be tested while
    // the value is still a double.
    EXPECT_EQ(model::roundedId(1.8446744073709552e19, &id), model::NumberFit::Clamped);
    EXPECT_EQ(id, std::numeric_limits<core::Id>::max());
    // The literal is 2^53 + 1, which no double can hold, so it is already 9007199254740992 before
    // the call. The function sees a whole number in range and reports a fit.
    EXPECT_EQ(model::roundedId(9007199254740993.0, &id), model::NumberFit::Fits);
    EXPECT_EQ(id, 9007199254740992u);

    // A NaN in an integer field keeps the default with the wrong-type warning.
    QJsonObject object;
    // JSON text has no way to write NaN, so the object is built directly and not parsed.
    object.insert(QStringLiteral("n"), std::nan(""));
    QStringList warnings;
    int n = 4;
    {
        // The inner block ends the reader's life before its results are examined.
        model::ObjectReader reader(object, QStringLiteral("a test"), &warnings);
        reader.readInt(QStringLiteral("n"), &n);
    }
    EXPECT_EQ(n, 4);
    EXPECT_EQ(warnings, QStringList{wrongType("n", "a test")});
}

TEST(SessionFile, NewerVersionReadInFullAndMarked)
{
    QByteArray text = sessionText("\"zeta\": 1, " + tracks());
    // The helper writes version 1, so a newer file is made by changing the text. It is read in
    // full: the unknown key gets its usual warning after the one about the version, and the
    // version reported is the file's own 3.
    text.replace("\"version\": 1", "\"version\": 3");
    SessionData data;
    LoadResult result;
    ASSERT_TRUE(model::sessionFromJson(text, &data, &result, {}));
    // The load succeeds all the same, so a caller has to look at readOnly before it lets the file
    // be overwritten.
    EXPECT_TRUE(result.readOnly);
    EXPECT_EQ(result.version, 3);
    EXPECT_EQ(result.warnings,
              (QStringList{QStringLiteral("The file was saved by a newer version of Wavelark; it is opened read-only."),
                           QStringLiteral("Unknown key \"zeta\" in the session was ignored.")}));
}

TEST(SessionFile, WriterFallbacksAndOmittedKeys)
{
    SessionData data = sampleSession();
    model::Track &audio = model::detachTrack(data.tracks[0]);
    // The casts make values that no name in the file format stands for. The writer must still
    // produce a word that the reader knows, since a number or an empty text would come back as a
    // warning.
    audio.kind = model::TrackKind(9);
    audio.automationMode = model::AutomationMode(9);
    audio.lanes[0].target.kind = model::TargetKind(9);
    audio.lanes[0].envelope.keys[0].interp = model::Interp(9);
    audio.rack.effects[0].params.curves.clear();
    audio.rack.effects[0].params.data.clear();
    audio.rack.effects[0].params.numbers.clear();
    audio.channels = core::ChannelLayout{4, true};
    // The settings store the master's layout as a bare channel count, with no key for the discrete
    // flag. The flag is lost on saving, as the check on the reloaded session confirms, whereas a
    // track has a key of its own for it.
    data.settings.masterChannels = core::ChannelLayout{2, true};
    model::Clip &clip = model::detachClip(data.clips[0]);
    clip.fadeIn.curve = model::FadeCurve(9);
    clip.stretchQuality = model::StretchQuality(9);
    data.media[0].kind = model::MediaKind(9);

    // A next id of 0 means there is none to store, and the key is left out entirely.
    const QByteArray text = model::sessionToJson(data, {}, 0);
    EXPECT_FALSE(text.contains("nextId"));
    // Empty curves and data are left out, but "values" is written even when it is empty. The exact
    // line breaks in the pattern prove that nothing else stands in the object.
    EXPECT_TRUE(text.contains("\"params\": {\n                            \"values\": {\n                            }\n"));
    // Several patterns include the neighbouring key or value, so that they match only at the
    // entity that was changed and not at another track or clip holding the same word. The fallback
    // for the automation mode is "off", although a file without that key reads as Read.
    const char *const fallbacks[] = {
        "\"automationMode\": \"off\",\n            \"channels\": 4,\n            \"color\": \"#ff0000\"",
        "\"kind\": \"audio\",\n            \"lanes\"",
        "\"target\": \"volume\"",
        "[\n                            0,\n                            -6,\n                            \"linear\"\n",
        "\"curve\": \"linear\",\n                \"equalPower\": true",
        "\"stretchQuality\": \"realtime\"",
        "\"kind\": \"file\"",
    };
    for (const char *fallback : fallbacks) {
        SCOPED_TRACE(fallback);
        EXPECT_TRUE(text.contains(fallback));
    }
    SessionData back;
    LoadResult result;
    // Reading the text back checks that the fallback words and the omitted keys still make a file
    // that loads.
    ASSERT_TRUE(model::sessionFromJson(text, &back, &result, {}));
    EXPECT_EQ(back.settings.masterChannels.channels, 2);
    EXPECT_FALSE(back.settings.masterChannels.discrete);
    EXPECT_TRUE(back.tracks[0]->channels.discrete); // a track's flag is stored
}

TEST(SessionFile, MediaFoundAgainThroughTheirRelativePath)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString first = root.filePath(QStringLiteral("first"));
    ASSERT_TRUE(QDir().mkpath(first + QStringLiteral("/audio")));
    // The file stays empty because only its existence matters for finding the medium again;
    // nothing here reads audio.
    QFile media(first + QStringLiteral("/audio/take.wav"));
    ASSERT_TRUE(media.open(QIODevice::WriteOnly));
    // It is closed before its folder is renamed further down, since some platforms refuse to move
    // a folder that holds an open file.
    media.close();

    SessionData data = sampleSession();
    data.media[0].path = first + QStringLiteral("/audio/take.wav");
    // A medium of kind Block serves as the contrast: its path and its relative path must pass
    // through saving and loading unchanged, even when a folder is given and the path does not
    // exist.
    model::MediaRef block;
    block.id = 11;
    block.kind = model::MediaKind::Block;
    block.path = QStringLiteral("/elsewhere/b.raw");
    block.relativePath = QStringLiteral("kept");
    data.media.append(block);

    // Without a folder the stored relative path is written as it stands.
    EXPECT_TRUE(model::sessionToJson(data, {}, 20).contains("\"relativePath\": \"../audio/take.wav\""));
    // Given a folder, the writer works out the relative path of a file medium afresh. The stored
    // "../audio/take.wav" is replaced by "audio/take.wav", because the file lies below the folder
    // first.
    const QByteArray text = model::sessionToJson(data, first, 20);
    EXPECT_TRUE(text.contains("\"relativePath\": \"audio/take.wav\""));
    EXPECT_TRUE(text.contains("\"relativePath\": \"kept\""));

    // The folder moves with its media; the old absolute path no longer exists.
    const QString second = root.filePath(QStringLiteral("second"));
    // From here on the absolute path in the saved text leads nowhere, and just the relative one
    // can still find the file.
    ASSERT_TRUE(QDir().rename(first, second));
    SessionData back;
    // The result may be null when the caller has no use for warnings. The reader joins the new
    // folder with the stored relative path and puts the file it finds there into path.
    ASSERT_TRUE(model::sessionFromJson(text, &back, nullptr, second));
    EXPECT_EQ(back.media[0].path, second + QStringLiteral("/audio/take.wav"));
    EXPECT_EQ(back.media[1].path, QStringLiteral("/elsewhere/b.raw"));
    SessionData unresolved;
    // Without a folder there is nothing to resolve against, so the outdated absolute path is kept
    // as written and not cleared.
    ASSERT_TRUE(model::sessionFromJson(text, &unresolved, nullptr, {}));
    EXPECT_EQ(unresolved.media[0].path, first + QStringLiteral("/audio/take.wav"));
}

// A media path escaped into an unpaired surrogate ("\udce9", as an edited file may hold it)
// names no file: it never becomes the U+FFFD name of another file, and the media is missing
// with a warning.
TEST(SessionFile, MediaPathsThatAreNoTextAreMissing)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // This file carries the replacement character in its name, which is what a lossy conversion
    // would make of the broken path. If the reader converted it that way, it would find this file
    // and link the wrong audio.
    QFile lookalike(root.filePath(QStringLiteral("caf\uFFFD.wav")));
    ASSERT_TRUE(lookalike.open(QIODevice::WriteOnly));
    lookalike.close();
    SessionData data = sampleSession();
    // The at sign is a placeholder that is easy to find in the text. The broken escape is put in
    // by hand afterwards, so the test does not depend on how the writer treats such a name.
    data.media[0].path = root.filePath(QStringLiteral("caf@.wav"));
    QByteArray text = model::sessionToJson(data, {}, 20);
    // If the name were written differently, the replacement below would change nothing and the
    // rest of the test would say nothing about broken paths.
    ASSERT_TRUE(text.contains("caf@.wav"));
    text.replace("caf@.wav", "caf\\udce9.wav");
    SessionData back;
    model::LoadResult report;
    ASSERT_TRUE(model::sessionFromJson(text, &back, &report, root.path()));
    const QStringList &warnings = report.warnings;
    EXPECT_TRUE(back.media[0].path.isEmpty());
    // The relative path in the text is still the readable "../audio/take.wav", yet it is cleared
    // together with the broken one, so the medium cannot be linked to some other file through it.
    EXPECT_TRUE(back.media[0].relativePath.isEmpty());
    // Exactly one such warning is expected for the medium. The list is filtered because other
    // warnings are not the concern here.
    EXPECT_TRUE(warnings.filter(QStringLiteral("is not valid text: the media is treated as missing.")).size() == 1)
        << warnings.join('\n').toStdString();
}

TEST(SessionFile, MissingKeysKeepTheirDefaults)
{
    SessionData data;
    LoadResult result;
    // The send has only a target and the lane is an empty object, so what the checks below find in
    // them comes from the reader's defaults. Bus 3 is there to give the send a valid target.
    ASSERT_TRUE(model::sessionFromJson(
        sessionText(tracks("{\"id\": 2, \"sends\": [{\"target\": 3}], \"lanes\": [{}]}, {\"id\": 3, \"kind\": \"bus\"}")),
        &data, &result, {}));
    EXPECT_TRUE(data.settings == model::SessionSettings());
    // A missing tempo list does not come back empty: it holds one default event, so code that
    // reads the first event finds one.
    ASSERT_EQ(data.settings.tempo.size(), 1);
    EXPECT_EQ(data.settings.tempo.front(), model::TempoEvent{});
    EXPECT_TRUE(data.media.isEmpty() && data.clips.isEmpty() && data.markers.isEmpty());
    const model::Track *track = data.track(2);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->height, 96);
    // The value -1 stands for no input channel, because 0 would be a valid channel index.
    EXPECT_EQ(track->input.channel, -1);
    EXPECT_EQ(track->automationMode, model::AutomationMode::Read);
    EXPECT_TRUE(track->rack.preFader);
    ASSERT_EQ(track->sends.size(), 1);
    // A send is enabled and post-fader by default, while the rack checked above is pre-fader; the
    // two settings share a name but not a default.
    EXPECT_TRUE(track->sends.front().enabled);
    EXPECT_FALSE(track->sends.front().preFader);
    ASSERT_EQ(track->lanes.size(), 1);
    EXPECT_TRUE(track->lanes.front().visible && track->lanes.front().enabled);
    // A lane without a target automates the track's volume, which needs no effect or send to refer
    // to. The lane therefore stays valid and is kept, where a lane aimed at a missing effect would
    // be removed.
    EXPECT_EQ(track->lanes.front().target.kind, model::TargetKind::Volume);
    // Only the repair speaks: the send and the lane had no ids.
    EXPECT_EQ(result.warnings.size(), 2) << result.warnings.join('\n').toStdString();
}
