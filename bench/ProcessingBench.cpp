// Many files at once, as the services run them: loudness matching and batch processing of
// twenty one-minute 48 kHz stereo 24-bit WAVs through the services session (its job queue,
// with the parallel pool's free threads lending a hand), side by side in one run with the
// same work done file after file by the reference tools:
//  - matching to -16 LUFS and -1 dBTP (limiter mode, written as 24-bit WAV) against a loop
//    of two-pass `ffmpeg -af loudnorm` (measure, then normalise with the measured values,
//    resampled back to 48 kHz, 24-bit WAV). Goal: at least 5x faster.
//  - a two-effect rack (a four-band parametric EQ, then -3 dB of gain) against a loop of
//    `sox in.wav out.wav equalizer x4 gain -3`. Goal: at least 3x faster.
// Each row reports both times and their ratio; the matching row also the largest distance
// of a written file from the target (our meter) and how many files were held back.

#include "BenchSupport.h"
#include "services/AnalysisService.h"
#include "services/BatchProcessor.h"
#include "services/Session.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

namespace {

using cv::bench::Clock;
using cv::bench::secondsSince;

constexpr int kFiles = 20;
constexpr int kRate = 48000;

// Twenty minutes of pink noise at levels from -34 to -6 dBFS, made by sox once per run.
QStringList inputFiles()
{
    static const QStringList files = [] {
        QStringList made;
        QDir().mkpath(cv::bench::tempPath("wl-processing-bench"));
        for (int i = 0; i < kFiles; ++i) {
            const QString path = cv::bench::tempPath(QStringLiteral("wl-processing-bench/in%1.wav").arg(i, 2, 10, QChar('0')));
            const double level = -34.0 + 28.0 * i / (kFiles - 1);
            if (!cv::bench::makePinkNoiseWav(path, kRate, 60, QStringLiteral("%1dB").arg(level)))
                return QStringList();
            made.append(path);
        }
        return made;
    }();
    return files;
}

// A services session over a private settings folder, so the benchmark touches no user data.
struct BenchSession {
    QTemporaryDir settings;
    QByteArray oldSettings = qgetenv("WAVELARK_SETTINGS_DIR");
    std::unique_ptr<cv::services::Session> session;

    BenchSession()
    {
        cv::bench::ensureApplication();
        qputenv("WAVELARK_SETTINGS_DIR", settings.path().toUtf8());
        session = std::make_unique<cv::services::Session>();
    }
    ~BenchSession()
    {
        session.reset();
        qputenv("WAVELARK_SETTINGS_DIR", oldSettings);
    }
};

cv::media::ExportSpec wav24()
{
    cv::media::ExportSpec spec;
    spec.format = "wav";
    spec.sampleFormat = cv::media::SampleS24;
    return spec;
}

// The first pass's measurements, as loudnorm prints them.
QJsonObject loudnormMeasure(const QString &input)
{
    QProcess process;
    process.start("ffmpeg", {"-hide_banner", "-nostats", "-i", input, "-af", "loudnorm=I=-16:TP=-1:print_format=json",
                             "-f", "null", "-"});
    process.waitForFinished(-1);
    const QByteArray log = process.readAllStandardError();
    const qsizetype open = log.lastIndexOf('{');
    return open < 0 ? QJsonObject() : QJsonDocument::fromJson(log.mid(open)).object();
}

double ffmpegTwoPassLoop(const QStringList &inputs, const QString &folder)
{
    const auto t0 = Clock::now();
    for (const QString &input : inputs) {
        const QJsonObject m = loudnormMeasure(input);
        if (m.isEmpty())
            return -1.0;
        const QString filter =
            QStringLiteral("loudnorm=I=-16:TP=-1:measured_I=%1:measured_TP=%2:measured_LRA=%3:measured_thresh=%4:"
                           "offset=%5:linear=true")
                .arg(m.value("input_i").toString(), m.value("input_tp").toString(), m.value("input_lra").toString(),
                     m.value("input_thresh").toString(), m.value("target_offset").toString());
        const QString output = QDir(folder).filePath(QFileInfo(input).completeBaseName() + "_ffmpeg.wav");
        if (!cv::bench::runCommand("ffmpeg", {"-v", "error", "-y", "-i", input, "-af", filter, "-ar",
                                              QString::number(kRate), "-c:a", "pcm_s24le", output}))
            return -1.0;
    }
    return secondsSince(t0);
}

void BM_MatchLoudnessOfTwentyFiles(benchmark::State &state)
{
    const QStringList inputs = inputFiles();
    if (inputs.isEmpty()) {
        state.SkipWithError("sox could not make the input files");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir out;
        BenchSession bench;
        cv::services::AnalysisService *analysis = bench.session->analysisService();
        cv::services::MatchLoudnessSpec spec;
        spec.files = inputs;
        spec.limiter = true;
        spec.folder = out.path();
        spec.format = wav24();
        const auto t0 = Clock::now();
        const int id = analysis->matchLoudness(spec);
        const cv::services::OpResult result = bench.session->waitFor(id, -1);
        const double ours = secondsSince(t0);
        const QList<cv::services::MatchLoudnessFile> outcomes = analysis->takeMatchResults(id);
        if (!result.ok || outcomes.size() != kFiles) {
            state.SkipWithError(qPrintable(QStringLiteral("matching failed: %1").arg(result.message)));
            return;
        }
        double worstMiss = 0.0;
        int noted = 0;
        for (const cv::services::MatchLoudnessFile &file : outcomes) {
            worstMiss = std::max(worstMiss, std::abs(file.resultLufs - spec.targetLufs));
            noted += file.message.isEmpty() ? 0 : 1;
        }
        if (!cv::bench::reportSideBySide(state, ours, ffmpegTwoPassLoop(inputs, out.path()), "ffmpeg"))
            return;
        state.counters["worst_miss_LU"] = worstMiss;
        state.counters["files_with_note"] = noted;
    }
}

double soxLoop(const QStringList &inputs, const QString &folder)
{
    const auto t0 = Clock::now();
    for (const QString &input : inputs) {
        const QString output = QDir(folder).filePath(QFileInfo(input).completeBaseName() + "_sox.wav");
        if (!cv::bench::runCommand("sox", QStringList{input, "-b", "24", output}
                                              + cv::bench::fourPeakEqSoxEffects() + QStringList{"gain", "-3"}))
            return -1.0;
    }
    return secondsSince(t0);
}

cv::model::EffectRack twoEffectRack()
{
    cv::model::EffectInstance eq;
    eq.id = 1;
    eq.effect = "parametricEq";
    eq.params = cv::bench::fourPeakEq();
    cv::model::EffectInstance gain;
    gain.id = 2;
    gain.effect = "amplify";
    gain.params.numbers.insert("gain", -3.0);
    cv::model::EffectRack rack;
    rack.effects = {eq, gain};
    return rack;
}

void BM_BatchRackOverTwentyFiles(benchmark::State &state)
{
    const QStringList inputs = inputFiles();
    if (inputs.isEmpty()) {
        state.SkipWithError("sox could not make the input files");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir out;
        BenchSession bench;
        cv::services::BatchSpec spec;
        spec.files = inputs;
        spec.kind = cv::services::BatchSpec::Effects;
        spec.rack = twoEffectRack();
        spec.exportSpec = wav24();
        spec.folder = out.path();
        const auto t0 = Clock::now();
        const int id = bench.session->batchProcessor()->start(spec);
        const cv::services::OpResult result = bench.session->waitFor(id, -1);
        const double ours = secondsSince(t0);
        if (!result.ok || !result.message.isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("the batch failed: %1").arg(result.message)));
            return;
        }
        if (!cv::bench::reportSideBySide(state, ours, soxLoop(inputs, out.path()), "sox"))
            return;
    }
}

} // namespace

BENCHMARK(BM_MatchLoudnessOfTwentyFiles)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_BatchRackOverTwentyFiles)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
