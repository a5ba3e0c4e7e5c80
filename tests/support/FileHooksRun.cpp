/*
 * Starts this test program again as a child, limited to the current test case and with a library
 * preloaded. Rules and folder travel as environment variables, so the same test body runs in both
 * processes and can tell its role by whether fileHooksFolder() is empty. The child's exit code
 * comes back as the outcome.
 */
#include "support/FileHooksRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace cv::test {

namespace {
constexpr char kFolderVariable[] = "WL_FILE_HOOKS_FOLDER";
}

QString fileHooksFolder()
{
    return qEnvironmentVariable(kFolderVariable);
}

QString fileHooksLibrary()
{
    QString library = qEnvironmentVariable("WL_FILE_CALL_HOOKS");
    // Without the variable, the path is resolved from the test program's own folder, not from the
    // working directory.
    if (library.isEmpty())
        library = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("cli/libwl_file_call_hooks.so"));
    return QFileInfo(library).isFile() ? library : QString();
}

int runCaseUnderFileHooks(const QString &rules, const QString &folder, int timeoutMs)
{
    // Needs a running test: outside one GoogleTest returns null here, and info is dereferenced
    // below.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), fileHooksLibrary());
    environment.insert(QStringLiteral("WAVELARK_TEST_FILE_HOOKS"), rules);
    // An empty folder would make the child take itself for the parent.
    environment.insert(QString::fromLatin1(kFolderVariable), folder);
    // A build with the address sanitizer wants its runtime first; the library uses none.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    // The child runs this one case, whichever share of the cases the parent ran.
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(info->test_suite_name()),
                                                             QString::fromUtf8(info->name()))});
    if (!child.waitForStarted(10000))
        return -1;
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        // Lets the killed child be reaped before the QProcess is destroyed.
        child.waitForFinished(5000);
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace cv::test
