/*
 * Checks a number field that can be changed by typing an expression, dragging sideways or pressing
 * keys. Every way of editing is meant to look the same to a listener: a start, one signal per
 * changed value, then a finish, and nothing at all if the value did not change. SignalLog records
 * the three signals in one list so that their order can be compared. Unless a test says otherwise
 * the field has a step of 1 and shows one decimal, to which edited results are rounded. The last
 * tests cover the base class HotText: click and drag thresholds, placement of the editor and Tab
 * order.
 */
#include "SignalLog.h"

#include "ui/kit/ScrubValue.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using cv::ui::HotText;
using cv::ui::ScrubValue;

namespace {

// Opens the editor as a click does, types the text key by key and presses Return.
void typeAndCommit(ScrubValue &field, const QString &text)
{
    // An empty string opens the editor on the current value, which is cleared before the typing
    // starts. A failed ASSERT in here leaves the helper but not the calling test.
    field.beginEdit(QString());
    ASSERT_NE(field.editor(), nullptr);
    field.editor()->clear();
    QTest::keyClicks(field.editor(), text);
    QTest::keyClick(field.editor(), Qt::Key_Return);
    ASSERT_EQ(field.editor(), nullptr);
}

// Puts all three signals of a gesture into one log, since separate spies would give counts but not
// the order between them.
void watchGesture(SignalLog &log, const ScrubValue &field)
{
    log.watch(&field, &HotText::editingStarted, QStringLiteral("start"));
    log.watch(&field, &ScrubValue::valueChanged, QStringLiteral("value"));
    log.watch(&field, &HotText::editingFinished, QStringLiteral("finish"));
}

} // namespace

TEST(ScrubValueTest, TypedExpressionsAreEvaluatedAgainstTheValue)
{
    struct Case {
        const char *typed;
        double expected; // NaN: refused, the value stays 3.5
    };
    const double refused = std::numeric_limits<double>::quiet_NaN();
    // An operator with = works on the current 3.5, as does a leading slash: -=1.25 gives 2.25,
    // stored as 2.3. A leading minus is a sign instead, so -(1+1)*-3 is -2 * -3 = 6 and does not
    // involve 3.5.
    const Case cases[] = {
        {"+=2", 5.5},
        {"*=2", 7},
        {"/2", 1.8}, // 1.75 rounded to the one shown decimal, and stored so
        {"-=1.25", 2.3},
        {"/=0", refused},
        {"2*(3+1)", 8},
        {" 2 * ( 3 + 1 ) ", 8},
        {"-(1+1)*-3", 6},
        {"1,5", 1.5},
        {"1,000", 1}, // the comma is a decimal point, never a thousands separator
        {"1.5.2", refused},
        {"1e3", refused},
        {"7/0", refused},
        {"(1+2", refused},
        {"abc", refused},
        {"inf", refused},
        {"nan", refused},
        {"*", refused},
        {".5", 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        ScrubValue field;
        field.setValue(3.5);
        SignalLog log;
        watchGesture(log, field);
        typeAndCommit(field, QString::fromLatin1(c.typed));
        // NaN compares unequal even to itself, so the marker for a refused entry has to be
        // recognised with isnan().
        if (std::isnan(c.expected)) {
            // A refused entry closes the editor without a single signal, not even the start.
            EXPECT_EQ(field.value(), 3.5);
            EXPECT_TRUE(log.words().isEmpty()) << log.words().join(' ').toStdString();
        } else {
            EXPECT_DOUBLE_EQ(field.value(), c.expected);
            EXPECT_EQ(log.words(), (QStringList{"start", "value", "finish"}));
        }
    }

    // 32 nested levels are taken, 33 refused.
    const auto nested = [](int depth) {
        // The expression itself counts as the first level, so a depth of 32 is written with 31
        // pairs of parentheses.
        return QString(depth - 1, QLatin1Char('(')) + QLatin1Char('2') + QString(depth - 1, QLatin1Char(')'));
    };
    EXPECT_EQ(ScrubValue::evaluateExpression(nested(32), 0), 2.0);
    EXPECT_FALSE(ScrubValue::evaluateExpression(nested(33), 0).has_value());
    // A run of signs is limited too: 40 minus signs are refused although there is no parenthesis.
    EXPECT_FALSE(ScrubValue::evaluateExpression(QString(40, QLatin1Char('-')) + QLatin1Char('1'), 0).has_value());
}

TEST(ScrubValueTest, SuffixIsShownButNeitherEditedNorRequired)
{
    ScrubValue field;
    field.setSuffix(QStringLiteral(" dB"));
    field.setValue(3.5);
    EXPECT_EQ(field.accessibleName(), QStringLiteral("Value"));
    field.beginEdit(QString());
    ASSERT_NE(field.editor(), nullptr);
    EXPECT_EQ(field.editor()->text(), QStringLiteral("3.5"));
    // The whole number is selected on opening, so the first typed key replaces it.
    EXPECT_EQ(field.editor()->selectedText(), QStringLiteral("3.5"));
    // False closes the editor without committing, so the value is still 3.5 for the next check.
    field.finishEdit(false);

    field.setShowPlus(true);
    field.beginEdit(QString());
    EXPECT_EQ(field.editor()->text(), QStringLiteral("+3.5"));
    field.finishEdit(false);
    // The suffix may be typed along with the number, and its case does not matter.
    typeAndCommit(field, QStringLiteral("-6 DB"));
    EXPECT_EQ(field.value(), -6.0);
    field.setValue(0);
    field.beginEdit(QString());
    // Zero gets a plus sign as well when plus signs are shown.
    EXPECT_EQ(field.editor()->text(), QStringLiteral("+0.0"));
    field.finishEdit(false);
    field.setValue(-0.04); // rounds to zero: no "-0.0"
    field.beginEdit(QString());
    EXPECT_EQ(field.editor()->text(), QStringLiteral("+0.0"));
}

TEST(ScrubValueTest, WrappingAndClampingKeepTheValueInRange)
{
    ScrubValue hue;
    hue.setRange(0, 360);
    // With wrapping on, the end of the range is the same point as its start, so 360 is stored as
    // 0. A step from 359.5 reaches 360.5 and comes out as 0.5, and -30 becomes 330.
    hue.setWrap(true);
    hue.setValue(359.5);
    QTest::keyClick(&hue, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(hue.value(), 0.5);
    hue.setValue(360);
    EXPECT_EQ(hue.value(), 0.0);
    hue.setValue(-30);
    EXPECT_EQ(hue.value(), 330.0);
    // The key step rounds 359.96 to 360.0, so the end must be turned into the start after
    // rounding. Wrapping before it would leave 360 in the field.
    hue.setValue(358.96); // stored unrounded; 359.96 rounds up to the end, which is the start
    QTest::keyClick(&hue, Qt::Key_Up);
    EXPECT_EQ(hue.value(), 0.0);

    ScrubValue unit;
    // Limits given in the wrong order are swapped.
    unit.setRange(1, 0);
    EXPECT_EQ(unit.minimum(), 0.0);
    EXPECT_EQ(unit.maximum(), 1.0);
    unit.setStep(0.3);
    unit.setValue(0.8);
    // The first key press goes from 0.8 to 1.1 and is limited to 1. The next two change nothing
    // and therefore must not signal.
    QSignalSpy changed(&unit, &ScrubValue::valueChanged);
    QTest::keyClick(&unit, Qt::Key_Up);
    QTest::keyClick(&unit, Qt::Key_Up);
    QTest::keyClick(&unit, Qt::Key_Up);
    EXPECT_EQ(unit.value(), 1.0);
    EXPECT_EQ(changed.count(), 1);

    // Nothing that is not a finite number gets in, and a bad step is ignored.
    const double current = unit.value();
    unit.setValue(std::numeric_limits<double>::quiet_NaN());
    unit.setValue(std::numeric_limits<double>::infinity());
    EXPECT_EQ(unit.value(), current);
    unit.setStep(0);
    unit.setStep(-1);
    unit.setStep(std::numeric_limits<double>::quiet_NaN());
    // The last valid step survives all three bad ones.
    EXPECT_EQ(unit.step(), 0.3);
}

TEST(ScrubValueTest, ModifiersScaleTheKeyStep)
{
    struct Case {
        Qt::KeyboardModifiers modifiers;
        double expected;
    };
    // Shift multiplies the step of 2 by ten and Ctrl divides it by ten, so the results are 10 +
    // 20, 10 + 0.2 and, with both held, 10 + 2 again.
    const Case cases[] = {
        {Qt::NoModifier, 12},
        {Qt::ShiftModifier, 30},
        {Qt::ControlModifier, 10.2},
        {Qt::ShiftModifier | Qt::ControlModifier, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.modifiers));
        ScrubValue field;
        field.setStep(2);
        field.setValue(10);
        QTest::keyClick(&field, Qt::Key_Right, c.modifiers);
        EXPECT_DOUBLE_EQ(field.value(), c.expected);
    }
}

TEST(ScrubValueTest, ScrubbingCarriesTheUnroundedFraction)
{
    // A step of 0.01 is finer than the one decimal kept in the value, so several pixels of
    // movement are needed before the value changes.
    ScrubValue field;
    field.setStep(0.01);
    field.resize(60, 20);
    SignalLog log;
    watchGesture(log, field);
    QTest::mousePress(&field, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&field, QPoint(13, 10)); // a drag of 3 pixels: 0.03 still shows as 0.0
    EXPECT_EQ(field.value(), 0.0);
    // From the press every pixel adds 0.01 to an unrounded sum that is shown to one decimal.
    const struct {
        int x;
        double shown;
    } steps[] = {{14, 0.0}, {16, 0.1}, {20, 0.1}};
    // The sums are 0.04, 0.06 and 0.10, shown as 0.0, 0.1 and 0.1. If each rounded value were the
    // base for the next move, the small movements would be lost and the field would stay at 0.0.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.x);
        QTest::mouseMove(&field, QPoint(step.x, 10));
        EXPECT_DOUBLE_EQ(field.value(), step.shown);
    }
    QTest::mouseRelease(&field, Qt::LeftButton, {}, QPoint(20, 10));
    // Of all the moves just one changed the rounded value, so there is one value signal between
    // start and finish.
    EXPECT_EQ(log.words(), (QStringList{"start", "value", "finish"}));
    // A release that ends a scrub is not a click and must not open the editor.
    EXPECT_EQ(field.editor(), nullptr);
}

TEST(ScrubValueTest, KeyRunIsOneGestureEndingAfterAPause)
{
    ScrubValue field;
    SignalLog log;
    watchGesture(log, field);
    // Each key press changes and signals the value, but all five share one start. The finish waits
    // for a pause, so a listener can treat the whole run as one edit.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.value(), 5.0);
    EXPECT_EQ(log.count("start"), 1);
    EXPECT_EQ(log.count("value"), 5);
    EXPECT_EQ(log.count("finish"), 0);
    // The pending events of the keys are not the pause that ends the run.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count("finish"), 0);
    // qWaitFor() keeps the event loop running and returns as soon as the finish arrives. The 5
    // seconds are just an upper bound for slow machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count("finish") == 1; }, 5000));
    EXPECT_EQ(log.words().last(), QStringLiteral("finish"));

    // Programmatic setters never signal.
    log.clear();
    // The range that follows excludes the 9 set here, so even new limits that do not fit the
    // current value must stay silent.
    field.setValue(9);
    field.setRange(0, 5);
    field.setDecimals(3);
    field.setWrap(true);
    EXPECT_TRUE(log.words().isEmpty());
}

TEST(HotTextTest, ClickTypeAndDragThresholds)
{
    ScrubValue field;
    field.resize(60, 20);
    SignalLog log;
    watchGesture(log, field);

    // A 2-pixel wobble is still a click and opens the editor.
    QTest::mousePress(&field, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&field, QPoint(12, 10));
    QTest::mouseRelease(&field, Qt::LeftButton, {}, QPoint(12, 10));
    ASSERT_NE(field.editor(), nullptr);
    EXPECT_EQ(field.editor()->text(), QStringLiteral("0.0"));
    // Return with the text unchanged but for blanks commits nothing.
    field.editor()->setText(QStringLiteral("  0.0 "));
    // The blanks are ignored in the comparison with the text the editor opened with, so this
    // counts as no edit and gives no signals.
    QTest::keyClick(field.editor(), Qt::Key_Return);
    EXPECT_EQ(field.editor(), nullptr);
    EXPECT_TRUE(log.words().isEmpty());

    // A typed digit opens the editor holding just that digit; Escape drops it silently.
    QTest::keyClick(&field, Qt::Key_5, Qt::NoModifier);
    ASSERT_NE(field.editor(), nullptr);
    EXPECT_EQ(field.editor()->text(), QStringLiteral("5"));
    // The cursor stands behind the digit and nothing is selected over it, so further digits are
    // appended.
    EXPECT_EQ(field.editor()->cursorPosition(), 1);
    QTest::keyClick(field.editor(), Qt::Key_Escape);
    EXPECT_EQ(field.editor(), nullptr);
    EXPECT_EQ(field.value(), 0.0);
    EXPECT_TRUE(log.words().isEmpty());
    // With Ctrl held, a digit is not taken as typing.
    QTest::keyClick(&field, Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(field.editor(), nullptr);

    // 3 pixels start a scrub; its release closes a gesture only when the scrub changed the
    // value (0.003 is shown, and stored, as 0.0).
    field.setStep(0.001);
    // The press and release are 3 pixels apart, so this is no click, and 3 * 0.001 rounds back to
    // 0.0. Even the start is left out, which means it has to wait for the first real change.
    QTest::mousePress(&field, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&field, QPoint(13, 10));
    QTest::mouseRelease(&field, Qt::LeftButton, {}, QPoint(13, 10));
    EXPECT_EQ(field.editor(), nullptr);
    EXPECT_TRUE(log.words().isEmpty());

    // Read-only: no keys, no clicks, no editor.
    field.setReadOnly(true);
    // The cursor shape tells the user whether the field can be dragged, so it must follow the
    // read-only state both ways.
    EXPECT_EQ(field.cursor().shape(), Qt::ArrowCursor);
    QTest::keyClick(&field, Qt::Key_Up);
    QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.editor(), nullptr);
    EXPECT_EQ(field.value(), 0.0);
    field.setReadOnly(false);
    EXPECT_EQ(field.cursor().shape(), Qt::SizeHorCursor);
}

TEST(HotTextTest, EditorIsPlacedInsideItsHost)
{
    struct Case {
        const char *what;
        QRect field;
        Qt::Alignment alignment;
        QRect expected; // x and width
    };
    // The editor is 8 pixels wider than the field but at least 56. Right alignment keeps the right
    // edge: 100 + 30 - 56 = 74. The result is then moved into the 200-pixel host: 170 becomes 200
    // - 56 = 144, and 2 + 30 - 56 = -24 becomes 0.
    const Case cases[] = {
        {"narrow field gets 56", QRect(10, 5, 30, 20), Qt::AlignLeft, QRect(10, 0, 56, 0)},
        {"wide field gets 8 more", QRect(10, 5, 80, 20), Qt::AlignLeft, QRect(10, 0, 88, 0)},
        {"right-aligned grows left", QRect(100, 5, 30, 20), Qt::AlignRight, QRect(74, 0, 56, 0)},
        {"shifted left at the edge", QRect(170, 5, 30, 20), Qt::AlignLeft, QRect(144, 0, 56, 0)},
        {"kept inside at the left", QRect(2, 5, 30, 20), Qt::AlignRight, QRect(0, 0, 56, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget host;
        host.resize(200, 40);
        ScrubValue field(&host);
        field.setGeometry(c.field);
        field.setAlignment(c.alignment);
        field.beginEdit(QString());
        ASSERT_NE(field.editor(), nullptr);
        // As a child of the host and not of the field, the editor can be wider than the field, and
        // its position is in the host's coordinates.
        EXPECT_EQ(field.editor()->parentWidget(), &host);
        EXPECT_EQ(field.editor()->x(), c.expected.x());
        EXPECT_EQ(field.editor()->width(), c.expected.width());
        // The vertical centres may differ by one pixel, because QRect rounds the centre of an even
        // height.
        EXPECT_NEAR(field.editor()->geometry().center().y(), c.field.center().y(), 1);
    }
}

TEST(HotTextTest, TabMovesThroughTheRowInReadingOrder)
{
    QWidget row;
    row.setProperty("hotTextRow", true);
    row.resize(300, 60);
    // Two rows of fields, created out of reading order.
    ScrubValue b1(&row), a2(&row), a1(&row), b2(&row), skipped(&row), readOnly(&row);
    a1.setGeometry(10, 5, 40, 20);
    a2.setGeometry(60, 7, 40, 20); // a little lower, still the first row
    b1.setGeometry(10, 35, 40, 20);
    b2.setGeometry(60, 35, 40, 20);
    // The disabled and the read-only field stand to the right of a2 in the first row. They would
    // come next in reading order, so going from a2 straight to b1 shows that both are passed over.
    skipped.setGeometry(110, 5, 40, 20);
    skipped.setEnabled(false);
    readOnly.setGeometry(160, 5, 40, 20);
    readOnly.setReadOnly(true);
    // Child widgets become visible together with their window, so the row is shown before
    // neighbours are looked up.
    row.show();

    EXPECT_EQ(a1.findNeighbour(true), &a2);
    EXPECT_EQ(a2.findNeighbour(true), &b1);
    EXPECT_EQ(b2.findNeighbour(true), &a1); // wraps from the last to the first
    // Going backwards wraps as well, from the first field to the last.
    EXPECT_EQ(a1.findNeighbour(false), &b2);

    // Tab in the editor commits and opens the next field's editor.
    a1.setValue(1);
    a1.beginEdit(QString());
    a1.editor()->setText(QStringLiteral("4"));
    QTest::keyClick(a1.editor(), Qt::Key_Tab);
    // The typed 4 is committed before the focus moves on, and the first editor is gone by the time
    // the second is open.
    EXPECT_EQ(a1.value(), 4.0);
    EXPECT_EQ(a1.editor(), nullptr);
    ASSERT_NE(a2.editor(), nullptr);
    // Shift+Tab walks the same order backwards and opens the first field's editor again.
    QTest::keyClick(a2.editor(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_NE(a1.editor(), nullptr);
}
