// The console program's MCP server as the benchmarks drive it: through its pipes, a line
// at a time, as an agent host does.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace cv::bench {

// The console program under measure: the one built beside the benchmarks, or another build
// named by WAVELARK_CLI, to set one build's figures beside another's.
const QString &cliProgram();

// One `wavelark-cli mcp` in a settings folder of its own, initialized as an agent host
// initializes it: requests numbered in turn, notifications, and the replies kept by id as
// they come, so that a reply read past while waiting for another is still there. Driven by
// the one benchmark thread that made it.
class McpPeer
{
public:
    McpPeer();
    ~McpPeer();
    McpPeer(const McpPeer &) = delete;
    McpPeer &operator=(const McpPeer &) = delete;

    // Whether the server started and answered the initialization.
    bool ready() const { return m_ready; }
    // The settings folder, whose temporary folder holds the audio the server writes.
    QString settings() const { return m_settings.path(); }

    // Sends a request; its id.
    int request(const QString &method, const QJsonObject &params = {});
    void notify(const QString &method, const QJsonObject &params = {});
    // The reply to `id`, taken from those that came; an empty object when none came within
    // ten minutes.
    QJsonObject reply(int id);
    // Whether the reply to `id` has come (and was not taken), without waiting for it.
    bool answered(int id);
    // A tool call that must succeed: its JSON answer, or nothing when it failed.
    std::optional<QJsonObject> call(const QString &tool, const QJsonObject &arguments = {});
    // The milliseconds from a request's write to its reply, or -1 when none came.
    double timed(const QString &method, const QJsonObject &params = {});
    double ping() { return timed(QStringLiteral("ping")); }
    // Cancels the call `id`, then pings at once: the ping's milliseconds, or -1.
    double pingAfterCancel(int id);

private:
    void write(const QByteArray &line);
    void take();

    QTemporaryDir m_settings;
    QProcess m_process;
    QByteArray m_pending;
    std::map<int, QJsonObject> m_replies;
    int m_lastId = 0;
    bool m_ready = false;
};

} // namespace cv::bench
