/*
 * Checks typed keys that store their values as named dynamic properties on a QObject. A key reads
 * a missing or unconvertible value as absent, and value() then returns the caller's fallback.
 * Listeners pass an event to changedName() and compare the result with a key.
 */
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"

#include <QDynamicPropertyChangeEvent>
#include <gtest/gtest.h>

namespace bus = cv::ui::bus;

TEST(PropertyBusTest, TypedValuesReadBackAndAbsentOnesFallBack)
{
    cv::ui::UiState state;
    EXPECT_FALSE(bus::hoverFrame.get(&state).has_value());
    EXPECT_EQ(bus::hoverFrame.value(&state, -1), -1);

    bus::hoverFrame.set(&state, 480);
    bus::hoverFrequency.set(&state, 997.5);
    bus::statusHint.set(&state, QStringLiteral("Drag to select"));
    bus::snap.set(&state, false);
    // The literal 480 is an int, but the key stores it in its own 64-bit type.
    EXPECT_EQ(state.property("cv.hoverFrame").typeId(), QMetaType::LongLong); // the type readers expect
    EXPECT_EQ(bus::hoverFrame.value(&state, -1), 480);
    EXPECT_DOUBLE_EQ(bus::hoverFrequency.value(&state, -1.0), 997.5);
    EXPECT_EQ(bus::statusHint.value(&state, QString()), QStringLiteral("Drag to select"));
    ASSERT_TRUE(bus::snap.get(&state).has_value()); // false, but set: it suppresses snapping
    EXPECT_FALSE(*bus::snap.get(&state));

    // A value another writer left in a type that does not convert reads as absent.
    state.setProperty("cv.editor.ampScale", QVariant::fromValue(QStringList{QStringLiteral("x")}));
    // A string list has no conversion to a number, so get() must not return a default such as 0.
    EXPECT_FALSE(bus::ampScale.get(&state).has_value());

    bus::openUrl.set(&state, QStringLiteral("https://example.org"));
    bus::openUrl.clear(&state);
    // Clearing removes the property itself and does not leave an empty value behind.
    EXPECT_FALSE(state.dynamicPropertyNames().contains("cv.openUrl"));
}

TEST(PropertyBusTest, ChangedNameComesOnlyFromPropertyChanges)
{
    QDynamicPropertyChangeEvent change("cv.timeFormat");
    QEvent other(QEvent::Show);
    EXPECT_TRUE(bus::timeFormat.is(bus::changedName(&change)));
    EXPECT_FALSE(bus::activeTool.is(bus::changedName(&change)));
    // Other events, and a null pointer, give an empty name, so callers need no check of their own.
    EXPECT_TRUE(bus::changedName(&other).isEmpty());
    EXPECT_TRUE(bus::changedName(nullptr).isEmpty());
}
