#include "headless/ArgReader.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace cv::headless;

namespace {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// The rows the reads below take their bounds from, as a tool's catalogue rows would state them.
const OptionGroup &testRows()
{
    static const OptionGroup group{
        "test",
        "rows of the reader's tests",
        {},
        {ToolParam("n", "integer", "", false).within(1, 100000), ToolParam("m", "integer", "", false).within(1, 8),
         ToolParam("w", "integer", "", false).within(-2147483648.0, 0), ToolParam("u", "integer", "", false),
         ToolParam("bits", "integer", "", false, {"8", "16", "24", "32"}),
         ToolParam("x", "number", "", false).within(0, 1), ToolParam("y", "number", "", false).within(8, 2000),
         ToolParam("z", "number", "", false).within(0, 9e15), ToolParam("hz", "number", "", false).atLeast(0),
         ToolParam("any", "number", "", false)}};
    return group;
}

// Each read with the value given, the value it must store (as text) or the message it
// must record; the variable starts at a sentinel and must keep it on an error.
TEST(ArgReader, ReadsAndMessages)
{
    const QStringList curves{QStringLiteral("linear"), QStringLiteral("log")};
    struct Case {
        const char *args;
        std::function<QString(ArgReader &, bool *)> read;
        const char *stored;  // the variable afterwards, as text
        const char *message; // null when the read succeeds
    };
    const auto readInt = [](const char *key) {
        return [key](ArgReader &r, bool *ok) {
            int v = -7;
            *ok = r.readInt(key, &v);
            return QString::number(v);
        };
    };
    const auto readNumber = [](const char *key, std::optional<double> ceiling = std::nullopt) {
        return [key, ceiling](ArgReader &r, bool *ok) {
            double v = -7;
            *ok = ceiling ? r.readNumber(key, &v, *ceiling) : r.readNumber(key, &v);
            return QString::number(v);
        };
    };
    const auto readBool = [](ArgReader &r, bool *ok) {
        bool v = false;
        *ok = r.readBool("b", &v);
        return QString::number(int(v));
    };
    const auto readChoice = [&curves](ArgReader &r, bool *ok) {
        int v = -7;
        *ok = r.readChoice("c", &v, curves);
        return QString::number(v);
    };
    const auto readString = [](ArgReader &r, bool *ok) {
        QString v = QStringLiteral("keep");
        *ok = r.readString("s", &v);
        return v;
    };
    const Case cases[] = {
        {"{}", readInt("n"), "-7", nullptr},
        {"{\"n\": 2.0}", readInt("n"), "2", nullptr},
        {"{\"n\": 2.5}", readInt("n"), "-7", "\"n\" of undo must be a whole number."},
        {"{\"n\": \"2\"}", readInt("n"), "-7", "\"n\" of undo must be a whole number."},
        {"{\"n\": null}", readInt("n"), "-7", "\"n\" of undo must be a whole number."},
        {"{\"n\": 0}", readInt("n"), "-7", "\"n\" of undo must be between 1 and 100000 (got 0)."},
        {"{\"n\": 100001}", readInt("n"), "-7", "\"n\" of undo must be between 1 and 100000 (got 100001)."},
        {"{\"m\": 1e30}", readInt("m"), "-7", "\"m\" of undo must be between 1 and 8 (got 1e+30)."},
        {"{\"m\": -2147483648}", readInt("m"), "-7", "\"m\" of undo must be between 1 and 8 (got -2147483648)."},
        {"{\"w\": -2147483648}", readInt("w"), "-2147483648", nullptr},
        // A row without bounds still keeps the conversion to an int defined.
        {"{\"u\": -5}", readInt("u"), "-5", nullptr},
        {"{\"u\": 2147483648}", readInt("u"), "-7",
         "\"u\" of undo must be between -2147483648 and 2147483647 (got 2147483648)."},
        // Numbers listed as the row's choices are the only ones taken.
        {"{\"bits\": 24}", readInt("bits"), "24", nullptr},
        {"{\"bits\": 12}", readInt("bits"), "-7", "\"bits\" of undo must be one of: 8, 16, 24, 32."},
        {"{\"bits\": 40}", readInt("bits"), "-7", "\"bits\" of undo must be between 8 and 32 (got 40)."},
        {"{\"x\": 0.25}", readNumber("x"), "0.25", nullptr},
        {"{\"x\": 1.5}", readNumber("x"), "-7", "\"x\" of undo must be between 0 and 1 (got 1.5)."},
        {"{\"y\": 4}", readNumber("y"), "-7", "\"y\" of undo must be between 8 and 2000 (got 4)."},
        {"{\"z\": 1e300}", readNumber("z"), "-7", "\"z\" of undo must be between 0 and 9000000000000000 (got 1e+300)."},
        // A value just past a bound is shown whole, never rounded onto the bound.
        {"{\"z\": 9000000000000001}", readNumber("z"), "-7",
         "\"z\" of undo must be between 0 and 9000000000000000 (got 9000000000000001)."},
        {"{\"x\": \"1\"}", readNumber("x"), "-7", "\"x\" of undo must be a number."},
        {"{\"any\": -1e300}", readNumber("any"), "-1e+300", nullptr},
        // One bound of the row, and the item's own ceiling added to it.
        {"{\"hz\": -0.5}", readNumber("hz"), "-7", "\"hz\" of undo must be at least 0 (got -0.5)."},
        {"{\"hz\": 30000}", readNumber("hz"), "30000", nullptr},
        {"{\"hz\": 24000}", readNumber("hz", 24000), "24000", nullptr},
        {"{\"hz\": 24000.5}", readNumber("hz", 24000), "-7", "\"hz\" of undo must be between 0 and 24000 (got 24000.5)."},
        {"{\"x\": 0.75}", readNumber("x", 0.5), "-7", "\"x\" of undo must be between 0 and 0.5 (got 0.75)."},
        {"{\"x\": 0.75}", readNumber("x", 2), "0.75", nullptr},
        // A number read under a key the rows do not hold is a slip of the handler: refused
        // whether or not the call gives the key.
        {"{}", readNumber("gain"), "-7", "undo takes no number \"gain\"."},
        {"{\"count\": 3}", readInt("count"), "-7", "undo takes no number \"count\"."},
        {"{\"b\": true}", readBool, "1", nullptr},
        {"{\"b\": 1}", readBool, "0", "\"b\" of undo must be true or false."},
        {"{\"b\": \"true\"}", readBool, "0", "\"b\" of undo must be true or false."},
        {"{\"b\": null}", readBool, "0", "\"b\" of undo must be true or false."},
        {"{\"c\": \"LINEAR\"}", readChoice, "0", nullptr},
        {"{\"c\": \"Log\"}", readChoice, "1", nullptr},
        {"{\"c\": 1}", readChoice, "-7", "\"c\" of undo must be one of: linear, log."},
        {"{\"c\": \"lin\"}", readChoice, "-7", "\"c\" of undo must be one of: linear, log."},
        {"{\"s\": \"\"}", readString, "", nullptr},
        {"{\"s\": 5}", readString, "keep", "\"s\" of undo must be a string."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const QJsonObject args = object(c.args);
        ArgReader reader(args, QStringLiteral("undo"), ArgRows(testRows()));
        bool ok = false;
        const QString stored = c.read(reader, &ok);
        EXPECT_EQ(stored.toStdString(), c.stored);
        EXPECT_EQ(ok, c.message == nullptr);
        EXPECT_EQ(reader.error().toStdString(), c.message ? c.message : "");
    }
}

// The rows of a tool are its own keys and its groups' keys; a group's are its own and
// those of the groups it includes.
TEST(ArgReader, RowsOfToolsAndGroups)
{
    const ArgRows save = ArgRows::ofTool(QStringLiteral("save"));
    ASSERT_NE(save.find("compression"), nullptr);
    EXPECT_EQ(save.find("compression")->maximum, 12.0);
    EXPECT_EQ(save.find("volume_db"), nullptr);
    const ArgRows step = ArgRows::ofGroup(QStringLiteral("favorite_step"));
    ASSERT_NE(step.find("mix"), nullptr);
    EXPECT_EQ(step.find("mix")->maximum, 1.0);
    EXPECT_EQ(ArgRows::ofTool(QStringLiteral("no_such_tool")).find("steps"), nullptr);
    EXPECT_EQ(ArgRows().find("steps"), nullptr);
}

// Once an error is recorded, later reads still store right values but report failure,
// and the first message stays.
TEST(ArgReader, FirstErrorWins)
{
    const QJsonObject args = object("{\"sample_rate\": \"x\", \"channel_count\": 5, \"bits\": 1.5}");
    ArgReader reader(args, QStringLiteral("new_file"), ArgRows::ofTool(QStringLiteral("new_file")));
    int a = 0;
    int b = 0;
    EXPECT_FALSE(reader.readInt("sample_rate", &a));
    EXPECT_FALSE(reader.readInt("channel_count", &b));
    EXPECT_EQ(b, 5);
    EXPECT_FALSE(reader.readInt("bits", &a));
    double absent = 0.0;
    EXPECT_FALSE(reader.readNumber("absent", &absent));
    EXPECT_FALSE(reader.fail(QStringLiteral("later")));
    EXPECT_EQ(reader.error().toStdString(), "\"sample_rate\" of new_file must be a whole number.");
}
