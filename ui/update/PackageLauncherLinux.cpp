#include "ui/update/PackageLauncher.h"

#include <QProcess>

namespace cv::update {

// Linux has no one installer that takes a package and a "no questions" switch: a package is
// handed to the desktop's own handler for its type (the software installer for a .deb or an
// .rpm), which asks the user as it sees fit. passive therefore changes nothing here.
PackageCommand packageInstallCommand(const QString &packagePath, bool passive)
{
    Q_UNUSED(passive);
    return {QStringLiteral("xdg-open"), {packagePath}};
}

bool startPackageCommand(const PackageCommand &command)
{
    return QProcess::startDetached(command.program, command.arguments, QString());
}

} // namespace cv::update
