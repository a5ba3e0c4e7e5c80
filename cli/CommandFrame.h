#pragma once

#include "headless/HeadlessSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace cv::headless {

class McpServer;

// The two text sinks of the console program. Each call writes its text and one line
// feed; a sink without a function writes nothing.
struct Output {
    std::function<void(const QString &)> out; // standard output: results only
    std::function<void(const QString &)> err; // standard error: usage, failures, notices
};

// What a one-shot command receives. Every step of a command is a tool call on `session`,
// exactly as an MCP client would make it; "run" calls its steps through `server`.
struct Context {
    HeadlessSession *session = nullptr;
    McpServer *server = nullptr;
    const Output *io = nullptr;
    // The command's result goes into standard output: `out` writes to `err` instead, so
    // that a program reading the stream gets the file alone.
    bool resultOnStandardOutput = false;

    void out(const QString &text) const;
    void err(const QString &text) const;
    // This context, its `out` moved to `err` when any of `targets` is the program's
    // standard output (isStandardOutput).
    Context writingTo(const QStringList &targets) const;
};

// Exit codes of the console program.
inline constexpr int ExitDone = 0;
inline constexpr int ExitUsage = 2;  // wrong usage: a usage text or a precise message on `err`
inline constexpr int ExitFailed = 4; // the work failed: the reason on `err`

// The one-shot command words, in the order of the usage text.
QStringList commandNames();
// Runs the command named exactly `word` with the arguments after it; returns its exit code.
int runCommand(const QString &word, QStringList args, HeadlessSession &session, McpServer &server, const Output &io);

// --- Helpers every command shares --------------------------------------------------

// Takes the first `option` and the argument after it (whatever it looks like) out of
// `args` and returns that value. An option that is the last argument is removed and sets
// `missingValue`. A later repetition stays in `args`.
std::optional<QString> takeOption(QStringList &args, const QString &option, bool &missingValue);
// Removes every `flag`; true when there was one.
bool takeFlag(QStringList &args, const QString &flag);
// True when an argument left in `args` begins with "--" (an unknown option).
bool firstOptionLike(const QStringList &args);
// An option value as the JSON a tool reads: a number, true / false, a bracketed JSON
// array or object, else the text itself.
QJsonValue parseOptionValue(const QString &text);
// Takes the export options (--rate, --channels, --bits, --bitrate, --dither, --format,
// --float) into the tool arguments `toolArgs`. A number option whose value is not a
// number gives "%1 takes a number." in `error` and false; the tool checks the rest.
bool readExportOptions(QStringList &args, QJsonObject &toolArgs, bool &missingValue, QString &error);
// Opens a command's input in the session ("open_session" for a session file, else
// "open_file"). On failure writes why to `err`, sets `exitCode` to 4 and returns false.
bool openInput(const Context &ctx, const QString &path, int &exitCode);
// OUT naming IN itself, by its path or through a link (standard output redirected into IN
// too), would put the result over the input, which no command changes: refused before any
// work, with the reason.
bool outputIsInput(const Context &ctx, const QString &in, const QString &out, int &exitCode);
// Reads a JSON file; on failure writes "Cannot read %1: %2" (the system's reason) or "%1 is not
// JSON: %2" to `err`.
bool readJsonFile(const QString &path, QJsonDocument &document, const Context &ctx);
// The object as indented JSON on `out`, the closing brace its last line.
void printJson(const Context &ctx, const QJsonObject &object);
// 0 for a successful result; otherwise its message on `err` and 4.
int reportFailure(const Context &ctx, const HeadlessSession::Result &result);
// "Wrote %1 (%2 Hz, %3 channel(s), %4 s, %5 bytes)" for an "export_file" or "mixdown" answer.
QString wroteLine(const QJsonObject &written);
// A JSON number truncated to a whole number; 0 where no 64-bit number can hold it.
qint64 wholeNumber(const QJsonValue &value);
// A level of a tool's answer: "-23.00 LUFS" for a number, "-inf" (no unit) for anything
// else, such as the null of a level that has no finite value.
QString formatLevel(const QJsonObject &json, const char *key, const char *unit);

// --- The commands ------------------------------------------------------------------
// Each takes the arguments after its word and returns its exit code.

int cmdInfo(QStringList args, const Context &ctx);
int cmdStats(QStringList args, const Context &ctx, bool loudness);
int cmdConvert(QStringList args, const Context &ctx);
int cmdApply(QStringList args, const Context &ctx);
int cmdNormalize(QStringList args, const Context &ctx);
int cmdMixdown(QStringList args, const Context &ctx);
int cmdBatch(QStringList args, const Context &ctx);
int cmdRun(QStringList args, const Context &ctx);
int cmdSpectrogram(QStringList args, const Context &ctx);

} // namespace cv::headless
