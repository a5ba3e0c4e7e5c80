#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace cv::update {

// Starts the installation of a downloaded package after checking it once more against its
// SHA-256 digest: a package without a valid digest, or whose digest differs, is never
// started. The platform's install command (PackageLauncher.h) is started detached, or handed
// to `launcher` when one is set, so a test captures it instead of starting anything.
//
// Main thread only; one installer per installation.
class UpdateInstaller : public QObject
{
    Q_OBJECT
public:
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;

    explicit UpdateInstaller(QObject *parent = nullptr);

    Launcher launcher;

    // True when the installer was started; every refusal is also signalled by launchFailed.
    bool launch(const QString &packagePath, const QString &expectedSha256, bool passive);

    // The file's SHA-256 equals the expected hexadecimal digest (either case); false when
    // the file cannot be read.
    static bool fileMatchesSha256(const QString &path, const QString &expected);

signals:
    void installerLaunched();
    void launchFailed(QString reason);

private:
    bool refuse(const QString &reason);
};

} // namespace cv::update
