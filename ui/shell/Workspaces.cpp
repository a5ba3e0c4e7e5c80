#include "ui/shell/Workspaces.h"

#include "services/Preferences.h"
#include "ui/kit/SharedNames.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/PanelDocks.h"
#include "ui/shell/WindowStacking.h"

#include <QDataStream>
#include <QIODevice>
#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QLayout>
#include <QMessageBox>
#include <QSettings>
#include <QStyle>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <limits>
#include <utility>

namespace cv::ui {

namespace {

const QString oldRadioWorkspace = QStringLiteral("Radio Production");
const QString radioWorkspace = QStringLiteral("Radio / Podcast");
const QString workspaceToolsId = QStringLiteral("tools");
constexpr quint32 layoutMagic = 0x574C4C59; // "WLLY"
constexpr qint32 layoutVersion = 1;
constexpr int dockStateVersion = 1;

// While alive, the window's layout sets no least size on the window; at its end the layout's
// own rule comes back, with the least size of the arrangement then in place. A stored
// arrangement keeps a place for every panel a workspace took out of the layout, marked shown
// when the panel was shown then; Qt restores it by showing those panels in those places, whose
// heights the columns then add up, before the workspace takes them out again. Each panel shown
// lays the window out: the window took the columns' sum as its least height and grew to it
// (from 781 pixels to 791, maximized on a screen of 1280 by 800, its bottom under the screen's
// edge), and stayed so.
class HeldLeastSize
{
public:
    explicit HeldLeastSize(QWidget &window) : m_layout(window.layout())
    {
        if (m_layout) {
            m_constraint = m_layout->sizeConstraint();
            m_layout->setSizeConstraint(QLayout::SetNoConstraint);
        }
    }
    ~HeldLeastSize()
    {
        if (m_layout) {
            m_layout->setSizeConstraint(m_constraint);
            m_layout->activate();
        }
    }
    HeldLeastSize(const HeldLeastSize &) = delete;
    HeldLeastSize &operator=(const HeldLeastSize &) = delete;

private:
    QLayout *m_layout;
    QLayout::SizeConstraint m_constraint = QLayout::SetDefaultConstraint;
};

} // namespace

Workspaces::Workspaces(MainWindow &window, PanelDocks &docks)
    : QObject(&window), m_window(window), m_docks(docks), m_current(defaultWorkspace())
{
    // Made narrower, the window squeezed the strip's panels; wide again, Qt hands the room to
    // whichever it likes (the Transport's buttons on two rows): the strip is shared out anew.
    connect(&docks, &PanelDocks::widened, this, &Workspaces::shareOutCutStrip);
    // A width the user gave a column by hand stays, whatever the window's width; so do the
    // heights the user gave the docks under the view.
    connect(&docks, &PanelDocks::columnWidthSetByUser, this, [this] { m_followingPreset.clear(); });
    connect(&docks, &PanelDocks::heightSetByUser, this, [this] { m_followingHeights.clear(); });
    window.installEventFilter(this);
}

bool Workspaces::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window && event->type() == QEvent::Resize && m_shownOnce) {
        followWindowWidth();
        followWindowHeight();
        // Made narrower, the window squeezes the strip's panels as Qt shares the loss out
        // (the selection's Duration column cut, the Transport's buttons on three rows).
        QTimer::singleShot(0, this, [this] {
            if (!m_window.isClosing())
                shareOutCutStrip();
        });
    }
    return QObject::eventFilter(watched, event);
}

void Workspaces::followWindowHeight()
{
    // Made lower, the window keeps the bottom group at the height of the size before and takes
    // the height from the view and the strip (200 pixels of Levels in a window of 900 after a
    // window of 1200); the group and the strip are sized for the new height, as the preset
    // sizes them, once Qt has laid the docks out for it.
    QTimer::singleShot(0, this, [this] {
        if (!m_window.isClosing() && !m_followingHeights.isEmpty() && m_window.height() != m_heightsForHeight)
            sizeBottomHeights(workspacePreset(m_followingHeights));
    });
}

void Workspaces::followWindowWidth()
{
    // A window maximized or resized after its first show (by the window manager, right after
    // mapping it, or by the user) would otherwise keep the columns sized for its first width.
    // Qt lays the docks out for the new size first; the columns are sized after. The width is
    // compared with the one the columns were sized for, not with a resize event's old size: a
    // maximize may reach the widget as a resize that names no change of width, its new width
    // coming with the window's own signal alone.
    QTimer::singleShot(0, this, [this] {
        if (!m_window.isClosing() && !m_followingPreset.isEmpty() && m_window.width() != m_columnsForWidth)
            resizeSideColumns(workspacePreset(m_followingPreset), false);
    });
}

void Workspaces::shareOutCutStrip()
{
    // Only where one of its panels lacks the width of its one row: a strip the user shared
    // out otherwise stays as it is.
    for (const char *id : {"time", "transport", "zoom", "selectionView"}) {
        QDockWidget *dock = m_docks.dock(QLatin1String(id));
        auto *scroll = dock ? qobject_cast<QScrollArea *>(dock->widget()) : nullptr;
        if (scroll && scroll->widget() && dock->isVisible() && !dock->isFloating()
            && std::max(scroll->widget()->sizeHint().width(), scroll->widget()->minimumSizeHint().width())
                   > scroll->viewport()->width()) {
            sizeBottomStrip();
            return;
        }
    }
}

QStringList Workspaces::builtInWorkspaces()
{
    return {defaultWorkspace(), QStringLiteral("Edit Audio"), QStringLiteral("Mastering and Analysis"), radioWorkspace};
}

QString Workspaces::defaultWorkspace()
{
    return QStringLiteral("Default");
}

WorkspacePreset Workspaces::workspacePreset(const QString &name)
{
    if (name == QLatin1String("Edit Audio"))
        return {{{"files", "favorites"}, {"effectsRack", "history"}}, {{"markers", "properties"}}, {"levels"}};
    if (name == QLatin1String("Mastering and Analysis"))
        return {{{"files"}, {"effectsRack"}}, {{"frequencyAnalysis", "phaseMeter"}, {"loudness", "diagnostics"}}, {"levels"}};
    if (name == radioWorkspace)
        return {{{"files", "mediaBrowser"}, {"markers", "properties"}}, {{"essentialBasics", "loudness"}}, {"mixer", "levels"}};
    return {{{"files", "mediaBrowser"}, {"effectsRack", "markers", "properties"}}, {}, {"levels", "mixer"}};
}

QString Workspaces::modifiedKey(const QString &name)
{
    return services::nameKey(workspaceModifiedGroup, name);
}

int Workspaces::sideWidth(int windowWidth)
{
    // The Files list keeps its name column whole in the narrowest column; the columns after
    // the name scroll there.
    return std::max(260, windowWidth / 5);
}

QStringList Workspaces::userWorkspaces() const
{
    const QStringList builtIn = builtInWorkspaces();
    QStringList names;
    for (const QString &name : m_window.preferences()->workspaces())
        if (!builtIn.contains(name))
            names.append(name);
    return names;
}

QStringList Workspaces::allWorkspaces() const
{
    return builtInWorkspaces() + userWorkspaces();
}

QByteArray Workspaces::saveLayout() const
{
    m_window.windowStacking()->releaseFloatingPanels();
    QStringList shown;
    for (const MainWindow::PanelEntry &entry : m_window.panels())
        if (entry.dock && !entry.dock->isHidden())
            shown.append(entry.panel->id());
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << layoutMagic << layoutVersion << shown << m_docks.saveStateWithoutLentHeights(dockStateVersion);
    return bytes;
}

void Workspaces::setPanelsOffScreen(bool off)
{
    for (const MainWindow::PanelEntry &entry : m_window.panels())
        if (entry.dock)
            entry.dock->setAttribute(Qt::WA_DontShowOnScreen, off);
}

bool Workspaces::restoreLayout(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    qint32 version = 0;
    QStringList shown;
    QByteArray state;
    in >> magic >> version >> shown >> state;
    if (in.status() != QDataStream::Ok || magic != layoutMagic || version != layoutVersion || state.isEmpty())
        return false;
    QSize size;
    if (m_window.isVisible() && !(m_window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        size = m_window.size();
    // Restored while the window is hidden, a floating panel would be shown on the screen at
    // once and taken off it again until the window is shown: a map, unmap and map in a moment,
    // of which a busy window manager can keep the unmap last and leave the panel unshown. It
    // stays off the screen until the window is shown (WindowStacking::holdFloatingPanels).
    const bool hidden = !m_window.isVisible();
    if (hidden)
        setPanelsOffScreen(true);
    {
        const HeldLeastSize held(m_window);
        if (!m_window.restoreState(state, dockStateVersion)) {
            if (hidden)
                setPanelsOffScreen(false);
            return false;
        }
        if (hidden) {
            m_window.windowStacking()->holdFloatingPanels();
            setPanelsOffScreen(false);
        }
        m_docks.forgetLentHeights();
        m_docks.forgetColumnWidths();
        m_followingPreset.clear();
        m_followingHeights.clear();
        for (const MainWindow::PanelEntry &entry : m_window.panels()) {
            if (!entry.dock)
                continue;
            if (entry.panel->id() == workspaceToolsId) {
                entry.dock->setFloating(false);
                entry.dock->show();
            } else if (!shown.contains(entry.panel->id()) && !entry.dock->isHidden()) {
                entry.dock->setFloating(false);
                m_window.removeDockWidget(entry.dock);
            }
        }
    }
    if (size.isValid() && m_window.size() != size) {
        m_window.layout()->activate();
        m_window.resize(size);
    }
    m_pendingPresetSizing.clear();
    // The columns' widths of the arrangement are the ones to come back to, once Qt has laid
    // them out. The strip comes back with the widths of the day it was stored, which the
    // columns beside may now leave too narrow for the Time panel's time or the Transport's row.
    QTimer::singleShot(0, this, [this] {
        if (m_window.isClosing())
            return;
        m_docks.rememberColumnWidths();
        shareOutCutStrip();
    });
    // A panel that stayed in view through the restore hears of no change: it is fitted anew.
    for (const MainWindow::PanelEntry &entry : m_window.panels())
        if (entry.dock && !entry.dock->isHidden())
            m_docks.scheduleFit(entry.dock);
    m_docks.syncPanelActions();
    m_docks.refreshDockDecorations();
    m_docks.scheduleDockRefresh();
    return true;
}

void Workspaces::applyPreset(const QString &name)
{
    const WorkspacePreset preset = workspacePreset(name);
    m_docks.forgetLentHeights();
    m_docks.forgetColumnWidths();
    m_followingPreset = name;
    m_followingHeights = name;
    for (const MainWindow::PanelEntry &entry : m_window.panels()) {
        if (!entry.dock)
            continue;
        entry.dock->setFloating(false);
        m_window.removeDockWidget(entry.dock);
    }
    if (QDockWidget *tools = m_docks.dock(workspaceToolsId)) {
        m_window.addDockWidget(Qt::TopDockWidgetArea, tools);
        tools->show();
    }

    QList<QPair<QDockWidget *, QDockWidget *>> tabs; // {front, tab}
    QList<QDockWidget *> fronts;
    auto placeGroups = [&](const QList<QStringList> &groups, Qt::DockWidgetArea area) {
        QDockWidget *previous = nullptr;
        for (const QStringList &group : groups) {
            QDockWidget *first = nullptr;
            for (const QString &id : group) {
                QDockWidget *dock = m_docks.dock(id);
                if (!dock)
                    continue;
                if (first) {
                    tabs.append(qMakePair(first, dock));
                    continue;
                }
                first = dock;
                if (previous)
                    m_window.splitDockWidget(previous, dock, Qt::Vertical);
                else
                    m_window.addDockWidget(area, dock);
                dock->show();
                fronts.append(dock);
            }
            if (first)
                previous = first;
        }
    };
    placeGroups(preset.left, Qt::LeftDockWidgetArea);
    placeGroups(preset.right, Qt::RightDockWidgetArea);

    QDockWidget *bottom = nullptr;
    for (const QString &id : preset.bottom) {
        QDockWidget *dock = m_docks.dock(id);
        if (!dock)
            continue;
        if (bottom) {
            tabs.append(qMakePair(bottom, dock));
            continue;
        }
        bottom = dock;
        m_window.addDockWidget(Qt::BottomDockWidgetArea, dock);
        dock->show();
        fronts.append(dock);
    }
    QDockWidget *previous = nullptr;
    for (const char *id : {"time", "transport", "zoom", "selectionView"}) {
        QDockWidget *dock = m_docks.dock(QLatin1String(id));
        if (!dock)
            continue;
        if (previous)
            m_window.splitDockWidget(previous, dock, Qt::Horizontal);
        else if (bottom)
            m_window.splitDockWidget(bottom, dock, Qt::Vertical);
        else
            m_window.addDockWidget(Qt::BottomDockWidgetArea, dock);
        dock->show();
        previous = dock;
    }
    for (const auto &[front, tab] : std::as_const(tabs)) {
        m_window.tabifyDockWidget(front, tab);
        tab->show();
    }
    for (QDockWidget *front : std::as_const(fronts)) {
        // Its widget before the sizing below: a panel built on first need is needed now.
        m_docks.ensureDockContent(front);
        front->raise();
    }

    // A shown window lays the new docks out on the next turn, and sizes them then, once.
    if (m_shownOnce)
        queueSizing(name);
    else
        sizePresetDocks(name);
    m_docks.syncPanelActions();
    m_docks.refreshDockDecorations();
    m_docks.scheduleDockRefresh();
}

void Workspaces::queueSizing(const QString &name)
{
    // Qt lays out newly placed docks on the next turn; sizes given before that are lost.
    QTimer::singleShot(0, this, [this, name] {
        if (name == m_current && !m_window.isClosing())
            sizePresetDocks(name);
    });
}

void Workspaces::sizePresetDocks(const QString &name)
{
    if (!m_shownOnce)
        m_pendingPresetSizing = name;
    if (m_window.width() < 200 || m_window.height() < 200)
        return;
    const WorkspacePreset preset = workspacePreset(name);
    resizeSideColumns(preset, true);
    sizeBottomHeights(preset);
    sizeBottomStrip();
}

void Workspaces::sizeBottomHeights(const WorkspacePreset &preset)
{
    m_heightsForHeight = m_window.height();
    auto placed = [this](const QString &id) {
        QDockWidget *dock = m_docks.dock(id);
        return dock && !dock->isHidden() && !dock->isFloating() ? dock : nullptr;
    };
    QList<QDockWidget *> docks;
    QList<int> heights;
    for (const QString &id : preset.bottom)
        if (QDockWidget *dock = placed(id)) {
            docks.append(dock);
            heights.append(std::max(110, m_window.height() / 6));
            break;
        }
    if (QDockWidget *transport = placed(QStringLiteral("transport"))) {
        docks.append(transport);
        heights.append(104);
    }
    if (docks.isEmpty())
        return;
    // Heights lent to panels before were lent from these; they are the panels' own again.
    m_docks.forgetLentHeights();
    m_window.resizeDocks(docks, heights, Qt::Vertical);
    // A sixth of the window is too low for some panels' controls (the mixer's faders), and
    // the strip too low for its rows where they wrap: they grow to them once Qt has laid
    // them out.
    const QStringList strip{QStringLiteral("time"), QStringLiteral("transport"), QStringLiteral("zoom"),
                            QStringLiteral("selectionView")};
    for (const QString &id : preset.bottom + strip)
        if (QDockWidget *dock = placed(id))
            m_docks.scheduleFit(dock);
}

namespace {

// The height a panel's content needs at that width: its rows as they wrap there, or the least
// it lives with where they do not wrap.
int heightAt(const QWidget *content, int width)
{
    return content->hasHeightForWidth() ? content->heightForWidth(width) : content->minimumSizeHint().height();
}

// The least width, up to `wanted`, at which the content's rows fit in that height.
int leastWidthAt(const QWidget *content, int height, int wanted)
{
    int low = std::min(content->minimumSizeHint().width(), wanted);
    if (heightAt(content, low) <= height || !content->hasHeightForWidth())
        return low;
    if (heightAt(content, wanted) > height)
        return wanted;
    int high = wanted;
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (heightAt(content, middle) <= height ? high : low) = middle;
    }
    return high;
}

// A panel of the strip under the view and the widths it takes.
struct StripPanel {
    QDockWidget *dock = nullptr;
    const QWidget *content = nullptr;
    int frame = 0;
    int wanted = 0;    // its one row, or its hint
    bool flexible = false; // takes what the others leave, by its hint
    int least = 0;     // the least in which its rows fit in the strip's height
    int width = 0;
};

// The least widths in the lowest strip whose panels fit across the room at them: from the
// height of the panels whose rows never wrap, one more row of the panel that gets there first
// until they fit. The room they leave.
int fitLowestStrip(QList<StripPanel> &row, int room)
{
    int height = 0;
    for (const StripPanel &panel : std::as_const(row))
        if (!panel.content->hasHeightForWidth())
            height = std::max(height, heightAt(panel.content, 0));
    for (;;) {
        int spare = room;
        int next = std::numeric_limits<int>::max();
        for (StripPanel &panel : row) {
            panel.least = leastWidthAt(panel.content, height, panel.wanted);
            panel.width = panel.least + panel.frame;
            spare -= panel.width;
            if (!panel.content->hasHeightForWidth())
                continue;
            if (const int taller = heightAt(panel.content, panel.least - 1); taller > height)
                next = std::min(next, taller);
        }
        if (spare >= 0 || next == std::numeric_limits<int>::max())
            return spare;
        height = next;
    }
}

// The room shared by the panels that take it, by their hints, none below its least.
void shareByHints(QList<StripPanel> &row, int rest)
{
    QList<StripPanel *> sharing;
    for (StripPanel &panel : row)
        if (panel.flexible) {
            rest += panel.least;
            sharing.append(&panel);
        }
    for (;;) {
        int hinted = 0;
        for (const StripPanel *panel : std::as_const(sharing))
            hinted += panel->wanted;
        if (hinted <= 0)
            return;
        const auto share = [&](const StripPanel *panel) { return int(qint64(rest) * panel->wanted / hinted); };
        const auto held = std::find_if(sharing.begin(), sharing.end(), [&](const StripPanel *panel) { return share(panel) < panel->least; });
        if (held == sharing.end()) {
            for (StripPanel *panel : std::as_const(sharing))
                panel->width = panel->frame + share(panel);
            return;
        }
        // Held at its least, it leaves the rest to the others.
        rest -= (*held)->least;
        sharing.erase(held);
    }
}

} // namespace

void Workspaces::sizeBottomStrip()
{
    // The strip's panels share the window's width so that each holds its rows in the lowest
    // strip that lets them, none below the width that takes (in a window of 900 the
    // selection's Duration column was cut and the Transport's buttons stood on three rows);
    // what is left brings Time and Zoom up to their one row (Qt's share by the hints left the
    // time under a scroll bar and the Zoom buttons on two rows), and the rest goes to
    // Transport and Selection/View by their hints. All four in one resize: sized alone, a
    // panel takes its width from neighbours Qt then evens out, short of it again.
    QList<StripPanel> row;
    for (const char *id : {"time", "transport", "zoom", "selectionView"}) {
        QDockWidget *dock = m_docks.dock(QLatin1String(id));
        auto *scroll = dock ? qobject_cast<QScrollArea *>(dock->widget()) : nullptr;
        if (!dock || dock->isHidden() || dock->isFloating() || !scroll || !scroll->widget())
            continue;
        StripPanel panel;
        panel.dock = dock;
        panel.content = scroll->widget();
        // A scroll bar shown for rows that wrapped in a narrower strip stays while the area
        // measures the rows at the width it leaves: the width is given with it.
        const QScrollBar *bar = scroll->verticalScrollBar();
        panel.frame = 2 * scroll->frameWidth() + (bar && bar->isVisible() ? bar->width() : 0);
        panel.wanted = std::max(panel.content->sizeHint().width(), panel.content->minimumSizeHint().width());
        panel.flexible = qstrcmp(id, "transport") == 0 || qstrcmp(id, "selectionView") == 0;
        row.append(panel);
    }
    if (row.isEmpty())
        return;
    const int separator = m_window.style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, &m_window);
    const int spare = fitLowestStrip(row, m_window.width() - separator * int(row.size() - 1));
    int lacking = 0;
    for (const StripPanel &panel : std::as_const(row))
        lacking += panel.flexible ? 0 : panel.wanted - panel.least;
    const int toOneRow = std::clamp(spare, 0, lacking);
    for (StripPanel &panel : row)
        if (!panel.flexible && lacking > 0)
            panel.width += int(qint64(panel.wanted - panel.least) * toOneRow / lacking);
    shareByHints(row, std::max(0, spare - toOneRow));
    QList<QDockWidget *> docks;
    QList<int> widths;
    for (const StripPanel &panel : std::as_const(row)) {
        docks.append(panel.dock);
        widths.append(panel.width);
    }
    m_window.resizeDocks(docks, widths, Qt::Horizontal);
}

void Workspaces::resizeSideColumns(const WorkspacePreset &preset, bool heights)
{
    m_columnsForWidth = m_window.width();
    const int width = sideWidth(m_window.width());
    for (const QList<QStringList> &groups : {preset.left, preset.right}) {
        QList<QDockWidget *> firsts;
        for (const QStringList &group : groups)
            for (const QString &id : group) {
                QDockWidget *dock = m_docks.dock(id);
                if (dock && !dock->isHidden() && !dock->isFloating()) {
                    firsts.append(dock);
                    break;
                }
            }
        if (firsts.isEmpty())
            continue;
        m_window.resizeDocks({firsts.first()}, {width}, Qt::Horizontal);
        m_docks.rememberColumnWidth(m_window.dockWidgetArea(firsts.first()), width);
        if (!heights || firsts.size() < 2)
            continue;
        const int height = std::max(80, (2 * m_window.height() / 3) / int(firsts.size()));
        m_window.resizeDocks(firsts, QList<int>(firsts.size(), height), Qt::Vertical);
    }
}

void Workspaces::applyWorkspace(const QString &name)
{
    if (builtInWorkspaces().contains(name)) {
        applyPreset(name);
        return;
    }
    if (!restoreLayout(m_window.preferences()->workspaceState(name)))
        applyPreset(defaultWorkspace());
}

void Workspaces::switchWorkspace(const QString &name)
{
    if (m_window.isClosing() || !allWorkspaces().contains(name))
        return;
    services::Preferences *prefs = m_window.preferences();
    if (name != m_current) {
        prefs->setValue(modifiedKey(m_current), saveLayout());
        m_current = name;
        if (!restoreLayout(prefs->value(modifiedKey(name)).toByteArray()))
            applyWorkspace(name);
        prefs->setCurrentWorkspace(name);
    }
    emit changed();
}

bool Workspaces::saveWorkspaceAs(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (m_window.isClosing() || trimmed.isEmpty())
        return false;
    for (const QString &builtIn : builtInWorkspaces())
        if (builtIn.compare(trimmed, Qt::CaseInsensitive) == 0)
            return false;
    services::Preferences *prefs = m_window.preferences();
    prefs->setWorkspaceState(trimmed, saveLayout());
    prefs->removeValue(modifiedKey(trimmed));
    m_current = trimmed;
    prefs->setCurrentWorkspace(trimmed);
    emit changed();
    return true;
}

void Workspaces::newWorkspace()
{
    const QString name = m_window.askText({QStringLiteral("workspaceName"), MainWindow::tr("New Workspace"),
                                           MainWindow::tr("Name:"), QString(), {}})
                             .trimmed();
    if (name.isEmpty())
        return;
    if (!saveWorkspaceAs(name))
        m_window.ask({QStringLiteral("workspaceNameTaken"), MainWindow::tr("New Workspace"),
                      MainWindow::tr("\"%1\" is the name of a built-in workspace.").arg(name), QString(),
                      {MainWindow::tr("OK")}, 0, -1, QMessageBox::Warning});
}

void Workspaces::resetWorkspace()
{
    if (m_window.isClosing())
        return;
    m_window.preferences()->removeValue(modifiedKey(m_current));
    applyWorkspace(m_current);
    emit changed();
}

bool Workspaces::deleteWorkspace(const QString &name)
{
    if (m_window.isClosing() || !userWorkspaces().contains(name))
        return false;
    services::Preferences *prefs = m_window.preferences();
    prefs->removeWorkspace(name);
    prefs->removeValue(modifiedKey(name));
    if (m_current == name) {
        m_current = defaultWorkspace();
        if (!restoreLayout(prefs->value(modifiedKey(m_current)).toByteArray()))
            applyWorkspace(m_current);
        prefs->setCurrentWorkspace(m_current);
    }
    emit changed();
    return true;
}

void Workspaces::restoreSettings()
{
    QSettings settings;
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    if (geometry.isEmpty() || !m_window.restoreGeometry(geometry))
        fitFirstWindow();

    services::Preferences *prefs = m_window.preferences();
    // The built-in workspace's old name is free for the user's own: one saved under it is the
    // user's, with its changes and its place as the current workspace, and is left alone.
    if (!prefs->workspaces().contains(oldRadioWorkspace)) {
        const QByteArray oldLayout = prefs->value(modifiedKey(oldRadioWorkspace)).toByteArray();
        if (!oldLayout.isEmpty()) {
            if (prefs->value(modifiedKey(radioWorkspace)).toByteArray().isEmpty())
                prefs->setValue(modifiedKey(radioWorkspace), oldLayout);
            prefs->removeValue(modifiedKey(oldRadioWorkspace));
        }
        if (prefs->currentWorkspace() == oldRadioWorkspace)
            prefs->setCurrentWorkspace(radioWorkspace);
    }

    // A hidden window that is to open maximized keeps a copy of a restored dock layout until
    // it is shown at its final size, and that copy still points at dock items which placing,
    // removing or showing docks afterwards deletes: the first show then lays out freed items.
    // So the docks are placed on the window's normal size and the state comes back after.
    const Qt::WindowStates shownState = m_window.windowState();
    m_window.setWindowState(shownState & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    m_current = defaultWorkspace();
    applyPreset(m_current);
    const QString stored = prefs->currentWorkspace();
    if (allWorkspaces().contains(stored))
        m_current = stored;
    const QByteArray state = settings.value(QStringLiteral("window/state")).toByteArray();
    if (state.isEmpty()) {
        if (m_current != defaultWorkspace())
            applyWorkspace(m_current);
    } else if (!restoreLayout(state)) {
        m_current = defaultWorkspace();
        applyPreset(m_current);
    }
    m_window.setWindowState(shownState);
    emit changed();
    m_docks.syncPanelActions();
}

void Workspaces::fitFirstWindow()
{
    // The offscreen platform draws into memory: its screen has no extent a window must keep to.
    QScreen *screen = m_window.screen();
    if (!screen || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    const QRect area = screen->availableGeometry();
    // The frame is not known before the window manager has framed the window: leave room for
    // a title bar and borders, so that the whole frame, not only the client, is on screen.
    const QSize room(16, 48);
    const QSize size = m_window.size().boundedTo(area.size() - room);
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(area.center());
    m_window.setGeometry(placed);
}

void Workspaces::windowShown()
{
    if (!std::exchange(m_shownOnce, true) && m_window.windowHandle()) {
        connect(m_window.windowHandle(), &QWindow::widthChanged, this, &Workspaces::followWindowWidth);
        connect(m_window.windowHandle(), &QWindow::heightChanged, this, &Workspaces::followWindowHeight);
    }
    if (m_pendingPresetSizing.isEmpty())
        return;
    const QString name = m_pendingPresetSizing;
    m_pendingPresetSizing.clear();
    sizePresetDocks(name);
    queueSizing(name);
}

} // namespace cv::ui
