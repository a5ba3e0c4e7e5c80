/*
 * Feeds tasks to a TaskProgressWidget through setTask, setProgress and removeTask and reads the
 * result back from the child widgets it shows. A shared fixture finds the summary, cancel button
 * and bar among the widget's direct children, and each task's row in the popup by an object name
 * made from the task id. The tests go from one task to several, then to odd progress values, tasks
 * that cannot be cancelled, and the opening and closing of the list.
 */
#include "ui/kit/TaskProgressWidget.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using cv::ui::TaskProgressWidget;

namespace {

// The widget in a shown window, as it sits in the status bar, with its summary children.
struct Fixture {
    // Must stay declared before tasks, whose initialiser takes its address. As parent, the window
    // also deletes the widget.
    QWidget window;
    TaskProgressWidget *tasks = new TaskProgressWidget(&window);

    Fixture()
    {
        window.resize(600, 300);
        tasks->move(300, 250);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Searches direct children only, so a button nested deeper, such as one in a task's row, is
    // not picked up by mistake. Returns null if no name matches.
    QToolButton *button(const QString &accessibleName) const
    {
        for (QToolButton *b : tasks->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly))
            if (b->accessibleName() == accessibleName)
                return b;
        return nullptr;
    }
    QToolButton *summary() const { return button(QStringLiteral("Background tasks")); }
    QToolButton *cancel() const { return button(QStringLiteral("Cancel task")); }
    QProgressBar *bar() const { return tasks->findChild<QProgressBar *>(QString(), Qt::FindDirectChildrenOnly); }
    QProgressBar *rowBar(const QString &id) const { return tasks->popup()->findChild<QProgressBar *>(QStringLiteral("bar:") + id); }
    QToolButton *rowCancel(const QString &id) const
    {
        return tasks->popup()->findChild<QToolButton *>(QStringLiteral("cancel:") + id);
    }
};

} // namespace

TEST(TaskProgressWidgetTest, OneTaskShowsItsTextBusyBarAndCancel)
{
    Fixture f;
    EXPECT_FALSE(f.tasks->isVisible());
    // A task with an empty id is refused, so the widget stays hidden.
    f.tasks->setTask(QString(), QStringLiteral("ignored"));
    EXPECT_FALSE(f.tasks->isVisible());

    f.tasks->setTask(QStringLiteral("7"), QStringLiteral("Export"));
    EXPECT_TRUE(f.tasks->isVisible());
    EXPECT_EQ(f.summary()->text(), QStringLiteral("Export"));
    // QProgressBar draws a busy indicator when minimum and maximum are both 0. Known progress
    // switches the maximum to 1000, so 0.4 below becomes 400.
    EXPECT_EQ(f.bar()->maximum(), 0); // busy
    EXPECT_TRUE(f.cancel()->isVisible());
    EXPECT_EQ(f.summary()->toolTip(), QStringLiteral("Export"));

    f.tasks->setProgress(QStringLiteral("7"), 0.4, QStringLiteral("40%"));
    EXPECT_EQ(f.bar()->maximum(), 1000);
    EXPECT_EQ(f.bar()->value(), 400);
    EXPECT_EQ(f.summary()->toolTip(), QStringLiteral("Export - 40%"));
    EXPECT_EQ(f.tasks->popup()->findChild<QLabel *>(QStringLiteral("detail:7"))->text(), QStringLiteral("40%"));

    QSignalSpy cancels(f.tasks, &TaskProgressWidget::cancelRequested);
    f.cancel()->click();
    ASSERT_EQ(cancels.count(), 1);
    EXPECT_EQ(cancels.at(0).at(0).toString(), QStringLiteral("7"));
}

TEST(TaskProgressWidgetTest, SeveralTasksShowTheMeanOfWhatIsKnown)
{
    Fixture f;
    f.tasks->setTask(QStringLiteral("1"), QStringLiteral("Analyse"));
    f.tasks->setTask(QStringLiteral("2"), QStringLiteral("Export"));
    EXPECT_EQ(f.bar()->maximum(), 0); // nothing known yet: busy
    // One known fraction is enough to end the busy state.
    f.tasks->setProgress(QStringLiteral("1"), 0.5);
    // (0.5 + nothing for the unknown one) / 2 tasks
    EXPECT_EQ(f.bar()->maximum(), 1000);
    EXPECT_EQ(f.bar()->value(), 250);
    EXPECT_EQ(f.summary()->text(), QStringLiteral("2 tasks…"));
    // With two tasks the summary offers no cancel button.
    EXPECT_FALSE(f.cancel()->isVisible());
    EXPECT_EQ(f.summary()->toolTip(), QStringLiteral("Show all background tasks"));
    EXPECT_EQ(f.tasks->taskIds(), (QList<QString>{QStringLiteral("1"), QStringLiteral("2")}));
}

TEST(TaskProgressWidgetTest, ProgressIsClampedAndUnknownIdsAreIgnored)
{
    struct Case {
        double fraction;
        double stored;
        int maximum;
        int value;
    };
    // 1.7 is cut to 1.0, but a negative value is stored as -1.0, meaning unknown, and not as 0.
    // Plain 0.0 is known progress, so its bar is not busy. 0.3337 is stored unrounded, while the
    // bar rounds 333.7 up to 334.
    const Case cases[] = {{1.7, 1.0, 1000, 1000}, {-0.2, -1.0, 0, 0 /* busy */}, {0.0, 0.0, 1000, 0}, {0.3337, 0.3337, 1000, 334}};
    Fixture f;
    f.tasks->setTask(QStringLiteral("3"), QStringLiteral("Render"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fraction);
        f.tasks->setProgress(QStringLiteral("3"), c.fraction);
        EXPECT_DOUBLE_EQ(f.tasks->task(QStringLiteral("3")).progress, c.stored);
        EXPECT_EQ(f.rowBar(QStringLiteral("3"))->maximum(), c.maximum);
        // A busy bar has no value worth comparing.
        if (c.maximum > 0) {
            EXPECT_EQ(f.rowBar(QStringLiteral("3"))->value(), c.value);
        }
    }
    // Neither call may create a task or disturb the existing one.
    f.tasks->setProgress(QStringLiteral("9"), 0.5);
    f.tasks->removeTask(QStringLiteral("9"));
    EXPECT_EQ(f.tasks->taskIds(), QList<QString>{QStringLiteral("3")});
}

TEST(TaskProgressWidgetTest, TaskThatCannotBeCancelledHasNoCancelButton)
{
    Fixture f;
    f.tasks->setTask(QStringLiteral("4"), QStringLiteral("Save"), false);
    EXPECT_FALSE(f.cancel()->isVisible());
    ASSERT_NE(f.rowCancel(QStringLiteral("4")), nullptr);
    // The popup was not opened, so isVisible() would be false for every button in it; isHidden()
    // tells whether this one was hidden itself.
    EXPECT_TRUE(f.rowCancel(QStringLiteral("4"))->isHidden());

    f.tasks->setTask(QStringLiteral("5"), QStringLiteral("Scan"));
    QToolButton *rowCancel = f.rowCancel(QStringLiteral("5"));
    ASSERT_NE(rowCancel, nullptr);
    EXPECT_FALSE(rowCancel->isHidden());
    EXPECT_EQ(rowCancel->accessibleName(), QStringLiteral("Cancel Scan"));
    QSignalSpy cancels(f.tasks, &TaskProgressWidget::cancelRequested);
    // click() works although the popup is closed, and the signal must name this row's task, not
    // the first one.
    rowCancel->click();
    ASSERT_EQ(cancels.count(), 1);
    EXPECT_EQ(cancels.at(0).at(0).toString(), QStringLiteral("5"));
}

TEST(TaskProgressWidgetTest, SummaryOpensAndClosesTheListAboveItself)
{
    Fixture f;
    f.tasks->setTask(QStringLiteral("1"), QStringLiteral("Analyse"));
    f.tasks->setTask(QStringLiteral("2"), QStringLiteral("Export"));
    QFrame *popup = f.tasks->popup();

    f.summary()->click();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_GE(popup->width(), 300);
    const QPoint topRight = f.tasks->mapToGlobal(QPoint(f.tasks->width(), 0));
    // QRect's right() and bottom() lie one pixel inside the true edge, hence the + 1. The list
    // ends flush with the widget's right edge and 2 pixels above its top.
    EXPECT_EQ(popup->frameGeometry().right() + 1, topRight.x());
    EXPECT_EQ(popup->frameGeometry().bottom() + 1, topRight.y() - 2);

    f.summary()->click();
    EXPECT_FALSE(popup->isVisible());

    f.summary()->click();
    // The open list survives while a task remains; removing the last one closes it and hides the
    // widget.
    f.tasks->removeTask(QStringLiteral("1"));
    EXPECT_TRUE(popup->isVisible());
    f.tasks->removeTask(QStringLiteral("2"));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(f.tasks->isVisible());

    f.summary()->click(); // no task: nothing opens
    EXPECT_FALSE(popup->isVisible());
}
