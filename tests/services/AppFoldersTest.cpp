#include "services/AppFolders.h"

#include "ServicesFixtures.h"
#include "services/BlockStoreImpl.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// A record of the folders an ended run made is read only when it is this user's: in a shared
// temporary folder that is not sticky, anybody may put a file there under a record's name,
// naming folders of ours that are empty. Both kinds: the one in a stale run folder, and a
// run's own in the system's temporary folder.
TEST(AppFolders, RecordsOfAnotherUserAreIgnored)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    struct Case {
        const char *name;
        bool runFolderRecord; // else the system temporary folder's
        bool ours;
    };
    const Case cases[] = {
        {"a run folder's record of ours", true, true},
        {"a run folder's record of another user", true, false},
        {"a run's record of ours", false, true},
        {"a run's record of another user", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString shared = root.filePath(QStringLiteral("shared"));
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        const QString data = shared + QStringLiteral("/data");
        const QString made = data + QStringLiteral("/Cache");
        ASSERT_TRUE(QDir().mkpath(made));
        const auto entry = [](const QString &path) {
            struct stat st {};
            EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
            return QJsonObject{{QStringLiteral("path"), path},
                               {QStringLiteral("device"), QString::number(quint64(st.st_dev), 16)},
                               {QStringLiteral("node"), QString::number(quint64(st.st_ino), 16)}};
        };
        QString record;
        QByteArray text;
        if (c.runFolderRecord) {
            const QString stale = shared + QStringLiteral("/run-2147483646-0123456789ab");
            ASSERT_TRUE(QDir().mkpath(stale));
            record = stale + QStringLiteral("/folders");
            text = QJsonDocument(QJsonArray{entry(made), entry(data)}).toJson();
        } else {
            // What the run found: the folders above its data folder.
            QJsonArray found;
            for (QString at = shared;; at = QFileInfo(at).path()) {
                found.append(entry(at));
                if (QFileInfo(at).path() == at)
                    break;
            }
            record = shared + QStringLiteral("/cvau-folders-2147483646-abcdef");
            text = QJsonDocument(QJsonObject{{QStringLiteral("data"), data}, {QStringLiteral("found"), found}}).toJson();
        }
        ASSERT_TRUE(cv::test::writeFileBytes(record, text));
        if (!c.ours) {
            ASSERT_EQ(::lchown(QFile::encodeName(record).constData(), 4242, 4242), 0);
        }

        if (c.runFolderRecord) {
            cv::services::BlockStoreImpl::removeStaleTempFolders(shared, {});
        } else {
            // A run of another data folder ends and takes what ended runs left.
            const ScopedEnv temp("TMPDIR", shared.toUtf8());
            const ScopedEnv settings("WAVELARK_SETTINGS_DIR", root.filePath(QStringLiteral("mine")).toUtf8());
            NewFolderSweep sweep;
            sweep.removeNewEmptyFolders();
        }
        EXPECT_EQ(QFileInfo(made).isDir(), !c.ours);
        EXPECT_EQ(QFileInfo(data).isDir(), !c.ours);
    }
}

// What a run killed or ended at once made, by its record in the system's temporary folder,
// goes at the end of a later run of any data folder: each folder while it is empty, the
// upper ones of a run killed before it made the rest too. The record goes with them, unless a
// run folder keeps one of them (its run may be the last to end) or a run that still runs uses
// the data folder, which then takes it all itself.
TEST(AppFolders, WhatEndedRunsMadeGoesWithALaterRunsEnd)
{
    struct Case {
        const char *name;
        QStringList made;      // under the home: folders, files ("name=")
        bool liveRunThere;     // a run that still runs names the same data folder
        const char *homeAfter;
        bool recordStays;
    };
    const Case cases[] = {
        {"all made, all empty", {"a/b/data/Cache", "a/b/data/Temp"}, false, "", false},
        {"killed after the first folder", {"a"}, false, "", false},
        {"a file of the user's in one", {"a/b/data/Cache", "a/b/data/Presets/effects.json="}, false,
         "a, a/b, a/b/data, a/b/data/Presets, a/b/data/Presets/effects.json", false},
        {"a run folder in its Temp", {"a/b/data/Cache", "a/b/data/Temp/run-2147483646-0123456789ab"}, false,
         "a, a/b, a/b/data, a/b/data/Temp, a/b/data/Temp/run-2147483646-0123456789ab", true},
        {"a live run uses the data folder", {"a/b/data/Cache"}, true, "a, a/b, a/b/data, a/b/data/Cache", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString temp = root.filePath(QStringLiteral("tmp"));
        const QString data = home + QStringLiteral("/a/b/data");
        ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(temp));
        const auto recordOf = [&](const QString &name, const QJsonArray &found) {
            const QString path = temp + QLatin1Char('/') + name;
            const QJsonObject record{{QStringLiteral("data"), data}, {QStringLiteral("found"), found}};
            EXPECT_TRUE(cv::test::writeFileBytes(path, QJsonDocument(record).toJson()));
            return path;
        };
        // The ended run found the home and what is above it.
        QJsonArray found;
        for (QString at = home;; at = QFileInfo(at).path()) {
            struct stat st {};
            EXPECT_EQ(::lstat(QFile::encodeName(at).constData(), &st), 0);
            found.append(QJsonObject{{QStringLiteral("path"), at},
                                     {QStringLiteral("device"), QString::number(quint64(st.st_dev), 16)},
                                     {QStringLiteral("node"), QString::number(quint64(st.st_ino), 16)}});
            if (QFileInfo(at).path() == at)
                break;
        }
        const QString ended = recordOf(QStringLiteral("cvau-folders-2147483646-abcdef"), found);
        if (c.liveRunThere)
            recordOf(QStringLiteral("cvau-folders-1-abcdef"), found); // the first process runs as long as the system
        for (const QString &entry : c.made) {
            const QString path = home + QLatin1Char('/') + entry;
            if (entry.endsWith(QLatin1Char('=')))
                ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()) && cv::test::writeFileBytes(path.chopped(1), "[]"));
            else
                ASSERT_TRUE(QDir().mkpath(path));
        }
        {
            const ScopedEnv tmpdir("TMPDIR", temp.toUtf8());
            const ScopedEnv settings("WAVELARK_SETTINGS_DIR", root.filePath(QStringLiteral("mine")).toUtf8());
            NewFolderSweep sweep;
            sweep.removeNewEmptyFolders();
        }
        QStringList left;
        QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            left.append(QDir(home).relativeFilePath(it.next()));
        left.sort();
        EXPECT_EQ(left.join(QStringLiteral(", ")).toStdString(), c.homeAfter);
        EXPECT_EQ(QFileInfo::exists(ended), c.recordStays);
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("mine"))));
    }
}
