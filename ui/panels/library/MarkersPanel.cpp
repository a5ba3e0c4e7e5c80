/*
 * Shows the active item's markers in an editable table and turns cell edits, buttons and flyout
 * commands into changes of that item's model. The model is the reference: refresh() writes its
 * markers into the cells, and cellEdited() sends a typed value to the model and then refreshes
 * again. Rows are matched to markers by the id kept in the name cell. m_filling is set while the
 * code itself fills or selects cells, so the resulting table signals are not taken for the user's.
 * Importing and exporting ranges start work that ends later, in a callback.
 */
#include "ui/panels/library/MarkersPanel.h"

#include "media/AudioReader.h"
#include "model/Session.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/AtomicFile.h"
#include "services/ExportSettings.h"
#include "services/Preferences.h"
#include "services/JobQueue.h"
#include "services/NewMarker.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/ColumnFit.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/OpenableFiles.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"
#include "ui/panels/library/ItemModel.h"
#include "ui/panels/library/MarkerCsv.h"
#include "ui/panels/library/MarkerImport.h"
#include "ui/panels/library/RangeExportDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace cv::ui::panels {

namespace {

// A session has no end: its markers may lie anywhere below what every frame sum can hold.
constexpr core::Frames sessionMarkerLimit = (core::Frames(1) << 61) - 1;

// runExportDialog() reads its starting values under these keys and writes them back once a choice
// is accepted. Renaming a key loses what the user has stored.
const char *const exportTemplateKey = "panels/markers/exportTemplate";
const char *const exportFolderKey = "panels/markers/exportFolder";
const char *const exportFormatKey = "panels/markers/exportFormat";

// The position of a name matters: cellEdited() casts the index found here to model::MarkerType, so
// the order must follow the enum's values.
QStringList typeNames()
{
    return {MarkersPanel::typeName(model::MarkerType::Cue), MarkersPanel::typeName(model::MarkerType::Subclip),
            MarkersPanel::typeName(model::MarkerType::CdTrack)};
}

// The type cell is edited by choosing one of the three names.
class MarkersTypeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *editor = new QComboBox(parent);
        editor->setObjectName(QStringLiteral("markersTypeEditor"));
        editor->addItems(typeNames());
        return editor;
    }

    // A text that matches no name gives -1 from findText; that is raised to 0, so the box opens on
    // the first name instead of on nothing.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *box = static_cast<QComboBox *>(editor);
        const int found = box->findText(index.data(Qt::DisplayRole).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
        box->setCurrentIndex(std::max(found, 0));
    }

    // Hands over the chosen name, not its index. The table then reports a changed item, and
    // cellEdited() looks the name up again to get the type.
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QComboBox *>(editor)->currentText(), Qt::EditRole);
    }
};

// A click on a selected cell edits it once the double-click time has passed, and Qt then opens
// the editor on whatever cell is current and gives it the keys. By then the row may be gone
// (Delete pressed meanwhile) or the user working in the waveform, whose next key would be typed
// into a cell nobody chose: that late edit is dropped unless the clicked cell is still the
// current one and the table still has the keys.
class MarkersTable : public QTableWidget
{
public:
    using QTableWidget::QTableWidget;

protected:
    // A click on a selected cell passes through here twice: first as SelectedClicked, which only
    // records the cell and starts the wait, then as the late edit, which is checked against that
    // record. Other triggers go straight to the base class.
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override
    {
        if (trigger == SelectedClicked) {
            m_clickWaits = QTableWidget::edit(index, trigger, event);
            m_clicked = index;
            return m_clickWaits;
        }
        // The waiting edit arrives with every trigger and no event; the table opens no editor
        // of its own that way. A dropped one is answered as done: no edit was asked for to fail.
        if (trigger == AllEditTriggers && !event && std::exchange(m_clickWaits, false)
            && (!m_clicked.isValid() || index != m_clicked || !hasFocus()))
            return true;
        return QTableWidget::edit(index, trigger, event);
    }

private:
    QPersistentModelIndex m_clicked; // invalid once its row is gone
    // True from an accepted click until the late edit arrives. std::exchange in edit() clears it
    // there whether the edit is dropped or let through, so one click can affect one late edit at
    // most.
    bool m_clickWaits = false;
};

QString withoutEllipsis(QString text)
{
    return text.remove(QStringLiteral("..."));
}

} // namespace

// Makes the actions before there is any content, since createContent() later ties its buttons to
// them. The flyout menu and the buttons share the same QAction objects, so one enabled rule
// governs both.
MarkersPanel::MarkersPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("markers")), parent)
{
    // The marker edits need an item they may change; the rules read the panel's own table
    // selection, so the panel refreshes them when that changes too.
    const auto usable = [this](const CommandContext &) { return isUsable(); };
    // Wraps a member function as a command: the rule decides when the action is enabled, the slot
    // runs when it is triggered. Most of the slots check their conditions again themselves.
    const auto row = [this](const char *name, const QString &text, void (MarkersPanel::*slot)(),
                            std::function<bool(const CommandContext &)> enabled) {
        return makeAction(
            command(QLatin1String(name), text, QString(), [this, slot] { (this->*slot)(); }, std::move(enabled)));
    };
    m_addCue = row("addCue", tr("Add Cue Marker"), &MarkersPanel::addCue, usable);
    m_addRange = row("addRange", tr("Add Range Marker"), &MarkersPanel::addRange,
                     [this](const CommandContext &) { return isUsable() && selectionRange().length > 0; });
    m_delete = row("delete", tr("Delete Selected Markers"), &MarkersPanel::deleteSelected,
                   [this](const CommandContext &) { return isUsable() && !selectedIds().isEmpty(); });
    m_merge = row("merge", tr("Merge Selected Markers"), &MarkersPanel::mergeSelected,
                  [this](const CommandContext &) { return isUsable() && selectedIds().size() > 1; });
    // Needs a wave item, so it stays off for a session. One range anywhere in the list is enough,
    // selected or not, because runExportDialog() also handles an empty selection. Read-only state
    // is not asked for, as the markers are only read.
    m_exportRanges = row("exportRanges", tr("Export Selected Ranges as Files..."), &MarkersPanel::exportRanges,
                         [this](const CommandContext &) {
                             const model::MarkerList list = markers();
                             return waveItem() && !isItemBusy()
                                    && std::any_of(list.begin(), list.end(),
                                                   [](const model::Marker &m) { return m.length > 0; });
                         });
    // Only reads the list, so unlike the edit commands it stays available while the item is busy
    // or read-only.
    m_exportCsv = row("exportCsv", tr("Export Marker List as CSV..."), &MarkersPanel::exportCsv,
                      [this](const CommandContext &) { return m_activeItem && !markers().isEmpty(); });
    m_import = row("import", tr("Import Markers from File..."), &MarkersPanel::importMarkers, usable);
    for (QAction *action : {m_addCue, m_addRange, m_delete, m_merge})
        m_flyoutMenu->addAction(action);
    addFlyoutSeparator();
    for (QAction *action : {m_exportRanges, m_exportCsv, m_import})
        m_flyoutMenu->addAction(action);
}

void MarkersPanel::createContent()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    const struct {
        const char *name;
        const char *icon;
        QString text;
        QAction *action;
    } buttonRows[] = {
        {"markersAddCue", "marker", tr("Cue"), m_addCue},
        {"markersAddRange", "marker-range", tr("Range"), m_addRange},
        {"markersDelete", "trash", tr("Delete"), m_delete},
        {"markersMerge", "group", tr("Merge"), m_merge},
        {"markersExportRanges", "export", tr("Export"), m_exportRanges},
    };
    for (const auto &row : buttonRows) {
        QAction *action = row.action;
        QToolButton *button = makeToolButton(QString::fromLatin1(row.icon), row.text, withoutEllipsis(action->text()),
                                             QString::fromLatin1(row.name), content);
        // The changed signal reports later changes only, so the state the action has now must be
        // copied once by hand.
        button->setEnabled(action->isEnabled());
        connect(button, &QToolButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    buttons->addWidget(makeFlyoutButton(content));
    layout->addLayout(buttons);

    m_hint = makeHintLabel(QString(), QStringLiteral("markersHint"), content);
    layout->addWidget(m_hint);

    m_table = new MarkersTable(0, ColumnCount, content);
    m_table->setObjectName(QStringLiteral("markersTable"));
    m_table->setHorizontalHeaderLabels(
        {tr("Name"), tr("Start"), tr("End"), tr("Duration"), tr("Type"), tr("Description")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A double click locates a range instead of editing it.
    m_table->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_table->setItemDelegateForColumn(TypeColumn, new MarkersTypeDelegate(m_table));
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(22);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setMinimumHeight(60);
    QHeaderView *header = m_table->horizontalHeader();
    header->setMinimumSectionSize(40);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(NameColumn, QHeaderView::Interactive);
    header->resizeSection(NameColumn, 110);
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    // The times read whole: the name, type and description give way first, then the list
    // scrolls sideways.
    fitColumnsAcross(m_table, header, {StartColumn, EndColumn, DurationColumn});
    // Lets eventFilter() see the table's keys before the table does, which is how Delete and the
    // window's shortcuts are sorted out.
    m_table->installEventFilter(this);
    layout->addWidget(m_table, 1);

    m_bar = new OperationBar(content);
    layout->addWidget(m_bar);

    // Qt also sends this signal when refresh() sets a text, flag, id or tooltip. cellEdited()
    // tells those apart by m_filling.
    connect(m_table, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem *item) { cellEdited(item->row(), item->column()); });
    // Filling and reselecting change the selection in several steps. The commands are left alone
    // meanwhile and refreshed once at the end by selectMarkers() or refresh().
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        if (!m_filling)
            refreshCommands();
    });
    // One click goes to the marker's start, a double click selects its whole length. Qt reports
    // the first click of a double click here too, so locate() runs for both.
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { locate(row, false); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { locate(row, true); });

    setContentWidget(content);
}

// Cue is also the answer for a value outside the enum. These texts are shown in the table, offered
// by the type editor and written to the CSV file, and cellEdited() reads them back.
QString MarkersPanel::typeName(model::MarkerType type)
{
    switch (type) {
    case model::MarkerType::Subclip:
        return tr("Subclip");
    case model::MarkerType::CdTrack:
        return tr("CD Track");
    default:
        return tr("Cue");
    }
}

// Returned by value, so a caller can keep the list across a dialog or an edit without it changing
// underneath. The fallback is an empty list.
model::MarkerList MarkersPanel::markers() const
{
    return withItemModel(document(), sessionModel(), model::MarkerList(),
                         [](auto *model) { return model->data()->markers; });
}

// The condition for changing markers: an active item that is not busy and, for a session, not
// read-only. The edit slots ask it themselves as well, and importMarkers() asks again after each
// wait, because the answer can change while a dialog or job runs.
bool MarkersPanel::isUsable() const
{
    if (!m_activeItem || isItemBusy())
        return false;
    services::SessionItem *item = sessionItem();
    return !(item && item->isReadOnly());
}

// The waveform's selection is asked first, then the session's. A range of length 0 still has a
// start, and addCue() puts its marker there.
model::FrameRange MarkersPanel::selectionRange() const
{
    if (model::WaveSelection *selection = waveSelection())
        return selection->state().range;
    if (model::SessionSelection *selection = sessionSelection())
        return selection->timeRange();
    return {};
}

// The last position a marker may start or end at, itself included: in a file of 1000 frames a cue
// at 1000 is accepted. Typed times and imported markers are both held to it.
core::Frames MarkersPanel::markerLimit() const
{
    if (model::WaveDocument *doc = document())
        return doc->length();
    return sessionMarkerLimit;
}

// Describes the latest refusal, so it is read directly after the model call that failed.
QString MarkersPanel::modelError() const
{
    return withItemModel(document(), sessionModel(), QString(), [](auto *model) { return model->lastError(); });
}

// Whole rows are selected, so the name cell speaks for its row. The ids come in table order.
// Before createContent() has run there is no table and the answer is empty, which lets the
// commands' enabled rules call this early.
QList<core::Id> MarkersPanel::selectedIds() const
{
    QList<core::Id> ids;
    if (!m_table)
        return ids;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *cell = m_table->item(row, NameColumn);
        if (cell && cell->isSelected())
            ids.append(cell->data(IdRole).toULongLong());
    }
    return ids;
}

// Replaces the selection with the rows of these markers. It finds them by the ids in the table, so
// the table must already show a new marker; ids without a row are passed over.
void MarkersPanel::selectMarkers(const QList<core::Id> &ids)
{
    if (!m_table)
        return;
    // The earlier value is restored at the end instead of plain false, so a call made during a
    // fill does not end that fill's protection. Only an outermost call refreshes the commands.
    const bool wasFilling = m_filling;
    m_filling = true;
    m_table->clearSelection();
    QItemSelection rows;
    int first = -1;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *cell = m_table->item(row, NameColumn);
        if (!cell || !ids.contains(cell->data(IdRole).toULongLong()))
            continue;
        rows.select(m_table->model()->index(row, 0), m_table->model()->index(row, ColumnCount - 1));
        if (first < 0)
            first = row;
    }
    m_table->selectionModel()->select(rows, QItemSelectionModel::Select);
    // The current cell moves to the first selected row but keeps its column, so editing by
    // keyboard goes on in the same column. NoUpdate is needed because a normal move of the current
    // cell would replace the selection just made.
    if (first >= 0) {
        const int column = m_table->currentColumn() >= 0 ? m_table->currentColumn() : 0;
        m_table->selectionModel()->setCurrentIndex(m_table->model()->index(first, column), QItemSelectionModel::NoUpdate);
    }
    m_filling = wasFilling;
    if (!wasFilling)
        refreshCommands();
}

// The session may not be there at the first call, so nothing is marked as done until it is. After
// that the bar is bound once and later calls do nothing.
void MarkersPanel::connectServices()
{
    if (m_barBound || !m_services.session)
        return;
    m_bar->setSession(m_services.session);
    m_barBound = true;
}

// Brings the table in line with the model, reusing existing cells. While m_filling is set it
// returns at once, so a signal caused by the filling cannot start a second fill inside the first.
void MarkersPanel::refresh()
{
    if (!m_table || m_filling)
        return;
    // Taken before any row changes. Qt keeps the selection by row, and after a marker is added,
    // deleted or moved the same row may show another marker.
    const QList<core::Id> selected = selectedIds();
    const model::MarkerList list = markers();
    // Without an editable item the rows can still be selected, so a click goes on locating markers
    // while the item is busy or read-only.
    const Qt::ItemFlags flags = isUsable() ? Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled
                                          : Qt::ItemIsSelectable | Qt::ItemIsEnabled;

    m_filling = true;
    m_table->setRowCount(int(list.size()));
    for (int row = 0; row < list.size(); ++row) {
        const model::Marker &marker = list.at(row);
        const QString texts[ColumnCount] = {marker.name,
                                            formatTime(marker.start),
                                            formatTime(marker.start + marker.length),
                                            formatTime(marker.length),
                                            typeName(marker.type),
                                            marker.description};
        for (int column = 0; column < ColumnCount; ++column) {
            QTableWidgetItem *cell = m_table->item(row, column);
            if (!cell) {
                cell = new QTableWidgetItem;
                if (column >= StartColumn && column <= DurationColumn)
                    cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                m_table->setItem(row, column, cell);
            }
            // Cells that already show the right text are left untouched, which spares an
            // item-changed signal and a repaint for each.
            if (cell->text() != texts[column])
                cell->setText(texts[column]);
            if (cell->flags() != flags)
                cell->setFlags(flags);
        }
        QTableWidgetItem *nameCell = m_table->item(row, NameColumn);
        // The link between a row and its marker. selectedIds(), selectMarkers(), locate() and
        // cellEdited() all read it, so it must be rewritten whenever a row is given another
        // marker.
        nameCell->setData(IdRole, QVariant::fromValue<qulonglong>(marker.id));
        nameCell->setToolTip(marker.length < 1 ? tr("Cue marker") : tr("Range marker"));
    }
    // Cleared only after the last cell is written. From here selectMarkers() sets and restores the
    // flag on its own.
    m_filling = false;
    selectMarkers(selected);

    const bool hasItem = !m_activeItem.isNull();
    m_hint->setText(hasItem ? tr("No markers yet. Add a cue marker at the cursor or a range marker from the selection.")
                            : tr("Open a file or a session to see its markers."));
    // Hint and table take turns: the hint shows when no item is open or its list is empty, with a
    // text for each case.
    const bool showTable = hasItem && !list.isEmpty();
    m_hint->setVisible(!showTable);
    m_table->setVisible(showTable);
    m_table->setEnabled(hasItem);
    refreshCommands();
}

// Only changes that can affect the rows cause a refill; others leave the table, its selection and
// an open editor alone.
void MarkersPanel::documentChanged(const model::WaveChange &change)
{
    if (change.kind == model::WaveChange::Reset || change.audioChanged || change.markersChanged || change.formatChanged)
        refresh();
}

void MarkersPanel::sessionChanged(const model::SessionChange &change)
{
    if (change.kind == model::SessionChange::Reset || change.markersChanged || change.settingsChanged
        || change.tempoChanged)
        refresh();
}

void MarkersPanel::selectionChanged()
{
    // The base refreshes the commands after this hook; the list itself stays.
}

// Handles a key in two stages. Qt first sends ShortcutOverride, and accepting it keeps the
// window's shortcut from firing, so the key then arrives as an ordinary KeyPress. Delete is
// carried out at that second stage.
bool MarkersPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The window's commands answer plain keys ("0" shows the Multitrack view, Ctrl+A selects
    // the whole file): the table keeps those that mean typing into a cell, selecting its rows
    // or deleting its markers.
    if (watched == m_table && event->type() == QEvent::ShortcutOverride
        && tableTakesKey(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    if (watched == m_table && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete && m_delete->isEnabled()) {
        deleteSelected();
        return true;
    }
    return PanelBase::eventFilter(watched, event);
}

// Decides which keys the table claims from the window's shortcuts. Anything refused here remains
// free to trigger a window command.
bool MarkersPanel::tableTakesKey(const QKeyEvent &key) const
{
    if (key.matches(QKeySequence::SelectAll) || key.matches(QKeySequence::Copy))
        return true;
    // With nothing to delete the key is not claimed, so a window command on Delete still works
    // then.
    if (key.key() == Qt::Key_Delete && key.modifiers() == Qt::NoModifier)
        return m_delete->isEnabled();
    // A character typed on the table is the table's (its keyboard search), never a command of the
    // window's; Space stays the transport's, so a marker clicked in the list can be played at once.
    const Qt::KeyboardModifiers typing = key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    const QString text = key.text();
    // Shift and the keypad flag do not count as modifiers here: "5" on the keypad and Shift+A are
    // typing, while Ctrl+M still has Ctrl left and goes to the window. Space is printable, so it
    // needs its own test.
    return typing == Qt::NoModifier && !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace();
}

// Whether it worked is judged by the id, which stays 0 when no marker was made. A new marker is
// selected, which needs the model's change to have refreshed the table by then.
void MarkersPanel::addMarker(core::Frames start, core::Frames length)
{
    model::Marker marker;
    marker.start = start;
    marker.length = length;
    core::Id id = 0;
    const services::OpResult result = services::addMarker(m_activeItem, marker, services::MarkerNaming::Numbered, &id);
    if (id == 0)
        showMessage(result.message);
    else
        selectMarkers({id});
}

// Length 0 makes it a cue. If a range is selected the marker goes to its start: for a selection
// from 1000 to 5000, to 1000.
void MarkersPanel::addCue()
{
    if (!isUsable())
        return;
    addMarker(selectionRange().start, 0);
}

void MarkersPanel::addRange()
{
    if (!isUsable() || (!waveSelection() && !sessionSelection()))
        return;
    const model::FrameRange range = selectionRange();
    if (range.length > 0)
        addMarker(range.start, range.length);
}

void MarkersPanel::deleteSelected()
{
    // A copy of the ids is needed, since the deletion changes the model and so the table they were
    // read from.
    const QList<core::Id> ids = selectedIds();
    if (ids.isEmpty() || !isUsable())
        return;
    if (!withItemModel(document(), sessionModel(), false, [&ids](auto *model) { return model->deleteMarkers(ids); }))
        showMessage(modelError());
}

void MarkersPanel::mergeSelected()
{
    const QList<core::Id> ids = selectedIds();
    if (ids.size() < 2 || !isUsable())
        return;
    // The model answers with the id of the marker that remains, or 0 if it refused. The selected
    // rows are gone or changed afterwards, so the remaining marker is selected by that id.
    const core::Id kept =
        withItemModel(document(), sessionModel(), core::Id(0), [&ids](auto *model) { return model->mergeMarkers(ids); });
    if (kept == 0)
        showMessage(modelError());
    else
        selectMarkers({kept});
}

// Moves the selection of the waveform or session to a marker. The marker is looked up in the model
// by id, so its exact frames are used and not the time texts in the cells.
void MarkersPanel::locate(int row, bool withLength)
{
    const QTableWidgetItem *cell = m_table->item(row, NameColumn);
    if (!cell)
        return;
    const std::optional<model::Marker> marker = model::markerById(markers(), cell->data(IdRole).toULongLong());
    if (!marker)
        return;
    const model::FrameRange range{marker->start, withLength ? marker->length : 0};
    // If neither kind of selection exists the method returns here, before the play position is
    // touched.
    if (model::WaveSelection *selection = waveSelection())
        selection->setRange(range);
    else if (model::SessionSelection *selection = sessionSelection())
        selection->setTimeRange(range);
    else
        return;
    // Play starts where the marker is, as after a click at its place in the view.
    if (m_services.uiState)
        bus::locate.set(m_services.uiState, qlonglong(marker->start));
}

// Applies one typed cell to a copy of the stored marker and hands the copy to the model. Each
// column changes its own field and names the undo step; a value that cannot be used clears ok, and
// the closing refresh() brings the old text back.
void MarkersPanel::cellEdited(int row, int column)
{
    if (m_filling || !m_activeItem)
        return;
    const QTableWidgetItem *nameCell = m_table->item(row, NameColumn);
    const QTableWidgetItem *cell = m_table->item(row, column);
    const std::optional<model::Marker> stored =
        nameCell ? model::markerById(markers(), nameCell->data(IdRole).toULongLong()) : std::nullopt;
    // The marker may have gone or the item become busy while the editor was open. The typed text
    // is then dropped by showing the model's state again.
    if (!cell || !stored || isItemBusy()) {
        refresh();
        return;
    }

    model::Marker edited = *stored;
    const QString text = cell->text().trimmed();
    const core::Frames limit = markerLimit();
    const core::Frames end = stored->start + stored->length;
    bool ok = true;
    QString undoText;
    switch (column) {
    case NameColumn:
        edited.name = text;
        undoText = tr("Rename Marker");
        break;
    case StartColumn: {
        // Take a range from 1000 to 1500. Typing 1200 keeps the end and leaves length 300. Typing
        // 2000, past the end, moves the range whole to 2000..2500; with the limit at 2300 its
        // length becomes 300. A cue simply moves.
        const core::Frames t = std::clamp<core::Frames>(parseTime(text, stored->start, &ok), 0, limit);
        edited.start = t;
        if (stored->length > 0 && t < end)
            edited.length = end - t;
        else if (stored->length > 0)
            edited.length = std::min(stored->length, limit - t);
        undoText = tr("Move Marker");
        break;
    }
    case EndColumn: {
        // Only the upper side is limited here, so that an end before the start can be noticed and
        // refused with a message. An end equal to the start is allowed and gives length 0.
        const core::Frames t = std::min(parseTime(text, end, &ok), limit);
        if (ok && t < stored->start) {
            ok = false;
            showMessage(tr("A marker cannot end before it starts."));
        }
        edited.length = t - stored->start;
        undoText = tr("Resize Marker");
        break;
    }
    case DurationColumn: {
        const core::Frames d = parseTime(text, stored->length, &ok);
        ok = ok && d >= 0;
        // A marker at 900 with the limit at 1000 and a typed duration of 300 gets 100. A negative
        // duration has already cleared ok, so this value is then not used.
        edited.length = std::min(d, limit - stored->start);
        undoText = tr("Resize Marker");
        break;
    }
    case TypeColumn: {
        // The index found becomes the enum value: "cd track" in any case matches the third name
        // and gives 2. An unknown name leaves -1 and the edit is dropped.
        const QStringList names = typeNames();
        int found = -1;
        for (int i = 0; i < names.size(); ++i)
            if (names.at(i).compare(text, Qt::CaseInsensitive) == 0)
                found = i;
        ok = found >= 0;
        if (ok)
            edited.type = model::MarkerType(found);
        undoText = tr("Change Marker Type");
        break;
    }
    case DescriptionColumn:
        edited.description = text;
        undoText = tr("Edit Marker Description");
        break;
    default:
        ok = false;
    }

    // An edit that changes nothing, such as a name with only spaces added around it, does not
    // reach the model, so it leaves no undo step.
    if (ok && !(edited == *stored)) {
        if (!withItemModel(document(), sessionModel(), false,
                           [&](auto *model) { return model->editMarker(edited, undoText); }))
            showMessage(modelError());
    }
    // What the model holds now, refused or unreadable input put back.
    refresh();
}

// Writes the markers as they were when the command started; the list is read before the chooser
// opens. The columns match the table's.
void MarkersPanel::exportCsv()
{
    const model::MarkerList list = markers();
    if (!m_activeItem || list.isEmpty())
        return;
    // Only the last suffix is cut: "take.one.wav" proposes "take.one markers.csv". An item without
    // a folder proposes the bare name.
    const QString base = QFileInfo(m_activeItem->displayName()).completeBaseName();
    QString proposal = tr("%1 markers.csv").arg(base);
    if (!m_activeItem->folder().isEmpty())
        proposal = QDir(m_activeItem->folder()).filePath(proposal);
    QString path = chooseSaveFile(dialogParent(), tr("Export Marker List"), proposal, tr("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    // "list" becomes "list.csv", but "take.1" already has a suffix in Qt's sense and is kept as
    // typed.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".csv");
        // The chooser's own question about replacing a file concerned the name without the
        // suffix; the file really written is asked about here.
        if (QFileInfo::exists(path)
            && messageDialog(dialogParent(), tr("Export Marker List"),
                             tr("\"%1\" already exists.").arg(QFileInfo(path).fileName()), {tr("Replace"), tr("Cancel")},
                             tr("Do you want to replace it?"))
                   != 0)
            return;
    }

    QList<QStringList> rows;
    for (const model::Marker &marker : list)
        rows.append({marker.name, formatTime(marker.start), formatTime(marker.start + marker.length),
                     formatTime(marker.length), typeName(marker.type), marker.description});
    // The header texts and the cells of each row are matched by position alone, so both lists must
    // keep the same order.
    const QByteArray bytes = markerListCsv(
        {tr("Name"), tr("Start"), tr("End"), tr("Duration"), tr("Type"), tr("Description")}, rows);
    QString error;
    if (services::writeFileAtomic(path, bytes, &error))
        showMessage(tr("The marker list was exported."));
    else
        showMessage(tr("The marker list could not be written: %1").arg(error));
}

void MarkersPanel::importMarkers()
{
    if (!isUsable())
        return;
    const QString path = chooseOpenFile(dialogParent(), tr("Import Markers from File"), m_activeItem->folder(),
                                        audioFileFilter());
    // The item active once the file is chosen receives the markers.
    if (path.isEmpty() || !isUsable())
        return;
    const QString fileName = QFileInfo(path).fileName();
    // Reading a file may take long (a large video, a slow share): it is read on the queue's
    // parallel pool. The markers are for the item that was active when the file was chosen;
    // if another item is active by the time the read ends, nothing is imported.
    services::JobQueue *queue = m_services.session->jobQueue();
    // Shared by the job, which fills it, and the finish handler, which reads it once the job is
    // over. The job captures no panel, so it can run on if the panel is destroyed.
    auto read = std::make_shared<media::AudioFileInfo>();
    const int job = queue->start(
        tr("Reading markers of \"%1\"").arg(fileName),
        [path, read](services::JobContext &) {
            *read = media::probeFile(path);
            // The job succeeds even for an unreadable file. That failure travels in the result's
            // valid flag and error text, and addImportedMarkers() reports it.
            return services::JobResult::success();
        },
        services::JobMode::Parallel);
    // Held through a shared pointer so the handler can disconnect itself: the connection only has
    // a value after connect() returns, when the lambda has already been made.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(queue, &services::JobQueue::jobFinished, this,
                          [this, connection, job, read, fileName, chosenFor = m_activeItem](int id) {
                              // The queue reports the end of its other jobs through the same
                              // signal, so only the id given by start() counts.
                              if (id != job)
                                  return;
                              QObject::disconnect(*connection);
                              if (isUsable() && m_activeItem == chosenFor)
                                  addImportedMarkers(fileName, *read);
                          });
}

// Each reason for importing nothing has its own message: an unreadable file, one without markers,
// and one whose markers all start outside the item.
void MarkersPanel::addImportedMarkers(const QString &fileName, const media::AudioFileInfo &info)
{
    if (!info.valid) {
        showMessage(tr("\"%1\" cannot be read: %2").arg(fileName, info.error));
        return;
    }
    if (info.markers.isEmpty()) {
        showMessage(tr("\"%1\" has no markers.").arg(fileName));
        return;
    }
    // Rescaling keeps the time, not the frame number: a marker at frame 44100 of a 44100 Hz file
    // lands on 48000 in an item at 48000 Hz.
    const model::MarkerList imported = importedMarkers(info.markers, info.sampleRate, sampleRate(), markerLimit());
    if (imported.isEmpty()) {
        showMessage(tr("None of the markers of \"%1\" lie inside this file.").arg(fileName));
        return;
    }

    const QList<core::Id> ids = withItemModel(document(), sessionModel(), QList<core::Id>(), [&](auto *model) {
        QList<core::Id> added;
        // One gesture encloses all the additions under a single name. endGesture() must follow on
        // each path, so nothing inside the loop returns early.
        model->beginGesture(tr("Import Markers"));
        // A marker the model refuses yields id 0 and is skipped while the others go in. The error
        // is shown only if none was added; otherwise the count tells how many were.
        for (const model::Marker &marker : imported)
            if (const core::Id id = model->addMarker(marker))
                added.append(id);
        model->endGesture();
        return added;
    });
    if (ids.isEmpty()) {
        showMessage(modelError());
        return;
    }
    selectMarkers(ids);
    showMessage(countText(ids.size(), tr("%1 marker imported."), tr("%1 markers imported.")));
}

// Asks for folder, name template and format, and returns true only with spec filled in. The
// caller's spec supplies the first name template when no preference is stored.
bool MarkersPanel::runExportDialog(services::MarkerExportSpec &spec)
{
    services::WaveItem *item = waveItem();
    if (!item || !m_services.session)
        return false;
    const model::MarkerList list = markers();
    const QList<core::Id> selected = selectedIds();
    QList<core::Id> ids;
    QString example;
    // Selected cues are skipped, as they have no length to export. The ids follow the list's
    // order, and the first one's name serves as the dialog's example.
    for (const model::Marker &marker : list) {
        if (marker.length > 0 && selected.contains(marker.id)) {
            if (ids.isEmpty())
                example = marker.name;
            ids.append(marker.id);
        }
    }
    // With no range selected the dialog still gets an example, from the first range in the list,
    // while ids stays empty and selectedRanges is 0.
    if (ids.isEmpty()) {
        const auto firstRange = std::find_if(list.begin(), list.end(), [](const model::Marker &m) { return m.length > 0; });
        if (firstRange != list.end())
            example = firstRange->name;
    }

    services::Preferences *prefs = preferences();
    const auto setting = [prefs](const char *key, const QString &fallback) {
        return prefs ? prefs->value(QString::fromLatin1(key), fallback).toString() : fallback;
    };
    RangeExportSetup setup;
    setup.baseName = QFileInfo(item->displayName()).completeBaseName();
    setup.exampleMarker = example;
    setup.selectedRanges = int(ids.size());
    setup.nameTemplate = setting(exportTemplateKey, spec.nameTemplate);
    // A remembered folder counts only while it still exists, for instance not after a drive was
    // removed; otherwise the item's own folder is proposed.
    const QString storedFolder = setting(exportFolderKey, QString());
    setup.folder = !storedFolder.isEmpty() && QFileInfo(storedFolder).isDir() ? storedFolder : item->folder();
    setup.formats = services::exportFormats();
    // In order of preference: the format used last, the one the item is saved in, then the general
    // default. The first is empty if nothing was stored yet.
    setup.preferredFormats = {setting(exportFormatKey, QString()), item->saveSpec().format,
                              prefs ? prefs->defaultExportFormat() : QStringLiteral("wav")};

    RangeExportDialog dialog(setup, dialogParent());
    // A refused choice keeps the dialog open with what the user typed; the reason shows meanwhile.
    connect(&dialog, &RangeExportDialog::refused, this, &MarkersPanel::showMessage);
    if (execDialog(&dialog) != QDialog::Accepted)
        return false;
    // A dialog hook may accept without the dialog's own check.
    if (const QString reason = dialog.problem(); !reason.isEmpty()) {
        showMessage(reason);
        return false;
    }

    // Neither spec nor the preferences are written before this point, so a cancelled or refused
    // dialog leaves both as they were.
    spec.markerIds = ids;
    spec.folder = dialog.folder();
    spec.nameTemplate = dialog.nameTemplate();
    // The name "x." is a mere carrier: exportSpecFor() is given a file name, and only the chosen
    // extension matters here. If it names no format, the dialog's id is filled in.
    spec.format = m_services.session->exportSpecFor(item, QStringLiteral("x.") + dialog.formatExtension());
    if (spec.format.format.isEmpty())
        spec.format.format = dialog.formatId();
    // The range files carry neither the file's tags nor its markers as the export of the
    // whole file would: the services give each its own.
    spec.format.metadata = model::Metadata();
    spec.format.markers.clear();
    if (prefs) {
        prefs->setValue(QString::fromLatin1(exportTemplateKey), spec.nameTemplate);
        prefs->setValue(QString::fromLatin1(exportFolderKey), spec.folder);
        prefs->setValue(QString::fromLatin1(exportFormatKey), dialog.formatId());
    }
    return true;
}

void MarkersPanel::exportRanges()
{
    // A QPointer, because the dialog runs its own event loop and the item can be closed and
    // deleted meanwhile. It then reads as null, and the check after the dialog also requires the
    // item to be the active one still.
    const QPointer<services::WaveItem> item = waveItem();
    if (!item || item->isBusy() || !m_services.session)
        return;
    services::MarkerExportSpec spec;
    if (!runExportDialog(spec) || !item || waveItem() != item)
        return;
    const QString folder = spec.folder;
    const int id = m_services.session->exportMarkers(item, spec);
    m_bar->start(id, tr("Exporting ranges"));
    watchOperation(id, [this, folder](const services::OpResult &result) {
        // Success without a message gets the text with the folder. A failure, or a success that
        // has something to say, goes to reportResult() so its own message is not lost.
        if (result.ok && result.message.isEmpty())
            showMessage(tr("The ranges were exported to %1.").arg(QDir::toNativeSeparators(folder)));
        else
            reportResult(result);
    });
}

} // namespace cv::ui::panels
