/*
 * Runs a package's install command only after three checks, cheapest first: the path is a file,
 * the digest is well formed, the contents hash to it. The first failure ends the launch through
 * refuse(), so one call emits either launchFailed or installerLaunched, not both.
 */
#include "ui/update/UpdateInstaller.h"

#include "ui/update/PackageLauncher.h"
#include "ui/update/UpdateFeed.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace cv::update {

UpdateInstaller::UpdateInstaller(QObject *parent)
    : QObject(parent)
{
}

bool UpdateInstaller::fileMatchesSha256(const QString &path, const QString &expected)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads in chunks, so a large package isn't held in memory whole. Stopping short of the end
    // counts as a mismatch.
    if (!hash.addData(&file) || !file.atEnd())
        return false;
    // toHex() gives lower-case digits, so only the expected side needs folding: "AB..." matches
    // "ab...".
    return QString::fromLatin1(hash.result().toHex()) == expected.toLower();
}

bool UpdateInstaller::refuse(const QString &reason)
{
    emit launchFailed(reason);
    return false;
}

bool UpdateInstaller::launch(const QString &packagePath, const QString &expectedSha256, bool passive)
{
    if (!QFileInfo(packagePath).isFile())
        return refuse(QStringLiteral("Update package does not exist: %1").arg(packagePath));
    // Checked separately because a malformed digest would otherwise be reported as a mismatch, and
    // downloading again wouldn't cure that.
    if (!isValidSha256(expectedSha256))
        return refuse(QStringLiteral("The update has no valid SHA-256 digest — refusing to install an unverified package."));
    if (!fileMatchesSha256(packagePath, expectedSha256))
        return refuse(QStringLiteral("Update package hash mismatch — refusing to install (file may be corrupted or "
                                     "tampered). Re-download and retry."));
    const PackageCommand command = packageInstallCommand(packagePath, passive);
    // True means the command started, not that the installation succeeded.
    const bool started = launcher ? launcher(command.program, command.arguments) : startPackageCommand(command);
    if (!started)
        return refuse(QStringLiteral("Failed to launch %1. Verify it is on PATH and you have permission to invoke it.")
                          .arg(command.program));
    emit installerLaunched();
    return true;
}

} // namespace cv::update
