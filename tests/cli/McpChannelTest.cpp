#include "cli/McpChannel.h"
#include "cli/McpServer.h"

#include "headless/HeadlessSession.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace cv::headless;

namespace {

QByteArray ping(int id)
{
    return QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(id) + R"(,"method":"ping"})";
}

int replyId(const QByteArray &reply)
{
    return QJsonDocument::fromJson(reply).object().value("id").toInt(-1);
}

} // namespace

// Lines that arrive while a line is being answered (a tool call pumping events while it
// waits for a job) are queued and answered after it, in arrival order; the idle
// callback runs once the queue is empty, never in between.
TEST(McpChannel, LinesArrivingDuringAnAnswerWaitTheirTurn)
{
    HeadlessSession session;
    McpServer server(session);
    std::vector<int> written;
    std::vector<size_t> idleAt;
    McpChannel *self = nullptr;
    McpChannel channel(server, [&](const QByteArray &reply) {
        written.push_back(replyId(reply));
        if (written.size() == 1) {
            // Delivered while the first line's answer is still in hand.
            self->receive(ping(2));
            self->receive("   \t");
            self->receive(ping(3));
        }
    });
    self = &channel;
    channel.setIdleCallback([&] { idleAt.push_back(written.size()); });

    channel.receive(ping(1));
    EXPECT_EQ(written, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(idleAt, (std::vector<size_t>{3}));

    // A notification and a blank line write nothing, but a wake-up still reaches idle.
    channel.receive(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    channel.receive("  ");
    channel.receive(QByteArray());
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(idleAt, (std::vector<size_t>{3, 3, 3, 3}));
}
