/*
 * Drives a TagEdit with simulated keys, clipboard and mouse clicks, then compares its tags, line
 * edit text, chips and signals. The first test covers how text is split into tags, the second how
 * tags are removed. Where tags are seeded with setTags, the spy is attached afterwards, so it
 * records only what the simulated input causes.
 */
#include "ui/kit/TagEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using cv::ui::TagEdit;

TEST(TagEditTest, SeparatorsSplitTypedAndPastedText)
{
    struct Case {
        const char *what;
        QStringList existing;
        const char *typed; // key by key, then Return
        QStringList tags;
        QList<QStringList> added; // one entry per tagsAdded
    };
    // Typed tags are announced one by one: "a, b" gives {"a"} and then {"b"}, while the paste
    // below gives a single signal holding both. "Rock" typed beside "rock" adds nothing and emits
    // nothing.
    const Case cases[] = {
        {"comma then Return", {}, "a, b", {"a", "b"}, {{"a"}, {"b"}}},
        {"semicolon", {}, "one;two", {"one", "two"}, {{"one"}, {"two"}}},
        {"blanks collapse", {}, "  two   words  ", {"two words"}, {{"two words"}}},
        {"case-blind duplicate", {"rock"}, "Rock", {"rock"}, {}},
        {"empty parts", {}, ",,;x,", {"x"}, {{"x"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TagEdit edit;
        edit.setTags(c.existing);
        QSignalSpy added(&edit, &TagEdit::tagsAdded);
        QTest::keyClicks(edit.lineEdit(), QString::fromLatin1(c.typed));
        QTest::keyClick(edit.lineEdit(), Qt::Key_Return);
        EXPECT_EQ(edit.tags(), c.tags);
        QList<QStringList> emitted;
        // Unwraps each emission to its first argument, so one comparison checks number, order and
        // content of the signals.
        for (const QList<QVariant> &args : added)
            emitted << args.at(0).toStringList();
        EXPECT_EQ(emitted, c.added);
        EXPECT_EQ(edit.lineEdit()->text(), QString());
        EXPECT_EQ(edit.chips().size(), c.tags.size());
    }

    // A paste adds what lies before the last separator at once and keeps the rest.
    TagEdit edit;
    QSignalSpy added(&edit, &TagEdit::tagsAdded);
    QApplication::clipboard()->setText(QStringLiteral("x;y,z"));
    edit.lineEdit()->paste();
    EXPECT_EQ(edit.tags(), (QStringList{"x", "y"}));
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toStringList(), (QStringList{"x", "y"}));
    EXPECT_EQ(edit.lineEdit()->text(), QStringLiteral("z"));
    // A newline separates too. X is dropped because x exists, while A and b keep their spelling
    // and order.
    edit.addTags(QStringLiteral("A\nb\nX"));
    EXPECT_EQ(edit.tags(), (QStringList{"x", "y", "A", "b"}));
}

TEST(TagEditTest, BackspaceAndTheCloseBoxRemove)
{
    TagEdit edit;
    edit.setTags({QStringLiteral("drums"), QStringLiteral("bass")});
    edit.resize(300, 60);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    QSignalSpy removed(&edit, &TagEdit::tagRemoved);
    QTest::keyClick(edit.lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(edit.tags(), (QStringList{"drums"}));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toString(), QStringLiteral("bass"));

    // The close box is 14 pixels at the chip's right and reacts 2 pixels beyond it.
    QCoreApplication::processEvents();
    ASSERT_EQ(edit.chips().size(), 1);
    QWidget *chip = edit.chips().first();
    // The box starts 17 pixels from the chip's right edge: 14 for itself and 3 of margin.
    const QRect box(chip->width() - 17, (chip->height() - 14) / 2, 14, 14);
    // Three pixels left of the box is the nearest miss; two, below, is the farthest hit.
    QTest::mouseClick(chip, Qt::LeftButton, {}, box.topLeft() - QPoint(3, 0));
    EXPECT_EQ(edit.tags().size(), 1);
    QTest::mouseClick(chip, Qt::LeftButton, {}, box.topLeft() - QPoint(2, 0));
    EXPECT_TRUE(edit.tags().isEmpty());
    // One removal came from Backspace, the other from the click.
    EXPECT_EQ(removed.count(), 2);
    // With no keywords Backspace is an ordinary key.
    QTest::keyClick(edit.lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(removed.count(), 2);
}
