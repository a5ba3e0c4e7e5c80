/*
 * Carries out the editing commands on an open audio file. Methods that work on an item's selection
 * start with resolve(), which refuses or fills an EditTarget. Short edits then call the document
 * directly and return an OpResult, while long ones are handed to the session with runDocOp() and
 * return its operation id, a refusal going through refuseOperation(). Successful edits that can be
 * replayed are also recorded as favorite steps: at once for short edits, and after the operation
 * has finished for long ones.
 */
#include "services/WaveEditor.h"

#include "core/EffectCatalog.h"
#include "core/TimeFormat.h"
#include "dsp/fx/BuiltinEffects.h"
#include "dsp/fx/generate/Generators.h"
#include "media/ResamplingSource.h"
#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/Clipboards.h"
#include "services/DocumentLimits.h"
#include "services/EffectRequest.h"
#include "services/FavoriteStep.h"
#include "services/Favorites.h"
#include "services/GainRule.h"
#include "services/SelectionSource.h"
#include "services/Session.h"
#include "services/WaveItem.h"

#include <QJsonObject>

#include <algorithm>
#include <memory>

namespace cv::services {

// What one command works on, filled by resolve(). `selection` is the item's raw state, while
// `range` and `channelMask` have been fitted to the document. `noSelection` is judged from the raw
// length, before resolveRange(), so it is the field to test for whether a range was selected;
// `range` alone does not tell. The document pointer is borrowed from the item.
struct WaveEditor::EditTarget {
    model::WaveDocument *document = nullptr;
    model::WaveSelectionState selection;
    model::FrameRange range;
    unsigned channelMask = 0;
    bool allChannels = false;
    bool noSelection = false;
};

namespace {

OpResult resultOf(model::WaveDocument *document, bool done)
{
    return done ? OpResult::success() : OpResult::failure(document->lastError());
}

void record(Session *session, const FavoriteStep &step)
{
    session->favorites()->recordStep(step);
}

// Drops mask bits beyond the file's channels: for 2 channels a mask of all ones becomes 3, and for
// 0 channels it becomes 0. From 32 channels on the mask is returned as it is, because shifting a
// 32-bit value by 32 is undefined.
unsigned limitedEditorMask(unsigned mask, int channels)
{
    return channels < 32 ? mask & ((1u << std::max(0, channels)) - 1u) : mask;
}

} // namespace

WaveEditor::WaveEditor(Session *session) : QObject(session), m_session(session) {}

// The common gate of the selection commands. The item is looked up in the session's list before it
// is dereferenced, so a pointer to an item no longer listed is refused without being read. On
// false, `refusal` holds the text to show and the target must not be used, since it may be partly
// filled.
bool WaveEditor::resolve(WaveItem *item, EditTarget *target, QString *refusal) const
{
    if (!item || !m_session->items().contains(item)) {
        *refusal = tr("No audio file is open.");
        return false;
    }
    if (item->isBusy()) {
        *refusal = busyText(*item);
        return false;
    }
    model::WaveDocument *document = item->document();
    const int channels = document->channelCount();
    target->document = document;
    target->selection = item->selection()->state();
    target->range = resolveRange(target->selection.range, document->length());
    target->channelMask = limitedEditorMask(target->selection.channelMask, channels);
    // Compared with the file's channel count, not with the raw mask: mask 1 means all channels in
    // a mono file but only one of two in a stereo file. Several commands choose between removing
    // time and silencing by this flag.
    target->allChannels = model::channelMaskCount(target->channelMask, channels) == channels;
    target->noSelection = target->selection.range.length <= 0;
    if (target->channelMask == 0) {
        *refusal = tr("No channel is selected.");
        return false;
    }
    return true;
}

// For the commands that return an operation id: the refusal becomes the session's last result, and
// the caller passes on the value setLastResult() gives.
int WaveEditor::refuseOperation(const QString &message) const
{
    return m_session->setLastResult(OpResult::failure(message));
}

// Shared by copy() and copyToNew(). It leaves the clipboard alone, so copying to a new file does
// not replace what was copied before.
OpResult WaveEditor::copySelection(WaveItem *item, model::AudioFragment *fragment) const
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return OpResult::failure(refusal);
    if (target.range.isEmpty())
        return OpResult::failure(tr("There is no audio to copy."));
    *fragment = target.document->copy(target.range, target.channelMask);
    return OpResult::success();
}

OpResult WaveEditor::copy(WaveItem *item)
{
    model::AudioFragment fragment;
    const OpResult copied = copySelection(item, &fragment);
    if (copied.ok)
        m_session->clipboards()->set(fragment);
    return copied;
}

OpResult WaveEditor::copyToNew(WaveItem *item, OpenItem **created)
{
    model::AudioFragment fragment;
    const OpResult copied = copySelection(item, &fragment);
    if (!copied.ok)
        return copied;
    return m_session->newFileFromFragment(fragment, QString(), created);
}

OpResult WaveEditor::cut(WaveItem *item)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return OpResult::failure(refusal);
    if (target.range.isEmpty())
        return OpResult::failure(tr("There is no audio to cut."));
    model::WaveDocument *document = target.document;
    m_session->clipboards()->set(document->copy(target.range, target.channelMask));
    // Remembered before beginGesture(), since afterwards a gesture is open in either case. It
    // decides how a failed cut backs out.
    const bool nested = document->inGesture();
    document->beginGesture(tr("Cut"));
    // Time can be removed only from all channels together; taking it from one would shift that
    // channel against the others. A cut of some channels therefore leaves silence of the same
    // length.
    const bool done = target.allChannels ? document->deleteAudio(target.range)
                                         : document->silence(target.range, target.channelMask);
    if (!done) {
        // Read before the gesture is closed, so the reason is that of the failed edit whatever
        // closing does. A nested cut only ends its own level, leaving the outer gesture to whoever
        // began it; a gesture begun here is cancelled.
        const QString reason = document->lastError();
        if (nested)
            document->endGesture();
        else
            document->cancelGesture();
        return OpResult::failure(reason);
    }
    document->endGesture();
    // The removed range no longer exists, so the selection shrinks to a cursor at its start. After
    // silencing, the length is unchanged and the selection stays.
    if (target.allChannels)
        item->selection()->setRange({target.range.start, 0});
    return OpResult::success();
}

// Pastes in one of three ways: without a selection the clipboard is inserted at the cursor, with
// all channels selected it replaces the range, and with some channels selected it overwrites them
// from the start of the range. The length check, the paste call and the final selection must agree
// on this choice.
OpResult WaveEditor::paste(WaveItem *item)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return OpResult::failure(refusal);
    model::AudioFragment fragment = m_session->clipboards()->fragment();
    if (fragment.channels.isEmpty() || fragment.channels.front().length() < 1)
        return OpResult::failure(tr("The clipboard is empty."));
    model::WaveDocument *document = target.document;
    const core::Frames length = document->length();
    const core::Frames position =
        target.noSelection ? std::clamp<core::Frames>(target.selection.range.start, 0, length) : target.range.start;
    // What the paste adds, counted before the clipboard is converted to the file's rate:
    // inserted, all of it; in place of a range, the difference; overwriting some channels,
    // what runs past the end.
    const core::Frames pasted =
        media::resampledFrames(fragment.channels.front().length(), fragment.sampleRate, document->sampleRate());
    // In a file of 1000 frames with 300 to paste, inserting gives 1300, replacing a range of 200
    // gives 1100, and overwriting from frame 800 gives max(1000, 1100) = 1100.
    const core::Frames grown = target.noSelection ? length + pasted
                               : target.allChannels ? length - target.range.length + pasted
                                                    : std::max(length, position + pasted);
    // Checked before the conversion below, so a paste that is refused for its length has not
    // written any blocks.
    if (const QString tooLong = lengthRefusal(grown, length, document->sampleRate()); !tooLong.isEmpty())
        return OpResult::failure(tooLong);
    const int channels = int(fragment.channels.size());
    const int selected = model::channelMaskCount(target.channelMask, document->channelCount());
    // A clipboard fits with the file's channel count, with one channel, or with as many channels
    // as are selected. In a 6-channel file, a stereo clipboard fits when 2 channels are selected;
    // with 1 selected it is converted to mono first.
    const bool fits = channels == document->channelCount() || channels == 1 || channels == selected;
    BlockStoreImpl *store = m_session->blockStore();
    QList<core::Id> converted;
    if (!fits || fragment.sampleRate != document->sampleRate()) {
        QString error;
        // The converted fragment may still refer to blocks it had before. Comparing the two lists
        // collects only the blocks made by the conversion, so those of the clipboard are not
        // removed below.
        const QList<core::Id> before = fragment.blocks();
        fragment = convertFragment(fragment, store, document->sampleRate(), fits ? channels : selected, 2, &error);
        if (fragment.sampleRate == 0 || fragment.channels.isEmpty())
            return OpResult::failure(error);
        for (const core::Id block : fragment.blocks()) {
            if (!before.contains(block))
                converted.append(block);
        }
    }
    const QString title = tr("Paste");
    bool done = false;
    if (target.noSelection)
        done = document->paste(position, fragment, target.channelMask, title);
    else if (target.allChannels)
        done = document->replace(target.range, fragment, model::WaveDocument::AllChannels, title);
    else
        done = document->pasteOverwrite(position, fragment, target.channelMask, title);
    const OpResult result = resultOf(document, done);
    // Runs for a failed paste too, and only after the document has had its chance to use the
    // blocks. The result was built before this, while lastError() still belonged to the paste.
    for (const core::Id block : std::as_const(converted))
        store->remove(block);
    // The fragment is the converted one by now, so its length is in frames at the file's rate and
    // matches what was pasted.
    if (done)
        item->selection()->setRange({position, fragment.channels.front().length()});
    return result;
}

OpResult WaveEditor::pasteToNew(OpenItem **created)
{
    const model::AudioFragment fragment = m_session->clipboards()->fragment();
    if (fragment.channels.isEmpty() || fragment.channels.front().length() < 1)
        return OpResult::failure(tr("The clipboard is empty."));
    return m_session->newFileFromFragment(fragment, QString(), created);
}

OpResult WaveEditor::crop(WaveItem *item)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return OpResult::failure(refusal);
    // Tests noSelection instead of an empty range, because a crop without a selection has nothing
    // to say which audio to keep.
    if (target.noSelection)
        return OpResult::failure(tr("Select the audio to keep first."));
    // The channel mask is not passed on: a crop shortens the whole file, whichever channels are
    // selected. The old selection's positions then no longer fit, hence selectAll().
    const bool done = target.document->crop(target.range);
    if (done)
        item->selection()->selectAll();
    return resultOf(target.document, done);
}

OpResult WaveEditor::deleteSelection(WaveItem *item)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return OpResult::failure(refusal);
    if (target.noSelection || target.range.isEmpty())
        return OpResult::failure(tr("Select the audio to delete first."));
    // The same choice as in cut(), but without the clipboard: remove the time when all channels
    // are selected, otherwise silence the selected ones and keep the length.
    const bool done = target.allChannels ? target.document->deleteAudio(target.range)
                                         : target.document->silence(target.range, target.channelMask);
    if (done && target.allChannels)
        item->selection()->setRange({target.range.start, 0});
    return resultOf(target.document, done);
}

// The frame of the short, replayable edits. An empty `selectionNeeded` means that the edit may run
// without a selection, on whatever range resolve() gave; otherwise the text is the refusal. The
// step is recorded only when `edit` returns true, so a failed edit does not end up in a favorite.
OpResult WaveEditor::editRecorded(WaveItem *item, const QString &selectionNeeded, const FavoriteStep &step,
                                  const std::function<bool(const EditTarget &)> &edit)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return OpResult::failure(refusal);
    if (target.noSelection && !selectionNeeded.isEmpty())
        return OpResult::failure(selectionNeeded);
    const bool done = edit(target);
    if (done)
        record(m_session, step);
    return resultOf(target.document, done);
}

OpResult WaveEditor::silence(WaveItem *item)
{
    return editRecorded(item, tr("Select the audio to silence first."), editStep(QStringLiteral("silence")),
                        [](const EditTarget &target) {
                            return target.document->silence(target.range, target.channelMask);
                        });
}

OpResult WaveEditor::gain(WaveItem *item, double gainDb)
{
    // The step keeps the gain in decibels as it was given; the document receives the linear
    // factor.
    return editRecorded(item, QString(),
                        editStep(QStringLiteral("gain"), QJsonObject{{QStringLiteral("gainDb"), gainDb}}),
                        [gainDb](const EditTarget &target) {
                            return target.document->amplify(target.range, gainFactorOfDb(gainDb),
                                                            target.channelMask, tr("Gain"));
                        });
}

OpResult WaveEditor::invert(WaveItem *item)
{
    return editRecorded(item, QString(), editStep(QStringLiteral("invert")), [](const EditTarget &target) {
        // A factor of -1 flips the sign of each sample, so 0.25 becomes -0.25 and a second invert
        // restores the audio.
        return target.document->amplify(target.range, -1.0, target.channelMask, tr("Invert"));
    });
}

OpResult WaveEditor::reverse(WaveItem *item)
{
    return editRecorded(item, QString(), editStep(QStringLiteral("reverse")), [](const EditTarget &target) {
        return target.document->reverse(target.range, target.channelMask);
    });
}

// Inserts at the start of the selection and does not replace the selected audio. No channel mask
// is passed, as inserted time lengthens the whole file.
OpResult WaveEditor::insertSilence(WaveItem *item, core::Frames frames)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return OpResult::failure(refusal);
    if (frames <= 0)
        return OpResult::failure(tr("The length must be greater than zero."));
    const core::Frames length = target.document->length();
    if (const QString tooLong = lengthRefusal(length + frames, length, target.document->sampleRate());
        !tooLong.isEmpty())
        return OpResult::failure(tooLong);
    const core::Frames position = target.selection.range.start;
    const bool done = target.document->insertSilence(position, frames);
    if (done)
        item->selection()->setRange({std::clamp<core::Frames>(position, 0, target.document->length()), frames});
    return resultOf(target.document, done);
}

// Takes its own channel and position, so it makes the item checks itself instead of calling
// resolve(), which would also refuse when no channel is selected. An empty list is a success that
// changes nothing.
OpResult WaveEditor::editSamples(WaveItem *item, int channel, core::Frames start, const QList<float> &samples)
{
    if (!item || !m_session->items().contains(item))
        return OpResult::failure(tr("No audio file is open."));
    if (item->isBusy())
        return OpResult::failure(busyText(*item));
    model::WaveDocument *document = item->document();
    if (channel < 0 || channel >= document->channelCount())
        return OpResult::failure(tr("The file has no such channel."));
    if (samples.isEmpty())
        return OpResult::success();
    const core::Frames count = samples.size();
    // Written as a subtraction so that a huge `start` cannot overflow a sum. With 10 frames in the
    // file and 4 samples, the last valid start is 6; with more samples than frames the limit is
    // negative and every start is refused.
    if (start < 0 || start > document->length() - count)
        return OpResult::failure(tr("The samples are outside the file."));
    core::AudioBuffer buffer(1, count);
    std::copy(samples.cbegin(), samples.cend(), buffer.channel(0));
    BlockStoreImpl *store = m_session->blockStore();
    QString error;
    const core::Id block = store->writeBufferBlock(buffer, document->sampleRate(), &error);
    if (block == 0)
        return OpResult::failure(error);
    // The mask holds just the edited channel: channel 2 gives 1 << 2 = 4.
    const bool done = document->replaceWithBlock({start, count}, store->info(block), 1u << channel, tr("Edit Samples"));
    const OpResult result = resultOf(document, done);
    // The block was needed only to hand the samples over. It is removed after a failure as well,
    // and after the result has been taken from the document.
    store->remove(block);
    return result;
}

int WaveEditor::autoHeal(WaveItem *item)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return refuseOperation(refusal);
    return m_session->runDocOp(item, ops::autoHeal(target.selection));
}

int WaveEditor::convertSampleType(WaveItem *item, const ConvertSpec &spec)
{
    // Needed only for its checks here; the conversion does not use the selection.
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return refuseOperation(refusal);
    const int id = m_session->runDocOp(item, ops::convertSampleType(spec));
    recordWhenApplied(id, convertStep(spec));
    return id;
}

// Waits for operation `id` to finish and then records the step. Nothing is connected when the
// operation did not start (id 0), the step is empty or no favorite is being recorded at this
// moment. The lambda keeps its own copy of the step, as the caller's is gone by then.
void WaveEditor::recordWhenApplied(int id, const FavoriteStep &step)
{
    if (id == 0 || step.kind.isEmpty() || !m_session->favorites()->isRecording())
        return;
    // A long edit is recorded only once it was applied.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_session, &Session::operationFinished, this,
                          [this, id, step, connection](int finished, const OpResult &result) {
                              // The signal reports other operations too; the connection stays
                              // until the awaited one arrives. It is then dropped whether that
                              // operation succeeded or failed, so a step is recorded at most once.
                              if (finished != id)
                                  return;
                              disconnect(*connection);
                              if (result.ok)
                                  record(m_session, step);
                          });
}

int WaveEditor::deleteSpectralSelection(WaveItem *item)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return refuseOperation(refusal);
    // Deleting is the operation of spectralGain() with a very low gain: -144 dB is a factor of
    // about 0.00000006.
    return m_session->runDocOp(item, ops::spectralGain(target.selection, -144.0, 0.0, 0.0));
}

int WaveEditor::deleteSilence(WaveItem *item, const SilenceTrimOptions &options, bool trimOnly)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return refuseOperation(refusal);
    const FavoriteStep step = editStep(trimOnly ? QStringLiteral("trimSilence") : QStringLiteral("deleteSilence"),
                                       QJsonObject{{QStringLiteral("thresholdDb"), options.thresholdDb},
                                                   {QStringLiteral("minSilenceMs"), options.minSilenceMs},
                                                   {QStringLiteral("minAudioMs"), options.minAudioMs},
                                                   {QStringLiteral("keepMs"), options.keepMs}});
    // Passes the raw selected range, not the resolved one, so the operation itself sees whether
    // anything was selected.
    const int id = m_session->runDocOp(item, ops::deleteSilence(target.selection.range, options, trimOnly));
    recordWhenApplied(id, step);
    return id;
}

int WaveEditor::spectralGain(WaveItem *item, double gainDb)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return refuseOperation(refusal);
    return m_session->runDocOp(item, ops::spectralGain(target.selection, gainDb, 0.0, 0.0));
}

int WaveEditor::generate(WaveItem *item, const QString &effectId, const core::ParamValues &params)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return refuseOperation(refusal);
    // Comes before the lookup, so that the built-in generators are in the catalog when find()
    // runs.
    dsp::fx::registerBuiltinEffects();
    const core::EffectDescriptor *effect = core::EffectCatalog::instance().find(effectId);
    if (!effect || effect->category != core::CategoryGenerate)
        return refuseOperation(tr("\"%1\" does not generate audio.").arg(effectId));
    // Partly selected channels are refused only when a range would be replaced. Without a
    // selection the audio goes in at the cursor, and the request below is for all channels in
    // either case.
    if (!target.noSelection && !target.allChannels)
        return refuseOperation(tr("Generating audio needs all channels selected."));
    // A longer length would be held to the parameter's maximum: less audio than was asked for.
    if (params.number(QStringLiteral("length")) > dsp::fx::lengthParam().maximum) {
        const int rate = item->document()->sampleRate();
        return refuseOperation(tr("A generator makes at most %1 of audio at a time.")
                                   .arg(core::formatTime(dsp::fx::longestGenerated(rate), rate,
                                                         core::TimeFormat::decimal)));
    }
    EffectRequest request = EffectRequest::forEffect(effectId, params, 0);
    request.name = tr("Generate %1").arg(effect->name);
    // Without a selection the range is the cursor with length 0, so that no existing audio is
    // marked for replacement; the resolved range is used only for a real selection.
    const model::FrameRange range =
        target.noSelection ? model::FrameRange{target.selection.range.start, 0} : target.range;
    return m_session->runDocOp(item, ops::effectAt(request, range, model::WaveDocument::AllChannels));
}

// Fades the range it is given, which need not be the selection; the selection supplies only the
// channels.
int WaveEditor::fade(WaveItem *item, bool fadeOut, model::FrameRange range, int curve)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return refuseOperation(refusal);
    if (range.length <= 0)
        return refuseOperation(tr("The fade has no length."));
    return m_session->runDocOp(item, ops::fade(fadeOut, range, curve, target.channelMask));
}

int WaveEditor::mixPaste(WaveItem *item, const MixPasteOptions &options)
{
    EditTarget target;
    QString refusal;
    if (!resolve(item, &target, &refusal))
        return refuseOperation(refusal);
    const model::AudioFragment fragment = m_session->clipboards()->fragment();
    if (fragment.channels.isEmpty() || fragment.channels.front().length() < 1)
        return refuseOperation(tr("The clipboard is empty."));
    // Only the start of the selection is passed, so its length does not limit what is mixed in.
    return m_session->runDocOp(
        item, ops::mixPaste(fragment, target.selection.range.start, options, target.channelMask));
}

// Looks for the zero crossing nearest to `frame` in the sum of the chosen channels: backwards for
// a negative direction, forwards for a positive one, both ways for 0. It reads a snapshot and
// changes nothing. When there is no crossing, no chosen channel or a failed read, the answer is
// the frame held within the file, so the result alone does not prove that a crossing was found.
core::Frames WaveEditor::findZeroCrossing(WaveItem *item, core::Frames frame, int direction, unsigned channelMask,
                                          core::Frames window) const
{
    if (!item)
        return frame;
    const std::shared_ptr<const model::WaveData> snapshot = item->document()->data();
    const core::Frames length = snapshot->length();
    const int channels = int(snapshot->lanes.size());
    if (channels == 0 || length == 0)
        return frame;
    // The default reach is one second, as the sample rate is the number of frames in a second.
    if (window <= 0)
        window = snapshot->sampleRate;
    const core::Frames g = std::clamp<core::Frames>(frame, 0, length);
    const QList<int> selected = channelIndices(limitedEditorMask(channelMask, channels), channels);
    if (selected.isEmpty())
        return g;
    // The span [m, e) is cut to the side that is searched, with one extra frame in front for the
    // sign comparison. For g = 1000 and a window of 100 it is [899, 1101) both ways, [899, 1001)
    // backwards and [999, 1101) forwards.
    core::Frames m = std::max<core::Frames>(0, g - window - 1);
    core::Frames e = std::min(length, g + 1 + window);
    if (direction < 0)
        e = std::min(length, g + 1);
    if (direction > 0)
        m = std::max<core::Frames>(0, g - 1);
    if (e - m <= 1)
        return g;
    model::DocumentSource source(snapshot, m_session->blockStore());
    core::AudioBuffer read;
    if (!readIntoBuffer(source, m, e - m, &read))
        return g;
    // One decision is made for all chosen channels together. Channels can cancel out: 0.5 and -0.5
    // add up to 0 and count as a crossing although neither channel is at zero.
    std::vector<float> sum(size_t(e - m), 0.0f);
    for (const int c : selected)
        for (core::Frames t = 0; t < e - m; ++t)
            sum[size_t(t)] += read.channel(c)[t];
    // A frame counts when the sum is exactly zero there or has the other sign than the frame
    // before: -0.2 followed by 0.1 crosses at the second frame. After a zero frame there is no
    // further crossing, since the zero itself already counted. The first frame read has nothing
    // before it and counts only when it is zero.
    const auto crossesAt = [&](core::Frames t) {
        const float here = sum[size_t(t - m)];
        if (here == 0.0f)
            return true;
        if (t - 1 < m)
            return false;
        const float before = sum[size_t(t - 1 - m)];
        return before != 0.0f && (before < 0.0f) != (here < 0.0f);
    };
    core::Frames forward = -1;
    core::Frames backward = -1;
    if (direction >= 0) {
        for (core::Frames t = g; t < e && forward < 0; ++t)
            if (crossesAt(t))
                forward = t;
    }
    if (direction <= 0) {
        // g may equal the file's length, where there is no sample, so the search starts at the
        // last frame read at the latest.
        for (core::Frames u = std::min(g, e - 1); u >= m && backward < 0; --u)
            if (crossesAt(u))
                backward = u;
    }
    // A tie goes to the earlier frame: from 1000, crossings at 990 and 1010 give 990.
    if (forward >= 0 && backward >= 0)
        return g - backward <= forward - g ? backward : forward;
    if (forward >= 0)
        return forward;
    return backward >= 0 ? backward : g;
}

} // namespace cv::services
