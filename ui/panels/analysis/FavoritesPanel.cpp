/*
 * Lists the session's favorites, records new ones and starts one on the active audio file.
 * Buttons, drags and commands end in calls to the Favorites service, and its changed signal
 * rebuilds first the rows, then the run actions, then the enabled states. Recording signals take a
 * second path that redraws only the recording area and the enabled states. Rows and run actions
 * both carry the favorite's id, so they stay valid when favorites are renamed or reordered. The
 * constructor builds the widgets, while connectServices binds them once a session with favorites
 * is there, so code in between has to cope with a null service.
 */
#include "ui/panels/analysis/FavoritesPanel.h"

#include "services/Favorites.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QAction>
#include <QCursor>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace cv::ui::panels {

namespace {

// Column 0 of each row stores the favorite's id under this role. The selection, a double click and
// selectRow all read it back, so a row is never identified by its name.
constexpr int idRole = Qt::UserRole;

// The live panels, so the shell finds the one of its services Session.
QList<FavoritesPanel *> &livePanels()
{
    // Made on first use, so it does not depend on the initialization order of other statics. The
    // pointers are not owned: each panel adds itself in its constructor and takes itself out in
    // its destructor.
    static QList<FavoritesPanel *> panels;
    return panels;
}

// One text per step in step order; reloadList joins them with commas for the column and with line
// breaks for the tooltip.
QStringList stepTexts(const QList<services::FavoriteStep> &steps)
{
    QStringList texts;
    for (const services::FavoriteStep &step : steps)
        texts.append(services::describeStep(step));
    return texts;
}

// Changes only WindowText, the palette role a label draws its text with, and keeps the rest of the
// widget's palette. The color is looked up once, at the call.
void setTextColor(QWidget *widget, int role)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Theme::color(role));
    widget->setPalette(palette);
}

} // namespace

FavoritesListWidget::FavoritesListWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    setColumnCount(2);
    setHeaderLabels({FavoritesPanel::tr("Favorite"), FavoritesPanel::tr("Steps")});
    setRootIsDecorated(false);
    // Lets the view measure one row instead of all of them, which holds as long as every row has
    // the same height.
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Limits drags to rows of this list; what a drop then does is decided in dropEvent.
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setTextElideMode(Qt::ElideRight);
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    setColumnWidth(0, 130);
}

// Fixed, like the minimum below, so the number of favorites and the length of their step texts do
// not change the panel's layout.
QSize FavoritesListWidget::sizeHint() const
{
    return {260, 160};
}

QSize FavoritesListWidget::minimumSizeHint() const
{
    return {120, 70};
}

// The result is the row's index after it has been taken out of its old place. With rows A B C D
// and A current, a drop on the lower half of C gives 3, less one for the gap A leaves, so 2: B C A
// D. A drop on the upper half of C gives 1.
int FavoritesListWidget::dropTarget(const QPoint &position) const
{
    if (!currentItem())
        return -1;
    const int from = indexOfTopLevelItem(currentItem());
    // Used when no row lies under the point: four rows and row 0 current give 4, then 3, the last
    // place.
    int target = topLevelItemCount();
    if (QTreeWidgetItem *under = itemAt(position)) {
        target = indexOfTopLevelItem(under);
        const QRect rect = visualItemRect(under);
        if (position.y() > rect.center().y())
            ++target;
    }
    // Rows behind the current one move up by one when it is taken out; rows before it keep their
    // index.
    if (from < target)
        --target;
    return target;
}

// Emits nothing when the row would stay put. Row 2 dropped on its own lower half gives 3, then 2
// again, which equals where it came from.
void FavoritesListWidget::dropCurrentAt(const QPoint &position)
{
    const int from = currentItem() ? indexOfTopLevelItem(currentItem()) : -1;
    const int target = dropTarget(position);
    if (from >= 0 && target != from)
        emit moveRequested(from, target);
}

// The base implementation is not called, so the rows change only when the list is reloaded from
// the service.
void FavoritesListWidget::dropEvent(QDropEvent *event)
{
    // Accepted as ignored, so the view itself removes and inserts nothing.
    event->setDropAction(Qt::IgnoreAction);
    // The drop action has to be set before this. A drag that ends as a move makes the item view
    // remove the dragged row itself, in addition to the service's reordering.
    event->accept();
    // Stays last: the request goes straight to the service, and a reload in response deletes the
    // rows.
    dropCurrentAt(event->position().toPoint());
}

// The registration is dereferenced at once, so the "favorites" panel has to be registered before
// one is constructed.
FavoritesPanel::FavoritesPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("favorites")), parent)
{
    livePanels().append(this);
    const QString menu = QStringLiteral("Favorites");
    // Starting needs an open audio file, while the stop command below asks only for a running
    // recording, so a recording can still be ended after its file is no longer active.
    m_startAction = makeAction(command(QStringLiteral("record"), tr("Start Recording Favorite"), menu,
                                       [this] { startRecording(); }, [this](const CommandContext &) {
                                           return favorites() && !isRecording() && waveItem();
                                       }));
    m_stopAction = makeAction(command(QStringLiteral("stop"), tr("Stop Recording..."), menu, [this] { stopRecording(); },
                                      [this](const CommandContext &) { return isRecording(); }));
    addMenuSeparator(menu, QString());
    // Triggered as a command, this opens the menu at the mouse pointer; placed in another menu,
    // the same action shows it as a submenu through setMenu.
    m_runFavoriteAction = makeAction(command(QStringLiteral("run"), tr("Run Favorite"), menu,
                                             [this] { execMenu(m_runMenu, QCursor::pos()); },
                                             [this](const CommandContext &) {
                                                 return canRun() && m_list->topLevelItemCount() > 0;
                                             }));
    // Parentless, as the flyout: a menu's parent is a widget and the panel is none.
    m_runMenu = new QMenu();
    m_runMenu->setObjectName(QStringLiteral("favoritesRunMenu"));
    m_runFavoriteAction->setMenu(m_runMenu);
    // Has to come before updateActions, which dereferences the list and the buttons. The run
    // command's predicate reads the list and the operation bar as well.
    buildUi();
    updateActions();
}

FavoritesPanel::~FavoritesPanel()
{
    // Goes first, so that a lookup through instances or runActionsFor no longer finds a panel that
    // is being destroyed.
    livePanels().removeAll(this);
    // The menu has no parent, so the panel deletes it. The QPointer is null if the menu is already
    // gone, and deleting null does nothing. The run actions are children of the panel, not of the
    // menu.
    delete m_runMenu.data();
}

// Makes the widgets under one content widget, connects them, and hands the content to the base
// class at the end. It needs no service, since the handlers look the service up when they run.
void FavoritesPanel::buildUi()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    auto *tools = new QHBoxLayout;
    tools->setSpacing(2);
    m_run = makeToolButton(QStringLiteral("play"), tr("Run"), tr("Run the selected favorite on the open file"),
                           QStringLiteral("favoritesRun"), content);
    m_record = makeToggleButton(QStringLiteral("record"), tr("Record"), tr("Record Favorite"),
                                QStringLiteral("favoritesRecord"), content);
    m_rename = makeToolButton(QString(), tr("Rename"), tr("Rename the selected favorite"),
                              QStringLiteral("favoritesRename"), content);
    m_up = makeToolButton(QStringLiteral("chevron-up"), tr("Up"), tr("Move Up"), QStringLiteral("favoritesMoveUp"),
                          content);
    m_down = makeToolButton(QStringLiteral("chevron-down"), tr("Down"), tr("Move Down"),
                            QStringLiteral("favoritesMoveDown"), content);
    m_delete = makeToolButton(QStringLiteral("trash"), tr("Delete"), tr("Delete the selected favorite"),
                              QStringLiteral("favoritesDelete"), content);
    tools->addWidget(m_run);
    tools->addWidget(m_record);
    tools->addStretch(1);
    tools->addWidget(m_rename);
    tools->addWidget(m_up);
    tools->addWidget(m_down);
    tools->addWidget(m_delete);
    layout->addLayout(tools);

    m_list = new FavoritesListWidget(content);
    m_list->setObjectName(QStringLiteral("favoritesList"));
    layout->addWidget(m_list, 1);

    m_recordingArea = new QWidget(content);
    m_recordingArea->setObjectName(QStringLiteral("favoritesRecording"));
    auto *recording = new QVBoxLayout(m_recordingArea);
    recording->setContentsMargins(0, 0, 0, 0);
    recording->setSpacing(4);
    auto *recordingRow = new QHBoxLayout;
    auto *recordingLabel = new QLabel(tr("Recording - steps so far:"), m_recordingArea);
    setTextColor(recordingLabel, Theme::error);
    recordingRow->addWidget(recordingLabel, 1);
    m_discard = makePushButton(tr("Discard"), QStringLiteral("favoritesCancelRecording"), m_recordingArea);
    m_discard->setToolTip(tr("Stop recording without saving a favorite"));
    recordingRow->addWidget(m_discard);
    recording->addLayout(recordingRow);
    m_recordedSteps = new QListWidget(m_recordingArea);
    m_recordedSteps->setObjectName(QStringLiteral("favoritesRecordedSteps"));
    // The recorded steps are for reading only: they take neither selection nor keyboard focus.
    m_recordedSteps->setSelectionMode(QAbstractItemView::NoSelection);
    m_recordedSteps->setFocusPolicy(Qt::NoFocus);
    // A line longer than the panel is wide wraps onto the next rather than running past its edge.
    m_recordedSteps->setWordWrap(true);
    // Lays the lines out again whenever the list is resized, so the word wrap follows the new
    // width.
    m_recordedSteps->setResizeMode(QListView::Adjust);
    m_recordedSteps->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_recordedSteps->setMinimumHeight(40);
    m_recordedSteps->setMaximumHeight(110);
    recording->addWidget(m_recordedSteps);
    // Shown by updateRecordingArea only while a recording runs.
    m_recordingArea->hide();
    layout->addWidget(m_recordingArea);

    m_operationBar = new OperationBar(content);
    layout->addWidget(m_operationBar);
    m_hint = makeHintLabel(QString(), QStringLiteral("favoritesHint"), content);
    m_hint->hide();
    layout->addWidget(m_hint);

    connect(m_run, &QToolButton::clicked, this, [this] { runFavorite(selectedKey()); });
    // The toggled signal fires for changes made in code as well as for clicks. That is why
    // updateRecordingArea blocks the button's signals while it copies the service's state;
    // otherwise showing that state would start or stop a recording.
    connect(m_record, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            startRecording();
        else
            stopRecording();
    });
    connect(m_rename, &QToolButton::clicked, this, &FavoritesPanel::renameSelected);
    connect(m_up, &QToolButton::clicked, this, [this] { moveSelected(-1); });
    connect(m_down, &QToolButton::clicked, this, [this] { moveSelected(1); });
    connect(m_delete, &QToolButton::clicked, this, &FavoritesPanel::deleteSelected);
    connect(m_discard, &QPushButton::clicked, this, &FavoritesPanel::cancelRecording);
    // Clearing and refilling the list changes the selection several times. The handler of the
    // service's changed signal updates the actions once after the reload instead.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!m_rebuilding)
            updateActions();
    });
    // Takes the id from the clicked row. This way in is not greyed out like the Run button, so it
    // relies on the checks inside runFavorite.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *row) { runFavorite(row->data(0, idRole).toString()); });
    // List positions serve directly as service positions, which holds because reloadList adds the
    // rows in the service's order.
    connect(m_list, &FavoritesListWidget::moveRequested, this, [this](int from, int to) {
        if (services::Favorites *service = favorites())
            service->move(from, to);
    });
    setContentWidget(content);
}

QList<FavoritesPanel *> FavoritesPanel::instances()
{
    return livePanels();
}

// The null check comes with the comparison because a panel without a session holds null too and
// would otherwise match.
QList<QAction *> FavoritesPanel::runActionsFor(services::Session *session)
{
    for (FavoritesPanel *panel : std::as_const(livePanels()))
        if (session && panel->m_services.session == session)
            return panel->m_runActionList;
    return {};
}

// The connection ends with either the panel or the context object. It covers only a panel that
// exists at the time of the call, so a caller has to connect again for one made later.
QMetaObject::Connection FavoritesPanel::connectRunActionsChanged(services::Session *session, QObject *context,
                                                                 std::function<void()> changed)
{
    if (!session || !context || !changed)
        return {};
    for (FavoritesPanel *panel : std::as_const(livePanels()))
        if (panel->m_services.session == session)
            return connect(panel, &FavoritesPanel::favoriteActionsChanged, context, std::move(changed));
    return {};
}

// Null as long as no session is attached; callers check for it.
services::Favorites *FavoritesPanel::favorites() const
{
    return m_services.session ? m_services.session->favorites() : nullptr;
}

bool FavoritesPanel::isRecording() const
{
    services::Favorites *service = favorites();
    return service && service->isRecording();
}

// An operation id of 0 means that the bar is following nothing. The buttons and the run actions
// take their state from here, and runFavorite tests the same conditions again.
bool FavoritesPanel::canRun() const
{
    return waveItem() && !isItemBusy() && m_operationBar->operationId() == 0;
}

// In an item view a row can be current without being selected, for instance after a Ctrl+click
// takes the selection away. Both are tested, so such a row does not count.
QString FavoritesPanel::selectedKey() const
{
    QTreeWidgetItem *current = m_list->currentItem();
    return current && current->isSelected() ? current->data(0, idRole).toString() : QString();
}

// Connects once. The flag is set only after a service was found, so a call without one leaves the
// next call free to try again.
void FavoritesPanel::connectServices()
{
    services::Favorites *service = favorites();
    if (m_connected || !service)
        return;
    m_connected = true;
    // The order matters: updateActions reads the rows and the run action list, so both have to be
    // rebuilt before it.
    connect(service, &services::Favorites::changed, this, [this] {
        reloadList();
        rebuildRunActions();
        updateActions();
    });
    const auto recordingMoved = [this] {
        updateRecordingArea();
        updateActions();
    };
    connect(service, &services::Favorites::recordingChanged, this, recordingMoved);
    connect(service, &services::Favorites::recordedStepsChanged, this, recordingMoved);
    // Any operation that ends in the session may have kept the file busy, so the enabled states
    // are worked out again even if this panel did not start it.
    connect(m_services.session, &services::Session::operationFinished, this, &FavoritesPanel::updateActions);
    connect(m_operationBar, &OperationBar::finished, this, &FavoritesPanel::updateActions);
    m_operationBar->setSession(m_services.session);
    // Favorites that existed before the connections were made raise no signal here, so the first
    // fill is done by hand.
    reloadList();
    rebuildRunActions();
}

// Leaves the rows alone, since they depend on the service's changed signal and not on which file
// is active.
void FavoritesPanel::refresh()
{
    updateRecordingArea();
    updateActions();
}

// Keeps the selection by id, because clearing the list deletes the row objects. If the selected
// favorite no longer exists, no row is selected again.
void FavoritesPanel::reloadList()
{
    const QString selected = selectedKey();
    // Set before the clear and reset after the last row, so the selection signals in between are
    // ignored.
    m_rebuilding = true;
    m_list->clear();
    if (services::Favorites *service = favorites()) {
        const QColor dim = Theme::color(Theme::textDim);
        for (const services::Favorite &favorite : service->favorites()) {
            const QStringList steps = stepTexts(favorite.steps);
            auto *row = new QTreeWidgetItem(m_list);
            row->setText(0, favorite.name);
            row->setText(1, steps.join(QStringLiteral(", ")));
            row->setForeground(1, dim);
            row->setData(0, idRole, favorite.id);
            row->setToolTip(0, steps.join(QLatin1Char('\n')));
            row->setToolTip(1, steps.join(QLatin1Char('\n')));
            // Without the drop flag a row cannot take another one as its child, so the list stays
            // flat. Without the editable flag names change only through the rename dialog.
            row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
            if (favorite.id == selected)
                m_list->setCurrentItem(row);
        }
    }
    m_rebuilding = false;
}

// Keeps the action of each favorite that still exists, so pointers to it held elsewhere stay
// valid. With actions for a and b and favorites now b and c, b is taken over, c is made, and a is
// left in the old hash and deleted. A mere rename or reorder emits no signal.
void FavoritesPanel::rebuildRunActions()
{
    m_runActionList.clear();
    if (m_runMenu) {
        // Only detaches the actions; the panel remains their parent, and they are added back below
        // in favorites order.
        for (QAction *action : m_runMenu->actions())
            m_runMenu->removeAction(action);
    }
    bool madeOrDeleted = false;
    QHash<QString, QAction *> kept;
    if (services::Favorites *service = favorites()) {
        for (const services::Favorite &favorite : service->favorites()) {
            QAction *action = m_runActions.take(favorite.id);
            if (!action) {
                action = new QAction(favorite.name, this);
                action->setObjectName(QStringLiteral("favorites.run.") + favorite.id);
                // The handler captures the id rather than a position or name, so it still runs the
                // right favorite after a move or a rename.
                const QString id = favorite.id;
                connect(action, &QAction::triggered, this, [this, id] { runFavorite(id); });
                madeOrDeleted = true;
            } else if (action->text() != favorite.name) {
                action->setText(favorite.name);
            }
            kept.insert(favorite.id, action);
            if (m_runMenu)
                m_runMenu->addAction(action);
            m_runActionList.append(action);
        }
    }
    // What is left belongs to favorites that are gone.
    for (QAction *gone : std::as_const(m_runActions)) {
        delete gone;
        madeOrDeleted = true;
    }
    m_runActions = kept;
    // Comes last, when the list is complete. Listeners should fetch the actions again, since those
    // of removed favorites have been deleted by now.
    if (madeOrDeleted)
        emit favoriteActionsChanged();
}

// A true result means that the run has started, not that it has succeeded; a later failure is
// reported when the operation ends. Missing service or file, an empty key, a busy file and a run
// still in the bar all return false without a message.
bool FavoritesPanel::runFavorite(const QString &key)
{
    services::Favorites *service = favorites();
    services::WaveItem *item = waveItem();
    if (!service || !item || key.isEmpty() || item->isBusy() || m_operationBar->operationId() != 0)
        return false;
    services::Favorite favorite;
    // The key may be a name, so the calls below use the id of the favorite found.
    if (!service->find(key, &favorite))
        return false;
    const int id = service->run(favorite.id, item);
    // An id of 0 means the service did not start the run, and the session's last result holds the
    // reason.
    if (id == 0) {
        reportResult(m_services.session->lastResult());
        return false;
    }
    m_operationBar->start(id, tr("Running \"%1\"").arg(favorite.name));
    watchOperation(id, [this](const services::OpResult &result) {
        if (!result.ok)
            reportResult(result);
    });
    updateActions();
    return true;
}

// Updates the display even when nothing was started, so a Record button that was just pressed goes
// back to the service's real state.
void FavoritesPanel::startRecording()
{
    services::Favorites *service = favorites();
    if (service && !service->isRecording())
        service->startRecording();
    updateRecordingArea();
    updateActions();
}

// Ends a recording in one of three ways: saved under a name, dropped because the dialog was
// cancelled, or dropped with a message because it has no steps.
void FavoritesPanel::stopRecording()
{
    services::Favorites *service = favorites();
    if (!service || !service->isRecording()) {
        updateRecordingArea();
        return;
    }
    if (!service->recordedSteps().isEmpty()) {
        // With three favorites stored this proposes "Favorite 4".
        const QString proposed = tr("Favorite %1").arg(service->favorites().size() + 1);
        QString name = proposed;
        if (askText(dialogParent(), tr("Save Favorite"), tr("Name of the favorite:"), &name)) {
            // A name confirmed empty falls back to the proposal, so the service is not handed an
            // empty one.
            const QString id = service->stopRecording(name.isEmpty() ? proposed : name);
            selectRow(id);
        } else {
            service->cancelRecording();
        }
    } else {
        service->cancelRecording();
        showMessage(tr("Nothing was recorded."));
    }
    updateRecordingArea();
    updateActions();
}

void FavoritesPanel::cancelRecording()
{
    if (services::Favorites *service = favorites())
        service->cancelRecording();
    updateRecordingArea();
    updateActions();
}

// Leaves the selection as it is when no row carries the id.
void FavoritesPanel::selectRow(const QString &id)
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_list->topLevelItem(i);
        if (row->data(0, idRole).toString() == id) {
            m_list->setCurrentItem(row);
            return;
        }
    }
}

// The favorite is copied before the dialog opens, so the rename goes to that id even if the
// selection changes meanwhile. An empty or unchanged name changes nothing.
void FavoritesPanel::renameSelected()
{
    services::Favorites *service = favorites();
    services::Favorite favorite;
    if (!service || !service->find(selectedKey(), &favorite))
        return;
    QString name = favorite.name;
    if (askText(dialogParent(), tr("Rename Favorite"), tr("Name of the favorite:"), &name) && !name.isEmpty()
        && name != favorite.name)
        service->rename(favorite.id, name);
}

void FavoritesPanel::deleteSelected()
{
    services::Favorites *service = favorites();
    services::Favorite favorite;
    if (!service || !service->find(selectedKey(), &favorite))
        return;
    const int answer = messageDialog(dialogParent(), tr("Delete Favorite"),
                                     tr("Delete the favorite \"%1\"?").arg(favorite.name), {tr("Delete"), tr("Cancel")});
    // Asking turns the event loop: the favorite may be gone by now, which remove says.
    if (answer == 0)
        service->remove(favorite.id);
}

// The target is the final position, as in dropTarget. With four rows, moving row 3 by 1 gives 4,
// which is out of range and ignored.
void FavoritesPanel::moveSelected(int delta)
{
    services::Favorites *service = favorites();
    QTreeWidgetItem *current = m_list->currentItem();
    if (!service || !current || selectedKey().isEmpty())
        return;
    const int row = m_list->indexOfTopLevelItem(current);
    const int target = row + delta;
    if (target >= 0 && target < m_list->topLevelItemCount())
        service->move(row, target);
}

void FavoritesPanel::updateRecordingArea()
{
    const bool recording = isRecording();
    {
        const QSignalBlocker blocker(m_record);
        m_record->setChecked(recording);
    }
    const QString tip = recording ? tr("Stop recording and save the favorite") : tr("Record Favorite");
    m_record->setToolTip(tip);
    m_record->setAccessibleName(tip);
    if (recording) {
        QStringList lines;
        // A running recording implies a service, so the pointer needs no check here.
        const QList<services::FavoriteStep> steps = favorites()->recordedSteps();
        for (qsizetype i = 0; i < steps.size(); ++i)
            lines.append(tr("%1. %2").arg(i + 1).arg(services::describeStep(steps.at(i))));
        if (lines.isEmpty())
            lines.append(tr("Nothing yet - apply effects or edits to record them."));
        // Refills only when the lines differ, so the many callers of this method do not make the
        // list jump to its end without a new step.
        if (lines != m_shownSteps) {
            m_recordedSteps->clear();
            m_recordedSteps->addItems(lines);
            m_shownSteps = lines;
            m_recordedSteps->scrollToBottom();
        }
    } else if (m_recordedSteps->count() > 0) {
        m_recordedSteps->clear();
        // Cleared together with the list. Left as it was, a next recording beginning with the same
        // lines would count as already shown and the list would stay empty.
        m_shownSteps.clear();
    }
    m_recordingArea->setVisible(recording);
}

// Works everything out from the current state, so it can be called at any time after buildUi and
// any number of times.
void FavoritesPanel::updateActions()
{
    services::Favorites *service = favorites();
    const bool recording = isRecording();
    const bool selected = !selectedKey().isEmpty();
    QTreeWidgetItem *current = m_list->currentItem();
    const int row = current ? m_list->indexOfTopLevelItem(current) : -1;
    const int count = m_list->topLevelItemCount();
    const bool runnable = canRun();
    const bool wave = waveItem() != nullptr;

    m_run->setEnabled(runnable && selected);
    // Stays enabled during a recording even without an audio file, so that the recording can still
    // be stopped.
    m_record->setEnabled(service && (recording || wave));
    m_rename->setEnabled(selected);
    m_delete->setEnabled(selected);
    m_up->setEnabled(selected && row > 0);
    m_down->setEnabled(selected && row >= 0 && row < count - 1);
    refreshCommands();
    for (QAction *action : std::as_const(m_runActionList))
        action->setEnabled(runnable);

    QString hint;
    // The first case that applies gives the hint; if none does, the label is hidden and takes no
    // room.
    if (sessionItem())
        hint = tr("Favorites run on audio files in the Waveform editor.");
    else if (!wave)
        hint = tr("Open an audio file to run or record a favorite.");
    else if (count == 0 && !recording)
        hint = tr("No favorites yet. Record one: press Record, apply effects, then stop.");
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
}

} // namespace cv::ui::panels
