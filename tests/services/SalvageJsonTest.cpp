/*
 * Checks that cut or broken JSON is reduced to the part that still reads and then closed with the
 * brackets left open. A table pairs each input with the exact bytes and the note expected back,
 * and results that are not empty also go through Qt's own parser. A second test repeats the idea
 * at sizes where deep nesting or sheer length would show.
 */
#include "services/SalvageJson.h"

#include "ServicesFixtures.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using cv::services::salvageJson;

TEST(SalvageJson, KeepsTheReadablePrefixClosed)
{
    // The first number counts the input bytes kept before closing brackets are added, the second
    // the whole input. In "[1, 2, 345" the kept part "[1, 2" is 5 bytes of 10; 345 goes because a
    // number that touches the end may have lost digits.
    const QString lost = QStringLiteral("The file is readable up to byte %1 of %2; everything after that was lost.");
    const struct {
        const char *name;
        QByteArray data;
        QByteArray expected;
        QString note; // empty: no note
    } cases[] = {
        {"array in second key cut after its second number", R"({"a":1,"b":[10,20,)", R"({"a":1,"b":[10,20]})",
         lost.arg(17).arg(18)},
        {"last number runs to the end", "[1, 2, 345", "[1, 2]", lost.arg(5).arg(10)},
        {"comma before closing brace", R"({"a": 1, "b": 2,})", R"({"a": 1, "b": 2})", lost.arg(15).arg(17)},
        {"comma before closing bracket", "[1,]", "[1]", lost.arg(2).arg(4)},
        {"complete value then other bytes", R"({"a":[1,2]} and then garbage)", R"({"a":[1,2]})", QString()},
        {"complete value only", "  [true, false, null, -0.5e+3, \"x\"]", "  [true, false, null, -0.5e+3, \"x\"]",
         QString()},
        {"no bracket and no complete value", R"(hello {"a":1})", "", QString()},
        {"empty data", "", "", QString()},
        {"only an opening bracket", "[", "[]", lost.arg(1).arg(1)},
        {"key without colon", R"({"a" 1})", "{}", lost.arg(1).arg(7)},
        {"escaped quote then cut string", R"(["a\"b", "c)", R"(["a\"b"])", lost.arg(7).arg(11)},
        {"control byte inside a string", QByteArray("[\"ok\", \"bad\x01\"]"), "[\"ok\"]", lost.arg(5).arg(14)},
        {"backslash as last byte", "[\"a\", \"b\\", "[\"a\"]", lost.arg(4).arg(9)},
        {"number JSON does not allow", "[+1, 2]", "[]", lost.arg(1).arg(7)},
        {"word that is no literal", "[true, nul]", "[true]", lost.arg(5).arg(11)},
        {"nested cut", R"({"t":[{"id":1},{"id":2,"n":"x)", R"({"t":[{"id":1},{"id":2}]})", lost.arg(22).arg(29)},
        {"closing bracket that does not match", R"({"a":[1})", R"({"a":[1]})", lost.arg(7).arg(8)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList notes;
        const QByteArray result = salvageJson(c.data, &notes);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(notes, c.note.isEmpty() ? QStringList() : QStringList{c.note});
        // Qt's parser reports an error for empty input, so an empty result is left out of this
        // check.
        if (!result.isEmpty()) {
            QJsonParseError error;
            QJsonDocument::fromJson(result.trimmed(), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError);
        }
    }
    EXPECT_EQ(salvageJson("[1, 2, 345"), "[1, 2]");
}

TEST(SalvageJson, HostileNestingEndsQuietly)
{
    // Far deeper than any parser accepts: nothing is kept, and nothing recurses.
    const QByteArray deep = QByteArray(200000, '[') + "1,";
    QStringList notes;
    EXPECT_TRUE(salvageJson(deep, &notes).isEmpty());
    EXPECT_TRUE(notes.isEmpty());
    // Many values at a shallow depth are kept whole.
    QByteArray wide = "[";
    for (int i = 0; i < 100000; ++i)
        wide += "[1,2],";
    const QByteArray kept = salvageJson(wide, &notes);
    // The dropped last comma and the added closing bracket are one byte each, so the size stays 1
    // + 100000 * 6 = 600001.
    EXPECT_EQ(kept.size(), wide.size());
    EXPECT_TRUE(kept.endsWith("[1,2]]"));
}
