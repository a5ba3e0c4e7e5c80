// The session, raw import, recovery and preferences dialogs on their own: what they show for
// what they are given, and what they hand back.
#include "DialogDriver.h"

#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/MetronomeDialog.h"
#include "ui/dialogs/NewSessionDialog.h"
#include "ui/dialogs/PreferencesDialog.h"
#include "ui/dialogs/RawImportDialog.h"
#include "ui/dialogs/RecoveryDialog.h"
#include "ui/dialogs/SessionPropertiesDialog.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace cv::test {

TEST(NewSessionDialog, TemplateChoiceGovernsTracksAndDeletion)
{
    services::NewSessionSettings given;
    given.templateName = QStringLiteral("Podcast");
    given.trackCount = 9;
    given.bitDepth = 20; // no such entry: the first, 16-bit, stays
    ui::NewSessionDialog dialog(given, {QStringLiteral("Podcast"), QStringLiteral("Band")});
    auto *choice = child<QComboBox>(&dialog, "template");
    auto *remove = child<QPushButton>(&dialog, "deleteTemplate");
    auto *tracks = child<QSpinBox>(&dialog, "tracks");
    EXPECT_EQ(comboData(child<QComboBox>(&dialog, "bitDepth")).first(), 16);
    EXPECT_EQ(child<QComboBox>(&dialog, "bitDepth")->currentIndex(), 0);
    EXPECT_EQ(choice->currentText(), QStringLiteral("Podcast"));
    EXPECT_FALSE(tracks->isEnabled());
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_EQ(dialog.settings().trackCount, 9) << "read while disabled";
    EXPECT_EQ(dialog.settings().templateName, QStringLiteral("Podcast"));

    // A refused deletion keeps the list; an accepted one drops the entry and selects "None".
    QStringList asked;
    bool allow = false;
    dialog.deleteTemplate = [&](const QString &name) {
        asked.append(name);
        return allow;
    };
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(comboTexts(choice), (QStringList{"None", "Podcast", "Band"}));
    allow = true;
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(comboTexts(choice), (QStringList{"None", "Band"}));
    EXPECT_EQ(choice->currentIndex(), 0);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(tracks->isEnabled());
    ASSERT_TRUE(chooseData(choice, QStringLiteral("Band")));
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(comboTexts(choice), QStringList{"None"});
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(asked, (QStringList{"Podcast", "Podcast", "Band"}));
    EXPECT_TRUE(dialog.settings().templateName.isEmpty());

    // A template the list lacks leaves "None".
    given.templateName = QStringLiteral("Gone");
    ui::NewSessionDialog other(given, {QStringLiteral("Band")});
    EXPECT_EQ(child<QComboBox>(&other, "template")->currentIndex(), 0);
}

TEST(SessionPropertiesDialog, KeepsWhatItsControlsCannotShow)
{
    model::SessionSettings empty;
    empty.tempo.clear();
    ui::SessionPropertiesDialog fresh(empty);
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(&fresh, "tempo")->value(), 120.0);
    EXPECT_EQ(child<QSpinBox>(&fresh, "beatsPerBar")->value(), 4);
    EXPECT_EQ(child<QComboBox>(&fresh, "beatUnit")->currentData(), 4);
    EXPECT_EQ(fresh.settings().tempo, (model::TempoMap{model::TempoEvent{0, 120.0, 4, 4}}));

    // A discrete master, a tempo finer than two decimals and a later tempo change all come
    // back as they were while their controls are left alone.
    model::SessionSettings given;
    given.masterChannels = core::ChannelLayout{2, true};
    given.tempo = {model::TempoEvent{0, 97.123, 5, 8}, model::TempoEvent{48000, 140.0, 3, 4}};
    given.metronome.sound = QStringLiteral("beep");
    ui::SessionPropertiesDialog dialog(given);
    model::SessionSettings got = dialog.settings();
    EXPECT_TRUE(got.masterChannels.discrete);
    EXPECT_EQ(got.tempo, given.tempo);
    EXPECT_EQ(got.metronome, given.metronome);
    child<QSpinBox>(&dialog, "beatsPerBar")->setValue(6);
    child<QDoubleSpinBox>(&dialog, "tempo")->setValue(100.0);
    ASSERT_TRUE(chooseData(child<QComboBox>(&dialog, "master"), 6));
    got = dialog.settings();
    EXPECT_EQ(got.tempo.first(), (model::TempoEvent{0, 100.0, 6, 8}));
    EXPECT_EQ(got.tempo.last(), given.tempo.last());
    EXPECT_EQ(got.masterChannels.channels, 6);
    EXPECT_FALSE(got.masterChannels.discrete);
    EXPECT_TRUE(child<QPlainTextEdit>(&dialog, "notes")->tabChangesFocus());
}

TEST(MetronomeDialog, OffersAnUnknownSoundAndKeepsAnUnshownLevel)
{
    const model::Metronome given{true, -80.0, 12, false, QStringLiteral("cowbell")};
    ui::MetronomeDialog dialog(given);
    auto *sound = child<QComboBox>(&dialog, "sound");
    EXPECT_EQ(comboTexts(sound), (QStringList{"Click", "Beep", "Sticks", "cowbell"}));
    EXPECT_EQ(sound->currentText(), QStringLiteral("cowbell"));
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(&dialog, "level")->value(), -60.0);
    EXPECT_EQ(dialog.settings(), given);
    child<QDoubleSpinBox>(&dialog, "level")->setValue(-6.5);
    EXPECT_DOUBLE_EQ(dialog.settings().levelDb, -6.5);
}

TEST(RawImportDialog, LengthCountsWholeFramesAfterTheOffset)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("dump.raw"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(1000000));
    }
    struct Case {
        const char *what;
        int type;
        int channels;
        int offset;
        const char *samples;
    };
    const Case cases[] = {
        {"16-bit stereo", media::SampleS16, 2, 0, "250,000"},
        {"16-bit stereo after 44 bytes", media::SampleS16, 2, 44, "249,989"},
        {"24-bit mono", media::SampleS24, 1, 0, "333,333"},
        {"A-law stereo", media::SampleALaw, 2, 1, "499,999"},
        {"mu-law mono", media::SampleMuLaw, 1, 0, "1,000,000"},
        {"64-bit float 3 channels", media::SampleF64, 3, 0, "41,666"},
        {"unsigned 8-bit 7 channels", media::SampleU8, 7, 0, "142,857"},
    };
    ui::RawImportDialog dialog(path, media::RawPcmFormat{});
    EXPECT_EQ(child<QSpinBox>(&dialog, "offset")->maximum(), 1000000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(chooseData(child<QComboBox>(&dialog, "encoding"), c.type));
        child<QSpinBox>(&dialog, "channels")->setValue(c.channels);
        child<QSpinBox>(&dialog, "offset")->setValue(c.offset);
        EXPECT_TRUE(child<QLabel>(&dialog, "length")->text().endsWith(QStringLiteral(" (%1 samples)").arg(QLatin1String(c.samples))))
            << child<QLabel>(&dialog, "length")->text().toStdString();
    }
    // 44,100 frames at 44.1 kHz are one second.
    child<QSpinBox>(&dialog, "offset")->setValue(1000000 - 88200);
    child<QSpinBox>(&dialog, "channels")->setValue(1);
    ASSERT_TRUE(chooseData(child<QComboBox>(&dialog, "encoding"), int(media::SampleS16)));
    ASSERT_TRUE(chooseData(child<QComboBox>(&dialog, "sampleRate"), 44100));
    EXPECT_EQ(child<QLabel>(&dialog, "length")->text(), QStringLiteral("0:01.000 (44,100 samples)"));
    const media::RawPcmFormat got = dialog.format();
    EXPECT_EQ(got.headerBytes, 1000000 - 88200);
    EXPECT_EQ(got.sampleType, media::SampleS16);

    // The two 8-bit kinds are told apart.
    const QStringList encodings = comboTexts(child<QComboBox>(&dialog, "encoding"));
    EXPECT_EQ(encodings.mid(0, 2), (QStringList{"8-bit PCM (unsigned)", "8-bit PCM (signed)"}));
    EXPECT_EQ(encodings.size(), 9);

    // A path that names no file: nothing to skip, nothing to read.
    ui::RawImportDialog missing(folder.filePath(QStringLiteral("none.raw")), media::RawPcmFormat{});
    EXPECT_EQ(child<QSpinBox>(&missing, "offset")->maximum(), 0);
    EXPECT_TRUE(child<QLabel>(&missing, "length")->text().endsWith(QStringLiteral(" (0 samples)")));

    // Beyond 1 GiB the offset stops at 1 GiB.
    const QString big = folder.filePath(QStringLiteral("big.raw"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(1073741824) + 4096));
    }
    ui::RawImportDialog large(big, media::RawPcmFormat{});
    EXPECT_EQ(child<QSpinBox>(&large, "offset")->maximum(), 1073741824);
}

TEST(RecoveryDialog, RowsResultsAndTheEmptyChoice)
{
    services::RecoveryEntry saved{QStringLiteral("a1"), 0, QStringLiteral("/work/takes/one.wav"), QStringLiteral("one.wav"),
                                  QStringLiteral("/data/Recovery/a1.cvwave"), QDateTime::currentDateTime()};
    services::RecoveryEntry untitled{QStringLiteral("b2"), 1, QString(), QStringLiteral("Untitled Session 1"),
                                     QStringLiteral("/data/Recovery/b2.cvaudio"), QDateTime::currentDateTime()};
    ui::RecoveryDialog dialog({saved, untitled});
    auto *list = child<QTreeWidget>(&dialog, "recoveryList");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(2), QDir::toNativeSeparators(QStringLiteral("/work/takes")));
    EXPECT_EQ(list->topLevelItem(1)->text(2), QStringLiteral("Never saved"));
    EXPECT_EQ(list->topLevelItem(1)->toolTip(2), QStringLiteral("Never saved"));
    EXPECT_EQ(list->topLevelItem(0)->toolTip(0), QDir::toNativeSeparators(saved.snapshotPath));
    EXPECT_EQ(dialog.selectedEntry().id, QStringLiteral("a1"));
    auto *open = child<QPushButton>(&dialog, "recoveryOpen");
    EXPECT_TRUE(open->isEnabled());
    list->setCurrentItem(nullptr);
    EXPECT_FALSE(open->isEnabled());
    EXPECT_TRUE(dialog.selectedEntry().snapshotPath.isEmpty());
    EXPECT_FALSE(dialog.selectedEntry().saved.isValid());

    emit list->itemDoubleClicked(list->topLevelItem(1), 0);
    EXPECT_EQ(dialog.result(), int(ui::RecoveryDialog::Open));
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(dialog.selectedEntry().id, QStringLiteral("b2"));
    QTest::mouseClick(child<QPushButton>(&dialog, "recoveryDiscard"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), int(ui::RecoveryDialog::DiscardAll));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), int(ui::RecoveryDialog::NotNow));
}

TEST(PreferencesDialog, WithoutAnEngineStoresTheAudioSettingsDirectly)
{
    services::Session session;
    services::Preferences *prefs = session.preferences();
    prefs->setDeviceSampleRate(32000);
    prefs->setBufferMs(700); // above what the device service allows: shown as 500, kept
    ui::PreferencesDialog dialog(&session, nullptr);
    auto *output = child<QComboBox>(&dialog, "pref.audio/outputDevice");
    EXPECT_EQ(comboTexts(output), QStringList{"System default"});
    EXPECT_FALSE(output->isEnabled());
    EXPECT_EQ(child<QLabel>(&dialog, "pref.audio/problem")->text(), QStringLiteral("The audio engine is not running."));
    EXPECT_EQ(child<QLabel>(&dialog, "pref.audio/latency")->text(), QStringLiteral("Shown while audio is playing"));
    auto *rate = child<QComboBox>(&dialog, "pref.audio/sampleRate");
    EXPECT_EQ(comboData(rate).last(), 32000);
    EXPECT_EQ(rate->currentData(), 32000);
    EXPECT_FALSE(rate->isEnabled());
    EXPECT_EQ(child<QSpinBox>(&dialog, "pref.audio/bufferMs")->value(), 500);

    QSignalSpy applied(&dialog, &ui::PreferencesDialog::applied);
    dialog.apply();
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(prefs->bufferMs(), 700);
    EXPECT_EQ(prefs->deviceSampleRate(), 32000);

    ASSERT_TRUE(chooseData(child<QComboBox>(&dialog, "pref.audio/sampleRateMode"), 1));
    EXPECT_TRUE(rate->isEnabled());
    ASSERT_TRUE(chooseData(rate, 88200));
    child<QSpinBox>(&dialog, "pref.audio/bufferMs")->setValue(3);
    dialog.apply();
    EXPECT_EQ(prefs->deviceSampleRateMode(), 1);
    EXPECT_EQ(prefs->deviceSampleRate(), 88200);
    EXPECT_EQ(prefs->bufferMs(), 3);
    EXPECT_TRUE(prefs->outputDevice().isEmpty());
}

// The folders on the media page stand whole in their fields: the stored one and the one in
// force as the field's grey hint, however long ("…/Wavelar…" was all a user's cache showed).
TEST(PreferencesDialog, FolderFieldsShowTheirWholePaths)
{
    // In a folder of the test's own, which outlives the session (it makes the folder it is
    // given), its name as short as the temporary folder allows: the field grows only so far.
    // The choice is stored in the settings, where every later session of this program would
    // make the folder again: it is taken back at the end.
    QTemporaryDir own(QDir::temp().filePath(QStringLiteral("wl-XXXXXX")));
    ASSERT_TRUE(own.isValid());
    services::Session session;
    const QString longFolder = own.filePath(QStringLiteral("Wavelark/Temporary audio of long recordings"));
    const QScopeGuard forget([&session, was = session.preferences()->tempFolder()] {
        session.preferences()->setTempFolder(was);
    });
    session.preferences()->setTempFolder(longFolder);
    ui::PreferencesDialog dialog(&session, nullptr);
    dialog.showPage(QStringLiteral("media"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const char *name : {"pref.files/cacheFolder", "pref.files/tempFolder"}) {
        SCOPED_TRACE(name);
        auto *edit = child<QLineEdit>(&dialog, name);
        const QString shown = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        ASSERT_FALSE(shown.isEmpty());
        // The room the style leaves for the text, less the two pixels a line edit keeps at
        // either end.
        const auto room = [edit] {
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.rect = edit->rect();
            option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
            return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - 4;
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return edit->fontMetrics().horizontalAdvance(shown) <= room(); }, 3000))
            << shown.toStdString() << " needs " << edit->fontMetrics().horizontalAdvance(shown) << " in a field of " << room();
    }
}

TEST(PreferencesDialog, ThemePreviewAndCancel)
{
    services::Session session;
    session.preferences()->setTheme(QStringLiteral("dark"));
    ui::PreferencesDialog dialog(&session, nullptr);
    dialog.showPage(QStringLiteral("appearance"));
    EXPECT_EQ(dialog.currentPage(), QStringLiteral("appearance"));
    dialog.showPage(QStringLiteral("nothing"));
    EXPECT_EQ(dialog.currentPage(), QStringLiteral("appearance"));
    QStringList previews;
    QObject::connect(&dialog, &ui::PreferencesDialog::themePreview, [&](const QString &theme) { previews.append(theme); });
    dialog.chooseTheme(QStringLiteral("light"));
    dialog.apply();
    EXPECT_EQ(session.preferences()->theme(), QStringLiteral("light"));
    dialog.reject();
    EXPECT_EQ(previews, (QStringList{"light", "light"})) << "Cancel after Apply keeps the applied theme";

    ui::PreferencesDialog second(&session, nullptr);
    previews.clear();
    QObject::connect(&second, &ui::PreferencesDialog::themePreview, [&](const QString &theme) { previews.append(theme); });
    second.chooseTheme(QStringLiteral("dark"));
    second.reject();
    EXPECT_EQ(previews, (QStringList{"dark", "light"}));
    EXPECT_EQ(session.preferences()->theme(), QStringLiteral("light"));
}

// The offscreen platform opens no link, as a desktop without a web browser: the dialog says so
// with the address whole, where it said nothing. The box grows for the new line and every line
// stays inside it: it kept its height, squeezed the description to one line of its three and
// left its last, "to lose your audio.", out.
TEST(AboutDialog, ALinkTheDesktopCannotOpenIsSaidWithItsAddress)
{
    ui::AboutDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const int shownHeight = dialog.height();
    auto *links = dialog.findChild<QLabel *>(QStringLiteral("aboutLinks"));
    auto *refused = dialog.findChild<QLabel *>(QStringLiteral("aboutLinkRefused"));
    ASSERT_NE(links, nullptr);
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->isVisible());
    const QString site = QStringLiteral("https://www.corvane.com/Apps/wavelark");
    ASSERT_TRUE(links->text().contains(QStringLiteral("href=\"") + site + QLatin1Char('"')));
    // Tab takes the keys to the link, Return follows it, as a user without a mouse does.
    links->setFocus();
    QTest::keyClick(links, Qt::Key_Tab);
    QTest::keyClick(links, Qt::Key_Return);
    EXPECT_TRUE(refused->isVisible());
    EXPECT_EQ(refused->text(), QStringLiteral("This link cannot be opened: ") + site);
    EXPECT_TRUE(refused->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Each label as high as its lines at the width it has, and inside the dialog.
    const auto whole = [&dialog](const QLabel *label) {
        const QRect place(label->mapTo(&dialog, QPoint(0, 0)), label->size());
        const int lines = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        return label->height() >= lines && dialog.rect().contains(place);
    };
    const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::all_of(labels.begin(), labels.end(), whole); }, 3000));
    for (const QLabel *label : labels) {
        EXPECT_TRUE(whole(label)) << "\"" << label->text().left(40).toStdString() << "\": " << label->height() << " high of "
                                  << (label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height())
                                  << " at y " << label->mapTo(&dialog, QPoint(0, 0)).y() << " in " << dialog.height();
    }
    std::printf("[ sizes    ] the About box: %d high, %d with the refused link\n", shownHeight, dialog.height());
    EXPECT_GT(dialog.height(), shownHeight);
}

} // namespace cv::test
