// The dialogs as a user meets them: modal in a real X window on a virtual display, answered
// by mouse and keyboard while they run, grabbed from the screen into PNG files in the build
// folder and checked where their rows stand.
#include "DialogDriver.h"
#include "support/ScreenGrab.h"

#include "ui/dialogs/ExportSettingsDialog.h"
#include "ui/dialogs/NewAudioFileDialog.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

namespace cv::test {

namespace {

QImage grabShown(QWidget *window, const QString &name)
{
    const QString folder = screenshotFolder("WL_DIALOGS_SHOTS", QStringLiteral("wavelark-dialogs-screens"));
    return grabSettled(window, QDir(folder).filePath(name + QStringLiteral(".png")));
}

// A combo drawn where the layout put it: its middle is not the dialog's bare background,
// which the top-left corner inside the margin shows.
void expectDrawn(const QImage &image, QWidget *dialog, QWidget *widget)
{
    ASSERT_FALSE(widget->isHidden()) << widget->objectName().toStdString();
    const QPoint middle = widget->mapTo(dialog, widget->rect().center());
    ASSERT_TRUE(image.rect().contains(middle));
    EXPECT_NE(image.pixel(middle), image.pixel(3, 3)) << widget->objectName().toStdString();
}

bool skipWithoutDisplay()
{
    return QApplication::platformName() != QLatin1String("xcb");
}

} // namespace

TEST(RealWindowDialogs, ExportDialogTakesANameAndAFormatFromTheKeyboard)
{
    if (skipWithoutDisplay())
        GTEST_SKIP() << "needs a real X display";
    QTemporaryDir folder;
    PromptRecorder prompts;
    ui::ExportDialogOptions options;
    options.kind = ui::ExportDialogKind::ExportFile;
    options.title = QStringLiteral("Export File");
    options.path = folder.filePath(QStringLiteral("take.wav"));
    options.spec.sampleFormat = media::SampleS24;
    ui::ExportSettingsDialog dialog(options, prompts.host());
    auto *name = child<QLineEdit>(&dialog, "fileName");
    auto *format = child<QComboBox>(&dialog, "format");

    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        const QImage wav = grabShown(&dialog, QStringLiteral("export-file-wav"));
        expectDrawn(wav, &dialog, child<QComboBox>(&dialog, "sampleFormat"));
        EXPECT_TRUE(child<QComboBox>(&dialog, "bitRate")->isHidden());

        // A new name typed over the old one, the format chosen by typing its label on the
        // closed choice: MPEG-4 takes a bit rate and no bit depth.
        QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, QStringLiteral("voice"));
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
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.targetPath(), folder.filePath(QStringLiteral("voice.flac")));
    EXPECT_EQ(dialog.spec().format, QStringLiteral("flac"));
    EXPECT_EQ(dialog.spec().sampleFormat, media::SampleS24);
    EXPECT_TRUE(prompts.asked.isEmpty());
}

TEST(RealWindowDialogs, MixdownAndSettingsDialogsAsShown)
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
        ASSERT_TRUE(QTest::qWaitForWindowActive(&mixdown));
        const QImage image = grabShown(&mixdown, QStringLiteral("export-mixdown"));
        expectDrawn(image, &mixdown, child<QComboBox>(&mixdown, "scope"));
        QTest::keyClick(&mixdown, Qt::Key_Escape);
    });
    EXPECT_EQ(mixdown.exec(), QDialog::Rejected);

    options.kind = ui::ExportDialogKind::ExportSettings;
    options.title = QStringLiteral("Export Settings");
    ui::ExportSettingsDialog settings(options, prompts.host());
    QTimer::singleShot(0, &settings, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
        grabShown(&settings, QStringLiteral("export-settings"));
        QTest::keyClick(&settings, Qt::Key_Return);
    });
    EXPECT_EQ(settings.exec(), QDialog::Accepted);
}

TEST(RealWindowDialogs, NewAudioFileByKeyboard)
{
    if (skipWithoutDisplay())
        GTEST_SKIP() << "needs a real X display";
    ui::NewAudioFileDialog dialog({QString(), 48000, 2, 24, false});
    auto *name = child<QLineEdit>(&dialog, "name");
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        const QImage image = grabShown(&dialog, QStringLiteral("new-audio-file"));
        expectDrawn(image, &dialog, child<QComboBox>(&dialog, "bitDepth"));
        QTest::keyClicks(name, QStringLiteral("Narration"));
        // Tab to the rate, then down two rates; on to the depth and its last entry.
        QTest::keyClick(name, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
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

} // namespace cv::test
