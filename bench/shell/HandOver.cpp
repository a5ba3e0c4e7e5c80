// The single-instance channel's times, which the tests only print: a second start handing its
// arguments to a running instance (listening on a thread of its own, as another process
// would), a start taking over the name of an instance that crashed, and a start beside an
// instance too busy to accept or one that never reads, which goes on without a channel after
// its waits (300 ms to connect, a second to write).
#include "HandOver.h"

#include "ui/shell/SingleInstance.h"
#include "ui/shell/Startup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace cv::bench {

namespace {

// A socket bound at the path by hand, listening with `backlog`, or (backlog < 0) closed at
// once, which leaves the socket file of a program that crashed.
int boundSocket(const QString &path, int backlog)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min(sizeof(address.sun_path) - 1, size_t(name.size())));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || backlog < 0) {
        ::close(fd);
        return -1;
    }
    ::listen(fd, backlog);
    return fd;
}

// The milliseconds of each of `runs` runs of `step`, which returns false when the run failed.
std::vector<double> timed(int runs, const std::function<bool()> &step)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!step())
            return {};
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return ms;
}

QJsonObject figures(std::vector<double> ms)
{
    if (ms.empty())
        return {{"failed", true}};
    std::sort(ms.begin(), ms.end());
    return {{"medianMs", ms[ms.size() / 2]}, {"maxMs", ms.back()}, {"runs", int(ms.size())}};
}

} // namespace

bool isHandOver(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], "--hand-over") == 0;
}

int handOver(int argc, char **argv)
{
    QTemporaryDir folder;
    qputenv("WAVELARK_SETTINGS_DIR", folder.path().toUtf8());
    QCoreApplication app(argc, argv);
    const QString name = ui::singleInstanceName();
    const QString path = ui::SingleInstance::socketPath(name);
    QJsonObject out;

    // The running instance on a thread of its own, answering as the program's loop does.
    {
        QThread thread;
        QObject context;
        context.moveToThread(&thread);
        thread.start();
        std::atomic<int> received{0};
        std::unique_ptr<ui::SingleInstance> first;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                first = std::make_unique<ui::SingleInstance>(name);
                first->forwardOrListen({QStringLiteral("first")});
                QObject::connect(first.get(), &ui::SingleInstance::messageReceived, [&](const QStringList &) { ++received; });
            },
            Qt::BlockingQueuedConnection);
        const QStringList arguments{QStringLiteral("/usr/bin/CorvaneWavelark"), folder.filePath(QStringLiteral("a.wav"))};
        out.insert(QStringLiteral("handOverToARunningInstance"), figures(timed(50, [&] {
                       ui::SingleInstance second(name);
                       return second.forwardOrListen(arguments);
                   })));
        QMetaObject::invokeMethod(&context, [&] { first.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        out.insert(QStringLiteral("messagesReceived"), received.load());
    }

    out.insert(QStringLiteral("takeOverFromACrashedInstance"), figures(timed(20, [&] {
                   boundSocket(path, -1);
                   ui::SingleInstance start(name);
                   return !start.forwardOrListen({QStringLiteral("prog")}) && start.isListening();
               })));

    {
        const int busy = boundSocket(path, 0);
        QLocalSocket waiting;
        waiting.connectToServer(path);
        waiting.waitForConnected(1000);
        out.insert(QStringLiteral("besideABusyInstance"), figures(timed(5, [&] {
                       ui::SingleInstance start(name);
                       return !start.forwardOrListen({QStringLiteral("prog")}) && !start.isListening();
                   })));
        waiting.abort();
        ::close(busy);
        QFile::remove(path);
    }
    {
        const int deaf = boundSocket(path, 64);
        const QStringList large{QStringLiteral("prog"), QString(2 << 20, QLatin1Char('x'))};
        out.insert(QStringLiteral("besideADeafInstance"), figures(timed(3, [&] {
                       ui::SingleInstance start(name);
                       return !start.forwardOrListen(large) && !start.isListening();
                   })));
        ::close(deaf);
        QFile::remove(path);
    }
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Indented).constData());
    return 0;
}

} // namespace cv::bench
