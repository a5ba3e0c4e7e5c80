#include "services/AppFolders.h"

#include "BlockStoreTestSupport.h"
#include "ServicesFixtures.h"
#include "services/BlockStoreImpl.h"
#include "support/FolderEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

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

// Puts an entry under `base` as a user would: a folder, a file ("name="), a link
// ("name -> target") or a move ("name => to"), the names relative to base.
void plant(const QString &base, const QString &entry)
{
    const auto at = [&base](const QString &name) { return base + QLatin1Char('/') + name; };
    if (entry.contains(QStringLiteral(" -> "))) {
        const QStringList parts = entry.split(QStringLiteral(" -> "));
        ASSERT_TRUE(QFile::link(at(parts[1]), at(parts[0]))) << entry.toStdString();
    } else if (entry.contains(QStringLiteral(" => "))) {
        const QStringList parts = entry.split(QStringLiteral(" => "));
        ASSERT_TRUE(QDir().rename(at(parts[0]), at(parts[1]))) << entry.toStdString();
    } else if (entry.endsWith(QStringLiteral(" (run)"))) {
        // A run folder that a run which ended left, under the name given.
        const QString made = cv::test::makeEndedProcessFolder(QFileInfo(at(entry.chopped(6))).path());
        ASSERT_TRUE(!made.isEmpty() && QDir().rename(made, at(entry.chopped(6)))) << entry.toStdString();
    } else if (entry.endsWith(QLatin1Char('='))) {
        ASSERT_TRUE(cv::test::writeFileBytes(at(entry.chopped(1)), "{}")) << entry.toStdString();
    } else {
        ASSERT_TRUE(QDir().mkpath(at(entry))) << entry.toStdString();
    }
}

// What the system knows a folder by, in a record's words: device and node in hexadecimal as
// stat gives them, and the moment it was made in nanoseconds (0 where the file system keeps none).
QJsonObject identityFields(const QString &path)
{
    struct statx st {};
    EXPECT_EQ(::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st), 0);
    const qint64 born = (st.stx_mask & STATX_BTIME) ? qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec : 0;
    return QJsonObject{{QStringLiteral("device"), QString::number(quint64(makedev(st.stx_dev_major, st.stx_dev_minor)), 16)},
                       {QStringLiteral("node"), QString::number(quint64(st.stx_ino), 16)},
                       {QStringLiteral("born"), QString::number(born)}};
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
            const QString stale = cv::test::makeEndedProcessFolder(shared);
            ASSERT_FALSE(stale.isEmpty());
            record = stale + QStringLiteral("/folders");
            text = QJsonDocument(QJsonArray{entry(made), entry(data)}).toJson();
        } else {
            // What the run made, in place.
            QJsonArray madeFolders;
            for (const QString &path : {data, made}) {
                QJsonObject folder = identityFields(path);
                folder.insert(QStringLiteral("path"), path);
                madeFolders.append(folder);
            }
            record = shared + QStringLiteral("/cvau-folders-2147483646-abcdef");
            text = QJsonDocument(QJsonObject{{QStringLiteral("data"), data}, {QStringLiteral("made"), madeFolders}}).toJson();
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

// The folders a run makes go with its end, each while it is empty, and no other: not one the
// user made meanwhile in its data folder, nor one that was there before it. The way to the data
// folder may pass a link of the user's.
TEST(AppFolders, FoldersARunMakesGoWithItsEndAndNoOthers)
{
    struct Case {
        const char *name;
        QStringList before;    // under the home: folders, links ("name -> target")
        QStringList made;      // what the run asks for
        QStringList meanwhile; // the user's while it runs: folders, files ("name=")
        const char *homeAfter;
    };
    const Case cases[] = {
        {"the data folder and its parents made", {}, {"u/data/Cache", "u/data/Temp"}, {}, ""},
        {"a folder the user made meanwhile", {}, {"u/data/Cache"}, {"u/data/renders"}, "u, u/data, u/data/renders"},
        {"a folder there before", {"u/data/Presets"}, {"u/data/Cache", "u/data/Presets"}, {}, "u, u/data, u/data/Presets"},
        {"a file the user stored in one", {}, {"u/data/Favorites"}, {"u/data/Favorites/f.json="},
         "u, u/data, u/data/Favorites, u/data/Favorites/f.json"},
        {"the way to the data folder through a link", {"real", "u -> real"}, {"u/data/Cache"}, {}, "real, u"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString temp = root.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(temp));
        for (const QString &entry : c.before)
            plant(home, entry);
        {
            const ScopedEnv tmpdir("TMPDIR", temp.toUtf8());
            const ScopedEnv settings("WAVELARK_SETTINGS_DIR", (home + QStringLiteral("/u/data")).toUtf8());
            NewFolderSweep sweep;
            for (const QString &folder : c.made)
                EXPECT_TRUE(QFileInfo(ensureFolder(home + QLatin1Char('/') + folder)).isDir()) << folder.toStdString();
            for (const QString &entry : c.meanwhile)
                plant(home, entry);
            sweep.removeNewEmptyFolders();
        }
        EXPECT_EQ(cv::test::folderEntries(home).toStdString(), c.homeAfter);
        EXPECT_EQ(cv::test::folderEntries(temp).toStdString(), "");
    }
}

// What a run killed or ended at once made goes with a later run's end, of any data folder, as
// its record in the system's temporary folder names it: each folder, at whatever step of its
// making the run got to, while it is empty and still the very folder made, reached by the way
// it was made on, never through a link. Nothing the record does not name goes, and a record
// that does not read as one names nothing. The record goes with its folders, unless a run
// folder keeps one of them (its run may be the last to end) or a run that still runs uses the
// data folder, which then takes it all itself.
TEST(AppFolders, WhatEndedRunsMadeGoesWithALaterRunsEnd)
{
    // How far the run got with a folder: named in its record; made under its fresh name; that
    // folder recorded by what the system knows it by; moved to its name.
    enum Step { Named, Fresh, Recorded, InPlace };
    struct Made {
        const char *path;
        Step step;
    };
    const std::vector<Made> chain{{"u", InPlace}, {"u/data", InPlace}, {"u/data/Cache", InPlace}};
    struct Case {
        const char *name;
        std::vector<Made> made;   // under the home, parents first
        QStringList since;        // the user's since: folders, files ("name="), links ("name -> target"), moves ("name => to")
        bool foreignFreshName;    // the record gives the last folder a fresh name of another form
        bool liveRunThere;        // a run that still runs names the same data folder
        const char *homeAfter;
        bool recordStays;
    };
    const Case cases[] = {
        {"all it made, in place and empty", {{"u", InPlace}, {"u/data", InPlace}, {"u/data/Cache", InPlace}, {"u/data/Temp", InPlace}},
         {}, false, false, "", false},
        {"killed at each step of making a folder",
         {{"u", InPlace}, {"u/data", InPlace}, {"u/data/Cache", Named}, {"u/data/Temp", Fresh}, {"u/data/Recovery", Recorded}},
         {}, false, false, "", false},
        {"a folder the user made in the data folder since", chain, {"u/data/renders"}, false, false,
         "u, u/data, u/data/renders", false},
        {"a file the user stored in a folder it made", chain, {"u/data/Cache/effects.json="}, false, false,
         "u, u/data, u/data/Cache, u/data/Cache/effects.json", false},
        {"a folder it made moved away and another made under its name", chain, {"u/data/Cache => u/old", "u/data/Cache"},
         false, false, "u, u/data, u/data/Cache, u/old", false},
        {"a link put in place of a folder it made", chain, {"u/data/Cache => u/old", "u/data/Cache -> u/old"}, false,
         false, "u, u/data, u/data/Cache, u/old", false},
        {"a link put on the way to a folder it made", chain, {"u/data => u/moved", "u/data -> u/moved"}, false, false,
         "u, u/data, u/moved, u/moved/Cache", false},
        {"a run folder in a folder it made", chain, {"u/data/Cache/run-2147483646-0123456789ab (run)"}, false, false,
         "u, u/data, u/data/Cache, u/data/Cache/run-2147483646-0123456789ab, "
         "u/data/Cache/run-2147483646-0123456789ab/folder.id, u/data/Cache/run-2147483646-0123456789ab/owner.lock",
         true},
        {"an empty folder of the user's named as a run folder in a folder it made", chain,
         {"u/data/Cache/run-2147483646-0123456789ab"}, false, false,
         "u, u/data, u/data/Cache, u/data/Cache/run-2147483646-0123456789ab", false},
        {"a live run uses the data folder", chain, {}, false, true, "u, u/data, u/data/Cache", true},
        {"a record with a fresh name of another form", chain, {}, true, false, "u, u/data, u/data/Cache", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        const QString temp = root.filePath(QStringLiteral("tmp"));
        const QString data = home + QStringLiteral("/u/data");
        ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(temp));
        QJsonArray made;
        int fresh = 0;
        for (const Made &m : c.made) {
            const QString path = home + QLatin1Char('/') + QLatin1String(m.path);
            const QString freshPath = QFileInfo(path).path() + QStringLiteral("/.cvau-new-%1").arg(++fresh, 12, 10, QLatin1Char('0'));
            QJsonObject entry{{QStringLiteral("path"), path}, {QStringLiteral("fresh"), freshPath}};
            if (m.step != Named) {
                ASSERT_TRUE(QDir().mkdir(freshPath));
            }
            if (m.step == Recorded || m.step == InPlace) {
                const QJsonObject identity = identityFields(freshPath);
                for (auto it = identity.begin(); it != identity.end(); ++it)
                    entry.insert(it.key(), it.value());
            }
            if (m.step == InPlace) {
                ASSERT_TRUE(QDir().rename(freshPath, path));
            }
            made.append(entry);
        }
        if (c.foreignFreshName) {
            QJsonObject last = made.last().toObject();
            last.insert(QStringLiteral("fresh"), data + QStringLiteral("/Cache2"));
            made.replace(made.size() - 1, last);
        }
        const QJsonObject record{{QStringLiteral("data"), data}, {QStringLiteral("made"), made}};
        const QString ended = temp + QStringLiteral("/cvau-folders-2147483646-abcdef"); // no process has that id
        ASSERT_TRUE(cv::test::writeFileBytes(ended, QJsonDocument(record).toJson()));
        if (c.liveRunThere) {
            // The first process runs as long as the system.
            const QJsonObject live{{QStringLiteral("data"), data}, {QStringLiteral("made"), QJsonArray()}};
            ASSERT_TRUE(cv::test::writeFileBytes(temp + QStringLiteral("/cvau-folders-1-abcdef"), QJsonDocument(live).toJson()));
        }
        for (const QString &entry : c.since)
            plant(home, entry);
        {
            const ScopedEnv tmpdir("TMPDIR", temp.toUtf8());
            const ScopedEnv settings("WAVELARK_SETTINGS_DIR", root.filePath(QStringLiteral("mine")).toUtf8());
            NewFolderSweep sweep;
            sweep.removeNewEmptyFolders();
        }
        EXPECT_EQ(cv::test::folderEntries(home).toStdString(), c.homeAfter);
        EXPECT_EQ(QFileInfo::exists(ended), c.recordStays);
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("mine"))));
    }
}
