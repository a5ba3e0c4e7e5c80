// Raw import, inserting files into a session, the recovery offer, missing media and the
// start page's recent files.
#include "ShellFixture.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/WaveDocument.h"
#include "services/MultitrackService.h"
#include "services/RecoveryLocks.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/dialogs/RecoveryDialog.h"

#include <QFile>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

namespace cv::test {

// The same dialog handler serves two imports in one window: the first shows the defaults, the
// second shows what the first import left behind. The header offset is the one setting expected
// back at 0.
TEST_F(ShellTest, RawImportProposesTheLastFormatButNeverTheOffset)
{
    const QString raw = path(QStringLiteral("dump.raw"));
    {
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(6010, '\0'));
    }
    makeWindow();
    QList<media::RawPcmFormat> proposed;
    // The fields are read before they are changed, so `proposed` holds what the dialog offered,
    // not what the test typed. The rate, channels, encoding and byte order set here all differ
    // from the defaults checked below, so a setting that was not remembered would show in the
    // second proposal.
    onDialog = [&](QDialog *dialog) {
        media::RawPcmFormat shown;
        shown.sampleRate = dialog->findChild<QComboBox *>(QStringLiteral("sampleRate"))->currentData().toInt();
        shown.channels = dialog->findChild<QSpinBox *>(QStringLiteral("channels"))->value();
        shown.sampleType = dialog->findChild<QComboBox *>(QStringLiteral("encoding"))->currentData().toInt();
        shown.bigEndian = dialog->findChild<QComboBox *>(QStringLiteral("byteOrder"))->currentData().toBool();
        shown.headerBytes = dialog->findChild<QSpinBox *>(QStringLiteral("offset"))->value();
        proposed.append(shown);
        EXPECT_TRUE(chooseData(dialog, "sampleRate", 22050));
        dialog->findChild<QSpinBox *>(QStringLiteral("channels"))->setValue(1);
        EXPECT_TRUE(chooseData(dialog, "encoding", int(media::SampleS24)));
        EXPECT_TRUE(chooseData(dialog, "byteOrder", true));
        // Set in both runs, so the 0 expected in the second proposal shows that the 10 was
        // dropped, not that it was never entered.
        dialog->findChild<QSpinBox *>(QStringLiteral("offset"))->setValue(10);
        return pressOk(dialog);
    };
    files = {raw};
    // This import gets its path from the chooser's prepared answer, the next one as an argument;
    // both must reach the same dialog.
    ASSERT_TRUE(window->importRawData());
    EXPECT_EQ(fileRequests.first().id, QStringLiteral("importRaw"));
    ASSERT_TRUE(window->importRawData(raw));
    // Stops the test here if a dialog did not come up, since both entries are indexed below.
    ASSERT_EQ(proposed.size(), 2);
    EXPECT_EQ(proposed[0].sampleRate, 44100);
    EXPECT_EQ(proposed[0].channels, 2);
    EXPECT_EQ(proposed[0].sampleType, media::SampleS16);
    EXPECT_FALSE(proposed[0].bigEndian);
    EXPECT_EQ(proposed[1].sampleRate, 22050);
    EXPECT_EQ(proposed[1].channels, 1);
    EXPECT_EQ(proposed[1].sampleType, media::SampleS24);
    EXPECT_TRUE(proposed[1].bigEndian);
    EXPECT_EQ(proposed[1].headerBytes, 0);
    // (6010 - 10) bytes of mono 24-bit samples: 2000 frames.
    EXPECT_EQ(window->session()->activeWaveItem()->document()->length(), 2000);
}

// Tries the refusal first, on a session without tracks, then the insertion on a second session,
// which is the active one by then.
TEST_F(ShellTest, InsertFilesPutsClipsOnTheFirstAudioTrackOrSaysThereIsNone)
{
    const QString a = makeWave(QStringLiteral("a.wav"), 0.5);
    const QString b = makeWave(QStringLiteral("b.wav"), 0.25);
    makeWindow();
    services::NewSessionSettings bare;
    // Made through the service and not the dialog, so the session has no track at all when the
    // files are inserted.
    bare.trackCount = 0;
    ASSERT_TRUE(window->session()->newSession(bare).ok);
    answers[QStringLiteral("insertFilesFailed")] = 0;
    EXPECT_FALSE(window->insertFiles({a}));
    EXPECT_EQ(requests.last().text, QStringLiteral("The session has no audio track to put the files on."));

    onDialog = [](QDialog *dialog) {
        // With two tracks, clips put on the wrong track would be noticed.
        dialog->findChild<QSpinBox *>(QStringLiteral("tracks"))->setValue(2);
        return pressOk(dialog);
    };
    ASSERT_TRUE(window->newSession());
    auto *session = window->session()->activeSessionItem();
    ASSERT_TRUE(window->insertFiles({a, b}));
    const auto data = session->session()->data();
    // Both clips are indexed below, so a wrong count must end the test.
    ASSERT_EQ(data->clips.size(), 2);
    const model::Track *firstAudio = data->tracks.first().get();
    EXPECT_EQ(data->clips[0]->track, firstAudio->id);
    EXPECT_EQ(data->clips[0]->start, 0);
    EXPECT_EQ(data->clips[1]->start, 24000); // after half a second at 48 kHz
    // The clips lie end to end: the first covers 0 to 24000, the second adds 0.25 s at 48 kHz,
    // 12000 frames, and 24000 + 12000 = 36000.
    EXPECT_EQ(data->length(), 36000);
}

// Gives the possible answers one after another in the same window. Not Now and an Open without a
// row must both leave the automatic save in place, because the later Open still needs it.
TEST_F(ShellTest, RecoveryOffersTheAutomaticSavesOfAKilledRun)
{
    const QString wave = makeWave(QStringLiteral("lost.wav"), 0.5);
    // Another run opens and changes the file, saves it automatically, and is killed.
    ASSERT_TRUE(killEditingRun(wave));

    makeWindow();
    QList<services::RecoveryEntry> offered;
    onDialog = [&](QDialog *dialog) {
        // Copied out while the dialog exists, for the checks after the call. The cast relies on
        // the recovery dialog being the only one that this call brings up.
        offered = static_cast<ui::RecoveryDialog *>(dialog)->entries();
        return int(ui::RecoveryDialog::NotNow);
    };
    EXPECT_FALSE(window->offerRecovery());
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.first().name, QStringLiteral("lost.wav"));

    // Open without a chosen row does nothing; with one the snapshot opens, modified.
    onDialog = [](QDialog *dialog) {
        // Clears the row the dialog may have chosen by itself. The Open result is then returned
        // without pressing the button, so the window itself has to cope with an empty choice.
        dialog->findChild<QTreeWidget *>(QStringLiteral("recoveryList"))->setCurrentItem(nullptr);
        return int(ui::RecoveryDialog::Open);
    };
    EXPECT_FALSE(window->offerRecovery());
    onDialog = [](QDialog *dialog) {
        // No row is chosen here: the click relies on what the dialog has selected when it appears.
        // The result is the one the button set.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("recoveryOpen")), Qt::LeftButton);
        return dialog->result();
    };
    ASSERT_TRUE(window->offerRecovery());
    EXPECT_EQ(window->lastToast(), QStringLiteral("Recovered \"lost.wav\". Save it to keep it."));
    auto *recovered = window->session()->activeWaveItem();
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(recovered->isModified());
    EXPECT_EQ(recovered->document()->length(), 24000);

    // Discard All deletes the snapshot, so nothing is offered again.
    onDialog = [](QDialog *) { return int(ui::RecoveryDialog::DiscardAll); };
    window->offerRecovery();
    // Emptied first, so that the check below speaks of the last call alone.
    dialogs.clear();
    EXPECT_FALSE(window->offerRecovery());
    EXPECT_TRUE(dialogs.isEmpty());
}

// A file and a session lost in one kill come back together with one press of Open.
TEST_F(ShellTest, RecoveryBringsBackEveryItemOfTheKilledRunAtOnce)
{
    const QString wave = makeWave(QStringLiteral("lost.wav"), 0.5);
    const QString sessionFile = makeSession(QStringLiteral("lost mix.cvaudio"));
    ASSERT_TRUE(killEditingRun(wave, sessionFile));

    makeWindow();
    int rows = 0;
    onDialog = [&](QDialog *dialog) {
        rows = dialog->findChild<QTreeWidget *>(QStringLiteral("recoveryList"))->topLevelItemCount();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("recoveryOpen")), Qt::LeftButton);
        return dialog->result();
    };
    ASSERT_TRUE(window->offerRecovery());
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(window->lastToast(), QStringLiteral("Recovered 2 items. Save them to keep them."));
    services::SessionItem *mix = nullptr;
    services::WaveItem *file = nullptr;
    // Finds the two items by type, so the test does not depend on the order in which they were
    // recovered.
    for (services::OpenItem *item : window->session()->items()) {
        mix = mix ? mix : qobject_cast<services::SessionItem *>(item);
        file = file ? file : qobject_cast<services::WaveItem *>(item);
    }
    ASSERT_TRUE(mix);
    ASSERT_TRUE(file);
    EXPECT_TRUE(mix->isModified());
    // The modified flag alone would not show that the session's content came back, so a value
    // inside it is checked too.
    EXPECT_DOUBLE_EQ(mix->session()->data()->settings.tempo.first().bpm, 101.0);
    EXPECT_TRUE(file->isModified());
    EXPECT_EQ(file->document()->length(), 24000);
    // Nothing is left to offer.
    dialogs.clear();
    EXPECT_FALSE(window->offerRecovery());
    EXPECT_TRUE(dialogs.isEmpty());
}

// Another program wrote other audio of the same length over the file after the kill: the
// recovery says so, naming the item and the file, and that audio does not come back as the
// edited file's.
TEST_F(ShellTest, RecoverySaysWhichItemsSourceChangedSinceTheKill)
{
    const QString wave = makeWave(QStringLiteral("lost.wav"), 0.5);
    ASSERT_TRUE(killEditingRun(wave));
    int code = -1;
    runTool(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"),
             QStringLiteral("-b"), QStringLiteral("16"), wave, QStringLiteral("synth"), QStringLiteral("0.5"),
             QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("vol"), QStringLiteral("0.25")},
            &code);
    ASSERT_EQ(code, 0);
    // A sine at a quarter of full scale peaks at 20·log10(0.25), about -12 dB, just above the
    // limit. If sox gives no such value, the default of -200 fails the check.
    ASSERT_GT(soxStats(wave)[QStringLiteral("Pk lev dB")].value(0, -200.0), -13.0) << "the other audio is there";

    makeWindow();
    onDialog = [](QDialog *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("recoveryOpen")), Qt::LeftButton);
        return dialog->result();
    };
    answers[QStringLiteral("openNotice")] = 0;
    ASSERT_TRUE(window->offerRecovery());
    ASSERT_EQ(asked, QStringList{QStringLiteral("openNotice")});
    EXPECT_EQ(requests.first().text, QStringLiteral("Some of the audio could not be recovered and is silent now:\n"
                                                    "\"%1\" has changed since the edits were made.")
                                         .arg(wave));
    EXPECT_EQ(requests.first().details, QStringLiteral("Recovered item: \"lost.wav\"."));
    services::WaveItem *recovered = window->session()->activeWaveItem();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->document()->length(), 24000);
    const QString saved = path(QStringLiteral("recovered.wav"));
    // The export runs as a job, so the test waits up to 60 seconds for it; sox must not read a
    // half-written file.
    ASSERT_TRUE(window->session()->waitFor(
        window->session()->exportAs(recovered, saved, window->session()->exportSpecFor(recovered, saved)), 60000).ok);
    // The default is 0 dB here, the opposite of the earlier check, so a missing value cannot pass
    // for silence.
    EXPECT_LT(soxStats(saved)[QStringLiteral("Pk lev dB")].value(0, 0.0), -150.0) << "silence, by sox";
}

TEST_F(ShellTest, MissingMediaAskWithTheCountAndRelinkOnlyWhatIsMissing)
{
    const QString a = makeWave(QStringLiteral("one.wav"));
    const QString b = makeWave(QStringLiteral("two.wav"));
    // The "%1" in the name is deliberate. If the message were built with chained arg() calls, the
    // count 2 would replace it and the text would read "1002 mix.cvaudio".
    const QString file = makeSession(QStringLiteral("100%1 mix.cvaudio"), {a, b});
    // Removed only after the session file refers to them and before the window opens it.
    QFile::remove(a);
    QFile::remove(b);
    makeWindow();
    // Putting the question off leaves both files missing, which the relinking below needs.
    answers[QStringLiteral("missingMedia")] = 1; // Later
    ASSERT_TRUE(window->openFiles({file}));
    EXPECT_EQ(asked, QStringList{QStringLiteral("missingMedia")}); // no open notice besides
    EXPECT_EQ(requests.first().text, QStringLiteral("\"100%1 mix.cvaudio\" uses 2 files that cannot be found."));

    EXPECT_TRUE(window->relinkMedia(nullptr));
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("relinkMediaDialog")});
    makeWave(QStringLiteral("one.wav"));
    makeWave(QStringLiteral("two.wav"));
    // The files are back at their old paths and the session was not reopened, so what is missing
    // has to be judged anew at each call. Nothing is left to relink: the result is false and the
    // dialog count stays at 1.
    EXPECT_FALSE(window->relinkMedia(nullptr));
    EXPECT_EQ(dialogs.size(), 1);
}

// Follows the list from empty and hidden to filled. The newest file comes first and a deleted one
// is left out: opening a, b and s and then removing b gives s, a.
TEST_F(ShellTest, StartPageListsRecentFilesAndOpensThem)
{
    makeWindow();
    auto *list = window->findChild<QListWidget *>(QStringLiteral("startPage.recent"));
    // isHidden() tells whether the list itself was hidden, whatever the state of the widgets
    // around it.
    EXPECT_TRUE(list->isHidden());
    const QString a = makeWave(QStringLiteral("a.wav"));
    const QString b = makeWave(QStringLiteral("b.wav"));
    const QString s = makeSession(QStringLiteral("s.cvaudio"));
    ASSERT_TRUE(window->openFiles({a, b, s}));
    // With everything closed, the active item checked at the end can only come from the click on
    // the list.
    ASSERT_TRUE(window->closeAllItems());
    QFile::remove(b);
    window->refreshRecentList();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("s.cvaudio"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("a.wav"));
    // The row shows just the file name; the full path needed to open it is kept in the item's user
    // data.
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toString(), a);
    EXPECT_FALSE(list->isHidden());

    // Emits the signal directly, so no mouse position inside the list has to be worked out.
    emit list->itemClicked(list->item(1));
    ASSERT_TRUE(window->session()->activeItem());
    EXPECT_EQ(window->session()->activeItem()->filePath(), a);
    EXPECT_EQ(window->currentViewName(), QStringLiteral("editor"));
}

} // namespace cv::test
