/*
 * Checks how the editor turns brace text into token objects and how its template string and
 * example line follow. Tokens are counted in the QTextDocument, so the tests see what the document
 * holds as well as what the widget reports. One test loads templates from code, where a brace pair
 * becomes a token whether or not its name is defined. The other sends key events, where a defined
 * name becomes a token on its closing brace and an undefined one stays text.
 */
#include "ui/kit/TokenEdit.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <gtest/gtest.h>

using cv::ui::TokenDefinition;
using cv::ui::TokenEdit;

namespace {

// A fragment is a run of characters with one format, so neighbouring tokens of equal format can
// share a fragment. Adding the fragment length counts both of them, where adding one per fragment
// would not.
int tokenCount(const TokenEdit &edit)
{
    int count = 0;
    for (QTextBlock block = edit.textEdit()->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().objectType() == TokenEdit::tokenObjectType)
                count += int(it.fragment().length());
    return count;
}

// The third field is what the example line puts in place of the token, so "{date}_{name}" reads
// "2024_clip".
const QList<TokenDefinition> definitions = {
    {QStringLiteral("date"), QStringLiteral("Date"), QStringLiteral("2024")},
    {QStringLiteral("name"), QString(), QStringLiteral("clip")},
};

} // namespace

TEST(TokenEditTest, TemplateShowsTokensAndAnExample)
{
    struct Case {
        const char *what;
        QList<TokenDefinition> tokens;
        const char *templateText;
        int tokens_;
        const char *example;
    };
    // In "{{name}}" only the inner pair is a token, and the outer braces stay as text around its
    // value: "{clip}".
    const Case cases[] = {
        {"defined", definitions, "{date}_{name}", 2, "Example: 2024_clip"},
        {"undefined", {}, "{date}_{name}", 2, "Example: {date}_{name}"},
        {"empty", definitions, "", 0, "Example: (empty)"},
        {"empty braces", definitions, "a{}b", 1, "Example: a{}b"},
        {"nested braces", definitions, "{{name}}", 1, "Example: {clip}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TokenEdit edit;
        edit.setTokens(c.tokens);
        // The spy starts after setTokens(), so the expected zero speaks for setTemplate() alone.
        QSignalSpy changed(&edit, &TokenEdit::templateChanged);
        edit.setTemplate(QString::fromLatin1(c.templateText));
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(tokenCount(edit), c.tokens_);
        EXPECT_EQ(edit.readTemplate(), QString::fromLatin1(c.templateText));
        EXPECT_EQ(edit.exampleLabel()->text(), QString::fromLatin1(c.example));
    }
    // No tokens are defined here, so "{name}" reaches the formatter as it stands; the "Example: "
    // prefix is not passed through it.
    TokenEdit formatted;
    formatted.setExampleFormatter([](const QString &t) { return t.toUpper(); });
    formatted.setTemplate(QStringLiteral("{name}.wav"));
    EXPECT_EQ(formatted.exampleLabel()->text(), QStringLiteral("Example: {NAME}.WAV"));
}

TEST(TokenEditTest, TypedBracesBecomeTokensWhenDefined)
{
    TokenEdit edit;
    edit.setTokens(definitions);
    QSignalSpy changed(&edit, &TokenEdit::templateChanged);
    QTest::keyClicks(edit.textEdit(), QStringLiteral("take_{nam"));
    EXPECT_EQ(tokenCount(edit), 0);
    QTest::keyClicks(edit.textEdit(), QStringLiteral("e}"));
    EXPECT_EQ(tokenCount(edit), 1);
    EXPECT_EQ(edit.templateText(), QStringLiteral("take_{name}"));
    EXPECT_EQ(edit.exampleLabel()->text(), QStringLiteral("Example: take_clip"));
    // The cursor stays at the end, and what follows is plain text.
    QTest::keyClicks(edit.textEdit(), QStringLiteral("_{x}"));
    EXPECT_EQ(edit.templateText(), QStringLiteral("take_{name}_{x}"));
    EXPECT_EQ(tokenCount(edit), 1); // "x" is not defined: it stays text while typed
    EXPECT_EQ(changed.last().at(0).toString(), QStringLiteral("take_{name}_{x}"));
    // A rebuild turns every brace text into a token.
    edit.setTemplate(edit.templateText());
    EXPECT_EQ(tokenCount(edit), 2);

    // Return never adds a line break; a pasted one is removed by the rebuild.
    QTest::keyClick(edit.textEdit(), Qt::Key_Return);
    EXPECT_EQ(edit.textEdit()->document()->blockCount(), 1);
    edit.textEdit()->insertPlainText(QStringLiteral("a\nb"));
    EXPECT_EQ(edit.textEdit()->document()->blockCount(), 1);
    EXPECT_EQ(edit.templateText(), QStringLiteral("take_{name}_{x}ab"));
}
