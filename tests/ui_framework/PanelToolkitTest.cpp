/*
 * Tests the helper functions the panels share: value texts, the openable-file filter, dialogs,
 * menus and file choices, the choice of what to reveal, and the widget factories. The text helpers
 * are compared with tables of inputs and expected strings. The interactive helpers would wait for
 * a user, so a test first puts a function of its own into the dialog hooks; the helper then calls
 * that function, which answers and often records what it was asked. The expected values include
 * edge cases such as null pointers, empty texts and cancelled choices.
 */
#include "support/ui/HookGuard.h"
#include "QtPrinters.h"

#include "media/AudioFileInfo.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/FileReveal.h"
#include "ui/panels/framework/OpenableFiles.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// Answers a dialog as a user would: types into its line edit, clicks one of its buttons.
int clickIn(QDialog *dialog, const QString &buttonName, const QString &typed = {})
{
    if (auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("textInput")); input && !typed.isNull()) {
        // Selected first so that the typed text replaces the suggested one instead of being added
        // to it.
        input->selectAll();
        QTest::keyClicks(input, typed);
    }
    auto *button = dialog->findChild<QPushButton *>(buttonName);
    // The value returned here is none that the tests expect, so a missing button makes a test fail
    // instead of passing for a cancelled dialog.
    if (!button)
        return -100;
    QTest::mouseClick(button, Qt::LeftButton);
    // The dialog was not run in a loop of its own; the click has already ended it, and its result
    // holds the code that running it would have returned.
    return dialog->result();
}

} // namespace

// Unknown values give an empty text: a rate, channel count or bit depth of 0, a negative size, and
// a frequency that is negative or NaN. A size of 0 is a real one and reads "0 bytes". Sizes step
// by 1024, so 1023 is still in bytes and 1024 is 1 kB.
TEST(ValueTexts, EachValueReadsAsThePanelsShowIt)
{
    struct Case {
        QString text;
        const char *expected;
    };
    // The form is chosen from the value before rounding. 9999 Hz is below 10000 and gets two
    // decimals, so it reads "10.00 kHz", while 10000 gets one and reads "10.0 kHz"; 99.95 is below
    // 100 and so keeps its decimal as "100.0 Hz". In the same way -143.96 dB rounds to "-144.0
    // dB", but -144 itself is already "-inf dB".
    const Case cases[] = {
        {sampleRateText(44100), "44100 Hz"},
        {sampleRateText(0), ""},
        {channelsText(0), ""},
        {channelsText(1), "Mono"},
        {channelsText(2), "Stereo"},
        {channelsText(4), "4 channels"},
        {channelsText(6), "5.1"},
        {channelsText(8), "8 channels"},
        {bitDepthText(24, false), "24-bit"},
        {bitDepthText(32, true), "32-bit float"},
        {bitDepthText(0, true), ""},
        {fileSizeText(-1), ""},
        {fileSizeText(0), "0 bytes"},
        {fileSizeText(1023), "1,023 bytes"},
        {fileSizeText(1024), "1 kB"},
        {fileSizeText(1048576), "1.0 MB"},
        {fileSizeText(1572864), "1.5 MB"},     // 1.5 x 1024 x 1024
        {fileSizeText(5368709120), "5.0 GB"}, // 5 x 1024^3
        {dbText(-3.0103, 1), "-3.0 dB"},
        {dbText(0.0, 2), "0.00 dB"},
        {dbText(-0.0, 1), "0.0 dB"},  // a level computed as a negative zero
        {dbText(-0.04, 1), "0.0 dB"}, // rounds to zero: no sign
        {dbText(-0.06, 1), "-0.1 dB"},
        {dbText(-143.96, 1), "-144.0 dB"},
        {dbText(-144.0, 1), "-inf dB"},
        {dbText(-std::numeric_limits<double>::infinity(), 1), "-inf dB"},
        {frequencyText(-1.0), ""},
        {frequencyText(std::nan("")), ""},
        {frequencyText(50.0), "50.0 Hz"},
        {frequencyText(99.95), "100.0 Hz"},
        {frequencyText(440.0), "440 Hz"},
        {frequencyText(2500.0), "2.50 kHz"},
        {frequencyText(9999.0), "10.00 kHz"},
        {frequencyText(10000.0), "10.0 kHz"},
        {countText(1, QStringLiteral("%1 file"), QStringLiteral("%1 files")), "1 file"},
        {countText(0, QStringLiteral("%1 file"), QStringLiteral("%1 files")), "0 files"},
        {countText(12, QStringLiteral("%1 file"), QStringLiteral("%1 files")), "12 files"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, QLatin1String(c.expected));
}

TEST(ValueTexts, FormatAndCodecSayEachThingOnce)
{
    struct Case {
        const char *name;
        bool valid;
        const char *format;
        const char *formatName;
        const char *codec;
        const char *expected;
    };
    // The codec's long name is the one probing reports (FFmpeg's codec descriptor).
    const Case cases[] = {
        {"not valid", false, "wav", "WAV / WAVE", "pcm_s16le", ""},
        {"format and codec", true, "wav", "WAV / WAVE (Waveform Audio)", "pcm_s16le",
         "WAV / WAVE (Waveform Audio) / PCM signed 16-bit little-endian"},
        {"no long format name", true, "flac", "", "flac", "FLAC / FLAC (Free Lossless Audio Codec)"},
        {"no codec", true, "w64", "Sony Wave64", "", "Sony Wave64"},
        {"codec says the same", true, "wav", "", "WAV", "WAV"},
        {"no container", true, "", "", "pcm_f32le", "PCM 32-bit floating point little-endian"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        media::AudioFileInfo info;
        info.valid = c.valid;
        info.format = QLatin1String(c.format);
        info.formatName = QLatin1String(c.formatName);
        info.codec = QLatin1String(c.codec);
        EXPECT_EQ(formatCodecText(info), QLatin1String(c.expected));
    }
}

TEST(OpenableFiles, SuffixesInAnyCaseAndTheFilter)
{
    struct Case {
        const char *path;
        bool openable;
    };
    // The last suffix decides, in any case: "x.tar.flac" is openable and "x.flac.bak" is not. The
    // paths need not exist, as the answer comes from the name.
    const Case cases[] = {
        {"/music/Take 1.WAV", true}, {"/music/x.tar.flac", true}, {"/music/x.flac.bak", false},
        {"/music/README", false},    {"/music/folder", false},    {"/music/voice.au", true},
        {"/music/clip.MKV", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isOpenableFile(QLatin1String(c.path)), c.openable);
    }
    // The dialogs offer what the folder listings find: the media layer's one list.
    const QString filter = audioFileFilter();
    EXPECT_TRUE(filter.startsWith(QStringLiteral("Audio and video files (*.wav *.wave *.bwf *.rf64 ")));
    EXPECT_TRUE(filter.endsWith(QStringLiteral(" *.3gp *.flv);;All files (*)")));
    // Counts the suffix patterns; the closing "All files (*)" has no dot and is not among them. A
    // suffix added to or removed from the media layer's list changes this number.
    EXPECT_EQ(filter.count(QStringLiteral("*.")), 44);
}

TEST(PanelDialogs, TextAndMessageDialogsAreAnsweredThroughTheHook)
{
    test::HookGuard hooks;
    QWidget parent;
    QStringList seen;
    QString button;
    QString typed;
    // Captures the button and the typed text by reference, so the test changes the answer between
    // calls without setting the hook again.
    dialogHooks().execDialog = [&](QDialog *dialog) {
        seen.append(dialog->objectName() + QLatin1Char(':') + dialog->windowTitle());
        EXPECT_EQ(dialog->parentWidget(), &parent);
        EXPECT_EQ(dialog->layout()->contentsMargins(), QMargins(14, 14, 14, 12));
        return clickIn(dialog, button, typed);
    };

    QString text = QStringLiteral("Marker 1");
    button = QStringLiteral("dialogOk");
    typed = QStringLiteral("  My Take  ");
    EXPECT_TRUE(askText(&parent, QStringLiteral("Rename"), QStringLiteral("Name:"), &text));
    // The spaces around the typed text are trimmed. After the cancelled call below the text is
    // still this one, so the caller's string is written on acceptance only.
    EXPECT_EQ(text, QStringLiteral("My Take"));
    button = QStringLiteral("dialogCancel");
    typed = QStringLiteral("Other");
    EXPECT_FALSE(askText(&parent, QStringLiteral("Rename"), QStringLiteral("Name:"), &text));
    EXPECT_EQ(text, QStringLiteral("My Take"));

    // A null text tells the helper to leave line edits alone; message dialogs are answered by a
    // button.
    typed = QString();
    button = QStringLiteral("messageButton1");
    // The result is the index of the clicked button in the list, so "messageButton1", here Cancel,
    // gives 1.
    EXPECT_EQ(messageDialog(&parent, QStringLiteral("Delete"), QStringLiteral("Delete 3 markers?"),
                            {QStringLiteral("Delete"), QStringLiteral("Cancel")}, QStringLiteral("Undo brings them back.")),
              1);
    button = QStringLiteral("messageButton0");
    EXPECT_EQ(messageDialog(&parent, QStringLiteral("Delete"), QStringLiteral("Sure?"), {QStringLiteral("Delete")}), 0);
    // Without buttons the dialog can only be closed: -1.
    dialogHooks().execDialog = [&](QDialog *dialog) {
        // Records the name without a title, which is why the last entry of the expected list has
        // no colon.
        seen.append(dialog->objectName());
        EXPECT_EQ(dialog->findChild<QPushButton *>(), nullptr);
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("messageText"))->text(), QStringLiteral("Done."));
        // Escape rejects a dialog, which Qt reports as 0. The message dialog has to turn that into
        // -1, because 0 is the index of its first button.
        QTest::keyClick(dialog, Qt::Key_Escape);
        return dialog->result();
    };
    EXPECT_EQ(messageDialog(&parent, QStringLiteral("Export"), QStringLiteral("Done."), {}), -1);
    EXPECT_EQ(seen, (QStringList{"textInputDialog:Rename", "textInputDialog:Rename", "messageDialog:Delete",
                                 "messageDialog:Delete", "messageDialog"}));
    // The hook set above uses its dialog without testing it, so a null dialog has to be answered
    // before the hook is reached.
    EXPECT_EQ(execDialog(nullptr), 0);
}

TEST(PanelDialogs, MenusFileChoicesRevealAndClipboardAreAnsweredThroughTheirHooks)
{
    test::HookGuard hooks;
    QMenu menu;
    QAction *enabled = menu.addAction(QStringLiteral("Rename"));
    QAction *disabled = menu.addAction(QStringLiteral("Delete"));
    disabled->setEnabled(false);
    int triggered = 0;
    QObject::connect(enabled, &QAction::triggered, [&triggered] { ++triggered; });
    // Adds 100 so that a wrongly triggered disabled action stands out: the expected total is 1,
    // and it would be 101 if both had run.
    QObject::connect(disabled, &QAction::triggered, [&triggered] { triggered += 100; });
    QAction *answer = enabled;
    dialogHooks().chooseMenuAction = [&answer](QMenu *) { return answer; };
    EXPECT_EQ(execMenu(&menu, QPoint(10, 10)), enabled);
    // A disabled choice is still returned to the caller; it is just not triggered.
    answer = disabled;
    EXPECT_EQ(execMenu(&menu, QPoint(10, 10)), disabled);
    answer = nullptr;
    EXPECT_EQ(execMenu(&menu, QPoint(10, 10)), nullptr);
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(execMenu(nullptr, QPoint()), nullptr);

    QStringList asked;
    // Answers by mode: two files for "open", a folder for "folder", and an empty list for "save",
    // which stands for a cancelled dialog.
    dialogHooks().fileDialog = [&asked](const QString &mode, QWidget *, const QString &title, const QString &dir,
                                        const QString &filter) {
        asked.append(QStringList{mode, title, dir, filter}.join(QLatin1Char('|')));
        if (mode == QLatin1String("open"))
            return QStringList{QStringLiteral("/a/one.wav"), QStringLiteral("/a/two.wav")};
        return mode == QLatin1String("folder") ? QStringList{QStringLiteral("/a")} : QStringList();
    };
    EXPECT_EQ(chooseFolder(nullptr, QStringLiteral("Folder"), QStringLiteral("/home")), QStringLiteral("/a"));
    // The hook returns two files, and the single choice takes the first of them.
    EXPECT_EQ(chooseOpenFile(nullptr, QStringLiteral("Open"), QStringLiteral("/a"), QStringLiteral("*.wav")),
              QStringLiteral("/a/one.wav"));
    EXPECT_EQ(chooseOpenFiles(nullptr, QStringLiteral("Open"), QStringLiteral("/a"), QStringLiteral("*.wav")).size(), 2);
    EXPECT_EQ(chooseSaveFile(nullptr, QStringLiteral("Save"), QStringLiteral("/a/x.csv"), QStringLiteral("*.csv")),
              QString()); // cancelled
    // Choosing one file and choosing several both ask with the mode "open", so a hook cannot tell
    // them apart. A folder has no filter, so its entry ends with the separator.
    EXPECT_EQ(asked, (QStringList{"folder|Folder|/home|", "open|Open|/a|*.wav", "open|Open|/a|*.wav",
                                  "save|Save|/a/x.csv|*.csv"}));

    QStringList revealed;
    dialogHooks().revealPath = [&revealed](const QString &path) { revealed.append(path); };
    // An empty path is dropped before the hook, so the list below holds one entry.
    revealPath(QString());
    revealPath(QStringLiteral("/a/one.wav"));
    EXPECT_EQ(revealed, QStringList{"/a/one.wav"});

    QStringList copied;
    dialogHooks().copyText = [&copied](const QString &text) { copied.append(text); };
    copyToClipboard(QStringLiteral("0:01.000"));
    EXPECT_EQ(copied, QStringList{"0:01.000"});
    // With the hook cleared the text goes to the real clipboard, which the last expectation reads.
    dialogHooks().copyText = {};
    copyToClipboard(QStringLiteral("marker list"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("marker list"));
}

TEST(FileReveal, AFileIsSelectedAFolderOpenedAndAMissingFilesFolderOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("take.wav"));
    // Creates an empty file: the temporary object closes it again at the end of the statement.
    QFile(file).open(QIODevice::WriteOnly);
    const QString gone = dir.filePath(QStringLiteral("deleted.wav"));
    using Kind = RevealTarget::Kind;
    struct Case {
        const char *name;
        QString path;
        Kind kind;
        QString target;
    };
    // A missing file leads to the folder that held it, and an empty path to nothing. The last row
    // turns the file's path into one relative to the current folder and expects the absolute path
    // back.
    const Case cases[] = {
        {"empty", QString(), Kind::None, QString()},
        {"a file", file, Kind::SelectFile, file},
        {"a folder", dir.path(), Kind::OpenFolder, dir.path()},
        {"a file since deleted", gone, Kind::OpenFolder, dir.path()},
        {"a relative path", QDir(QDir::currentPath()).relativeFilePath(file), Kind::SelectFile, file},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RevealTarget target = revealTargetFor(c.path);
        EXPECT_EQ(target.kind, c.kind);
        EXPECT_EQ(target.path, c.target);
    }
}

TEST(PanelWidgets, FactoriesGiveTheSameLookEverywhere)
{
    ui::Theme::registerResources();
    QWidget parent;
    QLabel *field = makeFieldLabel(QStringLiteral("Rate"), &parent, 64);
    EXPECT_EQ(field->width(), 64);
    EXPECT_EQ(field->maximumWidth(), 64);
    // A palette keeps a colour for each group. If only the active one were set, the label would
    // change colour when its window loses the focus or the label is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(field->palette().color(group, QPalette::WindowText), ui::Theme::color(ui::Theme::textDim));
    QLabel *hint = makeHintLabel(QStringLiteral("Drop files here"), QStringLiteral("batchHint"), &parent);
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_EQ(hint->objectName(), QStringLiteral("batchHint"));

    QToolButton *iconButton =
        makeToolButton(QStringLiteral("play"), QStringLiteral("Play"), QStringLiteral("Play it"), QStringLiteral("p"), &parent);
    EXPECT_EQ(iconButton->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(iconButton->icon().isNull());
    EXPECT_EQ(iconButton->iconSize(), QSize(16, 16));
    EXPECT_EQ(iconButton->accessibleName(), QStringLiteral("Play it"));
    // The button can be reached with the Tab key, but a click on it leaves the focus where it was.
    EXPECT_EQ(iconButton->focusPolicy(), Qt::TabFocus);
    EXPECT_TRUE(iconButton->autoRaise());
    // No icon has this name and the text is empty, so the button falls back to showing its third
    // argument, "Loop", as text.
    QToolButton *textButton =
        makeToggleButton(QStringLiteral("no-such-icon"), QString(), QStringLiteral("Loop"), QStringLiteral("l"), &parent);
    EXPECT_EQ(textButton->toolButtonStyle(), Qt::ToolButtonTextOnly);
    EXPECT_EQ(textButton->text(), QStringLiteral("Loop"));
    EXPECT_TRUE(textButton->isCheckable());
    // Push buttons inside a dialog are auto-default in Qt unless told otherwise, and Enter could
    // then press one the user did not mean.
    EXPECT_FALSE(makePushButton(QStringLiteral("Run"), QStringLiteral("run"), &parent)->autoDefault());
    EXPECT_EQ(makeSeparator(&parent)->height(), 1);

    auto *content = new QWidget();
    // The area is made without a parent, so the test owns it; the content belongs to the area and
    // is deleted with it.
    std::unique_ptr<QScrollArea> area(makeScrollArea(content, QStringLiteral("scroll")));
    EXPECT_EQ(area->parent(), nullptr);
    EXPECT_EQ(area->widget(), content);
    EXPECT_TRUE(area->widgetResizable());
    EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(area->minimumSize(), QSize(120, 48));
}

TEST(PanelWidgets, AnUnchangedPropertyIsNotWrittenAgain)
{
    // Qt sends an object an event when one of its dynamic properties is written, and this filter
    // counts those events. Returning false lets them go on to the object.
    struct ChangeCounter : QObject {
        int changes = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::DynamicPropertyChange)
                ++changes;
            return false;
        }
    };
    QObject bus;
    ChangeCounter counter;
    bus.installEventFilter(&counter);
    setPropertyIfChanged(&bus, "cv.snap", true);
    setPropertyIfChanged(&bus, "cv.snap", true);
    setPropertyIfChanged(&bus, "cv.snap", false);
    setPropertyIfChanged(nullptr, "cv.snap", true);
    // The first call sets the property and the third changes it, giving two. The second repeats
    // the current value, and the one on a null object does nothing.
    EXPECT_EQ(counter.changes, 2);
    EXPECT_EQ(propertyOf(&bus, "cv.snap"), QVariant(false));
    EXPECT_FALSE(propertyOf(nullptr, "cv.snap").isValid());
}
