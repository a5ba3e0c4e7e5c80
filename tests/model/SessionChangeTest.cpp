/*
 * Checks what model::diffSessions reports when two session snapshots are compared. The tests start
 * from the same small session, copy it and edit the copy, so a known edit separates the two sides.
 * Copies share their tracks and clips through shared pointers, so an edit goes through detachTrack
 * or detachClip, which gives the copy an object of its own and leaves the first snapshot as it
 * was. Besides the change flags, the tests fix what affectsPlayback and tracksAffectingPlayback
 * derive from them.
 */
#include "model/SessionChange.h"
#include "model/SessionData.h"

#include <gtest/gtest.h>

using namespace cv;
using model::Clip;
using model::SessionChange;
using model::SessionData;
using model::Track;

namespace {

using Ids = QList<core::Id>;

// Audio tracks 1 and 2, a bus 3, the master 4; clips 10 and 11 on track 1, 12 on track 2.
SessionData base()
{
    SessionData s;
    for (core::Id id : {1, 2, 3, 4}) {
        auto t = std::make_shared<Track>();
        t->id = id;
        t->kind = id == 3 ? model::TrackKind::Bus : id == 4 ? model::TrackKind::Master : model::TrackKind::Audio;
        s.tracks.append(t);
    }
    // Track 2 plays into the bus, so a later case can set its output to 0 and see a routing
    // change.
    model::detachTrack(s.tracks[1]).output = 3;
    model::Lane lane;
    lane.id = 20;
    // Track 1 starts with exactly one lane, id 20. The lane tests hide it, key it and put a second
    // one before it.
    model::detachTrack(s.tracks[0]).lanes = {lane};
    for (core::Id id : {10, 11, 12}) {
        auto c = std::make_shared<Clip>();
        c->id = id;
        c->track = id == 12 ? 2 : 1;
        // The start follows from the id: clip 10 covers 10000 to 10500, clip 11 starts at 11000
        // and clip 12 at 12000. The expected ranges below rely on this, and no two clips overlap.
        c->start = core::Frames(id) * 1000;
        c->length = 500;
        c->media = 30;
        s.clips.append(c);
    }
    model::MediaRef m;
    m.id = 30;
    m.path = QStringLiteral("/a.wav");
    s.media = {m};
    return s;
}

} // namespace

TEST(SessionChange, SharedSnapshotsDifferInNothing)
{
    const SessionData a = base();
    // The same object stands on both sides, so even the track and clip pointers are equal.
    const SessionChange c = model::diffSessions(a, a);
    EXPECT_TRUE(c.tracks.isEmpty());
    EXPECT_TRUE(c.clips.isEmpty());
    EXPECT_FALSE(c.trackOrderChanged || c.settingsChanged || c.tempoChanged || c.markersChanged);
    EXPECT_FALSE(c.affectsPlayback());
}

TEST(SessionChange, TrackChanges)
{
    const SessionData a = base();
    {
        SCOPED_TRACE("rename");
        SessionData b = a;
        // Writing through the shared pointer instead would rename the track in a as well, and the
        // diff would find nothing.
        model::detachTrack(b.tracks[0]).name = QStringLiteral("Vox");
        const SessionChange c = model::diffSessions(a, b);
        ASSERT_EQ(c.tracks.size(), 1);
        EXPECT_EQ(c.tracks[0].id, 1u);
        EXPECT_TRUE(c.tracks[0].displayChanged);
        EXPECT_FALSE(c.tracks[0].mixChanged || c.tracks[0].automationChanged || c.tracks[0].added);
        EXPECT_TRUE(c.clips.isEmpty());
        EXPECT_FALSE(c.trackOrderChanged);
        EXPECT_FALSE(c.affectsPlayback());
    }
    {
        SCOPED_TRACE("move up");
        SessionData b = a;
        // Only the pointers change places and no track differs in content, so the move shows in
        // trackOrderChanged and not as an entry per track.
        b.tracks.swapItemsAt(0, 1);
        const SessionChange c = model::diffSessions(a, b);
        EXPECT_TRUE(c.tracks.isEmpty());
        EXPECT_TRUE(c.trackOrderChanged);
        EXPECT_FALSE(c.affectsPlayback());
    }
    {
        SCOPED_TRACE("delete a track with two clips, a bus re-routed");
        SessionData b = a;
        b.tracks.removeAt(0);
        // Index 0 is removed twice on purpose: once clip 10 is gone, clip 11 has moved to the
        // front. Clip 12 on track 2 stays.
        b.clips.removeAt(0);
        b.clips.removeAt(0);
        const SessionChange c = model::diffSessions(a, b);
        ASSERT_EQ(c.tracks.size(), 1);
        EXPECT_TRUE(c.tracks[0].removed);
        EXPECT_FALSE(c.tracks[0].displayChanged);
        ASSERT_EQ(c.clips.size(), 2);
        for (const model::ClipChange &cc : c.clips) {
            EXPECT_TRUE(cc.removed);
            // A removed clip has no new place, so both track fields carry the track it was on.
            EXPECT_EQ(cc.track, 1u);
            EXPECT_EQ(cc.previousTrack, 1u);
        }
        // For a removed clip the range is the stretch it used to fill, here clip 10 at 10 * 1000
        // with 500 frames.
        EXPECT_EQ(c.clips[0].range, (model::FrameRange{10000, 500}));
        // Track 1 is named once, although the track itself and two of its clips are gone.
        EXPECT_EQ(c.tracksAffectingPlayback(), Ids{1});
    }
    {
        SCOPED_TRACE("routing, mix and input");
        SessionData b = a;
        model::detachTrack(b.tracks[1]).output = 0;
        // Two edits to one track must end up in a single entry with both flags set, which is why
        // only two tracks are expected below.
        model::detachTrack(b.tracks[0]).volumeDb = -1.0;
        model::detachTrack(b.tracks[0]).recordArm = true;
        const SessionChange c = model::diffSessions(a, b);
        ASSERT_EQ(c.tracks.size(), 2);
        EXPECT_TRUE(c.tracks[0].mixChanged && c.tracks[0].inputChanged && !c.tracks[0].routingChanged);
        EXPECT_TRUE(c.tracks[1].routingChanged && !c.tracks[1].mixChanged);
        EXPECT_EQ(c.tracksAffectingPlayback(), (Ids{1, 2}));
    }
}

TEST(SessionChange, LaneChanges)
{
    const SessionData a = base();
    SessionData hidden = a;
    // Visibility concerns the display alone: the lane is still listed by id, but playback is not
    // affected.
    model::detachTrack(hidden.tracks[0]).lanes[0].visible = false;
    SessionChange c = model::diffSessions(a, hidden);
    ASSERT_EQ(c.tracks.size(), 1);
    EXPECT_TRUE(c.tracks[0].displayChanged);
    EXPECT_FALSE(c.tracks[0].automationChanged);
    EXPECT_EQ(c.tracks[0].lanes, Ids{20});
    EXPECT_FALSE(c.affectsPlayback());

    SessionData keyed = a;
    // A single keyframe is enough to count as an automation change, and that does affect playback,
    // unlike the hidden lane above.
    model::detachTrack(keyed.tracks[0]).lanes[0].envelope.keys = {model::Keyframe{0, -6.0}};
    c = model::diffSessions(a, keyed);
    ASSERT_EQ(c.tracks.size(), 1);
    EXPECT_TRUE(c.tracks[0].automationChanged);
    EXPECT_FALSE(c.tracks[0].displayChanged);
    EXPECT_TRUE(c.affectsPlayback());

    SessionData added = a;
    model::Lane lane;
    lane.id = 21;
    // The new lane goes in front, so lane 20 moves from index 0 to 1. Only 21 is expected in the
    // list, so lanes have to be matched by id and not by position.
    model::detachTrack(added.tracks[0]).lanes.prepend(lane);
    c = model::diffSessions(a, added);
    EXPECT_EQ(c.tracks[0].lanes, Ids{21});
    EXPECT_TRUE(c.tracks[0].automationChanged && c.tracks[0].displayChanged);

    // Only the order differs: a display change with no lane listed.
    SessionData reordered = added;
    // The comparison is against added and not a, because a has one lane and nothing to swap.
    model::detachTrack(reordered.tracks[0]).lanes.swapItemsAt(0, 1);
    c = model::diffSessions(added, reordered);
    EXPECT_TRUE(c.tracks[0].lanes.isEmpty());
    EXPECT_TRUE(c.tracks[0].displayChanged && !c.tracks[0].automationChanged);
}

TEST(SessionChange, ClipChanges)
{
    const SessionData a = base();
    {
        SCOPED_TRACE("to another track");
        SessionData b = a;
        model::detachClip(b.clips[0]).track = 2;
        const SessionChange c = model::diffSessions(a, b);
        ASSERT_EQ(c.clips.size(), 1);
        EXPECT_TRUE(c.clips[0].moved && c.clips[0].audioChanged);
        EXPECT_EQ(c.clips[0].track, 2u);
        EXPECT_EQ(c.clips[0].previousTrack, 1u);
        // Both tracks sound different after the move. The new track comes first and the old one
        // second, so the list is not sorted by id.
        EXPECT_EQ(c.tracksAffectingPlayback(), (Ids{2, 1}));
    }
    {
        SCOPED_TRACE("start dragged");
        SessionData b = a;
        model::detachClip(b.clips[0]).start = 1000;
        model::detachClip(b.clips[0]).length = 2000;
        // The baseline is b with its shorter numbers, and d differs from it only in the start of
        // clip 10.
        SessionData d = b;
        model::detachClip(d.clips[0]).start = 5000;
        const SessionChange c = model::diffSessions(b, d);
        // The range spans the old and the new place: 1000 to 3000 before, 5000 to 7000 after, so
        // it starts at 1000 and is 6000 long.
        EXPECT_EQ(c.clips[0].range, (model::FrameRange{1000, 6000}));
    }
    {
        SCOPED_TRACE("display only, one added, one removed");
        SessionData b = a;
        model::detachClip(b.clips[1]).name = QStringLiteral("x");
        // Index 2 is clip 12. The result lists the surviving clip 11 first, then the removed 12,
        // then the added 13.
        b.clips.removeAt(2);
        auto added = std::make_shared<Clip>();
        added->id = 13;
        added->track = 2;
        added->start = 7;
        added->length = 3;
        b.clips.append(added);
        const SessionChange c = model::diffSessions(a, b);
        ASSERT_EQ(c.clips.size(), 3);
        EXPECT_EQ(c.clips[0].id, 11u);
        EXPECT_TRUE(c.clips[0].displayChanged && !c.clips[0].audioChanged);
        EXPECT_TRUE(c.clips[1].removed);
        EXPECT_EQ(c.clips[1].id, 12u);
        EXPECT_TRUE(c.clips[2].added);
        // Track id 0 stands for no track, as an added clip was nowhere before.
        EXPECT_EQ(c.clips[2].previousTrack, 0u);
        EXPECT_EQ(c.clips[2].range, (model::FrameRange{7, 3}));
    }
}

TEST(SessionChange, SessionLevelChangesAndPlayback)
{
    const SessionData a = base();
    // One edit per case, applied to a fresh copy, with the expected answer to whether playback is
    // affected.
    struct Case {
        const char *name;
        std::function<void(SessionData &)> edit;
        bool affectsPlayback;
    };
    const Case cases[] = {
        {"tempo", [](SessionData &s) { s.settings.tempo[0].bpm = 90.0; }, true},
        {"metronome", [](SessionData &s) { s.settings.metronome.enabled = true; }, true},
        {"sample rate", [](SessionData &s) { s.settings.sampleRate = 44100; }, true},
        {"name", [](SessionData &s) { s.settings.name = QStringLiteral("n"); }, false},
        {"markers", [](SessionData &s) { s.markers.append(model::Marker{5, 0, 0, {}, {}, {}}); }, false},
        {"relinked medium", [](SessionData &s) { s.media[0].path = QStringLiteral("/b.wav"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionData b = a;
        c.edit(b);
        const SessionChange change = model::diffSessions(a, b);
        EXPECT_EQ(change.affectsPlayback(), c.affectsPlayback);
        // Session-wide edits name no track even when they affect playback, so an empty list here
        // does not mean that playback can go on unchanged. Callers have to ask affectsPlayback as
        // well.
        EXPECT_TRUE(change.tracksAffectingPlayback().isEmpty());
        // Adding the flags up as 0 or 1 proves that each edit sets exactly one kind of change,
        // without the table having to say which.
        EXPECT_EQ(int(change.tempoChanged) + int(change.metronomeChanged) + int(change.settingsChanged)
                      + int(change.infoChanged) + int(change.markersChanged) + int(!change.mediaChanged.isEmpty()),
                  1);
    }
    SessionData swapped = a;
    model::MediaRef other;
    other.id = 25;
    // Medium 30 gives way to 25. Both the missing and the new id are reported, in ascending order.
    swapped.media = {other};
    EXPECT_EQ(model::diffSessions(a, swapped).mediaChanged, (Ids{25, 30}));
}
