/*
 * Checks how stored settings are read, written and announced, each test working on a settings.ini
 * inside its own temporary folder. PrefsFixture points the settings folder there through an
 * environment variable and then creates the Preferences object, while SignalLog records its
 * signals so that a test can compare their exact order. Three views of a setting are compared:
 * what the getter answers, what was emitted, and what a second QSettings object finds in the file.
 * They can differ, since a getter may replace a stored value it does not accept. The log has to be
 * attached before the calls whose signals it should hold.
 */
#include "services/Preferences.h"

#include "services/AppFolders.h"
#include "ServicesFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace cv::services;
using cv::test::ScopedEnv;

namespace {

using Getter = std::function<QVariant(const Preferences &)>;

// Preferences over a private settings folder, optionally started from hand-written INI text.
struct PrefsFixture {
    // Hand-written INI text must be on disk before the Preferences object exists, which is why
    // prefs is created in the body and not by an initializer. Empty text writes no file, so the
    // object starts from an empty store.
    explicit PrefsFixture(const QByteArray &ini = QByteArray())
    {
        if (!ini.isEmpty())
            cv::test::writeFileBytes(dir.filePath(QStringLiteral("settings.ini")), ini);
        prefs = std::make_unique<Preferences>();
    }
    QString iniPath() const { return dir.filePath(QStringLiteral("settings.ini")); }
    // What reached the file, read by an independent settings object.
    QVariant stored(const QString &key)
    {
        // Pending changes have to be written out before the second object reads the file.
        prefs->sync();
        return QSettings(iniPath(), QSettings::IniFormat).value(key);
    }

    // The declaration order matters: env takes its path from dir, and prefs is created once the
    // variable is set. Destruction runs the other way round, so prefs is gone before the folder is
    // deleted.
    QTemporaryDir dir;
    ScopedEnv env{"WAVELARK_SETTINGS_DIR", dir.path().toUtf8()};
    std::unique_ptr<Preferences> prefs;
};

// Every signal of the object in the order emitted, with changed() carrying its key.
struct SignalLog {
    // The connections have no receiver object, so they last as long as prefs and keep a pointer to
    // this log. The log must therefore stay at its address, neither copied nor moved, while prefs
    // can still emit.
    explicit SignalLog(Preferences &prefs)
    {
        QObject::connect(&prefs, &Preferences::changed, [this](const QString &key) { log << "changed:" + key; });
        // Group signals carry no argument, so each is paired with the text that stands for it in
        // the log. A signal that is not in this table leaves no trace in a test that compares the
        // whole log.
        const std::pair<void (Preferences::*)(), const char *> groups[] = {
            {&Preferences::audioHardwareChanged, "audioHardware"}, {&Preferences::playbackChanged, "playback"},
            {&Preferences::appearanceChanged, "appearance"},       {&Preferences::timeDisplayChanged, "timeDisplay"},
            {&Preferences::foldersChanged, "folders"},             {&Preferences::autosaveChanged, "autosave"},
            {&Preferences::metronomeChanged, "metronome"},         {&Preferences::defaultsChanged, "defaults"},
            {&Preferences::recentFilesChanged, "recentFiles"},     {&Preferences::workspacesChanged, "workspaces"}};
        for (const auto &[signal, name] : groups) {
            // Captured by value below, because the loop's variables are gone when the signal
            // fires.
            const QString text = QString::fromLatin1(name);
            QObject::connect(&prefs, signal, [this, text] { log << text; });
        }
    }
    QStringList log;
};

} // namespace

// Reads the getters on an empty store, then writes two defaults back. A default counts as already
// stored: setting it emits nothing and leaves the key out of the file.
TEST(Preferences, FreshStoreReadsEveryDefault)
{
    PrefsFixture f;
    const struct {
        const char *name;
        Getter get;
        QVariant expected;
    } cases[] = {
        {"outputDevice", [](auto &p) { return p.outputDevice(); }, QString()},
        {"deviceSampleRateMode", [](auto &p) { return p.deviceSampleRateMode(); }, 0},
        {"deviceSampleRate", [](auto &p) { return p.deviceSampleRate(); }, 48000},
        {"bufferMs", [](auto &p) { return p.bufferMs(); }, 20},
        {"inputLatencyOffsetMs", [](auto &p) { return p.inputLatencyOffsetMs(); }, 0.0},
        {"scrollMode", [](auto &p) { return p.scrollMode(); }, 1},
        {"returnOnStop", [](auto &p) { return p.returnOnStop(); }, false},
        {"preRoll", [](auto &p) { return p.preRoll(); }, 2.0},
        {"postRoll", [](auto &p) { return p.postRoll(); }, 2.0},
        {"playSpectralSelection", [](auto &p) { return p.playSpectralSelection(); }, false},
        {"recordingWaveMode", [](auto &p) { return p.recordingWaveMode(); }, 0},
        {"theme", [](auto &p) { return p.theme(); }, QStringLiteral("dark")},
        {"spectrogramRangeDb", [](auto &p) { return p.spectrogramRangeDb(); }, 120.0},
        {"timeFormat", [](auto &p) { return p.timeFormat(); }, 0},
        {"cacheLimitMb", [](auto &p) { return p.cacheLimitMb(); }, 2048},
        {"undoPreserveLimitMb", [](auto &p) { return p.undoPreserveLimitMb(); }, 4096},
        {"autosaveMinutes", [](auto &p) { return p.autosaveMinutes(); }, 3},
        {"recentLimit", [](auto &p) { return p.recentLimit(); }, 20},
        {"metronomeSound", [](auto &p) { return p.metronomeSound(); }, QStringLiteral("click")},
        {"metronomeLevelDb", [](auto &p) { return p.metronomeLevelDb(); }, -6.0},
        {"metronomeCountInBars", [](auto &p) { return p.metronomeCountInBars(); }, 0},
        {"defaultSampleRate", [](auto &p) { return p.defaultSampleRate(); }, 48000},
        {"defaultChannels", [](auto &p) { return p.defaultChannels(); }, 2},
        {"defaultBitDepth", [](auto &p) { return p.defaultBitDepth(); }, 24},
        {"defaultSessionSampleRate", [](auto &p) { return p.defaultSessionSampleRate(); }, 48000},
        {"defaultSessionBitDepth", [](auto &p) { return p.defaultSessionBitDepth(); }, 32},
        {"defaultSessionTracks", [](auto &p) { return p.defaultSessionTracks(); }, 6},
        {"defaultExportFormat", [](auto &p) { return p.defaultExportFormat(); }, QStringLiteral("wav")},
        {"defaultDither", [](auto &p) { return p.defaultDither(); }, 1},
        {"currentWorkspace", [](auto &p) { return p.currentWorkspace(); }, QString()},
    };
    for (const auto &c : cases) {
        // Adds the row's name to a failure message, since all rows share one EXPECT line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get(*f.prefs), c.expected);
    }
    EXPECT_TRUE(f.prefs->recentFiles().isEmpty());
    EXPECT_TRUE(f.prefs->workspaces().isEmpty());

    // Attached after the reads, so the log covers just the two setters below.
    SignalLog emitted(*f.prefs);
    f.prefs->setDefaultSampleRate(48000);
    f.prefs->setTheme(QStringLiteral("dark"));
    EXPECT_TRUE(emitted.log.isEmpty());
    // Presence of the key is tested, not its value: a written 48000 would read the same as the
    // default.
    EXPECT_FALSE(QSettings(f.iniPath(), QSettings::IniFormat).contains(QStringLiteral("defaults/sampleRate")));
}

// Covers what a getter makes of text already in the file. A choice outside its range falls back to
// the default, so time format 9 or -1 reads as 0 while 6 is kept, and dither 5 reads as 1. Text
// that is not a number does the same: a preRoll of "soon" gives 2.0. Flags ignore case and
// surrounding spaces and also accept 1, but "yes" reads as false. Zero is a real value where it is
// allowed: dither 0 and autosaveMinutes 0 are not replaced by their defaults 1 and 3.
TEST(Preferences, StoredValuesReadByTheirRules)
{
    const struct {
        QByteArray ini;
        Getter get;
        QVariant expected;
    } cases[] = {
        {"[time]\nformat=9\n", [](auto &p) { return p.timeFormat(); }, 0},
        {"[time]\nformat=-1\n", [](auto &p) { return p.timeFormat(); }, 0},
        {"[time]\nformat=6\n", [](auto &p) { return p.timeFormat(); }, 6},
        {"[defaults]\ndither=5\n", [](auto &p) { return p.defaultDither(); }, 1},
        {"[defaults]\ndither=0\n", [](auto &p) { return p.defaultDither(); }, 0},
        {"[playback]\nscrollMode=3\n", [](auto &p) { return p.scrollMode(); }, 1},
        {"[audio]\nsampleRateMode=2\n", [](auto &p) { return p.deviceSampleRateMode(); }, 0},
        {"[defaults]\nbitDepth=deep\n", [](auto &p) { return p.defaultBitDepth(); }, 24},
        {"[defaults]\nbitDepth=16\n", [](auto &p) { return p.defaultBitDepth(); }, 16},
        {"[playback]\npreRoll=soon\n", [](auto &p) { return p.preRoll(); }, 2.0},
        {"[playback]\npreRoll=0.25\n", [](auto &p) { return p.preRoll(); }, 0.25},
        {"[metronome]\nlevelDb=-12.5\n", [](auto &p) { return p.metronomeLevelDb(); }, -12.5},
        {"[playback]\nreturnOnStop=\"  TRUE \"\n", [](auto &p) { return p.returnOnStop(); }, true},
        {"[playback]\nreturnOnStop=1\n", [](auto &p) { return p.returnOnStop(); }, true},
        {"[playback]\nreturnOnStop=0\n", [](auto &p) { return p.returnOnStop(); }, false},
        {"[playback]\nbrowserLoop=yes\n", [](auto &p) { return p.browserLoop(); }, false},
        {"[playback]\nspectralSelection=true\n", [](auto &p) { return p.playSpectralSelection(); }, true},
        {"[appearance]\ntheme=light\n", [](auto &p) { return p.theme(); }, QStringLiteral("light")},
        {"[files]\nautosaveMinutes=0\n", [](auto &p) { return p.autosaveMinutes(); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        // Each row needs a fixture of its own, because the INI text is taken in only at
        // construction.
        PrefsFixture f(c.ini);
        EXPECT_EQ(c.get(*f.prefs), c.expected);
    }
}

// A setter stores what it is given without a range check and leaves judging the value to the
// getter. It emits changed() with the key first and the signal of the key's group second.
TEST(Preferences, SetterStoresUncheckedAndAnnouncesKeyThenGroup)
{
    PrefsFixture f;
    SignalLog emitted(*f.prefs);
    QString seenInSlot;
    // Reads the setting back from inside the slot, which shows that the value is stored before
    // changed() goes out.
    QObject::connect(f.prefs.get(), &Preferences::changed,
                     [&](const QString &) { seenInSlot = f.prefs->value(QStringLiteral("time/format")).toString(); });

    f.prefs->setTimeFormat(9);
    // Exactly two entries: the key, then its group.
    EXPECT_EQ(emitted.log, QStringList({"changed:time/format", "timeDisplay"}));
    EXPECT_EQ(seenInSlot, QStringLiteral("9"));
    EXPECT_EQ(f.stored(QStringLiteral("time/format")).toInt(), 9);
    // The file holds 9, but the getter rejects it and answers the default 0.
    EXPECT_EQ(f.prefs->timeFormat(), 0);
    // 9 still differs from the 0 that is read, so it is written again.
    f.prefs->setTimeFormat(9);
    // Two entries for each of the two writes make four.
    EXPECT_EQ(emitted.log.size(), 4);

    emitted.log.clear();
    f.prefs->setAutosaveMinutes(0);
    f.prefs->setBufferMs(40);
    f.prefs->setReturnOnStop(true);
    f.prefs->setTempFolder(QStringLiteral("/x"));
    f.prefs->setRecentLimit(5);
    // Five setters from five groups give ten entries, each key directly followed by its own group.
    EXPECT_EQ(emitted.log, QStringList({"changed:files/autosaveMinutes", "autosave", "changed:audio/bufferMs",
                                        "audioHardware", "changed:playback/returnOnStop", "playback",
                                        "changed:files/tempFolder", "folders", "changed:files/recentLimit",
                                        "recentFiles"}));
    // Zero minutes must survive the round trip and not turn into the default of 3.
    EXPECT_EQ(f.prefs->autosaveMinutes(), 0);
    EXPECT_TRUE(f.prefs->returnOnStop());

    // A NaN never equals what is stored, so it is written each time.
    emitted.log.clear();
    f.prefs->setPreRoll(std::nan(""));
    f.prefs->setPreRoll(std::nan(""));
    EXPECT_EQ(emitted.log.count(QStringLiteral("playback")), 2);
}

// value(), setValue() and removeValue() take free keys that belong to no group, so changed() is
// the one signal they cause. Writing an equal value or removing an absent key is silent.
TEST(Preferences, GenericValuesAnnounceOnlyTheirKey)
{
    PrefsFixture f;
    SignalLog emitted(*f.prefs);
    const QString key = QStringLiteral("editor/ampScale");
    // The second argument is the answer for a key that is not stored; asking does not store it.
    EXPECT_EQ(f.prefs->value(key, 7).toInt(), 7);
    f.prefs->setValue(key, 2);
    f.prefs->setValue(key, 2);
    f.prefs->removeValue(key);
    f.prefs->removeValue(key);
    // Four calls, two entries: the first write and the first removal. Their repeats change
    // nothing.
    EXPECT_EQ(emitted.log, QStringList({"changed:" + key, "changed:" + key}));

    // Another settings object writing the same file is seen at the next read.
    QSettings other(f.iniPath(), QSettings::IniFormat);
    // The write goes past the Preferences object entirely, so the getter must not answer from a
    // copy of its own.
    other.setValue(QStringLiteral("files/cacheLimitMb"), 99);
    other.sync();
    EXPECT_EQ(f.prefs->cacheLimitMb(), 99);
}

// Panels write their values without reading them first: what the file gives back as text
// must count as unchanged when the same number, flag or text is written again.
TEST(Preferences, GenericValuesReadBackFromTheFileAreUnchanged)
{
    // Started from text on purpose of the comparison: QSettings hands INI values back as strings,
    // so "3" has to be matched with the number 3 and "true" with the flag true.
    PrefsFixture f("[panels]\nint=3\nflag=true\nlevel=-18.5\nshortest=0.1\ntext=Speech\n");
    SignalLog emitted(*f.prefs);
    // For each key, same must pass silently and other must be announced. The shortest row differs
    // by only 2e-16, which an approximate comparison would take for equal, and the text row
    // differs only in case.
    const struct {
        const char *key;
        QVariant same;
        QVariant other;
    } cases[] = {{"panels/int", 3, 4},
                 {"panels/flag", true, false},
                 {"panels/level", -18.5, -18.0},
                 {"panels/shortest", 0.1, 0.1 + 1e-16 * 2},
                 {"panels/text", QStringLiteral("Speech"), QStringLiteral("speech")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        f.prefs->setValue(key, c.same);
        EXPECT_TRUE(emitted.log.isEmpty()) << emitted.log.join(QLatin1Char(' ')).toStdString();
        f.prefs->setValue(key, c.other);
        EXPECT_EQ(emitted.log, QStringList({"changed:" + key}));
        // The new value must also have reached the file in full, including the last digits of the
        // double.
        EXPECT_EQ(f.stored(key).toString(), c.other.toString());
        // The log is emptied so that the next row can again expect silence first.
        emitted.log.clear();
    }
}

// Separates the stored list from the list that is shown. Adding a file cleans its path and puts it
// in front, and recentFiles() filters again while reading, because files can vanish and the key
// can be written directly.
TEST(Preferences, RecentFilesKeepExistingDistinctPathsNewestFirst)
{
    PrefsFixture f;
    QTemporaryDir files;
    // The files must really exist, since entries without a file are not listed.
    const auto make = [&](const char *name) {
        const QString path = files.filePath(QString::fromLatin1(name));
        cv::test::writeFileBytes(path, "x");
        return path;
    };
    const QString a = make("a.wav"), upperA = make("A.wav"), b = make("b.wav");
    const QString gone = files.filePath(QStringLiteral("gone.wav"));

    SignalLog emitted(*f.prefs);
    f.prefs->addRecentFile(a);
    EXPECT_EQ(emitted.log, QStringList({"changed:files/recent", "recentFiles"}));
    f.prefs->addRecentFile(b);
    // On this platform "A.wav" is another file than "a.wav": both stay.
    f.prefs->addRecentFile(upperA);
    // The path cleans up to that of a.wav, so the existing entry moves to the front and no fourth
    // one appears.
    f.prefs->addRecentFile(files.path() + QStringLiteral("/sub/../a.wav"));
    EXPECT_EQ(f.prefs->recentFiles(), QStringList({a, upperA, b}));

    // Entries whose files vanished, duplicates and empty entries are not listed.
    f.prefs->setValue(QStringLiteral("files/recent"), QStringList({gone, b, QString(), b, a}));
    // Of gone, b, empty, b, a only the first b and a remain, in their stored order.
    EXPECT_EQ(f.prefs->recentFiles(), QStringList({b, a}));
    f.prefs->addRecentFile(upperA);
    // Adding drops the missing and the empty entry from the stored list but leaves the second b
    // there; the getter hides it in the next check.
    EXPECT_EQ(f.stored(QStringLiteral("files/recent")).toStringList(), QStringList({upperA, b, b, a}));
    EXPECT_EQ(f.prefs->recentFiles(), QStringList({upperA, b, a}));

    // A limit of 0 does not turn the list off: the file added last is still kept, so one entry
    // remains.
    f.prefs->setRecentLimit(0);
    f.prefs->addRecentFile(b);
    EXPECT_EQ(f.prefs->recentFiles(), QStringList({b}));

    emitted.log.clear();
    f.prefs->clearRecentFiles();
    f.prefs->clearRecentFiles();
    // The second clear finds nothing stored and stays silent, as does adding an empty path below.
    EXPECT_EQ(emitted.log, QStringList({"changed:files/recent", "recentFiles"}));
    EXPECT_TRUE(f.prefs->recentFiles().isEmpty());
    f.prefs->addRecentFile(QString());
    EXPECT_EQ(emitted.log.size(), 2);
}

// The effective folder is the chosen one when it can be created, and otherwise the application's
// own. With no choice made, both getters agree with the functions tempFolder() and cacheFolder().
TEST(Preferences, EffectiveFoldersFallBackWhenTheChoiceCannotBeMade)
{
    PrefsFixture f;
    EXPECT_EQ(f.prefs->effectiveTempFolder(), tempFolder());
    EXPECT_EQ(f.prefs->effectiveCacheFolder(), cacheFolder());

    QTemporaryDir other;
    f.prefs->setTempFolder(other.path() + QStringLiteral("/t/./x/../tmp/"));
    // The path comes back cleaned: "." and "x/.." disappear and so does the trailing slash.
    EXPECT_EQ(f.prefs->effectiveTempFolder(), other.path() + QStringLiteral("/t/tmp"));
    // The folder did not exist before, so it was created along the way.
    EXPECT_TRUE(QFileInfo(other.path() + QStringLiteral("/t/tmp")).isDir());

    // A folder below a plain file can never be made.
    const QString file = other.filePath(QStringLiteral("plain"));
    cv::test::writeFileBytes(file, "x");
    f.prefs->setCacheFolder(file + QStringLiteral("/cache"));
    EXPECT_EQ(f.prefs->effectiveCacheFolder(), cacheFolder());
}

// A workspace name is turned into the hex digits of its UTF-8 bytes. QSettings treats a slash in a
// key as a group separator, so a name holding one could not serve as a key unchanged.
TEST(Preferences, WorkspacesStoredUnderHexKeys)
{
    EXPECT_EQ(workspaceKey(QStringLiteral("A")), QStringLiteral("workspaces/41"));
    // The accented letter takes two bytes, c3 a9; the slash is 2f and x is 78.
    EXPECT_EQ(workspaceKey(QString::fromUtf8("é/x")), QStringLiteral("workspaces/c3a92f78"));

    PrefsFixture f;
    SignalLog emitted(*f.prefs);
    // An empty name is ignored without a signal.
    f.prefs->setWorkspaceState(QString(), "state");
    EXPECT_TRUE(emitted.log.isEmpty());

    // The length is given because the data starts with a zero byte, which would end a plain C
    // string at once.
    const QByteArray state("\x00\x01layout\xff", 9);
    f.prefs->setWorkspaceState(QStringLiteral("Beta"), state);
    f.prefs->setWorkspaceState(QStringLiteral("Beta"), state);
    f.prefs->setWorkspaceState(QStringLiteral("alpha"), "a");
    // Three calls, two announcements: the repeated Beta state is unchanged.
    EXPECT_EQ(emitted.log.count(QStringLiteral("workspaces")), 2);
    EXPECT_EQ(f.prefs->workspaceState(QStringLiteral("Beta")), state);
    // The file holds the state as Base64 text, so the zero and 0xff bytes survive.
    EXPECT_EQ(f.stored(workspaceKey(QStringLiteral("Beta"))).toString(), QString::fromLatin1(state.toBase64()));
    // Sorted without regard to case; plain character order would put Beta before alpha.
    EXPECT_EQ(f.prefs->workspaces(), QStringList({"alpha", "Beta"}));

    f.prefs->setCurrentWorkspace(QStringLiteral("Beta"));
    emitted.log.clear();
    f.prefs->removeWorkspace(QStringLiteral("Beta"));
    // Removing the current workspace also clears workspace/current, but no signal reports that
    // second change.
    EXPECT_EQ(emitted.log, QStringList({"changed:" + workspaceKey(QStringLiteral("Beta")), "workspaces"}));
    EXPECT_TRUE(f.prefs->currentWorkspace().isEmpty());
    EXPECT_FALSE(f.stored(QStringLiteral("workspace/current")).isValid());
    EXPECT_TRUE(f.prefs->workspaceState(QStringLiteral("Beta")).isEmpty());
    f.prefs->removeWorkspace(QStringLiteral("Beta"));
    // Still the two entries from the first removal; removing an unknown workspace is silent.
    EXPECT_EQ(emitted.log.size(), 2);
}
