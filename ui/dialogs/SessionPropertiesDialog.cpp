/*
 * Edits a copy of a session's settings in a form and gives back the result on request. The
 * constructor keeps the given settings in m_settings and fills the controls from them. settings()
 * starts from that kept copy and writes the controls over it, so whatever the form does not show
 * survives. Master layout and tempo are replaced only under a condition, because their controls
 * cannot show every stored value exactly.
 */
#include "ui/dialogs/SessionPropertiesDialog.h"

#include "ui/dialogs/DialogForms.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace cv::ui {

SessionPropertiesDialog::SessionPropertiesDialog(const model::SessionSettings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("sessionPropertiesDialog"));
    setWindowTitle(tr("Session Properties"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    layout->addLayout(form);

    m_name = new QLineEdit(settings.name, this);
    m_name->setObjectName(QStringLiteral("name"));
    form->addRow(tr("Name:"), m_name);
    // The helper creates the three format combos and hands them back through the pointers.
    // settings() reads their item data, not their text.
    addSessionFormatRows(form, this, settings.sampleRate, settings.bitDepth, settings.masterChannels.channels, &m_sampleRate, &m_bitDepth,
                         &m_master);

    // Only the first tempo event is shown. Without one, the form starts at 120 bpm in 4/4.
    const model::TempoEvent first = settings.tempo.isEmpty() ? model::TempoEvent{} : settings.tempo.first();
    const bool hasTempo = !settings.tempo.isEmpty();
    m_tempo = new QDoubleSpinBox(this);
    m_tempo->setObjectName(QStringLiteral("tempo"));
    m_tempo->setRange(20.0, 400.0);
    m_tempo->setDecimals(2);
    m_tempo->setSuffix(tr(" bpm"));
    m_tempo->setValue(hasTempo ? first.bpm : 120.0);
    // Read back from the box, not taken from the event, because the box rounds and clamps: 123.456
    // becomes 123.46, and 500 becomes 400.
    m_shownTempo = m_tempo->value();
    form->addRow(tr("Tempo:"), m_tempo);

    m_beatsPerBar = new QSpinBox(this);
    m_beatsPerBar->setObjectName(QStringLiteral("beatsPerBar"));
    m_beatsPerBar->setRange(1, 32);
    m_beatsPerBar->setValue(hasTempo ? first.beatsPerBar : 4);
    m_beatUnit = new QComboBox(this);
    m_beatUnit->setObjectName(QStringLiteral("beatUnit"));
    for (const int unit : {2, 4, 8, 16})
        m_beatUnit->addItem(QString::number(unit), unit);
    selectComboData(m_beatUnit, hasTempo ? first.beatUnit : 4);
    auto *signature = new QHBoxLayout();
    signature->addWidget(m_beatsPerBar);
    signature->addWidget(new QLabel(QStringLiteral("/"), this));
    signature->addWidget(m_beatUnit);
    signature->addStretch(1);
    form->addRow(tr("Time signature:"), signature);

    m_notes = new QPlainTextEdit(settings.notes, this);
    m_notes->setObjectName(QStringLiteral("notes"));
    m_notes->setTabChangesFocus(true);
    m_notes->setMinimumHeight(90);
    form->addRow(tr("Notes:"), m_notes);

    layout->addWidget(makeDialogButtons(this));
}

model::SessionSettings SessionPropertiesDialog::settings() const
{
    model::SessionSettings settings = m_settings;
    // Blanks around the name are dropped, so a name of blanks only comes back empty.
    settings.name = m_name->text().trimmed();
    settings.notes = m_notes->toPlainText();
    settings.sampleRate = m_sampleRate->currentData().toInt();
    settings.bitDepth = m_bitDepth->currentData().toInt();
    const int master = m_master->currentData().toInt();
    // A layout the choice cannot tell apart (a discrete one of the same count) stays as it is
    // unless the user picks another count.
    if (master != m_settings.masterChannels.channels)
        settings.masterChannels = core::fromChannelCount(standardChannelCount(master));
    // Ensures there is a first event, which the lines below write to.
    if (settings.tempo.isEmpty())
        settings.tempo.append(model::TempoEvent{0, 120.0, 4, 4});
    // A stored tempo of 123.456 shows as 123.46. If the box still says 123.46 the values match and
    // 123.456 is kept; if the user enters 124, that is written. The exact comparison of doubles
    // works because both come from the same box.
    model::TempoEvent &first = settings.tempo.first();
    // A tempo the two decimals round, or one outside the box's range, stays as it was
    // unless the user changed it.
    if (m_tempo->value() != m_shownTempo || m_settings.tempo.isEmpty())
        first.bpm = m_tempo->value();
    first.beatsPerBar = m_beatsPerBar->value();
    first.beatUnit = m_beatUnit->currentData().toInt();
    return settings;
}

} // namespace cv::ui
