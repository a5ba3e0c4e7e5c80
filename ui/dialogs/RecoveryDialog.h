#pragma once

#include "services/RecoveryLocks.h"

#include <QDialog>
#include <QList>

class QPushButton;
class QTreeWidget;

namespace cv::ui {

// The automatic saves an earlier run left behind: open the chosen ones, discard them all, or
// decide later. It opens and deletes nothing; the caller acts on the result code.
class RecoveryDialog : public QDialog
{
    Q_OBJECT
public:
    enum Result { NotNow = 0, Open = 1, DiscardAll = 2 };

    RecoveryDialog(const QList<services::RecoveryEntry> &entries, QWidget *parent = nullptr);

    const QList<services::RecoveryEntry> &entries() const { return m_entries; }
    // The entry of the current row; an empty entry when no row is current.
    services::RecoveryEntry selectedEntry() const;
    // The entries of every selected row, in list order: all of them until the user picks,
    // since items lost together are usually wanted back together.
    QList<services::RecoveryEntry> selectedEntries() const;

private:
    QList<services::RecoveryEntry> m_entries;
    QTreeWidget *m_list = nullptr;
};

} // namespace cv::ui
