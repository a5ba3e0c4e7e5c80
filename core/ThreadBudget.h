#pragma once

#include <atomic>
#include <functional>
#include <vector>

namespace cv::core {

// The process's one budget of threads for work split over processors: the services' job
// pool, the offline renderer and the kernels that share out a long range (statistics) all
// take their threads from it, so that a statistics run inside a parallel batch, or on a
// machine other programs keep busy, does not start one thread per processor per file.
//
// The budget holds as many threads as the machine runs at once. A pool's thread holds one
// while it works; the helpers a caller asks for come from what is left. A grant is what
// was free when asked, possibly nothing, and is given back when it goes; nobody waits for
// threads. Processors that other programs keep busy right now count as taken.
//
// Threads: any thread may take and return grants.
class ThreadBudget
{
public:
    // Threads granted beyond the one that asked; returned to the budget when it goes.
    class Grant
    {
    public:
        Grant() = default;
        Grant(Grant &&other) noexcept;
        Grant &operator=(Grant &&other) noexcept;
        Grant(const Grant &) = delete;
        Grant &operator=(const Grant &) = delete;
        ~Grant();

        int threads() const { return m_threads; }
        // Gives back what is granted beyond `threads`.
        void keep(int threads);

    private:
        friend class ThreadBudget;
        Grant(ThreadBudget *budget, int threads);
        void release();

        ThreadBudget *m_budget = nullptr;
        int m_threads = 0;
    };

    // How many processors work other than this budget's keeps busy now (0 if unknown).
    using LoadProbe = std::function<int()>;

    // `processors`: threads the machine runs at once.
    explicit ThreadBudget(int processors, LoadProbe othersBusy = {});
    ThreadBudget(const ThreadBudget &) = delete;
    ThreadBudget &operator=(const ThreadBudget &) = delete;

    // The budget of the whole program, sized by the machine, its probe `systemLoad`.
    static ThreadBudget &shared();
    // Threads runnable now besides the caller and the shared budget's that compete for the
    // processors this program may run on (Linux: the system's run queue, or, for a program
    // kept to some of the processors, the runnable threads of other programs that may run
    // on one of them); 0 when the system does not tell.
    static int systemLoad();
    // The processors' worth of runnable threads, in a /proc tree, of processes other than
    // `ownPid` that may run on `processors`: each such thread counts with the share of
    // its allowed processors (Cpus_allowed_list) that are among them, as the scheduler
    // spreads threads over what they may use; the kernel's own threads and those niced 10
    // or more above `ownNice` (beside this program such a thread gets less than a tenth of
    // a processor) do not count. -1 when the tree cannot be read.
    static int competingThreads(const char *procRoot, long ownPid, int ownNice, const std::vector<bool> &processors);

    // Up to `wanted` threads beyond the caller's own, as many as are free now.
    Grant take(int wanted);
    int capacity() const { return m_capacity; }
    int taken() const { return m_taken.load(std::memory_order_relaxed); }
    // Replaces the probe of other programs' load (null: count none), while nobody takes;
    // for tests that need the budget alone to decide.
    void setLoadProbe(LoadProbe othersBusy);

private:
    int m_capacity = 0;
    std::atomic<int> m_taken{0};
    LoadProbe m_othersBusy;
};

} // namespace cv::core
