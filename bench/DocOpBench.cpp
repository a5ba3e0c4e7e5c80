// A four-band parametric EQ applied to a whole 1-hour 48 kHz stereo 24-bit WAV as a document
// operation: the file is opened as a document, the operation renders it through the effect
// into a temporary block (with that block's peaks), and its commit replaces the document's
// audio as one undo step. Side by side, sox does the same work as a whole command
// (`sox in.wav out.wav equalizer ... x4`: read, filter, write). Goal: at least 2x faster.
// The row reports both times, their ratio, the temporary block's size per hour of audio, and
// diff_dB, the largest difference between our result and sox's over the first minute.

#include "BenchSupport.h"
#include "model/DocumentSource.h"
#include "model/WaveDocument.h"
#include "services/BlockStoreImpl.h"
#include "services/DocOp.h"
#include "services/ImportedAudio.h"
#include "services/Operations.h"

#include "media/AudioReader.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace {

using cv::bench::Clock;
using cv::bench::secondsSince;
using cv::core::Frames;

constexpr int kRate = 48000;
constexpr int kSeconds = 3600;

// The hour of pink noise as a 24-bit WAV, made by sox once per run.
QString inputFile()
{
    static const QString path = [] {
        const QString p = cv::bench::tempPath("wl-docop-bench-in.wav");
        const bool made = cv::bench::makePinkNoiseWav(p, kRate, kSeconds, QStringLiteral("0.25"));
        return made ? p : QString();
    }();
    return path;
}

// The first minute of both results, in dB of full scale.
double differenceDb(cv::model::WaveDocument &document, cv::services::BlockStoreImpl &store, const QString &soxOut)
{
    QString error;
    const std::unique_ptr<cv::core::AudioSource> theirs = cv::media::openSource(soxOut, {}, &error);
    if (!theirs)
        return 0.0;
    cv::model::DocumentSource ours(document.data(), &store);
    const Frames n = Frames(kRate) * 60;
    std::vector<float> a(size_t(n) * 2), b(size_t(n) * 2);
    float *pa[] = {a.data(), a.data() + n};
    float *pb[] = {b.data(), b.data() + n};
    if (!ours.read(0, n, pa) || !theirs->read(0, n, pb))
        return 0.0;
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    return 20.0 * std::log10(std::max(worst, 1e-12));
}

void BM_EqualizerAsDocumentOperation(benchmark::State &state)
{
    const QString input = inputFile();
    if (input.isEmpty()) {
        state.SkipWithError("sox could not make the input file");
        return;
    }
    const QString soxOut = cv::bench::tempPath("wl-docop-bench-sox.wav");
    const QStringList soxArgs = QStringList{input, soxOut} + cv::bench::fourPeakEqSoxEffects();
    for (auto _ : state) {
        QTemporaryDir root;
        cv::services::BlockStoreImpl store(root.path());
        cv::model::WaveDocument document;
        document.setBlockStore(&store);
        cv::media::AudioFileInfo info;
        QString error;
        const cv::core::Id block = store.importFile(input, &error, &info);
        if (block == 0) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        document.reset(cv::services::waveDataFromImport(store.info(block), info), QStringLiteral("Open"));

        const cv::services::DocOp op = cv::services::ops::effect(
            cv::services::EffectRequest::forEffect(QStringLiteral("parametricEq"), cv::bench::fourPeakEq()), {});
        const auto t0 = Clock::now();
        const cv::services::OpCommit commit = op.render(document.data(), &store, {}, &error);
        const bool applied = commit.apply && commit.apply(&document, &store, nullptr, &error);
        const double ours = secondsSince(t0);
        if (!applied) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        qint64 blockBytes = 0;
        for (const QFileInfo &file : QDir(store.tempFolderPath()).entryInfoList({"*.cvblk"}, QDir::Files))
            blockBytes += file.size();

        if (!cv::bench::reportSideBySide(state, ours, cv::bench::timeCommand(QStringLiteral("sox"), soxArgs), "sox"))
            return;
        state.counters["block_GB_per_hour"] = double(blockBytes) / 1e9 * 3600.0 / kSeconds;
        state.counters["diff_dB"] = differenceDb(document, store, soxOut);
    }
    QFile::remove(soxOut);
}

} // namespace

BENCHMARK(BM_EqualizerAsDocumentOperation)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
