#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class QFile;
class QFileDevice;

namespace cv::media {

// A read-only file opened for positioned reads. Reads carry their own offset, so no
// read depends on a shared file position; other programs (and this one) may write,
// rename or delete the file while it is open. One reader owns it; one thread uses it
// at a time.
class NativeFile
{
public:
    NativeFile() = default;
    ~NativeFile();
    NativeFile(const NativeFile &) = delete;
    NativeFile &operator=(const NativeFile &) = delete;

    // Closes what was open before. On failure `error` gets "Cannot open %1: %2".
    bool open(const QString &path, QString *error = nullptr);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }

    // Reads up to `length` bytes at `offset`, stopping early only at the end of the file.
    // Returns the bytes read, or -1 when closed, for a negative offset, or when the first
    // read fails.
    int64_t readAt(int64_t offset, void *buffer, int64_t length) const;
    // Current size in bytes; 0 when closed or when it cannot be asked.
    int64_t size() const;

private:
    QString m_path;
    int m_fd = -1;
};

// Lets the system take back the pages of a read-only file mapping: they stay in the file
// cache and come back on the next read, but no longer count as this process's memory.
void releaseMappedPages(const void *address, qint64 size);

// What a path names: nothing, a regular file, a stream (a named pipe or a character device),
// a folder, a socket, a disk device, or symbolic links that lead round in a loop (or through
// more links than the system follows) and so to nothing.
enum class FileKind { Missing, File, Stream, Folder, Socket, Disk, LinkLoop };
// The kind of a file from its mode bits (as stat gives them).
FileKind fileKindOfMode(unsigned mode);
// The kind of what the path leads to, through symbolic links.
FileKind fileKind(const QString &path);
// Why a path of that kind is not read or written as a file: "it is a folder, not a file"...
QString notAFileText(FileKind kind);
// Why a path that is there but is no file cannot be opened: "Cannot open "%1": %2.", with
// the path in native separators and notAFileText of its kind.
QString cannotOpenText(const QString &path, FileKind kind);
// Why a path cannot be opened as an input file, or empty when it is a regular file:
// "File not found: %1" or "Cannot read %1: it is a folder, not a file."..., with the path as given.
QString inputPathError(const QString &path);

// The absolute path in the file system's own encoding.
QByteArray nativePath(const QString &path);
// False for a path that a folder listing gave for a name that is not valid UTF-8: the text
// holds U+FFFD where the bytes were, and names another file or none. Such an entry is left
// out of a listing (and a file of the look-alike name appears twice in it: once is enough).
bool listedNameIsExact(const QString &path);
// The system's sentence for an errno value, or "error N" when it has none.
QString systemErrorText(int code);
// A fresh name for a file that is filled before it replaces `target`: in the target's
// folder, ".~" + 8 hex digits + "." + the target's name (the media folder scan skips such names).
QString sideFileName(const QString &target);
// Moves a finished file over its target in one step (also across file systems), flushing
// the folder entry. When the direct move fails for a reason that the target's being there
// may cause (a file system that will not replace a file, or one in use) while the file to
// move is still there, the old target is moved aside under a side file's name (recorded, so
// that a start after a kill puts it back), the file is moved in, and the old target is put
// back if that fails too; never once the process ends (endSideFiles). On failure `error` gets
// "Cannot write %1: %2" and the target is unchanged. Should even putting the old target back
// fail, the target is missing: the message then names where the new and the old file are,
// and `keepSource` (when given) is set so the caller does not delete the only new copy.
bool replaceFile(const QString &source, const QString &target, QString *error = nullptr,
                 bool *keepSource = nullptr);

// Opens `file` to be written from its start, with nothing of what it held left. A file that
// is already empty (a side file or a block just made) is not truncated: ext4 takes a file
// truncated to nothing for one being replaced and, at its close, starts writing all of it to
// the disk and waits while its blocks are allocated, a tenth of a second for 200 MB that a
// cancel or the next call would wait for. On failure `file.errorString()` says why.
bool openEmptied(QFile &file);

// Writes all of `data`. A write the system cuts short (a disk filling up) returns a short
// count with no reason recorded, and Qt then reports "Unknown error"; writing on, or flushing
// what is buffered, makes the system give its reason ("No space left on device"), which
// `file.errorString()` then holds.
bool writeFully(QFileDevice &file, const char *data, qint64 size);
bool writeFully(QFileDevice &file, const QByteArray &data);

// Writes all of `data` to the descriptor, on through interrupted and short writes; false with
// the errno of the failure in `code` (EIO for a write that took nothing). A descriptor that
// takes nothing for now (one its reader set non-blocking, a pipe or socket shared with that
// reader) is waited on until it takes more, as a blocking one would be: its flags are the
// reader's too and stay as they are. With `stallMs` of 0 or more, a reader that takes nothing
// for that long ends the write with ETIMEDOUT. Every writer into a stream writes through it.
bool writeAll(int fd, const char *data, qint64 size, int *code, int stallMs = -1);

// The first write into this process's standard output (descriptor 1) that failed, from any
// of its writers: the errno (EPIPE: the program reading it has closed it), 0 while every
// write has gone through. A program whose results go there tells its caller by it that they
// did not arrive. `reported`: the writer's own failure message says it, naming the target,
// so the program need not say it again (standardOutputFailureReported). Any thread.
void noteStandardOutputFailure(int code, bool reported = false);
int standardOutputFailure();
bool standardOutputFailureReported();

// From now on no writer of this process writes into one of its own descriptors by any name
// that leads there (/dev/stdout, /dev/fd/N, /proc/self/fd/N): such a target is refused at
// once with "Cannot write %1: " and `reason`. For a process whose standard streams carry a
// protocol that a file's bytes would break (an MCP server), and whose other descriptors
// are nobody else's business. keptDescriptorsText() gives the reason, or empty. Any thread.
void keepOwnDescriptors(const QString &reason);
QString keptDescriptorsText();

} // namespace cv::media
