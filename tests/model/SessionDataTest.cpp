/*
 * Exercises the session model in memory: lookups, copy-on-write, clip limits and splitting,
 * routing order, crossfades, snapping and the building of new sessions, plus a save and reload of
 * default records. Many tests take the small fixture from session(), put clips on it with clip(),
 * call one query and compare the answer with values worked out by hand. Tables of cases loop under
 * SCOPED_TRACE, so a failure names its row. Tracks and clips are held by shared pointer, so
 * copying a SessionData shares them until detachClip or detachTrack gives the edited copy its own
 * record.
 */
#include "model/RecordNormalize.h"
#include "model/SessionData.h"
#include "model/SessionFile.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cv;
using model::Clip;
using model::Crossfade;
using model::SessionData;
using model::SnapOptions;
using model::Track;
using model::TrackKind;

namespace {

using Ids = QList<core::Id>;

// The name is built from the id, so track 1 is "T1", which the copy-on-write test relies on. An
// output of 0 names no track, and routing then leads to the master.
std::shared_ptr<Track> track(core::Id id, TrackKind kind = TrackKind::Audio, core::Id output = 0)
{
    auto t = std::make_shared<Track>();
    t->id = id;
    t->kind = kind;
    t->output = output;
    t->name = QStringLiteral("T%1").arg(id);
    return t;
}

// Media 100 is the one medium session() defines. Fields not set here keep their initialisers, and
// the crossfade tests depend on that: autoCrossfade has to be on without being asked for.
std::shared_ptr<Clip> clip(core::Id id, core::Id trackId, core::Frames start, core::Frames length)
{
    auto c = std::make_shared<Clip>();
    c->id = id;
    c->track = trackId;
    c->start = start;
    c->length = length;
    c->media = 100;
    return c;
}

// The target is not checked, so a test can aim a send at a missing track or at its own track. The
// level and the other fields stay at their defaults.
model::Send sendTo(core::Id id, core::Id target)
{
    model::Send s;
    s.id = id;
    s.target = target;
    return s;
}

// Audio track 1, buses 2 and 3, master 9; clips added by the tests.
SessionData session()
{
    SessionData d;
    // The tests index this list directly, so its order is part of the fixture: track 1 at 0, buses
    // 2 and 3 at 1 and 2, and the master at 3, where trackIndex(9) expects it.
    d.tracks = {track(1), track(2, TrackKind::Bus), track(3, TrackKind::Bus), track(9, TrackKind::Master)};
    model::MediaRef m;
    m.id = 100;
    m.frames = 44100;
    m.sampleRate = 44100;
    d.media = {m};
    return d;
}

} // namespace

// Every record as its member initialisers leave it, given only the ids and links a
// session needs, is written and read back unchanged; and a file that names nothing but
// those ids reads as the same records, so the reader's defaults for missing keys are the
// records' own.
TEST(SessionData, DefaultsSurviveASaveAndReload)
{
    SessionData fresh;
    auto audio = std::make_shared<Track>();
    audio->id = 2;
    model::Send send;
    send.id = 5;
    send.target = 3;
    audio->sends = {send};
    model::Lane lane;
    lane.id = 6;
    audio->lanes = {lane};
    model::EffectInstance effect;
    effect.id = 7;
    effect.effect = QStringLiteral("amplify");
    audio->rack.effects = {effect};
    auto bus = std::make_shared<Track>();
    bus->id = 3;
    bus->kind = TrackKind::Bus;
    auto master = std::make_shared<Track>();
    master->id = 1;
    master->kind = TrackKind::Master;
    fresh.tracks = {audio, bus, master};
    model::MediaRef media;
    media.id = 4;
    media.frames = 100000;
    media.sampleRate = 48000;
    fresh.media = {media};
    auto take = std::make_shared<Clip>();
    take->id = 8;
    take->track = 2;
    take->media = 4;
    take->length = 1000;
    fresh.clips = {take};

    // The ids in use run from 1 to 8, so a next id of 10 is free, and the reader has no reason to
    // raise it or to warn.
    const QByteArray written = model::sessionToJson(fresh, {}, 10);
    SessionData read;
    model::LoadResult result;
    ASSERT_TRUE(model::sessionFromJson(written, &read, &result, {}));
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join('\n').toStdString();
    EXPECT_TRUE(read == fresh);
    // Equality alone would not notice a difference in the written form, so the data is saved again
    // and compared byte for byte. The next id comes from the load result because SessionData does
    // not carry it.
    EXPECT_EQ(model::sessionToJson(read, {}, result.nextId), written);

    // Track 2 has no "kind" and must come back as an audio track. The frames, the sample rate and
    // the clip length are spelled out only because the records above set them, and the empty
    // warning list below shows that a missing key is not reported.
    const QByteArray idsOnly = R"({"format": "cvaudio", "version": 1, "nextId": 10,
        "tracks": [{"id": 2, "sends": [{"id": 5, "target": 3}], "lanes": [{"id": 6}],
                    "rack": {"effects": [{"id": 7, "effect": "amplify"}]}}, {"id": 3, "kind": "bus"},
                   {"id": 1, "kind": "master"}],
        "media": [{"id": 4, "frames": 100000, "sampleRate": 48000}],
        "clips": [{"id": 8, "track": 2, "media": 4, "length": 1000}]})";
    SessionData sparse;
    ASSERT_TRUE(model::sessionFromJson(idsOnly, &sparse, &result, {}));
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join('\n').toStdString();
    EXPECT_TRUE(sparse == fresh);
    EXPECT_EQ(model::sessionToJson(sparse, {}, result.nextId), written);
}

TEST(SessionData, EqualityAndCopyOnWrite)
{
    SessionData a = session();
    a.clips = {clip(10, 1, 0, 100), clip(11, 1, 200, 100)};
    // Copying duplicates the lists but not the records: both sessions point at the same Track and
    // Clip objects.
    SessionData b = a;
    b.revision = 7;
    EXPECT_TRUE(a == b) << "revision is not compared";

    // A deep copy with equal content is equal too.
    SessionData deep = a;
    // The pointer now differs while the content is the same, so a comparison of addresses would
    // fail here; operator== has to look at the records behind the pointers.
    deep.tracks[0] = std::make_shared<Track>(*a.tracks[0]);
    EXPECT_TRUE(a == deep);

    SessionData edit = a;
    // Clip 11 is shared by a, b, deep and edit at this point. detachClip puts a copy into the list
    // entry it is given and returns a reference to that copy, so the entry itself must be passed,
    // not a copy of the pointer.
    Clip &c = model::detachClip(edit.clips[1]);
    c.gainDb = -3.0;
    EXPECT_EQ(a.clips[1]->gainDb, 0.0) << "the earlier snapshot's clip is unchanged";
    EXPECT_NE(edit.clips[1].get(), a.clips[1].get());
    EXPECT_EQ(edit.clips[0].get(), a.clips[0].get());
    // Editing one clip must copy that clip alone; the other clip and the tracks stay shared with
    // the earlier snapshot.
    for (qsizetype i = 0; i < a.tracks.size(); ++i)
        EXPECT_EQ(edit.tracks[i].get(), a.tracks[i].get());
    EXPECT_FALSE(a == edit);

    // The sole owner is written in place.
    Clip *before = edit.clips[1].get();
    // The address was kept as a raw pointer on purpose. A second shared_ptr would count as another
    // owner, and detachClip would then make a copy instead of writing in place.
    model::detachClip(edit.clips[1]).gainDb = -6.0;
    EXPECT_EQ(edit.clips[1].get(), before);

    SessionData withTrack = a;
    model::detachTrack(withTrack.tracks[0]).name = QStringLiteral("Vocals");
    EXPECT_EQ(a.tracks[0]->name, QStringLiteral("T1"));
}

TEST(SessionData, Lookups)
{
    SessionData d = session();
    // The ids leave gaps, so the failing lookups below cover both an id between two clips (11) and
    // one past the last (16).
    d.clips = {clip(10, 1, 0, 100), clip(12, 1, 50, 100), clip(15, 1, 10, 10)};
    d.clips[1]->panEnvelope.keys = {{0, 0.5, model::Interp::Linear}};
    model::Lane lane;
    lane.id = 30;
    lane.target.kind = model::TargetKind::SendLevel;
    lane.target.send = 20;
    d.tracks[0]->sends = {sendTo(20, 2)};
    d.tracks[0]->lanes = {lane};
    model::Marker marker;
    marker.id = 40;
    d.markers = {marker};

    EXPECT_EQ(d.track(3)->id, 3u);
    EXPECT_EQ(d.track(4), nullptr);
    EXPECT_EQ(d.trackIndex(9), 3);
    EXPECT_EQ(d.trackIndex(8), -1);
    EXPECT_EQ(d.master()->id, 9u);
    EXPECT_EQ(d.clip(12)->start, 50);
    EXPECT_EQ(d.clip(11), nullptr);
    EXPECT_EQ(d.clipIndex(15), 2);
    EXPECT_EQ(d.clipIndex(16), -1);
    EXPECT_EQ(d.mediaRef(100)->frames, 44100);
    EXPECT_EQ(d.mediaRef(101), nullptr);
    EXPECT_EQ(d.marker(40)->id, 40u);
    EXPECT_EQ(d.marker(41), nullptr);
    EXPECT_EQ(d.tracks[0]->send(20)->target, 2u);
    EXPECT_EQ(d.tracks[0]->lane(30)->id, 30u);
    model::AutomationTarget target = lane.target;
    // findLane compares the whole target and not just its kind: the same SendLevel target with
    // send 21 in place of 20 finds nothing.
    EXPECT_EQ(d.tracks[0]->findLane(target)->id, 30u);
    target.send = 21;
    EXPECT_EQ(d.tracks[0]->findLane(target), nullptr);

    // In these references a non-zero third value picks a clip, and the flag chooses its pan
    // envelope over its volume envelope; otherwise the first two name a track and one of its
    // lanes. Addresses are compared because the result must point into the session and not at a
    // copy. An unknown id gives null.
    EXPECT_EQ(d.envelope({0, 0, 12, true}), &d.clips[1]->panEnvelope);
    EXPECT_EQ(d.envelope({0, 0, 12, false}), &d.clips[1]->volumeEnvelope);
    EXPECT_EQ(d.envelope({0, 0, 13, false}), nullptr);
    EXPECT_EQ(d.envelope({1, 30, 0, false}), &d.tracks[0]->lanes[0].envelope);
    EXPECT_EQ(d.envelope({1, 31, 0, false}), nullptr);
    EXPECT_EQ(d.envelope({5, 30, 0, false}), nullptr);
    // The pair is a track and a clip, with clip 0 meaning the track's own rack. An unknown clip
    // gives null and does not fall back to the rack of its track.
    EXPECT_EQ(d.rack({1, 10}), &d.clips[0]->rack);
    EXPECT_EQ(d.rack({1, 0}), &d.tracks[0]->rack);
    EXPECT_EQ(d.rack({5, 0}), nullptr);
    EXPECT_EQ(d.rack({1, 11}), nullptr);
}

TEST(SessionData, ClipsGroupsAndLength)
{
    SessionData d = session();
    // The clips are listed out of time order, and three of them start at 100, so sorting has to go
    // past the start. Clip 12 comes first with z 1, then 11 and 13, which tie at z 2 and are
    // ordered by id, and last clip 10 at 500.
    d.clips = {clip(10, 1, 500, 100), clip(11, 1, 100, 50), clip(12, 1, 100, 50), clip(13, 1, 100, 50),
               clip(14, 2, 0, 5000)};
    d.clips[1]->z = 2;
    d.clips[2]->z = 1;
    d.clips[3]->z = 2;
    d.clips[0]->group = 50;
    d.clips[3]->group = 50;

    QList<core::Id> order;
    for (const Clip *c : d.clipsOnTrack(1))
        order.append(c->id);
    EXPECT_EQ(order, (Ids{12, 11, 13, 10})) << "by start, then z, then id";
    // The length is the latest clip end on any track: clip 14 on bus 2 ends at 5000, while track 1
    // ends at 600.
    EXPECT_EQ(d.length(), 5000);
    EXPECT_EQ(SessionData{}.length(), 0);

    // A missing clip has no group at all, whereas a clip without a group is a group of one.
    EXPECT_EQ(d.groupOf(99), Ids{});
    EXPECT_EQ(d.groupOf(11), Ids{11});
    EXPECT_EQ(d.groupOf(13), (Ids{10, 13}));
    // Clip 13 brings in 10 through group 50, the unknown 99 is dropped and the repeated 12 appears
    // once. The result is in id order, not in the order asked for.
    EXPECT_EQ(d.withGroups({13, 99, 12, 12}), (Ids{10, 12, 13}));
    EXPECT_EQ(d.withGroups({}), Ids{});
}

TEST(SessionData, MediaAndClipLimits)
{
    SessionData d = session();
    d.media[0].frames = 44100;
    d.media[0].sampleRate = 44100;
    model::MediaRef same;
    same.id = 101;
    same.frames = 1000;
    same.sampleRate = 48000;
    model::MediaRef noLength;
    noLength.id = 102;
    noLength.sampleRate = 48000;
    model::MediaRef huge;
    huge.id = 103;
    huge.frames = std::numeric_limits<qint64>::max();
    huge.sampleRate = 8000;
    d.media.append({same, noLength, huge});

    // Media lengths are given in session frames: 44100 frames at 44100 Hz become 48000 at the
    // session's 48000 Hz. Medium 101 already has the session rate and keeps its 1000 frames. A
    // medium without a length and a missing one both give 0.
    EXPECT_EQ(d.mediaLength(100), 48000);
    EXPECT_EQ(d.mediaLength(101), 1000);
    EXPECT_EQ(d.mediaLength(102), 0);
    EXPECT_EQ(d.mediaLength(999), 0);
    EXPECT_EQ(d.mediaLength(103), qint64(1) << 53) << "a hostile frame count stays on the bounded timeline";
    // The length is worked out from the session rate at the time of the call, so a new rate
    // changes it without any change to the medium.
    d.settings.sampleRate = 44100 * 3;
    d.media[0].frames = 3; // 3 x 132300 / 44100 = 9
    EXPECT_EQ(d.mediaLength(100), 9);
    d.settings.sampleRate = 48000;
    d.media[0].frames = 44100;

    // The largest 64-bit value stands for no limit. It is the answer for a looping clip and for a
    // medium whose length is unknown, where a limit of 0 would make the clip unusable.
    constexpr qint64 none = std::numeric_limits<qint64>::max();
    struct Case {
        const char *name;
        core::Id media;
        core::Frames offset;
        double stretch;
        bool loop;
        core::Frames expected;
    };
    // The offset counts session frames, so 48000 - 8000 leaves 40000. At offset 47999 one frame is
    // left, which a stretch of 2.5 turns into 2.5 and rounding into 3. An offset past the end
    // would leave a negative length, so the result is held at 1.
    const Case cases[] = {
        {"whole medium", 100, 0, 1.0, false, 48000},
        {"after the offset", 100, 8000, 1.0, false, 40000},
        {"stretched, rounded", 100, 47999, 2.5, false, 3},
        {"offset beyond the medium", 100, 60000, 1.0, false, 1},
        {"looping", 100, 0, 1.0, true, none},
        {"medium without a length", 102, 0, 1.0, false, none},
        {"missing medium", 999, 0, 1.0, false, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clip clipValue;
        clipValue.media = c.media;
        clipValue.sourceOffset = c.offset;
        clipValue.stretch = c.stretch;
        clipValue.loop = c.loop;
        EXPECT_EQ(d.maxClipLength(clipValue), c.expected);
    }
}

TEST(SessionData, SplitAndClampFades)
{
    // The clip covers frames 1000 up to, but not including, 1300. Its volume falls from 0 to -20
    // over 200 frames, so a cut at 1100 lands between two keys and needs a value worked out for
    // it.
    Clip c;
    c.id = 5;
    c.start = 1000;
    c.length = 300;
    c.sourceOffset = 10;
    c.fadeIn.length = 250;
    c.fadeOut.length = 120;
    c.name = QStringLiteral("Take");
    c.group = 8;
    c.z = 3;
    c.volumeEnvelope.keys = {{0, 0.0, model::Interp::Linear}, {200, -20.0, model::Interp::Linear}};

    Clip left;
    Clip right;
    left.name = QStringLiteral("untouched");
    // A cut has to lie strictly inside the clip, since at either end one half would be empty. A
    // refused split leaves both outputs as they were, which the name of left proves further down.
    EXPECT_FALSE(c.split(1000, &left, &right));
    EXPECT_FALSE(c.split(1300, &left, &right));
    // Frames at the ends of the 64-bit range lie outside the clip, without overflow.
    EXPECT_FALSE(c.split(std::numeric_limits<core::Frames>::min(), &left, &right));
    EXPECT_FALSE(c.split(std::numeric_limits<core::Frames>::max(), &left, &right));
    {
        // The right part's source offset stays on the bounded timeline.
        Clip far = c;
        far.sourceOffset = model::kMaxFramePosition - 10;
        Clip farRight;
        // Either output may be null when only the other half is wanted. The cut moves the offset
        // on by 100 from 10 below the limit, so it is held at the limit.
        ASSERT_TRUE(far.split(1100, nullptr, &farRight));
        EXPECT_EQ(farRight.sourceOffset, model::kMaxFramePosition);
    }
    EXPECT_EQ(left.name, QStringLiteral("untouched"));

    // The left half keeps id 5 and the right half gets id 0, so that no two clips carry the same
    // id. The cut edges have no fade: the left half loses its fade-out and the right half its
    // fade-in. Name, group and z carry over to the right half.
    ASSERT_TRUE(c.split(1100, &left, &right));
    EXPECT_EQ(left.id, 5u);
    EXPECT_EQ(left.start, 1000);
    EXPECT_EQ(left.length, 100);
    EXPECT_EQ(left.fadeIn.length, 100) << "clamped to the half";
    EXPECT_EQ(left.fadeOut.length, 0);
    EXPECT_EQ(right.id, 0u);
    EXPECT_EQ(right.start, 1100);
    EXPECT_EQ(right.length, 200);
    EXPECT_EQ(right.sourceOffset, 110);
    EXPECT_EQ(right.fadeIn.length, 0);
    EXPECT_EQ(right.fadeOut.length, 120);
    EXPECT_EQ(right.name, QStringLiteral("Take"));
    EXPECT_EQ(right.group, 8u);
    EXPECT_EQ(right.z, 3);
    // Both halves get a key at the cut with the interpolated value -10, so the curve runs on
    // unbroken. Key frames count from the start of their own clip, hence 200 becomes 100 on the
    // right.
    EXPECT_EQ(left.volumeEnvelope.keys,
              (QList<model::Keyframe>{{0, 0.0, model::Interp::Linear}, {100, -10.0, model::Interp::Linear}}));
    EXPECT_EQ(right.volumeEnvelope.keys,
              (QList<model::Keyframe>{{0, -10.0, model::Interp::Linear}, {100, -20.0, model::Interp::Linear}}));

    c.stretch = 3.0;
    ASSERT_TRUE(c.split(1100, &left, &right));
    EXPECT_EQ(right.sourceOffset, 10 + 33) << "100 / 3 rounded";

    // Two frames is the shortest clip that can be split, because a single frame has no position
    // strictly inside it.
    Clip two;
    two.start = 0;
    two.length = 2;
    ASSERT_TRUE(two.split(1, &left, &right));
    EXPECT_EQ(left.length, 1);
    EXPECT_EQ(right.length, 1);

    Clip fades;
    fades.length = 15;
    fades.fadeIn.length = 10;
    fades.fadeOut.length = 10;
    // The fade-in is served first and the fade-out gets what is left: 15 - 10 = 5, which is also
    // the return value. A fade-in of 40 is cut to the clip's 15 frames, and a negative fade-out
    // becomes 0.
    EXPECT_EQ(fades.clampFades(), 5);
    EXPECT_EQ(fades.fadeIn.length, 10);
    fades.fadeIn.length = 40;
    fades.fadeOut.length = -3;
    EXPECT_EQ(fades.clampFades(), 0);
    EXPECT_EQ(fades.fadeIn.length, 15);
}

TEST(SessionData, ClipSourceLength)
{
    // length / stretch by hand, rounded to the nearest frame.
    struct Case {
        core::Frames length;
        double stretch;
        core::Frames expected;
    };
    // Stretch 2 plays 150 source frames over 300 timeline frames, the reverse of the scaling in
    // maxClipLength. At 0.25 the largest position would grow fourfold, so the result is held at
    // the limit.
    const Case cases[] = {
        {300, 1.0, 300},
        {300, 2.0, 150},
        {300, 0.5, 600},
        {301, 1.5, 201}, // 200.67
        {100, 3.0, 33},  // 33.33
        {model::kMaxFramePosition, 0.25, model::kMaxFramePosition},
        // Not normalized yet: the length as it stands, never a division by zero.
        {300, 0.0, 300},
        {300, -2.0, 300},
        {300, std::numeric_limits<double>::quiet_NaN(), 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " at " << c.stretch);
        Clip clip;
        clip.length = c.length;
        clip.stretch = c.stretch;
        EXPECT_EQ(clip.sourceLength(), c.expected);
    }
}

TEST(SessionData, Routing)
{
    struct Case {
        const char *name;
        std::function<void(SessionData &)> setup;
        QList<Ids> destinations; // of tracks 1, 2, 3, 9
        Ids order;
    };
    // Destinations list the output first and then the sends. In the second case the send to 3
    // repeats the output, the one to 1 leads to an audio track and 77 does not exist, so just 2 is
    // added. Bus 3 feeds bus 2 there and must be processed before it, although its id is higher.
    const Case cases[] = {
        {"everything to the master", [](SessionData &) {}, {{9}, {9}, {9}, {}}, {1, 2, 3, 9}},
        {"through a bus with a send",
         [](SessionData &d) {
             d.tracks[0]->output = 3;
             d.tracks[0]->sends = {sendTo(20, 2), sendTo(21, 3), sendTo(22, 1), sendTo(23, 77)};
             d.tracks[2]->output = 2;
         },
         {{3, 2}, {9}, {2}, {}},
         {1, 3, 2, 9}},
        {"output to a missing or audio track feeds the master",
         [](SessionData &d) {
             d.tracks[0]->output = 77;
             d.tracks[1]->output = 1;
         },
         {{9}, {9}, {9}, {}},
         {1, 2, 3, 9}},
        {"bus loop",
         [](SessionData &d) {
             // Bus 2 sends to 3 and bus 3 outputs to 2, so neither can go first. An empty order is
             // how processingOrder reports that.
             d.tracks[1]->sends = {sendTo(20, 3)};
             d.tracks[2]->output = 2;
         },
         {{9}, {9, 3}, {2}, {}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionData d = session();
        c.setup(d);
        const Ids ids{1, 2, 3, 9};
        for (qsizetype i = 0; i < ids.size(); ++i)
            EXPECT_EQ(d.destinations(ids[i]), c.destinations[i]) << "track " << ids[i];
        EXPECT_EQ(d.processingOrder(), c.order);
        EXPECT_EQ(d.hasRoutingLoop(), c.order.isEmpty());
    }
    EXPECT_EQ(session().destinations(77), Ids{});
    // A session without tracks has nothing to put in order either, but that must not count as a
    // loop.
    EXPECT_FALSE(SessionData{}.hasRoutingLoop());
}

TEST(SessionData, Crossfades)
{
    struct Overlap {
        core::Id out;
        core::Id in;
        core::Frames start;
        core::Frames length;
    };
    struct Case {
        const char *name;
        QList<std::shared_ptr<Clip>> clips;
        std::function<void(SessionData &)> tweak;
        QList<Overlap> expected;
    };
    // In the second case A ends at 1000, B at 1500 and C at 2000. A-B overlap from 500 for 500
    // frames and B-C from 800 for 700, while the overlap of A and C is left out. In "the latest
    // end wins" clip 11 ends at 1100, later than clip 10, so it is the one that fades into clip
    // 12, for 1100 - 900 = 200 frames.
    const Case cases[] = {
        {"simple overlap", {clip(10, 1, 0, 1000), clip(11, 1, 600, 1000)}, {}, {{10, 11, 600, 400}}},
        {"A ends inside B and C: only A-B, then B-C",
         {clip(10, 1, 0, 1000), clip(11, 1, 500, 1000), clip(12, 1, 800, 1200)}, {},
         {{10, 11, 500, 500}, {11, 12, 800, 700}}},
        {"later clip without auto crossfade", {clip(10, 1, 0, 1000), clip(11, 1, 600, 1000)},
         [](SessionData &d) { model::detachClip(d.clips[1]).autoCrossfade = false; }, {}},
        {"earlier clip without auto crossfade", {clip(10, 1, 0, 1000), clip(11, 1, 600, 1000)},
         [](SessionData &d) { model::detachClip(d.clips[0]).autoCrossfade = false; }, {}},
        {"a clip wholly inside another", {clip(10, 1, 0, 1000), clip(11, 1, 200, 300)}, {}, {}},
        {"same start", {clip(10, 1, 0, 1000), clip(11, 1, 0, 2000)}, {}, {}},
        {"touching clips", {clip(10, 1, 0, 1000), clip(11, 1, 1000, 1000)}, {}, {}},
        {"the latest end wins", {clip(10, 1, 0, 1000), clip(11, 1, 0, 1100), clip(12, 1, 900, 1100)}, {},
         {{11, 12, 900, 200}}},
        {"other tracks do not count", {clip(10, 1, 0, 1000), clip(11, 2, 600, 1000)}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionData d = session();
        // This shares the clips with the constant table, which is why the tweaks go through
        // detachClip: writing directly would change the table's own records.
        d.clips = c.clips;
        if (c.tweak)
            c.tweak(d);
        const QList<Crossfade> got = d.crossfadesOnTrack(1);
        // The sizes must match before the loop below indexes both lists.
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].track, 1u);
            EXPECT_EQ(got[i].outgoing, c.expected[i].out);
            EXPECT_EQ(got[i].incoming, c.expected[i].in);
            EXPECT_EQ(got[i].start, c.expected[i].start);
            EXPECT_EQ(got[i].length, c.expected[i].length);
            EXPECT_EQ(got[i].fadeIn.length, c.expected[i].length);
            EXPECT_EQ(got[i].fadeOut.length, c.expected[i].length);
        }
    }
}

TEST(SessionData, EffectiveFades)
{
    SessionData d = session();
    d.clips = {clip(10, 1, 0, 1000), clip(11, 1, 600, 1000), clip(12, 1, 5000, 100)};
    // a and b refer to the clips stored in d, so the comparisons below read the fades set here.
    Clip &a = model::detachClip(d.clips[0]);
    a.fadeOut = {50, model::FadeCurve::Cosine, 0.5, true};
    a.fadeIn = {20, model::FadeCurve::Linear, 0.0, false};
    Clip &b = model::detachClip(d.clips[1]);
    b.fadeIn = {30, model::FadeCurve::Logarithmic, -0.25, false};
    b.fadeOut = {70, model::FadeCurve::Linear, 0.0, false};

    // Clip 10 ends at 1000 and clip 11 starts at 600. The crossfade replaces just the length of
    // the outgoing fade, 50 becoming 400, while its curve, amount and equal-power flag stay. The
    // fade-in is not touched.
    const model::EffectiveFades fa = d.effectiveFades(*d.clips[0]);
    EXPECT_FALSE(fa.inCrossfade);
    EXPECT_TRUE(fa.outCrossfade);
    EXPECT_EQ(fa.fadeIn, a.fadeIn);
    EXPECT_EQ(fa.fadeOut, (model::Fade{400, model::FadeCurve::Cosine, 0.5, true}));

    const model::EffectiveFades fb = d.effectiveFades(*d.clips[1]);
    EXPECT_TRUE(fb.inCrossfade);
    EXPECT_FALSE(fb.outCrossfade);
    EXPECT_EQ(fb.fadeIn, (model::Fade{400, model::FadeCurve::Logarithmic, -0.25, false}));
    EXPECT_EQ(fb.fadeOut, b.fadeOut);

    // The free function takes a crossfade list that is already computed, so a caller handling many
    // clips need not rebuild it for each one.
    const model::EffectiveFades fc = model::effectiveFades(*d.clips[2], d.crossfadesOnTrack(1));
    EXPECT_FALSE(fc.inCrossfade || fc.outCrossfade);
}

TEST(SessionData, Snap)
{
    SessionData d = session();
    d.clips = {clip(10, 1, 1000, 500), clip(11, 2, 4000, 100), clip(12, 1, 24020, 100)};
    model::Marker m;
    m.id = 20;
    m.start = 3000;
    m.length = 100;
    d.markers = {m};

    SnapOptions clips;
    clips.clips = true;
    SnapOptions markers;
    markers.markers = true;
    SnapOptions all = clips;
    all.markers = true;
    all.grid = true;
    // With the session's default tempo and rate this step puts grid lines at 24000 and 48000, as
    // the grid cases below expect.
    all.gridStep = {1, 1};
    SnapOptions extra;
    extra.extraFrames = {780};
    SnapOptions excluding = clips;
    excluding.excludeClips = {10};
    SnapOptions onTrack2 = clips;
    onTrack2.tracks = {2};

    struct Case {
        const char *name;
        core::Frames frame;
        core::Frames tolerance;
        SnapOptions options;
        model::SnapResult expected;
    };
    const Case cases[] = {
        {"clip start", 1010, 20, clips, {1000, true, 1000, 0, 10}},
        {"clip end", 1490, 20, clips, {1500, true, 1500, 1, 10}},
        {"too far", 1010, 5, clips, {1010, false, 0, 5, 0}},
        {"tolerance 0 at the frame", 1000, 0, clips, {1000, true, 1000, 0, 10}},
        {"tolerance 0 next to it", 1001, 0, clips, {1001, false, 0, 5, 0}},
        {"negative tolerance", 1000, -1, clips, {1000, false, 0, 5, 0}},
        {"equal distances: the lower frame", 1250, 250, clips, {1000, true, 1000, 0, 10}},
        {"marker end", 3101, 5, markers, {3100, true, 3100, 3, 20}},
        {"markers off", 3101, 5, clips, {3101, false, 0, 5, 0}},
        {"extra frame", 777, 5, extra, {780, true, 780, 5, 0}},
        {"excluded clip", 1010, 20, excluding, {1010, false, 0, 5, 0}},
        {"other track filtered", 1010, 20, onTrack2, {1010, false, 0, 5, 0}},
        {"track filter keeps its clips", 4010, 20, onTrack2, {4000, true, 4000, 0, 11}},
        {"grid line nearer than a clip edge", 24005, 20, all, {24000, true, 24000, 4, 0}},
        {"grid line at equal distance loses", 24010, 10, all, {24020, true, 24020, 0, 12}},
        {"grid alone", 47990, 20, all, {48000, true, 48000, 4, 0}},
        {"grid out of tolerance", 36000, 20, all, {36000, false, 0, 5, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const model::SnapResult r = d.snap(c.frame, c.tolerance, c.options);
        EXPECT_EQ(r.frame, c.expected.frame);
        EXPECT_EQ(r.snapped, c.expected.snapped);
        EXPECT_EQ(r.target, c.expected.target);
        EXPECT_EQ(r.kind, c.expected.kind);
        EXPECT_EQ(r.id, c.expected.id);
    }

    // Candidates at one frame keep clip, marker, extra order; window ends included.
    SessionData same = session();
    // The window 0 to 3000 takes in the clip's start and end, the marker's start and the extra
    // frame 3000. The marker's end at 3100 and the extra 7000 lie outside.
    same.clips = {clip(10, 1, 0, 3000)};
    same.markers = {m};
    SnapOptions every = clips;
    every.markers = true;
    every.extraFrames = {3000, 7000};
    const QList<model::SnapPoint> points = same.snapPoints({0, 3000}, every);
    ASSERT_EQ(points.size(), 4);
    EXPECT_EQ(points[0].kind, 0);
    EXPECT_EQ(points[1].kind, 1);
    EXPECT_EQ(points[2].kind, 2);
    EXPECT_EQ(points[3].kind, 5);
    EXPECT_EQ(points[3].frame, 3000);

    // Frames near the 64-bit limits do not wrap the window.
    const model::SnapResult far = d.snap(std::numeric_limits<qint64>::max() - 5, 100, clips);
    // The upper edge of this window would lie 95 beyond the largest 64-bit value; had it wrapped
    // to a negative number, the window would be meaningless.
    EXPECT_FALSE(far.snapped);
}

TEST(SessionData, NewSession)
{
    model::SessionSettings s;
    s.tempo = {model::TempoEvent{300, 90.0, 3, 4}};
    // The 300 tracks asked for are held at 256, and the master follows with the next id, 257. The
    // tempo event given at frame 300 is moved to 0, so the map covers the session from its start.
    const SessionData d = model::newSessionData(s, 300);
    ASSERT_EQ(d.tracks.size(), 257);
    EXPECT_EQ(d.tracks[0]->name, QStringLiteral("Track 1"));
    EXPECT_EQ(d.tracks[255]->id, 256u);
    EXPECT_EQ(d.tracks.last()->id, 257u);
    EXPECT_EQ(d.tracks.last()->kind, TrackKind::Master);
    EXPECT_EQ(d.tracks.last()->name, QStringLiteral("Master"));
    EXPECT_EQ(d.settings.tempo, (model::TempoMap{model::TempoEvent{0, 90.0, 3, 4}}));
    EXPECT_TRUE(d.clips.isEmpty() && d.media.isEmpty() && d.markers.isEmpty());

    model::SessionSettings mono;
    // New tracks take the master's channel count up to two: a mono master gives mono tracks, while
    // a six-channel master still gives stereo ones.
    mono.masterChannels = core::ChannelLayout{1, false};
    const SessionData m = model::newSessionData(mono, 2);
    EXPECT_EQ(m.tracks[0]->channels.channels, 1);
    EXPECT_EQ(m.tracks.last()->channels.channels, 1);
    model::SessionSettings surround;
    surround.masterChannels = core::ChannelLayout{6, false};
    const SessionData six = model::newSessionData(surround, 1);
    EXPECT_EQ(six.tracks[0]->channels.channels, 2);
    EXPECT_EQ(six.tracks.last()->channels.channels, 6);

    // A negative count is read as no tracks. The master is still created, and it then gets id 1.
    const SessionData empty = model::newSessionData({}, -4);
    ASSERT_EQ(empty.tracks.size(), 1);
    EXPECT_EQ(empty.tracks[0]->id, 1u);
}

TEST(SessionData, ChannelMaskCount)
{
    struct Case {
        quint32 mask;
        int count;
        int expected;
    };
    // Only the lowest count bits are looked at: 0b1011 has two set among its first two and three
    // among its first four. The rows with 32 matter because shifting a 32-bit value by its full
    // width is undefined in C++, so a mask built that way needs its own path.
    const Case cases[] = {{0b1011, 2, 2}, {0b1011, 4, 3}, {0b1011, 0, 0}, {0b1011, -3, 0},
                          {0xFFFFFFFFu, 32, 32}, {0xFFFFFFFFu, 31, 31}, {0x80000000u, 32, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(model::channelMaskCount(c.mask, c.count), c.expected);
    }
}
