/*
 * Drives an angle dial through its two text fields, the mouse and the keys, and checks the angle
 * it reports along with the signals it sends. The angle is a running total in degrees that may
 * pass a full turn or go below zero, and the fields show it as whole turns and a rest. Mouse
 * positions are computed from the dial's own rectangle, so a dial is given its size before they
 * are asked for.
 */
#include "SignalLog.h"

#include "ui/kit/AngleDial.h"
#include "ui/kit/ScrubValue.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using cv::ui::AngleDial;
using cv::ui::ScrubValue;

namespace {

// Return commits the text. A failed assertion here leaves only this helper, and the calling test
// goes on.
void typeInto(ScrubValue *field, const QString &text)
{
    field->beginEdit(QString());
    ASSERT_NE(field->editor(), nullptr);
    field->editor()->setText(text);
    QTest::keyClick(field->editor(), Qt::Key_Return);
}

// The point on a circle of radius r around the dial's centre at a clockwise angle from the top.
QPoint onDial(const AngleDial &dial, double degrees, double r = 8)
{
    const QPointF c = dial.dialRect().center();
    const double a = degrees * std::numbers::pi / 180.0;
    // Screen y grows downwards, so 0 degrees is (0, -r) and 90 degrees is (r, 0). Rounding to
    // whole pixels at this small radius can turn the angle by a few degrees, hence the tolerance
    // of 4 in the mouse tests.
    return (c + r * QPointF(std::sin(a), -std::cos(a))).toPoint();
}

} // namespace

TEST(AngleDialTest, FieldsSplitTheAngleIntoTurnsAndRest)
{
    struct Case {
        const char *typed;
        double degrees;
        const char *turns;
        const char *rest;
    };
    // Both parts carry the angle's sign: -400 is -1 turn and -40, not -2 turns and +320.
    const Case cases[] = {
        {"400", 400, "1x", "+40.0\u00B0"},
        {"-400", -400, "-1x", "-40.0\u00B0"},
        {"359.96", 360, "1x", "+0.0\u00B0"}, // the field takes its one decimal first
        {"720", 720, "2x", "+0.0\u00B0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        AngleDial dial;
        QSignalSpy changed(&dial, &AngleDial::degreesChanged);
        typeInto(dial.degreesField(), QString::fromUtf8(c.typed));
        EXPECT_DOUBLE_EQ(dial.degrees(), c.degrees);
        // The spy is new for each case, so one typed text must give exactly one signal.
        ASSERT_EQ(changed.count(), 1);
        // The field is opened for editing just to read its text, then closed with false so that
        // nothing is committed.
        dial.revolutionsField()->beginEdit(QString());
        EXPECT_EQ(dial.revolutionsField()->editor()->text() + "x", QString::fromUtf8(c.turns));
        dial.revolutionsField()->finishEdit(false);
        dial.degreesField()->beginEdit(QString());
        EXPECT_EQ(dial.degreesField()->editor()->text() + QStringLiteral("\u00B0"), QString::fromUtf8(c.rest));
        dial.degreesField()->finishEdit(false);
    }

    // Typing 2.4 turns at 1 turn and 30 degrees keeps the rest and takes two whole turns.
    AngleDial dial;
    typeInto(dial.degreesField(), QStringLiteral("390"));
    typeInto(dial.revolutionsField(), QStringLiteral("2.4"));
    EXPECT_EQ(dial.degrees(), 750.0);
}

TEST(AngleDialTest, DraggingAccumulatesTurnsAndSnapsWithShift)
{
    AngleDial dial;
    dial.resize(dial.sizeHint());
    SignalLog log;
    log.watch(&dial, &AngleDial::editingStarted, QStringLiteral("start"));
    log.watch(&dial, &AngleDial::degreesChanged, QStringLiteral("value"));
    log.watch(&dial, &AngleDial::editingFinished, QStringLiteral("finish"));

    QTest::mousePress(&dial, Qt::LeftButton, {}, onDial(dial, 0));
    EXPECT_NEAR(dial.degrees(), 0, 4);
    // Twice around clockwise, in 30-degree moves through the top.
    for (int a = 30; a <= 720; a += 30)
        QTest::mouseMove(&dial, onDial(dial, a));
    QTest::mouseRelease(&dial, Qt::LeftButton, {}, onDial(dial, 720));
    // 720 and 0 are the same point on the dial, so this holds only if the moves are summed.
    EXPECT_NEAR(dial.degrees(), 720, 4);
    EXPECT_EQ(log.count("start"), 1);
    EXPECT_EQ(log.count("finish"), 1);
    EXPECT_EQ(log.words().last(), QStringLiteral("finish"));

    // With Shift every value is a multiple of 15.
    QSignalSpy changed(&dial, &AngleDial::degreesChanged);
    // Neither 20 nor 52 is a multiple of 15, so an angle taken without snapping would fail below.
    QTest::mousePress(&dial, Qt::LeftButton, Qt::ShiftModifier, onDial(dial, 20));
    const QPointF to = onDial(dial, 52);
    // Built by hand because QTest::mouseMove takes no keyboard modifiers.
    QMouseEvent shiftMove(QEvent::MouseMove, to, dial.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&dial, &shiftMove);
    QTest::mouseRelease(&dial, Qt::LeftButton, Qt::ShiftModifier, onDial(dial, 52));
    // Without a signal the loop below would pass having checked nothing.
    ASSERT_GT(changed.count(), 0);
    for (const QList<QVariant> &args : changed)
        EXPECT_EQ(std::fmod(args.at(0).toDouble(), 15.0), 0.0) << args.at(0).toDouble();
}

TEST(AngleDialTest, PressTakesTheShortestWayToThePointer)
{
    AngleDial dial;
    dial.resize(dial.sizeHint());
    dial.setDegrees(350);
    QTest::mousePress(&dial, Qt::LeftButton, {}, onDial(dial, 90));
    EXPECT_NEAR(dial.degrees(), 450, 4); // +100 across the top, not back to 90
    QTest::mouseRelease(&dial, Qt::LeftButton, {}, onDial(dial, 90));

    // Keys step by 1, or 10 with Shift.
    dial.setDegrees(0);
    QTest::keyClick(&dial, Qt::Key_Left);
    QTest::keyClick(&dial, Qt::Key_Up, Qt::ShiftModifier);
    // Left takes 0 to -1 and Shift with Up adds 10; a wrap to 359 on the way would end at 369.
    EXPECT_EQ(dial.degrees(), 9.0);
}
