// The console program as whole commands, beside the tools its users would pick instead,
// on the same files: start-up (ffprobe, soxi), and the one-shot commands on ten minutes of
// stereo programme (sox --norm, equalizer, compand, stats, spectrogram and -m; ffmpeg's
// ebur128, FLAC encoder and two-pass loudnorm), each pair run in turns with the median of
// the ratios and the highest resident memory of both. And the MCP round trip of one small
// tool call through a pipe, as an agent host sees it. ratio = the reference's time / ours
// (above 1: we are faster). Last, the highest resident memory of normalize, apply and
// mixdown over an hour and of mixdowns of sessions of many clips, which must not grow with
// the length or the clip count (the ping after a cancelled call is in CancelBench.cpp). Run it
// on the cores in question, e.g. `taskset -c 0,1 build/bench/wl-bench --benchmark_filter='Vs|Memory'`.
// WAVELARK_CLI names another build of the program to measure in this one's place.

#include "BenchSupport.h"
#include "McpPeer.h"
#include "model/SessionData.h"
#include "model/SessionFile.h"

#include <QByteArray>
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

using cv::bench::anHour;
using cv::bench::cliProgram;
// The one-shot commands' files live in memory when the machine has a file system there, so
// that the disk stays out of the figures.
using cv::bench::memoryPath;
using cv::bench::tenMinutes;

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
        const double mine = cv::bench::timeCommand(cliProgram(), ours);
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

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Runs one side of a pair: the seconds and the highest resident memory.
using Side = std::function<cv::bench::CommandFigures()>;

Side command(const QString &tool, const QStringList &arguments)
{
    return [tool, arguments] { return cv::bench::measureCommand(tool, arguments); };
}

Side ourCommand(const QStringList &arguments)
{
    return command(cliProgram(), arguments);
}

// Our command and the reference in turns, the one that goes first changing every run, so
// a machine that gets busier or quieter meanwhile weighs on both alike. ratio = the
// reference's time / ours (above 1: we are faster), the median of the runs' ratios with
// their lowest and highest beside it; the medians of the times; the highest resident memory
// of each; goal is the ratio the pair is to reach. The manual time is ours.
void sideBySide(benchmark::State &state, const Side &ours, const Side &theirs, const char *theirName, double goal)
{
    if (tenMinutes().isEmpty()) {
        state.SkipWithError("sox could not write the ten-minute file");
        return;
    }
    std::vector<double> oursTimes, theirTimes, ratios;
    double oursMb = 0, theirMb = 0;
    for (auto _ : state) {
        cv::bench::CommandFigures mine, reference;
        if (oursTimes.size() % 2 == 0) {
            mine = ours();
            reference = theirs();
        } else {
            reference = theirs();
            mine = ours();
        }
        if (!mine.ok() || !reference.ok()) {
            state.SkipWithError(!mine.ok() ? "wavelark-cli failed" : "the reference failed");
            return;
        }
        oursTimes.push_back(mine.seconds);
        theirTimes.push_back(reference.seconds);
        ratios.push_back(reference.seconds / mine.seconds);
        oursMb = std::max(oursMb, mine.peakMb);
        theirMb = std::max(theirMb, reference.peakMb);
        state.SetIterationTime(mine.seconds);
    }
    state.counters["ours_s"] = median(oursTimes);
    state.counters[std::string(theirName) + "_s"] = median(theirTimes);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_lo"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_hi"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["goal"] = goal;
    state.counters["ours_mb"] = oursMb;
    state.counters[std::string(theirName) + "_mb"] = theirMb;
}

void BM_StatsVsSox(benchmark::State &state)
{
    sideBySide(state, ourCommand({"stats", tenMinutes()}), command("sox", {tenMinutes(), "-n", "stats"}), "sox", 2.0);
}

void BM_LoudnessVsFfmpegEbur128(benchmark::State &state)
{
    sideBySide(state, ourCommand({"loudness", tenMinutes()}),
               command("ffmpeg", {"-nostdin", "-hide_banner", "-nostats", "-i", tenMinutes(), "-af",
                                  "ebur128=peak=true", "-f", "null", "-"}),
               "ffmpeg", 1.0);
}

// Both at the encoders' default compression; the sizes are compared as well.
void BM_ConvertToFlacVsFfmpeg(benchmark::State &state)
{
    const QString ours = memoryPath("ours.flac");
    const QString theirs = memoryPath("ffmpeg.flac");
    sideBySide(state, ourCommand({"convert", tenMinutes(), ours}),
               command("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", tenMinutes(), "-c:a", "flac", theirs}),
               "ffmpeg", 1.0);
    const qint64 theirSize = QFileInfo(theirs).size();
    state.counters["size_ratio"] = theirSize > 0 ? double(QFileInfo(ours).size()) / double(theirSize) : 0.0;
}

// The same picture size and DFT length; sox's raw picture (-r) has no axes or legend.
void BM_SpectrogramVsSox(benchmark::State &state)
{
    sideBySide(state,
               ourCommand({"spectrogram", tenMinutes(), memoryPath("ours.png"), "--width", "1200", "--height", "513",
                           "--fft", "1024"}),
               command("sox", {tenMinutes(), "-n", "spectrogram", "-r", "-x", "1200", "-y", "513", "-o",
                               memoryPath("sox.png")}),
               "sox", 2.0);
}

// To a peak of -1 dB: sox measures in a first pass too (--norm), as a peak normalisation must.
void BM_NormalizePeakVsSox(benchmark::State &state)
{
    sideBySide(state, ourCommand({"normalize", tenMinutes(), memoryPath("ours-peak.wav"), "--peak", "-1"}),
               command("sox", {"--norm=-1", tenMinutes(), memoryPath("sox-peak.wav")}), "sox", 1.0);
}

// Four peaks of the parametric EQ beside four of sox's equalizers at the same places.
QStringList fourPeakEqParams()
{
    QStringList params;
    for (const auto &[band, gain] : {std::pair{3, "-3"}, {4, "2"}, {5, "-2"}, {6, "3"}})
        params << "--param" << QStringLiteral("band%1Gain=%2").arg(band).arg(QLatin1String(gain));
    return params;
}

void BM_ApplyEqVsSox(benchmark::State &state)
{
    sideBySide(state,
               ourCommand(QStringList{"apply", tenMinutes(), memoryPath("ours-eq.wav"), "--effect", "parametricEq"}
                          + fourPeakEqParams()),
               command("sox", QStringList{tenMinutes(), memoryPath("sox-eq.wav")} + cv::bench::fourPeakEqSoxEffects()),
               "sox", 1.0);
}

// A compressor at -18 dB, 3:1, 10 ms attack, 100 ms release beside sox's compand with the
// same times and transfer curve.
QStringList compressorArguments(const QString &in, const QString &out)
{
    return {"apply",   in,      out,           "--effect", "compressor",    "--param", "threshold=-18",
            "--param", "ratio=3", "--param", "knee=0",  "--param",       "attack=10", "--param",
            "release=100"};
}

void BM_ApplyCompressorVsSox(benchmark::State &state)
{
    sideBySide(state, ourCommand(compressorArguments(tenMinutes(), memoryPath("ours-comp.wav"))),
               command("sox", {tenMinutes(), memoryPath("sox-comp.wav"), "compand", "0.01,0.1",
                               "-90,-90,-18,-18,0,-12"}),
               "sox", 1.0);
}

// Start-up: ask a short WAV for its facts, as soxi does. A previous build named by
// WAVELARK_CLI_BEFORE runs in the same turns, so that a change to start-up is judged on
// one machine load: its median time and its ratio to soxi beside ours. The processor time
// and page faults (medians) show whether the time goes to loading or to work.
void BM_InfoVsSoxi(benchmark::State &state)
{
    const QString before = qEnvironmentVariable("WAVELARK_CLI_BEFORE");
    const QStringList info{"info", fixture()};
    std::vector<Side> sides{ourCommand(info), command("soxi", {fixture()})};
    if (!before.isEmpty())
        sides.push_back(command(before, info));
    std::vector<std::vector<cv::bench::CommandFigures>> runs(sides.size());
    for (auto _ : state) {
        // Each side goes first in its turn, so a machine that gets busier weighs on all alike.
        const size_t first = runs.front().size() % sides.size();
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t i = (first + k) % sides.size();
            const cv::bench::CommandFigures figures = sides[i]();
            if (!figures.ok()) {
                state.SkipWithError(i == 0 ? "wavelark-cli failed" : i == 1 ? "soxi failed" : "the previous build failed");
                return;
            }
            runs[i].push_back(figures);
        }
        state.SetIterationTime(runs.front().back().seconds);
    }
    const auto medianOf = [&](size_t side, double cv::bench::CommandFigures::*field) {
        std::vector<double> values;
        for (const cv::bench::CommandFigures &figures : runs[side])
            values.push_back(figures.*field);
        return median(values);
    };
    const auto ratioToSoxi = [&](size_t side) {
        std::vector<double> ratios;
        for (size_t n = 0; n < runs[side].size(); ++n)
            ratios.push_back(runs[1][n].seconds / runs[side][n].seconds);
        return median(ratios);
    };
    const char *names[] = {"ours", "soxi", "before"};
    for (size_t i = 0; i < sides.size(); ++i) {
        const std::string name = names[i];
        state.counters[name + "_ms"] = medianOf(i, &cv::bench::CommandFigures::seconds) * 1e3;
        state.counters[name + "_cpu_ms"] = medianOf(i, &cv::bench::CommandFigures::cpuSeconds) * 1e3;
        state.counters[name + "_faults"] = medianOf(i, &cv::bench::CommandFigures::pageFaults);
    }
    // soxi's time / ours, as the other pairs: the goal is at most three times soxi's time.
    state.counters["ratio"] = ratioToSoxi(0);
    if (sides.size() > 2)
        state.counters["ratio_before"] = ratioToSoxi(2);
    state.counters["goal"] = 1.0 / 3.0;
}

constexpr int kMixTracks = 16;

// `kMixTracks` copies of the ten-minute file, each a medium of its own.
QStringList mixTakes()
{
    static const QStringList takes = [] {
        QStringList made;
        for (int t = 0; t < kMixTracks && !tenMinutes().isEmpty(); ++t) {
            const QString copy = memoryPath(QStringLiteral("take%1.wav").arg(t));
            if (!QFile::exists(copy) && !QFile::copy(tenMinutes(), copy))
                return QStringList();
            made << copy;
        }
        return made;
    }();
    return takes;
}

// A 24-bit session of `kMixTracks` tracks, each playing `perTrack` of the takes one after
// another (track t starting with take t), so that it lasts `perTrack` times ten minutes.
QString mixSession(int perTrack)
{
    const QString path = memoryPath(QStringLiteral("mix%1.cvaudio").arg(perTrack));
    if (QFile::exists(path))
        return path;
    const QStringList takes = mixTakes();
    if (takes.size() != kMixTracks)
        return QString();
    constexpr qint64 kTakeFrames = 48000LL * 600;
    cv::model::SessionSettings settings;
    settings.bitDepth = 24;
    cv::model::SessionData data = cv::model::newSessionData(settings, kMixTracks);
    for (int m = 0; m < kMixTracks; ++m) {
        cv::model::MediaRef media;
        media.id = cv::core::Id(1000 + m);
        media.path = takes.at(m);
        media.frames = kTakeFrames;
        media.channels = 2;
        media.sampleRate = 48000;
        data.media.append(media);
    }
    for (int t = 0; t < kMixTracks; ++t) {
        for (int k = 0; k < perTrack; ++k) {
            auto clip = std::make_shared<cv::model::Clip>();
            clip->id = cv::core::Id(5000 + t * perTrack + k);
            clip->track = data.tracks[t]->id;
            clip->start = k * kTakeFrames;
            clip->length = kTakeFrames;
            clip->media = cv::core::Id(1000 + (t + k) % kMixTracks);
            data.clips.append(clip);
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(cv::model::sessionToJson(data, QFileInfo(path).path(), 0)) < 0)
        return QString();
    return path;
}

// Sixteen tracks of ten minutes beside sox mixing the same sixteen files.
void BM_MixdownVsSoxMix(benchmark::State &state)
{
    const QString session = mixSession(1);
    if (session.isEmpty()) {
        state.SkipWithError("the session could not be written");
        return;
    }
    sideBySide(state, ourCommand({"mixdown", session, memoryPath("ours-mix.wav")}),
               command("sox", QStringList{"-m"} + mixTakes() + QStringList{memoryPath("sox-mix.wav")}), "sox", 3.0);
}

// Two passes of loudnorm: measure, then normalise linearly with the measured values, as
// its documentation asks for a file.
cv::bench::CommandFigures ffmpegTwoPassLoudnorm(const QString &input, const QString &output)
{
    const auto t0 = cv::bench::Clock::now();
    QProcess measure;
    measure.start("ffmpeg", {"-nostdin", "-hide_banner", "-nostats", "-i", input, "-af",
                             "loudnorm=I=-16:TP=-1:print_format=json", "-f", "null", "-"});
    if (!measure.waitForFinished(-1) || measure.exitCode() != 0)
        return {};
    const QByteArray log = measure.readAllStandardError();
    const QJsonObject m = QJsonDocument::fromJson(log.mid(log.lastIndexOf('{'))).object();
    if (m.isEmpty())
        return {};
    const QString filter =
        QStringLiteral("loudnorm=I=-16:TP=-1:measured_I=%1:measured_TP=%2:measured_LRA=%3:measured_thresh=%4:"
                       "offset=%5:linear=true")
            .arg(m.value("input_i").toString(), m.value("input_tp").toString(), m.value("input_lra").toString(),
                 m.value("input_thresh").toString(), m.value("target_offset").toString());
    const cv::bench::CommandFigures second = cv::bench::measureCommand(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", input, "-af", filter, "-ar", "48000", "-c:a", "pcm_s24le",
                   output});
    if (!second.ok())
        return {};
    // The first pass's memory is not told apart from this program's own: the second's stands for both.
    return {cv::bench::secondsSince(t0), second.peakMb};
}

void BM_NormalizeVsFfmpegTwoPassLoudnorm(benchmark::State &state)
{
    sideBySide(state, ourCommand({"normalize", tenMinutes(), memoryPath("ours-16.wav"), "--lufs", "-16"}),
               [] { return ffmpegTwoPassLoudnorm(tenMinutes(), memoryPath("ffmpeg-16.wav")); }, "ffmpeg", 1.0);
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[at];
}

// 10,000 calls of list_open, one at a time, each timed from the request's write to its
// reply. The first call, which waits for the encoder probe, is left out.
void BM_McpListOpenRoundTrip(benchmark::State &state)
{
    constexpr int kCalls = 10000;
    const QJsonObject listOpen{{"name", "list_open"}, {"arguments", QJsonObject()}};
    for (auto _ : state) {
        cv::bench::McpPeer peer;
        if (!peer.ready() || !peer.call(QStringLiteral("list_open"))) {
            state.SkipWithError("wavelark-cli mcp did not answer");
            return;
        }
        std::vector<double> times;
        times.reserve(kCalls);
        for (int i = 0; i < kCalls; ++i) {
            const double ms = peer.timed(QStringLiteral("tools/call"), listOpen);
            if (ms < 0) {
                state.SkipWithError("a list_open call got no reply");
                return;
            }
            times.push_back(ms / 1e3);
        }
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

// normalize of an hour beside sox's two-pass peak normalisation of the same file: the
// highest resident memory of each, which for a streaming render does not grow with the
// length (a render held in memory needs the hour's samples as floats: 1.3 GB); and ours
// over ten minutes, which an hour must not exceed by much.
void BM_NormalizeAnHourMemoryVsSox(benchmark::State &state)
{
    if (anHour().isEmpty()) {
        state.SkipWithError("sox could not write the hour-long file");
        return;
    }
    const QString ours = memoryPath(QStringLiteral("hour-ours.wav"));
    const QString theirs = memoryPath(QStringLiteral("hour-sox.wav"));
    double oursMb = 0, soxMb = 0, loudnessMb = 0, tenMinutesMb = 0;
    for (auto _ : state) {
        tenMinutesMb = cv::bench::peakMemoryOfCommand(cliProgram(), {"normalize", tenMinutes(), ours, "--peak", "-1"});
        const auto t0 = cv::bench::Clock::now();
        oursMb = cv::bench::peakMemoryOfCommand(cliProgram(), {"normalize", anHour(), ours, "--peak", "-1"});
        state.SetIterationTime(cv::bench::secondsSince(t0));
        loudnessMb = cv::bench::peakMemoryOfCommand(cliProgram(), {"normalize", anHour(), ours, "--lufs", "-16"});
        soxMb = cv::bench::peakMemoryOfCommand(QStringLiteral("sox"), {anHour(), theirs, "gain", "-n", "-1"});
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

// The EQ and the compressor applied to an hour, and a mixdown of sixteen tracks of an hour:
// the highest resident memory of each, which must not grow with the length either.
void BM_ApplyAndMixdownAnHourMemory(benchmark::State &state)
{
    const QString session = mixSession(6);
    if (anHour().isEmpty() || session.isEmpty()) {
        state.SkipWithError("the hour-long files could not be written");
        return;
    }
    const QString ours = memoryPath(QStringLiteral("hour-ours.wav"));
    double eqMb = 0, compressorMb = 0, mixdownMb = 0;
    for (auto _ : state) {
        const auto t0 = cv::bench::Clock::now();
        eqMb = cv::bench::peakMemoryOfCommand(
            cliProgram(), QStringList{"apply", anHour(), ours, "--effect", "parametricEq"} + fourPeakEqParams());
        compressorMb = cv::bench::peakMemoryOfCommand(cliProgram(), compressorArguments(anHour(), ours));
        mixdownMb = cv::bench::peakMemoryOfCommand(cliProgram(), {"mixdown", session, ours});
        state.SetIterationTime(cv::bench::secondsSince(t0));
        if (eqMb < 0 || compressorMb < 0 || mixdownMb < 0) {
            state.SkipWithError("wavelark-cli failed");
            return;
        }
    }
    state.counters["eq_mb"] = eqMb;
    state.counters["compressor_mb"] = compressorMb;
    state.counters["mixdown16_mb"] = mixdownMb;
    state.counters["goal_mb"] = 150;
    QFile::remove(ours);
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
    const QString ours = memoryPath(QStringLiteral("clips-ours.wav"));
    const QString theirs = memoryPath(QStringLiteral("clips-ffmpeg.wav"));
    const QString take = QFileInfo(session).dir().filePath(QStringLiteral("take0.wav"));
    double oursMb = 0, ffmpegMb = 0;
    for (auto _ : state) {
        QFile::remove(ours);
        const auto t0 = cv::bench::Clock::now();
        oursMb = cv::bench::peakMemoryOfCommand(cliProgram(), {"mixdown", session, ours});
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
// The one-shot commands beside their peers, seven runs of each in turns.
BENCHMARK(BM_NormalizePeakVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_ApplyEqVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_ApplyCompressorVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_StatsVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_SpectrogramVsSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_InfoVsSoxi)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_MixdownVsSoxMix)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_LoudnessVsFfmpegEbur128)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_ConvertToFlacVsFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NormalizeVsFfmpegTwoPassLoudnorm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_McpListOpenRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NormalizeAnHourMemoryVsSox)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ApplyAndMixdownAnHourMemory)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_MixdownOfManyClipsMemory)->Arg(40)->Arg(400)->Arg(4000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
