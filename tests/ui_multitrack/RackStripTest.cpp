// The rack strip, the sends strip and the EQ thumbnail on a session: rows shown, a dragged
// effect landing, the power dot, the menus by object name, a send level dragged like a fader,
// and the equalizer found, added, bypassed and drawn from its parameters.

#include "MultitrackFixture.h"

#include "ui/kit/UiState.h"
#include "ui/multitrack/EqThumb.h"
#include "ui/multitrack/RackStrip.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QAction>
#include <QMenu>
#include <QTest>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

// Answers every menu with the item of that object name (none: closes it) and records what
// each menu offered.
struct MenuChoice {
    // Object names from the latest menu only, with "(off)" added to those that were disabled.
    QStringList offered;

    // The hook captures this, so the object must stay alive while menus can open. There is one
    // hook for all, so a second MenuChoice takes over from the first.
    explicit MenuChoice(const QString &name)
    {
        ui::panels::dialogHooks().chooseMenuAction = [this, name](QMenu *menu) -> QAction * {
            offered.clear();
            // findChildren goes down into submenus, so their entries are listed as well; actions
            // without an object name are left out.
            for (QAction *action : menu->findChildren<QAction *>())
                if (!action->objectName().isEmpty())
                    offered << action->objectName() + (action->isEnabled() ? QString() : QStringLiteral("(off)"));
            for (QMenu *sub : menu->findChildren<QMenu *>())
                offered << sub->objectName() + (sub->isEnabled() ? QString() : QStringLiteral("(off)"));
            // A name that is not in the menu gives null too, which closes the menu like an empty
            // name.
            return name.isEmpty() ? nullptr : menu->findChild<QAction *>(name);
        };
    }
    // Clears the hook rather than restoring an earlier one, so the blocks in the tests end one
    // choice before the next begins.
    ~MenuChoice() { ui::panels::dialogHooks().chooseMenuAction = nullptr; }
};

// A session with one audio track and a bus for it to send to, built without an engine. Edits go
// straight to the model, and the strips under test read from it.
struct StripRig : MultitrackFixture {
    services::SessionItem *item = nullptr;
    core::Id track = 0;
    core::Id bus = 0;

    StripRig() : MultitrackFixture(false)
    {
        item = newSession(1);
        track = trackId(item, 0);
        bus = model().addTrack(model::TrackKind::Bus, core::fromChannelCount(2), QStringLiteral("Verb"));
    }

    model::Session &model() const { return *item->session(); }
    const model::Track &trackData() const { return *model().data()->track(track); }
    // Ids in rack order, so comparing lists checks the order as well as the content.
    QList<core::Id> rackIds() const
    {
        QList<core::Id> ids;
        for (const model::EffectInstance &e : trackData().rack.effects)
            ids << e.id;
        return ids;
    }
    // The pair names the rack: a track id with 0 means the track's own rack, and 0 with a clip id
    // means a clip's.
    core::Id add(const char *effect) const
    {
        return model().addEffect(model::RackRef{track, 0}, QString::fromLatin1(effect), {});
    }
};

// Presses at the start, sends ten evenly spaced moves and releases at the end. The modifiers go
// with the moves and the release but not with the press. The end may lie outside the widget, as
// the events are sent to it directly.
void dragWithin(QWidget *widget, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    const int steps = 10;
    // Counts from 1 to steps, so the last move lands exactly on the end point. From y 27 to y 140,
    // each move adds 11.3 pixels.
    for (int i = 1; i <= steps; ++i) {
        const QPointF at = QPointF(from) + QPointF(to - from) * (double(i) / steps);
        // A move event has no button of its own, so the held left button is given only in the
        // buttons state.
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(widget, &move);
    }
    QTest::mouseRelease(widget, Qt::LeftButton, modifiers, to);
}

} // namespace

TEST(RackStrip, RowsFollowTheRackAndADraggedEffectLandsOnTheClampedRow)
{
    StripRig rig;
    RackStrip rack(rig.controller.get());
    rack.setTarget(model::RackRef{rig.track, 0});
    rack.resize(120, 72);
    EXPECT_EQ(rack.shownRows(), 1) << "an empty rack shows the row that adds one";
    // Added after the strip got its target, with no refresh call, so the row count below also
    // shows that the strip follows the model.
    const core::Id a = rig.add("amplify");
    const core::Id b = rig.add("amplify");
    const core::Id c = rig.add("amplify");
    const core::Id d = rig.add("amplify");
    EXPECT_EQ(rack.shownRows(), 4);

    // The second dragged far below the last row lands last.
    const int steps = rig.model().historyIndex();
    // y 27 is in the second row and y 140 is past the widget's height of 72, so the target row is
    // clamped to the last one.
    dragWithin(&rack, QPoint(60, 27), QPoint(60, 140));
    // From a, b, c, d, the second is taken out and put at the end; the others keep their order.
    EXPECT_EQ(rig.rackIds(), QList<core::Id>({a, c, d, b}));
    EXPECT_EQ(rig.model().historyIndex(), steps + 1);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Reorder Effects"));

    // Released on its own row after a drag: nothing.
    dragWithin(&rack, QPoint(60, 9), QPoint(60, 14));
    EXPECT_EQ(rig.rackIds(), QList<core::Id>({a, c, d, b}));

    // A 3-pixel wobble on the power dot is a click: it toggles the effect's own flag.
    dragWithin(&rack, QPoint(8, 9), QPoint(10, 10));
    EXPECT_TRUE(rig.trackData().rack.effects.at(0).bypass);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Bypass Effect"));

    // Sixteen effects leave no extra row and no insertion.
    while (rig.trackData().rack.effects.size() < 16)
        rig.add("amplify");
    // Asks for more rows than the 16 effects fill, yet no empty row for adding is shown.
    rack.setRows(20);
    EXPECT_EQ(rack.shownRows(), 16);
    // The empty name closes the menu without a choice, but what it offered is still recorded.
    MenuChoice none{QString()};
    // -1 stands for no row, so the menu is about the rack as a whole.
    rack.showMenu(-1, QPoint());
    EXPECT_TRUE(none.offered.contains(QStringLiteral("rack.insert(off)"))) << none.offered.join(',').toStdString();
}

TEST(RackStrip, MenusOfferTheirItemsByNameAndAClipRackHasNoPreFaderItem)
{
    StripRig rig;
    const core::Id a = rig.add("amplify");
    const core::Id b = rig.add("amplify");
    RackStrip rack(rig.controller.get());
    rack.setTarget(model::RackRef{rig.track, 0});
    rack.resize(120, 72);
    {
        MenuChoice choice(QStringLiteral("rack.moveDown"));
        // The hook answers at once, so the model is already changed when this returns.
        rack.showMenu(0, QPoint());
        EXPECT_EQ(rig.rackIds(), QList<core::Id>({b, a}));
        // Moving up is off because the menu was opened on the first row. The list was taken before
        // the choice ran.
        for (const char *name : {"rack.edit", "rack.bypass", "rack.moveUp(off)", "rack.remove", "rack.preFader", "rack.bypassAll"})
            EXPECT_TRUE(choice.offered.contains(QString::fromLatin1(name))) << name;
    }
    {
        MenuChoice choice(QStringLiteral("rack.bypassAll"));
        rack.showMenu(-1, QPoint());
        EXPECT_TRUE(rig.trackData().rack.bypass);
        EXPECT_EQ(rig.model().undoText(), QStringLiteral("Rack Settings"));
    }
    {
        MenuChoice choice(QStringLiteral("rack.edit"));
        // Row 1 holds a since the move above, which is why its id is expected below.
        rack.showMenu(1, QPoint());
        // The strip asks for an editor through properties on the shared UI state: one gives the
        // scope, here "track:" and the track's id, and the other the effect's id.
        EXPECT_EQ(rig.uiState.property("cv.openEffectEditorScope").toString(), QStringLiteral("track:%1").arg(rig.track));
        EXPECT_EQ(rig.uiState.property("cv.openEffectEditor").toULongLong(), a);
    }
    {
        MenuChoice choice(QStringLiteral("rack.remove"));
        // Row 0 is b by now, so a is the one left.
        rack.showMenu(0, QPoint());
        EXPECT_EQ(rig.rackIds(), QList<core::Id>({a}));
        EXPECT_EQ(rig.model().undoText(), QStringLiteral("Remove Effect"));
    }
    const core::Id clip = rig.addClip(rig.item, 0, 0, 4800);
    RackStrip clipRack(rig.controller.get());
    clipRack.setTarget(model::RackRef{0, clip});
    // Replaces no earlier choice: the blocks above have each cleared theirs.
    MenuChoice choice{QString()};
    clipRack.showMenu(-1, QPoint());
    EXPECT_FALSE(choice.offered.contains(QStringLiteral("rack.preFader")));
    EXPECT_TRUE(choice.offered.contains(QStringLiteral("rack.bypassAll")));
}

// Checks that a drag of 200 pixels covers the whole fader travel, that Shift makes it ten times
// finer, and that all moves of one drag end up in a single undo step.
TEST(SendsStrip, LevelDragsLikeAFaderOver200PixelsAsOneStep)
{
    StripRig rig;
    const core::Id send = rig.model().addSend(rig.track, rig.bus, -144.0, false);
    ASSERT_NE(send, 0u);
    SendsStrip sends(rig.controller.get());
    sends.setTrack(rig.track);
    sends.resize(120, 54);
    const QRect box = sends.levelBox(0);
    struct Case {
        Qt::KeyboardModifiers modifiers;
        // Expected level once the drag is over.
        double db; // from position 0 by 1 or by 0.1
    };
    // The full travel ends at 15 dB. With Shift the position reaches only 0.1, which lies 0.04
    // into a stretch 0.19 wide that rises 20 dB from -60, so the level is about -55.79 dB.
    const Case cases[] = {{Qt::NoModifier, 15.0}, {Qt::ShiftModifier, -60.0 + 0.04 / 0.19 * 20.0}};
    for (const Case &c : cases) {
        model::Send reset = *rig.trackData().send(send);
        // Puts the fader back to position 0, since each case expects a drag from the bottom.
        reset.levelDb = -144.0;
        ASSERT_TRUE(rig.model().setSend(rig.track, reset));
        // Read after the reset, because setSend may add a step of its own.
        const int steps = rig.model().historyIndex();
        // The strip is only 120 pixels wide, so the drag runs past its edge and has to keep
        // following.
        dragWithin(&sends, box.center(), box.center() + QPoint(200, 0), c.modifiers);
        EXPECT_NEAR(rig.trackData().send(send)->levelDb, c.db, 1e-9);
        EXPECT_EQ(rig.model().historyIndex(), steps + 1);
        EXPECT_EQ(rig.model().undoText(), QStringLiteral("Send Level"));
    }

    // The badge flips pre and post; a double-click on the level resets it to 0 dB.
    QTest::mouseClick(&sends, Qt::LeftButton, {}, sends.badgeRect(0).center());
    // The send was made with the flag off, so one click turns it on.
    EXPECT_TRUE(rig.trackData().send(send)->preFader);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Edit Send"));
    // Sent by hand as a lone double-click event, with no press or release around it that could
    // start a drag.
    QMouseEvent dclick(QEvent::MouseButtonDblClick, QPointF(box.center()), sends.mapToGlobal(QPointF(box.center())),
                       Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&sends, &dclick);
    EXPECT_EQ(rig.trackData().send(send)->levelDb, 0.0);
}

TEST(SendsStrip, MenuListsTheOtherBusesOrSaysToAddOne)
{
    StripRig rig;
    SendsStrip sends(rig.controller.get());
    sends.setTrack(rig.track);
    sends.resize(120, 54);
    {
        // The entries carry the target's track id in their object name, so the bus can be picked
        // without relying on its title.
        MenuChoice choice(QStringLiteral("send.target%1").arg(rig.bus));
        sends.showMenu(0, QPoint());
        ASSERT_EQ(rig.trackData().sends.size(), 1);
        EXPECT_EQ(rig.trackData().sends.front().target, rig.bus);
        // A send added from the menu starts at 0 dB, not at silence.
        EXPECT_EQ(rig.trackData().sends.front().levelDb, 0.0);
        EXPECT_EQ(rig.model().undoText(), QStringLiteral("Add Send"));
    }
    // On the bus itself: no other bus to send to.
    SendsStrip busSends(rig.controller.get());
    busSends.setTrack(rig.bus);
    QStringList texts;
    // Collects texts instead of using MenuChoice, which skips actions that have no object name. It
    // captures a local by reference, so it must be cleared before the test ends.
    ui::panels::dialogHooks().chooseMenuAction = [&texts](QMenu *menu) -> QAction * {
        for (QAction *action : menu->actions())
            texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral("(off)"));
        return nullptr;
    };
    busSends.showMenu(0, QPoint());
    ui::panels::dialogHooks().chooseMenuAction = nullptr;
    EXPECT_EQ(texts, QStringList({QStringLiteral("Add a bus track first(off)")}));

    MenuChoice remove(QStringLiteral("send.remove"));
    // The same row now holds a send, so its menu can remove it; before, on the empty row, it
    // offered targets to add.
    sends.showMenu(0, QPoint());
    EXPECT_TRUE(rig.trackData().sends.isEmpty());
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Remove Send"));
}

TEST(EqThumb, FindsTheFirstEqualizerAddsOneWhenMissingAndFollowsItsState)
{
    StripRig rig;
    EqThumb thumb(rig.controller.get(), rig.track);
    thumb.resize(100, 22);
    // The thumbnail is refreshed by hand after changes to the model, here and further down.
    thumb.refresh();
    EXPECT_FALSE(thumb.eqFound());

    // A click without an equalizer adds one and asks for its editor.
    QTest::mouseClick(&thumb, Qt::LeftButton, {}, QPoint(50, 10));
    const core::Id first = thumb.findEq();
    // Fatal on 0, since the id is used for the parameter change below.
    ASSERT_NE(first, 0u);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Add Effect"));
    EXPECT_EQ(rig.uiState.property("cv.openEffectEditor").toULongLong(), first);
    EXPECT_TRUE(thumb.eqFound());
    // One value for each pixel column of the plot.
    EXPECT_EQ(thumb.responseDb().size(), thumb.plotRect().width());

    // Only the first of two equalizers is shown and switched.
    rig.add("parametricEq");
    // x 6 falls on the power dot, so this click switches the bypass, unlike the click at x 50 that
    // added the equalizer.
    QTest::mouseClick(&thumb, Qt::LeftButton, {}, QPoint(6, 10));
    EXPECT_TRUE(rig.trackData().rack.effects.at(0).bypass);
    EXPECT_FALSE(rig.trackData().rack.effects.at(1).bypass);
    EXPECT_TRUE(thumb.eqBypassed());
    QTest::mouseClick(&thumb, Qt::LeftButton, {}, QPoint(6, 10));
    EXPECT_FALSE(thumb.eqBypassed());

    // The whole rack bypassed greys it although the equalizer's own flag is off.
    model::EffectRack options = rig.trackData().rack;
    options.bypass = true;
    ASSERT_TRUE(rig.model().setRackOptions(model::RackRef{rig.track, 0}, options));
    thumb.refresh();
    EXPECT_TRUE(thumb.eqBypassed());

    // The output gain alone lifts every column by its amount.
    ASSERT_TRUE(rig.model().setEffectParam(model::RackRef{rig.track, 0}, first, QStringLiteral("outputGain"), 3.0));
    thumb.refresh();
    for (float db : thumb.responseDb())
        EXPECT_NEAR(db, 3.0, 1e-6);
}

// Compares the effect's own parameter value with the one on its automation lane, for a track that
// ignores automation and one that reads it.
TEST(EqThumb, AutomationMovesTheCurveOnlyWhenTheTrackReadsIt)
{
    StripRig rig;
    const core::Id eq = rig.add("parametricEq");
    model::AutomationTarget gain;
    gain.kind = model::TargetKind::EffectParam;
    gain.effect = eq;
    gain.param = QStringLiteral("outputGain");
    const core::Id lane = rig.model().addLane(rig.track, gain);
    ASSERT_NE(lane, 0u);
    // A single point at time 0, so the lane has one value to give: -6 dB.
    ASSERT_TRUE(rig.model().setKeyframe(model::EnvelopeRef{rig.track, lane, 0, false}, model::Keyframe{0, -6.0, {}}));
    EqThumb thumb(rig.controller.get(), rig.track);
    thumb.resize(100, 22);
    struct Case {
        model::AutomationMode mode;
        double db;
    };
    // With Off the effect's own gain of 0 dB is drawn, with Read the lane's -6 dB.
    for (const Case c : {Case{model::AutomationMode::Off, 0.0}, Case{model::AutomationMode::Read, -6.0}}) {
        ASSERT_TRUE(rig.model().setTrackAutomationMode(rig.track, c.mode));
        thumb.refresh();
        // Fatal, because front() on an empty list is undefined. One column is enough, as the
        // output gain shifts them all alike.
        ASSERT_FALSE(thumb.responseDb().isEmpty());
        EXPECT_NEAR(thumb.responseDb().front(), c.db, 1e-6) << int(c.mode);
    }
}
