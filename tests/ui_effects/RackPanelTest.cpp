// The Effects Rack panel and its slots view on a session's track and clip and on an open
// file, driven through their widgets and menus and checked on the model.

#include "EffectsFixture.h"

#include "model/SessionSelection.h"
#include "services/PresetStore.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/UiState.h"
#include "ui/panels/effects/EffectLauncher.h"
#include "ui/panels/effects/EffectsRackPanel.h"
#include "ui/panels/effects/RackSlotsView.h"
#include "ui/panels/effects/RackTarget.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <cmath>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// Fixture for the panel tests. The panel is not made with the fixture but by attachPanel(), so a
// test can first choose the active item or leave requests in state and then see what a newly
// attached panel makes of them. The panel is reset in the destructor body, while state and the
// base fixture it was attached to are still alive; keep that order when adding members.
struct RackPanel : ::testing::Test, test::EffectsFixture {
    ui::UiState state;
    std::unique_ptr<EffectsRackPanel> panel;

    // Copies the fixture's services and points uiState at this fixture's own state. Tests read the
    // same object through ui::bus, which is how they see what the panel has published, such as the
    // last effect.
    EditorServices withState()
    {
        EditorServices s = services();
        s.uiState = &state;
        return s;
    }
    void attachPanel()
    {
        panel = std::make_unique<EffectsRackPanel>();
        panel->attach(withState());
    }
    ~RackPanel() override { panel.reset(); }

    // Chooses the action of that object name from the next menu shown.
    static void choose(const QString &objectName)
    {
        // The name is captured by value because the hook runs later, when a menu is shown and
        // choose() has long returned. A missing action is reported with EXPECT, as ASSERT cannot
        // be used in a function that returns a value, and null is then handed back as the choice.
        dialogHooks().chooseMenuAction = [objectName](QMenu *menu) -> QAction * {
            auto *action = menu->findChild<QAction *>(objectName);
            EXPECT_TRUE(action) << "no " << objectName.toStdString() << " in " << menu->objectName().toStdString();
            return action;
        };
    }
    RackSlotsView *rackView() const { return panel->slotsView(); }
    // Gives a point 11 pixels below the row's top edge. With the 22 pixel rows that the literal
    // points in the RackSlots test assume, row 2 gives y = 2 * 22 + 11 = 55, the middle of the
    // row. The default x of 100 keeps clear of the power icon, which the tests click at x = 30.
    QPoint rowPoint(int row, int x = 100) const { return {x, RackSlotsView::kRowHeight * row + 11}; }
    // Lists the effect names in rack order, so one comparison checks both which effects are
    // present and how they are arranged.
    QStringList effectsOf(const model::EffectRack &rack) const
    {
        QStringList ids;
        for (const auto &e : rack.effects)
            ids.append(e.effect);
        return ids;
    }
};

// Types a value into a slider row as a user does: Return opens the value field, Return
// again takes the typed number.
void typeRackValue(ui::SliderRow *row, const QString &text)
{
    QTest::keyClick(row, Qt::Key_Return);
    QLineEdit *field = row->editor();
    // ASSERT leaves only this helper, not the test that called it; a caller that needs the typed
    // value finds out from its own later checks.
    ASSERT_TRUE(field);
    // Selecting the whole text makes the typed characters replace the old number instead of being
    // added to it.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Builds a rack of four effects by hand, without a panel or a target. Instance ids are i + 1, so
// they run from 1 to 4 and none is 0, the value an insertion answers when it is refused.
model::EffectRack threeEffects()
{
    model::EffectRack rack;
    const QStringList ids{QStringLiteral("compressor"), QStringLiteral("deEsser"), QStringLiteral("parametricEq"),
                          QStringLiteral("studioReverb")};
    for (int i = 0; i < ids.size(); ++i) {
        model::EffectInstance e;
        e.id = core::Id(i + 1);
        e.effect = ids.at(i);
        rack.effects.append(e);
    }
    return rack;
}

} // namespace

// The view is tested alone, without panel or model. It reports a drag, a power click or a click on
// an empty slot as a signal and leaves the change to its owner, so the rows keep their order here
// even after the accepted drag.
TEST(RackSlots, DragsPowerClicksAndReadOnly)
{
    RackSlotsView view;
    view.resize(240, view.height());
    model::EffectRack rack = threeEffects();
    // The unknown effect sits at index 1, the row dragged below, so the test also shows that an
    // effect the program cannot name can still be listed and moved.
    rack.effects[1].effect = QStringLiteral("noSuchEffect");
    view.setRack(rack);
    EXPECT_EQ(view.names().at(1), QStringLiteral("Unknown effect (noSuchEffect)"));

    QSignalSpy moves(&view, &RackSlotsView::moveRequested);
    QSignalSpy power(&view, &RackSlotsView::powerClicked);
    QSignalSpy menus(&view, &RackSlotsView::menuRequested);
    // Slot 2 dragged to the line below slot 4: index 1 to 3.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 33));
    QTest::mouseMove(&view, QPoint(100, 60));
    QTest::mouseMove(&view, QPoint(100, 4 * 22 - 2));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(100, 4 * 22 - 2));
    ASSERT_EQ(moves.count(), 1);
    EXPECT_EQ(moves.at(0).at(0).toInt(), 1);
    EXPECT_EQ(moves.at(0).at(1).toInt(), 3);
    // Dropped on its own line or the one below: nothing.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 33));
    // y = 50 lies nearest to the line at 44, directly under row 1. With the row taken out, that
    // line is index 1 again, so there is no move to request and the count stays at 1.
    QTest::mouseMove(&view, QPoint(100, 50));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(100, 50));
    EXPECT_EQ(moves.count(), 1);

    // Row 0 is made current so that a selection by the power click on row 2 would show up as a
    // changed index.
    view.setCurrentIndex(0);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 2 * 22 + 11));
    EXPECT_EQ(power.count(), 1);
    EXPECT_EQ(view.currentIndex(), 0) << "the power icon does not select";
    // y = 225 falls in row 10, far below the four effects of the rack, so this row is an empty
    // slot.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 10 * 22 + 5));
    EXPECT_EQ(menus.count(), 1) << "an empty slot offers the effects";

    // The same two clicks are repeated and must add no signal. The third lands on the body of row
    // 2 while row 0 is current, so the index moving to 2 proves that selection still works.
    view.setReadOnly(true);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 2 * 22 + 11));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 10 * 22 + 5));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 2 * 22 + 11));
    EXPECT_EQ(power.count(), 1);
    EXPECT_EQ(menus.count(), 1);
    EXPECT_EQ(view.currentIndex(), 2) << "a read-only view still selects";

    // The rack shrinks to two effects while index 2 is current. The index falls back to the last
    // remaining effect, 1, without selectionChanged: whoever calls setRack() has to read
    // currentIndex() afterwards, since no signal tells of it.
    QSignalSpy selection(&view, &RackSlotsView::selectionChanged);
    rack.effects.resize(2);
    view.setRack(rack);
    EXPECT_EQ(view.currentIndex(), 1);
    EXPECT_EQ(selection.count(), 0);
}

// One long walk through a track's rack in which each block starts from the order the block before
// it left, so steps cannot be moved or dropped on their own. The clip's rack comes last.
TEST_F(RackPanel, TrackAndClipRacksFilledFromTheMenusReorderedAndMixed)
{
    Multitrack m = multitrack();
    session->setActiveItem(m.item);
    attachPanel();
    auto *hint = panel->contentWidget()->findChild<QLabel *>(QStringLiteral("rackHint"));
    EXPECT_EQ(hint->text(), QStringLiteral("Select a track to see its effects."));
    // A session is active but has no active track yet, so there is no rack to show; the slots are
    // disabled and the hint says what to do.
    EXPECT_FALSE(rackView()->isEnabled());

    // The track is chosen after attaching, which shows that the panel follows the selection
    // without being attached again.
    m.item->selection()->setActiveTrack(m.track);
    ASSERT_TRUE(panel->target());
    EXPECT_EQ(panel->target()->kind(), RackKind::Track);
    // Append through an empty slot's menu, then insert before the first through a slot's menu.
    choose(QStringLiteral("rack.insert.compressor"));
    QTest::mouseClick(rackView(), Qt::LeftButton, {}, rowPoint(0));
    choose(QStringLiteral("rack.insert.deEsser"));
    QTest::mouseClick(rackView(), Qt::LeftButton, {}, rowPoint(1));
    choose(QStringLiteral("rack.insert.parametricEq"));
    // The slot menu offers its effects under the same rack.insert names as the empty slot's menu,
    // but puts the choice in front of slot 0. The rack goes from compressor, deEsser to
    // parametricEq, compressor, deEsser.
    execMenu(panel->buildSlotMenu(0), {});
    // The lambda returns a copy read from the model at the time of the call, so a check never
    // looks at a rack from before the last edit.
    auto rackOf = [&] { return m.model()->data()->track(m.track)->rack; };
    EXPECT_EQ(effectsOf(rackOf()),
              (QStringList{QStringLiteral("parametricEq"), QStringLiteral("compressor"), QStringLiteral("deEsser")}));
    EXPECT_EQ(ui::bus::lastEffect.value(&state, QString()), QStringLiteral("parametricEq"));
    auto *applyLast = panel->findChild<QAction *>(QStringLiteral("effects.applyLast"));
    EXPECT_EQ(applyLast->text(), QStringLiteral("Apply Last Effect (Parametric Equalizer)"));

    // Move Up on the first slot is disabled; Move Down keeps the moved effect selected.
    QMenu *menu = panel->buildSlotMenu(0);
    EXPECT_FALSE(menu->findChild<QAction *>(QStringLiteral("rack.slot.moveUp"))->isEnabled());
    choose(QStringLiteral("rack.slot.moveDown"));
    // From parametricEq, compressor, deEsser the first two change places. The current index
    // becomes 1 because it follows the moved effect, not the row.
    execMenu(panel->buildSlotMenu(0), {});
    EXPECT_EQ(effectsOf(rackOf()).at(1), QStringLiteral("parametricEq"));
    EXPECT_EQ(rackView()->currentIndex(), 1);
    // A drag in the view: slot 3 to the top.
    QTest::mousePress(rackView(), Qt::LeftButton, {}, rowPoint(2));
    // The drag starts in row 2 (y = 55) and ends at y = 2, nearest to the line at the very top, so
    // deEsser goes from index 2 to 0 and the other two move down.
    QTest::mouseMove(rackView(), rowPoint(1));
    QTest::mouseMove(rackView(), QPoint(100, 2));
    QTest::mouseRelease(rackView(), Qt::LeftButton, {}, QPoint(100, 2));
    EXPECT_EQ(effectsOf(rackOf()),
              (QStringList{QStringLiteral("deEsser"), QStringLiteral("compressor"), QStringLiteral("parametricEq")}));

    // Bypass by the power icon; replacing with itself changes nothing.
    QTest::mouseClick(rackView(), Qt::LeftButton, {}, QPoint(30, 11));
    EXPECT_TRUE(rackOf().effects.at(0).bypass);
    const int steps = m.model()->historyIndex();
    // Choosing the effect the slot already holds is answered with false and, as the unchanged
    // history index shows, adds no empty undo step.
    EXPECT_FALSE(panel->replaceEffect(0, QStringLiteral("deEsser")));
    EXPECT_EQ(m.model()->historyIndex(), steps);

    // The mix of the current slot, one gesture.
    rackView()->setCurrentIndex(1);
    auto *mix = panel->contentWidget()->findChild<ui::SliderRow *>(QStringLiteral("rackMix"));
    ASSERT_TRUE(mix->isEnabled());
    const int mixSteps = m.model()->historyIndex();
    // The press lands on the handle itself, so the drag starts from the value shown. Only x
    // changes on the way to the middle of the groove.
    const QPoint grip = mix->handleCenter().toPoint();
    const QPoint half(mix->grooveRect().center().x(), grip.y());
    QTest::mousePress(mix, Qt::LeftButton, {}, grip);
    // Multiplying before dividing makes the fourth move land exactly on the goal: a distance of 60
    // pixels gives 15, 30, 45 and 60.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(mix, grip + (half - grip) * step / 4);
    QTest::mouseRelease(mix, Qt::LeftButton, {}, half);
    // The middle of the groove stands for 0.5. The tolerance is there because the mouse moves in
    // whole pixels.
    EXPECT_NEAR(rackOf().effects.at(1).wetDry, 0.5, 0.03);
    EXPECT_EQ(m.model()->historyIndex(), mixSteps + 1);
    EXPECT_EQ(m.model()->undoText(), QStringLiteral("Effect Mix"));

    // A gain drag is one undo step named after the row.
    auto *input = panel->contentWidget()->findChild<ui::SliderRow *>(QStringLiteral("rackInputGain"));
    const int before = m.model()->historyIndex();
    const QPoint from = input->handleCenter().toPoint();
    QTest::mousePress(input, Qt::LeftButton, {}, from);
    // Four moves to 10, 20, 30 and 40 pixels must merge into one undo step. Only the sign of the
    // gain is checked, as the decibels per pixel depend on the width of the row.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(input, from + QPoint(10 * step, 0));
    QTest::mouseRelease(input, Qt::LeftButton, {}, from + QPoint(40, 0));
    EXPECT_EQ(m.model()->historyIndex(), before + 1);
    EXPECT_EQ(m.model()->undoText(), QStringLiteral("Rack Input Gain"));
    EXPECT_GT(rackOf().inputGainDb, 0.0);

    // A clip selected: the tabs and the label follow it.
    m.item->selection()->setClips({m.clip});
    // Scope 0 is the clip tab and 1 the track tab. The active track stays set while the clip is
    // selected, so clearing the clips brings the panel back to scope 1.
    EXPECT_EQ(panel->scope(), 0);
    ASSERT_TRUE(panel->target());
    EXPECT_EQ(panel->target()->kind(), RackKind::Clip);
    auto *label = panel->contentWidget()->findChild<QLabel *>(QStringLiteral("rackTarget"));
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Clip: "))) << label->text().toStdString();
    // On a rack the last effect is inserted, not run, so there is no job to number and the answer
    // is -1 although it worked; the clip's rack proves it. On an open file the same call returns a
    // job above 0.
    EXPECT_EQ(panel->applyLastEffect(), -1);
    EXPECT_EQ(effectsOf(m.model()->data()->clip(m.clip)->rack), QStringList{QStringLiteral("parametricEq")});
    m.item->selection()->setClips({});
    EXPECT_EQ(panel->scope(), 1);
}

// An effect opened from the menus is the last effect at once; Apply Last Effect runs it with
// the settings it was last applied with, not with controls moved in a window closed unapplied.
TEST_F(RackPanel, ApplyLastEffectRunsTheLastOpenedEffectWithItsAppliedSettings)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is missing";
    services::WaveItem *wave = openTone();
    session->setActiveItem(wave);
    attachPanel();
    const auto peak = [&] {
        // Only channel 0 is measured, by its largest absolute sample, which is enough for a level
        // change.
        const core::AudioBuffer buffer = samples(wave);
        double most = 0.0;
        for (core::Frames i = 0; i < buffer.frames; ++i)
            most = std::max(most, double(std::fabs(buffer.channel(0)[i])));
        return most;
    };
    ASSERT_NEAR(peak(), 0.25, 1e-6);
    auto *applyLast = panel->findChild<QAction *>(QStringLiteral("effects.applyLast"));
    auto *showLast = panel->findChild<QAction *>(QStringLiteral("effects.showLast"));
    ASSERT_TRUE(applyLast && showLast);
    // Opens an effect, types one parameter and presses the named button. As a lambda without a
    // result it can use ASSERT, but a failure leaves only the lambda.
    const auto openTyped = [&](const char *effect, const char *parameter, const char *value, const char *button) {
        ASSERT_TRUE(openEffect(withState(), QLatin1String(effect)));
        // The window goes away by itself after the button, so it is held by a QPointer that turns
        // null at that moment. The long wait below covers the Apply case, where an effect has to
        // run first.
        QPointer<QWidget> editor = findEffectWindow(QStringLiteral("effectDialog.") + QLatin1String(effect), wave);
        ASSERT_TRUE(editor);
        auto *row = editor->findChild<ui::SliderRow *>(QStringLiteral("param.") + QLatin1String(parameter));
        ASSERT_TRUE(row);
        typeRackValue(row, QLatin1String(value));
        QTest::mouseClick(editor->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.isNull(); }, 30000));
    };

    ASSERT_TRUE(openEffect(withState(), QStringLiteral("parametricEq")));
    EXPECT_EQ(ui::bus::lastEffect.value(&state, QString()), QStringLiteral("parametricEq")) << "opened is enough";
    EXPECT_EQ(applyLast->text(), QStringLiteral("Apply Last Effect (Parametric Equalizer)"));
    EXPECT_EQ(showLast->text(), QStringLiteral("Show Last Effect (Parametric Equalizer)..."));
    EXPECT_TRUE(applyLast->isEnabled() && showLast->isEnabled());
    // The window is deleted without its buttons, so nothing has been applied when the numbered
    // steps begin.
    delete findEffectWindow(QStringLiteral("effectDialog.parametricEq"), wave);

    openTyped("amplify", "gain", "-6", "effectApply");
    // 0.25 at -6 dB: 0.25 * 10^(-6/20).
    EXPECT_NEAR(peak(), 0.25 * std::pow(10.0, -6.0 / 20.0), 1e-5);
    // Taken after the applied -6 dB. Both windows closed below must leave the history alone, or
    // the steps + 1 expected at the end would not hold.
    const int steps = wave->document()->historyIndex();
    openTyped("parametricEq", "outputGain", "12", "effectClose");
    EXPECT_EQ(applyLast->text(), QStringLiteral("Apply Last Effect (Parametric Equalizer)"));
    // Opening Amplify makes it the last effect again, while the -20 typed here is dropped with the
    // window. The level then tells the two settings apart: -6 dB twice leaves about 0.0628,
    // whereas -6 and -20 dB would leave about 0.0125.
    openTyped("amplify", "gain", "-20", "effectClose");
    EXPECT_EQ(applyLast->text(), QStringLiteral("Apply Last Effect (Amplify)"));

    const int job = panel->applyLastEffect();
    ASSERT_GT(job, 0);
    ASSERT_TRUE(session->waitFor(job, 30000).ok);
    EXPECT_EQ(wave->document()->historyIndex(), steps + 1);
    EXPECT_EQ(wave->document()->undoText(), QStringLiteral("Amplify"));
    // The applied -6 dB again, not the -20 dB left in the closed window: -12 dB in all.
    EXPECT_NEAR(peak(), 0.25 * std::pow(10.0, -12.0 / 20.0), 1e-5);
}

TEST_F(RackPanel, AFullRackRefusesTheSeventeenthEffect)
{
    Multitrack m = multitrack();
    session->setActiveItem(m.item);
    m.item->selection()->setActiveTrack(m.track);
    attachPanel();
    // Index 99 lies past the end of the rack and is accepted for each of the 16 insertions.
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(panel->insertEffect(QStringLiteral("compressor"), 99), 0u) << i;
    EXPECT_FALSE(panel->buildSlotMenu(0)->findChild<QMenu *>()->isEnabled()) << "Insert Before";
    // Earlier messages are dropped so that the first entry read below comes from the refused
    // attempts.
    messages.clear();
    choose(QStringLiteral("rack.insert.deEsser"));
    // The refusal is tried in two ways: from the view, at the right end of the last filled row,
    // and by a direct insertEffect(), which answers 0 instead of an instance id.
    QTest::mouseClick(rackView(), Qt::LeftButton, {}, rowPoint(15, rackView()->width() - 5));
    EXPECT_EQ(panel->insertEffect(QStringLiteral("deEsser"), -1), 0u);
    EXPECT_EQ(messages.value(0), QStringLiteral("The rack is full (16 effects)."));
    EXPECT_EQ(m.model()->data()->track(m.track)->rack.effects.size(), 16);
    // With the rack full, canUseEffect() also says no, so it takes the room in the rack into
    // account as well as the effect.
    EXPECT_FALSE(canUseEffect(withState(), QStringLiteral("deEsser")));
}

TEST_F(RackPanel, PresetsAreSavedLoadedAndDeleted)
{
    Multitrack m = multitrack();
    session->setActiveItem(m.item);
    m.item->selection()->setActiveTrack(m.track);
    attachPanel();
    panel->insertEffect(QStringLiteral("compressor"), -1);
    panel->insertEffect(QStringLiteral("deEsser"), -1);
    model::EffectRack withGain = m.model()->data()->track(m.track)->rack;
    // Only the gain differs in this copy. It goes in through setRackOptions() before saving, so
    // the preset has a gain to bring back later.
    withGain.outputGainDb = -3.0;
    panel->target()->setRackOptions(withGain);
    // The typed name has blanks on both sides; the preset is stored as "Voice", so the name is
    // trimmed on saving.
    test::EffectsHooks::answerText(QStringLiteral("  Voice  "));
    choose(QStringLiteral("rack.preset.save"));
    execMenu(panel->buildPresetsMenu(), {});
    model::EffectRack stored;
    ASSERT_TRUE(session->presetStore()->findRackPreset(QStringLiteral("Voice"), &stored));

    // The user's presets follow the factory ones, after a separator; only they can be deleted.
    QMenu *menu = panel->buildPresetsMenu();
    const QList<QAction *> actions = menu->actions();
    int voice = -1;
    for (int i = 0; i < actions.size(); ++i)
        if (actions.at(i)->objectName() == QStringLiteral("rack.preset.load.Voice"))
            voice = i;
    // Above 0, not merely found, because the next line reads the entry just before it.
    ASSERT_GT(voice, 0);
    EXPECT_TRUE(actions.at(voice - 1)->isSeparator());
    // findChildren() also searches submenus, where the delete actions are. The lambda is called on
    // the spot so that the list can be const.
    const QStringList deletable = [&] {
        QStringList names;
        for (QAction *a : menu->findChildren<QAction *>())
            if (a->objectName().startsWith(QStringLiteral("rack.preset.delete.")))
                names.append(a->objectName());
        return names;
    }();
    EXPECT_EQ(deletable, QStringList{QStringLiteral("rack.preset.delete.Voice")});

    // Loaded on the other track as one undo step, with the preset's gains; its bypass stays.
    m.item->selection()->setActiveTrack(m.otherTrack);
    model::EffectRack other = m.model()->data()->track(m.otherTrack)->rack;
    // The other track's rack is bypassed first, so a load that copied the preset's own bypass
    // would be noticed. The step count is read after this edit and covers the load alone.
    other.bypass = true;
    panel->target()->setRackOptions(other);
    const int steps = m.model()->historyIndex();
    choose(QStringLiteral("rack.preset.load.Voice"));
    execMenu(panel->buildPresetsMenu(), {});
    const model::EffectRack loaded = m.model()->data()->track(m.otherTrack)->rack;
    EXPECT_EQ(effectsOf(loaded), (QStringList{QStringLiteral("compressor"), QStringLiteral("deEsser")}));
    EXPECT_EQ(loaded.outputGainDb, -3.0);
    EXPECT_TRUE(loaded.bypass);
    EXPECT_EQ(m.model()->historyIndex(), steps + 1);
    EXPECT_EQ(m.model()->undoText(), QStringLiteral("Load Rack Preset"));

    choose(QStringLiteral("rack.preset.delete.Voice"));
    QMenu *again = panel->buildPresetsMenu();
    // The delete submenu is run in place of the whole menu; it is the first QMenu found among the
    // children.
    execMenu(again->findChild<QMenu *>(), {});
    EXPECT_FALSE(session->presetStore()->findRackPreset(QStringLiteral("Voice"), &stored));
}

// In a column narrower than the rack, as a small window leaves one, the process box keeps
// its longest choice whole ("Selection Only" was cut to what eight letters take) and the
// panel scrolls to it.
TEST_F(RackPanel, TheProcessChoiceStaysWholeInANarrowColumn)
{
    services::WaveItem *wave = openTone(1);
    ASSERT_TRUE(wave);
    session->setActiveItem(wave);
    attachPanel();
    QWidget *shown = panel->widget();
    // Shows the widget for Qt without putting a window on the screen: it is laid out and counts as
    // visible, which the check on the process box needs.
    shown->setAttribute(Qt::WA_DontShowOnScreen);
    shown->resize(130, 400);
    shown->show();
    auto *process = panel->contentWidget()->findChild<QComboBox *>(QStringLiteral("rackProcess"));
    ASSERT_TRUE(process && process->isVisible());
    for (const int choice : {0, 1}) {
        process->setCurrentIndex(choice);
        // Layout may settle only after some events have run, so the condition is retried for up to
        // two seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            QStyleOptionComboBox option;
            option.initFrom(process);
            // initFrom() fills in only what every widget has, such as rectangle, state and font.
            // The text has to be set by hand, and the width compared is that of the edit field,
            // which leaves out the frame and the arrow.
            option.currentText = process->currentText();
            const QRect field = process->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, process);
            return process->fontMetrics().horizontalAdvance(process->currentText()) <= field.width();
        }, 2000)) << process->currentText().toStdString() << " in a box " << process->width() << " wide";
    }
    shown->hide();
}

TEST_F(RackPanel, ADeclinedLoadOnAFileRackLeavesItAsItWas)
{
    services::WaveItem *wave = openTone();
    session->setActiveItem(wave);
    attachPanel();
    panel->insertEffect(QStringLiteral("compressor"), -1);
    ASSERT_TRUE(session->presetStore()->saveRackPreset(QStringLiteral("Two"), threeEffects()).ok);
    model::EffectRack before = panel->target()->rack();
    // Button 1 is the refusal. The last check makes sure a question was really asked, so that the
    // false result cannot come from something else, such as a preset that was not found.
    test::EffectsHooks::answer = [](QDialog *) { return QStringLiteral("messageButton1"); };
    EXPECT_FALSE(panel->loadRackPreset(QStringLiteral("Two")));
    EXPECT_EQ(panel->target()->rack(), before);
    EXPECT_FALSE(test::EffectsHooks::asked.isEmpty());
}

TEST_F(RackPanel, EditorRequestsAreServedOnceEvenBeforeAttaching)
{
    Multitrack m = multitrack();
    session->setActiveItem(m.item);
    // The effect is added through a target of its own, deleted at once; the instance stays in the
    // session and key still names it.
    RackTarget *target = makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
    const quint64 key = target->addEffect(QStringLiteral("compressor"), {}, -1, {});
    delete target;
    // The scope names the rack and key the instance in it. No track is made active here, so the
    // editor is found by this text and not by the selection.
    ui::bus::openEffectEditorScope.set(&state, QStringLiteral("track:%1").arg(m.track));
    ui::bus::openEffectEditor.set(&state, key);
    attachPanel();
    EXPECT_EQ(effectWindows().size(), 1);
    // Reading with a default of 1 tells a request reset to 0 from a value that was never set. The
    // reset is what keeps a request from being served twice.
    EXPECT_EQ(ui::bus::openEffectEditor.value(&state, 1), 0u);
    // This time the panel is already attached and reacts as the value is set; the scope is still
    // the one from before.
    ui::bus::openEffectEditor.set(&state, key);
    EXPECT_EQ(effectWindows().size(), 1) << "the open window is raised";
    EXPECT_EQ(ui::bus::openEffectEditor.value(&state, 1), 0u);
}
