// The console program as whole commands, side by side with ffprobe on the same file:
// start-up must not wait for anything a command does not use. And the MCP round trip of
// one small tool call through a pipe, as an agent host sees it. ratio = ffprobe's time /
// ours (above 1: we are faster).

#include "BenchSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

const QString &program()
{
    static const QString path = QStringLiteral(WL_CLI_PROGRAM);
    return path;
}

// A 10 s stereo 24-bit WAV, the kind of file a user asks about.
const QString &fixture()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString wav = dir.filePath(QStringLiteral("x.wav"));
        cv::bench::runCommand(QStringLiteral("ffmpeg"),
                              {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                               "sine=frequency=997:sample_rate=48000:duration=10", "-ac", "2", "-c:a", "pcm_s24le",
                               wav});
        return wav;
    }();
    return path;
}

void sideBySideWithFfprobe(benchmark::State &state, const QStringList &ours)
{
    const QStringList probe{"-v", "error", "-show_format", "-show_streams", fixture()};
    double oursTime = 0, theirsTime = 0;
    for (auto _ : state) {
        const double mine = cv::bench::timeCommand(program(), ours);
        const double theirs = cv::bench::timeCommand(QStringLiteral("ffprobe"), probe);
        if (mine < 0 || theirs < 0) {
            state.SkipWithError(mine < 0 ? "wavelark-cli failed" : "ffprobe failed");
            return;
        }
        oursTime += mine;
        theirsTime += theirs;
        state.SetIterationTime(mine);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = oursTime / n * 1e3;
    state.counters["ffprobe_ms"] = theirsTime / n * 1e3;
    state.counters["ratio"] = oursTime > 0 ? theirsTime / oursTime : 0.0;
}

void BM_CliVersionVsFfprobe(benchmark::State &state)
{
    sideBySideWithFfprobe(state, {"--version"});
}

void BM_CliInfoVsFfprobe(benchmark::State &state)
{
    sideBySideWithFfprobe(state, {"info", fixture()});
}

// Sends one request line and waits for its reply line; the seconds it took.
double roundTrip(QProcess &server, const QByteArray &request, QByteArray &pending)
{
    const auto t0 = cv::bench::Clock::now();
    server.write(request);
    while (!pending.contains('\n')) {
        if (!server.waitForReadyRead(30000))
            return -1;
        pending += server.readAllStandardOutput();
    }
    const double seconds = cv::bench::secondsSince(t0);
    pending.remove(0, pending.indexOf('\n') + 1);
    return seconds;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[at];
}

// 10,000 calls of list_open, one at a time, each timed from the request's write to its
// reply's last byte. The first call, which waits for the encoder probe, is left out.
void BM_McpListOpenRoundTrip(benchmark::State &state)
{
    constexpr int kCalls = 10000;
    for (auto _ : state) {
        QProcess server;
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(program(), {"mcp"});
        QByteArray pending;
        const QByteArray request =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_open","arguments":{}}})" "\n";
        if (!server.waitForStarted()
            || roundTrip(server, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n", pending) < 0
            || roundTrip(server, request, pending) < 0) {
            state.SkipWithError("wavelark-cli mcp did not answer");
            return;
        }
        std::vector<double> times;
        times.reserve(kCalls);
        for (int i = 0; i < kCalls; ++i) {
            const double seconds = roundTrip(server, request, pending);
            if (seconds < 0) {
                state.SkipWithError("a list_open call got no reply");
                return;
            }
            times.push_back(seconds);
        }
        server.closeWriteChannel();
        server.waitForFinished();
        double total = 0;
        for (double t : times)
            total += t;
        state.SetIterationTime(total);
        state.counters["calls"] = kCalls;
        state.counters["median_us"] = percentile(times, 0.5) * 1e6;
        state.counters["p99_us"] = percentile(times, 0.99) * 1e6;
        state.counters["max_us"] = percentile(times, 1.0) * 1e6;
    }
}

} // namespace

BENCHMARK(BM_CliVersionVsFfprobe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_CliInfoVsFfprobe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_McpListOpenRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
