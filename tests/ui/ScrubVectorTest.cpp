/*
 * Drives a row of two or three scrub fields through typed edits and key presses, then compares its
 * list of values and counts its signals. With the chain button checked, an edit of one component
 * carries the others along by ratio, or by offset when the edited one starts at zero. A gesture
 * works from the values it began with, so the second expectation builds on the result of the
 * first.
 */
#include "ui/kit/ScrubValue.h"
#include "ui/kit/ScrubVector.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using cv::ui::ScrubValue;
using cv::ui::ScrubVector;

TEST(ScrubVectorTest, ConstrainedComponentsFollowFromTheGesturesStart)
{
    struct Case {
        const char *what;
        QList<double> start;
        QList<double> afterX1; // after X is typed as 1
        QList<double> afterX3; // then, in a second gesture, as 3
    };
    const Case cases[] = {
        // Proportional from (2, 4): X 1 halves Y; the next gesture scales from (1, 2).
        {"proportional", {2, 4}, {1, 2}, {3, 6}},
        // A zero start moves the others by the same offset instead.
        {"offset from zero", {0, 4}, {1, 5}, {3, 15}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScrubVector vector(2);
        QSignalSpy constrained(&vector, &ScrubVector::constrainedChanged);
        vector.chainButton()->setChecked(true);
        EXPECT_EQ(constrained.count(), 1);
        vector.setValues(c.start);
        // These spies are made after setValues, so the counts below hold the two typed gestures
        // and nothing from the setup.
        QSignalSpy values(&vector, &ScrubVector::valuesChanged);
        QSignalSpy started(&vector, &ScrubVector::editingStarted);
        QSignalSpy finished(&vector, &ScrubVector::editingFinished);
        ScrubValue *x = vector.component(0);
        // In the offset row X goes from 0 to 1, which adds 1 to Y: 4 becomes 5. X is then no
        // longer zero, so going from 1 to 3 multiplies Y by 3: 5 becomes 15.
        for (const QList<double> &expected : {c.afterX1, c.afterX3}) {
            x->beginEdit(QString());
            x->editor()->setText(QString::number(expected.at(0)));
            QTest::keyClick(x->editor(), Qt::Key_Return);
            EXPECT_EQ(vector.values(), expected);
        }
        EXPECT_EQ(values.count(), 2);
        EXPECT_EQ(values.last().at(0).value<QList<double>>(), c.afterX3);
        EXPECT_EQ(started.count(), 2);
        EXPECT_EQ(finished.count(), 2);
    }

    // Unconstrained, the other component stays.
    ScrubVector free(2);
    free.setValues({2, 4});
    QTest::keyClick(free.component(0), Qt::Key_Up);
    EXPECT_EQ(free.values(), (QList<double>{3, 4}));
}

TEST(ScrubVectorTest, HasTwoOrThreeComponents)
{
    // The requested count is clamped to 2..3, so 1 gives two components and 5 gives three.
    EXPECT_EQ(ScrubVector(1).count(), 2);
    EXPECT_EQ(ScrubVector(2).count(), 2);
    EXPECT_EQ(ScrubVector(3).count(), 3);
    EXPECT_EQ(ScrubVector(5).count(), 3);
    ScrubVector vector(3);
    EXPECT_EQ(vector.component(2)->accessibleName(), QStringLiteral("Z"));
    EXPECT_TRUE(vector.chainButton()->isHidden());
    vector.setDecimals(12);
    EXPECT_EQ(vector.component(1)->decimals(), 9);
}
