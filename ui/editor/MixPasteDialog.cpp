/*
 * Gathers the choices for a mix paste and hands them back as MixPasteOptions, without pasting
 * anything itself. The widgets hold the only copy of the choices, so options() has to be called
 * while the dialog still exists. The mode travels as the enum value stored with each combo entry,
 * not as its position or its translated text.
 */
#include "ui/editor/MixPasteDialog.h"

#include "ui/panels/framework/PanelDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

namespace cv::ui::editor {

namespace {

// Both gains share this range and start at 0 dB, which leaves the level unchanged. The parent owns
// the box.
QDoubleSpinBox *gainBox(QWidget *parent, const char *name)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(-96.0, 24.0);
    box->setDecimals(1);
    box->setSingleStep(0.5);
    box->setSuffix(QStringLiteral(" dB"));
    box->setValue(0.0);
    return box;
}

} // namespace

MixPasteDialog::MixPasteDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("editor.dialog.mixPaste"));
    setWindowTitle(tr("Mix Paste"));
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("mode"));
    m_mode->addItem(tr("Insert"), int(services::MixPasteMode::Insert));
    m_mode->addItem(tr("Overlap (Mix)"), int(services::MixPasteMode::Overlap));
    m_mode->addItem(tr("Overwrite"), int(services::MixPasteMode::Overwrite));
    m_mode->addItem(tr("Modulate"), int(services::MixPasteMode::Modulate));
    // Picks Overlap by position, so this index has to follow if the entries are reordered.
    m_mode->setCurrentIndex(1);
    m_clipboardGain = gainBox(this, "clipboardGain");
    m_existingGain = gainBox(this, "existingGain");
    m_invert = new QCheckBox(tr("Invert copied audio"), this);
    m_invert->setObjectName(QStringLiteral("invert"));
    m_crossfade = new QDoubleSpinBox(this);
    m_crossfade->setObjectName(QStringLiteral("crossfade"));
    // Whole milliseconds up to ten seconds. The box starts at 0.
    m_crossfade->setRange(0.0, 10000.0);
    m_crossfade->setDecimals(0);
    m_crossfade->setSuffix(QStringLiteral(" ms"));
    m_repeat = new QSpinBox(this);
    m_repeat->setObjectName(QStringLiteral("repeat"));
    m_repeat->setRange(1, 999);
    m_repeat->setValue(1);

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    form->addRow(tr("Paste type:"), m_mode);
    form->addRow(tr("Copied audio:"), m_clipboardGain);
    form->addRow(tr("Existing audio:"), m_existingGain);
    form->addRow(QString(), m_invert);
    form->addRow(tr("Crossfade:"), m_crossfade);
    form->addRow(tr("Loop paste:"), m_repeat);
    layout->addLayout(form);
    panels::addDialogButtons(this, layout, tr("Paste"));

    // The file's own audio has a gain only where it stays: mixed under or multiplied.
    const auto updateExisting = [this] {
        const auto mode = services::MixPasteMode(m_mode->currentData().toInt());
        // The box is disabled but not reset, so the gain entered is back in use when the user
        // returns to a mode that has one.
        m_existingGain->setEnabled(mode == services::MixPasteMode::Overlap || mode == services::MixPasteMode::Modulate);
    };
    connect(m_mode, &QComboBox::currentIndexChanged, this, updateExisting);
    // Called once by hand, because the starting mode was selected before the connection existed.
    updateExisting();
}

services::MixPasteOptions MixPasteDialog::options() const
{
    services::MixPasteOptions options;
    options.mode = services::MixPasteMode(m_mode->currentData().toInt());
    options.clipboardGainDb = m_clipboardGain->value();
    // Returned even while its box is disabled, so the mode decides whether this gain has a
    // meaning.
    options.existingGainDb = m_existingGain->value();
    options.invert = m_invert->isChecked();
    options.crossfadeMs = m_crossfade->value();
    options.repeat = m_repeat->value();
    return options;
}

} // namespace cv::ui::editor
