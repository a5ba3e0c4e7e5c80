#include "core/ThreadBudget.h"

#include <QThread>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <sys/resource.h>
#include <sched.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace cv::core {

ThreadBudget::Grant::Grant(ThreadBudget *budget, int threads)
    : m_budget(budget)
    , m_threads(threads)
{
}

ThreadBudget::Grant::Grant(Grant &&other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr))
    , m_threads(std::exchange(other.m_threads, 0))
{
}

ThreadBudget::Grant &ThreadBudget::Grant::operator=(Grant &&other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_threads = std::exchange(other.m_threads, 0);
    }
    return *this;
}

ThreadBudget::Grant::~Grant()
{
    release();
}

void ThreadBudget::Grant::keep(int threads)
{
    const int kept = std::clamp(threads, 0, m_threads);
    if (m_budget && kept < m_threads)
        m_budget->m_taken.fetch_sub(m_threads - kept, std::memory_order_acq_rel);
    m_threads = kept;
}

void ThreadBudget::Grant::release()
{
    if (m_budget && m_threads > 0)
        m_budget->m_taken.fetch_sub(m_threads, std::memory_order_acq_rel);
    m_budget = nullptr;
    m_threads = 0;
}

ThreadBudget::ThreadBudget(int processors, LoadProbe othersBusy)
    : m_capacity(std::max(processors, 1))
    , m_othersBusy(std::move(othersBusy))
{
}

ThreadBudget &ThreadBudget::shared()
{
    static ThreadBudget budget(QThread::idealThreadCount(), &ThreadBudget::systemLoad);
    return budget;
}

void ThreadBudget::setLoadProbe(LoadProbe othersBusy)
{
    m_othersBusy = std::move(othersBusy);
}

ThreadBudget::Grant ThreadBudget::take(int wanted)
{
    if (wanted < 1 || m_capacity < 1)
        return {};
    const int busy = m_othersBusy ? std::max(m_othersBusy(), 0) : 0;
    const int limit = m_capacity - std::min(busy, m_capacity);
    int taken = m_taken.load(std::memory_order_relaxed);
    for (;;) {
        const int granted = std::clamp(limit - taken, 0, wanted);
        if (granted == 0)
            return {};
        if (m_taken.compare_exchange_weak(taken, taken + granted, std::memory_order_acq_rel))
            return Grant(this, granted);
    }
}

#if defined(Q_OS_UNIX)
namespace {

// The processors of a list such as "0-3,6" (Cpus_allowed_list); empty when malformed.
std::vector<bool> processorList(const char *text)
{
    std::vector<bool> set;
    const char *p = text;
    while (*p && *p != '\n') {
        char *end = nullptr;
        const long first = std::strtol(p, &end, 10);
        if (end == p || first < 0 || first > 4095)
            return {};
        long last = first;
        p = end;
        if (*p == '-') {
            last = std::strtol(p + 1, &end, 10);
            if (end == p + 1 || last < first || last > 4095)
                return {};
            p = end;
        }
        if (set.size() <= size_t(last))
            set.resize(size_t(last) + 1, false);
        for (long c = first; c <= last; ++c)
            set[size_t(c)] = true;
        if (*p == ',')
            ++p;
        else if (*p && *p != '\n')
            return {};
    }
    return set;
}

bool readSmallFile(const std::string &path, char *buffer, size_t size)
{
    FILE *file = std::fopen(path.c_str(), "re");
    if (!file)
        return false;
    const size_t n = std::fread(buffer, 1, size - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    return n > 0;
}

// The numeric stat fields after the state (the fourth field on), up to `count` of them;
// false when fewer can be read.
bool statFields(const char *afterState, long *values, int count)
{
    const char *p = afterState;
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        values[i] = std::strtol(p, &end, 10);
        if (end == p)
            return false;
        p = end;
    }
    return true;
}

// The text after a stat line's name ("pid (name) S ..."): the name may hold anything, so
// the fields follow the last ')'. Null when malformed.
const char *afterName(const char *stat)
{
    const char *close = std::strrchr(stat, ')');
    return close && close[1] == ' ' ? close + 2 : nullptr;
}

// Whether a runnable thread whose stat fields from the state on are `fields` competes:
// not a kernel thread (flags, the ninth field), not niced far above this program (the 19th).
bool quietEnough(const char *fields, int ownNice)
{
    constexpr unsigned long kKernelThread = 0x00200000; // PF_KTHREAD
    long values[16] = {};
    if (!statFields(fields + 1, values, 16))
        return false;
    return (static_cast<unsigned long>(values[5]) & kKernelThread) == 0 && values[15] < ownNice + 10;
}

// The threads of a process, from its stat line (the 20th field); 0 when unreadable.
long threadsOf(const char *stat)
{
    const char *fields = afterName(stat);
    long values[17] = {};
    return fields && statFields(fields + 1, values, 17) ? values[16] : 0;
}

// The share of `processors` a thread competes for, from its stat line and the status file
// in `folder`: 0 unless it runs and counts.
double competingShare(const std::string &folder, char *buffer, size_t size, int ownNice,
                      const std::vector<bool> &processors)
{
    const char *fields = afterName(buffer);
    if (!fields || fields[0] != 'R' || !quietEnough(fields, ownNice))
        return 0.0;
    if (!readSmallFile(folder + "/status", buffer, size))
        return 0.0;
    const char *list = std::strstr(buffer, "Cpus_allowed_list:");
    if (!list)
        return 0.0;
    list += std::strlen("Cpus_allowed_list:");
    while (*list == ' ' || *list == '\t')
        ++list;
    // A thread that may also run elsewhere is spread over all it may use.
    const std::vector<bool> allowed = processorList(list);
    int anywhere = 0, here = 0;
    for (size_t c = 0; c < allowed.size(); ++c) {
        anywhere += allowed[c] ? 1 : 0;
        here += allowed[c] && c < processors.size() && processors[c] ? 1 : 0;
    }
    return anywhere > 0 ? double(here) / double(anywhere) : 0.0;
}

bool isNumber(const char *name)
{
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

} // namespace
#endif

int ThreadBudget::competingThreads(const char *procRoot, long ownPid, int ownNice, const std::vector<bool> &processors)
{
#if defined(Q_OS_UNIX)
    DIR *root = opendir(procRoot);
    if (!root)
        return -1;
    double competing = 0.0;
    char buffer[4096];
    while (const dirent *process = readdir(root)) {
        if (!isNumber(process->d_name) || std::strtol(process->d_name, nullptr, 10) == ownPid)
            continue;
        const std::string base = std::string(procRoot) + '/' + process->d_name;
        // Most processes run one thread, whose stat the process's own is: reading that saves
        // listing the task folder, which made the walk cost milliseconds on a busy machine.
        if (readSmallFile(base + "/stat", buffer, sizeof(buffer)) && threadsOf(buffer) == 1) {
            competing += competingShare(base, buffer, sizeof(buffer), ownNice, processors);
            continue;
        }
        const std::string tasks = base + "/task";
        DIR *taskDir = opendir(tasks.c_str());
        if (!taskDir)
            continue; // gone meanwhile
        while (const dirent *task = readdir(taskDir)) {
            if (!isNumber(task->d_name))
                continue;
            const std::string folder = tasks + '/' + task->d_name;
            if (readSmallFile(folder + "/stat", buffer, sizeof(buffer)))
                competing += competingShare(folder, buffer, sizeof(buffer), ownNice, processors);
        }
        closedir(taskDir);
    }
    closedir(root);
    // Whole processors' worth: a share of one does not keep a processor busy.
    return int(competing + 1e-9);
#else
    Q_UNUSED(procRoot);
    Q_UNUSED(ownPid);
    Q_UNUSED(processors);
    return -1;
#endif
}

int ThreadBudget::systemLoad()
{
    // The fourth field is "runnable/total" scheduling entities, the reader among them.
    FILE *file = std::fopen("/proc/loadavg", "re");
    if (!file)
        return 0;
    double a = 0.0, b = 0.0, c = 0.0;
    int runnable = 0, total = 0;
    const int fields = std::fscanf(file, "%lf %lf %lf %d/%d", &a, &b, &c, &runnable, &total);
    std::fclose(file);
    if (fields != 5)
        return 0;
    // What runs besides the caller includes the budget's own threads at work.
    const int others = std::max(runnable - 1 - shared().taken(), 0);
#if defined(Q_OS_LINUX)
    // A program kept to some processors (taskset, a container's cpuset) sees the whole
    // machine's run queue, most of which may be kept elsewhere: then only the threads that
    // may run where it runs count. Looked up at most every tenth of a second.
    cpu_set_t set;
    CPU_ZERO(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (others == 0 || online < 1 || sched_getaffinity(0, sizeof(set), &set) != 0 || CPU_COUNT(&set) >= online)
        return others;
    static std::mutex mutex;
    static std::chrono::steady_clock::time_point lookedUp;
    static int competing = -1;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (competing < 0 || now - lookedUp >= std::chrono::milliseconds(100)) {
        std::vector<bool> processors(CPU_SETSIZE, false);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            processors[size_t(cpu)] = CPU_ISSET(cpu, &set);
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, 0);
        competing = competingThreads("/proc", long(getpid()), errno == 0 ? nice : 0, processors);
        lookedUp = now;
    }
    return competing >= 0 ? std::min(competing, others) : others;
#else
    return others;
#endif
}

} // namespace cv::core
