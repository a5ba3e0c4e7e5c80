// The Batch Process panel over real services and sox-made files: its options and their
// settings, the export summary and name example, and its two runs, checked on the files
// written as ffprobe and ffmpeg's loudness meter read them.
#include "BatchFixture.h"

#include "services/FavoriteStep.h"
#include "services/Favorites.h"
#include "services/JobQueue.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/ExportSpecJson.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "support/ui/ColumnsAcross.h"
#include "support/ui/NarrowColumn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace cv::test {

namespace {

using ui::panels::exportSpecToJson;

media::ExportSpec specOf(const char *format, int sampleFormat = media::SampleS16, int rate = 0, int channels = 0)
{
    media::ExportSpec spec;
    spec.format = QString::fromLatin1(format);
    spec.sampleFormat = sampleFormat;
    spec.sampleRate = rate;
    spec.channels = channels;
    return spec;
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

TEST(BatchTexts, SummaryStateAndLevelTexts)
{
    using ui::panels::exportSummaryText;
    struct Case {
        media::ExportSpec spec;
        const char *summary;
    };
    media::ExportSpec mp3 = specOf("mp3", media::SampleS16, 44100, 2);
    mp3.bitRate = 192000;
    const Case cases[] = {
        {media::ExportSpec(), "WAV, 16-bit, source sample rate, source channels"},
        {specOf("flac", media::SampleS24, 96000, 6), "FLAC, 24-bit, 96000 Hz, 5.1"},
        {specOf("wav", media::SampleF32, 0, 3), "WAV, 32-bit float, source sample rate, 3 channels"},
        {specOf("opus"), "OPUS, source sample rate, source channels"},
        {mp3, "MP3, 192 kbps, 44100 Hz, Stereo"},
        {specOf("", media::SampleS16, 48000), "Source format, 48000 Hz, source channels"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(exportSummaryText(c.spec).toStdString(), c.summary);

    const QStringList states{"Waiting", "Processing...", "Done", "Failed", "Skipped", "Cancelled", ""};
    for (int state = 0; state < states.size(); ++state)
        EXPECT_EQ(ui::panels::batchStateText(state), states.at(state)) << state;
    EXPECT_EQ(ui::panels::batchStateText(-1), QString());
    EXPECT_EQ(ui::panels::levelText(-16.04, QStringLiteral("LUFS")), QStringLiteral("-16.0 LUFS"));
    EXPECT_EQ(ui::panels::levelText(-1.0, QStringLiteral("dBTP")), QStringLiteral("-1.0 dBTP"));
    EXPECT_EQ(ui::panels::levelText(-199.0, QStringLiteral("LUFS")), QStringLiteral("-inf LUFS"));
    EXPECT_EQ(ui::panels::levelText(-198.9, QStringLiteral("LUFS")), QStringLiteral("-198.9 LUFS"));
}

TEST_F(BatchFixture, OptionsComeFromTheSettingsAndGoBackToThem)
{
    setSetting(QStringLiteral("processing"), 5);
    setSetting(QStringLiteral("template"), QString());
    setSetting(QStringLiteral("destination"), QStringLiteral("/out"));
    setSetting(QStringLiteral("overwrite"), true);
    setSetting(QStringLiteral("matchTarget"), -23.0);
    setSetting(QStringLiteral("matchTruePeak"), -40.0);
    setSetting(QStringLiteral("matchLimiter"), true);
    setSetting(QStringLiteral("exportSpec"), exportSpecToJson(specOf("flac", media::SampleS24, 96000, 6)));
    attach();

    EXPECT_EQ(find<QComboBox>("batchProcessing")->currentText(), QStringLiteral("Effects Rack Preset"));
    EXPECT_TRUE(find<QComboBox>("batchRackPreset")->isVisible());
    EXPECT_FALSE(find<QComboBox>("batchFavorite")->isVisible());
    EXPECT_EQ(find<QLineEdit>("batchTemplate")->text(), QStringLiteral("{name}"));
    EXPECT_EQ(find<QLineEdit>("batchDestination")->text(), QStringLiteral("/out"));
    EXPECT_TRUE(find<QCheckBox>("batchOverwrite")->isChecked());
    EXPECT_EQ(find<QComboBox>("matchTargetPreset")->currentText(), QStringLiteral("-23 (EBU R 128)"));
    EXPECT_EQ(find<QDoubleSpinBox>("matchTruePeak")->value(), -20.0); // clamped to the box
    EXPECT_TRUE(find<QCheckBox>("matchUseLimiter")->isChecked());
    // The remembered export settings come back into the UI state while it has none.
    EXPECT_EQ(ui::bus::batchExportSpec.value(uiState.get(), QString()), setting(QStringLiteral("exportSpec")));
    EXPECT_EQ(find<QLabel>("batchExportSummary")->text(), QStringLiteral("FLAC, 24-bit, 96000 Hz, 5.1"));
    // Loading wrote nothing back: the clamped peak limit and the -1 of "processing" stay as stored.
    EXPECT_EQ(setting(QStringLiteral("matchTruePeak")), QStringLiteral("-40"));
    EXPECT_EQ(setting(QStringLiteral("processing")), QStringLiteral("5"));

    // Changes are stored as made; targets pick their preset within 0.05 LU.
    find<QComboBox>("batchProcessing")->setCurrentIndex(0);
    EXPECT_EQ(setting(QStringLiteral("processing")), QStringLiteral("0"));
    QLineEdit *nameTemplate = find<QLineEdit>("batchTemplate");
    nameTemplate->clear();
    EXPECT_EQ(setting(QStringLiteral("template")), QString());
    EXPECT_EQ(find<ui::ElidedLabel>("batchTemplateExample")->text(), QStringLiteral("Example: Recording.flac"));
    struct Target {
        double value;
        const char *preset;
    };
    for (const Target &t : {Target{-23.1, "Custom"}, Target{-16.0, "-16 (Podcast)"}, Target{-24.04, "-24 (ATSC A/85)"}}) {
        find<QDoubleSpinBox>("matchTarget")->setValue(t.value);
        EXPECT_EQ(find<QComboBox>("matchTargetPreset")->currentText(), QString::fromLatin1(t.preset)) << t.value;
    }
    QComboBox *presets = find<QComboBox>("matchTargetPreset");
    presets->setCurrentIndex(presets->findText(QStringLiteral("-14 (Streaming)")));
    EXPECT_EQ(find<QDoubleSpinBox>("matchTarget")->value(), -14.0);
    EXPECT_EQ(setting(QStringLiteral("matchTarget")), QStringLiteral("-14"));
    presets->setCurrentIndex(0);
    EXPECT_EQ(find<QDoubleSpinBox>("matchTarget")->value(), -14.0);

    // The shell's dialog writes the property: summary, example and setting follow at once,
    // also while the panel is hidden.
    panel->widget()->hide();
    const QString opus = exportSpecToJson(specOf("opus"));
    ui::bus::batchExportSpec.set(uiState.get(), opus);
    EXPECT_EQ(find<QLabel>("batchExportSummary")->text(), QStringLiteral("OPUS, source sample rate, source channels"));
    EXPECT_EQ(setting(QStringLiteral("exportSpec")), opus);
    ui::bus::batchExportSpec.set(uiState.get(), QStringLiteral("{not json"));
    EXPECT_EQ(find<QLabel>("batchExportSummary")->text(),
              QStringLiteral("WAV, 16-bit, source sample rate, source channels"));

    // A later start shows "{name}" again for the empty template.
    attach();
    EXPECT_EQ(find<QLineEdit>("batchTemplate")->text(), QStringLiteral("{name}"));
    EXPECT_EQ(find<QComboBox>("batchProcessing")->currentIndex(), 0);
}

TEST_F(BatchFixture, NameExamplePlaceholdersAndTheExportSettingsButton)
{
    setSetting(QStringLiteral("processing"), -1);
    attach();
    EXPECT_EQ(find<QComboBox>("batchProcessing")->currentText(), QStringLiteral("None"));
    EXPECT_EQ(find<ui::ElidedLabel>("batchTemplateExample")->text(), QStringLiteral("Example: Recording.wav"));

    exportAnswer = exportSpecToJson(specOf("flac"));
    click("batchExportSettings");
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("exportSettings")});
    const QString take = makeSine(QStringLiteral("in/Take.flac"), 0.1);
    chosen = {take};
    click("batchAddFiles");
    EXPECT_EQ(choiceTitles, QStringList{QStringLiteral("Add Files")});
    ASSERT_EQ(column("batchFiles", 0), QStringList{QStringLiteral("Take.flac")});

    // The "+" menu inserts at the cursor: "{name}_" then {index:3}.
    QLineEdit *nameTemplate = find<QLineEdit>("batchTemplate");
    nameTemplate->setText(QStringLiteral("{name}_"));
    nameTemplate->setCursorPosition(nameTemplate->text().size());
    QStringList offered;
    ui::panels::dialogHooks().chooseMenuAction = [&offered](QMenu *menu) -> QAction * {
        EXPECT_EQ(menu->objectName(), QStringLiteral("batchTokenMenu"));
        for (QAction *action : menu->actions())
            offered.append(action->objectName());
        return menu->findChild<QAction *>(QStringLiteral("batchToken.{index:3}"));
    };
    click("batchTemplateTokens");
    EXPECT_EQ(offered, (QStringList{"batchToken.{name}", "batchToken.{index}", "batchToken.{index:3}",
                                    "batchToken.{date}", "batchToken.{time}", "batchToken.{ext}"}));
    EXPECT_EQ(nameTemplate->text(), QStringLiteral("{name}_{index:3}"));
    EXPECT_EQ(find<ui::ElidedLabel>("batchTemplateExample")->text(), QStringLiteral("Example: Take_001.flac"));
    EXPECT_EQ(find<ui::ElidedLabel>("batchTemplateExample")->toolTip(),
              QDir::toNativeSeparators(path(QStringLiteral("in/Take_001.flac"))));

    // A folder without new audio files says so; cancelled choices change nothing.
    chosen = {path(QStringLiteral("in"))};
    click("batchAddFolder");
    EXPECT_EQ(messages.last(), QStringLiteral("No new audio files were found in that folder."));
    chosen = {};
    click("batchAddFiles");
    click("batchChooseDestination");
    EXPECT_EQ(find<QLineEdit>("batchDestination")->text(), QString());
    EXPECT_EQ(find<QTreeWidget>("batchFiles")->topLevelItemCount(), 1);
    chosen = {path(QStringLiteral("out"))};
    click("batchChooseDestination");
    EXPECT_EQ(find<QLineEdit>("batchDestination")->text(), QDir::toNativeSeparators(path(QStringLiteral("out"))));
    EXPECT_EQ(choiceTitles.last(), QStringLiteral("Destination Folder"));
}

// In a column as narrow as their titles allow, the file list's columns share the width: the Output
// column's title is whole and nothing scrolls sideways.
TEST_F(BatchFixture, TheFileListColumnsFitANarrowColumn)
{
    attach();
    auto *files = find<QTreeWidget>("batchFiles");
    test::expectColumnsAcross(files, files->header(), panel->widget());
}

// In the narrowest side column, 250 pixels inside a dock's scroll area, each tab lays its rows
// out for it, whatever the processing shows: a field goes under its caption and a button row
// onto two where they do not fit side by side, and neither the column nor a tab's page scrolls
// sideways (the Batch Process tab asked some 290 pixels, cutting "WAV, 16-bit, source samp..."
// and the Output column; Match Loudness some 300, cutting "Use li..." and its Result column). The lists'
// columns share what their width holds. In a column of 520 a caption and its field share a row.
TEST_F(BatchFixture, RowsAreLaidOutForANarrowColumn)
{
    attach();
    session->favorites()->add(QStringLiteral("Louder"), {services::editStep(QStringLiteral("invert"))});
    const QString take = makeSine(QStringLiteral("in/Interview take.wav"), 0.1);
    for (const char *button : {"batchAddFiles", "matchAddFiles"}) {
        chosen = {take};
        click(button);
    }
    test::ColumnArea area(panel->widget());
    auto *tabs = find<QTabWidget>("batchTabs");
    const auto middle = [&](const char *name) {
        auto *widget = find<QWidget>(name);
        return widget->mapTo(area->widget(), QPoint(0, widget->height() / 2)).y();
    };
    const auto left = [&](const char *name) { return find<QWidget>(name)->mapTo(area->widget(), QPoint(0, 0)).x(); };
    const auto showTab = [&](int index) {
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
        ASSERT_EQ(tabs->currentIndex(), index);
    };
    const char *const processings[] = {"batch, no processing", "batch, a favorite", "batch, a rack preset"};
    for (const int width : {250, 520}) {
        SCOPED_TRACE(width);
        ASSERT_NO_FATAL_FAILURE(showTab(0));
        for (int processing = 0; processing < 3; ++processing) {
            find<QComboBox>("batchProcessing")->setCurrentIndex(processing);
            ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area.get(), width, processings[processing]));
        }
        // The check box under the fields where it fits beside the indent, at the row's start
        // where it does not.
        EXPECT_EQ(left("batchOverwrite"), width < 300 ? left("batchFiles") : left("batchDestination"));
        ASSERT_NO_FATAL_FAILURE(showTab(1));
        ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area.get(), width, "match loudness"));
        EXPECT_EQ(width < 300, middle("matchUseLimiter") > middle("matchTruePeak") + 5) << "the limiter under its limit";
    }
}

// The name example in a side column of 250 pixels and of 520: every line it draws lies inside
// the label and the label inside the column, and the file name shows whole wherever a row holds
// it, on a line of its own under "Example:" where need be; a name wider than any row shows its
// start and its extension around an ellipsis. At 250 the example had 142 pixels beside the
// indent on one line for the 233 of "Example: tone440_mastered_final.wav", and cut it.
TEST_F(BatchFixture, TheNameExampleShowsTheWholeNameOrAnEllipsis)
{
    attach();
    chosen = {makeSine(QStringLiteral("in/tone440.wav"), 0.1)};
    struct Case {
        const char *nameTemplate;
        bool withSource;
        const char *name;
        bool wholeIn250;
    };
    const Case cases[] = {
        {"{name}", false, "Recording.wav", true},
        {"{name}_mastered_final", true, "tone440_mastered_final.wav", true},
        {"{name}_mastered_final_for_the_evening_broadcast", true, "tone440_mastered_final_for_the_evening_broadcast.wav",
         false},
    };
    test::ColumnArea area(panel->widget());
    auto *example = find<ui::ElidedLabel>("batchTemplateExample");
    const QChar ellipsis(0x2026);
    for (const Case &c : cases) {
        if (c.withSource && find<QTreeWidget>("batchFiles")->topLevelItemCount() == 0)
            click("batchAddFiles");
        find<QLineEdit>("batchTemplate")->setText(QLatin1String(c.nameTemplate));
        const QString name = QLatin1String(c.name);
        ASSERT_EQ(example->text(), QStringLiteral("Example: ") + name);
        for (const int width : {250, 520}) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(width));
            ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area.get(), width, c.name));
            const QFontMetrics metrics(example->font());
            const QRect place(example->mapTo(area->viewport(), QPoint(0, 0)), example->size());
            EXPECT_TRUE(place.left() >= 0 && place.right() < area->viewport()->width())
                << place.left() << ".." << place.right() << " in " << area->viewport()->width();
            EXPECT_GE(example->height(), example->heightForWidth(example->width()));
            const QStringList lines = example->lines();
            ASSERT_FALSE(lines.isEmpty());
            for (const QString &line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), example->width()) << line.toStdString();
            const QString shown = lines.join(QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' ')).simplified();
            if (width == 520 || c.wholeIn250) {
                EXPECT_EQ(shown.toStdString(), "Example: " + std::string(c.name));
            } else {
                EXPECT_TRUE(shown.startsWith(QStringLiteral("Example: tone440_")) && shown.endsWith(QStringLiteral(".wav"))
                            && shown.contains(ellipsis))
                    << shown.toStdString();
                EXPECT_GT(metrics.horizontalAdvance(name), example->width()) << "shortened where it fits";
            }
        }
    }
}

TEST_F(BatchFixture, FavoritesAndRackPresetsFillTheChoicesAndGateRun)
{
    attach();
    const QString take = makeSine(QStringLiteral("in/take.wav"), 0.1);
    chosen = {take};
    click("batchAddFiles");
    EXPECT_TRUE(find<QPushButton>("batchRun")->isEnabled());
    QComboBox *processing = find<QComboBox>("batchProcessing");
    processing->setCurrentIndex(1);
    EXPECT_EQ(find<QComboBox>("batchFavorite")->count(), 0);
    EXPECT_FALSE(find<QPushButton>("batchRun")->isEnabled());

    // A favorite recorded elsewhere appears at once and is chosen by its id.
    services::Favorites *favorites = session->favorites();
    const QString first = favorites->add(QStringLiteral("Louder"), {services::editStep(QStringLiteral("invert"))});
    ASSERT_EQ(find<QComboBox>("batchFavorite")->count(), 1);
    EXPECT_EQ(find<QComboBox>("batchFavorite")->currentText(), QStringLiteral("Louder"));
    EXPECT_TRUE(find<QPushButton>("batchRun")->isEnabled());
    EXPECT_EQ(panel->batchSpec().favorite, first);
    EXPECT_EQ(panel->batchSpec().kind, int(services::BatchSpec::RunFavorite));
    // Filling the choice stores nothing; the user's choice is stored, and kept when the list changes.
    EXPECT_EQ(setting(QStringLiteral("favorite")), QString());
    const QString second = favorites->add(QStringLiteral("Softer"), {services::editStep(QStringLiteral("invert"))});
    find<QComboBox>("batchFavorite")->setCurrentIndex(1);
    EXPECT_EQ(setting(QStringLiteral("favorite")), second);
    ASSERT_TRUE(favorites->rename(first, QStringLiteral("Loudest")));
    EXPECT_EQ(find<QComboBox>("batchFavorite")->currentText(), QStringLiteral("Softer"));
    EXPECT_EQ(find<QComboBox>("batchFavorite")->itemText(0), QStringLiteral("Loudest"));

    // Rack presets: the factory ones are listed; the choice is kept by name.
    processing->setCurrentIndex(2);
    QComboBox *racks = find<QComboBox>("batchRackPreset");
    EXPECT_EQ(racks->count() > 0, find<QPushButton>("batchRun")->isEnabled());
    EXPECT_EQ(panel->batchSpec().rackPreset, racks->currentText());
}

TEST_F(BatchFixture, BatchWritesEachFileInTheChosenFormatUnderFreeNames)
{
    attach();
    QStringList sources;
    for (const char *name : {"src/a.wav", "src/b.wav", "src/c.wav"})
        sources.append(makeSine(QString::fromLatin1(name), 1.0));
    // An earlier "a.flac" in the destination is kept: the new one gets a number.
    const QString earlier = makeSine(QStringLiteral("out/a.flac"), 0.25, -20.0);
    const QByteArray earlierBytes = digest(earlier);
    ui::bus::batchExportSpec.set(uiState.get(), exportSpecToJson(specOf("flac", media::SampleS24, 44100, 1)));
    chosen = {sources.join(QLatin1Char('\n')), path(QStringLiteral("out"))};
    click("batchAddFiles");
    click("batchChooseDestination");
    QSignalSpy added(session->jobQueue(), &services::JobQueue::jobAdded);
    click("batchRun");
    click("batchRun"); // a second press finds the job under way
    EXPECT_EQ(added.count(), 1);
    EXPECT_FALSE(find<QPushButton>("batchAddFiles")->isEnabled());
    EXPECT_FALSE(find<QToolButton>("batchClear")->isEnabled());
    ASSERT_TRUE(waitForEnd("batchStop"));

    EXPECT_EQ(messages.last(), QStringLiteral("Batch finished: 3 files written."));
    EXPECT_EQ(column("batchFiles", 1), (QStringList{"Done", "Done", "Done"}));
    EXPECT_EQ(column("batchFiles", 2), (QStringList{"a (2).flac", "b.flac", "c.flac"}));
    EXPECT_EQ(find<QProgressBar>("batchProgress")->value(), 1000);
    EXPECT_EQ(digest(earlier), earlierBytes);
    const QStringList log = find<QPlainTextEdit>("batchLog")->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("a.wav -> ") + QDir::toNativeSeparators(path(QStringLiteral("out/a (2).flac")))));
    for (const char *name : {"out/a (2).flac", "out/b.flac", "out/c.flac"}) {
        SCOPED_TRACE(name);
        const QJsonObject stream = ffprobeAudio(path(QString::fromLatin1(name)));
        EXPECT_EQ(stream.value(QStringLiteral("format_name")).toString(), QStringLiteral("flac"));
        EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("flac"));
        EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("44100"));
        EXPECT_EQ(stream.value(QStringLiteral("channels")).toInt(), 1);
        EXPECT_EQ(stream.value(QStringLiteral("bits_per_raw_sample")).toString(), QStringLiteral("24"));
        EXPECT_EQ(stream.value(QStringLiteral("duration_ts")).toInteger(), 44100);
    }

    // With "Overwrite existing files" the earlier file is replaced and no number is added.
    QTest::mouseClick(find<QCheckBox>("batchOverwrite"), Qt::LeftButton, {}, QPoint(6, 6)); // on its box
    EXPECT_EQ(setting(QStringLiteral("overwrite")), QStringLiteral("true"));
    click("batchRun");
    ASSERT_TRUE(waitForEnd("batchStop"));
    EXPECT_EQ(column("batchFiles", 2), (QStringList{"a.flac", "b.flac", "c.flac"}));
    EXPECT_EQ(ffprobeAudio(earlier).value(QStringLiteral("duration_ts")).toInteger(), 44100);
}

TEST_F(BatchFixture, AFailingFileAmongGoodOnesAndNoSourceReplaced)
{
    attach();
    const QString good1 = makeSine(QStringLiteral("src/one.wav"), 0.5);
    const QString broken = path(QStringLiteral("src/broken.wav"));
    QFile garbage(broken);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("RIFF this is no audio at all");
    garbage.close();
    const QString good2 = makeSine(QStringLiteral("src/two.wav"), 0.5);
    const QStringList sources{good1, broken, good2};
    QList<QByteArray> before;
    for (const QString &source : sources)
        before.append(digest(source));
    chosen = {sources.join(QLatin1Char('\n')), path(QStringLiteral("out"))};
    click("batchAddFiles");
    click("batchChooseDestination");
    click("batchRun");
    ASSERT_TRUE(waitForEnd("batchStop"));
    EXPECT_EQ(messages.last(), QStringLiteral("Batch finished: 2 done, 1 failed."));
    EXPECT_EQ(column("batchFiles", 1), (QStringList{"Done", "Failed", "Done"}));
    EXPECT_FALSE(cell("batchFiles", 1, 2).isEmpty());
    const QString log = find<QPlainTextEdit>("batchLog")->toPlainText();
    EXPECT_EQ(log.count(QStringLiteral(" -> ")), 2);
    EXPECT_EQ(log.count(QStringLiteral("broken.wav: FAILED - ")), 1);
    EXPECT_EQ(ffprobeAudio(path(QStringLiteral("out/one.wav"))).value(QStringLiteral("codec_name")).toString(),
              QStringLiteral("pcm_s16le"));

    // Beside the sources under their own names every result would replace its source: the
    // services refuse each file and the rows say why; no source changes.
    find<QLineEdit>("batchDestination")->clear();
    click("batchRun");
    ASSERT_TRUE(waitForEnd("batchStop"));
    EXPECT_EQ(column("batchFiles", 1), (QStringList{"Failed", "Failed", "Failed"}));
    EXPECT_EQ(cell("batchFiles", 0, 2).toStdString(),
              "the result would replace the source file (choose another folder or name)");
    EXPECT_EQ(messages.last(), QStringLiteral("Batch finished: 0 done, 3 failed."));
    for (int i = 0; i < sources.size(); ++i)
        EXPECT_EQ(digest(sources.at(i)), before.at(i)) << sources.at(i).toStdString();

    // Nothing to process: said at once, nothing started.
    click("batchClear");
    EXPECT_FALSE(find<QPushButton>("batchRun")->isEnabled());
    panel->runBatch();
    EXPECT_EQ(messages.last(), QStringLiteral("Add the files to process first."));
}

TEST_F(BatchFixture, FilesKeptInTheirOwnFormatKeepTheirSampleType)
{
    attach();
    // Settings that name no format, as a settings file edited by hand may: the bit depth
    // they always carry is no choice of the user's.
    ui::bus::batchExportSpec.set(uiState.get(), exportSpecToJson(specOf("")));
    const QString s16 = makeSine(QStringLiteral("src/s16.wav"), 3.0, -20.0);
    const QString s24 = path(QStringLiteral("src/s24.wav"));
    int code = -1;
    runTool(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "24", s24, "synth", "3", "sine", "1000",
                                    "gain", "-20"},
            &code);
    ASSERT_EQ(code, 0);
    const QString sources = QStringList{s16, s24}.join(QLatin1Char('\n'));
    chosen = {sources, path(QStringLiteral("out"))};
    click("batchAddFiles");
    click("batchChooseDestination");
    click("batchRun");
    ASSERT_TRUE(waitForEnd("batchStop"));
    find<QTabWidget>("batchTabs")->setCurrentIndex(1);
    chosen = {sources};
    click("matchAddFiles");
    click("matchRun");
    ASSERT_TRUE(waitForEnd("matchStop"));

    struct Case {
        const char *output;
        const char *codec;
    };
    const Case cases[] = {{"out/s16.wav", "pcm_s16le"},
                          {"out/s24.wav", "pcm_s24le"},
                          {"src/s16_matched.wav", "pcm_s16le"},
                          {"src/s24_matched.wav", "pcm_s24le"}};
    for (const Case &c : cases) {
        EXPECT_EQ(ffprobeAudio(path(QString::fromLatin1(c.output))).value(QStringLiteral("codec_name")).toString(),
                  QString::fromLatin1(c.codec))
            << c.output;
    }
}

TEST_F(BatchFixture, StopLeavesTheRestCancelledAndSaysHowManyWereDone)
{
    attach();
    QStringList sources;
    for (int i = 1; i <= 5; ++i)
        sources.append(makeSine(QStringLiteral("src/take%1.wav").arg(i), 20.0));
    chosen = {sources.join(QLatin1Char('\n')), path(QStringLiteral("out"))};
    click("batchAddFiles");
    click("batchChooseDestination");
    ui::bus::batchExportSpec.set(uiState.get(), exportSpecToJson(specOf("flac")));
    click("batchRun");
    EXPECT_EQ(column("batchFiles", 1), QStringList(5, QStringLiteral("Waiting")));
    click("batchStop");
    ASSERT_TRUE(waitForEnd("batchStop"));

    const QStringList states = column("batchFiles", 1);
    const int done = int(states.count(QStringLiteral("Done")));
    EXPECT_GE(states.count(QStringLiteral("Cancelled")), 1);
    EXPECT_EQ(done + states.count(QStringLiteral("Cancelled")), 5);
    EXPECT_EQ(messages.last(), QStringLiteral("Batch stopped: %1 of 5 files done.").arg(done));
    EXPECT_TRUE(find<QPushButton>("batchRun")->isEnabled());
    for (int row = 0; row < 5; ++row) {
        const QString output = path(QStringLiteral("out/take%1.flac").arg(row + 1));
        EXPECT_EQ(QFileInfo::exists(output), states.at(row) == QLatin1String("Done")) << row;
    }
}

TEST_F(BatchFixture, LoudnessMatchBringsFilesToTheTargetAsFfmpegMeasuresIt)
{
    attach();
    const QString quiet = makeSine(QStringLiteral("src/quiet.wav"), 3.0, -30.0);
    const QString loud = makeSine(QStringLiteral("src/loud.wav"), 3.0, -3.0);
    const QString silent = makeSilence(QStringLiteral("src/silent.wav"), 3.0);
    QTabWidget *tabs = find<QTabWidget>("batchTabs");
    tabs->setCurrentIndex(1);
    chosen = {QStringList{quiet, loud, silent}.join(QLatin1Char('\n'))};
    click("matchAddFiles");
    EXPECT_TRUE(find<QPushButton>("matchRun")->isEnabled());
    click("matchRun");
    ASSERT_TRUE(waitForEnd("matchStop"));

    EXPECT_EQ(messages.last(), QStringLiteral("1 file(s) could not be matched."));
    EXPECT_EQ(cell("matchFiles", 2, 1), QStringLiteral("-inf LUFS"));
    EXPECT_EQ(cell("matchFiles", 2, 5), QStringLiteral("the file is silent or too short to measure"));
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const QString source = row == 0 ? quiet : loud;
        const QString output = path(row == 0 ? QStringLiteral("src/quiet_matched.wav") : QStringLiteral("src/loud_matched.wav"));
        EXPECT_EQ(cell("matchFiles", row, 5), QFileInfo(output).fileName());
        EXPECT_EQ(cell("matchFiles", row, 3), QStringLiteral("-16.0 LUFS"));
        const ReferenceLoudness in = ffmpegLoudness(source);
        const ReferenceLoudness out = ffmpegLoudness(output);
        ASSERT_TRUE(in.ok && out.ok);
        EXPECT_NEAR(out.integratedLufs, -16.0, 0.3);
        EXPECT_LE(out.truePeakDb, -1.0 + 0.3);
        // The gain shown is the one applied, as the meter sees it before and after.
        const double gain = cell("matchFiles", row, 2).remove(QStringLiteral(" dB")).toDouble();
        EXPECT_NEAR(gain, out.integratedLufs - in.integratedLufs, 0.3);
        EXPECT_NEAR(cell("matchFiles", row, 1).remove(QStringLiteral(" LUFS")).toDouble(), in.integratedLufs, 0.3);
    }
    EXPECT_TRUE(cell("matchFiles", 0, 2).startsWith(QLatin1Char('+')));

    // A row taken out and put back has no results until the next run.
    QTreeWidget *list = find<QTreeWidget>("matchFiles");
    list->topLevelItem(0)->setSelected(true);
    click("matchRemove");
    chosen = {quiet};
    click("matchAddFiles");
    EXPECT_EQ(cell("matchFiles", 2, 0), QStringLiteral("quiet.wav"));
    EXPECT_EQ(cell("matchFiles", 2, 1), QString());
}

TEST_F(BatchFixture, AStoppedMatchSaysSoAndMarksTheRest)
{
    attach();
    QStringList sources;
    for (int i = 1; i <= 4; ++i)
        sources.append(makeSine(QStringLiteral("src/m%1.wav").arg(i), 20.0, -20.0));
    chosen = {sources.join(QLatin1Char('\n'))};
    click("matchAddFiles");
    click("matchRun");
    click("matchStop");
    ASSERT_TRUE(waitForEnd("matchStop"));
    EXPECT_EQ(messages.last(), QStringLiteral("Match Loudness stopped."));
    EXPECT_GE(column("matchFiles", 5).count(QStringLiteral("Not processed")), 1);
    EXPECT_TRUE(find<QPushButton>("matchRun")->isEnabled());
}

} // namespace cv::test
