/*
 * Carries what panels share: the show action, the flyout menu, the commands and the link to the
 * active item. attach stores the services, connects to them and calls setActiveItem, which makes
 * the item's connections anew at each change of item. The content is built late: widget() or a
 * command's handler calls ensureContent, which runs createContent and, once attached, followItem.
 * Until then the item's hooks stay silent and refreshCommands alone keeps the actions up to date.
 */
#include "ui/panels/framework/PanelBase.h"

#include "model/Session.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QAction>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace cv::ui::panels {

namespace {

constexpr int minimumContentWidth = 120;
// Lets times be written and read when the active item has no sample rate to give, or there is no
// item.
constexpr int fallbackSampleRate = 48000;

} // namespace

// Makes the show action and the flyout menu but no controls; those wait for ensureContent.
PanelBase::PanelBase(const QString &id, const QString &title, const QKeySequence &shortcut, QObject *parent,
                     int dockArea)
    : QObject(parent)
    , m_id(id)
    , m_title(title)
    , m_dockArea(dockArea)
{
    setObjectName(QStringLiteral("panel.") + id);
    m_showAction = new QAction(title, this);
    m_showAction->setObjectName(QStringLiteral("panels.show.") + id);
    if (!shortcut.isEmpty())
        m_showAction->setShortcut(shortcut);
    connect(m_showAction, &QAction::triggered, this, &PanelBase::showSelf);
    // Without a parent: a menu's parent is a widget, and the panel is no widget.
    m_flyoutMenu = new QMenu();
    m_flyoutMenu->setObjectName(QStringLiteral("flyout.") + id);
}

PanelBase::PanelBase(const PanelRegistration &registration, QObject *parent)
    : PanelBase(QString::fromLatin1(registration.id), registration.translatedTitle(), registration.keySequence(),
                parent, registration.dockArea)
{
}

PanelBase::~PanelBase()
{
    // Cut first, so that no signal of the item reaches the hooks while the menu and the widget are
    // being deleted.
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    // Made without a parent, the menu has no owner that would delete it.
    delete m_flyoutMenu.data();
    // A docked widget belongs to its dock; one that never found a home is ours.
    if (m_panelWidget && !m_panelWidget->parent())
        delete m_panelWidget.data();
}

QWidget *PanelBase::widget()
{
    ensureContent();
    return m_panelWidget.data();
}

void PanelBase::ensureContent()
{
    // m_building stops a second build when createContent itself leads back here, for instance by
    // asking for widget().
    if (m_built || m_building)
        return;
    m_building = true;
    createContent();
    m_building = false;
    m_built = true;
    // A panel built before attach has no services to follow yet; attach makes up for it through
    // setActiveItem, which calls followItem once the content is built.
    if (m_attached)
        followItem();
    refreshCommands();
}

// The connections made here are not taken back at a later call, so attaching twice to the same
// services would double them.
void PanelBase::attach(const EditorServices &services)
{
    m_services = services;
    m_attached = true;
    const auto uiChanged = [this](const QByteArray &key) {
        return [this, key] { uiStateChanged(key); };
    };
    if (UiState *ui = m_services.uiState) {
        // The UI state reports in two ways: property changes come in through eventFilter, and the
        // signals connected below are turned into plain keys. Both end in uiStateChanged.
        ui->installEventFilter(this);
        connect(ui, &UiState::activeViewChanged, this, uiChanged(QByteArrayLiteral("activeView")));
        connect(ui, &UiState::toolChanged, this, uiChanged(QByteArrayLiteral("tool")));
        connect(ui, &UiState::timeFormatChanged, this, uiChanged(QByteArrayLiteral("timeFormat")));
    }
    if (services::Session *session = m_services.session) {
        connect(session, &services::Session::activeItemChanged, this, &PanelBase::setActiveItem);
        // The item is let go while it still exists, so the panel stops reading it before it
        // closes.
        connect(session, &services::Session::itemAboutToClose, this, [this](services::OpenItem *item) {
            if (item == m_activeItem)
                setActiveItem(nullptr);
        });
        // Uses the same key as the UI state's own signal, so onUiStateChanged treats both sources
        // of the time format alike.
        if (services::Preferences *prefs = session->preferences())
            connect(prefs, &services::Preferences::timeDisplayChanged, this, uiChanged(QByteArrayLiteral("timeFormat")));
    }
    // Runs before the first setActiveItem: the services are in place here, but the panel has no
    // active item yet.
    onAttached();
    setActiveItem(m_services.session ? m_services.session->activeItem() : nullptr);
}

void PanelBase::uiStateChanged(const QByteArray &key)
{
    onUiStateChanged(key);
    refreshCommands();
}

// Null is allowed and means no item: the old connections are dropped, document() and
// sessionModel() give null, and a built panel refreshes without an item.
void PanelBase::setActiveItem(services::OpenItem *item)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
    // Set before the calls below, since document(), waveSelection(), sessionModel() and
    // sessionSelection() all read it.
    m_activeItem = item;
    // Each hook is followed by the commands' rules, which read what the hook saw change.
    // Until the controls exist only the rules follow: they answer for the menus all along.
    const auto stateChanged = [this] {
        if (m_built)
            itemStateChanged();
        refreshCommands();
    };
    const auto selectionMoved = [this] {
        if (m_built)
            selectionChanged();
        refreshCommands();
    };
    if (item) {
        m_itemConnections.append(connect(item, &services::OpenItem::modifiedChanged, this, stateChanged));
        m_itemConnections.append(connect(item, &services::OpenItem::busyChanged, this, stateChanged));
        m_itemConnections.append(connect(item, &services::OpenItem::filePathChanged, this, stateChanged));
    }
    // document() is null unless the active item is a wave, and sessionModel() unless it is a
    // multitrack session, so only signals this item has are connected.
    if (model::WaveDocument *doc = document()) {
        m_itemConnections.append(connect(doc, &model::WaveDocument::changed, this, [this](const model::WaveChange &change) {
            if (m_built)
                documentChanged(change);
            refreshCommands();
        }));
        if (model::WaveSelection *selection = waveSelection())
            m_itemConnections.append(connect(selection, &model::WaveSelection::changed, this, selectionMoved));
    }
    if (model::Session *multitrack = sessionModel()) {
        m_itemConnections.append(connect(multitrack, &model::Session::changed, this, [this](const model::SessionChange &change) {
            if (m_built)
                sessionChanged(change);
            refreshCommands();
        }));
        if (model::SessionSelection *selection = sessionSelection()) {
            using Selection = model::SessionSelection;
            // A braced list needs elements of one type, which these signals share;
            // activeTrackChanged is connected on its own below.
            for (auto signal : {&Selection::clipsChanged, &Selection::tracksChanged, &Selection::timeRangeChanged})
                m_itemConnections.append(connect(selection, signal, this, selectionMoved));
            m_itemConnections.append(connect(selection, &Selection::activeTrackChanged, this, selectionMoved));
        }
    }
    // Comes after the connections, so a change made during the refresh already reaches the hooks.
    if (m_built)
        followItem();
    refreshCommands();
}

// Runs after the first build and again at each setActiveItem, so connectServices has to bear
// repeated calls.
void PanelBase::followItem()
{
    connectServices();
    refresh();
}

// The show action leads the list, so even a panel without commands of its own can be opened from
// the Window menu.
QList<PanelMenuEntry> PanelBase::menuEntries()
{
    return QList<PanelMenuEntry>{{QStringLiteral("Window"), QString(), m_showAction}} + m_commands.menuEntries();
}

// Only observes: the events of the content and of the UI state go on to the base filter, which
// does not stop them.
bool PanelBase::eventFilter(QObject *watched, QEvent *event)
{
    // A layout request means the rows may need another width, so the content's minimum is worked
    // out again.
    if (watched && watched == m_contentWidget && event->type() == QEvent::LayoutRequest)
        keepContentWhole();
    if (watched && watched == m_services.uiState) {
        const QByteArray name = bus::changedName(event);
        // Names that do not begin with "cv." are passed over, so other events on the UI state
        // cause no refresh.
        if (name.startsWith("cv."))
            uiStateChanged(name);
    }
    return QObject::eventFilter(watched, event);
}

void PanelBase::showSelf()
{
    showPanel(m_id);
}

// This hook and the ones for the session, the selection and the item's state answer a change with
// refresh(), without looking at what changed.
void PanelBase::documentChanged(const model::WaveChange &)
{
    refresh();
}

void PanelBase::sessionChanged(const model::SessionChange &)
{
    refresh();
}

void PanelBase::selectionChanged()
{
    refresh();
}

void PanelBase::itemStateChanged()
{
    refresh();
}

// The time format arrives under two names, the property's and the plain "timeFormat" sent by
// attach. Unlike the item's hooks this one is also called before the content exists, so it checks
// m_built itself.
void PanelBase::onUiStateChanged(const QByteArray &key)
{
    if (m_built && (bus::timeFormat.is(key) || key == "timeFormat"))
        refresh();
}

// Puts the panel's id before the command's: "clear" in a panel "history" becomes
// "panels.history.clear". An id given straight to addCommand stays as it is.
QAction *PanelBase::makeAction(Command command)
{
    command.id = QStringLiteral("panels.%1.%2").arg(m_id, command.id);
    return addCommand(command);
}

// Only fills in a row; no action comes of it until the row goes through makeAction or addCommand.
Command PanelBase::command(const QString &id, const QString &text, const QString &menu, std::function<void()> handler,
                           std::function<bool(const CommandContext &)> enabledWhen)
{
    Command row;
    row.id = id;
    row.text = text;
    row.menu = menu;
    row.handler = std::move(handler);
    row.enabledWhen = std::move(enabledWhen);
    return row;
}

QAction *PanelBase::addCommand(const Command &command)
{
    // A copy, because the handler is replaced by one that builds the content first; a row without
    // a handler keeps none.
    Command row = command;
    // A handler may read the panel's controls: they are built before it runs.
    if (row.handler)
        row.handler = [this, handler = std::move(row.handler)] {
            ensureContent();
            handler();
        };
    return m_commands.add(row);
}

void PanelBase::addMenuSeparator(const QString &menu, const QString &submenu)
{
    m_commands.add(Command::separator(menu, false, submenu));
}

void PanelBase::refreshCommands()
{
    // Once there was content and it is gone, the rules are not asked again, as they may read its
    // controls. Before the first build m_hadContent is false and the rules do run, so they must
    // manage without controls.
    if (m_hadContent && !m_contentWidget)
        return;
    m_commands.refresh(CommandContext::of(m_services.session));
}

void PanelBase::setContentWidget(QWidget *widget)
{
    m_panelWidget = widget;
    m_contentWidget = widget;
    // Null clears both pointers but leaves the flags, so after earlier content refreshCommands
    // does nothing.
    if (!widget)
        return;
    m_hadContent = true;
    // From here on the hooks may run, even while createContent is still at work, so the controls
    // they read must exist before the content is handed over.
    m_built = true;
    widget->setObjectName(QStringLiteral("panelWidget.") + m_id);
    // Read once, before keepContentWhole overwrites the widget's minimum: a widget that asks 80
    // gets a floor of 120, one that asks 200 keeps 200. Read later, a widened minimum would pass
    // for the floor.
    m_contentFloor = std::max(minimumContentWidth, widget->minimumWidth());
    widget->installEventFilter(this);
    keepContentWhole();
}

// With a floor of 120 and a layout that asks 180 the minimum is 180; when the layout later asks
// 100 it falls back to 120.
void PanelBase::keepContentWhole()
{
    // A minimum of our own stands in for the one the content's layout asks: raised to 120
    // pixels alone, it let a narrow column squeeze the rows (cut buttons and labels) where the
    // scroll area around them should scroll. Each change of the layout may ask for more.
    if (QWidget *content = m_contentWidget)
        content->setMinimumWidth(std::max(m_contentFloor, content->minimumSizeHint().width()));
}

void PanelBase::wrapContentInScrollArea()
{
    // Returns when no content is set and when the outer widget is a scroll area already, so a
    // second call does not wrap twice.
    if (!m_panelWidget || qobject_cast<QScrollArea *>(m_panelWidget.data()))
        return;
    // The "panelWidget." name passes to the scroll area, now the outer widget. m_contentWidget
    // stays the inner one, whose minimum width keepContentWhole goes on setting.
    m_contentWidget->setObjectName(QStringLiteral("panelContent.") + m_id);
    m_panelWidget = makeScrollArea(m_contentWidget, QStringLiteral("panelWidget.") + m_id);
}

void PanelBase::addFlyoutSeparator()
{
    if (m_flyoutMenu)
        m_flyoutMenu->addSeparator();
}

QToolButton *PanelBase::makeFlyoutButton(QWidget *parent)
{
    QToolButton *button = makeToolButton(QStringLiteral("more"), QStringLiteral("..."), tr("Panel menu"),
                                         QStringLiteral("flyoutButton.") + m_id, parent);
    connect(button, &QToolButton::clicked, this, [this, button] {
        // The point (0, height) is the button's lower left corner, so the menu is opened there.
        execMenu(m_flyoutMenu, button->mapToGlobal(QPoint(0, button->height())));
    });
    return button;
}

services::Preferences *PanelBase::preferences() const
{
    return m_services.session ? m_services.session->preferences() : nullptr;
}

// The cast gives null for no item as well as for an item of another kind; document() and
// waveSelection() pass that null on.
services::WaveItem *PanelBase::waveItem() const
{
    return qobject_cast<services::WaveItem *>(m_activeItem.data());
}

services::SessionItem *PanelBase::sessionItem() const
{
    return qobject_cast<services::SessionItem *>(m_activeItem.data());
}

model::WaveDocument *PanelBase::document() const
{
    services::WaveItem *item = waveItem();
    return item ? item->document() : nullptr;
}

model::WaveSelection *PanelBase::waveSelection() const
{
    services::WaveItem *item = waveItem();
    return item ? item->selection() : nullptr;
}

model::Session *PanelBase::sessionModel() const
{
    services::SessionItem *item = sessionItem();
    return item ? item->session() : nullptr;
}

model::SessionSelection *PanelBase::sessionSelection() const
{
    services::SessionItem *item = sessionItem();
    return item ? item->selection() : nullptr;
}

// No active item counts as not busy.
bool PanelBase::isItemBusy() const
{
    return m_activeItem && m_activeItem->isBusy();
}

// Does not build the content: without a window the result is null until the panel has its widget.
QWidget *PanelBase::dialogParent() const
{
    return m_services.window ? m_services.window : m_panelWidget.data();
}

int PanelBase::sampleRate() const
{
    if (model::WaveDocument *doc = document())
        return doc->sampleRate();
    if (model::Session *multitrack = sessionModel())
        return multitrack->data()->settings.sampleRate;
    return fallbackSampleRate;
}

// Takes the first tempo event alone, so later tempo changes in the session do not affect the times
// shown here. Without a multitrack session or any event the defaults of core::Tempo stand.
core::Tempo PanelBase::tempo() const
{
    core::Tempo tempo;
    model::Session *multitrack = sessionModel();
    if (!multitrack)
        return tempo;
    // Holding the shared pointer keeps this data alive while `first` refers into it.
    const std::shared_ptr<const model::SessionData> data = multitrack->data();
    if (!data->settings.tempo.isEmpty()) {
        const model::TempoEvent &first = data->settings.tempo.first();
        tempo.bpm = first.bpm;
        tempo.beatsPerBar = first.beatsPerBar;
        tempo.beatUnit = first.beatUnit;
    }
    return tempo;
}

int PanelBase::timeFormat() const
{
    return m_services.timeFormat();
}

QString PanelBase::formatTime(qint64 frames) const
{
    return core::formatTime(frames, sampleRate(), core::TimeFormat(timeFormat()), tempo());
}

// Uses the same rate, format and tempo as formatTime, so a text the panel has shown is read in the
// terms it was written in.
qint64 PanelBase::parseTime(const QString &text, qint64 fallback, bool *ok) const
{
    return core::parseTime(text, sampleRate(), core::TimeFormat(timeFormat()), tempo(), fallback, ok);
}

// An empty text is dropped, so reportResult shows nothing for a result without a message.
void PanelBase::showMessage(const QString &text)
{
    if (m_services.showMessage && !text.isEmpty())
        m_services.showMessage(text);
}

void PanelBase::reportResult(const services::OpResult &result)
{
    showMessage(result.message);
}

// The callback is optional: services that bring none make this call do nothing, as with showPanel.
void PanelBase::openDialog(const QString &id)
{
    if (m_services.openDialog)
        m_services.openDialog(id);
}

void PanelBase::showPanel(const QString &id)
{
    if (m_services.showPanel)
        m_services.showPanel(id);
}

// Hands the outcome of one operation to `done`, once. It must be called before the end is
// announced, since an end that has already passed is not looked up; without a session or a `done`
// nothing happens.
void PanelBase::watchOperation(int operationId, std::function<void(const services::OpResult &)> done)
{
    services::Session *session = m_services.session;
    if (!session || !done)
        return;
    // Id 0 leaves no end to wait for: `done` gets the session's last result at once, before this
    // function returns.
    if (operationId == 0) {
        done(session->lastResult());
        return;
    }
    // The lambda needs the handle that connect returns only after taking the lambda, so both share
    // it on the heap and the assignment fills it in.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(session, &services::Session::operationFinished, this,
                          [connection, operationId, done = std::move(done)](int id, const services::OpResult &result) {
                              // The ends of other operations pass by and leave the connection in
                              // place.
                              if (id != operationId)
                                  return;
                              // Disconnected first: `done` may start and watch another operation.
                              QObject::disconnect(*connection);
                              done(result);
                          });
}

} // namespace cv::ui::panels
