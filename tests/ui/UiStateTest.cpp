/*
 * Checks a QObject that carries UI state in two ways: typed values with setters and change
 * signals, and dynamic properties that serve as a bus. Signals are counted with QSignalSpy, while
 * bus changes are seen by event filters that note each property name and its new value. The static
 * mappings for time formats and tool ids are checked without an instance.
 */
#include "ui/kit/UiState.h"

#include <QDynamicPropertyChangeEvent>
#include <QSignalSpy>
#include <gtest/gtest.h>

using cv::ui::UiState;

namespace {

// A bus reader as panels install one: it records each change and lets the event through.
class BusReader : public QObject
{
public:
    // Qt does not take ownership of a filter, so the reader is declared after the state it watches
    // and is destroyed before it.
    explicit BusReader(QObject *bus) { bus->installEventFilter(this); }
    QList<QByteArray> names;
    QList<QVariant> values;

protected:
    // The event carries only the property name, so the value is read back from the watched object.
    // setProperty() sends the event synchronously after storing, so the value read is the one just
    // set, or an invalid QVariant after a removal. Returning true would stop the event before it
    // reached the other reader.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange) {
            const QByteArray name = static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName();
            names << name;
            values << watched->property(name.constData());
        }
        return false;
    }
};

} // namespace

TEST(UiStateTest, StartsAtTheDefaults)
{
    UiState state;
    EXPECT_EQ(state.activeView(), UiState::Waveform);
    EXPECT_EQ(state.toolId(), QStringLiteral("time-selection"));
    EXPECT_EQ(state.timeFormat(), UiState::Decimal);
    // A property that was never set reads as an invalid QVariant: the default tool is known to
    // toolId() but has not been put on the bus.
    EXPECT_FALSE(state.property("cv.activeTool").isValid());
}

TEST(UiStateTest, EachSetterSignalsOnlyARealChange)
{
    UiState state;
    QSignalSpy views(&state, &UiState::activeViewChanged);
    QSignalSpy tools(&state, &UiState::toolChanged);
    QSignalSpy formats(&state, &UiState::timeFormatChanged);

    state.setActiveView(UiState::Waveform); // the default: no change
    state.setActiveView(UiState::Multitrack);
    state.setActiveView(UiState::Multitrack);
    state.setTool(QStringLiteral("razor"));
    state.setTool(QStringLiteral("razor"));
    state.setTool(QString()); // refused: keeps "razor"
    state.setTimeFormat(UiState::Smpte);
    state.setTimeFormat(UiState::Smpte);

    // The counts are asserted because at(0) on an empty spy would read out of range.
    ASSERT_EQ(views.count(), 1);
    EXPECT_EQ(views.at(0).at(0).value<UiState::View>(), UiState::Multitrack);
    ASSERT_EQ(tools.count(), 1);
    EXPECT_EQ(tools.at(0).at(0).toString(), QStringLiteral("razor"));
    EXPECT_EQ(state.toolId(), QStringLiteral("razor"));
    ASSERT_EQ(formats.count(), 1);
    EXPECT_EQ(formats.at(0).at(0).value<UiState::TimeFormat>(), UiState::Smpte);
}

// The way back loses the SMPTE frame rate: index 2 becomes Smpte, and Smpte becomes 5. Indexes
// outside 0 to 6, here 7 and -1, become Decimal and so 0.
TEST(UiStateTest, TimeFormatIndexMapsToItsCoarseKindAndBack)
{
    // Indexes of the shared formatter: 0 decimal, 1 samples, 2..5 SMPTE 24/25/29.97 DF/30, 6 bars.
    struct Case {
        int index;
        UiState::TimeFormat coarse;
        int fallbackIndex;
    };
    const Case cases[] = {
        {0, UiState::Decimal, 0}, {1, UiState::Samples, 1}, {2, UiState::Smpte, 5},
        {3, UiState::Smpte, 5},   {4, UiState::Smpte, 5},   {5, UiState::Smpte, 5},
        {6, UiState::BarsBeats, 6}, {7, UiState::Decimal, 0}, {-1, UiState::Decimal, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const UiState::TimeFormat coarse = UiState::timeFormatFromIndex(c.index);
        EXPECT_EQ(coarse, c.coarse);
        EXPECT_EQ(int(UiState::coreTimeFormat(coarse)), c.fallbackIndex);
    }
    // No index in the table yields Seconds, so its way back is checked apart; it shares 0 with
    // Decimal.
    EXPECT_EQ(int(UiState::coreTimeFormat(UiState::Seconds)), 0);
}

// Reading from the bus accepts both spellings of this tool, and an id without a special bus name
// passes unchanged both ways.
TEST(UiStateTest, TimeSelectionToolTravelsUnderItsBusName)
{
    EXPECT_EQ(UiState::toolIdForBus(QStringLiteral("time-selection")), QStringLiteral("timeSelection"));
    EXPECT_EQ(UiState::toolIdFromBus(QStringLiteral("timeSelection")), QStringLiteral("time-selection"));
    EXPECT_EQ(UiState::toolIdFromBus(QStringLiteral("time-selection")), QStringLiteral("time-selection"));
    EXPECT_EQ(UiState::toolIdForBus(QStringLiteral("razor")), QStringLiteral("razor"));
    EXPECT_EQ(UiState::toolIdFromBus(QStringLiteral("razor")), QStringLiteral("razor"));
}

TEST(UiStateTest, BusDeliversEachChangeOnceToEveryReader)
{
    UiState state;
    BusReader first(&state);
    BusReader second(&state);

    state.setProperty("cv.hoverFrame", qlonglong(480));
    state.setProperty("cv.hoverFrame", qlonglong(480)); // same value: no change to announce
    state.setProperty("cv.hoverFrame", qlonglong(-1));
    state.setProperty("cv.openUrl", QStringLiteral("https://example.org"));
    state.setProperty("cv.openUrl", QVariant()); // consumed: the property is removed

    // Five sets give four events, since the repeated 480 sends none. The removal does send one, so
    // a reader has to expect an invalid value under a known name.
    const QList<QByteArray> expected = {"cv.hoverFrame", "cv.hoverFrame", "cv.openUrl", "cv.openUrl"};
    EXPECT_EQ(first.names, expected);
    EXPECT_EQ(second.names, expected);
    ASSERT_EQ(first.values.size(), 4);
    EXPECT_EQ(first.values.at(0).toLongLong(), 480);
    EXPECT_EQ(first.values.at(1).toLongLong(), -1);
    EXPECT_FALSE(first.values.at(3).isValid());
    EXPECT_FALSE(state.property("cv.openUrl").isValid());
    EXPECT_FALSE(state.dynamicPropertyNames().contains("cv.openUrl"));
}
