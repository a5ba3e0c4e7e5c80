/*
 * Decides whether an effect request can run and builds the chain that runs it, for either a single
 * effect or a rack. An empty effect id selects the rack throughout. The checks look only at the
 * request and the selection and return a reason, or an empty text when there is none, while
 * prepare also knows the rate and length and fills a chain. For a single effect that step chooses
 * between whole-range and real-time processing by the memory needed.
 */
#include "services/EffectRequest.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"
#include "model/EffectParams.h"
#include "services/EffectChain.h"
#include "services/GainRule.h"
#include "services/ServiceText.h"

#include <bit>

namespace cv::services {

namespace {

// Offline effects hold the whole range in memory as doubles (unless they stream); beyond
// this many bytes a real-time processor takes over when the effect has one.
constexpr double kOfflineMemoryLimit = 3221225472.0;

// The built-in effects are registered before the lookup, so callers do not depend on some earlier
// start-up step.
const core::EffectDescriptor *findEffect(const QString &id)
{
    dsp::fx::registerBuiltinEffects();
    return core::EffectCatalog::instance().find(id);
}

// An entry with no wet share is left out just like a bypassed one, so neither can cause a refusal
// or add a stage.
bool isActive(const model::EffectInstance &entry)
{
    return !entry.bypass && entry.wetDry > 0.0;
}

QString notAvailable(const QString &id)
{
    return serviceText("The effect \"%1\" is not available.").arg(id);
}

// Passes a rack without active entries: its gains alone may be worth applying, which prepareRack
// decides.
QString checkRackEntries(const model::EffectRack &rack)
{
    if (rack.bypass)
        return serviceText("The effects rack is bypassed.");
    for (const model::EffectInstance &entry : rack.effects) {
        if (!isActive(entry))
            continue;
        const core::EffectDescriptor *effect = findEffect(entry.effect);
        if (!effect)
            return notAvailable(entry.effect);
        if (!effect->makeProcessor)
            return serviceText("\"%1\" works on a whole range at once and cannot be used in an effects rack.")
                .arg(effect->name);
    }
    return {};
}

QString checkSingleEffect(const QString &effectId, bool spectral, bool allChannels)
{
    const core::EffectDescriptor *effect = findEffect(effectId);
    if (!effect)
        return notAvailable(effectId);
    if (!effect->makeProcessor && !effect->makeOffline)
        return serviceText("\"%1\" cannot be applied.").arg(effect->name);
    if (spectral
        && (effect->changesLength || effect->id == QLatin1String("autoHeal")
            || effect->category == core::CategoryGenerate))
        return serviceText("\"%1\" cannot be limited to a spectral selection. Select a time range instead.")
            .arg(effect->name);
    // The channels left out would keep their old length, and the document's channels would no
    // longer line up.
    if (effect->changesLength && !allChannels)
        return serviceText("\"%1\" changes the length of the audio and needs all channels selected.")
            .arg(effect->name);
    return {};
}

// Returns false so that a caller can report and leave in one statement; the error pointer may be
// null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool prepareRack(const model::EffectRack &rack, int sampleRate, EffectChain *chain, QString *error)
{
    if (rack.bypass)
        return fail(error, serviceText("The effects rack is bypassed."));
    for (const model::EffectInstance &entry : rack.effects) {
        if (!isActive(entry))
            continue;
        const core::EffectDescriptor *effect = findEffect(entry.effect);
        if (!effect)
            return fail(error, notAvailable(entry.effect));
        if (!chain->addStage(*effect, entry.params, entry.wetDry, sampleRate, error))
            return false;
    }
    chain->inputGain = float(gainFactorOfDb(rack.inputGainDb));
    chain->outputGain = float(gainFactorOfDb(rack.outputGainDb));
    // Gains alone are enough to run: no stages with an input gain of -3 dB is accepted, while no
    // stages with both gains at 0 dB is refused.
    if (chain->stages.empty() && rack.inputGainDb == 0.0 && rack.outputGainDb == 0.0)
        return fail(error, serviceText("The effects rack has no active effect."));
    return true;
}

// Offline processing is preferred while the range fits in memory. Beyond that the real-time
// processor takes over, and an effect without one is refused.
bool prepareSingle(const QString &effectId, const core::ParamValues &params, int sampleRate, int channels,
                   core::Frames length, bool wantTail, EffectChain *chain, QString *error)
{
    const core::EffectDescriptor *effect = findEffect(effectId);
    if (!effect)
        return fail(error, notAvailable(effectId));
    chain->descriptor = effect;
    chain->params = core::normalizeParams(*effect, params);
    chain->changesLength = effect->changesLength;
    // Eight bytes are counted for each sample, so two channels fit up to 201326592 frames. The
    // product is taken in double, where a long range cannot overflow an integer.
    bool fits = effect->offlineStreams || double(channels) * double(length) * 8.0 <= kOfflineMemoryLimit;
    // The effect itself knows how many working copies of the range it holds: a range it
    // would refuse for memory goes through the real-time processor when there is one.
    if (fits && !effect->offlineStreams && effect->makeOffline && effect->makeProcessor) {
        const std::unique_ptr<core::OfflineEffect> offline = effect->makeOffline();
        fits = offline && offline->fitsInMemory(channels, length, chain->params, nullptr);
    }
    // An offline effect that does not fit and has no processor also enters here, to be refused
    // with the reason that names memory.
    if (effect->makeOffline && (fits || !effect->makeProcessor)) {
        chain->offline = true;
        if (!fits)
            return fail(error,
                        serviceText("\"%1\" works on the whole range in memory; this range is too long for it.")
                            .arg(effect->name));
        // This stage processes nothing: it only tells how long the effect rings on.
        if (wantTail && effect->makeProcessor)
            return chain->addStage(*effect, chain->params, 1.0, sampleRate, error);
        return true;
    }
    chain->offline = false;
    // Reached without a processor only when there is no offline form either, as the branch above
    // returns for those.
    if (!effect->makeProcessor)
        return fail(error, serviceText("\"%1\" cannot process a range this long.").arg(effect->name));
    return chain->addStage(*effect, chain->params, 1.0, sampleRate, error);
}

} // namespace

EffectRequest EffectRequest::forEffect(const QString &effectId, const core::ParamValues &params, int tailMode)
{
    EffectRequest request;
    request.effectId = effectId;
    request.params = params;
    request.tailMode = tailMode;
    return request;
}

EffectRequest EffectRequest::forRack(const model::EffectRack &rack, int tailMode)
{
    EffectRequest request;
    request.rack = rack;
    request.tailMode = tailMode;
    return request;
}

// An explicit name wins. For an effect that is not in the catalogue the id itself is shown, so the
// title does not depend on the effect being available.
QString EffectRequest::title() const
{
    if (!name.isEmpty())
        return name;
    if (effectId.isEmpty())
        return serviceText("Effects Rack");
    const core::EffectDescriptor *effect = findEffect(effectId);
    return effect ? effect->name : effectId;
}

// Reasons that concern the effect or rack come before those about the tail, and only the first one
// found is returned.
QString EffectRequest::check(bool spectral, bool allChannels) const
{
    const QString refusal = effectId.isEmpty() ? checkRackEntries(rack)
                                               : checkSingleEffect(effectId, spectral, allChannels);
    if (!refusal.isEmpty())
        return refusal;
    if (spectral && tailMode != TailCut)
        return serviceText("An effect tail cannot be added to a spectral selection.");
    if (tailMode == TailExtend && !allChannels)
        return serviceText("Extending the file by the effect tail needs all channels selected.");
    return {};
}

QString EffectRequest::checkFor(const model::WaveSelectionState &selection, int channels) const
{
    // Bits for channels that do not exist are removed before counting: a mask of 0xffffffff on two
    // channels counts as 2, which means all are selected. The separate case avoids a shift by 32.
    const quint32 usable = channels >= 32 ? 0xffffffffu : ((quint32(1) << std::max(0, channels)) - 1u);
    const int selected = std::popcount(selection.channelMask & usable);
    if (selected == 0)
        return serviceText("No channel is selected.");
    return check(selection.spectralMode != model::SpectralMode::None, selected == channels);
}

// Expects a newly made chain, since stages are added without clearing those already there. On
// false the chain may be partly filled and should be dropped.
bool EffectRequest::prepare(int sampleRate, int channels, core::Frames length, bool wantTail, EffectChain *chain,
                            QString *error) const
{
    if (!chain)
        return false;
    chain->channels = channels;
    const bool prepared = effectId.isEmpty()
                              ? prepareRack(rack, sampleRate, chain, error)
                              : prepareSingle(effectId, params, sampleRate, channels, length, wantTail, chain, error);
    if (!prepared)
        return false;
    // A tail of open length gets a ceiling of ten seconds, 480000 frames at 48000 Hz; otherwise
    // the sum kept by the chain is used.
    chain->tailFrames = chain->unboundedTail ? core::Frames(double(sampleRate) * 10.0) : chain->tailSum;
    return true;
}

// Gives a single effect the form of a rack with one entry, so code that takes racks can handle
// both kinds. The tail mode and the name are not carried over.
model::EffectRack EffectRequest::toRack() const
{
    if (effectId.isEmpty())
        return rack;
    model::EffectRack single;
    model::EffectInstance entry;
    entry.id = 1;
    entry.effect = effectId;
    // Registered beforehand because the normalisation is given only the effect's id.
    dsp::fx::registerBuiltinEffects();
    entry.params = model::normalizeEffectParams(effectId, params);
    single.effects.append(entry);
    return single;
}

} // namespace cv::services
