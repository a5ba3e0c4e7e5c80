// The single-instance channel: in this process for its rules, and between this test and the
// real program (a second start) for the hand-over.
#include "ShellFixture.h"
#include "support/WindowManager.h"

#include "ui/shell/PeerCredentials.h"
#include "ui/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace cv::test {

namespace {

QByteArray serialized(const QStringList &list)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << list;
    return bytes;
}

// A socket bound at the path by hand: listening with the given backlog, or (backlog < 0)
// closed again at once, which leaves the socket file of a program that crashed.
int rawSocket(const QString &path, int backlog)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    if (backlog < 0) {
        ::close(fd);
        return -1;
    }
    ::listen(fd, backlog);
    return fd;
}

ino_t inodeOf(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

class ShellInstance : public ShellTest
{
protected:
    QString name() const { return ui::singleInstanceName(); }
    QString socket() const { return ui::SingleInstance::socketPath(name()); }
};

} // namespace

TEST_F(ShellInstance, TheSocketLivesInTheSettingsFolderAndOnlyThisUserReachesIt)
{
    EXPECT_EQ(socket(), QDir(settingsFolder()).filePath(name()));
    ui::SingleInstance first(name());
    EXPECT_FALSE(first.forwardOrListen({QStringLiteral("prog")}));
    ASSERT_TRUE(first.isListening());
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(socket()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
    QLocalSocket client;
    client.connectToServer(socket());
    ASSERT_TRUE(client.waitForConnected(1000));
    EXPECT_TRUE(ui::peerIsSameUser(client.socketDescriptor()));
    EXPECT_FALSE(ui::peerIsSameUser(-1));
}

TEST_F(ShellInstance, MessagesArriveWholeOnceEachAndCorruptOnesAreDropped)
{
    ui::SingleInstance first(name());
    ASSERT_FALSE(first.forwardOrListen({QStringLiteral("first")}));
    QSignalSpy received(&first, &ui::SingleInstance::messageReceived);

    // A second start: its whole list, program path first.
    ui::SingleInstance second(name());
    const QStringList arguments{QStringLiteral("/usr/bin/CorvaneWavelark"), QStringLiteral("--flag"), path("a b.wav")};
    EXPECT_TRUE(second.forwardOrListen(arguments));
    EXPECT_FALSE(second.isListening());
    ASSERT_TRUE(received.wait(5000));
    EXPECT_EQ(received.first().first().toStringList(), arguments);

    // Split over two writes; then two quick senders; then a corrupt count between them.
    received.clear();
    const QByteArray message = serialized({QStringLiteral("prog"), QStringLiteral("split")});
    QLocalSocket split;
    split.connectToServer(socket());
    ASSERT_TRUE(split.waitForConnected(1000));
    split.write(message.left(7));
    split.flush();
    QTest::qWait(100);
    EXPECT_TRUE(received.isEmpty());
    QLocalSocket corrupt;
    corrupt.connectToServer(socket());
    ASSERT_TRUE(corrupt.waitForConnected(1000));
    corrupt.write(QByteArray("\xff\xff\xff\xff\0\0", 6));
    corrupt.flush();
    split.write(message.mid(7));
    split.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() >= 1; }, 5000));
    EXPECT_TRUE(second.forwardOrListen({QStringLiteral("prog"), QStringLiteral("third")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() >= 2; }, 5000));
    QTest::qWait(50);
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.at(0).first().toStringList(), (QStringList{"prog", "split"}));
    EXPECT_EQ(received.at(1).first().toStringList(), (QStringList{"prog", "third"}));
}

TEST_F(ShellInstance, ANameIsTakenOverOnlyWhenNothingAnswers)
{
    // A crashed instance's socket: refused, so it is replaced.
    rawSocket(socket(), -1);
    ASSERT_TRUE(QFileInfo::exists(socket()));
    {
        ui::SingleInstance start(name());
        EXPECT_FALSE(start.forwardOrListen({QStringLiteral("prog")}));
        EXPECT_TRUE(start.isListening());
    }
    EXPECT_FALSE(QFileInfo::exists(socket())); // closed with its instance

    // An instance too busy to accept within 300 ms (its queue full): its channel stays, and
    // this start goes on without one. How long it waits is printed; the hand-over's figures
    // are measured by `wl-shell-measure --hand-over`. The bound only catches a start that
    // waits for the busy instance for good (Qt's own wait is 30 s).
    const int busy = rawSocket(socket(), 0);
    ASSERT_GE(busy, 0);
    const ino_t inode = inodeOf(socket());
    QLocalSocket waiting;
    waiting.connectToServer(socket());
    ASSERT_TRUE(waiting.waitForConnected(1000));
    {
        ui::SingleInstance start(name());
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(start.forwardOrListen({QStringLiteral("prog")}));
        std::printf("a start beside a busy instance went on after %lld ms\n", clock.elapsed());
        EXPECT_FALSE(start.isListening());
        EXPECT_LT(clock.elapsed(), 15000);
    }
    EXPECT_EQ(inodeOf(socket()), inode);
    waiting.abort();
    ::close(busy);
    QFile::remove(socket());

    // One that accepts but never reads a message too large for the socket's buffer: the write
    // does not complete, so this start is not told to end. It gave up only after it had
    // reached that instance: the start of its message (the argument count) waits there.
    const int deaf = rawSocket(socket(), 8);
    ASSERT_GE(deaf, 0);
    {
        ui::SingleInstance start(name());
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(start.forwardOrListen({QStringLiteral("prog"), QString(2 << 20, QLatin1Char('x'))}));
        std::printf("a start beside a deaf instance went on after %lld ms\n", clock.elapsed());
        EXPECT_FALSE(start.isListening());
        EXPECT_LT(clock.elapsed(), 15000);
    }
    EXPECT_TRUE(QFileInfo::exists(socket()));
    ASSERT_EQ(::fcntl(deaf, F_SETFL, O_NONBLOCK), 0);
    const int knock = ::accept(deaf, nullptr, nullptr);
    ASSERT_GE(knock, 0) << "the start never reached the instance";
    unsigned char count[4] = {};
    EXPECT_EQ(::recv(knock, count, sizeof count, MSG_WAITALL), ssize_t(sizeof count));
    EXPECT_EQ((std::vector<int>{count[0], count[1], count[2], count[3]}), (std::vector<int>{0, 0, 0, 2}));
    ::close(knock);
    ::close(deaf);
}

// The real program as the second start, this test's window as the first: under a virtual
// display, like every real window.
class RealWindowInstance : public ShellInstance
{
protected:
    // The program started with the arguments, the settings folder given, or this test's.
    std::unique_ptr<QProcess> startProgram(const QStringList &arguments, const QString &settings = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAVELARK_SETTINGS_DIR"), settings.isEmpty() ? settingsFolder() : settings);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The desktop program is built next to this test program.
        process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/CorvaneWavelark"), arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // The first instance: this test's window, wired as the program's start wires it.
    void listen()
    {
        makeWindow();
        window->show();
        instance = std::make_unique<ui::SingleInstance>(name());
        ASSERT_FALSE(instance->forwardOrListen({QStringLiteral("first")}));
        ASSERT_TRUE(instance->isListening());
        QObject::connect(instance.get(), &ui::SingleInstance::messageReceived, window.get(),
                         &ui::MainWindow::handleInstanceMessage);
    }

    bool opened(const QString &file) const
    {
        for (const services::OpenItem *item : window->session()->items())
            if (item->filePath() == file)
                return true;
        return false;
    }

    void TearDown() override
    {
        instance.reset();
        ShellInstance::TearDown();
    }

    std::unique_ptr<ui::SingleInstance> instance;
};

TEST_F(RealWindowInstance, ASecondStartHandsItsFileToTheFirstWindowAndEnds)
{
    const QString wave = makeWave(QStringLiteral("Second.wav"));
    listen();
    auto second = startProgram({wave});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened(wave); }, 10000));
    EXPECT_EQ(window->session()->activeItem()->filePath(), wave);
}

TEST_F(RealWindowInstance, ABusyFirstInstanceKeepsItsChannel)
{
    const QString a = makeWave(QStringLiteral("a.wav"));
    const QString b = makeWave(QStringLiteral("b.wav"));
    listen();
    const ino_t inode = inodeOf(socket());
    auto second = startProgram({a});
    // The first instance's event loop is blocked from before the second start knocks until it
    // has ended: its message is taken by the channel and read once the loop turns again.
    ASSERT_TRUE(second->waitForFinished(kDesktopTimeoutMs));
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened(a); }, 10000));
    EXPECT_EQ(inodeOf(socket()), inode);
    EXPECT_TRUE(instance->isListening());

    auto third = startProgram({b});
    ASSERT_TRUE(QTest::qWaitFor([&] { return third->state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(third->exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened(b); }, 10000));
}

TEST_F(RealWindowInstance, OtherSettingsFoldersAndCheckStartsKeepApart)
{
    const QString wave = makeWave(QStringLiteral("Own.wav"));
    listen();
    QSignalSpy received(instance.get(), &ui::SingleInstance::messageReceived);

    // Another settings folder: another name, so a window of its own that keeps running, once
    // it listens on its own, however long a busy machine takes to start it.
    qputenv("WAVELARK_SETTINGS_DIR", path(QStringLiteral("other-settings")).toUtf8());
    const QString otherSocket = ui::SingleInstance::socketPath(ui::singleInstanceName());
    qputenv("WAVELARK_SETTINGS_DIR", settingsFolder().toUtf8());
    EXPECT_NE(otherSocket, socket());
    auto other = startProgram({wave}, path(QStringLiteral("other-settings")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(otherSocket) || other->state() != QProcess::Running; },
                                kDesktopTimeoutMs)); // it listens on its own
    EXPECT_EQ(other->state(), QProcess::Running);
    EXPECT_TRUE(received.isEmpty());
    other->terminate();
    other->waitForFinished(10000);

    // A start that only checks the program comes up neither hands its file over...
    auto check = startProgram({QStringLiteral("--exit-after-start"), wave});
    ASSERT_TRUE(check->waitForFinished(60000));
    EXPECT_EQ(check->exitCode(), 0);
    QTest::qWait(100);
    EXPECT_TRUE(received.isEmpty());
    EXPECT_FALSE(opened(wave));

    // ...nor listens: the socket file of a crashed instance stays as it was.
    instance.reset();
    rawSocket(socket(), -1);
    const ino_t stale = inodeOf(socket());
    ASSERT_NE(stale, 0u);
    auto again = startProgram({QStringLiteral("--exit-after-start")});
    ASSERT_TRUE(again->waitForFinished(60000));
    EXPECT_EQ(again->exitCode(), 0);
    EXPECT_EQ(inodeOf(socket()), stale);
}

} // namespace cv::test
