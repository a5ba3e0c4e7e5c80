/*
 * Builds the shell's small dialogs in code. Each constructor takes its layout from one shared
 * helper, which sets the window title and an optional line of text, and then appends its own
 * controls from top to bottom, with the buttons last. The data handed to a constructor is kept in
 * members, and the answer is read back through getters such as settings() and selectedEntry(). No
 * dialog here changes a session by itself.
 */
#include "ui/shell/ShellDialogs.h"

#include "services/SessionItem.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace cv::ui {

namespace {

// The layout is installed on the dialog, which then owns it and the label. Callers append to it,
// so the order of their addWidget calls is the order on screen.
QVBoxLayout *dialogLayout(QDialog *dialog, const QString &title, const QString &text)
{
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    // An empty text adds no label, so it leaves no blank row at the top.
    if (!text.isEmpty())
        layout->addWidget(new QLabel(text, dialog));
    return layout;
}

// Ok ends the dialog with QDialog::Accepted and Cancel with QDialog::Rejected. Call it after the
// other controls are added, since the row goes to the end of the layout.
void addOkCancel(QDialog *dialog, QVBoxLayout *layout)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace

NewSessionDialog::NewSessionDialog(const services::NewSessionSettings &settings, const QStringList &templateNames,
                                   QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_templateNames(templateNames)
{
    setObjectName(QStringLiteral("newSessionDialog"));
    QVBoxLayout *layout = dialogLayout(this, tr("New Multitrack Session"), tr("Name:"));
    m_name = new QLineEdit(settings.name, this);
    layout->addWidget(m_name);
    addOkCancel(this, layout);
}

// Starts from the settings held by the dialog and replaces only the name, so every other field
// passes through unchanged. A typed "  Mix 1 " comes back as "Mix 1"; a field left blank or
// holding only spaces falls back to the held name, trimmed too.
services::NewSessionSettings NewSessionDialog::settings() const
{
    services::NewSessionSettings settings = m_settings;
    settings.name = m_name->text().trimmed();
    if (settings.name.isEmpty())
        settings.name = m_settings.name.trimmed();
    return settings;
}

// The callback does the deleting, and the name leaves the list only once it reports success.
// Without a callback nothing changes and the result is false.
bool NewSessionDialog::deleteTemplate(const QString &name)
{
    if (!m_delete || !m_delete(name))
        return false;
    m_templateNames.removeAll(name);
    return true;
}

RawImportDialog::RawImportDialog(const QString &path, const media::RawPcmFormat &format, QWidget *parent)
    : QDialog(parent)
    , m_path(path)
    , m_format(format)
{
    setObjectName(QStringLiteral("rawImportDialog"));
    QVBoxLayout *layout = dialogLayout(this, tr("Import Raw Data"), QFileInfo(path).fileName());
    addOkCancel(this, layout);
}

RecoveryDialog::RecoveryDialog(const QList<services::RecoveryEntry> &entries, QWidget *parent)
    : QDialog(parent)
    , m_entries(entries)
{
    setObjectName(QStringLiteral("recoveryDialog"));
    QVBoxLayout *layout = dialogLayout(this, tr("Recover Unsaved Work"),
                                       tr("Wavelark did not close properly. These automatic saves were found:"));
    m_list = new QListWidget(this);
    // One row per entry, in the same order: selectedEntry() uses the row number as the index into
    // m_entries.
    for (const services::RecoveryEntry &entry : entries)
        m_list->addItem(entry.name);
    layout->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *open = buttons->addButton(tr("Open Auto-Save"), QDialogButtonBox::AcceptRole);
    QPushButton *discard = buttons->addButton(tr("Discard All"), QDialogButtonBox::DestructiveRole);
    QPushButton *later = buttons->addButton(tr("Not Now"), QDialogButtonBox::RejectRole);
    // Opening needs a chosen row, so the button stays off until the list reports a current row of
    // 0 or more; it goes off again when the row becomes -1.
    open->setEnabled(false);
    connect(m_list, &QListWidget::currentRowChanged, open, [open](int row) { open->setEnabled(row >= 0); });
    // Each button ends the dialog with its own result code. The box's accepted and rejected
    // signals could not tell all three apart, as a button with the destructive role emits neither.
    connect(open, &QPushButton::clicked, this, [this] { done(Open); });
    connect(discard, &QPushButton::clicked, this, [this] { done(DiscardAll); });
    connect(later, &QPushButton::clicked, this, [this] { done(NotNow); });
    layout->addWidget(buttons);
}

services::RecoveryEntry RecoveryDialog::selectedEntry() const
{
    const int row = m_list->currentRow();
    // With no current row the list returns -1, which the range check turns into an empty entry.
    return row >= 0 && row < m_entries.size() ? m_entries.at(row) : services::RecoveryEntry{};
}

void RecoveryDialog::setSelectedRow(int row)
{
    m_list->setCurrentRow(row);
}

// A null session is allowed and counts as no missing files, which reads "0 files are missing."
RelinkMediaDialog::RelinkMediaDialog(services::SessionItem *session, QWidget *parent)
    : QDialog(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("relinkMediaDialog"));
    const int missing = session ? int(session->missingMedia().size()) : 0;
    QVBoxLayout *layout = dialogLayout(this, tr("Relink Missing Media"),
                                       countText(missing, tr("1 file is missing."), tr("%1 files are missing.")));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so it arrives as rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString countText(int n, const QString &singular, const QString &plural)
{
    return n == 1 ? singular : plural.arg(n);
}

} // namespace cv::ui
