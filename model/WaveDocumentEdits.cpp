// The edits of WaveDocument: audio (piece lists only, never samples), format,
// tags, noise print and markers. Each goes through Private::commit.

#include "model/WaveDocument.h"

#include "model/WaveDocumentPrivate.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace cv::model {

namespace {

// The upper limit for convertChannels alone; paste and the other edits leave the number of lanes
// as it is.
constexpr int kMaxChannels = 8;

// Half-open run of frames, from first up to but not including end. clampSpan builds it with 0 <=
// first <= end <= total, so count() is not negative and total - end is the number of frames behind
// it.
struct Span {
    core::Frames first = 0;
    core::Frames end = 0;
    core::Frames count() const { return end - first; }
};

// Cuts a range down to the part that lies inside the document. With a total of 100, start 80 and
// length 50 give {80, 100}, and start -10 and length 30 give {0, 20}. A negative length ends
// before first and is clamped to an empty span.
Span clampSpan(FrameRange range, core::Frames total)
{
    const core::Frames first = std::clamp<core::Frames>(range.start, 0, total);
    core::Frames end = 0;
    // start + length can leave the 64-bit range, for example when a huge length stands for "to the
    // end". A positive length then reaches to total, and a negative one gives an empty span.
    if (__builtin_add_overflow(range.start, range.length, &end))
        end = range.length > 0 ? total : first;
    return {first, std::clamp<core::Frames>(end, first, total)};
}

bool selected(quint32 mask, int channel)
{
    // The channel < 32 test must come first, because shifting a 32-bit mask by 32 or more is
    // undefined. Channels from 32 on therefore count as not selected.
    return channel < 32 && (mask >> channel) & 1u;
}

// Mask with one bit for each existing channel: 2 channels give binary 11. It trims masks such as
// AllChannels before their bits are counted. 32 channels get their own case because 1u << 32 is
// undefined.
quint32 maskBelow(int channels)
{
    return channels >= 32 ? 0xffffffffu : (1u << channels) - 1u;
}

// Describes an audio edit by what it left alone: the first `start` frames and the last `tail`
// frames are as before, and what lies between may differ in content and in length. Deleting 20
// frames at 30 from 100 gives start 30 and tail 50.
StepChange audioStep(core::Frames start, core::Frames tail, quint32 mask)
{
    StepChange change;
    change.audioChanged = true;
    change.start = start;
    change.tail = tail;
    change.channelMask = mask;
    return change;
}

// Passes the span of each selected lane to `rewrite`, which edits it in place and answers
// false to leave that lane as it was; returns the mask of the lanes that changed.
template <typename Rewrite>
quint32 rewriteLanes(WaveData &next, Span span, quint32 channelMask, Rewrite rewrite)
{
    quint32 changedMask = 0;
    for (int i = 0; i < int(next.lanes.size()); ++i) {
        if (!selected(channelMask, i))
            continue;
        // The lane is cut, rewritten and put back as a piece list, so the frames outside the span
        // keep their pieces. The callers hand back a part of the same length, which keeps the
        // lanes equally long.
        PieceList part = next.lanes[i].slice(span.first, span.count());
        if (!rewrite(part))
            continue;
        next.lanes[i] = next.lanes[i].replace(span.first, span.count(), part);
        // The shift stays below 32 because selected() has already turned down higher channels.
        changedMask |= 1u << i;
    }
    return changedMask;
}

} // namespace

// Checks a fragment against the document and maps document channels to fragment
// channels (-1 = not written). Shared by paste, pasteOverwrite and replace.
static bool mapFragment(const WaveData &doc, const AudioFragment &fragment, quint32 mask, QList<int> *mapping,
                        QString *error)
{
    const int docChannels = int(doc.lanes.size());
    const int fragChannels = int(fragment.channels.size());
    if (docChannels == 0) {
        *error = waveDocumentText("The document has no channels.");
        return false;
    }
    // Lanes are counted in frames at the document's rate, and nothing here resamples, so audio at
    // another rate would play at the wrong speed.
    if (fragment.sampleRate != doc.sampleRate) {
        *error = waveDocumentText("The audio has a different sample rate (%1 Hz) than the file (%2 Hz).")
                     .arg(fragment.sampleRate)
                     .arg(doc.sampleRate);
        return false;
    }
    // The callers take the length of the first channel as the length of the whole fragment, and
    // lanes of unequal length would break the document.
    for (const PieceList &channel : fragment.channels) {
        if (channel.length() != fragment.channels.front().length()) {
            *error = waveDocumentText("The audio's channels have different lengths.");
            return false;
        }
    }
    // Bits above the last lane are dropped before counting; otherwise AllChannels would count as
    // 32 selected channels in a stereo file.
    const quint32 kept = mask & maskBelow(docChannels);
    const int selectedCount = std::popcount(kept);
    if (selectedCount == 0) {
        *error = waveDocumentText("No channel is selected.");
        return false;
    }
    // Three shapes pass: as many channels as the document, a single channel, or as many channels
    // as are selected. A fragment without channels fails here, since selectedCount is at least 1
    // by now, so callers may use channels.front() after success.
    if (docChannels != fragChannels && fragChannels != 1 && selectedCount != fragChannels) {
        *error = waveDocumentText("The audio has %1 channels; the file has %2 (%3 selected).")
                     .arg(fragChannels)
                     .arg(docChannels)
                     .arg(selectedCount);
        return false;
    }
    mapping->clear();
    int k = 0;
    for (int i = 0; i < docChannels; ++i) {
        if (!selected(kept, i)) {
            mapping->append(-1);
            continue;
        }
        // Equal counts map channel to channel, even under a partial mask: stereo into stereo with
        // mask 10 gives {-1, 1}. A single channel goes to each selected lane. Otherwise the
        // fragment's channels are dealt out in order: 2 channels into 4 with mask 1010 give {-1,
        // 0, -1, 1}.
        if (docChannels == fragChannels)
            mapping->append(i);
        else if (fragChannels == 1)
            mapping->append(0);
        else
            mapping->append(k);
        // k counts the selected lanes passed so far, so it moves on for each of them and stays put
        // for skipped ones.
        ++k;
    }
    return true;
}

// The result holds just the selected channels, packed without gaps. Copying one channel of a
// stereo file gives a one-channel fragment, which mapFragment later spreads over each selected
// lane. An empty range gives channels of length 0.
AudioFragment WaveDocument::copy(FrameRange range, quint32 channelMask) const
{
    const WaveData &doc = *d->current;
    const Span span = clampSpan(range, doc.length());
    AudioFragment fragment;
    fragment.sampleRate = doc.sampleRate;
    for (int i = 0; i < int(doc.lanes.size()); ++i) {
        if (selected(channelMask, i))
            fragment.channels.append(doc.lanes[i].slice(span.first, span.count()));
    }
    return fragment;
}

bool WaveDocument::amplify(FrameRange range, double factor, quint32 channelMask, const QString &undoText)
{
    d->lastError.clear();
    if (!std::isfinite(factor))
        return d->refuse(waveDocumentText("The gain is not a number."));
    const WaveData &doc = *d->current;
    const core::Frames total = doc.length();
    const Span span = clampSpan(range, total);
    // The test for "no change" uses the float that is really applied, so a factor so close to 1
    // that it rounds to 1.0f makes no step.
    const auto gain = static_cast<float>(factor);
    if (span.count() <= 0 || gain == 1.0f)
        return true;
    // A factor beyond the float range, or one that overflows a piece's gain, would
    // make every later read of those frames infinite or NaN.
    const QString tooLarge = waveDocumentText("The gain is too large.");
    if (!std::isfinite(gain))
        return d->refuse(tooLarge);

    WaveData next = doc;
    bool overflow = false;
    // Gain on silence changes nothing, so silent lanes are skipped and stay out of the mask. The
    // lambda checks the scaled gain of each piece, because gains multiply: a finite factor on a
    // piece that is already loud can still overflow. Once one lane has overflowed, the remaining
    // ones are not touched.
    const quint32 changedMask = rewriteLanes(next, span, channelMask, [&](PieceList &part) {
        if (overflow || part.isSilent())
            return false;
        part = part.scaled(gain);
        for (const Piece &p : part.pieces())
            overflow = overflow || !std::isfinite(p.gain);
        return !overflow;
    });
    // The lanes already scaled exist only in next, which is dropped here, so a refusal leaves the
    // document whole. This test has to come before the one on changedMask, which is also 0 when
    // the first lane overflows.
    if (overflow)
        return d->refuse(tooLarge);
    if (changedMask == 0)
        return true;
    return d->commit(undoText.isEmpty() ? waveDocumentText("Amplify") : undoText, std::move(next),
                     audioStep(span.first, total - span.end, changedMask));
}

bool WaveDocument::crop(FrameRange range)
{
    d->lastError.clear();
    const WaveData &doc = *d->current;
    const core::Frames total = doc.length();
    const Span span = clampSpan(range, total);
    const core::Frames n = span.count();
    // An empty crop would leave a file without audio, so it is refused, whereas deleting an empty
    // range simply succeeds.
    if (n < 1)
        return d->refuse(waveDocumentText("There is nothing selected to crop to."));
    if (span.first == 0 && n == total)
        return true;
    WaveData next = doc;
    // Crop has no channel mask: all lanes are cut alike so that they keep one common length.
    for (PieceList &lane : next.lanes)
        lane = lane.slice(span.first, n);
    next.markers = markersInRange(doc.markers, FrameRange{span.first, n});
    // The notice names only what went away: the end, the beginning, or (cut on both sides) everything.
    core::Frames start = 0;
    // In a file of 100 frames, keeping 0 to 40 gives start 40 and tail 0, and keeping 60 to 100
    // gives start 0 and tail 40. Keeping 20 to 60 leaves both at 0, since the kept frames touch
    // neither end of the old file.
    core::Frames tail = 0;
    if (span.first == 0)
        start = n;
    else if (span.end == total)
        tail = n;
    return d->commit(waveDocumentText("Crop"), std::move(next), audioStep(start, tail, AllChannels));
}

bool WaveDocument::deleteAudio(FrameRange range)
{
    d->lastError.clear();
    const WaveData &doc = *d->current;
    const core::Frames total = doc.length();
    const Span span = clampSpan(range, total);
    const core::Frames n = span.count();
    if (n < 1)
        return true;
    WaveData next = doc;
    for (PieceList &lane : next.lanes)
        lane = lane.erase(span.first, n);
    next.markers = markersAfterDelete(doc.markers, FrameRange{span.first, n});
    // The tail is counted in the old document: deleting 10 frames at 20 from 100 leaves 70 frames
    // behind the cut, which now begin at 20.
    return d->commit(waveDocumentText("Delete Audio"), std::move(next),
                     audioStep(span.first, total - span.first - n, AllChannels));
}

bool WaveDocument::paste(core::Frames position, const AudioFragment &fragment, quint32 channelMask,
                         const QString &undoText)
{
    d->lastError.clear();
    const WaveData &doc = *d->current;
    QList<int> mapping;
    // mapFragment writes its reason straight into lastError, so there is no need to go through
    // refuse.
    if (!mapFragment(doc, fragment, channelMask, &mapping, &d->lastError))
        return false;
    const core::Frames frames = fragment.channels.front().length();
    if (frames <= 0)
        return true;
    const core::Frames total = doc.length();
    // A position past the end appends, and a negative one inserts at the beginning.
    const core::Frames p = std::clamp<core::Frames>(position, 0, total);
    WaveData next = doc;
    const PieceList quiet = PieceList::silence(frames);
    // Pasting shifts everything behind p, so the unselected lanes receive silence of the same
    // length. Without it the lanes would drift apart and end at different frames.
    for (int i = 0; i < int(next.lanes.size()); ++i) {
        const int source = mapping[i];
        next.lanes[i] = next.lanes[i].insert(p, source < 0 ? quiet : fragment.channels[source]);
    }
    next.markers = markersAfterInsert(doc.markers, p, frames);
    // The mask names all channels whatever was selected, because the unselected lanes have changed
    // too.
    StepChange change = audioStep(p, total - p, AllChannels);
    // The step names the blocks the fragment brings in, since the document holds a use of each for
    // as long as a step can reach it.
    change.blocks = fragment.blocks();
    return d->commit(undoText.isEmpty() ? waveDocumentText("Paste") : undoText, std::move(next), change);
}

bool WaveDocument::insertSilence(core::Frames position, core::Frames frames)
{
    // This path does not reach paste, which otherwise clears the last error.
    if (frames <= 0) {
        d->lastError.clear();
        return true;
    }
    return paste(position, silentFragment(sampleRate(), channelCount(), frames), AllChannels,
                 waveDocumentText("Insert Silence"));
}

bool WaveDocument::pasteOverwrite(core::Frames position, const AudioFragment &fragment, quint32 channelMask,
                                  const QString &undoText)
{
    d->lastError.clear();
    const WaveData &doc = *d->current;
    QList<int> mapping;
    if (!mapFragment(doc, fragment, channelMask, &mapping, &d->lastError))
        return false;
    const core::Frames frames = fragment.channels.front().length();
    if (frames < 1)
        return true;
    const core::Frames total = doc.length();
    const core::Frames p = std::clamp<core::Frames>(position, 0, total);
    WaveData next = doc;
    quint32 changedMask = 0;
    // Writing past the end first lengthens all lanes with silence, the unselected ones too, so
    // that they stay equally long and the slices below lie inside the lanes. With 100 frames, 30
    // frames written at 90 need an extension of 20. The new length concerns each lane, hence the
    // full mask.
    if (p + frames > total) {
        const PieceList extension = PieceList::silence(p + frames - total);
        for (PieceList &lane : next.lanes)
            lane = lane.insert(lane.length(), extension);
        changedMask = AllChannels;
    }
    for (int i = 0; i < int(next.lanes.size()); ++i) {
        const int source = mapping[i];
        if (source < 0)
            continue;
        // A lane that already holds exactly this audio is left out of the mask. If that is true of
        // each written lane and nothing was lengthened, no step is recorded.
        if (next.lanes[i].slice(p, frames) == fragment.channels[source])
            continue;
        next.lanes[i] = next.lanes[i].replace(p, frames, fragment.channels[source]);
        changedMask |= 1u << i;
    }
    if (changedMask == 0)
        return true;
    // The tail is what lies behind the written frames in the old document. It would be negative
    // when the file was lengthened, so it stops at 0. Markers stay as they are, because no
    // existing frame moves.
    StepChange change = audioStep(p, std::max<core::Frames>(0, total - p - frames), changedMask);
    change.blocks = fragment.blocks();
    return d->commit(undoText.isEmpty() ? waveDocumentText("Paste (Overwrite)") : undoText, std::move(next),
                     change);
}

bool WaveDocument::replace(FrameRange range, const AudioFragment &fragment, quint32 channelMask,
                           const QString &undoText)
{
    d->lastError.clear();
    const WaveData &doc = *d->current;
    QList<int> mapping;
    if (!mapFragment(doc, fragment, channelMask, &mapping, &d->lastError))
        return false;
    const int channels = int(doc.lanes.size());
    const core::Frames total = doc.length();
    const Span span = clampSpan(range, total);
    const core::Frames n = span.count();
    const core::Frames frames = fragment.channels.isEmpty() ? 0 : fragment.channels.front().length();
    const int selectedCount = std::popcount(channelMask & maskBelow(channels));
    // A different length moves the frames behind the selection, and moving them in some lanes only
    // would put the channels out of step. With equal lengths any selection of channels will do.
    if (frames != n && selectedCount != channels)
        return d->refuse(waveDocumentText("Audio of another length can only replace the selection in all channels."));
    WaveData next = doc;
    quint32 changedMask = 0;
    for (int i = 0; i < channels; ++i) {
        const int source = mapping[i];
        if (source < 0)
            continue;
        // Comparing makes sense just for equal lengths. With another length each lane is replaced,
        // so changedMask then covers all the document's channels.
        if (frames == n && next.lanes[i].slice(span.first, n) == fragment.channels[source])
            continue;
        next.lanes[i] = next.lanes[i].replace(span.first, n, fragment.channels[source]);
        changedMask |= 1u << i;
    }
    if (changedMask == 0)
        return true;
    // Markers need both lengths: n frames went away and `frames` came in their place. An empty
    // range makes this an insertion at span.first.
    next.markers = markersAfterReplace(doc.markers, FrameRange{span.first, n}, frames);
    StepChange change = audioStep(span.first, total - span.first - n, changedMask);
    change.blocks = fragment.blocks();
    return d->commit(undoText.isEmpty() ? waveDocumentText("Apply Effect") : undoText, std::move(next), change);
}

bool WaveDocument::replaceWithBlock(FrameRange range, const BlockInfo &block, quint32 channelMask,
                                    const QString &undoText)
{
    // The block goes in as a fragment, so the checks on rate, channels and length, and the default
    // undo text, are those of replace.
    return replace(range, fragmentOfBlock(block), channelMask, undoText);
}

bool WaveDocument::reverse(FrameRange range, quint32 channelMask)
{
    d->lastError.clear();
    const WaveData &doc = *d->current;
    const core::Frames total = doc.length();
    const Span span = clampSpan(range, total);
    if (span.count() < 1)
        return true;
    WaveData next = doc;
    const quint32 changedMask = rewriteLanes(next, span, channelMask, [](PieceList &part) {
        PieceList backwards = part.reversed();
        // A part that is equal to its own reversal needs no edit and keeps its lane out of the
        // mask.
        if (backwards == part)
            return false;
        part = std::move(backwards);
        return true;
    });
    if (changedMask == 0)
        return true;
    return d->commit(waveDocumentText("Reverse"), std::move(next),
                     audioStep(span.first, total - span.end, changedMask));
}

bool WaveDocument::silence(FrameRange range, quint32 channelMask)
{
    d->lastError.clear();
    const WaveData &doc = *d->current;
    const core::Frames total = doc.length();
    const Span span = clampSpan(range, total);
    if (span.count() < 1)
        return true;
    WaveData next = doc;
    // One silent list is built up front and used for each lane, since all parts have the same
    // length.
    const PieceList quiet = PieceList::silence(span.count());
    const quint32 changedMask = rewriteLanes(next, span, channelMask, [&](PieceList &part) {
        if (part.isSilent())
            return false;
        part = quiet;
        return true;
    });
    if (changedMask == 0)
        return true;
    return d->commit(waveDocumentText("Silence"), std::move(next),
                     audioStep(span.first, total - span.end, changedMask));
}

// sources[i] names the old channel that becomes new channel i, and a negative entry makes a silent
// channel. {1, 0} swaps a stereo pair, {0, 0} doubles the first channel, and {0, -1} puts silence
// beside it. The list must be as long as the layout has channels.
bool WaveDocument::convertChannels(const QList<int> &sources, core::ChannelLayout layout)
{
    d->lastError.clear();
    if (sources.isEmpty() || sources.size() > kMaxChannels || sources.size() != layout.channels)
        return d->refuse(waveDocumentText("A file has 1 to %1 channels.").arg(kMaxChannels));
    const WaveData &doc = *d->current;
    for (const int source : sources) {
        // Only the upper bound is tested, because negative entries are valid. The message adds 1
        // since it counts channels from one.
        if (source >= int(doc.lanes.size()))
            return d->refuse(waveDocumentText("The file has no channel %1.").arg(source + 1));
    }
    WaveData next = doc;
    next.layout = layout;
    next.lanes.clear();
    const PieceList quiet = PieceList::silence(doc.length());
    for (const int source : sources)
        next.lanes.append(source < 0 ? quiet : doc.lanes[source]);
    if (layout.channels == doc.layout.channels && layout.discrete == doc.layout.discrete && next.lanes == doc.lanes)
        return true;
    // Start and tail of 0 mark the whole length as changed, because any lane may now hold other
    // audio. The number of frames stays the same, so markers need no adjustment.
    StepChange change = audioStep(0, 0, AllChannels);
    change.formatChanged = true;
    return d->commit(waveDocumentText("Convert Channels"), std::move(next), change);
}

// Changes the declared format only: lanes and markers go into the new snapshot untouched, and so
// the length in frames stays as it was. Hence the step is marked as a format change and not as an
// audio change.
bool WaveDocument::convertSampleType(int rate, int bitDepth, bool floatSamples)
{
    d->lastError.clear();
    if (rate < 8000 || rate > 192000)
        return d->refuse(waveDocumentText("The sample rate must be between %1 and %2 Hz.").arg(8000).arg(192000));
    if (bitDepth != 8 && bitDepth != 16 && bitDepth != 24 && bitDepth != 32)
        return d->refuse(waveDocumentText("The bit depth must be 8, 16, 24 or 32."));
    const WaveData &doc = *d->current;
    if (doc.sampleRate == rate && doc.bitDepth == bitDepth && doc.floatSamples == floatSamples)
        return true;
    WaveData next = doc;
    next.sampleRate = rate;
    next.bitDepth = bitDepth;
    next.floatSamples = floatSamples;
    StepChange change;
    change.formatChanged = true;
    return d->commit(waveDocumentText("Convert Sample Type"), std::move(next), change);
}

bool WaveDocument::setMetadata(const Metadata &metadata)
{
    d->lastError.clear();
    if (d->current->metadata == metadata)
        return true;
    WaveData next = *d->current;
    next.metadata = metadata;
    StepChange change;
    change.metadataChanged = true;
    return d->commit(waveDocumentText("Edit Metadata"), std::move(next), change);
}

bool WaveDocument::setNoisePrint(core::Id noisePrint)
{
    d->lastError.clear();
    if (d->current->noisePrint == noisePrint)
        return true;
    WaveData next = *d->current;
    next.noisePrint = noisePrint;
    StepChange change;
    change.noisePrintChanged = true;
    return d->commit(waveDocumentText("Capture Noise Print"), std::move(next), change);
}

core::Id WaveDocument::addMarker(const Marker &marker)
{
    d->lastError.clear();
    const core::Frames total = length();
    WaveData next = *d->current;
    Marker added = marker;
    added.start = std::clamp<core::Frames>(marker.start, 0, total);
    // The length is limited by the room behind the clamped start, so the start has to be settled
    // first. In 100 frames, a marker at 90 with length 30 becomes 10 long, and one at 150 becomes
    // a marker of length 0 at 100.
    added.length = std::clamp<core::Frames>(marker.length, 0, total - added.start);
    // The document gives out the ids; whatever id the caller put into the marker is overwritten,
    // and the new one is returned.
    added.id = d->nextMarkerId++;
    next.markers.append(added);
    sortMarkers(next.markers);
    d->commit(waveDocumentText("Add Marker"), std::move(next), StepChange());
    return added.id;
}

bool WaveDocument::editMarker(const Marker &marker, const QString &undoText)
{
    d->lastError.clear();
    const core::Frames total = length();
    WaveData next = *d->current;
    Marker edited = marker;
    edited.start = std::clamp<core::Frames>(marker.start, 0, total);
    edited.length = std::clamp<core::Frames>(marker.length, 0, total - edited.start);
    bool found = false;
    // The id decides which marker is replaced, and all its other fields come from the caller's
    // copy, so callers should start from the existing marker and not from a blank one.
    for (Marker &m : next.markers) {
        if (m.id == marker.id) {
            m = edited;
            found = true;
        }
    }
    if (!found)
        return d->refuse(waveDocumentText("The marker does not exist."));
    // A changed start may move the marker in the list. Sorting comes before the comparison so that
    // both lists are compared in their sorted order.
    sortMarkers(next.markers);
    if (next.markers == d->current->markers)
        return true;
    return d->commit(undoText.isEmpty() ? waveDocumentText("Edit Marker") : undoText, std::move(next),
                     StepChange());
}

bool WaveDocument::deleteMarkers(const QList<core::Id> &ids)
{
    d->lastError.clear();
    WaveData next = *d->current;
    const qsizetype before = next.markers.size();
    next.markers.removeIf([&](const Marker &m) { return ids.contains(m.id); });
    // Ids that match no marker are ignored. The size alone shows whether anything was removed, so
    // a list of unknown ids succeeds without a step.
    if (next.markers.size() == before)
        return true;
    return d->commit(waveDocumentText("Delete Markers"), std::move(next), StepChange());
}

core::Id WaveDocument::mergeMarkers(const QList<core::Id> &ids)
{
    d->lastError.clear();
    WaveData next = *d->current;
    // The merge works directly on the markers of next and answers with the id of the resulting
    // marker, or 0 if it could not merge. On 0 next is thrown away, and the caller gets 0 with the
    // reason in lastError.
    const core::Id merged = mergeMarkerList(next.markers, ids);
    if (merged == 0) {
        d->refuse(waveDocumentText("Select two or more markers to merge."));
        return 0;
    }
    d->commit(waveDocumentText("Merge Markers"), std::move(next), StepChange());
    return merged;
}

} // namespace cv::model
