/*
 * Shows one row for each recoverable entry and closes with a result code that tells the caller
 * what to do. The constructor fills the list in entry order and selects every row. The selection
 * accessors then turn row numbers back into entries, so rows and m_entries have to keep the same
 * order. The caller reads the result code first and the selection after it, while the dialog
 * object still exists.
 */
#include "ui/dialogs/RecoveryDialog.h"

#include "ui/kit/Theme.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace cv::ui {

RecoveryDialog::RecoveryDialog(const QList<services::RecoveryEntry> &entries, QWidget *parent)
    : QDialog(parent), m_entries(entries)
{
    setObjectName(QStringLiteral("recoveryDialog"));
    setWindowTitle(tr("Recover Unsaved Work"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    auto *intro = new QLabel(tr("Wavelark did not close properly last time. These files and sessions have an automatic "
                                "save. Open one to carry on where you were; nothing is overwritten until you save."),
                             this);
    intro->setObjectName(QStringLiteral("recoveryIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("recoveryList"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderLabels({tr("Item"), tr("Auto-saved"), tr("Location")});
    m_list->header()->setStretchLastSection(true);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_list->setColumnWidth(0, 220);
    m_list->setColumnWidth(1, 150);
    // Row n is built from entry n, and the list is never sorted. Turning on sorting would make
    // selectedEntry() and selectedEntries() return the wrong entries.
    for (const services::RecoveryEntry &entry : m_entries) {
        auto *row = new QTreeWidgetItem(m_list);
        row->setText(0, entry.name);
        row->setIcon(0, Theme::icon(entry.session == 1 ? QStringLiteral("file-session") : QStringLiteral("file-audio")));
        row->setToolTip(0, QDir::toNativeSeparators(entry.snapshotPath));
        row->setText(1, QLocale().toString(entry.saved, QLocale::ShortFormat));
        // An entry without a path has no folder to show. For the others the folder stands here and
        // the snapshot's own path is in the first column's tooltip.
        const QString location = entry.path.isEmpty() ? tr("Never saved")
                                                      : QDir::toNativeSeparators(QFileInfo(entry.path).absolutePath());
        row->setText(2, location);
        row->setToolTip(2, location);
    }
    layout->addWidget(m_list, 1);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *open = buttons->addButton(tr("Open Auto-Save"), QDialogButtonBox::AcceptRole);
    open->setObjectName(QStringLiteral("recoveryOpen"));
    open->setDefault(true);
    QPushButton *discard = buttons->addButton(tr("Discard All"), QDialogButtonBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("recoveryDiscard"));
    discard->setToolTip(tr("Stop offering these and delete their automatic saves."));
    QPushButton *later = buttons->addButton(tr("Not Now"), QDialogButtonBox::RejectRole);
    later->setObjectName(QStringLiteral("recoveryLater"));
    layout->addWidget(buttons);

    // Open is 1 and NotNow is 0, the same values as QDialog::Accepted and Rejected, so Escape or
    // closing the window also counts as Not Now. DiscardAll is 2 and comes only from its button.
    connect(open, &QPushButton::clicked, this, [this] { done(Open); });
    connect(discard, &QPushButton::clicked, this, [this] { done(DiscardAll); });
    connect(later, &QPushButton::clicked, this, [this] { done(NotNow); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { done(Open); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, open,
            [this, open] { open->setEnabled(!m_list->selectedItems().isEmpty()); });
    // Making a row current also selects it alone, so this has to come before selectAll(), which
    // leaves the current row as it is.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    m_list->selectAll();
    // With no entries the selection never changes and no signal arrives, so the button's first
    // state is set by hand.
    open->setEnabled(!m_list->selectedItems().isEmpty());
    resize(680, 320);
}

services::RecoveryEntry RecoveryDialog::selectedEntry() const
{
    QTreeWidgetItem *current = m_list->currentItem();
    const int row = current ? m_list->indexOfTopLevelItem(current) : -1;
    // With no current row the index is -1 and a default entry is returned.
    return row >= 0 && row < m_entries.size() ? m_entries.at(row) : services::RecoveryEntry{};
}

QList<services::RecoveryEntry> RecoveryDialog::selectedEntries() const
{
    QList<services::RecoveryEntry> chosen;
    for (int row = 0; row < m_list->topLevelItemCount() && row < m_entries.size(); ++row)
        if (m_list->topLevelItem(row)->isSelected())
            chosen.append(m_entries.at(row));
    return chosen;
}

} // namespace cv::ui
