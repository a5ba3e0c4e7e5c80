// loudness FILE: integrated, momentary and short-term loudness, loudness range, true and
// sample peak of a whole file, as one JSON object keyed by the result's field names.

#include "Measure.h"

#include "dsp/LoudnessMeter.h"
#include "media/AudioReader.h"

#include <QJsonArray>

// Measures from frame 0 to the reader's frame count in one call and prints only after the result
// is known to be valid, so a failed run leaves standard output empty.
WL_MEASURE_COMMAND(loudnessCommand, "loudness", "FILE")
{
    if (args.size() != 1)
        return cv::measure::fail(QStringLiteral("usage: wl-measure loudness FILE"));
    const auto reader = cv::measure::openInput(args.first());
    if (!reader)
        return 1;
    const cv::dsp::LoudnessResult r =
        cv::dsp::measureLoudness(*reader, 0, reader->frameCount(), {true, false, 0});
    // An invalid result may come from a read that failed; failReading() prefers the reader's own
    // message and uses this text only when there is none.
    if (!r.valid)
        return cv::measure::failReading(*reader, QStringLiteral("Could not measure %1.").arg(args.first()));
    // Keeps the order of channelTruePeakDb, one element for each entry.
    QJsonArray channels;
    for (double db : r.channelTruePeakDb)
        channels.append(db);
    // JSON has no infinity, so Qt writes a level that is not finite as null; a consumer has to
    // accept null in place of a number.
    cv::measure::printJson({
        {QStringLiteral("valid"), r.valid},
        {QStringLiteral("durationSeconds"), r.durationSeconds},
        {QStringLiteral("integratedLufs"), r.integratedLufs},
        {QStringLiteral("rangeLu"), r.rangeLu},
        {QStringLiteral("rangeLowLufs"), r.rangeLowLufs},
        {QStringLiteral("rangeHighLufs"), r.rangeHighLufs},
        {QStringLiteral("momentaryLufs"), r.momentaryLufs},
        {QStringLiteral("shortTermLufs"), r.shortTermLufs},
        {QStringLiteral("maxMomentaryLufs"), r.maxMomentaryLufs},
        {QStringLiteral("maxShortTermLufs"), r.maxShortTermLufs},
        {QStringLiteral("truePeakDb"), r.truePeakDb},
        {QStringLiteral("samplePeakDb"), r.samplePeakDb},
        {QStringLiteral("channelTruePeakDb"), channels},
    });
    return 0;
}
