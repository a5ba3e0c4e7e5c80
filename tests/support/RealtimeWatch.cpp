// The hooks behind RealtimeWatch. This file is linked into a test program only when the
// program uses RealtimeWatch; its definitions then replace the C library's for the whole
// process, and forward to it.
#include "support/RealtimeWatch.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

namespace {

// The innermost watch of this thread, or null. Initial-exec TLS: reading it from inside
// malloc must not call the allocator.
__attribute__((tls_model("initial-exec"))) thread_local cv::test::RealtimeViolations *t_counts = nullptr;

// Allocator calls of other threads while a watch of every thread runs.
struct EveryThread {
    std::atomic<bool> on{false};
    std::atomic<long> allocations{0};
    std::atomic<long> frees{0};
};
EveryThread s_every;

inline void countAllocation(size_t size)
{
    if (cv::test::RealtimeViolations *c = t_counts) {
        ++c->allocations;
        c->allocatedBytes += size;
        if (size > c->largestAllocation)
            c->largestAllocation = size;
    }
    else if (s_every.on.load(std::memory_order_relaxed))
        s_every.allocations.fetch_add(1, std::memory_order_relaxed);
}

inline void countFree(const volatile void *p)
{
    if (!p)
        return;
    if (cv::test::RealtimeViolations *c = t_counts)
        ++c->frees;
    else if (s_every.on.load(std::memory_order_relaxed))
        s_every.frees.fetch_add(1, std::memory_order_relaxed);
}

inline void countLock()
{
    if (cv::test::RealtimeViolations *c = t_counts)
        ++c->locks;
}

inline void countWait()
{
    if (cv::test::RealtimeViolations *c = t_counts)
        ++c->waits;
}

// The C library's function that a hook below replaces, looked up on first use. No static
// local: its guard may wait on a futex, which would come back here.
template <typename F>
F next(std::atomic<F> &slot, const char *name, const char *version = nullptr)
{
    F f = slot.load(std::memory_order_relaxed);
    if (!f) {
        void *found = version ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
        f = reinterpret_cast<F>(found);
        slot.store(f, std::memory_order_relaxed);
    }
    return f;
}

#define WL_NEXT(type, name, ...)                                                                               \
    using Real = type;                                                                                                 \
    static std::atomic<Real> slot{nullptr};                                                                           \
    const Real real = next(slot, name, ##__VA_ARGS__)

#if defined(__SANITIZE_ADDRESS__)
void sanitizerMallocHook(const volatile void *, size_t size)
{
    countAllocation(size);
}

void sanitizerFreeHook(const volatile void *p)
{
    countFree(p);
}

// The sanitizer owns malloc; it reports every allocation and release through these.
const int s_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(sanitizerMallocHook, sanitizerFreeHook);
#endif

} // namespace

#if !defined(__SANITIZE_ADDRESS__)
// Counting forwarders to the C library's allocator, so everything still comes from and
// returns to the one heap.
extern "C" {
void *__libc_malloc(size_t size);
void __libc_free(void *p);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);

void *malloc(size_t size) noexcept
{
    countAllocation(size);
    return __libc_malloc(size);
}

void free(void *p) noexcept
{
    countFree(p);
    __libc_free(p);
}

void *calloc(size_t count, size_t size) noexcept
{
    countAllocation(count * size);
    return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size) noexcept
{
    countAllocation(size);
    return __libc_realloc(p, size);
}

void *memalign(size_t alignment, size_t size) noexcept
{
    countAllocation(size);
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    countAllocation(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) noexcept
{
    countAllocation(size);
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
} // extern "C"
#endif

extern "C" {

int pthread_mutex_lock(pthread_mutex_t *mutex) noexcept
{
    countLock();
    WL_NEXT(int (*)(pthread_mutex_t *), "pthread_mutex_lock");
    return real(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t *lock) noexcept
{
    countLock();
    WL_NEXT(int (*)(pthread_rwlock_t *), "pthread_rwlock_rdlock");
    return real(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t *lock) noexcept
{
    countLock();
    WL_NEXT(int (*)(pthread_rwlock_t *), "pthread_rwlock_wrlock");
    return real(lock);
}

// The versions the C++ library binds to; a plain lookup may find the old ones.
int pthread_cond_wait(pthread_cond_t *condition, pthread_mutex_t *mutex)
{
    countWait();
    WL_NEXT(int (*)(pthread_cond_t *, pthread_mutex_t *), "pthread_cond_wait", "GLIBC_2.3.2");
    return real(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t *condition, pthread_mutex_t *mutex, const struct timespec *until)
{
    countWait();
    WL_NEXT(int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *), "pthread_cond_timedwait",
            "GLIBC_2.3.2");
    return real(condition, mutex, until);
}

int pthread_cond_clockwait(pthread_cond_t *condition, pthread_mutex_t *mutex, clockid_t clock,
                           const struct timespec *until)
{
    countWait();
    WL_NEXT(int (*)(pthread_cond_t *, pthread_mutex_t *, clockid_t, const struct timespec *),
            "pthread_cond_clockwait");
    return real(condition, mutex, clock, until);
}

int sem_wait(sem_t *semaphore)
{
    countWait();
    WL_NEXT(int (*)(sem_t *), "sem_wait");
    return real(semaphore);
}

int nanosleep(const struct timespec *duration, struct timespec *left)
{
    countWait();
    WL_NEXT(int (*)(const struct timespec *, struct timespec *), "nanosleep");
    return real(duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *duration, struct timespec *left)
{
    countWait();
    WL_NEXT(int (*)(clockid_t, int, const struct timespec *, struct timespec *), "clock_nanosleep");
    return real(clock, flags, duration, left);
}

int usleep(useconds_t microseconds)
{
    countWait();
    WL_NEXT(int (*)(useconds_t), "usleep");
    return real(microseconds);
}

int sched_yield() noexcept
{
    countWait();
    WL_NEXT(int (*)(), "sched_yield");
    return real();
}

// Qt's mutexes and std::atomic::wait block in the futex system call through this wrapper.
// It takes at most six arguments, and reading all six is what the C library's own does; the
// sixth lies in the caller's frame, which AddressSanitizer counts as out of bounds when the
// caller passed fewer (std::atomic::notify_all wakes with three), so it does not check here.
__attribute__((no_sanitize_address)) long syscall(long number, ...) noexcept
{
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &value : a)
        value = va_arg(list, long);
    va_end(list);
    if (number == SYS_futex) {
        const int op = int(a[1]) & FUTEX_CMD_MASK;
        if (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET || op == FUTEX_LOCK_PI || op == FUTEX_WAIT_REQUEUE_PI)
            countWait();
    }
    WL_NEXT(long (*)(long, ...), "syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

} // extern "C"

namespace cv::test {

std::string RealtimeViolations::describe() const
{
    if (!any())
        return "none";
    std::string text;
    const auto add = [&text](long count, const char *what) {
        if (count == 0)
            return;
        if (!text.empty())
            text += ", ";
        text += std::to_string(count) + " " + what;
    };
    add(allocations, "allocations");
    add(frees, "frees");
    add(locks, "locks");
    add(waits, "waits");
    return text;
}

RealtimeWatch::RealtimeWatch(WatchedThreads threads)
    : m_outer(t_counts)
    , m_every(threads == WatchedThreads::Every)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)s_hooksInstalled;
#endif
    if (m_every) {
        s_every.allocations = 0;
        s_every.frees = 0;
        s_every.on = true;
    }
    t_counts = &m_counts;
}

RealtimeWatch::~RealtimeWatch()
{
    t_counts = m_outer;
    if (m_every)
        s_every.on = false;
}

RealtimeViolations RealtimeWatch::violations() const
{
    RealtimeViolations counts = m_counts;
    if (m_every) {
        counts.allocations += s_every.allocations.load();
        counts.frees += s_every.frees.load();
    }
    return counts;
}

RealtimeViolations realtimeViolationsDuring(const std::function<void()> &work, WatchedThreads threads)
{
    RealtimeViolations counts;
    {
        const RealtimeWatch watch(threads);
        work();
        counts = watch.violations();
    }
    return counts;
}

} // namespace cv::test
