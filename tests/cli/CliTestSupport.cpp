#include "CliTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        qunsetenv("WAVELARK_SETTINGS_DIR");
        m_folder.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

[[maybe_unused]] const bool kSettingsFolder = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PrivateSettingsFolder);
    return true;
}();

} // namespace

QString programPath()
{
    return QFileInfo(QStringLiteral(WL_CLI_PROGRAM)).absoluteFilePath();
}

QString fileCallHooksPath()
{
    return QFileInfo(QStringLiteral(WL_FILE_CALL_HOOKS)).absoluteFilePath();
}

ProgramRun runProgram(const QStringList &args, const QByteArray &input, const QProcessEnvironment &env, int timeoutMs,
                      const std::function<void()> &inChild)
{
    QTemporaryDir scratch;
    // Standard input from a file: the program sees its end as soon as it has read it all,
    // whatever it is still doing.
    const QString inputPath = scratch.filePath(QStringLiteral("stdin"));
    QFile inputFile(inputPath);
    if (!inputFile.open(QIODevice::WriteOnly) || inputFile.write(input) != input.size())
        return {};
    inputFile.close();

    QProcessEnvironment environment = env;
    if (!environment.contains(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR")))
        environment.insert(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR"), scratch.filePath(QStringLiteral("settings")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(inputPath);
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(programPath(), args);
    ProgramRun run;
    if (!process.waitForStarted())
        return run;
    run.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.exitCode = run.finished ? process.exitCode() : -1;
    return run;
}

std::string compactJson(const QJsonValue &value)
{
    if (value.isUndefined())
        return "<undefined>";
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return json.mid(1, json.size() - 2).toStdString();
}

QJsonValue parseJsonValue(const char *json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

} // namespace cv::test
