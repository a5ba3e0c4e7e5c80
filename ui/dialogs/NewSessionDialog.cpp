/*
 * Collects the name, template and format for a multitrack session, starting from proposed values.
 * The chosen template steers the form: updateTemplateState() runs once at construction and again
 * at each change of the list, and switches the delete button and the track count. Deleting goes
 * through the deleteTemplate callback, and the entry leaves the list when the callback reports
 * success.
 */
#include "ui/dialogs/NewSessionDialog.h"

#include "ui/dialogs/DialogForms.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace cv::ui {

NewSessionDialog::NewSessionDialog(const services::NewSessionSettings &settings, const QStringList &templateNames,
                                   QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("newSessionDialog"));
    setWindowTitle(tr("New Multitrack Session"));
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    layout->addLayout(form);

    m_name = new QLineEdit(settings.name, this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(tr("Untitled Session"));
    form->addRow(tr("Session name:"), m_name);

    m_template = new QComboBox(this);
    m_template->setObjectName(QStringLiteral("template"));
    // The entry without a template stays at index 0 with empty data; updateTemplateState() and
    // deleteChosenTemplate() test for that emptiness, and the latter returns to index 0.
    m_template->addItem(tr("None"), QString());
    for (const QString &name : templateNames)
        m_template->addItem(name, name);
    selectComboData(m_template, settings.templateName);
    m_delete = new QPushButton(tr("Delete"), this);
    m_delete->setObjectName(QStringLiteral("deleteTemplate"));
    m_delete->setToolTip(tr("Delete the chosen template"));
    auto *templateRow = new QHBoxLayout();
    templateRow->addWidget(m_template, 1);
    templateRow->addWidget(m_delete);
    form->addRow(tr("Template:"), templateRow);

    addSessionFormatRows(form, this, settings.sampleRate, settings.bitDepth, settings.masterLayout.channels, &m_sampleRate, &m_bitDepth,
                         &m_master);
    m_tracks = new QSpinBox(this);
    m_tracks->setObjectName(QStringLiteral("tracks"));
    m_tracks->setRange(1, 64);
    m_tracks->setValue(settings.trackCount);
    form->addRow(tr("Audio tracks:"), m_tracks);

    layout->addWidget(makeDialogButtons(this));

    connect(m_template, &QComboBox::currentIndexChanged, this, &NewSessionDialog::updateTemplateState);
    connect(m_delete, &QPushButton::clicked, this, &NewSessionDialog::deleteChosenTemplate);
    // The template was selected before the signal was connected, so the dependent controls need
    // this first update by hand.
    updateTemplateState();
}

services::NewSessionSettings NewSessionDialog::settings() const
{
    services::NewSessionSettings settings;
    settings.name = m_name->text().trimmed();
    settings.templateName = m_template->currentData().toString();
    settings.sampleRate = m_sampleRate->currentData().toInt();
    settings.bitDepth = m_bitDepth->currentData().toInt();
    settings.masterLayout = core::fromChannelCount(standardChannelCount(m_master->currentData().toInt()));
    settings.trackCount = m_tracks->value();
    return settings;
}

void NewSessionDialog::updateTemplateState()
{
    const bool fromTemplate = !m_template->currentData().toString().isEmpty();
    m_delete->setEnabled(fromTemplate);
    m_tracks->setEnabled(!fromTemplate);
}

void NewSessionDialog::deleteChosenTemplate()
{
    const QString name = m_template->currentData().toString();
    // The empty-name test guards the "None" entry; an unset callback is tested before the call
    // because invoking an empty std::function throws. A false result leaves the list as it was.
    if (name.isEmpty() || !deleteTemplate || !deleteTemplate(name))
        return;
    m_template->removeItem(m_template->currentIndex());
    // Removing the current entry would leave a neighbour selected, a template the user did not
    // pick.
    m_template->setCurrentIndex(0);
}

} // namespace cv::ui
