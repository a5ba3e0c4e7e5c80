/*
 * Checks the repair that brings a damaged session back to a consistent state. Small builders make
 * tracks, clips, sends and lanes, and text helpers make the messages the repair must report. The
 * main test builds a session per case, damages it, repairs it and compares the messages, the
 * resulting data and the id counter, then repairs it again to show that nothing is left to mend.
 * Further tests cover a session that needs no repair, thousands of routing loops, a newly made
 * session and the claiming of single ids. Expected new ids follow from the largest id in the
 * session and the order in which ids are claimed.
 */
#include "model/SessionRepair.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cv;
using model::Clip;
using model::SessionData;
using model::TargetKind;
using model::Track;
using model::TrackKind;

namespace {

using Ids = QList<core::Id>;

// An output of 0 means the master, so a track that goes there needs no reference to the master's
// id.
std::shared_ptr<Track> repairTrack(core::Id id, TrackKind kind, const QString &name, core::Id output = 0)
{
    auto t = std::make_shared<Track>();
    t->id = id;
    t->kind = kind;
    t->name = name;
    t->output = output;
    return t;
}

std::shared_ptr<Track> repairAudio(core::Id id, const QString &name = QStringLiteral("Audio"))
{
    return repairTrack(id, TrackKind::Audio, name);
}

std::shared_ptr<Track> bus(core::Id id, const QString &name, core::Id output = 0)
{
    return repairTrack(id, TrackKind::Bus, name, output);
}

std::shared_ptr<Track> master(core::Id id)
{
    return repairTrack(id, TrackKind::Master, QStringLiteral("Master"));
}

std::shared_ptr<Clip> repairClip(core::Id id, core::Id trackId, core::Id media, const QString &name = QStringLiteral("Clip"))
{
    auto c = std::make_shared<Clip>();
    c->id = id;
    c->track = trackId;
    c->media = media;
    c->length = 100;
    c->name = name;
    return c;
}

// Sets no frame count. Clips of length 100 on such a medium are not shortened, so the length rule
// shows only in the case that fills in the frames and sample rate.
model::MediaRef medium(core::Id id)
{
    model::MediaRef m;
    m.id = id;
    return m;
}

model::Send repairSendTo(core::Id id, core::Id target)
{
    model::Send s;
    s.id = id;
    s.target = target;
    return s;
}

model::Lane repairLane(core::Id id, TargetKind kind, core::Id target = 0, const QString &param = {})
{
    model::Lane l;
    l.id = id;
    l.target.kind = kind;
    // The target id goes to the field that fits the kind, and the other stays 0. For kinds such as
    // Volume or Pan both are 0, whatever target was passed.
    l.target.send = kind == TargetKind::SendLevel ? target : 0;
    l.target.effect = kind == TargetKind::EffectParam ? target : 0;
    l.target.param = param;
    return l;
}

model::EffectInstance repairEffect(core::Id id)
{
    model::EffectInstance e;
    e.id = id;
    e.effect = QStringLiteral("notCatalogued");
    return e;
}

// Audio track 1 "Audio", master 2, medium 3, clip 4 on track 1.
SessionData valid()
{
    // Ids 1 to 4 are taken, so a repair that needs a new id hands out 5 first, unless a case adds
    // larger ids.
    SessionData d;
    d.tracks = {repairAudio(1), master(2)};
    d.media = {medium(3)};
    d.clips = {repairClip(4, 1, 3)};
    return d;
}

Ids trackIds(const SessionData &d)
{
    Ids out;
    for (const auto &t : d.tracks)
        out.append(t->id);
    return out;
}

Ids repairClipIds(const SessionData &d)
{
    Ids out;
    for (const auto &c : d.clips)
        out.append(c->id);
    return out;
}

// Messages are compared as whole strings, so the wording here and in the helpers below has to
// match the model's exactly.
QString noId(const char *entity, core::Id id)
{
    return QStringLiteral("%1 had no id; it was given id %2.").arg(QLatin1String(entity)).arg(id);
}

QString reused(const char *entity, core::Id id, core::Id given)
{
    return QStringLiteral("%1 reused id %2; it was given id %3.").arg(QLatin1String(entity)).arg(id).arg(given);
}

const QString kNoMaster = QStringLiteral("The session had no master track; one was added.");
const QString kSecondMaster = QStringLiteral("The session had a second master track; it became a bus.");
const QString kSettings = QStringLiteral("Session settings were out of range and have been corrected.");

QString routed(const char *name)
{
    return QStringLiteral("Track \"%1\" was routed to a track that does not exist; it now goes to the master.")
        .arg(QLatin1String(name));
}
QString badSend(const char *name)
{
    return QStringLiteral("A send of track \"%1\" pointed at a bus that does not exist; it was removed.")
        .arg(QLatin1String(name));
}
QString badLane(const char *name)
{
    return QStringLiteral("An automation lane of track \"%1\" had no valid target; it was removed.")
        .arg(QLatin1String(name));
}
QString loop(const char *name)
{
    return QStringLiteral("Bus \"%1\" was part of a routing loop; it now goes to the master.").arg(QLatin1String(name));
}
QString clipTrack(const char *name)
{
    return QStringLiteral("Clip \"%1\" was on a track that does not exist; it was removed.").arg(QLatin1String(name));
}
QString clipMedia(const char *name)
{
    return QStringLiteral("Clip \"%1\" used media that is not in the session; it was removed.").arg(QLatin1String(name));
}

} // namespace

TEST(SessionRepair, Cases)
{
    struct Case {
        const char *name;
        // A function rather than a value, so that the session is built when its case runs.
        std::function<SessionData()> build;
        // Compared as a list, so the order in which the repair reports counts as well as the
        // texts.
        QStringList messages;
        std::function<void(const SessionData &)> check;
        core::Id counter; // after the repair, from a counter of 1
    };
    const Case cases[] = {
        {"empty session gains a master", [] { return SessionData{}; },
         {noId("The missing master track", 1), kNoMaster},
         [](const SessionData &d) {
             // The added master claims an id like any track without one, which is why two messages
             // are expected: one for the id, then one for the track.
             ASSERT_EQ(d.tracks.size(), 1);
             EXPECT_EQ(d.tracks[0]->kind, TrackKind::Master);
             EXPECT_EQ(d.tracks[0]->name, QStringLiteral("Master"));
             EXPECT_EQ(d.tracks[0]->id, 1u);
         },
         2},
        {"two tracks with one id",
         [] {
             SessionData d = valid();
             // The prepended track is claimed first and keeps id 1. The one already there gets 5,
             // one past the largest id in use, 4.
             d.tracks.prepend(repairAudio(1));
             return d;
         },
         {reused("A track", 1, 5)},
         [](const SessionData &d) { EXPECT_EQ(trackIds(d), (Ids{1, 5, 2})); }, 6},
        {"group ids are claimed before tracks",
         [] {
             SessionData d = valid();
             d.tracks.insert(1, repairAudio(7));
             // The group and the inserted track now share id 7. Since groups come first, the group
             // stands and the track moves on to 8.
             d.clips[0]->group = 7;
             return d;
         },
         {reused("A track", 7, 8)},
         [](const SessionData &d) {
             EXPECT_EQ(trackIds(d), (Ids{1, 8, 2}));
             EXPECT_EQ(d.clips[0]->group, 7u);
         },
         9},
        {"media and markers without ids, sorted",
         [] {
             SessionData d = valid();
             // The markers below bring the largest id to 9, so the medium without an id gets 10.
             d.media = {medium(0), medium(3)};
             model::Marker late;
             late.id = 9;
             late.start = 500;
             model::Marker early;
             early.id = 9;
             early.start = -20;
             // Ids are claimed in this list order, before sorting: the late marker keeps 9, and
             // the early one gets 11, as the medium has already taken 10.
             d.markers = {late, early};
             return d;
         },
         {noId("A media reference", 10), reused("A marker", 9, 11)},
         [](const SessionData &d) {
             // Media end up in id order, so the medium that was given 10 moves behind 3.
             EXPECT_EQ(d.media[0].id, 3u);
             EXPECT_EQ(d.media[1].id, 10u);
             ASSERT_EQ(d.markers.size(), 2);
             EXPECT_EQ(d.markers[0].id, 11u);
             // The start of -20 is raised to 0. Markers are ordered by start, which puts this one
             // before the marker at 500.
             EXPECT_EQ(d.markers[0].start, 0);
             EXPECT_EQ(d.markers[1].id, 9u);
         },
         12},
        {"second master becomes a bus in place, the first moves last",
         [] {
             SessionData d;
             d.tracks = {master(1), repairAudio(2), master(3)};
             return d;
         },
         {kSecondMaster},
         [](const SessionData &d) {
             // The extra master, 3, stays behind track 2 as a bus. Master 1 moves from the front
             // to the end, since the master has to be the last track.
             EXPECT_EQ(trackIds(d), (Ids{2, 3, 1}));
             EXPECT_EQ(d.tracks[1]->kind, TrackKind::Bus);
             EXPECT_EQ(d.tracks[2]->kind, TrackKind::Master);
         },
         4},
        {"master takes the settings' layout silently",
         [] {
             SessionData d = valid();
             // The settings decide and the master's channels follow. This is not reported as
             // damage, hence the empty message list.
             d.settings.masterChannels = core::ChannelLayout{6, false};
             return d;
         },
         {}, [](const SessionData &d) { EXPECT_EQ(d.master()->channels.channels, 6); }, 5},
        {"settings out of range",
         [] {
             SessionData d = valid();
             d.settings.sampleRate = 1;
             return d;
         },
         {kSettings}, [](const SessionData &d) { EXPECT_EQ(d.settings.sampleRate, 48000); }, 5},
        {"output to an audio track, to itself, to nothing",
         [] {
             SessionData d = valid();
             d.tracks.insert(1, bus(5, QStringLiteral("Self"), 5));
             d.tracks.insert(2, bus(6, QStringLiteral("Lost"), 99));
             d.tracks.insert(3, bus(7, QStringLiteral("ToAudio"), 1));
             // This route is valid although bus 5 itself has a bad output. Mending the output of 5
             // must not disturb the buses that feed it.
             d.tracks.insert(4, bus(8, QStringLiteral("Fine"), 5));
             return d;
         },
         {routed("Self"), routed("Lost"), routed("ToAudio")},
         [](const SessionData &d) {
             EXPECT_EQ(d.track(5)->output, 0u);
             EXPECT_EQ(d.track(6)->output, 0u);
             EXPECT_EQ(d.track(7)->output, 0u);
             EXPECT_EQ(d.track(8)->output, 5u);
         },
         9},
        {"sends to non-buses removed, last first",
         [] {
             SessionData d = valid();
             d.tracks.insert(1, bus(5, QStringLiteral("Fx")));
             d.tracks[0]->name = QStringLiteral("Keys");
             // Send 10 goes to a missing track and 12 to this audio track itself, so both are
             // removed. Send 11 goes to a bus and stays.
             d.tracks[0]->sends = {repairSendTo(10, 99), repairSendTo(11, 5), repairSendTo(12, 1)};
             // A bus sending to itself is treated like one sending to a missing bus, with the same
             // message.
             d.tracks[1]->sends = {repairSendTo(13, 5)};
             return d;
         },
         {badSend("Keys"), badSend("Keys"), badSend("Fx")},
         [](const SessionData &d) {
             ASSERT_EQ(d.track(1)->sends.size(), 1);
             EXPECT_EQ(d.track(1)->sends[0].id, 11u);
             EXPECT_TRUE(d.track(5)->sends.isEmpty());
         },
         14},
        {"duplicate lanes and lanes of a removed send",
         [] {
             SessionData d = valid();
             d.tracks.insert(1, bus(5, QStringLiteral("Fx")));
             Track &t = *d.tracks[0];
             // Send 11 has no bus to go to and is removed. Lanes have to be checked after that, or
             // lane 22 would still find its send and survive.
             t.sends = {repairSendTo(10, 5), repairSendTo(11, 99)};
             t.rack.effects = {repairEffect(12)};
             // Volume takes one lane, so 20 stays and 21 goes. Lane 22 names the removed send, 24
             // has an empty parameter name, 26 names an effect the rack lacks and 27 has an
             // invalid kind. That makes five removals and leaves 20, 23 and 25.
             t.lanes = {repairLane(20, TargetKind::Volume), repairLane(21, TargetKind::Volume),
                        repairLane(22, TargetKind::SendLevel, 11), repairLane(23, TargetKind::SendLevel, 10),
                        repairLane(24, TargetKind::EffectParam, 12, QString()),
                        repairLane(25, TargetKind::EffectParam, 12, QStringLiteral("gain")),
                        repairLane(26, TargetKind::EffectParam, 13, QStringLiteral("gain")),
                        repairLane(27, TargetKind(9))};
             return d;
         },
         {badSend("Audio"), badLane("Audio"), badLane("Audio"), badLane("Audio"), badLane("Audio"),
          badLane("Audio")},
         [](const SessionData &d) {
             Ids lanes;
             for (const model::Lane &l : d.track(1)->lanes)
                 lanes.append(l.id);
             EXPECT_EQ(lanes, (Ids{20, 23, 25}));
         },
         28},
        {"a loop of two buses: the first is cut loose",
         [] {
             SessionData d = valid();
             d.tracks.insert(1, bus(5, QStringLiteral("A"), 6));
             d.tracks.insert(2, bus(6, QStringLiteral("B"), 5));
             // Gives A a second way to B besides its output. Cutting the output alone would leave
             // a loop over this send and back through the output of B.
             d.tracks[1]->sends = {repairSendTo(7, 6)};
             d.tracks[1]->lanes = {repairLane(8, TargetKind::SendLevel, 7), repairLane(9, TargetKind::Pan)};
             return d;
         },
         {loop("A")},
         [](const SessionData &d) {
             const Track *a = d.track(5);
             EXPECT_EQ(a->output, 0u);
             EXPECT_TRUE(a->sends.isEmpty());
             // Lane 8 goes with its send and gets no message of its own. The pan lane does not
             // depend on any route and stays.
             ASSERT_EQ(a->lanes.size(), 1);
             EXPECT_EQ(a->lanes[0].id, 9u);
             // Once A is cut no loop remains, so B keeps its route to A.
             EXPECT_EQ(d.track(6)->output, 5u);
             EXPECT_FALSE(d.hasRoutingLoop());
         },
         10},
        {"buses taken in list order while a loop remains",
         [] {
             SessionData d = valid();
             // C only leads into the loop of A and B, but it comes first in the list and is cut
             // while the loop still stands. Cutting A then ends the loop, so B keeps its output.
             d.tracks.insert(1, bus(7, QStringLiteral("C"), 5));
             d.tracks.insert(2, bus(5, QStringLiteral("A"), 6));
             d.tracks.insert(3, bus(6, QStringLiteral("B"), 5));
             return d;
         },
         {loop("C"), loop("A")},
         [](const SessionData &d) {
             EXPECT_EQ(d.track(7)->output, 0u);
             EXPECT_EQ(d.track(5)->output, 0u);
             EXPECT_EQ(d.track(6)->output, 5u);
         },
         8},
        {"clips on the master, on a missing track, without media",
         [] {
             SessionData d = valid();
             // Track 2 is the master, which cannot hold clips, so its clip gets the same message
             // as the one on the missing track 77. A medium of 0 matches nothing in the session.
             d.clips = {repairClip(4, 2, 3, QStringLiteral("OnMaster")), repairClip(5, 77, 3, QStringLiteral("Lost")),
                        repairClip(6, 1, 0, QStringLiteral("NoMedia")), repairClip(8, 1, 3, QStringLiteral("Kept"))};
             return d;
         },
         {clipTrack("OnMaster"), clipTrack("Lost"), clipMedia("NoMedia")},
         [](const SessionData &d) { EXPECT_EQ(repairClipIds(d), Ids{8}); }, 9},
        {"clip ids mended and re-sorted",
         [] {
             SessionData d = valid();
             // The largest id is 9, so the clip without an id gets 10 and the second 4 gets 11.
             // The clips differ in nothing but their ids, and the repaired list has them in id
             // order.
             d.clips = {repairClip(4, 1, 3), repairClip(0, 1, 3), repairClip(4, 1, 3), repairClip(9, 1, 3)};
             return d;
         },
         {noId("A clip", 10), reused("A clip", 4, 11)},
         [](const SessionData &d) { EXPECT_EQ(repairClipIds(d), (Ids{4, 9, 10, 11})); }, 12},
        {"ids shared across kinds: first claimed keeps it",
         [] {
             SessionData d = valid();
             d.markers = {model::Marker{}};
             d.markers[0].id = 3; // the medium's id
             d.tracks[0]->sends = {};
             // Ids are unique across the whole session, not per kind, so an effect may not share
             // the id of its own track or clip. The three clashes are settled in the order marker,
             // track effect, clip effect, which gives 5, 6 and 7.
             d.tracks[0]->rack.effects = {repairEffect(1)};
             d.clips[0]->rack.effects = {repairEffect(4)};
             return d;
         },
         {reused("A marker", 3, 5), reused("An effect", 1, 6), reused("An effect", 4, 7)},
         [](const SessionData &d) {
             EXPECT_EQ(d.markers[0].id, 5u);
             EXPECT_EQ(d.tracks[0]->rack.effects[0].id, 6u);
             EXPECT_EQ(d.clips[0]->rack.effects[0].id, 7u);
         },
         8},
        // More than 16 sends or effects: one message per cut, and lanes of what was cut go too.
        {"rack of a track above 16 effects",
         [] {
             SessionData d = valid();
             Track &t = *d.tracks[0];
             // Makes the ids 100 to 119, of which the first sixteen, 100 to 115, stay. Lane 10
             // aims at the last effect kept, and lane 11 at 118, which is cut.
             for (core::Id i = 0; i < 20; ++i)
                 t.rack.effects.append(repairEffect(100 + i));
             t.lanes = {repairLane(10, TargetKind::EffectParam, 115, QStringLiteral("gain")),
                        repairLane(11, TargetKind::EffectParam, 118, QStringLiteral("gain"))};
             return d;
         },
         {QStringLiteral("A rack of track \"Audio\" held more than 16 effects; the extra ones were removed."),
          badLane("Audio")},
         [](const SessionData &d) {
             // The largest id left is 115, but the counter has to end at 120, past the removed 119
             // too. The id of a cut effect is thus not handed out again.
             EXPECT_EQ(d.track(1)->rack.effects.size(), 16);
             ASSERT_EQ(d.track(1)->lanes.size(), 1);
             EXPECT_EQ(d.track(1)->lanes[0].id, 10u);
         },
         120},
        {"track above 16 sends",
         [] {
             SessionData d = valid();
             d.tracks.insert(1, bus(5, QStringLiteral("Fx")));
             Track &t = *d.tracks[0];
             // Makes 17 sends, one too many. The last, 116, is cut and takes its lane along, and
             // the counter still ends at 117.
             for (core::Id i = 0; i < 17; ++i)
                 t.sends.append(repairSendTo(100 + i, 5));
             t.lanes = {repairLane(10, TargetKind::SendLevel, 116)};
             return d;
         },
         {QStringLiteral("Track \"Audio\" had more than 16 sends; the extra ones were removed."), badLane("Audio")},
         [](const SessionData &d) {
             EXPECT_EQ(d.track(1)->sends.size(), 16);
             EXPECT_TRUE(d.track(1)->lanes.isEmpty());
         },
         117},
        {"clip rack above 16 effects",
         [] {
             SessionData d = valid();
             // The limit is the same for the rack of a clip, but the message names the clip
             // instead of a track.
             for (core::Id i = 0; i < 17; ++i)
                 d.clips[0]->rack.effects.append(repairEffect(100 + i));
             return d;
         },
         {QStringLiteral("A rack of clip \"Clip\" held more than 16 effects; the extra ones were removed.")},
         [](const SessionData &d) { EXPECT_EQ(d.clips[0]->rack.effects.size(), 16); }, 117},
        {"master sends go, and their lanes",
         [] {
             SessionData d = valid();
             d.tracks.insert(1, bus(5, QStringLiteral("Fx")));
             // The last track is the master. Its send goes to an existing bus and is removed all
             // the same, without a message; only the lane that loses its target is reported.
             d.tracks.last()->sends = {repairSendTo(10, 5)};
             d.tracks.last()->lanes = {repairLane(11, TargetKind::SendLevel, 10)};
             return d;
         },
         {badLane("Master")},
         [](const SessionData &d) {
             EXPECT_TRUE(d.master()->sends.isEmpty());
             EXPECT_TRUE(d.master()->lanes.isEmpty());
         },
         12},
        {"ids beyond 2^53 are renumbered",
         [] {
             SessionData d = valid();
             // This is 2^64 - 1, the largest id the type can hold. The clip refers to the track by
             // the same number, but that reference does not follow when the track becomes 6, so
             // the clip counts as lying on a missing track and is removed.
             d.tracks[0]->id = std::numeric_limits<core::Id>::max();
             d.clips[0]->track = std::numeric_limits<core::Id>::max();
             // The group is also beyond 2^53, yet no message mentions it. Although the largest id
             // in range is 4, the track is given 6 and not 5.
             d.clips[0]->group = core::Id(1) << 60;
             return d;
         },
         {QStringLiteral("A track had an id out of range (18446744073709551615); it was given id 6."),
          clipTrack("Clip")},
         [](const SessionData &d) {
             EXPECT_EQ(trackIds(d), (Ids{6, 2}));
             EXPECT_TRUE(d.clips.isEmpty());
         },
         7},
        {"clips longer than their media are shortened to fit",
         [] {
             SessionData d = valid();
             d.settings.sampleRate = 48000;
             d.media[0].frames = 48000;
             d.media[0].sampleRate = 48000;
             // An offset of 1000 into 48000 frames leaves 47000 for the clip. The fade-out, set to
             // 4000000 below, must come down with it, as it may not be longer than the clip.
             d.clips[0]->sourceOffset = 1000;
             d.clips[0]->length = 4800000;
             d.clips[0]->fadeOut.length = 4000000;
             auto exact = repairClip(5, 1, 3, QStringLiteral("Whole"));
             // Exactly as long as the medium, which is allowed: the clip stays as it is and gets
             // no message.
             exact->length = 48000;
             auto stretched = repairClip(6, 1, 3, QStringLiteral("Slow"));
             // Stretched by 2.0, the 48000 frames last for 96000, and the clip is cut to that
             // length.
             stretched->stretch = 2.0;
             stretched->length = qint64(1) << 31;
             auto looped = repairClip(7, 1, 3, QStringLiteral("Loop"));
             // A looped clip repeats its source, so its length may exceed that of the medium and
             // is left alone.
             looped->loop = true;
             looped->length = 4800000;
             auto past = repairClip(8, 1, 3, QStringLiteral("Past"));
             // The offset lies beyond the 48000 frames, so no source is left. The clip is not
             // removed but cut to a length of 1, so the length never becomes zero or negative.
             past->sourceOffset = 96000;
             d.clips += {exact, stretched, looped, past};
             return d;
         },
         {QStringLiteral("Clip \"Clip\" was longer than its media; it was shortened to fit."),
          QStringLiteral("Clip \"Slow\" was longer than its media; it was shortened to fit."),
          QStringLiteral("Clip \"Past\" was longer than its media; it was shortened to fit.")},
         [](const SessionData &d) {
             ASSERT_EQ(d.clips.size(), 5);
             EXPECT_EQ(d.clips[0]->length, 47000);
             EXPECT_LE(d.clips[0]->fadeOut.length, 47000);
             EXPECT_EQ(d.clips[1]->length, 48000);
             EXPECT_EQ(d.clips[2]->length, 96000);
             EXPECT_EQ(d.clips[3]->length, 4800000);
             EXPECT_EQ(d.clips[4]->length, 1);
         },
         9},
        {"huge positions bounded",
         [] {
             SessionData d = valid();
             // Start and length are both 2^63 - 1, so their sum would overflow a qint64. Each is
             // held to 2^53, which puts the end of the clip, and so the session's length, at 2^54.
             // No message is expected.
             d.clips[0]->start = std::numeric_limits<qint64>::max();
             d.clips[0]->length = std::numeric_limits<qint64>::max();
             return d;
         },
         {},
         [](const SessionData &d) {
             EXPECT_EQ(d.clips[0]->start, qint64(1) << 53);
             EXPECT_EQ(d.length(), qint64(1) << 54);
         },
         5},
    };
    for (const Case &c : cases) {
        // Adds the case name to failure output, since the cases share the same assertions below.
        SCOPED_TRACE(c.name);
        SessionData d = c.build();
        core::Id counter = 1;
        QStringList messages;
        model::repairSession(d, &counter, &messages);
        EXPECT_EQ(messages, c.messages);
        // An ASSERT that fails in a check leaves only that lambda, so the general checks below
        // still run for the case.
        c.check(d);
        EXPECT_EQ(counter, c.counter);
        // An id drawn from the counter later must not clash with one already in the session.
        EXPECT_GT(counter, d.maxId());
        // Ends the whole test on failure, since tracks.last() below needs a list that is not
        // empty.
        ASSERT_NE(d.master(), nullptr);
        EXPECT_EQ(d.tracks.last()->kind, TrackKind::Master);

        // A repaired session needs no further repair.
        SessionData again = d;
        QStringList second;
        // The counter goes in as the first run left it. Equal data and an empty list show that one
        // run settles everything, including damage that a first mend could have caused elsewhere.
        model::repairSession(again, &counter, &second);
        EXPECT_TRUE(second.isEmpty()) << second.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(again == d);
    }
}

TEST(SessionRepair, ValidSessionUnchanged)
{
    SessionData d = valid();
    d.tracks.insert(1, bus(5, QStringLiteral("Fx")));
    d.tracks[0]->sends = {repairSendTo(6, 5)};
    d.tracks[0]->lanes = {repairLane(7, TargetKind::SendLevel, 6)};
    // Copies the list of shared pointers, not the tracks and clips behind them. Comparing the
    // pointers afterwards shows whether the repair swapped an object for a new one.
    const SessionData before = d;
    core::Id counter = 3;
    QStringList messages;
    model::repairSession(d, &counter, &messages);
    EXPECT_TRUE(messages.isEmpty());
    // The counter came in as 3, below ids in use. It is raised to one past the largest id, 7, even
    // though nothing was mended.
    EXPECT_EQ(counter, 8u);
    for (qsizetype i = 0; i < d.tracks.size(); ++i)
        EXPECT_EQ(d.tracks[i].get(), before.tracks[i].get());
    EXPECT_EQ(d.clips[0].get(), before.clips[0].get());

    // The counter never goes down, and new ids come from it.
    SessionData e = valid();
    e.clips.append(repairClip(0, 1, 3));
    // Well above the ids 1 to 4, so the new clip id is 50 and not 5. The message list is used
    // again and was expected to be empty above, so the entry comes from this run.
    counter = 50;
    model::repairSession(e, &counter, &messages);
    EXPECT_EQ(messages, QStringList{noId("A clip", 50)});
    EXPECT_EQ(counter, 51u);

    // Without a counter or a message list the repair is the same.
    SessionData f;
    // With both pointers null the added master still gets id 1, so numbering starts at 1 when no
    // counter is passed.
    model::repairSession(f, nullptr, nullptr);
    ASSERT_EQ(f.tracks.size(), 1);
    EXPECT_EQ(f.tracks[0]->id, 1u);
}

TEST(SessionRepair, ManyLoopingBusesCutInListOrder)
{
    // Thousands of two-bus loops, as a hostile file may hold. Buses are cut loose in
    // list order while any loop remains, so every bus but the last B goes to the master,
    // and the repair stays quick.
    constexpr int pairs = 3000;
    SessionData d;
    for (int i = 0; i < pairs; ++i) {
        // Pair i takes the ids 10 + 2i and 11 + 2i, clear of the master's 1. A goes to B and B
        // back to A, so no pair touches another.
        const core::Id a = core::Id(10 + 2 * i);
        d.tracks.append(bus(a, QStringLiteral("A%1").arg(i), a + 1));
        d.tracks.append(bus(a + 1, QStringLiteral("B%1").arg(i), a));
    }
    d.tracks.append(master(1));
    QStringList messages;
    model::repairSession(d, nullptr, &messages);
    // Of the 6000 buses 5999 are cut. Cutting the A of the last pair ends the last loop, so its B
    // is left as it is.
    ASSERT_EQ(messages.size(), 2 * pairs - 1);
    EXPECT_EQ(messages.at(0), loop("A0"));
    // B0 is cut although cutting A0 already opened their loop, because later pairs still loop at
    // that point.
    EXPECT_EQ(messages.at(1), loop("B0"));
    EXPECT_EQ(messages.back(), QStringLiteral("Bus \"A%1\" was part of a routing loop; it now goes to the master.")
                                   .arg(pairs - 1));
    // Stops before the last two tracks, which are the B that keeps its output and the master.
    for (qsizetype i = 0; i + 2 < d.tracks.size(); ++i)
        EXPECT_EQ(d.tracks.at(i)->output, 0u) << "bus " << d.tracks.at(i)->id;
    // For 3000 pairs this is 10 + 2 * 2999 = 6008, and the B that still goes to it has id 6009.
    const core::Id lastA = core::Id(10 + 2 * (pairs - 1));
    EXPECT_EQ(d.track(lastA + 1)->output, lastA);
    EXPECT_FALSE(d.hasRoutingLoop());
}

TEST(SessionRepair, NewSessionPassesRepair)
{
    SessionData d = model::newSessionData({}, 3);
    core::Id counter = 1;
    QStringList messages;
    model::repairSession(d, &counter, &messages);
    EXPECT_TRUE(messages.isEmpty());
    // No id is replaced; the counter just moves from 1 to one past the largest id in the new
    // session, 4.
    EXPECT_EQ(counter, 5u);
}

TEST(SessionRepair, ClaimId)
{
    SessionData d;
    core::Id counter = 1;
    QStringList messages;
    model::RepairContext ctx(d, &counter, &messages);
    EXPECT_EQ(ctx.claimId(2, QStringLiteral("A thing")), 2u);
    // Draws 1 from the counter, because claiming 2 before did not use it up.
    EXPECT_EQ(ctx.claimId(0, QStringLiteral("A thing")), 1u);
    // The counter stands at 2, which is claimed, so it moves on to 3 and ends at 4. The first
    // claim of 2 gives no message, this one does.
    EXPECT_EQ(ctx.claimId(2, QStringLiteral("A thing")), 3u) << "skips the claimed 2";
    EXPECT_EQ(counter, 4u);
    EXPECT_EQ(messages, (QStringList{noId("A thing", 1), reused("A thing", 2, 3)}));

    // A second context knows nothing of the ids claimed in the first. Without a counter passed in
    // it uses its own, which starts at 1, so 1 is given out again.
    model::RepairContext own(d, nullptr, nullptr);
    EXPECT_EQ(own.claimId(0, QStringLiteral("A thing")), 1u);
    EXPECT_EQ(own.counter, 2u);
}
