/*
 * Drives a colour picker and the button that opens one through synthetic keys and mouse events,
 * then compares the resulting colour with the signals heard on the way. An edit is expected to
 * read as start, one or more colours, finish, and input that changes nothing should leave the log
 * empty. Key runs end by a pause and popups close a little later, so those checks wait up to a
 * second. The recent colours are static and outlive a test, which is why the test on them first
 * adds enough of its own to push older ones out.
 */
#include "SignalLog.h"

#include "ui/kit/ColorButton.h"
#include "ui/kit/ColorPicker.h"
#include "ui/kit/ScrubValue.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using cv::ui::ColorButton;
using cv::ui::ColorPicker;

namespace {

void watchEdits(SignalLog &log, const ColorPicker &picker)
{
    log.watch(&picker, &ColorPicker::editingStarted, QStringLiteral("start"));
    log.watch(&picker, &ColorPicker::colorChanged, QStringLiteral("color"));
    log.watch(&picker, &ColorPicker::editingFinished, QStringLiteral("finish"));
}

// Replaces the text of the hex field and commits it with Return. The field is emptied first
// because key clicks insert at the cursor and would mix with the text already shown.
void typeHex(ColorPicker &picker, const QString &text)
{
    picker.hexField()->clear();
    QTest::keyClicks(picker.hexField(), text);
    QTest::keyClick(picker.hexField(), Qt::Key_Return);
}

} // namespace

TEST(ColorPickerTest, HexTextsParse)
{
    struct Case {
        const char *text;
        QRgb expected; // 0: refused
    };
    // Typed text puts the opacity last, while QRgb keeps it in the top byte: "1FB8A680" becomes
    // 0x801FB8A6. Short forms double their digits, so "#abcd" is AA BB CC with opacity DD. Spaces
    // around the text and one leading # are accepted; a space inside, a second # or another digit
    // count is refused.
    const Case cases[] = {
        {"#1FB8A6", 0xFF1FB8A6},  {"1fb8a6", 0xFF1FB8A6},   {"  #1fB8a6 ", 0xFF1FB8A6}, {"ABC", 0xFFAABBCC},
        {"#abcd", 0xDDAABBCC},    {"1FB8A680", 0x801FB8A6}, {"#00000000", 0x00000000},  {"12345", 0},
        {"1FB8AG", 0},            {"##123456", 0},          {"", 0},                    {"#", 0},
        {"1FB 8A6", 0},           {"1234567", 0},           {"123456789", 0},           {"0x123456", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QColor> parsed = ColorPicker::parseHex(QString::fromLatin1(c.text));
        // Zero marks a refusal, yet it is also the true value of "#00000000", a fully transparent
        // black. That one text is told apart by its spelling and has to parse.
        if (c.expected == 0 && QByteArray(c.text) != "#00000000") {
            EXPECT_FALSE(parsed.has_value());
        } else {
            // The fatal form leaves the test here, so the optional is not read when it is empty.
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->rgba(), c.expected);
        }
    }
}

TEST(ColorPickerTest, TypedHexKeepsOrTakesTheAlpha)
{
    struct Case {
        const char *what;
        bool alpha;
        const char *typed;
        QRgb expected;
        const char *shown;
    };
    // The picker starts at 336699 with opacity 50 % (0x80) where opacity is on.
    const Case cases[] = {
        {"six digits keep the alpha", true, "1fb8a6", 0x801FB8A6, "#1FB8A680"},
        {"three digits keep the alpha", true, "ABC", 0x80AABBCC, "#AABBCC80"},
        {"eight digits set it", true, "1FB8A6C0", 0xC01FB8A6, "#1FB8A6C0"},
        {"eight digits without opacity", false, "1FB8A6C0", 0xFF1FB8A6, "#1FB8A6"},
        {"five digits are refused", true, "1FB8A", 0x80336699, "#33669980"},
        {"a letter past F is refused", false, "1FB8AZ", 0xFF336699, "#336699"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ColorPicker picker;
        // Opacity is switched before the colour is set: with it off, the 0x80 given below is
        // dropped and the picker starts at 0xFF336699.
        picker.setAlphaEnabled(c.alpha);
        picker.setColor(QColor(0x33, 0x66, 0x99, 0x80));
        SignalLog log;
        watchEdits(log, picker);
        typeHex(picker, QString::fromLatin1(c.typed));
        EXPECT_EQ(picker.color().rgba(), c.expected);
        EXPECT_EQ(picker.hexField()->text(), QString::fromLatin1(c.shown));
        // A row whose expected colour equals the starting one is a refusal: "1FB8A" leaves
        // 0x80336699, puts "#33669980" back in the field and must emit nothing. An accepted text
        // is one complete edit.
        const bool changed = c.expected != (c.alpha ? 0x80336699 : 0xFF336699);
        EXPECT_EQ(log.words(), changed ? QStringList({"start", "color", "finish"}) : QStringList());
    }
}

TEST(ColorPickerTest, ColoursConvertLikeQtsOwnHsv)
{
    // The set covers a change of the largest channel, ties such as yellow, colours without a hue,
    // and a red whose blue exceeds its green: F0000F gives 60 * (0 - 15) / 240 = -3.75, which has
    // to come out as 356.25 degrees.
    const QRgb colours[] = {0xFF1FB8A6, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF123456,
                            0xFFFEDCBA, 0xFF010203, 0xFF808080, 0xFFFFFFFF, 0xFF000000, 0xFFF0000F};
    for (QRgb rgb : colours) {
        SCOPED_TRACE(QColor(rgb).name().toStdString());
        const QColor reference = QColor::fromRgba(rgb);
        ColorPicker picker;
        picker.setColor(reference);
        EXPECT_EQ(picker.color().rgba(), rgb);
        // The tolerances allow for QColor storing its HSV parts as integers, the hue in hundredths
        // of a degree; the RGB value above has to survive exactly.
        EXPECT_NEAR(picker.brightness(), reference.valueF(), 1e-4);
        // Black has no saturation of its own, since it would be 0 / 0, so there is nothing to
        // compare.
        if (reference.valueF() > 0) {
            EXPECT_NEAR(picker.saturation(), reference.hsvSaturationF(), 1e-4);
        }
        // Qt reports a hue of -1 for greys, where the picker holds on to a hue of its own.
        if (reference.hsvHueF() >= 0 && reference.hsvSaturationF() > 0) {
            EXPECT_NEAR(picker.hue(), reference.hsvHueF() * 360.0, 0.01);
        }
        EXPECT_EQ(picker.field(ColorPicker::Red)->value(), reference.red());
        EXPECT_EQ(picker.field(ColorPicker::Blue)->value(), reference.blue());
        EXPECT_EQ(picker.hexField()->text(), reference.name().toUpper());
    }
}

TEST(ColorPickerTest, GreyKeepsTheHueAndBlackTheSaturation)
{
    ColorPicker picker;
    picker.setColor(QColor(0x1F, 0xB8, 0xA6));
    const double hue = picker.hue();
    const double saturation = picker.saturation();
    picker.setColor(QColor(0x80, 0x80, 0x80));
    // Exact equality is meant: the hue is carried over, not worked out again from the grey, which
    // holds no trace of it.
    EXPECT_EQ(picker.hue(), hue);
    EXPECT_EQ(picker.saturation(), 0.0);
    EXPECT_EQ(picker.color(), QColor(0x80, 0x80, 0x80));
    // Going back to the teal restores a saturation above 0, so the black that follows has one to
    // keep.
    picker.setColor(QColor(0x1F, 0xB8, 0xA6));
    picker.setColor(Qt::black);
    EXPECT_EQ(picker.hue(), hue);
    EXPECT_EQ(picker.saturation(), saturation);
    EXPECT_EQ(picker.brightness(), 0.0);
    EXPECT_EQ(picker.color(), QColor(Qt::black));
}

TEST(ColorPickerTest, DragsAndKeyRunsAreEachOneEdit)
{
    ColorPicker picker;
    picker.resize(picker.sizeHint());
    picker.show();
    // The square's size is read below, so the layout must have been applied by then.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    picker.setColor(QColor(0xFF, 0, 0));
    SignalLog log;
    watchEdits(log, picker);
    QWidget *square = picker.square();
    const int w = square->width();
    const int h = square->height();
    QTest::mousePress(square, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(picker.color(), QColor(0xFF, 0xFF, 0xFF)); // saturation 0, brightness 1
    QTest::mouseMove(square, QPoint(w / 2, h / 2));
    QTest::mouseMove(square, QPoint(w - 1, h - 1)); // the far corner: full saturation, no light
    QTest::mouseRelease(square, Qt::LeftButton, {}, QPoint(w - 1, h - 1));
    EXPECT_EQ(picker.color(), QColor(Qt::black));
    EXPECT_EQ(picker.saturation(), 1.0);
    EXPECT_EQ(log.count("start"), 1);
    // The press and the two moves report one colour each; the release at the point of the last
    // move adds none.
    EXPECT_EQ(log.count("color"), 3);
    EXPECT_EQ(log.words().last(), QStringLiteral("finish"));

    log.clear();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(square, Qt::Key_Up);
    // Three steps of 0.01 up from the black left by the drag; the tolerance covers the rounding of
    // the sum.
    EXPECT_NEAR(picker.brightness(), 0.03, 1e-12);
    EXPECT_EQ(log.words(), (QStringList{"start", "color", "color", "color"}));
    // Nothing tells the picker which key is the last of a run, so the finish arrives after a pause
    // and was still absent from the log just above.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count("finish") == 1; }, 1000));

    // The hue strip's keys stop at the ends; the hue field wraps.
    picker.setColor(QColor(0xFF, 0, 0));
    QTest::keyClick(picker.hueStrip(), Qt::Key_Left);
    EXPECT_EQ(picker.hue(), 0.0);
    // Enough presses to cover the whole circle, so the strip has to stop at 360 instead of
    // starting again from 0.
    for (int i = 0; i < 37; ++i)
        QTest::keyClick(picker.hueStrip(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(picker.hue(), 360.0);
    EXPECT_EQ(picker.color(), QColor(0xFF, 0, 0));
    cv::ui::ScrubValue *hueField = picker.field(ColorPicker::Hue);
    // 360 and 0 are the same red. The picker keeps 360, so the strip's marker can stay at its end,
    // while the field shows 0.
    EXPECT_EQ(hueField->value(), 0.0);
    QTest::keyClick(hueField, Qt::Key_Down);
    EXPECT_EQ(hueField->value(), 359.0);
    EXPECT_EQ(picker.hue(), 359.0);
    // From 359 the first press wraps to 0 and the second gives 1.
    QTest::keyClick(hueField, Qt::Key_Up);
    QTest::keyClick(hueField, Qt::Key_Up);
    EXPECT_EQ(picker.hue(), 1.0);
}

TEST(ColorPickerTest, NoneIsAChoiceOnlyWhereAllowed)
{
    ColorPicker picker;
    picker.setColor(QColor(0x1F, 0xB8, 0xA6));
    SignalLog log;
    watchEdits(log, picker);
    // The picker is not shown in this test, so isVisible() would be false either way; isHidden()
    // tells whether the button itself was hidden.
    EXPECT_TRUE(picker.noneButton()->isHidden());
    // click() does not need a visible button, so hiding it is not enough to rule the choice out.
    picker.noneButton()->click();
    EXPECT_FALSE(picker.isNone());
    EXPECT_TRUE(log.words().isEmpty());

    picker.setAllowNone(true);
    EXPECT_FALSE(picker.noneButton()->isHidden());
    QSignalSpy changed(&picker, &ColorPicker::colorChanged);
    picker.noneButton()->click();
    EXPECT_TRUE(picker.isNone());
    EXPECT_FALSE(picker.color().isValid());
    ASSERT_EQ(changed.count(), 1);
    // None travels through the ordinary colour signal as an invalid QColor, which receivers have
    // to expect where none is allowed.
    EXPECT_FALSE(changed.at(0).at(0).value<QColor>().isValid());
    EXPECT_EQ(log.words(), (QStringList{"start", "color", "finish"}));
    EXPECT_EQ(picker.hexField()->text(), QString());
    EXPECT_EQ(picker.hexField()->placeholderText(), QStringLiteral("None"));
    EXPECT_EQ(picker.field(ColorPicker::Red)->value(), 0x1F); // the fields keep their values

    // Any control takes the picker back out of none.
    QTest::keyClick(picker.square(), Qt::Key_Up);
    EXPECT_FALSE(picker.isNone());
    picker.setColor(QColor());
    EXPECT_TRUE(picker.isNone());
    // Withdrawing the permission also ends a none that is in force, so the picker has a real
    // colour again.
    picker.setAllowNone(false);
    EXPECT_FALSE(picker.isNone());
}

TEST(ColorPickerTest, RecentColoursKeepTwelveMostRecentFirst)
{
    for (int i = 0; i < 13; ++i)
        ColorPicker::addSharedRecentColor(QColor(i, 100, 200));
    QList<QColor> recent = ColorPicker::sharedRecentColors();
    ASSERT_EQ(recent.size(), 12);
    EXPECT_EQ(recent.first(), QColor(12, 100, 200));
    EXPECT_EQ(recent.last(), QColor(1, 100, 200)); // the thirteenth pushed the first out
    // A colour already in the list moves to the front without a second entry, and an invalid
    // colour is ignored. The list now begins 5, 12, 11 in its red values.
    ColorPicker::addSharedRecentColor(QColor(5, 100, 200));
    ColorPicker::addSharedRecentColor(QColor());
    recent = ColorPicker::sharedRecentColors();
    EXPECT_EQ(recent.size(), 12);
    EXPECT_EQ(recent.first(), QColor(5, 100, 200));
    EXPECT_EQ(recent.count(QColor(5, 100, 200)), 1);

    // A picker starts with a copy; choosing a swatch is one complete edit.
    ColorPicker picker;
    picker.resize(picker.sizeHint());
    EXPECT_EQ(picker.recentColors(), recent);
    SignalLog log;
    watchEdits(log, picker);
    // Swatches lie 20 pixels apart, so x = 48 falls in the one at index 2, here QColor(11, 100,
    // 200).
    QTest::mouseClick(picker.recentRow(), Qt::LeftButton, {}, QPoint(2 * 20 + 8, 9));
    EXPECT_EQ(picker.color(), recent.at(2));
    EXPECT_EQ(log.words(), (QStringList{"start", "color", "finish"}));
}

TEST(ColorPickerTest, EyedropperStopsOnEscapeWithoutAChange)
{
    ColorPicker picker;
    picker.setColor(QColor(10, 20, 30));
    QSignalSpy sampling(&picker, &ColorPicker::samplingChanged);
    SignalLog log;
    watchEdits(log, picker);
    picker.eyedropperButton()->click();
    EXPECT_TRUE(picker.isSampling());
    QTest::keyClick(&picker, Qt::Key_A); // swallowed while sampling
    QTest::keyClick(&picker, Qt::Key_Escape);
    EXPECT_FALSE(picker.isSampling());
    EXPECT_FALSE(picker.eyedropperButton()->isChecked());
    // Sampling is announced once on and once off; the key swallowed in between adds nothing.
    ASSERT_EQ(sampling.count(), 2);
    EXPECT_TRUE(sampling.at(0).at(0).toBool());
    EXPECT_FALSE(sampling.at(1).at(0).toBool());
    EXPECT_EQ(picker.color(), QColor(10, 20, 30));
    EXPECT_TRUE(log.words().isEmpty());
}

TEST(ColorButtonTest, EscapeGoesBackToTheColourAtOpening)
{
    ColorButton button(QColor(0x20, 0x40, 0x60));
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    SignalLog log;
    log.watch(&button, &ColorButton::editingStarted, QStringLiteral("start"));
    log.watch(&button, &ColorButton::colorChanged, QStringLiteral("color"));
    log.watch(&button, &ColorButton::editingFinished, QStringLiteral("finish"));
    // The log is used for the order of the signals, this spy for the colour that the last one
    // carried.
    QSignalSpy colours(&button, &ColorButton::colorChanged);

    // Opened and closed without a change: nothing.
    button.click();
    ASSERT_NE(button.picker(), nullptr);
    EXPECT_EQ(button.picker()->color(), QColor(0x20, 0x40, 0x60));
    EXPECT_EQ(button.picker()->previousColor(), QColor(0x20, 0x40, 0x60));
    QTest::keyClick(button.picker()->square(), Qt::Key_Return);
    // The popup does not have to be gone when the key click returns. Opening alone starts no edit,
    // so the log is still empty afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return button.popup() == nullptr; }, 1000));
    EXPECT_TRUE(log.words().isEmpty());

    // Changed, then Escape: the colour at opening comes back, then the edit ends.
    button.click();
    ASSERT_NE(button.picker(), nullptr);
    QTest::keyClick(button.picker()->square(), Qt::Key_Down, Qt::ShiftModifier);
    // The button follows the picker while the popup is open, so a cancel has to undo a colour
    // already sent out.
    EXPECT_NE(button.color(), QColor(0x20, 0x40, 0x60));
    QTest::keyClick(button.picker()->square(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button.popup() == nullptr; }, 1000));
    EXPECT_EQ(button.color(), QColor(0x20, 0x40, 0x60));
    // The second colour is the return to the one at opening. It comes before the finish, so a
    // listener that stores the value at the finish stores the restored one.
    EXPECT_EQ(log.words(), (QStringList{"start", "color", "color", "finish"}));
    EXPECT_EQ(colours.last().at(0).value<QColor>(), QColor(0x20, 0x40, 0x60));

    // Kept with Return: the new colour leads the recent list.
    log.clear();
    button.click();
    // The picker is asked for again after each opening, not kept in a pointer, since the popup
    // that held it has gone in the meantime.
    ASSERT_NE(button.picker(), nullptr);
    QTest::keyClick(button.picker()->square(), Qt::Key_Down, Qt::ShiftModifier);
    const QColor kept = button.color();
    QTest::keyClick(button.picker()->square(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button.popup() == nullptr; }, 1000));
    EXPECT_EQ(log.words(), (QStringList{"start", "color", "finish"}));
    EXPECT_EQ(ColorPicker::sharedRecentColors().first(), kept);
}
