#include "ui/shell/ToolWindowKeys.h"

#include "ui/panels/framework/Command.h"
#include "ui/shell/CommandStates.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ShortcutRegistry.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>

#include <algorithm>

namespace cv::ui {

ToolWindowKeys::ToolWindowKeys(MainWindow &window, const ShortcutRegistry &registry)
    : QObject(&window)
    , m_window(window)
    , m_registry(registry)
{
    qApp->installEventFilter(this);
}

bool ToolWindowKeys::isWindowOfItsOwn(const QWidget *window) const
{
    // Qt lends the window's keys to its tool windows only.
    if (!window || window == &m_window || window->windowType() != Qt::Tool || !window->parentWidget()
        || window->parentWidget()->window() != &m_window)
        return false;
    // Panels dragged out together float in a window that holds them.
    return !qobject_cast<const QDockWidget *>(window)
           && !window->findChild<QDockWidget *>();
}

bool ToolWindowKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()
        && isWindowOfItsOwn(static_cast<QWidget *>(watched)->window())
        && staysWithTheMainWindow(*static_cast<QKeyEvent *>(event))) {
        // Overridden, the key comes to the focused control as a key press.
        event->accept();
        return true;
    }
    // A key no control of the window took comes to the window itself: when it is the key of a
    // command that acts there but is off, the user is told why, where they typed it.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->isWindow() && isWindowOfItsOwn(static_cast<QWidget *>(watched))) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
        const QString reason = m_window.commandStates() ? m_window.commandStates()->refusalForKey(pressed, true)
                                                        : QString();
        if (!reason.isEmpty()) {
            m_window.tellRefusal(reason, static_cast<QWidget *>(watched));
            key->accept();
            return true;
        }
    }
    // Qt matches a key in more spellings than the comparison above (a shifted symbol as the
    // symbol): a command reached through one of those still does not run.
    if (event->type() == QEvent::Shortcut) {
        const auto *action = qobject_cast<const QAction *>(watched);
        if (action && !actsInToolWindows(action) && isWindowOfItsOwn(QApplication::activeWindow())
            && isCommand(action))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool ToolWindowKeys::staysWithTheMainWindow(const QKeyEvent &key) const
{
    const QKeyCombination pressed = key.keyCombination();
    // A keypad key runs the command of the key it carries: "0" on the keypad is "0".
    const QKeyCombination unpadded(pressed.keyboardModifiers() & ~Qt::KeypadModifier, pressed.key());
    const QList<ShortcutRegistry::Entry> &entries = m_registry.entries();
    return std::any_of(entries.begin(), entries.end(), [&](const ShortcutRegistry::Entry &entry) {
        if (!entry.action || actsInToolWindows(entry.action))
            return false;
        const QList<QKeySequence> keys = entry.action->shortcuts();
        // The first key of a sequence of several starts it.
        return std::any_of(keys.begin(), keys.end(), [&](const QKeySequence &sequence) {
            return !sequence.isEmpty() && (sequence[0] == pressed || sequence[0] == unpadded);
        });
    });
}

bool ToolWindowKeys::isCommand(const QAction *action) const
{
    const QList<ShortcutRegistry::Entry> &entries = m_registry.entries();
    return std::any_of(entries.begin(), entries.end(),
                       [action](const ShortcutRegistry::Entry &entry) { return entry.action == action; });
}

} // namespace cv::ui
