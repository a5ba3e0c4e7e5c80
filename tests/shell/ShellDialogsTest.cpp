// The shell's dialogs opened by their ids and filled through their controls' object names:
// what they leave in the model, on disk and in settings.ini.
#include "ShellFixture.h"

#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "model/DocumentSource.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "services/RecoveryLocks.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "services/live/DeviceService.h"
#include "services/live/EngineHost.h"
#include "services/live/TransportService.h"
#include "ui/dialogs/PreferencesDialog.h"
#include "ui/kit/ColorButton.h"
#include "ui/kit/ColorPicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::test {

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so a caller that
// must tell the two apart has to check for itself.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends this helper and is recorded, but the calling test runs on. The file closes at the end of
// the scope, so its bytes are written out before a dialog reads them.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The lines of an INI file in sorted order: the same settings, whatever order they were
// written in.
QStringList sortedLines(const QString &path)
{
    // Skipping empty parts drops the blank lines that separate the INI groups, so their number
    // does not affect a comparison. A missing file gives an empty list.
    QStringList lines = QString::fromUtf8(readBytes(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// Every channel of a document, frame by frame, as the document plays it.
std::vector<std::vector<float>> documentSamples(services::WaveItem *item)
{
    model::WaveDocument *document = item->document();
    const int channels = document->data()->layout.channels;
    const core::Frames length = document->length();
    // The planes get their full size before their addresses are taken. Growing one later could
    // move its storage and leave the pointer handed to the source dangling.
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(length)));
    std::vector<float *> pointers;
    for (auto &plane : planes)
        pointers.push_back(plane.data());
    model::DocumentSource source(document->data(), document->blockStore());
    // EXPECT rather than ASSERT, because the function returns a value. After a failed read the
    // caller still gets planes of the right size, and the failure is already recorded.
    EXPECT_TRUE(source.read(0, length, pointers.data()));
    return planes;
}

// A file's samples as sox decodes them, interleaved.
std::vector<float> soxSamples(const QString &path)
{
    // Starting at -1 makes the check below fail if the run never sets an exit code.
    int code = -1;
    // The arguments make sox write bare 32-bit floats without a header to standard output, so the
    // bytes can be taken as samples directly.
    const QByteArray raw = runTool(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-")}, &code);
    EXPECT_EQ(code, 0);
    // The byte count sets the number of floats: a quarter second of stereo at 48 kHz is 12000
    // frames, so 96000 bytes become 24000 samples. Frame f of channel c is then at index f * 2 +
    // c.
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

QStringList comboTextsOf(QComboBox *combo)
{
    QStringList texts;
    // The null test comes first in the condition, so a combo box that was not found gives an empty
    // list instead of a crash.
    for (int i = 0; combo && i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

// Finds a button by its object name at any depth in the dialog. A missing one is recorded as a
// failure with its name, and null is returned.
QPushButton *button(QWidget *dialog, const char *name)
{
    auto *found = dialog->findChild<QPushButton *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString labelText(QWidget *dialog, const char *name)
{
    // A label that is not there gives a text such as "<no status>", so the caller's comparison
    // fails with the missing name in its message instead of on a null pointer.
    auto *found = dialog->findChild<QLabel *>(QLatin1String(name));
    return found ? found->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

void pressPreferencesOk(QDialog *dialog)
{
    // The OK button is reached through its standard role in the button box, so its caption and any
    // translation do not matter here.
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("preferencesButtons"));
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

} // namespace

// The handler in onDialog runs while openDialog has the dialog up, and its return value is the
// dialog's result. The model and the settings are checked afterwards, so what is tested is what
// accepting the dialog left behind.
TEST_F(ShellTest, NewSessionDialogMakesTheChosenSessionAndRemembersItsFormat)
{
    makeWindow();
    onDialog = [](QDialog *dialog) {
        // Proposed from the defaults: 48 kHz, 32-bit float, stereo master, six tracks.
        EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("sampleRate"))->currentData().toInt(), 48000);
        EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("bitDepth"))->currentData().toInt(), 32);
        EXPECT_EQ(dialog->findChild<QSpinBox *>(QStringLiteral("tracks"))->value(), 6);
        // The blanks around the name are deliberate: the session is expected to be called "Band
        // Rehearsal" without them.
        typeText(dialog, "name", QStringLiteral(" Band Rehearsal "));
        // Choices are made by the data behind an entry, not by its text, so the test does not
        // depend on how a rate is written in the list.
        EXPECT_TRUE(chooseData(dialog, "sampleRate", 44100));
        EXPECT_TRUE(chooseData(dialog, "bitDepth", 24));
        EXPECT_TRUE(chooseData(dialog, "master", 6));
        dialog->findChild<QSpinBox *>(QStringLiteral("tracks"))->setValue(3);
        return pressOk(dialog);
    };
    window->openDialog(QStringLiteral("newSession"));
    services::SessionItem *item = window->session()->activeSessionItem();
    ASSERT_NE(item, nullptr);
    const auto data = item->session()->data();
    EXPECT_EQ(data->settings.name, QStringLiteral("Band Rehearsal"));
    EXPECT_EQ(data->settings.sampleRate, 44100);
    EXPECT_EQ(data->settings.bitDepth, 24);
    EXPECT_EQ(data->settings.masterChannels.channels, 6);
    // Tracks of other kinds may stand in the same list, so the audio tracks are counted by kind
    // and compared with the three asked for.
    int audioTracks = 0;
    for (const auto &track : data->tracks)
        audioTracks += track->kind == model::TrackKind::Audio ? 1 : 0;
    EXPECT_EQ(audioTracks, 3);

    // The file is read back through a separate QSettings object, so the window's own preferences
    // have to be written to disk first.
    window->preferences()->sync();
    QSettings ini(QDir(settingsFolder()).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("defaults/sessionSampleRate")).toInt(), 44100);
    EXPECT_EQ(ini.value(QStringLiteral("defaults/sessionBitDepth")).toInt(), 24);
    EXPECT_EQ(ini.value(QStringLiteral("defaults/sessionTracks")).toInt(), 3);
}

// Runs the same import for a table of encodings: write a small raw file, set the dialog's controls
// to match it, then compare the document's samples with values worked out by hand. A wrong byte
// order, sign, scale or offset shows up as a wrong sample.
TEST_F(ShellTest, RawImportReadsEachEncodingAsItWasWritten)
{
    // Two stereo frames per file, after a header the offset skips; the expected values are the
    // encodings' own definitions (8-bit unsigned centred on 128, two's complement, IEEE floats,
    // G.711 mu-law's extremes of +-32124 on a 16-bit scale).
    const QByteArray header("JUNKHEAD");
    // Builds the bytes in a stated order whatever the machine's own order is: 16384 is 0x4000 and
    // becomes 40 00.
    const auto be16 = [](qint16 v) { QByteArray b(2, '\0'); qToBigEndian(v, b.data()); return b; };
    // Qt has no 24-bit integer type to convert, so the three low bytes are taken by hand, lowest
    // first. 4194304 is 0x400000 and becomes 00 00 40; -1 becomes ff ff ff.
    const auto le24 = [](qint32 v) {
        QByteArray b(3, '\0');
        b[0] = char(v & 0xff);
        b[1] = char((v >> 8) & 0xff);
        b[2] = char((v >> 16) & 0xff);
        return b;
    };
    // Stores the float's bit pattern, not a rounded number: 0.125 is 0x3e000000 and becomes 00 00
    // 00 3e.
    const auto le32f = [](float v) { QByteArray b(4, '\0'); qToLittleEndian(v, b.data()); return b; };
    const auto be64f = [](double v) { QByteArray b(8, '\0'); qToBigEndian(v, b.data()); return b; };
    struct Case {
        const char *what;
        // The value of the encoding in the media library, which is also the data of its entry in
        // the dialog's list.
        int type;
        bool bigEndian;
        QByteArray bytes;
        std::vector<float> expected; // interleaved
        const char *encodingText;
    };
    // The byte strings give their length explicitly because some contain a zero byte, which would
    // otherwise end them early. The expected values follow from the scale: unsigned 0x40 is 64,
    // and (64 - 128) / 128 is -0.5; signed 0xc0 is -64, which gives -0.5 as well; 4194304 /
    // 8388608 in 24 bits is 0.5.
    const Case cases[] = {
        {"8-bit unsigned", media::SampleU8, false, QByteArray("\x00\x80\xff\x40", 4), {-1.0f, 0.0f, 127 / 128.0f, -0.5f},
         "8-bit PCM (unsigned)"},
        {"8-bit signed", media::SampleS8, false, QByteArray("\x80\x00\x7f\xc0", 4), {-1.0f, 0.0f, 127 / 128.0f, -0.5f},
         "8-bit PCM (signed)"},
        {"16-bit big-endian", media::SampleS16, true, be16(16384) + be16(-32768) + be16(1) + be16(-8192),
         {0.5f, -1.0f, 1 / 32768.0f, -0.25f}, "16-bit PCM"},
        {"24-bit little-endian", media::SampleS24, false, le24(4194304) + le24(-8388608) + le24(-1) + le24(2097152),
         {0.5f, -1.0f, -1 / 8388608.0f, 0.25f}, "24-bit PCM"},
        {"32-bit float", media::SampleF32, false, le32f(0.125f) + le32f(-0.75f) + le32f(0.0f) + le32f(1.0f),
         {0.125f, -0.75f, 0.0f, 1.0f}, "32-bit float"},
        {"64-bit float big-endian", media::SampleF64, true, be64f(-0.5) + be64f(0.25) + be64f(0.0625) + be64f(-1.0),
         {-0.5f, 0.25f, 0.0625f, -1.0f}, "64-bit float"},
        {"mu-law", media::SampleMuLaw, false, QByteArray("\x80\x00\xff\x7f", 4),
         {32124 / 32768.0f, -32124 / 32768.0f, 0.0f, 0.0f}, "mu-law"},
    };
    makeWindow();
    answers[QStringLiteral("unsavedChanges")] = 1; // Don't Save, should closing ask
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Encoding and byte order together make the number in the name, so cases that differ in
        // either get files of their own.
        const QString raw = path(QStringLiteral("%1.raw").arg(c.type * 10 + int(c.bigEndian)));
        writeBytes(raw, header + c.bytes);
        // This is what the file chooser hands back in place of a user's choice, so it must be set
        // before the dialog is opened.
        files = {raw};
        QString shownEncoding;
        onDialog = [&](QDialog *dialog) {
            EXPECT_TRUE(chooseData(dialog, "sampleRate", 8000));
            dialog->findChild<QSpinBox *>(QStringLiteral("channels"))->setValue(2);
            EXPECT_TRUE(chooseData(dialog, "encoding", c.type));
            shownEncoding = dialog->findChild<QComboBox *>(QStringLiteral("encoding"))->currentText();
            EXPECT_TRUE(chooseData(dialog, "byteOrder", c.bigEndian));
            // The offset is typed rather than set, which also tests keyboard entry. Selecting the
            // old text first makes the typed 8 replace it instead of being added to its digits.
            auto *offset = dialog->findChild<QSpinBox *>(QStringLiteral("offset"));
            offset->selectAll();
            QTest::keyClicks(offset, QString::number(header.size()));
            EXPECT_EQ(offset->value(), header.size());
            // The length follows from the other controls: in the 64-bit case the file has 40
            // bytes, less 8 of header leaves 32, and a stereo frame takes 16, so 2 frames. At 8000
            // Hz that is a quarter of a millisecond, which shows as 0:00.000.
            EXPECT_EQ(labelText(dialog, "length"), QStringLiteral("0:00.000 (2 samples)"));
            return pressOk(dialog);
        };
        window->openDialog(QStringLiteral("importRaw"));
        EXPECT_EQ(shownEncoding, QLatin1String(c.encodingText));
        auto *wave = window->session()->activeWaveItem();
        ASSERT_NE(wave, nullptr);
        ASSERT_EQ(wave->document()->length(), 2);
        EXPECT_EQ(wave->document()->data()->sampleRate, 8000);
        const auto planes = documentSamples(wave);
        ASSERT_EQ(planes.size(), 2u);
        // Expected values are interleaved while the planes are per channel, so the remainder picks
        // the channel and the quotient the frame: index 3 is channel 1, frame 1.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ(planes[i % 2][i / 2], c.expected[i]) << "sample " << i;
        // Closing the document before the next turn means the active wave item found there must
        // come from that turn's import.
        ASSERT_TRUE(window->closeItem(wave));
    }
    // The last choices are proposed again, but never the offset.
    window->preferences()->sync();
    // The mu-law case at 8000 Hz comes last in the table, so its choices are the ones expected in
    // the file.
    QSettings ini(QDir(settingsFolder()).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("shell/raw/format")).toInt(), int(media::SampleMuLaw));
    EXPECT_EQ(ini.value(QStringLiteral("shell/raw/sampleRate")).toInt(), 8000);
}

// Opens a session whose two media files have both moved, relinks one through a folder search and
// the other by picking the file, and then checks the result twice: in the paths the model holds
// and in the sound the device receives.
TEST_F(ShellTest, RelinkMediaFindsMovedFilesByFolderAndByFileAndTheSessionPlaysThem)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    QDir(path(QString())).mkpath(QStringLiteral("media"));
    const QString a = makeWave(QStringLiteral("media/low.wav"), 0.25, 48000, 2);
    int code = -1;
    // The second file is a 3000 Hz tone at a lower volume, so that its samples differ from the
    // first file's and a mix-up of the two would be heard in the comparison.
    runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
                                    path(QStringLiteral("media/high.wav")), QStringLiteral("synth"), QStringLiteral("0.25"),
                                    QStringLiteral("sine"), QStringLiteral("3000"), QStringLiteral("vol"),
                                    QStringLiteral("0.3")},
            &code);
    ASSERT_EQ(code, 0);
    const QString b = path(QStringLiteral("media/high.wav"));
    // Both files are decoded while they are still at their first places, because the paths in a
    // and b lead nowhere after the renames below.
    const std::vector<float> lowSamples = soxSamples(a);
    const std::vector<float> highSamples = soxSamples(b);
    const QString file = makeSession(QStringLiteral("mix.cvaudio"), {a, b});
    // One file goes into a folder two levels down, the other is renamed.
    ASSERT_TRUE(QDir(path(QString())).mkpath(QStringLiteral("archive/deep")));
    const QString movedLow = path(QStringLiteral("archive/deep/low.wav"));
    const QString renamedHigh = path(QStringLiteral("archive/high take.wav"));
    // The moves come before the window opens the session, so both files are missing from the start
    // and nothing can hold them open.
    ASSERT_TRUE(QFile::rename(a, movedLow));
    ASSERT_TRUE(QFile::rename(b, renamedHigh));

    makeWindow();
    answers[QStringLiteral("missingMedia")] = 1; // Later
    ASSERT_TRUE(window->openFiles({file}));
    QStringList statuses;
    onDialog = [&](QDialog *dialog) {
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("mediaList"));
        EXPECT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("low.wav"));
        EXPECT_EQ(list->topLevelItem(0)->text(1), QDir::toNativeSeparators(path(QStringLiteral("media"))));
        statuses.append(labelText(dialog, "status"));
        // The chooser's answer is set just before the click that asks for it, here the folder
        // above the one that really contains the file.
        files = {path(QStringLiteral("archive"))};
        QTest::mouseClick(button(dialog, "relinkFolder"), Qt::LeftButton);
        statuses.append(labelText(dialog, "status"));
        EXPECT_EQ(list->topLevelItemCount(), 1);
        // The remaining row has become the current one by itself, so the next button can act on it
        // without a new selection.
        EXPECT_EQ(list->currentItem()->text(0), QStringLiteral("high.wav"));
        files = {renamedHigh};
        QTest::mouseClick(button(dialog, "relinkFile"), Qt::LeftButton);
        statuses.append(labelText(dialog, "status"));
        // With nothing left to relink the button has to be disabled.
        EXPECT_FALSE(button(dialog, "relinkFile")->isEnabled());
        // The dialog is closed through its own button, and its result is read after that, so the
        // handler returns what the dialog decided.
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))->button(QDialogButtonBox::Close),
                          Qt::LeftButton);
        return dialog->result();
    };
    window->openDialog(QStringLiteral("relinkMedia"));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("2 files are missing."),
                                     QStringLiteral("1 file was found. 1 file is missing."),
                                     QStringLiteral("All media of this session is linked.")}));
    // Other requests may have come before, so the two of this test are looked up from the end of
    // the list.
    ASSERT_GE(fileRequests.size(), 2);
    EXPECT_EQ(fileRequests[fileRequests.size() - 2].id, QStringLiteral("relinkFolder"));
    EXPECT_EQ(fileRequests.last().id, QStringLiteral("relinkFile"));
    // The caption names the file the session is looking for, not the one chosen to replace it.
    EXPECT_EQ(fileRequests.last().caption, QStringLiteral("Relink \"high.wav\""));

    services::SessionItem *item = window->session()->activeSessionItem();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->missingMedia().isEmpty());
    // Each clip's medium names its file's new place: the first clip the low tone's, found by
    // folder two levels down, the second the renamed high one's.
    const auto data = item->session()->data();
    // These are borrowed pointers into the session's data. The local variable above keeps that
    // data alive while they are used.
    QList<const model::Clip *> clips;
    for (const auto &clip : data->clips)
        clips.append(clip.get());
    // Sorting by start time gives the order in which the clips are heard, so the test does not
    // depend on the order in which the model stores them.
    std::sort(clips.begin(), clips.end(), [](const model::Clip *x, const model::Clip *y) { return x->start < y->start; });
    QStringList paths;
    // A clip whose medium cannot be found adds an empty path. The comparison then fails with a
    // readable list instead of following a null pointer.
    for (const model::Clip *clip : std::as_const(clips))
        paths.append(data->mediaRef(clip->media) ? data->mediaRef(clip->media)->path : QString());
    EXPECT_EQ(paths, (QStringList{movedLow, renamedHigh}));

    // Played from the start: the low tone, then 12000 frames later the high one, each as sox
    // decodes its file. The player may hold back whole device blocks while its streams fill,
    // so the tone's first samples are looked for in what the device played.
    waitIdle();
    auto *device = qobject_cast<engine::FakeAudioDevice *>(window->device());
    ASSERT_NE(device, nullptr);
    engine::Player *player = window->engineHost()->player();
    services::TransportService *transport = window->engineHost()->transport();
    // The device may have captured frames already, so the count before playback is the zero point
    // for the positions below.
    const core::Frames start = device->capturedFrames();
    ASSERT_TRUE(transport->playFrom(0));
    // The plans must be ready before blocks are pulled, or the device could play on without the
    // session's clips.
    ASSERT_TRUE(player->waitForPlans());
    // 36000 frames are three quarters of a second at 48 kHz: 12000 for each of the two tones and
    // 12000 to spare for a late start.
    playBlocks(device, player, 36000);
    const int block = device->outputConfig().blockFrames;
    // Tells whether the low tone begins at this offset, by comparing its first 200 frames on both
    // channels. The capture is one plane per channel and sox's samples are interleaved, hence i
    // against i * 2 + c.
    const auto lowStartsAt = [&](core::Frames at) {
        for (int c = 0; c < 2; ++c)
            for (core::Frames i = 0; i < 200; ++i)
                if (std::abs(device->captured(c)[start + at + i] - lowSamples[size_t(i * 2 + c)]) > 1e-6)
                    return false;
        return true;
    };
    core::Frames began = 0;
    // Tries whole blocks, since the delay comes in whole blocks. If none of the offsets from 0 to
    // 4 blocks fits, began ends at 5 blocks and the assertion below fails.
    while (began <= 4 * block && !lowStartsAt(began))
        began += block;
    ASSERT_LE(began, 4 * block) << "the low tone is not heard within the first blocks";
    for (int c = 0; c < 2; ++c) {
        // From here on, index 0 is the session's first frame, with the start-up delay taken out.
        const float *out = device->captured(c) + start + began;
        // A second stretch, well past the 200 frames already matched, shows that the tone goes on
        // without a gap or a shift.
        for (core::Frames i = 1000; i < 1100; ++i)
            ASSERT_NEAR(out[i], lowSamples[size_t(i * 2 + c)], 1e-6) << "low, frame " << i;
        // The second clip starts 12000 frames in, so its frame 1000 is expected at output frame
        // 13000.
        for (core::Frames i = 1000; i < 1100; ++i)
            ASSERT_NEAR(out[12000 + i], highSamples[size_t(i * 2 + c)], 1e-6) << "high, frame " << i;
    }
    transport->stop();
}

// A separate run edits a file and a session and is killed, and then a new window offers what was
// left. The recovery dialog is opened twice, because one item is taken from it each time.
TEST_F(ShellTest, RecoveryDialogRestoresTheFileAndTheSessionOfAKilledRun)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString wave = makeWave(QStringLiteral("lost.wav"), 0.25);
    const std::vector<float> original = soxSamples(wave);
    const QString sessionFile = makeSession(QStringLiteral("lost mix.cvaudio"));
    // The killed run has to be over before the window is made, so that what it left behind is
    // there to be offered.
    ASSERT_TRUE(killEditingRun(wave, sessionFile));

    makeWindow();
    QStringList listed;
    QStringList locations;
    onDialog = [&](QDialog *dialog) {
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("recoveryList"));
        // The lists are emptied first, so that they describe one showing of the dialog even if the
        // handler runs again.
        listed.clear();
        locations.clear();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            listed.append(list->topLevelItem(i)->text(0));
            locations.append(list->topLevelItem(i)->text(2));
        }
        // The session first: a click on its row, then Open.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == QLatin1String("lost mix.cvaudio"))
                list->setCurrentItem(list->topLevelItem(i));
        QTest::mouseClick(button(dialog, "recoveryOpen"), Qt::LeftButton);
        return dialog->result();
    };
    ASSERT_TRUE(window->offerRecovery());
    // The order of the rows is not part of what is tested, so the names are sorted before they are
    // compared.
    QStringList sorted = listed;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{QStringLiteral("lost mix.cvaudio"), QStringLiteral("lost.wav")}));
    const QString folder = QDir::toNativeSeparators(QFileInfo(wave).absolutePath());
    EXPECT_EQ(locations, (QStringList{folder, folder}));
    services::SessionItem *mix = window->session()->activeSessionItem();
    ASSERT_NE(mix, nullptr);
    // Recovered work counts as unsaved; the same is checked for the wave file further down.
    EXPECT_TRUE(mix->isModified());
    EXPECT_DOUBLE_EQ(mix->session()->data()->settings.tempo.first().bpm, 101.0);
    EXPECT_EQ(mix->session()->data()->settings.tempo.first().beatsPerBar, 7);

    // The file is still offered; a double click on its row opens it.
    onDialog = [&](QDialog *dialog) {
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("recoveryList"));
        listed.clear();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            listed.append(list->topLevelItem(i)->text(0));
        // The signal is sent when exactly one row is left. If the session were still listed,
        // nothing would be opened and the checks below would fail; with no row there would be no
        // item to pass. Emitting it directly avoids working out the row's position on screen.
        if (list->topLevelItemCount() == 1)
            emit list->itemDoubleClicked(list->topLevelItem(0), 0);
        return dialog->result();
    };
    ASSERT_TRUE(window->offerRecovery());
    EXPECT_EQ(listed, QStringList{QStringLiteral("lost.wav")});
    auto *recovered = window->session()->activeWaveItem();
    ASSERT_NE(recovered, nullptr);
    EXPECT_TRUE(recovered->isModified());
    // The killed run inverted the file: every sample is the negated original.
    const auto planes = documentSamples(recovered);
    ASSERT_EQ(planes.size(), 2u);
    // Guards the loop below: the planes together must have as many samples as the interleaved
    // original, or the indexes could run past the end.
    ASSERT_EQ(planes[0].size() * 2, original.size());
    // The step is odd, so the samples alternate between the channels: 0 is channel 0 frame 0, 97
    // is channel 1 frame 48, 194 is channel 0 frame 97.
    for (size_t i = 0; i < original.size(); i += 97)
        ASSERT_NEAR(planes[i % 2][i / 2], -original[i], 1e-6) << i;
}

TEST_F(ShellTest, AboutDialogShowsTheVersionAndTheWebsite)
{
    makeWindow();
    QString version;
    QString links;
    // The texts are copied out while the dialog exists and compared after it has been dismissed.
    onDialog = [&](QDialog *dialog) {
        version = labelText(dialog, "aboutVersion");
        links = labelText(dialog, "aboutLinks");
        return int(QDialog::Rejected);
    };
    window->openDialog(QStringLiteral("about"));
    EXPECT_EQ(version, QStringLiteral("Version 1.0.0"));
    // No license files beside the test program: only the website, without a separator.
    EXPECT_TRUE(links.startsWith(QStringLiteral("<a href=\"https://"))) << links.toStdString();
    EXPECT_EQ(links.count(QStringLiteral("<a ")), 1);
    EXPECT_FALSE(links.contains(QStringLiteral("&nbsp;")));
}

// Pressing OK without touching a control must not write back what the controls show. A box that
// rounds, limits or replaces a stored value would otherwise change the user's settings, so the
// file is compared before and after.
TEST_F(ShellTest, PreferencesOkWithoutChangesLeavesSettingsAsTheyWere)
{
    // Stored values the controls cannot all show as they are: unlisted choices, numbers out
    // of the boxes' ranges or finer than their decimals, a colour by name.
    const QString ini = QDir(settingsFolder()).filePath(QStringLiteral("settings.ini"));
    {
        // The inner scope ends this object before the window is made. Its destructor writes the
        // values to disk, where the window's preferences then find them.
        QSettings seed(ini, QSettings::IniFormat);
        seed.setValue(QStringLiteral("defaults/sampleRate"), 11025);
        seed.setValue(QStringLiteral("defaults/bitDepth"), 20);
        seed.setValue(QStringLiteral("defaults/channels"), 4);
        seed.setValue(QStringLiteral("files/recentLimit"), 80);
        seed.setValue(QStringLiteral("audio/bufferMs"), 1);
        seed.setValue(QStringLiteral("audio/sampleRateMode"), 1);
        seed.setValue(QStringLiteral("audio/sampleRate"), 32000);
        // Identifier and name are stored apart, so a device that is not present can still be shown
        // by its name.
        seed.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("usb-7"));
        seed.setValue(QStringLiteral("audio/outputDeviceName"), QStringLiteral("USB Box"));
        seed.setValue(QStringLiteral("playback/preRoll"), 2.125);
        seed.setValue(QStringLiteral("appearance/spectrogramRangeDb"), 170.0);
        seed.setValue(QStringLiteral("appearance/spectrogramColorMap"), 9);
        // Writing this back from a colour control would turn it into a form like #ff0000, which
        // the comparison would notice.
        seed.setValue(QStringLiteral("appearance/waveform"), QStringLiteral("red"));
        seed.setValue(QStringLiteral("metronome/sound"), QStringLiteral("cowbell"));
        seed.setValue(QStringLiteral("updates/channel"), QStringLiteral("nightly"));
        seed.setValue(QStringLiteral("files/autosaveMinutes"), 0);
    }
    makeWindow();
    // Whatever the window itself stores on starting is written out before the snapshot, so a later
    // difference must come from after this point.
    window->preferences()->sync();
    const QStringList before = sortedLines(ini);
    ASSERT_FALSE(before.isEmpty());

    QHash<QString, QString> shown;
    int applied = 0;
    onDialog = [&](QDialog *dialog) {
        // Counts the signal, which is expected once from OK even though nothing was changed.
        QObject::connect(static_cast<ui::PreferencesDialog *>(dialog), &ui::PreferencesDialog::applied,
                         [&applied] { ++applied; });
        // The controls carry their settings key with "pref." in front as their object name, so a
        // key is enough to find one.
        for (const char *key : {"defaults/sampleRate", "defaults/bitDepth", "defaults/channels", "audio/sampleRate",
                                "audio/outputDevice", "metronome/sound", "updates/channel"}) {
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("pref.") + QLatin1String(key));
            shown.insert(QLatin1String(key), combo ? combo->currentText() : QStringLiteral("<none>"));
        }
        // The box's text is read instead of its value, because it includes the unit and the
        // special wording: 0 minutes shows as "Off".
        shown.insert(QStringLiteral("autosave"),
                     dialog->findChild<QSpinBox *>(QStringLiteral("pref.files/autosaveMinutes"))->text());
        shown.insert(QStringLiteral("problem"), labelText(dialog, "pref.audio/problem"));
        shown.insert(QStringLiteral("buffer"), dialog->findChild<QSpinBox *>(QStringLiteral("pref.audio/bufferMs"))->text());
        pressPreferencesOk(dialog);
        return dialog->result();
    };
    window->openDialog(QStringLiteral("preferences"));
    EXPECT_EQ(applied, 1);
    // The new-file rate list holds no 11025: it shows its first entry and leaves the rate stored.
    EXPECT_EQ(shown.value(QStringLiteral("defaults/sampleRate")), QStringLiteral("22,050 Hz"));
    EXPECT_EQ(shown.value(QStringLiteral("defaults/bitDepth")), QStringLiteral("20-bit"));
    EXPECT_EQ(shown.value(QStringLiteral("defaults/channels")), QStringLiteral("4"));
    EXPECT_EQ(shown.value(QStringLiteral("audio/sampleRate")), QStringLiteral("32,000 Hz"));
    EXPECT_EQ(shown.value(QStringLiteral("audio/outputDevice")), QStringLiteral("USB Box (not connected)"));
    EXPECT_EQ(shown.value(QStringLiteral("metronome/sound")), QStringLiteral("cowbell"));
    EXPECT_EQ(shown.value(QStringLiteral("updates/channel")), QStringLiteral("nightly"));
    EXPECT_EQ(shown.value(QStringLiteral("autosave")), QStringLiteral("Off"));
    EXPECT_EQ(shown.value(QStringLiteral("buffer")), QStringLiteral("1 ms"));
    EXPECT_EQ(shown.value(QStringLiteral("problem")),
              QStringLiteral("The chosen output \"USB Box\" is not connected; the system default is used until it returns."));
    window->preferences()->sync();
    EXPECT_EQ(sortedLines(ini), before);
}

// Sets controls across the pages of the dialog, presses OK once and compares the INI file with a
// table of keys and values. Pages that are not in front are filled as well, so their controls must
// exist as soon as the dialog opens.
TEST_F(ShellTest, PreferencesStoreWhatEveryPageWasSetTo)
{
    makeWindow();
    auto *device = qobject_cast<engine::FakeAudioDevice *>(window->device());
    ASSERT_NE(device, nullptr);
    // The latency is set before the output is opened, and the open stream's figures then appear in
    // the dialog's labels.
    device->setOutputLatency(480);
    services::DeviceService *devices = window->engineHost()->devices();
    ASSERT_TRUE(devices->openOutput().ok);
    const QString peaks = path(QStringLiteral("peak files"));
    QHash<QString, QString> shown;
    QStringList previews;
    onDialog = [&](QDialog *dialog) {
        auto *preferences = static_cast<ui::PreferencesDialog *>(dialog);
        QObject::connect(preferences, &ui::PreferencesDialog::themePreview,
                         [&previews](const QString &theme) { previews.append(theme); });
        // The part of the dialog's id after the slash names the page to open on.
        EXPECT_EQ(preferences->currentPage(), QStringLiteral("audio"));
        const auto combo = [dialog](const char *key) {
            return dialog->findChild<QComboBox *>(QStringLiteral("pref.") + QLatin1String(key));
        };
        const auto spin = [dialog](const char *key) {
            return dialog->findChild<QSpinBox *>(QStringLiteral("pref.") + QLatin1String(key));
        };
        const auto real = [dialog](const char *key) {
            return dialog->findChild<QDoubleSpinBox *>(QStringLiteral("pref.") + QLatin1String(key));
        };
        const auto check = [dialog](const char *key) {
            return dialog->findChild<QCheckBox *>(QStringLiteral("pref.") + QLatin1String(key));
        };
        // The entry is looked up before it is chosen, because an index of -1 would clear the combo
        // box without an error. The assertions leave this lambda and not the handler, so the
        // remaining controls are still set.
        const auto choose = [&](const char *key, const QVariant &data) {
            QComboBox *found = combo(key);
            ASSERT_NE(found, nullptr) << key;
            ASSERT_GE(found->findData(data), 0) << key;
            found->setCurrentIndex(found->findData(data));
        };
        // Audio hardware, as the fake device reports it.
        shown.insert(QStringLiteral("outputs"), comboTextsOf(combo("audio/outputDevice")).join(QLatin1Char('|')));
        shown.insert(QStringLiteral("rate"), labelText(dialog, "pref.audio/streamRate"));
        shown.insert(QStringLiteral("latency"), labelText(dialog, "pref.audio/latency"));
        // The fixed rate's box is read before and after the mode changes: it is disabled at first
        // and must be enabled by mode 1.
        shown.insert(QStringLiteral("fixedEnabled"), combo("audio/sampleRate")->isEnabled() ? "on" : "off");
        choose("audio/outputDevice", QStringLiteral("fake-out"));
        choose("audio/inputDevice", QStringLiteral("fake-in"));
        spin("audio/bufferMs")->setValue(10);
        real("audio/inputLatencyOffsetMs")->setValue(-3.5);
        choose("audio/sampleRateMode", 1);
        shown.insert(QStringLiteral("fixedEnabledAfter"), combo("audio/sampleRate")->isEnabled() ? "on" : "off");
        choose("audio/sampleRate", 96000);
        // General.
        choose("time/format", 2);
        spin("files/recentLimit")->setValue(7);
        choose("defaults/sampleRate", 32000);
        choose("defaults/channels", 6);
        choose("defaults/bitDepth", 8);
        // Playback and recording.
        choose("playback/scrollMode", 2);
        // The space bar toggles a checkbox, so the stored result depends on where it started: this
        // one ends at true, while the update check further down ends at false.
        QTest::keyClick(check("playback/returnOnStop"), Qt::Key_Space);
        real("playback/preRoll")->setValue(1.25);
        real("playback/postRoll")->setValue(0.5);
        choose("recording/waveMode", 1);
        QTest::keyClick(check("playback/browserAutoPlay"), Qt::Key_Space);
        choose("metronome/sound", QStringLiteral("beep"));
        // Appearance.
        choose("appearance/theme", QStringLiteral("light"));
        dialog->findChild<ui::ColorButton *>(QStringLiteral("pref.appearance/waveform"))->setColor(QColor(0x12, 0x34, 0x56));
        choose("appearance/spectrogramColorMap", 2);
        real("appearance/spectrogramRangeDb")->setValue(90);
        // Media and autosave.
        typeText(dialog, "pref.files/cacheFolder", QStringLiteral("  ") + peaks + QStringLiteral("  "));
        spin("files/cacheLimitMb")->setValue(512);
        spin("files/undoPreserveLimitMb")->setValue(0);
        spin("files/autosaveMinutes")->setValue(15);
        // Updates.
        QTest::keyClick(check("updates/autoCheck"), Qt::Key_Space);
        choose("updates/channel", QStringLiteral("beta"));
        pressPreferencesOk(dialog);
        return dialog->result();
    };
    window->openDialog(QStringLiteral("preferences/audio"));
    // The dialog writes the rate with the locale's digit grouping, so the expected text is built
    // the same way.
    const QLocale locale;
    EXPECT_EQ(shown.value(QStringLiteral("outputs")), QStringLiteral("System default|Fake Output (default)"));
    EXPECT_EQ(shown.value(QStringLiteral("rate")), QStringLiteral("%1 Hz").arg(locale.toString(48000)));
    // 20 ms at 48 kHz is 960 frames; 480 frames of output latency are 10 ms.
    EXPECT_EQ(shown.value(QStringLiteral("latency")), QStringLiteral("20.0 ms buffer, 10.0 ms output, 30.0 ms round trip"));
    EXPECT_EQ(shown.value(QStringLiteral("fixedEnabled")), QStringLiteral("off"));
    EXPECT_EQ(shown.value(QStringLiteral("fixedEnabledAfter")), QStringLiteral("on"));
    // Choosing the theme announces it once, before OK is pressed.
    EXPECT_EQ(previews, QStringList{QStringLiteral("light")});

    window->preferences()->sync();
    QSettings ini(QDir(settingsFolder()).filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // Values read from an INI file come back as text, so the table holds text too: the colour
    // 0x12, 0x34, 0x56 is expected as #123456. The output device's name is in the table although
    // the handler chose just its identifier, because the two are stored together.
    const struct {
        const char *key;
        QVariant value;
    } stored[] = {
        {"audio/outputDevice", QStringLiteral("fake-out")},
        {"audio/outputDeviceName", QStringLiteral("Fake Output")},
        {"audio/inputDevice", QStringLiteral("fake-in")},
        {"audio/bufferMs", QStringLiteral("10")},
        {"audio/inputLatencyOffsetMs", QStringLiteral("-3.5")},
        {"audio/sampleRateMode", QStringLiteral("1")},
        {"audio/sampleRate", QStringLiteral("96000")},
        {"time/format", QStringLiteral("2")},
        {"files/recentLimit", QStringLiteral("7")},
        {"defaults/sampleRate", QStringLiteral("32000")},
        {"defaults/channels", QStringLiteral("6")},
        {"defaults/bitDepth", QStringLiteral("8")},
        {"playback/scrollMode", QStringLiteral("2")},
        {"playback/returnOnStop", QStringLiteral("true")},
        {"playback/preRoll", QStringLiteral("1.25")},
        {"playback/postRoll", QStringLiteral("0.5")},
        {"recording/waveMode", QStringLiteral("1")},
        {"playback/browserAutoPlay", QStringLiteral("true")},
        {"metronome/sound", QStringLiteral("beep")},
        {"appearance/theme", QStringLiteral("light")},
        {"appearance/waveform", QStringLiteral("#123456")},
        {"appearance/spectrogramColorMap", QStringLiteral("2")},
        {"appearance/spectrogramRangeDb", QStringLiteral("90")},
        {"files/cacheFolder", peaks},
        {"files/cacheLimitMb", QStringLiteral("512")},
        {"files/undoPreserveLimitMb", QStringLiteral("0")},
        {"files/autosaveMinutes", QStringLiteral("15")},
        {"updates/autoCheck", QStringLiteral("false")},
        {"updates/channel", QStringLiteral("beta")},
    };
    for (const auto &s : stored)
        EXPECT_EQ(ini.value(QLatin1String(s.key)).toString(), s.value.toString()) << s.key;
    EXPECT_FALSE(ini.contains(QStringLiteral("appearance/waveformSelected"))) << "untouched colours are not written";
    // This asks the running device service rather than the file: the stream was opened with 20 ms
    // before the dialog, so 10 ms shows that the new setting has reached it.
    EXPECT_NEAR(devices->bufferLengthMs(), 10.0, 0.1) << "the open output was reopened with the new buffer";
    // The dialog left the light theme on; setting the dark one here keeps that choice from
    // outlasting the test.
    window->setTheme(QStringLiteral("dark"));
}

} // namespace cv::test
