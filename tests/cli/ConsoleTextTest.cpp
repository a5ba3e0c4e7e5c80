#include "cli/ConsoleIo.h"
#include "cli/UsageText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <unistd.h>

using namespace cv::headless;

namespace {

// What the code under test writes to standard error while `write` runs.
std::string captureStandardError(const std::function<void()> &write)
{
    std::fflush(stderr);
    char path[] = "/tmp/wl-stderr-XXXXXX";
    const int file = ::mkstemp(path);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    write();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    char buffer[4096];
    ::lseek(file, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    ::close(file);
    ::unlink(path);
    return text;
}

} // namespace

// Warnings and worse reach standard error bare, in the local encoding; debug and info
// messages never do.
TEST(ConsoleIo, MessageHandlerWritesWarningsBare)
{
    const QMessageLogContext context("file.cpp", 12, "function", "category");
    const std::string written = captureStandardError([&] {
        consoleMessageHandler(QtDebugMsg, context, "debug text");
        consoleMessageHandler(QtInfoMsg, context, "info text");
        consoleMessageHandler(QtWarningMsg, context, QString::fromUtf8("warning: caf\u00e9"));
        consoleMessageHandler(QtCriticalMsg, context, "critical text");
    });
    EXPECT_EQ(written, (QString::fromUtf8("warning: caf\u00e9").toLocal8Bit() + "\ncritical text\n").toStdString());
}

// The registration line names the console program where a build puts it beside the
// running one, else the running program itself.
TEST(UsageText, RegistrationNamesTheConsoleProgram)
{
    QTemporaryDir root;
    const QString base = root.path();
    struct Case {
        const char *appDir;
        const char *existing; // relative to the root; empty: none
        const char *expected;
    };
    const Case cases[] = {
        {"build/ui", "build/cli/wavelark-cli", "build/cli/wavelark-cli"},
        {"build", "build/cli/wavelark-cli", "build/cli/wavelark-cli"},
        {"out/ui/Release", "out/cli/Release/wavelark-cli", "out/cli/Release/wavelark-cli"},
        {"elsewhere/bin", "", "running/wavelark-cli"},
        {"folder/bin", "folder/cli/wavelark-cli/", "running/wavelark-cli"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.appDir);
        const QString appDir = base + "/" + c.appDir;
        ASSERT_TRUE(QDir().mkpath(appDir));
        const QString existing = QString::fromUtf8(c.existing);
        if (existing.endsWith('/')) {
            ASSERT_TRUE(QDir().mkpath(base + "/" + existing)); // a folder of that name is no program
        } else if (!existing.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(base + "/" + existing).path()));
            QFile file(base + "/" + existing);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(consoleProgramPath(appDir, base + "/running/../running/wavelark-cli").toStdString(),
                  (base + "/" + c.expected).toStdString());
    }
}
