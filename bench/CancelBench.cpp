// The MCP server's answer after a cancel, as an agent host sees it: a long call over twenty
// minutes of stereo noise is cancelled at a point of its work, and a ping is sent at once;
// the time from the ping's write to its reply, beside a ping to the server at rest (the
// reference: what the pipe and the event loop take anyway). The call's last steps (freeing
// gigabytes of temporary audio, bringing a written file to the disk, closing the rendered
// audio) must not come before the answer. ratio = at rest / after the cancel (near 1: the
// cancel adds nothing). Each row runs its call a few times in a server of its own, e.g.
// `build/bench/wl-bench --benchmark_filter=PingAfterCancel`.

#include "BenchSupport.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QString &cliProgram()
{
    static const QString path = qEnvironmentVariableIsEmpty("WAVELARK_CLI") ? QStringLiteral(WL_CLI_PROGRAM)
                                                                            : qEnvironmentVariable("WAVELARK_CLI");
    return path;
}

QTemporaryDir &cancelFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// Twenty minutes of stereo 16-bit noise at 48 kHz (230 MB), made by sox once.
const QString &twentyMinutes()
{
    static const QString path = [] {
        const QString wav = cancelFolder().filePath(QStringLiteral("long.wav"));
        return cv::bench::runCommand(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth",
                                                             "1200", "whitenoise", "vol", "0.25"})
                   ? wav
                   : QString();
    }();
    return path;
}

// One `wavelark-cli mcp` in a settings folder of its own, spoken to a line at a time.
class McpPeer
{
public:
    McpPeer()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR"), m_settings.path());
        m_process.setProcessEnvironment(environment);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(cliProgram(), {QStringLiteral("mcp")});
        m_process.waitForStarted();
    }
    ~McpPeer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished();
    }
    McpPeer(const McpPeer &) = delete;
    McpPeer &operator=(const McpPeer &) = delete;

    QString settings() const { return m_settings.path(); }

    void send(int id, const QString &method, const QJsonObject &params)
    {
        write(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    }
    void cancel(int id)
    {
        write(QJsonObject{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", QJsonObject{{"requestId", id}}}});
    }
    // The reply to `id`, read past any other; an empty object when none came within a minute.
    QJsonObject replyTo(int id)
    {
        for (;;) {
            const qsizetype end = m_pending.indexOf('\n');
            if (end < 0) {
                if (!m_process.waitForReadyRead(60000))
                    return {};
                m_pending += m_process.readAllStandardOutput();
                continue;
            }
            const QJsonObject reply = QJsonDocument::fromJson(m_pending.left(end)).object();
            m_pending.remove(0, end + 1);
            if (reply.value(QStringLiteral("id")).toInt(-1) == id)
                return reply;
        }
    }
    // A tool call that must succeed; false when it did not.
    bool call(int id, const QString &tool, const QJsonObject &arguments)
    {
        send(id, QStringLiteral("tools/call"), QJsonObject{{"name", tool}, {"arguments", arguments}});
        const QJsonObject reply = replyTo(id);
        return reply.contains(QStringLiteral("result"))
               && !reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")).toBool();
    }
    // Whether the reply to `id` has come, without waiting for it.
    bool replied(int id)
    {
        m_pending += m_process.readAllStandardOutput();
        for (const QByteArray &line : m_pending.split('\n'))
            if (QJsonDocument::fromJson(line).object().value(QStringLiteral("id")).toInt(-1) == id)
                return true;
        return false;
    }
    // The milliseconds from a ping's write to its reply.
    double ping(int id)
    {
        const auto t0 = cv::bench::Clock::now();
        send(id, QStringLiteral("ping"), {});
        return replyTo(id).isEmpty() ? -1.0 : cv::bench::secondsSince(t0) * 1e3;
    }

private:
    void write(const QJsonObject &message)
    {
        m_process.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        m_process.waitForBytesWritten();
    }

    QTemporaryDir m_settings;
    QProcess m_process;
    QByteArray m_pending;
};

// The bytes of the files under `folder` whose names `pick` takes.
qint64 bytesUnder(const QString &folder, const std::function<bool(const QString &)> &pick)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (pick(it.fileName()))
            bytes += it.fileInfo().size();
    }
    return bytes;
}

bool isBlockFile(const QString &name)
{
    return name.endsWith(QLatin1String(".cvblk"));
}

bool isSideFile(const QString &name)
{
    return name.startsWith(QLatin1String(".~"));
}

// A call of one row: set up in the server (`prepare`), then started with the arguments for the
// run's folder, and cancelled once the files it writes hold `bytes` more than before, or after
// `afterMs` when `bytes` is 0.
struct CancelRow {
    QString tool;
    std::function<QJsonObject(const QString &folder)> arguments;
    std::function<bool(McpPeer &, const QString &folder)> prepare;
    // Where the call writes: its settings' temporary folder (block files) or `folder` (side files).
    bool blocks = true;
    qint64 bytes = 0;
    int afterMs = 0;
};

void pingAfterCancel(benchmark::State &state, const CancelRow &row)
{
    if (twentyMinutes().isEmpty()) {
        state.SkipWithError("sox could not make the twenty minutes");
        return;
    }
    cv::bench::ensureApplication();
    std::vector<double> afterCancel, atRest;
    int late = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        McpPeer peer;
        if (!row.prepare(peer, folder.path())) {
            state.SkipWithError("the call could not be set up");
            return;
        }
        for (int i = 0; i < 5; ++i)
            atRest.push_back(peer.ping(100 + i));
        const QString watched = row.blocks ? peer.settings() : folder.path();
        const auto written = [&] { return bytesUnder(watched, row.blocks ? isBlockFile : isSideFile); };
        const qint64 before = written();
        peer.send(1, QStringLiteral("tools/call"),
                  QJsonObject{{"name", row.tool}, {"arguments", row.arguments(folder.path())}});
        const auto t0 = cv::bench::Clock::now();
        if (row.bytes > 0) {
            while (written() - before < row.bytes && !peer.replied(1) && cv::bench::secondsSince(t0) < 600.0)
                QThread::usleep(500);
        } else {
            QThread::msleep(row.afterMs);
        }
        late += peer.replied(1) ? 1 : 0;
        peer.cancel(1);
        const double ms = peer.ping(2);
        if (ms < 0) {
            state.SkipWithError("the ping after the cancel got no reply");
            return;
        }
        afterCancel.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    std::sort(afterCancel.begin(), afterCancel.end());
    std::sort(atRest.begin(), atRest.end());
    const double median = afterCancel[afterCancel.size() / 2];
    const double rest = atRest[atRest.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["max_ms"] = afterCancel.back();
    state.counters["at_rest_ms"] = rest;
    state.counters["ratio"] = median > 0 ? rest / median : 0.0;
    // Calls that ended before their cancel: their figures are those of a ping after a call.
    state.counters["ended_first"] = late;
    state.counters["mb_written_at_cancel"] = double(row.bytes) / 1e6;
}

bool openLong(McpPeer &peer, const QString &)
{
    return peer.call(10, QStringLiteral("open_file"), QJsonObject{{"path", twentyMinutes()}});
}

constexpr qint64 kGB = 1000 * 1000 * 1000;

void BM_PingAfterCancelOfAReverbMidRender(benchmark::State &state)
{
    pingAfterCancel(state, {QStringLiteral("apply_effect"),
                            [](const QString &) { return QJsonObject{{"effect", "studioReverb"}, {"range", "all"}}; },
                            openLong, true, 0, 1500});
}

// Freeing 1.6 GB of temporary audio takes a good part of a second.
void BM_PingAfterCancelOfAConversionAt1_6GB(benchmark::State &state)
{
    pingAfterCancel(state, {QStringLiteral("edit"),
                            [](const QString &) { return QJsonObject{{"op", "convert"}, {"sample_rate", 192000}}; },
                            openLong, true, qint64(1.6 * double(kGB))});
}

// The whole effect rendered (460 MB of floats): only closing the rendered audio is left.
void BM_PingAfterCancelOfAnEffectAtItsEnd(benchmark::State &state)
{
    pingAfterCancel(state, {QStringLiteral("apply_effect"),
                            [](const QString &) {
                                return QJsonObject{
                                    {"effect", "amplify"}, {"params", QJsonObject{{"gain", -3}}}, {"range", "all"}};
                            },
                            openLong, true, 1200LL * 48000 * 2 * 4});
}

// Eight channels of floats (1.84 GB) into a side file beside the target, cancelled once
// 1 GB is written, and once all of it is, when only bringing it to the disk is left.
void pingAfterCancelOfAnExport(benchmark::State &state, qint64 bytes)
{
    const auto target = [](const QString &folder) { return QDir(folder).filePath(QStringLiteral("out.wav")); };
    const auto prepare = [target](McpPeer &peer, const QString &folder) {
        QFile old(target(folder));
        return old.open(QIODevice::WriteOnly) && old.write("the file that was there") > 0 && openLong(peer, folder);
    };
    const auto arguments = [target](const QString &folder) {
        return QJsonObject{{"path", target(folder)}, {"overwrite", true}, {"channel_count", 8}, {"bits", 32}, {"float", true}};
    };
    pingAfterCancel(state, {QStringLiteral("export_file"), arguments, prepare, false, bytes});
}

void BM_PingAfterCancelOfAnExportAt1GB(benchmark::State &state)
{
    pingAfterCancelOfAnExport(state, kGB);
}

void BM_PingAfterCancelOfAnExportAtItsEnd(benchmark::State &state)
{
    pingAfterCancelOfAnExport(state, 1200LL * 48000 * 8 * 4);
}

// A save over the file itself after a small edit: 230 MB into a side file beside it,
// cancelled once all of it is written.
void BM_PingAfterCancelOfASaveAtItsEnd(benchmark::State &state)
{
    const auto prepare = [](McpPeer &peer, const QString &folder) {
        const QString copy = QDir(folder).filePath(QStringLiteral("saved.wav"));
        return QFile::copy(twentyMinutes(), copy) && peer.call(10, QStringLiteral("open_file"), QJsonObject{{"path", copy}})
               && peer.call(11, QStringLiteral("edit"),
                            QJsonObject{{"op", "gain"}, {"gain_db", -1}, {"range", QJsonArray{0, 48000}}});
    };
    pingAfterCancel(state, {QStringLiteral("save"), [](const QString &) { return QJsonObject(); }, prepare, false,
                            QFileInfo(twentyMinutes()).size()});
}

} // namespace

BENCHMARK(BM_PingAfterCancelOfAReverbMidRender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PingAfterCancelOfAConversionAt1_6GB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PingAfterCancelOfAnEffectAtItsEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PingAfterCancelOfAnExportAt1GB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PingAfterCancelOfAnExportAtItsEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PingAfterCancelOfASaveAtItsEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
