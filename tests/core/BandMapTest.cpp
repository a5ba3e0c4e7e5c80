#include "dsp/BandMap.h"
#include "dsp/SpectrumPeak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace cv::dsp;

TEST(BandMap, LogarithmicMapOfA4096PointSpectrum)
{
    const BandMap map = BandMap::build(2049, 48000.0 / 4096, FrequencyLogarithmic, 20, 24000, 256);
    ASSERT_EQ(map.endBin.size(), 256u);
    for (int band = 0; band <= 4; ++band) {
        SCOPED_TRACE(band);
        EXPECT_EQ(map.firstBin[size_t(band)], 1);
        EXPECT_EQ(map.endBin[size_t(band)], 0);
    }
    EXPECT_EQ(map.firstBin[5], 2);
    EXPECT_EQ(map.endBin[5], 3);
    int interpolated = 0;
    for (size_t i = 0; i < map.endBin.size(); ++i)
        interpolated += map.endBin[i] == 0 ? 1 : 0;
    EXPECT_EQ(interpolated, 76);
    // 24000 Hz falls exactly on bin 2048, which belongs to no band.
    EXPECT_EQ(map.firstBin[255], 1993);
    EXPECT_EQ(map.endBin[255], 2048);
    // Bands that hold bins tile the spectrum without gaps or overlaps.
    int next = -1;
    for (size_t i = 0; i < map.endBin.size(); ++i) {
        if (map.endBin[i] <= 0)
            continue;
        if (next >= 0) {
            EXPECT_EQ(map.firstBin[i], next) << "band " << i;
        }
        next = map.endBin[i];
    }
}

TEST(BandMap, ApplyTakesMaximaInterpolatesAndFloorsEmptyBands)
{
    // 9 bins of 100 Hz; linear bands of 150 Hz from 0 to 600 Hz, then one band beyond the bins.
    const std::vector<float> levels = {-10, -20, -5, -30, -40, -50, -60, -70, -80};
    const BandMap map = BandMap::build(9, 100, FrequencyLinear, 0, 600, 4);
    std::vector<float> out(4);
    map.apply(levels.data(), out.data());
    // Band 0 holds bins 0 and 1 (0 .. 150 Hz), band 1 bin 2, band 2 bins 3 and 4, band 3 bin 5.
    EXPECT_EQ(out[0], -10.0f);
    EXPECT_EQ(out[1], -5.0f);
    EXPECT_EQ(out[2], -30.0f);
    EXPECT_EQ(out[3], -50.0f);

    // 0 .. 50 Hz holds bin 0; 50 .. 100 Hz holds no bin centre and interpolates at its own
    // centre, 0.75 of the way from bin 0 to bin 1.
    const BandMap fine = BandMap::build(9, 100, FrequencyLinear, 0, 100, 2);
    std::vector<float> two(2);
    fine.apply(levels.data(), two.data());
    EXPECT_EQ(fine.endBin[0], 1); // bin 0 lies inside band 0
    EXPECT_FLOAT_EQ(two[1], -10.0f + (-20.0f + 10.0f) * 0.75f);

    // Above the last bin nothing is there to show.
    const BandMap beyond = BandMap::build(9, 100, FrequencyLinear, 900, 1000, 2);
    beyond.apply(levels.data(), two.data());
    EXPECT_EQ(two[0], -144.0f);
    EXPECT_EQ(two[1], -144.0f);

    // No bins, or no bin width: every band is empty.
    const BandMap empty = BandMap::build(0, 100, FrequencyLinear, 0, 600, 3);
    EXPECT_EQ(empty.endBin, std::vector<int>(3, -1));
    // Limits or a bin width that are NaN give nothing to show on a linear axis; the
    // logarithmic axis reads a NaN top as its bottom. Either way every index stays in range.
    const double nan = std::nan("");
    struct Bad {
        int scale;
        double binHz, minHz, maxHz;
        bool empty;
    };
    const Bad bad[] = {{FrequencyLinear, 100, nan, 600, true},       {FrequencyLinear, 100, 0, nan, true},
                       {FrequencyLinear, nan, 0, 600, true},         {FrequencyLogarithmic, 100, nan, 600, true},
                       {FrequencyLogarithmic, 100, 20, nan, false},  {FrequencyLogarithmic, nan, 20, 600, true}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(testing::Message() << b.scale << ": " << b.binHz << ", " << b.minHz << ", " << b.maxHz);
        const BandMap map = BandMap::build(9, b.binHz, b.scale, b.minHz, b.maxHz, 3);
        if (b.empty) {
            EXPECT_EQ(map.endBin, std::vector<int>(3, -1));
        }
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_GE(map.firstBin[i], 0);
            EXPECT_LE(map.firstBin[i], 8);
            EXPECT_LE(map.endBin[i], 9);
        }
    }
    EXPECT_TRUE(BandMap::build(9, 100, FrequencyLinear, 0, 600, -2).endBin.empty());
}

TEST(FrequencyAxis, PositionsAndFrequencies)
{
    struct Case {
        double position;
        int steps, scale;
        double minHz, maxHz, hz;
    };
    const Case cases[] = {
        {50, 100, FrequencyLinear, 0, 24000, 12000},
        {0, 100, FrequencyLinear, 100, 200, 100},
        {150, 100, FrequencyLinear, 100, 200, 250}, // extrapolates
        {1, 3, FrequencyLogarithmic, 20, 20000, 200},
        {2, 3, FrequencyLogarithmic, 20, 20000, 2000},
        {0, 10, FrequencyLogarithmic, 0, 1000, 1}, // the log axis starts at 1 Hz at the lowest
        {4, 4, 7, 0, 400, 400},                    // unknown scales are linear
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " of " << c.steps << " scale " << c.scale);
        EXPECT_NEAR(frequencyAt(c.position, c.steps, c.scale, c.minHz, c.maxHz), c.hz, 1e-9 * c.hz);
        EXPECT_NEAR(positionOfFrequency(c.hz, c.steps, c.scale, c.minHz, c.maxHz), c.position, 1e-9);
    }
    EXPECT_EQ(frequencyAt(5, 0, FrequencyLinear, 100, 200), 100.0);
    EXPECT_EQ(positionOfFrequency(150, 10, FrequencyLinear, 200, 200), 0.0);
}

TEST(SpectrumPeak, FindPeak)
{
    const float floor = -144.0f;
    struct Case {
        const char *what;
        std::vector<float> levels;
        double low, high;
        bool found;
        int bin;
        double frequency, level;
    };
    const Case cases[] = {
        {"symmetric peak", {-50, -60, -6, 0, -6, -60}, 0, 1e9, true, 3, 300, 0},
        // Parabola through (-1, -3), (0, 0), (1, -9): vertex at d = 0.5 x 6 / -12 = -0.25.
        {"skewed peak", {-50, -60, -3, 0, -9, -60}, 0, 1e9, true, 3, 275, 0.375},
        {"DC is never reported", {0, -10, -20, -30}, 0, 1e9, true, 1, 100, -10}, // a straight line: no vertex
        {"last bin is not interpolated", {-90, -80, -70, -60}, 0, 1e9, true, 3, 300, -60},
        {"equal maxima give the lower bin", {-90, -6, -90, -6, -90}, 0, 1e9, true, 1, 100, -6},
        {"search range", {-90, 0, -90, -20, -90, -90}, 250, 350, true, 3, 300, -20},
        {"silence", {floor, floor, floor, floor}, 0, 1e9, false, 0, 0, 0},
        {"too short", {0, -10}, 0, 1e9, false, 0, 0, 0},
        {"NaN low limit", {-50, -60, -6, 0, -6, -60}, std::nan(""), 1e9, false, 0, 0, 0},
        {"NaN high limit", {-50, -60, -6, 0, -6, -60}, 0, std::nan(""), false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SpectrumPeak p = findPeak(c.levels.data(), int(c.levels.size()), 100, c.low, c.high);
        EXPECT_EQ(p.found, c.found);
        EXPECT_EQ(p.bin, c.bin);
        EXPECT_NEAR(p.frequency, c.frequency, 1e-9);
        EXPECT_NEAR(p.level, c.level, 1e-9);
    }
}

TEST(SpectrumPeak, NoteForFrequency)
{
    struct Case {
        double hz, reference;
        bool valid;
        int note;
        const char *name;
        double cents;
    };
    const Case cases[] = {
        {440, 440, true, 69, "A4", 0},
        {261.63, 440, true, 60, "C4", 0.0},
        {27.5, 440, true, 21, "A0", 0},
        {8.0, 440, true, 0, "C-1", -37.6},
        {466.16, 440, true, 70, "A#4", 0.0},
        {432, 432, true, 69, "A4", 0},
        {452, 440, true, 69, "A4", 46.6},
        {0, 440, false, 0, "", 0},
        {440, 0, false, 0, "", 0},
        {7.0, 440, false, 0, "", 0},   // below MIDI note 0
        {30000, 440, false, 0, "", 0}, // above note 135
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz");
        const NoteInfo n = noteForFrequency(c.hz, c.reference);
        EXPECT_EQ(n.valid, c.valid);
        EXPECT_EQ(n.note, c.note);
        EXPECT_EQ(n.name, QString::fromLatin1(c.name));
        EXPECT_NEAR(n.cents, c.cents, 0.1);
        if (c.valid) {
            EXPECT_NEAR(n.noteFrequency, c.reference * std::pow(2.0, (c.note - 69) / 12.0), 1e-9);
        }
    }
}
