// The clip area over a session of known geometry: the layout and coordinates, the hit zones,
// each kind of drag with what it leaves on the clip and in the undo history, Escape, a rebind
// in the middle of a drag, drops, the wheel and the timeline menu.

#include "ClipAreaFixture.h"
#include "TileWait.h"

#include "media/PeakCache.h"
#include "services/PeakStore.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UiState.h"
#include "ui/multitrack/Ruler.h"
#include "ui/multitrack/TrackLayout.h"
#include "ui/panels/framework/ItemDrag.h"
#include "ui/panels/framework/MenuText.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWheelEvent>

#include <functional>
#include <initializer_list>
#include <vector>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::ClipAreaFixture;

namespace {

void key(QWidget *widget, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(widget, &event);
}

void wheel(QWidget *widget, QPointF at, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace

TEST(TrackLayoutRows, LookupsAndCoordinates)
{
    ClipAreaFixture f;
    const TrackLayout &layout = f.controller->layout();
    const core::Id first = ClipAreaFixture::trackId(f.item, 0);
    const core::Id second = ClipAreaFixture::trackId(f.item, 1);
    EXPECT_EQ(layout.rowAt(-1), nullptr);
    EXPECT_EQ(layout.rowAt(layout.totalHeight()), nullptr);
    ASSERT_NE(layout.rowAt(119), nullptr);
    EXPECT_EQ(layout.rowAt(119)->track, first);
    EXPECT_EQ(layout.rowAt(120)->track, second);

    // The second track shows a volume lane: the lane row leads back to its track's row.
    const core::Id lane = f.controller->ensureAutomationLane(second, test::target(model::TargetKind::Volume));
    ASSERT_NE(lane, 0u);
    f.controller->setAutomationShown(second, true);
    const TrackLayout::Row *laneRow = layout.findLaneRow(second, lane);
    ASSERT_NE(laneRow, nullptr);
    EXPECT_EQ(laneRow->y, 240);
    EXPECT_EQ(laneRow->height, TrackLayout::laneHeight);
    ASSERT_NE(layout.rowAt(laneRow->y + 10), nullptr);
    EXPECT_EQ(layout.rowAt(laneRow->y + 10)->track, second);
    for (const int y : {laneRow->y, laneRow->y + 10, 120}) {
        const TrackLayout::Row *owner = layout.trackRowAt(y);
        ASSERT_NE(owner, nullptr) << y;
        EXPECT_EQ(owner->kind, TrackLayout::RowKind::Track) << y;
        EXPECT_EQ(owner->track, second) << y;
        EXPECT_EQ(owner->y, 120) << y;
    }
    EXPECT_EQ(layout.trackRowAt(-1), nullptr);
    EXPECT_EQ(layout.trackRowAt(layout.totalHeight()), nullptr);
    EXPECT_EQ(layout.trackBlockHeight(second), 120 + TrackLayout::laneHeight);
    EXPECT_EQ(layout.trackBlockHeight(0), 0);

    // 512 frames a pixel: one pixel is 512 frames, and x 0.4 is 204.8 frames, rounded.
    f.controller->setZoom(512.0, 0.0);
    f.controller->setScrollX(1000.0);
    EXPECT_DOUBLE_EQ(f.area->xOf(1512.0), 1.0);
    EXPECT_EQ(f.area->frameAt(0.4), 1205);
}

// The zones of points worked out by hand from the geometry the fixture sets up.
TEST(ClipAreaHits, ZonesOfKnownPoints)
{
    ClipAreaFixture f;
    // A second clip on the second track lies over a third one: a crossfade from 24000 to
    // 48000 frames, x 240 to 480, its handle at (360, 140) in the row from y 120.
    const core::Id outgoing = f.addClip(f.item, 1, 0, 48000);
    const core::Id incoming = f.addClip(f.item, 1, 24000, 48000);
    ASSERT_EQ(f.model().data()->crossfadesOnTrack(ClipAreaFixture::trackId(f.item, 1)).size(), 1);
    struct Case {
        QPointF point;
        HitZone zone;
        core::Id clip;
    };
    // Clip body y 16..118; the envelope rectangle y 19..115 puts 0 dB (taper 0.8) at y 38.2;
    // the gain line at 0 dB at 16 + 0.72 x 102 = 89.4.
    const Case cases[] = {
        {{50, 60}, HitZone::TrackRow, 0},
        {{300, 60}, HitZone::ClipBody, f.clip},
        {{102, 60}, HitZone::ClipLeftEdge, f.clip},
        {{597, 60}, HitZone::ClipRightEdge, f.clip},
        {{103.5, 19.5}, HitZone::FadeInHandle, f.clip},
        {{595.5, 19.5}, HitZone::FadeOutHandle, f.clip},
        {{300, 38}, HitZone::ClipEnvelopeLine, f.clip},
        {{300, 89}, HitZone::GainLine, f.clip},
        {{300, 92}, HitZone::GainLine, f.clip},
        {{300, 93}, HitZone::ClipBody, f.clip},
        {{111, 108}, HitZone::ClipBody, f.clip}, // the gain knob needs a selected clip
        {{360, 140}, HitZone::CrossfadeHandle, incoming},
        {{50, 180}, HitZone::ClipBody, outgoing},
        {{50, 245}, HitZone::TrackRow, 0}, // the master row
        {{50, double(f.controller->layout().totalHeight()) + 1}, HitZone::None, 0},
    };
    for (const Case &c : cases) {
        const HitResult hit = f.area->hitTest(c.point);
        EXPECT_EQ(int(hit.zone), int(c.zone)) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(hit.clip, c.clip) << c.point.x() << "," << c.point.y();
    }
    // The incoming clip's fade-in handle lies inside the crossfade: it never hits.
    EXPECT_NE(int(f.area->hitTest({243.5, 139.5}).zone), int(HitZone::FadeInHandle));
    f.item->selection()->setClips({f.clip});
    EXPECT_EQ(int(f.area->hitTest({111, 108}).zone), int(HitZone::GainKnob));
    ASSERT_TRUE(f.model().setClipLocked({f.clip}, true));
    EXPECT_EQ(int(f.area->hitTest({102, 60}).zone), int(HitZone::ClipBody)) << "a locked clip has no edges";

    // A lane with a keyframe at 30000 frames and -20 dB (taper 0.45): the lane rectangle runs
    // from y 245 to 291, so the keyframe sits at (300, 270.3) and the line is flat there.
    const core::Id track = ClipAreaFixture::trackId(f.item, 1);
    const core::Id lane = f.controller->ensureAutomationLane(track, test::target(model::TargetKind::Volume));
    f.controller->setAutomationShown(track, true);
    ASSERT_TRUE(f.model().setKeyframe(model::EnvelopeRef{track, lane, 0, false}, model::Keyframe{30000, -20.0}));
    const HitResult key = f.area->hitTest({305, 271});
    EXPECT_EQ(int(key.zone), int(HitZone::LaneKeyframe));
    EXPECT_EQ(key.keyframeFrame, 30000);
    EXPECT_EQ(key.lane, lane);
    EXPECT_EQ(int(f.area->hitTest({700, 274}).zone), int(HitZone::LaneLine));
    EXPECT_EQ(int(f.area->hitTest({700, 250}).zone), int(HitZone::LaneRow));
}

TEST(ClipAreaHits, SelectedLowerClipWinsOverHigherUnselectedOne)
{
    ClipAreaFixture f;
    const core::Id upper = f.addClip(f.item, 0, 20000, 20000); // x 200..400, over the first clip
    ASSERT_TRUE(f.model().bringToFront({upper}));
    EXPECT_EQ(f.area->hitTest({300, 60}).clip, upper);
    f.item->selection()->setClips({f.clip});
    EXPECT_EQ(f.area->hitTest({300, 60}).clip, f.clip);
}

// Each kind of drag: where it starts and ends, the clip it leaves and its one undo step.
TEST(ClipAreaDrags, EachKindIsOneStepWithItsText)
{
    struct Case {
        const char *name;
        QPointF from;
        QPointF to;
        Qt::KeyboardModifiers mods;
        const char *tool;
        bool stretchMode;
        QString undo;
        std::function<void(const model::Clip &)> check;
    };
    const QList<Case> cases = {
        {"move", {300, 60}, {400, 60}, Qt::NoModifier, "move", false, "Move Clips",
         [](const model::Clip &c) { EXPECT_EQ(c.start, 20000); }},
        {"move to the second track", {300, 60}, {300, 180}, Qt::NoModifier, "move", false, "Move Clips",
         [](const model::Clip &c) { EXPECT_EQ(c.start, 10000); }},
        {"trim start", {102, 60}, {202, 60}, Qt::NoModifier, "move", false, "Trim Clip",
         [](const model::Clip &c) {
             EXPECT_EQ(c.start, 20000);
             EXPECT_EQ(c.length, 40000);
             EXPECT_EQ(c.sourceOffset, 10000);
         }},
        {"trim end", {597, 60}, {497, 60}, Qt::NoModifier, "move", false, "Trim Clip",
         [](const model::Clip &c) { EXPECT_EQ(c.length, 40000); }},
        {"trim end stops at the media end", {597, 60}, {1197, 60}, Qt::NoModifier, "move", false, "Trim Clip",
         [](const model::Clip &c) { EXPECT_EQ(c.length, 100000); }},
        {"stretch end", {597, 60}, {697, 60}, Qt::AltModifier, "move", true, "Stretch Clip",
         [](const model::Clip &c) {
             EXPECT_NEAR(c.stretch, 1.2, 1e-9);
             EXPECT_EQ(c.length, 60000);
         }},
        {"stretch start keeps the right edge", {102, 60}, {2, 60}, Qt::AltModifier, "move", true, "Stretch Clip",
         [](const model::Clip &c) {
             EXPECT_NEAR(c.stretch, 1.2, 1e-9);
             EXPECT_EQ(c.start + c.length, 60000);
         }},
        {"fade in", {103.5, 19.5}, {203.5, 19.5}, Qt::NoModifier, "move", false, "Fade In",
         [](const model::Clip &c) {
             EXPECT_EQ(c.fadeIn.length, 10000);
             EXPECT_EQ(c.fadeIn.curve, model::FadeCurve::Linear);
         }},
        {"fade in shaped down by 84 px", {103.5, 19.5}, {203.5, 103.5}, Qt::NoModifier, "move", false, "Fade In",
         [](const model::Clip &c) {
             EXPECT_EQ(c.fadeIn.length, 10000);
             EXPECT_EQ(c.fadeIn.curve, model::FadeCurve::Logarithmic);
             EXPECT_DOUBLE_EQ(c.fadeIn.amount, 1.0);
         }},
        {"fade out", {595.5, 19.5}, {495.5, 19.5}, Qt::NoModifier, "move", false, "Fade Out",
         [](const model::Clip &c) { EXPECT_EQ(c.fadeOut.length, 10000); }},
        {"gain up 40 px", {300, 89}, {300, 49}, Qt::NoModifier, "move", false, "Clip Gain",
         [](const model::Clip &c) { EXPECT_DOUBLE_EQ(c.gainDb, 6.0); }},
        {"gain down to silence", {300, 89}, {300, 789}, Qt::NoModifier, "move", false, "Clip Gain",
         [](const model::Clip &c) { EXPECT_DOUBLE_EQ(c.gainDb, -144.0); }},
        {"slip", {300, 60}, {200, 60}, Qt::NoModifier, "slip", false, "Slip Clip",
         [](const model::Clip &c) {
             EXPECT_EQ(c.sourceOffset, 10000);
             EXPECT_EQ(c.start, 10000);
         }},
        {"slip stops at the media end", {300, 60}, {-400, 60}, Qt::NoModifier, "slip", false, "Slip Clip",
         [](const model::Clip &c) { EXPECT_EQ(c.sourceOffset, 50000); }},
        {"keyframe added on the volume line and dragged", {300, 38}, {350, 38}, Qt::NoModifier, "move", false,
         "Add Keyframe",
         [](const model::Clip &c) {
             ASSERT_EQ(c.volumeEnvelope.keys.size(), 1);
             EXPECT_EQ(c.volumeEnvelope.keys[0].frame, 25000);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClipAreaFixture f;
        f.uiState.setTool(QLatin1String(c.tool));
        f.controller->setStretchMode(c.stretchMode);
        const int steps = f.model().historyIndex();
        f.drag(c.from, c.to, c.mods);
        EXPECT_FALSE(f.model().inGesture());
        EXPECT_EQ(f.model().historyIndex(), steps + 1);
        EXPECT_EQ(f.model().undoText(), c.undo);
        c.check(f.clipNow());
        ASSERT_TRUE(f.model().undo());
        EXPECT_EQ(f.model().historyIndex(), steps);
    }
}

TEST(ClipAreaDrags, MovesAcrossTracksCopiesAndSplits)
{
    ClipAreaFixture f;
    const core::Id second = ClipAreaFixture::trackId(f.item, 1);
    f.drag({300, 60}, {300, 180});
    EXPECT_EQ(f.clipNow().track, second);

    // Ctrl-drag copies: the original stays, the copy lands 100 px later and is selected.
    ClipAreaFixture g;
    g.drag({300, 60}, {400, 60}, Qt::ControlModifier);
    EXPECT_EQ(g.model().undoText(), QStringLiteral("Copy Clips"));
    EXPECT_EQ(g.clipNow().start, 10000);
    const QList<core::Id> selected = g.item->selection()->clips();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_NE(selected[0], g.clip);
    EXPECT_EQ(g.clipNow(selected[0]).start, 20000);

    // With Shift, a drag that went down first changes only the track, never the start.
    ClipAreaFixture h;
    h.drag({300, 60}, {340, 180}, Qt::ShiftModifier);
    EXPECT_EQ(h.clipNow().track, second);
    EXPECT_EQ(h.clipNow().start, 10000);

    // The razor splits at the pointer: 30000 frames.
    ClipAreaFixture r;
    r.uiState.setTool(QStringLiteral("razor"));
    r.press({300, 60});
    r.release({300, 60});
    const auto clips = r.model().data()->clipsOnTrack(ClipAreaFixture::trackId(r.item, 0));
    ASSERT_EQ(clips.size(), 2);
    EXPECT_EQ(clips[0]->start + clips[0]->length, 30000);
    EXPECT_EQ(clips[1]->start, 30000);
}

TEST(ClipAreaDrags, ClicksSelectAndTimeSelectionDrags)
{
    ClipAreaFixture f;
    f.press({300, 60});
    f.release({301, 61});
    EXPECT_EQ(f.item->selection()->clips(), QList<core::Id>{f.clip}) << "a click selects without a step";
    EXPECT_EQ(f.model().undoText(), QStringLiteral("Trim Clip"));

    // A click on an empty row with the move tool selects that track.
    f.press({800, 180});
    f.release({800, 180});
    EXPECT_EQ(f.item->selection()->tracks(), QList<core::Id>{ClipAreaFixture::trackId(f.item, 1)});
    EXPECT_TRUE(f.item->selection()->clips().isEmpty());

    // Time selection from the first row down below the last: every track from the first on.
    f.uiState.setTool(QStringLiteral("time-selection"));
    f.drag({700, 60}, {900, 399});
    const model::FrameRange range = f.item->selection()->timeRange();
    EXPECT_EQ(range.start, 70000);
    EXPECT_EQ(range.length, 20000);
    EXPECT_EQ(f.item->selection()->tracks().size(), f.model().data()->tracks.size());
    EXPECT_EQ(f.controller->playheadFrame(), 70000);
}

TEST(ClipAreaDrags, EscapeLeavesNoStepAndRestoresTheSelection)
{
    const QList<std::pair<QPointF, QPointF>> drags = {
        {{300, 60}, {400, 120}}, {{102, 60}, {202, 60}},        {{597, 60}, {497, 60}},
        {{103.5, 19.5}, {203.5, 40}}, {{300, 89}, {300, 40}}, {{300, 38}, {350, 60}},
    };
    for (const auto &[from, to] : drags) {
        SCOPED_TRACE(from.x());
        ClipAreaFixture f;
        const model::Clip before = f.clipNow();
        const int steps = f.model().historyIndex();
        f.drag(from, to, Qt::NoModifier, false);
        EXPECT_NE(f.area->dragState().kind, DragKind::None);
        key(f.area.get(), Qt::Key_Escape);
        EXPECT_EQ(f.area->dragState().kind, DragKind::None);
        f.release(to);
        EXPECT_FALSE(f.model().inGesture());
        EXPECT_EQ(f.model().historyIndex(), steps);
        EXPECT_EQ(f.clipNow(), before);
        EXPECT_TRUE(f.item->selection()->clips().isEmpty() || f.item->selection()->clips() == QList<core::Id>{f.clip});
    }
}

// Another session bound in the middle of a drag: the gesture is rolled back on the session
// that opened it, the release touches neither, and both can still undo.
TEST(ClipAreaDrags, RebindMidDragLeavesBothSessionsAbleToUndo)
{
    const QList<std::pair<QPointF, QPointF>> drags = {
        {{300, 60}, {400, 60}}, {{102, 60}, {202, 60}}, {{103.5, 19.5}, {203.5, 19.5}},
        {{300, 89}, {300, 40}}, {{300, 38}, {350, 38}},
    };
    for (const auto &[from, to] : drags) {
        SCOPED_TRACE(from.x());
        ClipAreaFixture f;
        services::SessionItem *first = f.item;
        const model::Clip before = f.clipNow();
        services::SessionItem *other = f.newSession(1);
        ASSERT_TRUE(other->session()->setTrackHeight(ClipAreaFixture::trackId(other, 0), 120));
        const int otherSteps = other->session()->historyIndex();
        f.controller->bindItem(first);
        f.settle();
        f.drag(from, to, Qt::NoModifier, false);
        ASSERT_TRUE(first->session()->inGesture());
        f.controller->bindItem(other);
        f.settle();
        EXPECT_FALSE(first->session()->inGesture());
        EXPECT_EQ(*first->session()->data()->clip(f.clip), before);
        f.move(to + QPointF(20, 0));
        f.release(to + QPointF(20, 0));
        EXPECT_FALSE(other->session()->inGesture());
        EXPECT_EQ(other->session()->historyIndex(), otherSteps);
        EXPECT_TRUE(first->session()->undo());
        EXPECT_TRUE(other->session()->undo());
    }
}

// The grabbed clip vanished between the press and the start: the duplicate cannot be made
// for every clip, and the drag neither moves the others nor keeps a partial copy.
TEST(ClipAreaDrags, ACopyThatCannotBeMadeIsCancelled)
{
    ClipAreaFixture f;
    const core::Id other = f.addClip(f.item, 1, 10000, 20000);
    f.item->selection()->setClips({f.clip, other});
    f.press({300, 60}, Qt::ControlModifier);
    ASSERT_TRUE(f.model().deleteClips({f.clip}));
    const model::Clip before = f.clipNow(other);
    const int steps = f.model().historyIndex();
    f.move({310, 60}, Qt::ControlModifier);
    f.move({400, 60}, Qt::ControlModifier);
    f.release({400, 60}, Qt::ControlModifier);
    EXPECT_FALSE(f.model().inGesture());
    EXPECT_EQ(f.model().historyIndex(), steps);
    EXPECT_EQ(f.model().data()->clips.size(), 1);
    EXPECT_EQ(f.clipNow(other), before);
    EXPECT_FALSE(f.notices.isEmpty()) << "the refusal is shown";
}

TEST(ClipAreaDrops, PathsFromThePayloadAndWhereTheyLand)
{
    QMimeData items;
    items.setData(QLatin1String(ui::panels::itemsMimeType),
                  R"({"items":[{"path":"/a.wav"}],"paths":["/a.wav","  /b.wav  "],"path":"/c.wav"})");
    items.setUrls({QUrl::fromLocalFile(QStringLiteral("/d.wav")), QUrl(QStringLiteral("https://x/e.wav"))});
    EXPECT_EQ(ClipArea::readDropPaths(&items),
              (QStringList{QStringLiteral("/a.wav"), QStringLiteral("/b.wav"), QStringLiteral("/c.wav"),
                           QStringLiteral("/d.wav")}));
    QMimeData text;
    text.setData(QLatin1String(ui::panels::itemsMimeType), "/x.wav\n\n");
    EXPECT_EQ(ClipArea::readDropPaths(&text), QStringList{QStringLiteral("/x.wav")});
    EXPECT_TRUE(ClipArea::readDropPaths(nullptr).isEmpty());

    ClipAreaFixture f;
    const QString path = f.wav(QStringLiteral("dropped.wav"), 24000);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const auto dropAt = [&](QPointF at) {
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.area.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_TRUE(f.area->dropActive());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.area.get(), &drop);
        EXPECT_FALSE(f.area->dropActive());
    };
    // On the second track at x 700: 70000 frames.
    dropAt({700, 180});
    const auto onSecond = f.model().data()->clipsOnTrack(ClipAreaFixture::trackId(f.item, 1));
    ASSERT_EQ(onSecond.size(), 1);
    EXPECT_EQ(onSecond[0]->start, 70000);
    // On the master row: a new track.
    const int tracks = int(f.model().data()->tracks.size());
    dropAt({50, 245});
    EXPECT_EQ(f.model().data()->tracks.size(), tracks + 1);
    EXPECT_EQ(f.area->dropTrack(), 0u);
}

TEST(ClipAreaWheel, ZoomsAboutThePointerAndScrolls)
{
    ClipAreaFixture f;
    f.controller->setScrollX(100000.0);
    // One notch away from the user: 0.8 times the frames a pixel, the frame under x 500 stays.
    const core::Frames under = f.area->frameAt(500);
    wheel(f.area.get(), {500, 60}, {0, 120});
    EXPECT_DOUBLE_EQ(f.controller->viewState().framesPerPixel, 80.0);
    EXPECT_EQ(f.area->frameAt(500), under);
    wheel(f.area.get(), {500, 60}, {0, -120});
    EXPECT_DOUBLE_EQ(f.controller->viewState().framesPerPixel, 100.0);
    // Shift: 80 pixels a notch sideways; Ctrl: half the delta in pixels down.
    wheel(f.area.get(), {500, 60}, {0, -120}, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(f.controller->viewState().scrollX, 108000.0);
    f.controller->setViewSize(1200, 100);
    wheel(f.area.get(), {500, 60}, {0, -120}, Qt::ControlModifier);
    EXPECT_EQ(f.controller->viewState().scrollY, 60);
}

TEST(ClipAreaMenus, TimelineMenuLocatesAndKnowsTheClipboard)
{
    ClipAreaFixture f;
    QStringList names;
    bool pasteEnabled = true;
    const ui::panels::DialogHooks saved = ui::panels::dialogHooks();
    ui::panels::dialogHooks().chooseMenuAction = [&](QMenu *menu) -> QAction * {
        QAction *locate = nullptr;
        for (QAction *action : menu->actions()) {
            names.append(action->objectName());
            if (action->objectName() == QLatin1String("area.paste"))
                pasteEnabled = action->isEnabled();
            if (action->objectName() == QLatin1String("area.locate"))
                locate = action;
        }
        return locate;
    };
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(800, 180), f.area->mapToGlobal(QPoint(800, 180)));
    QApplication::sendEvent(f.area.get(), &event);
    ui::panels::dialogHooks() = saved;
    EXPECT_TRUE(names.contains(QStringLiteral("area.locate")));
    EXPECT_FALSE(pasteEnabled) << "nothing copied yet";
    EXPECT_EQ(f.controller->playheadFrame(), 80000);
}

namespace {

// A context menu as text: "title[entry, entry, sub[...]]", entries by object name; a separator
// shows nothing, whatever title it carries, as the program's style draws it.
QString menuShape(const QMenu *menu)
{
    QStringList parts;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        parts.append(action->menu() ? menuShape(action->menu()) : action->objectName());
    }
    return ui::stripMnemonic(menu->title()) + QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Two entries of one text in one menu: "Time Selection" twice, one for the mixdown and one for
// the bounce. A separator's title tells nothing apart: the style draws a bare line.
QStringList repeatedTexts(const QMenu *menu)
{
    QStringList problems;
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QString text = ui::stripMnemonic(action->menu() ? action->menu()->title() : action->text());
        if (texts.contains(text))
            problems.append(QStringLiteral("two \"%1\" in \"%2\"").arg(text, ui::stripMnemonic(menu->title())));
        texts.append(text);
        if (action->menu())
            problems += repeatedTexts(action->menu());
    }
    return problems;
}

} // namespace

// Commands whose menu-bar texts read right only under their submenu ("Files...", "Time
// Selection", "Selected Track") say the whole of what they do in context menus: the timeline
// menu's entries by their own texts, running the command; the track and clip menus bring the
// whole submenu with its title.
TEST(ClipAreaMenus, ContextMenuEntriesSayWhatTheyDo)
{
    ClipAreaFixture f;
    const QString mixdown = QStringLiteral("Mixdown Session to New File[multitrack.mixdownSession, "
                                           "multitrack.mixdownTimeSelection, multitrack.mixdownSelectedClips]");
    const QString bounce = QStringLiteral("Bounce to New Track[multitrack.bounceTrack, multitrack.bounceTimeSelection, "
                                          "multitrack.bounceSelectedClips]");
    struct Case {
        const char *entry;   // object name in the timeline menu
        const char *command; // the Controller's command it runs
        const char *text;
    };
    const Case cases[] = {
        {"area.insertFiles", "multitrack.insertFiles", "Insert Files..."},
        {"multitrack.addMarker", "multitrack.addMarker", "Session Marker at Playhead"},
        {"area.mixdownTimeSelection", "multitrack.mixdownTimeSelection", "Mixdown Time Selection to New File"},
        {"area.bounceTimeSelection", "multitrack.bounceTimeSelection", "Bounce Time Selection to New Track"},
    };
    f.item->selection()->setTimeRange({0, 24000});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        QString timeline;
        QStringList problems;
        QString text;
        bool enabled = false;
        QAction *command = f.controller->action(QLatin1String(c.command));
        ASSERT_NE(command, nullptr);
        QSignalSpy ran(command, &QAction::triggered);
        const ui::panels::DialogHooks saved = ui::panels::dialogHooks();
        ui::panels::dialogHooks().chooseMenuAction = [&](QMenu *menu) -> QAction * {
            timeline = menuShape(menu);
            problems = repeatedTexts(menu);
            QAction *entry = menu->findChild<QAction *>(QLatin1String(c.entry));
            if (!entry)
                entry = command;
            text = entry->text();
            enabled = entry->isEnabled();
            return entry;
        };
        const QPoint emptyRow(800, 180); // the second track's row, after the clip
        QContextMenuEvent event(QContextMenuEvent::Mouse, emptyRow, f.area->mapToGlobal(emptyRow));
        QApplication::sendEvent(f.area.get(), &event);
        ui::panels::dialogHooks() = saved;
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(timeline.toStdString(),
                  "[area.paste, area.locate, area.insertFiles, multitrack.addMarker, Add Track[multitrack.addMonoTrack, "
                  "multitrack.addStereoTrack, multitrack.add51Track, multitrack.addMonoBus, multitrack.addStereoBus, "
                  "multitrack.add51Bus], Ripple Delete[multitrack.clip.rippleDeleteTime, "
                  "multitrack.clip.rippleDeleteTimeAll], area.mixdownTimeSelection, area.bounceTimeSelection]");
        EXPECT_EQ(ui::stripMnemonic(text).toStdString(), c.text);
        EXPECT_EQ(enabled, command->isEnabled());
        EXPECT_EQ(ran.count(), 1) << "the entry runs its command";
    }

    QMenu track;
    f.controller->fillTrackMenu(&track, f.trackId(f.item, 0));
    QStringList problems = repeatedTexts(&track);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(menuShape(&track).endsWith(QStringLiteral(", ") + bounce + QLatin1Char(']'))) << menuShape(&track).toStdString();

    QMenu clip;
    f.controller->fillClipMenu(&clip, f.clip);
    problems = repeatedTexts(&clip);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(menuShape(&clip).endsWith(QStringLiteral("multitrack.bounceInPlace, ") + bounce + QStringLiteral(", ")
                                          + mixdown + QLatin1Char(']')))
        << menuShape(&clip).toStdString();
}

namespace {

// Paints until every tile the view asked for holds its final peaks, and the cache's news of
// the last of them has been painted: a tile or a medium's peaks arriving later repaint the
// whole view. The peaks of every file are built first, and the cache then starts afresh from
// their peak files, so no build reports to it after this (its tiles at this zoom come from the
// audio all the same), painting the view at each scroll of `alsoAt` and where it stands.
// Waits for states, not for a time, so a busy machine only makes it longer.
void waitForTiles(ClipAreaFixture &f, std::initializer_list<double> alsoAt = {})
{
    using ui::multitrack::WaveformCache;
    WaveformCache *cache = f.controller->waveformCache();
    const model::SessionData &data = *f.model().data();
    const double framesPerPixel = f.controller->viewState().framesPerPixel;
    media::PeakCache *peakFiles = f.session->peakStore()->cache();
    ASSERT_NE(peakFiles, nullptr);
    const auto waitUntil = [](const std::function<bool()> &done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 60000) {
            QThread::msleep(5);
            ClipAreaFixture::settle();
        }
        return done();
    };
    const auto peaksBuilt = [&] {
        for (const model::MediaRef &medium : data.media)
            if (medium.kind == model::MediaKind::File && !peakFiles->load(medium.path))
                return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(peaksBuilt)) << "the peaks of the clips' files were not built in a minute";
    cache->clear();
    // A view of its own paints everything in sight, where the area would only shift its
    // picture and paint the band a scroll exposed.
    std::vector<double> places(alsoAt);
    places.push_back(f.controller->viewState().scrollX);
    for (const double x : places) {
        f.controller->setScrollX(x);
        ClipArea whole(f.controller.get());
        whole.resize(f.area->size());
        whole.grab();
    }
    // Settled once the area, painted after the last news, asked for no tile it lacks.
    const auto settled = [&] { return test::waveformSettled(cache, data, framesPerPixel, f.area.get()); };
    ASSERT_TRUE(waitUntil(settled)) << "the waveform's tiles were not computed in a minute";
}

// The regions of the paint events a widget receives.
struct PaintRegions : QObject {
    QRegion painted;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

} // namespace

TEST(ClipAreaPaint, APlayheadMoveRepaintsTwoNarrowStripsOnly)
{
    // 100 frames a pixel: the playhead at frame 30000 stands in column 300, at 45000 in 450;
    // each strip is its column and one either side, the area's full height.
    ClipAreaFixture f;
    waitForTiles(f); // a tile arriving later repaints the whole view
    f.controller->locate(30000);
    ClipAreaFixture::settle();
    PaintRegions regions;
    f.area->installEventFilter(&regions);
    f.controller->locate(45000);
    ClipAreaFixture::settle();
    EXPECT_EQ(regions.painted, QRegion(299, 0, 3, 400) + QRegion(449, 0, 3, 400));
    const QImage picture = f.area->grab().toImage();
    EXPECT_EQ(picture.pixelColor(450, 200), ui::Theme::color(ui::Theme::currentTime));
    EXPECT_NE(picture.pixelColor(300, 200), ui::Theme::color(ui::Theme::currentTime));
}

namespace {

// What the window holds on the screen: the picture its paints have left, where grab()
// paints the widget anew.
QImage onScreen(QWidget *window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Lets the windows paint what is marked for painting, and nothing else happen: no timer, no
// tick, no tile arriving.
void paintPending()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

} // namespace

TEST(ClipAreaPaint, APlayheadThatMovesOnBeforeThePaintLeavesNoLineBehind)
{
    // Playing at 100 frames a pixel, the view is scrolled to frame 30000 as it follows the
    // playhead: the clip area moves its picture and repaints the 16 columns along its left
    // edge, the ruler repaints whole. The transport moves on before that paint, and again
    // before the next tick's. Whatever a paint drew, the next tick's strips must erase it:
    // on the screen the only line left is the one at the tick's place.
    ClipAreaFixture f(true);
    waitForTiles(f, {30000.0}); // a tile arriving later repaints the whole view
    Ruler ruler(f.controller.get());
    ruler.resize(1200, 34);
    ruler.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.area.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ruler));
    f.controller->locate(30000);
    ASSERT_TRUE(f.transport().play());
    const core::Frames block = f.device.outputConfig().blockFrames;
    f.run(block); // published: the views take the playhead where it stands
    const auto column = [&] { return int(std::floor((double(f.controller->playheadFrame()) - 30000.0) / 100.0)); };

    f.controller->setScrollX(30000.0);
    const int shown = column();
    f.advance(block);
    const int late = column(); // where a paint that reads the live transport would draw
    paintPending();
    f.advance(3 * block);
    emit f.controller->tick();
    const int now = column();
    paintPending();
    // The places that make the fault show: the late line inside the 16 columns the scroll
    // repaints and away from the shown line's strip, the tick's strips (15 pixels wide on
    // the ruler) away from it.
    ASSERT_GE(late - shown, 2);
    ASSERT_LT(late, 16);
    ASSERT_GE(now - late, 8);

    struct Case {
        const char *name;
        QWidget *widget;
        int y; // a row the playhead's line crosses: the empty second track, the ruler's foot
    };
    const Case cases[] = {{"clip area", f.area.get(), 180}, {"ruler", &ruler, 31}};
    const std::string line = ui::Theme::color(ui::Theme::currentTime).name().toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage screen = onScreen(c.widget);
        const QImage fresh = c.widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(screen.size(), fresh.size());
        const auto colour = [&](const QImage &image, int x) { return image.pixelColor(x, c.y).name().toStdString(); };
        EXPECT_EQ(colour(screen, now), line);
        for (const int x : {shown, late}) {
            EXPECT_NE(colour(fresh, x), line) << "column " << x;
            EXPECT_EQ(colour(screen, x), colour(fresh, x)) << "a line left in column " << x;
        }
    }
}

namespace {

// Where two pictures differ, for the failure message: the first pixel, the count and the
// rectangle around them.
std::string differences(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return "sizes differ";
    QRect around;
    int count = 0;
    QString first;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) == b.pixel(x, y))
                continue;
            if (count++ == 0)
                first = QStringLiteral("(%1, %2): %3 against %4").arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16);
            around |= QRect(x, y, 1, 1);
        }
    }
    if (count == 0)
        return {};
    return QStringLiteral("%1 pixels in %2,%3 %4x%5, first %6")
        .arg(count)
        .arg(around.x())
        .arg(around.y())
        .arg(around.width())
        .arg(around.height())
        .arg(first)
        .toStdString();
}

} // namespace

TEST(ClipAreaPaint, AScrollRepaintsTheExposedBandAndTheEdgeStripsOnly)
{
    // 100 frames a pixel over 1200 x 200; the clip spans x 100 to 600, its name strip the
    // rows 1 to 15. Scrolled 150 px right it runs past the left edge: its name stays in
    // sight there, so its strip is drawn from the edge to its end at 450. Besides, the 16
    // columns (or rows) along each edge the scroll moves are repainted, where the edge now
    // stands and where it stood, since shapes cut by the edge are antialiased a little
    // differently there.
    ClipAreaFixture f;
    f.area->resize(1200, 200);
    waitForTiles(f); // a tile arriving later repaints the whole view
    PaintRegions regions;
    f.area->installEventFilter(&regions);
    struct Step {
        double scrollX;
        int scrollY;
        QRegion expected;
    };
    const Step steps[] = {
        // 150 px: the band 1050..1200, the old right edge's columns at 1034..1050, the left edge's.
        {15000.0, 0, QRegion(1050, 0, 150, 200) + QRegion(1034, 0, 16, 200) + QRegion(0, 0, 16, 200)
                         + QRegion(0, 1, 450, 15)},
        // 10 px back: the band 0..10, the left edge's columns where they were (10..26) and are,
        // the right edge's, the strip where it was (10..460) and where it is (0..460).
        {14000.0, 0, QRegion(0, 0, 26, 200) + QRegion(1184, 0, 16, 200) + QRegion(0, 1, 460, 15)},
        // 20 px down: the band at the bottom, the bottom edge's rows where they were (164..180)
        // and the top edge's; the strip, moved up 20 px, is out of sight.
        {14000.0, 20, QRegion(0, 164, 1200, 36) + QRegion(0, 0, 1200, 16)},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.scrollX);
        regions.painted = QRegion();
        f.controller->setScrollX(step.scrollX);
        f.controller->setScrollY(step.scrollY);
        ClipAreaFixture::settle();
        EXPECT_EQ(regions.painted, step.expected);
    }
}

TEST(ClipAreaPaint, AScrolledPictureEqualsAFullRepaintAtTheSamePlace)
{
    // Everything that could lean on the view's edges: a selected clip with a gain (dotted gain
    // line, knob) and fades, a crossfade, clip and lane envelopes with keyframes, envelopes
    // without any (dashed), a marker (dashed), clips past either edge, the master row's
    // caption; scrolled by odd amounts both ways and down, some scrolls landing before the
    // last was painted.
    ClipAreaFixture f;
    f.area->resize(1200, 200);
    const core::Id second = ClipAreaFixture::trackId(f.item, 1);
    const core::Id wide = f.addClip(f.item, 1, 80000, 70000); // x 800 to 1500
    f.item->selection()->setClips({f.clip});
    ASSERT_TRUE(f.model().setClipGain({f.clip}, -6.0));
    for (const model::Keyframe &key : {model::Keyframe{3000, -12.0}, model::Keyframe{41000, 4.0}})
        ASSERT_TRUE(f.model().setKeyframe(model::EnvelopeRef{0, 0, f.clip, false}, key));
    const core::Id lane = f.controller->ensureAutomationLane(second, test::target(model::TargetKind::Volume));
    ASSERT_NE(lane, 0u);
    f.controller->setAutomationShown(second, true);
    for (const model::Keyframe &key :
         {model::Keyframe{20000, -20.0}, model::Keyframe{90000, 0.0}, model::Keyframe{151000, -9.0}})
        ASSERT_TRUE(f.model().setKeyframe(model::EnvelopeRef{second, lane, 0, false}, key));
    ASSERT_NE(f.model().addMarker(model::Marker{0, 25300, 0, QStringLiteral("Cue"), model::MarkerType::Cue, {}}), 0u);
    // Fades on the first clip, a crossfade from 24000 to 48000 frames on the second track.
    model::Fade fade;
    fade.length = 12000;
    ASSERT_TRUE(f.model().setClipFadeIn(f.clip, fade));
    fade.length = 17000;
    ASSERT_TRUE(f.model().setClipFadeOut(f.clip, fade));
    f.addClip(f.item, 1, 0, 48000);
    f.addClip(f.item, 1, 24000, 48000);
    ASSERT_EQ(f.model().data()->crossfadesOnTrack(second).size(), 1);
    ASSERT_NE(wide, 0u);
    // Every tile of the range the steps show, so that none arrives during them.
    f.controller->setScrollX(0.0);
    waitForTiles(f, {40000.0});

    PaintRegions regions;
    f.area->installEventFilter(&regions);
    struct Step {
        double scrollX;
        int scrollY;
        bool paint; // painted before the next step
    };
    const Step steps[] = {
        {3700.0, 0, true}, {14100.0, 0, true}, {13800.0, 0, false}, {22900.0, 17, true},
        {21100.0, 5, true}, {38900.0, 0, false}, {36600.0, 29, true}, {2100.0, 29, true},
    };
    for (const Step &step : steps) {
        regions.painted = QRegion();
        f.controller->setScrollX(step.scrollX);
        f.controller->setScrollY(step.scrollY);
        if (!step.paint)
            continue;
        ClipAreaFixture::settle();
        SCOPED_TRACE(QStringLiteral("at %1, %2").arg(step.scrollX).arg(step.scrollY).toStdString());
        ASSERT_EQ(f.controller->viewState().scrollY, step.scrollY);
        // The scroll went the partial way: a full repaint here would prove nothing.
        ASSERT_FALSE(regions.painted.isEmpty());
        EXPECT_NE(regions.painted, QRegion(f.area->rect()));
        const QImage scrolled = f.area->grab().toImage();
        ClipArea fresh(f.controller.get());
        fresh.resize(f.area->size());
        const QImage full = fresh.grab().toImage();
        EXPECT_EQ(differences(scrolled, full), std::string());
    }
}
