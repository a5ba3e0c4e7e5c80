/*
 * Builds the central area, a bar with view buttons and item tabs above a stack of pages, and keeps
 * it in step with the active item. A tab change sets the session's active item;
 * onActiveItemChanged then rewires the item's signals, sets the view that fits its kind and
 * refreshes the title, status, commands and page. updateCentralView is where the visible page is
 * chosen, from the active view and whether items are open. m_tabSyncing and m_closing keep the tab
 * handler from acting on changes the window makes itself.
 */
#include "ui/shell/MainWindow.h"

#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"
#include "ui/kit/UiState.h"

#include <QAction>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace cv::ui {

namespace {

QToolButton *viewButton(QWidget *parent, const QString &name, const QString &icon, const QString &text, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(Theme::icon(icon));
    button->setText(text);
    button->setToolTip(tip);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setAutoRaise(true);
    // Without focus of its own, the button leaves the keyboard with the editor when it is clicked.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleName(text);
    return button;
}

// The central pages, asking only for the room the page in view needs: a hidden page's
// minimum (the multitrack page's tempo and zoom bar) would otherwise narrow the dock columns
// around the start page and the waveform editor.
class ViewStack : public QStackedWidget
{
public:
    explicit ViewStack(QWidget *parent) : QStackedWidget(parent)
    {
        // Layouts cache size hints, so a page change must announce that the hint below has
        // changed.
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }

    // QStackedWidget would report the largest minimum among all its pages. Here the current page
    // alone counts, including a minimum size set on it explicitly; with no page the base class
    // answers.
    QSize minimumSizeHint() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->minimumSizeHint().expandedTo(page->minimumSize()) : QStackedWidget::minimumSizeHint();
    }
};

// The open items' tabs: a tab squeezed by many others keeps enough of its name to be told
// apart (its start, its end and the modified mark, elided in the middle); past that the bar
// scrolls instead of shrinking the tabs to a letter or two.
class ItemTabBar : public QTabBar
{
public:
    static constexpr int kLeastCharacters = 16;

    explicit ItemTabBar(QWidget *parent) : QTabBar(parent) {}

protected:
    // Takes from the full tab width just the text beyond 16 average characters, so icon, padding
    // and close button keep their room. With 7 pixels per character the text keeps 112: a 240
    // pixel tab with 200 pixels of text may shrink to 240 - 88 = 152. A name of 80 pixels is under
    // the limit, and its tab does not shrink at all.
    QSize minimumTabSizeHint(int index) const override
    {
        const QSize whole = tabSizeHint(index);
        const int text = fontMetrics().horizontalAdvance(tabText(index));
        const int least = fontMetrics().averageCharWidth() * kLeastCharacters;
        return QSize(whole.width() - std::max(0, text - least), whole.height());
    }
};

} // namespace

void MainWindow::buildCentralViews()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("shell.central"));
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    auto *bar = new QWidget(central);
    bar->setObjectName(QStringLiteral("shell.viewBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 0);
    barLayout->setSpacing(2);

    m_waveformButton = viewButton(bar, QStringLiteral("shell.viewWaveform"), QStringLiteral("waveform"), tr("Waveform"),
                                  tr("Waveform editor (9)"));
    m_multitrackButton = viewButton(bar, QStringLiteral("shell.viewMultitrack"), QStringLiteral("multitrack"),
                                    tr("Multitrack"), tr("Multitrack editor (0)"));
    // A click has already toggled the checkable button by the time this runs. setView ends in
    // updateCentralView, which sets both buttons from the active view, so clicking the button of
    // the current view does not leave it unchecked.
    connect(m_waveformButton, &QToolButton::clicked, this, [this] { setView(UiState::Waveform); });
    connect(m_multitrackButton, &QToolButton::clicked, this, [this] { setView(UiState::Multitrack); });
    barLayout->addWidget(m_waveformButton);
    barLayout->addWidget(m_multitrackButton);
    barLayout->addSpacing(8);

    m_itemTabs = new ItemTabBar(bar);
    m_itemTabs->setObjectName(QStringLiteral("shell.itemTabs"));
    m_itemTabs->setDocumentMode(true);
    m_itemTabs->setTabsClosable(true);
    m_itemTabs->setMovable(false);
    m_itemTabs->setExpanding(false);
    m_itemTabs->setElideMode(Qt::ElideMiddle);
    m_itemTabs->setUsesScrollButtons(true);
    m_itemTabs->setFocusPolicy(Qt::NoFocus);
    // Middle clicks on tabs have no signal in QTabBar, so they are caught in eventFilter.
    m_itemTabs->installEventFilter(this);
    connect(m_itemTabs, &QTabBar::currentChanged, this, [this](int index) {
        // onActiveItemChanged moves the current tab too; the flag keeps that from being taken for
        // a choice by the user and sent back to the session.
        if (m_tabSyncing || m_closing)
            return;
        if (services::OpenItem *item = itemAtTab(index))
            m_session->setActiveItem(item);
    });
    connect(m_itemTabs, &QTabBar::tabCloseRequested, this, &MainWindow::closeTabLater);
    barLayout->addWidget(m_itemTabs, 1);
    centralLayout->addWidget(bar);

    m_views = new ViewStack(central);
    m_views->setObjectName(QStringLiteral("shell.views"));
    // Must come before the next line, as it creates m_startPage. The page goes in first, which
    // makes it the stack's initial page.
    buildStartPage();
    m_views->addWidget(m_startPage);
    // The panels own the choice of widget; the window just puts it in the stack. If a panel is not
    // there, its view pointer is not set here, and updateCentralView falls back to the start page.
    if (IPanel *editor = hasPanel(QStringLiteral("editor"))) {
        m_waveformView = editor->widget();
        m_views->addWidget(m_waveformView);
    }
    if (IPanel *multitrack = hasPanel(QStringLiteral("multitrack"))) {
        m_multitrackView = multitrack->widget();
        m_views->addWidget(m_multitrackView);
    }
    centralLayout->addWidget(m_views, 1);
    setCentralWidget(central);
}

void MainWindow::closeTabLater(int index)
{
    // The index is turned into an item at once, because tab positions can shift before the timer
    // fires. The QPointer becomes null if the item is deleted in the meantime, and the deferred
    // call then does nothing.
    QPointer<services::OpenItem> item = itemAtTab(index);
    if (!item)
        return;
    // Never inside the tab bar's own signal: the tab goes away with the item.
    QTimer::singleShot(0, this, [this, item] {
        if (item && !m_closing)
            closeItem(item);
    });
}

void MainWindow::updateCentralView()
{
    if (m_closing || !m_views)
        return;
    const bool multitrack = m_uiState->activeView() == UiState::Multitrack;
    QWidget *wanted = m_startPage;
    // Without open items the start page wins whatever the active view is. With items open, the
    // view decides, even if none of them is of that view's kind.
    if (!m_session->items().isEmpty())
        wanted = multitrack ? m_multitrackView : m_waveformView;
    if (!wanted)
        wanted = m_startPage;
    if (m_views->currentWidget() != wanted)
        m_views->setCurrentWidget(wanted);
    // Buttons and menu actions show the chosen view, not the visible page, so one of them stays
    // checked on the start page too.
    m_waveformButton->setChecked(!multitrack);
    m_multitrackButton->setChecked(multitrack);
    if (QAction *action = findAction(QStringLiteral("app.viewWaveform")))
        action->setChecked(!multitrack);
    if (QAction *action = findAction(QStringLiteral("app.viewMultitrack")))
        action->setChecked(multitrack);
    // The recent list may have changed while another page was showing, so it is filled again each
    // time the start page is wanted.
    if (wanted == m_startPage)
        refreshRecentList();
}

void MainWindow::setView(UiState::View view)
{
    const bool multitrack = view == UiState::Multitrack;
    const services::OpenItem::Kind kind = multitrack ? services::OpenItem::Kind::Session : services::OpenItem::Kind::Wave;
    services::OpenItem *item = multitrack ? m_lastSessionItem.data() : m_lastWaveItem.data();
    // With no remembered item of the wanted kind, any open one will do. The loop does not stop at
    // a match, so the last one in the list is taken.
    if (!item) {
        for (services::OpenItem *open : m_session->items())
            if (open->kind() == kind)
                item = open;
    }
    // If there is nothing to switch to, or the item is already active, no change of item would
    // bring the view along, so it is set directly. Otherwise the item is made active, and
    // onActiveItemChanged picks the view from its kind.
    if (!item || item == m_session->activeItem())
        m_uiState->setActiveView(multitrack ? UiState::Multitrack : UiState::Waveform);
    else
        m_session->setActiveItem(item);
    updateCentralView();
}

// Disconnects the previous item first, so that its later changes no longer refresh the window on
// behalf of the new one. m_activeItem must be set before the refreshes at the end, since the title
// and status are read from it. A null item is valid: it leaves the connection list empty, and the
// title shows just the product name.
void MainWindow::onActiveItemChanged(services::OpenItem *item)
{
    if (m_closing)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
    m_activeItem = item;
    if (item) {
        // Capturing the raw pointer holds because the item is also the sender: Qt drops these
        // connections when it is destroyed.
        auto titleAndTab = [this, item] {
            updateWindowTitle();
            refreshCommandStates();
            updateItemTab(item);
        };
        m_itemConnections.append(connect(item, &services::OpenItem::modifiedChanged, this, titleAndTab));
        m_itemConnections.append(connect(item, &services::OpenItem::filePathChanged, this, titleAndTab));
        m_itemConnections.append(connect(item, &services::OpenItem::busyChanged, this, [this] {
            refreshCommandStates();
            refreshUndoRedo();
        }));
        if (auto *wave = qobject_cast<services::WaveItem *>(item)) {
            // Remembered per kind, so that setView can return to the wave or session last used.
            m_lastWaveItem = item;
            m_itemConnections.append(
                connect(wave->document(), &model::WaveDocument::undoStateChanged, this, &MainWindow::refreshUndoRedo));
            m_itemConnections.append(connect(wave->document(), &model::WaveDocument::changed, this, [this] {
                updateStatus();
                refreshCommandStates();
            }));
            m_itemConnections.append(connect(wave->selection(), &model::WaveSelection::changed, this, &MainWindow::refreshCommandStates));
        } else if (auto *session = qobject_cast<services::SessionItem *>(item)) {
            m_lastSessionItem = item;
            m_itemConnections.append(
                connect(session->session(), &model::Session::undoStateChanged, this, &MainWindow::refreshUndoRedo));
            m_itemConnections.append(connect(session->session(), &model::Session::changed, this, [this] {
                updateStatus();
                refreshCommandStates();
                updateWindowTitle();
            }));
            m_itemConnections.append(
                connect(session->selection(), &model::SessionSelection::clipsChanged, this, &MainWindow::refreshCommandStates));
        }
        // Set before updateCentralView runs below, which reads the active view to choose the page.
        m_uiState->setActiveView(item->kind() == services::OpenItem::Kind::Session ? UiState::Multitrack : UiState::Waveform);
    }
    if (m_itemTabs) {
        m_tabSyncing = true;
        m_itemTabs->setCurrentIndex(tabIndexOf(item));
        m_tabSyncing = false;
    }
    updateWindowTitle();
    refreshUndoRedo();
    refreshCommandStates();
    updateStatus();
    updateCentralView();
    refreshWindowItems();
}

// Names the page in view by comparing widgets, so it gives "start" whenever the start page is
// showing, whatever the active view says. The null test on current matters: without it, a missing
// stack page would match a view pointer that is null as well.
QString MainWindow::currentViewName() const
{
    QWidget *current = m_views ? m_views->currentWidget() : nullptr;
    if (current && current == m_waveformView)
        return QStringLiteral("editor");
    if (current && current == m_multitrackView)
        return QStringLiteral("multitrack");
    return QStringLiteral("start");
}

} // namespace cv::ui
