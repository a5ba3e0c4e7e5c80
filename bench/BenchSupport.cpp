/*
 * Supplies the benchmarks with repeatable audio fixtures, runs and measures outside commands, and
 * holds the program's entry point. Generated noise is written as WAV by hand, converted by sox and
 * kept in one folder per run; the hour-long fixture is built from the ten-minute one. Long
 * fixtures are made on first request and their paths, or an empty path after a failure, are kept
 * for the rest of the process. Commands go through QProcess, except where a child's memory and
 * processor use are wanted, which takes fork and wait4.
 */
#include "BenchSupport.h"

#include "core/ReadToBuffer.h"
#include "dsp/fx/BuiltinEffects.h"
#include "media/AudioReader.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cv::bench {

namespace {

// The canonical 44-byte header: FORMAT 1 is integer PCM, 3 is IEEE float.
bool writeWavHeader(QFile &f, quint16 format, quint16 channels, int rate, quint16 bits, quint32 dataBytes)
{
    // Bytes per frame over all channels: 2 * 16 / 8 = 4 for 16-bit stereo and 8 for float stereo.
    // Multiplied by the rate it gives the byte rate, 384000 for float at 48 kHz.
    const quint16 blockAlign = quint16(channels * bits / 8);
    QByteArray h;
    // Copies the value's bytes as they lie in memory; WAV fields are little-endian, so this relies
    // on a little-endian machine.
    auto u32 = [&h](quint32 v) { h.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&h](quint16 v) { h.append(reinterpret_cast<const char *>(&v), 2); };
    h.append("RIFF");
    // The RIFF size leaves out its own first eight bytes: 44 - 8 = 36, plus the samples. The field
    // has 32 bits, which bounds the data a fixture can hold.
    u32(36 + dataBytes);
    h.append("WAVEfmt ");
    u32(16);
    u16(format);
    u16(channels);
    u32(quint32(rate));
    u32(quint32(rate) * blockAlign);
    u16(blockAlign);
    u16(bits);
    h.append("data");
    u32(dataBytes);
    return f.write(h) == h.size();
}

} // namespace

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

QString tempPath(const QString &name)
{
    return QDir::temp().filePath(name);
}

QString memoryPath(const QString &name)
{
    // Created on the first call and shared by later ones, so equal names mean the same file. The
    // static object removes the folder with its contents when the program exits normally.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/wl-bench-XXXXXX")
                                                                       : tempPath(QStringLiteral("wl-bench-XXXXXX")));
    return dir.filePath(name);
}

core::AudioBuffer makeProgramme(qint64 frames, int rate, double level)
{
    core::AudioBuffer b(2, frames);
    uint32_t state = 12345;
    float low[2] = {0, 0};
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The two slow sines have periods of about 126 s and 57 s and keep the gain between 0.12
        // and 2.2 times the level; a level of 0.25 never exceeds 0.55.
        const auto gain = float(level * (1.2 + std::sin(t * 0.05)) * (0.8 + 0.2 * std::sin(t * 0.11)));
        for (int c = 0; c < 2; ++c) {
            // Both channels draw from one sequence in turn, so changing the loop order or the seed
            // changes every fixture made from it.
            state = state * 1664525u + 1013904223u;
            const float white = float(int32_t(state)) * (1.0f / 2147483648.0f);
            low[c] = 0.97f * low[c] + 0.03f * white;
            b.channel(c)[i] = gain * (0.5f * white + 2.0f * low[c]);
        }
    }
    return b;
}

bool writeFloatWav(const QString &path, const core::AudioBuffer &buffer, int rate)
{
    // Interleaves the whole buffer in memory before writing, about 230 MB for ten minutes at 48
    // kHz. The buffer needs at least two channels.
    std::vector<float> x(static_cast<size_t>(buffer.frames) * 2);
    for (qint64 i = 0; i < buffer.frames; ++i) {
        x[size_t(2 * i)] = buffer.channel(0)[i];
        x[size_t(2 * i + 1)] = buffer.channel(1)[i];
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const auto dataBytes = quint32(x.size() * sizeof(float));
    return writeWavHeader(f, 3, 2, rate, 32, dataBytes)
        && f.write(reinterpret_cast<const char *>(x.data()), qint64(dataBytes)) == qint64(dataBytes);
}

bool writePcm16Wav(const QString &path, qint64 frames, int rate, const std::function<void(qint64, qint16 *)> &frame)
{
    // The header goes first with its final size, so the frame count must be known in advance; each
    // frame takes 4 bytes.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !writeWavHeader(f, 1, 2, rate, 16, quint32(frames * 4)))
        return false;
    // A second at a time keeps memory small for long fixtures.
    std::vector<qint16> chunk(static_cast<size_t>(2 * rate));
    // The rate doubles as the chunk length and so must be positive. 100000 frames at 48 kHz are
    // written as 48000, 48000 and 4000.
    for (qint64 done = 0; done < frames; done += rate) {
        const qint64 n = std::min<qint64>(rate, frames - done);
        for (qint64 i = 0; i < n; ++i)
            frame(done + i, chunk.data() + 2 * i);
        if (f.write(reinterpret_cast<const char *>(chunk.data()), n * 4) != n * 4)
            return false;
    }
    return true;
}

bool readFile(const QString &path, core::AudioBuffer *out)
{
    auto reader = media::openSource(path, {});
    return reader && core::readToBuffer(*reader, 0, reader->frameCount(), out, {}, 0.0, 1.0, nullptr);
}

const QString &tenMinutes()
{
    static const QString path = [] {
        const QString wav = memoryPath(QStringLiteral("ten-minutes.wav"));
        const QString f32 = memoryPath(QStringLiteral("ten-minutes-f32.wav"));
        // Writes a float file first and lets sox make the 24-bit one. Both exist for a moment,
        // roughly 230 MB and 173 MB, before the float file is removed.
        if (!writeFloatWav(f32, makeProgramme(48000LL * 600, 48000, 0.25), 48000)
            || !runCommand(QStringLiteral("sox"), {f32, "-b", "24", wav}))
            return QString();
        QFile::remove(f32);
        return wav;
    }();
    return path;
}

const QString &anHour()
{
    static const QString path = [] {
        const QString wav = memoryPath(QStringLiteral("hour.wav"));
        const QString chunk = memoryPath(QStringLiteral("hour-chunk.wav"));
        // Reduces the ten minutes to 16 bits once, then names that file six times: sox joins
        // several inputs end to end, giving 3600 s.
        if (tenMinutes().isEmpty()
            || !runCommand(QStringLiteral("sox"), {tenMinutes(), "-b", "16", chunk})
            || !runCommand(QStringLiteral("sox"), {chunk, chunk, chunk, chunk, chunk, chunk, wav}))
            return QString();
        QFile::remove(chunk);
        return wav;
    }();
    return path;
}

const core::EffectDescriptor *builtinEffect(const char *id)
{
    dsp::fx::registerBuiltinEffects();
    return core::EffectCatalog::instance().find(QString::fromLatin1(id));
}

bool makePinkNoiseWav(const QString &path, int rate, int seconds, const QString &volume)
{
    return runCommand(QStringLiteral("sox"), {"-R", "-n", "-r", QString::number(rate), "-c", "2", "-b", "24", path,
                                              "synth", QString::number(seconds), "pinknoise", "vol", volume});
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps a reference to argc and the argv pointer, so these must live as long
    // as the application object.
    static int argc = 1;
    static char name[] = "wl-bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

core::ParamValues fourPeakEq()
{
    core::ParamValues values;
    // Sets only the gains and relies on the effect's default frequencies and widths. Keep it in
    // step with the sox list below, or the two sides filter differently.
    for (const auto &[id, gain] : {std::pair{"band3Gain", -3.0}, {"band4Gain", 2.0}, {"band5Gain", -2.0},
                                   {"band6Gain", 3.0}})
        values.numbers.insert(QString::fromLatin1(id), gain);
    return values;
}

QStringList fourPeakEqSoxEffects()
{
    return {"equalizer", "250", "1q", "-3", "equalizer", "600",  "1q", "2",
            "equalizer", "1500", "1q", "-2", "equalizer", "4000", "1q", "3"};
}

bool reportSideBySide(benchmark::State &state, double ours, double theirs, const char *tool)
{
    const std::string name(tool);
    if (theirs < 0) {
        state.SkipWithError((name + " failed").c_str());
        return false;
    }
    // Only counts in a row registered with manual time. The counters are assigned, not summed, so
    // they show the last iteration.
    state.SetIterationTime(ours + theirs);
    state.counters["ours_s"] = ours;
    state.counters[name + "_s"] = theirs;
    state.counters["ratio"] = theirs / ours;
    return true;
}

bool runCommand(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits without a time limit, since making long fixtures can take a while. A program that
    // cannot be started makes the wait return false.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

double timeCommand(const QString &program, const QStringList &arguments)
{
    const auto t0 = Clock::now();
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double seconds = secondsSince(t0);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? seconds : -1.0;
}

double peakMemoryOfCommand(const QString &program, const QStringList &arguments)
{
    return measureCommand(program, arguments).peakMb;
}

// Forks directly instead of using QProcess, because wait4 hands back the resource usage of exactly
// this child.
CommandFigures measureCommand(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    // These pointers lead into the byte arrays in words, which is why that list is completed first
    // and must not change until the child has started.
    for (QByteArray &word : words)
        argv.push_back(word.data());
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    // The argument list is ready before the fork, so the child only redirects its output and
    // executes. If that fails, _exit ends it without running static destructors, which would
    // otherwise delete the parent's fixture folder; its code 127 is then reported as a failure.
    const pid_t child = ::fork();
    if (child == 0) {
        // Quiet: the figure is the point, not the command's lines.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (child < 0)
        return {};
    int status = 0;
    struct rusage usage {};
    // The child's own usage, apart from every other child this process ran.
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    // Linux gives ru_maxrss in units of 1024 bytes, so 204800 becomes 200. Processor time adds
    // user and system time and can exceed the wall-clock time when the command uses several
    // threads.
    return {secondsSince(t0), double(usage.ru_maxrss) / 1024.0, seconds(usage.ru_utime) + seconds(usage.ru_stime),
            double(usage.ru_minflt + usage.ru_majflt)};
}

} // namespace cv::bench

// The benchmarks' program: the effect catalog is filled once at start-up, as the programs
// of the project fill it, before any benchmark reads it.
int main(int argc, char **argv)
{
    cv::dsp::fx::registerBuiltinEffects();
    // Takes the library's own flags out of the arguments; whatever is left over is reported as
    // unrecognised and ends the program with code 1 before a benchmark runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
