// The controller's binding to the active session item, the view state it keeps per item,
// the UI state it reads, zooming, scrolling and snapping, and the jobs it follows.

#include "MultitrackFixture.h"

#include "ui/kit/PropertyBus.h"

#include <QSignalSpy>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

// Drives one multitrack controller through the fixture's real session, UI state and preferences,
// and reads the outcome back from the controller's getters, its signals and the model. A test
// usually makes a session, which comes to the front and is bound. It then acts on the model, the
// UI state or the controller, and checks the snapshot, layout, view state or snapped frames. The
// view size has to be set before anything that depends on pixels, since default zoom, zoom limits,
// reveal position and scroll range are worked out from it. Signal spies are created after the
// setup they should not count.
TEST(MultitrackController, AttachingTheSameServicesTwiceBindsOnce)
{
    MultitrackFixture f(false);
    QSignalSpy bound(f.controller.get(), &Controller::sessionBound);
    services::SessionItem *item = f.newSession();
    ASSERT_EQ(bound.count(), 1);
    EXPECT_EQ(f.controller->item(), item);
    ASSERT_TRUE(f.controller->snapshot());
    EXPECT_EQ(f.controller->snapshot()->tracks.size(), item->session()->data()->tracks.size());
    f.controller->attach(f.services());
    f.controller->attach(f.services());
    // Attaching services that are already attached must not bind again, or listeners would rebuild
    // for an item that has not changed.
    EXPECT_EQ(bound.count(), 1);
    EXPECT_EQ(f.controller->item(), item);

    // An audio file in front unbinds; the session in front again binds it again.
    const QString wav = f.wav(QStringLiteral("a.wav"), 4800);
    ASSERT_TRUE(f.session->open(wav).ok);
    EXPECT_EQ(f.controller->item(), nullptr);
    EXPECT_EQ(f.controller->snapshot(), nullptr);
    f.session->setActiveItem(item);
    EXPECT_EQ(f.controller->item(), item);
    // Three signals: the new session, the unbinding when the audio file came to the front, and the
    // binding again. A listener therefore also hears sessionBound when item() is null.
    EXPECT_EQ(bound.count(), 3);
}

// Two sessions with different sample rates and cursors take turns in front. Whatever one leaves in
// the controller must neither leak into the other nor be lost when the first returns.
TEST(MultitrackController, EachItemKeepsItsViewStateAndCursor)
{
    MultitrackFixture f(false);
    // The width comes first because a new session's zoom is derived from it: 48000 x 30 / 1000
    // gives 1440 frames per pixel.
    f.controller->setViewSize(1000, 300);
    services::SessionItem *a = f.newSession(3, 48000);
    // Thirty seconds across the clip area.
    EXPECT_DOUBLE_EQ(f.controller->viewState().framesPerPixel, 48000.0 * 30.0 / 1000.0);
    const core::Id first = MultitrackFixture::trackId(a, 0);
    const core::Id second = MultitrackFixture::trackId(a, 1);
    // From here on every setting is moved off its starting value, so that a field dropped on the
    // way out and back shows up in the comparison with the kept state.
    f.controller->setZoom(100.0, 0.0);
    f.controller->setScrollX(12345.0);
    f.controller->setTrackCollapsed(first, true);
    f.controller->setAutomationShown(second, true);
    f.controller->setEnvelopeVisibility(false, true);
    f.controller->setWideStrips(false);
    f.controller->locate(777);
    // A copy by value, so binding b cannot change what is compared later.
    const ViewState kept = f.controller->viewState();

    services::SessionItem *b = f.newSession(1, 44100);
    ASSERT_EQ(f.controller->item(), b);
    // 44100 x 30 / 1000 = 1323 frames per pixel: b starts from its own sample rate and not from
    // the zoom of 100 left by a.
    EXPECT_DOUBLE_EQ(f.controller->viewState().framesPerPixel, 44100.0 * 30.0 / 1000.0);
    EXPECT_EQ(f.controller->viewState().scrollX, 0.0);
    EXPECT_TRUE(f.controller->viewState().collapsedTracks.isEmpty());
    EXPECT_TRUE(f.controller->viewState().showVolumeEnvelopes);
    EXPECT_EQ(f.controller->cursorFrame(), 0);
    // Gives b a cursor different from both 0 and a's 777, so that the last switch can tell the
    // three apart.
    f.controller->locate(5);

    f.session->setActiveItem(a);
    EXPECT_EQ(f.controller->viewState(), kept);
    EXPECT_EQ(f.controller->viewState().framesPerPixel, 100.0);
    EXPECT_EQ(f.controller->cursorFrame(), 777);
    // The layout is worked out from the restored view state as well: the collapsed track must have
    // its small height again, not just its entry in the set.
    EXPECT_EQ(f.controller->layout().findTrackRow(first)->height, TrackLayout::collapsedHeight);
    f.session->setActiveItem(b);
    EXPECT_EQ(f.controller->cursorFrame(), 5);

    // A closed item leaves nothing behind: opened anew, a session starts afresh.
    QSignalSpy bound(f.controller.get(), &Controller::sessionBound);
    ASSERT_TRUE(f.session->close(b, [](services::OpenItem *, bool) { return services::CloseAnswer::Discard; }).ok);
    // Only a lower bound, because closing the front item may bring another one forward and bind
    // that too.
    EXPECT_GE(bound.count(), 1);
    EXPECT_NE(f.controller->item(), b);
}

TEST(MultitrackController, ClosingTheBoundItemUnbinds)
{
    MultitrackFixture f(false);
    services::SessionItem *item = f.newSession();
    // Moves the zoom off its default first, otherwise the comparison with a default ViewState at
    // the end would prove nothing about the reset.
    f.controller->setZoom(50.0, 0.0);
    ASSERT_TRUE(f.session->close(item, [](services::OpenItem *, bool) { return services::CloseAnswer::Discard; }).ok);
    EXPECT_EQ(f.controller->item(), nullptr);
    EXPECT_EQ(f.controller->snapshot(), nullptr);
    EXPECT_TRUE(f.controller->layout().rows().isEmpty());
    EXPECT_EQ(f.controller->viewState(), ViewState());
}

// The two spies separate the model's changes from the layout's: a moved clip refreshes the
// snapshot but leaves the rows alone, while a new track needs both.
TEST(MultitrackController, OnlyRowChangesRebuildTheLayout)
{
    MultitrackFixture f(false);
    services::SessionItem *item = f.newSession(2);
    const core::Id clip = f.addClip(item, 0, 0, 4800);
    // Created after the session and clip exist, so both counts start at zero.
    QSignalSpy layout(f.controller.get(), &Controller::layoutChanged);
    QSignalSpy model(f.controller.get(), &Controller::modelChanged);
    ASSERT_TRUE(item->session()->moveClips({clip}, 4800, 0));
    EXPECT_EQ(model.count(), 1);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(f.controller->snapshot()->clip(clip)->start, 4800) << "the snapshot follows the model";

    const int rows = int(f.controller->layout().rows().size());
    // A track id of 0 means that no track was added.
    ASSERT_NE(item->session()->addTrack(model::TrackKind::Audio, core::fromChannelCount(2)), 0u);
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(f.controller->layout().rows().size(), rows + 1);

    // Rows follow each other without gaps, every track as tall as it says.
    const auto data = f.controller->snapshot();
    int y = 0;
    for (const TrackLayout::Row &row : f.controller->layout().rows()) {
        EXPECT_EQ(row.y, y);
        // Comparing with the track's own height works because no lanes are shown and nothing is
        // collapsed yet, so each row here is a full track row.
        EXPECT_EQ(row.height, data->track(row.track)->height);
        y += row.height;
    }
    EXPECT_EQ(f.controller->layout().totalHeight(), y);

    // A collapsed track that goes is forgotten.
    const core::Id last = MultitrackFixture::trackId(item, 1);
    f.controller->setTrackCollapsed(last, true);
    // Deleting through the model, not the controller, shows that the controller drops ids of
    // vanished tracks from its view state when it follows the model.
    ASSERT_TRUE(item->session()->deleteTracks({last}));
    EXPECT_FALSE(f.controller->viewState().collapsedTracks.contains(last));
}

// UI state is written from both sides here: through the UiState setters or the bus properties for
// the controller to read, and by the controller for others to read. The header width goes to the
// preferences instead.
TEST(MultitrackController, TimeFormatToolStatusAndHeaderWidth)
{
    MultitrackFixture f(false);
    f.uiState.setTimeFormat(ui::UiState::Smpte);
    EXPECT_EQ(f.controller->timeFormat(), 5);
    f.uiState.setTimeFormat(ui::UiState::Samples);
    EXPECT_EQ(f.controller->timeFormat(), 1);
    // Written to the property directly, without the setter; the controller has to see both ways
    // alike.
    ui::bus::timeFormat.set(&f.uiState, 3);
    EXPECT_EQ(f.controller->timeFormat(), 3);

    // Pairs of the name on the bus and the tool the controller reports. Two spellings mean the
    // time selection, razor passes through, and marquee counts as move.
    const struct {
        const char *bus;
        const char *tool;
    } tools[] = {{"timeSelection", "time-selection"}, {"time-selection", "time-selection"},
                 {"razor", "razor"},                  {"marquee", "move"},
                 {"", "move"}};
    QSignalSpy changed(f.controller.get(), &Controller::uiStateChanged);
    for (const auto &c : tools) {
        SCOPED_TRACE(c.bus);
        ui::bus::activeTool.set(&f.uiState, QString::fromLatin1(c.bus));
        EXPECT_EQ(f.controller->activeTool(), QString::fromLatin1(c.tool));
    }
    EXPECT_GE(changed.count(), 4);

    f.controller->setStatusHint(QStringLiteral("Drag to move"));
    EXPECT_EQ(ui::bus::statusHint.value(&f.uiState, {}), QStringLiteral("Drag to move"));
    f.controller->setHoverFrame(42);
    EXPECT_EQ(ui::bus::hoverFrame.get(&f.uiState), std::optional<qlonglong>(42));

    EXPECT_EQ(f.controller->headerWidth(), 248);
    QSignalSpy width(f.controller.get(), &Controller::headerWidthChanged);
    // The width is held within 200 to 520, and the second argument says whether it is stored. The
    // clamped 200 is what gets stored, not the 100 asked for.
    f.controller->setHeaderWidth(100, true);
    EXPECT_EQ(f.controller->headerWidth(), 200);
    EXPECT_EQ(f.session->preferences()->value(QStringLiteral("multitrack/headerWidth"), 0).toInt(), 200);
    // Clamped to 520 but not stored, so the preference checked below still holds 200.
    f.controller->setHeaderWidth(900, false);
    EXPECT_EQ(f.controller->headerWidth(), 520);
    EXPECT_EQ(width.count(), 2);
    EXPECT_EQ(f.session->preferences()->value(QStringLiteral("multitrack/headerWidth"), 0).toInt(), 200);

    // Written past setHeaderWidth and its clamp: a stored width out of range must be corrected
    // when it is read, too.
    f.session->preferences()->setValue(QStringLiteral("multitrack/headerWidth"), 10);
    Controller fresh;
    fresh.attach(f.services());
    EXPECT_EQ(fresh.headerWidth(), 200);
}

// The anchor is a pixel column. Zooming recomputes scrollX so that the frame under that column
// stays put, unless the start of the timeline gets in the way.
TEST(MultitrackController, ZoomKeepsTheFrameUnderTheAnchorWithinItsLimits)
{
    MultitrackFixture f(false);
    f.controller->setViewSize(800, 300);
    services::SessionItem *item = f.newSession(1);
    f.addClip(item, 0, 0, 480000); // ten seconds
    f.controller->setZoom(512.0, 0.0);
    f.controller->setScrollX(48000.0);
    // The frame is 48000 + 51200 = 99200, and column 100 now spans 25600 frames, so scrollX
    // becomes 73600.
    f.controller->setZoom(256.0, 100.0);
    // The frame under column 100 was 48000 + 100 x 512.
    EXPECT_DOUBLE_EQ(f.controller->viewState().scrollX + 100.0 * 256.0, 48000.0 + 100.0 * 512.0);
    // The closest zoom is 1/32 frame per pixel, that is 32 pixels for one frame.
    f.controller->setZoom(1.0e-6, 0.0);
    EXPECT_EQ(f.controller->viewState().framesPerPixel, 1.0 / 32.0);
    // The timeline is at least 60 s long: four of them across 800 pixels at most.
    EXPECT_EQ(f.controller->timelineLength(), 60 * 48000);
    // The clip ends after ten seconds, so the 60 second minimum decides: 2880000 x 4 / 800 = 14400
    // frames per pixel at most.
    f.controller->setZoom(1.0e9, 0.0);
    EXPECT_DOUBLE_EQ(f.controller->viewState().framesPerPixel, 60.0 * 48000.0 * 4.0 / 800.0);
    // Zooming out at the left edge would scroll before the start.
    f.controller->setZoom(512.0, 100.0);
    f.controller->setScrollX(0.0);
    // Column 100 showed frame 51200 and would now need a scroll of 51200 - 102400 = -51200. The
    // clamp to 0 wins over keeping the anchor.
    f.controller->setZoom(1024.0, 100.0);
    EXPECT_EQ(f.controller->viewState().scrollX, 0.0);

    // A frame out of view lands a quarter of the width from the left: 200 pixels of 1024 frames
    // are 204800, which gives a scroll of 795200.
    f.controller->revealFrame(1000000);
    EXPECT_DOUBLE_EQ(f.controller->viewState().scrollX, 1000000.0 - 800.0 * 0.25 * 1024.0);
    const double scroll = f.controller->viewState().scrollX;
    // Ten pixels inside the left edge, hence already visible.
    f.controller->revealFrame(qint64(scroll) + 10 * 1024);
    EXPECT_EQ(f.controller->viewState().scrollX, scroll) << "a visible frame does not scroll";
    f.controller->setScrollX(-5.0);
    EXPECT_EQ(f.controller->viewState().scrollX, 0.0);
}

// The greatest scroll is the total row height plus 40 less the view height, and never below 0.
// Each view size here picks one case of that.
TEST(MultitrackController, VerticalScrollStopsFortyPixelsPastTheLastRow)
{
    MultitrackFixture f(false);
    services::SessionItem *item = f.newSession(6);
    const int height = f.controller->layout().totalHeight();
    // Makes sure that the rows do not fit the 200 pixel view used further down, otherwise there
    // would be nothing to scroll.
    ASSERT_GT(height, 300);
    f.controller->setViewSize(800, height);
    EXPECT_EQ(f.controller->maxScrollY(), 40);
    f.controller->setScrollY(100);
    EXPECT_EQ(f.controller->viewState().scrollY, 40);
    f.controller->setScrollY(-3);
    EXPECT_EQ(f.controller->viewState().scrollY, 0);
    // The view now covers the rows and the 40 pixels after them, so the range shrinks to 0 and any
    // scroll is clamped to it.
    f.controller->setViewSize(800, height + 40);
    f.controller->setScrollY(10);
    EXPECT_EQ(f.controller->viewState().scrollY, 0);

    // A track below the view scrolls up until its row's bottom meets the view's.
    f.controller->setViewSize(800, 200);
    const core::Id fifth = MultitrackFixture::trackId(item, 4);
    // The row is copied, so it does not depend on the layout's list staying as it is.
    const TrackLayout::Row row = *f.controller->layout().findTrackRow(fifth);
    f.controller->scrollTrackIntoView(fifth);
    EXPECT_EQ(f.controller->viewState().scrollY, row.y + row.height - 200);
    const core::Id first = MultitrackFixture::trackId(item, 0);
    // The first track now lies above the view, so this time the row's top is brought to the view's
    // top.
    f.controller->scrollTrackIntoView(first);
    EXPECT_EQ(f.controller->viewState().scrollY, 0);

    // Shown lanes add rows under their track.
    ASSERT_NE(item->session()->addLane(first, test::target(model::TargetKind::Volume)), 0u);
    QSignalSpy layout(f.controller.get(), &Controller::layoutChanged);
    f.controller->setAutomationShown(first, true);
    EXPECT_GE(layout.count(), 1);
    const QList<TrackLayout::Row> &rows = f.controller->layout().rows();
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows[1].kind, TrackLayout::RowKind::Lane);
    EXPECT_EQ(rows[1].track, first);
    EXPECT_EQ(rows[1].y, rows[0].height);
}

// One frame at a time is offered to snap(), with targets placed far enough apart that a single one
// is in reach. Reach is measured in pixels, so it changes with the zoom.
TEST(MultitrackController, SnappingTargets)
{
    MultitrackFixture f(false);
    f.controller->setViewSize(800, 300);
    services::SessionItem *item = f.newSession(2);
    ASSERT_TRUE(item->session()->setTempo(120.0, 4, 4));
    f.addClip(item, 0, 48000, 48000);
    f.addClip(item, 1, 200000, 48000);
    f.controller->setZoom(512.0, 0.0); // 8 pixels are 4096 frames
    f.controller->locate(100000);
    // The range is a start and a length, so its end is at 350000.
    item->selection()->setTimeRange({300000, 50000});

    // In the last row 52200 is 4200 frames from the clip start at 48000, just over the 4096
    // allowed, so it stays. The first row is 2000 away and snaps.
    const struct {
        const char *name;
        qint64 frame;
        qint64 snapped;
    } cases[] = {
        {"clip start", 50000, 48000},    {"clip end", 97000, 96000},    {"playhead", 101000, 100000},
        {"selection end", 352000, 350000}, {"nothing near", 150000, 150000}, {"beyond 8 pixels", 52200, 52200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool snapped = false;
        EXPECT_EQ(f.controller->snap(c.frame, {}, &snapped), c.snapped);
        // The flag must tell a snapped frame from an untouched one.
        EXPECT_EQ(snapped, c.snapped != c.frame);
    }

    SnapTargets targets = f.controller->snapTargets();
    targets.playhead = false;
    f.controller->setSnapTargets(targets);
    // With the playhead off the nearest target is the clip end at 96000, 5000 frames away and out
    // of reach.
    EXPECT_EQ(f.controller->snap(101000), 101000);
    EXPECT_EQ(f.controller->snap(301000), 300000) << "the selection's edges stay targets";

    // The grid snaps only where bars and beats are shown: a beat is 24000 frames.
    EXPECT_EQ(f.controller->snap(481000), 481000);
    ui::bus::timeFormat.set(&f.uiState, 6);
    // 480000 is beat 20 at 24000 frames a beat, 1000 frames from the one asked for.
    EXPECT_EQ(f.controller->snap(481000), 480000);
    MusicalGrid grid;
    ASSERT_TRUE(f.controller->musicalGrid(&grid));
    EXPECT_TRUE(grid.beats);
    EXPECT_EQ(grid.subdivision, 1); // 47 pixels a beat
    f.controller->setZoom(80.0, 0.0); // 300 pixels a beat
    ASSERT_TRUE(f.controller->musicalGrid(&grid));
    // Sixteen parts of a 300 pixel beat are still almost 19 pixels wide each.
    EXPECT_EQ(grid.subdivision, 16);
    f.controller->setZoom(4000.0, 0.0); // 6 pixels a beat
    ASSERT_TRUE(f.controller->musicalGrid(&grid));
    // Beats 6 pixels apart are too dense, so only bars remain, 24 pixels apart in 4/4.
    EXPECT_FALSE(grid.beats);

    ui::bus::snap.set(&f.uiState, false);
    f.controller->setZoom(512.0, 0.0);
    // Starts as true to show that snap() clears it itself; the clip start only 2000 frames away
    // must no longer attract.
    bool snapped = true;
    EXPECT_EQ(f.controller->snap(50000, {}, &snapped), 50000);
    EXPECT_FALSE(snapped);
}

// Both edges look for a target and the smaller correction moves the whole range, so its length
// never changes.
TEST(MultitrackController, ARangeSnapsByTheEdgeThatMovesLess)
{
    MultitrackFixture f(false);
    f.controller->setViewSize(800, 300);
    services::SessionItem *item = f.newSession(2);
    f.addClip(item, 0, 48000, 48000);   // ends at 96000
    f.addClip(item, 1, 200000, 48000);  // starts at 200000
    f.controller->setZoom(512.0, 0.0);
    // The start is 5 frames past 96000, the end 3 frames past 200000.
    const qint64 length = 200003 - 96005;
    bool snapped = false;
    // The start would move by 5 and the end by 3, so the end wins: 96005 - 3 = 96002.
    EXPECT_EQ(f.controller->snapRange(96005, length, {}, &snapped), 96002);
    EXPECT_TRUE(snapped);
    // The end at 97005 is 1005 frames from 96000, within reach too, but the start needs just 5.
    EXPECT_EQ(f.controller->snapRange(96005, 1000, {}, &snapped), 96000) << "only the start snaps";
    // The other way round: the start is 995 frames from 200000 and the end at 200005 only 5, so
    // the range moves back by 5.
    EXPECT_EQ(f.controller->snapRange(199005, 1000, {}, &snapped), 199000) << "only the end snaps";
    EXPECT_EQ(f.controller->snapRange(150000, 1000, {}, &snapped), 150000);
    EXPECT_FALSE(snapped);
}

// Operations are begun and finished by hand, with no work in between. The file they are said to
// have made exists from the start, so whether it opens depends on the result alone.
TEST(MultitrackController, WatchedJobsReportAndOpenWhatTheyMade)
{
    MultitrackFixture f(false);
    services::SessionItem *item = f.newSession(1);
    const QString made = f.wav(QStringLiteral("mix.wav"), 4800);

    // Never passed to watchJob, so its failure must not become a notice.
    const int unwatched = f.session->beginOperation(nullptr, {});
    f.session->finishOperation(unwatched, services::OpResult::failure(QStringLiteral("Not ours.")));
    EXPECT_TRUE(f.notices.isEmpty());

    const int failed = f.session->beginOperation(nullptr, {});
    f.controller->watchJob(failed, QStringLiteral("Mixdown"), made);
    f.session->finishOperation(failed, services::OpResult::failure(QStringLiteral("The disk is full.")));
    EXPECT_EQ(f.notices, QStringList{QStringLiteral("The disk is full.")});
    // Still the session alone: a failed job opens nothing, even though the file is there.
    EXPECT_EQ(f.session->items().size(), 1);

    const int cancelled = f.session->beginOperation(nullptr, {});
    f.controller->watchJob(cancelled, QStringLiteral("Mixdown"), made);
    // A failure without a text stands for a cancelled job and stays silent; the one notice is from
    // the failure before.
    f.session->finishOperation(cancelled, services::OpResult::failure(QString()));
    EXPECT_EQ(f.notices.size(), 1);

    // While a fader is held the finished file opens behind the session.
    const core::Id track = MultitrackFixture::trackId(item, 0);
    const auto volume = test::target(model::TargetKind::Volume);
    const int behind = f.session->beginOperation(nullptr, {});
    f.controller->watchJob(behind, QStringLiteral("Mixdown"), made);
    // The gesture must be open when the job finishes. Bringing the audio file to the front would
    // unbind the session in the middle of the drag.
    f.controller->beginGesture(track, volume);
    f.controller->setGestureValue(track, volume, -3.0);
    f.session->finishOperation(behind, services::OpResult::success());
    EXPECT_EQ(f.session->items().size(), 2);
    EXPECT_EQ(f.session->activeItem(), item);
    EXPECT_EQ(f.controller->item(), item);
    f.controller->endGesture(track, volume);
    // The gesture survived the file opening and still ends as a volume step in the session's
    // history.
    EXPECT_EQ(item->session()->undoText(), QStringLiteral("Track Volume"));

    // Removes the file opened behind, the last in the list, so that the next job has to open it
    // anew.
    ASSERT_TRUE(f.session->close(f.session->items().back(), {}).ok);
    const int done = f.session->beginOperation(nullptr, {});
    f.controller->watchJob(done, QStringLiteral("Mixdown"), made);
    f.session->finishOperation(done, services::OpResult::success());
    ASSERT_EQ(f.session->items().size(), 2);
    EXPECT_EQ(f.session->activeItem()->filePath(), made);
    // Without a gesture the file comes to the front, and an audio file in front unbinds the
    // controller.
    EXPECT_EQ(f.controller->item(), nullptr);
}
