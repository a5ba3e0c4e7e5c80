#pragma once

// The reference programs (ffmpeg, ffprobe, sox) that tests compare against. The set-up
// installs them, so a test skips only when one is absent; a failing run is a failure.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace cv::test {

inline bool haveTool(const char *name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

// Runs a tool and returns its standard output (standard error in `err` when given); the
// exit code is -1 when it did not end normally.
inline QByteArray runTool(const QString &program, const QStringList &args, int *exitCode = nullptr,
                          QByteArray *err = nullptr)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (err)
        *err = process.readAllStandardError();
    return process.readAllStandardOutput();
}

} // namespace cv::test
