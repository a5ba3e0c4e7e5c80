/*
 * Checks what start-up derives from its surroundings: an instance name and a documents folder from
 * the settings override, and file paths from the command line. The tests that need the override
 * set WAVELARK_SETTINGS_DIR just before the call and unset it right after, because the environment
 * is shared by the whole process and would leak into later tests.
 */
#include "ui/shell/Startup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString instanceNameFor(const QString &folder)
{
    qputenv("WAVELARK_SETTINGS_DIR", folder.toUtf8());
    const QString name = cv::ui::singleInstanceName();
    qunsetenv("WAVELARK_SETTINGS_DIR");
    return name;
}

} // namespace

TEST(Startup, InstanceNameFollowsTheCleanedLowerCaseSettingsFolder)
{
    const QString plain = instanceNameFor(QStringLiteral("/tmp/wl-settings/A"));
    // The doubled slash, the "./", the trailing slash and the case of the last letter must all
    // vanish before hashing.
    EXPECT_EQ(instanceNameFor(QStringLiteral("/tmp//wl-settings/./a/")), plain);
    EXPECT_NE(instanceNameFor(QStringLiteral("/tmp/wl-settings/b")), plain);
    // SHA-1 of "/tmp/wl-settings/a", by sha1sum: 12 hex digits after the marker.
    const QString digest = plain.section(QStringLiteral("-hermetic-"), 1);
    EXPECT_EQ(digest, QStringLiteral("3d06a0b372d6"));
    EXPECT_TRUE(plain.startsWith(QStringLiteral("CorvaneWavelark-")));
    EXPECT_FALSE(instanceNameFor(QString()).contains(QStringLiteral("hermetic")));
}

TEST(Startup, FileArgumentsKeepExistingFilesOnlyAsAbsolutePaths)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString relative = QDir::current().relativeFilePath(file.fileName());
    const QStringList arguments{QStringLiteral("CorvaneWavelark"), QStringLiteral("--exit-after-start"), dir.path(),
                                relative, dir.filePath(QStringLiteral("missing.wav"))};
    // Of five arguments one remains: the program name, the option, the folder and the missing file
    // drop out.
    EXPECT_EQ(cv::ui::fileArguments(arguments), QStringList{file.fileName()});
    // What a second start forwards: existing folders made absolute too, the rest unchanged.
    const QStringList forwarded = cv::ui::absoluteArguments(arguments);
    EXPECT_EQ(forwarded.at(2), QDir(dir.path()).absolutePath());
    EXPECT_EQ(forwarded.at(3), file.fileName());
    EXPECT_EQ(forwarded.at(1), QStringLiteral("--exit-after-start"));
    // The missing file keeps its place and spelling, so the positions still match the input.
    EXPECT_EQ(forwarded.at(4), arguments.at(4));
}

TEST(Startup, DocumentsFolderLiesInsideTheSettingsOverride)
{
    QTemporaryDir dir;
    qputenv("WAVELARK_SETTINGS_DIR", dir.path().toUtf8());
    const QString documents = cv::ui::documentsFolder();
    qunsetenv("WAVELARK_SETTINGS_DIR");
    EXPECT_EQ(documents, QDir(dir.path()).filePath(QStringLiteral("Documents")));
    // The temporary folder started empty, so documentsFolder() must have created this one.
    EXPECT_TRUE(QFileInfo(documents).isDir());
}

