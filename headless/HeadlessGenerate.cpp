// The headless session: the generate tool, a tone, noise or silence written into an open
// file by a generator effect, inserted at a point or replacing a range.

#include "headless/HeadlessSession.h"

#include "dsp/fx/generate/Generators.h"
#include "headless/ArgReader.h"
#include "headless/EffectArguments.h"
#include "headless/ToolSchema.h"
#include "headless/WaveTarget.h"
#include "services/DocumentLimits.h"
#include "services/Session.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "model/WaveDocument.h"

#include <algorithm>

namespace cv::headless {

namespace {

const QStringList &generatorKinds()
{
    static const QStringList kinds{QStringLiteral("tone"), QStringLiteral("noise"), QStringLiteral("silence")};
    return kinds;
}

// How many frames to generate: "duration", else the length of a given range, else a second.
bool readDuration(const QJsonObject &args, const TimeContext &context, const WaveTarget &target,
                  core::Frames *frames, QString *error)
{
    const bool hasRange = args.contains(QLatin1String("range"));
    *frames = context.sampleRate;
    if (args.contains(QLatin1String("duration"))) {
        if (!parseTime(args.value(QLatin1String("duration")), context, frames, QStringLiteral("\"duration\""), error))
            return false;
        if (hasRange) {
            *error = QStringLiteral("With \"range\" the range's length is used: leave \"duration\" out.");
            return false;
        }
    } else if (hasRange && target.state.range.length > 0) {
        *frames = target.state.range.length;
    }
    if (*frames <= 0) {
        *error = QStringLiteral("There is nothing to generate: the duration is zero.");
        return false;
    }
    return true;
}

} // namespace

HeadlessSession::Result HeadlessSession::generate(const QJsonObject &args)
{
    QString error;
    services::WaveItem *item = resolveFile(args, &error);
    if (!item)
        return Result::failure(error);
    ArgReader reader(args, QStringLiteral("generate"));
    int kind = 0;
    if (!reader.readChoice("kind", &kind, generatorKinds()))
        return Result::failure(reader.error());
    if (args.contains(QLatin1String("range")) && args.contains(QLatin1String("at")))
        return Result::failure(QStringLiteral("Give \"range\" (replaced) or \"at\" (inserted there), not both."));
    WaveTarget target;
    if (!readWaveTarget(item, args, false, &target, &error))
        return Result::failure(error);
    target.state.spectralMode = model::SpectralMode::None;
    target.state.points.clear();

    const TimeContext context = waveTimeContext(item);
    core::Frames frames = 0;
    if (!readDuration(args, context, target, &frames, &error))
        return Result::failure(error);
    // Without "range" the audio is inserted at the target's start; a selected range plays
    // no part.
    if (!args.contains(QLatin1String("range")))
        target.state.range.length = 0;

    const core::Frames current = item->document()->length();
    const core::Frames replaced = args.contains(QLatin1String("range")) ? target.state.range.length : 0;
    const core::Frames result = std::max(current, target.state.range.start) - replaced + frames;
    if (const QString refusal = services::lengthRefusal(result, current, context.sampleRate); !refusal.isEmpty())
        return Result::failure(refusal);
    // A generator makes at most its longest "length": more would be held to it, and the answer
    // would count frames the file does not hold. A "range" comes without "duration".
    const core::Frames longest = dsp::fx::longestGenerated(context.sampleRate);
    if (args.contains(QLatin1String("duration")) && frames > longest)
        return Result::failure(QStringLiteral("\"duration\" of generate must be at most %1 (got %2).")
                                   .arg(services::lengthClock(longest, context.sampleRate),
                                        shownValue(args.value(QLatin1String("duration")))));

    const QString effectId = generatorEffect(generatorKinds().at(kind));
    QJsonObject paramsOnly;
    core::ParamValues values;
    if (!generatorParams(args, &paramsOnly, &error)
        || !readEffectParams(*this, effectId, paramsOnly, QStringLiteral("generate"), &values, &error))
        return Result::failure(error);
    // A range longer than that is still made whole: a length of 0 means as long as the range.
    const bool wholeRange = replaced > longest;
    values.numbers.insert(QStringLiteral("length"), wholeRange ? 0.0 : double(frames) * 1000.0 / context.sampleRate);

    int job = 0;
    {
        SelectionOverride override(item, target.state, true);
        job = m_session->waveEditor()->generate(item, effectId, values);
    }
    Result failure;
    if (!awaitJob(job, &failure))
        return failure;
    return editedFile(item, QJsonObject{{QStringLiteral("generated"),
                                         QJsonObject{{QStringLiteral("kind"), generatorKinds().at(kind)},
                                                     {QStringLiteral("at"), double(target.state.range.start)},
                                                     {QStringLiteral("frames"), double(frames)}}}});
}

} // namespace cv::headless
