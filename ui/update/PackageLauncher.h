#pragma once

#include <QString>
#include <QStringList>

namespace cv::update {

// How this platform installs a downloaded update package: a program and its arguments,
// started detached so that it outlives the program it replaces.
struct PackageCommand {
    QString program;
    QStringList arguments;
};

// The command that installs the package at packagePath (an absolute path of ours). passive
// asks for an installation that shows its progress but asks nothing, where the platform's
// installer can be told so.
PackageCommand packageInstallCommand(const QString &packagePath, bool passive);

// Starts the command detached; false when it could not be started.
bool startPackageCommand(const PackageCommand &command);

} // namespace cv::update
