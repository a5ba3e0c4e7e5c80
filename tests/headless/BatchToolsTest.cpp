#include "HeadlessTestSupport.h"

#include "headless/ToolCatalogue.h"
#include "headless/ToolSchema.h"
#include "model/Session.h"
#include "model/WaveDocument.h"

#include <stdexcept>

using namespace cv;
using namespace cv::headless;
using Access = HeadlessSessionTestAccess;
using Result = HeadlessSession::Result;

namespace {

// Stands in for the editing tools, with keys their catalogue entries accept: "edit" inserts
// "length" frames of silence at the start of its file as one step "Insert Silence" and,
// with "op": "heal", fails after it; "tracks" renames its session through the session-edit
// rule; "markers" asks for a file write; "generate" does what the test sets.
class BatchToolsTest : public test::HeadlessFixture
{
protected:
    // Only the handlers are exchanged; the keys each tool accepts remain those of the catalogue,
    // which the tests of unknown keys rely on. The handlers capture this, so they may run only
    // while the fixture exists.
    std::unique_ptr<HeadlessSession> makeSession() override
    {
        QList<ToolSpec> tools = buildToolCatalogue();
        // Taken by reference, since the handlers have to land in the list that is handed to the
        // session below.
        for (ToolSpec &tool : tools) {
            if (tool.name == QLatin1String("edit"))
                tool.handler = [this](HeadlessSession &, const QJsonObject &args) { return edit(args); };
            else if (tool.name == QLatin1String("tracks"))
                tool.handler = [this](HeadlessSession &, const QJsonObject &args) { return rename(args); };
            else if (tool.name == QLatin1String("markers"))
                tool.handler = [this](HeadlessSession &, const QJsonObject &) { return writeFile(); };
            else if (tool.name == QLatin1String("generate"))
                tool.handler = [this](HeadlessSession &, const QJsonObject &args) { return generate(args); };
        }
        return std::make_unique<HeadlessSession>(tools);
    }

    Result edit(const QJsonObject &args)
    {
        QString error;
        services::WaveItem *item = Access::resolveFile(session(), args, &error);
        if (!item)
            return Result::failure(error);
        // A call without "length" inserts 10 frames; the expected lengths in the tests count on
        // this default.
        item->document()->insertSilence(0, args.value("length").toInt(10));
        // The failure comes after the insertion on purpose of the rollback tests: a batch that
        // merely stopped here would leave 10 extra frames behind.
        if (args.value("op").toString() == QLatin1String("heal"))
            return Result::failure("The range is empty.");
        return Result::success({{"frames", qint64(item->document()->length())}});
    }
    Result rename(const QJsonObject &args)
    {
        QString error;
        services::SessionItem *item = Access::resolveSession(session(), args, &error);
        if (!item)
            return Result::failure(error);
        // Going through editSession() makes the new name an undo step called "Rename", which a
        // later undo can take back and a batch can fold into its own step.
        return Access::editSession(session(), item, "Rename", [&] {
            item->session()->setName(args.value("name").toString());
            return Result::success({});
        });
    }
    Result writeFile()
    {
        // An empty optional means that writing is allowed; a value is the refusal, passed on as
        // the result of the call.
        if (const std::optional<Result> refusal = Access::refuseFileWrite(session()))
            return *refusal;
        return Result::success({});
    }

    // The handler reads this member at the moment it is called, so a test can assign a new
    // function after the session has been built.
    std::function<Result(const QJsonObject &)> generate = [](const QJsonObject &) { return Result::success({}); };

    // EXPECT_TRUE records a failure but does not return, so an unknown handle yields null here
    // instead of a crash in this helper.
    model::WaveDocument *document(const char *handle)
    {
        QString error;
        services::WaveItem *item = Access::resolveFile(session(), {{"file", handle}}, &error);
        EXPECT_TRUE(item) << error.toStdString();
        return item ? item->document() : nullptr;
    }
    model::Session *model(const char *handle)
    {
        QString error;
        services::SessionItem *item = Access::resolveSession(session(), {{"session", handle}}, &error);
        EXPECT_TRUE(item) << error.toStdString();
        return item ? item->session() : nullptr;
    }
};

} // namespace

// Every call is checked before any runs; the first problem refuses the whole batch.
TEST_F(BatchToolsTest, ChecksBeforeRunning)
{
    ok("new_file");
    // Built from the same list of names the batch uses, so the expected messages follow when a
    // tool is added to it.
    const QString canRun = joinList(batchToolNames());
    const QString shape = "\"calls\" must be a list of {\"tool\": name, \"arguments\": {...}}.";
    struct Case {
        const char *args;
        QString message;
    };
    // The row with the 5 shows that the form of the calls is checked across the whole list first:
    // the answer concerns call 3, although call 1 carries "x" as its "op". These refusals begin
    // with a lower-case "call", whereas a failure while running begins with "Call" and names the
    // tool in brackets.
    const Case cases[] = {
        {"{\"calls\": []}", "\"calls\" must be a list of {\"tool\": name, \"arguments\": {...}}."},
        {"{\"calls\": {}}", shape},
        {"{\"calls\": [{\"tool\": \"edit\", \"arguments\": {\"op\": \"x\"}}, {\"tool\": \"tracks\"}, 5]}",
         "call 3 of the batch must be {\"tool\": name, \"arguments\": {...}}."},
        {"{\"calls\": [{}]}", "call 1 of the batch: \"\" cannot run in a batch. Tools that can: " + canRun + "."},
        {"{\"calls\": [{\"tool\": \"tracks\"}, {\"tool\": \"save\"}]}",
         "call 2 of the batch: \"save\" cannot run in a batch. Tools that can: " + canRun + "."},
        {"{\"calls\": [{\"tool\": \"batch\"}]}",
         "call 1 of the batch: \"batch\" cannot run in a batch. Tools that can: " + canRun + "."},
        {"{\"calls\": [{\"tool\": \"edit\", \"args\": {}}]}",
         "Unknown key \"args\" in call 1 of the batch. Accepted keys: tool, arguments."},
        {"{\"calls\": [{\"tool\": \"edit\", \"arguments\": 5}]}", "call 1 of the batch: \"arguments\" must be an object."},
        {"{\"calls\": [{\"tool\": \"tracks\"}, {\"tool\": \"tracks\", \"arguments\": {\"bogus\": 1}}]}",
         "call 2 of the batch: Unknown key \"bogus\" in tracks. Accepted keys: session, action, track, tracks, kind, "
         "layout, name, index, volume_db, pan, mute, solo, solo_safe, phase_invert, output, sends, color, "
         "automation_mode."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call("batch", c.args).message.toStdString(), c.message.toStdString());
        EXPECT_EQ(document("w1")->length(), 0);
        EXPECT_FALSE(document("w1")->canUndo() && document("w1")->undoText() == "Insert Silence");
    }
    // An item at work refuses the batch before anything starts.
    services().waveItems().front()->setBusy(true);
    // The batch names only "tracks", yet the busy file refuses it, and it does so before "tracks"
    // could complain that no session is open.
    EXPECT_EQ(call("batch", "{\"calls\": [{\"tool\": \"tracks\"}]}").message.toStdString(),
              "Another operation is still running on \"Untitled 1\".");
    services().waveItems().front()->setBusy(false);
}

// All or nothing: one undo step "Batch" per item when every call succeeds; when one
// fails, every item is back where it was and the later calls never ran.
TEST_F(BatchToolsTest, AllOrNothing)
{
    ok("new_file");
    ok("new_file");
    ok("new_session", "{\"name\": \"Song\"}");

    // The two calls on w1 build on each other: 0 + 10 gives 10, then 10 + 5 gives 15. The rename
    // returns an empty object, and w2 gets the default of 10 frames.
    const QJsonObject done = ok("batch", R"({"calls": [
        {"tool": "edit", "arguments": {"file": "w1", "op": "insert_silence", "length": 10}},
        {"tool": "edit", "arguments": {"file": "w1", "op": "insert_silence", "length": 5}},
        {"tool": "tracks", "arguments": {"action": "modify", "name": "Renamed"}},
        {"tool": "edit", "arguments": {"file": "w2", "op": "insert_silence"}}]})");
    EXPECT_EQ(test::compact(done), "{\"calls\":4,\"results\":[{\"frames\":10},{\"frames\":15},{},{\"frames\":10}]}");
    EXPECT_EQ(document("w1")->length(), 15);
    EXPECT_EQ(document("w1")->undoText().toStdString(), "Batch");
    EXPECT_EQ(model("s1")->undoText().toStdString(), "Batch");
    EXPECT_EQ(model("s1")->data()->settings.name.toStdString(), "Renamed");
    // One undo takes back both insertions, from 15 frames to 0. It also leaves a redo step on w1,
    // which the failed batch below must preserve.
    const QJsonObject undone = ok("undo", "{\"file\": \"w1\"}");
    EXPECT_EQ(undone.value("undone").toArray().at(0).toString().toStdString(), "Batch");
    EXPECT_EQ(undone.value("frames").toInteger(), 0);

    // By the time call 3 fails, w2 has grown from 10 to 17 frames, the session is called "Again"
    // and w1 has 10 new frames. All three must return to their earlier values, and the 1000 frames
    // of call 4 must never appear.
    const Result failed = call("batch", R"({"calls": [
        {"tool": "edit", "arguments": {"file": "w2", "op": "insert_silence", "length": 7}},
        {"tool": "tracks", "arguments": {"session": "s1", "action": "modify", "name": "Again"}},
        {"tool": "edit", "arguments": {"file": "w1", "op": "heal"}},
        {"tool": "edit", "arguments": {"file": "w1", "op": "insert_silence", "length": 1000}}]})");
    EXPECT_EQ(failed.message.toStdString(),
              "Call 3 of the batch (edit) failed, nothing was changed: The range is empty.");
    EXPECT_EQ(document("w1")->length(), 0);
    EXPECT_EQ(document("w2")->length(), 10);
    EXPECT_EQ(model("s1")->data()->settings.name.toStdString(), "Renamed");
    // An ordinary edit discards the redo steps, and "heal" did edit w1 before failing, so taking
    // back the frames alone would not be enough.
    EXPECT_TRUE(document("w1")->canRedo()) << "the failed batch left the redo step alone";

    // A file write inside a batch is refused while it runs, and the batch rolls back.
    const Result writes = call("batch", R"({"calls": [
        {"tool": "edit", "arguments": {"file": "w2", "op": "insert_silence"}},
        {"tool": "markers", "arguments": {"action": "export_ranges"}}]})");
    EXPECT_EQ(writes.message.toStdString(),
              "Call 2 of the batch (markers) failed, nothing was changed: Writing files is not possible inside a "
              "batch: run it as a call of its own.");
    EXPECT_EQ(document("w2")->length(), 10);
}

// Undo and redo step a file's or a session's history, as far as it goes.
TEST_F(BatchToolsTest, UndoAndRedo)
{
    EXPECT_EQ(call("undo").message.toStdString(), "Nothing is open.");
    ok("new_file");
    ok("edit", "{\"op\": \"insert_silence\", \"length\": 3}");
    ok("edit", "{\"op\": \"insert_silence\", \"length\": 4}");
    // Asking for more steps than there are is no error: of the 5 requested, the 2 that exist are
    // undone and listed.
    const QJsonObject undone = ok("undo", "{\"steps\": 5}");
    EXPECT_EQ(test::compact(undone),
              test::compact(QJsonObject{{"handle", "w1"}, {"kind", "file"}, {"name", "Untitled 1"}, {"modified", false},
                                        {"undone", QJsonArray{"Insert Silence", "Insert Silence"}},
                                        {"can_undo", false}, {"can_redo", true}, {"frames", 0}}));
    // Without "steps" a single step is redone, so the file has the 3 frames of the first insertion
    // and not all 7.
    const QJsonObject redone = ok("redo", "{\"file\": \"w1\"}");
    EXPECT_EQ(redone.value("frames").toInteger(), 3);
    EXPECT_TRUE(redone.value("modified").toBool());

    ok("new_session", "{\"name\": \"Song\"}");
    ok("tracks", "{\"action\": \"modify\", \"name\": \"Renamed\"}");
    // "session" wins over "file".
    const QJsonObject reverted = ok("undo", "{\"file\": \"w1\", \"session\": \"s1\"}");
    EXPECT_EQ(reverted.value("kind").toString().toStdString(), "session");
    EXPECT_EQ(reverted.value("undone").toArray().at(0).toString().toStdString(), "Rename");
    // The frame count is reported for a file only, so its absence confirms that the session was
    // the item undone.
    EXPECT_FALSE(reverted.contains("frames"));
    EXPECT_EQ(model("s1")->data()->settings.name.toStdString(), "Song");

    // Inside a batch the history is not to be touched.
    generate = [this](const QJsonObject &) { return call("undo"); };
    EXPECT_EQ(call("batch", "{\"calls\": [{\"tool\": \"generate\", \"arguments\": {\"kind\": \"tone\"}}]}").message.toStdString(),
              "Call 1 of the batch (generate) failed, nothing was changed: undo and redo are not possible inside a "
              "batch.");
    // The inner batch is started from within a handler. Listed in "calls" it would already be
    // turned away by the check before running, and the refusal tested here would not be reached.
    generate = [this](const QJsonObject &) { return call("batch", "{\"calls\": [{\"tool\": \"tracks\"}]}"); };
    EXPECT_EQ(call("batch", "{\"calls\": [{\"tool\": \"generate\", \"arguments\": {\"kind\": \"tone\"}}]}").message.toStdString(),
              "Call 1 of the batch (generate) failed, nothing was changed: A batch cannot contain a batch.");
}

// An exception that escapes a call (the MCP server answers it as an error and serves on)
// takes the batch back as a failed call does, and leaves neither a gesture open to refuse
// undo and redo nor the batch counted as running for the rest of the run.
TEST_F(BatchToolsTest, AnExceptionEscapingACallTakesTheBatchBack)
{
    ok("new_file");
    // The return type has to be written out: a lambda that only throws is deduced to return void,
    // which does not convert to a function returning Result.
    generate = [](const QJsonObject &) -> Result { throw std::runtime_error("std::bad_alloc"); };
    // The first call inserts 10 frames before the second one throws, so there is something to take
    // back. The exception must still reach the caller and not be turned into a failed result.
    EXPECT_THROW(call("batch", R"({"calls": [
        {"tool": "edit", "arguments": {"file": "w1", "op": "insert_silence", "length": 10}},
        {"tool": "generate", "arguments": {"kind": "tone"}}]})"),
                 std::runtime_error);
    EXPECT_EQ(document("w1")->length(), 0);
    EXPECT_FALSE(document("w1")->inGesture());

    // A second batch on the same session succeeds only if the first one is no longer counted as
    // running.
    ok("batch", R"({"calls": [{"tool": "edit", "arguments": {"file": "w1", "op": "insert_silence", "length": 5}}]})");
    // The history holds the new batch alone: the one that was broken off has left no step of its
    // own.
    EXPECT_EQ(document("w1")->historyTexts(), (QStringList{"New", "Batch"}));
    EXPECT_EQ(ok("undo", R"({"file": "w1"})").value("frames").toInteger(), 0);
}
