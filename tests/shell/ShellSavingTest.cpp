// Saving, reverting, templates, exports and collection through the window's commands,
// checked on the files written (read back by sox's soxi) and on the questions asked.
#include "ShellFixture.h"

#include "media/AudioReader.h"
#include "model/WaveDocument.h"
#include "services/ExportSettings.h"
#include "services/ImportedAudio.h"
#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/dialogs/ExportSettingsDialog.h"
#include "ui/panels/framework/ExportSpecJson.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QFileInfo>

namespace cv::test {

namespace {

QByteArray soxiField(const char *flag, const QString &file)
{
    int code = -1;
    const QByteArray out = runTool(QStringLiteral("soxi"), {QLatin1String(flag), file}, &code);
    EXPECT_EQ(code, 0) << "soxi " << flag << " " << file.toStdString();
    return out.trimmed();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(ShellTest, SessionSaveAsAsksAboutTheSuffixedFileItReallyWrites)
{
    const QString existing = makeSession(QStringLiteral("My Mix.cvaudio"));
    const QByteArray before = fileBytes(existing);
    makeWindow();
    ASSERT_TRUE(window->newSession());
    auto *session = window->session()->activeSessionItem();
    ASSERT_TRUE(session);

    // The chooser is told the suffix and proposes the suffixed untitled name.
    files = {path(QStringLiteral("My Mix"))};
    answers[QStringLiteral("replaceFile")] = 1;
    EXPECT_FALSE(window->saveAs(nullptr));
    ASSERT_EQ(fileRequests.size(), 1);
    EXPECT_EQ(fileRequests.first().id, QStringLiteral("saveSessionAs"));
    EXPECT_EQ(fileRequests.first().defaultSuffix, QStringLiteral("cvaudio"));
    EXPECT_EQ(QFileInfo(fileRequests.first().directory).fileName(), QStringLiteral("Untitled Session 1.cvaudio"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("replaceFile")});
    EXPECT_EQ(fileBytes(existing), before);
    EXPECT_TRUE(session->filePath().isEmpty());

    files = {path(QStringLiteral("My Mix"))};
    answers[QStringLiteral("replaceFile")] = 0;
    EXPECT_TRUE(window->saveAs(nullptr));
    EXPECT_EQ(session->filePath(), existing);
    EXPECT_NE(fileBytes(existing), before);

    // A suffix in other letter case gets no second one.
    files = {path(QStringLiteral("Other.CVAUDIO"))};
    EXPECT_TRUE(window->saveAs(nullptr));
    EXPECT_EQ(QFileInfo(session->filePath()).fileName(), QStringLiteral("Other.CVAUDIO"));
}

TEST_F(ShellTest, TemplateSaveComparesTheNameTheServicesStore)
{
    makeWindow();
    ASSERT_TRUE(window->newSession());
    texts = {QStringLiteral("Voice_Over")};
    ASSERT_TRUE(window->saveAsTemplate());
    EXPECT_EQ(textRequests.first().text, QStringLiteral("Untitled Session 1"));
    EXPECT_EQ(window->lastToast(), QStringLiteral("Template \"Voice_Over\" saved. It is offered in New Multitrack Session."));

    // "Voice:Over" is stored as "Voice_Over": the existing template is not replaced unasked.
    for (const QString &typed : {QStringLiteral("Voice:Over"), QStringLiteral("voice_over")}) {
        SCOPED_TRACE(typed.toStdString());
        requests.clear();
        texts = {typed};
        answers[QStringLiteral("overwriteTemplate")] = 1;
        EXPECT_FALSE(window->saveAsTemplate());
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.first().id, QStringLiteral("overwriteTemplate"));
        EXPECT_TRUE(requests.first().text.contains(QStringLiteral("Voice_Over"), Qt::CaseInsensitive));
    }
    EXPECT_EQ(window->session()->templateNames(), QStringList{QStringLiteral("Voice_Over")});

    // The New Multitrack Session dialog offers it and deletes it after the question.
    answers[QStringLiteral("deleteTemplate")] = 0;
    onDialog = [](QDialog *dialog) {
        auto *choice = dialog->findChild<QComboBox *>(QStringLiteral("template"));
        EXPECT_EQ(choice->count(), 2);
        EXPECT_TRUE(chooseData(dialog, "template", QStringLiteral("Voice_Over")));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("deleteTemplate")), Qt::LeftButton);
        EXPECT_EQ(choice->count(), 1); // only "None" is left
        EXPECT_FALSE(dialog->findChild<QPushButton *>(QStringLiteral("deleteTemplate"))->isEnabled());
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(window->newSession());
    EXPECT_EQ(asked.last(), QStringLiteral("deleteTemplate"));
    EXPECT_TRUE(window->session()->templateNames().isEmpty());
}

TEST_F(ShellTest, RevertKeepsTheItemWhenItsFileCannotBeOpened)
{
    const QString wave = makeWave(QStringLiteral("take.wav"));
    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    auto *item = window->session()->activeWaveItem();
    ASSERT_TRUE(window->session()->waveEditor()->invert(item).ok);

    answers[QStringLiteral("revertItem")] = 1;
    EXPECT_FALSE(window->revertToSaved(nullptr));
    EXPECT_EQ(requests.first().defaultIndex, 1);

    // The file damaged since: nothing is closed, the error tells why.
    QFile::remove(wave);
    QFile damaged(wave);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("RIFF....WAVEjunk");
    damaged.close();
    answers[QStringLiteral("revertItem")] = 0;
    answers[QStringLiteral("operationFailed")] = 0;
    EXPECT_FALSE(window->revertToSaved(nullptr));
    EXPECT_EQ(asked.last(), QStringLiteral("operationFailed"));
    EXPECT_EQ(requests.last().title, QStringLiteral("Revert to Saved"));
    ASSERT_EQ(window->session()->items().size(), 1);
    EXPECT_EQ(window->session()->activeWaveItem(), item);
    EXPECT_TRUE(item->isModified());

    // A good file again: the item is closed without the unsaved question and opened anew.
    makeWave(QStringLiteral("take.wav"), 0.25);
    asked.clear();
    EXPECT_TRUE(window->revertToSaved(nullptr));
    EXPECT_EQ(asked, QStringList{QStringLiteral("revertItem")});
    ASSERT_TRUE(window->session()->activeWaveItem());
    EXPECT_FALSE(window->session()->activeWaveItem()->isModified());
    EXPECT_EQ(window->session()->activeWaveItem()->document()->length(), 12000);
}

TEST_F(ShellTest, SaveSaveAllAndSaveSelectionWriteWhatWasAsked)
{
    const QString wave = makeWave(QStringLiteral("voice.wav"), 1.0, 48000, 1);
    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    auto *item = window->session()->activeWaveItem();

    // Save Selection As takes the range selected when it starts.
    EXPECT_FALSE(window->saveSelectionAs());
    EXPECT_TRUE(dialogs.isEmpty());
    item->selection()->setRange({12000, 24000});
    const QString part = path(QStringLiteral("part.wav"));
    onDialog = [&](QDialog *dialog) {
        auto *exportDialog = static_cast<ui::ExportSettingsDialog *>(dialog);
        EXPECT_EQ(QFileInfo(exportDialog->options().path).fileName(), QStringLiteral("voice_selection.wav"));
        item->selection()->setRange({0, 100});
        return acceptExport(dialog, part);
    };
    ASSERT_TRUE(window->saveSelectionAs());
    waitIdle();
    EXPECT_EQ(soxiField("-s", part), "24000");
    EXPECT_EQ(item->filePath(), wave);

    // Save All: the file saves in place, two untitled items are asked for names in turn.
    item->selection()->setRange({0, 0});
    ASSERT_TRUE(window->session()->waveEditor()->gain(item, -6.0).ok);
    onDialog = {};
    ASSERT_TRUE(window->newAudioFile());
    ASSERT_TRUE(window->session()->waveEditor()->insertSilence(window->session()->activeWaveItem(), 480).ok);
    ASSERT_TRUE(window->newSession());
    window->session()->activeSessionItem()->session()->addTrack(model::TrackKind::Audio, core::fromChannelCount(2));
    const QString first = path(QStringLiteral("first.wav"));
    QStringList activeWhenAsked;
    onDialog = [&](QDialog *dialog) {
        activeWhenAsked.append(window->session()->activeItem()->displayName());
        return acceptExport(dialog, first);
    };
    files = {path(QStringLiteral("second"))};
    ASSERT_TRUE(window->saveAll());
    waitIdle();
    EXPECT_EQ(activeWhenAsked, QStringList{QStringLiteral("Untitled 1")});
    ASSERT_EQ(fileRequests.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("second.cvaudio"))));
    EXPECT_EQ(soxiField("-s", first), "480");
    for (services::OpenItem *open : window->session()->items())
        EXPECT_FALSE(open->isModified()) << open->displayName().toStdString();
    // The gain was saved over the original: sox reads half the level it made.
    int code = -1;
    QByteArray stats;
    runTool(QStringLiteral("sox"), {wave, QStringLiteral("-n"), QStringLiteral("stat")}, &code, &stats);
    const QByteArray line = stats.mid(stats.indexOf("Maximum amplitude:"), 40);
    EXPECT_NEAR(line.mid(line.indexOf(':') + 1).trimmed().split('\n').first().toDouble(), 0.25, 0.01);
}

// A file read from A-law or mu-law is saved in its own codec, as the console saves it: the
// window takes the services' rule.
TEST_F(ShellTest, SaveKeepsTheCodecOfAnALawOrMuLawFile)
{
    makeWindow();
    const struct {
        const char *name;
        const char *encoding; // sox's
        const char *shown;    // soxi's
    } cases[] = {{"alaw.wav", "a-law", "A-law"}, {"ulaw.wav", "u-law", "u-law"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString wave = path(QLatin1String(c.name));
        int code = -1;
        runTool(QStringLiteral("sox"), {"-n", "-r", "8000", "-c", "1", "-e", c.encoding, wave, "synth", "0.5", "sine",
                                        "997", "gain", "-20"},
                &code);
        ASSERT_EQ(code, 0);
        ASSERT_TRUE(window->openFiles({wave}));
        services::WaveItem *item = window->session()->activeWaveItem();
        ASSERT_TRUE(window->session()->waveEditor()->gain(item, 0.1).ok);
        window->findAction(QStringLiteral("app.save"))->trigger();
        waitIdle();
        EXPECT_FALSE(item->isModified());
        EXPECT_EQ(soxiField("-e", wave).toStdString(), c.shown);
        EXPECT_EQ(soxiField("-s", wave), "4000");
    }
}

// Save over a file larger than the undo-preserve limit (0 MB here) writes it, clears the
// history and says so where the window shows every save's message.
TEST_F(ShellTest, SaveOverAFileTooLargeToKeepClearsTheHistoryAndSaysSo)
{
    const QString wave = makeWave(QStringLiteral("big2.wav"), 1.0, 48000, 2);
    makeWindow();
    window->session()->preferences()->setUndoPreserveLimitMb(0);
    ASSERT_TRUE(window->openFiles({wave}));
    services::WaveItem *item = window->session()->activeWaveItem();
    ASSERT_TRUE(window->session()->waveEditor()->gain(item, -6.0).ok);
    window->findAction(QStringLiteral("app.save"))->trigger();
    waitIdle();
    const QString note =
        QStringLiteral("The undo history was cleared: the previous version of the file was too large to keep.");
    EXPECT_EQ(window->lastToast().toStdString(), note.toStdString());
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), note.toStdString());
    EXPECT_TRUE(asked.isEmpty()) << asked.join(' ').toStdString();
    EXPECT_FALSE(item->isModified());
    EXPECT_FALSE(item->document()->canUndo());
    // The gain is in the file: sox reads half the level it made.
    int code = -1;
    QByteArray stats;
    runTool(QStringLiteral("sox"), {wave, QStringLiteral("-n"), QStringLiteral("stat")}, &code, &stats);
    const QByteArray line = stats.mid(stats.indexOf("Maximum amplitude:"), 40);
    EXPECT_NEAR(line.mid(line.indexOf(':') + 1).trimmed().split('\n').first().toDouble(), 0.25, 0.01);
}

TEST_F(ShellTest, ExportFileRemembersSevenSettingsForTheNextExports)
{
    const QString wave = makeWave(QStringLiteral("song.wav"), 0.5, 44100, 2);
    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    const QString flac = path(QStringLiteral("out/song.flac"));
    QDir().mkpath(path(QStringLiteral("out")));
    media::ExportSpec proposed;
    onDialog = [&](QDialog *dialog) {
        auto *exportDialog = static_cast<ui::ExportSettingsDialog *>(dialog);
        proposed = exportDialog->options().spec;
        EXPECT_EQ(QFileInfo(exportDialog->options().path).fileName(), QStringLiteral("song (2).wav"));
        auto *format = dialog->findChild<QComboBox *>(QStringLiteral("format"));
        format->setCurrentIndex(format->findData(QStringLiteral("flac")));
        auto *rate = dialog->findChild<QComboBox *>(QStringLiteral("sampleRate"));
        rate->setCurrentIndex(rate->findData(22050));
        return acceptExport(dialog, flac);
    };
    ASSERT_TRUE(window->exportFile());
    waitIdle();
    EXPECT_EQ(proposed.format, QStringLiteral("wav"));
    EXPECT_EQ(soxiField("-t", flac), "flac");
    EXPECT_EQ(soxiField("-r", flac), "22050");
    EXPECT_EQ(window->session()->activeWaveItem()->filePath(), wave);

    // The next Export File and the range-marker export propose FLAC at 22050 Hz from the
    // export folder; the markers' choice, left as it was, stays on for Export File, and the
    // range-marker export starts without them.
    ui::ExportDialogOptions next;
    onDialog = [&](QDialog *dialog) {
        next = static_cast<ui::ExportSettingsDialog *>(dialog)->options();
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(window->exportFile());
    EXPECT_EQ(next.spec.format, QStringLiteral("flac"));
    EXPECT_EQ(next.spec.sampleRate, 22050);
    EXPECT_TRUE(next.includeMarkers);
    EXPECT_EQ(QFileInfo(next.path).absolutePath(), QFileInfo(flac).absolutePath());
    EXPECT_FALSE(window->exportMarkers());
    EXPECT_EQ(next.kind, ui::ExportDialogKind::ExportMarkers);
    EXPECT_EQ(next.spec.format, QStringLiteral("flac"));
    EXPECT_EQ(next.path, QFileInfo(flac).absolutePath());
    EXPECT_FALSE(next.includeMarkers);
    EXPECT_EQ(next.nameTemplate, QStringLiteral("{name}_{marker}"));

    // No range markers: the refusal of the services is the error.
    onDialog = {};
    answers[QStringLiteral("operationFailed")] = 0;
    EXPECT_FALSE(window->exportMarkers());
    EXPECT_EQ(requests.last().title, QStringLiteral("Export Audio Within Range Markers"));
    EXPECT_EQ(requests.last().text, QStringLiteral("There are no range markers to export."));
}

TEST_F(ShellTest, ExportDialogWritesEveryFormatOfThisComputerAsChosen)
{
    // What ffprobe calls each format's container and first codec, written at 24 bits where
    // the codec takes a depth.
    const QHash<QString, QPair<QString, QString>> expected{
        {QStringLiteral("wav"), {QStringLiteral("wav"), QStringLiteral("pcm_s24le")}},
        {QStringLiteral("rf64"), {QStringLiteral("wav"), QStringLiteral("pcm_s24le")}},
        {QStringLiteral("w64"), {QStringLiteral("w64"), QStringLiteral("pcm_s24le")}},
        {QStringLiteral("aiff"), {QStringLiteral("aiff"), QStringLiteral("pcm_s24be")}},
        {QStringLiteral("flac"), {QStringLiteral("flac"), QStringLiteral("flac")}},
        {QStringLiteral("m4a"), {QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2"), QStringLiteral("aac")}},
        {QStringLiteral("mp3"), {QStringLiteral("mp3"), QStringLiteral("mp3")}},
        {QStringLiteral("wv"), {QStringLiteral("wv"), QStringLiteral("wavpack")}},
        {QStringLiteral("ac3"), {QStringLiteral("ac3"), QStringLiteral("ac3")}},
    };
    const QString wave = makeWave(QStringLiteral("song.wav"), 0.5, 48000, 2);
    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    QDir().mkpath(path(QStringLiteral("out")));
    const QList<media::ExportFormat> formats = services::exportFormats();
    ASSERT_FALSE(formats.isEmpty());
    for (const media::ExportFormat &format : formats) {
        SCOPED_TRACE(format.id.toStdString());
        ASSERT_TRUE(expected.contains(format.id)) << "a format this test does not know";
        bool lossy = false;
        onDialog = [&](QDialog *dialog) {
            auto choose = [dialog](const char *name, const QVariant &data) {
                auto *combo = dialog->findChild<QComboBox *>(QString::fromLatin1(name));
                const int index = combo->findData(data);
                if (index >= 0)
                    combo->setCurrentIndex(index);
                return index >= 0;
            };
            EXPECT_TRUE(choose("format", format.id));
            EXPECT_TRUE(choose("sampleRate", 44100));
            EXPECT_TRUE(choose("channels", 1));
            lossy = !choose("sampleFormat", media::SampleS24);
            EXPECT_EQ(lossy, choose("bitRate", 128000));
            return acceptExport(dialog, path(QStringLiteral("out/song_") + format.id));
        };
        ASSERT_TRUE(window->exportFile());
        waitIdle();
        const QString written = path(QStringLiteral("out/song_%1.%2").arg(format.id, format.extensions.first()));
        const QJsonObject stream = ffprobeAudio(written);
        EXPECT_EQ(stream.value(QStringLiteral("format_name")).toString(), expected.value(format.id).first);
        EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), expected.value(format.id).second);
        EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("44100"));
        EXPECT_EQ(stream.value(QStringLiteral("channels")).toInt(), 1);
        if (lossy) {
            // Encoders round a bit rate to their own steps; 128 kbps stays within 10 %.
            EXPECT_NEAR(stream.value(QStringLiteral("bit_rate")).toString().toDouble(), 128000.0, 12800.0);
        } else if (format.id != QLatin1String("flac") && format.id != QLatin1String("wv")) {
            EXPECT_EQ(stream.value(QStringLiteral("bits_per_sample")).toInt(), 24);
        } else {
            EXPECT_EQ(stream.value(QStringLiteral("bits_per_raw_sample")).toString(), QStringLiteral("24"));
        }
    }
    EXPECT_EQ(window->session()->activeWaveItem()->filePath(), wave);
}

// The format follows the name typed in the dialog, whatever format the proposal had; what
// is remembered for the next export is what was written.
TEST_F(ShellTest, SaveAsAndExportWriteTheFormatOfTheTypedName)
{
    const QString wave = makeWave(QStringLiteral("tone.wav"), 0.5, 44100, 2);
    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    const auto formatOf = [](const QString &file) {
        int code = -1;
        const QByteArray out = runTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=format_name",
                                                                   "-of", "csv=p=0", file},
                                       &code);
        EXPECT_EQ(code, 0) << file.toStdString();
        return out.trimmed().toStdString();
    };
    const auto typing = [this](const QString &name, ui::ExportDialogOptions *seen = nullptr) {
        onDialog = [this, name, seen](QDialog *dialog) {
            if (seen)
                *seen = static_cast<ui::ExportSettingsDialog *>(dialog)->options();
            return acceptExport(dialog, path(name));
        };
    };

    // Export File proposes a free name beside the open file, never the file itself.
    ui::ExportDialogOptions proposed;
    typing(QStringLiteral("export1.mp3"), &proposed);
    ASSERT_TRUE(window->exportFile());
    waitIdle();
    EXPECT_EQ(QFileInfo(proposed.path).fileName(), QStringLiteral("tone (2).wav"));
    EXPECT_EQ(proposed.spec.format, QStringLiteral("wav"));
    EXPECT_EQ(formatOf(path(QStringLiteral("export1.mp3"))), "mp3");
    EXPECT_EQ(ui::panels::exportSpecFromJson(window->preferences()->value(QStringLiteral("shell/export/lastSpec")).toString()).format,
              QStringLiteral("mp3"));

    // The next proposal carries the remembered format.
    typing(QStringLiteral("export2"), &proposed);
    ASSERT_TRUE(window->exportFile());
    waitIdle();
    EXPECT_EQ(QFileInfo(proposed.path).fileName(), QStringLiteral("tone.mp3"));
    EXPECT_EQ(formatOf(path(QStringLiteral("export2.mp3"))), "mp3");

    // A suffix no format has is part of the name: the chosen format's follows it.
    typing(QStringLiteral("export3.xyz"));
    ASSERT_TRUE(window->exportFile());
    waitIdle();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("export3.xyz"))));
    EXPECT_EQ(formatOf(path(QStringLiteral("export3.xyz.mp3"))), "mp3");

    // Save As: FLAC for a name ending in .flac, and the document continues with that file.
    typing(QStringLiteral("tone_saved.flac"), &proposed);
    ASSERT_TRUE(window->saveAs(nullptr));
    waitIdle();
    EXPECT_EQ(proposed.spec.format, QStringLiteral("wav"));
    EXPECT_EQ(formatOf(path(QStringLiteral("tone_saved.flac"))), "flac");
    EXPECT_EQ(window->session()->activeWaveItem()->filePath(), path(QStringLiteral("tone_saved.flac")));
    EXPECT_EQ(soxiField("-s", path(QStringLiteral("tone_saved.flac"))), "22050");
}

// "name.ogg" names a type of file the program reads but never writes: Save As says so, and
// the user's choice of format then names the file, instead of "name.ogg.flac" written unasked.
TEST_F(ShellTest, SaveAsToATypeItCannotWriteSaysSoAndLetsTheUserChoose)
{
    const QString wave = makeWave(QStringLiteral("tone.wav"), 0.5, 44100, 2);
    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    answers.insert(QStringLiteral("exportUnwritableFormat"), 0);
    bool stayedOpen = false;
    onDialog = [&](QDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("folder"))->setText(QDir::toNativeSeparators(path(QString())));
        EXPECT_TRUE(chooseData(dialog, "format", QStringLiteral("flac")));
        typeText(dialog, "fileName", QStringLiteral("name.ogg"));
        stayedOpen = pressOk(dialog) != QDialog::Accepted;
        // The user's choice: WAV, whose suffix the name takes.
        EXPECT_TRUE(chooseData(dialog, "format", QStringLiteral("wav")));
        return pressOk(dialog);
    };
    ASSERT_TRUE(window->saveAs(nullptr));
    waitIdle();
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(asked, QStringList{QStringLiteral("exportUnwritableFormat")});
    EXPECT_EQ(requests.first().text, QStringLiteral("Wavelark cannot write this type of file: \"name.ogg\"."));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("name.ogg.flac"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("name.ogg"))));
    EXPECT_EQ(soxiField("-t", path(QStringLiteral("name.wav"))), "wav");
    EXPECT_EQ(window->session()->activeWaveItem()->filePath(), path(QStringLiteral("name.wav")));
}

// A name the save would refuse (another tab's file; for an export, the file's own) is refused
// in the dialog, in the save's words, before any question of replacing it: a "Replace?" answered
// with Replace and then a refusal would be a question about nothing. The dialog stays open for
// another name; the files on disk stay as they were.
TEST_F(ShellTest, ANameTheSaveWouldRefuseIsRefusedBeforeAnyReplaceQuestion)
{
    const QString a = makeWave(QStringLiteral("a.wav"), 0.5, 44100, 2);
    const QString b = makeWave(QStringLiteral("b.wav"), 0.25, 22050, 1);
    makeWindow();
    ASSERT_TRUE(window->openFiles({b, a}));
    services::WaveItem *item = window->session()->activeWaveItem();
    ASSERT_EQ(item->filePath(), a);
    item->selection()->setRange({0, 4410});
    const QByteArray aBytes = fileBytes(a);
    const QByteArray bBytes = fileBytes(b);
    const QString otherTab = QStringLiteral("\"b.wav\" is open in another tab. Close it first, or choose another name.");
    const QString ownFile =
        QStringLiteral("Choose another name: this is the file that is open (use Save to write over it).");
    struct Case {
        const char *name;
        std::function<bool()> command;
        QString target;
        QString refusal;
    };
    const QList<Case> cases{
        {"Save As onto another tab's file", [this] { return window->saveAs(nullptr); }, b, otherTab},
        {"Export onto another tab's file", [this] { return window->exportFile(); }, b, otherTab},
        {"Save Selection onto another tab's file", [this] { return window->saveSelectionAs(); }, b, otherTab},
        {"Export onto the file's own name", [this] { return window->exportFile(); }, a, ownFile},
    };
    // Were a question asked, the test answers it as a hurried user does, so the refusal after
    // it shows in the log too.
    answers.insert(QStringLiteral("overwriteFile"), 0);
    answers.insert(QStringLiteral("operationFailed"), 0);
    answers.insert(QStringLiteral("exportTargetRefused"), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        requests.clear();
        int firstAnswer = -1;
        onDialog = [&](QDialog *dialog) {
            firstAnswer = acceptExport(dialog, c.target);
            return firstAnswer == QDialog::Accepted ? firstAnswer : int(QDialog::Rejected);
        };
        EXPECT_FALSE(c.command());
        waitIdle();
        EXPECT_EQ(firstAnswer, int(QDialog::Rejected)) << "the dialog closed on a refused name";
        ASSERT_EQ(asked, QStringList{QStringLiteral("exportTargetRefused")});
        EXPECT_EQ(requests.first().text, c.refusal);
    }
    EXPECT_EQ(fileBytes(a), aBytes);
    EXPECT_EQ(fileBytes(b), bBytes);
    EXPECT_EQ(item->filePath(), a);
    EXPECT_EQ(window->session()->items().size(), 2);

    // A file that is not open is still the user's to replace, asked once.
    const QString c = makeWave(QStringLiteral("c.wav"), 0.1, 8000, 1);
    asked.clear();
    onDialog = [&](QDialog *dialog) { return acceptExport(dialog, c); };
    ASSERT_TRUE(window->exportFile());
    waitIdle();
    EXPECT_EQ(asked, QStringList{QStringLiteral("overwriteFile")});
    EXPECT_EQ(soxiField("-r", c), "44100");
}

// Markers go where the written format keeps them, as much of each as its chunks hold (WAV's
// cue chunk: start, length, name and description; AIFF's MARK chunk: start and name), read back
// as opening the file reads them. FLAC and MP3 keep none: the dialog says so before writing and
// shows the box unticked, the save says so afterwards and leaves the file modified, and no
// choice made for the formats that have them changes. A name with a dot that is no format
// keeps it and gets the format's suffix.
TEST_F(ShellTest, MarkersAreSavedWhereTheFormatHoldsThemAndNeverClaimedWhereNot)
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    const QString wave = makeWave(QStringLiteral("take.wav"), 3.0, 48000, 2);
    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    services::WaveItem *item = window->session()->activeWaveItem();
    model::WaveDocument *document = item->document();
    // A range 0.5-1.5 s with a type and a description, and a cue between two milliseconds.
    model::Marker range;
    range.start = 24000;
    range.length = 48000;
    range.name = QStringLiteral("Verse \u00e9");
    range.type = model::MarkerType::Subclip;
    range.description = QStringLiteral("The second take, louder");
    model::Marker cue;
    cue.start = 96001;
    cue.name = QStringLiteral("Cue");
    for (const model::Marker &marker : {range, cue})
        ASSERT_NE(document->addMarker(marker), 0u);
    ASSERT_TRUE(item->isModified());

    // Typed key by key with WAV proposed: the format follows the name before OK.
    const auto saveTyped = [&](const QString &name, QString *note, bool *boxTicked) {
        onDialog = [&, name, note, boxTicked](QDialog *dialog) {
            dialog->findChild<QLineEdit *>(QStringLiteral("folder"))->setText(QDir::toNativeSeparators(QFileInfo(wave).absolutePath()));
            typeText(dialog, "fileName", name);
            auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("includeMarkers"));
            *boxTicked = box->isChecked() && box->isEnabled();
            auto *label = dialog->findChild<QLabel *>(QStringLiteral("note"));
            *note = label->isHidden() ? QString() : label->text();
            return pressOk(dialog);
        };
    };
    // What each format's chunks hold of the two markers; the type is no file's.
    const auto held = [](model::Marker marker, bool lengthAndDescription) {
        marker.id = 0;
        marker.type = model::MarkerType::Cue;
        if (!lengthAndDescription) {
            marker.length = 0;
            marker.description.clear();
        }
        return marker;
    };
    struct Case {
        const char *name;
        const char *label; // the format's, in the messages; empty: it keeps markers
        model::MarkerList readBack;
    };
    const Case cases[] = {
        {"edit1.wav", "", {held(range, true), held(cue, true)}},
        {"edit2.flac", "FLAC", {}},
        {"edit3.aiff", "", {held(range, false), held(cue, false)}},
        {"edit4.mp3", "MP3", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path(QString::fromLatin1(c.name));
        const bool keeps = QByteArray(c.label).isEmpty();
        QString note;
        bool ticked = false;
        saveTyped(QString::fromLatin1(c.name), &note, &ticked);
        ASSERT_TRUE(window->saveAs(nullptr));
        waitIdle();
        ASSERT_TRUE(QFileInfo::exists(target));
        EXPECT_EQ(item->filePath(), target);
        EXPECT_EQ(ticked, keeps);
        EXPECT_EQ(item->isModified(), !keeps);
        if (keeps) {
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
        } else {
            EXPECT_EQ(note, QStringLiteral("%1 files cannot hold markers: this file's markers are not written. Choose "
                                           "WAV or AIFF to keep them.")
                                .arg(QLatin1String(c.label)));
            EXPECT_EQ(window->lastToast(),
                      QStringLiteral("%1 files cannot hold markers: the markers were not saved.").arg(QLatin1String(c.label)));
        }
        // Read back as opening the file reads it, every field compared.
        const media::AudioFileInfo read = media::probeFile(target);
        ASSERT_TRUE(read.valid) << read.error.toStdString();
        model::MarkerList opened = services::cuesToMarkers(read.markers);
        ASSERT_EQ(opened.size(), c.readBack.size());
        for (qsizetype i = 0; i < opened.size(); ++i) {
            SCOPED_TRACE(i);
            const model::Marker &got = opened.at(i);
            const model::Marker &want = c.readBack.at(i);
            EXPECT_EQ(got.start, want.start);
            EXPECT_EQ(got.length, want.length);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.type, want.type);
            EXPECT_EQ(got.description, want.description);
        }
        // Nor does another reader find chapters in a file said to hold no markers.
        if (!keeps) {
            int code = -1;
            const QJsonObject probed = QJsonDocument::fromJson(runTool(QStringLiteral("ffprobe"),
                                                                       {"-v", "error", "-show_chapters", "-of", "json",
                                                                        target},
                                                                       &code))
                                           .object();
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(probed.value(QStringLiteral("chapters")).toArray().isEmpty());
        }
    }

    // An MP3 export leaves the choice for WAV alone; "Mix v1.2" is a name, not a format.
    ui::ExportDialogOptions offered;
    const auto exportTyped = [&](const QString &format, const QString &name) {
        onDialog = [&, format, name](QDialog *dialog) {
            offered = static_cast<ui::ExportSettingsDialog *>(dialog)->options();
            dialog->findChild<QLineEdit *>(QStringLiteral("folder"))->setText(QDir::toNativeSeparators(QFileInfo(wave).absolutePath()));
            EXPECT_TRUE(chooseData(dialog, "format", format));
            typeText(dialog, "fileName", name);
            return pressOk(dialog);
        };
        EXPECT_TRUE(window->exportFile());
        waitIdle();
    };
    exportTyped(QStringLiteral("mp3"), QStringLiteral("export.mp3"));
    exportTyped(QStringLiteral("wav"), QStringLiteral("Mix v1.2"));
    EXPECT_TRUE(offered.includeMarkers);
    const QString mix = path(QStringLiteral("Mix v1.2.wav"));
    EXPECT_EQ(soxiField("-t", mix), "wav");
    EXPECT_EQ(soxiField("-s", mix), "144000");
    const media::AudioFileInfo exported = media::probeFile(mix);
    ASSERT_EQ(exported.markers.size(), 2);
    EXPECT_EQ(exported.markers.at(0).length, 48000);
    EXPECT_EQ(window->preferences()->value(QStringLiteral("shell/export/includeMarkers"), true).toBool(), true);
}

TEST_F(ShellTest, MixdownAndCollectOfASessionWithAClip)
{
    const QString wave = makeWave(QStringLiteral("drums.wav"), 0.5, 48000, 2);
    makeWindow();
    ASSERT_TRUE(window->newSession());
    auto *session = window->session()->activeSessionItem();
    ASSERT_TRUE(window->insertFiles({wave}));
    ASSERT_EQ(session->session()->data()->clips.size(), 1);

    // Time Selection without one falls back to the entire session; 32-bit sessions propose float.
    const QString mix = path(QStringLiteral("mix.wav"));
    ui::ExportDialogOptions seen;
    onDialog = [&](QDialog *dialog) {
        seen = static_cast<ui::ExportSettingsDialog *>(dialog)->options();
        return acceptExport(dialog, mix);
    };
    ASSERT_TRUE(window->exportMixdown(ui::MixdownExtent::TimeSelection));
    waitIdle();
    EXPECT_EQ(seen.scope, ui::MixdownExtent::EntireSession);
    EXPECT_EQ(seen.spec.sampleFormat, media::SampleF32);
    EXPECT_EQ(QFileInfo(seen.path).fileName(), QStringLiteral("Untitled Session 1_mixdown.wav"));
    EXPECT_EQ(soxiField("-s", mix), "24000");
    EXPECT_EQ(soxiField("-b", mix), "32");

    // Collect: proposed beside the untitled name, answered without the suffix.
    files = {path(QStringLiteral("collected/Band"))};
    QDir().mkpath(path(QStringLiteral("collected")));
    ASSERT_TRUE(window->collectSession());
    waitIdle();
    EXPECT_EQ(QFileInfo(fileRequests.last().directory).fileName(), QStringLiteral("Untitled Session 1 Collected.cvaudio"));
    EXPECT_EQ(fileRequests.last().defaultSuffix, QStringLiteral("cvaudio"));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("collected/Band.cvaudio"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("collected/drums.wav"))) ||
                !QDir(path(QStringLiteral("collected"))).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::NoSort)
                     .isEmpty() ||
                !QDir(path(QStringLiteral("collected"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace cv::test
