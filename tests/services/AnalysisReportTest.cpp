/*
 * Pins the text of the statistics report line by line, since its wording, column alignment,
 * rounding and block order are all compared as strings. Most tests feed it hand-made statistics,
 * so a failure there points to the formatting; the last one measures a generated signal and so
 * covers the path from samples to text. Line indexes into the split report depend on the fixed
 * block size.
 */
#include "services/AnalysisReport.h"

#include "dsp/AmplitudeStatistics.h"
#include "dsp/MemorySource.h"
#include "services/ServicesFixtures.h"

#include <gtest/gtest.h>

using namespace cv;

namespace {

// The RMS extremes are derived from rmsDb: -20 gives -30 as minimum and -18.5 as maximum, the
// figures in the golden text.
dsp::ChannelStatistics channelOf(double peakDb, double truePeakDb, float minSample, float maxSample, double rmsDb,
                                 double dcOffset)
{
    dsp::ChannelStatistics c;
    c.peakDb = peakDb;
    c.truePeakDb = truePeakDb;
    c.minSample = minSample;
    c.maxSample = maxSample;
    c.rmsDb = rmsDb;
    c.rmsMinDb = rmsDb - 10.0;
    c.rmsMaxDb = rmsDb + 1.5;
    c.dcOffset = dcOffset;
    c.clippedSamples = 12;
    c.dynamicRangeDb = 42.125;
    c.crestFactorDb = 3.01;
    c.bitsUsed = 16;
    return c;
}

// Each channel is 1 dB below the one before, so a block printed with another channel's values is
// noticed. The total has its own RMS, -20.5, and no DC offset, which tells it apart from the first
// channel.
dsp::AmplitudeStatistics statisticsOf(int channels)
{
    dsp::AmplitudeStatistics s;
    s.valid = true;
    for (int i = 0; i < channels; ++i)
        s.channels.append(channelOf(-0.5 - i, -0.25 - i, -1.0f, 0.999969f, -20.0 - i, 0.0012));
    s.total = channelOf(-0.5, -0.25, -1.0f, 0.999969f, -20.5, 0.0);
    s.integratedLufs = -23.456;
    s.rangeLu = 7.0;
    return s;
}

} // namespace

TEST(AnalysisReportTest, MonoReportIsTheGoldenText)
{
    // A single channel gets no block for the total, so -20.00 and 0.120 % come from the channel
    // itself. The DC offset is printed as a percentage (0.0012 becomes 0.120), and 42.125, a tie
    // that binary stores exactly, must round up to 42.13.
    const QString expected = QStringLiteral(
        "Channel Mono\n"
        "  Peak Amplitude:            -0.50 dBFS\n"
        "  True Peak Amplitude:       -0.25 dBTP\n"
        "  Maximum Sample Value:      0.999969\n"
        "  Minimum Sample Value:      -1.000000\n"
        "  Possibly Clipped Samples:  12\n"
        "  Total RMS Amplitude:       -20.00 dBFS\n"
        "  Maximum RMS Amplitude:     -18.50 dBFS\n"
        "  Minimum RMS Amplitude:     -30.00 dBFS\n"
        "  DC Offset:                 0.120 %\n"
        "  Measured Bit Depth:        16\n"
        "  Dynamic Range:             42.13 dB\n"
        "  Crest Factor:              3.01 dB\n"
        "Loudness (ITU-R BS.1770):      -23.46 LUFS\n"
        "Loudness Range:                7.00 LU");
    EXPECT_EQ(services::statisticsReport(statisticsOf(1)), expected);
}

TEST(AnalysisReportTest, HeadingsFollowTheChannelLayout)
{
    // The line count is 13 for each channel and for the total, plus two loudness lines: stereo
    // gives 3 * 13 + 2 = 41.
    struct Case {
        int channels;
        QStringList headings;
        int lines;
    } cases[] = {
        {2, {"Channel L", "Channel R", "All Channels"}, 41},
        {3, {"Channel 1", "Channel 2", "Channel 3", "All Channels"}, 54},
        {6, {"Channel L", "Channel R", "Channel C", "Channel LFE", "Channel Ls", "Channel Rs", "All Channels"}, 93},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        const QStringList lines = services::statisticsReport(statisticsOf(c.channels)).split('\n');
        EXPECT_EQ(lines.size(), c.lines);
        QStringList headings;
        for (const QString &line : lines) {
            // Detail lines are indented and the loudness lines share a prefix, so what remains are
            // the block headings.
            if (!line.startsWith(' ') && !line.startsWith("Loudness"))
                headings.append(line);
        }
        EXPECT_EQ(headings, c.headings);
        // Each block is a heading and twelve lines; the second channel's own peak shows in its block.
        EXPECT_EQ(lines.at(14), "  Peak Amplitude:            -1.50 dBFS");
        // The total's heading sits at index 13 * channels, right after the channel blocks, and its
        // RMS six lines below: index 32 for stereo.
        EXPECT_EQ(lines.at(13 * c.channels + 6), "  Total RMS Amplitude:       -20.50 dBFS");
    }
}

TEST(AnalysisReportTest, LevelsAtTheFloorAndInvalidResults)
{
    // The floor is inclusive: -143.9 already reads as -inf, while 0.01 dB more is printed as a
    // number.
    EXPECT_EQ(services::levelText(-143.9, "dBFS"), "-inf dBFS");
    EXPECT_EQ(services::levelText(-143.89, "dBFS"), "-143.89 dBFS");
    EXPECT_EQ(services::levelText(-200.0, "dBTP"), "-inf dBTP");
    EXPECT_EQ(services::levelText(0.0, "dBTP"), "0.00 dBTP");
    EXPECT_EQ(services::statisticsReport({}), "No statistics.");

    dsp::AmplitudeStatistics s = statisticsOf(1);
    // Integrated loudness has a lower floor of its own, -199. So -198.99 is still printed, though
    // as a peak level it would read -inf, as the true peak of -150 does below.
    s.integratedLufs = -199.0;
    s.rangeLu = 0.0;
    QStringList lines = services::statisticsReport(s).split('\n');
    EXPECT_EQ(lines.at(13), "Loudness (ITU-R BS.1770):      -inf LUFS");
    EXPECT_EQ(lines.at(14), "Loudness Range:                0.00 LU");
    s.integratedLufs = -198.99;
    s.channels[0].truePeakDb = -150.0;
    lines = services::statisticsReport(s).split('\n');
    EXPECT_EQ(lines.at(13), "Loudness (ITU-R BS.1770):      -198.99 LUFS");
    EXPECT_EQ(lines.at(2), "  True Peak Amplitude:       -inf dBTP");
}

TEST(AnalysisReportTest, MeasuredSquareWaveReadsAsCalculated)
{
    // A 1 kHz square wave between +0.5 and -0.5: peak and RMS are both 20 log10 0.5, no DC.
    core::AudioBuffer buffer(1, 48000);
    // The sign flips every 24 samples, so a cycle is 48 samples, or 1 kHz at 48000. The buffer
    // holds exactly 1000 cycles, which makes the positive and negative halves cancel to zero DC.
    for (int i = 0; i < 48000; ++i)
        buffer.channel(0)[i] = (i / 24) % 2 == 0 ? 0.5f : -0.5f;
    dsp::MemorySource source(buffer, 48000);
    const QStringList lines =
        services::statisticsReport(dsp::computeStatistics(source, 0, 48000, dsp::StatisticsOptions())).split('\n');
    // Stops the test here if the report is shorter, as the indexes below would then be out of
    // range.
    ASSERT_EQ(lines.size(), 15);
    EXPECT_EQ(lines.at(1), "  Peak Amplitude:            -6.02 dBFS");
    EXPECT_EQ(lines.at(3), "  Maximum Sample Value:      0.500000");
    EXPECT_EQ(lines.at(4), "  Minimum Sample Value:      -0.500000");
    // RMS is relative to a constant level of 1.0, not to a full-scale sine, so it equals the peak
    // and the crest factor is 0.
    EXPECT_EQ(lines.at(6), "  Total RMS Amplitude:       -6.02 dBFS");
    EXPECT_EQ(lines.at(9), "  DC Offset:                 0.000 %");
    EXPECT_EQ(lines.at(12), "  Crest Factor:              0.00 dB");
}
