/*
 * Collects the settings for generated noise or tones and can play them as a preview before the
 * user confirms. The kind given to the constructor decides which controls exist, which effect is
 * named and which parameters are read, so those branches must agree. Both accept() and
 * togglePreview() first call validateDuration(), which turns the text into the frame count that
 * parameters() needs. m_previewing records that a preview was started here, and stopPreview() ends
 * it on the second click, on closing and on destruction.
 */
#include "ui/editor/GenerateDialog.h"

#include "services/EffectApplier.h"
#include "services/EffectRequest.h"
#include "services/Session.h"
#include "ui/editor/Hub.h"
#include "ui/editor/Transport.h"
#include "ui/kit/SharedNames.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace cv::ui::editor {

namespace {

QDoubleSpinBox *frequencyBox(QWidget *parent, const char *name, double value)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    // The range has to come before the value: a new spin box ends at 99.99 and would cut 440 down
    // to that.
    box->setRange(1.0, 96000.0);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" Hz"));
    box->setValue(value);
    return box;
}

QComboBox *choiceBox(QWidget *parent, const char *name, const QStringList &items, int current)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    box->setCurrentIndex(current);
    return box;
}

} // namespace

GenerateDialog::GenerateDialog(Hub *hub, Kind kind, QWidget *parent)
    : QDialog(parent)
    , m_hub(hub)
    , m_kind(kind)
{
    setObjectName(kind == Noise ? QStringLiteral("editor.dialog.generateNoise") : QStringLiteral("editor.dialog.generateTones"));
    setWindowTitle(kind == Noise ? tr("Generate Noise") : tr("Generate Tones"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    layout->addLayout(form);
    // Only the controls of the chosen kind are created, so code that reads them has to test m_kind
    // first, as parameters() does.
    if (kind == Tones) {
        // The position in the list is the value that parameters() sends, from 0 for Sine to 3 for
        // Triangle, so reordering the items changes what is generated.
        m_shape = choiceBox(this, "shape", {tr("Sine"), tr("Square"), tr("Sawtooth"), tr("Triangle")}, 0);
        m_frequency = frequencyBox(this, "frequency", 440.0);
        m_sweep = new QCheckBox(tr("Sweep frequencies"), this);
        m_sweep->setObjectName(QStringLiteral("sweep"));
        m_endFrequency = frequencyBox(this, "endFrequency", 880.0);
        m_sweepType = choiceBox(this, "sweepType", {tr("Linear"), tr("Logarithmic")}, 1);
        form->addRow(tr("Shape:"), m_shape);
        form->addRow(tr("Frequency:"), m_frequency);
        form->addRow(QString(), m_sweep);
        form->addRow(tr("End frequency:"), m_endFrequency);
        form->addRow(tr("Sweep type:"), m_sweepType);
        const auto updateSweep = [this] {
            m_endFrequency->setEnabled(m_sweep->isChecked());
            m_sweepType->setEnabled(m_sweep->isChecked());
        };
        connect(m_sweep, &QCheckBox::toggled, this, updateSweep);
        updateSweep();
    } else {
        m_color = choiceBox(this, "color", {tr("White"), tr("Pink"), tr("Brown")}, 0);
        m_independent = new QCheckBox(tr("Independent channels"), this);
        m_independent->setObjectName(QStringLiteral("independent"));
        m_independent->setChecked(true);
        form->addRow(tr("Color:"), m_color);
        form->addRow(QString(), m_independent);
    }
    m_level = new QDoubleSpinBox(this);
    m_level->setObjectName(QStringLiteral("level"));
    m_level->setRange(-96.0, 0.0);
    m_level->setDecimals(1);
    m_level->setSingleStep(0.5);
    m_level->setSuffix(QStringLiteral(" dB"));
    m_level->setValue(kind == Tones ? -6.0 : -12.0);
    // Five seconds in frames, 240000 at 48000 Hz; the LL suffix makes the product 64 bits wide.
    m_durationEdit = new QLineEdit(hub->formatTime(5LL * sampleRate()), this);
    m_durationEdit->setObjectName(QStringLiteral("duration"));
    form->addRow(tr("Level:"), m_level);
    form->addRow(tr("Duration:"), m_durationEdit);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    QDialogButtonBox *buttons = panels::addDialogButtons(this, layout, tr("OK"));
    m_preview = buttons->addButton(tr("Preview"), QDialogButtonBox::ActionRole);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setCheckable(true);
    // The box would otherwise treat the action button as one that closes nothing but
    // still takes the default: Return keeps meaning OK.
    m_preview->setAutoDefault(false);
    // clicked() rather than toggled(), because the setChecked() calls in stopPreview() and
    // togglePreview() would otherwise call the slot again.
    connect(m_preview, &QPushButton::clicked, this, &GenerateDialog::togglePreview);
}

// Covers a dialog destroyed without passing through done(). The preview button is a child and
// still exists here, as children go later, in the base destructor.
GenerateDialog::~GenerateDialog()
{
    stopPreview();
}

int GenerateDialog::sampleRate() const
{
    return m_hub->transport() ? m_hub->transport()->sampleRate() : 48000;
}

QString GenerateDialog::effectId() const
{
    return m_kind == Noise ? generateNoiseEffect : generateToneEffect;
}

// Choices go out as their index and check marks as 1 or 0, all as doubles. The length is in
// milliseconds: 220500 frames at 44100 Hz give 5000. It comes from the last duration that passed
// validateDuration(), not from the text now in the field.
core::ParamValues GenerateDialog::parameters() const
{
    core::ParamValues params;
    const auto set = [&params](const char *id, double value) { params.numbers.insert(QLatin1String(id), value); };
    set("length", double(m_duration) / double(sampleRate()) * 1000.0);
    set("level", m_level->value());
    if (m_kind == Noise) {
        set("color", m_color->currentIndex());
        set("independent", m_independent->isChecked() ? 1.0 : 0.0);
    } else {
        set("shape", m_shape->currentIndex());
        set("frequency", m_frequency->value());
        set("sweep", m_sweep->isChecked() ? 1.0 : 0.0);
        set("endFrequency", m_endFrequency->value());
        set("sweepType", m_sweepType->currentIndex());
    }
    return params;
}

bool GenerateDialog::validateDuration()
{
    bool ok = false;
    const qint64 frames = m_hub->parseTime(m_durationEdit->text(), &ok);
    if (!ok || frames <= 0) {
        m_message->setText(tr("Enter a duration, for example %1.").arg(m_hub->formatTime(5LL * sampleRate())));
        return false;
    }
    // Reached only for a readable count above zero; a failed check leaves the former duration in
    // place.
    m_duration = frames;
    m_message->clear();
    return true;
}

void GenerateDialog::accept()
{
    if (validateDuration())
        QDialog::accept();
}

void GenerateDialog::done(int result)
{
    // QDialog sends both accept() and reject() through done(), so this one call covers OK, Cancel
    // and Escape.
    stopPreview();
    QDialog::done(result);
}

void GenerateDialog::stopPreview()
{
    // Makes repeated calls harmless, such as the destructor's after done(), and leaves the
    // session's applier alone when this dialog started nothing.
    if (!m_previewing)
        return;
    m_previewing = false;
    if (services::Session *session = m_hub->services().session)
        session->effectApplier()->stopPreview();
    m_preview->setChecked(false);
}

void GenerateDialog::togglePreview()
{
    services::Session *session = m_hub->services().session;
    if (!session) {
        // A checkable button has already flipped by the time clicked() arrives, so each way out
        // that starts no preview has to uncheck it.
        m_preview->setChecked(false);
        return;
    }
    if (m_previewing) {
        stopPreview();
        return;
    }
    if (!validateDuration()) {
        m_preview->setChecked(false);
        return;
    }
    // The settings are read at this moment; later changes to the controls take effect when the
    // preview is started again.
    const services::OpResult result = session->effectApplier()->preview(
        session->activeWaveItem(), services::EffectRequest::forEffect(effectId(), parameters(), 0), false);
    m_previewing = result.ok;
    m_preview->setChecked(result.ok);
    if (!result.ok)
        m_message->setText(result.message.isEmpty() ? tr("The preview could not start.") : result.message);
}

} // namespace cv::ui::editor
