/*
 * Builds the benchmarks' shared fixture on first demand and supplies the clocks and counters for
 * their reports. A benchmark calls ready(), which creates the rig through rig(); the constructor
 * generates the file, opens it in a session and polls until its peaks are complete. The rig is
 * then reused until releaseRig(), and an error set while building it makes ready() skip each
 * benchmark that asks.
 */
#include "HourRig.h"

#include "model/PieceList.h"
#include "model/WaveDocument.h"
#include "services/PeakStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include <vector>

namespace cv::bench {

namespace {

Rig *theRig = nullptr;

} // namespace

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double cpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long minorFaults()
{
    // A running total for the whole process, all threads included, so callers subtract two
    // readings.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double pageFaultMicroseconds()
{
    constexpr size_t bytes = size_t(16) << 20;
    const auto t0 = Clock::now();
    // The vector zeroes its bytes, which touches each page; 16 MiB is 4096 pages, so 4.096 ms
    // gives 1 microsecond a page, zeroing included.
    std::vector<char> fresh(bytes);
    benchmark::DoNotOptimize(fresh.data());
    return msSince(t0) * 1000.0 / double(bytes / 4096);
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // -1 stands for a load that could not be read.
    return file.open(QIODevice::ReadOnly) ? file.readLine().split(' ').value(0).toDouble() : -1.0;
}

double mib(qint64 bytes)
{
    return double(bytes) / (1 << 20);
}

namespace {

// Two tones, one a channel, with a slow tremolo, made by sox.
bool makeHourFile(const QString &path)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"), {"-n", "-r", QString::number(kRate), "-c", QString::number(kChannels), "-b", "16",
                                      path, "synth", QString::number(kFrames / kRate), "sine", "440", "sine", "997",
                                      "tremolo", "0.02", "60", "vol", "0.9"});
    // -1 lifts QProcess's default 30-second limit; a sox that cannot start gives false here.
    return sox.waitForFinished(-1) && sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0;
}

} // namespace

Rig::Rig()
{
    qputenv("WAVELARK_SETTINGS_DIR", dir.filePath(QStringLiteral("settings")).toUtf8());
    const QString path = dir.filePath(QStringLiteral("hour.wav"));
    if (!makeHourFile(path)) {
        error = QStringLiteral("sox could not make the hour file");
        return;
    }
    session = std::make_unique<services::Session>();
    services::OpenItem *opened = nullptr;
    const auto t0 = Clock::now();
    const services::OpResult result = session->open(path, &opened);
    item = qobject_cast<services::WaveItem *>(opened);
    if (!result.ok || !item) {
        error = result.message;
        return;
    }
    const QList<core::Id> blocks = model::blocksOf(item->document()->data()->lanes);
    const QDeadlineTimer deadline(600000);
    while (!deadline.hasExpired()) {
        // Peaks are looked up only when the document has exactly one block; otherwise this stays
        // null until the ten-minute deadline.
        peaks = blocks.size() == 1 ? session->peakStore()->peaks(blocks.front()) : nullptr;
        if (peaks && peaks->isComplete())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Counted from before open(), so opening is included.
    peakSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!peaks || !peaks->isComplete())
        error = QStringLiteral("the peaks were not built");
}

Rig &rig()
{
    if (!theRig)
        theRig = new Rig;
    return *theRig;
}

void releaseRig()
{
    // Members go in reverse order: the session is destroyed before the temporary directory holding
    // its file.
    delete theRig;
    theRig = nullptr;
}

bool ready(benchmark::State &state)
{
    if (!rig().error.isEmpty()) {
        const std::string why = rig().error.toStdString();
        state.SkipWithError(why.c_str());
        return false;
    }
    return true;
}

} // namespace cv::bench
