// The core's speed goals as whole commands, each beside the reference tool doing the same
// work on the same 10-minute 48 kHz stereo 24-bit file (in /dev/shm when there is one, as
// a file system in memory keeps the disk out of the figures): `wl-measure` against ffmpeg
// and sox, run after run in turns. ratio = the reference's time / ours (above 1: we are
// faster), the median of the runs' ratios with their lowest and highest beside it, as a
// machine that other work shares gives runs far apart; goal is the ratio the pair is to
// reach. Run it limited to the cores of the machine in question, e.g.
// `taskset -c 0,1 build/bench/wl-bench --benchmark_filter=Command`.

#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace cv;

namespace {

struct Fixture {
    std::unique_ptr<QTemporaryDir> dir;
    QString measure; // wl-measure beside this program
    QString wav, flac, mp3;
    bool ok = false;

    QString path(const char *name) const { return dir->filePath(QString::fromLatin1(name)); }
};

QString besideThisProgram(const QString &name)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).dir().filePath(name);
}

const Fixture &fixture()
{
    static const Fixture f = [] {
        Fixture made;
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        made.dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/wl-pairs-XXXXXX"));
        made.measure = besideThisProgram(QStringLiteral("wl-measure"));
        made.wav = made.path("x.wav");
        made.flac = made.path("x.flac");
        made.mp3 = made.path("x.mp3");
        const QStringList quiet{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
        made.ok = made.dir->isValid()
            && bench::runCommand("sox", {"-n", "-r", "48000", "-c", "2", "-b", "24", made.wav, "synth", "600",
                                         "pinknoise", "vol", "-3dB"})
            && bench::runCommand("ffmpeg", quiet + QStringList{"-i", made.wav, "-c:a", "flac", made.flac})
            && bench::runCommand("ffmpeg", quiet + QStringList{"-i", made.wav, "-c:a", "libmp3lame", "-b:a", "192k", made.mp3});
        return made;
    }();
    return f;
}

struct Pair {
    QStringList ours;      // arguments of wl-measure
    QString peer;          // the reference program
    QStringList peerArgs;
    double goal;
};

void runPair(benchmark::State &state, const Pair &pair, const std::function<void(benchmark::State &)> &check = {})
{
    const Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("the fixture could not be made (sox and ffmpeg are needed)");
        return;
    }
    std::vector<double> ours, peer, ratios;
    for (auto _ : state) {
        const double a = bench::timeCommand(f.measure, pair.ours);
        const double b = bench::timeCommand(pair.peer, pair.peerArgs);
        if (a < 0.0 || b < 0.0) {
            state.SkipWithError(a < 0.0 ? "wl-measure failed" : "the reference tool failed");
            return;
        }
        ours.push_back(a);
        peer.push_back(b);
        ratios.push_back(b / a);
        state.SetIterationTime(a);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    };
    state.counters["ours_s"] = median(ours);
    state.counters["peer_s"] = median(peer);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_lo"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_hi"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["goal"] = pair.goal;
    if (check)
        check(state);
}

QStringList ffmpegArgs(const QStringList &args)
{
    return QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args;
}

bool sameBytes(const QString &a, const QString &b)
{
    QFile x(a), y(b);
    return x.open(QIODevice::ReadOnly) && y.open(QIODevice::ReadOnly) && x.readAll() == y.readAll();
}

void BM_CommandExportFlac(benchmark::State &state)
{
    const Fixture &f = fixture();
    runPair(state,
            {{"export", f.wav, f.path("ours.flac")}, "ffmpeg", ffmpegArgs({"-i", f.wav, "-c:a", "flac", f.path("peer.flac")}),
             1.0},
            [&](benchmark::State &s) { s.counters["identical"] = sameBytes(f.path("ours.flac"), f.path("peer.flac")); });
}

void BM_CommandAmplify(benchmark::State &state)
{
    const Fixture &f = fixture();
    runPair(state,
            {{"apply", f.wav, f.path("ours-amplify.wav"), "--effect", "amplify", "--param", "gain=-6"}, "sox",
             {f.wav, f.path("peer-amplify.wav"), "vol", "-6dB"}, 1.5});
}

void BM_CommandChorus(benchmark::State &state)
{
    const Fixture &f = fixture();
    runPair(state,
            {{"apply", f.wav, f.path("ours-chorus.wav"), "--effect", "chorus", "--param", "voices=3"}, "sox",
             {f.wav, f.path("peer-chorus.wav"), "chorus", "0.7", "0.9", "55", "0.4", "0.25", "2", "-t", "60", "0.32",
              "0.4", "2.3", "-t", "40", "0.3", "0.3", "1.3", "-s"},
             2.0});
}

void decodePair(benchmark::State &state, const QString &file)
{
    const Fixture &f = fixture();
    runPair(state,
            {{"decode", file, f.path("ours.f32")}, "ffmpeg", ffmpegArgs({"-i", file, "-f", "f32le", f.path("peer.f32")}),
             1.0},
            [&](benchmark::State &s) { s.counters["identical"] = sameBytes(f.path("ours.f32"), f.path("peer.f32")); });
}

void BM_CommandDecodeFlac(benchmark::State &state)
{
    decodePair(state, fixture().flac);
}

void BM_CommandDecodeMp3(benchmark::State &state)
{
    decodePair(state, fixture().mp3);
}

void BM_CommandStats(benchmark::State &state)
{
    const Fixture &f = fixture();
    runPair(state, {{"stats", f.wav}, "sox", {f.wav, "-n", "stats"}, 2.0});
}

} // namespace

BENCHMARK(BM_CommandExportFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CommandAmplify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CommandChorus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CommandDecodeFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CommandDecodeMp3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_CommandStats)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
