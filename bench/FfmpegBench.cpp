// FFmpeg reading and FLAC export side by side with the ffmpeg command-line tool on the same
// files: a straight decode to 32-bit float and a WAV -> FLAC conversion. ratio = ffmpeg's
// time / ours (above 1: we are faster).

#include "media/AudioReader.h"
#include "media/ExportWriter.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

using namespace cv::media;

namespace {

constexpr int kSeconds = 120;

struct Files {
    QTemporaryDir dir;
    QString wav, flac, mp3;
};

// True means ffmpeg started, ended normally and exited with code 0. The -y option matters because
// the export benchmark writes the same output path on every iteration. With a null `out`, standard
// output is still read but dropped.
bool runFfmpeg(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    if (!p.waitForStarted())
        return false;
    // Drain the output as it comes, as a consumer of the decode would.
    while (p.state() != QProcess::NotRunning) {
        // Waits with no timeout until output arrives or the process ends. At the end the call
        // returns false, and the state check above then stops the loop.
        p.waitForReadyRead(-1);
        const QByteArray chunk = p.readAllStandardOutput();
        if (out)
            out->append(chunk);
    }
    // Bytes that came in just before the exit can still sit in the process buffer after the loop,
    // so one last read collects them.
    if (out)
        out->append(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The inputs are made on the first call and reused afterwards. The benchmarks call this before
// their timing loops, so generating the files is not measured.
const Files &files()
{
    static Files *f = [] {
        auto *files = new Files;
        files->wav = files->dir.filePath("x.wav");
        files->flac = files->dir.filePath("x.flac");
        files->mp3 = files->dir.filePath("x.mp3");
        // The bar separates the two channels. The left one stays between -0.4 and 0.45, since
        // random() yields 0 to 1, so the 16-bit WAV cannot clip. 120 s at 44100 Hz makes 5,292,000
        // frames.
        const QString source = QStringLiteral("aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.3*sin(2*PI*997*t)+0.05*random(1)"
                                              ":s=44100:d=%1")
                                   .arg(kSeconds);
        runFfmpeg({"-f", "lavfi", "-i", source, "-c:a", "pcm_s16le", files->wav});
        // The WAV has to exist first, because both compressed files are encoded from it.
        runFfmpeg({"-i", files->wav, "-c:a", "flac", files->flac});
        runFfmpeg({"-i", files->wav, "-c:a", "libmp3lame", "-b:a", "192k", files->mp3});
        return files;
    }();
    return *f;
}

double now()
{
    // The clock's starting point is arbitrary, so only the difference of two calls means anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Opens and reads the whole file in the export writer's block size. A cold open changes the
// file's time first, so the packet index is scanned again as for a file never seen.
double decodeOurs(const QString &path, bool cold)
{
    if (cold) {
        QFile file(path);
        // ReadWrite keeps the contents, while WriteOnly alone would truncate the file. This
        // happens before t0, so the time change is not part of the measurement.
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTime().addSecs(std::rand() % 100000), QFileDevice::FileModificationTime);
    }
    const double t0 = now();
    auto reader = openSource(path, {});
    if (!reader)
        return 0.0;
    const int channels = reader->channelCount();
    std::vector<std::vector<float>> buffers(static_cast<size_t>(channels), std::vector<float>(32768));
    std::vector<float *> pointers;
    for (auto &b : buffers)
        pointers.push_back(b.data());
    // The last block is cut to what remains: 5,292,000 frames take 161 full blocks and a final
    // read of 16,352.
    for (int64_t at = 0; at < reader->frameCount(); at += 32768)
        reader->read(at, std::min<int64_t>(32768, reader->frameCount() - at), pointers.data());
    benchmark::DoNotOptimize(buffers[0][0]);
    return now() - t0;
}

void decodeSideBySide(benchmark::State &state, const QString &path)
{
    double ours = 0, cold = 0, theirs = 0;
    for (auto _ : state) {
        // The cold pass must come first: it changes the file time, and the warm pass then reopens
        // the file with that time unchanged.
        cold += decodeOurs(path, true);
        const double warm = decodeOurs(path, false);
        ours += warm;
        const double t0 = now();
        QByteArray out;
        // The dash sends raw floats to standard output, about 42 MB for two channels, all gathered
        // in memory. Process start-up counts in ffmpeg's time.
        runFfmpeg({"-i", path, "-f", "f32le", "-"}, &out);
        theirs += now() - t0;
        state.SetIterationTime(warm);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["ours_cold_ms"] = cold / n * 1e3;
    state.counters["ffmpeg_ms"] = theirs / n * 1e3;
    // Uses the warm passes only; the cold ones have their own ratio below. The guard avoids
    // dividing by zero.
    state.counters["ratio"] = ours > 0 ? theirs / ours : 0.0;
    state.counters["ratio_cold"] = cold > 0 ? theirs / cold : 0.0;
}

void BM_DecodeFlac(benchmark::State &state)
{
    decodeSideBySide(state, files().flac);
}

void BM_DecodeMp3(benchmark::State &state)
{
    decodeSideBySide(state, files().mp3);
}

void BM_ExportWavToFlac(benchmark::State &state)
{
    const Files &f = files();
    // The first export also waits for the encoder probe's findings about FLAC, as a
    // console conversion does.
    const QString ours = f.dir.filePath("ours.flac");
    const QString theirsPath = f.dir.filePath("theirs.flac");
    double oursTime = 0, theirsTime = 0;
    for (auto _ : state) {
        const double t0 = now();
        auto reader = openSource(f.wav, {});
        ExportSpec spec;
        spec.format = QStringLiteral("flac");
        const WriteResult r = writeAudioFile(*reader, 0, reader->frameCount(), spec, ours);
        // This span covers opening, decoding, encoding and writing, to match the whole ffmpeg
        // command timed next.
        const double t1 = now();
        if (!r.ok)
            state.SkipWithError(r.message.toStdString().c_str());
        runFfmpeg({"-i", f.wav, "-c:a", "flac", theirsPath});
        const double t2 = now();
        oursTime += t1 - t0;
        theirsTime += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = oursTime / n * 1e3;
    state.counters["ffmpeg_ms"] = theirsTime / n * 1e3;
    state.counters["ratio"] = oursTime > 0 ? theirsTime / oursTime : 0.0;
    // Speed can be bought with weaker compression, so the sizes belong beside the times.
    state.counters["ours_bytes"] = double(QFileInfo(ours).size());
    state.counters["ffmpeg_bytes"] = double(QFileInfo(theirsPath).size());
}

} // namespace

// Manual time makes the library use the value given to SetIterationTime; otherwise ffmpeg's run
// would count in the reported time too.
BENCHMARK(BM_DecodeFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeMp3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportWavToFlac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
