/*
 * Lets the user edit command keys on a copy, m_pending, which the constructor fills from the live
 * actions before it builds the tree. Single edits from the buttons go through setPendingShortcut,
 * which checks the copy for conflicts, updates the affected rows and writes the message line. The
 * buttons work on the tree's current row, whose command id is stored as item data, and
 * updateSelection brings the editor and buttons in line with that row. The registry is only read
 * until accept, which applies the differences in two passes and saves them.
 */
#include "ui/shell/ShortcutEditorDialog.h"

#include "ui/kit/SearchField.h"
#include "ui/kit/Theme.h"
#include "ui/shell/ShortcutRegistry.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace cv::ui {

namespace {

// The spaces are part of the separator, so a bare ">" inside a command's text does not split it.
const QString sectionSeparator = QStringLiteral(" > ");

// For display only; the registry stores keys as portable text.
QString nativeText(const QKeySequence &sequence)
{
    return sequence.toString(QKeySequence::NativeText);
}

} // namespace

// The registry must not be null and must stay alive as long as the dialog is used, since it is
// read again on each edit. The copy is filled before populate, which shows it, and the signals are
// connected after that, so building the tree triggers none of the handlers.
ShortcutEditorDialog::ShortcutEditorDialog(ShortcutRegistry *registry, QWidget *parent)
    : QDialog(parent), m_registry(registry)
{
    setObjectName(QStringLiteral("shortcutEditorDialog"));
    setWindowTitle(tr("Keyboard Shortcuts"));
    auto *layout = new QVBoxLayout(this);

    m_search = new SearchField(this);
    m_search->setObjectName(QStringLiteral("shortcuts.search"));
    m_search->setPlaceholder(tr("Search commands and shortcuts"));
    m_search->debounceTimer()->setInterval(80);
    layout->addWidget(m_search);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("shortcuts.tree"));
    m_tree->setHeaderLabels({tr("Command"), tr("Shortcut"), tr("Default")});
    m_tree->setRootIsDecorated(true);
    m_tree->setAlternatingRowColors(true);
    m_tree->setUniformRowHeights(true);
    layout->addWidget(m_tree, 1);

    auto *editRow = new QHBoxLayout();
    editRow->addWidget(new QLabel(tr("Shortcut:"), this));
    m_editor = new QKeySequenceEdit(this);
    m_editor->setObjectName(QStringLiteral("shortcuts.edit"));
    // One key combination: a second one typed replaces the first.
    connect(m_editor, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence &sequence) {
        // Setting the editor emits this signal again, now with a count of 1, so it ends there.
        // Typing Ctrl+K and then Ctrl+E gives a count of 2, and the element at index 1, Ctrl+E, is
        // kept.
        if (sequence.count() > 1)
            m_editor->setKeySequence(QKeySequence(sequence[sequence.count() - 1]));
    });
    // Assign with a cleared editor passes an empty sequence and so removes the key, as Remove
    // does.
    m_editor->setClearButtonEnabled(true);
    editRow->addWidget(m_editor, 1);
    const auto button = [this, editRow](const QString &name, const QString &text) {
        auto *pushButton = new QPushButton(text, this);
        pushButton->setObjectName(name);
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then
        // press one of these.
        pushButton->setAutoDefault(false);
        editRow->addWidget(pushButton);
        return pushButton;
    };
    m_assign = button(QStringLiteral("shortcuts.assign"), tr("Assign"));
    m_reassign = button(QStringLiteral("shortcuts.reassign"), tr("Reassign"));
    m_reassign->setToolTip(tr("Take the shortcut away from the command that has it now"));
    m_remove = button(QStringLiteral("shortcuts.clear"), tr("Remove"));
    m_reset = button(QStringLiteral("shortcuts.reset"), tr("Default"));
    layout->addLayout(editRow);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("shortcuts.message"));
    m_message->setWordWrap(true);
    // Room for two lines is kept from the start, so a message that wraps once does not move the
    // tree above it.
    m_message->setMinimumHeight(2 * fontMetrics().lineSpacing());
    layout->addWidget(m_message);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton *resetAll = buttons->addButton(tr("Reset All to Defaults"), QDialogButtonBox::ResetRole);
    resetAll->setObjectName(QStringLiteral("shortcuts.resetAll"));
    layout->addWidget(buttons);

    // Only the first key of each action is copied. A command whose action is gone starts with an
    // empty key.
    for (const ShortcutRegistry::Entry &entry : registry->entries())
        m_pending.insert(entry.id, entry.action ? entry.action->shortcut() : QKeySequence());
    populate();

    connect(m_search, &SearchField::searchChanged, this, [this](const QString &text) { applyFilter(text); });
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &ShortcutEditorDialog::updateSelection);
    // Both signals are needed because the handler reads the current row, which is tracked apart
    // from the selection; group rows, for one, cannot be selected.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &ShortcutEditorDialog::updateSelection);
    connect(m_assign, &QPushButton::clicked, this, [this] { assignFromEditor(false); });
    connect(m_reassign, &QPushButton::clicked, this, [this] { assignFromEditor(true); });
    connect(m_remove, &QPushButton::clicked, this, &ShortcutEditorDialog::removeSelectedShortcut);
    connect(m_reset, &QPushButton::clicked, this, &ShortcutEditorDialog::resetSelectedToDefault);
    connect(resetAll, &QPushButton::clicked, this, &ShortcutEditorDialog::resetAllToDefaults);
    connect(buttons, &QDialogButtonBox::accepted, this, &ShortcutEditorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ShortcutEditorDialog::reject);
    updateSelection();
    resize(760, 600);
}

void ShortcutEditorDialog::populate()
{
    // Clearing the tree deletes its items, so the row pointers must be dropped with them.
    m_tree->clear();
    m_rows.clear();
    QHash<QString, QTreeWidgetItem *> groups;
    for (const ShortcutRegistry::Entry &entry : m_registry->entries()) {
        // "File > Export > Entire Session..." gives the group "File" and the row text "Export >
        // Entire Session...". A description without a separator leaves the rest empty and is shown
        // whole under a group of the same name.
        const QString groupName = entry.description.section(sectionSeparator, 0, 0);
        const QString rest = entry.description.section(sectionSeparator, 1);
        // A reference into the hash, so the new group row is stored by the assignment below. It is
        // not used after the next lookup, which may move the hash's contents.
        QTreeWidgetItem *&groupRow = groups[groupName];
        if (!groupRow) {
            groupRow = new QTreeWidgetItem(m_tree, {groupName});
            // Without the selectable flag a group cannot be picked like a command. It also carries
            // no id, which is how currentId tells the two apart.
            groupRow->setFlags(Qt::ItemIsEnabled);
            groupRow->setFont(0, Theme::boldFont());
        }
        auto *commandRow = new QTreeWidgetItem(groupRow, {rest.isEmpty() ? entry.description : rest, QString(),
                                                          nativeText(entry.defaults.value(0))});
        commandRow->setData(0, IdRole, entry.id);
        commandRow->setToolTip(0, entry.id);
        // The row must be in the map before refreshRow, which looks it up there to fill the empty
        // second column.
        m_rows.insert(entry.id, commandRow);
        refreshRow(entry.id);
    }
    m_tree->expandAll();
    // Otherwise the last column would stretch too and share the spare width with the command
    // names.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
}

void ShortcutEditorDialog::refreshRow(const QString &id)
{
    QTreeWidgetItem *commandRow = m_rows.value(id);
    if (!commandRow)
        return;
    const QKeySequence pending = m_pending.value(id);
    commandRow->setText(1, nativeText(pending));
    QFont font = Theme::font();
    // Italic marks a key that differs from the default. The font is built afresh each time, so a
    // key set back to its default loses the italic.
    font.setItalic(pending != m_registry->defaultShortcut(id));
    commandRow->setFont(1, font);
}

QString ShortcutEditorDialog::describe(const QString &id) const
{
    const ShortcutRegistry::Entry *entry = m_registry->find(id);
    return entry ? entry->description : id;
}

// Returns the first other command, in registry order, whose pending key equals the sequence. It
// compares pending keys, not live ones, so a key freed earlier in this dialog is already
// available.
QString ShortcutEditorDialog::pendingConflict(const QString &id, const QKeySequence &sequence) const
{
    if (sequence.isEmpty() || !m_registry->find(id))
        return QString();
    for (const ShortcutRegistry::Entry &entry : m_registry->entries())
        if (entry.id != id && m_pending.value(entry.id) == sequence)
            return entry.id;
    return QString();
}

bool ShortcutEditorDialog::setPendingShortcut(const QString &id, const QKeySequence &sequence, bool reassign)
{
    // The copy holds the commands known when the dialog was opened; an id outside it is refused
    // without a message.
    if (!m_pending.contains(id))
        return false;
    // Each round empties one holder's pending key, so the loop ends even if several commands had
    // the same key. An empty sequence conflicts with nothing and leaves at once.
    for (;;) {
        const QString holder = pendingConflict(id, sequence);
        if (holder.isEmpty())
            break;
        if (!reassign) {
            m_message->setText(tr("%1 is already the shortcut of \"%2\". Every command works in the whole window, so a "
                                  "key can run only one. Choose Reassign to move it here, or pick another key.")
                                   .arg(nativeText(sequence), describe(holder)));
            // The Reassign button is offered only after a refusal; a successful change or another
            // selection disables it again.
            m_reassign->setEnabled(true);
            return false;
        }
        // The former holder is left without a key; it does not fall back to its default.
        m_pending.insert(holder, QKeySequence());
        refreshRow(holder);
    }
    m_pending.insert(id, sequence);
    refreshRow(id);
    m_reassign->setEnabled(false);
    if (sequence.isEmpty())
        m_message->setText(tr("\"%1\" has no shortcut now.").arg(describe(id)));
    else
        m_message->setText(tr("%1 now runs \"%2\".").arg(nativeText(sequence), describe(id)));
    return true;
}

// Empty when there is no current row or when it is a group, and callers take that as nothing to
// edit.
QString ShortcutEditorDialog::currentId() const
{
    QTreeWidgetItem *current = m_tree->currentItem();
    return current ? current->data(0, IdRole).toString() : QString();
}

void ShortcutEditorDialog::updateSelection()
{
    const QString id = currentId();
    const bool command = !id.isEmpty();
    m_editor->setEnabled(command);
    m_assign->setEnabled(command);
    m_remove->setEnabled(command);
    m_reset->setEnabled(command);
    m_reassign->setEnabled(false);
    // Shows the pending key, so text typed but not assigned is lost when the row changes.
    m_editor->setKeySequence(command ? m_pending.value(id) : QKeySequence());
}

void ShortcutEditorDialog::assignFromEditor(bool reassign)
{
    const QString id = currentId();
    if (!id.isEmpty())
        setPendingShortcut(id, m_editor->keySequence(), reassign);
}

void ShortcutEditorDialog::removeSelectedShortcut()
{
    const QString id = currentId();
    if (id.isEmpty())
        return;
    setPendingShortcut(id, QKeySequence(), false);
    m_editor->clear();
}

void ShortcutEditorDialog::resetSelectedToDefault()
{
    const QString id = currentId();
    if (id.isEmpty() || !m_pending.contains(id))
        return;
    // Reassigning is needed because the default may have been given away. If Ctrl+S was moved from
    // Save to Open, resetting Save takes it back and leaves Open without a key.
    setPendingShortcut(id, m_registry->defaultShortcut(id), true);
    m_editor->setKeySequence(m_pending.value(id));
}

void ShortcutEditorDialog::resetAllToDefaults()
{
    // Every entry is overwritten, so the keys held before do not matter and no conflict is looked
    // up on the way.
    for (const ShortcutRegistry::Entry &entry : m_registry->entries()) {
        m_pending.insert(entry.id, m_registry->defaultShortcut(entry.id));
        refreshRow(entry.id);
    }
    m_message->setText(tr("All shortcuts are back to their defaults."));
    m_reassign->setEnabled(false);
    // Loads the current command's new key into the editor.
    updateSelection();
}

void ShortcutEditorDialog::applyFilter(const QString &text)
{
    const QString needle = text.trimmed();
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *groupRow = m_tree->topLevelItem(i);
        // A match on the group name shows all its commands. An empty needle is contained in any
        // text, so clearing the search shows everything again.
        const bool groupMatches = groupRow->text(0).contains(needle, Qt::CaseInsensitive);
        bool anyVisible = false;
        for (int j = 0; j < groupRow->childCount(); ++j) {
            QTreeWidgetItem *commandRow = groupRow->child(j);
            // The second column is searched as displayed, so a key is found by its native text;
            // the default column is not searched.
            const bool visible = needle.isEmpty() || groupMatches
                                 || commandRow->text(0).contains(needle, Qt::CaseInsensitive)
                                 || commandRow->text(1).contains(needle, Qt::CaseInsensitive);
            commandRow->setHidden(!visible);
            anyVisible = anyVisible || visible;
        }
        groupRow->setHidden(!anyVisible);
    }
}

void ShortcutEditorDialog::applyChanges()
{
    // Every changed command lets go of its key first, so keys can move between commands
    // (a swap) without one being taken from the other in the second pass.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        if (m_registry->shortcut(it.key()) != it.value())
            m_registry->setShortcut(it.key(), QKeySequence(), true);
    // Only commands with a non-empty pending key still differ here. Reassign stays on because the
    // pending copy knows just first keys, while the registry also sees the further keys of an
    // unchanged command and would refuse the change.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        if (m_registry->shortcut(it.key()) != it.value())
            m_registry->setShortcut(it.key(), it.value(), true);
    m_registry->save();
}

// Overriding accept covers any way of accepting the dialog, not just the OK button; reject never
// gets here, so the copy is simply dropped.
void ShortcutEditorDialog::accept()
{
    applyChanges();
    QDialog::accept();
}

} // namespace cv::ui
