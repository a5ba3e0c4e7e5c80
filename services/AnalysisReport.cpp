/*
 * Formats amplitude statistics as plain text. statisticsReport writes one block per channel
 * through appendChannelStatistics, a further one for the total, and then the loudness lines. The
 * pieces are gathered in a string list and joined at the end.
 */
#include "services/AnalysisReport.h"

#include "core/ChannelLayout.h"
#include "core/NumberText.h"

#include <QCoreApplication>

namespace cv::services {

namespace {

// Qt finds a translation by context and source text together, so changing the context or the
// spaces inside a label loses its translation.
QString reportText(const char *text)
{
    return QCoreApplication::translate("cv::services::AnalysisService", text);
}

QString fixed(double value, int decimals)
{
    return core::fixedText(value, decimals);
}

} // namespace

QString levelText(double db, const char *unit)
{
    const QString unitText = QLatin1String(unit);
    // Below the quietest level any sample format can hold, a figure would only be noise.
    if (db <= -143.9)
        return QStringLiteral("-inf %1").arg(unitText);
    return QStringLiteral("%1 %2").arg(fixed(db, 2), unitText);
}

// The spaces in the labels line up the values of a block, so a new or translated line must keep
// the same width.
void appendChannelStatistics(QStringList *lines, const QString &heading, const dsp::ChannelStatistics &channel)
{
    lines->append(heading);
    lines->append(reportText("  Peak Amplitude:            %1").arg(levelText(channel.peakDb, "dBFS")));
    lines->append(reportText("  True Peak Amplitude:       %1").arg(levelText(channel.truePeakDb, "dBTP")));
    lines->append(reportText("  Maximum Sample Value:      %1").arg(fixed(double(channel.maxSample), 6)));
    lines->append(reportText("  Minimum Sample Value:      %1").arg(fixed(double(channel.minSample), 6)));
    lines->append(reportText("  Possibly Clipped Samples:  %1").arg(channel.clippedSamples));
    lines->append(reportText("  Total RMS Amplitude:       %1").arg(levelText(channel.rmsDb, "dBFS")));
    lines->append(reportText("  Maximum RMS Amplitude:     %1").arg(levelText(channel.rmsMaxDb, "dBFS")));
    lines->append(reportText("  Minimum RMS Amplitude:     %1").arg(levelText(channel.rmsMinDb, "dBFS")));
    // The offset is turned into percent: 0.005 prints as "0.500 %". The last percent sign has no
    // digit after it, so arg() leaves it in the text.
    lines->append(reportText("  DC Offset:                 %1 %").arg(fixed(channel.dcOffset * 100.0, 3)));
    lines->append(reportText("  Measured Bit Depth:        %1").arg(channel.bitsUsed));
    lines->append(reportText("  Dynamic Range:             %1 dB").arg(fixed(channel.dynamicRangeDb, 2)));
    lines->append(reportText("  Crest Factor:              %1 dB").arg(fixed(channel.crestFactorDb, 2)));
}

QString statisticsReport(const dsp::AmplitudeStatistics &statistics)
{
    // Without valid statistics the report is this single line, with no empty blocks.
    if (!statistics.valid)
        return reportText("No statistics.");
    QStringList lines;
    const int channels = int(statistics.channels.size());
    // The names follow from the number of channels alone.
    const core::ChannelLayout layout = core::fromChannelCount(channels);
    for (int i = 0; i < channels; ++i) {
        appendChannelStatistics(&lines, reportText("Channel %1").arg(core::channelName(layout, i)),
                                statistics.channels.at(i));
    }
    // For a single channel the total would add a second block about the same audio.
    if (channels > 1)
        appendChannelStatistics(&lines, reportText("All Channels"), statistics.total);
    // Loudness has its own limit, apart from the one in levelText: -199 and below prints as "-inf
    // LUFS".
    const QString loudness = statistics.integratedLufs <= -199.0
                                 ? QStringLiteral("-inf LUFS")
                                 : QStringLiteral("%1 LUFS").arg(fixed(statistics.integratedLufs, 2));
    lines.append(reportText("Loudness (ITU-R BS.1770):      %1").arg(loudness));
    lines.append(reportText("Loudness Range:                %1 LU").arg(fixed(statistics.rangeLu, 2)));
    return lines.join(QLatin1Char('\n'));
}

} // namespace cv::services
