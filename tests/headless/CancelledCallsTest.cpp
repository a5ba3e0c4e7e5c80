// A cancelled call that puts several results in place (files written over, new files, items
// saved): a cancel that comes before the first of them stops it and changes nothing; once one
// is in place the cancel is too late, and the call runs to its end and answers with everything
// done. Never some results in place and the others not.

#include "HeadlessTestSupport.h"

#include "model/WaveDocument.h"
#include "services/JobQueue.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/stat.h>

using namespace cv;

namespace {

ino_t nodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The visible files of a folder: what a run over files has put in place (its side files are hidden).
int visibleFiles(const QString &folder)
{
    return int(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
}

class CancelledCalls : public test::HeadlessFixture
{
protected:
    // A stereo float sine: half a second for the first file, a minute (23 MB) for the second,
    // so that a cancel once the first is in place comes while the second is being written.
    QString sineFile(const QString &name, double seconds)
    {
        const std::vector<float> tone = test::sine(1000.0, 48000, int64_t(seconds * 48000), -20.0);
        const QString path = filePath(name);
        EXPECT_TRUE(test::writeFloatWav(path, {tone, tone}, 48000));
        return path;
    }
};

// When the cancel comes: while the call's jobs wait behind other work, so before any of its
// work; once the first result is in place; once every result is, before the call answers.
enum class Moment { Queued, Between, After };

// One call and how to read its results on the disk.
struct CallCase {
    const char *name;
    QString tool;
    QJsonObject args;
    std::function<int()> placed; // how many results are in place
    int total = 0;
    std::function<void(bool done)> check; // what else the call leaves, done or cancelled
};

} // namespace

TEST_F(CancelledCalls, ACancelAfterTheFirstCommitIsTooLate)
{
    const struct {
        Moment moment;
        const char *name;
    } moments[] = {{Moment::Queued, "before any commit"}, {Moment::Between, "between the commits"},
                   {Moment::After, "after the last commit"}};
    const QString shortFile = sineFile(QStringLiteral("a.wav"), 0.5);
    const QString longFile = sineFile(QStringLiteral("b.wav"), 60.0);

    // Each case is made anew for each moment: its files open, edited and unsaved, or its
    // output folder empty.
    // Save all over two edited files, or over an edited session (saved at once, before the
    // files' jobs) and the long file.
    const auto saveAll = [&](bool withSession) {
        ok("close", "{\"all\": true, \"discard\": true}");
        QStringList saved;
        if (withSession) {
            saved.append(filePath(QStringLiteral("Song.cvaudio")));
            ok("new_session", "{\"tracks\": 1}");
            ok("save", QJsonObject{{"path", saved.back()}, {"overwrite", true}});
            ok("tracks", "{\"action\": \"add\"}");
        }
        // Copies of the sources, so that each run saves files as they were made.
        const QStringList names = withSession ? QStringList{"b"} : QStringList{"a", "b"};
        for (const QString &name : names) {
            saved.append(filePath(name + QStringLiteral("-saved.wav")));
            QFile::remove(saved.back());
            EXPECT_TRUE(QFile::copy(filePath(name + QStringLiteral(".wav")), saved.back()));
            ok("open_file", QJsonObject{{"path", saved.back()}});
            ok("edit", "{\"op\": \"gain\", \"gain_db\": -6}");
        }
        QList<ino_t> before;
        for (const QString &path : std::as_const(saved))
            before.append(nodeOf(path));
        return CallCase{withSession ? "save all of a session and a file" : "save all of two files", "save",
                        test::jsonObject("{\"all\": true}"),
                        [=] {
                            int replaced = 0;
                            for (int i = 0; i < saved.size(); ++i)
                                replaced += nodeOf(saved[i]) != before[i] ? 1 : 0;
                            return replaced;
                        },
                        int(saved.size()), [this](bool done) {
                            for (services::OpenItem *item : services().items()) {
                                SCOPED_TRACE(item->displayName().toStdString());
                                EXPECT_EQ(item->isModified(), !done);
                            }
                            for (services::WaveItem *item : services().waveItems()) {
                                if (!done) {
                                    EXPECT_EQ(item->document()->undoText(), "Gain");
                                }
                            }
                        }};
    };
    const std::function<CallCase(int)> cases[] = {
        [&](int) { return saveAll(false); },
        [&](int) { return saveAll(true); },
        [&](int run) {
            const QString folder = filePath(QStringLiteral("batch-%1").arg(run));
            QDir().mkpath(folder);
            // One file after the other, in the order given.
            return CallCase{"batch_process", "batch_process",
                            QJsonObject{{"files", QJsonArray{shortFile, longFile}}, {"folder", folder},
                                        {"stop_on_error", true},
                                        {"effects", QJsonArray{QJsonObject{{"effect", "amplify"},
                                                                           {"params", QJsonObject{{"gain", -3}}}}}}},
                            [folder] { return visibleFiles(folder); }, 2, {}};
        },
        [&](int run) {
            const QString folder = filePath(QStringLiteral("match-%1").arg(run));
            QDir().mkpath(folder);
            return CallCase{"match_loudness", "match_loudness",
                            QJsonObject{{"files", QJsonArray{shortFile, longFile}}, {"folder", folder}},
                            [folder] { return visibleFiles(folder); }, 2, {}};
        },
        [&](int run) {
            const QString folder = filePath(QStringLiteral("ranges-%1").arg(run));
            QDir().mkpath(folder);
            ok("close", "{\"all\": true, \"discard\": true}");
            ok("open_file", QJsonObject{{"path", longFile}});
            ok("markers", "{\"action\": \"add\", \"markers\": [{\"name\": \"a\", \"start\": 0, \"end\": 24000}, "
                          "{\"name\": \"b\", \"start\": 48000, \"end\": 2880000}]}");
            return CallCase{"markers export_ranges", "markers",
                            QJsonObject{{"action", "export_ranges"}, {"folder", folder}},
                            [folder] { return visibleFiles(folder); }, 2, {}};
        },
    };

    int run = 0;
    for (const auto &make : cases) {
        for (const auto &[moment, momentName] : moments) {
            const CallCase c = make(++run);
            SCOPED_TRACE(std::string(c.name) + ", cancelled " + momentName);
            ASSERT_EQ(c.placed(), 0);
            services::JobQueue *queue = services().jobQueue();

            // Work ahead of the call on the one thread its jobs run on holds them queued.
            std::atomic<bool> release{moment != Moment::Queued};
            if (moment == Moment::Queued) {
                queue->start(QStringLiteral("Ahead"), [&release](services::JobContext &) {
                    while (!release.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return services::JobResult::success();
                });
            }
            int placedAtCancel = -1;
            const auto cancel = [&] {
                if (placedAtCancel >= 0)
                    return;
                placedAtCancel = c.placed();
                session().cancelCall();
                release.store(true);
            };
            QTimer poll;
            poll.setTimerType(Qt::PreciseTimer);
            poll.setInterval(1);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (moment == Moment::Between && c.placed() >= 1)
                    cancel();
            });
            // At the first turn of the event loop inside the call.
            if (moment == Moment::Queued)
                QTimer::singleShot(0, cancel);
            const QMetaObject::Connection finished =
                QObject::connect(queue, &services::JobQueue::jobFinished, [&](int, const services::JobResult &) {
                    if (moment == Moment::After && c.placed() == c.total)
                        cancel();
                });
            poll.start();
            session().beginCall();
            const headless::HeadlessSession::Result result = session().call(c.tool, c.args);
            poll.stop();
            QObject::disconnect(finished);
            release.store(true);
            services().jobQueue()->waitForIdle(-1);

            ASSERT_GE(placedAtCancel, 0) << "the call ended before the cancel came";
            std::printf("%s, cancelled %s: %d of %d in place at the cancel\n", c.name, momentName, placedAtCancel,
                        c.total);
            const bool done = moment != Moment::Queued;
            EXPECT_EQ(result.ok(), done) << result.message.toStdString();
            EXPECT_EQ(session().cancelRequested(), !done);
            EXPECT_EQ(c.placed(), done ? c.total : 0);
            if (!done) {
                EXPECT_EQ(result.message, "The operation was cancelled.");
            }
            if (c.check)
                c.check(done);
        }
    }
}

// A call of several undo steps on an open file (a favorite, one undo step per step; a batch,
// one for all) cancelled before its end: it takes back every step it made and gets no answer,
// leaving the file's audio, its history (the redo step too) and its modified state as they
// were. Cancelled when its first job starts, once a step is in place, once every step is; let
// run, it answers with its steps in place. The cancel comes as a client's does, through the
// event loop.
TEST_F(CancelledCalls, ACancelBeforeTheEndTakesBackEveryStep)
{
    ok("favorites", R"({"action": "save", "name": "Four", "steps": [
        {"rack": [{"effect": "amplify", "params": {"gain": -3}}]}, {"op": "reverse"},
        {"rack": [{"effect": "compressor"}]}, {"op": "invert"}]})");
    const QString file = sineFile(QStringLiteral("tone.wav"), 2.0);
    const struct {
        const char *name;
        const char *tool;
        const char *args;
        QStringList steps; // the undo steps a run that is let finish adds
    } calls[] = {
        {"favorite", "favorites", R"({"action": "run", "name": "Four"})",
         {"Effects Rack", "Reverse", "Effects Rack", "Invert"}},
        {"batch", "batch", R"({"calls": [
            {"tool": "apply_rack", "arguments": {"effects": [{"effect": "amplify", "params": {"gain": -3}}]}},
            {"tool": "edit", "arguments": {"op": "reverse"}},
            {"tool": "apply_rack", "arguments": {"effects": [{"effect": "compressor"}]}},
            {"tool": "edit", "arguments": {"op": "invert"}}]})",
         {"Batch"}},
    };
    // The cancel comes when the first job starts, or once this many steps are in the document.
    const struct {
        const char *name;
        int commits; // -1: at the first job's start; 0: never
    } moments[] = {{"when its first job starts", -1}, {"between its steps", 1}, {"after its last step", 4},
                   {"never", 0}};

    for (const auto &c : calls) {
        for (const auto &moment : moments) {
            SCOPED_TRACE(std::string(c.name) + ", cancelled " + moment.name);
            ok("close", "{\"all\": true, \"discard\": true}");
            ok("open_file", QJsonObject{{"path", file}});
            // A history to come back to: a step to redo, the file as on disk.
            ok("edit", "{\"op\": \"silence\", \"range\": [0, 4800]}");
            ok("undo");
            services::WaveItem *item = services().waveItems().value(0);
            ASSERT_NE(item, nullptr);
            model::WaveDocument *document = item->document();
            const auto audio = document->data();
            const QStringList history = document->historyTexts();
            const int index = document->historyIndex();
            ASSERT_EQ(document->redoText(), "Silence");

            int commits = 0;
            int atCancel = -1;
            QObject context;
            const auto cancelLater = [&] {
                if (atCancel >= 0)
                    return;
                atCancel = commits;
                QMetaObject::invokeMethod(&context, [this] { session().cancelCall(); }, Qt::QueuedConnection);
            };
            QObject::connect(services().jobQueue(), &services::JobQueue::jobStarted, &context, [&] {
                if (moment.commits < 0)
                    cancelLater();
            });
            QObject::connect(document, &model::WaveDocument::changed, &context, [&] {
                if (++commits == moment.commits)
                    cancelLater();
            });
            session().beginCall();
            const headless::HeadlessSession::Result result = call(c.tool, c.args);
            services().jobQueue()->waitForIdle(-1);
            QCoreApplication::processEvents();
            const bool cancelled = moment.commits != 0;
            std::printf("%s cancelled %s: %d steps in place at the cancel, %s\n", c.name, moment.name, atCancel,
                        result.ok() ? "answered" : "cancelled");
            if (cancelled) {
                ASSERT_GE(atCancel, 0) << "the call ended before the cancel came";
                // Not sent: a cancelled call that failed gets no answer.
                EXPECT_FALSE(result.ok());
                EXPECT_TRUE(result.message.endsWith("The operation was cancelled.")) << result.message.toStdString();
                EXPECT_TRUE(session().cancelRequested());
                EXPECT_TRUE(document->data() == audio) << "the audio changed";
                EXPECT_EQ(document->historyTexts(), history);
                EXPECT_EQ(document->historyIndex(), index);
                EXPECT_EQ(document->redoText(), "Silence");
                EXPECT_FALSE(item->isModified());
            } else {
                EXPECT_TRUE(result.ok()) << result.message.toStdString();
                EXPECT_EQ(document->historyTexts(), history.mid(0, index + 1) + c.steps);
                EXPECT_FALSE(document->canRedo());
                EXPECT_TRUE(item->isModified());
            }
        }
    }
}
