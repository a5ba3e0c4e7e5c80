/*
 * Runs the console program as a child process with a chosen input, environment and time limit, and
 * builds the inputs and compares the results that the tests need. runProgram is the core: it
 * writes the input to a scratch file, starts the program and collects both outputs and the exit
 * code, and saveSessionOf uses it to play a generated script. A listener registered before the
 * tests run keeps the services made in this process apart from the user's settings through one
 * environment variable, which a child would inherit unless its environment drops it.
 */
#include "CliTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace cv::test {

namespace {

// The tests that run the console's session in this process make services that keep
// settings, temporary audio and recovery files: those go to a folder of each case's own,
// never to the user's, and no case sees what another one stored.
class PrivateSettingsFolder : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        m_folder = std::make_unique<QTemporaryDir>();
        EXPECT_TRUE(m_folder->isValid());
        qputenv("WAVELARK_SETTINGS_DIR", m_folder->path().toUtf8());
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        // The variable goes before the folder does, so it never names a folder already deleted.
        // QTemporaryDir removes its contents when reset.
        qunsetenv("WAVELARK_SETTINGS_DIR");
        m_folder.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

// The initializer runs for its side effect, before main reaches the tests; nothing reads the
// constant. Google Test owns the listener after Append, so it is not deleted here.
[[maybe_unused]] const bool kSettingsFolder = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PrivateSettingsFolder);
    return true;
}();

} // namespace

QString programPath()
{
    return QFileInfo(QStringLiteral(WL_CLI_PROGRAM)).absoluteFilePath();
}

QProcessEnvironment userEnvironment(const QString &home, const QString &temp)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    if (!temp.isEmpty())
        env.insert("TMPDIR", temp);
    // Each of these could lead the program away from `home`. The last one is set by
    // PrivateSettingsFolder in this very process during a case, so the copied system environment
    // holds it.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "WAVELARK_SETTINGS_DIR"})
        env.remove(name);
    // The entry has to be present: runProgram asks contains() and would otherwise put its own
    // scratch folder here.
    env.insert("WAVELARK_CLI_SETTINGS_DIR", ""); // an empty one names no folder
    return env;
}

std::string treeOf(const QString &folder)
{
    QStringList found;
    // Folders are listed as well as files, dot files included: a folder holding only a/b.txt gives
    // "a, a/b.txt". The iterator promises no order, hence the sort below.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found.join(", ").toStdString();
}

void endSignalsAtDefault()
{
    // An ignored signal stays ignored across exec, so it has to be reset in the child. signal() is
    // one of the few calls allowed between fork and exec.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::signal(signal, SIG_DFL);
}

QString fileCallHooksPath()
{
    return QFileInfo(QStringLiteral(WL_FILE_CALL_HOOKS)).absoluteFilePath();
}

ProgramRun runProgram(const QStringList &args, const QByteArray &input, const QProcessEnvironment &env, int timeoutMs,
                      const std::function<void()> &inChild)
{
    // Holds the input file and, by default, the settings folder. It is declared before the
    // process, so it is deleted only after the process object is gone.
    QTemporaryDir scratch;
    // Standard input from a file: the program sees its end as soon as it has read it all,
    // whatever it is still doing.
    const QString inputPath = scratch.filePath(QStringLiteral("stdin"));
    QFile inputFile(inputPath);
    // The default ProgramRun, with exit code -1 and `finished` false, looks the same as a program
    // that did not start.
    if (!inputFile.open(QIODevice::WriteOnly) || inputFile.write(input) != input.size())
        return {};
    // Closing flushes the buffered bytes, which the child reads through its own handle.
    inputFile.close();

    QProcessEnvironment environment = env;
    if (!environment.contains(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR")))
        environment.insert(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR"), scratch.filePath(QStringLiteral("settings")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(inputPath);
    // Runs in the child between fork and exec. `inChild` comes second, so it may still change what
    // endSignalsAtDefault set.
    process.setChildProcessModifier([inChild] {
        endSignalsAtDefault();
        if (inChild)
            inChild();
    });
    process.start(programPath(), args);
    ProgramRun run;
    if (!process.waitForStarted())
        return run;
    // A timeout makes the wait false and a crash makes the exit status differ, so both count as
    // not finished. The second wait below reaps a killed child, and what it wrote until then can
    // still be read.
    run.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // After a crash QProcess's exit code means nothing, so -1 stands in for it.
    run.exitCode = run.finished ? process.exitCode() : -1;
    return run;
}

bool saveSessionOf(const QString &path, const QStringList &media, std::string *error)
{
    const auto step = [](const char *tool, const QJsonObject &arguments) {
        return QJsonObject{{QStringLiteral("tool"), QLatin1String(tool)}, {QStringLiteral("arguments"), arguments}};
    };
    QJsonArray steps{step("new_session", {{QStringLiteral("sample_rate"), 48000},
                                          {QStringLiteral("tracks"), int(media.size())}})};
    for (qsizetype i = 0; i < media.size(); ++i) {
        // Tracks count from 1: media[0] goes to track 1, and new_session has made exactly as many
        // tracks as there are files.
        steps.append(step("clips", {{QStringLiteral("action"), QStringLiteral("add")},
                                    {QStringLiteral("track"), int(i + 1)},
                                    {QStringLiteral("path"), media[i]}}));
    }
    steps.append(step("save", {{QStringLiteral("path"), path}}));
    // The script stays beside the session, mix.cvaudio leaving mix.cvaudio.json, so a later
    // listing of that folder shows both.
    QFile script(path + QStringLiteral(".json"));
    if (!script.open(QIODevice::WriteOnly) || script.write(QJsonDocument(steps).toJson()) < 0) {
        *error = "the script cannot be written";
        return false;
    }
    script.close();
    // `error` must not be null: it receives the program's output on success too, so only the
    // returned value tells whether the save worked.
    const ProgramRun run = runProgram({QStringLiteral("run"), script.fileName()});
    *error = (run.err + run.out).toStdString();
    return run.exitCode == 0;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray mcpInput(const QList<QPair<QString, QJsonObject>> &calls)
{
    QByteArray input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
        R"("clientInfo":{"name":"test","version":"1"}}})"
        "\n";
    int id = 2;
    for (const auto &[tool, arguments] : calls) {
        const QJsonObject params{{QStringLiteral("name"), tool}, {QStringLiteral("arguments"), arguments}};
        // The messages are separated by line ends, so each must be compact JSON on a single line.
        input += QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                           {QStringLiteral("id"), id++},
                                           {QStringLiteral("method"), QStringLiteral("tools/call")},
                                           {QStringLiteral("params"), params}})
                     .toJson(QJsonDocument::Compact)
                 + '\n';
    }
    return input;
}

std::string compactJson(const QJsonValue &value)
{
    // Has to come first, because an undefined value put into a QJsonArray turns into null and the
    // two could not be told apart.
    if (value.isUndefined())
        return "<undefined>";
    // A QJsonDocument holds only an array or an object, so the value is wrapped and the brackets
    // cut off: 12 becomes "[12]", and the 2 characters from index 1 are "12".
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return json.mid(1, json.size() - 2).toStdString();
}

QJsonValue parseJsonValue(const char *json)
{
    // The same wrapping the other way. Text that does not parse gives an empty array, whose
    // element 0 is undefined, which compactJson shows as "<undefined>".
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

} // namespace cv::test
