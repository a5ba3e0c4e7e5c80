// The strip controls' laws: where a fader click lands on the volume taper, what a drag, a
// wheel step and a double-click give, which signals bracket each gesture, and what the dB and
// pan fields show and accept. Expected levels come from the taper's own breakpoints.

#include "ui/multitrack/StripControls.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv::ui::multitrack;
using cv::ui::HotText;
using cv::ui::ScrubValue;

namespace {

// Every signal of a control, in order: "begin", a value, "end".
struct Log {
    QStringList events;
    QObject context; // ends the connections with the log

    template <typename Control>
    explicit Log(Control *control)
    {
        QObject::connect(control, &Control::gestureBegan, &context, [this] { events << QStringLiteral("begin"); });
        QObject::connect(control, &Control::valueChanged, &context,
                         [this](double v) { events << QString::number(v, 'f', 4); });
        QObject::connect(control, &Control::gestureEnded, &context, [this] { events << QStringLiteral("end"); });
    }
};

void wheelStrip(QWidget *widget, int deltaY, Qt::KeyboardModifiers modifiers = {})
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, deltaY), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// A move with the left button held and the modifiers given (QTest's moves carry none).
void drag(QWidget *widget, const QPoint &at, Qt::KeyboardModifiers modifiers = {})
{
    QMouseEvent event(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                      modifiers);
    QApplication::sendEvent(widget, &event);
}

// The double-click event alone: Qt sends it in place of the second press.
void doubleClick(QWidget *widget, const QPoint &at)
{
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(widget, &event);
}

// 217 pixels high: the groove runs from y 8 to y 208, 200 pixels for the whole taper, so a
// taper position p sits at y = 208 - 200 p.
Fader *makeFader()
{
    auto *fader = new Fader;
    fader->resize(44, 217);
    return fader;
}

struct ShownDb : DbField {
    using DbField::displayText;
};
struct ShownPan : PanField {
    using PanField::displayText;
};

} // namespace

TEST(StripControls, FaderClickJumpsToTheTaperLevelUnderThePointer)
{
    std::unique_ptr<Fader> fader(makeFader());
    ASSERT_EQ(fader->grooveRect(), QRect(32, 8, 4, 201));
    struct Case {
        int y;
        double db; // the taper's breakpoint at position (208 - y) / 200
    };
    const Case cases[] = {{8, 15.0}, {28, 7.5}, {48, 0.0}, {83, -10.0}, {118, -20.0}, {158, -40.0}, {196, -60.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.y);
        fader->setValue(-144.0);
        Log log(fader.get());
        QTest::mousePress(fader.get(), Qt::LeftButton, {}, QPoint(34, c.y));
        EXPECT_NEAR(fader->value(), c.db, 1e-9);
        EXPECT_TRUE(fader->isDragging());
        QTest::mouseRelease(fader.get(), Qt::LeftButton, {}, QPoint(34, c.y));
        EXPECT_FALSE(fader->isDragging());
        ASSERT_EQ(log.events.size(), 3);
        EXPECT_EQ(log.events.front(), QStringLiteral("begin")) << "the gesture opens before the jump";
        EXPECT_EQ(log.events.back(), QStringLiteral("end"));
    }
    // At -144 dB the handle's grab area spans y 200 to 216: a click there does not move it.
    fader->setValue(-144.0);
    Log log(fader.get());
    QTest::mouseClick(fader.get(), Qt::LeftButton, {}, QPoint(34, 204));
    EXPECT_EQ(fader->value(), -144.0);
    EXPECT_EQ(log.events, QStringList({QStringLiteral("begin"), QStringLiteral("end")}));
}

TEST(StripControls, FaderDragCoversTheTaperOverTheGrooveAndShiftIsTenTimesFiner)
{
    struct Case {
        Qt::KeyboardModifiers modifiers;
        double db;
    };
    // With Shift 200 pixels move the position by 0.1: between (0.06, -60) and (0.25, -40).
    const Case cases[] = {{Qt::NoModifier, 15.0}, {Qt::ShiftModifier, -60.0 + 0.04 / 0.19 * 20.0}};
    for (const Case &c : cases) {
        std::unique_ptr<Fader> fader(makeFader());
        fader->setValue(-144.0);
        Log log(fader.get());
        QTest::mousePress(fader.get(), Qt::LeftButton, {}, QPoint(34, 208));
        for (int y = 188; y >= 8; y -= 20)
            drag(fader.get(), QPoint(34, y), c.modifiers);
        EXPECT_NEAR(fader->value(), c.db, 1e-9);
        QTest::mouseRelease(fader.get(), Qt::LeftButton, {}, QPoint(34, 8));
        EXPECT_EQ(log.events.front(), "begin");
        EXPECT_EQ(log.events.back(), "end");
        EXPECT_EQ(log.events.size(), 2 + 10) << "a value per pixel step, no jump at the press on the handle";
    }
}

TEST(StripControls, FaderWheelStepsFromMinus96AndNeverTurnsASilentTrackOnByTurningDown)
{
    struct Case {
        double from;
        int delta;
        Qt::KeyboardModifiers modifiers;
        double to; // NaN: nothing emitted, the level stays
    };
    const double same = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {-144.0, 120, Qt::NoModifier, -95.5}, // a step up from silence starts at -96 dB
        {-144.0, -120, Qt::NoModifier, same}, // down from silence: stays silent
        {-96.0, -120, Qt::NoModifier, same},
        {-100.0, -1, Qt::NoModifier, same},
        {-95.9, -120, Qt::NoModifier, -96.4},
        {-10.0, -120, Qt::NoModifier, -10.5},
        {-10.0, 480, Qt::NoModifier, -9.5}, // one step per event, whatever the delta
        {0.0, 120, Qt::ShiftModifier, 0.1},
        {14.8, 120, Qt::NoModifier, 15.0},
        {15.0, 120, Qt::NoModifier, same},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        SCOPED_TRACE(c.delta);
        std::unique_ptr<Fader> fader(makeFader());
        fader->setValue(c.from);
        Log log(fader.get());
        wheelStrip(fader.get(), c.delta, c.modifiers);
        if (std::isnan(c.to)) {
            EXPECT_EQ(fader->value(), c.from);
            EXPECT_TRUE(log.events.isEmpty()) << log.events.join(',').toStdString();
        } else {
            EXPECT_NEAR(fader->value(), c.to, 1e-9);
            EXPECT_EQ(log.events, QStringList({QStringLiteral("begin"), QString::number(c.to, 'f', 4), QStringLiteral("end")}));
        }
    }
}

TEST(StripControls, DoubleClicksResetAndDisabledControlsIgnoreInput)
{
    std::unique_ptr<Fader> fader(makeFader());
    struct Case {
        double from;
        QStringList events;
    };
    const Case cases[] = {{-6.0, {"begin", "0.0000", "end"}}, {0.0, {"begin", "end"}}};
    for (const Case &c : cases) {
        fader->setValue(c.from);
        Log log(fader.get());
        doubleClick(fader.get(), fader->handleRect().center());
        EXPECT_EQ(fader->value(), 0.0);
        EXPECT_EQ(log.events, c.events);
    }

    Knob knob;
    knob.resize(24, 24);
    knob.setScale(ValueScale{ValueScale::Kind::Linear, -1.0, 1.0}, 0.0);
    knob.setValue(0.5);
    Log knobLog(&knob);
    doubleClick(&knob, QPoint(12, 12));
    EXPECT_EQ(knob.value(), 0.0);
    EXPECT_EQ(knobLog.events, QStringList({"begin", "0.0000", "end"}));

    fader->setEnabled(false);
    fader->setValue(-20.0);
    Log disabled(fader.get());
    QTest::mousePress(fader.get(), Qt::LeftButton, {}, QPoint(34, 8));
    wheelStrip(fader.get(), 120);
    EXPECT_EQ(fader->value(), -20.0);
    EXPECT_FALSE(fader->isDragging());
    EXPECT_TRUE(disabled.events.isEmpty());
}

TEST(StripControls, KnobDragsOver150PixelsAndStepsByTwoPercentOfItsTravel)
{
    Knob knob;
    knob.resize(24, 24);
    knob.setScale(ValueScale{ValueScale::Kind::Linear, -1.0, 1.0}, 0.0);
    knob.setValue(-1.0);
    Log log(&knob);
    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(12, 200));
    EXPECT_EQ(knob.value(), -1.0) << "a knob never jumps";
    drag(&knob, QPoint(40, 125)); // half the travel; horizontal movement is ignored
    EXPECT_NEAR(knob.value(), 0.0, 1e-12);
    drag(&knob, QPoint(12, 0)); // past the end
    EXPECT_EQ(knob.value(), 1.0);
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, QPoint(12, 0));
    EXPECT_EQ(log.events.front(), "begin");
    EXPECT_EQ(log.events.back(), "end");

    knob.setValue(0.0);
    wheelStrip(&knob, 120);
    EXPECT_NEAR(knob.value(), 0.04, 1e-12); // position 0.5 + 0.02 on -1..1
    wheelStrip(&knob, -120, Qt::ShiftModifier);
    EXPECT_NEAR(knob.value(), 0.036, 1e-12);

    // The volume taper: a wheel step from 0 dB (position 0.8) to 0.82 is +1.5 dB.
    knob.setScale(ValueScale{ValueScale::Kind::VolumeTaper, -144.0, 15.0}, 0.0);
    knob.setValue(0.0);
    wheelStrip(&knob, 120);
    EXPECT_NEAR(knob.value(), 1.5, 1e-9);
}

TEST(StripControls, FieldsShowDbAndPanTextsAndParseTypedNumbers)
{
    ShownDb db;
    struct DbCase {
        double value;
        const char *text;
    };
    const DbCase dbCases[] = {{-144.0, "-∞"}, {-143.9995, "-∞"}, {0.1, "+0.1"}, {0.04, "0.0"},
                              {-6.5, "-6.5"}, {3.0, "+3.0"},     {-0.04, "0.0"}, {15.0, "+15.0"}};
    for (const DbCase &c : dbCases) {
        db.setValue(c.value);
        EXPECT_EQ(db.displayText(), QString::fromUtf8(c.text)) << c.value;
    }
    ShownPan pan;
    struct PanCase {
        double value;
        const char *text;
    };
    const PanCase panCases[] = {{0.4, "C"}, {-0.6, "L1"}, {-50.0, "L50"}, {100.0, "R100"}, {0.0, "C"}};
    for (const PanCase &c : panCases) {
        pan.setValue(c.value);
        EXPECT_EQ(pan.displayText(), QString::fromLatin1(c.text)) << c.value;
    }

    // Typing starts from the plain number and commits within one edit bracket.
    struct TypeCase {
        ScrubValue *field;
        double start;
        const char *typed;
        double result;
    };
    const TypeCase typed[] = {{&db, -6.0, "-12.5", -12.5}, {&db, -6.0, "20", 15.0},  {&db, -6.0, "-200", -144.0},
                              {&db, -6.0, "loud", -6.0},   {&pan, 0.0, "-50", -50.0}, {&pan, 10.0, "33.4", 33.0}};
    for (const TypeCase &c : typed) {
        SCOPED_TRACE(c.typed);
        c.field->setValue(c.start);
        QSignalSpy started(c.field, &HotText::editingStarted);
        QSignalSpy changed(c.field, &ScrubValue::valueChanged);
        QSignalSpy finished(c.field, &HotText::editingFinished);
        c.field->show();
        c.field->beginEdit(QString());
        ASSERT_NE(c.field->editor(), nullptr);
        if (c.field == &db) {
            EXPECT_EQ(c.field->editor()->text(), QString::number(c.start, 'f', 1)) << "no unit, no sign, no infinity";
        }
        c.field->editor()->setText(QString::fromLatin1(c.typed));
        c.field->finishEdit(true);
        EXPECT_EQ(c.field->value(), c.result);
        EXPECT_EQ(changed.size(), c.result == c.start ? 0 : 1);
        EXPECT_EQ(started.size(), finished.size());
    }
}

TEST(StripControls, ClampDbHoldsLevelsToTheTaper)
{
    EXPECT_EQ(clampDb(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(clampDb(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(clampDb(-300.0), -144.0);
    EXPECT_EQ(clampDb(20.0), 15.0);
    EXPECT_EQ(clampDb(-3.25), -3.25);
}
