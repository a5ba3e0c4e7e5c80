#include "services/Session.h"

#include "model/SessionFile.h"
#include "services/AppFolders.h"
#include "services/RecoveryLocks.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"

#include "SessionFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>
#include <QUuid>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;

namespace {

constexpr float kGain = 0.5f;
const model::FrameRange kGainRange{100, 1000};
const model::FrameRange kReplaced{2000, 300};

// What the child's edits leave in channel c at a frame of the 4800-frame ramp file.
float editedSample(int c, core::Frames frame)
{
    if (frame >= kReplaced.start && frame < kReplaced.start + kReplaced.length)
        return 0.125f * float(c + 1);
    const float ramp = float(cv::test::rampSample(c, frame)) / 32768.0f;
    return frame >= kGainRange.start && frame < kGainRange.start + kGainRange.length ? ramp * kGain : ramp;
}

// A document's audio replaced over a range by a new temporary block.
void replaceWithTempBlock(Session &s, WaveItem *item)
{
    core::AudioBuffer buffer(2, kReplaced.length);
    for (int c = 0; c < 2; ++c)
        std::fill(buffer.channel(c), buffer.channel(c) + buffer.frames, 0.125f * float(c + 1));
    const core::Id block = s.blockStore()->writeBufferBlock(buffer, 48000);
    ASSERT_NE(block, 0u);
    ASSERT_TRUE(item->document()->replaceWithBlock(kReplaced, s.blockStore()->info(block),
                                                   model::WaveDocument::AllChannels, QStringLiteral("Edit")));
    s.blockStore()->remove(block);
}

bool waitForFile(const QString &path, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path) && timer.elapsed() < ms)
        QThread::msleep(10);
    return QFileInfo::exists(path);
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(cv::test::readFileBytes(path)).object();
}

// Runs one disabled case of this program in a process of its own, with the fixture's
// folders and the extra environment, until it writes "ready" into the work folder; then
// kills it (SIGKILL), so nothing of it is cleaned up.
void runChildUntilKilled(const SessionFixture &f, const char *filter, const QList<QPair<QString, QString>> &extra = {})
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WAVELARK_SETTINGS_DIR"), f.data.path());
    env.insert(QStringLiteral("WL_RECOVERY_WORK"), f.work.path());
    for (const auto &[name, value] : extra)
        env.insert(name, value);
    // A shard's share of the cases would leave the child's one case out.
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=%1").arg(QLatin1String(filter))});
    ASSERT_TRUE(waitForFile(f.file(QStringLiteral("ready")), 60000)) << child.readAll().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
}

void waitToBeKilled(const QString &work)
{
    cv::test::writeFileBytes(work + QStringLiteral("/ready"), "ready");
    for (;;)
        QThread::sleep(1);
}

// The largest magnitude of every channel, as sox's "Maximum amplitude" gives it.
float peakOf(const core::AudioBuffer &buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.channels; ++c)
        for (core::Frames f = 0; f < buffer.frames; ++f)
            peak = std::max(peak, std::abs(buffer.channel(c)[f]));
    return peak;
}

double soxMaximumAmplitude(const QString &path)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"), {path, QStringLiteral("-n"), QStringLiteral("stat")});
    EXPECT_TRUE(sox.waitForFinished(60000));
    const QString report = QString::fromUtf8(sox.readAllStandardError());
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Maximum amplitude:")))
            return line.section(QLatin1Char(':'), 1).trimmed().toDouble();
    }
    ADD_FAILURE() << report.toStdString();
    return -1.0;
}

} // namespace

// Run by the test below in a process of its own, which it then kills: a modified audio
// file (gain, a temporary block, a marker, a rack) and a modified, never saved session.
TEST(RecoveryChild, DISABLED_HoldsModifiedItems)
{
    const QString work = qEnvironmentVariable("WL_RECOVERY_WORK");
    if (work.isEmpty())
        GTEST_SKIP() << "run by Recovery.KilledProcessLeavesItsWorkToRecover";
    Session s;
    OpenItem *opened = nullptr;
    ASSERT_TRUE(s.open(work + QStringLiteral("/take.wav"), &opened).ok);
    auto *wave = qobject_cast<WaveItem *>(opened);
    ASSERT_TRUE(wave->document()->amplify(kGainRange, kGain, model::WaveDocument::AllChannels));
    replaceWithTempBlock(s, wave);
    model::Marker marker;
    marker.start = 42;
    marker.name = QStringLiteral("kept");
    wave->document()->addMarker(marker);
    model::EffectRack rack;
    rack.inputGainDb = -3.0;
    wave->setRack(rack);
    SessionItem *mix = nullptr;
    ASSERT_TRUE(s.newSession(NewSessionSettings{}, &mix).ok);
    mix->session()->setTempo(101.0, 7, 8);
    const OpResult saved = s.autosaveNow();
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    waitToBeKilled(work);
}

TEST(Recovery, KilledProcessLeavesItsWorkToRecover)
{
    SessionFixture f;
    const QString take = f.wav(QStringLiteral("take.wav"));
    runChildUntilKilled(f, "RecoveryChild.DISABLED_HoldsModifiedItems");
    if (HasFatalFailure())
        return;
    // A session started now must spare the killed process's temporary audio.
    f.session = std::make_unique<Session>();
    Session &s = *f.session;
    QList<RecoveryEntry> entries = scanRecovery();
    ASSERT_EQ(entries.size(), 2);
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.session < b.session; });
    const RecoveryEntry wave = entries[0];
    const RecoveryEntry mix = entries[1];
    EXPECT_EQ(wave.path, take);
    EXPECT_EQ(wave.name, QStringLiteral("take.wav"));
    EXPECT_EQ(mix.name, QStringLiteral("Untitled Session 1"));
    const QByteArray snapshotText = cv::test::readFileBytes(wave.snapshotPath);
    QString tempBlock;
    for (const QJsonValue &block : readJson(wave.snapshotPath).value(QStringLiteral("blocks")).toArray()) {
        if (block.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("temp"))
            tempBlock = block.toObject().value(QStringLiteral("path")).toString();
    }
    ASSERT_TRUE(QFileInfo(tempBlock).isFile()) << tempBlock.toStdString();

    // A snapshot whose document does not read is refused before any file is taken over.
    QJsonObject broken = readJson(wave.snapshotPath);
    broken.insert(QStringLiteral("document"), QStringLiteral("{\"format\": \"cvaudio-wave\", "));
    cv::test::writeFileBytes(wave.snapshotPath, QJsonDocument(broken).toJson());
    const OpResult unread = s.recover(wave);
    EXPECT_FALSE(unread.ok);
    EXPECT_TRUE(unread.message.startsWith(QStringLiteral("The recovery file cannot be read: Line "))) << unread.message.toStdString();
    EXPECT_TRUE(QFileInfo(tempBlock).isFile());
    cv::test::writeFileBytes(wave.snapshotPath, snapshotText);

    // Without room for the new snapshot nothing is given up: the taken file goes back.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = limit;
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const OpResult full = s.recover(wave);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(full.ok);
    EXPECT_TRUE(s.items().isEmpty());
    EXPECT_TRUE(QFileInfo(tempBlock).isFile());
    EXPECT_TRUE(QFileInfo(wave.snapshotPath).isFile());
    EXPECT_TRUE(QFileInfo(lockPath(wave.id)).isFile());
    EXPECT_EQ(scanRecovery().size(), 2);

    // Recovered for real: every edit is back, as modified items.
    OpenItem *recovered = nullptr;
    const OpResult result = s.recover(wave, &recovered);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(result.message.isEmpty());
    auto *audio = qobject_cast<WaveItem *>(recovered);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->filePath(), take);
    EXPECT_TRUE(audio->isModified());
    EXPECT_EQ(audio->document()->historyTexts(), QStringList{QStringLiteral("Recovered")});
    const core::AudioBuffer samples = f.samples(audio);
    ASSERT_EQ(samples.frames, 4800);
    int wrong = 0;
    for (int c = 0; c < 2; ++c)
        for (core::Frames frame = 0; frame < 4800; ++frame)
            wrong += samples.channel(c)[frame] != editedSample(c, frame);
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(audio->document()->data()->markers.size(), 1);
    EXPECT_EQ(audio->document()->data()->markers.front().name, QStringLiteral("kept"));
    EXPECT_EQ(audio->rack().inputGainDb, -3.0);
    EXPECT_FALSE(QFileInfo::exists(wave.snapshotPath));
    EXPECT_FALSE(QFileInfo::exists(lockPath(wave.id)));
    EXPECT_TRUE(QFileInfo::exists(recoveryPath(audio->id(), false)));

    OpenItem *session = nullptr;
    ASSERT_TRUE(s.recover(mix, &session).ok);
    auto *recoveredMix = qobject_cast<SessionItem *>(session);
    ASSERT_NE(recoveredMix, nullptr);
    EXPECT_TRUE(recoveredMix->filePath().isEmpty());
    EXPECT_EQ(recoveredMix->displayName(), QStringLiteral("Untitled Session 1"));
    EXPECT_TRUE(recoveredMix->isModified());
    EXPECT_EQ(recoveredMix->session()->data()->settings.tempo.front().bpm, 101.0);
    EXPECT_EQ(recoveredMix->session()->data()->settings.tempo.front().beatsPerBar, 7);
    EXPECT_TRUE(scanRecovery().isEmpty());

    // The recovered audio outlives the killed process's folder, which the next start frees.
    s.close(recovered);
    s.close(session);
    f.session.reset();
    f.session = std::make_unique<Session>();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(tempBlock).absolutePath()));
}

// Run by the test below: t1.wav pasted whole into a new file "ns2", autosaved, then
// t1.wav written over in the way WL_RECOVERY_MOVE names while ns2 stays as it was.
TEST(RecoveryChild, DISABLED_PastesAndWritesOverTheSource)
{
    const QString work = qEnvironmentVariable("WL_RECOVERY_WORK");
    const QString move = qEnvironmentVariable("WL_RECOVERY_MOVE");
    if (work.isEmpty())
        GTEST_SKIP() << "run by Recovery.PastedAudioOutlivesTheSourcesOverwrite";
    Session s;
    const auto finish = [&s](int id) {
        ASSERT_NE(id, 0) << s.lastResult().message.toStdString();
        const OpResult done = s.waitFor(id, 60000);
        ASSERT_TRUE(done.ok) << done.message.toStdString();
    };
    OpenItem *opened = nullptr;
    ASSERT_TRUE(s.open(work + QStringLiteral("/t1.wav"), &opened).ok);
    auto *t1 = qobject_cast<WaveItem *>(opened);
    t1->selection()->setRange({0, t1->document()->length()});
    ASSERT_TRUE(s.waveEditor()->copy(t1).ok);
    OpenItem *made = nullptr;
    ASSERT_TRUE(s.newFile(NewFileSettings{QStringLiteral("ns2"), 48000, 1, 16, false}, &made).ok);
    ASSERT_TRUE(s.waveEditor()->paste(qobject_cast<WaveItem *>(made)).ok);
    ASSERT_TRUE(s.autosaveNow().ok);

    const QString other = work + QStringLiteral("/other.wav");
    if (move == QLatin1String("save")) {
        ASSERT_TRUE(s.waveEditor()->silence(t1).ok);
        finish(s.save(t1));
    } else if (move == QLatin1String("export")) {
        ASSERT_TRUE(s.close(t1).ok);
        ASSERT_TRUE(s.open(other, &opened).ok);
        finish(s.exportAs(qobject_cast<WaveItem *>(opened), work + QStringLiteral("/t1.wav"), media::ExportSpec()));
    } else if (move == QLatin1String("markers")) {
        ASSERT_TRUE(s.close(t1).ok);
        ASSERT_TRUE(s.open(other, &opened).ok);
        auto *marked = qobject_cast<WaveItem *>(opened);
        model::Marker marker;
        marker.length = marked->document()->length();
        marker.name = QStringLiteral("whole");
        marked->document()->addMarker(marker);
        MarkerExportSpec spec;
        spec.folder = work;
        spec.nameTemplate = QStringLiteral("t1");
        spec.overwrite = true;
        finish(s.exportMarkers(marked, spec));
    }
    // What the window's event loop does between the move and the crash.
    QCoreApplication::processEvents();
    waitToBeKilled(work);
}

// Audio pasted from a file that is then written over (by a save, an export or a marker
// export) lives on in a preserved copy; a crash must not lose it. The snapshot of the
// untouched paste names the copy, the next start keeps the ended run's folder that holds
// it, and the recovery is the tone. A source that another program changes after the crash
// is said, not read as other audio.
TEST(Recovery, PastedAudioOutlivesTheSourcesOverwrite)
{
    if (!cv::test::haveProgram("sox"))
        GTEST_SKIP() << "sox makes the tone";
    const struct {
        const char *move;
        bool changedAfterCrash;
    } cases[] = {{"save", false}, {"export", false}, {"markers", false}, {"none", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.move);
        SessionFixture f;
        const QString t1 = f.file(QStringLiteral("t1.wav"));
        // 1 kHz at 48 kHz: frame 12 of every 48 is the crest, 0.25 exactly in 16 bits.
        cv::test::runProgram(QStringLiteral("sox"), {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
                                                     QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("1"),
                                                     QStringLiteral("-b"), QStringLiteral("16"), t1,
                                                     QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("sine"),
                                                     QStringLiteral("1000"), QStringLiteral("vol"), QStringLiteral("0.25")});
        const double tonePeak = soxMaximumAmplitude(t1);
        ASSERT_DOUBLE_EQ(tonePeak, 0.25);
        const core::AudioBuffer tone = cv::test::readFile(t1);
        ASSERT_EQ(tone.frames, 48000);
        f.wav(QStringLiteral("other.wav"), 1, 48000, 48000, 5);

        runChildUntilKilled(f, "RecoveryChild.DISABLED_PastesAndWritesOverTheSource",
                            {{QStringLiteral("WL_RECOVERY_MOVE"), QString::fromLatin1(c.move)}});
        if (HasFatalFailure())
            return;
        if (c.changedAfterCrash) {
            // Another program writes other audio of the same length and format over it.
            cv::test::runProgram(QStringLiteral("sox"),
                                 {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                  QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                  t1, QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("sine"),
                                  QStringLiteral("500"), QStringLiteral("vol"), QStringLiteral("0.5")});
        } else {
            EXPECT_NE(soxMaximumAmplitude(t1), tonePeak) << "the tone was not written over";
        }

        f.session = std::make_unique<Session>(); // the next start, over the same folders
        const QList<RecoveryEntry> entries = scanRecovery();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].name, QStringLiteral("ns2"));
        EXPECT_TRUE(entries[0].path.isEmpty());
        OpenItem *recovered = nullptr;
        const OpResult result = f.session->recover(entries[0], &recovered);
        ASSERT_TRUE(result.ok) << result.message.toStdString();
        const core::AudioBuffer samples = f.samples(qobject_cast<WaveItem *>(recovered));
        ASSERT_EQ(samples.frames, tone.frames);
        const float peak = peakOf(samples);
        if (c.changedAfterCrash) {
            EXPECT_EQ(result.message, QStringLiteral("Some of the audio could not be recovered and is silent now:\n"
                                                     "\"%1\" has changed since the edits were made.")
                                          .arg(t1));
            EXPECT_EQ(peak, 0.0f) << "the changed file's audio came back as the pasted audio";
        } else {
            EXPECT_EQ(result.message, QString());
            EXPECT_EQ(peak, float(tonePeak)) << "recovered peak " << peak;
            int wrong = 0;
            for (core::Frames i = 0; i < tone.frames; ++i)
                wrong += samples.channel(0)[i] != tone.channel(0)[i];
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(Recovery, SnapshotsFollowTheItemsState)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("a.wav")));
    QSignalSpy autosaved(&s, &Session::autosaved);
    const QString snapshot = recoveryPath(item->id(), false);

    EXPECT_TRUE(s.autosaveNow().ok);
    EXPECT_FALSE(QFileInfo::exists(snapshot)); // not modified
    replaceWithTempBlock(s, item);
    const core::Id block = model::blocksOf(item->document()->data()->lanes).back();
    const QString blockFile = s.blockStore()->info(block).path;
    EXPECT_TRUE(s.autosaveNow().ok);
    EXPECT_EQ(autosaved.size(), 1);
    EXPECT_EQ(autosaved[0][1].toString(), snapshot);
    EXPECT_EQ(readJson(snapshot).value(QStringLiteral("format")).toString(), QStringLiteral("cvaudio-wave-recovery"));
    EXPECT_TRUE(s.autosaveNow().ok);
    EXPECT_EQ(autosaved.size(), 1); // same revision: not written again

    // Audio that moved to another file (as a save over its source moves it) is written
    // again under the same revision: by the next tick, or at once when the loop turns.
    const core::Id fileBlock = s.blockStore()->blockForFile(item->filePath());
    const auto namesFile = [&](const QString &path) {
        const QJsonArray blocks = readJson(snapshot).value(QStringLiteral("blocks")).toArray();
        return std::any_of(blocks.begin(), blocks.end(), [&](const QJsonValue &block) {
            return block.toObject().value(QStringLiteral("path")).toString() == path;
        });
    };
    for (const bool byTick : {true, false}) {
        SCOPED_TRACE(byTick ? "next tick" : "at once");
        const QString copy = s.blockStore()->newBlockPath(QStringLiteral(".orig.wav"));
        ASSERT_TRUE(QFile::copy(item->filePath(), copy));
        const qsizetype written = autosaved.size();
        ASSERT_TRUE(s.blockStore()->relocate(fileBlock, copy, true));
        if (byTick)
            EXPECT_TRUE(s.autosaveNow().ok);
        else
            QCoreApplication::processEvents();
        EXPECT_EQ(autosaved.size(), written + 1);
        EXPECT_TRUE(namesFile(copy));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.autosaveNow().ok);
    EXPECT_EQ(autosaved.size(), 3) << "written once per move";

    // The snapshot holds its blocks after the document dropped them.
    item->document()->undo();
    item->document()->clearHistory();
    EXPECT_TRUE(s.blockStore()->contains(block));
    EXPECT_TRUE(QFileInfo::exists(blockFile));
    // Back to the saved state: the next tick drops the snapshot and its hold.
    EXPECT_FALSE(item->isModified());
    EXPECT_TRUE(s.autosaveNow().ok);
    EXPECT_FALSE(QFileInfo::exists(snapshot));
    EXPECT_FALSE(s.blockStore()->contains(block));
    EXPECT_FALSE(QFileInfo::exists(blockFile));
    EXPECT_TRUE(QFileInfo::exists(lockPath(item->id())));

    // Saving drops the snapshot; closing drops the lock.
    item->document()->amplify({0, 10}, 0.5, model::WaveDocument::AllChannels);
    EXPECT_TRUE(s.autosaveNow().ok);
    EXPECT_TRUE(QFileInfo::exists(snapshot));
    EXPECT_TRUE(f.finish(s.save(item)).ok);
    EXPECT_FALSE(QFileInfo::exists(snapshot));
    const QString lock = lockPath(item->id());
    EXPECT_TRUE(s.close(item).ok);
    EXPECT_FALSE(QFileInfo::exists(lock));
}

TEST(Recovery, EntriesThatCannotBeRecovered)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("a.wav")));
    const auto entryFor = [](const QString &id, int session, const QString &name, const QString &path = QString()) {
        RecoveryEntry entry;
        entry.id = id;
        entry.session = session;
        entry.name = name;
        entry.path = path;
        entry.snapshotPath = recoveryPath(id, session != 0);
        return entry;
    };
    cv::test::writeFileBytes(recoveryPath(QStringLiteral("plain"), false),
                             "{\"format\": \"cvaudio-wave\", \"version\": 1}");
    cv::test::writeFileBytes(recoveryPath(QStringLiteral("notjson"), false), "garbage");
    RecoveryEntry outside = entryFor(QStringLiteral("x"), 0, QString());
    outside.snapshotPath = f.file(QStringLiteral("a.wav"));
    struct Case {
        RecoveryEntry entry;
        QString message;
    };
    const Case cases[] = {
        {entryFor(QStringLiteral("gone"), 0, QString()), QStringLiteral("The recovery file is gone.")},
        {entryFor(QStringLiteral("plain"), 0, QString()), QStringLiteral("The recovery file cannot be read.")},
        {entryFor(QStringLiteral("notjson"), 0, QString()), QStringLiteral("The recovery file cannot be read.")},
        {outside, QStringLiteral("The recovery file cannot be read.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry.id.toStdString());
        EXPECT_EQ(s.recover(c.entry).message, c.message);
    }
    EXPECT_TRUE(QFileInfo::exists(f.file(QStringLiteral("a.wav"))));
    EXPECT_EQ(s.items().size(), 1);

    // A snapshot whose temporary audio is gone comes back silent there, and while its file
    // is open in another item it comes back untitled under the entry's name.
    replaceWithTempBlock(s, item);
    ASSERT_TRUE(s.autosaveNow().ok);
    QJsonObject snapshot = readJson(recoveryPath(item->id(), false));
    QJsonArray blocks = snapshot.value(QStringLiteral("blocks")).toArray();
    QString lost;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        QJsonObject block = blocks[i].toObject();
        if (block.value(QStringLiteral("kind")).toString() == QLatin1String("temp")) {
            lost = f.file(QStringLiteral("lost.cvblk"));
            block.insert(QStringLiteral("path"), lost);
            blocks[i] = block;
        }
    }
    snapshot.insert(QStringLiteral("blocks"), blocks);
    cv::test::writeFileBytes(recoveryPath(QStringLiteral("copy"), false), QJsonDocument(snapshot).toJson());
    OpenItem *recovered = nullptr;
    const OpResult result = s.recover(entryFor(QStringLiteral("copy"), 0, QStringLiteral("take"), item->filePath()), &recovered);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("Some of the audio could not be recovered and is silent now:\n"
                                             "The audio \"%1\" is gone.").arg(lost));
    EXPECT_EQ(recovered->displayName(), QStringLiteral("take"));
    EXPECT_TRUE(recovered->filePath().isEmpty());
    EXPECT_EQ(f.samples(qobject_cast<WaveItem *>(recovered)).channel(1)[kReplaced.start + 5], 0.0f);

    // Sessions and audio without names get names of their own.
    cv::test::writeFileBytes(recoveryPath(QStringLiteral("mix"), true),
                             model::sessionToJson(model::newSessionData(model::SessionSettings{}, 1), QString(), 0));
    cv::test::writeFileBytes(recoveryPath(QStringLiteral("wave"), false), QJsonDocument(snapshot).toJson());
    ASSERT_TRUE(s.recover(entryFor(QStringLiteral("mix"), 1, QString()), &recovered).ok);
    EXPECT_EQ(recovered->displayName(), QStringLiteral("Recovered Session"));
    ASSERT_TRUE(s.recover(entryFor(QStringLiteral("wave"), 0, QString()), &recovered).ok);
    EXPECT_EQ(recovered->displayName(), QStringLiteral("Recovered Audio"));
}

namespace {

// Autosave switched off for one run leaves the stored preference alone, and stays off
// when the preferences are applied or changed afterwards.
TEST(Recovery, AutosaveOffForOneRunWritesNoSetting)
{
    SessionFixture f;
    Session &s = *f.session;
    EXPECT_TRUE(s.isAutosaveScheduled()) << "3 minutes by default";
    s.disableAutosave();
    EXPECT_FALSE(s.isAutosaveScheduled());
    s.applyPreferences();
    EXPECT_FALSE(s.isAutosaveScheduled());
    s.preferences()->sync();
    const QString settings = QDir(f.data.path()).filePath(QStringLiteral("settings.ini"));
    EXPECT_FALSE(test::readFileBytes(settings).contains("autosaveMinutes"));
    s.preferences()->setAutosaveMinutes(5);
    EXPECT_FALSE(s.isAutosaveScheduled()) << "a changed interval does not turn it back on";

    Session next;
    EXPECT_TRUE(next.isAutosaveScheduled()) << "the next run autosaves again";
}

// Discarding the recovery of an untitled session also frees what it wrote into the data
// folder, which nothing can name afterwards; an entry that is no item's cannot reach out.
TEST(Recovery, DiscardingAnUntitledSessionFreesItsMedia)
{
    SessionFixture f;
    Session &s = *f.session;
    RecoveryEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.session = 1;
    const QString folder = SessionItem::unsavedMediaFolder(entry.id);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(test::writeFileBytes(QDir(folder).filePath(QStringLiteral("Song Bounce.wav")), "RIFF"));
    s.discardRecovery(entry);
    EXPECT_FALSE(QFileInfo::exists(folder));

    const QString precious = f.file(QStringLiteral("keep/take.wav"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(precious).absolutePath()));
    ASSERT_TRUE(test::writeFileBytes(precious, "RIFF"));
    RecoveryEntry crafted;
    crafted.session = 1;
    const QDir unsaved = QFileInfo(SessionItem::unsavedMediaFolder(QStringLiteral("x"))).absolutePath();
    crafted.id = unsaved.relativeFilePath(QFileInfo(precious).absolutePath());
    s.discardRecovery(crafted);
    EXPECT_TRUE(QFileInfo(precious).isFile());
}

} // namespace
