#include "ui/shell/WindowStacking.h"

#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QDockWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace cv::ui {

WindowStacking::WindowStacking(MainWindow &window)
    : QObject(&window)
    , m_window(window)
{
    // The focus coming to the main window is how a raise of it by the user or the window
    // manager shows here; the focus going to one of its own windows is that window being used.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focused) {
        if (!m_window.isClosing())
            noteFocus(focused);
    });
    qApp->installEventFilter(this);
}

bool WindowStacking::eventFilter(QObject *watched, QEvent *event)
{
    // Shown by the program rather than mapped again by the window manager (a restore): the user
    // just opened it.
    if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType() && !m_window.isClosing()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && isOwnWindow(widget))
            noteUsed(widget);
    }
    return QObject::eventFilter(watched, event);
}

void WindowStacking::holdFloatingPanels()
{
    for (QDockWidget *dock : m_window.findChildren<QDockWidget *>(Qt::FindDirectChildrenOnly)) {
        if (dock->isFloating() && !dock->isHidden() && !m_held.contains(dock)) {
            dock->hide();
            m_held.append(dock);
        }
    }
}

void WindowStacking::releaseFloatingPanels()
{
    const QList<QPointer<QDockWidget>> held = std::exchange(m_held, {});
    for (const QPointer<QDockWidget> &dock : held)
        if (dock && dock->isFloating() && dock->isHidden())
            dock->show();
}

void WindowStacking::windowMapped()
{
    if (m_window.isClosing())
        return;
    releaseFloatingPanels();
    raiseOwnWindows();
}

bool WindowStacking::isOwnWindow(const QWidget *widget) const
{
    const Qt::WindowType type = widget->windowType();
    return widget != &m_window && (type == Qt::Tool || type == Qt::Dialog) && widget->parentWidget()
           && widget->parentWidget()->window() == &m_window;
}

QList<QWidget *> WindowStacking::ownWindows() const
{
    QList<QWidget *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !widget->isMinimized() && isOwnWindow(widget))
            windows.append(widget);
    }
    return windows;
}

QList<QWidget *> WindowStacking::stackingOrder()
{
    m_used.removeAll(nullptr);
    // Windows never used keep below the used ones, panels lowest: they were there first.
    const auto rank = [this](QWidget *widget) {
        const qsizetype used = m_used.indexOf(widget);
        if (used >= 0)
            return used;
        return qobject_cast<QDockWidget *>(widget) ? qsizetype(-2) : qsizetype(-1);
    };
    QList<QWidget *> windows = ownWindows();
    std::stable_sort(windows.begin(), windows.end(), [&rank](QWidget *a, QWidget *b) { return rank(a) < rank(b); });
    return windows;
}

void WindowStacking::raiseOwnWindows()
{
    if (m_window.isClosing())
        return;
    for (QWidget *widget : stackingOrder())
        widget->raise();
}

void WindowStacking::noteFocus(QWindow *focused)
{
    if (!focused)
        return;
    if (focused == m_window.windowHandle()) {
        raiseOwnWindows();
        return;
    }
    const QList<QWidget *> windows = ownWindows();
    const auto found = std::find_if(windows.cbegin(), windows.cend(),
                                    [focused](QWidget *widget) { return widget->windowHandle() == focused; });
    if (found != windows.cend())
        noteUsed(*found);
}

void WindowStacking::noteUsed(QWidget *window)
{
    m_used.removeAll(nullptr);
    m_used.removeAll(window);
    m_used.append(window);
}

} // namespace cv::ui
