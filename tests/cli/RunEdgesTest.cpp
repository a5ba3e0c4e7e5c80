// What a run of the program leaves at its edges, in a home and a temporary folder of the
// test's own: a signal that comes as a command ends, a kill while the session is made or an
// encoder probed, two runs that use the same folders, a target moved aside when the run
// ends. The moment is placed by the test's preloaded library (tests/cli/hooks), which sends
// the signal or the kill from the very file-system call it is aimed at.

#include "CliTestSupport.h"

#include "support/FolderEntries.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

using cv::test::ProgramRun;
using cv::test::runProgram;

namespace {

std::string edgeText(const QByteArray &bytes)
{
    return bytes.toStdString();
}

std::string edgeEntries(const QString &folder)
{
    return cv::test::folderEntries(folder).toStdString();
}

QByteArray edgeBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The signals that a running process ignores ("SigIgn") or catches ("SigCgt"), as the system
// keeps them: bit N-1 for signal N.
quint64 signalMask(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

// A home and a temporary folder of the run's own, with the data folder in the home as a user
// has it: the program makes it with its parents.
class RunEdges : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_files.isValid() && m_home.isValid() && m_temp.isValid());
        m_tone = file("tone.wav");
        ASSERT_TRUE(cv::test::writeFloatWav(m_tone, {cv::test::sine(997.0, 48000, 48000, -12.0)}, 48000));
    }

    QString file(const QString &name) const { return m_files.filePath(name); }
    const QString &tone() const { return m_tone; }
    std::string home() const { return edgeEntries(m_home.path()); }
    QString homePath() const { return m_home.path(); }
    // The folders on the way from the home to `folder` in it, and that one, as home() lists them;
    // empty for no folder.
    std::string wayTo(const QString &folder) const
    {
        QStringList way;
        for (QString at = folder; at.startsWith(m_home.path() + "/"); at = QFileInfo(at).path())
            way.prepend(at.mid(m_home.path().size() + 1));
        return way.join(", ").toStdString();
    }
    // The one folder in the home that is named `pattern`; empty when there is none or more.
    QString onlyFolder(const QStringList &patterns) const
    {
        QDirIterator it(m_home.path(), patterns, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
        const QString found = it.hasNext() ? it.next() : QString();
        return it.hasNext() ? QString() : found;
    }
    // Takes away what a row left in the home, so that the next one starts from an empty home.
    void clearHome() const
    {
        for (const QFileInfo &entry : QDir(m_home.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            QDir(entry.filePath()).removeRecursively();
    }
    std::string temp() const { return edgeEntries(m_temp.path()); }

    // The environment of a run, with the library's rules when there are any.
    QProcessEnvironment environment(const QString &rules = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("TMPDIR", m_temp.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "WAVELARK_SETTINGS_DIR", "WAVELARK_TEST_FILE_HOOKS"})
            env.remove(name);
        env.insert("WAVELARK_CLI_SETTINGS_DIR", ""); // an empty one names no folder
        if (!rules.isEmpty()) {
            env.insert("LD_PRELOAD", cv::test::fileCallHooksPath());
            env.insert("WAVELARK_TEST_FILE_HOOKS", rules);
            // A build with the address sanitizer wants its runtime first; the library uses none.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        }
        return env;
    }
    ProgramRun run(const QStringList &args, const QString &rules = QString()) const
    {
        return runProgram(args, {}, environment(rules));
    }
    // A run that uses the session and ends as it should, after a run cut short: its end takes
    // what that one left.
    void runNext() const
    {
        const ProgramRun next = run({"stats", m_tone});
        ASSERT_EQ(next.exitCode, 0) << edgeText(next.err);
    }

    QTemporaryDir m_temp;

private:
    QTemporaryDir m_files;
    QTemporaryDir m_home;
    QString m_tone;
};

// The program serving MCP with a file open, which it keeps until its input ends.
class ServingRun
{
public:
    explicit ServingRun(const QProcessEnvironment &env, const QString &path)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(cv::test::programPath(), {"mcp"});
        const QJsonObject open{{"jsonrpc", "2.0"},
                               {"id", 2},
                               {"method", "tools/call"},
                               {"params", QJsonObject{{"name", "open_file"}, {"arguments", QJsonObject{{"path", path}}}}}};
        m_process.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                        "\n"
                        + QJsonDocument(open).toJson(QJsonDocument::Compact) + "\n");
        const QDeadlineTimer deadline(60000);
        while (!m_out.contains(R"("id":2)") && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            m_out += m_process.readAllStandardOutput();
        }
    }
    ~ServingRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool serving() const { return m_out.contains(R"("id":2)") && !m_out.contains("isError"); }
    std::string out() const { return edgeText(m_out); }
    bool kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        return m_process.waitForFinished(30000);
    }
    // Ends as a client ends it: its input closes.
    bool end()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QByteArray m_out;
};

} // namespace

// A signal that comes as a command ends, so that the deadline after it falls in the command's
// own end, whatever it is doing then: the exit code is the command's (it wrote everything),
// standard error stays empty, and nothing of the run stays in the home or the temporary
// folder. A signal before the command's file is in place ends the run with the signal's code
// and the file whole, which standard error says.
TEST_F(RunEdges, ASignalAsACommandEndsLeavesNothing)
{
    struct Case {
        const char *name;
        const char *rules;
        int exitCode;
        bool saidWritten = false;
    };
    const Case cases[] = {
        {"the deadline after the run folder went", "rmdir|after|main|run-*|term,hold=3000", 0},
        {"the deadline while a folder the run made goes", "rmdir|before|main|Cache|term,hold=3000", 0},
        // The run folder's lock goes first at the deadline, and the end then finds it gone.
        {"the deadline as the run folder's lock goes",
         "unlink|before|main|owner.lock|term,wait=a/3000;unlink|after|other|owner.lock|set=a,wait=c/3000;"
         "unlink|after|main|owner.lock|set=c",
         0},
        // Held until the deadline's end exits, however long a busy machine takes to get there.
        {"the deadline as the file is put in place", "rename|after|any|.~*>out.wav|term,wait=z/60000", 128 + SIGTERM,
         true},
    };
    const ProgramRun plain = run({"convert", tone(), file("plain.wav")});
    ASSERT_EQ(plain.exitCode, 0) << edgeText(plain.err);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file("out.wav"));
        const ProgramRun ended = run({"convert", tone(), file("out.wav")}, QString::fromUtf8(c.rules));
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.exitCode, c.exitCode);
        EXPECT_EQ(edgeText(ended.err),
                  c.saidWritten ? "The operation was cancelled.\n" + file("out.wav").toStdString()
                          + " was written in full before the signal ended the program.\n"
                                : "");
        EXPECT_EQ(edgeBytes(file("out.wav")), edgeBytes(file("plain.wav")));
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}

// A command a signal ends says so in one sentence, once, whether its own end said the cancel
// or the deadline ended it while its thread was held; each file it had put in place by then
// is named, so that a script that sees the signal's code does not take it for the old file.
TEST_F(RunEdges, ASignalThatEndsACommandIsSaidOnce)
{
    const QString script = file("two.json");
    {
        QFile json(script);
        ASSERT_TRUE(json.open(QIODevice::WriteOnly));
        json.write(QJsonDocument(QJsonArray{
                                     QJsonObject{{"tool", "open_file"}, {"arguments", QJsonObject{{"path", tone()}}}},
                                     QJsonObject{{"tool", "export_file"},
                                                 {"arguments", QJsonObject{{"path", file("first.wav")}}}},
                                     QJsonObject{{"tool", "export_file"},
                                                 {"arguments", QJsonObject{{"path", file("second.wav")}}}},
                                 })
                       .toJson());
    }
    const QStringList pitched{"apply", tone(), file("out.wav"), "--effect", "pitchShift", "--param", "semitones=3"};
    const std::string cancelled = "The operation was cancelled.\n";
    const auto written = [this](const char *name) {
        return file(name).toStdString() + " was written in full before the signal ended the program.\n";
    };
    struct Case {
        const char *name;
        QStringList args;
        const char *rules;
        int exitCode;
        std::string err;
        QStringList files; // what the run leaves in the test's folder besides its inputs
    };
    const Case cases[] = {
        {"the deadline while the input is read", pitched, "open|after|main|tone.wav|term,hold=3000", 128 + SIGTERM,
         cancelled, {}},
        {"a cancel while the file is filled", pitched, "open|after|other|.~*out.wav|term,hold=3000", 128 + SIGTERM,
         cancelled, {}},
        {"the deadline as the file is put in place", pitched, "rename|after|any|.~*>out.wav|hup,wait=z/60000",
         128 + SIGHUP, cancelled + written("out.wav"), {"out.wav"}},
        {"a script's second file put in place", {"run", script}, "rename|after|any|.~*>second.wav|term,wait=z/60000",
         128 + SIGTERM, cancelled + written("first.wav") + written("second.wav"), {"first.wav", "second.wav"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *name : {"out.wav", "first.wav", "second.wav"})
            QFile::remove(file(name));
        const ProgramRun ended = run(c.args, QString::fromUtf8(c.rules));
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.exitCode, c.exitCode);
        EXPECT_EQ(edgeText(ended.err), c.err);
        QStringList left;
        for (const char *name : {"out.wav", "first.wav", "second.wav"})
            if (QFileInfo::exists(file(name)))
                left << name;
        EXPECT_EQ(left, c.files);
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}

// A signal the program was started with ignored stays ignored, as Unix tools keep it: a command
// under nohup outlives the terminal's SIGHUP, a job a script starts with & the Ctrl+C meant for
// the foreground, and each writes its whole file. One it found at its default still ends the run
// with its code and leaves nothing. The writer is held (the library's gate) from just after it
// made its side file until the test lets it go, so the signal surely comes while there is work
// to do.
TEST_F(RunEdges, ASignalIgnoredAtStartStaysIgnored)
{
    struct Case {
        int signal;
        bool ignoredAtStart;
    };
    const Case cases[] = {{SIGHUP, true}, {SIGINT, true}, {SIGTERM, true}, {SIGHUP, false}, {SIGINT, false}};
    const ProgramRun plain = run({"convert", tone(), file("plain.wav")});
    ASSERT_EQ(plain.exitCode, 0) << edgeText(plain.err);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignoredAtStart ? ", ignored at start" : ", at its default"));
        QFile::remove(file("out.wav"));
        QTemporaryDir gate;
        const QString held = gate.filePath("held");
        const QString open = gate.filePath("open");
        QProcess process;
        process.setProcessEnvironment(environment(QStringLiteral("unlink|after|other|p-*|mark=%1,gate=%2").arg(held, open)));
        const int signal = c.signal;
        const bool ignored = c.ignoredAtStart;
        process.setChildProcessModifier([signal, ignored] {
            cv::test::endSignalsAtDefault();
            ::signal(signal, ignored ? SIG_IGN : SIG_DFL);
        });
        process.start(cv::test::programPath(), {"convert", tone(), file("out.wav")});
        ASSERT_TRUE(process.waitForStarted());
        const QDeadlineTimer deadline(60000);
        while (!QFileInfo::exists(held) && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForFinished(5);
        ASSERT_TRUE(QFileInfo::exists(held)) << edgeText(process.readAllStandardError());
        const quint64 bit = quint64(1) << (c.signal - 1);
        EXPECT_EQ(signalMask(process.processId(), "SigIgn") & bit, ignored ? bit : 0);
        EXPECT_EQ(signalMask(process.processId(), "SigCgt") & bit, ignored ? 0 : bit);
        ::kill(pid_t(process.processId()), c.signal);
        // An ignored signal is gone once sent: the writer goes on. The other one ends the run
        // at the deadline, while the writer still waits.
        if (ignored) {
            QFile opening(open);
            ASSERT_TRUE(opening.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), ignored ? 0 : 128 + c.signal) << edgeText(process.readAllStandardError());
        EXPECT_EQ(edgeBytes(file("out.wav")), ignored ? edgeBytes(file("plain.wav")) : QByteArray());
        EXPECT_EQ(QDir(file(".")).entryList({".~*"}, QDir::AllEntries | QDir::Hidden).join(", ").toStdString(), "");
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}

// A kill at any step of making the session: once a later run has ended, nothing of the killed
// run is left in the home or the temporary folder. A folder of the data folder's is named in
// the run's record, made under a fresh name, recorded by what the system knows it by and then
// moved to its name: the kill falls between each two of those steps, for one folder or another.
// The run folder is made under a fresh name with what proves it the run's, then moved to its
// name: the next run's start takes it at either step. An empty folder of the user's named as a
// run folder in the temporary folder (a row's `userFolder`, put there after the kill) proves
// nothing and stays, with the folders on the way to it.
TEST_F(RunEdges, AKillWhileTheSessionIsMadeLeavesNothingOnceAnotherRunEnds)
{
    struct Case {
        const char *name;
        const char *rules;
        bool userFolder = false;
    };
    const Case cases[] = {
        {"a folder named in the record, nothing made", "mkdir|before|main|.cvau-new-*|kill"},
        {"a folder made under its fresh name", "mkdir|after|main|.cvau-new-*|kill"},
        {"a folder made and recorded, not yet in place", "rename|before|main|.cvau-new-*>Temp|kill"},
        {"the record being written anew",
         "rename|after|main|.cvau-new-*>Temp|set=a;rename|before|main|cvau-folders-*>cvau-folders-*|if=a,kill"},
        {".local in place", "rename|after|main|.cvau-new-*>.local|kill"},
        {"Wavelark CLI in place", "rename|after|main|.cvau-new-*>Wavelark CLI|kill"},
        {"Temp in place", "rename|after|main|.cvau-new-*>Temp|kill"},
        {"Recovery in place", "rename|after|main|.cvau-new-*>Recovery|kill"},
        {"the run folder made, not yet in place", "rename|before|main|.cvau-new-*>run-*|kill", true},
        {"the run folder in place, not yet locked", "rename|after|main|.cvau-new-*>run-*|kill", true},
        {"its records' folder made", "mkdir|after|main|writes|kill"},
        {"Cache in place", "rename|after|main|.cvau-new-*>Cache|kill"},
        {"Presets in place", "rename|after|main|.cvau-new-*>Presets|kill"},
        {"Favorites in place", "rename|after|main|.cvau-new-*>Favorites|kill"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun killed = run({"stats", tone()}, QString::fromUtf8(c.rules));
        ASSERT_FALSE(killed.finished) << edgeText(killed.err);
        EXPECT_NE(temp(), ""); // the record of the killed run
        QString users;
        if (c.userFolder) {
            // The temporary folder is the one that holds what the killed run left of its folder.
            const QString left = onlyFolder({"run-*", ".cvau-new-*"});
            ASSERT_FALSE(left.isEmpty()) << home();
            users = QFileInfo(left).path() + "/run-2147483646-00000000000e";
            ASSERT_TRUE(QDir().mkdir(users));
        }
        runNext();
        EXPECT_EQ(home(), wayTo(users));
        EXPECT_EQ(temp(), "");
        clearHome();
    }
}

// Runs that use the same folders at once: the folders go with the last of them to end, after a
// kill of the one that made them too, and a run that starts and ends meanwhile takes nothing
// from the one still running.
TEST_F(RunEdges, FoldersSharedByRunsGoWithTheLastToEnd)
{
    struct Case {
        const char *name;
        bool killFirst;
        bool runBetween;
    };
    const Case cases[] = {
        {"the first ends first", false, false},
        {"the first killed", true, false},
        {"the first killed, a third run ends while the second runs", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServingRun first(environment(), tone());
        ASSERT_TRUE(first.serving()) << first.out();
        ServingRun second(environment(), tone());
        ASSERT_TRUE(second.serving()) << second.out();
        ASSERT_TRUE(c.killFirst ? first.kill() : first.end());
        if (c.runBetween) {
            runNext();
            EXPECT_NE(home().find("Temp/run-"), std::string::npos) << home();
        }
        ASSERT_TRUE(second.end());
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}

// A kill while the encoder of the file's format is probed, in the probe's folder in the
// temporary folder: a later run takes the folder with its file, though it probes nothing.
TEST_F(RunEdges, AKillWhileProbingAnEncoderLeavesNothingOnceAnotherRunEnds)
{
    struct Case {
        const char *name;
        const char *rules;
    };
    const Case cases[] = {
        {"the probe's side file full", "rename|before|other|.~*.cvau-probe-*>cvau-probe-*|kill"},
        {"the probe's file being examined", "unlink|before|other|cvau-probe-*.mp3|kill"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun killed = run({"convert", tone(), file("out.mp3")}, QString::fromUtf8(c.rules));
        ASSERT_FALSE(killed.finished) << edgeText(killed.err);
        ASSERT_NE(temp().find("cvau-probe-"), std::string::npos) << temp();
        runNext();
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}

// A format whose test encode cannot be made, because the temporary folder takes no folder of
// the probe's, is no missing format: the run says why, naming the folder, and writes nothing.
TEST_F(RunEdges, AProbeFolderThatCannotBeMadeIsSaidAsSuch)
{
    struct Case {
        const char *name;
        const char *failure; // the errno every making of a probe folder fails with, or empty
        const char *temp;    // the temporary folder, when not the test's own
        const char *reason;
    };
    const Case cases[] = {
        {"a full disk", "28", nullptr, "No space left on device"},
        {"a folder of another user", "13", nullptr, "Permission denied"},
        {"a folder on another device", "18", nullptr, "Invalid cross-device link"},
        {"a folder that is not there", "", "missing", "No such file or directory"},
        {"a folder of the system's that takes no folders", "", "/proc", "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString tempFolder = !c.temp ? m_temp.path() : QString::fromUtf8(c.temp).startsWith('/')
                                                                ? QString::fromUtf8(c.temp)
                                                                : file(QString::fromUtf8(c.temp));
        // A failure that lasts, as a full disk's does: the rule for each probe folder the run
        // may try (each acts once), more than it makes.
        QStringList rules;
        for (int i = 0; i < 4 && *c.failure; ++i)
            rules << QStringLiteral("mkdir|before|any|cvau-probe-*|fail=%1").arg(c.failure);
        QProcessEnvironment env = environment(rules.join(';'));
        env.insert("TMPDIR", tempFolder);
        const ProgramRun refused = runProgram({"convert", tone(), file("out.flac")}, {}, env);
        ASSERT_TRUE(refused.finished);
        EXPECT_EQ(refused.exitCode, 4);
        EXPECT_EQ(edgeText(refused.err),
                  QStringLiteral("Cannot create a temporary folder in %1: %2.\n").arg(tempFolder, c.reason).toStdString());
        EXPECT_FALSE(QFileInfo::exists(file("out.flac")));
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}

// A target moved aside to be replaced is never moved aside once the file to replace it is
// gone (the deadline's end takes it), and one a kill leaves aside is put back by the next run.
TEST_F(RunEdges, ATargetMovedAsideIsPutBackOrNeverMoved)
{
    struct Case {
        const char *name;
        const char *rules;
        int exitCode;             // -1: killed
        const char *message;      // what the run says on standard error
        const char *leftBeforeNext; // the folder's names after the run, ".~" standing for a side file's
    };
    const Case cases[] = {
        {"the file to move gone", "rename|before|any|.~*>out.wav|vanish;rename|after|any|out.wav>.~*|kill", 4,
         "Cannot write out.wav: No such file or directory\n", "out.wav"},
        {"a move the file system refuses while the target is there, killed once it is aside",
         "rename|before|any|.~*>out.wav|fail=16;rename|after|any|out.wav>.~*|kill", -1, "", ".~, .~"},
    };
    const QByteArray old = edgeBytes(tone());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString target = folder.filePath("out.wav");
        ASSERT_TRUE(QFile::copy(tone(), target));
        const QString source = file("noise.wav");
        ASSERT_TRUE(cv::test::writeFloatWav(source, {cv::test::whiteNoise(4800, -20.0, 3)}, 48000));
        const ProgramRun ended = run({"convert", source, target}, QString::fromUtf8(c.rules));
        EXPECT_EQ(ended.finished ? ended.exitCode : -1, c.exitCode);
        EXPECT_TRUE(ended.err.endsWith(c.message)) << edgeText(ended.err);
        QStringList names = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (QString &name : names) {
            if (name.startsWith(".~"))
                name = ".~";
        }
        EXPECT_EQ(names.join(", ").toStdString(), c.leftBeforeNext);
        runNext();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(", ").toStdString(),
                  "out.wav");
        EXPECT_EQ(edgeBytes(target), old);
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}

// Once the deadline after a signal has swept the run's folders, the main thread that goes on
// makes none again: it is held from the signal until the sweep has taken the Recovery folder,
// and then asks for it as it closes the file. The deadline's end waits a moment for a folder
// made then, so that one made would be there when the program exits.
TEST_F(RunEdges, NoFolderIsMadeOnceTheDeadlineHasSweptThem)
{
    struct Case {
        const char *name;
        bool settingsFolder; // else the data folder in the home
        const char *signalAt;
    };
    const Case cases[] = {
        {"before the lock is in place", false, "rename|before|main|.~*>*.lock|term,wait=a/30000"},
        {"before the lock is in place, with a settings folder", true, "rename|before|main|.~*>*.lock|term,wait=a/30000"},
        {"once the lock is in place", false, "rename|after|main|.~*>*.lock|term,wait=a/30000"},
        {"once the lock is in place, with a settings folder", true, "rename|after|main|.~*>*.lock|term,wait=a/30000"},
    };
    const QString settings = file("settings");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = environment(QString::fromUtf8(c.signalAt)
                                              + ";rmdir|after|other|Recovery|set=a,wait=b/2000;"
                                                "mkdir|after|main|*|if=a,set=b");
        if (c.settingsFolder)
            env.insert("WAVELARK_CLI_SETTINGS_DIR", settings);
        const ProgramRun ended = runProgram({"convert", tone(), file("out.wav")}, {}, env);
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.exitCode, 128 + SIGTERM);
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
        EXPECT_EQ(edgeEntries(settings), "");
        EXPECT_FALSE(QFileInfo::exists(settings));
    }
}

// Links and records planted in the user's folders take nothing of the user's: a link named like
// an ended run's folder in the temporary folder, a folder the user makes in the data folder of a
// server that was killed, and records of an ended run that name folders it did not make, in
// the form an earlier version wrote and in this one's.
TEST_F(RunEdges, PlantedLinksAndRecordsTakeNothingOfTheUsers)
{
    const QString user = file("user");
    const auto make = [&user](const QString &name) { return QDir().mkpath(user + '/' + name); };
    const auto plantRecord = [this](const QJsonObject &record) {
        QFile out(m_temp.filePath("cvau-folders-2147483646-abcdef")); // no process has that id
        return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(record).toJson()) > 0;
    };
    struct Case {
        const char *name;
        std::function<void()> plant;
        QStringList runs; // the settings folder of each run after it, under the user's folder ("": the home's)
        const char *userAfter;
    };
    const Case cases[] = {
        {"a link named like an ended run's folder",
         [&] {
             ASSERT_TRUE(make("victim/sub") && make("S/Temp"));
             QFile doc(user + "/victim/doc.txt");
             ASSERT_TRUE(doc.open(QIODevice::WriteOnly) && doc.write("data\n") == 5);
             ASSERT_TRUE(QFile::link(user + "/victim", user + "/S/Temp/run-4000000-abcdefabcdef"));
         },
         {"S"},
         "S, S/Temp, S/Temp/run-4000000-abcdefabcdef, victim, victim/doc.txt, victim/sub"},
        {"a folder made in a killed server's data folder",
         [&] {
             QProcessEnvironment env = environment();
             env.insert("WAVELARK_CLI_SETTINGS_DIR", user + "/proj");
             ServingRun server(env, tone());
             ASSERT_TRUE(server.serving()) << server.out();
             ASSERT_TRUE(server.kill());
             ASSERT_TRUE(make("proj/renders"));
         },
         {"", "proj"},
         "proj, proj/renders"},
        {"an earlier version's record that says it found nothing",
         [&] {
             ASSERT_TRUE(make("Music/Empty/Inner"));
             ASSERT_TRUE(plantRecord({{"data", user + "/Music/Empty"}, {"found", QJsonArray()}}));
         },
         {""},
         "Music, Music/Empty, Music/Empty/Inner"},
        {"a record that names folders without what they were made as",
         [&] {
             ASSERT_TRUE(make("Music/Empty/Inner"));
             ASSERT_TRUE(plantRecord({{"data", user + "/Music/Empty"},
                                      {"made", QJsonArray{QJsonObject{{"path", user + "/Music/Empty/Inner"}},
                                                          QJsonObject{{"path", user + "/Music/Empty"}},
                                                          QJsonObject{{"path", user + "/Music"}}}}}));
         },
         {""},
         "Music, Music/Empty, Music/Empty/Inner"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(user).removeRecursively() && QDir().mkpath(user));
        c.plant();
        for (const QString &settings : c.runs) {
            QProcessEnvironment env = environment();
            if (!settings.isEmpty())
                env.insert("WAVELARK_CLI_SETTINGS_DIR", user + '/' + settings);
            const ProgramRun next = runProgram({"convert", tone(), file("out.wav")}, {}, env);
            ASSERT_EQ(next.exitCode, 0) << edgeText(next.err);
        }
        EXPECT_EQ(edgeEntries(user), c.userAfter);
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}

// A temporary folder the user chose in the settings ("files/tempFolder": a project folder, the
// desktop) holds the user's own folders beside the runs', whatever their names: a command takes
// none of them, and takes the folder of a run killed as it began, which that run made.
TEST_F(RunEdges, AChosenTemporaryFolderKeepsTheUsersFolders)
{
    const QString user = file("user");
    const QString chosen = user + "/proj";
    struct Case {
        const char *name;
        QStringList files;
    };
    const Case cases[] = {
        {"run-notes", {"take1.txt"}},
        {"run-20241218", {"take1.txt"}},
        {"run-12345-final", {"mix.wav"}},
        {"run-01 drums", {"kick.wav", "snare.wav"}},
        {"run-4000000-abcdefabcdef", {"take1.txt"}},
        // As an ended run's folder looks, without its lock file and with it.
        {"run-2147483646-0123456789ab", {"b00000000.cvblk"}},
        {"run-2147483646-ba9876543210", {"owner.lock", "b00000000.cvblk"}},
    };
    QStringList expected;
    for (const Case &c : cases) {
        ASSERT_TRUE(QDir().mkpath(chosen + '/' + c.name));
        expected.append(QString::fromUtf8(c.name));
        for (const QString &name : c.files) {
            QFile made(chosen + '/' + c.name + '/' + name);
            ASSERT_TRUE(made.open(QIODevice::WriteOnly) && made.write("kept\n") == 5);
            expected.append(QString::fromUtf8(c.name) + '/' + name);
        }
    }
    expected.sort();
    ASSERT_TRUE(QDir().mkpath(user + "/S"));
    QFile settings(user + "/S/settings.ini");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly)
                && settings.write(QStringLiteral("[files]\ntempFolder=%1\n").arg(chosen).toUtf8()) > 0);
    settings.close();
    QProcessEnvironment env = environment("open|after|main|owner.lock|kill");
    env.insert("WAVELARK_CLI_SETTINGS_DIR", user + "/S");
    const ProgramRun killed = runProgram({"convert", tone(), file("out.wav")}, {}, env);
    ASSERT_FALSE(killed.finished) << edgeText(killed.err);
    const QStringList left = QDir(chosen).entryList({"run-*"}, QDir::Dirs);
    ASSERT_EQ(left.size(), std::size(cases) + 1) << left.join(", ").toStdString();

    env = environment();
    env.insert("WAVELARK_CLI_SETTINGS_DIR", user + "/S");
    const ProgramRun next = runProgram({"convert", tone(), file("out.wav")}, {}, env);
    ASSERT_EQ(next.exitCode, 0) << edgeText(next.err);
    EXPECT_EQ(edgeEntries(chosen), expected.join(", ").toStdString());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &name : c.files)
            EXPECT_EQ(edgeBytes(chosen + '/' + c.name + '/' + name), "kept\n");
    }
    EXPECT_EQ(edgeEntries(user + "/S"), "settings.ini");
    EXPECT_EQ(home(), "");
    EXPECT_EQ(temp(), "");
}

// A sweep of an ended run's folder cut short by a kill leaves what proves the folder the run's
// until all else is gone, so the next sweep finishes it. Killed once that went too, it leaves
// the folder empty, which nothing proves the run's any more: it stays, as any empty folder of
// that name does.
TEST_F(RunEdges, ASweepCutShortIsFinishedByTheNext)
{
    struct Case {
        const char *name;
        const char *rules;
        bool leftEmpty = false;
    };
    const Case cases[] = {
        {"a kill once the ended run's lock file went", "unlink|after|main|owner.lock|kill"},
        {"a kill once what proves the folder the run's went", "unlink|after|main|folder.id|kill", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Killed with its side file made: its folder holds a records' folder besides its lock.
        const ProgramRun ended = run({"convert", tone(), file("out.wav")}, "open|after|main|w-*|kill");
        ASSERT_FALSE(ended.finished) << edgeText(ended.err);
        const ProgramRun sweeping = run({"stats", tone()}, QString::fromUtf8(c.rules));
        ASSERT_FALSE(sweeping.finished) << edgeText(sweeping.err);
        runNext();
        const QString left = c.leftEmpty ? onlyFolder({"run-*"}) : QString();
        EXPECT_EQ(c.leftEmpty, !left.isEmpty()) << home();
        EXPECT_TRUE(left.isEmpty() || QDir(left).isEmpty());
        EXPECT_EQ(home(), wayTo(left));
        EXPECT_EQ(temp(), "");
        clearHome();
    }
}

// A run's record goes once what it names is gone or proved not the run's, never while a folder
// it made may be left: one that its end could not look at or take (a folder on the way that
// cannot be opened) keeps the record, and the next run's end takes it.
TEST_F(RunEdges, ARecordStaysWhileAFolderItNamesMayBeLeft)
{
    struct Case {
        const char *before; // the folder taken just before the one whose way cannot be opened
        const char *left;
        int failure;
    };
    const Case cases[] = {
        {"run-*", "/Temp", ENOSPC},       {"Temp", "/Recovery", EACCES}, {"Recovery", "/Cache", EXDEV},
        {"Cache", "/Presets", ENOSPC},    {"Presets", "/Favorites", EACCES},
        {"Favorites", "Wavelark CLI", EXDEV},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + std::strerror(c.failure));
        // Each taking opens the way to the folder twice: under its fresh name, then its own.
        const QString rules = QStringLiteral("rmdir|after|main|%1|set=a;open|before|main|*|if=a,set=b;"
                                             "open|before|main|*|if=b,fail=%2")
                                  .arg(QString::fromUtf8(c.before))
                                  .arg(c.failure);
        const ProgramRun first = run({"stats", tone()}, rules);
        ASSERT_EQ(first.exitCode, 0) << edgeText(first.err);
        EXPECT_NE(home().find(c.left), std::string::npos) << home();
        EXPECT_NE(temp().find("cvau-folders-"), std::string::npos) << temp();
        runNext();
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}

// A side file is never made without its record, so no kill can leave one for good: when the
// record by path or by device and node cannot be written (the disk is full), the write fails
// with the reason before anything is filled, and a kill meant for the move into place never
// comes.
TEST_F(RunEdges, ASideFileIsNeverLeftWithoutItsRecord)
{
    struct Case {
        const char *name;
        const char *rules;
    };
    const Case cases[] = {
        // The target's side file is the first made once the Recovery lock is in place.
        {"its record by path", "rename|after|any|.~*>*.lock|set=a;open|before|any|p-*|if=a,fail=28"},
        {"its record by device and node", "open|after|any|.~*.out.wav|set=a;open|before|any|w-*|if=a,fail=28"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const ProgramRun ended = run({"convert", tone(), folder.filePath("out.wav")},
                                     QString::fromUtf8(c.rules) + ";rename|before|any|.~*>out.wav|kill");
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.exitCode, 4);
        EXPECT_TRUE(ended.err.endsWith("Cannot write out.wav: No space left on device\n")) << edgeText(ended.err);
        EXPECT_EQ(edgeEntries(folder.path()), "");
        runNext();
        EXPECT_EQ(edgeEntries(folder.path()), "");
        EXPECT_EQ(home(), "");
        EXPECT_EQ(temp(), "");
    }
}
