// The longest file through the tools that run other tools' work: a favorite's steps, a
// batch's calls and the pastes refused or let through by what they add to the file, in
// the words the edit tool uses. The long files are silence inserted into a short tone, so
// nothing of their length is ever written.

#include "WaveToolsSupport.h"

#include "services/BlockStoreImpl.h"

#include <QDirIterator>

using namespace cv;

namespace {

// 4294967295 is the longest a file may grow to; the files here stop 10 frames short of it.
constexpr qint64 kLimit = 4294967295;
constexpr qint64 kLong = kLimit - 10;

QString limitText(qint64 frames, const char *clock, int rate, const char *limitClock)
{
    return QStringLiteral("The file would be %1 frames long (%2 at %3 Hz); a file grows to at most 4294967295 frames (%4).")
        .arg(frames)
        .arg(QLatin1String(clock))
        .arg(rate)
        .arg(QLatin1String(limitClock));
}

class LengthLimitToolsTest : public test::WaveToolsFixture
{
protected:
    void SetUp() override
    {
        WaveToolsFixture::SetUp();
        // A call that got past its check would run for minutes writing gigabytes; it
        // fails fast instead.
        session().setJobTimeoutMs(20000);
    }

    // A new file of `channels` channels at `rate`: one second of tone, then silence up to
    // `frames` frames; its answer.
    QJsonObject makeLong(int channels, int rate, qint64 frames)
    {
        ok("new_file", QJsonObject{{"name", "Long"}, {"sample_rate", rate}, {"channel_count", channels}});
        ok("generate", QJsonObject{{"kind", "tone"}, {"duration", rate}});
        return ok("edit", QJsonObject{{"op", "insert_silence"}, {"at", "end"}, {"length", double(frames - rate)}});
    }

    // What a refused call must leave as it was, short of the samples, which are too many to
    // read here: the length, the sample type, the selection and the history.
    std::string state()
    {
        model::WaveDocument *document = wave("w1")->document();
        const QJsonObject info = ok("file_info", R"({"file": "w1"})");
        return QStringLiteral("%1 %2 %3 %4 %5 at %6")
            .arg(document->length())
            .arg(info["sample_rate"].toInt())
            .arg(info["bits"].toInt())
            .arg(test::compact(info["selection"].toObject()).c_str())
            .arg(document->historyTexts().join('|'))
            .arg(document->historyIndex())
            .toStdString();
    }

    // The temporary audio the session holds on disk, in bytes.
    qint64 temporaryBytes()
    {
        qint64 bytes = 0;
        QDirIterator it(services().blockStore()->tempFolderPath(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            bytes += it.nextFileInfo().size();
        return bytes;
    }
};

} // namespace

// Each step of a favorite, and each call of a batch, is refused where its own tool refuses
// it, with the same words (a favorite's behind the step's name), before any step runs:
// the file, its history and the temporary audio stay as they were.
TEST_F(LengthLimitToolsTest, FavoriteStepsAndBatchCallsMeetTheToolsChecks)
{
    const QJsonObject made = makeLong(1, 48000, kLong);
    ASSERT_EQ(made["frames"].toInteger(), kLong);
    const QString convert = limitText(2 * kLong, "24:51:18", 96000, "12:25:39");
    // The tools' own refusals, which the steps below must meet word for word.
    EXPECT_EQ(call("edit", R"({"op": "convert", "sample_rate": 96000})").message, convert);
    const QString echo = call("apply_effect", R"({"effect": "echo", "range": [0, 48000], "tail": "extend"})").message;
    const QString delay = call("apply_rack", R"({"effects": [{"effect": "delay"}], "tail": "extend"})").message;
    ASSERT_TRUE(echo.startsWith("The file would be ")) << echo.toStdString();
    ASSERT_TRUE(delay.startsWith("The file would be ")) << delay.toStdString();

    struct Case {
        const char *steps;  // of the favorite; empty: `call` is a batch
        const char *call;
        QString expected;
    };
    const Case cases[] = {
        {R"([{"convert": {"sample_rate": 96000}}])", nullptr, "Convert Sample Type: " + convert},
        // The gain would run first: it does not, the whole favorite is refused.
        {R"([{"op": "gain", "gain_db": -6}, {"convert": {"sample_rate": 96000, "bits": 24}}])", nullptr,
         "Convert Sample Type: " + convert},
        {R"([{"effect": "echo", "tail": "extend"}])", nullptr, "Echo: " + echo},
        {R"([{"rack": [{"effect": "delay"}], "tail": "extend"}])", nullptr, "Effects Rack (1): " + delay},
        {nullptr, R"({"calls": [{"tool": "edit", "arguments": {"op": "gain", "gain_db": -6}},
                                {"tool": "edit", "arguments": {"op": "convert", "sample_rate": 96000}}]})",
         "Call 2 of the batch (edit) failed, nothing was changed: " + convert},
    };
    ok("select", R"({"range": [0, 48000]})");
    const std::string before = state();
    const qint64 temporary = temporaryBytes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps ? c.steps : c.call);
        headless::HeadlessSession::Result result;
        if (c.steps) {
            QJsonObject save = test::jsonObject(R"({"action": "save", "name": "Longer"})");
            save.insert("steps", QJsonDocument::fromJson(c.steps).array());
            ok("favorites", save);
            result = call("favorites", R"({"action": "run", "name": "Longer"})");
        } else {
            result = call("batch", c.call);
        }
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.message, c.expected);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(temporaryBytes(), temporary);
    }
    // Within the limit the same favorite runs.
    ok("favorites", R"({"action": "save", "name": "Shorter", "steps": [{"op": "gain", "gain_db": -6},
                        {"effect": "stretch", "params": {"ratio": 99}}]})");
    EXPECT_EQ(ok("favorites", R"({"action": "run", "name": "Shorter"})")["frames"].toInteger(), kLong - 480);
}

// Converting is refused with the length the file would have at its new rate.
TEST_F(LengthLimitToolsTest, AConversionSaysTheLengthAtTheNewRate)
{
    // 183508000 frames at 8 kHz (6:22:18) would be 4404192000 at 192 kHz.
    makeLong(1, 8000, 183508000);
    const QString expected = limitText(4404192000, "6:22:18", 192000, "6:12:49");
    EXPECT_EQ(call("edit", R"({"op": "convert", "sample_rate": 192000})").message, expected);
    ok("favorites", R"({"action": "save", "name": "Up", "steps": [{"convert": {"sample_rate": 192000}}]})");
    EXPECT_EQ(call("favorites", R"({"action": "run", "name": "Up"})").message, "Convert Sample Type: " + expected);
    EXPECT_EQ(ok("file_info")["frames"].toInteger(), 183508000);
}

// A paste is counted by what it adds: the clipboard in place of the range it replaces, or
// as much of a mix as runs past the end of the file, times its repeats. The figures are the
// file's length plus that, worked out by hand.
TEST_F(LengthLimitToolsTest, PastesCountWhatTheyAdd)
{
    makeLong(2, 48000, kLong);
    // A 24 kHz clipboard of 24000 frames is 48000 at the file's rate.
    ok("new_file", R"({"name": "Slow", "sample_rate": 24000, "channel_count": 2})");
    ok("generate", R"({"kind": "tone", "duration": 24000})");
    ok("edit", R"({"op": "copy", "clipboard": 2})");
    ok("edit", R"({"file": "w1", "op": "copy", "range": [0, 48000], "clipboard": 1})");
    const qint64 end = kLong;
    const auto at = [](const char *op, qint64 frame, const char *more = "{}") {
        QJsonObject json = test::jsonObject(more);
        json.insert("op", op);
        json.insert("at", double(frame));
        return json;
    };
    const auto range = [](qint64 start, qint64 stop, const char *more = "{}") {
        QJsonObject json = test::jsonObject(more);
        json.insert("op", "paste");
        json.insert("range", QJsonArray{double(start), double(stop)});
        return json;
    };
    struct Case {
        QJsonObject args;
        qint64 frames;     // the file's length after the paste, or the length its refusal names
        const char *clock; // the refusal's clock at 48 kHz; empty: let through
    };
    const Case cases[] = {
        // Inserted: the whole clipboard.
        {at("paste", 0), end + 48000, "24:51:19"},
        {at("mix_paste", 0, R"({"mode": "insert"})"), end + 48000, "24:51:19"},
        // In place of a range: the clipboard less the range, up to the limit exactly.
        {range(100000, 148000), end, ""},
        {range(100000, 147990), kLimit, ""},
        {range(100000, 147989), kLimit + 1, "24:51:18"},
        // Over one channel it overwrites from the range start, growing the file only past its end.
        {range(100000, 100010, R"({"channels": [1]})"), end, ""},
        {range(end - 10, end, R"({"channels": [1]})"), end + 47990, "24:51:19"},
        // Mixed over the file: only what runs past its end, repeats included.
        {at("mix_paste", 0, R"({"mode": "overlap"})"), end, ""},
        {at("mix_paste", end - 47990, R"({"mode": "overwrite"})"), kLimit, ""},
        {at("mix_paste", end - 1000, R"({"mode": "overlap", "repeat": 3})"), end + 143000, "24:51:21"},
        {at("mix_paste", end - 10, R"({"mode": "modulate", "channels": [2]})"), end, ""},
        {at("mix_paste", end - 24005, R"({"mode": "overlap", "clipboard": 2})"), end + 23995, "24:51:18"},
    };
    model::WaveDocument *document = wave("w1")->document();
    for (const Case &c : cases) {
        SCOPED_TRACE(test::compact(c.args));
        QJsonObject args = c.args;
        args.insert("file", "w1");
        const int index = document->historyIndex();
        const headless::HeadlessSession::Result result = call("edit", args);
        if (*c.clock) {
            EXPECT_EQ(result.message, limitText(c.frames, c.clock, 48000, "24:51:18"));
            EXPECT_EQ(document->historyIndex(), index);
            EXPECT_EQ(document->length(), end);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.message.toStdString();
        EXPECT_EQ(document->length(), c.frames);
        ASSERT_EQ(document->historyIndex(), index + 1);
        ok("undo", R"({"file": "w1"})");
        ASSERT_EQ(document->length(), end);
    }
}
