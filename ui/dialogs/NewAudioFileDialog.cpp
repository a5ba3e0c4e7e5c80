/*
 * Shows the proposed name and format of a new audio file and reads the user's version of them
 * back. The choice lists carry their value as item data, and settings() converts that data, so the
 * visible texts can be translated freely. One list covers both integer depths and float samples,
 * with floatDepth marking the float entry.
 */
#include "ui/dialogs/NewAudioFileDialog.h"

#include "ui/dialogs/DialogForms.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace cv::ui {

namespace {

// The data of the float entry: no integer depth is 0 bits.
constexpr int floatDepth = 0;

} // namespace

NewAudioFileDialog::NewAudioFileDialog(const services::NewFileSettings &settings, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("newAudioFileDialog"));
    setWindowTitle(tr("New Audio File"));
    setMinimumWidth(360);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    layout->addLayout(form);

    m_name = new QLineEdit(settings.name, this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(tr("Untitled"));
    form->addRow(tr("File name:"), m_name);
    m_sampleRate = makeSampleRateCombo(this, settings.sampleRate, false);
    form->addRow(tr("Sample rate:"), m_sampleRate);
    m_channels = makeChannelsCombo(this, QStringLiteral("channels"), settings.channels);
    form->addRow(tr("Channels:"), m_channels);
    m_bitDepth = new QComboBox(this);
    m_bitDepth->setObjectName(QStringLiteral("bitDepth"));
    for (const int bits : {8, 16, 24, 32})
        m_bitDepth->addItem(tr("%1-bit").arg(bits), bits);
    m_bitDepth->addItem(tr("32-bit float"), floatDepth);
    // The float flag wins over the depth: float samples with 32 bits select the float entry, not
    // "32-bit", whose data is 32.
    selectComboData(m_bitDepth, settings.floatSamples ? floatDepth : settings.bitDepth);
    form->addRow(tr("Bit depth:"), m_bitDepth);

    layout->addWidget(makeDialogButtons(this));
}

services::NewFileSettings NewAudioFileDialog::settings() const
{
    services::NewFileSettings settings;
    settings.name = m_name->text().trimmed();
    settings.sampleRate = m_sampleRate->currentData().toInt();
    settings.channels = m_channels->currentData().toInt();
    const int depth = m_bitDepth->currentData().toInt();
    // The reverse of the constructor's mapping: data 0 becomes float with 32 bits, data 24 becomes
    // integer with 24.
    settings.floatSamples = depth == floatDepth;
    settings.bitDepth = settings.floatSamples ? 32 : depth;
    return settings;
}

} // namespace cv::ui
