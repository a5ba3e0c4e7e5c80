#include "services/AppFolders.h"

#include "ServicesFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cv::services;
using cv::test::ScopedEnv;

namespace {

// Points the platform's per-user locations into a scratch folder, so nothing a test
// does reaches the real home folder.
struct ScratchHome {
    QTemporaryDir home;
    ScopedEnv data{"XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8()};
    ScopedEnv config{"XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8()};
};

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

} // namespace

TEST(AppFolders, NamedFoldersLieInTheOverriddenFolderAndAreCreated)
{
    ScratchHome scratch;
    QTemporaryDir root;
    const QString base = root.filePath(QStringLiteral("not/yet/there"));
    ScopedEnv env("WAVELARK_SETTINGS_DIR", base.toUtf8());

    EXPECT_EQ(dataFolder(), base);
    EXPECT_TRUE(QFileInfo(base).isDir());
    const struct {
        QString (*function)();
        const char *name;
    } cases[] = {{cacheFolder, "Cache"},         {tempFolder, "Temp"},         {favoritesFolder, "Favorites"},
                 {presetsFolder, "Presets"},     {recoveryFolder, "Recovery"}, {templatesFolder, "Templates"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = base + QLatin1Char('/') + QLatin1String(c.name);
        EXPECT_EQ(c.function(), expected);
        EXPECT_TRUE(QFileInfo(expected).isDir());
    }

    // A folder deleted while the program runs comes back, empty, at the next call.
    ASSERT_TRUE(cv::test::writeFileBytes(templatesFolder() + QStringLiteral("/a.cvaudio"), "{}"));
    ASSERT_TRUE(QDir(templatesFolder()).removeRecursively());
    EXPECT_TRUE(QFileInfo(templatesFolder()).isDir());
    EXPECT_TRUE(QDir(templatesFolder()).isEmpty());
}

TEST(AppFolders, EmptyOverrideMeansTheUserDataLocation)
{
    ScratchHome scratch;
    QString unset;
    {
        ScopedEnv env("WAVELARK_SETTINGS_DIR");
        unset = dataFolder();
    }
    ScopedEnv env("WAVELARK_SETTINGS_DIR", QByteArray());
    EXPECT_EQ(dataFolder(), unset);
    EXPECT_TRUE(unset.startsWith(scratch.home.filePath(QStringLiteral("data")))) << unset.toStdString();
    EXPECT_EQ(recoveryFolder(), unset + QStringLiteral("/Recovery"));
}

TEST(AppFolders, OverrideIsCleaned)
{
    ScratchHome scratch;
    QTemporaryDir root;
    // A backslash is an ordinary character of a file name here, not a separator.
    const struct {
        QString given;
        QString expected;
    } cases[] = {
        {root.path() + QStringLiteral("/a/./x/../b/"), root.path() + QStringLiteral("/a/b")},
        {root.path() + QStringLiteral("//a/b/c/.."), root.path() + QStringLiteral("/a/b")},
        {root.path() + QStringLiteral("/a\\b"), root.path() + QStringLiteral("/a\\b")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        ScopedEnv env("WAVELARK_SETTINGS_DIR", c.given.toUtf8());
        EXPECT_EQ(dataFolder(), c.expected);
        EXPECT_EQ(presetsFolder(), c.expected + QStringLiteral("/Presets"));
        EXPECT_TRUE(QFileInfo(c.expected + QStringLiteral("/Presets")).isDir());
    }
}

TEST(AppFolders, OverriddenSettingsLiveInTheIniFileAndLeaveTheNativeStoreAlone)
{
    ScratchHome scratch;
    QTemporaryDir root;
    const QString base = root.filePath(QStringLiteral("fresh"));
    ScopedEnv env("WAVELARK_SETTINGS_DIR", base.toUtf8());
    {
        auto settings = appSettings();
        settings->setValue(QStringLiteral("defaults/bitDepth"), 16);
        settings->sync();
        EXPECT_EQ(settings->fileName(), base + QStringLiteral("/settings.ini"));
    }
    QSettings ini(base + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("defaults/bitDepth")).toInt(), 16);
    EXPECT_TRUE(filesUnder(scratch.home.filePath(QStringLiteral("config"))).isEmpty());
}

// Folders made on the way to a folder are taken away again only while empty, up to the
// highest one made, and never through a link: a link on the way counts as there when the
// folders are noted, and one put on the way since leaves everything below it alone.
TEST(AppFolders, FoldersMadeOnTheWayGoOnlyWhileEmptyAndNeverThroughALink)
{
    struct Case {
        const char *name;
        QStringList before;      // folders there at the start ("name -> target" is a link)
        QString folder;          // the folder to be made
        QString firstMissing;    // what firstMissingFolder says
        QStringList meanwhile;   // before the sweep: folders, files ("name="), links, removals ("-name")
        QStringList stay;        // what is still there after it
        QStringList gone;
    };
    const Case cases[] = {
        {"all made, all empty", {}, "a/b/c", "a", {}, {}, {"a"}},
        {"part there", {"a"}, "a/b/c", "a/b", {}, {"a"}, {"a/b"}},
        {"nothing missing", {"a/b/c"}, "a/b/c", "", {}, {"a/b/c"}, {}},
        {"a file put in the middle keeps it and what is above", {}, "a/b/c", "a", {"a/b/kept="}, {"a/b/kept"},
         {"a/b/c"}},
        {"a link on the way leading nowhere counts as there", {"l -> gone"}, "l/d", "l/d", {"gone/d"}, {"l", "gone"},
         {"gone/d"}},
        {"a link put on the way since", {}, "a/b/c", "a", {"elsewhere/c", "-a/b", "a/b -> elsewhere"},
         {"elsewhere/c", "a/b"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const auto at = [&root](const QString &name) { return root.filePath(name); };
        const auto make = [&](const QString &entry) {
            if (entry.contains(QStringLiteral(" -> "))) {
                const QStringList parts = entry.split(QStringLiteral(" -> "));
                ASSERT_TRUE(QFile::link(at(parts[1]), at(parts[0])));
            } else if (entry.startsWith(QLatin1Char('-'))) {
                ASSERT_TRUE(QDir(at(entry.mid(1))).removeRecursively());
            } else if (entry.endsWith(QLatin1Char('='))) {
                ASSERT_TRUE(cv::test::writeFileBytes(at(entry.chopped(1)), "x"));
            } else {
                ASSERT_TRUE(QDir().mkpath(at(entry)));
            }
        };
        for (const QString &entry : c.before)
            make(entry);
        const QString first = firstMissingFolder(at(c.folder));
        EXPECT_EQ(first, c.firstMissing.isEmpty() ? QString() : at(c.firstMissing));
        QDir().mkpath(at(c.folder));
        for (const QString &entry : c.meanwhile)
            make(entry);
        removeEmptyFoldersUpTo(at(c.folder), first);
        for (const QString &name : c.stay)
            EXPECT_TRUE(QFileInfo(at(name)).exists() || QFileInfo(at(name)).isSymLink()) << name.toStdString();
        for (const QString &name : c.gone)
            EXPECT_FALSE(QFileInfo(at(name)).exists()) << name.toStdString();
    }
}
