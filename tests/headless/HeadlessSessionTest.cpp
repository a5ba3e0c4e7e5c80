#include "HeadlessTestSupport.h"

#include "headless/ToolCatalogue.h"

#include "model/Session.h"
#include "services/AppFolders.h"
#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "support/ExternalTools.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <cstring>
#include <thread>

using namespace cv;
using namespace cv::headless;
using Access = HeadlessSessionTestAccess;
using Result = HeadlessSession::Result;

namespace {

class HeadlessSessionTest : public test::HeadlessFixture
{
};

} // namespace

TEST(HeadlessSessionResult, Constructors)
{
    EXPECT_EQ(Result::failure("").message.toStdString(), "Failed.");
    EXPECT_FALSE(Result::failure("").ok());
    const Result done = Result::success(QJsonObject{{"a", 1}});
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(done.json.value("a").toInt(), 1);
    EXPECT_EQ(Access::failureFrom(services::OpResult{false, QString()}).message.toStdString(),
              "The operation was cancelled.");
    EXPECT_EQ(Access::failureFrom(services::OpResult::failure("Disk full.")).message.toStdString(), "Disk full.");
}

// The catalogue check comes first, in its order: unknown tool, unknown key, missing key;
// a tool whose handler does not exist yet says so.
TEST_F(HeadlessSessionTest, DispatchRefusals)
{
    struct Case {
        const char *tool;
        const char *args;
        const char *message;
    };
    const Case cases[] = {
        {"Select", "{}", nullptr},
        {"export_file", "{\"Path\": \"a.wav\"}",
         "Unknown key \"Path\" in export_file. Accepted keys: file, path, range, overwrite, format, codec, "
         "sample_rate, channel_count, bits, float, bitrate, dither, compression, resample_quality."},
        {"export_file", "{\"path\": null}", "export_file needs \"path\"."},
        {"open_file", "{\"nonsense\": 1}", "Unknown key \"nonsense\" in open_file. Accepted keys: path, raw."},
        {"session_info", "{}", "No multitrack session is open: use new_session or open_session first."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        const Result result = call(c.tool, c.args);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.json.isEmpty());
        if (c.message) {
            EXPECT_EQ(result.message.toStdString(), c.message);
        } else {
            const std::string message = result.message.toStdString();
            EXPECT_EQ(message.rfind("Unknown tool \"Select\". Tools: open_file, ", 0), 0u) << message;
            EXPECT_NE(message.find(", select, "), std::string::npos) << message;
        }
    }
}

// Every tool of the catalogue reaches the handler of its row: none answers that it is not
// implemented, whatever its arguments lead it to answer otherwise.
TEST_F(HeadlessSessionTest, EveryToolReachesItsHandler)
{
    const QJsonObject fits{{"calls", QJsonArray{}}, {"op", "cut"}, {"kind", "tone"}, {"effect", "amplify"},
                           {"path", filePath("none.wav")}, {"files", filePath("none.wav")}};
    for (const ToolSpec &tool : toolCatalogue()) {
        SCOPED_TRACE(tool.name.toStdString());
        QJsonObject args;
        for (const QString &required : tool.requiredParams())
            args.insert(required, fits.contains(required) ? fits.value(required) : QJsonValue("x"));
        const Result result = call(tool.name.toLatin1().constData(), args);
        EXPECT_FALSE(result.message.contains("is not implemented")) << result.message.toStdString();
        EXPECT_FALSE(result.message.contains("Unknown")) << result.message.toStdString();
    }
}

// A picture call passes the catalogue check first; only the two picture tools make one.
TEST_F(HeadlessSessionTest, PictureCallRefusals)
{
    struct Case {
        const char *tool;
        QJsonObject arguments;
        const char *message;
    };
    const Case cases[] = {
        {"file_info", {}, "\"file_info\" does not make a picture."},
        {"render_waveform", {{"colour", "red"}},
         "Unknown key \"colour\" in render_waveform. Accepted keys: file, range, width, height, output_path."},
        {"Render_waveform", {}, "Unknown tool \"Render_waveform\". Tools: open_file, new_file, "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        const HeadlessSession::PictureResult picture = session().callPicture(c.tool, c.arguments);
        EXPECT_TRUE(picture.image.isNull());
        EXPECT_TRUE(picture.encoded.isEmpty());
        // The unknown tool's message goes on to list every tool.
        EXPECT_EQ(picture.message.left(int(std::strlen(c.message))).toStdString(), c.message);
    }
}

// Reading a file's facts makes nothing in the data folder: no temp folder, no lock, no
// settings. The first call that keeps audio finds its run folder locked, so that a killed
// process's blocks are found by the next one.
TEST_F(HeadlessSessionTest, DataFolderIsLeftAloneUntilACallKeepsAudio)
{
    const QDir data(qEnvironmentVariable("WAVELARK_SETTINGS_DIR"));
    const QString wav = makeWav(QStringLiteral("a.wav"), 2, 44100, 441);
    const QJsonObject facts = ok("file_info", QJsonObject{{"path", wav}});
    EXPECT_EQ(facts.value("sample_rate").toInt(), 44100);
    EXPECT_EQ(facts.value("frames").toInteger(), 441);
    EXPECT_EQ(data.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    ok("open_file", QJsonObject{{"path", wav}});
    const QDir temp(data.filePath(QStringLiteral("Temp")));
    const QStringList runs = temp.entryList({QStringLiteral("run-*")}, QDir::Dirs);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(temp.filePath(runs.first() + QStringLiteral("/owner.lock"))));
}

// The console turns autosave off for itself only: the settings store the desktop program
// shares keeps what it had.
TEST_F(HeadlessSessionTest, AutosaveIsOffInMemoryOnly)
{
    EXPECT_FALSE(services().isAutosaveScheduled());
    EXPECT_EQ(services().preferences()->autosaveMinutes(), 3);
    const std::unique_ptr<QSettings> settings = services::appSettings();
    EXPECT_FALSE(settings->contains("files/autosaveMinutes"));
}

// The session lends the services its offline renderer: a mixdown of a scope range of a
// session renders exactly that range, and the clip's samples come through the master
// unchanged (sox reads the written file).
TEST_F(HeadlessSessionTest, MixdownThroughTheLentRenderer)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    ASSERT_TRUE(services().engineLinks().renderer);
    const QString take = makeWav("take.wav", 2, 48000, 9600);
    ok("new_session", "{\"name\": \"Song\", \"tracks\": 1}");
    services::SessionItem *item = services().sessionItems().front();
    const core::Id track = item->session()->data()->tracks.front()->id;
    ASSERT_TRUE(services().multitrackService()->insertFile(item, track, take, 1000).ok);

    services::MixdownScope scope;
    scope.range = {2000, 4800};
    const QString mix = filePath("mix.wav");
    media::ExportSpec spec;
    spec.sampleFormat = media::SampleF32;
    HeadlessSession::Result failure;
    ASSERT_TRUE(Access::awaitJob(session(), services().multitrackService()->mixdown(item, scope, mix, spec), &failure))
        << failure.message.toStdString();

    // Frames 2000..6800 of the session are frames 1000..5800 of the take.
    int code = -1;
    const QByteArray ours = test::runTool("sox", {mix, "-t", "f32", "-"}, &code);
    ASSERT_EQ(code, 0);
    const QByteArray theirs = test::runTool("sox", {take, "-t", "f32", "-", "trim", "1000s", "4800s"}, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(ours.size(), 4800 * 2 * 4);
    EXPECT_EQ(ours, theirs);
}

// A refused call is answered with the refusal; a hung job is cancelled at the time limit
// and has ended by the time the answer comes.
TEST_F(HeadlessSessionTest, AwaitJob)
{
    Result failure;
    services().setLastResult(services::OpResult::failure("Nothing to do here."));
    EXPECT_FALSE(Access::awaitJob(session(), 0, &failure));
    EXPECT_EQ(failure.message.toStdString(), "Nothing to do here.");
    services().setLastResult(services::OpResult::success());
    EXPECT_TRUE(Access::awaitJob(session(), 0, &failure));

    const int quick = services().startJob(
        "Quick", [](services::JobContext &) { return services::JobResult::success(); },
        [](const services::JobResult &) { return services::OpResult::success("done"); }, services::JobMode::Serial,
        nullptr);
    EXPECT_TRUE(Access::awaitJob(session(), quick, &failure));

    auto ended = std::make_shared<std::atomic<bool>>(false);
    const int hung = services().startJob(
        "Hang",
        [ended](services::JobContext &context) {
            while (!context.cancelled.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended->store(true);
            return services::JobResult::cancelledResult();
        },
        [](const services::JobResult &result) {
            return result.ok ? services::OpResult::success() : services::OpResult{false, result.message};
        },
        services::JobMode::Serial, nullptr);
    session().setJobTimeoutMs(50);
    EXPECT_FALSE(Access::awaitJob(session(), hung, &failure));
    EXPECT_EQ(failure.message.toStdString(), "The operation did not end within the time limit and was cancelled.");
    EXPECT_TRUE(ended->load());
    EXPECT_FALSE(services().isRunning(hung));
}

// One session edit is one undo step; a failed one leaves the session as it was; a read-only
// session is refused before a busy one, and neither runs the edit.
TEST_F(HeadlessSessionTest, EditSession)
{
    ok("new_session", "{\"name\": \"Song\"}");
    QString error;
    services::SessionItem *item = Access::resolveSession(session(), {}, &error);
    ASSERT_TRUE(item) << error.toStdString();
    model::Session *model = item->session();
    const bool couldUndo = model->canUndo();

    const Result failed = Access::editSession(session(), item, "Rename", [&] {
        model->setName("Changed");
        return Result::failure("The name is taken.");
    });
    EXPECT_EQ(failed.message.toStdString(), "The name is taken.");
    EXPECT_EQ(model->data()->settings.name.toStdString(), "Song");
    EXPECT_EQ(model->canUndo(), couldUndo);

    const Result renamed = Access::editSession(session(), item, "Rename", [&] {
        model->setName("First");
        model->setNotes("Two changes, one step.");
        return Result::success({});
    });
    EXPECT_TRUE(renamed.ok());
    EXPECT_EQ(model->undoText().toStdString(), "Rename");
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(model->data()->settings.name.toStdString(), "Song");
    EXPECT_TRUE(model->data()->settings.notes.isEmpty());

    bool ran = false;
    item->setBusy(true);
    const Result busy = Access::editSession(session(), item, "Rename", [&] {
        ran = true;
        return Result::success({});
    });
    EXPECT_EQ(busy.message.toStdString(), "Another operation is still running on \"Song\".");

    // Written by a newer version: read-only, and that is said before the busy state.
    const QString path = filePath("Newer.cvaudio");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(model->toJson(QFileInfo(path).absolutePath()).replace("\"version\": 1", "\"version\": 2"));
    file.close();
    item->setBusy(false);
    ok("open_session", QJsonObject{{"path", path}});
    services::SessionItem *newer = Access::resolveSession(session(), {{"session", "Newer"}}, &error);
    ASSERT_TRUE(newer) << error.toStdString();
    newer->setBusy(true);
    const Result readOnly = Access::editSession(session(), newer, "Rename", [&] {
        ran = true;
        return Result::success({});
    });
    newer->setBusy(false);
    EXPECT_EQ(readOnly.message.toStdString(), "Newer.cvaudio was written by a newer version and is read-only.");
    EXPECT_FALSE(ran);
}
