// The program's one budget of threads: what a caller is granted with others at work in the
// program and on the machine, and a statistics run that finds the budget spent starting no
// thread of its own.

#include "core/ThreadBudget.h"

#include "dsp/AmplitudeStatistics.h"
#include "dsp/MemorySource.h"
#include "support/IdleMachine.h"
#include "support/Signals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace cv;
using core::ThreadBudget;

// A program kept to processors 0 and 1 counts, in a /proc tree written here, the runnable
// threads of other processes that may run there, each with its share of them: not those
// kept to 2-7, not sleeping ones, not the kernel's, not those niced far above it, not its
// own, not malformed entries. A process of one thread is read from its own files; one of
// several, or one without them, thread by thread.
TEST(ThreadBudget, CountsOnlyOthersThatMayRunOnItsProcessors)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    const auto write = [&](const QString &folder, int id, const char *name, char state, unsigned flags, int nice,
                           int threads, const char *allowed) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile stat(folder + QStringLiteral("/stat"));
        ASSERT_TRUE(stat.open(QIODevice::WriteOnly));
        // pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
        // utime stime cutime cstime priority nice threads ...
        stat.write(QStringLiteral("%1 (%2) %3 1 1 1 0 -1 %4 10 0 0 0 5 3 0 0 %5 %6 %7 0 100\n")
                       .arg(id)
                       .arg(QLatin1String(name))
                       .arg(QLatin1Char(state))
                       .arg(flags)
                       .arg(20 + nice)
                       .arg(nice)
                       .arg(threads)
                       .toLatin1());
        QFile status(folder + QStringLiteral("/status"));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly));
        status.write(QByteArray("Name:\tx\nCpus_allowed:\tff\nCpus_allowed_list:\t") + allowed
                     + "\nMems_allowed_list:\t0\n");
    };
    const auto task = [&](int pid, int tid, const char *name, char state, unsigned flags, int nice,
                          const char *allowed) {
        write(proc.filePath(QStringLiteral("%1/task/%2").arg(pid).arg(tid)), tid, name, state, flags, nice, 1, allowed);
    };
    const auto process = [&](int pid, const char *name, char state, int threads, const char *allowed) {
        write(proc.filePath(QString::number(pid)), pid, name, state, 0x400000, 0, threads, allowed);
    };
    task(100, 100, "build", 'R', 0x400000, 0, "2-7");   // kept elsewhere
    task(100, 101, "build", 'R', 0x400000, 0, "0-1");   // kept here: a whole processor
    task(100, 102, "build", 'R', 0x400000, 0, "0-7");   // a quarter here
    task(100, 103, "build", 'R', 0x400000, 0, "0-7");
    task(200, 200, "a) b) S", 'R', 0x400000, 5, "0,3"); // ") " in its name, niced a little: half
    task(300, 300, "idle", 'S', 0x400000, 0, "0-7");
    task(400, 400, "odd", 'R', 0x400000, 0, "1-x");     // a list that cannot be read
    task(500, 500, "mine", 'R', 0x400000, 0, "0-7");    // the program itself
    task(600, 600, "kworker/0:1", 'R', 0x04208060, 0, "0");
    task(700, 700, "cc1plus", 'R', 0x400000, 19, "0-1");
    process(100, "build", 'S', 4, "0-7"); // several threads: counted one by one, not by its own line
    process(300, "idle", 'S', 1, "0-7");
    process(800, "solo", 'R', 1, "0");    // one thread: its own files say it all
    ASSERT_TRUE(QDir().mkpath(proc.filePath(QStringLiteral("self/task/1"))));
    std::vector<bool> processors(8, false);
    processors[0] = processors[1] = true;
    const QByteArray root = proc.path().toLocal8Bit();
    EXPECT_EQ(ThreadBudget::competingThreads(root.constData(), 500, 0, processors), 3);
    // A program niced itself meets the compiler as an equal.
    EXPECT_EQ(ThreadBudget::competingThreads(root.constData(), 500, 10, processors), 4);
    EXPECT_EQ(ThreadBudget::competingThreads(proc.filePath(QStringLiteral("none")).toLocal8Bit().constData(), 500, 0,
                                             processors),
              -1);
}

TEST(ThreadBudget, GrantsWhatIsFreeNowAndTakesItBackWhenTheGrantGoes)
{
    struct Case {
        const char *what;
        int processors;
        int othersBusy;
        int heldBefore; // threads granted to others in the program
        int wanted;
        int granted;
    } cases[] = {
        {"an idle machine lends every processor", 8, 0, 0, 7, 7},
        {"asking for more gets what there is", 8, 0, 0, 20, 8},
        {"a parallel batch has taken them all", 8, 0, 8, 7, 0},
        {"a batch of three leaves five", 8, 0, 3, 7, 5},
        {"other programs keep six processors busy", 8, 6, 0, 7, 2},
        {"a machine loaded beyond its processors", 8, 14, 0, 7, 0},
        {"both at once", 8, 4, 3, 7, 1},
        {"one processor", 1, 0, 0, 3, 1},
        {"nothing asked", 8, 0, 0, 0, 0},
        {"a hostile request", 8, 0, 0, -5, 0},
        {"a probe that reports nonsense", 8, -3, 0, 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ThreadBudget budget(c.processors, [&c] { return c.othersBusy; });
        std::vector<ThreadBudget::Grant> others;
        for (int i = 0; i < c.heldBefore; ++i)
            others.push_back(budget.take(1));
        ThreadBudget::Grant grant = budget.take(c.wanted);
        EXPECT_EQ(grant.threads(), c.granted);
        EXPECT_EQ(budget.taken(), std::min(c.heldBefore, c.processors) + c.granted);
    }

    ThreadBudget budget(8);
    {
        ThreadBudget::Grant grant = budget.take(6);
        grant.keep(2);
        EXPECT_EQ(budget.taken(), 2);
        ThreadBudget::Grant moved = std::move(grant);
        EXPECT_EQ(grant.threads(), 0);
        EXPECT_EQ(moved.threads(), 2);
        EXPECT_EQ(budget.take(8).threads(), 6) << "the grant of 6 went back with that take's end";
        EXPECT_EQ(budget.taken(), 2);
    }
    EXPECT_EQ(budget.taken(), 0);
}

// A long range is shared out only over what the budget lends: with the budget spent by a
// parallel batch, the run stays on the calling thread and its figures are the same.
TEST(ThreadBudget, StatisticsOfALongRangeStartNoThreadWhenTheBudgetIsSpent)
{
    const test::IdleMachine idle;
    const qint64 frames = 12 * 32768;
    const core::AudioBuffer buffer =
        test::bufferOf({test::whiteNoise(frames, -20.0, 5), test::whiteNoise(frames, -30.0, 6),
                        test::sine(997.0, 48000, frames, -6.0)});
    dsp::MemorySource source(buffer, 48000);
    const int before = test::processThreadCount();
    ASSERT_GT(before, 0);

    const auto mostThreadsDuring = [&](dsp::AmplitudeStatistics *result) {
        int most = 0;
        *result = dsp::computeStatistics(source, 0, frames, {}, [&](double) {
            most = std::max(most, test::processThreadCount());
            return true;
        });
        return most;
    };
    dsp::AmplitudeStatistics shared;
    const int withBudget = mostThreadsDuring(&shared);
    if (ThreadBudget::shared().capacity() > 1) {
        EXPECT_GT(withBudget, before) << "an idle budget lends helpers";
    }
    EXPECT_EQ(ThreadBudget::shared().taken(), 0) << "the helpers went back";

    const ThreadBudget::Grant batch = ThreadBudget::shared().take(ThreadBudget::shared().capacity());
    dsp::AmplitudeStatistics alone;
    EXPECT_EQ(mostThreadsDuring(&alone), before);
    ASSERT_TRUE(alone.valid);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(alone.channels[c].rmsDb, shared.channels[c].rmsDb);
        EXPECT_EQ(alone.channels[c].truePeakDb, shared.channels[c].truePeakDb);
    }
    EXPECT_EQ(alone.integratedLufs, shared.integratedLufs);
    EXPECT_NEAR(alone.channels[2].peakDb, -6.0, 0.01) << "the sine's own level";
}
