#pragma once

#include "core/Progress.h"
#include "model/AudioFragment.h"
#include "model/BlockLease.h"
#include "model/WaveData.h"
#include "model/WaveDocument.h"
#include "services/RenderedEdit.h"

#include <QString>

#include <functional>
#include <memory>

namespace cv::services {

class BlockStoreImpl;
class PeakStore;

// What a rendered operation hands back to the document's thread: apply it (at most once) as
// one undo step, or discard it (a cancelled job, a closed file). An empty apply means there
// is nothing to apply: the render failed (its error text says why) or it was stopped
// through its progress function (no text).
struct OpCommit {
    std::function<bool(model::WaveDocument *document, BlockStoreImpl *store, PeakStore *peaks, QString *error)> apply;
    std::function<void(BlockStoreImpl *store)> discard;
    // Said with the edit once applied: the operation's result notice.
    QString notice;
};

// A long edit of a document: a title (the job title and, unless a factory says otherwise,
// the undo text) and a render over an immutable snapshot that runs away from the main
// thread, writes new audio only into temporary blocks and returns an OpCommit. A copy of a
// DocOp may be handed to another thread. An empty render means there is nothing to do.
struct DocOp {
    using Render = std::function<OpCommit(const std::shared_ptr<const model::WaveData> &snapshot,
                                          BlockStoreImpl *store, const core::ProgressFn &progress, QString *error)>;

    QString title;
    Render render;
};

// The uses of the blocks a snapshot reads, for a job that reads it: edits, history trims
// and closing the file while the job runs cannot drop the audio under it. Taken on the
// document's thread; given back wherever the job lets go of it.
std::shared_ptr<model::BlockLease> leaseSnapshot(BlockStoreImpl *store, const model::WaveData &snapshot);

// An OpCommit of rendered audio: apply is applyRenderedEdit, discard discardRenderedEdit.
// An edit that is not ok gives an empty commit and its error text.
OpCommit commitOf(const RenderedEdit &edit, QString *error = nullptr);
// Renders and applies an operation inside a job that is already running, on that job's
// thread (the document is one only that job holds). False with the reason, "There is
// nothing to do." for an empty render and "Cancelled." for a render stopped without one.
bool runDocOpSync(model::WaveDocument *document, BlockStoreImpl *store, const DocOp &op,
                  const core::ProgressFn &progress, QString *error = nullptr, PeakStore *peaks = nullptr);
// The fragment at another sample rate and channel count, written into a new temporary
// block that nothing holds yet; the fragment itself when it already fits or is empty. An
// empty fragment (rate 0) with the reason when the block cannot be written.
model::AudioFragment convertFragment(const model::AudioFragment &fragment, BlockStoreImpl *store, int sampleRate,
                                     int channels, int quality, QString *error);

} // namespace cv::services
