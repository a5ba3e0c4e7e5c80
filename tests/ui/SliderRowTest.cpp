/*
 * Tests a labelled slider row whose value can be changed by keys, typing, dragging, the wheel and
 * a double-click reset. A gesture is bracketed by a start and a finish signal with value signals
 * between them, and SignalLog turns that order into words the tests compare as a whole. Whatever
 * the way in, a value is rounded to the shown decimals and clamped to the range, and a change that
 * leaves it the same emits no value.
 */
#include "SignalLog.h"

#include "ui/kit/SliderRow.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>

using cv::ui::SliderRow;

namespace {

// The log is the context of these connections, so it may be destroyed before the row or after it.
void watchRowGesture(SignalLog &log, const SliderRow &row)
{
    log.watch(&row, &SliderRow::editingStarted, QStringLiteral("start"));
    log.watch(&row, &SliderRow::valueChanged, QStringLiteral("value"));
    log.watch(&row, &SliderRow::editingFinished, QStringLiteral("finish"));
    log.watch(&row, &SliderRow::resetRequested, QStringLiteral("reset"));
}

// Goes the user's way: F2 opens the editor, the old text is replaced and Return commits and closes
// it. A failed ASSERT leaves this helper but not the calling test, which goes on to its own
// checks.
void typeIntoRow(SliderRow &row, const QString &text)
{
    QTest::keyClick(&row, Qt::Key_F2);
    ASSERT_NE(row.editor(), nullptr);
    row.editor()->clear();
    QTest::keyClicks(row.editor(), text);
    QTest::keyClick(row.editor(), Qt::Key_Return);
    ASSERT_EQ(row.editor(), nullptr);
}

} // namespace

TEST(SliderRowTest, KeyStepsNeverFallBelowOneShownDigit)
{
    struct Case {
        const char *what;
        int decimals;
        double step;
        double from;
        int key;
        Qt::KeyboardModifiers modifiers;
        double expected;
    };
    // The step is scaled by the modifiers and then raised to one unit of the last shown digit if
    // it is smaller: 0.25 at 0 decimals becomes 1. Alt at 2 decimals gives 0.025, which ends as
    // 0.03. Page Up from 99 aims at 99 + 20 = 119 and stops at 100.
    const Case cases[] = {
        {"0.25 at 0 decimals is 1", 0, 0.25, 50, Qt::Key_Right, Qt::NoModifier, 51},
        {"0.25 at 2 decimals", 2, 0.25, 50, Qt::Key_Up, Qt::NoModifier, 50.25},
        {"Shift steps 10x", 2, 0.25, 50, Qt::Key_Up, Qt::ShiftModifier, 52.5},
        {"Alt steps 0.1x, rounded", 2, 0.25, 0, Qt::Key_Up, Qt::AltModifier, 0.03},
        {"Shift and Alt step 1x", 2, 0.25, 50, Qt::Key_Up, Qt::ShiftModifier | Qt::AltModifier, 50.25},
        {"down", 1, 0.5, 50, Qt::Key_Down, Qt::NoModifier, 49.5},
        {"Page Up is 10 steps", 0, 2, 50, Qt::Key_PageUp, Qt::NoModifier, 70},
        {"Page Down is 10 steps", 0, 2, 50, Qt::Key_PageDown, Qt::NoModifier, 30},
        {"clamped at the top", 0, 2, 99, Qt::Key_PageUp, Qt::NoModifier, 100},
        {"Home", 0, 1, 50, Qt::Key_Home, Qt::NoModifier, 0},
        {"End", 0, 1, 50, Qt::Key_End, Qt::NoModifier, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SliderRow row(QStringLiteral("Gain"));
        row.setDecimals(c.decimals);
        row.setStep(c.step);
        row.setValue(c.from);
        QSignalSpy changed(&row, &SliderRow::valueChanged);
        QTest::keyClick(&row, Qt::Key(c.key), c.modifiers);
        EXPECT_DOUBLE_EQ(row.value(), c.expected);
        ASSERT_EQ(changed.count(), 1);
        EXPECT_DOUBLE_EQ(changed.at(0).at(0).toDouble(), c.expected);
    }
}

TEST(SliderRowTest, HomeOpensAGestureThatEndsAfterAPause)
{
    SliderRow row;
    row.setValue(40);
    SignalLog log;
    watchRowGesture(log, row);
    QTest::keyClick(&row, Qt::Key_Home);
    // The finish is still missing at this point: a key press does not end the gesture, a pause
    // without further keys does.
    EXPECT_EQ(log.words(), (QStringList{"start", "value"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count("finish") == 1; }, 1000));
    log.clear();
    QTest::keyClick(&row, Qt::Key_Home); // already there: nothing opens
    // Longer than the pause that ends a gesture, so a late finish would be seen as well as a
    // start.
    QTest::qWait(500);
    EXPECT_TRUE(log.words().isEmpty());
}

TEST(SliderRowTest, PositionMappingLinearLogarithmicAndFlat)
{
    SliderRow row;
    row.setRange(20, 20000);
    row.setLogarithmic(true);
    // The geometric middle of 20 and 20000.
    EXPECT_NEAR(row.fromPosition(0.5), std::sqrt(20.0 * 20000.0), 1e-9);
    EXPECT_NEAR(row.toPosition(632.5), 0.5, 1e-4);
    // A value below the minimum maps to the left end instead of a negative position.
    EXPECT_EQ(row.toPosition(1), 0.0);
    row.setRange(0, 20000);
    // A logarithmic scale cannot begin at 0, so this range maps linearly although the logarithmic
    // setting is still on: the middle is 10000.
    EXPECT_DOUBLE_EQ(row.fromPosition(0.5), 10000);
    row.setRange(7, 7);
    // A range without width has no slope to divide by, so its position is 0; the value is pulled
    // into it and becomes 7.
    EXPECT_EQ(row.toPosition(7), 0.0);
    EXPECT_EQ(row.value(), 7.0);
}

TEST(SliderRowTest, ValueTextHasNoNegativeZero)
{
    struct Case {
        double value;
        bool showPlus;
        const char *expected;
    };
    // The sign is decided by the digits shown, not by the raw value: -0.004 and 0.004 both round
    // to 0.00, so the first loses its minus and the second gets no plus.
    const Case cases[] = {
        {-0.004, false, "0.00 ms"},
        {0.004, true, "0.00 ms"},
        {1, true, "+1.00 ms"},
        {-1, true, "-1.00 ms"},
        {0, true, "0.00 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        SliderRow row;
        row.setRange(-10, 10);
        row.setDecimals(2);
        row.setSuffix(QStringLiteral(" ms"));
        row.setShowPlus(c.showPlus);
        row.setValue(c.value);
        EXPECT_EQ(row.valueText(), QString::fromLatin1(c.expected));
    }
}

TEST(SliderRowTest, TypedValuesAreReadAndNonNumbersRefused)
{
    struct Case {
        const char *typed;
        double expected;
    };
    // A comma serves as a decimal point, the suffix may be in either case and spaces around the
    // number are ignored. 2.25 is rounded to one decimal as 2.3, and 5000 is clamped to 1000. The
    // second line holds refused input, which leaves the starting 7.
    const Case cases[] = {
        {"1,5 ms", 1.5},  {"1.5", 1.5},   {" 2.25MS ", 2.3}, {"1e3", 1000}, {"5000", 1000},
        {"abc", 7},       {"inf", 7},     {"-inf", 7},      {"nan", 7},    {"", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        SliderRow row;
        row.setRange(0, 1000);
        row.setDecimals(1);
        row.setSuffix(QStringLiteral(" ms"));
        row.setValue(7);
        QList<double> emitted;
        QObject::connect(&row, &SliderRow::valueChanged, [&emitted](double v) { emitted << v; });
        typeIntoRow(row, QString::fromLatin1(c.typed));
        EXPECT_DOUBLE_EQ(row.value(), c.expected);
        for (double v : emitted)
            EXPECT_TRUE(std::isfinite(v));
        // An accepted text gives exactly one signal, a refused one none. This works because no
        // accepted case has 7 as its result.
        EXPECT_EQ(emitted.size(), c.expected == 7 ? 0 : 1);
    }
    // Neither do setters take what is not a number.
    SliderRow row;
    row.setValue(5);
    row.setValue(std::nan(""));
    row.setRange(std::nan(""), 3);
    row.setDefaultValue(INFINITY);
    EXPECT_EQ(row.value(), 5.0);
    // 100 is the maximum of a new row, so the call with a NaN minimum was refused whole and its
    // upper bound of 3 was not taken either.
    EXPECT_EQ(row.maximum(), 100.0);
}

TEST(SliderRowTest, DraggingAndResettingAreEachOneGesture)
{
    SliderRow row(QStringLiteral("Mix"));
    row.resize(84 + 48 + 200, 22);
    row.setRange(-100, 100);
    row.setDefaultValue(0);
    const QRect groove = row.grooveRect();
    // The groove runs from 99 and is 332 - 48 - 99 - 15 = 170 pixels wide; the expectations below
    // are derived from that width.
    EXPECT_EQ(groove, QRect(99, 0, 332 - 48 - 99 - 15, 22));
    SignalLog log;
    watchRowGesture(log, row);

    // Press on the groove jumps there, then the handle follows the pointer.
    const QPoint start(groove.left() + groove.width() / 4, 11);
    QTest::mousePress(&row, Qt::LeftButton, {}, start);
    // A quarter of 170 is 42 in whole pixels, and 42 / 170 * 200 - 100 is about -50.6, hence the
    // tolerance of 1.
    EXPECT_NEAR(row.value(), -50, 1);
    QTest::mouseMove(&row, start + QPoint(groove.width() / 4, 0));
    QTest::mouseMove(&row, start + QPoint(groove.width() / 2, 0));
    QTest::mouseRelease(&row, Qt::LeftButton, {}, start + QPoint(groove.width() / 2, 0));
    EXPECT_NEAR(row.value(), 50, 1);
    EXPECT_EQ(log.count("start"), 1);
    // One value for the press and one for each of the two moves; the release is at the place of
    // the last move and adds none.
    EXPECT_EQ(log.count("value"), 3);
    EXPECT_EQ(log.words().last(), QStringLiteral("finish"));

    // A double-click on the label resets: the request, then one complete gesture.
    log.clear();
    QTest::mouseDClick(&row, Qt::LeftButton, {}, QPoint(10, 11));
    EXPECT_EQ(row.value(), 0.0);
    EXPECT_EQ(log.words(), (QStringList{"reset", "start", "value", "finish"}));
    // On the handle of a row already at its default only the request comes.
    log.clear();
    QTest::mouseDClick(&row, Qt::LeftButton, {}, row.handleCenter().toPoint());
    EXPECT_EQ(log.words(), (QStringList{"reset"}));

    // A click on the value text opens the editor; dragging it scrubs instead.
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.valueRect().center());
    ASSERT_NE(row.editor(), nullptr);
    EXPECT_EQ(row.editor()->text(), QStringLiteral("0"));
    QTest::keyClick(row.editor(), Qt::Key_Escape);
    EXPECT_EQ(row.editor(), nullptr);
    log.clear();
    const QPoint value = row.valueRect().center();
    QTest::mousePress(&row, Qt::LeftButton, {}, value);
    // Two pixels are too few to count as a drag, so no gesture has started yet and a release here
    // would still be a click.
    QTest::mouseMove(&row, value + QPoint(2, 0));
    EXPECT_TRUE(log.words().isEmpty());
    QTest::mouseMove(&row, value + QPoint(23, 0)); // 23 / 218 of the range
    QTest::mouseRelease(&row, Qt::LeftButton, {}, value + QPoint(23, 0));
    // Scrubbing uses the scale of the groove: 23 of its 170 pixels are 23 / 170 * 200 = 27.06
    // units, rounded to 27 at 0 decimals. The distance counts from the press, so the pixels before
    // the drag began are not lost.
    EXPECT_EQ(row.value(), std::round(23.0 / groove.width() * 200));
    EXPECT_EQ(row.editor(), nullptr);
    EXPECT_EQ(log.words().first(), QStringLiteral("start"));
    EXPECT_EQ(log.words().last(), QStringLiteral("finish"));
}

TEST(SliderRowTest, WheelTurnsOnlyAFocusedRow)
{
    QScrollArea area;
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *other = new QLineEdit; // takes the focus when the window shows
    layout->addWidget(other);
    auto *row = new SliderRow(QStringLiteral("Gain"));
    layout->addWidget(row);
    // Makes the content much taller than the 200-pixel area, so there is something to scroll.
    layout->addSpacing(2000);
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    row->setValue(10);
    other->setFocus();
    ASSERT_FALSE(row->hasFocus());

    const QPoint at = row->rect().center();
    // A delta of 120 is one notch of an ordinary wheel. The event is sent directly so that its
    // accepted flag can be read afterwards.
    QWheelEvent down(at, row->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(row, &down);
    EXPECT_FALSE(down.isAccepted()); // left to the scroll area around it
    EXPECT_EQ(row->value(), 10.0);

    area.activateWindow();
    row->setFocus();
    // The focus arrives once the window is active, which may take a few events, so it is waited
    // for.
    ASSERT_TRUE(QTest::qWaitFor([row] { return row->hasFocus(); }, 1000));
    QWheelEvent up(at, row->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(row, &up);
    EXPECT_TRUE(up.isAccepted());
    EXPECT_EQ(row->value(), 11.0);
}
