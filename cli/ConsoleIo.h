#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace cv::headless {

// The console program's only ways to its standard streams. Standard output carries
// results alone (under "mcp", JSON-RPC reply lines alone); everything else goes to
// standard error. Any thread; each call is one write, so lines of different threads
// never interleave within a line.

// Readies the three standard descriptors before anything else of the program opens one: a
// descriptor the caller closed (">&-") is held on /dev/null, read-only, so that no file of the
// program takes its number and writes meant for it fail instead of going into that file (or a
// read of standard input meets an end instead of the program's own bytes). A reader of
// standard output that goes away makes writes fail with EPIPE instead of ending the process:
// the program then ends its work and says so itself (media::standardOutputFailure).
void prepareStandardStreams();
// Whether standard output was closed when the program started.
bool standardOutputClosedAtStart();

// The text and a line feed, as UTF-8, in one write; standard output is flushed. A failure is
// noted (media::noteStandardOutputFailure).
void printOut(const QString &text);
// The same on standard error.
void printErr(const QString &text);
// The text as it is (no line feed), as UTF-8, on standard error, flushed: a progress line
// that rewrites itself.
void printErrRaw(const QString &text);
// Whether standard error is a terminal that a person watches (not a file or a pipe).
bool standardErrorIsTerminal();
// Whether `path` leads to what standard output is open on, by any name: /dev/stdout,
// /dev/fd/1, /proc/self/fd/1, a link to one of them, or the very file or pipe it was
// redirected to (the same device and node). A relative path is taken from the current folder.
bool isStandardOutput(const QString &path);
// The bytes and a line feed in one write on standard output, flushed. False when the
// write failed (the reader of the pipe has gone), which is noted as by printOut.
bool writeOutputLine(const QByteArray &bytes);
// The same on `stream`.
bool writeLineTo(std::FILE *stream, const QByteArray &bytes);

// Keeps standard output for a line protocol alone: returns a stream on a descriptor of
// its own that leads where standard output led, and leaves descriptor 1 on a pipe that
// nobody reads. Any write into descriptor 1 then fails instead of putting its bytes
// between the protocol's lines (a tool's file is refused before that, by name: see
// media::keepOwnDescriptors). Null (standard output unchanged) when the descriptors cannot
// be set up.
std::FILE *takeStandardOutput();

// The Qt message handler: warnings, critical and fatal messages are written bare (no
// category or prefix) in the local 8-bit encoding to standard error; debug and info
// messages are dropped.
void consoleMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Readies the standard streams for a binary line protocol: no line-end translation, and
// a reader of standard output that goes away makes writes fail instead of ending the
// process.
void prepareBinaryStreams();

} // namespace cv::headless
