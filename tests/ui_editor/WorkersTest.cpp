// The editor's worker pool: its size, completions on the UI thread in the order the jobs
// finished and batched into one drain, finish, and a teardown that waits for running jobs.

#include "EditorFixture.h"

#include "ui/editor/SpectralTiles.h"
#include "ui/editor/WaveformData.h"
#include "ui/editor/Workers.h"

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QTest>


using namespace cv;
using cv::ui::editor::Workers;

TEST(EditorWorkers, LeavesOneIdealThreadAndRunsTwoToSix)
{
    const struct {
        int ideal;
        int threads;
    } cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}, {6, 5}, {7, 6}, {16, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ideal);
        EXPECT_EQ(Workers::threadCountFor(c.ideal), c.threads);
    }
    Workers workers;
    EXPECT_EQ(workers.threadCount(), Workers::threadCountFor(QThread::idealThreadCount()));
}

TEST(EditorWorkers, RunsCompletionsOnTheUiThreadInTheOrderTheJobsFinished)
{
    Workers workers;
    EXPECT_FALSE(workers.finish()) << "nothing pending: no wait";

    QSemaphore firstMayEnd;
    QStringList ran;
    QList<QThread *> threads;
    workers.start([&]() -> Workers::Completion {
        firstMayEnd.tryAcquire(1, 20000);
        return [&] {
            ran.append(QStringLiteral("first"));
            threads.append(QThread::currentThread());
        };
    });
    workers.start([&]() -> Workers::Completion {
        return [&] {
            ran.append(QStringLiteral("second"));
            threads.append(QThread::currentThread());
        };
    });
    // The second job finishes while the first is held: its completion runs first, from the
    // UI thread's event loop, and the first's only once the first job has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ran.isEmpty(); }, 20000));
    EXPECT_EQ(workers.pending(), 1);
    firstMayEnd.release();
    EXPECT_TRUE(workers.finish());
    EXPECT_EQ(ran, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    EXPECT_EQ(threads, (QList<QThread *>{QThread::currentThread(), QThread::currentThread()}));
    EXPECT_EQ(workers.pending(), 0);
}

TEST(EditorWorkers, EachCompletionRunsOnceHoweverManyDrainCallsArrive)
{
    Workers workers;
    int completions = 0;
    for (int i = 0; i < 2; ++i)
        workers.start([&]() -> Workers::Completion { return [&] { ++completions; }; });
    // A job whose completion is empty still counts as done once drained.
    workers.start([]() -> Workers::Completion { return {}; });
    ASSERT_TRUE(test::waitUntil([&] { return workers.pending() == 0; }));
    EXPECT_EQ(completions, 2);
    workers.drain();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(workers.finish());
}

TEST(EditorWorkers, FinishCoversJobsThatCompletionsStart)
{
    Workers workers;
    int chain = 0;
    std::function<void()> next = [&] {
        workers.start([&]() -> Workers::Completion {
            return [&] {
                if (++chain < 3)
                    next();
            };
        });
    };
    next();
    EXPECT_TRUE(workers.finish());
    EXPECT_EQ(chain, 3);
}

TEST(EditorWorkers, AJobThatThrowsStillLetsFinishReturn)
{
    Workers workers;
    workers.start([]() -> Workers::Completion { throw std::runtime_error("read failed"); });
    EXPECT_TRUE(workers.finish());
    EXPECT_EQ(workers.pending(), 0);
}

// The view's children torn down while their jobs run: the pool waits for the jobs, their
// completions find their owners gone and touch nothing (the AddressSanitizer build checks).
TEST(EditorWorkers, TearingDownWhileJobsRunWaitsForThem)
{
    test::EditorFixture f;
    std::vector<float> tone(size_t(48000) * 20);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(0.05 * double(i)));
    services::WaveItem *item = f.open(f.floatFile(QStringLiteral("tone.wav"), {tone, tone}, 48000));
    ASSERT_TRUE(item);
    for (int round = 0; round < 3; ++round) {
        auto owner = std::make_unique<QObject>();
        auto *workers = new Workers(owner.get());
        auto *data = new ui::editor::WaveformData(workers, owner.get());
        auto *tiles = new ui::editor::SpectralTiles(workers, owner.get());
        data->setDocument(item->document(), item->peakView(), f.store());
        tiles->setDocument(item->document(), f.store());
        const qint64 length = item->document()->length();
        ui::editor::LaneColumns columns;
        data->columns(ui::editor::ViewRange{1000.0, 3.0, 1500, length}, -1, &columns);
        data->overview(800, &columns);
        QImage picture(1920, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&picture);
        tiles->paint(painter, QRectF(0, 0, 1920, 150), ui::editor::ViewRange{0.0, 100.0, 1920, length}, 0);
        tiles->paint(painter, QRectF(0, 150, 1920, 150), ui::editor::ViewRange{0.0, 100.0, 1920, length}, 1);
        EXPECT_GT(workers->pending(), 0);
        if (round == 1) {
            EXPECT_TRUE(workers->finish()); // as the view's destructor does first
        }
        painter.end();
        owner.reset();
    }
    // Drain calls queued for the pools that are gone are discarded.
    QCoreApplication::sendPostedEvents();
}
