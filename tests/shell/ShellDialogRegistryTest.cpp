// Dialogs opened by id, the session dialogs' results, the theme and the bridge to the
// multitrack view.
#include "ShellFixture.h"

#include "model/Session.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "ui/dialogs/ExportSettingsDialog.h"
#include "ui/dialogs/PreferencesDialog.h"
#include "ui/editor/ViewCommands.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UiState.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/editor/WaveView.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/TrackView.h"
#include "ui/panels/framework/ExportSpecJson.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>

#include <type_traits>

namespace cv::test {

namespace {

// Collects the Qt warnings written while it lives.
class WarningLog
{
public:
    // A Qt message handler is a plain function without a user pointer, so the lines are kept in a
    // static member. They are cleared here, which means that two logs alive at once would share
    // one list and the second would wipe what the first had collected.
    WarningLog() { s_lines.clear(); m_previous = qInstallMessageHandler(&WarningLog::handle); }
    // Puts back the handler that was in place before, so logs must end in the reverse order of
    // their creation.
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    const QStringList &lines() const { return s_lines; }

private:
    // Messages of other types are dropped, and nothing is passed on to the previous handler while
    // the log lives.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtWarningMsg)
            s_lines.append(text);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(ShellTest, OpenDialogResolvesIdsAndPrefixes)
{
    makeWindow();
    QString page;
    // The handler is given each dialog that is run and its return value stands for the dialog's
    // result. It notes the page for Preferences only, so page stays empty for the other dialogs,
    // and it rejects them all so that no case changes a setting for the next.
    onDialog = [&page](QDialog *dialog) {
        if (auto *preferences = qobject_cast<ui::PreferencesDialog *>(dialog))
            page = preferences->currentPage();
        return int(QDialog::Rejected);
    };
    // What one id must lead to. An empty dialogs list means that nothing is run, and an empty
    // warning means that nothing is logged.
    struct Case {
        const char *id;
        QStringList dialogs; // object names of the dialogs run
        QString page;
        QString warning;
    };
    const QString noDialog = QStringLiteral("MainWindow::openDialog: no dialog is registered for \"%1\"");
    // The part after "preferences/" picks the page, and a missing or unknown one falls back to
    // "general". Ids are case-sensitive, so "Preferences" is unknown, and "effect:" without a name
    // counts as unknown too. The last two ids are known but need a session, so they give neither a
    // dialog nor a warning.
    const Case cases[] = {
        {"preferences", {"preferencesDialog"}, "general", {}},
        {"preferences/", {"preferencesDialog"}, "general", {}},
        {"preferences/appearance", {"preferencesDialog"}, "appearance", {}},
        {"preferences/nothing", {"preferencesDialog"}, "general", {}},
        {"about", {"aboutDialog"}, {}, {}},
        {"shortcuts", {"shortcutEditorDialog"}, {}, {}},
        {"exportSettings", {"exportSettingsDialog"}, {}, {}},
        {"newAudioFile", {"newAudioFileDialog"}, {}, {}},
        {"Preferences", {}, {}, noDialog.arg(QStringLiteral("Preferences"))},
        {"no.such.dialog", {}, {}, noDialog.arg(QStringLiteral("no.such.dialog"))},
        {"effect:", {}, {}, noDialog.arg(QStringLiteral("effect:"))},
        {"sessionProperties", {}, {}, {}}, // no session: nothing, silently
        {"metronome", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Both outlive the round and would otherwise carry the previous case's result into this
        // one. The log is created inside the loop for the same reason.
        dialogs.clear();
        page.clear();
        WarningLog log;
        window->openDialog(QLatin1String(c.id));
        EXPECT_EQ(dialogs, c.dialogs);
        EXPECT_EQ(page, c.page);
        // An unknown id must log its warning exactly once, and a known one nothing at all.
        EXPECT_EQ(log.lines(), c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
    }
}

TEST_F(ShellTest, EffectWithNothingToActOnSaysSo)
{
    // With nothing open, even a known effect is refused with a toast, and the last effect stays
    // unset: get() returns an empty optional, not an empty string.
    makeWindow();
    window->openDialog(QStringLiteral("effect:amplify"));
    EXPECT_EQ(window->lastToast(), QStringLiteral("This effect has nothing to act on right now."));
    EXPECT_FALSE(ui::bus::lastEffect.get(window->uiState()).has_value());

    ASSERT_TRUE(window->session()->newFile({}).ok);
    // lastToast() keeps its text until the next toast, and the refusal above left the very text
    // expected below. The marker text makes sure that the message comes from the call that
    // follows.
    window->showToast(QStringLiteral("before"));
    window->openDialog(QStringLiteral("effect:no-such-effect"));
    EXPECT_EQ(window->lastToast(), QStringLiteral("This effect has nothing to act on right now."));
    window->showToast(QStringLiteral("before"));
    window->openDialog(QStringLiteral("effect:amplify"));
    // The marker is still there, so this time no toast was shown.
    EXPECT_EQ(window->lastToast(), QStringLiteral("before"));
    // A window resulted: it is the last effect.
    EXPECT_EQ(ui::bus::lastEffect.value(window->uiState(), QString()), QStringLiteral("amplify"));
}

TEST_F(ShellTest, ExportSettingsWriteTheBatchFormatOnlyWhenAccepted)
{
    makeWindow();
    // The batch format lives in the window's UI state as JSON text. It is set to FLAC first, so
    // that the dialog has a stored choice to start from and the text has a known value to compare
    // with.
    media::ExportSpec flac;
    flac.format = QStringLiteral("flac");
    ui::bus::batchExportSpec.set(window->uiState(), ui::panels::exportSpecToJson(flac));
    const QString before = ui::bus::batchExportSpec.value(window->uiState(), QString());
    // Copies taken inside the handler, while the dialog exists; the checks run after openDialog()
    // has returned.
    ui::ExportDialogOptions seen;
    QString format;
    onDialog = [&](QDialog *dialog) {
        seen = static_cast<ui::ExportSettingsDialog *>(dialog)->options();
        format = dialog->findChild<QComboBox *>(QStringLiteral("format"))->currentData().toString();
        return int(QDialog::Rejected);
    };
    window->openDialog(QStringLiteral("exportSettings"));
    EXPECT_EQ(seen.kind, ui::ExportDialogKind::ExportSettings);
    EXPECT_EQ(seen.title, QStringLiteral("Export Settings"));
    // The dialog starts from the stored format, and since it was rejected the stored text must be
    // the same to the letter.
    EXPECT_EQ(format, QStringLiteral("flac"));
    EXPECT_EQ(ui::bus::batchExportSpec.value(window->uiState(), QString()), before);

    // With an audio file open, "Same as source" still names no rate or channels: each file of
    // the batch keeps its own, not the open one's. OK writes the choices as export-settings JSON.
    ASSERT_TRUE(window->openFiles({makeWave(QStringLiteral("mono.wav"), 0.1, 22050, 1)}));
    QStringList sameAsSource;
    // The captured locals are the same as before, but this handler makes choices and confirms
    // them. Entries are found by their data, not by their visible text.
    onDialog = [&](QDialog *dialog) {
        seen = static_cast<ui::ExportSettingsDialog *>(dialog)->options();
        // Entry 0 is the "Same as source" choice of both boxes. If it were filled from the open
        // file, it would name 22050 Hz or mono here.
        for (const char *name : {"sampleRate", "channels"})
            sameAsSource.append(dialog->findChild<QComboBox *>(QLatin1String(name))->itemText(0));
        auto *choice = dialog->findChild<QComboBox *>(QStringLiteral("format"));
        choice->setCurrentIndex(choice->findData(QStringLiteral("wav")));
        auto *depth = dialog->findChild<QComboBox *>(QStringLiteral("sampleFormat"));
        depth->setCurrentIndex(depth->findData(media::SampleF32));
        // A click on the real OK button lets the dialog run its own accept code, and result() then
        // reports what came of it.
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))->button(QDialogButtonBox::Ok)->click();
        return dialog->result();
    };
    window->openDialog(QStringLiteral("exportSettings"));
    EXPECT_EQ(sameAsSource, (QStringList{QStringLiteral("Same as source"), QStringLiteral("Same as source")}));
    // Read back through the JSON, so writing and reading are checked together. The handler never
    // chose a codec: "pcm" comes along with the WAV format.
    const media::ExportSpec chosen =
        ui::panels::exportSpecFromJson(ui::bus::batchExportSpec.value(window->uiState(), QString()));
    EXPECT_EQ(chosen.format, QStringLiteral("wav"));
    EXPECT_EQ(chosen.codec, QStringLiteral("pcm"));
    EXPECT_EQ(chosen.sampleFormat, media::SampleF32);
}

TEST_F(ShellTest, SessionPropertiesAreOneStepOrNone)
{
    makeWindow();
    ASSERT_TRUE(window->session()->newSession({}).ok);
    model::Session *session = window->session()->activeSessionItem()->session();
    // The history's length is compared as a difference, so steps that a new session may already
    // have do not matter.
    const int stepsBefore = int(session->historyTexts().size());

    // Eight controls are changed in one visit, and together they must make a single history step.
    // The name is typed with blanks around it and a %2 inside: the blanks are trimmed and the %2
    // is stored as typed.
    onDialog = [](QDialog *dialog) {
        typeText(dialog, "name", QStringLiteral("  Interview %2 "));
        auto *notes = dialog->findChild<QPlainTextEdit *>(QStringLiteral("notes"));
        // The text edit gets the focus before the keys are sent to it.
        notes->setFocus();
        QTest::keyClicks(notes, QStringLiteral("Take two"));
        EXPECT_TRUE(chooseData(dialog, "sampleRate", 44100));
        EXPECT_TRUE(chooseData(dialog, "bitDepth", 24));
        EXPECT_TRUE(chooseData(dialog, "master", 1));
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("tempo"))->setValue(96.5);
        dialog->findChild<QSpinBox *>(QStringLiteral("beatsPerBar"))->setValue(3);
        EXPECT_TRUE(chooseData(dialog, "beatUnit", 8));
        return pressOk(dialog);
    };
    window->openDialog(QStringLiteral("sessionProperties"));
    EXPECT_EQ(int(session->historyTexts().size()), stepsBefore + 1);
    EXPECT_EQ(session->undoText(), QStringLiteral("Session Properties"));
    EXPECT_EQ(session->data()->settings.name, QStringLiteral("Interview %2"));
    EXPECT_EQ(session->data()->settings.notes, QStringLiteral("Take two"));
    EXPECT_EQ(session->data()->settings.sampleRate, 44100);
    EXPECT_EQ(session->data()->settings.bitDepth, 24);
    EXPECT_EQ(session->data()->settings.masterChannels.channels, 1);
    // Tempo, beats per bar and beat unit come from three separate controls and land in one tempo
    // event: 96.5, 3 and 8.
    EXPECT_EQ(session->data()->settings.tempo.first(), (model::TempoEvent{0, 96.5, 3, 8}));
    EXPECT_EQ(window->findAction(QStringLiteral("app.undo"))->text(), QStringLiteral("&Undo Session Properties"));

    // Cancel leaves the session as it was, whatever the controls held.
    const model::SessionSettings kept = session->data()->settings;
    // The controls are really changed before the dialog is rejected, so a dialog that wrote to the
    // session while being edited would show up below. The whole settings are compared with a copy
    // taken before, and the history must not have grown.
    onDialog = [](QDialog *dialog) {
        typeText(dialog, "name", QStringLiteral("Renamed"));
        EXPECT_TRUE(chooseData(dialog, "bitDepth", 16));
        return int(QDialog::Rejected);
    };
    window->openDialog(QStringLiteral("sessionProperties"));
    EXPECT_EQ(session->data()->settings, kept);
    EXPECT_EQ(int(session->historyTexts().size()), stepsBefore + 1);

    // The metronome likewise, as the model's own step.
    onDialog = [](QDialog *dialog) {
        // Space toggles a check box, so the outcome depends on where it started. In a new session
        // the metronome is off and the accent on, so one press on each gives true and false in the
        // expected value below.
        QTest::keyClick(dialog->findChild<QCheckBox *>(QStringLiteral("enabled")), Qt::Key_Space);
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("level"))->setValue(-12.5);
        EXPECT_TRUE(chooseData(dialog, "sound", QStringLiteral("sticks")));
        QTest::keyClick(dialog->findChild<QCheckBox *>(QStringLiteral("accent")), Qt::Key_Space);
        dialog->findChild<QSpinBox *>(QStringLiteral("countIn"))->setValue(2);
        return pressOk(dialog);
    };
    window->openDialog(QStringLiteral("metronome"));
    EXPECT_EQ(session->data()->settings.metronome, (model::Metronome{true, -12.5, 2, false, QStringLiteral("sticks")}));
    // One undo takes back this dialog alone, since its step carries its own name and lies on top
    // of "Session Properties".
    EXPECT_EQ(session->undoText(), QStringLiteral("Metronome Settings"));
}

TEST_F(ShellTest, ThemeIsStoredAppliedOnceAndPreviewed)
{
    makeWindow();
    // The look is made dark before the spy exists, so this change is not counted and the counts
    // below start from 0.
    ui::Theme::apply(qApp, false);
    QSignalSpy applied(ui::ThemeNotifier::instance(), &ui::ThemeNotifier::changed);
    // The expected state after setTheme(name). The spy is never cleared, so applications is a
    // running total and the order of the cases matters.
    struct Case {
        const char *name;
        const char *stored;
        bool light;
        int applications; // how many times the whole application was re-styled so far
    };
    // "Light" and the empty name are no known themes: the stored value stays "dark" and nothing is
    // re-styled. The first "light" makes the count 1, the second changes nothing and leaves it at
    // 1, and "dark" makes it 2.
    const Case cases[] = {
        {"Light", "dark", false, 0}, {"", "dark", false, 0}, {"light", "light", true, 1},
        {"light", "light", true, 1}, {"dark", "dark", false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window->setTheme(QLatin1String(c.name));
        EXPECT_EQ(window->preferences()->theme(), QLatin1String(c.stored));
        EXPECT_EQ(ui::Theme::isLight(), c.light);
        EXPECT_EQ(applied.count(), c.applications);
    }

    // A preview from the Preferences dialog, then Cancel: the look returns, the setting stays.
    bool lightDuringPreview = false;
    // The look is read while the dialog is still open, because rejecting it takes the preview
    // back. The theme in use at this point is dark, left by the last case above.
    onDialog = [&](QDialog *dialog) {
        auto *preferences = static_cast<ui::PreferencesDialog *>(dialog);
        preferences->chooseTheme(QStringLiteral("light"));
        lightDuringPreview = ui::Theme::isLight();
        dialog->reject();
        return dialog->result();
    };
    window->openDialog(QStringLiteral("preferences/appearance"));
    EXPECT_TRUE(lightDuringPreview);
    EXPECT_FALSE(ui::Theme::isLight());
    EXPECT_EQ(window->preferences()->theme(), QStringLiteral("dark"));

    // Accepted, it is stored and kept.
    onDialog = [](QDialog *dialog) {
        // The same choice as in the preview, with accept() in place of reject(): that alone
        // decides whether the theme is stored.
        static_cast<ui::PreferencesDialog *>(dialog)->chooseTheme(QStringLiteral("light"));
        dialog->accept();
        return dialog->result();
    };
    window->openDialog(QStringLiteral("preferences"));
    EXPECT_TRUE(ui::Theme::isLight());
    EXPECT_EQ(window->preferences()->theme(), QStringLiteral("light"));
    // The look is applied to the whole application, which outlives this window, so it is set back
    // to dark at the end.
    window->setTheme(QStringLiteral("dark"));
}

// Both central views take the editor's commands through one interface: a view without one of
// its members does not compile.
static_assert(std::is_base_of_v<ui::ViewCommands, ui::multitrack::TrackView>);
static_assert(std::is_base_of_v<ui::ViewCommands, ui::editor::WaveView>);

TEST_F(ShellTest, TheWindowHandsItsMultitrackViewToTheEditorsCommands)
{
    makeWindow();
    // Kept in a local because the view is looked up by this pointer once more after the window is
    // gone, when the window can no longer be asked for it.
    const services::Session *session = window->session();
    // Despite its name, hasPanel() returns the panel itself, or null if there is none.
    ui::IPanel *multitrack = window->hasPanel(QStringLiteral("multitrack"));
    ASSERT_NE(multitrack, nullptr);
    auto *view = qobject_cast<ui::multitrack::TrackView *>(multitrack->widget());
    ASSERT_NE(view, nullptr);
    // The view is converted to its ViewCommands base before the comparison, since the address of a
    // base class can differ from that of the whole object.
    EXPECT_EQ(ui::editor::viewCommands(session), static_cast<ui::ViewCommands *>(view));
    {
        // Takes in any warning that the refused recording writes; its lines are not checked.
        WarningLog log;
        EXPECT_FALSE(ui::editor::viewCommands(session)->recordSession(true)); // no session is open to record into
    }
    ui::IPanel *editor = window->hasPanel(QStringLiteral("editor"));
    ASSERT_NE(editor, nullptr);
    // A panel whose widget is a central view passes that view on as its commands. The files panel
    // is no such view and answers null.
    EXPECT_EQ(editor->viewCommands(), static_cast<ui::ViewCommands *>(qobject_cast<ui::editor::WaveView *>(editor->widget())));
    EXPECT_EQ(window->hasPanel(QStringLiteral("files"))->viewCommands(), nullptr);

    // Withdrawn before the views go.
    window.reset();
    // The entry has to be gone once the window is destroyed: a command that asked for the view
    // later would otherwise get a dangling pointer.
    EXPECT_EQ(ui::editor::viewCommands(session), nullptr);
}

} // namespace cv::test

