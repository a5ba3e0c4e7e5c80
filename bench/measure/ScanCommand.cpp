// scan FILE: every diagnostics scan with its default options over a whole file, in the order
// clipping, clicks, silence (silences, then the audio between them), DC offset, phase,
// dropouts. One JSON object per finding: {"kind", "start", "length", "channel", "severity",
// "value"}, then {"findings": count}.

#include "Measure.h"

#include "dsp/ClickDetection.h"
#include "dsp/Diagnostics.h"
#include "dsp/SilenceDetection.h"
#include "media/AudioReader.h"

namespace {

void print(const QList<cv::dsp::Finding> &findings, int *count)
{
    for (const auto &f : findings) {
        cv::measure::printJson({
            {QStringLiteral("kind"), cv::dsp::findingKindName(f.kind)},
            {QStringLiteral("start"), double(f.start)},
            {QStringLiteral("length"), double(f.length)},
            {QStringLiteral("channel"), f.channel},
            {QStringLiteral("severity"), f.severity},
            {QStringLiteral("value"), f.value},
        });
        ++*count;
    }
}

} // namespace

WL_MEASURE_COMMAND(scanCommand, "scan", "FILE")
{
    using namespace cv::dsp;
    if (args.size() != 1)
        return cv::measure::fail(QStringLiteral("usage: wl-measure scan FILE"));
    const auto reader = cv::measure::openInput(args.first());
    if (!reader)
        return 1;
    const qint64 frames = reader->frameCount();
    bool failed = false;
    int count = 0;
    auto check = [&](const QList<Finding> &findings) {
        if (!failed)
            print(findings, &count);
        return !failed;
    };
    const bool ok = check(scanClipping(*reader, 0, frames, {}, {}, &failed)) &&
                    check(scanClicks(*reader, 0, frames, {}, {}, &failed)) && [&] {
                        const auto silence = detectSilence(*reader, 0, frames, {}, {}, &failed);
                        return check(silence.first) && check(silence.second);
                    }() && check(scanDcOffset(*reader, 0, frames, {}, {}, &failed)) &&
                    check(scanPhase(*reader, 0, frames, {}, {}, &failed)) &&
                    check(scanDropouts(*reader, 0, frames, {}, {}, &failed));
    if (!ok)
        return cv::measure::failReading(*reader, QStringLiteral("Could not scan %1.").arg(args.first()));
    cv::measure::printJson({{QStringLiteral("findings"), count}});
    return 0;
}
