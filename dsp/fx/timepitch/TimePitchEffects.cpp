/*
 * Offers a duration change and a pitch shift as catalog effects and adapts the time-stretch engine
 * to the offline effect interface. Parameters pass through clamping helpers shared by the memory
 * estimate, the length forecast and the rendering, so all of them work from the same values. For
 * each effect, render checks the memory need, loads the whole range and runs the engine on it,
 * while renderTo chooses between that route and a streaming one. The two effect classes keep no
 * state of their own between calls; everything travels through the arguments.
 */
#include "dsp/fx/timepitch/TimePitchEffects.h"

#include "core/MemoryCheck.h"
#include "core/ReadToBuffer.h"
#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/ProcessorOffline.h"
#include "dsp/fx/timepitch/PitchShiftProcessor.h"
#include "dsp/fx/timepitch/Stretch.h"
#include "dsp/fx/timepitch/StretchInput.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <new>

namespace cv::dsp::fx {

namespace {

using core::EffectDescriptor;
using core::EffectPreset;
using core::ParamSpec;

// One fixed translation context serves every text here, including those built by free functions
// that have no class context of their own.
QString timePitchText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::TimePitchEffects", text);
}

// Reading takes the first tenth of the progress scale; the engine's own fractions
// fill the rest.
core::ProgressFn engineProgress(const core::ProgressFn &progress)
{
    // The callback is captured by reference, so the returned function must not outlive `progress`.
    // An engine fraction of 0.5 is reported as 0.55; without a callback the answer is true, which
    // means carry on.
    return [&progress](double p) { return !progress || progress(0.1 + 0.9 * p); };
}

// The whole range is worked on in memory: the input, the result and the engine's
// working copies. `copies` counts them in range lengths, so a range whose buffers
// would not fit is refused before anything is read.
bool workFits(int channels, core::Frames length, double copies, QString *error)
{
    // An empty range needs no buffers and so passes without a memory check.
    if (length < 1)
        return true;
    // Rounding up keeps the estimate on the large side: 7.5 copies are checked as 8.
    return core::audioFitsInMemory(channels, length, int(std::ceil(copies)), error);
}

// A failed allocation inside the engine still ends in a message rather than a crash.
template<typename Work>
bool guarded(int channels, core::Frames length, int copies, QString *error, Work work)
{
    try {
        // Buffers created inside `work` are released while the exception unwinds, before the
        // message is built. Exceptions other than bad_alloc pass through to the caller.
        return work();
    } catch (const std::bad_alloc &) {
        if (error)
            *error = core::audioMemoryText(channels, length, copies);
        return false;
    }
}

} // namespace

// The order must follow the values of StretchType, because the chosen index is what
// readStretchType turns into the enum.
QStringList stretchTypeNames()
{
    return {timePitchText("Music"), timePitchText("Voice"), timePitchText("Percussive")};
}

double readSemitones(const core::ParamValues &values)
{
    // 7 semitones and 50 cents give 7.5. The sum can leave the range although each part is within
    // its own: 24 semitones and 100 cents make 25, which the clamp brings back to 24.
    const double total = values.number(QStringLiteral("semitones")) + values.number(QStringLiteral("cents")) / 100.0;
    // NaN has to be caught first, since std::clamp would hand it on unchanged; an infinite sum
    // needs no such care and ends at a limit.
    if (std::isnan(total))
        return 0.0;
    return std::clamp(total, -24.0, 24.0);
}

timepitch::StretchType readStretchType(const core::ParamValues &values)
{
    const double type = values.number(QStringLiteral("type"));
    // Neither NaN nor an infinity names a type, so both fall back to the first choice.
    if (!std::isfinite(type))
        return timepitch::Music;
    // The inner clamp keeps the value within what lround can represent; the outer one selects a
    // valid enum value. So 1e30 becomes 10 and then 2 (Percussive), and -3 becomes 0 (Music).
    return timepitch::StretchType(std::clamp<long>(std::lround(std::clamp(type, -10.0, 10.0)), 0, 2));
}

namespace {

double readRatio(const core::ParamValues &params)
{
    const double ratio = params.number(QStringLiteral("ratio"));
    // NaN means an unchanged duration. The limits equal those of the "ratio" parameter in
    // stretchDescriptor, and also hold for values that did not come through its control.
    return std::isnan(ratio) ? 100.0 : std::clamp(ratio, 25.0, 400.0);
}

core::Frames stretchedLength(core::Frames length, double ratio)
{
    // Rounds to the nearest frame, halves upwards: 1001 frames at 50 percent are 500.5 and become
    // 501. A single frame at 25 percent becomes 0, so a non-empty range can have an empty result.
    return std::llround(double(length) * ratio / 100.0);
}

// The input, the output with the engine's accumulator (each at the new length), its
// padded copy, and the mono mix with its running energy for the transient search.
double stretchCopies(const core::ParamValues &params, int channels, core::Frames length)
{
    const double ratio = readRatio(params);
    // At an unchanged length the buffer that was read becomes the result, hence one copy. Stereo
    // at 200 percent gives 2 + 4 + 1.5 = 7.5 range lengths; the mono signals weigh less the more
    // channels there are.
    return stretchedLength(length, ratio) == length ? 1.0 : 2.0 + 2.0 * ratio / 100.0 + 3.0 / std::max(1, channels);
}

} // namespace

bool StretchOffline::fitsInMemory(int channels, core::Frames length, const core::ParamValues &params,
                                  QString *error) const
{
    // Uses the same estimate as render, so a range accepted here is not refused there for another
    // count.
    return workFits(channels, length, stretchCopies(params, channels, length), error);
}

core::Frames StretchOffline::outputFrames(core::Frames length, const core::ParamValues &params, int) const
{
    // Must round exactly as render and renderTo do, or the announced length would differ from the
    // frames delivered. The sample rate plays no part.
    return stretchedLength(length, readRatio(params));
}

bool StretchOffline::render(core::AudioSource &source, core::Frames start, core::Frames length,
                            const core::ParamValues &params, core::AudioBuffer *out, const core::ProgressFn &progress,
                            QString *error)
{
    if (!out)
        return false;
    const double ratio = readRatio(params);
    const core::Frames newLength = stretchedLength(length, ratio);
    const int channels = source.channelCount();
    const double copies = stretchCopies(params, channels, length);
    // Refuses before the source is touched; workFits is given `error` for the reason.
    if (!workFits(channels, length, copies, error))
        return false;
    // The check above is only an estimate, so the allocations still run under guarded, with the
    // copies rounded up as in workFits for the same figure in a message.
    return guarded(channels, length, int(std::ceil(copies)), error, [&] {
        core::AudioBuffer buffer;
        if (!core::readToBuffer(source, start, length, &buffer, progress, 0.0, 0.1, error))
            return false;
        // Compares lengths and not the ratio: 10 frames at 101 percent round to 10 and are passed
        // on as read, without going through the engine. stretchCopies makes the same comparison
        // for its count of one.
        if (newLength == length) {
            *out = std::move(buffer);
            // The callback's last answer is the result, so a cancel at this point still counts as
            // a failure although `out` has been filled.
            return !progress || progress(1.0);
        }
        return timepitch::stretch(buffer, source.sampleRate(), newLength, readStretchType(params), out,
                                  engineProgress(progress));
    });
}

bool StretchOffline::renderTo(core::AudioSource &source, core::Frames start, core::Frames length,
                              const core::ParamValues &params, const core::OfflineSink &sink,
                              const core::ProgressFn &progress, QString *error)
{
    const timepitch::StretchType type = readStretchType(params);
    const core::Frames newLength = stretchedLength(length, readRatio(params));
    // A short range is rendered whole, reading it only once; a long one (or one whose
    // working copies find no room) streams, to the same samples: at its own length, a copy.
    const int channels = source.channelCount();
    // An empty range also takes the base class route. The memory check gets no error pointer
    // because a refusal here is no failure: the range is streamed instead, and no stale message
    // must remain.
    if (length < 1
        || (core::rendersWhole(channels, length, stretchCopies(params, channels, length))
            && fitsInMemory(channels, length, params, nullptr)))
        return OfflineEffect::renderTo(source, start, length, params, sink, progress, error);
    timepitch::StretchInput input(source, start, length);
    // The length comparison matches the one in render, so both routes copy in the same cases.
    const bool done = newLength == length
                          ? timepitch::copyStreaming(input, sink, progress)
                          : timepitch::stretchStreaming(input, source.sampleRate(), newLength, type, sink, progress);
    if (done)
        return true;
    // Streaming can end early for several reasons, among them a cancel, a sink that stops and a
    // read failure. The input's text is handed over in all of them.
    if (error)
        *error = input.error();
    return false;
}

namespace {

// The input and the result, the stretched copy with the engine's work at the pitch
// factor, the transient search's mono signals and one channel's resampling buffers.
double pitchShiftCopies(const core::ParamValues &params, int channels)
{
    const double semitones = readSemitones(params);
    // Twelve semitones double the factor: +12 gives 2, -12 gives 0.5.
    const double factor = std::pow(2.0, semitones / 12.0);
    // The stretched copy grows with the factor, so shifting up costs more memory: stereo needs 3 +
    // 4 + 2.5 = 9.5 lengths an octave up, but 3 + 1 + 2.5 = 6.5 an octave down.
    return semitones == 0.0 ? 2.0 : 3.0 + 2.0 * factor + 5.0 / std::max(1, channels);
}

} // namespace

bool PitchShiftOffline::fitsInMemory(int channels, core::Frames length, const core::ParamValues &params,
                                     QString *error) const
{
    // Shares pitchShiftCopies with render and renderTo, so all three judge a range by one figure.
    return workFits(channels, length, pitchShiftCopies(params, channels), error);
}

bool PitchShiftOffline::render(core::AudioSource &source, core::Frames start, core::Frames length,
                               const core::ParamValues &params, core::AudioBuffer *out,
                               const core::ProgressFn &progress, QString *error)
{
    if (!out)
        return false;
    const double semitones = readSemitones(params);
    const int channels = source.channelCount();
    const double copies = pitchShiftCopies(params, channels);
    if (!workFits(channels, length, copies, error))
        return false;
    // The first tenth of the progress goes to reading and engineProgress maps the rest. Unlike the
    // stretch, a shift of zero semitones has no shortcut here and is passed to pitchShift like any
    // other.
    return guarded(channels, length, int(std::ceil(copies)), error, [&] {
        core::AudioBuffer buffer;
        if (!core::readToBuffer(source, start, length, &buffer, progress, 0.0, 0.1, error))
            return false;
        return timepitch::pitchShift(buffer, source.sampleRate(), semitones, readStretchType(params), out,
                                     engineProgress(progress));
    });
}

bool PitchShiftOffline::renderTo(core::AudioSource &source, core::Frames start, core::Frames length,
                                 const core::ParamValues &params, const core::OfflineSink &sink,
                                 const core::ProgressFn &progress, QString *error)
{
    const int channels = source.channelCount();
    // Same choice as in StretchOffline::renderTo: empty, or short and fitting, goes the
    // whole-range way; a failed memory check leads to streaming and leaves `error` untouched.
    if (length < 1
        || (core::rendersWhole(channels, length, pitchShiftCopies(params, channels))
            && fitsInMemory(channels, length, params, nullptr)))
        return OfflineEffect::renderTo(source, start, length, params, sink, progress, error);
    timepitch::StretchInput input(source, start, length);
    if (timepitch::pitchShiftStreaming(input, source.sampleRate(), readSemitones(params), readStretchType(params),
                                       sink, progress))
        return true;
    if (error)
        *error = input.error();
    return false;
}

namespace {

EffectDescriptor stretchDescriptor()
{
    EffectDescriptor d(QStringLiteral("stretch"), timePitchText("Stretch"), core::CategoryTimePitch,
                       timePitchText("Changes the duration without changing the pitch."));
    // The keys "ratio" and "type" are the ones readRatio and readStretchType look up, and the
    // presets below use them too; a renamed key must change in all these places.
    d.parameters = {
        ParamSpec::notAutomatable(ParamSpec::number("ratio", timePitchText("Duration"), 25.0, 400.0, 100.0, core::ParamUnit::Percent, {}, 1)),
        ParamSpec::choice("type", timePitchText("Material"), stretchTypeNames(), 0),
    };
    // Ratios are durations, not speeds: 80 turns 10 seconds into 8. Playing 24 frames per second
    // at 25 shortens to 24 / 25 = 96 percent. The "type" numbers are StretchType values, 1 for
    // Voice and 2 for Percussive.
    d.presets.append({
        EffectPreset(timePitchText("Double Length"), {{"ratio", 200.0}}),
        EffectPreset(timePitchText("Half Length"), {{"ratio", 50.0}}),
        EffectPreset(timePitchText("Slow Down 10%"), {{"ratio", 110.0}}),
        EffectPreset(timePitchText("Speed Up 10%"), {{"ratio", 90.0}}),
        EffectPreset(timePitchText("Speech, Faster"), {{"ratio", 80.0}, {"type", 1.0}}),
        EffectPreset(timePitchText("Drums, Half Tempo"), {{"ratio", 200.0}, {"type", 2.0}}),
        EffectPreset(timePitchText("Film 24 to PAL 25 fps"), {{"ratio", 96.0}}),
    });
    // No makeProcessor is set, in keeping with this flag: the effect exists only in its offline
    // form.
    d.realtime = false;
    d.changesLength = true;
    d.offlineQuality = false;
    // Rests on StretchOffline overriding renderTo with a streaming path.
    d.offlineStreams = true;
    d.makeOffline = offlineMaker<StretchOffline>();
    return d;
}

EffectDescriptor pitchShiftDescriptor()
{
    EffectDescriptor d(QStringLiteral("pitchShift"), timePitchText("Pitch Shift"), core::CategoryTimePitch,
                       timePitchText("Raises or lowers the pitch without changing the duration."));
    ParamSpec semitones = ParamSpec::number("semitones", timePitchText("Semitones"), -24.0, 24.0, 0.0, core::ParamUnit::Semitones);
    semitones.step = 1.0;
    // "semitones" and "cents" are added by readSemitones, so a preset may set either one alone.
    d.parameters = {
        semitones,
        ParamSpec::number("cents", timePitchText("Cents"), -100.0, 100.0, 0.0, core::ParamUnit::Cents),
        ParamSpec::choice("type", timePitchText("Material (offline quality)"), stretchTypeNames(), 0),
    };
    d.presets.append({
        EffectPreset(timePitchText("Octave Up"), {{"semitones", 12.0}}),
        EffectPreset(timePitchText("Octave Down"), {{"semitones", -12.0}}),
        EffectPreset(timePitchText("Fifth Up"), {{"semitones", 7.0}}),
        EffectPreset(timePitchText("Fourth Down"), {{"semitones", -5.0}}),
        EffectPreset(timePitchText("Semitone Up"), {{"semitones", 1.0}}),
        EffectPreset(timePitchText("Semitone Down"), {{"semitones", -1.0}}),
        EffectPreset(timePitchText("Detune +15 Cents"), {{"cents", 15.0}}),
        EffectPreset(timePitchText("Deeper Voice"), {{"semitones", -3.0}, {"type", 1.0}}),
    });
    d.realtime = true;
    d.changesLength = false;
    d.offlineQuality = true;
    // The return type is spelled out so that the lambda yields a pointer to the base class rather
    // than to PitchShiftProcessor.
    d.makeProcessor = [] { return std::unique_ptr<core::EffectProcessor>(std::make_unique<PitchShiftProcessor>()); };
    d.makeOffline = offlineMaker<PitchShiftOffline>();
    d.offlineStreams = true;
    return d;
}

} // namespace

void registerTimePitch(core::EffectCatalog &catalog)
{
    addEffect(catalog, stretchDescriptor());
    addEffect(catalog, pitchShiftDescriptor());
}

} // namespace cv::dsp::fx
