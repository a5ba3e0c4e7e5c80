#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QStringList>

#include <deque>
#include <functional>

namespace cv::headless {

class McpServer;
class TerminationWatch;

// The line channel of the MCP server: lines read from standard input arrive here on the
// main thread, are queued, and are answered one at a time, in order, through the
// server's dispatcher. A tool call that processes pending events while it waits for a
// job delivers further lines into `receive`; they are queued and answered after the
// current line, so replies never overtake each other. The one exception is a
// "notifications/cancelled": it is acted on when it arrives, cancelling the running call
// it names or dropping the queued request it names. Main thread only.
class McpChannel {
public:
    using Writer = std::function<void(const QByteArray &reply)>;

    McpChannel(McpServer &server, Writer writer);

    // Takes one line (without its line feed), or an empty array as a mere wake-up.
    void receive(const QByteArray &line);
    // Called each time the queue has been emptied.
    void setIdleCallback(std::function<void()> idle);
    // The program is ending: the queued lines are dropped and later ones are not taken.
    void stop();

private:
    void dropQueuedRequest(const QJsonValue &requestId);

    McpServer &server_;
    Writer writer_;
    std::function<void()> idle_;
    std::deque<QByteArray> pending_;
    bool draining_ = false;
    bool stopped_ = false;
};

// Longest line the reader keeps. A longer line is answered as unparsable (it cannot be
// a message of ours) instead of growing without bound in memory.
inline constexpr qsizetype kMaxLineBytes = 16 * 1024 * 1024;

// Body of the reader thread: reads standard input (file descriptor `fd`) line by line
// and posts each non-empty line to the main thread's `channel`; at the end of input (or
// a read error) it posts one last call that sets `*inputEnded` and wakes the channel.
// Something readable on `stopFd` (when not -1) ends it at once, posting nothing more.
void readStandardInput(McpChannel *channel, bool *inputEnded, int fd = 0, int stopFd = -1);

// The "mcp" command: serves standard input and output until standard input has ended
// and every line is answered, or until `watch` (when given) reports a signal: the running
// call is then cancelled, nothing more is answered and the server ends at once. Returns
// the event loop's result (0), or 2 for arguments.
int cmdMcp(const QStringList &args, McpServer &server, TerminationWatch *watch = nullptr);

} // namespace cv::headless
