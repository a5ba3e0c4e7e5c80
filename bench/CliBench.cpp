// The console program as whole commands, side by side with ffprobe on the same file:
// start-up must not wait for anything a command does not use. The one-shot commands on
// ten minutes of stereo programme beside the tools people use for the same job (sox
// stats, ffmpeg's ebur128, ffmpeg's FLAC encoder, sox's spectrogram, two-pass ffmpeg
// loudnorm). And the MCP round trip of one small tool call through a pipe, as an agent
// host sees it. ratio = the reference's time / ours (above 1: we are faster). Last, the
// highest resident memory of normalize over an hour and of mixdowns of sessions of many
// clips, which must not grow with the length or the clip count.

#include "BenchSupport.h"
#include "model/SessionData.h"
#include "model/SessionFile.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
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

// Ten minutes of stereo programme at 48 kHz as a 24-bit WAV: the file the one-shot
// commands are measured on.
const QString &tenMinutes()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString wav = dir.filePath(QStringLiteral("x.wav"));
        const QString f32 = dir.filePath(QStringLiteral("x-f32.wav"));
        if (!cv::bench::writeFloatWav(f32, cv::bench::makeProgramme(48000LL * 600, 48000, 0.25), 48000)
            || !cv::bench::runCommand(QStringLiteral("sox"), {f32, "-b", "24", wav}))
            return QString();
        QFile::remove(f32);
        return wav;
    }();
    return path;
}

QString outputPath(const QString &name)
{
    static QTemporaryDir dir;
    return dir.filePath(name);
}

// One run of our command and one of the reference per iteration; the manual time is ours.
// `theirs` is a function so that a two-pass reference can run both passes.
void sideBySide(benchmark::State &state, const QStringList &ours, const std::function<double()> &theirs,
                const char *theirName)
{
    if (tenMinutes().isEmpty()) {
        state.SkipWithError("sox could not write the ten-minute file");
        return;
    }
    double oursTime = 0, theirsTime = 0;
    for (auto _ : state) {
        const double mine = cv::bench::timeCommand(program(), ours);
        const double reference = theirs();
        if (mine < 0 || reference < 0) {
            state.SkipWithError(mine < 0 ? "wavelark-cli failed" : "the reference failed");
            return;
        }
        oursTime += mine;
        theirsTime += reference;
        state.SetIterationTime(mine);
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = oursTime / n;
    state.counters[std::string(theirName) + "_s"] = theirsTime / n;
    state.counters["ratio"] = oursTime > 0 ? theirsTime / oursTime : 0.0;
}

std::function<double()> command(const QString &tool, const QStringList &arguments)
{
    return [tool, arguments] { return cv::bench::timeCommand(tool, arguments); };
}

void BM_StatsVsSox(benchmark::State &state)
{
    sideBySide(state, {"stats", tenMinutes()}, command("sox", {tenMinutes(), "-n", "stats"}), "sox");
}

void BM_LoudnessVsFfmpegEbur128(benchmark::State &state)
{
    sideBySide(state, {"loudness", tenMinutes()},
               command("ffmpeg", {"-nostdin", "-hide_banner", "-nostats", "-i", tenMinutes(), "-af",
                                  "ebur128=peak=true", "-f", "null", "-"}),
               "ffmpeg");
}

// Both at the encoders' default compression; the sizes are compared as well.
void BM_ConvertToFlacVsFfmpeg(benchmark::State &state)
{
    const QString ours = outputPath("ours.flac");
    const QString theirs = outputPath("ffmpeg.flac");
    sideBySide(state, {"convert", tenMinutes(), ours},
               command("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", tenMinutes(), "-c:a", "flac", theirs}), "ffmpeg");
    const qint64 theirSize = QFileInfo(theirs).size();
    state.counters["size_ratio"] = theirSize > 0 ? double(QFileInfo(ours).size()) / double(theirSize) : 0.0;
}

// The same picture size and DFT length; sox's raw picture (-r) has no axes or legend.
void BM_SpectrogramVsSox(benchmark::State &state)
{
    sideBySide(state,
               {"spectrogram", tenMinutes(), outputPath("ours.png"), "--width", "1200", "--height", "513", "--fft",
                "1024"},
               command("sox", {tenMinutes(), "-n", "spectrogram", "-r", "-x", "1200", "-y", "513", "-o",
                               outputPath("sox.png")}),
               "sox");
}

// Two passes of loudnorm: measure, then normalise linearly with the measured values, as
// its documentation asks for a file.
double ffmpegTwoPassLoudnorm(const QString &input, const QString &output)
{
    const auto t0 = cv::bench::Clock::now();
    QProcess measure;
    measure.start("ffmpeg", {"-nostdin", "-hide_banner", "-nostats", "-i", input, "-af",
                             "loudnorm=I=-16:TP=-1:print_format=json", "-f", "null", "-"});
    if (!measure.waitForFinished(-1) || measure.exitCode() != 0)
        return -1.0;
    const QByteArray log = measure.readAllStandardError();
    const QJsonObject m = QJsonDocument::fromJson(log.mid(log.lastIndexOf('{'))).object();
    if (m.isEmpty())
        return -1.0;
    const QString filter =
        QStringLiteral("loudnorm=I=-16:TP=-1:measured_I=%1:measured_TP=%2:measured_LRA=%3:measured_thresh=%4:"
                       "offset=%5:linear=true")
            .arg(m.value("input_i").toString(), m.value("input_tp").toString(), m.value("input_lra").toString(),
                 m.value("input_thresh").toString(), m.value("target_offset").toString());
    if (!cv::bench::runCommand("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", input, "-af", filter, "-ar", "48000",
                                          "-c:a", "pcm_s24le", output}))
        return -1.0;
    return cv::bench::secondsSince(t0);
}

void BM_NormalizeVsFfmpegTwoPassLoudnorm(benchmark::State &state)
{
    sideBySide(state, {"normalize", tenMinutes(), outputPath("ours-16.wav"), "--lufs", "-16"},
               [] { return ffmpegTwoPassLoudnorm(tenMinutes(), outputPath("ffmpeg-16.wav")); }, "ffmpeg");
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

// Sixty minutes of stereo programme at 48 kHz as a 16-bit WAV (a 660 MB file).
const QString &sixtyMinutes()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString wav = dir.filePath(QStringLiteral("hour.wav"));
        const QString chunk = dir.filePath(QStringLiteral("ten.wav"));
        if (tenMinutes().isEmpty() || !cv::bench::runCommand(QStringLiteral("sox"), {tenMinutes(), "-b", "16", chunk})
            || !cv::bench::runCommand(QStringLiteral("sox"), {chunk, chunk, chunk, chunk, chunk, chunk, wav}))
            return QString();
        QFile::remove(chunk);
        return wav;
    }();
    return path;
}

// normalize of an hour beside sox's two-pass peak normalisation of the same file: the
// highest resident memory of each, which for a streaming render does not grow with the
// length (a render held in memory needs the hour's samples as floats: 1.3 GB); and ours
// over ten minutes, which an hour must not exceed by much.
void BM_NormalizeAnHourMemoryVsSox(benchmark::State &state)
{
    if (sixtyMinutes().isEmpty()) {
        state.SkipWithError("sox could not write the hour-long file");
        return;
    }
    const QString ours = outputPath(QStringLiteral("hour-ours.wav"));
    const QString theirs = outputPath(QStringLiteral("hour-sox.wav"));
    double oursMb = 0, soxMb = 0, loudnessMb = 0, tenMinutesMb = 0;
    for (auto _ : state) {
        tenMinutesMb = cv::bench::peakMemoryOfCommand(program(), {"normalize", tenMinutes(), ours, "--peak", "-1"});
        const auto t0 = cv::bench::Clock::now();
        oursMb = cv::bench::peakMemoryOfCommand(program(), {"normalize", sixtyMinutes(), ours, "--peak", "-1"});
        state.SetIterationTime(cv::bench::secondsSince(t0));
        loudnessMb = cv::bench::peakMemoryOfCommand(program(), {"normalize", sixtyMinutes(), ours, "--lufs", "-16"});
        soxMb = cv::bench::peakMemoryOfCommand(QStringLiteral("sox"), {sixtyMinutes(), theirs, "gain", "-n", "-1"});
        if (oursMb < 0 || loudnessMb < 0 || soxMb < 0 || tenMinutesMb < 0) {
            state.SkipWithError(soxMb < 0 ? "sox failed" : "wavelark-cli failed");
            return;
        }
    }
    state.counters["ours_peak_mb"] = oursMb;
    state.counters["ours_lufs_mb"] = loudnessMb;
    state.counters["ours_peak_10min_mb"] = tenMinutesMb;
    state.counters["sox_mb"] = soxMb;
    QFile::remove(ours);
    QFile::remove(theirs);
}

// A session of `clips` clips over four ten-second files on eight tracks, two minutes long
// whatever the count: each track plays its share of the clips one after another, each from
// another place in its file. Written as a session file beside the media; empty on failure.
QString manyClipSession(int clips)
{
    static QTemporaryDir dir;
    constexpr int kRate = 48000;
    constexpr int kTracks = 8;
    constexpr qint64 kMediaFrames = qint64(kRate) * 10;
    constexpr qint64 kSessionFrames = qint64(kRate) * 120;
    cv::model::SessionData data = cv::model::newSessionData(cv::model::SessionSettings{}, kTracks);
    for (int m = 0; m < 4; ++m) {
        const QString wav = dir.filePath(QStringLiteral("take%1.wav").arg(m));
        if (!QFileInfo::exists(wav)
            && !cv::bench::writeFloatWav(wav, cv::bench::makeProgramme(kMediaFrames, kRate, 0.05 * (m + 1)), kRate))
            return QString();
        cv::model::MediaRef media;
        media.id = cv::core::Id(1000 + m);
        media.path = wav;
        media.frames = kMediaFrames;
        media.channels = 2;
        media.sampleRate = kRate;
        data.media.append(media);
    }
    const int perTrack = std::max(clips / kTracks, 1);
    const qint64 length = kSessionFrames / perTrack;
    for (int k = 0; k < clips; ++k) {
        auto clip = std::make_shared<cv::model::Clip>();
        clip->id = cv::core::Id(5000 + k);
        clip->track = data.tracks[k % kTracks]->id;
        clip->start = qint64(k / kTracks) * length;
        clip->length = length;
        clip->media = cv::core::Id(1000 + k % 4);
        clip->sourceOffset = (qint64(k) * 7919) % (kMediaFrames - length);
        data.clips.append(clip);
    }
    const QString path = dir.filePath(QStringLiteral("clips%1.cvaudio").arg(clips));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(cv::model::sessionToJson(data, dir.path(), 0)) < 0)
        return QString();
    return path;
}

// The highest resident memory of a one-shot mixdown of two minutes of a session, by the
// session's clip count (it must not grow with it: each file is read through one reader),
// beside ffmpeg writing two minutes of one of the session's files to the same format, the
// least any streaming render of that length holds.
void BM_MixdownOfManyClipsMemory(benchmark::State &state)
{
    const QString session = manyClipSession(int(state.range(0)));
    if (session.isEmpty()) {
        state.SkipWithError("the session could not be written");
        return;
    }
    const QString ours = outputPath(QStringLiteral("clips-ours.wav"));
    const QString theirs = outputPath(QStringLiteral("clips-ffmpeg.wav"));
    const QString take = QFileInfo(session).dir().filePath(QStringLiteral("take0.wav"));
    double oursMb = 0, ffmpegMb = 0;
    for (auto _ : state) {
        QFile::remove(ours);
        const auto t0 = cv::bench::Clock::now();
        oursMb = cv::bench::peakMemoryOfCommand(program(), {"mixdown", session, ours});
        state.SetIterationTime(cv::bench::secondsSince(t0));
        ffmpegMb = cv::bench::peakMemoryOfCommand(
            QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-stream_loop", "11", "-i", take, "-t", "120",
                                       "-c:a", "pcm_f32le", theirs});
        if (oursMb < 0 || ffmpegMb < 0) {
            state.SkipWithError(oursMb < 0 ? "wavelark-cli failed" : "ffmpeg failed");
            return;
        }
    }
    state.counters["clips"] = double(state.range(0));
    state.counters["ours_mb"] = oursMb;
    state.counters["ffmpeg_mb"] = ffmpegMb;
    QFile::remove(ours);
    QFile::remove(theirs);
}

} // namespace

BENCHMARK(BM_CliVersionVsFfprobe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_CliInfoVsFfprobe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_StatsVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoudnessVsFfmpegEbur128)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConvertToFlacVsFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SpectrogramVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NormalizeVsFfmpegTwoPassLoudnorm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_McpListOpenRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NormalizeAnHourMemoryVsSox)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MixdownOfManyClipsMemory)->Arg(40)->Arg(400)->Arg(4000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
