// The clip properties, colour and recording dialogs: filled from the model, applied as one
// undo step, and checked on the session and in the settings; the controller's commands run
// them through the dialog hook.

#include "MultitrackFixture.h"

#include "ui/kit/ColorPicker.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/MultitrackDialogs.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSpinBox>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

// Works the dialogs through their child widgets, found by object name, and reads the outcome back
// from the session model, the preferences and the controller. ClipRig supplies a session with one
// track and one clip. Tests either call apply() themselves or trigger a controller action while an
// execDialog hook fills the dialog and returns Accepted. The dialog hooks outlive a single call,
// so each test that sets one puts it back to null. The constant is one second in frames at the
// fixture's default rate of 48000.
constexpr core::Frames kDialogSecond = 48000;

// The base fixture is built first, without an engine, so its session and controller already exist
// when this constructor adds to them.
struct ClipRig : MultitrackFixture {
    services::SessionItem *item = nullptr;
    core::Id clip = 0;

    ClipRig() : MultitrackFixture(false)
    {
        item = newSession(1);
        // Start 1 s and length 4 s, so the clip covers frames 48000 to 240000. The fade limit of
        // 4.0 and the stretched length of 6 s expected further down follow from these numbers.
        clip = addClip(item, 0, kDialogSecond, 4 * kDialogSecond);
    }
    model::Session &model() const { return *item->session(); }
    // Looks the clip up again on each call, so a read after apply() or undo() gives the model's
    // current data. The clip must exist, as the pointer is dereferenced unchecked.
    const model::Clip &clipData() const { return *model().data()->clip(clip); }
    template <typename T>
    static T *field(QDialog &dialog, const char *name)
    {
        T *found = dialog.findChild<T *>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT: gtest's fatal assertions return void and don't compile in a
        // function that returns a value.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

} // namespace

TEST(ClipPropertiesDialog, AppliesEveryChangeAsOneStep)
{
    ClipRig rig;
    // Copied before the dialog applies, since the undo at the end is checked against it.
    const QString oldName = rig.clipData().name;
    ClipPropertiesDialog dialog(rig.controller.get(), rig.clip);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("multitrack.clipProperties"));
    EXPECT_EQ(ClipRig::field<QLineEdit>(dialog, "clipStart")->text(), rig.controller->formatTime(kDialogSecond));
    // A fade can be as long as the clip: 192000 frames / 48000 = 4.0 s.
    EXPECT_EQ(ClipRig::field<QDoubleSpinBox>(dialog, "clipFadeIn")->maximum(), 4.0);

    ClipRig::field<QLineEdit>(dialog, "clipName")->setText(QStringLiteral("Take 3"));
    auto *color = ClipRig::field<QComboBox>(dialog, "clipColor");
    color->setCurrentIndex(3);
    ClipRig::field<QDoubleSpinBox>(dialog, "clipGain")->setValue(-6.0);
    // Chosen to show how a fraction is split: -2.5 becomes -2 semitones and -50 cents, cut towards
    // zero, not -3 and +50.
    ClipRig::field<QDoubleSpinBox>(dialog, "clipPitch")->setValue(-2.5);
    ClipRig::field<QDoubleSpinBox>(dialog, "clipFadeIn")->setValue(0.5);
    ClipRig::field<QComboBox>(dialog, "clipFadeInCurve")->setCurrentIndex(2);
    ClipRig::field<QLineEdit>(dialog, "clipStart")->setText(rig.controller->formatTime(3 * kDialogSecond));
    // The stretch box is left alone here, so the typed length takes effect; the stretch test below
    // covers the other case.
    ClipRig::field<QLineEdit>(dialog, "clipLength")->setText(rig.controller->formatDuration(2 * kDialogSecond));
    ClipRig::field<QCheckBox>(dialog, "clipMute")->setChecked(true);
    // Ticked together with a new start and length: the lock must not keep out the other edits of
    // the same apply().
    ClipRig::field<QCheckBox>(dialog, "clipLock")->setChecked(true);
    // Read after the widgets are filled and right before apply(), so the difference counts the
    // steps made by apply() alone.
    const int steps = rig.model().historyIndex();
    dialog.apply();
    EXPECT_EQ(rig.model().historyIndex(), steps + 1);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Clip Properties"));
    const model::Clip &c = rig.clipData();
    EXPECT_EQ(c.name, QStringLiteral("Take 3"));
    EXPECT_EQ(c.color, ui::Theme::labelColor(3).name(QColor::HexRgb));
    EXPECT_EQ(c.gainDb, -6.0);
    EXPECT_EQ(c.pitchSemitones, -2.0);
    EXPECT_NEAR(c.pitchCents, -50.0, 1e-9);
    // 0.5 s in the box is 24000 frames.
    EXPECT_EQ(c.fadeIn.length, kDialogSecond / 2);
    EXPECT_EQ(c.fadeIn.curve, model::FadeCurve::Cosine);
    EXPECT_EQ(c.start, 3 * kDialogSecond);
    EXPECT_EQ(c.length, 2 * kDialogSecond);
    EXPECT_TRUE(c.mute);
    EXPECT_TRUE(c.locked);
    // One undo brings back both start and name, which shows that the edits were grouped and not
    // merely labelled alike.
    ASSERT_TRUE(rig.model().undo());
    EXPECT_EQ(rig.clipData().start, kDialogSecond);
    EXPECT_EQ(rig.clipData().name, oldName);
}

TEST(ClipPropertiesDialog, LeavesUntouchedValuesExactlyAsTheyWere)
{
    ClipRig rig;
    model::Fade fade;
    // 12345 frames are 257.1875 ms, not a whole number of milliseconds, so a length written back
    // from rounded seconds would differ.
    fade.length = 12345;
    ASSERT_TRUE(rig.model().setClipFadeIn(rig.clip, fade));
    // Lies below the gain box's floor of -96, so the box cannot show the stored value and apply()
    // must not write the shown one back.
    ASSERT_TRUE(rig.model().setClipGain({rig.clip}, -144.0));
    ASSERT_TRUE(rig.model().setClipColor({rig.clip}, QStringLiteral("#123456")));
    {
        ClipPropertiesDialog dialog(rig.controller.get(), rig.clip);
        EXPECT_EQ(ClipRig::field<QDoubleSpinBox>(dialog, "clipGain")->value(), -96.0) << "-inf shows as the floor";
        auto *color = ClipRig::field<QComboBox>(dialog, "clipColor");
        EXPECT_EQ(color->currentIndex(), color->count() - 1) << "a colour of no label is an extra item";
        EXPECT_EQ(color->currentData().toString(), QStringLiteral("#123456"));
        // Under 0.6 ms of change keeps the exact old fade length.
        auto *fadeIn = ClipRig::field<QDoubleSpinBox>(dialog, "clipFadeIn");
        // 0.0004 s is about 19 frames at 48000, small enough to count as no edit.
        fadeIn->setValue(fadeIn->value() + 0.0004);
        const int steps = rig.model().historyIndex();
        dialog.apply();
        EXPECT_EQ(rig.model().historyIndex(), steps) << "nothing changed, no step";
    }
    // The model still holds -144, although the box showed -96 when apply() ran.
    EXPECT_EQ(rig.clipData().gainDb, -144.0);
    EXPECT_EQ(rig.clipData().fadeIn.length, 12345);
    EXPECT_EQ(rig.clipData().color, QStringLiteral("#123456"));

    // The box at its floor silences a clip at -10 dB.
    ASSERT_TRUE(rig.model().setClipGain({rig.clip}, -10.0));
    // A new dialog, because the widgets are filled when it is built and the gain has changed since
    // the first one.
    ClipPropertiesDialog dialog(rig.controller.get(), rig.clip);
    ClipRig::field<QDoubleSpinBox>(dialog, "clipGain")->setValue(-96.0);
    dialog.apply();
    // Here the box was really moved, from -10 to its floor, so the floor is stored as -144.
    // Untouched and moved boxes at -96 thus take different paths.
    EXPECT_EQ(rig.clipData().gainDb, -144.0);
}

TEST(ClipPropertiesDialog, StretchWinsOverLengthAndALockedClipStillMoves)
{
    ClipRig rig;
    // Locked before the dialog is built, so its lock box starts ticked and apply() has to move and
    // stretch a locked clip, then leave it locked.
    ASSERT_TRUE(rig.model().setClipLocked({rig.clip}, true));
    ClipPropertiesDialog dialog(rig.controller.get(), rig.clip);
    ClipRig::field<QDoubleSpinBox>(dialog, "clipStretch")->setValue(150.0);
    // Conflicts with the stretch on purpose: 150 % of 4 s gives 6 s, while this field asks for 1 s
    // and loses.
    ClipRig::field<QLineEdit>(dialog, "clipLength")->setText(rig.controller->formatDuration(kDialogSecond));
    ClipRig::field<QLineEdit>(dialog, "clipStart")->setText(rig.controller->formatTime(2 * kDialogSecond));
    ClipRig::field<QLineEdit>(dialog, "clipName")->setText(QStringLiteral("not a time"));
    dialog.apply();
    EXPECT_EQ(rig.clipData().stretch, 1.5);
    EXPECT_EQ(rig.clipData().length, 6 * kDialogSecond) << "only the stretch applies";
    EXPECT_EQ(rig.clipData().start, 2 * kDialogSecond);
    EXPECT_TRUE(rig.clipData().locked) << "locked again as the box says";
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Clip Properties"));

    // A start that does not read is ignored; the rest still applies.
    ClipPropertiesDialog again(rig.controller.get(), rig.clip);
    ClipRig::field<QLineEdit>(again, "clipStart")->setText(QStringLiteral("soon"));
    ClipRig::field<QCheckBox>(again, "clipMute")->setChecked(true);
    again.apply();
    EXPECT_EQ(rig.clipData().start, 2 * kDialogSecond);
    EXPECT_TRUE(rig.clipData().mute);
}

TEST(ClipPropertiesDialog, TheCommandRunsItThroughTheHook)
{
    ClipRig rig;
    rig.item->selection()->setClips({rig.clip});
    // The command works on the selected clip, and QAction::trigger() does nothing on a disabled
    // action, so the action states are refreshed after selecting.
    rig.controller->updateActions();
    ui::panels::dialogHooks().execDialog = [](QDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("clipName"))->setText(QStringLiteral("Hooked"));
        // Accepted is what makes the command apply the dialog; the new name would not reach the
        // clip otherwise.
        return int(QDialog::Accepted);
    };
    rig.controller->action(QStringLiteral("multitrack.clip.properties"))->trigger();
    ui::panels::dialogHooks().execDialog = nullptr;
    EXPECT_EQ(rig.clipData().name, QStringLiteral("Hooked"));
}

TEST(ColorDialog, PicksACustomColourForTheMenus)
{
    ColorDialog dialog(ui::Theme::labelColor(8));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("multitrack.colorPicker"));
    EXPECT_EQ(dialog.color(), ui::Theme::labelColor(8));
    dialog.findChild<ui::ColorPicker *>(QStringLiteral("colorPicker"))->setColor(QColor(QStringLiteral("#a1b2c3")));
    EXPECT_EQ(dialog.color().name(), QStringLiteral("#a1b2c3"));

    // The colour menus' custom entry applies what the dialog returns.
    ClipRig rig;
    const core::Id track = MultitrackFixture::trackId(rig.item, 0);
    ui::panels::dialogHooks().execDialog = [](QDialog *d) {
        d->findChild<ui::ColorPicker *>(QStringLiteral("colorPicker"))->setColor(QColor(QStringLiteral("#102030")));
        return int(QDialog::Accepted);
    };
    // findChild searches submenus too, so the entry is found at whatever depth the colour menu
    // sits.
    ui::panels::dialogHooks().chooseMenuAction = [](QMenu *menu) { return menu->findChild<QAction *>(QStringLiteral("color.custom")); };
    QMenu menu;
    rig.controller->fillTrackMenu(&menu, track);
    // Runs both hooks in turn: the first picks the custom entry, which opens the colour dialog,
    // and the second answers that dialog. Both must stay set until this returns.
    ui::panels::execMenu(&menu, QPoint());
    ui::panels::dialogHooks().execDialog = nullptr;
    ui::panels::dialogHooks().chooseMenuAction = nullptr;
    EXPECT_EQ(rig.model().data()->track(track)->color, QStringLiteral("#102030"));
}

TEST(RecordOptionsDialog, StoresRollsInSettingsAndTheCountInInTheSession)
{
    ClipRig rig;
    {
        RecordOptionsDialog dialog(rig.controller.get());
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Pre-Roll and Count-In"));
        EXPECT_EQ(ClipRig::field<QDoubleSpinBox>(dialog, "recordPreRoll")->value(), 2.0);
        ClipRig::field<QDoubleSpinBox>(dialog, "recordPreRoll")->setValue(3.5);
        ClipRig::field<QDoubleSpinBox>(dialog, "recordPostRoll")->setValue(1.0);
        ClipRig::field<QSpinBox>(dialog, "recordCountIn")->setValue(2);
        ClipRig::field<QCheckBox>(dialog, "recordPunch")->setChecked(true);
        ClipRig::field<QCheckBox>(dialog, "recordLoopTakes")->setChecked(true);
        // Sends the values to three places: the rolls to the preferences, the punch and loop flags
        // to the controller, the count-in to the session.
        dialog.apply();
    }
    EXPECT_EQ(rig.session->preferences()->preRoll(), 3.5);
    EXPECT_EQ(rig.session->preferences()->postRoll(), 1.0);
    // Opens settings.ini in the fixture's own folder, so the key name is checked as well as the
    // value.
    QSettings file(rig.data.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("playback/preRoll")).toDouble(), 3.5);
    EXPECT_TRUE(rig.controller->punch());
    EXPECT_TRUE(rig.controller->loopRecord());
    EXPECT_EQ(rig.model().data()->settings.metronome.countInBars, 2);
    // Only the count-in is session data, so the undo step carries the metronome's name.
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Metronome Settings"));

    // Through the command; the toggles show the flags afterwards.
    ui::panels::dialogHooks().execDialog = [](QDialog *d) {
        // Punch is still on from the first dialog, so clearing it proves that the command applied
        // this one.
        d->findChild<QCheckBox *>(QStringLiteral("recordPunch"))->setChecked(false);
        return int(QDialog::Accepted);
    };
    rig.controller->action(QStringLiteral("multitrack.recordOptions"))->trigger();
    ui::panels::dialogHooks().execDialog = nullptr;
    EXPECT_FALSE(rig.controller->punch());
    EXPECT_FALSE(rig.controller->action(QStringLiteral("multitrack.punch"))->isChecked());
}
