#pragma once

#include "core/Progress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace cv::media {

// One file written so that its target is either the complete new file or untouched. The
// bytes go first into a hidden side file (".~" + 8 hex digits + "." + the target's name),
// and `commit` puts them in place:
// - a regular file, or a name where nothing exists yet, is replaced in one step by moving
//   the side file over it (it keeps the old file's permissions);
// - a symbolic link stays a link: the file it leads to is replaced that way; in a sticky,
//   world-writable folder (such as /tmp) only a link of the caller or of the folder's owner
//   is followed, the rule the kernel applies to ordinary opens, so a link another user
//   planted there cannot send the write elsewhere;
// - a stream (a named pipe, a terminal, /dev/null, /dev/stdout and other open descriptors,
//   among them a connected stream socket that this process holds) is never replaced: the finished
//   bytes are written into it, and the side file lives in the system's temporary folder.
//   `begin` opens it without waiting: a named pipe that no program reads is refused at once,
//   and at `commit` a reader that takes nothing for kStreamStallSeconds fails the write
//   instead of holding the caller for good;
// - a folder, a socket named by its own path, a socket of this process that is no stream
//   (datagrams would cut the file into messages) or a disk device is refused by `begin`.
// While it is filled the side file is locked; side files of this user's writers that no
// longer run (killed, or lost with their machine) are removed at the next start through their
// records (setSideFileRecords), never because of their name: a file of the user's may have it.
// Every message names the file as the caller gave it, never the side file: by its file name,
// or by the whole path for an open descriptor's name (/dev/fd/1, whose "1" says nothing).
// One thread uses an object at a time; objects for different files may run in parallel.
class AtomicWrite
{
public:
    explicit AtomicWrite(const QString &target);
    ~AtomicWrite(); // discards an uncommitted side file
    AtomicWrite(const AtomicWrite &) = delete;
    AtomicWrite &operator=(const AtomicWrite &) = delete;

    // Checks the target and creates the side file. On failure `error` gets
    // "Cannot write %1: %2" with the target's file name.
    bool begin(QString *error = nullptr);
    // Where the bytes go.
    const QString &sidePath() const { return m_sidePath; }
    // The side file, open for writing from begin to commit or discard, for writers that fill
    // it themselves (they may seek; it stays open and this object's). Opened again by its
    // name, it could be made anew after the process's end took it away (endSideFiles).
    int descriptor() const { return m_fd; }
    // The target's name for messages: its file name as the caller gave it, or from begin on
    // the whole path when that leads to an open descriptor.
    QString fileName() const;
    // Appends to the side file; false with "Cannot write %1: %2" (the system's reason).
    bool write(const char *data, qint64 size, QString *error = nullptr);
    bool write(const QByteArray &data, QString *error = nullptr) { return write(data.constData(), data.size(), error); }
    // The same in pieces of kWritePieceBytes, `progress` told the fraction written after each:
    // answered false, the write stops there, false with `error` left as it was. Bringing
    // a large file into the system's cache takes a good part of a second.
    bool write(const QByteArray &data, const core::ProgressFn &progress, QString *error = nullptr);
    // Brings the side file's bytes to the disk, the slow last step of a large write, while
    // `cancel` (may be null) stays unset. Set during the flush, it ends the wait at once:
    // false with `error` left as it was, and the flush goes on, waited for by discard. A
    // writer that looks at its cancel between this and commit keeps a late cancel from
    // costing its caller the flush. False with "Cannot write %1: %2" when the system fails.
    bool flush(const std::atomic<bool> *cancel, QString *error = nullptr);
    // Puts the finished side file in place. On failure the target is as it was.
    bool commit(QString *error = nullptr);
    // How a write that a cancel may stop ended.
    enum class End { Committed, Cancelled, Failed };
    // The last steps of such a write: flush while `cancel` stays unset, a last look at it,
    // then commit, so that a cancel that comes before the commit, however late, wins and a
    // late one does not cost its caller the flush. Cancelled leaves the target as it was
    // and the side file to discard, which waits for the flush still running: a caller that
    // answers its cancel first discards later. Failed sets `error`. `mayCommit`, when set, is
    // the last look: false counts as a cancel, true makes any later cancel too late.
    End commitUnlessCancelled(const std::atomic<bool> *cancel, QString *error = nullptr,
                              const std::function<bool()> &mayCommit = {});
    // Removes the side file; the target is untouched.
    void discard();
    // A target the user named: once in place, placedTargets() lists it.
    void listWhenPlaced() { m_listed = true; }

private:
    bool fail(QString *error, int code);
    // Forgets the side file without removing it.
    void release();
    // Waits for a flush that a cancel stopped waiting for.
    void joinFlush();
    // A listed target about to go in place: its entry, or nothing when none is kept.
    std::optional<size_t> notePlacement() const;
    static void endPlacement(size_t index, bool placed);

    QString m_target;
    QString m_shownName; // the whole target for a descriptor's name, else empty
    QString m_finalPath; // the file a move replaces, or the stream written at commit
    QString m_sidePath;
    bool m_stream = false;
    int m_descriptor = -1;   // a stream that is one of this process's descriptors
    int m_streamFd = -1;     // a stream opened by begin, held so its reader sees no end before commit
    int m_replacedMode = -1; // permissions of the file replaced, -1 when there is none
    int m_fd = -1; // the side file, open and locked from begin to commit or discard
    bool m_listed = false;
    std::thread m_flusher; // a flush still running after its wait was given up
};

// How long a stream's reader may take no bytes before a commit into it fails.
inline constexpr int kStreamStallSeconds = 10;

// The bytes written between two looks at a cancel: a megabyte takes a few milliseconds to
// reach the system's cache.
inline constexpr qint64 kWritePieceBytes = qint64(1) << 20;

// The path a writer's target names: "-" stands for standard output, as /dev/stdout, the way
// console tools read it; a file of that name is reached as "./-". Any other path as given.
QString targetPath(const QString &given);

// Writes a whole file through an AtomicWrite.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// For writers that fill their file in place (recordings, which must survive a crash as they
// grow, and block files in the program's own folder): true when the path names nothing yet or
// a regular file, through any symbolic links; else false with "Cannot write %1: ..." saying
// what is there instead.
bool checkInPlaceTarget(const QString &path, QString *error = nullptr);

// Where an AtomicWrite to `target` puts its bytes, as its begin would find them now: whether
// they go into a stream (no file is made or replaced under the name, which then says nothing
// of the bytes' format), the folder of the side file that holds them first, and, for a
// stream that ends in a regular file (standard output sent to a file), that file, which
// grows by them; else `landing` is empty.
struct WritePlaces {
    bool stream = false;
    QString staging;
    QString landing;
};
WritePlaces writePlaces(const QString &target);

// The message a write to `target` gets at once when it leads to a descriptor of this process
// that no writer may write into (keepOwnDescriptors) or to a socket of this process that is
// no stream (a datagram socket), else empty: for callers that would work long before they
// write.
QString refusedDescriptorText(const QString &target);

// False, with the message a write would give, when the way to the path passes a link the
// sticky-folder rule forbids following (the path itself or a folder on the way): for callers
// that create folders on the way before they write.
bool checkSharedFolderLinks(const QString &path, QString *error = nullptr);

// While set, every side file being filled is recorded in "writes" inside `folder` (this
// process's private folder, which must be there; empty stops the records), so that side files a killed process
// left anywhere can be found: by its path before it is created ("p-" records), then by its
// device and node ("w-" records). sideFileRecords() gives the folder set, or empty.
void setSideFileRecords(const QString &folder);
QString sideFileRecords();
// Removes the side files the records in the folder of an ended process name: each only while
// it is still that file, in the writer's form, of this user and held by no writer; a file a
// record names only by its path goes only while it is empty and no older than the record. A
// target the process had moved aside to replace it is put back where nothing took its place.
// How many side files went.
int removeRecordedSideFiles(const QString &folder);
// For a process that ends at once while its writers may still run (the console program past
// its deadline after a signal): removes every side file its records name, held by its writers
// or not, and from then on no writer of the process makes one (begin fails). Any thread. How
// many went.
int endSideFiles();

// From now on, the targets of writes marked listWhenPlaced are kept as they go in place: a
// program that a signal ends says which files it had written all the same.
void keepPlacedTargets();
// Those targets, whole paths in native form, in the order they went in place, with any whose
// move into place has happened while its writer is still in that step (held, or past the
// deadline of a signal). Any thread.
QStringList placedTargets();

namespace detail {
// For tests of a process that ends while a writer starts. While a FillDelay that allows it
// lives on a thread, a writer on that thread about to fill its side file (delayFilling) first
// waits the milliseconds WAVELARK_TEST_FILL_DELAY_MS gives, or until endSideFiles has run.
// Nothing when the variable is not set.
class FillDelay
{
public:
    explicit FillDelay(bool allowed);
    ~FillDelay();
    FillDelay(const FillDelay &) = delete;
    FillDelay &operator=(const FillDelay &) = delete;

private:
    bool m_previous;
};
void delayFilling();
// The sticky-folder rule for following a link: outside a sticky, world-writable folder any
// link; inside one only a link owned by the caller or by the folder's owner.
bool mayFollowLink(unsigned folderMode, unsigned folderOwner, unsigned linkOwner, unsigned caller);
// Creates a side file for `target` in the target's folder with the given permissions and
// locks it for the life of the returned descriptor, recorded while records are kept
// (setSideFileRecords); -1 with `code` = errno on failure, that of the record when it cannot
// be written.
int createSideFile(const QString &target, unsigned permissions, QString *sidePath, int *code);
// Closes a descriptor of createSideFile; the file stays.
void closeSideFile(int fd);
// Copies everything from one descriptor to another; 0 or the errno of the failure.
int copyData(int from, int to);
// Lives while replaceFile has the target out of its place as `backup`: the two are recorded,
// so that a start after a kill puts the target back (or takes the backup away when the new
// file is in place), and endSideFiles waits for it to end. Not allowed once the process ends
// (endSideFiles has run): nothing may be moved aside then.
class MovingAside
{
public:
    MovingAside(const QString &target, const QString &backup);
    ~MovingAside();
    MovingAside(const MovingAside &) = delete;
    MovingAside &operator=(const MovingAside &) = delete;
    bool allowed() const { return m_allowed; }

private:
    bool m_allowed = false;
    QString m_record;
};
} // namespace detail

} // namespace cv::media
