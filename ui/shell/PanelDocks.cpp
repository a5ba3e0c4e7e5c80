#include "ui/shell/PanelDocks.h"

#include "ui/kit/SharedNames.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/MenuText.h"
#include "ui/shell/DockTitleBar.h"
#include "ui/shell/Workspaces.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include <utility>

namespace cv::ui {

namespace {

const QString toolsId = QStringLiteral("tools");
// The least height a panel below or above the central view leaves it when it grows to show
// its controls whole.
constexpr int minimumCentralHeight = 150;
// The most of the height it shares with the central view that a panel growing for a height it
// only wishes for takes, in fifths: the view keeps the larger share (the tracks over the
// mixer's strips on a laptop's screen), and the panel scrolls to the rest or is dragged taller.
constexpr int wishedShareFifths = 2;
const char *const fittedHeightProperty = "wl.fittedHeight";
// A dock tab's close button, and the room it takes beside the title.
constexpr int tabCloseButtonSize = 16;
constexpr int tabCloseButtonSpace = tabCloseButtonSize + 6;

Qt::DockWidgetArea areaOf(int dockArea)
{
    switch (dockArea) {
    case 1:
        return Qt::LeftDockWidgetArea;
    case 4:
        return Qt::TopDockWidgetArea;
    case 8:
        return Qt::BottomDockWidgetArea;
    default:
        return Qt::RightDockWidgetArea;
    }
}

// The height a panel's controls need: the least they live with, or the height the panel
// names as the one it shows whole at (the mixer with its racks and sends), the larger.
int neededHeight(const QWidget *content)
{
    return std::max(content->minimumSizeHint().height(), content->property(wantedHeightProperty).toInt());
}

// A panel that names a height it shows whole at, beyond the least its controls live with.
bool wishesHeight(const QDockWidget *dock)
{
    const auto *scroll = qobject_cast<const QScrollArea *>(dock->widget());
    return scroll && scroll->widget() && scroll->widget()->property(wantedHeightProperty).toInt() > 0;
}

// Qt keeps the dock of a tab in the tab's data.
QDockWidget *dockOfTab(const QTabBar *bar, int index)
{
    return reinterpret_cast<QDockWidget *>(bar->tabData(index).value<quintptr>());
}

} // namespace

PanelDocks::PanelDocks(MainWindow &window, QList<MainWindow::PanelEntry> &panels)
    : QObject(&window), m_window(window), m_panels(panels)
{
}

bool PanelDocks::isCentralView(const QString &id)
{
    return id == QLatin1String("editor") || id == QLatin1String("multitrack");
}

void PanelDocks::createDocks()
{
    m_window.setDockNestingEnabled(true);
    m_window.setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::GroupedDragging);
    m_window.setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    m_window.setCorner(Qt::TopLeftCorner, Qt::TopDockWidgetArea);
    m_window.setCorner(Qt::TopRightCorner, Qt::TopDockWidgetArea);
    m_window.setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    m_window.setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
    m_window.setStyleSheet(QStringLiteral("QMainWindow::separator { width: 4px; height: 4px; }"));
    for (MainWindow::PanelEntry &entry : m_panels) {
        if (isCentralView(entry.panel->id()))
            continue;
        QDockWidget *dock = makeDock(entry);
        const bool tools = entry.panel->id() == toolsId;
        m_window.addDockWidget(tools ? Qt::TopDockWidgetArea : areaOf(entry.panel->dockArea()), dock);
        connect(dock, &QDockWidget::visibilityChanged, this, [this, dock](bool visible) {
            // Qt tells this in the middle of laying the docks out, and tells it too of a dock
            // that a workspace puts behind another tab a moment later: the widget comes on the
            // next turn, to the dock that is in front by then.
            if (visible && !dock->widget())
                onNextTurn(dock, &PanelDocks::fillDockInFront);
            syncPanelActions();
            scheduleDockRefresh();
            if (visible) {
                scheduleFit(dock);
            } else {
                scheduleGiveBack(dock);
                // Qt hands a closed column's width to the central view: the column that gave
                // it up for it gets its own back.
                QTimer::singleShot(0, this, [this] {
                    if (!m_window.isClosing())
                        restoreColumnWidths();
                });
            }
        });
        connect(dock, &QDockWidget::topLevelChanged, this, &PanelDocks::scheduleDockRefresh);
        connect(dock, &QDockWidget::topLevelChanged, this, [this, dock](bool floating) {
            onNextTurn(dock, floating ? &PanelDocks::fitFloatingToContent : &PanelDocks::fitWidthToContent);
        });
        connect(dock, &QDockWidget::dockLocationChanged, this, &PanelDocks::scheduleDockRefresh);
        entry.dock = dock;
    }
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { updateActiveDock(now); });
    m_window.installEventFilter(this);
}

QDockWidget *PanelDocks::makeDock(const MainWindow::PanelEntry &entry)
{
    const QString id = entry.panel->id();
    auto *dock = new QDockWidget(escapeMnemonic(entry.panel->title()), &m_window);
    dock->setObjectName(id);
    if (id == toolsId) {
        QWidget *content = entry.panel->widget();
        // A strip, not a panel: no title, never closed, floated or moved out of its edge.
        if (content)
            dock->setWidget(content);
        auto *noTitle = new QWidget(dock);
        noTitle->setFixedSize(0, 0);
        dock->setTitleBarWidget(noTitle);
        dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
        dock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
        const QSize hint = content ? content->sizeHint().expandedTo(content->minimumSizeHint()).expandedTo(content->minimumSize())
                                   : QSize(32, 32);
        dock->setFixedHeight(std::clamp(hint.height(), 26, 44));
        return dock;
    }
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    // A panel that has not built its widget gets it when its dock first comes into view.
    if (entry.panel->isWidgetBuilt())
        setDockContent(dock, entry.panel->widget());
    dock->setMinimumSize(120, 60);
    dock->setTitleBarWidget(new DockTitleBar(dock));
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    return dock;
}

void PanelDocks::ensureDockContent(QDockWidget *dock)
{
    if (!dock || dock->widget() || m_window.isClosing())
        return;
    for (MainWindow::PanelEntry &entry : m_panels)
        if (entry.dock == dock && entry.panel->id() != toolsId) {
            setDockContent(dock, entry.panel->widget());
            return;
        }
}

void PanelDocks::fillDockInFront(QDockWidget *dock)
{
    if (isInFront(dock))
        ensureDockContent(dock);
}

void PanelDocks::setDockContent(QDockWidget *dock, QWidget *content)
{
    const QString id = dock->objectName();
    QWidget *inside = content;
    if (content && !qobject_cast<QAbstractScrollArea *>(content)) {
        auto *scroll = new QScrollArea(dock);
        scroll->setObjectName(QStringLiteral("shell.panelScroll.") + id);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidget(content);
        scroll->setFocusProxy(content);
        content->installEventFilter(this);
        inside = scroll;
    }
    if (inside) {
        // A panel's own minimum would otherwise keep the docks around it from shrinking.
        inside->setMinimumSize(std::min(inside->minimumWidth(), 120), std::min(inside->minimumHeight(), 40));
        dock->setWidget(inside);
    }
}

MainWindow::PanelEntry *PanelDocks::panelEntry(const QString &id)
{
    for (MainWindow::PanelEntry &entry : m_panels)
        if (entry.panel->id() == id)
            return &entry;
    return nullptr;
}

QDockWidget *PanelDocks::dock(const QString &id) const
{
    for (const MainWindow::PanelEntry &entry : m_panels)
        if (entry.panel->id() == id)
            return entry.dock;
    return nullptr;
}

bool PanelDocks::isPanelShown(const QString &id) const
{
    for (const MainWindow::PanelEntry &entry : m_panels) {
        if (entry.panel->id() != id)
            continue;
        if (isCentralView(id))
            return true;
        return entry.dock && !entry.dock->isHidden();
    }
    return false;
}

bool PanelDocks::isPanelVisible(const QString &id) const
{
    if (isCentralView(id))
        return m_window.hasPanel(id) && m_window.currentViewName() == id;
    const QDockWidget *target = dock(id);
    return target && isInFront(target);
}

QTabBar *PanelDocks::tabBarOf(const QDockWidget *dock, int *index) const
{
    for (QTabBar *bar : m_window.findChildren<QTabBar *>(Qt::FindDirectChildrenOnly)) {
        if (bar->isHidden())
            continue;
        for (int i = 0; i < bar->count(); ++i)
            if (dockOfTab(bar, i) == dock) {
                if (index)
                    *index = i;
                return bar;
            }
    }
    return nullptr;
}

bool PanelDocks::isInFront(const QDockWidget *dock) const
{
    if (!dock || dock->isHidden())
        return false;
    // Qt leaves the docks behind a tab visible, only moved out of sight.
    int index = -1;
    const QTabBar *bar = tabBarOf(dock, &index);
    return !bar || bar->currentIndex() == index;
}

int PanelDocks::groupHeight(const QDockWidget *front) const
{
    // QMainWindow sizes a tab group with its tab bar, which stands above the dock in front.
    const QTabBar *bar = tabBarOf(front);
    return front->height() + (bar ? bar->height() : 0);
}

QDockWidget *PanelDocks::frontOfGroup(QDockWidget *dock) const
{
    if (isInFront(dock))
        return dock;
    if (!dock || dock->isFloating())
        return nullptr;
    for (QDockWidget *partner : m_window.tabifiedDockWidgets(dock))
        if (isInFront(partner))
            return partner;
    return nullptr;
}

void PanelDocks::setPanelVisible(const QString &id, bool visible)
{
    if (visible) {
        showPanel(id);
        return;
    }
    if (QDockWidget *target = dock(id))
        target->hide();
    syncPanelActions();
}

void PanelDocks::showPanel(const QString &id)
{
    QDockWidget *target = dock(id);
    if (!target) {
        if (id == QLatin1String("editor"))
            m_window.setView(UiState::Waveform);
        else if (id == QLatin1String("multitrack"))
            m_window.setView(UiState::Multitrack);
        return;
    }
    ensureDockContent(target);
    bool newColumn = false;
    if (target->isHidden() && !target->isFloating() && m_window.dockWidgetArea(target) == Qt::NoDockWidgetArea) {
        // A workspace left it out: it joins the right side, as a tab of the last panel there.
        QDockWidget *host = nullptr;
        for (const MainWindow::PanelEntry &entry : std::as_const(m_panels)) {
            QDockWidget *other = entry.dock;
            if (other && other != target && !other->isHidden() && !other->isFloating()
                && entry.panel->id() != toolsId && m_window.dockWidgetArea(other) == Qt::RightDockWidgetArea)
                host = other;
        }
        if (host) {
            m_window.tabifyDockWidget(host, target);
        } else {
            m_window.addDockWidget(Qt::RightDockWidgetArea, target);
            newColumn = true;
        }
    }
    target->show();
    target->raise();
    if (newColumn) {
        // A column of its own is as wide as a workspace makes one, not as narrow as Qt would
        // leave it; Qt lays a new dock out on the next turn and drops a size given before.
        const auto widen = [this, guarded = QPointer<QDockWidget>(target)] {
            if (guarded && !m_window.isClosing() && m_window.dockWidgetArea(guarded) == Qt::RightDockWidgetArea) {
                // Qt takes its width from the left column as much as from the view: the left
                // column keeps the width it had.
                const int width = Workspaces::sideWidth(m_window.width());
                QList<QDockWidget *> columns{guarded.data()};
                QList<int> widths{width};
                QDockWidget *left = columnDock(Qt::LeftDockWidgetArea);
                if (left && m_columnWidths.contains(int(Qt::LeftDockWidgetArea))) {
                    columns.prepend(left);
                    widths.prepend(m_columnWidths.value(int(Qt::LeftDockWidgetArea)));
                }
                m_window.resizeDocks(columns, widths, Qt::Horizontal);
                rememberColumnWidth(Qt::RightDockWidgetArea, width);
            }
        };
        widen();
        QTimer::singleShot(0, this, widen);
    }
    if (target->widget() && m_window.isActiveWindow())
        target->widget()->setFocus(Qt::OtherFocusReason);
    syncPanelActions();
    scheduleDockRefresh();
}

QStringList PanelDocks::showCommandIds(const QString &id)
{
    // The window's own command, the panel's show action, and the one the multitrack module
    // offers for its mixer.
    QStringList ids{QStringLiteral("app.panel.") + id, QStringLiteral("panels.show.") + id};
    if (id == QLatin1String("mixer"))
        ids.append(QStringLiteral("multitrack.showMixer"));
    return ids;
}

QString PanelDocks::panelShownBy(const QAction *action) const
{
    const QString name = action ? action->objectName() : QString();
    for (const MainWindow::PanelEntry &entry : std::as_const(m_panels))
        if (entry.dock && showCommandIds(entry.panel->id()).contains(name))
            return entry.panel->id();
    return QString();
}

int PanelDocks::missingHeight(QDockWidget *dock)
{
    // A panel in a scroll area of ours tells its own minimum; one that scrolls by itself
    // always fits.
    auto *scroll = qobject_cast<QScrollArea *>(dock ? dock->widget() : nullptr);
    if (!scroll || !scroll->objectName().startsWith(QLatin1String("shell.panelScroll.")) || !scroll->widget())
        return 0;
    scroll->widget()->ensurePolished();
    return std::max(0, neededHeight(scroll->widget()) - scroll->viewport()->height());
}

bool PanelDocks::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window) {
        watchSeparatorDrag(event);
        // Qt lays the docks out for the new size first; the columns come back after.
        if (event->type() == QEvent::Resize) {
            const auto *resize = static_cast<QResizeEvent *>(event);
            if (resize->size().width() > resize->oldSize().width())
                QTimer::singleShot(0, this, [this] {
                    if (m_window.isClosing())
                        return;
                    restoreColumnWidths();
                    emit widened();
                });
            // Made lower, the window squeezed the panels above and below the view under scroll
            // bars; taller again, Qt gives the height to the view alone: the panels that lack
            // room for their controls get it back, before a panel that only names a height it
            // would like (the mixer's racks and sends) takes what is left.
            if (resize->size().height() > resize->oldSize().height())
                QTimer::singleShot(0, this, [this] {
                    if (m_window.isClosing())
                        return;
                    for (const bool wishes : {false, true})
                        for (const MainWindow::PanelEntry &entry : std::as_const(m_panels))
                            if (entry.dock && entry.panel->id() != toolsId && wishesHeight(entry.dock) == wishes
                                && missingHeight(entry.dock) > 0)
                                fitToContent(entry.dock);
                });
        }
        return QObject::eventFilter(watched, event);
    }
    // A panel whose controls grew (the mixer's strips when a session opens) gets room for
    // them, and gives it back when they shrink again; one the user made lower only scrolls
    // while its controls stay the same.
    if (event->type() == QEvent::LayoutRequest) {
        auto *content = qobject_cast<QWidget *>(watched);
        QWidget *viewport = content ? content->parentWidget() : nullptr;
        auto *scroll = viewport ? qobject_cast<QScrollArea *>(viewport->parentWidget()) : nullptr;
        auto *dock = scroll ? qobject_cast<QDockWidget *>(scroll->parentWidget()) : nullptr;
        if (dock) {
            const int minimum = neededHeight(content);
            const int fitted = content->property(fittedHeightProperty).toInt();
            if (minimum > fitted)
                scheduleFit(dock);
            else if (minimum < fitted)
                scheduleGiveBack(dock);
            content->setProperty(fittedHeightProperty, minimum);
        }
    }
    return QObject::eventFilter(watched, event);
}

void PanelDocks::onNextTurn(QDockWidget *dock, void (PanelDocks::*step)(QDockWidget *))
{
    if (m_window.isClosing())
        return;
    QPointer<QDockWidget> guarded(dock);
    QTimer::singleShot(0, this, [this, guarded, step] {
        if (guarded && !m_window.isClosing())
            (this->*step)(guarded);
    });
}

void PanelDocks::scheduleFit(QDockWidget *dock)
{
    // Qt lays a dock out after its visibility changes; its height is known on the next turn.
    onNextTurn(dock, &PanelDocks::fitToContent);
}

void PanelDocks::fitToContent(QDockWidget *dock)
{
    // A panel behind another tab needs no room: growing would push the view up for nothing.
    if (!dock || dock->isFloating() || !dock->isVisible() || !isInFront(dock))
        return;
    const Qt::DockWidgetArea area = m_window.dockWidgetArea(dock);
    if (area != Qt::BottomDockWidgetArea && area != Qt::TopDockWidgetArea)
        return;
    const int missing = missingHeight(dock);
    // What it was fitted to, for its next layout request to compare with: a request made
    // while it was out of the layout (its session closed in another workspace) never came.
    if (auto *scroll = qobject_cast<QScrollArea *>(dock->widget()); scroll && scroll->widget())
        scroll->widget()->setProperty(fittedHeightProperty, neededHeight(scroll->widget()));
    QWidget *central = m_window.centralWidget();
    if (missing <= 0 || !central)
        return;
    // The central view keeps enough height to be worked in; what the panel still lacks it
    // scrolls to.
    const int spare = central->height() - std::min(minimumCentralHeight, central->height());
    const int height = groupHeight(dock);
    int grow = std::min(missing, spare);
    if (wishesHeight(dock))
        grow = std::min(grow, (central->height() + height) * wishedShareFifths / 5 - height);
    if (grow <= 0)
        return;
    m_window.resizeDocks({dock}, {height + grow}, Qt::Vertical);
    // Grown again, it still returns to the height it had before it first grew.
    if (!m_heightBeforeFit.contains(dock)) {
        m_heightBeforeFit.insert(dock, height);
        GroupAtFit group;
        for (QDockWidget *partner : m_window.tabifiedDockWidgets(dock))
            group.partners.append(partner);
        const QTabBar *bar = tabBarOf(dock);
        group.tabBarHeight = bar ? bar->height() : 0;
        m_groupAtFit.insert(dock, group);
    }
    onNextTurn(dock, &PanelDocks::keepOnlyWhatHelps);
    // A panel that only wishes for height (the mixer) must not keep what the panels beside
    // it need for their controls (the View row under it on a low screen); another that only
    // wishes is left as it is, or the two would take it from each other in turn.
    if (wishesHeight(dock))
        QTimer::singleShot(0, this, [this, guarded = QPointer<QDockWidget>(dock)] {
            if (guarded && !m_window.isClosing())
                refitBeside(guarded, false);
        });
}

void PanelDocks::refitBeside(QDockWidget *changed, bool wishersToo)
{
    // Qt takes part of what a group grows by from the docks beside it in its area, and gives
    // what a group frees to the central view: those that now lack room for their controls get
    // it.
    const Qt::DockWidgetArea area = m_window.dockWidgetArea(changed);
    for (const MainWindow::PanelEntry &entry : std::as_const(m_panels))
        if (entry.dock && entry.dock != changed && entry.dock->isVisible() && !entry.dock->isFloating()
            && m_window.dockWidgetArea(entry.dock) == area && isInFront(entry.dock)
            && (wishersToo || !wishesHeight(entry.dock)) && missingHeight(entry.dock) > 0)
            scheduleFit(entry.dock);
}

void PanelDocks::keepOnlyWhatHelps(QDockWidget *dock)
{
    // A panel that names a height it shows whole at (the mixer's whole strips) and could not
    // get it, for the columns beside the view keep their least heights, takes no more than
    // its controls need: the rest goes back to those columns (the Files list above the mixer).
    auto *scroll = qobject_cast<QScrollArea *>(dock->widget());
    if (!dock->isVisible() || dock->isFloating() || !isInFront(dock) || !scroll || !scroll->widget()
        || missingHeight(dock) <= 0)
        return;
    const int surplus = scroll->viewport()->height() - scroll->widget()->minimumSizeHint().height();
    if (surplus > 0)
        m_window.resizeDocks({dock}, {groupHeight(dock) - surplus}, Qt::Vertical);
}

void PanelDocks::fitWidthToContent(QDockWidget *dock)
{
    // Docked again, a panel gets the place it had but not always the width: the docks beside
    // it spread while it floated, and Qt hands it what they leave.
    auto *scroll = qobject_cast<QScrollArea *>(dock->widget());
    if (dock->isFloating() || !dock->isVisible() || !scroll || !scroll->widget()
        || !scroll->objectName().startsWith(QLatin1String("shell.panelScroll.")))
        return;
    const int missing = scroll->widget()->minimumSizeHint().width() - scroll->viewport()->width();
    if (missing > 0)
        m_window.resizeDocks({dock}, {dock->width() + missing}, Qt::Horizontal);
}

void PanelDocks::fitFloatingToContent(QDockWidget *dock)
{
    // Floated, a panel keeps the size it had docked, which may be less than its content (the
    // Time panel's time under a scroll bar): its window grows to the content.
    auto *scroll = qobject_cast<QScrollArea *>(dock->widget());
    if (!dock->isFloating() || !dock->isVisible() || !scroll || !scroll->widget()
        || !scroll->objectName().startsWith(QLatin1String("shell.panelScroll.")))
        return;
    const QSize needed = scroll->widget()->minimumSizeHint();
    const int across = std::max(0, needed.width() - scroll->viewport()->width());
    const int down = std::max(0, needed.height() - scroll->viewport()->height());
    if (across > 0 || down > 0)
        dock->resize(dock->width() + across, dock->height() + down);
}

void PanelDocks::scheduleGiveBack(QDockWidget *dock)
{
    // The tab bars and the docks' places settle during the turn that hid or shrank a panel.
    if (m_heightBeforeFit.contains(dock))
        onNextTurn(dock, &PanelDocks::giveBack);
}

void PanelDocks::giveBack(QDockWidget *dock)
{
    const auto before = m_heightBeforeFit.find(dock);
    if (before == m_heightBeforeFit.end())
        return;
    QDockWidget *front = frontOfGroup(dock);
    const GroupAtFit group = m_groupAtFit.value(dock);
    // Closed, it is no tab of its group any more: the tab in front of what it left has the
    // height it took, which goes back to the central view, not to that panel.
    if (!front && dock->isHidden())
        for (const QPointer<QDockWidget> &partner : group.partners)
            if (partner && !partner->isFloating() && isInFront(partner))
                front = partner;
    const Qt::DockWidgetArea area = front ? m_window.dockWidgetArea(front) : Qt::NoDockWidgetArea;
    // Out of the layout or moved to a side: there is no height to give back any more.
    if (!front || (area != Qt::BottomDockWidgetArea && area != Qt::TopDockWidgetArea)) {
        m_heightBeforeFit.erase(before);
        m_groupAtFit.remove(dock);
        return;
    }
    const int height = groupHeight(front);
    int keep = *before;
    // Alone now, the panel stands without the tab bar the group's height held.
    if (front != dock && !tabBarOf(front))
        keep -= group.tabBarHeight;
    if (front == dock) {
        // Still in front: it keeps what its controls still need.
        if (missingHeight(dock) > 0)
            return;
        auto *scroll = qobject_cast<QScrollArea *>(dock->widget());
        if (scroll && scroll->widget())
            keep = std::max(keep, height - (scroll->viewport()->height() - neededHeight(scroll->widget())));
    }
    if (keep < height)
        m_window.resizeDocks({front}, {keep}, Qt::Vertical);
    if (keep <= *before) {
        m_heightBeforeFit.erase(before);
        m_groupAtFit.remove(dock);
    }
    refitBeside(front, true);
}

void PanelDocks::forgetLentHeights()
{
    m_heightBeforeFit.clear();
    m_groupAtFit.clear();
    m_heightsAtPress.clear();
}

QByteArray PanelDocks::saveStateWithoutLentHeights(int version)
{
    // Qt takes the sizes into its layout state at once and lays them out only later, so
    // lending them back right after the state is saved shows nothing of it.
    QList<QPair<QDockWidget *, int>> lent;
    for (auto before = m_heightBeforeFit.cbegin(); before != m_heightBeforeFit.cend(); ++before) {
        QDockWidget *front = frontOfGroup(before.key());
        if (!front)
            continue;
        const int height = groupHeight(front);
        if (*before < height) {
            m_window.resizeDocks({front}, {*before}, Qt::Vertical);
            lent.append({front, height});
        }
    }
    const QByteArray state = m_window.saveState(version);
    for (const auto &[front, height] : std::as_const(lent))
        m_window.resizeDocks({front}, {height}, Qt::Vertical);
    return state;
}

void PanelDocks::watchSeparatorDrag(QEvent *event)
{
    // QMainWindow shows the splitting cursor over the separators between docks, and a press
    // there starts the user's resize: whatever group height or column width that drag
    // changes is the user's.
    if (event->type() == QEvent::MouseButtonPress) {
        m_heightsAtPress.clear();
        const Qt::CursorShape shape = m_window.cursor().shape();
        m_pressOnColumnSeparator = shape == Qt::SplitHCursor;
        m_pressOnHeightSeparator = shape == Qt::SplitVCursor;
        if (shape != Qt::SplitVCursor && shape != Qt::SplitHCursor)
            return;
        for (auto before = m_heightBeforeFit.cbegin(); before != m_heightBeforeFit.cend(); ++before)
            if (QDockWidget *front = frontOfGroup(before.key()))
                m_heightsAtPress.insert(before.key(), groupHeight(front));
    } else if (event->type() == QEvent::MouseButtonRelease) {
        for (auto pressed = m_heightsAtPress.cbegin(); pressed != m_heightsAtPress.cend(); ++pressed) {
            QDockWidget *front = frontOfGroup(pressed.key());
            if (!front || groupHeight(front) != *pressed)
                m_heightBeforeFit.remove(pressed.key());
        }
        m_heightsAtPress.clear();
        if (std::exchange(m_pressOnColumnSeparator, false)) {
            rememberColumnWidths();
            emit columnWidthSetByUser();
        }
        if (std::exchange(m_pressOnHeightSeparator, false))
            emit heightSetByUser();
    }
}

QDockWidget *PanelDocks::columnDock(Qt::DockWidgetArea area) const
{
    for (const MainWindow::PanelEntry &entry : m_panels)
        if (entry.dock && entry.panel->id() != toolsId && !entry.dock->isFloating() && isInFront(entry.dock)
            && m_window.dockWidgetArea(entry.dock) == area)
            return entry.dock;
    return nullptr;
}

void PanelDocks::rememberColumnWidth(Qt::DockWidgetArea area, int width)
{
    m_columnWidths.insert(int(area), width);
}

void PanelDocks::rememberColumnWidths()
{
    for (const Qt::DockWidgetArea area : {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea}) {
        if (QDockWidget *dock = columnDock(area))
            m_columnWidths.insert(int(area), dock->width());
        else
            m_columnWidths.remove(int(area));
    }
}

void PanelDocks::restoreColumnWidths()
{
    for (const Qt::DockWidgetArea area : {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea}) {
        QDockWidget *dock = columnDock(area);
        const int wanted = m_columnWidths.value(int(area));
        if (dock && wanted > dock->width())
            m_window.resizeDocks({dock}, {wanted}, Qt::Horizontal);
    }
}

void PanelDocks::centralViewChanged()
{
    // Qt lays the new view out first.
    QTimer::singleShot(0, this, [this] {
        if (!m_window.isClosing())
            restoreColumnWidths();
    });
}

void PanelDocks::syncPanelActions()
{
    if (m_window.isClosing())
        return;
    for (const MainWindow::PanelEntry &entry : std::as_const(m_panels)) {
        if (!entry.dock)
            continue;
        for (const QString &id : showCommandIds(entry.panel->id()))
            if (QAction *action = m_window.findAction(id); action && action->isCheckable())
                action->setChecked(!entry.dock->isHidden());
    }
}

void PanelDocks::scheduleDockRefresh()
{
    if (m_window.isClosing() || m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, &PanelDocks::refreshDockDecorations);
}

void PanelDocks::refreshDockDecorations()
{
    m_refreshPending = false;
    if (m_window.isClosing())
        return;
    for (const MainWindow::PanelEntry &entry : std::as_const(m_panels)) {
        auto *bar = entry.dock ? qobject_cast<DockTitleBar *>(entry.dock->titleBarWidget()) : nullptr;
        if (!bar)
            continue;
        bool tabbed = false;
        if (!entry.dock->isFloating() && !entry.dock->isHidden())
            for (QDockWidget *partner : m_window.tabifiedDockWidgets(entry.dock))
                tabbed = tabbed || !partner->isHidden();
        bar->setCollapsed(tabbed);
    }
    for (QTabBar *bar : m_window.findChildren<QTabBar *>(Qt::FindDirectChildrenOnly)) {
        if (!bar->property("wl.dockTabs").toBool()) {
            bar->setProperty("wl.dockTabs", true);
            // Titles cut at their end where the column is narrow, as far as their first letters
            // still tell them apart; further than that the bar scrolls (cut to their first
            // letters, Frequency Analysis and Favorites both read "F...").
            bar->setElideMode(Qt::ElideRight);
            bar->setFocusPolicy(Qt::NoFocus);
            bar->setUsesScrollButtons(true);
        }
        keepTitlesApart(bar);
        // A title the tab cuts is read whole here.
        for (int i = 0; i < bar->count(); ++i)
            if (const QDockWidget *dock = dockOfTab(bar, i)) {
                const QString title = stripMnemonic(dock->windowTitle());
                if (bar->tabToolTip(i) != title)
                    bar->setTabToolTip(i, title);
            }
        addTabCloseButtons(bar);
    }
}

void PanelDocks::keepTitlesApart(QTabBar *bar)
{
    // Qt cuts a title down to two letters before it scrolls: a tab keeps at least the first
    // letters of its title that no other panel's title begins with (three tell every panel of
    // the program apart), and its close button. Three tabs still stand side by side in the
    // narrowest column.
    constexpr int keptLetters = 3;
    int least = 0;
    for (int i = 0; i < bar->count(); ++i) {
        const QString title = stripMnemonic(bar->tabText(i));
        const int whole = bar->fontMetrics().horizontalAdvance(title);
        const int cut = bar->fontMetrics().horizontalAdvance(title.left(keptLetters) + QChar(0x2026));
        least = std::max(least, std::min(whole, cut));
    }
    const QString sheet = QStringLiteral("QTabBar::tab { min-width: %1px; }").arg(least + tabCloseButtonSpace);
    if (least > 0 && bar->styleSheet() != sheet)
        bar->setStyleSheet(sheet);
}

void PanelDocks::addTabCloseButtons(QTabBar *bar)
{
    for (int i = 0; i < bar->count(); ++i) {
        if (bar->tabButton(i, QTabBar::RightSide))
            continue;
        auto *button = new QToolButton(bar);
        button->setObjectName(QStringLiteral("dockTabClose"));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(Theme::icon(QStringLiteral("close")));
        button->setIconSize(QSize(10, 10));
        button->setFixedSize(tabCloseButtonSize, tabCloseButtonSize);
        button->setToolTip(MainWindow::tr("Close panel"));
        // The tab may have moved since: find it when clicked.
        connect(button, &QToolButton::clicked, bar, [bar, button] {
            for (int tab = 0; tab < bar->count(); ++tab)
                if (bar->tabButton(tab, QTabBar::RightSide) == button) {
                    if (QDockWidget *dock = dockOfTab(bar, tab))
                        dock->close();
                    return;
                }
        });
        bar->setTabButton(i, QTabBar::RightSide, button);
    }
}

void PanelDocks::updateActiveDock(QWidget *now)
{
    if (m_window.isClosing())
        return;
    for (const MainWindow::PanelEntry &entry : std::as_const(m_panels)) {
        auto *bar = entry.dock ? qobject_cast<DockTitleBar *>(entry.dock->titleBarWidget()) : nullptr;
        if (bar)
            bar->setActive(now && (now == entry.dock || entry.dock->isAncestorOf(now)));
    }
}

} // namespace cv::ui
