/*
 * Checks a selection model against the editing session it watches. A small fixture binds the two,
 * the tests edit either side, and signal spies count what the selection announces. Ids the session
 * does not know are dropped when they are set, and whatever an edit removes leaves the selection
 * afterwards. Keyframes are the exception, as they are kept until a running gesture ends. With no
 * session bound there is nothing to check ids against, so they are taken as given.
 */
#include "SessionTestSupport.h"

#include "model/SessionSelection.h"

#include <QSignalSpy>

using namespace sessiontest;
using model::EnvelopeRef;
using model::Interp;
using model::KeyframeRef;
using model::Keyframe;
using model::SessionSelection;
using model::TargetKind;

namespace {

// The session is declared first, so it is destroyed last and outlives the selection that points to
// it.
struct Bound {
    Session session;
    SessionSelection selection;
    Bound()
    {
        resetTo(session);
        selection.setSession(&session);
    }
};

} // namespace

TEST(SessionSelection, ClipsAndTracks)
{
    Bound b;
    QSignalSpy clips(&b.selection, &SessionSelection::clipsChanged);
    QSignalSpy active(&b.selection, &SessionSelection::activeTrackChanged);

    // The second C3 and the unknown id 99 are dropped, and the order given is kept.
    b.selection.setClips({C3, C1, C3, 99});
    EXPECT_EQ(b.selection.clips(), (Ids{C3, C1}));
    EXPECT_EQ(clips.size(), 1);
    b.selection.setClips({C3, C1});
    EXPECT_EQ(clips.size(), 1) << "the same list";
    b.selection.setClips({C1, C3});
    EXPECT_EQ(clips.size(), 2) << "a new order counts";
    // True adds to the selection, while false further down replaces it.
    b.selection.selectClip(C2, true);
    EXPECT_EQ(b.selection.clips(), (Ids{C1, C3, C2}));
    b.selection.deselectClip(C1);
    b.selection.selectClip(C2, false);
    EXPECT_EQ(b.selection.clips(), (Ids{C2}));

    b.selection.selectTrack(A1, false);
    EXPECT_EQ(b.selection.tracks(), (Ids{A1}));
    EXPECT_EQ(b.selection.activeTrack(), A1);
    b.selection.selectTrack(A2, true);
    EXPECT_EQ(b.selection.tracks(), (Ids{A1, A2}));
    EXPECT_EQ(b.selection.activeTrack(), A1);
    // A1 was the active track, so the role passes to A2, the one still selected.
    b.selection.deselectTrack(A1);
    EXPECT_EQ(b.selection.tracks(), (Ids{A2}));
    EXPECT_EQ(b.selection.activeTrack(), A2);
    ASSERT_EQ(active.size(), 2);
    EXPECT_EQ(active.at(1).at(0).value<core::Id>(), A2);

    // An unknown track turns into 0, meaning none. That is a change from A2 and is announced; the
    // second call finds 0 already set and stays silent.
    b.selection.setActiveTrack(99);
    EXPECT_EQ(b.selection.activeTrack(), 0u);
    EXPECT_EQ(active.size(), 3);
    b.selection.setActiveTrack(99);
    EXPECT_EQ(active.size(), 3);
}

TEST(SessionSelection, TimeRange)
{
    SessionSelection selection;
    QSignalSpy changed(&selection, &SessionSelection::timeRangeChanged);
    // Ranges are start and length. 500 with -200 runs back to 300, giving 300/200. -100 with 300
    // ends at 200, so the part from 0 on is kept, giving 0/200. -100 with 40 ends at -60, and
    // nothing is left.
    const struct {
        model::FrameRange given;
        model::FrameRange expected;
    } cases[] = {
        {{-100, 40}, {0, 0}},
        {{500, -200}, {300, 200}},
        {{-100, 300}, {0, 200}},
        {{1000, 10}, {1000, 10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.start);
        selection.setTimeRange(c.given);
        EXPECT_EQ(selection.timeRange(), c.expected);
    }
    EXPECT_EQ(changed.size(), 3) << "the first case leaves 0/0 as it was";
}

TEST(SessionSelection, FollowsTheSession)
{
    Bound b;
    b.selection.setClips({C1, C2});
    b.selection.setTracks({A1});
    QSignalSpy clips(&b.selection, &SessionSelection::clipsChanged);
    QSignalSpy tracks(&b.selection, &SessionSelection::tracksChanged);
    QSignalSpy active(&b.selection, &SessionSelection::activeTrackChanged);

    // The selection drops C1 by itself. Undo brings the clip back into the session but not into
    // the selection.
    ASSERT_TRUE(b.session.deleteClips({C1}));
    EXPECT_EQ(b.selection.clips(), (Ids{C2}));
    EXPECT_EQ(clips.size(), 1);
    ASSERT_TRUE(b.session.undo());
    EXPECT_EQ(b.selection.clips(), (Ids{C2})) << "undo does not select again";

    ASSERT_TRUE(b.session.deleteTracks({A1}));
    EXPECT_TRUE(b.selection.tracks().isEmpty());
    EXPECT_EQ(b.selection.activeTrack(), 0u);
    EXPECT_TRUE(b.selection.clips().isEmpty()) << "C2 lay on A1";
    EXPECT_EQ(tracks.size(), 1);
    // One signal shows that setTracks had already made a track active before the spy was attached.
    EXPECT_EQ(active.size(), 1);

    b.selection.setTracks({A2, A3});
    b.selection.setTimeRange({10, 20});
    b.selection.setActiveTrack(A2);
    // The time range names no id that could be gone, yet it returns to 0/0: a reset clears the
    // selection instead of filtering it.
    b.session.reset(standardData());
    EXPECT_TRUE(b.selection.tracks().isEmpty());
    EXPECT_EQ(b.selection.timeRange(), (model::FrameRange{0, 0}));
    EXPECT_EQ(b.selection.activeTrack(), 0u);
}

TEST(SessionSelection, KeyframesWaitForTheGesture)
{
    Bound b;
    ASSERT_EQ(b.session.addLane(A1, {TargetKind::Volume, 0, 0, {}}), FirstFree);
    const EnvelopeRef lane{A1, FirstFree, 0, false};
    ASSERT_TRUE(b.session.setKeyframe(lane, Keyframe{1000, -3.0, Interp::Linear}));
    ASSERT_TRUE(b.session.setKeyframe(lane, Keyframe{2000, -6.0, Interp::Linear}));
    QSignalSpy keys(&b.selection, &SessionSelection::keyframesChanged);

    // 1500 has no key and the second 1000 is a duplicate, so two references remain.
    b.selection.setKeyframes({{lane, 1000}, {lane, 1500}, {lane, 2000}, {lane, 1000}});
    EXPECT_EQ(b.selection.keyframes(), (QList<KeyframeRef>{{lane, 1000}, {lane, 2000}}));
    b.selection.selectKeyframe({{0, 0, C1, false}, 0}, true);
    EXPECT_EQ(b.selection.keyframes().size(), 2) << "the clip has no key there";

    b.session.beginGesture(QStringLiteral("Drag Keyframes"));
    // A reference names a key by lane and frame. Moving 1000 by 300 puts the key at 1300, so the
    // selected 1000 is stale from here on.
    ASSERT_TRUE(b.session.moveKeyframes(lane, {1000}, 300, 0.0));
    EXPECT_EQ(b.selection.keyframes().size(), 2) << "kept while the drag runs";
    EXPECT_EQ(keys.size(), 1);
    // Ending the gesture drops the stale reference. The selection does not follow the key to 1300.
    ASSERT_TRUE(b.session.endGesture());
    EXPECT_EQ(b.selection.keyframes(), (QList<KeyframeRef>{{lane, 2000}}));
    EXPECT_EQ(keys.size(), 2);

    b.selection.deselectKeyframe({lane, 2000});
    EXPECT_TRUE(b.selection.keyframes().isEmpty());
}

TEST(SessionSelection, WithoutASession)
{
    SessionSelection selection;
    selection.setClips({5, 6});
    selection.setActiveTrack(42);
    EXPECT_EQ(selection.clips(), (Ids{5, 6})) << "nothing to validate against";
    EXPECT_EQ(selection.activeTrack(), 42u);

    auto session = std::make_unique<Session>();
    resetTo(*session);
    QSignalSpy active(&selection, &SessionSelection::activeTrackChanged);
    // Binding a session empties what was collected without one, and the active track goes from 42
    // to 0 with one signal.
    selection.setSession(session.get());
    EXPECT_TRUE(selection.clips().isEmpty());
    EXPECT_EQ(selection.activeTrack(), 0u);
    EXPECT_EQ(active.size(), 1);

    selection.setClips({C1});
    // This destroys the session object; it is not Session::reset. The selection must let go of its
    // pointer, keeps C1, and then accepts 77 unchecked.
    session.reset();
    EXPECT_EQ(selection.session(), nullptr);
    EXPECT_EQ(selection.clips(), (Ids{C1}));
    selection.setClips({C1, 77});
    EXPECT_EQ(selection.clips(), (Ids{C1, 77}));
}
