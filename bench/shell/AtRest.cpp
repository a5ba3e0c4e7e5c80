// The desktop program at rest and at start, each figure beside a bare Qt Widgets window
// measured in the same run: start to the first exposed window, wake-ups and CPU a second
// while nothing plays, records or moves, and resident memory. Every program runs as a child
// process of this one (the same executable with a child argument), so each starts cold in
// its own process; run this one under `taskset -c 0,1` and the children keep its cores.
#include "AtRest.h"
#include "ShellBench.h"

#include "dsp/fx/BuiltinEffects.h"
#include "engine/live/QtAudioDevice.h"
#include "media/EncoderProbe.h"
#include "services/JobQueue.h"
#include "services/PeakView.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "services/live/TransportService.h"
#include "ui/kit/Theme.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Startup.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMap>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>
#include <vector>

using namespace cv;

namespace cv::bench {

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// ---- the children

// The milliseconds since main() began at which each step of the start ended, said as
// "step <name> <ms>" lines after "exposed".
QElapsedTimer &sinceMain()
{
    static QElapsedTimer timer;
    return timer;
}

QList<QPair<QByteArray, double>> &steps()
{
    static QList<QPair<QByteArray, double>> list;
    return list;
}

void step(const char *name)
{
    steps().append({QByteArray(name), double(sinceMain().nsecsElapsed()) / 1e6});
}

// What the program's entry does before its window, in its order.
std::unique_ptr<ui::MainWindow> startLikeTheProgram(QApplication &app)
{
    ui::Theme::registerResources();
    QApplication::setWindowIcon(ui::Theme::appIcon());
    step("resources");
    dsp::fx::registerBuiltinEffects();
    step("effects");
    ui::Theme::apply(&app, false);
    step("theme");
    ui::DeviceFactory factory;
    if (qEnvironmentVariableIsEmpty("WL_BENCH_FAKE_DEVICE"))
        factory = [] { return std::unique_ptr<engine::AudioDevice>(new engine::QtAudioDevice()); };
    auto window = std::make_unique<ui::MainWindow>(factory);
    step("window made");
    window->show();
    step("shown");
    // WL_BENCH_PROBE_HERE: the probe measures in this process, as it did before it had a helper.
    QTimer::singleShot(3000, window.get(), [] {
        if (qEnvironmentVariableIsSet("WL_BENCH_PROBE_HERE"))
            media::startEncoderProbe();
        else
            media::startEncoderProbe(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe-encoders")});
    });
    return window;
}

// argv: <program> --at-rest-child <kind> <scenario> [file]. Says "exposed" once its first
// window is exposed, then sets up the scenario and says "ready", and rests until killed. A
// start-only child ("start" scenario) leaves after "exposed".
int runChild(int argc, char **argv)
{
    const QByteArray kind = argv[2];
    const QByteArray scenario = argv[3];
    sinceMain().start();
    const QString file = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Wavelark"));
    if (kind == "ours")
        ui::applySettingsFolderOverride();
    QApplication app(argc, argv);
    step("application");

    std::unique_ptr<QMainWindow> bare;
    std::unique_ptr<ui::MainWindow> ours;
    QWindow *handle = nullptr;
    if (kind == "bare") {
        bare = std::make_unique<QMainWindow>();
        bare->setCentralWidget(new QWidget);
        bare->resize(1440, 900);
        bare->show();
        handle = bare->windowHandle();
    } else {
        ours = startLikeTheProgram(app);
        handle = ours->windowHandle();
    }
    if (!waitFor([&] { return handle && handle->isExposed(); }, 20000))
        return 2;
    step("exposed");
    say("exposed");
    for (const auto &[name, ms] : steps())
        std::printf("step %s %.2f\n", name.constData(), ms);
    std::fflush(stdout);
    if (scenario == "start")
        return 0;

    if (ours) {
        QTimer::singleShot(0, ours.get(), [&] { ours->offerRecovery(); });
        runEventsFor(200);
        if (scenario == "file" || scenario == "played") {
            if (!ours->openFiles({file}))
                return 3;
            services::WaveItem *item = ours->session()->activeWaveItem();
            if (!item || !waitFor([&] { return item->peakView() && item->peakView()->isComplete(); }, 600000))
                return 4;
        } else if (scenario == "session") {
            // The new session dialog's defaults, as a user who presses OK takes them.
            ours->dialogHook = [](QDialog *) { return int(QDialog::Accepted); };
            if (!ours->newSession())
                return 5;
        }
        ours->session()->jobQueue()->waitForIdle(600000);
        if (scenario == "played") {
            services::TransportService *transport = ours->engineHost()->transport();
            if (!transport->play())
                return 6;
            runEventsFor(2000);
            transport->stop();
        }
    }
    runEventsFor(300);
    // Each line the parent sends asks for the heap as malloc sees it, which only this
    // process can tell: "heap <bytes in use> <bytes free in the arenas> <bytes in own maps>
    // <ms a malloc_trim took>".
    QSocketNotifier requests(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&requests, &QSocketNotifier::activated, [&requests] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            requests.setEnabled(false);
            return;
        }
        const struct mallinfo2 info = ::mallinfo2();
        // What handing the free memory back costs the thread that does it, once the figures
        // above are taken.
        QElapsedTimer trim;
        trim.start();
        ::malloc_trim(0);
        std::printf("heap %zu %zu %zu %.3f\n", info.uordblks, info.fordblks, info.hblkhd, double(trim.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
    });
    say("ready");
    return QApplication::exec();
}

// ---- the parent

struct Sample {
    qint64 ticks = 0; // user + system CPU in clock ticks
    QMap<QString, qint64> switches; // per thread name: voluntary + involuntary switches
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Sample sample(qint64 pid)
{
    Sample s;
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The fields after the parenthesised name: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12)
        s.ticks = fields[11].toLongLong() + fields[12].toLongLong();
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString name;
        qint64 count = 0;
        for (const QByteArray &line : readAll(tasks.filePath(task + QStringLiteral("/status"))).split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                count += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        // Threads of one name count together; the task id keeps two apart within a sample.
        s.switches.insert(name + QLatin1Char('#') + task, count);
    }
    return s;
}

// Resident memory by what maps it (a library's file, the heap, anonymous maps), largest
// first, in MiB: where the memory at rest goes.
QJsonObject residentByMapping(qint64 pid, int top)
{
    QMap<QString, double> kib;
    QString current;
    for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/smaps").arg(pid)).split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 5 && parts[0].contains('-') && !line.endsWith(':')) {
            const QString path = parts.size() >= 6 ? QString::fromUtf8(parts.mid(5).join(' ')) : QStringLiteral("[anonymous]");
            current = path.section(QLatin1Char('/'), -1);
        } else if (line.startsWith("Rss:") && parts.size() >= 2) {
            kib[current] += parts[1].toDouble();
        }
    }
    std::vector<std::pair<double, QString>> sorted;
    for (auto it = kib.cbegin(); it != kib.cend(); ++it)
        sorted.emplace_back(it.value(), it.key());
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QJsonObject out;
    for (size_t i = 0; i < sorted.size() && int(i) < top; ++i)
        out.insert(sorted[i].second, qRound(sorted[i].first / 102.4) / 10.0);
    return out;
}

// Resident memory by kind, in MiB: the program's own file, Qt's libraries, the other
// libraries, the main heap, other anonymous memory (malloc's arenas and large blocks,
// thread stacks, caches), the window's shared backing store; and smaps_rollup's totals.
QJsonObject residentByKind(qint64 pid)
{
    QMap<QString, double> kib;
    QString current;
    const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/smaps").arg(pid)).split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 5 && parts[0].contains('-') && !line.endsWith(':')) {
            const QString path = parts.size() >= 6 ? QString::fromUtf8(parts.mid(5).join(' ')) : QString();
            const QString name = path.section(QLatin1Char('/'), -1);
            if (path == program)
                current = QStringLiteral("program");
            else if (name.startsWith(QLatin1String("libQt6")))
                current = QStringLiteral("qtLibraries");
            else if (name.startsWith(QLatin1String("libav")) || name.startsWith(QLatin1String("libsw")))
                current = QStringLiteral("ffmpegLibraries");
            else if (name.contains(QLatin1String(".so")))
                current = QStringLiteral("otherLibraries");
            else if (path == QLatin1String("[heap]"))
                current = QStringLiteral("mainHeap");
            else if (path.isEmpty() || path == QLatin1String("[stack]"))
                current = QStringLiteral("anonymous");
            else if (path.startsWith(QLatin1String("/memfd:")) || path.startsWith(QLatin1String("/SYSV")))
                current = QStringLiteral("sharedBuffers");
            else
                current = QStringLiteral("otherFiles");
        } else if (line.startsWith("Rss:") && parts.size() >= 2) {
            kib[current] += parts[1].toDouble();
        }
    }
    QJsonObject out;
    for (auto it = kib.cbegin(); it != kib.cend(); ++it)
        out.insert(it.key(), qRound(it.value() / 102.4) / 10.0);
    QJsonObject rollup;
    for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && (parts[0] == "Rss:" || parts[0] == "Pss:" || parts[0] == "Anonymous:"
                                  || parts[0] == "Private_Dirty:" || parts[0] == "Shared_Clean:"))
            rollup.insert(QString::fromUtf8(parts[0].chopped(1)), qRound(parts[1].toDouble() / 102.4) / 10.0);
    }
    out.insert(QStringLiteral("rollup"), rollup);
    return out;
}

bool waitForLine(QProcess &child, const QByteArray &line, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray seen;
    while (timer.elapsed() < timeoutMs) {
        if (child.canReadLine() || child.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - timer.elapsed())))) {
            while (child.canReadLine())
                if (child.readLine().trimmed() == line)
                    return true;
        }
        if (child.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

QProcess *spawn(const QString &kind, const QString &scenario, const QString &file, const QString &settings)
{
    auto *child = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAVELARK_SETTINGS_DIR"), settings);
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments{QStringLiteral("--at-rest-child"), kind, scenario};
    if (!file.isEmpty())
        arguments << file;
    child->start(QCoreApplication::applicationFilePath(), arguments);
    return child;
}

// Milliseconds from the child's start to its first exposed window; -1 on failure. The
// child's steps, in ms since its main() began, are added to *stepsMs.
double startOnce(const QString &kind, const QString &settings, QMap<QString, std::vector<double>> *stepsMs)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QProcess> child(spawn(kind, QStringLiteral("start"), {}, settings));
    const bool exposed = waitForLine(*child, "exposed", 30000);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    child->waitForFinished(30000);
    for (const QByteArray &line : child->readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() >= 3 && parts.front() == "step")
            (*stepsMs)[QString::fromUtf8(parts.mid(1, parts.size() - 2).join(' '))].push_back(parts.back().toDouble());
    }
    if (child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished();
    }
    return exposed ? ms : -1.0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QJsonObject rest(const QString &kind, const QString &scenario, const QString &file, const QString &settings,
                 double seconds, double settleSeconds)
{
    QJsonObject figures;
    std::unique_ptr<QProcess> child(spawn(kind, scenario, file, settings));
    if (!waitForLine(*child, "ready", 900000)) {
        figures.insert(QStringLiteral("error"), QStringLiteral("the child never got ready (exit %1)").arg(child->exitCode()));
        child->kill();
        child->waitForFinished();
        return figures;
    }
    const qint64 pid = child->processId();
    QThread::msleep(unsigned(settleSeconds * 1000.0));
    const Sample before = sample(pid);
    QElapsedTimer timer;
    timer.start();
    QThread::msleep(unsigned(seconds * 1000.0));
    const Sample after = sample(pid);
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    const double resident = residentMiB(QString::number(pid));
    const QJsonObject byMapping = residentByMapping(pid, 12);
    QJsonObject byKind = residentByKind(pid);
    child->readAllStandardOutput();
    child->write("heap\n");
    if (child->waitForReadyRead(5000)) {
        const QList<QByteArray> parts = child->readLine().trimmed().split(' ');
        if (parts.size() == 5 && parts[0] == "heap")
            byKind.insert(QStringLiteral("malloc"),
                          QJsonObject{{QStringLiteral("inUse"), qRound(parts[1].toDouble() / 104857.6) / 10.0},
                                      {QStringLiteral("freeInArenas"), qRound(parts[2].toDouble() / 104857.6) / 10.0},
                                      {QStringLiteral("ownMaps"), qRound(parts[3].toDouble() / 104857.6) / 10.0},
                                      {QStringLiteral("trimMs"), parts[4].toDouble()}});
    }
    child->kill();
    child->waitForFinished();

    qint64 total = 0;
    QMap<QString, double> byName;
    for (auto it = after.switches.cbegin(); it != after.switches.cend(); ++it) {
        const qint64 delta = it.value() - before.switches.value(it.key(), 0);
        total += delta;
        if (delta > 0)
            byName[it.key().section(QLatin1Char('#'), 0, 0)] += double(delta) / elapsed;
    }
    figures.insert(QStringLiteral("wakeUpsPerSecond"), double(total) / elapsed);
    figures.insert(QStringLiteral("cpuPercent"),
                   100.0 * double(after.ticks - before.ticks) / double(sysconf(_SC_CLK_TCK)) / elapsed);
    figures.insert(QStringLiteral("residentMiB"), resident);
    figures.insert(QStringLiteral("residentMiBByMapping"), byMapping);
    figures.insert(QStringLiteral("residentMiBByKind"), byKind);
    QJsonObject threads;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        threads.insert(it.key(), qRound(it.value() * 10.0) / 10.0);
    figures.insert(QStringLiteral("wakeUpsPerSecondByThread"), threads);
    return figures;
}


} // namespace

bool isProbeHelper(int argc, char **argv)
{
    return argc == 3 && QByteArray(argv[1]) == "--probe-encoders";
}

int probeHelper(int, char **argv)
{
    bool ok = false;
    const qint64 parent = QByteArray(argv[2]).toLongLong(&ok);
    return ok ? media::serveEncoderProbe(parent) : 2;
}

bool isAtRestChild(int argc, char **argv)
{
    return argc >= 4 && QByteArray(argv[1]) == "--at-rest-child";
}

int atRestChild(int argc, char **argv)
{
    return runChild(argc, argv);
}

// argv: <program> --at-rest [seconds at rest, 10] [starts of each, 5] [scenarios, comma-separated]
// [seconds to settle before, 8: the start's deferred work, the meters' fall]
int atRest(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 2 ? std::max(1.0, QByteArray(argv[2]).toDouble()) : 10.0;
    const int starts = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 5;
    const QStringList scenarios = argc > 4 ? QString::fromLocal8Bit(argv[4]).split(QLatin1Char(','))
                                           : QStringList{QStringLiteral("empty"), QStringLiteral("file"),
                                                         QStringLiteral("session"), QStringLiteral("played")};
    const double settle = argc > 5 ? std::max(0.0, QByteArray(argv[5]).toDouble()) : 8.0;
    QTemporaryDir folder;
    const QString hour = folder.filePath(QStringLiteral("hour.wav"));
    const bool needHour = scenarios.contains(QStringLiteral("file")) || scenarios.contains(QStringLiteral("played"));
    if (needHour && !makeTone(hour, 3600)) {
        std::fprintf(stderr, "sox could not make the hour file\n");
        return 1;
    }
    int run = 0;
    const auto settings = [&] { return folder.filePath(QStringLiteral("settings%1").arg(++run)); };

    QJsonObject figures;
    QJsonObject start;
    std::vector<double> bareStarts, ourStarts;
    QMap<QString, std::vector<double>> bareSteps, ourSteps;
    // Taken in turns, so a load that comes and goes weighs on both alike; the first of each
    // warms the disk cache and is left out.
    for (int i = 0; i <= starts; ++i) {
        const double b = startOnce(QStringLiteral("bare"), settings(), &bareSteps);
        const double o = startOnce(QStringLiteral("ours"), settings(), &ourSteps);
        if (i > 0) {
            bareStarts.push_back(b);
            ourStarts.push_back(o);
        }
    }
    start.insert(QStringLiteral("bareWindowMs"), median(bareStarts));
    start.insert(QStringLiteral("oursMs"), median(ourStarts));
    start.insert(QStringLiteral("ratio"), median(ourStarts) / median(bareStarts));
    const auto stepMedians = [](const QMap<QString, std::vector<double>> &all) {
        QJsonObject out;
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            out.insert(it.key(), qRound(median(it.value()) * 10.0) / 10.0);
        return out;
    };
    start.insert(QStringLiteral("bareStepsMsSinceMain"), stepMedians(bareSteps));
    start.insert(QStringLiteral("ourStepsMsSinceMain"), stepMedians(ourSteps));
    figures.insert(QStringLiteral("startToFirstWindow"), start);

    QJsonObject atRestFigures;
    atRestFigures.insert(QStringLiteral("bareWindow"), rest(QStringLiteral("bare"), QStringLiteral("empty"), {}, settings(), seconds, settle));
    for (const QString &scenario : scenarios)
        atRestFigures.insert(scenario, rest(QStringLiteral("ours"), scenario, needHour ? hour : QString(), settings(), seconds, settle));
    figures.insert(QStringLiteral("atRest"), atRestFigures);
    figures.insert(QStringLiteral("secondsAtRest"), seconds);
    figures.insert(QStringLiteral("secondsSettledBefore"), settle);
    figures.insert(QStringLiteral("cores"), QThread::idealThreadCount());
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Indented).constData());
    return 0;
}

} // namespace cv::bench
