// The level meter read from hand-made engine meter records: the levels it takes, where its
// bars, hold marker and clip light stand on a 66-pixel scale (one pixel per dB from -60 to
// +6), and the reset request a click sends to the engine.

#include "engine/TrackMeter.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/LevelMeter.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace cv;
using namespace cv::ui::multitrack;

namespace {

// 71 pixels high: the clip strip takes rows 0..3, the level area rows 5..70, one per dB.
constexpr int kMeterHeight = 71;

// Publishes a channel's levels with `change` made to them, as the engine would after a block.
template <typename Change>
void publishWith(engine::TrackMeter &meter, int channel, Change change)
{
    engine::TrackMeter::Level level = meter.read(channel);
    change(level);
    meter.publish(channel, level);
}

std::shared_ptr<engine::TrackMeter> record(int channels, float peak, float hold = -144.0f, float rms = -144.0f)
{
    auto meter = std::make_shared<engine::TrackMeter>(channels, 48000.0);
    for (int c = 0; c < channels; ++c)
        publishWith(*meter, c, [&](engine::TrackMeter::Level &level) {
            level.peakDb = peak;
            level.holdDb = hold;
            level.rmsDb = rms;
        });
    return meter;
}

// Compared as the 8-bit colour the picture holds.
QRgb colour(int role)
{
    return ui::Theme::color(role).rgb();
}

QRgb rgb(const QColor &c)
{
    return c.rgb();
}

// The pixel's row on the scale: the row showing level `db`, counting from the bottom row 70.
int rowFor(int db)
{
    return 70 - (db + 60) + 1;
}

} // namespace

TEST(LevelMeter, BarsStandAtTheirLevelsInTheirZones)
{
    MeterBar meter;
    meter.resize(12, kMeterHeight);
    const QColor grooveColour = ui::Theme::color(ui::Theme::sliderGroove);
    const QRgb groove = grooveColour.rgb();
    const QRgb dimGreen = mixColor(ui::Theme::color(ui::Theme::success), grooveColour, 0.35).rgb();
    const QRgb dimYellow = mixColor(ui::Theme::color(ui::Theme::warning), grooveColour, 0.35).rgb();
    struct Probe {
        int y;
        QRgb expected;
    };
    struct Case {
        float peak;
        float rms;
        QList<Probe> probes;
    };
    const Case cases[] = {
        // -60 dB and below shows nothing.
        {-60.0f, -144.0f, {{70, groove}, {60, groove}}},
        // -9 dB: the dim peak bar fills 51 of the 66 rows.
        {-9.0f, -144.0f, {{70, dimGreen}, {rowFor(-9), dimGreen}, {rowFor(-9) - 1, groove}}},
        // 0 dB: green to -9, yellow to -1, red on top.
        {0.0f, -144.0f, {{rowFor(-10), dimGreen}, {rowFor(-2), dimYellow}, {rowFor(0), colour(ui::Theme::error)},
                          {rowFor(0) - 1, groove}}},
        // The RMS bar covers the peak bar up to its level, and never turns red.
        {3.0f, -20.0f, {{rowFor(-20), colour(ui::Theme::success)}, {rowFor(-19), dimGreen}, {rowFor(2), colour(ui::Theme::error)}}},
        {3.0f, 3.0f, {{rowFor(-5), colour(ui::Theme::warning)}, {rowFor(1), colour(ui::Theme::error)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.peak);
        meter.setMeter(record(1, c.peak, -144.0f, c.rms));
        EXPECT_EQ(meter.channels(), 1);
        EXPECT_EQ(meter.peak(0), c.peak);
        const QImage image = meter.grab().toImage();
        for (const Probe &probe : c.probes)
            EXPECT_EQ(rgb(image.pixelColor(5, probe.y)), probe.expected) << "row " << probe.y;
        EXPECT_EQ(rgb(image.pixelColor(5, 2)), groove) << "no clip";
    }
}

TEST(LevelMeter, HoldMarkerTurnsRedFromMinusOneDb)
{
    struct Case {
        float hold;
        int role;
    };
    const Case cases[] = {{-1.0f, ui::Theme::error}, {-1.01f, ui::Theme::textBright}};
    for (const Case &c : cases) {
        MeterBar meter;
        meter.resize(12, kMeterHeight);
        meter.setMeter(record(1, -144.0f, c.hold));
        const QImage image = meter.grab().toImage();
        EXPECT_EQ(rgb(image.pixelColor(5, rowFor(-1))), colour(c.role)) << c.hold;
        EXPECT_EQ(rgb(image.pixelColor(5, rowFor(-1) - 1)), colour(ui::Theme::sliderGroove));
        EXPECT_EQ(rgb(image.pixelColor(5, rowFor(-1) + 2)), colour(ui::Theme::sliderGroove));
    }
}

TEST(LevelMeter, ChannelsStandSideBySideAndAtMostEightAreShown)
{
    MeterBar meter;
    meter.resize(12, kMeterHeight);
    auto two = record(2, -144.0f);
    publishWith(*two, 1, [](engine::TrackMeter::Level &level) { level.peakDb = -9.0f; });
    meter.setMeter(two);
    QImage image = meter.grab().toImage();
    // Lanes 0..4 and 6..11 with a gap at column 5.
    EXPECT_EQ(rgb(image.pixelColor(2, 60)), colour(ui::Theme::sliderGroove));
    EXPECT_EQ(rgb(image.pixelColor(8, 60)),
              mixColor(ui::Theme::color(ui::Theme::success), ui::Theme::color(ui::Theme::sliderGroove), 0.35).rgb());
    EXPECT_EQ(rgb(image.pixelColor(5, 60)), colour(ui::Theme::input));

    auto many = record(12, -12.0f);
    meter.setMeter(many);
    EXPECT_EQ(meter.channels(), 8);

    meter.setMeter(nullptr);
    EXPECT_EQ(meter.channels(), 0);
    image = meter.grab().toImage();
    EXPECT_EQ(rgb(image.pixelColor(5, 60)), colour(ui::Theme::sliderGroove)) << "one empty lane";
}

TEST(LevelMeter, ClipLightLatchesAndAClickAsksTheEngineToReset)
{
    MeterBar meter;
    meter.resize(12, kMeterHeight);
    auto levels = record(2, -3.0f);
    publishWith(*levels, 1, [](engine::TrackMeter::Level &level) { level.overs = 4; });
    meter.setMeter(levels);
    EXPECT_TRUE(meter.clipLit());
    EXPECT_EQ(rgb(meter.grab().toImage().pixelColor(5, 2)), colour(ui::Theme::error));

    QTest::mouseClick(&meter, Qt::RightButton);
    EXPECT_TRUE(meter.clipLit()) << "only the left button resets";
    QTest::mouseClick(&meter, Qt::LeftButton);
    EXPECT_FALSE(meter.clipLit()) << "out at once, before the engine has cleared its count";
    for (size_t c = 0; c < 8; ++c)
        EXPECT_EQ(levels->read(int(c)).resetRequest, 1) << c;
    EXPECT_EQ(rgb(meter.grab().toImage().pixelColor(5, 2)), colour(ui::Theme::sliderGroove));

    // The engine sees the request on its next block and clears the count.
    const std::vector<float> quiet(64, 0.001f);
    const float *channels[2] = {quiet.data(), quiet.data()};
    levels->update(channels, 64);
    EXPECT_EQ(levels->read(1).overs, 0);
    meter.poll();
    EXPECT_FALSE(meter.clipLit());
}

TEST(LevelMeter, SmallChangesAndChangesBelowTheScaleAreStoredQuietly)
{
    MeterBar meter;
    auto levels = record(1, -20.0f);
    meter.setMeter(levels);
    publishWith(*levels, 0, [](engine::TrackMeter::Level &level) { level.peakDb = -20.04f; });
    meter.poll();
    EXPECT_EQ(meter.peak(0), -20.0f) << "within 0.05 dB nothing is taken";
    publishWith(*levels, 0, [](engine::TrackMeter::Level &level) {
        level.peakDb = -70.0f;
        level.rmsDb = -80.0f;
    });
    meter.poll();
    EXPECT_EQ(meter.peak(0), -70.0f);
    EXPECT_EQ(meter.rms(0), -80.0f);
}
