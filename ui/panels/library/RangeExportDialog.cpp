/*
 * Asks for the name template, folder and format used to export marker ranges as files. The
 * constructor fills the controls from the setup, and updateExample recomputes a sample file name
 * whenever the template or format changes. On accept, problem() checks the entries; a refusal
 * keeps the dialog open and emits the reason, otherwise the caller reads the choices through the
 * accessors.
 */
#include "ui/panels/library/RangeExportDialog.h"

#include "services/NameTemplate.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace cv::ui::panels {

RangeExportDialog::RangeExportDialog(const RangeExportSetup &setup, QWidget *parent)
    : QDialog(parent)
    , m_setup(setup)
{
    QVBoxLayout *layout = setupDialog(this, QStringLiteral("markersExportDialog"), tr("Export Ranges as Files"));
    const QString placeholders = tr("{name} file name, {marker} marker name, {index} number ({index:3} = 001), {date}, {time}");

    // The count picks the sentence: 0 selected ranges means every range marker is exported, 1 gets
    // the singular and 3 gives "3 selected ranges become files."
    QString what = tr("Every range marker becomes a file.");
    if (setup.selectedRanges == 1)
        what = tr("%1 selected range becomes a file.").arg(1);
    else if (setup.selectedRanges > 1)
        what = tr("%1 selected ranges become files.").arg(setup.selectedRanges);
    auto *summary = new QLabel(what, this);
    summary->setObjectName(QStringLiteral("markersExportSummary"));
    summary->setWordWrap(true);
    layout->addWidget(summary);

    auto *form = new QFormLayout;
    form->setSpacing(8);
    m_template = new QLineEdit(setup.nameTemplate, this);
    m_template->setObjectName(QStringLiteral("markersExportTemplate"));
    m_template->setMinimumWidth(300);
    m_template->setToolTip(placeholders);
    form->addRow(tr("Name template"), m_template);

    m_example = new QLabel(this);
    m_example->setObjectName(QStringLiteral("markersExportExample"));
    m_example->setEnabled(false);
    form->addRow(tr("Example"), m_example);

    auto *folderRow = new QHBoxLayout;
    m_folder = new QLineEdit(QDir::toNativeSeparators(setup.folder), this);
    m_folder->setObjectName(QStringLiteral("markersExportFolder"));
    QPushButton *browseButton = makePushButton(tr("Browse..."), QStringLiteral("markersExportBrowse"), this);
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(browseButton);
    form->addRow(tr("Folder"), folderRow);

    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("markersExportFormat"));
    // Rows are added in the order of setup.formats, and formatExtension relies on row and list
    // index being the same. Sorting the combo box or adding an extra row would break that.
    for (const media::ExportFormat &format : setup.formats)
        m_format->addItem(format.label, format.id);
    // The first preferred id that is on offer wins. With formats wav, flac and preferences mp3,
    // flac, the search gives -1, then 1, and flac is selected. If none matches, row 0 is taken,
    // and an empty list leaves nothing selected.
    int selected = -1;
    for (const QString &id : setup.preferredFormats) {
        selected = m_format->findData(id);
        if (selected >= 0)
            break;
    }
    m_format->setCurrentIndex(selected >= 0 ? selected : (m_format->count() > 0 ? 0 : -1));
    form->addRow(tr("Format"), m_format);
    layout->addLayout(form);

    layout->addWidget(makeHintLabel(placeholders, QString(), this));
    addDialogButtons(this, layout, tr("Export"));

    // Connected after the initial values are in place, so the example is computed once, by the
    // call below, when all the controls it reads exist.
    connect(m_template, &QLineEdit::textChanged, this, &RangeExportDialog::updateExample);
    connect(m_format, &QComboBox::currentIndexChanged, this, &RangeExportDialog::updateExample);
    connect(browseButton, &QPushButton::clicked, this, &RangeExportDialog::browse);
    updateExample();
}

QString RangeExportDialog::nameTemplate() const
{
    return m_template->text().trimmed();
}

// The field shows native separators; callers get Qt's forward slashes with surrounding spaces
// removed.
QString RangeExportDialog::folder() const
{
    return QDir::fromNativeSeparators(m_folder->text().trimmed());
}

QString RangeExportDialog::formatId() const
{
    return m_format->currentIndex() >= 0 ? m_format->currentData().toString() : QString();
}

// Falls back to the format's id when it lists no extensions, and is empty when no format is
// selected. updateExample adds the dot in front.
QString RangeExportDialog::formatExtension() const
{
    const int index = m_format->currentIndex();
    if (index < 0 || index >= m_setup.formats.size())
        return QString();
    const media::ExportFormat &format = m_setup.formats.at(index);
    return format.extensions.isEmpty() ? format.id : format.extensions.first();
}

QString RangeExportDialog::example() const
{
    return m_example->text();
}

// An empty string means the entries can be accepted. Folder and format are tested before the
// template, and accept() picks the field to focus in the same order, so keep the two in step.
QString RangeExportDialog::problem() const
{
    if (folder().isEmpty() || formatId().isEmpty())
        return tr("Choose a folder and a format.");
    if (nameTemplate().isEmpty())
        return tr("Give the files a name template.");
    return QString();
}

void RangeExportDialog::accept()
{
    const QString reason = problem();
    if (reason.isEmpty()) {
        QDialog::accept();
        return;
    }
    // The field at fault takes the keys, so the user mends it rather than starting again.
    QWidget *fault = folder().isEmpty() ? static_cast<QWidget *>(m_folder)
                     : formatId().isEmpty() ? static_cast<QWidget *>(m_format)
                                            : static_cast<QWidget *>(m_template);
    fault->setFocus(Qt::OtherFocusReason);
    // The cast yields null for the format combo box, which has no text to select.
    if (auto *edit = qobject_cast<QLineEdit *>(fault))
        edit->selectAll();
    emit refused(reason);
}

// Previews the first file: index 1, the setup's base name and its example marker, or "Marker 1"
// when there is none. A template of {name}_{index:3} with base name Take and extension wav gives
// Take_001.wav.
void RangeExportDialog::updateExample()
{
    const QString marker = m_setup.exampleMarker.isEmpty() ? tr("Marker %1").arg(1) : m_setup.exampleMarker;
    const QHash<QString, QString> values{{QStringLiteral("name"), m_setup.baseName}, {QStringLiteral("marker"), marker}};
    m_example->setText(services::expandNameTemplate(m_template->text(), &values, 1) + QLatin1Char('.')
                       + formatExtension());
}

void RangeExportDialog::browse()
{
    const QString chosen = chooseFolder(this, tr("Export Folder"), m_folder->text());
    // An empty result leaves the folder already entered untouched.
    if (!chosen.isEmpty())
        m_folder->setText(QDir::toNativeSeparators(chosen));
}

} // namespace cv::ui::panels
