/*
 * Draws a dock widget's title bar with its own close button in place of the standard one. The
 * title is not stored: paintEvent reads it from the dock, and a title change merely asks for a
 * repaint. The active and collapsed flags drive the look and the height, and mouse events are left
 * to the dock so that it can still be dragged.
 */
#include "ui/shell/DockTitleBar.h"

#include "ui/kit/Theme.h"
#include "ui/panels/framework/MenuText.h"

#include <QDockWidget>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace cv::ui {

// The dock is the parent, so it outlives the bar and m_dock stays valid for painting.
DockTitleBar::DockTitleBar(QDockWidget *dock)
    : QWidget(dock)
    , m_dock(dock)
    , m_closeButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("dockTitleBar"));
    setFixedHeight(barHeight);
    // Stops a right click here from reaching the main window, which would answer with its own menu
    // of docks and toolbars.
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 2, 1);
    layout->setSpacing(4);
    layout->addStretch(1);
    m_closeButton->setObjectName(QStringLiteral("dockClose"));
    m_closeButton->setAutoRaise(true);
    // A click on the button leaves the keyboard focus where it was.
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    m_closeButton->setIcon(Theme::icon(QStringLiteral("close")));
    m_closeButton->setIconSize(QSize(10, 10));
    m_closeButton->setFixedSize(16, 16);
    m_closeButton->setToolTip(tr("Close panel"));
    layout->addWidget(m_closeButton);
    // Closing hides the dock; the panel stays and comes back with its command.
    connect(m_closeButton, &QToolButton::clicked, dock, &QDockWidget::close);
    connect(dock, &QDockWidget::windowTitleChanged, this, qOverload<>(&QWidget::update));
    Theme::updateOnChange(this);
}

void DockTitleBar::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

// Collapsing sets the height to 0 rather than hiding the bar, so it remains the dock's title bar
// widget.
void DockTitleBar::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    setFixedHeight(collapsed ? 0 : barHeight);
    m_closeButton->setVisible(!collapsed);
}

// Has to agree with the fixed height set by setCollapsed, so that the dock's layout reserves no
// room for a collapsed bar.
QSize DockTitleBar::sizeHint() const
{
    return {QWidget::sizeHint().width(), m_collapsed ? 0 : barHeight};
}

QRect DockTitleBar::textRect() const
{
    // Starts at the left margin of 8 and ends 4 pixels before the button. In a bar 200 wide the
    // button is at x = 182, so the text gets 170 pixels, from 8 up to 178. A bar too narrow for
    // that gives width 0, not a negative one, and the last row is left to the border line.
    return QRect(8, 0, std::max(0, m_closeButton->x() - 12), height() - 1);
}

void DockTitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::panelHeader));
    painter.setPen(Theme::color(Theme::border));
    painter.drawLine(0, height() - 1, width(), height() - 1);
    // Painted after the background, which would otherwise cover the accent strip.
    if (m_active)
        painter.fillRect(QRect(0, 0, width(), 2), Theme::color(Theme::accent));
    painter.setFont(Theme::font());
    painter.setPen(Theme::color(m_active ? Theme::textBright : Theme::textDim));
    const QRect area = textRect();
    // Dock titles carry doubled ampersands so that their menu entries show one.
    const QString title = stripMnemonic(m_dock->windowTitle());
    // Shortened after the mnemonic marks are removed, so the measured text is the text drawn.
    const QString shown = painter.fontMetrics().elidedText(title, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// Ignored, so the dock receives them and handles them as on its own title area.
void DockTitleBar::mousePressEvent(QMouseEvent *event)
{
    event->ignore();
}

void DockTitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    event->ignore();
}

// On a dock that can float, a double click on the title switches between docked and floating, so
// this event is passed on too.
void DockTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->ignore();
}

void DockTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore();
}

} // namespace cv::ui
