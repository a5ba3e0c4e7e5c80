// The dialogs as a user meets them: modal in a real X window on a virtual display, answered
// by mouse and keyboard while they run, grabbed from the screen into PNG files in the build
// folder and checked where their rows stand.
#include "DialogDriver.h"
#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"

#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/ExportSettingsDialog.h"
#include "ui/dialogs/MetronomeDialog.h"
#include "ui/dialogs/NewAudioFileDialog.h"
#include "ui/dialogs/NewSessionDialog.h"
#include "ui/dialogs/PreferencesDialog.h"
#include "ui/dialogs/RawImportDialog.h"
#include "ui/dialogs/RecoveryDialog.h"
#include "ui/dialogs/RelinkMediaDialog.h"
#include "ui/dialogs/SessionPropertiesDialog.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtEndian>
#include <QTemporaryDir>
#include <QTimer>

namespace cv::test {

namespace {

// The name is the PNG's base name, so two grabs with the same name would share one path. The
// returned image is what callers check pixels in.
QImage grabShown(QWidget *window, const QString &name)
{
    const QString folder = screenshotFolder("WL_DIALOGS_SHOTS", QStringLiteral("wavelark-dialogs-screens"));
    return grabSettled(window, QDir(folder).filePath(name + QStringLiteral(".png")));
}

// A combo drawn where the layout put it: its middle is not the dialog's bare background,
// which the top-left corner inside the margin shows.
void expectDrawn(const QImage &image, QWidget *dialog, QWidget *widget)
{
    // These fatal checks leave only this helper; the calling test carries on after a failure.
    // isHidden() tells whether the row itself was hidden.
    ASSERT_FALSE(widget->isHidden()) << widget->objectName().toStdString();
    // The dialog must be an ancestor of the widget. The point is used directly as an image
    // position, so the grab has to start at the dialog's top-left corner with one pixel for each
    // widget unit.
    const QPoint middle = widget->mapTo(dialog, widget->rect().center());
    // QImage::pixel() has no defined result outside the image, so the position is checked before
    // it is read.
    ASSERT_TRUE(image.rect().contains(middle));
    EXPECT_NE(image.pixel(middle), image.pixel(3, 3)) << widget->objectName().toStdString();
}

// Shows the dialog modally, grabs it once it is active, then closes it with Escape.
void showAndGrab(QDialog *dialog, const QString &name)
{
    // exec() blocks until the dialog closes, so the steps are queued beforehand and run from its
    // event loop. With the dialog as context the call is dropped if the dialog is gone.
    QTimer::singleShot(0, dialog, [dialog, name] {
        ASSERT_TRUE(test::waitForActive(dialog));
        const QImage image = grabShown(dialog, name);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        // Escape rejects the dialog, which ends exec() below and lets the caller go on to its next
        // dialog.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    dialog->exec();
}

// A mono 16-bit WAV of silence, written by hand.
void writeSilentWave(const QString &path, int frames)
{
    // The four dots hold the place of the RIFF size, which is known only once the samples are in;
    // the last step before writing fills them. The length of 16 counts the space after "fmt",
    // which belongs to the chunk name.
    QByteArray bytes("RIFF....WAVEfmt ", 16);
    // Both helpers fix the byte order to little-endian, as WAV requires, whatever the host uses.
    // Their parameter types set the field width, so a field must go through the right one or all
    // later fields shift.
    const auto add32 = [&bytes](quint32 v) { char b[4]; qToLittleEndian(v, b); bytes.append(b, 4); };
    const auto add16 = [&bytes](quint16 v) { char b[2]; qToLittleEndian(v, b); bytes.append(b, 2); };
    // The format chunk holds 16 bytes: PCM, one channel, the rate, the bytes per second, the bytes
    // per frame and the bits per sample.
    add32(16);
    add16(1);
    add16(1);
    add32(48000);
    // 48000 frames a second times 2 bytes for a mono 16-bit frame. It must be changed together
    // with the rate, the channels or the depth.
    add32(96000);
    add16(2);
    add16(16);
    bytes.append("data", 4);
    // Two bytes per frame, so 4800 frames give 9600 bytes of samples. The silence appended next
    // must have the same length.
    add32(quint32(frames * 2));
    bytes.append(QByteArray(frames * 2, '\0'));
    // The RIFF size leaves out its own first 8 bytes. For 4800 frames the array holds 44 + 9600 =
    // 9644 bytes, so 9636 is stored at offset 4.
    qToLittleEndian(quint32(bytes.size() - 8), bytes.data() + 4);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is closed and flushed when it goes out of scope, so the samples are on disk once
    // the function returns.
    file.write(bytes);
}

// True on any platform plugin other than xcb, such as offscreen. It only answers the question,
// because GTEST_SKIP returns from the function it stands in and so has to be in the test body.
bool skipWithoutDisplay()
{
    return QApplication::platformName() != QLatin1String("xcb");
}

using RealWindowDialogs = test::ThemedTest;

} // namespace

TEST_F(RealWindowDialogs, ExportDialogTakesANameAndAFormatFromTheKeyboard)
{
    if (skipWithoutDisplay())
        GTEST_SKIP() << "needs a real X display";
    QTemporaryDir folder;
    // Records the questions the dialog asks through its host, so the test can check at the end
    // that none came up.
    PromptRecorder prompts;
    ui::ExportDialogOptions options;
    options.kind = ui::ExportDialogKind::ExportFile;
    options.title = QStringLiteral("Export File");
    options.path = folder.filePath(QStringLiteral("take.wav"));
    // Set to 24-bit so the test can tell that the depth survives the passage through MPEG-4, where
    // its row is hidden.
    options.spec.sampleFormat = media::SampleS24;
    ui::ExportSettingsDialog dialog(options, prompts.host());
    auto *name = child<QLineEdit>(&dialog, "fileName");
    auto *format = child<QComboBox>(&dialog, "format");

    // The lambda may capture locals by reference, as it runs inside exec() below while they are
    // all alive.
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(test::waitForActive(&dialog));
        const QImage wav = grabShown(&dialog, QStringLiteral("export-file-wav"));
        expectDrawn(wav, &dialog, child<QComboBox>(&dialog, "sampleFormat"));
        EXPECT_TRUE(child<QComboBox>(&dialog, "bitRate")->isHidden());

        // A new name typed over the old one, the format chosen by typing its label on the
        // closed choice: MPEG-4 takes a bit rate and no bit depth.
        QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
        // The old text is selected first, so the typed letters replace it instead of being added
        // to it.
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, QStringLiteral("voice"));
        // Focus is set directly, since a click on the combo would open its list and the letters
        // would go there.
        format->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(format, QStringLiteral("MPEG"));
        EXPECT_EQ(format->currentData(), QStringLiteral("m4a"));
        const QImage m4a = grabShown(&dialog, QStringLiteral("export-file-m4a"));
        expectDrawn(m4a, &dialog, child<QComboBox>(&dialog, "bitRate"));
        EXPECT_TRUE(child<QComboBox>(&dialog, "sampleFormat")->isHidden());

        // Past the keyboard search's interval, so the next letters start a new search.
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClicks(format, QStringLiteral("FLAC"));
        grabShown(&dialog, QStringLiteral("export-file-flac"));
        // The key goes to the dialog itself, which answers Return by pressing its default button,
        // whichever field has the focus.
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    // Only "voice" was typed: the folder comes from the path proposed at the start and the ending
    // from the last format chosen.
    EXPECT_EQ(dialog.targetPath(), folder.filePath(QStringLiteral("voice.flac")));
    EXPECT_EQ(dialog.spec().format, QStringLiteral("flac"));
    // The 24-bit choice from the options is back in force although MPEG-4 was selected in between.
    EXPECT_EQ(dialog.spec().sampleFormat, media::SampleS24);
    EXPECT_TRUE(prompts.asked.isEmpty());
}

TEST_F(RealWindowDialogs, MixdownAndSettingsDialogsAsShown)
{
    if (skipWithoutDisplay())
        GTEST_SKIP() << "needs a real X display";
    PromptRecorder prompts;
    ui::ExportDialogOptions options;
    options.kind = ui::ExportDialogKind::ExportMixdown;
    options.title = QStringLiteral("Export Multitrack Mixdown");
    options.path = QDir::temp().filePath(QStringLiteral("mix.wav"));
    options.hasTimeSelection = true;
    options.bestQuality = true;
    ui::ExportSettingsDialog mixdown(options, prompts.host());
    QTimer::singleShot(0, &mixdown, [&] {
        ASSERT_TRUE(test::waitForActive(&mixdown));
        const QImage image = grabShown(&mixdown, QStringLiteral("export-mixdown"));
        // The scope choice has to be showing for a mixdown that is offered with a time selection.
        expectDrawn(image, &mixdown, child<QComboBox>(&mixdown, "scope"));
        QTest::keyClick(&mixdown, Qt::Key_Escape);
    });
    EXPECT_EQ(mixdown.exec(), QDialog::Rejected);

    // The same options serve the second dialog. Only the kind and title change; the path, the time
    // selection and the quality flag carry over from the mixdown.
    options.kind = ui::ExportDialogKind::ExportSettings;
    options.title = QStringLiteral("Export Settings");
    ui::ExportSettingsDialog settings(options, prompts.host());
    QTimer::singleShot(0, &settings, [&] {
        ASSERT_TRUE(test::waitForActive(&settings));
        grabShown(&settings, QStringLiteral("export-settings"));
        // This dialog is accepted where the mixdown was cancelled, so both results of exec() are
        // covered.
        QTest::keyClick(&settings, Qt::Key_Return);
    });
    EXPECT_EQ(settings.exec(), QDialog::Accepted);
}

TEST_F(RealWindowDialogs, NewAudioFileByKeyboard)
{
    if (skipWithoutDisplay())
        GTEST_SKIP() << "needs a real X display";
    // The proposal differs from the final checks in name, rate and depth, so these pass only if
    // the keys reached the right fields.
    ui::NewAudioFileDialog dialog({QString(), 48000, 2, 24, false});
    auto *name = child<QLineEdit>(&dialog, "name");
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(test::waitForActive(&dialog));
        const QImage image = grabShown(&dialog, QStringLiteral("new-audio-file"));
        expectDrawn(image, &dialog, child<QComboBox>(&dialog, "bitDepth"));
        QTest::keyClicks(name, QStringLiteral("Narration"));
        // Tab to the rate, then down two rates; on to the depth and its last entry.
        QTest::keyClick(name, Qt::Key_Tab);
        // From 48000 the first Down gives 88200 and the second 96000. The keys go to whatever
        // holds the focus, so this step depends on the dialog's tab order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        // Two Tabs are needed because another field lies between the rate and the depth. A field
        // added there would send the End key to the wrong place.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The last depth entry is the float one, which is why the result has 32 bits and the float
        // flag instead of the proposed 24.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    const services::NewFileSettings got = dialog.settings();
    EXPECT_EQ(got.name, QStringLiteral("Narration"));
    EXPECT_EQ(got.sampleRate, 96000);
    EXPECT_TRUE(got.floatSamples);
    EXPECT_EQ(got.bitDepth, 32);
}

// The dialogs run one after another, each closed by Escape before the next opens. What they show
// is left to the PNG files; the checks here are that each becomes active and yields an image.
TEST_F(RealWindowDialogs, ShellDialogsAsShown)
{
    if (skipWithoutDisplay())
        GTEST_SKIP() << "needs a real X display";
    QTemporaryDir folder;
    services::NewSessionSettings newSession;
    newSession.name = QStringLiteral("Rehearsal");
    ui::NewSessionDialog session(newSession, {QStringLiteral("Podcast"), QStringLiteral("Band")});
    showAndGrab(&session, QStringLiteral("new-session"));

    model::SessionSettings properties;
    properties.name = QStringLiteral("Rehearsal");
    properties.notes = QStringLiteral("Second take of the chorus.");
    ui::SessionPropertiesDialog propertiesDialog(properties);
    showAndGrab(&propertiesDialog, QStringLiteral("session-properties"));
    ui::MetronomeDialog metronome(model::Metronome{});
    showAndGrab(&metronome, QStringLiteral("metronome"));

    const QString raw = folder.filePath(QStringLiteral("capture.raw"));
    {
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The new file is only given a length of 176400 bytes; no samples are written. The
        // enclosing block closes it before the import dialog gets its path.
        ASSERT_TRUE(file.resize(176400));
    }
    ui::RawImportDialog rawDialog(raw, media::RawPcmFormat{});
    showAndGrab(&rawDialog, QStringLiteral("import-raw"));

    const QDateTime when = QDateTime::currentDateTime();
    // One entry has a file path and the other an empty one, so the grab shows both kinds of row.
    // They share a single time.
    ui::RecoveryDialog recovery({{QStringLiteral("a"), 0, folder.filePath(QStringLiteral("take.wav")),
                                  QStringLiteral("take.wav"), folder.filePath(QStringLiteral("a.cvwave")), when},
                                 {QStringLiteral("b"), 1, QString(), QStringLiteral("Untitled Session 1"),
                                  folder.filePath(QStringLiteral("b.cvaudio")), when}});
    showAndGrab(&recovery, QStringLiteral("recovery"));
    ui::AboutDialog about;
    showAndGrab(&about, QStringLiteral("about"));

    // A session whose two files went missing.
    services::Session services;
    services::SessionItem *item = nullptr;
    // The new item comes back through the pointer, which is null until then, so the test stops
    // here if the call fails.
    ASSERT_TRUE(services.newSession({}, &item).ok);
    const QString one = folder.filePath(QStringLiteral("drums.wav"));
    const QString two = folder.filePath(QStringLiteral("bass.wav"));
    // Both files must be real audio while they are inserted, so they are written first and deleted
    // only afterwards. 4800 frames at 48000 Hz last a tenth of a second.
    writeSilentWave(one, 4800);
    writeSilentWave(two, 4800);
    // Relies on a new session having at least one track, as first() must not be called on an empty
    // list.
    const core::Id track = item->session()->data()->tracks.first()->id;
    ASSERT_TRUE(services.multitrackService()->insertFiles(item, track, {one, two}, 0).ok);
    QFile::remove(one);
    QFile::remove(two);
    // Run after the files are deleted, so that the item's list of missing media takes in both of
    // them before the dialog is built on it.
    services.refreshMediaStatus(item);
    ASSERT_EQ(item->missingMedia().size(), 2);
    PromptRecorder prompts;
    ui::RelinkMediaDialog relink(&services, item, prompts.host(), folder.path(), QStringLiteral("All files (*)"));
    showAndGrab(&relink, QStringLiteral("relink-media"));
}

TEST_F(RealWindowDialogs, PreferencesPagesByMouseAndKeyboard)
{
    if (skipWithoutDisplay())
        GTEST_SKIP() << "needs a real X display";
    // Declared before the dialog that points to it, so it outlives the dialog and can still be
    // asked for the saved value afterwards.
    services::Session session;
    ui::PreferencesDialog dialog(&session, nullptr);
    auto *pages = child<QListWidget>(&dialog, "preferencesPages");
    auto *stack = child<QStackedWidget>(&dialog, "preferencesStack");
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(test::waitForActive(&dialog));
        // Every page, reached by a click on its entry in the list.
        for (int row = 0; row < pages->count(); ++row) {
            // The rectangle is in viewport coordinates, so the click must go to the viewport and
            // not to the list widget around it.
            const QRect place = pages->visualItemRect(pages->item(row));
            QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, place.center());
            // The list and the stack must keep the same order: entry n has to open page n.
            EXPECT_EQ(stack->currentIndex(), row);
            // The id stored with the entry ties three things together: the list row, the PNG name
            // and the page's object name. A changed id has to be changed in the page as well.
            const QString id = pages->item(row)->data(Qt::UserRole).toString();
            const QImage image = grabShown(&dialog, QStringLiteral("preferences-") + id);
            EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("preferencesPage.") + id);
            EXPECT_FALSE(image.isNull());
        }
        // Back to General, the recent-file count typed over, OK by Return.
        QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(0)).center());
        // The object name is "pref." followed by the setting's key.
        auto *recent = child<QSpinBox>(&dialog, "pref.files/recentLimit");
        QTest::mouseClick(recent, Qt::LeftButton, {}, recent->rect().center());
        // With the old number selected, the typed 12 replaces it; otherwise the digits would be
        // put in beside it.
        QTest::keyClick(recent, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(recent, QStringLiteral("12"));
        // Sent to the dialog while the spin box still has the focus, so OK has to take up a value
        // that was typed but never left by Tab.
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // Read from the session and not from the dialog, which shows that OK stored the value.
    EXPECT_EQ(session.preferences()->recentLimit(), 12);
}

} // namespace cv::test
