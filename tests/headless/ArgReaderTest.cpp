#include "headless/ArgReader.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace cv::headless;

namespace {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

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
    const auto readInt = [](int lo, int hi) {
        return [lo, hi](ArgReader &r, bool *ok) {
            int v = -7;
            *ok = r.readInt("n", &v, lo, hi);
            return QString::number(v);
        };
    };
    const auto readNumber = [](double lo, double hi) {
        return [lo, hi](ArgReader &r, bool *ok) {
            double v = -7;
            *ok = r.readNumber("x", &v, lo, hi);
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
        {"{}", readInt(1, 100000), "-7", nullptr},
        {"{\"n\": 2.0}", readInt(1, 100000), "2", nullptr},
        {"{\"n\": 2.5}", readInt(1, 100000), "-7", "\"n\" of undo must be a whole number."},
        {"{\"n\": \"2\"}", readInt(1, 100000), "-7", "\"n\" of undo must be a whole number."},
        {"{\"n\": null}", readInt(1, 100000), "-7", "\"n\" of undo must be a whole number."},
        {"{\"n\": 0}", readInt(1, 100000), "-7", "\"n\" of undo must be between 1 and 100000 (got 0)."},
        {"{\"n\": 100001}", readInt(1, 100000), "-7", "\"n\" of undo must be between 1 and 100000 (got 100001)."},
        {"{\"n\": 1e30}", readInt(1, 8), "-7", "\"n\" of undo must be between 1 and 8 (got 1e+30)."},
        {"{\"n\": -2147483648}", readInt(1, 8), "-7", "\"n\" of undo must be between 1 and 8 (got -2.14748e+09)."},
        {"{\"n\": -2147483648}", readInt(-2147483647 - 1, 0), "-2147483648", nullptr},
        {"{\"x\": 0.25}", readNumber(0, 1), "0.25", nullptr},
        {"{\"x\": 1.5}", readNumber(0, 1), "-7", "\"x\" of undo must be between 0 and 1 (got 1.5)."},
        {"{\"x\": 4}", readNumber(8, 2000), "-7", "\"x\" of undo must be between 8 and 2000 (got 4)."},
        {"{\"x\": 1e300}", readNumber(0, 9e15), "-7", "\"x\" of undo must be between 0 and 9e+15 (got 1e+300)."},
        {"{\"x\": \"1\"}", readNumber(0, 1), "-7", "\"x\" of undo must be a number."},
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
        ArgReader reader(args, QStringLiteral("undo"));
        bool ok = false;
        const QString stored = c.read(reader, &ok);
        EXPECT_EQ(stored.toStdString(), c.stored);
        EXPECT_EQ(ok, c.message == nullptr);
        EXPECT_EQ(reader.error().toStdString(), c.message ? c.message : "");
    }
}

// Once an error is recorded, later reads still store right values but report failure,
// and the first message stays.
TEST(ArgReader, FirstErrorWins)
{
    const QJsonObject args = object("{\"a\": \"x\", \"b\": 5, \"c\": 1.5}");
    ArgReader reader(args, QStringLiteral("new_file"));
    int a = 0;
    int b = 0;
    EXPECT_FALSE(reader.readInt("a", &a, 0, 10));
    EXPECT_FALSE(reader.readInt("b", &b, 0, 10));
    EXPECT_EQ(b, 5);
    EXPECT_FALSE(reader.readInt("c", &a, 0, 10));
    EXPECT_FALSE(reader.readInt("absent", &a, 0, 10));
    EXPECT_FALSE(reader.fail(QStringLiteral("later")));
    EXPECT_EQ(reader.error().toStdString(), "\"a\" of new_file must be a whole number.");
}
