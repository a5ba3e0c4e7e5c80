/*
 * Checks how a Session keeps track of operations and of its open items. Operations are either
 * registered by hand, with negative ids and an explicit finish, or run as jobs with positive ids,
 * and waitFor gives the result of both. A render that the test can hold back makes the timing
 * predictable, so that items can be tested while busy, with a second operation queued, or being
 * closed in mid-render. The last test covers which item is active and how items are found by path.
 */
#include "services/Session.h"

#include "services/DocOp.h"
#include "services/Operations.h"

#include "SessionFixture.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;

namespace {

// A render that runs until it is released or cancelled; released, it renders nothing
// and applies a gain of -6 dB through the document's own edit.
struct HeldRender {
    // Both flags are shared pointers because the render runs on another thread with its own copies
    // of them, while the test sets and reads the same values from here.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);

    DocOp op() const
    {
        DocOp op;
        op.title = QStringLiteral("Held");
        op.render = [release = release, running = running](const std::shared_ptr<const model::WaveData> &snapshot,
                                                         BlockStoreImpl *store, const core::ProgressFn &progress,
                                                         QString *error) -> OpCommit {
            running->store(true);
            while (!release->load()) {
                // A false from progress means the operation was cancelled. The empty commit
                // changes nothing, and without this check closing the item would wait on a render
                // that is not released.
                if (!progress(0.5))
                    return {};
                QThread::msleep(1);
            }
            // Hands over to the render of a real gain across the 4800 frames and all channels,
            // which is why the history later shows "Gain" and not "Held".
            return ops::gain({0, 4800}, -6.0, 0xffffffffu).render(snapshot, store, progress, error);
        };
        return op;
    }

    void waitRunning() const
    {
        // Gives up after 5000 sleeps of at least a millisecond, so a render that does not start
        // fails the test instead of hanging it.
        for (int i = 0; i < 5000 && !running->load(); ++i)
            QThread::msleep(1);
        ASSERT_TRUE(running->load());
    }
};

} // namespace

TEST(Session, OperationsAndWaiting)
{
    SessionFixture f;
    Session &s = *f.session;
    QSignalSpy finished(&s, &Session::operationFinished);

    // Returns 0, the id that stands for "nothing was started", and waitFor(0) gives the last
    // result. A refusal can therefore be passed to waitFor like any other id.
    EXPECT_EQ(s.setLastResult(OpResult::failure(QStringLiteral("Earlier."))), 0);
    EXPECT_EQ(s.waitFor(0).message, QStringLiteral("Earlier."));
    EXPECT_EQ(s.waitFor(77).message, QStringLiteral("There is no such operation."));
    EXPECT_EQ(s.waitFor(-77).message, QStringLiteral("There is no such operation."));

    int cancelled = 0;
    // Ids of operations registered by hand count down from -1, which keeps them apart from the
    // positive ids of jobs.
    const int first = s.beginOperation(nullptr, [&cancelled] { ++cancelled; });
    const int second = s.beginOperation(nullptr, {});
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -2);
    // A timeout of 0 asks for the state without waiting, and leaves the operation running.
    EXPECT_EQ(s.waitFor(first, 0).message, QStringLiteral("The operation is still running."));
    s.cancelOperation(first);
    s.cancelOperation(second); // no cancel function: nothing happens
    EXPECT_EQ(cancelled, 1);
    s.finishOperation(first, OpResult::success(QStringLiteral("Done.")));
    s.finishOperation(first, OpResult::failure(QStringLiteral("Again."))); // no longer registered: ignored
    s.finishOperation(-99, OpResult::success());
    // Three finish calls, one signal: the repeated one and the unknown id have no effect, and the
    // first result stays.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toInt(), -1);
    EXPECT_EQ(s.waitFor(first).message, QStringLiteral("Done."));
    EXPECT_EQ(s.resultOf(first).message, QStringLiteral("Done."));
    // Still unfinished, so it has no successful result to give.
    EXPECT_FALSE(s.resultOf(second).ok);
    // The number of a finished operation is not used again, or its stored result would become
    // ambiguous.
    EXPECT_EQ(s.beginOperation(nullptr, {}), -3);

    // Jobs: the done function's result, else the job's own.
    const int plain = s.startJob(QStringLiteral("Plain"), [](JobContext &) { return JobResult::success({}, "Fine."); },
                                 {}, JobMode::Parallel, nullptr);
    const int failing = s.startJob(
        QStringLiteral("Failing"), [](JobContext &) { return JobResult{false, false, QStringLiteral("Broke."), {}}; },
        {}, JobMode::Parallel, nullptr);
    // The job itself succeeds, but its done function turns that into a failure, and the latter is
    // what waitFor must give.
    const int mapped = s.startJob(
        QStringLiteral("Mapped"), [](JobContext &) { return JobResult::success(); },
        [](const JobResult &) { return OpResult::failure(QStringLiteral("Mapped.")); }, JobMode::Serial, nullptr);
    struct Case {
        int id;
        bool ok;
        const char *message;
    };
    for (const Case &c : {Case{plain, true, "Fine."}, Case{failing, false, "Broke."}, Case{mapped, false, "Mapped."}}) {
        SCOPED_TRACE(c.message);
        const OpResult result = s.waitFor(c.id, 30000);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.message, QString::fromLatin1(c.message));
    }
    // Long after, still the stored result.
    EXPECT_EQ(s.waitFor(plain, 0).message, QStringLiteral("Fine."));
}

// Runs one operation while another is held back, to show when a second is refused and when one
// that was allowed must apply nothing.
TEST(Session, DocumentOperationsKeepTheItemBusyAndApplyOnce)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("a.wav")));
    ASSERT_NE(item, nullptr);
    QSignalSpy busy(item, &OpenItem::busyChanged);

    struct Refusal {
        WaveItem *item;
        DocOp op;
        const char *message;
    };
    // Without an item or without a render there is nothing to start, and both return 0.
    for (const Refusal &r : {Refusal{nullptr, ops::invert({}, 1), "No audio file is open."},
                             Refusal{item, DocOp{QStringLiteral("Empty"), {}}, "There is nothing to do."}}) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(s.runDocOp(r.item, r.op), 0);
        EXPECT_EQ(s.lastResult().message, QString::fromLatin1(r.message));
    }

    HeldRender held;
    const int running = s.runDocOp(item, held.op());
    ASSERT_GT(running, 0);
    EXPECT_TRUE(item->isBusy());
    EXPECT_EQ(s.runDocOp(item, ops::invert({}, 1)), 0);
    EXPECT_EQ(s.lastResult().message, QStringLiteral("Another operation is still running on \"a.wav\"."));
    // Allowed while busy, it queues behind the running one on the serial pool; it rendered
    // from the state before that one applied, so it applies nothing.
    const int queued = s.runDocOp(item, ops::invert({0, 4800}, 1), true);
    ASSERT_GT(queued, 0);
    EXPECT_EQ(s.waitFor(queued, 0).message, QStringLiteral("The operation is still running."));
    // Released only after the second operation was started, so that one has a snapshot from before
    // the gain. Applying it would overwrite the gain, hence the message about changed audio.
    held.release->store(true);
    EXPECT_TRUE(s.waitFor(running, 30000).ok);
    EXPECT_EQ(s.waitFor(queued, 30000).message,
              QStringLiteral("The audio was changed while the operation was running. Nothing was applied."));
    EXPECT_FALSE(item->isBusy());
    EXPECT_EQ(busy.size(), 2); // nested marks emit once each way
    EXPECT_EQ(item->document()->historyTexts(), (QStringList{QStringLiteral("Open"), QStringLiteral("Gain")}));
}

TEST(Session, ClosingAnItemEndsItsOperationFirst)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("a.wav")));
    ASSERT_NE(item, nullptr);
    HeldRender held;
    const int id = s.runDocOp(item, held.op());
    // Makes sure the render is really under way, so closing has to stop it and not merely take it
    // out of a queue.
    held.waitRunning();
    QStringList events;
    QObject::connect(&s, &Session::operationFinished, [&](int finished, const OpResult &result) {
        events << QStringLiteral("finished %1 %2 '%3'").arg(finished).arg(result.ok).arg(result.message);
    });
    QObject::connect(&s, &Session::itemAboutToClose, [&] { events << QStringLiteral("aboutToClose"); });
    QObject::connect(&s, &Session::itemClosed, [&] { events << QStringLiteral("closed"); });
    // The render is not released in this test, so close can return only by cancelling it.
    EXPECT_TRUE(s.close(item).ok);
    // The operation ends before the item is announced as closing, so listeners do not get a result
    // for an item that is gone. Its result is a failure with no message, as cancelling is no error
    // to report.
    EXPECT_EQ(events, (QStringList{QStringLiteral("finished %1 0 ''").arg(id), QStringLiteral("aboutToClose"),
                                   QStringLiteral("closed")}));
    EXPECT_TRUE(s.items().isEmpty());
    // The cancelled render and the closed document leave no block files behind.
    EXPECT_TRUE(QDir(s.blockStore()->tempFolderPath()).entryList({QStringLiteral("*.cvblk")}, QDir::Files).isEmpty());
}

TEST(Session, ActiveItemAndLookUpByPath)
{
    SessionFixture f;
    Session &s = *f.session;
    const QString pathA = f.wav(QStringLiteral("a.wav"));
    WaveItem *a = f.openWave(pathA);
    WaveItem *b = f.openWave(f.wav(QStringLiteral("b.wav")));
    OpenItem *c = nullptr;
    ASSERT_TRUE(s.newFile(NewFileSettings{}, &c).ok);
    // The item opened last becomes the active one.
    ASSERT_EQ(s.activeItem(), c);
    QSignalSpy active(&s, &Session::activeItemChanged);

    // Belongs to no session, so making it active must be ignored, just as choosing the item that
    // is already active emits nothing.
    WaveItem stranger(nullptr);
    s.setActiveItem(&stranger);
    s.setActiveItem(c);
    EXPECT_EQ(active.size(), 0);
    // Null is a valid choice and leaves no item active.
    s.setActiveItem(nullptr);
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0][0].value<OpenItem *>(), nullptr);
    s.setActiveItem(a);
    EXPECT_EQ(s.activeWaveItem(), a);
    EXPECT_EQ(s.activeSessionItem(), nullptr);

    // The path is cleaned up before it is compared: "sub/.." and "." drop out, and a.wav in the
    // work folder remains.
    const QString dotted = f.work.path() + QStringLiteral("/sub/../././a.wav");
    EXPECT_EQ(s.itemForPath(dotted), a);
    EXPECT_EQ(s.itemForPath(QString()), nullptr);
    // Names differ in case on this platform's file systems: another file.
    EXPECT_EQ(s.itemForPath(f.file(QStringLiteral("A.wav"))), nullptr);
    // The list keeps the order in which the items were opened.
    EXPECT_EQ(s.waveItems(), (QList<WaveItem *>{a, b, qobject_cast<WaveItem *>(c)}));

    // Closing the active item makes the last one active.
    EXPECT_TRUE(s.close(a).ok);
    EXPECT_EQ(s.activeItem(), c);
    EXPECT_EQ(s.close(a).message, QStringLiteral("The item is not open."));
}
