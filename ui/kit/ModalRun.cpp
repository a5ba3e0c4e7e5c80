#include "ui/kit/ModalRun.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace cv::ui {

namespace {

int openRuns = 0;

QList<QPointer<QWidget>> &retired()
{
    static QList<QPointer<QWidget>> widgets;
    return widgets;
}

void releaseRetired();

// Popups and modal windows shown without a ModalRun (a combo box's list, a plain exec())
// give no sign when they close; while something waits for them, look again now and then.
void checkLater()
{
    QTimer::singleShot(100, qApp, [] {
        if (!retired().isEmpty())
            releaseRetired();
    });
}

void releaseRetired()
{
    if (ModalRun::active()) {
        checkLater();
        return;
    }
    // deleteLater() from here runs only after the caller's own handler has returned.
    const QList<QPointer<QWidget>> widgets = std::exchange(retired(), {});
    for (const QPointer<QWidget> &widget : widgets)
        if (widget)
            widget->deleteLater();
}

} // namespace

ModalRun::ModalRun()
{
    ++openRuns;
}

ModalRun::~ModalRun()
{
    if (--openRuns == 0 && !retired().isEmpty())
        releaseRetired();
}

bool ModalRun::active()
{
    return openRuns > 0 || QApplication::activePopupWidget() || QApplication::activeModalWidget();
}

void retireWidget(QWidget *widget)
{
    if (!widget)
        return;
    // A popup the widget opened served the view that is going: it closes, and its exec()
    // returns to a widget that is still there.
    const auto ownedByWidget = [widget](const QWidget *popup) {
        for (QWidget *owner = popup->parentWidget(); owner; owner = owner->parentWidget())
            if (owner == widget)
                return true;
        return false;
    };
    for (QWidget *closed = nullptr; QWidget *popup = QApplication::activePopupWidget(); closed = popup) {
        if (popup == closed || !ownedByWidget(popup))
            break;
        popup->close();
    }
    widget->hide();
    if (!ModalRun::active()) {
        widget->deleteLater();
        return;
    }
    const bool first = retired().isEmpty();
    retired().append(widget);
    if (first)
        checkLater();
}

} // namespace cv::ui
