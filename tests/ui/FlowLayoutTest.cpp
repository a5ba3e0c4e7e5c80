#include "ui/kit/FlowLayout.h"

#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

using cv::ui::FlowLayout;

namespace {

// A widget that asks for a fixed hint and minimum, as tool buttons and line edits do.
class Box : public QWidget
{
public:
    Box(QSize hint, QSize minimum, QWidget *parent)
        : QWidget(parent)
        , m_hint(hint)
        , m_minimum(minimum)
    {
    }
    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override { return m_minimum; }
    // As a wrapping label: its text's area, spread over the width it gets.
    void setArea(int area) { m_area = area; }
    // Zero area keeps the box at its hint's height; a positive one makes its height depend on the
    // width it gets.
    bool hasHeightForWidth() const override { return m_area > 0; }
    // Rounds up so the whole area fits: 2240 over 56 gives 40, over 50 gives 45. Without an area
    // it returns -1, as a plain QWidget does.
    int heightForWidth(int width) const override { return m_area > 0 ? (m_area + width - 1) / width : -1; }

private:
    QSize m_hint;
    QSize m_minimum;
    int m_area = 0;
};

// The table fills this by position, so a new field belongs at the end with a default, or the
// existing rows change meaning.
struct Item {
    int hintWidth;
    int minimumWidth;
    bool hidden;
    int stretch = 0;
    bool spacer = false; // a stretch of the layout's own, not a widget; a spacing of hintWidth without a stretch
    int height = 20;
    int area = 0; // its height follows its width: area / width
};

} // namespace

TEST(FlowLayoutTest, PlacesItemsInRowsAndWrapsAsTheTableSays)
{
    struct Case {
        const char *what;
        int width;
        // Taken off both sides of the width: 100 with margin 5 leaves 90, where two items of 40
        // and a gap use 84 and the third wraps.
        int margin;
        // The last item may shrink to its minimum to stay in its row: after 40 + 4, a minimum of
        // 30 fits and gets 56, while 70 does not and moves down to get all 100.
        bool fillLast;
        QList<Item> items;
        QList<QRect> expected; // one per item; an empty rect for a hidden one
        // Includes the margins: two rows with margin 5 make 5 + 20 + 4 + 20 + 5 = 54.
        int height;
    };
    // Items are 20 high; spacing 4 in both directions.
    const Case cases[] = {
        {"third item wraps", 100, 0, false, {{40, 40, false}, {40, 40, false}, {40, 40, false}},
         {QRect(0, 0, 40, 20), QRect(44, 0, 40, 20), QRect(0, 24, 40, 20)}, 44},
        {"margins move the area", 100, 5, false, {{40, 40, false}, {40, 40, false}, {40, 40, false}},
         {QRect(5, 5, 40, 20), QRect(49, 5, 40, 20), QRect(5, 29, 40, 20)}, 54},
        {"too wide is narrowed to the area", 100, 0, false, {{150, 150, false}, {40, 40, false}},
         {QRect(0, 0, 100, 20), QRect(0, 24, 40, 20)}, 44},
        {"a hidden widget takes no place", 100, 0, false, {{40, 40, false}, {40, 40, true}, {40, 40, false}},
         {QRect(0, 0, 40, 20), QRect(), QRect(44, 0, 40, 20)}, 20},
        {"last fills the rest of its row", 100, 0, true, {{40, 40, false}, {80, 30, false}},
         {QRect(0, 0, 40, 20), QRect(44, 0, 56, 20)}, 20},
        {"last moves down and fills that row", 100, 0, true, {{40, 40, false}, {80, 70, false}},
         {QRect(0, 0, 40, 20), QRect(0, 24, 100, 20)}, 44},
        // 20 + 4 + 10 + 4 + 10 leave 52, shared 1 : 3 as 13 and 39.
        {"stretches share the spare width by their factors", 100, 0, false,
         {{20, 20, false}, {30, 10, false, 1}, {30, 10, false, 3}},
         {QRect(0, 0, 20, 20), QRect(24, 0, 23, 20), QRect(51, 0, 49, 20)}, 20},
        {"a stretching item gives way to its minimum before it wraps", 100, 0, false, {{60, 60, false}, {60, 30, false, 1}},
         {QRect(0, 0, 60, 20), QRect(64, 0, 36, 20)}, 20},
        {"a control goes under its label where both do not fit", 80, 0, false, {{50, 50, false}, {60, 40, false, 1}},
         {QRect(0, 0, 50, 20), QRect(0, 24, 80, 20)}, 44},
        {"a stretch pushes what follows it to the row's end", 100, 0, false,
         {{30, 30, false}, {0, 0, false, 1, true}, {20, 20, false}},
         {QRect(0, 0, 30, 20), QRect(), QRect(80, 0, 20, 20)}, 20},
        {"a stretch ends its row and takes no place in the next", 60, 0, false,
         {{30, 30, false}, {0, 0, false, 1, true}, {40, 40, false}},
         {QRect(0, 0, 30, 20), QRect(), QRect(0, 24, 40, 20)}, 44},
        {"items stand centred in the height of their row", 100, 0, false, {{40, 40, false, 0, false, 10}, {40, 40, false, 0, false, 30}},
         {QRect(0, 10, 40, 10), QRect(44, 0, 40, 30)}, 30},
        {"a spacing indents the item after it, with no spacing of its own", 100, 0, false,
         {{30, 0, false, 0, true}, {40, 40, false}}, {QRect(), QRect(30, 0, 40, 20)}, 20},
        {"a spacing is left out where its item does not fit beside it", 100, 0, false,
         {{30, 0, false, 0, true}, {80, 80, false}}, {QRect(), QRect(0, 0, 80, 20)}, 20},
        // 100 - 44 leave 56 for the wrapping item: 2240 / 56 = 40 high.
        {"a wrapping item is as high as the width it gets asks", 100, 0, false,
         {{40, 40, false}, {20, 20, false, 1, false, 20, 2240}}, {QRect(0, 10, 40, 20), QRect(44, 0, 56, 40)}, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget host;
        // Without a parent widget the layout is not installed on the host, so it must be deleted
        // by hand below.
        auto *layout = new FlowLayout(nullptr, c.margin, 4, 4);
        layout->setFillLast(c.fillLast);
        QList<QWidget *> widgets;
        for (const Item &item : c.items) {
            if (item.spacer) {
                if (item.stretch > 0)
                    layout->addStretch(item.stretch);
                else
                    layout->addSpacing(item.hintWidth);
                // Keeps the indexes of widgets, items and expected rectangles in step.
                widgets << nullptr;
                continue;
            }
            // Hint and minimum share one height, so a narrowed box changes only in width.
            auto *box = new Box(QSize(item.hintWidth, item.height), QSize(item.minimumWidth, item.height), &host);
            box->setArea(item.area);
            // The host is never shown, so its children count as hidden only after an explicit
            // hide().
            if (item.hidden)
                box->hide();
            layout->addWidget(box, item.stretch);
            widgets << box;
        }
        // Placed directly, so the host's own size rules do not move the width under test.
        layout->setGeometry(QRect(0, 0, c.width, 200));
        for (int i = 0; i < widgets.size(); ++i) {
            SCOPED_TRACE(i);
            // Spacers and hidden widgets have no rectangle to compare; their effect shows in their
            // neighbours' places and in the height.
            if (widgets.at(i) && !c.expected.at(i).isNull()) {
                EXPECT_EQ(widgets.at(i)->geometry(), c.expected.at(i));
            }
        }
        EXPECT_EQ(layout->heightForWidth(c.width), c.height);
        delete layout;
    }
}

TEST(FlowLayoutTest, ReportsItsMinimumAndOwnsItsItems)
{
    QWidget host;
    auto *layout = new FlowLayout(&host, 3, 4, 4);
    layout->addWidget(new Box(QSize(60, 20), QSize(50, 12), &host));
    layout->addWidget(new Box(QSize(30, 28), QSize(20, 25), &host));
    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->expandingDirections(), Qt::Orientations());
    // The widest minimum comes from the first box and the tallest from the second, plus 3 on each
    // side: 56 by 31.
    EXPECT_EQ(layout->minimumSize(), QSize(50 + 6, 25 + 6));
    EXPECT_EQ(layout->sizeHint(), layout->minimumSize());
    EXPECT_EQ(layout->count(), 2);
    // With two items the valid indexes are 0 and 1; outside them the answer is null, which ends
    // the usual loops over a layout.
    EXPECT_EQ(layout->itemAt(2), nullptr);
    EXPECT_EQ(layout->takeAt(-1), nullptr);

    QLayoutItem *taken = layout->takeAt(0);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(layout->count(), 1);
    // takeAt hands the item to the caller. Deleting a layout item leaves its widget alone, so the
    // box stays a child of the host.
    delete taken;

    // The host's minimum height for its width is what the layout asks for.
    host.resize(40, 10);
    // Only the second box is left. Its hint of 30 fits the 34 inside the margins, and the row
    // takes its hinted height of 28, not the minimum of 25.
    EXPECT_EQ(layout->heightForWidth(40), 3 + 28 + 3);
}
