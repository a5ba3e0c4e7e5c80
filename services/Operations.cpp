/*
 * Builds the edits of an audio file as DocOp values: a title and a function that works on an
 * immutable snapshot and returns an OpCommit, which changes the document later. Some operations
 * store a mutation that the document performs itself (directCommit); the others render new audio
 * through the block store and pass the finished edit to commitOf. Commits built here carry the
 * snapshot's revision, so a result can be matched to the audio it was made from. An empty commit
 * means nothing is to be applied: the error text gives the reason, or is empty when the operation
 * was stopped.
 */
#include "services/Operations.h"

#include "core/PeakMagnitude.h"
#include "core/ReadAheadSource.h"
#include "dsp/SilenceDetection.h"
#include "dsp/SpectralEdit.h"
#include "dsp/fx/amplitude/AmplitudeEffects.h"
#include "media/ResamplingSource.h"
#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/DocumentLimits.h"
#include "services/EffectRender.h"
#include "services/GainRule.h"
#include "services/SelectionSource.h"
#include "services/ServiceText.h"
#include "services/SpectralRender.h"
#include "services/TempBlockWriter.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace cv::services {

namespace {

using Snapshot = std::shared_ptr<const model::WaveData>;
using Mutation = std::function<bool(model::WaveDocument *)>;

// Renders read and write at most this many frames per channel at a time.
constexpr core::Frames kChunkFrames = 65536;

// Gives back an empty commit and leaves the reason in `error`. Passing an empty text is how
// callers report a stop rather than a failure.
OpCommit refuse(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return {};
}

QString changedText()
{
    return serviceText("The audio was changed while the operation was running. Nothing was applied.");
}

// A commit that lets the document make the change itself, provided it still holds the
// snapshot the operation saw.
OpCommit directCommit(quint64 identity, Mutation mutation)
{
    OpCommit commit;
    commit.apply = [identity, mutation](model::WaveDocument *document, BlockStoreImpl *, PeakStore *, QString *error) {
        // Ranges and gains were worked out on the snapshot. On a document with another revision
        // they could hit different audio, so the mutation does not run at all.
        if (document->revision() != identity) {
            if (error)
                *error = changedText();
            return false;
        }
        if (mutation(document))
            return true;
        if (error)
            *error = document->lastError();
        return false;
    };
    // A direct commit has put nothing into the store, so dropping it has nothing to release. The
    // empty function is set all the same, so that discard can be called as on any other commit.
    commit.discard = [](BlockStoreImpl *) {};
    return commit;
}

DocOp directOp(const QString &title, Mutation mutation)
{
    // The job only notes the snapshot's revision; store and progress stay unused because the whole
    // change happens when the commit is applied.
    return {title, [mutation](const Snapshot &snapshot, BlockStoreImpl *, const core::ProgressFn &, QString *) {
                return directCommit(snapshot->revision, mutation);
            }};
}

unsigned limitedOpMask(unsigned mask, int channels)
{
    // Clears the bits above the last channel: with 2 channels, 0xffffffff becomes 3. From 32
    // channels up the mask passes unchanged, because shifting an unsigned by its full width is
    // undefined.
    return channels < 32 ? mask & ((1u << std::max(0, channels)) - 1u) : mask;
}

model::FrameRange clampedRange(model::FrameRange range, core::Frames length)
{
    // The length is limited by what is left after the clamped start. In 1000 frames, {900, 300}
    // becomes {900, 100}, and a start of 1200 gives an empty range at 1000, so callers test the
    // length afterwards.
    const core::Frames start = std::clamp<core::Frames>(range.start, 0, length);
    return {start, std::clamp<core::Frames>(range.length, 0, length - start)};
}

QString readFailure(const core::AudioSource &source)
{
    const QString text = source.errorString();
    return text.isEmpty() ? serviceText("The audio could not be read.") : text;
}

// Every frame of a source into a new temporary block, in chunks, reporting 0.95 of the
// progress. False with the reason, or with none when stopped; the unfinished file goes.
bool renderSourceToBlock(core::AudioSource &source, BlockStoreImpl *store, const core::ProgressFn &progress,
                         RenderedEdit *edit, QString *error)
{
    const core::Frames total = source.frameCount();
    TempBlockWriter writer(store, source.channelCount(), source.sampleRate());
    // The buffer holds at least one frame even for an empty source, for which the loop below does
    // not run.
    core::AudioBuffer chunk(source.channelCount(), std::min(kChunkFrames, std::max<core::Frames>(1, total)));
    std::vector<float *> pointers(size_t(chunk.channels));
    for (int c = 0; c < chunk.channels; ++c)
        pointers[size_t(c)] = chunk.channel(c);
    for (core::Frames done = 0; done < total;) {
        const core::Frames n = std::min(kChunkFrames, total - done);
        if (!source.read(done, n, pointers.data())) {
            *error = readFailure(source);
            return false;
        }
        if (!writer.write(chunk, 0, n)) {
            *error = writer.errorString();
            return false;
        }
        done += n;
        if (progress && !progress(double(done) / double(total) * 0.95)) {
            // An empty text is what tells the caller that the render was stopped and did not fail,
            // so whatever `error` held before has to go.
            error->clear();
            return false;
        }
    }
    // The writer's closing work gets the last 5 percent of the progress. A block id of 0 means it
    // failed or was stopped, and the caller then has no edit to commit.
    edit->blockId = writer.finish(&edit->peaks, error, core::partOfProgress(progress, 0.95, 1.0));
    edit->frames = total;
    return edit->blockId != 0;
}

struct ConvertTarget {
    int sampleRate = 0;
    int channels = 0;
    int bitDepth = 0;
    bool floatSamples = false;
};

// A field below 1 in the spec keeps the document's value. Bit depth and float flag go together:
// without a depth both come from the document, and with one the float flag counts only at 32 bits,
// so a request for 16-bit float ends as 16-bit integer.
ConvertTarget resolveTarget(const ConvertSpec &spec, const model::WaveData &document)
{
    ConvertTarget target;
    target.sampleRate = spec.sampleRate > 0 ? spec.sampleRate : document.sampleRate;
    target.channels = spec.channels >= 1 ? spec.channels : int(document.lanes.size());
    target.bitDepth = spec.bitDepth >= 1 ? spec.bitDepth : document.bitDepth;
    target.floatSamples = spec.bitDepth >= 1 ? spec.floatSamples && spec.bitDepth == 32 : document.floatSamples;
    return target;
}

// Every row is checked, not only the first: the matrix may come from a tool's arguments.
bool matrixFits(const media::ChannelMatrix &matrix, int outputs, int inputs)
{
    return matrix.size() == outputs
           && std::all_of(matrix.cbegin(), matrix.cend(), [inputs](const QList<float> &row) { return row.size() == inputs; });
}

// Chains the sources without intermediate copies: the document, a channel mix if needed, then the
// resampler, which renderSourceToBlock reads chunk by chunk. Mixing comes first, so the resampler
// handles the target's channel count.
OpCommit renderConversion(const Snapshot &snapshot, BlockStoreImpl *store, const ConvertSpec &spec,
                          const ConvertTarget &target, const core::ProgressFn &progress, QString *error)
{
    const int channels = int(snapshot->lanes.size());
    model::DocumentSource document(snapshot, store);
    // Declared out here and not inside the condition, because the resampler is given a plain
    // pointer to the mix and reads through it until the render ends.
    std::unique_ptr<media::ChannelMixSource> mix;
    core::AudioSource *mixed = &document;
    // A given matrix is applied at equal channel counts too, since it may swap or blend channels.
    if (target.channels != channels || !spec.mixMatrix.isEmpty()) {
        mix = media::channelMixSource(document, spec.mixMatrix.isEmpty()
                                                    ? media::defaultMixMatrix(channels, target.channels)
                                                    : spec.mixMatrix);
        if (!mix)
            return refuse(error, serviceText("The channel mix could not be set up."));
        mixed = mix.get();
    }
    media::ResamplingSource resampled(mixed, target.sampleRate, spec.quality);
    if (resampled.frameCount() < 1)
        return refuse(error, serviceText("There is no audio to convert."));
    RenderedEdit edit;
    // The error text is already set, or cleared on a stop, so it is left as it is.
    if (!renderSourceToBlock(resampled, store, progress, &edit, error))
        return {};
    edit.ok = true;
    edit.title = serviceText("Convert Sample Type");
    edit.identity = snapshot->revision;
    // Counted in the snapshot's frames, as it names the audio being replaced; edit.frames, set by
    // the render, counts frames at the new rate. One second going from 48000 to 24000 Hz replaces
    // 48000 frames with about 24000.
    edit.range = {0, snapshot->length()};
    edit.wholeDocument = true;
    edit.sampleRate = target.sampleRate;
    edit.bitDepth = target.bitDepth;
    edit.floatSamples = target.floatSamples;
    // The old layout describes the old number of channels, so it is kept only while that number
    // stays the same.
    edit.channelLayout = target.channels == channels ? snapshot->layout : core::fromChannelCount(target.channels);
    return commitOf(edit, error);
}

// The stretches to delete, last to first order not yet applied: with trimOnly only silence
// touching an end of the scanned range, and `keep` frames left at each inner edge.
QList<model::FrameRange> silencesToCut(const QList<dsp::Finding> &silences, model::FrameRange scan, core::Frames keep,
                                       bool trimOnly)
{
    const core::Frames scanEnd = scan.start + scan.length;
    QList<model::FrameRange> cuts;
    // The margin is kept only on a side where sound follows. Scanning 0 to 1000 with `keep` 50, a
    // silence from 400 to 600 is cut from 450 to 550, one from 0 to 200 is cut from 0 to 150, and
    // with trimOnly the first of these is skipped.
    for (const dsp::Finding &found : silences) {
        core::Frames s = found.start;
        core::Frames e = found.start + found.length;
        if (trimOnly && s > scan.start && e < scanEnd)
            continue;
        if (s > scan.start)
            s += keep;
        if (e < scanEnd)
            e -= keep;
        // A silence no longer than its margins leaves nothing to cut: 80 frames between sounds
        // with `keep` 50 put s past e.
        if (s < e)
            cuts.append({s, e - s});
    }
    return cuts;
}

Mutation deleteRanges(const QList<model::FrameRange> &cuts, const QString &title)
{
    return [cuts, title](model::WaveDocument *document) {
        // Nothing to cut counts as success, and no gesture is opened for it.
        if (cuts.isEmpty())
            return true;
        const bool nested = document->inGesture();
        document->beginGesture(title);
        // Goes from the last cut to the first, which relies on the list being in ascending order.
        // The positions are those of the snapshot, and each deletion moves the audio behind it:
        // removing 100 to 200 first would shift a cut at 500 to 400.
        for (qsizetype i = cuts.size() - 1; i >= 0; --i) {
            if (!document->deleteAudio(cuts[i])) {
                // Inside a gesture that was already open, only this level is closed, so the outer
                // gesture's earlier edits are not cancelled with it. Otherwise the cancel takes
                // back the deletions made so far.
                if (nested)
                    document->endGesture();
                else
                    document->cancelGesture();
                return false;
            }
        }
        document->endGesture();
        return true;
    };
}

core::ParamValues autoHealParams(const model::WaveSelectionState &selection, core::Frames s, core::Frames l,
                                 core::Frames regionStart, int rate)
{
    core::ParamValues params;
    // Times are in milliseconds from the start of the region handed to the effect, not from the
    // start of the file. At 48000 Hz, a selection at frame 100000 in a region starting at 76000
    // gives 24000 frames, or 500 ms.
    params.numbers.insert(QStringLiteral("regionStart"), double(s - regionStart) * 1000.0 / rate);
    params.numbers.insert(QStringLiteral("regionLength"), double(l) * 1000.0 / rate);
    // Without a spectral selection whose upper edge lies above its lower one, healing runs from 10
    // Hz to half the sample rate, the highest frequency the audio can hold.
    const bool band = selection.spectralMode != model::SpectralMode::None
                      && selection.highFrequency > selection.lowFrequency;
    params.numbers.insert(QStringLiteral("lowFrequency"), band ? std::max(selection.lowFrequency, 10.0) : 10.0);
    params.numbers.insert(QStringLiteral("highFrequency"), band ? std::max(selection.highFrequency, 10.0) : rate * 0.5);
    return params;
}

OpCommit renderAutoHeal(const Snapshot &snapshot, BlockStoreImpl *store, const model::WaveSelectionState &selection,
                        const core::ProgressFn &progress, QString *error)
{
    const core::Frames length = snapshot->length();
    const int rate = snapshot->sampleRate;
    const model::FrameRange selected = clampedRange(selection.range, length);
    const core::Frames s = selected.start, l = selected.length;
    if (l == 0)
        return refuse(error, serviceText("Select the sound to heal first."));
    if (l > 2 * core::Frames(rate))
        return refuse(error, serviceText("Auto Heal works on selections of up to two seconds."));
    // The effect gets up to half a second of surrounding audio on each side, less near the ends of
    // the file. At 48000 Hz, 4800 frames selected at 10000 in a long file give a region from 0 to
    // 38800; the parameters are computed from this clamped start, so the selection is still found
    // at the right place.
    const core::Frames context = rate / 2;
    const core::Frames regionStart = std::max<core::Frames>(0, s - context);
    const core::Frames regionEnd = std::min(length, s + context + l);
    EffectRequest request =
        EffectRequest::forEffect(QStringLiteral("autoHeal"), autoHealParams(selection, s, l, regionStart, rate), TailCut);
    request.name = serviceText("Auto Heal");
    return commitOf(renderEffectAt(snapshot, store, request, {regionStart, regionEnd - regionStart},
                                   selection.channelMask, progress),
                    error);
}

OpCommit renderSpectralGain(const Snapshot &snapshot, BlockStoreImpl *store, const model::WaveSelectionState &selection,
                            double gainDb, double timeFeather, double frequencyFeather, const QString &title,
                            const core::ProgressFn &progress, QString *error)
{
    if (selection.spectralMode == model::SpectralMode::None || selection.range.length <= 0)
        return refuse(error, serviceText("There is no spectral selection."));
    const int channels = int(snapshot->lanes.size());
    const unsigned mask = limitedOpMask(selection.channelMask, channels);
    const QList<int> list = channelList(mask, channels);
    if (list.isEmpty())
        return refuse(error, serviceText("No channel is selected."));
    const model::FrameRange range = clampedRange(selection.range, snapshot->length());
    if (range.length <= 0)
        return refuse(error, serviceText("The spectral selection is outside the audio."));
    const dsp::SpectralRegion region = makeSpectralRegion(selection, range, timeFeather, frequencyFeather);

    model::DocumentSource document(snapshot, store);
    // Only the selected channels are read, so the output holds them in list order and has no
    // others.
    SelectionSource input(&document, list);
    dsp::SpectralEditOptions options;
    options.fftSize = spectralFftSize(snapshot->sampleRate);
    options.overlap = 4;
    options.window = dsp::WindowHann;
    options.passes = 1;
    options.contextFrames = 0;
    core::AudioBuffer out;
    core::Frames outStart = 0;
    QString failure;
    // The spectral work fills the first 0.9 of the progress and the writer the rest. Without a
    // progress function the lambda returns true, so the work simply goes on.
    const auto scaled = [&](double f) { return !progress || progress(0.9 * f); };
    if (!dsp::applySpectralGain(input, region, gainDb, &out, &outStart, options, scaled, &failure))
        return refuse(error, failure); // an empty text: stopped
    if (out.frames < 1)
        return refuse(error, serviceText("The spectral selection is outside the audio."));

    TempBlockWriter writer(store, out.channels, snapshot->sampleRate);
    if (!writer.writeBuffer(out))
        return refuse(error, writer.errorString());
    RenderedEdit edit;
    edit.blockId = writer.finish(&edit.peaks, error, core::partOfProgress(progress, 0.9, 1.0));
    if (edit.blockId == 0)
        return {}; // with no reason when stopped
    edit.ok = true;
    edit.title = title;
    edit.identity = snapshot->revision;
    // Position and length come from the returned audio, not from the selection, so the replaced
    // range and the block have the same number of frames.
    edit.range = {outStart, out.frames};
    // When each channel is selected, the mask is widened to all bits: on a stereo file 3 becomes
    // 0xffffffff.
    edit.channelMask = list.size() == channels ? 0xffffffffu : mask;
    edit.frames = out.frames;
    return commitOf(edit, error);
}


// A normalisation to a peak is one gain per channel: x * factor. When the pieces under the
// range play their audio unscaled, the document can carry that factor as the pieces' gain
// (as Amplify does) and give x * factor on every read, the same floats the effect would
// write into a new block, without writing and reading back a scaled copy of the range.
// Nothing when the request is anything else (or the factor is 1, or the pieces are scaled
// already, where (x * g) * factor could differ from x * (g * factor)): it is rendered then.
std::optional<OpCommit> peakNormalizeAsGain(const Snapshot &snapshot, BlockStoreImpl *store,
                                            const EffectRequest &request, const model::WaveSelectionState &selection,
                                            const core::ProgressFn &progress, QString *error)
{
    // A NaN counts as not given. It would otherwise fail each comparison below, and std::lround
    // has no defined result for it.
    const auto number = [&request](const char *id, double fallback) {
        const double value = request.params.number(QLatin1String(id), fallback);
        return std::isnan(value) ? fallback : value;
    };
    if (!snapshot || request.effectId != QLatin1String("normalize") || request.tailMode != TailCut
        || selection.spectralMode != model::SpectralMode::None || std::lround(number("mode", 0.0)) != 0
        || number("removeDc", 0.0) >= 0.5)
        return std::nullopt;
    const int channels = int(snapshot->lanes.size());
    const QList<int> list = channelList(limitedOpMask(selection.channelMask, channels), channels);
    const model::FrameRange range = resolveRange(selection.range, snapshot->length());
    // A single channel is linked with itself whatever the parameter says. Several unlinked
    // channels would each need their own factor, which one amplify call cannot carry.
    const bool linked = number("linked", 1.0) >= 0.5 || list.size() == 1;
    // A request that checkFor objects to also goes back as nullopt, leaving it to the normal
    // render to deal with.
    if (list.isEmpty() || range.length < 1 || !linked || !request.checkFor(selection, channels).isEmpty())
        return std::nullopt;
    for (const int c : list) {
        for (const model::Piece &piece : snapshot->lanes[c].slice(range.start, range.length).pieces()) {
            // Silent pieces are let through whatever their gain, because scaling silence changes
            // nothing.
            if (!piece.isSilent() && piece.gain != 1.0f)
                return std::nullopt;
        }
    }

    model::DocumentSource document(snapshot, store);
    core::ReadAheadSource ahead(document);
    core::AudioBuffer block(channels, std::min(kChunkFrames, range.length));
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[size_t(c)] = block.channel(c);
    float peak = 0.0f;
    for (core::Frames done = 0; done < range.length;) {
        const core::Frames n = std::min(kChunkFrames, range.length - done);
        if (!ahead.read(range.start + done, n, pointers.data()))
            return refuse(error, readFailure(ahead));
        // All channels are read, but only the selected ones count towards the one shared peak.
        for (const int c : list)
            peak = std::max(peak, core::largestMagnitude(block.channel(c), size_t(n)));
        done += n;
        // An empty commit and not nullopt: nullopt would make effect() start the full render after
        // the user had stopped the operation.
        if (progress && !progress(0.95 * double(done) / double(range.length)))
            return OpCommit{};
    }
    const float factor = dsp::fx::peakNormalizeFactor(number("peakLevel", -0.1), peak);
    if (factor == 1.0f || !std::isfinite(factor))
        return std::nullopt;
    const unsigned mask = list.size() == channels ? 0xffffffffu : limitedOpMask(selection.channelMask, channels);
    const QString title = request.title();
    return directCommit(snapshot->revision, [range, mask, factor, title](model::WaveDocument *doc) {
        return doc->amplify(range, double(factor), mask, title);
    });
}
} // namespace

namespace ops {

DocOp gain(model::FrameRange range, double gainDb, unsigned channelMask)
{
    const QString title = serviceText("Gain");
    const double factor = gainFactorOfDb(gainDb);
    return directOp(title, [=](model::WaveDocument *document) {
        return document->amplify(range, factor, channelMask, title);
    });
}

DocOp invert(model::FrameRange range, unsigned channelMask)
{
    const QString title = serviceText("Invert");
    return directOp(title, [=](model::WaveDocument *document) {
        // A factor of -1 flips the sign of each sample, so the document can invert through its
        // gain and no new audio is rendered.
        return document->amplify(range, -1.0, channelMask, title);
    });
}

DocOp reverse(model::FrameRange range, unsigned channelMask)
{
    return directOp(serviceText("Reverse"),
                    [=](model::WaveDocument *document) { return document->reverse(range, channelMask); });
}

DocOp silence(model::FrameRange range, unsigned channelMask)
{
    return directOp(serviceText("Silence"),
                    [=](model::WaveDocument *document) { return document->silence(range, channelMask); });
}

DocOp deleteSilence(model::FrameRange range, const SilenceTrimOptions &options, bool trimOnly)
{
    const QString title = trimOnly ? serviceText("Trim Silence") : serviceText("Delete Silence");
    return {title, [=](const Snapshot &snapshot, BlockStoreImpl *store, const core::ProgressFn &progress,
                       QString *error) -> OpCommit {
                const core::Frames length = snapshot->length();
                // A range without length means the whole file, unlike in the operations that
                // refuse an empty selection.
                const model::FrameRange scan = range.length > 0 ? clampedRange(range, length)
                                                                : model::FrameRange{0, length};
                model::DocumentSource document(snapshot, store);
                bool stopped = false;
                // detectSilence raises `failed` for a stop as well as for a read error. The comma
                // expression notes that the progress function ended the scan, so that a stop is
                // reported with an empty text and not as a failed read.
                const auto watched = [&](double f) { return !progress || progress(f) || (stopped = true, false); };
                bool failed = false;
                const QList<dsp::Finding> silences =
                    dsp::detectSilence(document, scan.start, scan.length,
                                       {options.thresholdDb, options.minSilenceMs, options.minAudioMs}, watched,
                                       &failed)
                        .first;
                if (failed)
                    return refuse(error, stopped ? QString() : readFailure(document));
                // Milliseconds become frames at the snapshot's rate: 50 ms at 48000 Hz keep 2400
                // frames at each inner edge.
                const core::Frames keep = std::llround(options.keepMs * 0.001 * snapshot->sampleRate);
                return directCommit(snapshot->revision,
                                    deleteRanges(silencesToCut(silences, scan, keep, trimOnly), title));
            }};
}

DocOp convertSampleType(const ConvertSpec &spec)
{
    return {serviceText("Convert Sample Type"),
            [spec](const Snapshot &snapshot, BlockStoreImpl *store, const core::ProgressFn &progress,
                   QString *error) -> OpCommit {
                const ConvertTarget target = resolveTarget(spec, *snapshot);
                const bool supported = target.sampleRate >= 8000 && target.sampleRate <= 192000
                                       && target.channels >= 1 && target.channels <= 8
                                       && (target.bitDepth == 8 || target.bitDepth == 16 || target.bitDepth == 24
                                           || target.bitDepth == 32);
                if (!supported)
                    return refuse(error, serviceText("That sample type is not supported."));
                if (!spec.mixMatrix.isEmpty()
                    && !matrixFits(spec.mixMatrix, target.channels, int(snapshot->lanes.size())))
                    return refuse(error, serviceText("The channel mix does not fit the channel counts."));
                // Refused before anything is converted: a result past the longest document
                // would only fill the disk with audio that cannot be kept.
                const core::Frames length = snapshot->length();
                if (const QString tooLong = lengthRefusal(
                        media::resampledFrames(length, snapshot->sampleRate, target.sampleRate), length,
                        target.sampleRate);
                    !tooLong.isEmpty())
                    return refuse(error, tooLong);
                // With rate, channel count and mix unchanged, only the bit depth or float flag can
                // differ. The document converts those itself, and no block is rendered.
                if (target.sampleRate == snapshot->sampleRate && target.channels == int(snapshot->lanes.size())
                    && spec.mixMatrix.isEmpty())
                    return directCommit(snapshot->revision, [target](model::WaveDocument *document) {
                        return document->convertSampleType(target.sampleRate, target.bitDepth, target.floatSamples);
                    });
                return renderConversion(snapshot, store, spec, target, progress, error);
            }};
}

DocOp autoHeal(const model::WaveSelectionState &selection)
{
    return {serviceText("Auto Heal"),
            [selection](const Snapshot &snapshot, BlockStoreImpl *store, const core::ProgressFn &progress,
                        QString *error) { return renderAutoHeal(snapshot, store, selection, progress, error); }};
}

DocOp spectralGain(const model::WaveSelectionState &selection, double gainDb, double timeFeather,
                   double frequencyFeather)
{
    // The threshold affects only the title shown; the gain is passed on as given in both cases.
    const QString title = gainDb <= -144.0 ? serviceText("Delete Spectral Selection") : serviceText("Spectral Gain");
    return {title, [=](const Snapshot &snapshot, BlockStoreImpl *store, const core::ProgressFn &progress,
                       QString *error) {
                return renderSpectralGain(snapshot, store, selection, gainDb, timeFeather, frequencyFeather, title,
                                          progress, error);
            }};
}

DocOp effect(const EffectRequest &request, const model::WaveSelectionState &selection)
{
    return {request.title(), [=](const Snapshot &snapshot, BlockStoreImpl *store, const core::ProgressFn &progress,
                                 QString *error) {
                // Any value ends the operation here, including the empty commit of a stop or a
                // failed read. Only nullopt, for a request that one gain cannot express, goes on
                // to the render.
                if (std::optional<OpCommit> gain =
                        peakNormalizeAsGain(snapshot, store, request, selection, progress, error))
                    return *gain;
                return commitOf(renderEffect(snapshot, store, request, selection, progress), error);
            }};
}

DocOp effectAt(const EffectRequest &request, model::FrameRange range, unsigned channelMask)
{
    // Captures copies of the request and the range, since the function runs after the caller's
    // arguments may be gone.
    return {request.title(), [=](const Snapshot &snapshot, BlockStoreImpl *store, const core::ProgressFn &progress,
                                 QString *error) {
                return commitOf(renderEffectAt(snapshot, store, request, range, channelMask, progress), error);
            }};
}

DocOp fade(bool fadeOut, model::FrameRange range, int curve, unsigned channelMask)
{
    core::ParamValues params;
    params.numbers.insert(QStringLiteral("curve"), curve);
    EffectRequest request =
        EffectRequest::forEffect(fadeOut ? QStringLiteral("fadeOut") : QStringLiteral("fadeIn"), params, TailCut);
    // Set before effectAt, which asks the request for its title and copies it straight away; a
    // name given later would reach neither.
    request.name = fadeOut ? serviceText("Fade Out") : serviceText("Fade In");
    return effectAt(request, range, channelMask);
}

} // namespace ops

} // namespace cv::services
