/*
 * Covers several small widgets: the registry that creates widgets by name, the label colour button
 * with its menu, the switch, the point field with its pick button, and the column that sizes
 * itself to its sections. The tests work through public calls and simulated input, then check
 * signals, state or painted pixels. Where a widget settles through the event loop, as with a
 * closing menu or a new minimum width, the test waits for the result.
 */
#include "ui/kit/LabelColorButton.h"
#include "ui/kit/PanelColumn.h"
#include "ui/kit/PointControl.h"
#include "ui/kit/ScrubValue.h"
#include "ui/kit/ScrubVector.h"
#include "ui/kit/SwitchButton.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WidgetTypes.h"

#include <QMenu>
#include <QMetaType>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

using namespace cv::ui;

TEST(WidgetTypesTest, EveryRegisteredWidgetIsCreatedByName)
{
    // Has to come before the lookups, since QMetaType::fromName finds only types that are already
    // registered.
    registerWidgetTypes();
    const QStringList names = registeredWidgetTypeNames();
    // Adding a widget type to the registry or removing one means changing this number.
    EXPECT_EQ(names.size(), 11);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QMetaType type = QMetaType::fromName(name.toLatin1());
        ASSERT_TRUE(type.isValid());
        // create() returns a default-constructed object as void pointer, so the cast relies on
        // QWidget being the first base class. The unique_ptr is the sole owner because the widget
        // has no parent.
        std::unique_ptr<QWidget> widget(static_cast<QWidget *>(type.create()));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parent(), nullptr);
        EXPECT_EQ(QString::fromLatin1(widget->metaObject()->className()), name);
        // A widget without a layout or hint of its own may report an invalid size, so at least 40
        // by 40 is used to have something to grab.
        widget->resize(widget->sizeHint().expandedTo(QSize(40, 40)));
        EXPECT_FALSE(widget->grab().isNull());
    }
    EXPECT_TRUE(QMetaType::fromName("cv::ui::ColorWheel").isValid());
}

TEST(LabelColorButtonTest, MenuListsNoneThenSixteenColours)
{
    LabelColorButton button;
    button.setLabel(3);
    button.resize(16, 16);
    QSignalSpy changed(&button, &LabelColorButton::labelChanged);
    // The click returns while the menu is still open, which is what lets the test look at its
    // actions directly.
    button.click();
    QMenu *menu = button.menu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> actions = menu->actions();
    // One entry for no label, a separator and 16 colours make 18, so label i is at index i + 1:
    // the current label 3 is action 4.
    ASSERT_EQ(actions.size(), 18);
    EXPECT_EQ(actions.at(0)->text(), Theme::labelColorName(0));
    EXPECT_TRUE(actions.at(1)->isSeparator());
    for (int i = 1; i <= 16; ++i) {
        EXPECT_EQ(actions.at(i + 1)->text(), Theme::labelColorName(i));
        EXPECT_EQ(actions.at(i + 1)->data().toInt(), i);
        EXPECT_EQ(actions.at(i + 1)->font().bold(), i == 3);
    }
    EXPECT_EQ(menu->activeAction(), actions.at(4));

    // A second click while the menu is open opens no second menu.
    button.click();
    EXPECT_EQ(button.menu(), menu);
    actions.at(4)->trigger(); // the current label: nothing
    EXPECT_EQ(changed.count(), 0);
    // Action 9 carries label 8, one less than its index because of the separator.
    actions.at(9)->trigger();
    EXPECT_EQ(button.label(), 8);
    EXPECT_EQ(button.toolTip(), Theme::labelColorName(8));
    ASSERT_EQ(changed.count(), 1);
    menu->close();
    // The button forgets its menu after closing, not during close(), so the pointer is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button.menu() == nullptr; }, 1000));

    button.setEnabled(false);
    button.click();
    QTest::keyClick(&button, Qt::Key_Down);
    EXPECT_EQ(button.menu(), nullptr);
}

TEST(LabelColorButtonTest, SwatchesShowNoneAndDimWhenDisabled)
{
    const auto swatch = [](int label, bool enabled) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        LabelColorButton::drawLabelSwatch(&painter, QRectF(0, 0, 16, 16), label, enabled);
        return image;
    };
    const QImage red = swatch(1, true);
    EXPECT_EQ(red.pixelColor(8, 8), Theme::labelColor(1));
    EXPECT_EQ(red.pixelColor(0, 8).rgb(), Theme::color(Theme::border).rgb());
    // The image starts fully transparent, so the alpha read here is the swatch's own: 110 of 255
    // when disabled.
    EXPECT_EQ(swatch(1, false).pixelColor(8, 8).alpha(), 110);
    const QImage none = swatch(0, true);
    EXPECT_EQ(none.pixelColor(3, 3).rgb(), Theme::color(Theme::input).rgb()); // off the diagonal
    EXPECT_NE(none.pixelColor(8, 8).rgb(), Theme::color(Theme::input).rgb());  // on it
}

TEST(SwitchButtonTest, StartsOnAndToggles)
{
    SwitchButton button;
    EXPECT_TRUE(button.isCheckable());
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(button.sizeHint(), QSize(26, 16));
    button.resize(26, 16);
    QSignalSpy toggled(&button, &SwitchButton::toggled);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(13, 8));
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(toggled.count(), 1);
    // The knob sits at the left when off and the track is no longer the accent colour.
    const QImage off = button.grab().toImage();
    EXPECT_NE(off.pixelColor(13, 8).rgb(), Theme::color(Theme::accent).rgb());
    button.click();
    const QImage on = button.grab().toImage();
    // When on, the knob covers x = 18 at the right and leaves the accent-coloured track visible at
    // x = 5.
    EXPECT_EQ(on.pixelColor(5, 8).rgb(), Theme::color(Theme::accent).rgb());
    EXPECT_EQ(on.pixelColor(18, 8).rgb(), Theme::color(Theme::accentText).rgb());
}

TEST(PointControlTest, PickIsCancelledByTheButtonOrEscape)
{
    PointControl control;
    QSignalSpy requested(&control, &PointControl::pickRequested);
    QSignalSpy cancelled(&control, &PointControl::pickCancelled);
    QSignalSpy finished(&control, &PointControl::editingFinished);
    QSignalSpy points(&control, &PointControl::pointChanged);

    QTest::keyClick(&control, Qt::Key_Escape); // nothing to cancel
    EXPECT_EQ(cancelled.count(), 0);

    control.pickButton()->click();
    EXPECT_TRUE(control.isPicking());
    EXPECT_EQ(requested.count(), 1);
    // After this call, cancelling the pick also emits editingFinished, so a gesture that was
    // opened gets its end. The second pick below goes without the call and emits just
    // pickCancelled.
    control.setPickGesture(true, true);
    control.pickButton()->click();
    EXPECT_FALSE(control.isPicking());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(cancelled.count(), 1);

    control.pickButton()->click();
    QTest::keyClick(&control, Qt::Key_Escape);
    EXPECT_FALSE(control.pickButton()->isChecked());
    EXPECT_EQ(cancelled.count(), 2);
    EXPECT_EQ(finished.count(), 1); // no pick gesture had changed the point

    // Values from the fields arrive as a point; a missing second value reads as 0.
    QTest::keyClick(control.vector()->component(1), Qt::Key_Up);
    ASSERT_EQ(points.count(), 1);
    EXPECT_EQ(points.at(0).at(0).toPointF(), QPointF(0, 1));
    // Qt signals are public, so the test can emit one in the vector's name with a list shorter
    // than the vector itself would send.
    emit control.vector()->valuesChanged({2.5});
    EXPECT_EQ(points.last().at(0).toPointF(), QPointF(2.5, 0));
}

TEST(PanelColumnTest, WidthFollowsTheContentWithinLimits)
{
    PanelColumn column;
    column.resize(300, 400);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    struct Case {
        int contentWidth;
        int expected;
    };
    // The width is held within 220 and 480: content of 50 is raised to the lower limit and content
    // of 2000 is cut to the upper one.
    const Case cases[] = {{50, 220}, {2000, 480}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentWidth);
        auto *section = new QWidget;
        section->setMinimumWidth(c.contentWidth);
        section->setMinimumHeight(30);
        column.addSection(section);
        EXPECT_TRUE(QTest::qWaitFor([&] { return column.minimumWidth() == c.expected; }, 1000));
        // Deleting the section takes it out of the layout, so the next case is measured on its own
        // content alone.
        delete section;
    }
    auto *section = new QWidget;
    section->setMinimumWidth(300);
    column.addSection(section);
    // Between the limits the column is wider than its content of 300, so the bounds are strict and
    // no exact extra width is fixed here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return column.minimumWidth() > 300 && column.minimumWidth() < 480; }, 1000));
    // Sections go above the final stretch.
    EXPECT_EQ(column.bodyLayout()->indexOf(section), column.bodyLayout()->count() - 2);
}
