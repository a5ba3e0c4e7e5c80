/*
 * Puts a finished render into a document and then gives its temporary block back to the store. An
 * edit first has to pass checks on its own outcome, the document's revision and the block's
 * presence. It then takes one of two routes: a replace of the edited range and channels, or a
 * grouped change of channels, audio and format for a whole document. Failures put their text in
 * the caller's error, and both outcomes end in the same discard.
 */
#include "services/RenderedEdit.h"

#include "model/AudioFragment.h"
#include "services/BlockStoreImpl.h"
#include "services/PeakStore.h"
#include "services/ServiceText.h"

#include <algorithm>

namespace cv::services {

namespace {

bool refuseEdit(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Channel count or kind first (new channel i from old channel i, added ones silent), then
// the audio, then the declared format: one grouped step, rolled back when a part fails.
bool replaceWholeDocument(model::WaveDocument *document, const model::AudioFragment &fragment,
                          const RenderedEdit &edit, QString *error)
{
    // Asked before beginGesture, because afterwards a gesture is open in either case.
    const bool nested = document->inGesture();
    document->beginGesture(edit.title);
    bool ok = true;
    const std::shared_ptr<const model::WaveData> before = document->data();
    if (edit.channelLayout.channels != before->layout.channels || edit.channelLayout.discrete != before->layout.discrete) {
        QList<int> sources;
        // Going from 1 channel to 2 gives the sources 0, -1; going from 6 to 2 gives 0, 1.
        for (int i = 0; i < edit.channelLayout.channels; ++i)
            sources.append(i < before->layout.channels ? i : -1);
        ok = document->convertChannels(sources, edit.channelLayout);
    }
    // A failed step short-circuits the later ones, so lastError() still tells of the step that
    // failed.
    ok = ok && document->replace({0, document->length()}, fragment, model::WaveDocument::AllChannels, edit.title);
    ok = ok && document->convertSampleType(edit.sampleRate, edit.bitDepth, edit.floatSamples);
    if (ok) {
        document->endGesture();
        return true;
    }
    // Read before the rollback, which may clear it.
    refuseEdit(error, document->lastError());
    // Inside a caller's gesture only the level begun here is closed; the outer one stays the
    // caller's to end or cancel.
    if (nested)
        document->endGesture();
    else
        document->cancelGesture();
    return false;
}

} // namespace

bool applyRenderedEdit(model::WaveDocument *document, BlockStoreImpl *store, PeakStore *peakStore,
                       const RenderedEdit &edit, QString *error)
{
    // The checks return from this lambda, not from the function, so a refusal also reaches the
    // discard below.
    const bool applied = [&] {
        if (!edit.ok)
            return refuseEdit(error, edit.error);
        if (edit.identity != document->revision())
            return refuseEdit(error,
                          serviceText("The audio was changed while the operation was running. Nothing was applied."));
        if (!store || edit.blockId == 0 || !store->contains(edit.blockId))
            return refuseEdit(error, serviceText("The rendered audio is no longer available."));
        if (peakStore && edit.peaks)
            peakStore->insert(edit.blockId, edit.peaks);
        const model::BlockInfo info = store->info(edit.blockId);
        // The block may be longer than the edit: with 70000 frames in the block and 48000 in the
        // edit, 48000 are used.
        model::AudioFragment fragment = model::fragmentOfBlock(info, 0, std::min(edit.frames, info.frames));
        // The fragment carries the document's present rate even when the edit changes it, since
        // convertSampleType runs only after the replace.
        fragment.sampleRate = document->sampleRate();
        if (edit.wholeDocument)
            return replaceWholeDocument(document, fragment, edit, error);
        return document->replace(edit.range, fragment, edit.channelMask, edit.title)
               || refuseEdit(error, document->lastError());
    }();
    discardRenderedEdit(store, edit);
    return applied;
}

void discardRenderedEdit(BlockStoreImpl *store, const RenderedEdit &edit)
{
    if (store && edit.blockId != 0)
        store->discard(edit.blockId);
}

} // namespace cv::services
