#include "ui/shell/ValueFieldKeys.h"

#include "ui/kit/SharedNames.h"
#include "ui/shell/MainViewFocus.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QSpinBox>

namespace cv::ui {

namespace {

bool endsTheField(const QKeyEvent &key)
{
    if (key.modifiers() & ~Qt::KeypadModifier)
        return false;
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Escape;
}

// A spin box does nothing of its own on Escape, and takes the typed text when the keys leave
// it: its text is made its value's again first. Its value is the one last taken, as keyboard
// tracking is off in the program's spin boxes.
void putBackSpinBox(QWidget *field)
{
    if (auto *box = qobject_cast<QSpinBox *>(field))
        box->setValue(box->value());
    else if (auto *doubleBox = qobject_cast<QDoubleSpinBox *>(field))
        doubleBox->setValue(doubleBox->value());
}

} // namespace

ValueFieldKeys::ValueFieldKeys(MainWindow &window, MainViewFocus &focus)
    : QObject(&window)
    , m_window(window)
    , m_focus(focus)
{
    qApp->installEventFilter(this);
}

bool ValueFieldKeys::isWorkspaceWindow(const QWidget *window) const
{
    if (window == &m_window)
        return true;
    // A floating panel, alone or in the window that holds panels dragged out together.
    return window && window->parentWidget() && window->parentWidget()->window() == &m_window
           && (qobject_cast<const QDockWidget *>(window) || window->findChild<QDockWidget *>());
}

bool ValueFieldKeys::isWorkspaceValueField(const QWidget *widget) const
{
    const bool valueField = widget->property(valueFieldProperty).toBool() || qobject_cast<const QSpinBox *>(widget)
                            || qobject_cast<const QDoubleSpinBox *>(widget);
    return valueField && isWorkspaceWindow(widget->window());
}

bool ValueFieldKeys::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    // Once the field has handled its key: the key has gone on to the field's parents, or the
    // next key has come (its release, another key). A key comes to the window first, which
    // hands it to the widget that has the keys by then.
    if (m_pending && (type != QEvent::KeyPress || watched != m_field))
        settle();

    if (type == QEvent::KeyPress && !m_window.isClosing()) {
        auto *widget = qobject_cast<QWidget *>(watched);
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (widget && widget == QApplication::focusWidget() && endsTheField(*key) && isWorkspaceValueField(widget)) {
            if (key->key() == Qt::Key_Escape)
                putBackSpinBox(widget);
            m_pending = true;
            m_field = widget;
            m_fieldWindow = widget->window();
            // A key press that ends where the field took it has no next step to settle at
            // until the next key: the event loop settles it first.
            QMetaObject::invokeMethod(this, &ValueFieldKeys::settle, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ValueFieldKeys::settle()
{
    if (!m_pending)
        return;
    m_pending = false;
    QWidget *window = m_fieldWindow;
    // A dialog the value brought up has the keys, or the window is going.
    if (!window || m_window.isClosing() || QApplication::activeWindow() != window)
        return;
    QWidget *focus = QApplication::focusWidget();
    const bool kept = focus && focus == m_field;
    const bool dropped = !focus || focus == window;
    // An inline editor closed, or a field that hid: Qt has passed the keys on to whatever
    // came next in the window.
    const bool closed = (!m_field || !m_field->isVisible()) && window->isAncestorOf(focus);
    if (!kept && !dropped && !closed)
        return; // the field gave the keys to something of its own: the editor it opened
    if (window != &m_window && focus) {
        // In a floating panel, which has every key of the main window, the field lets them go;
        // the main view has them when the main window is active again.
        focus->clearFocus();
    }
    m_focus.giveToMainView();
}

} // namespace cv::ui
