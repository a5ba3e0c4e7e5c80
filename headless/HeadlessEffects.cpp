// The headless session: effects on open audio files (apply_effect, apply_rack), the file's
// own effects rack (rack) and noise prints (noise_print).

#include "headless/HeadlessSession.h"

#include "core/EffectCatalog.h"
#include "dsp/NoisePrint.h"
#include "headless/ArgReader.h"
#include "headless/EffectArguments.h"
#include "headless/ToolCatalogue.h"
#include "headless/ToolSchema.h"
#include "headless/WaveTarget.h"
#include "model/WaveDocument.h"
#include "services/DocumentLimits.h"
#include "services/EffectApplier.h"
#include "services/EffectRender.h"
#include "services/PresetStore.h"
#include "services/SelectionSource.h"
#include "services/Session.h"
#include "services/WaveItem.h"

#include <cmath>

namespace cv::headless {

namespace {

// Doubles as the level reported for a print with too few bins and as the lowest mean that
// meanLevelDb gives.
constexpr double kFloorDb = -144.0;

// The quotation marks are part of the text. Both apply_rack and rack set hand it to
// readRackEffects, so the list goes by the same name in either tool.
QString effectsWord()
{
    return QStringLiteral("\"effects\"");
}

// The base for a rack built from listed effects and the state that rack clear leaves. Apart from
// preFader, everything keeps the model's defaults.
model::EffectRack emptyRack()
{
    model::EffectRack rack;
    rack.preFader = true;
    return rack;
}

// One id per entry in rack order: an effect that sits in the rack twice is listed twice, and
// bypassed entries are listed too.
QJsonArray rackEffectIds(const model::EffectRack &rack)
{
    QJsonArray ids;
    for (const model::EffectInstance &entry : rack.effects)
        ids.append(entry.effect);
    return ids;
}

// Bypassed entries stay in the list with their own "bypass" flag; "rack_bypass" is the separate
// switch of the whole rack. "mix" is the entry's wetDry value, passed on unscaled.
QJsonObject fileRackJson(const QString &handle, const model::EffectRack &rack)
{
    QJsonArray effects;
    for (const model::EffectInstance &entry : rack.effects) {
        QJsonObject json{{QStringLiteral("effect"), entry.effect},
                         {QStringLiteral("bypass"), entry.bypass},
                         {QStringLiteral("mix"), entry.wetDry},
                         {QStringLiteral("params"), paramValuesJson(entry.effect, entry.params)}};
        // The key is left out for an entry without a preset name, so a reader of the JSON must not
        // count on it.
        if (!entry.preset.isEmpty())
            json.insert(QStringLiteral("preset"), entry.preset);
        effects.append(json);
    }
    return QJsonObject{{QStringLiteral("file"), handle},
                       {QStringLiteral("effects"), effects},
                       {QStringLiteral("input_gain_db"), rack.inputGainDb},
                       {QStringLiteral("output_gain_db"), rack.outputGainDb},
                       {QStringLiteral("rack_bypass"), rack.bypass}};
}

// The mean level of the print's first channel over every bin but DC, in dB to three
// decimals; the floor for a silent or degenerate print.
double meanLevelDb(const dsp::NoisePrint &print)
{
    // The first channel alone sets the bin count. A print without channels counts as zero bins,
    // which keeps front() from being called on an empty container.
    const int bins = print.magnitudes.empty() ? 0 : int(print.magnitudes.front().size());
    // A single bin would be DC alone, and the division by bins - 1 below would then be a division
    // by zero.
    if (bins < 2)
        return kFloorDb;
    double sum = 0.0;
    for (int bin = 1; bin < bins; ++bin)
        sum += print.levelDb(0, bin);
    // This averages the decibel values, not the power. With three bins, the last two at -60 and
    // -80 dB, DC is left out and the mean is -140 / 2 = -70.
    const double mean = sum / (bins - 1);
    // The finite test is needed beside the comparison: NaN < kFloorDb is false, so a NaN would
    // otherwise get through to the JSON.
    if (!std::isfinite(mean) || mean < kFloorDb)
        return kFloorDb;
    // For example, -70.12345 becomes -70123.45, rounds to -70123 and comes out as -70.123.
    return std::round(mean * 1000.0) / 1000.0;
}

// noisePrintTool also puts a default-constructed print through this test when no id was captured,
// so the one check covers both a missing and an empty print.
bool usable(const dsp::NoisePrint &print)
{
    return print.sampleRate >= 1 && print.fftSize >= 1 && print.channelCount() >= 1 && print.frames >= 1;
}

// The rack of an apply_rack call: a stored rack preset, or the listed effects.
bool readAppliedRack(const HeadlessSession &host, const QJsonObject &args, model::EffectRack *rack, QString *error)
{
    const bool listed = args.contains(QLatin1String("effects"));
    // The two flags are equal when both arguments are given and also when neither is, so this one
    // comparison refuses both cases.
    if (listed == args.contains(QLatin1String("rack_preset"))) {
        *error = QStringLiteral("apply_rack needs \"effects\" (a list) or \"rack_preset\" (a name), one of them.");
        return false;
    }
    if (listed) {
        *rack = emptyRack();
        // Only the effects list is filled from the call; the gains and preFader stay as emptyRack
        // set them.
        return readRackEffects(host, args.value(QLatin1String("effects")), effectsWord(), &rack->effects, error);
    }
    // A missing or non-string name turns into an empty string and takes the same path: lookup
    // first, then the refusal.
    const QString name = args.value(QLatin1String("rack_preset")).toString();
    if (host.session()->presetStore()->findRackPreset(name, rack))
        return true;
    *error = rackPresetRefusal(host, name);
    return false;
}

// The refusal of an effect whose result would outgrow the longest file, in the edit
// tool's words; empty when it may run.
QString effectLengthRefusal(services::WaveItem *item, const services::EffectRequest &request,
                            const model::WaveSelectionState &target)
{
    const model::WaveDocument *document = item->document();
    const core::Frames length = document->length();
    const auto selected = services::channelList(target.channelMask, document->channelCount()).size();
    // Without a selected channel, or with a spectral selection, no result length is worked out and
    // the call passes this check.
    if (selected < 1 || target.spectralMode != model::SpectralMode::None)
        return {};
    const core::Frames result = services::effectResultFrames(
        request, document->sampleRate(), int(selected), services::resolveRange(target.range, length), length);
    // A negative count is taken to mean that there is no length to judge, so it gives no refusal.
    return result < 0 ? QString() : services::lengthRefusal(result, length, document->sampleRate());
}

} // namespace

// The id of the print comes through a signal, not through the job's result. That fixes the order:
// connect, start the capture, wait, disconnect, and only then look up the print.
HeadlessSession::Result HeadlessSession::noisePrintTool(const QJsonObject &args)
{
    QString error;
    services::WaveItem *item = resolveFile(args, &error);
    if (!item)
        return Result::failure(error);
    WaveTarget target;
    if (!readWaveTarget(item, args, false, &target, &error))
        return Result::failure(error);
    // The capture works from a plain time selection, so the spectral mode and its points are
    // dropped before the state is lent to the file.
    target.state.spectralMode = model::SpectralMode::None;
    target.state.points.clear();

    services::EffectApplier *applier = m_session->effectApplier();
    core::Id captured = 0;
    // Connected before the capture starts, so a signal sent while it is being started is caught as
    // well. The lambda writes to a local variable by reference, so the connection must be cut
    // before this method returns.
    const QMetaObject::Connection connection =
        QObject::connect(applier, &services::EffectApplier::noisePrintCaptured, applier,
                         [item, &captured](services::WaveItem *of, core::Id id) {
                             // The signal names the file it belongs to; a print captured from
                             // another open file must not be taken for this one.
                             if (of == item)
                                 captured = id;
                         });
    const model::FrameRange range = services::resolveRange(target.state.range, item->document()->length());
    int job = 0;
    {
        // The capture reads a snapshot and the range as they are when it starts.
        SelectionOverride override(item, target.state, target.given);
        // The override object is gone again before awaitJob starts to wait, as its block ends
        // right after this call.
        job = applier->captureNoisePrint(item);
    }
    Result failure;
    // The outcome is kept rather than acted on at once, so that the disconnect below runs on the
    // failure path too.
    const bool done = awaitJob(job, &failure);
    QObject::disconnect(connection);
    // Id 0 means that no signal arrived for this file.
    const dsp::NoisePrint print = captured ? applier->noisePrint(captured) : dsp::NoisePrint();
    // A capture that ran and failed found nothing usable in the range; a refusal, a
    // cancel or a time-out keeps its own message.
    if (!done && (job == 0 || m_session->resultOf(job).message.isEmpty()))
        return failure;
    // Also reached when the job failed and left a message of its own; without a usable print the
    // caller then gets this text instead.
    if (!usable(print))
        return Result::failure(QStringLiteral("No noise print could be captured from that range."));
    // Placed after the usable test, so a print that was turned down is not noted.
    noteNoisePrint(captured);
    // The handle is "np" followed by the captured id: id 7 gives "np7".
    return Result::success(QJsonObject{{QStringLiteral("noise_print"), QStringLiteral("np%1").arg(captured)},
                                       {QStringLiteral("file"), handleOf(item)},
                                       {QStringLiteral("range"), rangeJson(range)},
                                       {QStringLiteral("fft_size"), print.fftSize},
                                       {QStringLiteral("frames_averaged"), double(print.frames)},
                                       {QStringLiteral("mean_level_db"), meanLevelDb(print)}});
}

// The common first half of apply_effect, apply_rack and exportEffect: it finds the file, builds
// the request, reads the target and checks the resulting length, but starts no job. When it
// returns false, *failure is set and the other outputs may be only partly filled, so callers must
// not use them.
bool HeadlessSession::readApplied(const QJsonObject &args, bool rack, services::WaveItem **item,
                                  services::EffectRequest *request, model::WaveSelectionState *target,
                                  Result *failure)
{
    QString error;
    // The lambda holds error by reference and so reports the text it has at the moment of the
    // call. It returns false so that callers can return it directly.
    const auto refuse = [failure, &error] {
        *failure = Result::failure(error);
        return false;
    };
    *item = resolveFile(args, &error);
    if (!*item)
        return refuse();
    const QString tool = rack ? QStringLiteral("apply_rack") : QStringLiteral("apply_effect");
    ArgReader reader(args, tool, ArgRows::ofTool(tool));
    int tail = services::TailCut;
    // A bad tail mode is not reported here. The reader keeps the error until ok() is asked below,
    // so a fault in the rack or the effect parameters is reported first.
    reader.readTailMode(&tail);
    if (rack) {
        model::EffectRack effects;
        if (!readAppliedRack(*this, args, &effects, &error))
            return refuse();
        // Read after the rack itself, so gains given in the call are written over those of a
        // stored rack preset and not the other way round.
        reader.readNumber("input_gain_db", &effects.inputGainDb);
        reader.readNumber("output_gain_db", &effects.outputGainDb);
        if (!reader.ok()) {
            *failure = Result::failure(reader.error());
            return false;
        }
        *request = services::EffectRequest::forRack(effects, tail);
    } else {
        const QString effectId = args.value(QLatin1String("effect")).toString();
        core::ParamValues values;
        if (!readEffectParams(*this, effectId, args, tool, &values, &error))
            return refuse();
        double featherMs = 0.0;
        double featherHz = 0.0;
        reader.readNumber("feather_ms", &featherMs);
        reader.readNumber("feather_hz", &featherHz);
        if (!reader.ok()) {
            *failure = Result::failure(reader.error());
            return false;
        }
        *request = services::EffectRequest::forEffect(effectId, values, tail);
        // Milliseconds become frames at the file's own rate: 10 ms at 48000 Hz is 10 * 48000 /
        // 1000 = 480. The frequency feather stays in hertz.
        request->spectralTimeFeather = featherMs * (*item)->document()->sampleRate() / 1000.0;
        request->spectralFrequencyFeather = featherHz;
    }
    // Only the state is handed out. The "given" flag matters to a SelectionOverride, and the
    // callers of this method pass the target to the applier directly.
    WaveTarget read;
    if (!readWaveTarget(*item, args, false, &read, &error))
        return refuse();
    *target = read.state;
    error = effectLengthRefusal(*item, *request, *target);
    // An empty text means that the request may run; otherwise refuse() stores the text in *failure
    // and makes the whole expression false.
    return error.isEmpty() || refuse();
}

HeadlessSession::Result HeadlessSession::applyEffect(const QJsonObject &args)
{
    services::WaveItem *item = nullptr;
    services::EffectRequest request;
    model::WaveSelectionState target;
    Result failure;
    if (!readApplied(args, false, &item, &request, &target, &failure))
        return failure;
    // Resolved against the length before the job runs, because the effect may change that length
    // and the reply should name the range that was asked for.
    const model::FrameRange range = services::resolveRange(target.range, item->document()->length());
    const int job = m_session->effectApplier()->apply(item, request, target);
    if (!awaitJob(job, &failure))
        return failure;
    QJsonObject extra{{QStringLiteral("effect"), request.effectId}, {QStringLiteral("range"), rangeJson(range)}};
    // What the effect gave otherwise than asked, such as a loudness held under its target.
    if (const QString notice = m_session->resultOf(job).message; !notice.isEmpty())
        extra.insert(QStringLiteral("notice"), notice);
    return editedFile(item, extra);
}

HeadlessSession::Result HeadlessSession::applyRack(const QJsonObject &args)
{
    services::WaveItem *item = nullptr;
    services::EffectRequest request;
    model::WaveSelectionState target;
    Result failure;
    if (!readApplied(args, true, &item, &request, &target, &failure))
        return failure;
    // readApplied gives back only the request, so the rack is taken out of it again to list its
    // effect ids in the reply.
    const model::EffectRack rack = request.toRack();
    if (!awaitJob(m_session->effectApplier()->apply(item, request, target), &failure))
        return failure;
    return editedFile(item, QJsonObject{{QStringLiteral("effects"), rackEffectIds(rack)}});
}

// Tries to apply an effect and export the file in one pass. std::nullopt is no failure: it says
// that this pair of calls does not fit the one-pass route, and no effect has been applied by then.
// A Result is final, either a refusal or the outcome of the export.
std::optional<HeadlessSession::Result> HeadlessSession::exportEffect(const QString &tool, const QJsonObject &applyArgs,
                                                                     const QJsonObject &exportArgs)
{
    if (const QString refusal = checkToolCall(tool, applyArgs); !refusal.isEmpty())
        return Result::failure(refusal);
    if (const QString refusal = checkToolCall(QStringLiteral("export_file"), exportArgs); !refusal.isEmpty())
        return Result::failure(refusal);
    pruneHandles();
    services::WaveItem *item = nullptr;
    services::EffectRequest request;
    model::WaveSelectionState target;
    Result failure;
    if (tool == QLatin1String("edit")) {
        // Three outcomes: no value means the edit does not suit this route, false means it was
        // refused with *failure set, and true means item, request and target are ready.
        const std::optional<bool> read = readEditedEffect(applyArgs, &item, &request, &target, &failure);
        if (!read)
            return std::nullopt;
        if (!*read)
            return failure;
    } else if (!readApplied(applyArgs, tool == QLatin1String("apply_rack"), &item, &request, &target, &failure)) {
        return failure;
    }
    const model::WaveDocument *document = item->document();
    const int channels = document->channelCount();
    const model::FrameRange range = services::resolveRange(target.range, document->length());
    // Shifting a 32-bit value by 32 or more is undefined, hence the separate case. Two channels
    // give (1 << 2) - 1 = 3, one bit for each channel.
    const unsigned all = channels >= 32 ? 0xffffffffu : (1u << channels) - 1u;
    // The one-pass route needs the effect to cover the whole file. A stereo file with mask 1 gives
    // 1 & 3 = 1, not 3, and drops out; mask bits above the channel count are ignored. An export
    // with its own "range" drops out as well.
    if (target.spectralMode != model::SpectralMode::None || (target.channelMask & all) != all || range.start != 0
        || range.length != document->length()
        || exportArgs.contains(QLatin1String("range"))
        || !services::streamsEffect(request, document->sampleRate(), channels, document->length()))
        return std::nullopt;
    return exportFileWith(exportArgs, &request);
}

// Every action except apply ends by returning the rack as the file now holds it, so get needs no
// branch of its own.
HeadlessSession::Result HeadlessSession::fileRack(const QJsonObject &args)
{
    QString error;
    services::WaveItem *item = resolveFile(args, &error);
    if (!item)
        return Result::failure(error);
    // The pointer is used untested, so the catalogue must keep an entry named "rack". Its action
    // list also decides which actions are accepted.
    const ToolSpec &tool = *findTool(QStringLiteral("rack"));
    const QJsonValue actionValue = args.value(QLatin1String("action"));
    // A missing action, and also one that is not a string, is read as "get".
    const QString action = actionValue.isString() ? actionValue.toString() : QStringLiteral("get");
    if (!tool.hasAction(action))
        return Result::failure(QStringLiteral("\"action\" must be one of: %1.").arg(tool.actions.join(QLatin1String(", "))));
    if (action == QLatin1String("apply"))
        return applyFileRack(item, args);
    if (action == QLatin1String("clear")) {
        // Clearing puts the gains and the rack bypass back to their defaults too, not just the
        // effects list.
        item->setRack(emptyRack());
    } else if (action == QLatin1String("set")) {
        // The new rack is built aside and stored only once all arguments have been read, so a
        // refused call leaves the file's rack as it was. The old rack's bypass is not carried
        // over.
        model::EffectRack rack = emptyRack();
        // Both gains start from the present rack, so a call that gives only "effects" does not
        // reset them.
        rack.inputGainDb = item->rack().inputGainDb;
        rack.outputGainDb = item->rack().outputGainDb;
        // Leaving the key out keeps the current effects, which allows a call that changes only the
        // gains.
        if (!args.contains(QLatin1String("effects")))
            rack.effects = item->rack().effects;
        else if (!readRackEffects(*this, args.value(QLatin1String("effects")), effectsWord(), &rack.effects, &error))
            return Result::failure(error);
        ArgReader reader(args, QStringLiteral("rack set"), ArgRows::ofTool(QStringLiteral("rack")));
        reader.readNumber("input_gain_db", &rack.inputGainDb);
        reader.readNumber("output_gain_db", &rack.outputGainDb);
        if (!reader.ok())
            return Result::failure(reader.error());
        item->setRack(rack);
    }
    return Result::success(fileRackJson(handleOf(item), item->rack()));
}

// Unlike apply_rack, this runs the rack stored with the file, and the target reaches the applier
// through the file's selection instead of as an argument.
HeadlessSession::Result HeadlessSession::applyFileRack(services::WaveItem *item, const QJsonObject &args)
{
    if (item->rack().effects.isEmpty())
        return Result::failure(QStringLiteral("The rack of %1 is empty: fill it with rack set first.").arg(item->displayName()));
    ArgReader reader(args, QStringLiteral("rack apply"));
    bool bypassAfter = false;
    int tail = services::TailCut;
    reader.readBool("bypass_after", &bypassAfter);
    reader.readTailMode(&tail);
    if (!reader.ok())
        return Result::failure(reader.error());
    WaveTarget target;
    QString error;
    if (!readWaveTarget(item, args, false, &target, &error))
        return Result::failure(error);
    // This request serves only to work out the result length; the job below is started from the
    // item itself.
    if (const QString refusal = effectLengthRefusal(item, services::EffectRequest::forRack(item->rack(), tail), target.state);
        !refusal.isEmpty())
        return Result::failure(refusal);
    int job = 0;
    {
        SelectionOverride override(item, target.state, target.given);
        job = m_session->effectApplier()->applyRack(item, tail, bypassAfter);
    }
    Result failure;
    if (!awaitJob(job, &failure))
        return failure;
    // The rack is read after the job has ended, so "rack_bypass" shows the state after
    // "bypass_after" had its effect.
    return editedFile(item, QJsonObject{{QStringLiteral("applied"), int(item->rack().effects.size())},
                                        {QStringLiteral("rack_bypass"), item->rack().bypass}});
}

} // namespace cv::headless
