// Session mixdown: 16 stereo tracks of 10 minutes at 48 kHz, each with a four-band
// parametric EQ and a compressor, mixed to a 32-bit float WAV, against the same graph in
// ffmpeg (`-filter_complex`: per input `equalizer` x4 and `acompressor`, then `amix`) writing
// the same format. Every track plays the same 16-bit file, as the 16 ffmpeg inputs do.
//
// Counters: ours_pool_s (the offline worker pool, as the console renders), ours_single_s
// (one thread), ffmpeg_s, ratio = ffmpeg / ours with the pool (goal: 3), the multiples of
// real time of both of ours, and the peak resident memory of a 1-minute and of the
// 10-minute render (it must not grow with the session's length).

#include "BenchSupport.h"
#include "engine/MediaResolver.h"
#include "engine/OfflineRender.h"
#include "media/Ditherer.h"
#include "media/PcmFileWriter.h"
#include "media/SampleCoding.h"
#include "model/SessionData.h"

#include <QFile>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace cv;

constexpr int kRate = 48000;
constexpr int kTracks = 16;
constexpr qint64 kFrames = qint64(kRate) * 600;

struct Band {
    int type; // the parametric EQ's: 0 peak, 1 low shelf, 2 high shelf
    double frequency, gainDb, q;
};
constexpr Band kBands[4] = {{1, 120.0, 3.0, 0.7071}, {0, 450.0, -2.5, 1.2}, {0, 2500.0, 2.0, 1.0}, {2, 9000.0, 3.0, 0.7071}};

QString sourceFile()
{
    static const QString path = [] {
        const QString p = bench::tempPath(QStringLiteral("wl-session-bench.wav"));
        if (QFile::exists(p) && QFile(p).size() == 44 + kFrames * 4)
            return p;
        const core::AudioBuffer programme = bench::makeProgramme(kRate * 10, kRate, 0.3);
        const bool ok = bench::writePcm16Wav(p, kFrames, kRate, [&](qint64 t, qint16 *lr) {
            // Ten seconds of programme, repeated with a slow level change so it never sounds static.
            const qint64 at = t % programme.frames;
            const double swell = 0.7 + 0.3 * std::sin(double(t) / kRate * 0.1);
            for (int c = 0; c < 2; ++c)
                lr[c] = qint16(std::lround(std::clamp(programme.channel(c)[at] * swell * 32767.0, -32768.0, 32767.0)));
        });
        return ok ? p : QString();
    }();
    return path;
}

model::EffectRack trackRack(core::Id firstId)
{
    model::EffectInstance eq;
    eq.id = firstId;
    eq.effect = QStringLiteral("parametricEq");
    for (int n = 1; n <= 8; ++n) {
        const QString band = QStringLiteral("band%1").arg(n);
        eq.params.numbers.insert(band + QLatin1String("Enabled"), n <= 4 ? 1.0 : 0.0);
        if (n > 4)
            continue;
        const Band &b = kBands[n - 1];
        eq.params.numbers.insert(band + QLatin1String("Type"), b.type);
        eq.params.numbers.insert(band + QLatin1String("Frequency"), b.frequency);
        eq.params.numbers.insert(band + QLatin1String("Gain"), b.gainDb);
        eq.params.numbers.insert(band + QLatin1String("Q"), b.q);
    }
    model::EffectInstance compressor;
    compressor.id = firstId + 1;
    compressor.effect = QStringLiteral("compressor");
    compressor.params.numbers = {{QStringLiteral("threshold"), -18.0}, {QStringLiteral("ratio"), 3.0},
                                 {QStringLiteral("attack"), 10.0},     {QStringLiteral("release"), 100.0},
                                 {QStringLiteral("knee"), 0.0}};
    model::EffectRack rack;
    rack.effects = {eq, compressor};
    return rack;
}

std::shared_ptr<const model::SessionData> session(const QString &file, qint64 frames)
{
    model::SessionData data = model::newSessionData(model::SessionSettings{}, kTracks);
    model::MediaRef media;
    media.id = 1000;
    media.path = file;
    media.frames = kFrames;
    media.channels = 2;
    media.sampleRate = kRate;
    data.media = {media};
    for (int t = 0; t < kTracks; ++t) {
        model::Track &track = model::detachTrack(data.tracks[t]);
        track.rack = trackRack(core::Id(2000 + 10 * t));
        track.volumeDb = -12.0;
        auto clip = std::make_shared<model::Clip>();
        clip->id = core::Id(3000 + t);
        clip->track = track.id;
        clip->length = frames;
        clip->media = media.id;
        data.clips.append(clip);
    }
    return std::make_shared<model::SessionData>(data);
}

// The render written as a 32-bit float WAV.
struct FloatWavSink {
    media::PcmFileWriter writer;
    media::Ditherer ditherer{2};
    std::vector<int32_t> scratch;
    std::vector<uint8_t> bytes;

    bool write(const core::AudioBlock &block)
    {
        bytes.resize(size_t(block.frames) * size_t(block.channelCount) * 4);
        media::encodeSamples(block.channels, media::SampleF32, false, block.channelCount, block.frames, ditherer,
                             scratch, bytes.data());
        return writer.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    }
};

double renderOurs(const QString &file, qint64 frames, int threads, const QString &out)
{
    engine::OfflineRenderRequest request;
    request.session = session(file, frames);
    request.threads = threads;
    request.tail = false;
    FloatWavSink sink;
    media::PcmWriteOptions options;
    options.sampleType = media::SampleF32;
    options.sampleRate = kRate;
    options.channels = 2;
    const auto t0 = bench::Clock::now();
    if (!sink.writer.open(out, options))
        return -1.0;
    const engine::OfflineRenderResult result =
        engine::renderSession(request, [&](const core::AudioBlock &b) { return sink.write(b); });
    const bool finished = sink.writer.finish();
    const double seconds = bench::secondsSince(t0);
    return result.ok && finished && result.frames == frames ? seconds : -1.0;
}

double renderFfmpeg(const QString &file, const QString &out)
{
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    QString graph;
    QString mix;
    for (int t = 0; t < kTracks; ++t) {
        args << "-i" << file;
        QString chain = QStringLiteral("[%1:a]volume=-12dB").arg(t);
        for (const Band &b : kBands) {
            const char *type = b.type == 1 ? "lowshelf" : b.type == 2 ? "highshelf" : "equalizer";
            chain += QStringLiteral(",%1=f=%2:t=q:w=%3:g=%4").arg(QLatin1String(type)).arg(b.frequency).arg(b.q).arg(b.gainDb);
        }
        chain += QStringLiteral(",acompressor=threshold=-18dB:ratio=3:attack=10:release=100:knee=1[t%1];").arg(t);
        graph += chain;
        mix += QStringLiteral("[t%1]").arg(t);
    }
    graph += mix + QStringLiteral("amix=inputs=%1:normalize=0[out]").arg(kTracks);
    args << "-filter_complex" << graph << "-map" << "[out]" << "-c:a" << "pcm_f32le" << out;
    return bench::timeCommand(QStringLiteral("ffmpeg"), args);
}

// The highest resident set of this process since the last reset, in MB; the reset makes
// each render's figure its own.
void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double peakMemoryMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1.0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1.0;
}

void BM_SessionMixdownAgainstFfmpeg(benchmark::State &state)
{
    bench::builtinEffect("parametricEq");
    const QString file = sourceFile();
    const QString ours = bench::tempPath(QStringLiteral("wl-session-bench-ours.wav"));
    const QString theirs = bench::tempPath(QStringLiteral("wl-session-bench-ffmpeg.wav"));
    if (file.isEmpty()) {
        state.SkipWithError("the source file could not be written");
        return;
    }
    double pool = 0, single = 0, ffmpeg = 0, peakShort = 0, peakLong = 0;
    for (auto _ : state) {
        resetPeakMemory();
        renderOurs(file, kFrames / 10, 0, ours);
        peakShort = peakMemoryMb();
        resetPeakMemory();
        pool = renderOurs(file, kFrames, 0, ours);
        peakLong = peakMemoryMb();
        single = renderOurs(file, kFrames, 1, ours);
        ffmpeg = renderFfmpeg(file, theirs);
    }
    if (pool <= 0 || single <= 0 || ffmpeg <= 0) {
        state.SkipWithError("a render failed");
        return;
    }
    state.counters["threads"] = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    state.counters["ours_pool_s"] = pool;
    state.counters["ours_single_s"] = single;
    state.counters["ffmpeg_s"] = ffmpeg;
    state.counters["ratio"] = ffmpeg / pool;
    state.counters["ratio_single"] = ffmpeg / single;
    state.counters["realtime_pool_x"] = 600.0 / pool;
    state.counters["realtime_single_x"] = 600.0 / single;
    state.counters["peak_mb_1min"] = peakShort;
    state.counters["peak_mb_10min"] = peakLong;
    QFile::remove(ours);
    QFile::remove(theirs);
}
BENCHMARK(BM_SessionMixdownAgainstFfmpeg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
