#include "cli/JobProgressLine.h"

#include "services/JobQueue.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <atomic>

using namespace cv;

namespace {

// A job that reports its progress in quarters. With `shown`, it waits after each report
// until the line has been written again (the main thread took the report), so every
// quarter is seen; without, it runs straight through.
services::JobResult quarters(services::JobContext &context, const std::atomic<int> *shown)
{
    for (int step = 1; step <= 4; ++step) {
        const int before = shown ? shown->load() : 0;
        context.progress(step / 4.0, step == 4 ? QStringLiteral("done") : QString());
        if (shown && !test::waitUntil([&] { return shown->load() > before; }))
            return services::JobResult{false, false, QStringLiteral("quarter %1 was never shown").arg(step), {}};
    }
    return services::JobResult::success();
}

} // namespace

// The line names the job (as it stands, "%1" and all) and its percentage, is rewritten in
// place, and is wiped when the job ends, so the terminal holds nothing of it afterwards.
TEST(JobProgressLine, RewritesOneLineAndWipesIt)
{
    services::JobQueue queue;
    QStringList written;
    std::atomic<int> lines{0};
    {
        headless::JobProgressLine line(&queue, [&](const QString &text) {
            written.append(text);
            ++lines;
        }, 0);
        const int id = queue.start(QStringLiteral("Measure Loudness of a%1.wav"),
                                   [&lines](services::JobContext &context) { return quarters(context, &lines); },
                                   services::JobMode::Parallel);
        ASSERT_TRUE(queue.waitForIdle(20000));
        EXPECT_EQ(queue.job(id).result.message, QString());
    }
    ASSERT_GE(written.size(), 2);
    const QRegularExpression shown(QStringLiteral("^\\rMeasure Loudness of a%1\\.wav +(\\d+)%(  done)? *$"));
    int last = -1;
    for (qsizetype i = 0; i + 1 < written.size(); ++i) {
        SCOPED_TRACE(written.at(i).toStdString());
        const QRegularExpressionMatch match = shown.match(written.at(i));
        ASSERT_TRUE(match.hasMatch());
        EXPECT_GT(match.captured(1).toInt(), last);
        last = match.captured(1).toInt();
    }
    EXPECT_EQ(last, 100);
    const qsizetype widest = written.at(written.size() - 2).size() - 1;
    EXPECT_EQ(written.last(), QLatin1Char('\r') + QString(widest, QLatin1Char(' ')) + QLatin1Char('\r'));
}

// Work that ends within the delay leaves the terminal alone.
TEST(JobProgressLine, QuickJobsShowNothing)
{
    services::JobQueue queue;
    QStringList written;
    headless::JobProgressLine line(&queue, [&written](const QString &text) { written.append(text); }, 60000);
    queue.start(QStringLiteral("Quick"), [](services::JobContext &context) { return quarters(context, nullptr); },
                services::JobMode::Parallel);
    ASSERT_TRUE(queue.waitForIdle(10000));
    EXPECT_TRUE(written.isEmpty());
}
