// Saving an edited file over itself through the services Session: a 1-hour 48 kHz stereo
// 24-bit WAV is opened, turned down by 6 dB as a whole, and saved over its own file, which
// the save keeps (as a ".orig." name in the temporary folder) so that undo still reaches the
// old audio. Row 0 keeps it as a second name of the old file (the temporary folder on the
// same file system); row 1 puts the temporary folder in /dev/shm, so the old file is copied.
// Side by side, sox does the same as a shell would:
// `sox in.wav tmp.wav vol -6dB && mv tmp.wav in.wav`. Goal: no slower than sox.
// The row reports both times, their ratio, and undo_GB: what the kept old file occupies on
// disk for the undo history after the save (sox keeps nothing).

#include "BenchSupport.h"

#include "services/BlockStoreImpl.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using cv::bench::Clock;
using cv::bench::secondsSince;

constexpr int kRate = 48000;
constexpr int kSeconds = 3600;

QString inputFile()
{
    static const QString path = [] {
        const QString p = cv::bench::tempPath("wl-save-bench-in.wav");
        const bool made = QFileInfo(p).size() > qint64(kRate) * kSeconds * 6
                          || cv::bench::makePinkNoiseWav(p, kRate, kSeconds, QStringLiteral("0.25"));
        return made ? p : QString();
    }();
    return path;
}

// Bytes the files of a folder occupy on disk.
qint64 diskBytes(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        struct stat st {};
        if (::stat(QFile::encodeName(file.absoluteFilePath()).constData(), &st) == 0)
            total += qint64(st.st_blocks) * 512;
    }
    return total;
}

void BM_GainAndSaveOverTheFile(benchmark::State &state)
{
    cv::bench::ensureApplication();
    const QString input = inputFile();
    if (input.isEmpty()) {
        state.SkipWithError("sox could not make the input file");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir scratch(cv::bench::tempPath("wl-save-bench-XXXXXX"));
        qputenv("WAVELARK_SETTINGS_DIR", scratch.filePath(QStringLiteral("settings")).toUtf8());
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/wl-save-bench-XXXXXX"));
        if (state.range(0) == 1) {
            if (!elsewhere.isValid()) {
                state.SkipWithError("/dev/shm is not available");
                return;
            }
            cv::services::Preferences().setTempFolder(elsewhere.path());
        }
        const QString ourFile = scratch.filePath(QStringLiteral("ours.wav"));
        const QString soxFile = scratch.filePath(QStringLiteral("theirs.wav"));
        if (!QFile::copy(input, ourFile) || !QFile::copy(input, soxFile)) {
            state.SkipWithError("the input could not be copied");
            return;
        }
        double ours = 0.0;
        qint64 undoBytes = 0;
        {
            cv::services::Session session;
            const auto t0 = Clock::now();
            cv::services::OpenItem *opened = nullptr;
            const cv::services::OpResult open = session.open(ourFile, &opened);
            auto *item = qobject_cast<cv::services::WaveItem *>(opened);
            const bool gained = item && session.waveEditor()->gain(item, -6.0).ok;
            const cv::services::OpResult saved = gained ? session.waitFor(session.save(item)) : open;
            ours = secondsSince(t0);
            if (!saved.ok) {
                state.SkipWithError(qPrintable(saved.message));
                return;
            }
            undoBytes = diskBytes(session.blockStore()->tempFolderPath());
        }
        const double theirs = cv::bench::timeCommand(
            QStringLiteral("bash"),
            {"-c", QStringLiteral("sox '%1' '%2.tmp.wav' vol -6dB && mv '%2.tmp.wav' '%1'").arg(soxFile, soxFile)});
        if (!cv::bench::reportSideBySide(state, ours, theirs, "sox"))
            return;
        state.counters["undo_GB"] = double(undoBytes) / 1e9;
        state.counters["file_GB"] = double(QFileInfo(ourFile).size()) / 1e9;
    }
}

} // namespace

BENCHMARK(BM_GainAndSaveOverTheFile)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
