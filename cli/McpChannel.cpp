#include "cli/McpChannel.h"

#include "cli/CommandFrame.h"
#include "cli/ConsoleIo.h"
#include "cli/McpServer.h"
#include "cli/ProgramInfo.h"
#include "cli/TerminationWatch.h"
#include "media/NativeFile.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace cv::headless {

namespace {

constexpr int kParseErrorCode = -32700;

// Stands in the queue for a line that was too long to keep: it is not blank, so it is
// answered, with a parse error that names the limit.
const QByteArray &oversizedLine()
{
    static const QByteArray marker(1, '\0');
    return marker;
}

void post(McpChannel *channel, const QByteArray &line)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [channel, line] { channel->receive(line); }, Qt::QueuedConnection);
}

// Collects the bytes of one line up to the limit and posts it when its line feed (or the
// end of input) arrives.
class LineCollector {
public:
    explicit LineCollector(McpChannel *channel)
        : channel_(channel)
    {
    }

    void append(const char *bytes, qsizetype size)
    {
        if (oversized_)
            return;
        if (line_.size() + size > kMaxLineBytes) {
            oversized_ = true;
            line_ = QByteArray();
            return;
        }
        line_.append(bytes, size);
    }

    void finish()
    {
        if (oversized_) {
            post(channel_, oversizedLine());
        } else {
            if (line_.endsWith('\r'))
                line_.chop(1);
            if (!line_.isEmpty())
                post(channel_, line_);
        }
        line_ = QByteArray();
        oversized_ = false;
    }

    bool hasBytes() const { return oversized_ || !line_.isEmpty(); }

private:
    McpChannel *channel_;
    QByteArray line_;
    bool oversized_ = false;
};

} // namespace

McpChannel::McpChannel(McpServer &server, Writer writer)
    : server_(server)
    , writer_(std::move(writer))
{
}

void McpChannel::setIdleCallback(std::function<void()> idle)
{
    idle_ = std::move(idle);
}

void McpChannel::stop()
{
    stopped_ = true;
    pending_.clear();
}

void McpChannel::receive(const QByteArray &line)
{
    if (stopped_)
        return;
    // A cancellation is the one line looked at before its turn: it must reach the call
    // it names while that call still runs, or a request still waiting in the queue.
    if (const QJsonValue cancelled = cancelledRequestId(line); !cancelled.isUndefined()) {
        if (!server_.cancelRequest(cancelled))
            dropQueuedRequest(cancelled);
    } else if (!line.trimmed().isEmpty()) {
        pending_.push_back(line);
    }
    if (draining_)
        return;
    draining_ = true;
    while (!pending_.empty() && !stopped_) {
        const QByteArray next = std::move(pending_.front());
        pending_.pop_front();
        // Of a line past the limit nothing is kept, not even its id: the error says why.
        const QByteArray reply = next == oversizedLine()
            ? McpServer::error(QJsonValue::Null, kParseErrorCode,
                               QStringLiteral("Parse error: the message is longer than %1 MiB, the longest line this "
                                              "server reads.")
                                   .arg(kMaxLineBytes / (1024 * 1024)))
            : server_.dispatch(next);
        if (!reply.isEmpty() && writer_)
            writer_(reply);
    }
    draining_ = false;
    if (idle_)
        idle_();
}

void McpChannel::dropQueuedRequest(const QJsonValue &requestId)
{
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        const QJsonValue id = requestIdOf(*it);
        if (!id.isUndefined() && id == requestId) {
            pending_.erase(it);
            return;
        }
    }
}

void readStandardInput(McpChannel *channel, bool *inputEnded, int fd, int stopFd)
{
    LineCollector collector(channel);
    char buffer[64 * 1024];
    for (;;) {
        if (stopFd >= 0) {
            pollfd watched[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            const int ready = ::poll(watched, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready > 0 && watched[1].revents != 0)
                return;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const char *at = buffer;
        const char *end = buffer + got;
        while (at < end) {
            const char *feed = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
            collector.append(at, (feed ? feed : end) - at);
            if (!feed)
                break;
            collector.finish();
            at = feed + 1;
        }
    }
    // A last line without its line feed is still a line.
    if (collector.hasBytes())
        collector.finish();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [channel, inputEnded] {
            *inputEnded = true;
            channel->receive(QByteArray());
        },
        Qt::QueuedConnection);
}

int cmdMcp(const QStringList &args, McpServer &server, TerminationWatch *watch)
{
    if (!args.isEmpty()) {
        printErr(QStringLiteral("mcp takes no arguments."));
        return ExitUsage;
    }
    prepareBinaryStreams();
    printErr(QStringLiteral("wavelark-cli %1 MCP server ready.").arg(kProgramVersion));
    bool inputEnded = false;
    std::FILE *replies = takeStandardOutput();
    // An agent's file into /dev/stdout (or any descriptor of the server's) would land between
    // the protocol's lines or in the server's own files: refused, saying so.
    media::keepOwnDescriptors(QStringLiteral("it leads to a descriptor of this MCP server, whose standard output "
                                             "carries the protocol alone; give the path of a file."));
    McpChannel channel(server, [replies](const QByteArray &reply) {
        if (replies)
            writeLineTo(replies, reply);
        else
            writeOutputLine(reply);
    });
    // The end-of-input call is queued behind every line the reader posted, so the loop
    // ends only after the last reply is written.
    channel.setIdleCallback([&inputEnded] {
        if (inputEnded)
            QCoreApplication::quit();
    });
    // Wakes the reader out of its wait for input when the server ends before its input does.
    int stopReader[2] = {-1, -1};
    if (::pipe2(stopReader, O_CLOEXEC) != 0)
        stopReader[0] = stopReader[1] = -1;
    if (watch) {
        watch->setStopHandler([&server, &channel] {
            channel.stop();
            server.cancelForEnd();
            QCoreApplication::quit();
        });
    }
    std::thread reader;
    try {
        reader = std::thread(readStandardInput, &channel, &inputEnded, 0, stopReader[0]);
    } catch (const std::system_error &failure) {
        printErr(QStringLiteral("Cannot read standard input: %1").arg(QString::fromLocal8Bit(failure.what())));
        return ExitFailed;
    }
    const int code = QCoreApplication::exec();
    if (stopReader[1] >= 0) {
        const char end = 0;
        (void)!::write(stopReader[1], &end, 1);
    }
    reader.join();
    for (const int fd : stopReader) {
        if (fd >= 0)
            ::close(fd);
    }
    if (watch)
        watch->setStopHandler({});
    return code;
}

} // namespace cv::headless
