#pragma once

#include <QDialog>
#include <QHash>
#include <QKeySequence>
#include <QString>

class QKeySequenceEdit;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace cv::ui {

class SearchField;
class ShortcutRegistry;

// The Keyboard Shortcuts dialog: every command of the registry, grouped by the first section
// of its description, with its pending key and its default. The user assigns, reassigns,
// removes and resets keys on a pending copy under the registry's rule (one key, one command),
// and OK writes the copy into the registry and the settings; Cancel leaves both as they were.
class ShortcutEditorDialog : public QDialog
{
    Q_OBJECT
public:
    // The id of a command row is kept as item data of its first column under this role.
    static constexpr int IdRole = Qt::UserRole + 1;

    ShortcutEditorDialog(ShortcutRegistry *registry, QWidget *parent = nullptr);

    void accept() override;

    // The one place where a command's pending key changes. Refused (false, explained in the
    // message) when another command holds the key in the pending copy, unless reassign takes
    // it from that command.
    bool setPendingShortcut(const QString &id, const QKeySequence &sequence, bool reassign);
    QString pendingConflict(const QString &id, const QKeySequence &sequence) const;
    QKeySequence pendingShortcut(const QString &id) const { return m_pending.value(id); }
    QTreeWidgetItem *row(const QString &id) const { return m_rows.value(id); }

    void applyFilter(const QString &text);
    void assignFromEditor(bool reassign);
    void removeSelectedShortcut();
    void resetSelectedToDefault();
    void resetAllToDefaults();

private:
    void populate();
    void refreshRow(const QString &id);
    void updateSelection();
    void applyChanges();
    QString currentId() const;
    QString describe(const QString &id) const;

    ShortcutRegistry *m_registry;
    QHash<QString, QKeySequence> m_pending;
    QHash<QString, QTreeWidgetItem *> m_rows;
    SearchField *m_search = nullptr;
    QTreeWidget *m_tree = nullptr;
    QKeySequenceEdit *m_editor = nullptr;
    QPushButton *m_assign = nullptr;
    QPushButton *m_reassign = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace cv::ui
