/*
 * Sends the wheel turns of unfocused spin boxes and combo boxes to the scroll area around them.
 * install() hangs one filter on the application, and eventFilter() acts on two events of such
 * boxes. At Polish it replaces wheel focus with strong focus; at Wheel it lets the box keep the
 * turn or sends a copy to the area's viewport.
 */
#include "ui/kit/ScrollWheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

namespace cv::ui {

namespace {

bool isValueBox(const QObject *object)
{
    return qobject_cast<const QAbstractSpinBox *>(object) || qobject_cast<const QComboBox *>(object);
}

QAbstractScrollArea *scrollAreaAround(const QWidget *widget)
{
    for (QWidget *parent = widget->parentWidget(); parent && !parent->isWindow(); parent = parent->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(parent))
            return area;
    return nullptr;
}

} // namespace

void ScrollWheelGuard::install()
{
    // The application object must exist before this call, or nothing is installed. The guard
    // becomes its child, which is how a later call finds it and how it gets deleted.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->findChild<ScrollWheelGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new ScrollWheelGuard(app));
}

bool ScrollWheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Polish && isValueBox(watched)) {
        auto *box = static_cast<QWidget *>(watched);
        if (box->focusPolicy() == Qt::WheelFocus)
            box->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (event->type() != QEvent::Wheel || !isValueBox(watched))
        return false;
    auto *box = static_cast<QWidget *>(watched);
    // A focused box, or one with no scroll area below its window, handles the wheel itself.
    QAbstractScrollArea *area = box->hasFocus() ? nullptr : scrollAreaAround(box);
    if (!area)
        return false;
    // Sent on to the area's viewport rather than left to propagate: a wheel event that did
    // not come from the system (a test's, another widget's) never propagates to parents.
    const auto *wheel = static_cast<QWheelEvent *>(event);
    QWidget *viewport = area->viewport();
    QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                          wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                          wheel->phase(), wheel->inverted(), wheel->source());
    QCoreApplication::sendEvent(viewport, &forwarded);
    // Without accept(), a turn from the system would go on to the box's parents and scroll the
    // area a second time.
    event->accept();
    return true;
}

} // namespace cv::ui
