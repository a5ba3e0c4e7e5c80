/*
 * Drives an operation bar bound to a real session, mostly by emitting the session's and its job
 * queue's signals by hand, so that progress and endings arrive in an exact order without a job
 * running. A test starts the bar with an id, sends reports, and looks at what is shown, when the
 * bar hides and how often it announces the end. The cancel test runs a real job instead and
 * therefore waits on the event loop.
 */
#include "QtPrinters.h"

#include "services/JobQueue.h"
#include "services/Session.h"
#include "ui/panels/framework/OperationBar.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

using namespace cv;
using cv::ui::panels::OperationBar;

namespace {

// The order of the members matters: the spy's initialiser needs a finished bar, and destruction
// runs backwards, so the bar goes while its session still exists.
struct BarFixture {
    services::Session session;
    OperationBar bar;
    QSignalSpy finished{&bar, &OperationBar::finished};

    BarFixture() { bar.setSession(&session); }
    int progressValue() const { return bar.findChild<QProgressBar *>(QStringLiteral("operationProgress"))->value(); }
    QString label() const { return bar.findChild<QLabel *>(QStringLiteral("operationLabel"))->text(); }
    void progress(int job, double fraction, const QString &text = {})
    {
        emit session.jobQueue()->jobProgress(job, fraction, text);
    }
};

} // namespace

TEST(OperationBar, FollowsTheProgressOfItsJobOnly)
{
    BarFixture f;
    EXPECT_TRUE(f.bar.isHidden());
    f.bar.start(5, QStringLiteral("Exporting"));
    EXPECT_FALSE(f.bar.isHidden());
    EXPECT_EQ(f.label(), QStringLiteral("Exporting"));

    struct Report {
        int job;
        double fraction;
        const char *text;
        int value;
        const char *label;
    };
    // The bar counts in thousandths and cuts the rest: 0.4999 gives 499, not 500. Fractions beyond
    // 0 to 1 are clamped, a NaN counts as 0, and an empty text keeps the label before it, so the
    // rows depend on their order.
    const Report reports[] = {
        {7, 0.5, "other", 0, "Exporting"},
        {5, 0.25, "", 250, "Exporting"},
        {5, 0.4999, "Marker 2 of 4", 499, "Marker 2 of 4"},
        {5, 1.7, "", 1000, "Marker 2 of 4"},
        {5, -0.5, "", 0, "Marker 2 of 4"},
        {5, std::nan(""), "", 0, "Marker 2 of 4"},
    };
    for (const Report &r : reports) {
        SCOPED_TRACE(r.fraction);
        f.progress(r.job, r.fraction, QLatin1String(r.text));
        EXPECT_EQ(f.progressValue(), r.value);
        EXPECT_EQ(f.label(), QLatin1String(r.label));
    }

    f.progress(5, 0.6);
    emit f.session.operationFinished(7, services::OpResult::success());
    EXPECT_FALSE(f.bar.isHidden());
    emit f.session.operationFinished(5, services::OpResult::failure(QStringLiteral("Disk full.")));
    EXPECT_TRUE(f.bar.isHidden());
    EXPECT_EQ(f.bar.operationId(), 0);
    EXPECT_DOUBLE_EQ(f.bar.fraction(), 0.6); // a failure keeps the last progress
    ASSERT_EQ(f.finished.size(), 1);
    EXPECT_EQ(f.finished.at(0).at(0).toInt(), 5);
    EXPECT_EQ(f.finished.at(0).at(1).value<services::OpResult>().message, QStringLiteral("Disk full."));
    // The bar's id went back to 0 at the first ending, so a second one for 5 must not be announced
    // again.
    emit f.session.operationFinished(5, services::OpResult::success());
    EXPECT_EQ(f.finished.size(), 1);
}

TEST(OperationBar, ASessionOperationTakesEveryJobsProgress)
{
    BarFixture f;
    // With a negative id there is no job to match, so the reports of jobs 11 and 12 both move the
    // bar.
    f.bar.start(-3, QStringLiteral("Relinking"));
    f.progress(11, 0.3);
    EXPECT_EQ(f.progressValue(), 300);
    f.progress(12, 0.8);
    EXPECT_EQ(f.progressValue(), 800);
    emit f.session.operationFinished(-3, services::OpResult::success());
    EXPECT_TRUE(f.bar.isHidden());
    EXPECT_DOUBLE_EQ(f.bar.fraction(), 1.0);
    EXPECT_EQ(f.finished.size(), 1);
}

TEST(OperationBar, ARefusedCallLeavesItHiddenAndRebindingDropsTheOperationSilently)
{
    BarFixture f;
    f.bar.start(0, QStringLiteral("Exporting"));
    EXPECT_TRUE(f.bar.isHidden());
    f.bar.cancel(); // nothing to cancel

    f.bar.start(9, QStringLiteral("Exporting"));
    services::Session other;
    f.bar.setSession(&other);
    EXPECT_TRUE(f.bar.isHidden());
    EXPECT_EQ(f.bar.operationId(), 0);
    emit f.session.operationFinished(9, services::OpResult::success());
    f.progress(9, 0.5);
    EXPECT_EQ(f.finished.size(), 0);
    EXPECT_EQ(f.progressValue(), 0);
}

TEST(OperationBar, CancelStopsTheRunningJobAndTheBarHidesAtItsEnd)
{
    BarFixture f;
    // Held by shared pointer because the job keeps its own copy, which stays valid even if a
    // failed assertion ends the test early.
    auto started = std::make_shared<std::atomic<bool>>(false);
    const int job = f.session.startJob(
        QStringLiteral("Wait"),
        [started](services::JobContext &context) {
            started->store(true);
            while (!context.cancelled.load())
                QThread::msleep(1);
            return services::JobResult::cancelledResult();
        },
        {}, services::JobMode::Serial, nullptr);
    ASSERT_GT(job, 0);
    f.bar.start(job, QStringLiteral("Waiting"));
    // Waits until the work is running, so the click below cancels a running job and not one still
    // queued.
    ASSERT_TRUE(QTest::qWaitFor([&started] { return started->load(); }, 10000));
    auto *cancel = f.bar.findChild<QToolButton *>(QStringLiteral("operationCancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->toolTip(), QStringLiteral("Cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(f.bar.isHidden()); // until the end is announced
    ASSERT_TRUE(QTest::qWaitFor([&f] { return f.finished.size() == 1; }, 10000));
    EXPECT_TRUE(f.bar.isHidden());
    const auto result = f.finished.at(0).at(1).value<services::OpResult>();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.isEmpty());
}
