/*
 * Builds a form from a given set of metronome values and turns the form back into such a set on
 * request. The constructor fills each control and, for the two spin boxes, keeps the number they
 * ended up showing. settings() compares against those numbers, so a value that the ranges or
 * decimals altered can be told apart from one the user entered.
 */
#include "ui/dialogs/MetronomeDialog.h"

#include "ui/dialogs/DialogForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

namespace cv::ui {

MetronomeDialog::MetronomeDialog(const model::Metronome &metronome, QWidget *parent)
    : QDialog(parent), m_given(metronome)
{
    setObjectName(QStringLiteral("metronomeDialog"));
    setWindowTitle(tr("Metronome Settings"));
    setMinimumWidth(360);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    layout->addLayout(form);

    m_enabled = new QCheckBox(tr("Play the metronome"), this);
    m_enabled->setObjectName(QStringLiteral("enabled"));
    m_enabled->setChecked(metronome.enabled);
    form->addRow(QString(), m_enabled);

    m_level = new QDoubleSpinBox(this);
    m_level->setObjectName(QStringLiteral("level"));
    m_level->setRange(-60.0, 6.0);
    m_level->setDecimals(1);
    m_level->setSuffix(tr(" dB"));
    m_level->setValue(metronome.levelDb);
    // Read back after setValue(), which clamps to the range and rounds to one decimal: a given
    // -72.0 shows as -60.0, and -60.0 is what must be remembered.
    m_shownLevel = m_level->value();
    form->addRow(tr("Level:"), m_level);

    m_sound = new QComboBox(this);
    m_sound->setObjectName(QStringLiteral("sound"));
    m_sound->addItem(tr("Click"), QStringLiteral("click"));
    m_sound->addItem(tr("Beep"), QStringLiteral("beep"));
    m_sound->addItem(tr("Sticks"), QStringLiteral("sticks"));
    // A sound that is not among the three gets an entry of its own, so settings() hands the same
    // name back.
    if (!selectComboData(m_sound, metronome.sound)) {
        m_sound->addItem(metronome.sound, metronome.sound);
        m_sound->setCurrentIndex(m_sound->count() - 1);
    }
    form->addRow(tr("Sound:"), m_sound);

    m_accent = new QCheckBox(tr("Accent the first beat of each bar"), this);
    m_accent->setObjectName(QStringLiteral("accent"));
    m_accent->setChecked(metronome.accentDownbeat);
    form->addRow(QString(), m_accent);

    m_countIn = new QSpinBox(this);
    m_countIn->setObjectName(QStringLiteral("countIn"));
    m_countIn->setRange(0, 8);
    m_countIn->setSuffix(tr(" bars"));
    m_countIn->setValue(metronome.countInBars);
    m_shownCountIn = m_countIn->value();
    form->addRow(tr("Count-in before recording:"), m_countIn);

    layout->addWidget(makeDialogButtons(this));
}

model::Metronome MetronomeDialog::settings() const
{
    model::Metronome metronome;
    metronome.enabled = m_enabled->isChecked();
    // Both sides come from the same spin box, so an untouched control compares exactly equal; with
    // -72.0 given and -60.0 shown, the result is -72.0.
    metronome.levelDb = m_level->value() == m_shownLevel ? m_given.levelDb : m_level->value();
    metronome.sound = m_sound->currentData().toString();
    metronome.accentDownbeat = m_accent->isChecked();
    metronome.countInBars = m_countIn->value() == m_shownCountIn ? m_given.countInBars : m_countIn->value();
    return metronome;
}

} // namespace cv::ui
