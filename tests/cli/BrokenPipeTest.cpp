// The console program's standard streams as a shell hands them over: a pipe whose reader
// goes away early (`| head -c 1000`), a stream closed with `>&-` or `<&-`, a full disk. What
// the program says, its exit code and what it leaves in its home and temporary folder.

#include "CliTestSupport.h"

#include "support/Signals.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using cv::test::ProgramRun;
using cv::test::runProgram;
using cv::test::treeOf;

namespace {

const char *const kReaderClosed = "Standard output was closed by the program reading it before everything was written.\n";
// A file written into standard output says so itself, once, naming the stream as it was given.
const char *const kStreamClosed =
    "Cannot write /dev/stdout: the program reading it closed it before everything was written.\n";

std::string text(const QByteArray &bytes)
{
    return bytes.toStdString();
}

class StandardStreams : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid() && m_home.isValid() && m_temp.isValid());
        const std::vector<float> noise = cv::test::whiteNoise(48000 * 2, -20.0, 4);
        m_source = file("source.wav");
        ASSERT_TRUE(cv::test::writeFloatWav(m_source, {noise, noise}, 48000));
    }

    QString file(const QString &name) const { return m_dir.filePath(name); }
    const QString &source() const { return m_source; }

    // The program's data folders in a home of the test's own, temporary files in a folder of
    // the test's own.
    QProcessEnvironment environment() const { return cv::test::userEnvironment(m_home.path(), m_temp.path()); }
    // What a run left in the home and the temporary folder.
    std::string leftBehind() const { return treeOf(m_home.path()) + " | " + treeOf(m_temp.path()); }

    QString script(const QString &name, const QJsonArray &steps) const
    {
        QFile written(file(name));
        EXPECT_TRUE(written.open(QIODevice::WriteOnly));
        written.write(QJsonDocument(steps).toJson());
        return written.fileName();
    }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_home;
    QTemporaryDir m_temp;
    QString m_source;
};

// The program's standard output is a pipe that the test reads `readFirst` bytes of and then
// closes (at once, before the program starts, for 0), as `head -c` does. The program starts
// with SIGPIPE at its default, as from a shell; `nonBlocking`: the test made the program's end
// non-blocking, as an event loop reading it does.
ProgramRun runIntoClosingReader(const QStringList &args, const QProcessEnvironment &env, qsizetype readFirst,
                                bool nonBlocking = false)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    if (nonBlocking)
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    std::thread reader;
    if (readFirst == 0) {
        ::close(ends[0]);
    } else {
        reader = std::thread([fd = ends[0], readFirst] {
            std::vector<char> buffer(static_cast<size_t>(readFirst));
            for (size_t got = 0; got < buffer.size();) {
                const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            ::close(fd);
        });
    }
    const int writer = ends[1];
    ProgramRun run = runProgram(args, {}, env, 120000, [writer] {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(writer, STDOUT_FILENO);
    });
    // A reader still waiting for its bytes meets the pipe's end.
    ::close(writer);
    if (reader.joinable())
        reader.join();
    return run;
}

} // namespace

// A reader that closes the pipe early ends the command as a signal does: no side file in the
// temporary folder, no run folder, Recovery lock or data folder in the home, the reason said
// once on standard error, and 128 + SIGPIPE; a script's later steps do not run.
TEST_F(StandardStreams, AReaderThatClosesThePipeEndsTheWorkAndLeavesNothing)
{
    const QString song = file("song.cvaudio");
    ProgramRun made = runProgram(
        {"run", script("song.json",
                       {QJsonObject{{"tool", "new_session"}, {"arguments", QJsonObject{{"sample_rate", 48000}, {"tracks", 1}}}},
                        QJsonObject{{"tool", "clips"},
                                    {"arguments", QJsonObject{{"action", "add"}, {"track", 1}, {"path", source()}}}},
                        QJsonObject{{"tool", "save"}, {"arguments", QJsonObject{{"path", song}}}}})});
    ASSERT_EQ(made.exitCode, 0) << text(made.err);
    const QString later = file("later.wav");
    const QString steps = script(
        "steps.json", {QJsonObject{{"tool", "open_file"}, {"arguments", QJsonObject{{"path", source()}}}},
                       QJsonObject{{"tool", "apply_effect"},
                                   {"arguments", QJsonObject{{"effect", "amplify"}, {"params", QJsonObject{{"gain", -3}}}}}},
                       QJsonObject{{"tool", "export_file"}, {"arguments", QJsonObject{{"path", later}}}}});

    const struct {
        const char *name;
        QStringList args;
        qsizetype readFirst;
        std::string err; // all of standard error
        bool nonBlocking = false;
    } cases[] = {
        {"convert | head -c 1000", {"convert", source(), "/dev/stdout", "--format", "wav"}, 1000, kStreamClosed},
        {"convert into /dev/fd/1 | head -c 1000", {"convert", source(), "/dev/fd/1", "--format", "flac"}, 1000,
         "Cannot write /dev/fd/1: the program reading it closed it before everything was written.\n"},
        {"apply, reader gone at once",
         {"apply", source(), "/dev/stdout", "--effect", "amplify", "--param", "gain=-3", "--format", "wav"}, 0,
         kStreamClosed},
        {"mixdown | head -c 1000", {"mixdown", song, "/dev/stdout", "--format", "wav"}, 1000, kStreamClosed},
        {"run, reader gone at once", {"run", steps}, 0,
         std::string("Step 2 (apply_effect) failed: The program is ending.\n") + kReaderClosed},
        {"help spec, reader gone at once", {"help", "spec"}, 0, kReaderClosed},
        {"convert into a non-blocking pipe | head -c 1000", {"convert", source(), "/dev/stdout", "--format", "wav"},
         1000, kStreamClosed, true},
        {"help spec into a non-blocking pipe | head -c 1000", {"help", "spec"}, 1000, kReaderClosed, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runIntoClosingReader(c.args, environment(), c.readFirst, c.nonBlocking);
        EXPECT_TRUE(run.finished) << "ended by a signal or hung";
        EXPECT_EQ(run.exitCode, 128 + SIGPIPE);
        EXPECT_EQ(text(run.err), c.err);
        EXPECT_EQ(leftBehind(), " | ");
        EXPECT_FALSE(QFileInfo::exists(later));
    }
}

// Standard streams closed by the caller (or on a full disk) are never taken by the program's
// own descriptors: a result that cannot reach standard output is a failure said once on
// standard error, naming the target as it was given, before the work where it can be, and an
// MCP server without input ends as on an empty one.
TEST_F(StandardStreams, AClosedOrFullStandardOutputIsAFailureSaid)
{
    const std::function<void()> closeOut = [] { ::close(STDOUT_FILENO); };
    const std::function<void()> readOnlyThree = [] {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 3);
    };
    const std::function<void()> fullOut = [] {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, STDOUT_FILENO);
    };
    struct Case {
        const char *name;
        QStringList args;
        std::function<void()> inChild;
        int exitCode;
        std::string err;
        bool full = false; // needs /dev/full
    };
    const Case cases[] = {
        {"convert into stdout >&-", {"convert", source(), "/dev/stdout", "--format", "wav"}, closeOut, 4,
         "Cannot write /dev/stdout: it is not open for writing.\n"},
        {"convert into /proc/self/fd/3 3</dev/null", {"convert", source(), "/proc/self/fd/3", "--format", "wav"},
         readOnlyThree, 4, "Cannot write /proc/self/fd/3: it is not open for writing.\n"},
        {"stats >&-", {"stats", source()}, closeOut, 4, "Cannot write to standard output: it is closed.\n"},
        {"info >&-", {"info", source()}, closeOut, 4, "Cannot write to standard output: it is closed.\n"},
        {"--version >&-", {"--version"}, closeOut, 4, "Cannot write to standard output: it is closed.\n"},
        {"mcp <&-", {"mcp"}, [] { ::close(STDIN_FILENO); }, 0, "wavelark-cli 1.0.0 MCP server ready.\n"},
        {"stats >/dev/full", {"stats", source()}, fullOut, 4,
         "Cannot write to standard output: No space left on device\n", true},
        {"convert into /dev/stdout >/dev/full", {"convert", source(), "/dev/stdout", "--format", "wav"}, fullOut, 4,
         "Cannot write /dev/stdout: No space left on device\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.full && !QFileInfo::exists("/dev/full"))
            GTEST_SKIP() << "this system has no /dev/full: the full disk is not tried";
        const ProgramRun run = runProgram(c.args, {}, environment(), 60000, c.inChild);
        EXPECT_TRUE(run.finished) << "ended by a signal or hung";
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(text(run.err), c.err);
        EXPECT_EQ(leftBehind(), " | ");
    }
}

// A document saved is bound to its file and read back from it, which no stream allows: Save As
// into standard output is refused before anything is written, saying what to use instead.
TEST_F(StandardStreams, ADocumentIsNotSavedIntoAStream)
{
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        const QString steps =
            script("save.json", {QJsonObject{{"tool", "open_file"}, {"arguments", QJsonObject{{"path", source()}}}},
                                 QJsonObject{{"tool", "save"},
                                             {"arguments", QJsonObject{{"path", name}, {"format", "wav"}, {"overwrite", true}}}}});
        const ProgramRun run = runProgram({"run", steps}, {}, environment());
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(run.out.size(), 0);
        const QList<QByteArray> lines = run.err.trimmed().split('\n');
        EXPECT_EQ(text(lines.last()), "Step 2 (save) failed: " + std::string(name)
                                          + " is a stream: a document is saved into a file it can be read back from. "
                                            "Use export_file to write into a stream.");
        EXPECT_EQ(leftBehind(), " | ");
    }
}
