// The track header column: which controls a header shows at which height and for which kind
// of track, each control gesture as one undo step with its name, height and reorder drags,
// renaming, scrolling, and the width handle's setting written when its drag ends.

#include "MultitrackFixture.h"

#include "ui/multitrack/LaneHeader.h"
#include "ui/multitrack/RackStrip.h"
#include "ui/multitrack/Ruler.h"
#include "ui/multitrack/StripControls.h"
#include "ui/multitrack/TrackHeader.h"
#include "ui/multitrack/TrackView.h"

#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QWheelEvent>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

// Drives live header widgets with synthetic mouse, wheel and key events, then checks the model's
// track data and undo history against the widgets' geometry, text and visibility. The rig opens a
// session, adds a bus to its tracks, shows a header column over the controller and finds widgets
// by object name. Changes enter either through a widget gesture or straight through the model, and
// settle() runs before checks that need the column to have caught up. Drag tests leave the button
// down between steps, so an open gesture carries over from the press to the release. The last two
// tests use a whole TrackView instead of the rig.
struct HeaderRig : MultitrackFixture {
    services::SessionItem *item = nullptr;
    core::Id audio = 0;
    core::Id bus = 0;
    core::Id master = 0;
    std::unique_ptr<HeaderColumn> column;

    HeaderRig() : MultitrackFixture(false)
    {
        // Comes first because model() reads item, and the lines below go through model().
        item = newSession(2);
        audio = trackId(item, 0);
        bus = model().addTrack(model::TrackKind::Bus, core::fromChannelCount(2), QStringLiteral("Reverb"));
        // Read after the bus is added: the master stays last in the track list, so back() is the
        // master and not the new bus.
        master = model().data()->tracks.back()->id;
        controller->setViewSize(800, 400);
        column = std::make_unique<HeaderColumn>(controller.get());
        column->resize(column->width(), 600);
        column->show();
        // GoogleTest's ASSERT macros return from the function and do not compile in a constructor,
        // so a window that is not exposed is recorded as a failure and the setup goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(column.get()));
        settle();
    }

    // Follows the rig's own item, not whichever session is current. After a test calls
    // newSession() again, this still gives the first session.
    model::Session &model() const { return *item->session(); }
    // Looks the header up by track id at each call instead of keeping a pointer, so a caller gets
    // the header that stands for the track now, or null if there is none.
    TrackHeader *header(core::Id track) const
    {
        return column->findChild<TrackHeader *>(QStringLiteral("trackHeader.%1").arg(track));
    }
    // Null when the track has no header, when no child has the name, and also when the child is
    // not a T. Most callers dereference the result at once, so a renamed control crashes the test
    // rather than failing a check.
    template <typename T = QWidget>
    T *control(core::Id track, const char *name) const
    {
        TrackHeader *h = header(track);
        return h ? h->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    bool shown(core::Id track, const char *name) const
    {
        QWidget *w = control(track, name);
        // isHidden() asks about the control's own flag, where isVisible() would also depend on its
        // parents. A control that does not exist counts as not shown, so a false result does not
        // tell hidden from absent.
        return w && !w->isHidden();
    }
    void setHeight(core::Id track, int height)
    {
        // A failed ASSERT returns from this helper only; the calling test goes on with the old
        // height.
        ASSERT_TRUE(model().setTrackHeight(track, height));
        settle();
    }
};

} // namespace

TEST(TrackHeaders, RowsOfControlsAppearAtTheirHeights)
{
    HeaderRig rig;
    ASSERT_NE(rig.header(rig.audio), nullptr);
    ASSERT_NE(rig.header(rig.master), nullptr) << "the master has a header too";
    struct Case {
        int height;
        bool knobs;
        bool routing;
        bool slotRows;
    };
    // Each threshold is tested one pixel below and exactly on it: 49 and 50 for the knob row, 73
    // and 74 for the routing row, 97 and 98 for the slot rows. The rows add up: a taller header
    // keeps those of a shorter one.
    const Case cases[] = {{49, false, false, false}, {50, true, false, false}, {73, true, false, false},
                          {74, true, true, false},   {97, true, true, false},  {98, true, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        rig.setHeight(rig.audio, c.height);
        EXPECT_EQ(rig.header(rig.audio)->height(), c.height);
        EXPECT_TRUE(rig.shown(rig.audio, "mute"));
        EXPECT_TRUE(rig.shown(rig.audio, "trackName"));
        EXPECT_EQ(rig.shown(rig.audio, "volumeKnob"), c.knobs);
        EXPECT_EQ(rig.shown(rig.audio, "panField"), c.knobs);
        EXPECT_EQ(rig.shown(rig.audio, "automationMode"), c.knobs);
        EXPECT_EQ(rig.shown(rig.audio, "input"), c.routing);
        EXPECT_EQ(rig.shown(rig.audio, "output"), c.routing);
        EXPECT_EQ(rig.shown(rig.audio, "eq"), c.routing);
        EXPECT_EQ(rig.shown(rig.audio, "rack"), c.slotRows);
        EXPECT_EQ(rig.shown(rig.audio, "sends"), c.slotRows);
    }
    // 98 pixels: one slot row; 152: four.
    EXPECT_EQ(rig.control<RackStrip>(rig.audio, "rack")->rows(), 1);
    // The slots start at y 76, end 4 pixels above the bottom and take 18 pixels each. So 98 - 76 -
    // 4 = 18 holds one row and 152 - 76 - 4 = 72 holds four.
    rig.setHeight(rig.audio, 152);
    EXPECT_EQ(rig.control<RackStrip>(rig.audio, "rack")->rows(), 4);

    // Where the controls stand on a 248-pixel audio header.
    const int w = rig.header(rig.audio)->width();
    // Stops the test on another width, because some of the rectangles below hold fixed positions
    // that fit only 248.
    ASSERT_EQ(w, 248);
    // The width the lower rows share: they start at x 11 and end at 230, which leaves 18 pixels at
    // the right for the meter and its gaps. Here d = 248 - 29 = 219.
    const int d = w - 29;
    // A third of the routing row, 219 / 3 = 73. Input, output and EQ are each 72 wide, at x 11, 85
    // and 158.
    const int l = d / 3;
    struct Place {
        const char *name;
        QRect rect;
    };
    // The letter buttons are placed from the right edge, 22 pixels apart: monitor at 210, arm at
    // 188, solo at 166, mute at 144. Rack and sends halve the odd 219, so the rack gets 109 - 1 =
    // 108 pixels and the sends 110 - 1 = 109, which ends them at 230 like the EQ above.
    const Place places[] = {{"meter", {w - 14, 3, 11, 152 - 7}}, {"monitor", {w - 38, 4, 20, 18}},
                            {"arm", {w - 60, 4, 20, 18}},       {"solo", {w - 82, 4, 20, 18}},
                            {"mute", {w - 104, 4, 20, 18}},     {"volumeKnob", {11, 25, 22, 22}},
                            {"volumeField", {34, 27, 40, 18}},  {"panKnob", {76, 25, 22, 22}},
                            {"panField", {99, 27, 32, 18}},     {"lanesToggle", {w - 36, 27, 18, 18}},
                            {"automationMode", {134, 27, w - 172, 18}},
                            {"input", {11, 52, l - 1, 18}},     {"output", {l + 12, 52, l - 1, 18}},
                            {"eq", {2 * l + 12, 52, d - 2 * l - 1, 20}},
                            {"rack", {11, 76, d / 2 - 1, 72}},  {"sends", {d / 2 + 12, 76, d - d / 2 - 1, 72}}};
    for (const Place &p : places)
        EXPECT_EQ(rig.control(rig.audio, p.name)->geometry(), p.rect) << p.name;
}

TEST(TrackHeaders, BusAndMasterHeadersShowOnlyWhatTheyHave)
{
    HeaderRig rig;
    // 120 is above the last threshold of 98, so a control not shown below is left out for the kind
    // of track and not for lack of height.
    rig.setHeight(rig.bus, 120);
    rig.setHeight(rig.master, 120);
    const int w = 248;
    const int d = w - 29;
    EXPECT_TRUE(rig.shown(rig.bus, "solo"));
    EXPECT_TRUE(rig.shown(rig.bus, "mute"));
    for (const char *name : {"arm", "monitor", "input"})
        EXPECT_FALSE(rig.shown(rig.bus, name)) << name;
    EXPECT_TRUE(rig.shown(rig.bus, "output"));
    EXPECT_TRUE(rig.shown(rig.bus, "sends"));
    // With no monitor and arm buttons, solo and mute move up to the right edge instead of leaving
    // gaps: solo takes the place monitor has on an audio header, mute that of arm.
    EXPECT_EQ(rig.control(rig.bus, "solo")->geometry(), QRect(w - 38, 4, 20, 18));
    EXPECT_EQ(rig.control(rig.bus, "mute")->geometry(), QRect(w - 60, 4, 20, 18));
    // Without an input button the routing row is split in two, so the EQ starts at 219 / 2 + 12 =
    // 121 and is 109 wide, as the sends are below it.
    EXPECT_EQ(rig.control(rig.bus, "eq")->geometry(), QRect(d / 2 + 12, 52, d - d / 2 - 1, 20));

    EXPECT_TRUE(rig.shown(rig.master, "mute"));
    for (const char *name : {"solo", "arm", "monitor", "input", "output", "sends"})
        EXPECT_FALSE(rig.shown(rig.master, name)) << name;
    EXPECT_EQ(rig.control(rig.master, "mute")->geometry(), QRect(w - 38, 4, 20, 18));
    EXPECT_EQ(rig.control(rig.master, "eq")->geometry(), QRect(11, 52, d, 20)) << "the EQ spans the routing row";
    // There are no sends to share the row with, so the rack takes all 219 pixels.
    EXPECT_EQ(rig.control(rig.master, "rack")->geometry().width(), d);
}

TEST(TrackHeaders, EachControlGestureIsOneUndoStepWithItsName)
{
    HeaderRig rig;
    rig.setHeight(rig.audio, 120);
    model::Session &model = rig.model();

    // The volume knob dragged up 30 pixels: one step "Track Volume".
    auto *knob = rig.control<Knob>(rig.audio, "volumeKnob");
    int steps = model.historyIndex();
    QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(11, 11));
    // Six moves change the value on the way up, yet the history may grow by one step only: the
    // gesture from press to release has to merge them.
    for (int dy = 5; dy <= 30; dy += 5) {
        // Built by hand so that the event carries the left button as held; the drag needs that to
        // go on.
        QMouseEvent move(QEvent::MouseMove, QPointF(11, 11 - dy), knob->mapToGlobal(QPointF(11, 11 - dy)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(knob, &move);
    }
    QTest::mouseRelease(knob, Qt::LeftButton, {}, QPoint(11, -19));
    EXPECT_EQ(model.historyIndex(), steps + 1);
    EXPECT_EQ(model.undoText(), QStringLiteral("Track Volume"));
    // 30 of 150 pixels from 0 dB (position 0.8) reach position 1: +15 dB.
    EXPECT_DOUBLE_EQ(model.data()->track(rig.audio)->volumeDb, 15.0);
    EXPECT_EQ(rig.control<DbField>(rig.audio, "volumeField")->value(), 15.0) << "the field follows the knob";

    // The pan field typed: one step "Track Pan", the field's percent divided by 100.
    auto *pan = rig.control<PanField>(rig.audio, "panField");
    steps = model.historyIndex();
    pan->beginEdit(QString());
    pan->editor()->setText(QStringLiteral("-25"));
    pan->finishEdit(true);
    EXPECT_EQ(model.historyIndex(), steps + 1);
    EXPECT_EQ(model.undoText(), QStringLiteral("Track Pan"));
    // The field counts in percent and the model and the pan knob from -1 to 1, so -25 typed is
    // stored as -0.25 and the knob shows the same -0.25.
    EXPECT_DOUBLE_EQ(model.data()->track(rig.audio)->pan, -0.25);
    EXPECT_DOUBLE_EQ(rig.control<Knob>(rig.audio, "panKnob")->value(), -0.25);

    // Mute clicked: one step "Mute Track"; solo, arm and monitor their own commands.
    struct Toggle {
        const char *name;
        const char *undo;
        // A pointer to member lets one loop read a different flag of the track for each button.
        bool model::Track::*flag;
    };
    const Toggle toggles[] = {{"mute", "Mute Track", &model::Track::mute},
                              {"solo", "Solo Track", &model::Track::solo},
                              {"arm", "Arm Track", &model::Track::recordArm},
                              {"monitor", "Monitor Input", &model::Track::inputMonitor}};
    for (const Toggle &t : toggles) {
        steps = model.historyIndex();
        QTest::mouseClick(rig.control(rig.audio, t.name), Qt::LeftButton);
        EXPECT_EQ(model.historyIndex(), steps + 1) << t.name;
        EXPECT_EQ(model.undoText(), QString::fromLatin1(t.undo));
        // One click has to leave the flag set, so the loop relies on all four flags being off at
        // the start.
        EXPECT_TRUE(model.data()->track(rig.audio)->*t.flag) << t.name;
        EXPECT_TRUE(rig.control<LetterButton>(rig.audio, t.name)->isChecked());
    }
    // A press or a typed edit that failed to close its gesture would still show here, after all
    // the controls have been used.
    EXPECT_FALSE(model.inGesture());
}

// A volume typed where the track's automation plays it is stored as the track's own, but the
// field goes on showing the lane: the field's tool tip says why, and so does a notice when the
// value is set. Where the track's own value is heard (mode Off, the lane disabled) the field
// shows what was typed and nothing is said.
TEST(TrackHeaders, AValueSetWhereAutomationPlaysItSaysSo)
{
    struct Case {
        const char *name;
        model::AutomationMode mode;
        bool laneEnabled;
        const char *note; // empty: the track's own value is heard
    };
    const Case cases[] = {
        {"read", model::AutomationMode::Read, true, "Volume follows its automation (Read)."},
        {"touch, stopped", model::AutomationMode::Touch, true, "Volume follows its automation (Touch)."},
        {"off", model::AutomationMode::Off, true, ""},
        {"lane disabled", model::AutomationMode::Read, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so that lanes, modes and stored volumes do not carry over.
        HeaderRig rig;
        rig.setHeight(rig.audio, 120);
        model::Session &model = rig.model();
        const core::Id lane = model.addLane(rig.audio, model::AutomationTarget{});
        // A single keyframe holds over the whole time line, so the lane plays -12 dB wherever the
        // playhead stands. That differs from the -3 typed below, which lets the checks tell the
        // two values apart.
        ASSERT_TRUE(model.setKeyframe(model::EnvelopeRef{rig.audio, lane, 0, false}, model::Keyframe{0, -12.0, {}}));
        ASSERT_TRUE(model.setTrackAutomationMode(rig.audio, c.mode));
        ASSERT_TRUE(model.setLaneEnabled(rig.audio, lane, c.laneEnabled));
        MultitrackFixture::settle();
        const QString note = QString::fromLatin1(c.note);
        const bool driven = !note.isEmpty();
        auto *field = rig.control<DbField>(rig.audio, "volumeField");
        auto *knob = rig.control<Knob>(rig.audio, "volumeKnob");
        ASSERT_TRUE(field && knob);
        // Where no note is expected this holds for any tool tip; the next check is the one that
        // demands an empty tip there.
        EXPECT_EQ(field->toolTip().contains(note), true);
        EXPECT_EQ(field->toolTip().isEmpty(), !driven) << field->toolTip().toStdString();
        // The knob has a tool tip of its own in all cases, so the note can only be looked for
        // inside it, while the field's tip is either the note or nothing.
        EXPECT_EQ(knob->toolTip().startsWith(QStringLiteral("Volume")), true);
        EXPECT_EQ(knob->toolTip().contains(QStringLiteral("follows its automation")), driven);
        EXPECT_EQ(rig.control(rig.audio, "panField")->toolTip().isEmpty(), true) << "pan has no lane";

        const int steps = model.historyIndex();
        // Drops what the setup may have reported, so that only notices of the edit below are
        // compared.
        rig.notices.clear();
        field->beginEdit(QString());
        field->editor()->setText(QStringLiteral("-3"));
        field->finishEdit(true);
        MultitrackFixture::settle();
        EXPECT_DOUBLE_EQ(model.data()->track(rig.audio)->volumeDb, -3.0) << "stored as the track's own";
        EXPECT_EQ(model.historyIndex(), steps + 1);
        // Driven, the field returns to the lane's -12 although -3 has just been stored; otherwise
        // it shows the stored -3.
        EXPECT_DOUBLE_EQ(field->value(), driven ? -12.0 : -3.0);
        EXPECT_EQ(rig.notices, driven ? QStringList{note + QStringLiteral(" The value set is kept for when the mode is Off.")}
                                      : QStringList());
    }
}

TEST(TrackHeaders, HeightDragIsOneStepOnlyOnceItMovesAndEscapeRestoresIt)
{
    HeaderRig rig;
    rig.setHeight(rig.audio, 100);
    model::Session &model = rig.model();
    const auto drag = [&](std::initializer_list<int> moves) {
        TrackHeader *h = rig.header(rig.audio);
        // On a header 100 pixels high, y 98 lies at the bottom edge, where a press starts a height
        // drag. The button stays down when the lambda returns, so the caller can check the open
        // gesture before it calls release().
        QTest::mousePress(h, Qt::LeftButton, {}, QPoint(100, 98));
        // Each offset counts from the press and not from the move before: {10, 30} ends at 100 +
        // 30 = 130, not 140.
        for (int dy : moves) {
            QMouseEvent move(QEvent::MouseMove, QPointF(100, 98 + dy), h->mapToGlobal(QPointF(100, 98 + dy)), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(h, &move);
        }
    };
    // Releases at the press point, not where the last move went. The height has to stay as the
    // last move left it, so the release must not be taken as another move.
    const auto release = [&] { QTest::mouseRelease(rig.header(rig.audio), Qt::LeftButton, {}, QPoint(100, 98)); };

    int steps = model.historyIndex();
    drag({1});
    release();
    EXPECT_EQ(model.historyIndex(), steps) << "a 1-pixel move changes nothing";
    EXPECT_FALSE(model.inGesture());
    EXPECT_EQ(model.data()->track(rig.audio)->height, 100);

    drag({10, 30});
    EXPECT_TRUE(model.inGesture());
    release();
    EXPECT_EQ(model.historyIndex(), steps + 1);
    EXPECT_EQ(model.undoText(), QStringLiteral("Track Height"));
    EXPECT_EQ(model.data()->track(rig.audio)->height, 130);

    struct Limit {
        int dy;
        int height;
    };
    // Both drags overshoot: 100 + 1000 is held at 480 and 100 - 1000 at 40.
    for (const Limit limit : {Limit{1000, 480}, Limit{-1000, 40}}) {
        rig.setHeight(rig.audio, 100);
        drag({limit.dy});
        release();
        EXPECT_EQ(model.data()->track(rig.audio)->height, limit.height);
    }

    rig.setHeight(rig.audio, 100);
    // Read after setHeight(), which changes the model itself and must not be counted with the
    // drag.
    steps = model.historyIndex();
    drag({50});
    EXPECT_EQ(model.data()->track(rig.audio)->height, 150);
    QTest::keyClick(rig.header(rig.audio), Qt::Key_Escape);
    EXPECT_EQ(model.data()->track(rig.audio)->height, 100);
    EXPECT_FALSE(model.inGesture());
    EXPECT_EQ(model.historyIndex(), steps);
    // The button is still down after Escape. Its late release must neither bring the dropped
    // height back nor leave a gesture open.
    release();
    EXPECT_FALSE(model.inGesture());
}

TEST(TrackHeaders, BindingAnotherSessionMidDragClosesTheOldSessionsStep)
{
    HeaderRig rig;
    rig.setHeight(rig.audio, 100);
    TrackHeader *h = rig.header(rig.audio);
    QTest::mousePress(h, Qt::LeftButton, {}, QPoint(100, 98));
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 128), h->mapToGlobal(QPointF(100, 128)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(h, &move);
    ASSERT_TRUE(rig.model().inGesture());
    // The session changes while the button is still down, and no release follows. From here on h
    // is not touched, because its header is dropped with the old session's column contents.
    rig.newSession(1);
    MultitrackFixture::settle();
    EXPECT_FALSE(rig.model().inGesture()) << "the dropped header ended its step";
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Track Height"));
    // The drag of 128 - 98 = 30 pixels is kept as a finished step, unlike Escape, which takes the
    // height back.
    EXPECT_EQ(rig.model().data()->track(rig.audio)->height, 130);
}

TEST(TrackHeaders, DraggingAHeaderReordersTracksAndTheMasterStays)
{
    HeaderRig rig;
    const core::Id second = MultitrackFixture::trackId(rig.item, 1);
    TrackHeader *first = rig.header(rig.audio);
    const auto dragTo = [&](TrackHeader *h, int columnY) {
        // Well above the bottom edge, so the press starts a reorder and not a height drag.
        const QPoint press(100, 10);
        QTest::mousePress(h, Qt::LeftButton, {}, press);
        // The goal is given in the column's coordinates but the event goes to the header, so the
        // point is converted through global ones. It is returned so that the release can happen at
        // the same place.
        const QPoint target = h->mapFromGlobal(rig.column->mapToGlobal(QPoint(100, columnY)));
        QMouseEvent move(QEvent::MouseMove, QPointF(target), h->mapToGlobal(QPointF(target)), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(h, &move);
        return target;
    };
    // Below the last other non-master track: index 2 (the second track and the bus).
    const int bottom = rig.controller->layout().findTrackRow(rig.bus)->y + 90;
    const QPoint at = dragTo(first, bottom);
    EXPECT_TRUE(rig.column->reorderLine()->isVisible());
    // The index counts the other tracks without the dragged one, and the height is passed in
    // global coordinates. With the second track and the bus both above the pointer the result is
    // 2.
    EXPECT_EQ(rig.column->reorderIndex(rig.audio, rig.column->mapToGlobal(QPoint(0, bottom)).y()), 2);
    // Taken while the drag is still open: the one new step has to come from the release.
    const int steps = rig.model().historyIndex();
    QTest::mouseRelease(first, Qt::LeftButton, {}, at);
    EXPECT_FALSE(rig.column->reorderLine()->isVisible());
    EXPECT_EQ(rig.model().historyIndex(), steps + 1);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Reorder Tracks"));
    const auto &tracks = rig.model().data()->tracks;
    EXPECT_EQ(tracks.at(0)->id, second);
    EXPECT_EQ(tracks.at(1)->id, rig.bus);
    EXPECT_EQ(tracks.at(2)->id, rig.audio);

    // The top of the column would be the first place for any other track, so a line shown here
    // would mean that the master can be moved.
    dragTo(rig.header(rig.master), 0);
    EXPECT_FALSE(rig.column->reorderLine()->isVisible()) << "the master never reorders";
    QTest::mouseRelease(rig.header(rig.master), Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_EQ(rig.model().data()->tracks.back()->id, rig.master);
}

TEST(TrackHeaders, NamesCommitTrimmedAndBlankNamesComeBack)
{
    HeaderRig rig;
    auto *name = rig.control<QLineEdit>(rig.audio, "trackName");
    const QString before = rig.model().data()->track(rig.audio)->name;
    struct Case {
        const char *typed;
        const char *name;
    };
    // The blank names come first, while the track still has the name saved in before; after
    // "Drums" is committed, a blank one would bring back "Drums" instead.
    const Case cases[] = {{"   ", nullptr}, {"", nullptr}, {"  Drums ", "Drums"}};
    for (const Case &c : cases) {
        name->setText(QString::fromLatin1(c.typed));
        // Sent directly, so the commit does not depend on the line edit having the focus.
        emit name->editingFinished();
        const QString expected = c.name ? QString::fromLatin1(c.name) : before;
        EXPECT_EQ(rig.model().data()->track(rig.audio)->name, expected) << c.typed;
        if (!c.name) {
            EXPECT_EQ(name->text(), before) << "a blank name comes back";
        }
    }
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Rename Track"));
    name->setText(QStringLiteral("Nope"));
    // Escape drops the typed text for the name the model holds, which by now is "Drums".
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_EQ(name->text(), QStringLiteral("Drums"));
}

TEST(TrackHeaders, InputAndOutputButtonsNameTheRouting)
{
    HeaderRig rig;
    rig.setHeight(rig.audio, 100);
    struct Case {
        model::InputSource input;
        const char *text;
    };
    // The first number is a channel counted from 0, the second how many channels: {0, 2} reads "In
    // 1+2" because the text counts from 1. A first channel of -1 stands for no input.
    const Case cases[] = {{{0, 2}, "In 1+2"}, {{0, 1}, "In 1"}, {{-1, 0}, "No input"}};
    for (const Case &c : cases) {
        ASSERT_TRUE(rig.model().setTrackInput(rig.audio, c.input));
        MultitrackFixture::settle();
        EXPECT_EQ(rig.control<FlatButton>(rig.audio, "input")->text(), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(rig.control<FlatButton>(rig.audio, "output")->text(), QStringLiteral("Master"));
    ASSERT_TRUE(rig.model().setTrackOutput(rig.audio, rig.bus));
    MultitrackFixture::settle();
    // The button shows the name of the track it leads to, here the one the rig gave its bus.
    EXPECT_EQ(rig.control<FlatButton>(rig.audio, "output")->text(), QStringLiteral("Reverb"));
}

TEST(TrackHeaders, WheelScrollsByHalfTheDeltaAndIgnoresSidewaysTurns)
{
    HeaderRig rig;
    // Three tracks of 300 pixels in a view 200 high leave room to scroll both ways from 200, so
    // the results below are not cut off at either end.
    for (const core::Id track : {rig.audio, MultitrackFixture::trackId(rig.item, 1), rig.bus})
        rig.setHeight(track, 300);
    rig.controller->setViewSize(800, 200);
    rig.controller->setScrollY(200);
    const auto wheel = [&](QPoint delta) {
        QWheelEvent event(QPointF(5, 5), rig.column->mapToGlobal(QPointF(5, 5)), QPoint(), delta, Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(rig.column.get(), &event);
    };
    wheel(QPoint(120, 0));
    EXPECT_EQ(rig.controller->viewState().scrollY, 200);
    wheel(QPoint(0, 120));
    // Turning up by 120 scrolls back by 60: 200 - 60 = 140.
    EXPECT_EQ(rig.controller->viewState().scrollY, 140);
    // An odd delta shows the rounding: half of -121 counts as 60 whole pixels, so 140 + 60 gives
    // 200 and not 201.
    wheel(QPoint(0, -121));
    EXPECT_EQ(rig.controller->viewState().scrollY, 200);
}

TEST(TrackHeaders, LaneHeadersNameTheLaneAndShowItsValueAtThePlayhead)
{
    HeaderRig rig;
    ASSERT_TRUE(rig.model().setTrackVolume(rig.audio, -6.0));
    model::AutomationTarget volume;
    const core::Id lane = rig.model().addLane(rig.audio, volume);
    ASSERT_NE(lane, 0u);
    // The lane rows have to be shown and settled before the lane header is looked up.
    rig.controller->setAutomationShown(rig.audio, true);
    MultitrackFixture::settle();
    auto *header = rig.column->findChild<LaneHeader *>(QStringLiteral("laneHeader.%1.%2").arg(rig.audio).arg(lane));
    ASSERT_NE(header, nullptr);
    const TrackLayout::Row *row = rig.controller->layout().findTrackRow(rig.audio);
    EXPECT_EQ(header->geometry(), QRect(0, row->y + row->height, 248, 56)) << "directly below its track";
    EXPECT_EQ(header->valueText(), QStringLiteral("-6.0 dB")) << "no keyframes: the track's own volume";
    // The keyframe lies at frame 48000 yet sets the value before it too. No settle() follows, so
    // the text has to be right as soon as the model has changed.
    ASSERT_TRUE(rig.model().setKeyframe(model::EnvelopeRef{rig.audio, lane, 0, false}, model::Keyframe{48000, -12.0, {}}));
    EXPECT_EQ(header->valueText(), QStringLiteral("-12.0 dB")) << "one keyframe holds everywhere";
}

// The header shows the value under the playhead, which a locate moves while stopped; a tick
// that leaves the value as it reads paints nothing.
TEST(TrackHeaders, LaneHeaderRepaintsWhenItsValueAtThePlayheadChanges)
{
    HeaderRig rig;
    model::AutomationTarget volume;
    const core::Id lane = rig.model().addLane(rig.audio, volume);
    ASSERT_NE(lane, 0u);
    const model::EnvelopeRef ref{rig.audio, lane, 0, false};
    ASSERT_TRUE(rig.model().setKeyframe(ref, model::Keyframe{0, 0.0, model::Interp::Linear}));
    ASSERT_TRUE(rig.model().setKeyframe(ref, model::Keyframe{48000, -12.0, model::Interp::Linear}));
    rig.controller->setAutomationShown(rig.audio, true);
    MultitrackFixture::settle();
    auto *header = rig.column->findChild<LaneHeader *>(QStringLiteral("laneHeader.%1.%2").arg(rig.audio).arg(lane));
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(header->isVisible());

    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            // False lets the event go on to the header, which still paints as usual.
            return false;
        }
    } count;
    header->installEventFilter(&count);
    // repaint() paints at once, so a count of 1 proves that the filter works before the cases rely
    // on a count of 0.
    header->repaint();
    ASSERT_EQ(count.paints, 1);

    struct Case {
        qint64 frame;
        const char *value; // linear between the keyframes, then held
        int paints;
    };
    const Case cases[] = {
        {0, "0.0 dB", 0},        // where it stood: nothing to paint
        {24000, "-6.0 dB", 1},   // halfway down
        {60000, "-12.0 dB", 1},  // past the last keyframe
        {96000, "-12.0 dB", 0},  // the same value further on
    };
    // The playhead keeps its place from case to case, so their order matters: 96000 expects no
    // paint only because 60000 has already brought the header to -12.0 dB.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        count.paints = 0;
        rig.controller->locate(c.frame);
        // Several ticks at one position must not add paints: after the locate and three ticks, at
        // most one is expected.
        for (int i = 0; i < 3; ++i)
            emit rig.controller->tick();
        // Lets a requested paint arrive before the count is read.
        MultitrackFixture::settle();
        EXPECT_EQ(header->valueText(), QString::fromUtf8(c.value));
        EXPECT_EQ(count.paints, c.paints);
    }
    header->removeEventFilter(&count);
}

TEST(TrackHeaders, WidthHandleFollowsTheDragAndSavesOnRelease)
{
    MultitrackFixture f(false);
    f.newSession(1);
    TrackView view(f.controller.get());
    view.resize(1200, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto *handle = view.findChild<QWidget *>(QStringLiteral("multitrack.headerWidthHandle"));
    ASSERT_NE(handle, nullptr);
    const QString key = QStringLiteral("multitrack/headerWidth");
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 50));
    // The pointer goes from x 2 to x 502 in the handle's own coordinates, which makes the 500
    // pixels.
    QMouseEvent move(QEvent::MouseMove, QPointF(502, 50), handle->mapToGlobal(QPointF(502, 50)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(handle, &move);
    EXPECT_EQ(f.controller->headerWidth(), 520) << "500 pixels right stop at 520";
    EXPECT_EQ(view.headerColumn()->width(), 520);
    EXPECT_FALSE(f.session->preferences()->value(key).isValid()) << "nothing saved while dragging";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(502, 50));
    EXPECT_EQ(f.session->preferences()->value(key).toInt(), 520);
    QSettings file(f.data.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    EXPECT_EQ(file.value(key).toInt(), 520);
    MultitrackFixture::settle();
    auto *ruler = view.ruler();
    EXPECT_EQ(ruler->mapTo(&view, QPoint(0, 0)).x(), 524) << "the corner is 4 pixels wider than the headers";
}

// Between two side columns of 260 pixels a window 900 wide leaves the view 372 (the two
// separators take 4 each): the bar above the tracks asks no more, its groups wrapped onto
// further rows, each control at its width and inside the bar; with room, one row as before.
TEST(TrackViewBar, TheBarWrapsWhereTheViewIsNarrowAndIsOneRowWithRoom)
{
    MultitrackFixture f(false);
    f.newSession(1);
    TrackView view(f.controller.get());
    view.resize(1200, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto *bar = view.findChild<QWidget *>(QStringLiteral("multitrack.topBar"));
    ASSERT_NE(bar, nullptr);
    // The view may ask for no more than 900 - 520 - 8 = 372 pixels, which is the narrow width
    // tried below.
    EXPECT_LE(view.minimumSizeHint().width(), 900 - 2 * 260 - 2 * 4);
    const char *const controls[] = {"tempoField", "beatsPerBar", "beatUnit", "multitrack.metronome.button",
                                    "multitrack.recordOptions.button", "sessionInfo", "playheadTime", "zoomOutButton",
                                    "zoomFullButton"};
    for (const int width : {372, 1200}) {
        SCOPED_TRACE(width);
        view.resize(width, 500);
        MultitrackFixture::settle();
        // The limits start crossed over, the top at Qt's largest widget size and the bottom at 0,
        // so the first control sets both.
        int top = QWIDGETSIZE_MAX;
        int bottom = 0;
        for (const char *name : controls) {
            auto *control = view.findChild<QWidget *>(QLatin1String(name));
            ASSERT_NE(control, nullptr) << name;
            // Mapped into the bar because a control may sit in a nested group, where its own
            // geometry is relative to that group.
            const QRect place(control->mapTo(bar, QPoint(0, 0)), control->size());
            EXPECT_TRUE(bar->rect().contains(place)) << name << " at " << place.x() << "," << place.y() << " in "
                                                     << bar->width() << "x" << bar->height();
            EXPECT_GE(control->width(), control->minimumSizeHint().width()) << name;
            top = std::min(top, place.center().y());
            bottom = std::max(bottom, place.center().y());
        }
        // One row holds controls of a few heights, whose middles stand a pixel or two apart.
        EXPECT_EQ(bottom - top < 8, width == 1200) << "rows from " << top << " to " << bottom;
    }
}
