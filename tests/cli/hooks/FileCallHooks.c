/* A library the console tests preload into the program to place a signal, a kill or a pause at
 * an exact file-system call: where a test cannot make the program's own timing land a signal
 * between two steps, the step itself sends it.
 *
 * WAVELARK_TEST_FILE_HOOKS holds rules separated by ";", each "call|when|thread|name|actions":
 *   call     mkdir (mkdtemp too, its name the pattern it was given), rmdir, unlink (unlinkat as
 *            either), rename (renameat2 too) or open
 *   when     before the call, or after it has succeeded
 *   thread   main, other or any
 *   name     a shell pattern for the last name of the path; for rename "from>to" of both
 *   actions  separated by ",": term (SIGTERM to the process), hup (SIGHUP), kill (SIGKILL),
 *            hold=MS (a pause that signals do not cut short), set=F or wait=F/MS (flags a to z:
 *            wait holds until another rule sets the flag, for MS at most), fail=ERRNO (the call
 *            is not made and fails so), vanish (rename only: the file to be moved is deleted
 *            first), mark=FILE (FILE is made: the test sees the call was reached), gate=FILE (a
 *            pause until the test makes FILE, 60 s at most), if=F (first in the list: the rule
 *            matches only once another rule has set the flag)
 * Each rule acts once, at the first call it matches. */

#define _GNU_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { kMaxRules = 16, kMaxText = 256 };

struct Rule {
    char call[16];
    int after;
    int thread; /* 0 any, 1 main, 2 other */
    char name[kMaxText];
    char actions[kMaxText];
    atomic_int fired;
};

static struct Rule rules[kMaxRules];
static int ruleCount;
static pthread_once_t parsed = PTHREAD_ONCE_INIT;
static atomic_int flags[26];

static void copyField(char *to, size_t size, const char *from, size_t length)
{
    if (length >= size)
        length = size - 1;
    memcpy(to, from, length);
    to[length] = '\0';
}

static void parseRules(void)
{
    const char *text = getenv("WAVELARK_TEST_FILE_HOOKS");
    while (text && *text && ruleCount < kMaxRules) {
        const char *end = strchr(text, ';');
        const size_t length = end ? (size_t)(end - text) : strlen(text);
        char rule[4 * kMaxText];
        copyField(rule, sizeof rule, text, length);
        char *fields[5] = {0};
        char *at = rule;
        int count = 0;
        while (count < 5 && at) {
            fields[count++] = at;
            at = strchr(at, '|');
            if (at)
                *at++ = '\0';
        }
        if (count == 5) {
            struct Rule *r = &rules[ruleCount++];
            copyField(r->call, sizeof r->call, fields[0], strlen(fields[0]));
            r->after = strcmp(fields[1], "after") == 0;
            r->thread = strcmp(fields[2], "main") == 0 ? 1 : strcmp(fields[2], "other") == 0 ? 2 : 0;
            copyField(r->name, sizeof r->name, fields[3], strlen(fields[3]));
            copyField(r->actions, sizeof r->actions, fields[4], strlen(fields[4]));
        }
        text = end ? end + 1 : NULL;
    }
}

static const char *lastName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void holdFor(long ms)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
    }
}

/* Runs the actions; a fail=ERRNO among them is returned (0 when none), for the call not to be made. */
static int act(const char *actions, const char *from)
{
    char list[kMaxText];
    copyField(list, sizeof list, actions, strlen(actions));
    int failure = 0;
    /* Two threads may act at once, one of them held in a pause. */
    char *rest = NULL;
    for (char *action = strtok_r(list, ",", &rest); action; action = strtok_r(NULL, ",", &rest)) {
        if (strcmp(action, "term") == 0) {
            kill(getpid(), SIGTERM);
        } else if (strcmp(action, "hup") == 0) {
            kill(getpid(), SIGHUP);
        } else if (strcmp(action, "kill") == 0) {
            kill(getpid(), SIGKILL);
            holdFor(60000);
        } else if (strncmp(action, "hold=", 5) == 0) {
            holdFor(atol(action + 5));
        } else if (strncmp(action, "set=", 4) == 0 && action[4] >= 'a' && action[4] <= 'z') {
            atomic_store(&flags[action[4] - 'a'], 1);
        } else if (strncmp(action, "wait=", 5) == 0 && action[5] >= 'a' && action[5] <= 'z') {
            const long ms = action[6] == '/' ? atol(action + 7) : 10000;
            for (long waited = 0; waited < ms && !atomic_load(&flags[action[5] - 'a']); ++waited)
                holdFor(1);
        } else if (strncmp(action, "mark=", 5) == 0) {
            /* The system's open, not this library's: the mark is no call of the program's. */
            static int (*realOpen)(const char *, int, ...);
            if (!realOpen)
                realOpen = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
            const int made = realOpen(action + 5, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (made >= 0)
                close(made);
        } else if (strncmp(action, "gate=", 5) == 0) {
            for (long waited = 0; waited < 60000 && access(action + 5, F_OK) != 0; ++waited)
                holdFor(1);
        } else if (strncmp(action, "fail=", 5) == 0) {
            failure = atoi(action + 5);
        } else if (strcmp(action, "vanish") == 0 && from) {
            static int (*realUnlink)(const char *);
            if (!realUnlink)
                realUnlink = (int (*)(const char *))dlsym(RTLD_NEXT, "unlink");
            realUnlink(from);
        }
    }
    return failure;
}

/* False while the rule waits for a flag that no rule has set yet ("if=F" first in its actions). */
static int conditionHolds(const struct Rule *r)
{
    if (strncmp(r->actions, "if=", 3) != 0)
        return 1;
    const char flag = r->actions[3];
    return flag >= 'a' && flag <= 'z' && atomic_load(&flags[flag - 'a']);
}

/* Acts on the first unfired rule that matches; returns a failure to give instead of the call. */
static int hook(const char *call, int after, const char *subject, const char *from)
{
    pthread_once(&parsed, parseRules);
    const int onMain = syscall(SYS_gettid) == getpid();
    for (int i = 0; i < ruleCount; ++i) {
        struct Rule *r = &rules[i];
        if (r->after != after || strcmp(r->call, call) != 0 || (r->thread == 1 && !onMain) || (r->thread == 2 && onMain)
            || fnmatch(r->name, subject, 0) != 0 || !conditionHolds(r) || atomic_exchange(&r->fired, 1))
            continue;
        return act(r->actions, from);
    }
    return 0;
}

#define REAL(type, name, args) \
    static type(*real) args;   \
    if (!real)                 \
        real = (type(*) args)dlsym(RTLD_NEXT, name);

static int finish(const char *call, int result, const char *subject)
{
    const int saved = errno;
    if (result == 0)
        hook(call, 1, subject, NULL);
    errno = saved;
    return result;
}

int mkdir(const char *path, mode_t mode)
{
    REAL(int, "mkdir", (const char *, mode_t))
    const int failure = hook("mkdir", 0, lastName(path), NULL);
    if (failure) {
        errno = failure;
        return -1;
    }
    return finish("mkdir", real(path, mode), lastName(path));
}

/* The C library makes the folder of a mkdtemp by a call of its own, which no mkdir here sees. */
char *mkdtemp(char *pattern)
{
    REAL(char *, "mkdtemp", (char *))
    const int failure = hook("mkdir", 0, lastName(pattern), NULL);
    if (failure) {
        errno = failure;
        return NULL;
    }
    char *made = real(pattern);
    const int saved = errno;
    if (made)
        hook("mkdir", 1, lastName(made), NULL);
    errno = saved;
    return made;
}

int rmdir(const char *path)
{
    REAL(int, "rmdir", (const char *))
    const int failure = hook("rmdir", 0, lastName(path), NULL);
    if (failure) {
        errno = failure;
        return -1;
    }
    return finish("rmdir", real(path), lastName(path));
}

int unlink(const char *path)
{
    REAL(int, "unlink", (const char *))
    const int failure = hook("unlink", 0, lastName(path), NULL);
    if (failure) {
        errno = failure;
        return -1;
    }
    return finish("unlink", real(path), lastName(path));
}

/* Removals from a descriptor of the folder count as the unlink or rmdir they are. */
int unlinkat(int folder, const char *path, int flags)
{
    REAL(int, "unlinkat", (int, const char *, int))
    const char *call = (flags & AT_REMOVEDIR) ? "rmdir" : "unlink";
    const int failure = hook(call, 0, lastName(path), NULL);
    if (failure) {
        errno = failure;
        return -1;
    }
    return finish(call, real(folder, path, flags), lastName(path));
}

int rename(const char *from, const char *to)
{
    REAL(int, "rename", (const char *, const char *))
    char subject[2 * kMaxText + 2];
    snprintf(subject, sizeof subject, "%s>%s", lastName(from), lastName(to));
    const int failure = hook("rename", 0, subject, from);
    if (failure) {
        errno = failure;
        return -1;
    }
    return finish("rename", real(from, to), subject);
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    REAL(int, "renameat2", (int, const char *, int, const char *, unsigned int))
    char subject[2 * kMaxText + 2];
    snprintf(subject, sizeof subject, "%s>%s", lastName(from), lastName(to));
    const int failure = hook("rename", 0, subject, fromFolder == AT_FDCWD ? from : NULL);
    if (failure) {
        errno = failure;
        return -1;
    }
    return finish("rename", real(fromFolder, from, toFolder, to, flags), subject);
}

/* The mode is there only for a call that may create the file. */
static mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

static int openHooked(int (*real)(const char *, int, ...), const char *path, int flags, mode_t mode)
{
    const int failure = hook("open", 0, lastName(path), NULL);
    if (failure) {
        errno = failure;
        return -1;
    }
    const int fd = real(path, flags, mode);
    const int saved = errno;
    if (fd >= 0)
        hook("open", 1, lastName(path), NULL);
    errno = saved;
    return fd;
}

int open(const char *path, int flags, ...)
{
    REAL(int, "open", (const char *, int, ...))
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openHooked(real, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    REAL(int, "open64", (const char *, int, ...))
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openHooked(real, path, flags, mode);
}
