/*
 * Lets the user choose where and in what form audio is written, and refuses a bad target while the
 * choices are still on the screen. The kind in the options decides which rows exist, so the fields
 * of some rows can be null. The format box leads: a change goes through updateFormatChoices, which
 * refills the rate, channel, bit depth and bit rate boxes from the codec, renames the file and
 * refreshes the note. A typed suffix works the other way and moves the format box. After accept,
 * the getters turn the state of the boxes into the result.
 */
#include "ui/dialogs/ExportSettingsDialog.h"

#include "core/ChannelLayout.h"
#include "media/ExportWriter.h"
#include "media/FolderProbe.h"
#include "services/ExportSettings.h"
#include "ui/dialogs/DialogForms.h"
#include "ui/kit/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace cv::ui {

namespace {

using Kind = ExportDialogKind;

QString okText(Kind kind)
{
    switch (kind) {
    case Kind::SaveAs:
    case Kind::SaveSelection:
        return ExportSettingsDialog::tr("Save");
    case Kind::ExportSettings:
        return ExportSettingsDialog::tr("OK");
    default:
        return ExportSettingsDialog::tr("Export");
    }
}

QString objectNameOf(Kind kind)
{
    switch (kind) {
    case Kind::SaveAs:
        return QStringLiteral("saveAsDialog");
    case Kind::SaveSelection:
        return QStringLiteral("saveSelectionDialog");
    case Kind::ExportMixdown:
        return QStringLiteral("exportMixdownDialog");
    case Kind::ExportSettings:
        return QStringLiteral("exportSettingsDialog");
    case Kind::ExportMarkers:
        return QStringLiteral("exportMarkersDialog");
    default:
        return QStringLiteral("exportFileDialog");
    }
}

// Decides whether there is a file name field at all. For ExportSettings and ExportMarkers
// m_fileName stays null, so code that uses it has to test it or follow a check that proves it is
// there.
bool namesAFile(Kind kind)
{
    return kind == Kind::SaveAs || kind == Kind::ExportFile || kind == Kind::SaveSelection
           || kind == Kind::ExportMixdown;
}

QString noFormatText()
{
    return ExportSettingsDialog::tr("No export format is available on this computer.");
}

// The text after the name's last dot; empty without one.
QString suffixOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString baseOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QComboBox *makeCombo(const QString &objectName, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    return combo;
}

} // namespace

ExportSettingsDialog::ExportSettingsDialog(const ExportDialogOptions &options, const PromptHost &host)
    : ExportSettingsDialog(options, host, services::exportFormats())
{
}

// The format box's signals are connected only after the boxes are filled, so nothing reacts to the
// set-up itself and the order is in plain sight: rows, note, format, the boxes that hang on the
// format, then the path, whose suffix may change the format once more.
ExportSettingsDialog::ExportSettingsDialog(const ExportDialogOptions &options, const PromptHost &host,
                                           const QList<media::ExportFormat> &formats)
    : QDialog(host.window)
    , m_options(options)
    , m_host(host)
    , m_formats(formats)
{
    setObjectName(objectNameOf(options.kind));
    setWindowTitle(options.title);
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    m_form = new QFormLayout();
    layout->addLayout(m_form);
    buildRows(m_form);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setWordWrap(true);
    QPalette palette = m_note->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, Theme::color(Theme::textDim));
    m_note->setPalette(palette);
    layout->addWidget(m_note);
    layout->addWidget(makeDialogButtons(this, okText(options.kind)));

    if (!selectComboData(m_format, options.spec.format) && m_format->count() > 0)
        m_format->setCurrentIndex(0);
    // The dependent boxes are empty until this call; selecting the proposed values before it would
    // find no entries. A value the codec does not offer leaves what the fill chose.
    updateFormatChoices();
    selectComboData(m_sampleRate, options.spec.sampleRate);
    selectComboData(m_channels, options.spec.channels);
    selectComboData(m_sampleFormat, options.spec.sampleFormat);
    selectComboData(m_bitRate, options.spec.bitRate);
    if (options.kind == Kind::ExportMarkers) {
        m_folder->setText(QDir::toNativeSeparators(options.path));
        if (!options.path.isEmpty())
            m_shownFolder = QFileInfo(options.path).absoluteFilePath();
    } else
        setPath(options.path);

    connect(m_format, &QComboBox::currentIndexChanged, this, [this] { updateFormatChoices(); });
    // The format already shown chosen again still names the file: after a refused suffix the
    // user picks the format the box shows.
    connect(m_format, &QComboBox::activated, this, [this] { nameAfterFormat(); });
    // textEdited reports the user's typing only. nameAfterFormat sets the text from code, which
    // does not emit it, so the name and the format box cannot chase each other.
    if (m_fileName)
        connect(m_fileName, &QLineEdit::textEdited, this, &ExportSettingsDialog::followTypedSuffix);
    // clicked, unlike toggled, stays silent when updateFormatChoices unticks the box, so the wish
    // held in m_markersWanted changes by the user's hand alone.
    connect(m_includeMarkers, &QCheckBox::clicked, this, [this](bool checked) {
        m_markersWanted = checked;
        updateNote();
    });
    if (m_quality)
        connect(m_quality, &QComboBox::currentIndexChanged, this, [this] { updateNote(); });
    updateNote();
}

void ExportSettingsDialog::buildRows(QFormLayout *form)
{
    const Kind kind = m_options.kind;
    if (namesAFile(kind)) {
        m_fileName = new QLineEdit(this);
        m_fileName->setObjectName(QStringLiteral("fileName"));
        form->addRow(tr("File name:"), m_fileName);
    }
    if (kind != Kind::ExportSettings) {
        auto *row = new QHBoxLayout();
        m_folder = new QLineEdit(this);
        m_folder->setObjectName(QStringLiteral("folder"));
        row->addWidget(m_folder, 1);
        auto *browse = new QPushButton(tr("Browse..."), this);
        browse->setObjectName(QStringLiteral("browse"));
        // Otherwise Return in a text field could press Browse instead of the dialog's own default
        // button.
        browse->setAutoDefault(false);
        connect(browse, &QPushButton::clicked, this, &ExportSettingsDialog::browse);
        row->addWidget(browse);
        form->addRow(tr("Location:"), row);
    }
    if (kind == Kind::ExportMarkers) {
        m_nameTemplate = new QLineEdit(m_options.nameTemplate, this);
        m_nameTemplate->setObjectName(QStringLiteral("nameTemplate"));
        m_nameTemplate->setToolTip(tr("{name} file name, {marker} marker name, {index} number, {date}, {time}"));
        form->addRow(tr("File names:"), m_nameTemplate);
    }
    if (kind == Kind::ExportMixdown) {
        m_scope = makeCombo(QStringLiteral("scope"), this);
        m_scope->addItem(tr("Entire session"), int(MixdownExtent::EntireSession));
        // An extent already asked for by the options is offered even without its selection;
        // otherwise selecting it below would fail and the box would stay on the entire session.
        if (m_options.hasTimeSelection || m_options.scope == MixdownExtent::TimeSelection)
            m_scope->addItem(tr("Time selection"), int(MixdownExtent::TimeSelection));
        if (m_options.hasSelectedClips || m_options.scope == MixdownExtent::SelectedClips)
            m_scope->addItem(tr("Selected clips"), int(MixdownExtent::SelectedClips));
        selectComboData(m_scope, int(m_options.scope));
        form->addRow(tr("Mix down:"), m_scope);
        m_quality = makeCombo(QStringLiteral("quality"), this);
        m_quality->addItem(tr("As played (identical to playback)"), 0);
        m_quality->addItem(tr("Best (offline quality where an effect has one)"), 1);
        m_quality->setToolTip(tr("\"Best\" lets noise reduction, pitch shift and similar effects use their slower, "
                                 "better offline mode; the file may then differ from what plays."));
        selectComboData(m_quality, m_options.bestQuality ? 1 : 0);
        form->addRow(tr("Effects quality:"), m_quality);
    }
    m_format = makeCombo(QStringLiteral("format"), this);
    // One entry for each format, in the list's order and with none skipped: chosenFormat uses the
    // box's index directly as an index into m_formats.
    for (const media::ExportFormat &format : std::as_const(m_formats))
        m_format->addItem(tr("%1 (*.%2)").arg(format.label, format.extensions.value(0)), format.id);
    form->addRow(tr("Format:"), m_format);
    m_sampleRate = makeCombo(QStringLiteral("sampleRate"), this);
    form->addRow(tr("Sample rate:"), m_sampleRate);
    m_channels = makeCombo(QStringLiteral("channels"), this);
    form->addRow(tr("Channels:"), m_channels);
    m_sampleFormat = makeCombo(QStringLiteral("sampleFormat"), this);
    form->addRow(tr("Bit depth:"), m_sampleFormat);
    m_bitRate = makeCombo(QStringLiteral("bitRate"), this);
    form->addRow(tr("Bit rate:"), m_bitRate);
    m_dither = makeCombo(QStringLiteral("dither"), this);
    m_dither->addItem(tr("None"), 0);
    m_dither->addItem(tr("Triangular"), 1);
    m_dither->addItem(tr("Noise shaped"), 2);
    // The dither box is filled once and never refilled, so its choice survives a change of format,
    // even through one that hides the row.
    selectComboData(m_dither, m_options.spec.dither);
    form->addRow(tr("Dither:"), m_dither);
    m_includeMarkers = new QCheckBox(tr("Include markers"), this);
    m_includeMarkers->setObjectName(QStringLiteral("includeMarkers"));
    m_markersWanted = m_options.includeMarkers;
    m_includeMarkers->setChecked(m_options.includeMarkers);
    form->addRow(m_includeMarkers);
    m_includeMetadata = new QCheckBox(tr("Include metadata"), this);
    m_includeMetadata->setObjectName(QStringLiteral("includeMetadata"));
    m_includeMetadata->setChecked(m_options.includeMetadata);
    form->addRow(m_includeMetadata);
}

// Null when there is no format to choose. The pointer leads into m_formats, so it holds only as
// long as the dialog and that list do.
const media::ExportFormat *ExportSettingsDialog::chosenFormat() const
{
    const int index = m_format->currentIndex();
    return index >= 0 && index < m_formats.size() ? &m_formats.at(index) : nullptr;
}

// The proposed codec counts only while its own format is chosen and that format lists it;
// otherwise the format's first codec is taken. Without a format, or with one that lists no codec,
// the result is a default-constructed codec.
media::ExportCodec ExportSettingsDialog::chosenCodec() const
{
    const media::ExportFormat *format = chosenFormat();
    if (!format || format->codecs.isEmpty())
        return {};
    if (format->id == m_options.spec.format && !m_options.spec.codec.isEmpty()) {
        for (const media::ExportCodec &codec : format->codecs)
            if (codec.id == m_options.spec.codec)
                return codec;
    }
    return format->codecs.first();
}

void ExportSettingsDialog::updateFormatChoices()
{
    const media::ExportFormat *format = chosenFormat();
    const media::ExportCodec codec = chosenCodec();
    // Each box's present value is read before its fill clears it, so a choice outlives the change
    // where the new codec has it: a rate of 48000 stays 48000, or falls back to "Same as source"
    // when the codec's list lacks it.
    fillSampleRates(codec, m_sampleRate->currentData());
    fillChannels(codec, m_channels->currentData());
    fillSampleFormats(codec, m_sampleFormat->currentData());
    fillBitRates(codec, m_bitRate->currentData());

    // A format without markers shows none ticked; the user's choice comes back with one that has them.
    const bool holdsMarkers = format && format->supportsMarkers;
    m_includeMarkers->setEnabled(holdsMarkers);
    m_includeMarkers->setChecked(holdsMarkers && m_markersWanted);
    m_includeMetadata->setEnabled(format && format->supportsMetadata);
    // While a typed suffix is moving the format box, the name is the user's: putting the format's
    // first suffix in would rewrite the field under the cursor. If that first suffix were "aiff",
    // a typed "aif" would change in mid-word.
    if (!m_followingName)
        nameAfterFormat();
    updateNote();
}

void ExportSettingsDialog::nameAfterFormat()
{
    const media::ExportFormat *format = chosenFormat();
    if (!m_fileName || !format || format->extensions.isEmpty() || m_fileName->text().isEmpty())
        return;
    // Only a format's suffix gives way: the rest of a dotted name ("Mix v1.2") is the name.
    const QString name = m_fileName->text().trimmed();
    // With "flac" as the new suffix, "take.wav" becomes "take.flac", while "Mix v1.2" becomes "Mix
    // v1.2.flac".
    const QString base = isFormatSuffix(suffixOf(name)) ? baseOf(name) : name;
    const QString named = base + QLatin1Char('.') + format->extensions.first();
    // Picking another format emits both currentIndexChanged and activated, so this runs twice; the
    // second time the name already fits and the field is left alone.
    if (named != m_fileName->text())
        m_fileName->setText(named);
}

void ExportSettingsDialog::fillSampleRates(const media::ExportCodec &codec, const QVariant &remembered)
{
    m_sampleRate->clear();
    // A batch's files each keep their own rate: there is no one source to name.
    m_sampleRate->addItem(m_options.kind == Kind::ExportSettings
                              ? tr("Same as source")
                              : tr("Same as source (%1 Hz)").arg(QLocale().toString(m_options.sourceSampleRate)),
                          0);
    for (const int rate : standardSampleRates())
        if (codec.sampleRates.isEmpty() || codec.sampleRates.contains(rate))
            m_sampleRate->addItem(sampleRateChoiceText(rate), rate);
    selectComboData(m_sampleRate, remembered);
}

void ExportSettingsDialog::fillChannels(const media::ExportCodec &codec, const QVariant &remembered)
{
    m_channels->clear();
    const QString source = core::layoutName(core::fromChannelCount(std::max(1, m_options.sourceChannels)));
    m_channels->addItem(
        m_options.kind == Kind::ExportSettings ? tr("Same as source") : tr("Same as source (%1)").arg(source), 0);
    const QList<QPair<QString, int>> layouts{{tr("Mono"), 1}, {tr("Stereo"), 2}, {tr("5.1"), 6}};
    for (const auto &[text, count] : layouts)
        if (codec.channelCounts.isEmpty() || codec.channelCounts.contains(count))
            m_channels->addItem(text, count);
    selectComboData(m_channels, remembered);
}

void ExportSettingsDialog::fillSampleFormats(const media::ExportCodec &codec, const QVariant &remembered)
{
    m_sampleFormat->clear();
    for (const int32_t type : codec.sampleTypes)
        m_sampleFormat->addItem(media::sampleTypeName(type), type);
    // A type the codec lacks gives way to its nearest that loses no resolution, by the rule
    // every writer follows; never silently to the codec's first, often 16-bit.
    const media::SampleType wanted =
        remembered.isValid() ? media::SampleType(remembered.toInt()) : m_options.spec.sampleFormat;
    selectComboData(m_sampleFormat, services::nearestSampleType(codec.sampleTypes, wanted));
    // A lossy codec has no bit depth to choose and nothing to dither, so both rows go together.
    // Hiding a row leaves its box's entries in place, and spec still reads them.
    const bool visible = !codec.lossy && m_sampleFormat->count() > 0;
    m_form->setRowVisible(m_sampleFormat, visible);
    m_form->setRowVisible(m_dither, visible);
}

// Rates are held in bits per second and shown in thousands, 192000 as "192 kbps". The box's last
// value wins, then the codec's default, then the first entry; a codec without rates hides the row.
void ExportSettingsDialog::fillBitRates(const media::ExportCodec &codec, const QVariant &remembered)
{
    m_bitRate->clear();
    for (const int32_t rate : codec.bitRates)
        m_bitRate->addItem(tr("%1 kbps").arg(rate / 1000), rate);
    if (!selectComboData(m_bitRate, remembered))
        selectComboData(m_bitRate, codec.defaultBitRate);
    m_form->setRowVisible(m_bitRate, m_bitRate->count() > 0);
}

void ExportSettingsDialog::setPath(const QString &path)
{
    if (!m_fileName || path.isEmpty())
        return;
    const QFileInfo info(path);
    m_shownFolder = info.absolutePath();
    m_folder->setText(QDir::toNativeSeparators(m_shownFolder));
    m_fileName->setText(info.fileName());
    // The path's suffix outranks the proposed format, but only where the format it names is
    // offered: for another, selectComboData finds no entry and changes nothing. The name then
    // takes the suffix of the format that stayed.
    const QString id = media::formatForExtension(info.suffix().toLower());
    if (!id.isEmpty() && id != m_format->currentData().toString())
        selectComboData(m_format, id);
    // Needed even when the format was changed above: the constructor calls this before connecting
    // the box's signal, so nothing else refills the other boxes.
    updateFormatChoices();
}

bool ExportSettingsDialog::isFormatSuffix(const QString &suffix) const
{
    if (suffix.isEmpty())
        return false;
    for (const media::ExportFormat &format : m_formats)
        if (format.extensions.contains(suffix, Qt::CaseInsensitive))
            return true;
    // Suffixes known to the program count even when no offered format has them. Without them a
    // name with such a suffix would pass for a dotted name and get a second suffix, instead of
    // being refused through unwritableSuffixName.
    return !media::formatForExtension(suffix).isEmpty() || media::audioExtensions().contains(suffix.toLower());
}

// Runs with each edit the user makes to the name. A suffix the chosen format already has, or one
// that leads to no offered format, leaves the box alone.
void ExportSettingsDialog::followTypedSuffix(const QString &name)
{
    const QString suffix = suffixOf(name.trimmed()).toLower();
    const media::ExportFormat *format = chosenFormat();
    if (suffix.isEmpty() || (format && format->extensions.contains(suffix, Qt::CaseInsensitive)))
        return;
    const int index = m_format->findData(media::formatForExtension(suffix));
    if (index < 0)
        return;
    // setCurrentIndex runs updateFormatChoices before it returns, so the flag has to be up around
    // this one call.
    m_followingName = true;
    m_format->setCurrentIndex(index);
    m_followingName = false;
}

// The folder alone for the marker export, otherwise folder and name joined; empty when a needed
// part is missing, which accept treats as not filled in. "Exports" typed while "/home/user/Music"
// was shown gives the folder "/home/user/Music/Exports".
QString ExportSettingsDialog::targetPath() const
{
    if (!m_folder)
        return QString();
    QString folder = QDir::fromNativeSeparators(m_folder->text().trimmed());
    // A folder typed as a relative path lies in the folder the dialog showed, never in the
    // working folder the program happened to start in.
    if (!folder.isEmpty() && QDir::isRelativePath(folder) && !m_shownFolder.isEmpty())
        folder = QDir::cleanPath(QDir(m_shownFolder).filePath(folder));
    if (!m_fileName)
        return folder;
    QString name = m_fileName->text().trimmed();
    if (name.isEmpty() || folder.isEmpty())
        return QString();
    // A suffix that names no format is part of the name ("Mix v1.2"); one of another format is
    // the caller's to honour or refuse.
    if (const media::ExportFormat *format = chosenFormat(); format && !format->extensions.isEmpty()) {
        // Only the last part of the name is looked at, so the dot in "v1.2/take" is not taken for
        // a suffix and the format's own is added.
        if (!isFormatSuffix(suffixOf(QFileInfo(name).fileName())))
            name += QLatin1Char('.') + format->extensions.first();
    }
    return QDir(folder).filePath(name);
}

QString ExportSettingsDialog::unwritableSuffixName() const
{
    if (!m_fileName)
        return QString();
    const QString name = QFileInfo(m_fileName->text().trimmed()).fileName();
    const QString suffix = suffixOf(name).toLower();
    if (suffix.isEmpty())
        return QString();
    // A dot inside a name ("Mix v1.2", "my.song") names no type of file and stays part of it.
    if (!isFormatSuffix(suffix))
        return QString();
    const bool writable = std::any_of(m_formats.cbegin(), m_formats.cend(), [&suffix](const media::ExportFormat &format) {
        return format.extensions.contains(suffix, Qt::CaseInsensitive);
    });
    return writable ? QString() : name;
}

// The checks run from missing choices to the question about replacing a file, so the user is asked
// only about a target that passed all the rest. A failed check returns without calling
// QDialog::accept and so leaves the dialog open with its values.
void ExportSettingsDialog::accept()
{
    const QString title = windowTitle();
    if (!chosenFormat()) {
        m_host.warn(QStringLiteral("exportNoFormat"), title, noFormatText());
        return;
    }
    if (m_options.kind == Kind::ExportSettings) {
        QDialog::accept();
        return;
    }
    const QString target = targetPath();
    if (target.isEmpty()) {
        m_host.warn(QStringLiteral("exportNoPath"), title,
                    m_options.kind == Kind::ExportMarkers ? tr("Choose a folder for the files.")
                                                          : tr("Enter a file name and choose a folder."));
        return;
    }
    if (const QString typed = unwritableSuffixName(); !typed.isEmpty()) {
        m_host.warn(QStringLiteral("exportUnwritableFormat"), title,
                    tr("Wavelark cannot write this type of file: \"%1\".").arg(typed),
                    tr("Choose a format under \"Format:\"; the name then takes its suffix."));
        m_fileName->setFocus();
        return;
    }
    // For markers the target is a folder. It may exist already or be made later, so the checks for
    // a missing folder and for replacing a file must not see it.
    if (m_options.kind == Kind::ExportMarkers) {
        if (nameTemplate().isEmpty()) {
            m_host.warn(QStringLiteral("exportNoPath"), title, tr("Enter a pattern for the file names."));
            return;
        }
        QDialog::accept();
        return;
    }
    // Refused here, where every choice is still on the screen, rather than by the write
    // after the dialog has gone: only the marker export makes the folders it needs.
    if (const QString missing = media::missingFolderText(target); !missing.isEmpty()) {
        m_host.warn(QStringLiteral("exportMissingFolder"), title, missing);
        m_folder->setFocus();
        return;
    }
    if (const QString refusal = m_options.targetRefusal ? m_options.targetRefusal(target) : QString();
        !refusal.isEmpty()) {
        m_host.warn(QStringLiteral("exportTargetRefused"), title, refusal);
        m_fileName->setFocus();
        return;
    }
    if (QFileInfo::exists(target)) {
        // The answer is compared with the place of "Replace" in the button list below, 0; any
        // other answer keeps the dialog open.
        constexpr int replaceButton = 0;
        constexpr int warningIcon = 2;
        const int answer = m_host.askUser({QStringLiteral("overwriteFile"), title,
                                           tr("\"%1\" already exists.").arg(QFileInfo(target).fileName()),
                                           tr("Do you want to replace it?"), {tr("Replace"), tr("Cancel")}, 1, 1,
                                           warningIcon});
        if (answer != replaceButton)
            return;
    }
    QDialog::accept();
}

// Starts from the proposal, so what has no box here passes through unchanged; without a format the
// proposal comes back as it was. The value 0 for rate or channels stands for "Same as source" and
// is handed on as 0.
media::ExportSpec ExportSettingsDialog::spec() const
{
    media::ExportSpec spec = m_options.spec;
    const media::ExportFormat *format = chosenFormat();
    if (!format)
        return spec;
    spec.format = format->id;
    spec.codec = chosenCodec().id;
    spec.sampleRate = m_sampleRate->currentData().toInt();
    spec.channels = m_channels->currentData().toInt();
    // A channel mix is made for the count it was proposed with.
    if (spec.channels != m_options.spec.channels)
        spec.mixMatrix.clear();
    if (m_sampleFormat->count() > 0)
        spec.sampleFormat = m_sampleFormat->currentData().toInt();
    spec.dither = m_dither->currentData().toInt();
    spec.bitRate = m_bitRate->count() > 0 ? m_bitRate->currentData().toInt() : 0;
    if (!includeMarkers())
        spec.markers = {};
    if (!includeMetadata())
        spec.metadata = {};
    return spec;
}

QString ExportSettingsDialog::nameTemplate() const
{
    return m_nameTemplate ? m_nameTemplate->text().trimmed() : QString();
}

MixdownExtent ExportSettingsDialog::scope() const
{
    return m_scope ? MixdownExtent(m_scope->currentData().toInt()) : MixdownExtent::EntireSession;
}

bool ExportSettingsDialog::bestQuality() const
{
    return m_quality && m_quality->currentData().toInt() == 1;
}

bool ExportSettingsDialog::includeMarkers() const
{
    return m_includeMarkers->isChecked() && m_includeMarkers->isEnabled();
}

bool ExportSettingsDialog::includeMetadata() const
{
    // The tick stays when a format cannot hold metadata; the box is only disabled. Without the
    // second test the metadata would stay in the spec for such a format.
    return m_includeMetadata->isChecked() && m_includeMetadata->isEnabled();
}

void ExportSettingsDialog::updateNote()
{
    QStringList lines;
    if (m_formats.isEmpty())
        lines.append(noFormatText());
    const media::ExportFormat *format = chosenFormat();
    // m_markersWanted is tested rather than the box, which is already unticked for a format
    // without markers: the note appears when the user's wish cannot be met.
    if (m_options.markerCount > 0 && m_markersWanted && format && !format->supportsMarkers && namesAFile(m_options.kind))
        lines.append(tr("%1 files cannot hold markers: this file's markers are not written. Choose WAV or AIFF to "
                        "keep them.")
                         .arg(format->label));
    if (bestQuality())
        lines.append(tr("Best quality: effects with a higher offline quality (noise reduction, pitch shift ...) use "
                        "it, so the file may sound different from playback. As Played writes exactly what you hear."));
    m_note->setText(lines.join(QLatin1Char('\n')));
    m_note->setVisible(!lines.isEmpty());
}

void ExportSettingsDialog::browse()
{
    const QString chosen =
        m_host.choose({FileRequest::Folder, QStringLiteral("exportFolder"), tr("Choose a Folder"), m_folder->text(), {}, {}});
    // An empty answer means that no folder was chosen and leaves the field alone. An absolute one
    // also becomes the base for relative folders typed later.
    if (!chosen.isEmpty()) {
        m_folder->setText(QDir::toNativeSeparators(chosen));
        if (!QDir::isRelativePath(chosen))
            m_shownFolder = QDir::fromNativeSeparators(chosen);
    }
}

} // namespace cv::ui
