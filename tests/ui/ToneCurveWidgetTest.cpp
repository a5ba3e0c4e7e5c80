#include "SignalLog.h"

#include "ui/kit/SegmentedControl.h"
#include "ui/kit/ToneCurveWidget.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using cv::ui::ToneCurveWidget;
using Channel = cv::ui::ToneCurveWidget::Channel;
using Points = QList<QPointF>;

namespace {

struct CurveFixture {
    ToneCurveWidget widget;
    SignalLog log;

    CurveFixture()
    {
        widget.resize(264, widget.heightForWidth(264));
        log.watch(&widget, &ToneCurveWidget::editingStarted, QStringLiteral("start"));
        log.watch(&widget, &ToneCurveWidget::curveChanged, QStringLiteral("curve"));
        log.watch(&widget, &ToneCurveWidget::editingFinished, QStringLiteral("finish"));
    }
    QPoint at(double x, double y) const { return widget.toWidget(x, y).toPoint(); }
    Points curve() const { return widget.curve(widget.channel()); }
    // Drags from one curve position to another in steps, as a hand does.
    void drag(QPointF from, QPointF to)
    {
        QTest::mousePress(&widget, Qt::LeftButton, {}, at(from.x(), from.y()));
        QTest::mouseMove(&widget, ((at(from.x(), from.y()) + at(to.x(), to.y())) / 2));
        QTest::mouseMove(&widget, at(to.x(), to.y()));
        QTest::mouseRelease(&widget, Qt::LeftButton, {}, at(to.x(), to.y()));
    }
};

} // namespace

TEST(ToneCurveWidgetTest, EvaluationIsMonotoneCubicHermite)
{
    struct Case {
        const char *what;
        Points points;
        double x;
        double expected;
    };
    // By hand for (0,0) (0.5,0.8) (1,1): secants 1.6 and 0.4; tangents 1.6, 3 / (1.5/1.6 + 1.5/0.4) = 0.64
    // and 0.4; at t = 0.5 the Hermite weights are 1/2, 1/8, 1/2, -1/8.
    const Points knee = {{0, 0}, {0.5, 0.8}, {1, 1}};
    const Case cases[] = {
        {"first half", knee, 0.25, 0.5 * 0 + 0.125 * 0.5 * 1.6 + 0.5 * 0.8 - 0.125 * 0.5 * 0.64},
        {"second half", knee, 0.75, 0.5 * 0.8 + 0.125 * 0.5 * 0.64 + 0.5 * 1 - 0.125 * 0.5 * 0.4},
        {"at a point", knee, 0.5, 0.8},
        {"flat stays flat", {{0, 0}, {0.3, 0.5}, {0.6, 0.5}, {1, 1}}, 0.45, 0.5},
        {"two points are a line", {{0.2, 0.3}, {0.8, 0.9}}, 0.5, 0.6},
        {"before the first", {{0.2, 0.3}, {0.8, 0.9}}, 0.1, 0.3},
        {"after the last", {{0.2, 0.3}, {0.8, 0.9}}, 0.95, 0.9},
        {"unsorted input", {{1, 1}, {0, 0}, {0.5, 0.8}}, 0.25, 0.46},
        {"one point is the identity", {{0.3, 0.9}}, 0.7, 0.7},
        {"no point is the identity", {}, 0.7, 0.7},
        {"diagonal points are the identity", {{0, 0}, {0.5, 0.5}}, 0.8, 0.8},
        {"near-equal x keeps the first", {{0, 0}, {0.5, 0.2}, {0.5000005, 0.9}, {1, 0.2}}, 0.5, 0.2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(ToneCurveWidget::evaluate(c.points, c.x), c.expected, 1e-12);
    }

    // Between rising points the curve never falls back, where a plain cubic spline would.
    const Points steps = {{0, 0}, {0.1, 0.8}, {0.2, 0.82}, {0.7, 0.85}, {0.75, 1}, {1, 1}};
    double previous = -1;
    for (int i = 0; i <= 1000; ++i) {
        const double y = ToneCurveWidget::evaluate(steps, i / 1000.0);
        ASSERT_GE(y, previous - 1e-12) << "at " << i / 1000.0;
        EXPECT_LE(y, 1.0 + 1e-12);
        previous = y;
    }
}

TEST(ToneCurveWidgetTest, DraggingACornerStoresTwoPointsAndBackStoresNone)
{
    CurveFixture f;
    EXPECT_TRUE(f.curve().isEmpty());
    EXPECT_EQ(f.widget.pointAt(f.at(0, 0)), 0);
    EXPECT_EQ(f.widget.pointAt(f.at(1, 1)), 1);

    f.drag({0, 0}, {0.2, 0});
    ASSERT_EQ(f.curve().size(), 2);
    EXPECT_NEAR(f.curve().at(0).x(), 0.2, 0.005);
    EXPECT_EQ(f.curve().at(1), QPointF(1, 1));
    EXPECT_EQ(f.log.count("start"), 1);
    EXPECT_EQ(f.log.count("finish"), 1);
    EXPECT_EQ(f.log.words().last(), QStringLiteral("finish"));

    f.drag({f.curve().at(0).x(), 0}, {0, 0});
    EXPECT_TRUE(f.curve().isEmpty());
}

TEST(ToneCurveWidgetTest, PointsStayApartAndEndsStay)
{
    CurveFixture f;
    f.widget.setCurve(Channel::Rgb, {{0, 0}, {0.5, 0.7}, {1, 1}});

    // A click within 0.01 in x of a point selects it (here far below it) instead of adding one.
    QTest::mouseClick(&f.widget, Qt::LeftButton, {}, f.at(0.505, 0.1));
    EXPECT_EQ(f.widget.selectedPoint(), 1);
    EXPECT_EQ(f.curve().size(), 3);
    EXPECT_TRUE(f.log.words().isEmpty());

    // A point stops 0.01 short of its neighbours (the pointer stays within 30 pixels of the plot).
    f.drag({0.5, 0.7}, {-0.1, 0.7});
    EXPECT_DOUBLE_EQ(f.curve().at(1).x(), 0.01);
    f.drag({0.01, 0.7}, {1.1, 0.7});
    EXPECT_DOUBLE_EQ(f.curve().at(1).x(), 0.99);
    f.drag({0, 0}, {0.995, 0.3});
    EXPECT_DOUBLE_EQ(f.curve().at(0).x(), 0.98);

    // End points are never removed: not by Delete, a double click or dragging off the plot.
    f.log.clear();
    QTest::keyClick(&f.widget, Qt::Key_Left, Qt::ControlModifier); // select point 0
    QTest::keyClick(&f.widget, Qt::Key_Delete);
    QTest::mouseDClick(&f.widget, Qt::LeftButton, {}, f.at(1, 1));
    EXPECT_EQ(f.curve().size(), 3);
    EXPECT_TRUE(f.log.words().isEmpty());
    QTest::mousePress(&f.widget, Qt::LeftButton, {}, f.at(1, 1));
    QTest::mouseMove(&f.widget, f.at(1, 1) + QPoint(80, 0));
    QTest::mouseRelease(&f.widget, Qt::LeftButton, {}, f.at(1, 1) + QPoint(80, 0));
    EXPECT_EQ(f.curve().size(), 3);
}

TEST(ToneCurveWidgetTest, DraggingOffThePlotTakesAPointOutUntilItReturns)
{
    CurveFixture f;
    f.widget.setCurve(Channel::Rgb, {{0, 0}, {0.5, 0.7}, {1, 1}});
    QSignalSpy curves(&f.widget, &ToneCurveWidget::curveChanged);
    const QPoint start = f.at(0.5, 0.7);
    const QRect plot = f.widget.plotRect();
    QTest::mousePress(&f.widget, Qt::LeftButton, {}, start);
    QTest::mouseMove(&f.widget, QPoint(start.x(), plot.bottom() + 20)); // 20 below: still on
    EXPECT_EQ(f.curve().size(), 3);
    QTest::mouseMove(&f.widget, QPoint(start.x(), plot.bottom() + 45)); // off
    EXPECT_TRUE(f.curve().isEmpty()); // what is left is the identity
    EXPECT_TRUE(curves.last().at(1).value<Points>().isEmpty());
    QTest::mouseMove(&f.widget, start); // back: put in again and moved there
    EXPECT_EQ(f.curve(), (Points{{0, 0}, {0.5, 0.7}, {1, 1}}));
    QTest::mouseMove(&f.widget, QPoint(plot.left() - 40, start.y()));
    QTest::mouseRelease(&f.widget, Qt::LeftButton, {}, QPoint(plot.left() - 40, start.y()));
    EXPECT_TRUE(f.curve().isEmpty());
    EXPECT_EQ(f.widget.selectedPoint(), -1);
    EXPECT_EQ(f.log.count("start"), 1);
    EXPECT_EQ(f.log.count("finish"), 1);
}

TEST(ToneCurveWidgetTest, KeysSelectNudgeInsertAndDelete)
{
    CurveFixture f;
    // Insert splits the widest gap, as one gesture.
    QTest::keyClick(&f.widget, Qt::Key_Insert);
    EXPECT_EQ(f.curve(), (Points{{0, 0}, {0.5, 0.5}, {1, 1}}));
    EXPECT_EQ(f.widget.selectedPoint(), 1);
    EXPECT_EQ(f.log.words(), (QStringList{"start", "curve", "finish"}));

    // Arrows nudge by 1/255 (10/255 with Shift), one gesture ending 450 ms after the last.
    f.log.clear();
    QTest::keyClick(&f.widget, Qt::Key_Up);
    QTest::keyClick(&f.widget, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(f.curve().at(1).y(), std::round((0.5 + 1 / 255.0) * 1e4) / 1e4);
    EXPECT_DOUBLE_EQ(f.curve().at(1).x(), std::round((0.5 + 10 / 255.0) * 1e4) / 1e4);
    EXPECT_EQ(f.log.words(), (QStringList{"start", "curve", "curve"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.log.count("finish") == 1; }, 1000));

    // Delete removes the interior point as one gesture.
    f.log.clear();
    QTest::keyClick(&f.widget, Qt::Key_Backspace);
    EXPECT_TRUE(f.curve().isEmpty());
    EXPECT_EQ(f.widget.selectedPoint(), -1);
    EXPECT_EQ(f.log.words(), (QStringList{"start", "curve", "finish"}));
    // Without a selection an arrow only selects; Ctrl+Left selects the first point.
    QTest::keyClick(&f.widget, Qt::Key_Up);
    EXPECT_EQ(f.widget.selectedPoint(), 0);
    EXPECT_TRUE(f.curve().isEmpty());

    // Insert finds no gap of 0.02 in a curve of 52 points spaced 1/51 apart.
    Points dense;
    for (int i = 0; i <= 51; ++i)
        dense << QPointF(std::round(i / 51.0 * 1e4) / 1e4, i / 51.0 * 0.5);
    f.widget.setCurve(Channel::Rgb, dense);
    f.log.clear();
    QTest::keyClick(&f.widget, Qt::Key_Insert);
    EXPECT_EQ(f.curve().size(), 52);
    EXPECT_TRUE(f.log.words().isEmpty());
    f.widget.setCurve(Channel::Rgb, {});
    QTest::keyClick(&f.widget, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(f.widget.selectedPoint(), 0);
}

TEST(ToneCurveWidgetTest, ChoosingAChannelClosesTheGestureAndClearsTheSelection)
{
    CurveFixture f;
    f.widget.setCurve(Channel::Rgb, {{0, 0}, {0.5, 0.7}, {1, 1}});
    QSignalSpy channels(&f.widget, &ToneCurveWidget::channelChanged);
    QTest::keyClick(&f.widget, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(&f.widget, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(f.widget.selectedPoint(), 1);
    QTest::keyClick(&f.widget, Qt::Key_Down);
    EXPECT_EQ(f.log.words(), (QStringList{"start", "curve"}));
    f.widget.channelSelector()->select(int(Channel::Green));
    EXPECT_EQ(f.log.words().last(), QStringLiteral("finish"));
    ASSERT_EQ(channels.count(), 1);
    EXPECT_EQ(channels.at(0).at(0).value<Channel>(), Channel::Green);
    EXPECT_EQ(f.widget.selectedPoint(), -1);
    EXPECT_TRUE(f.curve().isEmpty());
    EXPECT_EQ(f.widget.curve(Channel::Rgb).size(), 3);

    // Without alpha the selector has four segments.
    EXPECT_EQ(f.widget.channelSelector()->count(), 5);
    f.widget.setAlphaEnabled(false);
    EXPECT_EQ(f.widget.channelSelector()->count(), 4);
}
