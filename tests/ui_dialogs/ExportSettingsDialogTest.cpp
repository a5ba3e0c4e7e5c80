// The export dialog over a format list of the test's own, driven through its controls by
// object name: which rows each use shows, what each format offers, what falls back when the
// format changes, the export settings and path it hands back, and the checks before it closes.
#include "DialogDriver.h"

#include "ui/dialogs/ExportSettingsDialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>

namespace cv::test {

namespace {

using ui::ExportDialogKind;
using ui::ExportDialogOptions;
using ui::ExportSettingsDialog;

media::ExportCodec codec(const char *id, bool lossy, QList<int32_t> types, QList<int32_t> rates,
                         QList<int32_t> channels, QList<int32_t> bitRates, int32_t defaultBitRate)
{
    media::ExportCodec c;
    c.id = QString::fromLatin1(id);
    c.label = c.id.toUpper();
    c.lossy = lossy;
    c.sampleTypes = std::move(types);
    c.sampleRates = std::move(rates);
    c.channelCounts = std::move(channels);
    c.bitRates = std::move(bitRates);
    c.defaultBitRate = defaultBitRate;
    return c;
}

media::ExportFormat format(const char *id, const char *label, QStringList extensions, QList<media::ExportCodec> codecs,
                           bool metadata, bool markers)
{
    media::ExportFormat f;
    f.id = QString::fromLatin1(id);
    f.label = QString::fromLatin1(label);
    f.extensions = std::move(extensions);
    f.codecs = std::move(codecs);
    f.supportsMetadata = metadata;
    f.supportsMarkers = markers;
    return f;
}

// A computer whose encoders accept less than the standard lists: FLAC only three rates, MP3
// only two rates and two layouts, MPEG-4 AAC first and ALAC second.
QList<media::ExportFormat> testFormats()
{
    using namespace media;
    return {
        format("wav", "WAV", {QStringLiteral("wav"), QStringLiteral("wave")},
               {codec("pcm", false, {SampleS16, SampleS24, SampleS32, SampleF32}, {}, {}, {}, 0)}, true, true),
        format("flac", "FLAC", {QStringLiteral("flac")},
               {codec("flac", false, {SampleS16, SampleS24}, {44100, 48000, 96000}, {}, {}, 0)}, true, false),
        format("m4a", "MPEG-4 Audio", {QStringLiteral("m4a")},
               {codec("aac", true, {}, {}, {1, 2}, {128000, 192000, 256000}, 192000),
                codec("alac", false, {SampleS16, SampleS24}, {}, {}, {}, 0)},
               true, false),
        format("mp3", "MP3", {QStringLiteral("mp3")},
               {codec("mp3", true, {}, {44100, 48000}, {1, 2}, {128000, 320000}, 320000)}, true, false),
    };
}

struct DialogTest : ::testing::Test {
    // A dialog of that use over the test formats, shown offscreen so it takes input.
    ExportSettingsDialog *open(ExportDialogOptions options, QList<media::ExportFormat> formats = testFormats())
    {
        dialog = std::make_unique<ExportSettingsDialog>(options, prompts.host(), formats);
        dialog->show();
        return dialog.get();
    }
    template<typename T>
    T *get(const char *name) { return child<T>(dialog.get(), name); }
    QComboBox *combo(const char *name) { return get<QComboBox>(name); }
    // Hidden as a form row hides it: the widget, whatever its dialog shows.
    bool rowShown(const char *name) { return !get<QWidget>(name)->isHidden(); }

    QTemporaryDir folder;
    PromptRecorder prompts;
    std::unique_ptr<ExportSettingsDialog> dialog;
};

ExportDialogOptions optionsFor(ExportDialogKind kind, const QString &path = {})
{
    ExportDialogOptions options;
    options.kind = kind;
    options.title = QStringLiteral("Title");
    options.path = path;
    return options;
}

} // namespace

TEST_F(DialogTest, EachUseShowsItsRowsNameAndButton)
{
    struct Case {
        ExportDialogKind kind;
        const char *objectName;
        const char *ok;
        bool fileName, folder, pattern, mixdown;
    };
    const Case cases[] = {
        {ExportDialogKind::SaveAs, "saveAsDialog", "Save", true, true, false, false},
        {ExportDialogKind::ExportFile, "exportFileDialog", "Export", true, true, false, false},
        {ExportDialogKind::SaveSelection, "saveSelectionDialog", "Save", true, true, false, false},
        {ExportDialogKind::ExportMixdown, "exportMixdownDialog", "Export", true, true, false, true},
        {ExportDialogKind::ExportSettings, "exportSettingsDialog", "OK", false, false, false, false},
        {ExportDialogKind::ExportMarkers, "exportMarkersDialog", "Export", false, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.objectName);
        open(optionsFor(c.kind));
        EXPECT_EQ(dialog->objectName(), QString::fromLatin1(c.objectName));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Title"));
        EXPECT_EQ(get<QDialogButtonBox>("buttons")->button(QDialogButtonBox::Ok)->text(), QString::fromLatin1(c.ok));
        EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("fileName")) != nullptr, c.fileName);
        EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("folder")) != nullptr, c.folder);
        EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("browse")) != nullptr, c.folder);
        EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("nameTemplate")) != nullptr, c.pattern);
        EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("scope")) != nullptr, c.mixdown);
        EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("quality")) != nullptr, c.mixdown);
        EXPECT_EQ(comboTexts(combo("format")),
                  (QStringList{"WAV (*.wav)", "FLAC (*.flac)", "MPEG-4 Audio (*.m4a)", "MP3 (*.mp3)"}));
        EXPECT_GE(dialog->minimumWidth(), 460);
    }
}

TEST_F(DialogTest, EachFormatOffersWhatItsCodecAccepts)
{
    ExportDialogOptions options = optionsFor(ExportDialogKind::ExportFile);
    options.sourceSampleRate = 44100;
    options.sourceChannels = 6;
    open(options);
    struct Case {
        const char *format;
        QVariantList rates, channels, depths, bitRates;
        QVariant bitRate; // chosen
        bool depthRow, bitRateRow, markers;
    };
    const QVariantList allRates{0, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    using namespace media;
    const Case cases[] = {
        {"wav", allRates, {0, 1, 2, 6}, {SampleS16, SampleS24, SampleS32, SampleF32}, {}, {}, true, false, true},
        {"flac", {0, 44100, 48000, 96000}, {0, 1, 2, 6}, {SampleS16, SampleS24}, {}, {}, true, false, false},
        {"m4a", allRates, {0, 1, 2}, {}, {128000, 192000, 256000}, 192000, false, true, false},
        {"mp3", {0, 44100, 48000}, {0, 1, 2}, {}, {128000, 320000}, 320000, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(chooseData(combo("format"), QString::fromLatin1(c.format)));
        EXPECT_EQ(comboData(combo("sampleRate")), c.rates);
        EXPECT_EQ(comboData(combo("channels")), c.channels);
        EXPECT_EQ(comboData(combo("sampleFormat")), c.depths);
        EXPECT_EQ(comboData(combo("bitRate")), c.bitRates);
        EXPECT_EQ(combo("bitRate")->currentData(), c.bitRate);
        EXPECT_EQ(rowShown("sampleFormat"), c.depthRow);
        EXPECT_EQ(rowShown("dither"), c.depthRow);
        EXPECT_EQ(rowShown("bitRate"), c.bitRateRow);
        EXPECT_EQ(get<QCheckBox>("includeMarkers")->isEnabled(), c.markers);
        EXPECT_TRUE(get<QCheckBox>("includeMetadata")->isEnabled());
    }
    EXPECT_EQ(combo("sampleRate")->itemText(0), QStringLiteral("Same as source (44,100 Hz)"));
    EXPECT_EQ(combo("sampleRate")->itemText(1), QStringLiteral("44,100 Hz"));
    EXPECT_EQ(combo("channels")->itemText(0), QStringLiteral("Same as source (5.1)"));
    EXPECT_EQ(comboTexts(combo("bitRate")), (QStringList{"128 kbps", "320 kbps"}));
    EXPECT_EQ(comboTexts(combo("dither")), (QStringList{"None", "Triangular", "Noise shaped"}));
}

// "Same as source" names the one source's rate and layout where there is one; the batch's
// export settings serve files that each keep their own, so there it names neither.
TEST_F(DialogTest, SameAsSourceNamesARateAndLayoutOnlyWhereThereIsOneSource)
{
    struct Case {
        ExportDialogKind kind;
        const char *rate;
        const char *channels;
    };
    const Case cases[] = {
        {ExportDialogKind::SaveAs, "Same as source (22,050 Hz)", "Same as source (Mono)"},
        {ExportDialogKind::ExportFile, "Same as source (22,050 Hz)", "Same as source (Mono)"},
        {ExportDialogKind::SaveSelection, "Same as source (22,050 Hz)", "Same as source (Mono)"},
        {ExportDialogKind::ExportMixdown, "Same as source (22,050 Hz)", "Same as source (Mono)"},
        {ExportDialogKind::ExportMarkers, "Same as source (22,050 Hz)", "Same as source (Mono)"},
        {ExportDialogKind::ExportSettings, "Same as source", "Same as source"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.kind));
        ExportDialogOptions options = optionsFor(c.kind);
        options.sourceSampleRate = 22050;
        options.sourceChannels = 1;
        options.spec.sampleRate = 0;
        options.spec.channels = 0;
        open(options);
        // Every format keeps the entry, first and chosen.
        for (const char *format : {"wav", "mp3"}) {
            ASSERT_TRUE(chooseData(combo("format"), QString::fromLatin1(format)));
            EXPECT_EQ(combo("sampleRate")->itemText(0), QString::fromLatin1(c.rate));
            EXPECT_EQ(combo("sampleRate")->currentText(), QString::fromLatin1(c.rate));
            EXPECT_EQ(combo("channels")->itemText(0), QString::fromLatin1(c.channels));
            EXPECT_EQ(combo("channels")->currentText(), QString::fromLatin1(c.channels));
        }
        EXPECT_EQ(dialog->spec().sampleRate, 0);
        EXPECT_EQ(dialog->spec().channels, 0);
    }
}

TEST_F(DialogTest, ChoicesTheNewFormatRefusesFallBack)
{
    ExportDialogOptions options = optionsFor(ExportDialogKind::ExportSettings);
    options.spec.format = QStringLiteral("wav");
    options.spec.sampleRate = 22050;
    options.spec.channels = 6;
    options.spec.sampleFormat = media::SampleS24;
    open(options);
    EXPECT_EQ(combo("sampleRate")->currentData(), 22050);
    EXPECT_EQ(combo("channels")->currentData(), 6);

    // FLAC: 22050 Hz is not offered, so "Same as source"; 24-bit stays.
    chooseData(combo("sampleFormat"), media::SampleS24);
    ASSERT_TRUE(chooseData(combo("format"), QStringLiteral("flac")));
    EXPECT_EQ(combo("sampleRate")->currentData(), 0);
    EXPECT_EQ(combo("channels")->currentData(), 6);
    EXPECT_EQ(combo("sampleFormat")->currentData(), media::SampleS24);

    // MP3: no 5.1, its default bit rate; 44.1 kHz chosen then kept by M4A, 128 kbps too.
    ASSERT_TRUE(chooseData(combo("format"), QStringLiteral("mp3")));
    EXPECT_EQ(combo("channels")->currentData(), 0);
    EXPECT_EQ(combo("bitRate")->currentData(), 320000);
    chooseData(combo("sampleRate"), 44100);
    chooseData(combo("bitRate"), 128000);
    ASSERT_TRUE(chooseData(combo("format"), QStringLiteral("m4a")));
    EXPECT_EQ(combo("sampleRate")->currentData(), 44100);
    EXPECT_EQ(combo("bitRate")->currentData(), 128000);

    // Back to WAV: the depth remembered from the hidden row is gone; the proposed one returns.
    ASSERT_TRUE(chooseData(combo("format"), QStringLiteral("wav")));
    EXPECT_EQ(combo("sampleFormat")->currentData(), media::SampleS24);
    const media::ExportSpec spec = dialog->spec();
    EXPECT_EQ(spec.format, QStringLiteral("wav"));
    EXPECT_EQ(spec.codec, QStringLiteral("pcm"));
    EXPECT_EQ(spec.sampleRate, 44100);
    EXPECT_EQ(spec.channels, 0);
    EXPECT_EQ(spec.sampleFormat, media::SampleS24);
    EXPECT_EQ(spec.bitRate, 0);
}

// A depth the new format's codec does not offer gives way to the nearest that loses no
// resolution, as every writer chooses it (a float counts as 24 bits wanted), never to the
// codec's first: WAV's 32-bit float or 32-bit integer go to FLAC as 24-bit.
TEST_F(DialogTest, ADepthTheNewCodecLacksGoesToTheNearestThatKeepsTheResolution)
{
    using namespace media;
    struct Case {
        int proposed;
        int flac;
    };
    const Case cases[] = {{SampleF32, SampleS24}, {SampleS32, SampleS24}, {SampleS24, SampleS24}, {SampleS16, SampleS16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(sampleTypeName(c.proposed).toStdString());
        ExportDialogOptions options = optionsFor(ExportDialogKind::ExportSettings);
        options.spec.format = QStringLiteral("wav");
        options.spec.sampleFormat = c.proposed;
        open(options);
        EXPECT_EQ(combo("sampleFormat")->currentData(), c.proposed);
        ASSERT_TRUE(chooseData(combo("format"), QStringLiteral("flac")));
        EXPECT_EQ(combo("sampleFormat")->currentData(), c.flac);
        EXPECT_EQ(dialog->spec().sampleFormat, c.flac);
    }
}

TEST_F(DialogTest, DepthsAndBitRatesAreThoseOfTheCodecTheSpecCarries)
{
    struct Case {
        const char *proposedCodec;
        const char *codec;
        QVariantList depths, bitRates;
        int sampleFormat, bitRate;
    };
    using namespace media;
    const Case cases[] = {
        // ALAC proposed: its depths, no bit rate.
        {"alac", "alac", {SampleS16, SampleS24}, {}, SampleS24, 0},
        // No codec proposed, or one this computer cannot write: the format's first.
        {"", "aac", {}, {128000, 192000, 256000}, SampleS24, 192000},
        {"opus", "aac", {}, {128000, 192000, 256000}, SampleS24, 192000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.proposedCodec);
        ExportDialogOptions options = optionsFor(ExportDialogKind::ExportSettings);
        options.spec.format = QStringLiteral("m4a");
        options.spec.codec = QString::fromLatin1(c.proposedCodec);
        options.spec.sampleFormat = SampleS24;
        options.spec.bitRate = 64000;
        open(options);
        EXPECT_EQ(comboData(combo("sampleFormat")), c.depths);
        EXPECT_EQ(comboData(combo("bitRate")), c.bitRates);
        media::ExportSpec spec = dialog->spec();
        EXPECT_EQ(spec.codec, QString::fromLatin1(c.codec));
        EXPECT_EQ(spec.sampleFormat, c.sampleFormat);
        EXPECT_EQ(spec.bitRate, c.bitRate);
        // Away and back: the proposed codec holds again once its format is chosen again.
        chooseData(combo("format"), QStringLiteral("flac"));
        EXPECT_EQ(dialog->spec().codec, QStringLiteral("flac"));
        chooseData(combo("format"), QStringLiteral("m4a"));
        EXPECT_EQ(dialog->spec().codec, QString::fromLatin1(c.codec));
        EXPECT_EQ(comboData(combo("sampleFormat")), c.depths);
    }
}

TEST_F(DialogTest, TargetPathTakesTheFormatsExtension)
{
    const QString dir = folder.path();
    open(optionsFor(ExportDialogKind::ExportFile, dir + QStringLiteral("/song.wave")));
    EXPECT_EQ(get<QLineEdit>("folder")->text(), QDir::toNativeSeparators(dir));
    EXPECT_EQ(combo("format")->currentData(), QStringLiteral("wav"));
    EXPECT_EQ(get<QLineEdit>("fileName")->text(), QStringLiteral("song.wav"));
    // Typed key by key: a suffix of a format chooses it as it is typed, and stays as typed; a
    // dot that names no format is part of the name.
    struct Case {
        const char *typed;
        const char *target;
        const char *format;
    };
    const Case cases[] = {{"take", "take.wav", "wav"},
                          {"take.WAV", "take.WAV", "wav"},
                          {"take.wave", "take.wave", "wav"},
                          {"my.song", "my.song.wav", "wav"},
                          {"Mix v1.2", "Mix v1.2.wav", "wav"},
                          {"  padded  ", "padded.wav", "wav"},
                          {"take.mp3", "take.mp3", "mp3"},
                          {"Mix v1.2", "Mix v1.2.mp3", "mp3"},
                          {"edit1.flac", "edit1.flac", "flac"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        typeInto(get<QLineEdit>("fileName"), QString::fromLatin1(c.typed));
        EXPECT_EQ(get<QLineEdit>("fileName")->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(combo("format")->currentData(), QString::fromLatin1(c.format));
        EXPECT_EQ(dialog->targetPath(), dir + QLatin1Char('/') + QString::fromLatin1(c.target));
    }
    // Another format chosen afterwards renames the file: a format's suffix gives way to the new
    // one, a dot that names no format stays part of the name.
    struct Change {
        const char *typed;
        const char *format;
        const char *name;
    };
    const Change changes[] = {{"take.wav", "flac", "take.flac"},       {"take.WAV", "mp3", "take.mp3"},
                              {"take.wave", "m4a", "take.m4a"},        {"take.mp3", "wav", "take.wav"},
                              {"Mix v1.2", "flac", "Mix v1.2.flac"},   {"my.song", "mp3", "my.song.mp3"},
                              {"Mix v1.2.wav", "flac", "Mix v1.2.flac"}, {"take", "wav", "take.wav"}};
    for (const Change &c : changes) {
        SCOPED_TRACE(std::string(c.typed) + " then " + c.format);
        typeInto(get<QLineEdit>("fileName"), QString::fromLatin1(c.typed));
        ASSERT_TRUE(chooseData(combo("format"), QString::fromLatin1(c.format)));
        EXPECT_EQ(get<QLineEdit>("fileName")->text(), QString::fromLatin1(c.name));
        EXPECT_EQ(dialog->targetPath(), dir + QLatin1Char('/') + QString::fromLatin1(c.name));
    }
    // A name that is a whole path stands; no name or no folder gives none.
    typeInto(get<QLineEdit>("fileName"), QStringLiteral("/elsewhere/x.flac"));
    EXPECT_EQ(dialog->targetPath(), QStringLiteral("/elsewhere/x.flac"));
    typeInto(get<QLineEdit>("fileName"), QStringLiteral(" "));
    EXPECT_EQ(dialog->targetPath(), QString());
    typeInto(get<QLineEdit>("fileName"), QStringLiteral("x"));
    typeInto(get<QLineEdit>("folder"), QString());
    EXPECT_EQ(dialog->targetPath(), QString());

    // A proposed path of another format chooses that format; the markers' folder stands alone.
    open(optionsFor(ExportDialogKind::SaveAs, dir + QStringLiteral("/a.mp3")));
    EXPECT_EQ(combo("format")->currentData(), QStringLiteral("mp3"));
    open(optionsFor(ExportDialogKind::ExportMarkers, dir));
    EXPECT_EQ(dialog->targetPath(), dir);
    EXPECT_EQ(dialog->nameTemplate(), QStringLiteral("{name}_{marker}"));
    open(optionsFor(ExportDialogKind::ExportSettings));
    EXPECT_EQ(dialog->targetPath(), QString());
}

TEST_F(DialogTest, SpecKeepsWhatTheDialogDoesNotChoose)
{
    ExportDialogOptions options = optionsFor(ExportDialogKind::ExportFile, folder.filePath(QStringLiteral("a.wav")));
    options.spec.channels = 2;
    options.spec.mixMatrix = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    options.spec.markers = {media::FileMarker{}};
    options.spec.metadata.title = QStringLiteral("Title");
    options.spec.metadata.other.insert(QStringLiteral("ISRC"), QStringLiteral("X"));
    options.spec.compressionLevel = 5;
    options.spec.resampleQuality = 3;
    options.spec.dither = 2;
    open(options);
    media::ExportSpec spec = dialog->spec();
    EXPECT_EQ(spec.mixMatrix.size(), 2);
    EXPECT_EQ(spec.markers.size(), 1);
    EXPECT_EQ(spec.metadata.title, QStringLiteral("Title"));
    EXPECT_EQ(spec.compressionLevel, 5);
    EXPECT_EQ(spec.resampleQuality, 3);
    EXPECT_EQ(spec.dither, 2);

    // A channel count of its own drops the mix; "Same as source" is 0; unticked metadata goes.
    chooseData(combo("channels"), 0);
    QTest::mouseClick(get<QCheckBox>("includeMetadata"), Qt::LeftButton, {}, QPoint(6, 6)); // on its box
    spec = dialog->spec();
    EXPECT_EQ(spec.channels, 0);
    EXPECT_TRUE(spec.mixMatrix.isEmpty());
    EXPECT_EQ(spec.metadata, model::Metadata());
    EXPECT_EQ(spec.markers.size(), 1);
    EXPECT_FALSE(dialog->includeMetadata());

    // A format without markers (FLAC in this list) shows the box unticked and off; the choice
    // comes back with a format that keeps them.
    chooseData(combo("format"), QStringLiteral("flac"));
    EXPECT_FALSE(get<QCheckBox>("includeMarkers")->isChecked());
    EXPECT_FALSE(get<QCheckBox>("includeMarkers")->isEnabled());
    EXPECT_FALSE(dialog->includeMarkers());
    EXPECT_TRUE(dialog->markersWanted());
    EXPECT_TRUE(dialog->spec().markers.isEmpty());
    chooseData(combo("format"), QStringLiteral("wav"));
    EXPECT_TRUE(get<QCheckBox>("includeMarkers")->isChecked());
    EXPECT_EQ(dialog->spec().markers.size(), 1);
}

// Before anything is written the dialog says which markers a format would lose; unticked by
// the user, the markers are not wanted in any format and nothing is said.
TEST_F(DialogTest, AFormatWithoutMarkersSaysSoWhenThereAreMarkers)
{
    for (const int count : {0, 3}) {
        SCOPED_TRACE(count);
        ExportDialogOptions options = optionsFor(ExportDialogKind::SaveAs, folder.filePath(QStringLiteral("a.wav")));
        options.markerCount = count;
        open(options);
        auto *note = get<QLabel>("note");
        EXPECT_TRUE(note->isHidden());
        typeInto(get<QLineEdit>("fileName"), QStringLiteral("a.mp3"));
        ASSERT_EQ(combo("format")->currentData(), QStringLiteral("mp3"));
        EXPECT_EQ(note->isHidden(), count == 0);
        if (count > 0) {
            EXPECT_EQ(note->text(), QStringLiteral("MP3 files cannot hold markers: this file's markers are not written. "
                                                   "Choose WAV or AIFF to keep them."));
        }
        typeInto(get<QLineEdit>("fileName"), QStringLiteral("a.wav"));
        EXPECT_TRUE(note->isHidden());
        QTest::mouseClick(get<QCheckBox>("includeMarkers"), Qt::LeftButton, {}, QPoint(6, 6));
        EXPECT_FALSE(dialog->markersWanted());
        typeInto(get<QLineEdit>("fileName"), QStringLiteral("a.mp3"));
        EXPECT_TRUE(note->isHidden());
    }
}

TEST_F(DialogTest, MixdownOffersTheScopesThereAreAndExplainsBestQuality)
{
    using E = ui::MixdownExtent;
    struct Case {
        bool timeSelection, clips;
        E scope;
        QVariantList offered;
        E chosen;
    };
    const Case cases[] = {
        {false, false, E::EntireSession, {0}, E::EntireSession},
        {false, false, E::TimeSelection, {0, 1}, E::TimeSelection},
        {false, false, E::SelectedClips, {0, 2}, E::SelectedClips},
        {true, true, E::EntireSession, {0, 1, 2}, E::EntireSession},
        {true, false, E::SelectedClips, {0, 1, 2}, E::SelectedClips},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.scope));
        ExportDialogOptions options = optionsFor(ExportDialogKind::ExportMixdown);
        options.hasTimeSelection = c.timeSelection;
        options.hasSelectedClips = c.clips;
        options.scope = c.scope;
        open(options);
        EXPECT_EQ(comboData(combo("scope")), c.offered);
        EXPECT_EQ(dialog->scope(), c.chosen);
    }
    EXPECT_FALSE(dialog->bestQuality());
    EXPECT_TRUE(get<QLabel>("note")->isHidden());
    chooseData(combo("quality"), 1);
    EXPECT_TRUE(dialog->bestQuality());
    EXPECT_FALSE(get<QLabel>("note")->isHidden());
    EXPECT_TRUE(get<QLabel>("note")->text().startsWith(QStringLiteral("Best quality:")));
}

TEST_F(DialogTest, ClosesOnlyWithAFormatADestinationAndLeaveToReplace)
{
    const QString existing = folder.filePath(QStringLiteral("take.wav"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case {
        const char *name;
        ExportDialogKind kind;
        QString path;
        QList<media::ExportFormat> formats;
        const char *pattern; // nullptr: left as proposed
        int replace;         // the answer to "overwriteFile"
        const char *warning; // id warned about; nullptr: none
        const char *text;
        bool closes;
    };
    const Case cases[] = {
        {"no format", ExportDialogKind::ExportSettings, {}, {}, nullptr, 0, "exportNoFormat",
         "No export format is available on this computer.", false},
        {"settings", ExportDialogKind::ExportSettings, {}, testFormats(), nullptr, 0, nullptr, "", true},
        {"no name", ExportDialogKind::ExportFile, folder.path() + QStringLiteral("/"), testFormats(), nullptr, 0,
         "exportNoPath", "Enter a file name and choose a folder.", false},
        {"no folder", ExportDialogKind::ExportMarkers, {}, testFormats(), nullptr, 0, "exportNoPath",
         "Choose a folder for the files.", false},
        {"no pattern", ExportDialogKind::ExportMarkers, folder.path(), testFormats(), " ", 0, "exportNoPath",
         "Enter a pattern for the file names.", false},
        {"markers", ExportDialogKind::ExportMarkers, folder.path(), testFormats(), nullptr, 0, nullptr, "", true},
        {"new file", ExportDialogKind::SaveAs, folder.filePath(QStringLiteral("new.wav")), testFormats(), nullptr, 0,
         nullptr, "", true},
        {"kept", ExportDialogKind::ExportFile, existing, testFormats(), nullptr, 1, nullptr, "", false},
        {"replaced", ExportDialogKind::SaveSelection, existing, testFormats(), nullptr, 0, nullptr, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompts = {};
        prompts.answers = {{QStringLiteral("exportNoFormat"), 0}, {QStringLiteral("exportNoPath"), 0},
                           {QStringLiteral("overwriteFile"), c.replace}};
        open(optionsFor(c.kind, c.path), c.formats);
        if (c.pattern)
            typeInto(get<QLineEdit>("nameTemplate"), QString::fromLatin1(c.pattern));
        clickOk(dialog.get());
        EXPECT_EQ(dialog->result() == QDialog::Accepted, c.closes);
        EXPECT_EQ(dialog->isVisible(), !c.closes);
        const bool replacing = c.path == existing;
        ASSERT_EQ(prompts.asked.size(), c.warning || replacing ? 1 : 0);
        if (c.warning) {
            const ui::MessageRequest &warning = prompts.asked.first();
            EXPECT_EQ(warning.id, QString::fromLatin1(c.warning));
            EXPECT_EQ(warning.title, QStringLiteral("Title"));
            EXPECT_EQ(warning.text, QString::fromLatin1(c.text));
            EXPECT_EQ(warning.buttons, QStringList{QStringLiteral("OK")});
            EXPECT_EQ(warning.icon, 2);
        }
        if (replacing) {
            const ui::MessageRequest &question = prompts.asked.first();
            EXPECT_EQ(question.id, QStringLiteral("overwriteFile"));
            EXPECT_EQ(question.text, QStringLiteral("\"take.wav\" already exists."));
            EXPECT_EQ(question.details, QStringLiteral("Do you want to replace it?"));
            EXPECT_EQ(question.buttons, (QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel")}));
            EXPECT_EQ(question.defaultIndex, 1);
            EXPECT_EQ(question.escapeIndex, 1);
        }
    }
}

// A typed suffix of a type of audio file that this computer writes in no format is not
// taken for part of the name with another format's suffix behind it: the dialog says so and
// stays open, and choosing a format gives the name that format's suffix.
TEST_F(DialogTest, ASuffixOfATypeItCannotWriteIsRefusedUntilAFormatIsChosen)
{
    QList<media::ExportFormat> withoutMp3 = testFormats();
    withoutMp3.removeLast();
    struct Case {
        const char *typed;
        bool mp3Here;
        bool refused;
    };
    const Case cases[] = {
        {"name.ogg", true, true},      {"name.OPUS", true, true},   {"take.mp3", false, true},
        {" clip.wma ", true, true},    {"name.flac", true, false},  {"take.mp3", true, false},
        {"my.song", true, false},      {"Mix v1.2", true, false},   {"name", true, false},
    };
    for (const ExportDialogKind kind : {ExportDialogKind::SaveAs, ExportDialogKind::ExportMixdown}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.typed) + (c.mp3Here ? "" : " without an MP3 encoder"));
            prompts = {};
            prompts.answers = {{QStringLiteral("exportUnwritableFormat"), 0}};
            open(optionsFor(kind, folder.filePath(QStringLiteral("take.wav"))), c.mp3Here ? testFormats() : withoutMp3);
            typeInto(get<QLineEdit>("fileName"), QString::fromLatin1(c.typed));
            clickOk(dialog.get());
            EXPECT_EQ(dialog->isVisible(), c.refused);
            ASSERT_EQ(prompts.asked.size(), c.refused ? 1 : 0);
            if (!c.refused)
                continue;
            const ui::MessageRequest &warning = prompts.asked.first();
            EXPECT_EQ(warning.id, QStringLiteral("exportUnwritableFormat"));
            EXPECT_EQ(warning.title, QStringLiteral("Title"));
            EXPECT_EQ(warning.text, QStringLiteral("Wavelark cannot write this type of file: \"%1\".")
                                        .arg(QString::fromLatin1(c.typed).trimmed()));
            EXPECT_EQ(warning.details, QStringLiteral("Choose a format under \"Format:\"; the name then takes its suffix."));
            EXPECT_EQ(warning.icon, 2);
            // The user's choice: FLAC, and the name follows it.
            chooseData(combo("format"), QStringLiteral("flac"));
            const QString named = QFileInfo(QString::fromLatin1(c.typed).trimmed()).completeBaseName() + QStringLiteral(".flac");
            EXPECT_EQ(get<QLineEdit>("fileName")->text().trimmed(), named);
            clickOk(dialog.get());
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(dialog->targetPath(), folder.filePath(named));
            EXPECT_EQ(dialog->spec().format, QStringLiteral("flac"));
        }
    }
}

TEST_F(DialogTest, WithoutFormatsTheDialogStillOpensAndSaysWhy)
{
    open(optionsFor(ExportDialogKind::ExportFile, folder.filePath(QStringLiteral("a.wav"))), {});
    EXPECT_EQ(combo("format")->count(), 0);
    EXPECT_EQ(get<QLabel>("note")->text(), QStringLiteral("No export format is available on this computer."));
    EXPECT_FALSE(get<QLabel>("note")->isHidden());
    EXPECT_FALSE(dialog->includeMarkers());
    EXPECT_FALSE(dialog->includeMetadata());
    EXPECT_EQ(dialog->spec().format, QStringLiteral("wav"));
}

TEST_F(DialogTest, BrowseAsksTheHostForAFolder)
{
    open(optionsFor(ExportDialogKind::ExportMarkers, folder.path()));
    prompts.folders = {QString(), QStringLiteral("/chosen/place")};
    QTest::mouseClick(get<QPushButton>("browse"), Qt::LeftButton);
    EXPECT_EQ(get<QLineEdit>("folder")->text(), QDir::toNativeSeparators(folder.path()));
    QTest::mouseClick(get<QPushButton>("browse"), Qt::LeftButton);
    EXPECT_EQ(get<QLineEdit>("folder")->text(), QStringLiteral("/chosen/place"));
    ASSERT_EQ(prompts.chosen.size(), 2);
    EXPECT_EQ(prompts.chosen.first().kind, int(ui::FileRequest::Folder));
    EXPECT_EQ(prompts.chosen.first().id, QStringLiteral("exportFolder"));
    EXPECT_EQ(prompts.chosen.first().caption, QStringLiteral("Choose a Folder"));
    EXPECT_EQ(prompts.chosen.first().directory, QDir::toNativeSeparators(folder.path()));
}

} // namespace cv::test

namespace cv::test {

namespace {

// Picks the entry holding the data from the combo's list as a user does: the list opened, the
// entry made current there and taken with Return, which says "activated" even for the entry
// the combo already shows.
void pickFromList(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    ASSERT_GE(index, 0) << data.toString().toStdString();
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }, 3000));
    list->setCurrentIndex(list->model()->index(index, 0));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([list] { return !list->isVisible(); }, 3000));
}

} // namespace

// A folder that is not there keeps the dialog open with the message the write would give, every
// choice as the user left it; a relative folder lies in the folder the dialog showed, not in
// the program's working folder; the marker export makes its folders and closes.
TEST_F(DialogTest, AFolderThatIsNotThereKeepsTheDialogOpenWithEveryChoice)
{
    const QString shown = folder.filePath(QStringLiteral("shown"));
    ASSERT_TRUE(QDir().mkpath(shown + QStringLiteral("/sub")));
    QFile plain(shown + QStringLiteral("/plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The working folder holds the folders the dialog's folder lacks: a name resolved there
    // would be accepted.
    const QString elsewhere = folder.filePath(QStringLiteral("working"));
    ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/missing")));
    const QString startedIn = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere));
    const auto native = [](const QString &path) { return QDir::toNativeSeparators(path); };

    struct Case {
        const char *name;
        ExportDialogKind kind;
        QString folderText; // typed over the proposed folder
        QString fileName;   // typed over the proposed name
        QString message;    // the warning; empty: the dialog closes
        QString target;     // where it writes when it closes
    };
    const Case cases[] = {
        {"absolute, missing", ExportDialogKind::SaveAs, shown + QStringLiteral("/missing"), QStringLiteral("take.flac"),
         QStringLiteral("The folder %1 does not exist.").arg(native(shown + QStringLiteral("/missing"))), {}},
        {"relative, missing here", ExportDialogKind::SaveAs, QStringLiteral("missing"), QStringLiteral("take.flac"),
         QStringLiteral("The folder %1 does not exist.").arg(native(shown + QStringLiteral("/missing"))), {}},
        {"relative, there", ExportDialogKind::SaveAs, QStringLiteral("sub"), QStringLiteral("take.flac"), {},
         shown + QStringLiteral("/sub/take.flac")},
        {"up and down", ExportDialogKind::ExportFile, QStringLiteral("../shown/sub"), QStringLiteral("take.flac"), {},
         shown + QStringLiteral("/sub/take.flac")},
        {"a folder in the name", ExportDialogKind::SaveSelection, shown, QStringLiteral("gone/take.flac"),
         QStringLiteral("The folder %1 does not exist.").arg(native(shown + QStringLiteral("/gone"))), {}},
        {"a file for a folder", ExportDialogKind::ExportMixdown, QStringLiteral("plain"), QStringLiteral("take.flac"),
         QStringLiteral("Cannot write into %1: it is a file, not a folder.").arg(native(shown + QStringLiteral("/plain"))), {}},
        {"markers make their folder", ExportDialogKind::ExportMarkers, QStringLiteral("new"), {}, {},
         shown + QStringLiteral("/new")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompts = {};
        prompts.answers = {{QStringLiteral("exportMissingFolder"), 0}};
        const bool names = c.kind != ExportDialogKind::ExportMarkers;
        open(optionsFor(c.kind, names ? shown + QStringLiteral("/take.wav") : shown));
        typeInto(get<QLineEdit>("folder"), c.folderText);
        if (names)
            typeInto(get<QLineEdit>("fileName"), c.fileName);
        chooseData(combo("sampleRate"), 44100);
        chooseData(combo("sampleFormat"), media::SampleS24);
        clickOk(dialog.get());
        if (c.message.isEmpty()) {
            EXPECT_TRUE(prompts.asked.isEmpty());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(dialog->targetPath(), c.target);
            continue;
        }
        EXPECT_TRUE(dialog->isVisible()) << "the dialog closed";
        ASSERT_EQ(prompts.asked.size(), 1);
        EXPECT_EQ(prompts.asked.first().id, QStringLiteral("exportMissingFolder"));
        EXPECT_EQ(prompts.asked.first().title, QStringLiteral("Title"));
        EXPECT_EQ(prompts.asked.first().text, c.message);
        // Nothing chosen is lost: the folder and name as typed, the format, rate and depth.
        EXPECT_EQ(get<QLineEdit>("folder")->text(), c.folderText);
        EXPECT_EQ(get<QLineEdit>("fileName")->text(), c.fileName);
        EXPECT_EQ(combo("format")->currentData().toString(), QStringLiteral("flac"));
        EXPECT_EQ(combo("sampleRate")->currentData().toInt(), 44100);
        EXPECT_EQ(combo("sampleFormat")->currentData().toInt(), int(media::SampleS24));
        // A folder that is there, and it closes with those choices.
        typeInto(get<QLineEdit>("folder"), shown);
        typeInto(get<QLineEdit>("fileName"), QStringLiteral("take.flac"));
        clickOk(dialog.get());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->targetPath(), shown + QStringLiteral("/take.flac"));
        EXPECT_EQ(dialog->spec().format, QStringLiteral("flac"));
        EXPECT_EQ(dialog->spec().sampleRate, 44100);
        EXPECT_EQ(dialog->spec().sampleFormat, int(media::SampleS24));
    }
    EXPECT_TRUE(QDir::setCurrent(startedIn));
}

// Choosing a format names the file with its suffix, also when the format chosen is the one the
// box already shows: after "name2.ogg" is refused, WAV picked from the list gives "name2.wav".
TEST_F(DialogTest, ChoosingTheFormatShownStillNamesTheFile)
{
    struct Case {
        const char *typed;
        const char *picked;
        const char *named;
    };
    const Case cases[] = {
        {"name2.ogg", "wav", "name2.wav"},
        {"take", "wav", "take.wav"},
        {"song.WAV", "wav", "song.wav"},
        {"Mix v1.2", "wav", "Mix v1.2.wav"},
        {"name2.ogg", "flac", "name2.flac"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        prompts = {};
        prompts.answers = {{QStringLiteral("exportUnwritableFormat"), 0}};
        open(optionsFor(ExportDialogKind::SaveAs, folder.filePath(QStringLiteral("take.wav"))));
        typeInto(get<QLineEdit>("fileName"), QString::fromLatin1(c.typed));
        ASSERT_EQ(combo("format")->currentData().toString(), QStringLiteral("wav"));
        clickOk(dialog.get());
        pickFromList(combo("format"), QString::fromLatin1(c.picked));
        EXPECT_EQ(get<QLineEdit>("fileName")->text(), QString::fromLatin1(c.named));
        clickOk(dialog.get());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->targetPath(), folder.filePath(QString::fromLatin1(c.named)));
    }
}

} // namespace cv::test
