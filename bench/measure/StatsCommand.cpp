// stats FILE: the amplitude statistics of a whole file with the default options, as one
// JSON object keyed by the record's field names (channels and total as nested objects).

#include "Measure.h"

#include "dsp/AmplitudeStatistics.h"
#include "media/AudioReader.h"

#include <QJsonArray>

namespace {

// Serves both the single channels and the total, so the two have the same keys. Counts and
// positions go in as double, which holds whole numbers exactly up to 2^53.
QJsonObject channelJson(const cv::dsp::ChannelStatistics &c)
{
    QJsonArray histogram;
    // Bins keep their order, so a place in the array is the bin's index.
    for (qint64 n : c.histogram)
        histogram.append(double(n));
    return {
        {QStringLiteral("frames"), double(c.frames)},
        {QStringLiteral("peakDb"), c.peakDb},
        {QStringLiteral("peakPosition"), double(c.peakPosition)},
        {QStringLiteral("truePeakDb"), c.truePeakDb},
        {QStringLiteral("minSample"), double(c.minSample)},
        {QStringLiteral("maxSample"), double(c.maxSample)},
        {QStringLiteral("minPosition"), double(c.minPosition)},
        {QStringLiteral("maxPosition"), double(c.maxPosition)},
        {QStringLiteral("rmsDb"), c.rmsDb},
        {QStringLiteral("rmsMinDb"), c.rmsMinDb},
        {QStringLiteral("rmsMaxDb"), c.rmsMaxDb},
        {QStringLiteral("dcOffset"), c.dcOffset},
        {QStringLiteral("clippedSamples"), double(c.clippedSamples)},
        {QStringLiteral("dynamicRangeDb"), c.dynamicRangeDb},
        {QStringLiteral("crestFactorDb"), c.crestFactorDb},
        {QStringLiteral("bitsUsed"), c.bitsUsed},
        {QStringLiteral("floatSamples"), c.floatSamples},
        {QStringLiteral("histogram"), histogram},
    };
}

} // namespace

// Measures in a single pass of calls: open, compute over frames 0 to frameCount(), then print.
// Nothing is printed as a result until the whole computation has succeeded.
WL_MEASURE_COMMAND(statsCommand, "stats", "FILE")
{
    if (args.size() != 1)
        return cv::measure::fail(QStringLiteral("usage: wl-measure stats FILE"));
    const auto reader = cv::measure::openInput(args.first());
    if (!reader)
        return 1;
    const cv::dsp::AmplitudeStatistics s = cv::dsp::computeStatistics(*reader, 0, reader->frameCount(), {});
    // An invalid record ends the command here, so the "valid" key printed below is true whenever
    // there is output to read.
    if (!s.valid)
        return cv::measure::failReading(*reader, QStringLiteral("Could not measure %1.").arg(args.first()));
    QJsonArray channels;
    // Channels are appended in the record's order and carry no number of their own, so a reader of
    // the JSON must tell them apart by position.
    for (const auto &c : s.channels)
        channels.append(channelJson(c));
    cv::measure::printJson({
        {QStringLiteral("valid"), s.valid},
        {QStringLiteral("sampleRate"), s.sampleRate},
        {QStringLiteral("start"), double(s.start)},
        {QStringLiteral("frames"), double(s.frames)},
        {QStringLiteral("channels"), channels},
        {QStringLiteral("total"), channelJson(s.total)},
        {QStringLiteral("integratedLufs"), s.integratedLufs},
        {QStringLiteral("rangeLu"), s.rangeLu},
    });
    return 0;
}
