/*
 * Renders a paste chunk by chunk into one temporary block and returns a commit that puts this
 * block into the document. mixPaste only packs its arguments into an operation; renderMixPaste
 * checks them, picks and converts the fragment's channels and fixes a Plan, from which renderPaste
 * reads, mixes and writes. Rendering works on a snapshot, whose revision goes into the edit so
 * that an insert can detect a document changed meanwhile. Blocks made by the conversion are needed
 * only until the render ends, while the rendered block passes to the commit.
 */
#include "services/MixPaste.h"

#include "media/ResamplingSource.h"
#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/DocumentLimits.h"
#include "services/GainRule.h"
#include "services/PeakStore.h"
#include "services/RenderedEdit.h"
#include "services/SelectionSource.h"
#include "services/ServiceText.h"
#include "services/TempBlockWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace cv::services::ops {

namespace {

// The most frames handled in one pass; a shorter paste gets buffers of its own length.
constexpr core::Frames kChunk = 65536;

using Snapshot = std::shared_ptr<const model::WaveData>;

// Planar buffers sized once for a whole render, with the channel pointers a source reads into.
struct ChunkBuffer {
    core::AudioBuffer buffer;
    // These point into the buffer's storage, which must therefore not be reallocated while they
    // are in use.
    std::vector<float *> pointers;

    ChunkBuffer(int channels, core::Frames frames) : buffer(channels, frames)
    {
        for (int c = 0; c < channels; ++c)
            pointers.push_back(buffer.channel(c));
    }
    // Reads frames [start, start + count) of the source into the buffer from `offset` on.
    bool readAt(core::AudioSource &source, core::Frames start, core::Frames count, core::Frames offset)
    {
        // Shifted copies of the pointers, so that several short reads can fill one chunk piece by
        // piece.
        std::vector<float *> at(pointers.size());
        for (size_t c = 0; c < pointers.size(); ++c)
            at[c] = pointers[c] + offset;
        return source.read(start, count, at.data());
    }
};

// The blocks a conversion made, removed from the store on every way out of the render.
struct MadeBlocks {
    BlockStoreImpl *store;
    // Only blocks the conversion added; those of the given fragment still belong to the clipboard
    // and must not be listed.
    QList<core::Id> blocks;
    ~MadeBlocks()
    {
        for (const core::Id block : std::as_const(blocks))
            store->remove(block);
    }
};

// Everything one render works with, fixed before the first chunk.
struct Plan {
    // File channel indices. Channel i of the existing and output buffers stands for file channel
    // selected[i].
    QList<int> selected;
    bool allSelected = false;
    core::Frames position = 0;
    // Length of one copy, already at the file's sample rate.
    core::Frames fragmentFrames = 0;
    core::Frames length = 0; // of the whole paste
    // At most half the length, so the fade in and the fade out do not overlap.
    core::Frames fade = 0;
    // Linear, and negative when the paste is inverted.
    float pastedGain = 1.0f;
    float existingGain = 1.0f;
    MixPasteMode mode = MixPasteMode::Overlap;
};

// The fade factor at frame t of the whole paste, repeats included, so joints between copies are
// not faded. With length 10 and fade 4, frames 0 to 4 give 0, 0.25, 0.5, 0.75 and 1, and the end
// mirrors this: frame 8 gives 0.25 and frame 9 gives 0.
float envelope(const Plan &plan, core::Frames t)
{
    // No fade; this also avoids a division by zero.
    if (plan.fade == 0)
        return 1.0f;
    const double in = double(t) / double(plan.fade);
    const double out = double(plan.length - t - 1) / double(plan.fade);
    return float(std::clamp(std::min(in, out), 0.0, 1.0));
}

// Mixes one chunk. `done` is the chunk's place in the whole paste, which keeps the envelope
// continuous across chunks. Sums are not limited to full scale.
void mixChunk(const Plan &plan, core::Frames done, core::Frames count, const ChunkBuffer &existing,
              const ChunkBuffer &pasted, ChunkBuffer *out)
{
    const bool monoPaste = pasted.buffer.channels == 1;
    for (int i = 0; i < int(plan.selected.size()); ++i) {
        // Not filled in Insert mode, where its samples are not used either.
        const float *file = existing.buffer.channel(i);
        const float *paste = pasted.buffer.channel(monoPaste ? 0 : i);
        float *target = out->buffer.channel(i);
        for (core::Frames j = 0; j < count; ++j) {
            const float k = envelope(plan, done + j);
            const float v = plan.pastedGain * paste[j] * k;
            switch (plan.mode) {
            case MixPasteMode::Insert:
                target[j] = v;
                break;
            case MixPasteMode::Overlap:
                // Only the pasted audio fades; the file keeps its gain from the first frame to the
                // last.
                target[j] = plan.existingGain * file[j] + v;
                break;
            case MixPasteMode::Overwrite:
                // A crossfade: at k = 0.25 the result is 0.75 of the file plus 0.25 of the pasted
                // audio at its gain. The existing gain plays no part here.
                target[j] = (1.0f - k) * file[j] + v;
                break;
            case MixPasteMode::Modulate:
                // The factor tends to 1 as k falls to 0, so the file fades into the modulation
                // instead of into silence. With pasted gain 1, a pasted sample of 0.2 and k = 0.5,
                // it is 0.1 + 0.5 = 0.6.
                target[j] = plan.existingGain * file[j] * (v + (1.0f - k));
                break;
            }
        }
    }
}

// Reads paste frames [done, done + count) of the repeated fragment: frame t is fragment
// frame t mod F, read in pieces that stop at the fragment's end.
bool readPasted(core::AudioSource &source, const Plan &plan, core::Frames done, core::Frames count, ChunkBuffer *into)
{
    bool ok = true;
    for (core::Frames offset = 0; offset < count;) {
        // Needs a fragment of at least one frame, as the modulo would otherwise divide by zero.
        // With F = 100, done = 250 and count = 120, the first piece is frames 50 to 99 and the
        // second frames 0 to 69.
        const core::Frames from = (done + offset) % plan.fragmentFrames;
        const core::Frames run = std::min(count - offset, plan.fragmentFrames - from);
        // The read stands before `&& ok`, so later pieces are still read after a failure, and the
        // failure is kept.
        ok = into->readAt(source, from, run, offset) && ok;
        offset += run;
    }
    return ok;
}

QString readError(const core::AudioSource &source)
{
    const QString reason = source.errorString();
    // A failed read needs some text, since an empty error is how a cancelled render looks to the
    // caller.
    return reason.isEmpty() ? serviceText("The audio could not be read.") : reason;
}

// Renders the whole paste into a temporary block; the edit, or one that is not ok with its
// message (none when stopped through the progress function).
RenderedEdit renderPaste(const Snapshot &snapshot, BlockStoreImpl *store, const Plan &plan,
                         const model::AudioFragment &fragment, const core::ProgressFn &progress)
{
    RenderedEdit edit;
    const int channels = int(plan.selected.size());
    model::DocumentSource document(snapshot, store);
    // Narrows the document to the selected channels, in the order of the plan.
    SelectionSource existingSource(&document, plan.selected);
    model::DocumentSource pastedSource(fragment, store);
    TempBlockWriter writer(store, channels, snapshot->sampleRate);
    const core::Frames chunk = std::min(kChunk, plan.length);
    ChunkBuffer existing(channels, chunk);
    ChunkBuffer pasted(int(fragment.channels.size()), chunk);
    ChunkBuffer out(channels, chunk);
    for (core::Frames done = 0; done < plan.length;) {
        const core::Frames count = std::min(chunk, plan.length - done);
        // An insert takes nothing from the file, so its audio is not read.
        if (plan.mode != MixPasteMode::Insert && !existing.readAt(existingSource, plan.position + done, count, 0)) {
            edit.error = readError(existingSource);
            return edit;
        }
        if (!readPasted(pastedSource, plan, done, count, &pasted)) {
            edit.error = readError(pastedSource);
            return edit;
        }
        mixChunk(plan, done, count, existing, pasted, &out);
        if (!writer.write(out.buffer, 0, count)) {
            edit.error = writer.errorString();
            return edit;
        }
        done += count;
        // Rendering takes the first 95 % of the progress and finishing the block the rest: halfway
        // through the frames it reports 0.475. A false return stops the render.
        if (progress && !progress(double(done) / double(plan.length) * 0.95)) {
            edit.cancelled = true;
            return edit;
        }
    }
    QString error;
    edit.blockId = writer.finish(&edit.peaks, &error, core::partOfProgress(progress, 0.95, 1.0));
    if (edit.blockId == 0) {
        edit.error = error;
        // No block and no message means that finishing was stopped, not that it failed.
        edit.cancelled = error.isEmpty();
        return edit;
    }
    edit.ok = true;
    return edit;
}

// An insert is a paste of the rendered block into the document at the position.
OpCommit insertCommit(const RenderedEdit &edit, core::Frames position, unsigned mask)
{
    OpCommit commit;
    // The edit is captured by value, because the commit outlives the render.
    commit.apply = [edit, position, mask](model::WaveDocument *document, BlockStoreImpl *store, PeakStore *peaks,
                                          QString *error) {
        bool applied = false;
        // The position was worked out on the snapshot and may mean another place in a document
        // edited since.
        if (document->revision() != edit.identity) {
            if (error)
                *error = serviceText("The audio was changed while the operation was running. Nothing was applied.");
        } else {
            if (peaks && edit.peaks)
                peaks->insert(edit.blockId, edit.peaks);
            model::AudioFragment fragment = model::fragmentOfBlock(store->info(edit.blockId), 0, edit.frames);
            fragment.sampleRate = document->sampleRate();
            applied = document->paste(position, fragment, mask, edit.title);
            if (!applied && error)
                *error = document->lastError();
        }
        // Reached whether the paste went in or was refused; `discard` cleans up for an edit that
        // is dropped instead.
        store->remove(edit.blockId);
        return applied;
    };
    commit.discard = [edit](BlockStoreImpl *store) { discardRenderedEdit(store, edit); };
    return commit;
}

// The fragment's channels at the selected indices when it has one per file channel and
// only some are selected; else the fragment.
model::AudioFragment pastedChannels(const model::AudioFragment &fragment, int fileChannels, const Plan &plan)
{
    // A stereo fragment pasted into only the second channel of a stereo file gives its own second
    // channel. Left whole, it would be converted down to one channel later.
    if (int(fragment.channels.size()) != fileChannels || plan.allSelected)
        return fragment;
    model::AudioFragment picked;
    picked.sampleRate = fragment.sampleRate;
    for (const int index : plan.selected)
        picked.channels.append(fragment.channels[index]);
    return picked;
}

// The length of a file of `fileLength` frames after a mix paste of `pastedFrames` frames
// (at the file's rate) at `position`: inserted, the whole paste, repeats included; mixed
// over all channels, what runs past the end; over some channels nothing, as the paste stops
// at the end there. Saturates instead of overflowing.
core::Frames mixPasteResultFrames(core::Frames fileLength, core::Frames position, core::Frames pastedFrames,
                                  const MixPasteOptions &options, bool allChannels)
{
    // Computed in 128 bits because frames times repeats can exceed 64. For a file of 1000 frames
    // and two copies of 150 at 800, an insert gives 1300, a mix over all channels 1100 and a mix
    // over some of them 1000.
    const __int128 paste = __int128(std::max<core::Frames>(pastedFrames, 0)) * std::max(options.repeat, 1);
    const core::Frames at = std::clamp<core::Frames>(position, 0, fileLength);
    __int128 result = fileLength;
    if (options.mode == MixPasteMode::Insert)
        result += paste;
    else if (allChannels)
        result = std::max<__int128>(result, at + paste);
    return core::Frames(std::min<__int128>(result, std::numeric_limits<core::Frames>::max()));
}

OpCommit renderMixPaste(const Snapshot &snapshot, BlockStoreImpl *store, const model::AudioFragment &fragment,
                        core::Frames position, const MixPasteOptions &options, unsigned channelMask,
                        const core::ProgressFn &progress, QString *error)
{
    const auto refuse = [error](const QString &message) {
        if (error)
            *error = message;
        return OpCommit();
    };
    const int fileChannels = int(snapshot->lanes.size());
    // Clears mask bits beyond the file's channels: two channels turn 0xffffffff into 3. With 32
    // channels or more the mask is used whole, since shifting a 32-bit value by 32 is undefined.
    const unsigned mask = fileChannels < 32 ? channelMask & ((1u << std::max(0, fileChannels)) - 1u) : channelMask;
    Plan plan;
    plan.selected = channelIndices(mask, fileChannels);
    plan.allSelected = !plan.selected.isEmpty() && plan.selected.size() == fileChannels;
    plan.mode = options.mode;
    if (fragment.channels.isEmpty() || fragment.channels.front().length() < 1)
        return refuse(serviceText("The clipboard is empty."));
    if (plan.selected.isEmpty())
        return refuse(serviceText("No channel is selected."));
    const double pastedGain = gainFactorOfDb(options.clipboardGainDb) * (options.invert ? -1.0 : 1.0);
    const double existingGain = gainFactorOfDb(options.existingGainDb);
    // A NaN or infinite crossfade is refused here too, before it can reach the rounding to frames.
    if (!std::isfinite(pastedGain) || !std::isfinite(existingGain) || !std::isfinite(options.crossfadeMs))
        return refuse(serviceText("The gain is not a number."));

    const model::AudioFragment picked = pastedChannels(fragment, fileChannels, plan);
    const core::Frames fileLength = snapshot->length();
    // Refused before the clipboard is converted or anything rendered.
    const core::Frames result = mixPasteResultFrames(
        fileLength, position,
        media::resampledFrames(picked.channels.front().length(), picked.sampleRate, snapshot->sampleRate), options,
        plan.allSelected);
    // An empty text means that the length is accepted.
    if (const QString tooLong = lengthRefusal(result, fileLength, snapshot->sampleRate); !tooLong.isEmpty())
        return refuse(tooLong);
    // A mono fragment stays mono, as mixChunk feeds its one channel to all targets; others are
    // brought to the number of selected channels.
    const int targetChannels = picked.channels.size() == 1 ? 1 : int(plan.selected.size());
    QString conversionError;
    const model::AudioFragment converted =
        convertFragment(picked, store, snapshot->sampleRate, targetChannels, 2, &conversionError);
    if (converted.sampleRate == 0 || converted.channels.isEmpty()) {
        if (error)
            *error = conversionError;
        return {};
    }
    // Set up straight after the conversion, so that the refusals below also remove its blocks.
    MadeBlocks made{store, {}};
    const QList<core::Id> given = picked.blocks();
    for (const core::Id block : converted.blocks()) {
        if (!given.contains(block))
            made.blocks.append(block);
    }

    // A position past the end becomes the end itself, which makes an insert there an append.
    plan.position = std::clamp<core::Frames>(position, 0, fileLength);
    plan.fragmentFrames = converted.channels.front().length();
    const core::Frames repeat = std::max(options.repeat, 1);
    // A paste longer than any file can hold is no paste.
    if (plan.fragmentFrames < 1 || repeat > std::numeric_limits<core::Frames>::max() / 4 / plan.fragmentFrames)
        return refuse(serviceText("There is no room to paste into the selected channels."));
    // The check above keeps this product within a quarter of the frame range, so it cannot
    // overflow.
    plan.length = plan.fragmentFrames * repeat;
    // A file's channels share one length, so a paste into some of them cannot extend it. In a file
    // of 1000 frames, 300 frames at 900 are cut to 100, and at 1000 nothing is left and the paste
    // is refused.
    if (plan.mode != MixPasteMode::Insert && !plan.allSelected)
        plan.length = std::min(plan.length, fileLength - plan.position);
    if (plan.length <= 0)
        return refuse(serviceText("There is no room to paste into the selected channels."));
    // 10 ms at 48000 Hz is 480 frames, but a paste of 600 frames gets only 300. A negative
    // crossfade counts as none.
    plan.fade = std::clamp<core::Frames>(std::llround(std::max(options.crossfadeMs, 0.0) * 0.001 * snapshot->sampleRate),
                                         0, plan.length / 2);
    plan.pastedGain = float(pastedGain);
    plan.existingGain = float(existingGain);

    RenderedEdit edit = renderPaste(snapshot, store, plan, converted, progress);
    // A cancelled render comes here as well, with an empty error.
    if (!edit.ok) {
        if (error)
            *error = edit.error;
        return {};
    }
    edit.title = serviceText("Mix Paste");
    edit.identity = snapshot->revision;
    edit.channelMask = plan.allSelected ? 0xffffffffu : mask;
    edit.frames = plan.length;
    if (plan.mode == MixPasteMode::Insert) {
        // An empty range: an insert replaces nothing.
        edit.range = {plan.position, 0};
        return insertCommit(edit, plan.position, edit.channelMask);
    }
    // Only the frames that exist in the file are replaced. With 1000 frames in the file and 300
    // pasted at 800, the range is 200 long while the block has 300, so the file grows by 100.
    edit.range = {plan.position, std::min(plan.length, fileLength - plan.position)};
    return commitOf(edit, error);
}

} // namespace

DocOp mixPaste(const model::AudioFragment &fragment, core::Frames position, const MixPasteOptions &options,
               unsigned channelMask)
{
    // The arguments are captured by value, so the operation can run after the caller's are gone.
    return {serviceText("Mix Paste"),
            [fragment, position, options, channelMask](const Snapshot &snapshot, BlockStoreImpl *store,
                                                       const core::ProgressFn &progress, QString *error) {
                return renderMixPaste(snapshot, store, fragment, position, options, channelMask, progress, error);
            }};
}

} // namespace cv::services::ops
