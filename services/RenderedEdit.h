#pragma once

#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "media/PeakData.h"
#include "model/FrameRange.h"
#include "model/WaveDocument.h"

#include <QString>

#include <memory>

namespace cv::services {

class BlockStoreImpl;
class PeakStore;

// A rendered range waiting in a temporary block for the main thread to apply it. The block
// has one channel per replaced channel and at least `frames` frames; nothing holds it
// until a document takes it, so whoever ends the edit asks the store to remove it.
struct RenderedEdit {
    bool ok = false;
    bool cancelled = false; // stopped through its progress function: no message, nothing applied
    QString error;
    QString notice; // what the effect gave otherwise than asked (OfflineEffect::notice)
    QString title;      // the undo text
    quint64 identity = 0; // the revision of the snapshot rendered from
    model::FrameRange range;
    unsigned channelMask = 0xffffffffu; // all bits: every channel
    core::Id blockId = 0;
    core::Frames frames = 0;
    std::shared_ptr<media::PeakData> peaks;
    // A whole-document edit that also changes the format to these four.
    bool wholeDocument = false;
    int sampleRate = 0;
    core::ChannelLayout channelLayout = core::fromChannelCount(2);
    int bitDepth = 0;
    bool floatSamples = false;
};

// Applies the edit as one undo step when the document still holds the snapshot it was
// rendered from; hands its peaks to the peak store (may be null). Refuses an edit that is
// not ok, one whose snapshot is outdated ("The audio was changed while the operation was
// running. Nothing was applied.") and one whose block is gone. In every case it ends by
// asking the store to remove the block, which drops it unless the document took it.
// Main thread (the document's).
bool applyRenderedEdit(model::WaveDocument *document, BlockStoreImpl *store, PeakStore *peakStore,
                       const RenderedEdit &edit, QString *error);
// Removes the edit's block unless something holds it.
void discardRenderedEdit(BlockStoreImpl *store, const RenderedEdit &edit);

} // namespace cv::services
