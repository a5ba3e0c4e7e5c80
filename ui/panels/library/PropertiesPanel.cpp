/*
 * Shows the active item's facts and lets its metadata, session name, tempo and notes be edited in
 * place. createContent builds both pages once; refresh then shows the page that fits the active
 * item and copies the model into the widgets. Edits run the other way: a widget signal, or the
 * notes losing the focus, calls a commit method, which sends the change to the document or session
 * and reports its lastError when refused. Two shared fields keep the directions apart: m_updating
 * silences commits while widgets are being filled, and m_committing names the one focused field
 * that a fill may still write.
 */
#include "ui/panels/library/PropertiesPanel.h"

#include "core/TimeFormat.h"
#include "media/AudioFileInfo.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace cv::ui::panels {

namespace {

// The tempo and metre the model keeps: what it clamps a tempo event to.
constexpr double minimumBpm = 20.0;
// Both bounds become the range of the tempo box, so the box itself cannot yield a tempo outside 20
// to 400.
constexpr double maximumBpm = 400.0;
constexpr int maximumBeatsPerBar = 32;
// Each unit is stored as item data in the combo box, where fillTempo looks it up and commitTempo
// reads it back; the row number is not the unit (row 2 holds 4).
constexpr int beatUnits[] = {1, 2, 4, 8, 16, 32};

// The tempo edits act on the first event, which governs the whole untimed session.
model::TempoEvent firstTempo(const model::SessionData &data)
{
    // A session without tempo events yields a default-constructed event. The result is returned by
    // value, so it stays usable after the session data it was read from is released.
    return data.settings.tempo.isEmpty() ? model::TempoEvent{} : data.settings.tempo.first();
}

// Indexed by MetadataField, so the order must match that enum and the caption table in
// buildWavePage. A member out of place would make a field show and overwrite another field's
// value: index 3 is Track in all three.
QString model::Metadata::*const metadataMembers[] = {
    &model::Metadata::title, &model::Metadata::artist, &model::Metadata::album, &model::Metadata::track,
    &model::Metadata::year,  &model::Metadata::genre,  &model::Metadata::comment,
};

QLabel *makeSectionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Theme::boldFont());
    return label;
}

// Fact rows stay on one line with their labels at the left, whatever the style prefers.
QFormLayout *makePropertyForm()
{
    QFormLayout *form = makeFormLayout();
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

// Groups digits the English way whatever the user's locale is: 1234567 becomes "1,234,567".
QString englishNumber(qint64 value)
{
    return QLocale(QLocale::English).toString(qlonglong(value));
}

} // namespace

// The lookup result is dereferenced at once, so "properties" has to be a registered panel id
// before a panel is constructed.
PropertiesPanel::PropertiesPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("properties")), parent)
{
}

// Builds the hint and both pages, which stay alive together and are switched by visibility in
// refresh. The closing refresh is needed because an item may already be active when the controls
// are built.
void PropertiesPanel::createContent()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    m_hint = makeHintLabel(tr("Open a file or a session to see its properties."), QStringLiteral("propertiesHint"),
                           content);
    layout->addWidget(m_hint);
    m_wavePage = new QWidget(content);
    m_wavePage->setObjectName(QStringLiteral("propertiesWavePage"));
    buildWavePage(m_wavePage);
    layout->addWidget(m_wavePage);
    m_sessionPage = new QWidget(content);
    m_sessionPage->setObjectName(QStringLiteral("propertiesSessionPage"));
    buildSessionPage(m_sessionPage);
    layout->addWidget(m_sessionPage);
    layout->addStretch(1);

    // A field skipped by a refresh while it had the focus catches up once it lets go (after
    // its own commit, which the same focus change sets off).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *) {
        // The zero timer puts the refresh behind the handlers of the current focus change, so the
        // field's commit reads the typed text before a refresh can replace it. With the panel as
        // its context, the call is dropped if the panel is destroyed first.
        if (old && m_contentWidget && m_contentWidget->isAncestorOf(old))
            QTimer::singleShot(0, this, [this] { refresh(); });
    });

    setContentWidget(content);
    wrapContentInScrollArea();
    refresh();
}

// Takes the page from the form's parentWidget(), so the form has to sit in a layout installed on
// that page before rows are added. The object name gives the label a fixed handle that doesn't
// depend on the translated caption.
ElidedLabel *PropertiesPanel::addValueRow(QFormLayout *form, const QString &caption, const char *objectName,
                                          Qt::TextElideMode elide)
{
    QWidget *page = form->parentWidget();
    auto *value = new ElidedLabel(page);
    value->setObjectName(QString::fromLatin1(objectName));
    value->setElideMode(elide);
    value->setMinimumHeight(18);
    form->addRow(makeFieldLabel(caption, page), value);
    return value;
}

// Has the same precondition on the form as addValueRow. The caller connects the signal, because
// the commit method differs from field to field.
QLineEdit *PropertiesPanel::addEditRow(QFormLayout *form, const QString &caption, const char *objectName)
{
    QWidget *page = form->parentWidget();
    auto *edit = new QLineEdit(page);
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setMinimumWidth(60);
    form->addRow(makeFieldLabel(caption, page), edit);
    return edit;
}

void PropertiesPanel::buildWavePage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // In its page's layout before its rows are added: they take the page as their parent.
    const auto addForm = [layout] {
        QFormLayout *form = makePropertyForm();
        layout->addLayout(form);
        return form;
    };

    layout->addWidget(makeSectionLabel(tr("File"), page));
    QFormLayout *file = addForm();
    m_fileName = addValueRow(file, tr("Name"), "propFileName", Qt::ElideMiddle);
    m_path = addValueRow(file, tr("Path"), "propPath", Qt::ElideMiddle);
    m_format = addValueRow(file, tr("Format"), "propFormat", Qt::ElideRight);
    // "WAV / PCM signed 16-bit little-endian" is wider than a side column: it wraps there.
    m_format->setWrap(true);
    m_sampleRate = addValueRow(file, tr("Sample rate"), "propSampleRate", Qt::ElideRight);
    m_channels = addValueRow(file, tr("Channels"), "propChannels", Qt::ElideRight);
    m_bitDepth = addValueRow(file, tr("Bit depth"), "propBitDepth", Qt::ElideRight);
    m_duration = addValueRow(file, tr("Duration"), "propDuration", Qt::ElideRight);
    m_samples = addValueRow(file, tr("Samples"), "propSamples", Qt::ElideRight);
    m_fileSize = addValueRow(file, tr("Size on disk"), "propFileSize", Qt::ElideRight);
    m_modified = addValueRow(file, tr("Modified"), "propModified", Qt::ElideRight);

    layout->addWidget(makeSeparator(page));
    layout->addWidget(makeSectionLabel(tr("Metadata"), page));
    QFormLayout *tags = addForm();
    const struct {
        const char *caption;
        const char *name;
    } fields[MetadataFieldCount] = {
        {QT_TR_NOOP("Title"), "propTitle"}, {QT_TR_NOOP("Artist"), "propArtist"}, {QT_TR_NOOP("Album"), "propAlbum"},
        {QT_TR_NOOP("Track"), "propTrack"}, {QT_TR_NOOP("Year"), "propYear"},     {QT_TR_NOOP("Genre"), "propGenre"},
        {QT_TR_NOOP("Comment"), "propComment"},
    };
    // Row i edits MetadataField(i). The enum value is captured by copy, so each connection keeps
    // its own field after the loop ends.
    for (int i = 0; i < MetadataFieldCount; ++i) {
        m_metadata[i] = addEditRow(tags, tr(fields[i].caption), fields[i].name);
        const auto field = MetadataField(i);
        connect(m_metadata[i], &QLineEdit::editingFinished, this, [this, field] { commitMetadata(field); });
    }

    // The Broadcast Wave rows get a container of their own, so that fillWavePage can hide
    // separator, heading and rows with one call. The form is added to the container's layout
    // before its rows, which makes the container their parent.
    m_bext = new QWidget(page);
    m_bext->setObjectName(QStringLiteral("propBext"));
    auto *bextLayout = new QVBoxLayout(m_bext);
    bextLayout->setContentsMargins(0, 0, 0, 0);
    bextLayout->setSpacing(8);
    bextLayout->addWidget(makeSeparator(m_bext));
    bextLayout->addWidget(makeSectionLabel(tr("Broadcast Wave"), m_bext));
    QFormLayout *bext = makePropertyForm();
    bextLayout->addLayout(bext);
    m_bextDescription = addValueRow(bext, tr("Description"), "propBextDescription", Qt::ElideRight);
    m_bextOriginator = addValueRow(bext, tr("Originator"), "propBextOriginator", Qt::ElideRight);
    m_bextReference = addValueRow(bext, tr("Reference"), "propBextReference", Qt::ElideRight);
    m_bextDate = addValueRow(bext, tr("Date"), "propBextDate", Qt::ElideRight);
    m_bextTime = addValueRow(bext, tr("Time"), "propBextTime", Qt::ElideRight);
    m_bextTimeReference = addValueRow(bext, tr("Time reference"), "propBextTimeReference", Qt::ElideRight);
    m_bextCodingHistory = addValueRow(bext, tr("Coding history"), "propBextCodingHistory", Qt::ElideRight);
    layout->addWidget(m_bext);
}

void PropertiesPanel::buildSessionPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    layout->addWidget(makeSectionLabel(tr("Session"), page));
    QFormLayout *facts = makePropertyForm();
    layout->addLayout(facts);
    m_sessionName = addEditRow(facts, tr("Name"), "propSessionName");
    m_sessionPath = addValueRow(facts, tr("Path"), "propSessionPath", Qt::ElideMiddle);
    m_sessionRate = addValueRow(facts, tr("Sample rate"), "propSessionRate", Qt::ElideRight);
    m_sessionBitDepth = addValueRow(facts, tr("Bit depth"), "propSessionBitDepth", Qt::ElideRight);
    m_sessionMaster = addValueRow(facts, tr("Master"), "propSessionMaster", Qt::ElideRight);
    m_sessionDuration = addValueRow(facts, tr("Duration"), "propSessionDuration", Qt::ElideRight);
    m_sessionTracks = addValueRow(facts, tr("Tracks"), "propSessionTracks", Qt::ElideRight);
    m_sessionClips = addValueRow(facts, tr("Clips"), "propSessionClips", Qt::ElideRight);
    m_sessionMedia = addValueRow(facts, tr("Media files"), "propSessionMedia", Qt::ElideRight);
    m_sessionMissing = addValueRow(facts, tr("Missing media"), "propSessionMissing", Qt::ElideRight);
    connect(m_sessionName, &QLineEdit::editingFinished, this, &PropertiesPanel::commitSessionName);

    layout->addWidget(makeSeparator(page));
    layout->addWidget(makeSectionLabel(tr("Tempo"), page));
    QFormLayout *tempo = makePropertyForm();
    layout->addLayout(tempo);
    m_tempo = new QDoubleSpinBox(page);
    m_tempo->setObjectName(QStringLiteral("propTempo"));
    m_tempo->setRange(minimumBpm, maximumBpm);
    m_tempo->setDecimals(2);
    m_tempo->setSuffix(tr(" BPM"));
    // Without keyboard tracking the box reports a typed value when the entry is finished, not
    // after each digit. In the beats box below, typing 12 would otherwise commit 1 first and leave
    // an extra change in the session.
    m_tempo->setKeyboardTracking(false);
    tempo->addRow(makeFieldLabel(tr("Tempo"), page), m_tempo);

    auto *signature = new QHBoxLayout;
    signature->setSpacing(4);
    m_beatsPerBar = new QSpinBox(page);
    m_beatsPerBar->setObjectName(QStringLiteral("propBeatsPerBar"));
    m_beatsPerBar->setRange(1, maximumBeatsPerBar);
    m_beatsPerBar->setKeyboardTracking(false);
    m_beatUnit = new QComboBox(page);
    m_beatUnit->setObjectName(QStringLiteral("propBeatUnit"));
    for (const int unit : beatUnits)
        m_beatUnit->addItem(QString::number(unit), unit);
    signature->addWidget(m_beatsPerBar);
    signature->addWidget(new QLabel(QStringLiteral("/"), page));
    signature->addWidget(m_beatUnit);
    signature->addStretch(1);
    tempo->addRow(makeFieldLabel(tr("Time signature"), page), signature);
    // Connected after the ranges and items are set. setRange lifts the tempo box from 0 to 20 and
    // the first addItem selects row 0; with m_updating still false, those changes would reach
    // commitTempo as if the user had made them.
    connect(m_tempo, &QDoubleSpinBox::valueChanged, this, [this] { commitTempo(TempoPart::Bpm); });
    connect(m_beatsPerBar, &QSpinBox::valueChanged, this, [this] { commitTempo(TempoPart::BeatsPerBar); });
    connect(m_beatUnit, &QComboBox::currentIndexChanged, this, [this] { commitTempo(TempoPart::BeatUnit); });

    layout->addWidget(makeSeparator(page));
    layout->addWidget(makeSectionLabel(tr("Notes"), page));
    m_notes = new QPlainTextEdit(page);
    m_notes->setObjectName(QStringLiteral("propNotes"));
    m_notes->setPlaceholderText(tr("Session notes"));
    m_notes->setMinimumHeight(60);
    m_notes->setMaximumHeight(160);
    // Tab leaves the notes instead of inserting a tab character, and leaving them is what commits
    // them.
    m_notes->setTabChangesFocus(true);
    // QPlainTextEdit has no editingFinished signal, so eventFilter watches for the loss of focus
    // instead.
    m_notes->installEventFilter(this);
    layout->addWidget(m_notes);
}

// Connects for session items alone. A change in media status reruns the whole refresh, which reads
// the count of missing media again.
void PropertiesPanel::connectServices()
{
    if (services::SessionItem *item = sessionItem())
        m_itemConnections.append(
            connect(item, &services::SessionItem::mediaStatusChanged, this, &PropertiesPanel::refresh));
}

void PropertiesPanel::refresh()
{
    // m_hint is the first widget createContent makes; while it is null there are no controls to
    // fill.
    if (!m_hint)
        return;
    m_hint->setVisible(!m_activeItem);
    m_wavePage->setVisible(waveItem() != nullptr);
    m_sessionPage->setVisible(sessionItem() != nullptr);
    // Setting a spin box or combo box emits the same signal as a user's edit. The flag makes the
    // commit methods return at once, so filling the panel never writes back to the model.
    m_updating = true;
    if (waveItem())
        fillWavePage();
    else if (sessionItem())
        fillSessionPage();
    m_updating = false;
}

// The focus marks a field the user may be typing in. The exception for m_committing is needed
// because Return finishes an edit while the field keeps the focus, and the stored value has to be
// shown there too.
bool PropertiesPanel::mayOverwrite(const QWidget *field) const
{
    return field == m_committing || !field->hasFocus();
}

// Sets the same guard as refresh and lifts the focus rule for one widget; other focused fields
// stay protected. The fill function must not call refresh itself, since that would clear
// m_updating before the fill is done.
void PropertiesPanel::refillAfterCommit(const QWidget *committed, const std::function<void()> &fill)
{
    m_committing = committed;
    m_updating = true;
    fill();
    m_updating = false;
    m_committing = nullptr;
}

void PropertiesPanel::setFieldText(QLineEdit *field, const QString &text)
{
    // Returns before the modified flag is touched, so a focused field that is passed over still
    // counts as typed when it commits.
    if (!mayOverwrite(field))
        return;
    // setText moves the cursor to the end and drops the selection and undo history, so it is
    // skipped when the text already matches.
    if (field->text() != text)
        field->setText(text);
    // The commit methods take this flag as "the user typed here". It has to be cleared explicitly
    // because the branch without setText leaves it as it was.
    field->setModified(false);
}

void PropertiesPanel::fillWavePage()
{
    services::WaveItem *item = waveItem();
    model::WaveDocument *doc = item->document();
    const media::AudioFileInfo &source = item->sourceInfo();
    if (!doc)
        return;
    // Holding the shared pointer keeps this one state of the document alive, so all the rows below
    // describe the same data.
    const std::shared_ptr<const model::WaveData> data = doc->data();
    const QString path = item->filePath();

    m_fileName->setText(item->displayName());
    m_path->setText(path.isEmpty() ? tr("Not saved yet") : QDir::toNativeSeparators(path));
    const QString format = formatCodecText(source);
    m_format->setText(format.isEmpty() ? tr("New file") : format);
    m_sampleRate->setText(sampleRateText(data->sampleRate));
    m_channels->setText(channelsText(data->layout.channels));
    // Float samples are shown as 32-bit float without consulting bitDepth; integer samples show
    // the stored depth.
    m_bitDepth->setText(data->floatSamples ? bitDepthText(32, true) : bitDepthText(data->bitDepth, false));
    m_duration->setText(formatTime(data->length()));
    m_samples->setText(englishNumber(data->length()));
    const QFileInfo file(path);
    // A path alone is not enough: a file that has since been moved or deleted also reads "Not on
    // disk".
    m_fileSize->setText(path.isEmpty() || !file.isFile() ? tr("Not on disk") : fileSizeText(file.size()));
    m_modified->setText(item->isModified() ? tr("Yes") : tr("No"));

    // A busy item's fields are disabled here, and commitMetadata checks for busy again, because
    // editingFinished can still arrive from a field that was being edited.
    const bool editable = !item->isBusy();
    for (int i = 0; i < MetadataFieldCount; ++i) {
        setFieldText(m_metadata[i], data->metadata.*metadataMembers[i]);
        m_metadata[i]->setEnabled(editable);
    }

    const media::BroadcastInfo &bext = source.broadcast;
    // The record comes from the source file's info, not from the document. Without a valid source
    // and a record in it the section is hidden, and its labels keep their old text unseen.
    m_bext->setVisible(source.valid && bext.present);
    if (!source.valid || !bext.present)
        return;
    m_bextDescription->setText(bext.description);
    m_bextOriginator->setText(bext.originator);
    m_bextReference->setText(bext.originatorReference);
    m_bextDate->setText(bext.originationDate);
    m_bextTime->setText(bext.originationTime);
    // Keeps the rate passed to formatTime at 1 or more, so a source that reports 0 cannot lead to
    // a division by zero. With a rate of 48000, a time reference of 96000 samples stands for two
    // seconds.
    const int rate = source.sampleRate < 2 ? 1 : source.sampleRate;
    m_bextTimeReference->setText(
        tr("%1 (%2 samples)")
            .arg(core::formatTime(bext.timeReference, rate, core::TimeFormat::decimal, core::Tempo{}),
                 englishNumber(bext.timeReference)));
    // simplified() turns line breaks and runs of spaces into single spaces so the history fits one
    // row; the tooltip carries the unaltered text.
    m_bextCodingHistory->setText(bext.codingHistory.simplified());
    m_bextCodingHistory->setToolTip(bext.codingHistory);
}

void PropertiesPanel::fillSessionPage()
{
    services::SessionItem *item = sessionItem();
    model::Session *multitrack = item->session();
    if (!multitrack)
        return;
    const std::shared_ptr<const model::SessionData> data = multitrack->data();
    // Stricter than the wave page: a read-only session is shown in full but cannot be edited.
    const bool editable = !item->isBusy() && !item->isReadOnly();

    setFieldText(m_sessionName, data->settings.name);
    m_sessionPath->setText(item->filePath().isEmpty() ? tr("Not saved yet") : QDir::toNativeSeparators(item->filePath()));
    m_sessionRate->setText(sampleRateText(data->settings.sampleRate));
    m_sessionBitDepth->setText(bitDepthText(data->settings.bitDepth, data->settings.bitDepth == 32));
    m_sessionMaster->setText(channelsText(data->settings.masterChannels.channels));
    m_sessionDuration->setText(formatTime(data->length()));
    int audio = 0;
    int buses = 0;
    // Tracks of a kind other than audio or bus are left out of both counts. Three audio tracks and
    // one bus read "3 audio, 1 bus"; without the bus the row is just "3".
    for (const std::shared_ptr<model::Track> &track : data->tracks) {
        if (track->kind == model::TrackKind::Audio)
            ++audio;
        else if (track->kind == model::TrackKind::Bus)
            ++buses;
    }
    m_sessionTracks->setText(buses == 0 ? QString::number(audio) : tr("%1 audio, %2 bus").arg(audio).arg(buses));
    m_sessionClips->setText(QString::number(data->clips.size()));
    m_sessionMedia->setText(QString::number(data->media.size()));
    const qsizetype missing = item->missingMedia().size();
    m_sessionMissing->setText(missing == 0 ? tr("None") : QString::number(missing));
    fillTempo();

    // The same rule as setFieldText, written out for a text document: a focused editor is left
    // alone, equal text is not set again because setPlainText resets the cursor and undo history,
    // and the modified flag is cleared for commitNotes.
    if (mayOverwrite(m_notes)) {
        if (m_notes->toPlainText() != data->settings.notes)
            m_notes->setPlainText(data->settings.notes);
        m_notes->document()->setModified(false);
    }

    m_sessionName->setEnabled(editable);
    m_tempo->setEnabled(editable);
    m_beatsPerBar->setEnabled(editable);
    m_beatUnit->setEnabled(editable);
    // Read-only rather than disabled, so the notes of a locked session can still be scrolled,
    // selected and copied.
    m_notes->setReadOnly(!editable);
}

// Must run with m_updating set, as both callers arrange: setValue and setCurrentIndex emit the
// signals that lead to commitTempo.
void PropertiesPanel::fillTempo()
{
    const model::TempoEvent tempo = firstTempo(*sessionModel()->data());
    // The box rounds to two decimals, so a stored 120.125 is displayed rounded while the model
    // keeps its exact value. The tolerance avoids setting a value that differs by floating-point
    // noise alone.
    if (mayOverwrite(m_tempo) && std::abs(m_tempo->value() - tempo.bpm) > 1e-9)
        m_tempo->setValue(tempo.bpm);
    if (mayOverwrite(m_beatsPerBar) && m_beatsPerBar->value() != tempo.beatsPerBar)
        m_beatsPerBar->setValue(tempo.beatsPerBar);
    // findData gives -1 for a unit outside beatUnits. Selecting -1 would blank the combo box, so
    // its selection is left as it is.
    const int unit = m_beatUnit->findData(tempo.beatUnit);
    if (mayOverwrite(m_beatUnit) && unit >= 0 && unit != m_beatUnit->currentIndex())
        m_beatUnit->setCurrentIndex(unit);
}

void PropertiesPanel::commitSessionName()
{
    model::Session *multitrack = sessionModel();
    if (m_updating || !multitrack)
        return;
    // Only what the user typed is sent: a field a refresh passed over holds no new name.
    if (m_sessionName->isModified()) {
        const QString name = m_sessionName->text().trimmed();
        // An emptied field is not sent, nor is a name equal to the stored one, so leaving the
        // field without a real change makes no edit.
        if (!name.isEmpty() && name != multitrack->data()->settings.name && !multitrack->setName(name))
            showMessage(multitrack->lastError());
    }
    // The stored name again, also over an emptied or refused one, and also with the focus.
    refillAfterCommit(m_sessionName, [this] { fillSessionPage(); });
}

void PropertiesPanel::commitMetadata(MetadataField field)
{
    model::WaveDocument *doc = document();
    if (m_updating || !doc || isItemBusy())
        return;
    QLineEdit *edit = m_metadata[field];
    const model::Metadata stored = doc->data()->metadata;
    const QString text = edit->text().trimmed();
    // Has to be read before the refill below, which clears the modified flag through setFieldText.
    const bool typed = edit->isModified();
    // The field shows what it commits (or, untouched by the user, what the document holds).
    refillAfterCommit(edit, [&] { setFieldText(edit, typed ? text : stored.*metadataMembers[field]); });
    // The comparison uses trimmed text: " Intro " over a stored "Intro" tidies the field but sends
    // nothing.
    if (!typed || text == stored.*metadataMembers[field])
        return;
    // setMetadata takes the whole record, so the change is made on a copy of the stored one; the
    // other six fields go back as they were.
    model::Metadata changed = stored;
    changed.*metadataMembers[field] = text;
    if (!doc->setMetadata(changed))
        showMessage(doc->lastError());
}

// Called by eventFilter when the editor loses the focus, and public so that other code can commit
// pending notes too. It may therefore run before the controls exist, hence the test of m_notes.
void PropertiesPanel::commitNotes()
{
    model::Session *multitrack = sessionModel();
    if (m_updating || !m_notes || !multitrack || isItemBusy() || !m_notes->document()->isModified())
        return;
    const QString notes = m_notes->toPlainText();
    // Cleared before the model is called, so a second commit arriving meanwhile finds nothing left
    // to send.
    m_notes->document()->setModified(false);
    if (notes == multitrack->data()->settings.notes)
        return;
    if (!multitrack->setNotes(notes)) {
        showMessage(multitrack->lastError());
        // A refused edit puts the stored notes back. Naming m_notes as the committed widget makes
        // that work even while it has the focus.
        refillAfterCommit(m_notes, [this] { fillSessionPage(); });
    }
}

void PropertiesPanel::commitTempo(TempoPart part)
{
    model::Session *multitrack = sessionModel();
    if (m_updating || !multitrack || isItemBusy())
        return;
    // Only the value the user changed: the other two come from the model, not from boxes a
    // refresh may have passed over.
    const model::TempoEvent stored = firstTempo(*multitrack->data());
    // Starting from the stored event keeps precision the box cannot show: changing 4 beats to 3 at
    // a stored 120.125 BPM sends 120.125, 3 and the stored unit.
    model::TempoEvent wanted = stored;
    QWidget *changed = nullptr;
    switch (part) {
    case TempoPart::Bpm:
        wanted.bpm = m_tempo->value();
        changed = m_tempo;
        break;
    case TempoPart::BeatsPerBar:
        wanted.beatsPerBar = m_beatsPerBar->value();
        changed = m_beatsPerBar;
        break;
    case TempoPart::BeatUnit:
        wanted.beatUnit = m_beatUnit->currentData().toInt();
        changed = m_beatUnit;
        break;
    }
    // A box that a refresh passed over can be set to what the model already holds; such a change
    // is not sent.
    if (std::abs(wanted.bpm - stored.bpm) < 1e-9 && wanted.beatsPerBar == stored.beatsPerBar
        && wanted.beatUnit == stored.beatUnit)
        return;
    if (!multitrack->setTempo(wanted.bpm, wanted.beatsPerBar, wanted.beatUnit)) {
        showMessage(multitrack->lastError());
        // The changed box usually still has the focus, so a plain refresh would pass over it and
        // leave the refused value on show.
        refillAfterCommit(changed, [this] { fillTempo(); });
    }
}

bool PropertiesPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The event is passed on to the base class after the commit, so the editor still handles its
    // own loss of focus.
    if (watched == m_notes && event->type() == QEvent::FocusOut)
        commitNotes();
    return PanelBase::eventFilter(watched, event);
}

} // namespace cv::ui::panels
