/*
 * Checks the geometry, choice, tool tips and painting of a row of segments of which at most one is
 * current. Segments share spare width equally and stack in rows when they do not fit side by side,
 * so the height depends on the width. Mouse and keys signal a choice, while the program's own
 * setters stay silent. Most geometry cases use icon-only segments, whose width does not depend on
 * the font, and the painting test compares single pixels with theme colours.
 */
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Theme.h"

#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using cv::ui::SegmentedControl;
namespace Theme = cv::ui::Theme;

namespace {

// An icon-only segment is 16 pixels of inner space plus a 16-pixel icon, whatever the font.
constexpr int iconSegment = 32;

// Collects the rectangles in index order, so one comparison covers both the positions and the
// number of segments.
QList<QRect> rectsOf(const SegmentedControl &control)
{
    QList<QRect> rects;
    for (int i = 0; i < control.count(); ++i)
        rects << control.segmentRect(i);
    return rects;
}

} // namespace

TEST(SegmentedControlTest, SpareWidthIsSharedAndANarrowControlKeepsItsSegments)
{
    struct Case {
        const char *what;
        int segments;
        int width;
        QList<QRect> expected;
    };
    // Two icon segments need 2 * 32 = 64 pixels. At 300 the spare 236 gives each 118 more, 150 in
    // all; at 64 nothing is spare; at 50 they no longer fit and take two rows of 24, which makes
    // the height 48.
    const Case cases[] = {
        {"two share 236 spare", 2, 300, {QRect(0, 0, 150, 24), QRect(150, 0, 150, 24)}},
        // extra = 4 / 3: the boundaries round 33.3 and 66.7
        {"three share 4 spare", 3, 100, {QRect(0, 0, 33, 24), QRect(33, 0, 34, 24), QRect(67, 0, 33, 24)}},
        {"exact fit", 2, 64, {QRect(0, 0, 32, 24), QRect(32, 0, 32, 24)}},
        // Too narrow for them side by side: each as wide as the control, one above the other.
        {"narrower: in rows", 2, 50, {QRect(0, 0, 50, 24), QRect(0, 24, 50, 24)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SegmentedControl control;
        for (int i = 0; i < c.segments; ++i)
            control.addSegment(QString(), QStringLiteral("play"));
        // QRect::bottom() is the last row inside the rectangle, y + height - 1, so 1 is added to
        // get the height.
        const int height = c.expected.last().bottom() + 1;
        EXPECT_EQ(control.heightForWidth(c.width), height);
        control.resize(c.width, height);
        EXPECT_EQ(rectsOf(control), c.expected);
        // The hinted width stays that of all segments side by side, while the hinted height
        // follows the present width: the 50-pixel case hints 64 by 48.
        EXPECT_EQ(control.sizeHint(), QSize(c.segments * iconSegment, height));
        // The probe lies just inside the last segment, which in the stacked case is in the second
        // row, so the y coordinate has to count as well.
        EXPECT_EQ(control.segmentAt(c.expected.last().topLeft() + QPoint(1, 5)), c.segments - 1);
        EXPECT_EQ(control.segmentAt(QPoint(c.width + 100, 5)), -1);
    }

    // Text is measured in the theme's font; an icon beside it adds 16 and a 4-pixel gap.
    const QFontMetrics metrics(Theme::font());
    SegmentedControl mixed;
    mixed.addSegment(QStringLiteral("Clip"));
    mixed.addSegment(QStringLiteral("Track"), QStringLiteral("fx"));
    // Text segments have the same 16 pixels of inner space as icon ones. The control is resized to
    // the exact sum, so no spare width blurs the measured sizes.
    const int first = 16 + metrics.horizontalAdvance(QStringLiteral("Clip"));
    const int second = 16 + 16 + 4 + metrics.horizontalAdvance(QStringLiteral("Track"));
    mixed.resize(first + second, 24);
    EXPECT_EQ(rectsOf(mixed), (QList<QRect>{QRect(0, 0, first, 24), QRect(first, 0, second, 24)}));
    EXPECT_EQ(SegmentedControl().sizeHint(), QSize(24, 24));
}

// In a column narrower than its segments ("Track Effects" was cut to "Track Effe"), the
// layout gives the control the height of its rows, and takes it back once the column is
// wide again; the least width it asks is its widest segment's.
TEST(SegmentedControlTest, ALayoutGivesANarrowControlTheHeightOfItsRows)
{
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *control = new SegmentedControl(&column);
    control->addSegment(QStringLiteral("Clip Effects"));
    control->addSegment(QStringLiteral("Track Effects"));
    layout->addWidget(control);
    layout->addStretch(1);
    const QFontMetrics metrics(Theme::font());
    const int widest = 16 + metrics.horizontalAdvance(QStringLiteral("Track Effects"));
    // The width at which both segments just fit in one row, each with its own 16 pixels of inner
    // space.
    const int both = widest + 16 + metrics.horizontalAdvance(QStringLiteral("Clip Effects"));
    EXPECT_EQ(control->minimumSizeHint().width(), widest);
    // Wide, narrow, then wide again: the last pass shows that the second row is given back. At
    // widest + 10 one segment fits but not both.
    for (const int width : {both + 40, widest + 10, both + 40}) {
        SCOPED_TRACE(width);
        column.resize(width, 200);
        column.show();
        const int rows = width < both ? 2 : 1;
        // The layout reacts to the resize through posted events, so the height is waited for
        // instead of read at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return control->height() == 24 * rows; }, 2000)) << control->height();
        for (int i = 0; i < control->count(); ++i) {
            const QRect segment = control->segmentRect(i);
            EXPECT_TRUE(control->rect().contains(segment)) << i;
            EXPECT_GE(segment.width(), metrics.horizontalAdvance(control->segment(i).text) + 16) << i;
        }
    }
}

TEST(SegmentedControlTest, OnlyTheUsersChoiceSignals)
{
    SegmentedControl control;
    QSignalSpy changed(&control, &SegmentedControl::currentChanged);
    QSignalSpy clicked(&control, &SegmentedControl::segmentClicked);
    EXPECT_EQ(control.currentIndex(), -1);
    control.addSegment(QStringLiteral("Clip"));
    control.addSegment(QStringLiteral("Track"));
    // The first segment added becomes the current one by itself, without a signal: the count of
    // changes is still 0 after the first click.
    EXPECT_EQ(control.currentIndex(), 0);
    control.resize(200, 24);

    QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(0).center());
    // A click on the segment that is already current reports the click but no change.
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(clicked.count(), 1);
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(1).center());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(clicked.count(), 2);

    // Neither call signals. An index outside the segments, such as 7 of 2, leaves no current
    // segment and reads back as -1.
    control.setCurrentIndex(0);
    control.setCurrentIndex(7);
    EXPECT_EQ(control.currentIndex(), -1);
    control.setSegmentEnabled(1, false);
    // Unlike setCurrentIndex, select acts as the user's choice, but a disabled segment and an
    // index of -1 are both refused, so neither count moves.
    control.select(1);
    control.select(-1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(clicked.count(), 2);

    control.clear();
    EXPECT_EQ(control.currentIndex(), -1);
    EXPECT_EQ(control.count(), 0);
}

TEST(SegmentedControlTest, KeysMoveToTheNextEnabledSegment)
{
    struct Case {
        const char *what;
        int from;
        Qt::Key key;
        int current;
        bool changed;
    };
    // Segments 0..4 with 2 and 4 disabled.
    const Case cases[] = {
        {"Right skips a disabled one", 1, Qt::Key_Right, 3, true},
        {"Left skips a disabled one", 3, Qt::Key_Left, 1, true},
        {"Left on the first clicks it again", 0, Qt::Key_Left, 0, false},
        {"Right on the last enabled finds none", 3, Qt::Key_Right, 3, false},
        {"End searches backward", 0, Qt::Key_End, 3, true},
        {"Home searches forward", 3, Qt::Key_Home, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SegmentedControl control;
        for (int i = 0; i < 5; ++i)
            control.addSegment(QString::number(i));
        control.setSegmentEnabled(2, false);
        control.setSegmentEnabled(4, false);
        // Set before the spies are made, so they count what the key does and not the setup.
        control.setCurrentIndex(c.from);
        QSignalSpy changed(&control, &SegmentedControl::currentChanged);
        QSignalSpy clicked(&control, &SegmentedControl::segmentClicked);
        QTest::keyClick(&control, c.key);
        EXPECT_EQ(control.currentIndex(), c.current);
        EXPECT_EQ(changed.count(), c.changed ? 1 : 0);
        // Right from 3 is the one case without a target, since 4 is disabled and the search does
        // not wrap round. Left on 0 settles on 0 again, which counts as a click without a change.
        const bool found = !(c.key == Qt::Key_Right && c.from == 3);
        EXPECT_EQ(clicked.count(), found ? 1 : 0);
    }
}

TEST(SegmentedControlTest, ToolTipsBelongToTheSegmentUnderThePointer)
{
    SegmentedControl control;
    control.addSegment(QStringLiteral("Clip"));
    control.addSegment(QString(), QStringLiteral("fx"), QStringLiteral("Track effects"));
    control.resize(200, 24);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));

    // The event is sent by hand instead of waiting for the pointer to rest. Its position picks the
    // segment, and the global position says where the tip is shown.
    QHelpEvent onIcon(QEvent::ToolTip, control.segmentRect(1).center(), control.mapToGlobal(control.segmentRect(1).center()));
    EXPECT_TRUE(QApplication::sendEvent(&control, &onIcon));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Track effects"));

    // The first segment was added without a tip, so asking there hides the tip left from its
    // neighbour.
    QHelpEvent onText(QEvent::ToolTip, control.segmentRect(0).center(), control.mapToGlobal(control.segmentRect(0).center()));
    EXPECT_TRUE(QApplication::sendEvent(&control, &onText));
    // The tool tip fades out on its own timer.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
}

TEST(SegmentedControlTest, CurrentAndHoveredSegmentsArePaintedInTheirRoles)
{
    Theme::apply(qobject_cast<QApplication *>(QCoreApplication::instance()), false);
    SegmentedControl control;
    for (int i = 0; i < 3; ++i)
        control.addSegment(QString(), QStringLiteral("minus"));
    // Three segments in 120 pixels are 40 wide each, so the probes below fall at x = 4, 44 and 84.
    control.resize(120, 24);
    control.setSegmentEnabled(2, false);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    QTest::mouseMove(&control, control.segmentRect(1).center());

    // The probes use widget coordinates as pixel indexes, which matches when the device pixel
    // ratio is 1.
    const QImage image = control.grab().toImage();
    // A point inside each segment, clear of the frame, the divider and the icon.
    const auto probe = [&](int index) { return image.pixelColor(control.segmentRect(index).left() + 4, 20).rgb(); };
    EXPECT_EQ(probe(0), Theme::color(Theme::selection).rgb());
    EXPECT_EQ(probe(1), Theme::color(Theme::hover).rgb());
    EXPECT_EQ(probe(2), Theme::color(Theme::panelHeader).rgb());
    // The frame shows whether the control holds the focus.
    control.clearFocus();
    // The point (60, 0) is on the top edge in the middle of the control. The focus is cleared
    // first because showing the window may have given it to the control.
    EXPECT_EQ(control.grab().toImage().pixelColor(60, 0).rgb(), Theme::color(Theme::borderLight).rgb());
    control.setFocus();
    ASSERT_TRUE(control.hasFocus());
    EXPECT_EQ(control.grab().toImage().pixelColor(60, 0).rgb(), Theme::color(Theme::accent).rgb());
}
