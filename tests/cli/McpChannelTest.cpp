#include "cli/McpChannel.h"
#include "cli/McpServer.h"

#include "headless/HeadlessSession.h"
#include "services/BlockStoreImpl.h"
#include "services/Session.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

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

namespace {

QByteArray toolCall(int id, const QString &tool, const QJsonObject &arguments)
{
    const QJsonObject params{{"name", tool}, {"arguments", arguments}};
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}})
        .toJson(QJsonDocument::Compact);
}

QByteArray cancelOf(int id)
{
    return QByteArray(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)")
           + QByteArray::number(id) + "}}";
}

// The bytes of the files in `folder` whose names `pick` takes.
qint64 bytesIn(const QString &folder, const std::function<bool(const QString &)> &pick)
{
    qint64 bytes = 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files)
        if (pick(file.fileName()))
            bytes += file.size();
    return bytes;
}

// Holds the block store's removal thread until opened, or for a minute at most, so that a
// test can tell what a call answered before anything it handed over was freed.
class RemovalGate
{
public:
    explicit RemovalGate(cv::services::BlockStoreImpl *store)
    {
        store->releaseLater([this] {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_open; });
            m_open = true;
        });
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool isOpen()
    {
        const std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

// A call cancelled while it writes is answered before what it wrote is freed: the freeing (a
// good part of a second for gigabytes) is handed to the block store's removal thread, which
// is held here. The ping after the cancel is answered while that thread is still held and the
// written audio still on disk; the cancelled call gets no answer; once the thread goes on, the
// audio goes.
TEST(McpChannel, ACancelledCallIsAnsweredBeforeItsWrittenAudioIsFreed)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString wav = work.filePath("two-minutes.wav");
    std::vector<std::vector<float>> channels(2, std::vector<float>(size_t(120 * 48000)));
    for (size_t i = 0; i < channels[0].size(); ++i)
        channels[0][i] = channels[1][i] = 0.25f * float(std::sin(double(i) * 0.0573));
    ASSERT_TRUE(cv::test::writeFloatWav(wav, channels, 48000));
    channels = {};

    const QString target = work.filePath("out.wav");
    const auto blockFiles = [](const QString &name) { return name.endsWith(QLatin1String(".cvblk")); };
    const auto sideFiles = [](const QString &name) { return name.startsWith(QLatin1String(".~")); };
    struct Case {
        const char *name;
        QString tool;
        QJsonObject arguments;
        bool intoTarget; // written beside the target, else into the temporary folder
    };
    const Case cases[] = {
        {"a conversion's temporary audio", "edit", {{"op", "convert"}, {"sample_rate", 192000}}, false},
        {"an effect's rendered audio", "apply_effect", {{"effect", "amplify"}, {"params", QJsonObject{{"gain", -3}}}}, false},
        {"an export's side file", "export_file",
         {{"path", target}, {"overwrite", true}, {"channel_count", 8}, {"bits", 32}, {"float", true}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessSession session;
        McpServer server(session);
        ASSERT_TRUE(session.call("open_file", QJsonObject{{"path", wav}}).ok());
        cv::services::BlockStoreImpl *store = session.session()->blockStore();
        const QString folder = c.intoTarget ? work.path() : store->tempFolderPath();
        const auto written = [&] { return bytesIn(folder, c.intoTarget ? sideFiles : blockFiles); };
        const qint64 before = written();

        RemovalGate gate(store);
        std::vector<int> answered;
        bool gateHeldAtThePing = false;
        qint64 writtenAtThePing = 0;
        McpChannel *self = nullptr;
        McpChannel channel(server, [&](const QByteArray &reply) {
            answered.push_back(replyId(reply));
            if (replyId(reply) == 2) {
                gateHeldAtThePing = !gate.isOpen();
                writtenAtThePing = written() - before;
            }
        });
        self = &channel;
        // Once the call has written 8 MB, the cancel and a ping arrive as the reader delivers
        // them, while the call waits for its job.
        bool sent = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (sent || written() - before < (8 << 20))
                return;
            sent = true;
            self->receive(cancelOf(1));
            self->receive(ping(2));
        });
        watch.start(1);
        channel.receive(toolCall(1, c.tool, c.arguments));
        watch.stop();
        ASSERT_TRUE(sent) << "the call ended before it had written 8 MB";
        EXPECT_EQ(answered, std::vector<int>{2}) << "the cancelled call was answered";
        EXPECT_TRUE(gateHeldAtThePing) << "the answer waited for the freeing";
        EXPECT_GT(writtenAtThePing, 0) << "the written audio was freed before the answer";
        gate.open();
        store->waitForRemovals();
        EXPECT_EQ(written(), before) << "the written audio stayed";
        if (c.intoTarget) {
            EXPECT_FALSE(QFileInfo::exists(target));
        }
    }
}
