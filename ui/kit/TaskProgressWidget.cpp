/*
 * Keeps a table of tasks by id and a list of the ids in the order they were added, and draws the
 * summary line and the popup rows from the two. Adding, renaming or removing a task rebuilds the
 * rows and then refreshes the summary, while a progress report changes just its own row, found by
 * object name, before that refresh. Cancel clicks alter no state here: they emit cancelRequested,
 * and the task stays until removeTask() is called.
 */
#include "ui/kit/TaskProgressWidget.h"

#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {

constexpr int barSteps = 1000;
constexpr int summaryTextWidth = 220;
constexpr int popupMinimumWidth = 300;

// A busy bar for an unknown fraction, else thousandths.
void showFraction(QProgressBar *bar, double fraction)
{
    if (fraction < 0) {
        bar->setRange(0, 0);
        return;
    }
    // A bar that was busy still has the range 0 to 0, which would keep it busy, so the range is
    // set again before the value. 0.3337 then becomes 333.7 and is rounded to 334.
    bar->setRange(0, barSteps);
    bar->setValue(int(std::lround(fraction * barSteps)));
}

QToolButton *makeCancelButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(Theme::icon(QStringLiteral("close")));
    button->setIconSize(QSize(12, 12));
    button->setAutoRaise(true);
    return button;
}

} // namespace

TaskProgressWidget::TaskProgressWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);

    m_summaryButton = new QToolButton(this);
    m_summaryButton->setIcon(Theme::icon(QStringLiteral("tasks")));
    m_summaryButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_summaryButton->setAutoRaise(true);
    m_summaryButton->setAccessibleName(tr("Background tasks"));
    connect(m_summaryButton, &QToolButton::clicked, this, &TaskProgressWidget::toggleTaskList);

    m_summaryBar = new QProgressBar(this);
    m_summaryBar->setTextVisible(false);
    m_summaryBar->setFixedSize(110, 8);

    m_cancelButton = makeCancelButton(this);
    m_cancelButton->setToolTip(tr("Cancel this task"));
    m_cancelButton->setAccessibleName(tr("Cancel task"));
    connect(m_cancelButton, &QToolButton::clicked, this, &TaskProgressWidget::cancelSingleTask);

    layout->addWidget(m_summaryButton);
    layout->addWidget(m_summaryBar);
    layout->addWidget(m_cancelButton);

    // Qt::Popup makes the frame a window of its own that closes on a click outside it, yet this
    // widget stays its parent and owner. Its position is therefore given in global coordinates.
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setFrameShape(QFrame::StyledPanel);
    m_popupLayout = new QVBoxLayout(m_popup);
    m_popupLayout->setContentsMargins(8, 8, 8, 8);
    m_popupLayout->setSpacing(8);

    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Has to come last: with no tasks yet it hides this widget and the popup, so the popup must
    // exist by now.
    refreshSummary();
}

void TaskProgressWidget::setTask(const QString &id, const QString &text, bool cancellable)
{
    if (id.isEmpty())
        return;
    // Tested before operator[] below inserts the id. A known id is not appended again, so a
    // renamed task keeps its place in the list.
    if (!m_tasks.contains(id))
        m_order.append(id);
    Task &task = m_tasks[id];
    task.text = text;
    task.cancellable = cancellable;
    rebuildRows();
    refreshSummary();
}

void TaskProgressWidget::setProgress(const QString &id, double fraction, const QString &detail)
{
    auto found = m_tasks.find(id);
    if (found == m_tasks.end())
        return;
    // The stored value is at most 1.0, or exactly -1.0 for unknown: 1.7 becomes 1.0 and -0.2
    // becomes -1.0. The average in refreshSummary() relies on this to stay within the bar's range.
    found->progress = fraction < 0 ? -1.0 : std::min(fraction, 1.0);
    found->detail = detail;
    // The names are those given in addRow(). Updating the row in place spares a rebuild on every
    // progress report.
    if (auto *bar = m_popup->findChild<QProgressBar *>(QStringLiteral("bar:") + id))
        showFraction(bar, found->progress);
    if (auto *label = m_popup->findChild<QLabel *>(QStringLiteral("detail:") + id))
        label->setText(detail);
    refreshSummary();
}

void TaskProgressWidget::removeTask(const QString &id)
{
    if (!m_tasks.remove(id))
        return;
    m_order.removeAll(id);
    rebuildRows();
    refreshSummary();
}

void TaskProgressWidget::rebuildRows()
{
    // takeAt() hands the layout item to the caller, and deleting the item does not delete its
    // widget, so both are disposed of here. The row is detached at once so that findChild() in
    // setProgress() cannot meet the old row instead of the new one. deleteLater() matters because
    // the rebuild may run inside the click of a cancel button in that very row, when the owner
    // removes the task in its cancelRequested slot.
    while (QLayoutItem *item = m_popupLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    for (const QString &id : std::as_const(m_order))
        addRow(id);
    if (m_popup->isVisible())
        m_popup->adjustSize();
}

void TaskProgressWidget::addRow(const QString &id)
{
    // The id must already be in m_tasks, since operator[] would otherwise create an empty task for
    // it.
    const Task &task = m_tasks[id];
    auto *row = new QWidget(m_popup);
    auto *rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(2);

    auto *first = new QHBoxLayout;
    first->addWidget(new ElidedLabel(task.text, row), 1);
    auto *detail = new QLabel(task.detail, row);
    detail->setObjectName(QStringLiteral("detail:") + id);
    detail->setProperty("dim", true);
    first->addWidget(detail);

    auto *second = new QHBoxLayout;
    auto *bar = new QProgressBar(row);
    bar->setObjectName(QStringLiteral("bar:") + id);
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    showFraction(bar, task.progress);
    second->addWidget(bar, 1);
    QToolButton *cancel = makeCancelButton(row);
    cancel->setObjectName(QStringLiteral("cancel:") + id);
    cancel->setToolTip(tr("Cancel %1").arg(task.text));
    cancel->setAccessibleName(tr("Cancel %1").arg(task.text));
    cancel->setVisible(task.cancellable);
    // The id is captured by value, because the connection outlives the list element that the
    // parameter refers to.
    connect(cancel, &QToolButton::clicked, this, [this, id] { emit cancelRequested(id); });
    second->addWidget(cancel);

    rowLayout->addLayout(first);
    rowLayout->addLayout(second);
    m_popupLayout->addWidget(row);
}

void TaskProgressWidget::refreshSummary()
{
    const int n = int(m_order.size());
    setVisible(n > 0);
    if (n == 0) {
        // The popup is a separate window, so hiding this widget would not take it away.
        m_popup->hide();
        return;
    }
    const QString summary = n == 1 ? m_tasks[m_order.first()].text : tr("%n tasks…", nullptr, n);
    // Shortened to a fixed pixel width so that a long title cannot stretch the status bar; the
    // tool tip of a single task holds the full title.
    m_summaryButton->setText(QFontMetrics(Theme::font()).elidedText(summary, Qt::ElideRight, summaryTextWidth));

    if (n == 1) {
        const Task &task = m_tasks[m_order.first()];
        showFraction(m_summaryBar, task.progress);
        m_cancelButton->setVisible(task.cancellable);
        m_summaryButton->setToolTip(task.detail.isEmpty() ? task.text
                                                          : QStringLiteral("%1 - %2").arg(task.text, task.detail));
        return;
    }
    // Tasks of unknown progress count as not begun, so the bar never runs ahead of the work.
    double sum = 0.0;
    bool anyKnown = false;
    for (const Task &task : std::as_const(m_tasks)) {
        if (task.progress >= 0) {
            sum += task.progress;
            anyKnown = true;
        }
    }
    // Divides by the number of tasks, not by those with known progress: 0.5, 1.0 and one unknown
    // give 1.5 / 3 = 0.5. When none is known, -1.0 makes the bar busy.
    showFraction(m_summaryBar, anyKnown ? sum / n : -1.0);
    // With several tasks this button could not tell which one to cancel; each has its own button
    // in the popup.
    m_cancelButton->setVisible(false);
    m_summaryButton->setToolTip(tr("Show all background tasks"));
}

void TaskProgressWidget::toggleTaskList()
{
    if (m_popup->isVisible()) {
        m_popup->hide();
        return;
    }
    if (m_order.isEmpty())
        return;
    m_popup->setMinimumWidth(popupMinimumWidth);
    // Sized before it is placed, because placeTaskList() works out the position from the popup's
    // size.
    m_popup->adjustSize();
    placeTaskList();
    m_popup->show();
    // Some platforms give a popup a frame, known only once it is shown.
    placeTaskList();
}

void TaskProgressWidget::placeTaskList()
{
    // move() places the outer frame, so the frame's size is what has to fit above the widget.
    const QSize outer = m_popup->frameGeometry().size();
    // The popup's right edge lines up with this widget's, and its bottom sits 2 pixels above it.
    // With the corner at (1900, 1000) and a popup of 300 by 120, it moves to (1600, 878).
    const QPoint topRight = mapToGlobal(QPoint(width(), 0));
    m_popup->move(topRight.x() - outer.width(), topRight.y() - 2 - outer.height());
}

void TaskProgressWidget::cancelSingleTask()
{
    // The signal takes the id by value, so a slot may remove the task at once without pulling the
    // text from under the slots that follow.
    if (m_order.size() == 1)
        emit cancelRequested(m_order.first());
}

} // namespace cv::ui
